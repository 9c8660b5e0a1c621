"""Chunk data carried through compression: the compressed buffer keeps the chunks of its source,
and decompression gives them back byte for byte. The chunk-feature test uses our virtual
camera's feature array on 127.0.95.1 (a private network namespace; skipped outside one)."""
import os
import struct
import sys

import numpy as np

import _kelo_python as m
import kelo_python as k

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "features"))
from feature_helpers import virtual_camera  # noqa: E402

CHUNKS = [(0x4B00, bytes(range(16))), (0x10, b"\xde\xad\xbe\xef"), (0x11, b"")]


def chunks_of(b):
    """[(id, bytes)] first in memory first (index 0 is the chunk last in memory)."""
    out = []
    for i in reversed(range(b.GetChunkCount())):
        r, cid = b.GetChunkIDByIndex(i)
        assert r.IsOK()
        data = b.GetChunkRawDataByIndex(i)
        out.append((cid, b"" if data is None else bytes(data)))
    return out


def test_chunks_travel_through_compression():
    src = k.TqBuffer()
    assert src.GetImage().Alloc(33, 9, m.TqPixelRGB8, 0, 0, 256).IsOK()
    pixels = (np.arange(33 * 9 * 3) * 7 % 256).astype(np.uint8)
    src.GetDataPointer()[:pixels.size] = pixels
    src.SetChunkLayoutID(0x51)
    for cid, data in CHUNKS:
        assert src.AddChunk(cid, data).IsOK()
    assert chunks_of(src) == CHUNKS

    packed, out = k.TqBuffer(), k.TqBuffer()
    assert k.TqCompressionFilter().Execute(src, packed)[0].IsOK()
    # The compressed buffer reads the chunks without being decompressed.
    assert chunks_of(packed) == CHUNKS and packed.GetChunkLayoutID() == 0x51
    assert bytes(packed.GetChunkRawDataByID(0x10)) == b"\xde\xad\xbe\xef"
    dec = k.TqDecompressionFilter()
    assert dec.Execute(packed, out)[0].IsOK()
    assert chunks_of(out) == CHUNKS and out.GetChunkLayoutID() == 0x51
    assert np.array_equal(out.GetDataPointer()[:pixels.size], pixels)

    # A source without chunks leaves none in a destination that had them.
    plain = k.TqBuffer()
    assert plain.GetImage().Alloc(8, 8, m.TqPixelMono8).IsOK()
    assert k.TqCompressionFilter().Execute(plain, packed)[0].IsOK()
    assert packed.GetChunkCount() == 0
    assert dec.Execute(packed, out)[0].IsOK()
    assert not out.HasChunks() and out.GetChunkCount() == 0


def test_damaged_chunks_are_refused_and_leave_nothing_behind():
    src = k.TqBuffer()
    assert src.GetImage().Alloc(16, 4, m.TqPixelMono8, 0, 0, 64).IsOK()
    assert src.AddChunk(0x4B00, bytes(range(16))).IsOK()
    packed, out = k.TqBuffer(), k.TqBuffer()
    assert k.TqCompressionFilter().Execute(src, packed)[0].IsOK()
    n = packed.GetPayloadSize()
    view = packed.GetDataPointer()
    view[n - 12] ^= 0x01   # a byte of the chunk's data
    r, got = k.TqDecompressionFilter().Execute(packed, out)
    assert r.GetCode() == k.TQ_CORRUPTED_DATA and got is None
    assert out.GetChunkCount() == 0


def test_chunk_features_read_the_compressed_and_the_decompressed_buffer(build_dir):
    cam = virtual_camera(build_dir, "127.0.95.1")
    try:
        src = k.TqBuffer()
        assert src.GetImage().Alloc(32, 8, m.TqPixelMono8, 0, 0, 64).IsOK()
        assert src.AddChunk(0x4B00, struct.pack("<QQ", 77, 123456789)).IsOK()
        packed, out = k.TqBuffer(), k.TqBuffer()
        assert k.TqCompressionFilter().Execute(src, packed)[0].IsOK()
        assert k.TqDecompressionFilter().Execute(packed, out)[0].IsOK()
        for b in (packed, out):
            assert cam.params.AttachDataChunks(b.GetDataPointer()[:b.GetPayloadSize()]).IsOK()
            try:
                assert cam.params.GetIntegerValue("ChunkFrameID")[1] == 77
                assert cam.params.GetIntegerValue("ChunkTimestamp")[1] == 123456789
            finally:
                cam.params.DetachDataChunks()
    finally:
        cam.close()
