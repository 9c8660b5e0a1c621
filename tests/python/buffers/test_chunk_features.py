"""Chunks built into a buffer are read back by the GenICam chunk features: the buffer's chunk
layout is the one the feature array reads. Uses our virtual camera's feature array (its
FrameInfo chunk, ID 0x4B00: frame ID and timestamp, 64 bits each), so it needs a private network
namespace and is skipped outside one."""
import os
import struct
import sys

import pytest

import kelo_python as k

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "features"))
from feature_helpers import virtual_camera  # noqa: E402

IP = "127.0.41.7"


@pytest.fixture(scope="module")
def params():
    cam = virtual_camera(os.environ.get("KELO_BUILD_DIR", ""), IP)
    yield cam.params
    cam.close()


@pytest.mark.parametrize("payload", [k.TqPayloadTypeImage, k.TqPayloadTypeChunkData])
def test_chunk_features_read_a_buffers_chunks(params, payload):
    b = k.TqBuffer(payload)
    if payload == k.TqPayloadTypeImage:
        assert b.GetImage().Alloc(32, 8, k.TqPixelMono8, 0, 0, 64).IsOK()
        b.GetDataPointer()[:256] = 0xEE          # image bytes that must not be read as chunks
    else:
        assert b.GetChunkData().Alloc(64).IsOK()
    assert b.AddChunk(0x1234, b"\x00" * 8).IsOK()  # an unrelated chunk before it
    assert b.AddChunk(0x4B00, struct.pack("<QQ", 77, 123456789)).IsOK()
    view = b.GetDataPointer()[:b.GetPayloadSize()]
    assert params.AttachDataChunks(view).IsOK()
    try:
        assert params.GetIntegerValue("ChunkFrameID")[1] == 77
        assert params.GetIntegerValue("ChunkTimestamp")[1] == 123456789
    finally:
        params.DetachDataChunks()
