"""Chunks built into buffers and read back, through TqBuffer and ITqChunkData; chunk-data and
raw-data payloads and their dispatchers."""
import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k


def chunk_buffer(chunk_area=256):
    b = k.TqBuffer()
    assert b.GetImage().Alloc(16, 4, k.TqPixelMono8, 0, 0, chunk_area).IsOK()
    return b


def test_chunks_added_and_read_back():
    b = chunk_buffer()
    b.ResetChunks()
    b.SetChunkLayoutID(0x1234)
    capacity = b.GetChunkDataCapacity()
    chunks = [(1, b"\x01\x02\x03\x04"), (2, bytes(range(8))), (3, bytes(range(100, 112)))]
    for cid, data in chunks:
        assert b.AddChunk(cid, data).IsOK()
    assert b.HasChunks() and b.GetChunkCount() == 3 and b.GetChunkLayoutID() == 0x1234
    assert b.GetChunkDataSize() == 8 + sum(8 + len(d) for _, d in chunks)
    assert b.GetChunkDataCapacity() == capacity - sum(8 + len(d) for _, d in chunks)
    for index, (cid, data) in enumerate(reversed(chunks)):  # index 0 is the chunk last in memory
        result, got = b.GetChunkIDByIndex(index)
        assert result.IsOK() and got == cid
        assert b.GetChunkSizeByIndex(index) == b.GetChunkSizeByID(cid) == len(data)
        assert bytes(b.GetChunkRawDataByIndex(index)) == data == bytes(b.GetChunkRawDataByID(cid))
    # The interface functions take the buffer and answer the same.
    assert m.ITqChunkData_GetChunkCount(b) == b.GetChunkCount()
    assert m.ITqChunkData_GetChunkSizeByID(b, 2) == 8
    result, got = b.GetChunkIDByIndex(3)
    assert result.GetCode() == k.TQ_NOT_FOUND and got == 0
    assert b.AddChunk(9, bytes(1000)).GetCode() == k.TQ_BUFFER_TOO_SMALL
    assert b.AddChunk(9, b"").IsOK()
    b.ResetChunks()
    assert not b.HasChunks() and b.GetChunkCount() == 0
    result, got = b.GetChunkIDByIndex(0)
    assert result.GetCode() == k.TQ_NOT_FOUND and got == 0


@pytest.mark.parametrize("fn", ["TqBuffer_AddChunk", "ITqChunkData_AddChunk"])
@pytest.mark.parametrize("data", [bytearray(b"abcd"), memoryview(b"abcd"), np.zeros(4, np.uint8), "abcd", None])
def test_chunk_data_must_be_bytes(fn, data):
    b = chunk_buffer()
    with pytest.raises(TypeError) as e:
        getattr(m, fn)(b, 1, data)
    assert str(e.value) == "in method '%s', argument 3 of type 'uint8_t const *'" % fn
    with pytest.raises(OverflowError):
        getattr(m, fn)(b, -1, data)  # the ID is converted first
    assert b.GetChunkCount() == 0


def test_chunk_argument_errors():
    b = chunk_buffer()
    with pytest.raises(OverflowError) as e:
        b.SetChunkLayoutID(2**32)
    assert str(e.value) == "in method 'TqBuffer_SetChunkLayoutID', argument 2 of type 'uint32_t'"
    with pytest.raises(TypeError):
        b.SetChunkLayoutID(1.5)
    with pytest.raises(TypeError) as e:
        m.ITqChunkData_HasChunks(3)
    assert str(e.value) == "in method 'ITqChunkData_HasChunks', argument 1 of type 'ITqChunkData const *'"


def test_chunk_data_payload():
    b = k.TqBuffer(k.TqPayloadTypeChunkData)
    c = b.GetChunkData()
    assert c.Alloc(64).IsOK()
    assert m.ITqChunkData_AddChunk(c, 7, b"wxyz").IsOK()
    assert c.GetChunkCount() == 1 and c.GetChunkDataSize() == 12 and c.GetChunkDataPayloadLength() == 12
    assert bytes(m.ITqChunkData_GetChunkRawDataByID(c, 7)) == b"wxyz"
    assert b.GetChunkCount() == 1
    c.Free()
    assert b.GetSize() == 0
    a = np.zeros(32, np.uint8)
    assert c.Attach(a).IsOK() and c.AddChunk(1, b"1234").IsOK()
    assert bytes(a[:4]) == b"1234"
    v = c.Detach()
    assert v.shape == (12,) and bytes(v[:4]) == b"1234"
    with pytest.raises(TypeError) as e:
        m.TqChunkData_Alloc(c)
    assert str(e.value) == "TqChunkData_Alloc expected 2 arguments, got 1"


RAW_ALLOC = ("Wrong number or type of arguments for overloaded function 'TqRawData_Alloc'.\n"
             "  Possible C/C++ prototypes are:\n"
             "    TqRawData::Alloc(uint64_t,uint32_t)\n"
             "    TqRawData::Alloc(uint64_t)\n")


def test_raw_data_alloc_dispatch():
    b = k.TqBuffer(k.TqPayloadTypeRawData)
    raw = b.GetRawData()
    assert raw.Alloc(1024).IsOK() and raw.GetPayloadLength() == 1024 and b.GetSize() == 1024
    assert raw.Alloc(1024, 64).IsOK() and b.GetSize() == 1024 + 8 + 64
    assert b.AddChunk(5, b"abcd").IsOK() and b.GetChunkCount() == 1
    assert raw.Alloc(2**40).GetCode() == k.TQ_INVALID_PARAMETER  # beyond a buffer's 32-bit size
    assert b.GetSize() == 1024 + 8 + 64
    for args, text in (((raw,), RAW_ALLOC), ((raw, -1), RAW_ALLOC),
                       ((raw, 1, 2, 3), "TqRawData_Alloc expected at most 3 arguments, got 4\nAdditional information:\n" + RAW_ALLOC)):
        with pytest.raises(TypeError) as e:
            m.TqRawData_Alloc(*args)
        assert str(e.value) == text
    raw.Free()
    assert b.GetSize() == 0
