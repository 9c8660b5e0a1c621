"""Numpy views over buffers, images, chunks and sections: shapes for every pixel type, shared
memory between views, bounds, and views that outlive the buffer's memory."""
import gc

import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k

W, H = 64, 48


def expected_view(pixel_type, w, h):
    """(shape, dtype) of the image rule without padding, or None for a flat view."""
    bits = (pixel_type >> 16) & 0xFF
    if bits % 8 or bits == 0:
        return None
    if pixel_type & k.TQPIXELMONO:
        return {8: ((h, w), np.uint8), 16: ((h, w), np.uint16)}.get(bits)
    if pixel_type & k.TQPIXELCOLOR:
        if bits in (48, 64):
            return (h, w, bits // 16), np.uint16
        return (h, w, bits // 8), np.uint8
    return None


@pytest.mark.parametrize("name", sorted(k.TqPixelType))
def test_image_view_shape_for_every_pixel_type(name):
    pixel_type = k.TqPixelType[name]
    b = k.TqBuffer()
    img = b.GetImage()
    assert img.Alloc(W, H, pixel_type).IsOK()
    v = img.GetDataPointer()
    want = expected_view(pixel_type, W, H)
    if want is None:
        assert v.shape == (img.GetImageSize(),) and v.dtype == np.uint8
    else:
        assert (v.shape, v.dtype) == (want[0], np.dtype(want[1]))
        assert v.nbytes == W * H * ((pixel_type >> 16) & 0xFF) // 8 == img.GetImageSize()
    assert v.nbytes <= b.GetSize()
    assert v.flags.c_contiguous and v.flags.writeable


@pytest.mark.parametrize("pixel, pad_x, pad_y, shape, dtype", [
    ("TqPixelMono8", 2, 0, (480, 642), np.uint8),         # padding X counts bytes = pixels here
    ("TqPixelMono16", 2, 0, (480, 641), np.uint16),       # two bytes of padding are one pixel
    ("TqPixelMono16", 1, 0, None, None),                  # half a pixel: the flat view
    ("TqPixelMono8", 0, 640, (481, 640), np.uint8),       # one whole line of padding Y
    ("TqPixelMono8", 0, 2, (480, 640), np.uint8),         # a partial line is left out
    ("TqPixelRGB8", 3, 0, (480, 641, 3), np.uint8),
    ("TqPixelRGB8", 2, 0, None, None),
    ("TqPixelBGR16", 0, 0, (480, 640, 3), np.uint16),
    ("TqPixelRGBa16", 0, 0, (480, 640, 4), np.uint16),
    ("TqPixelYUV422_8_UYVY", 0, 0, (480, 640, 2), np.uint8),
    ("TqPixelMono32", 0, 0, None, None),
    ("TqPixelCoord3D_ABC32f", 0, 0, (480, 640, 12), np.uint8),
    ("TqPixelMono10Packed", 0, 0, None, None),
])
def test_padded_views_never_reach_past_the_image(pixel, pad_x, pad_y, shape, dtype):
    b = k.TqBuffer()
    img = b.GetImage()
    assert img.Alloc(640, 480, k.TqPixelType[pixel], pad_x, pad_y).IsOK()
    assert b.GetSize() == img.GetImageSize()  # the memory is exactly the image
    v = img.GetDataPointer()
    if shape is None:
        assert v.shape == (img.GetImageSize(),) and v.dtype == np.uint8
    else:
        assert v.shape == shape and v.dtype == dtype
    assert v.nbytes <= b.GetSize()


def test_writes_through_one_view_are_seen_through_the_others():
    b = k.TqBuffer()
    img = b.GetImage()
    assert img.Alloc(8, 4, k.TqPixelMono16, 0, 0, 64).IsOK()
    flat = b.GetDataPointer()
    pixels = img.GetDataPointer()
    pixels[1, 2] = 0x1234
    assert (flat[20], flat[21]) == (0x34, 0x12)  # row 1, column 2: byte 1 * 16 + 2 * 2
    flat[0] = 7
    assert m.ITqImage_GetDataPointer(img)[0, 0] == 7
    assert b.AddChunk(0x55, b"\x01\x02\x03\x04").IsOK()
    chunk = b.GetChunkRawDataByID(0x55)
    chunk[0] = 9
    assert b.GetChunkRawDataByIndex(0)[0] == 9
    assert m.ITqChunkData_GetChunkRawDataByID(b, 0x55)[0] == 9


def test_buffer_views_follow_the_memory():
    b = k.TqBuffer()
    v = b.GetDataPointer()
    assert v.shape == (0,) and v.dtype == np.uint8      # no memory: an empty array
    assert b.Alloc(1000).IsOK()
    v = b.GetDataPointer()
    assert v.shape == (1000,) and (v == 0).all()
    b.Free()
    assert b.GetDataPointer().shape == (0,)
    assert b.GetImage().GetDataPointer().shape == (0,)


def test_chunk_views_of_missing_chunks_and_bad_indices():
    b = k.TqBuffer()
    assert b.GetImage().Alloc(4, 4, k.TqPixelMono8, 0, 0, 64).IsOK()
    assert b.AddChunk(1, b"abcd").IsOK() and b.AddChunk(2, b"efgh").IsOK()
    assert bytes(b.GetChunkRawDataByIndex(0)) == b"efgh"
    assert b.GetChunkRawDataByIndex(99).shape == (0,)
    assert b.GetChunkRawDataByID(77).shape == (0,)
    for bad, error in ((-1, OverflowError), (2**32, OverflowError), (1.0, TypeError)):
        with pytest.raises(error) as e:
            m.TqBuffer_GetChunkRawDataByIndex(b, bad)
        assert str(e.value) == "in method 'TqBuffer_GetChunkRawDataByIndex', argument 2 of type 'uint32_t'"


OVERLOAD = ("Wrong number or type of arguments for overloaded function 'TqBuffer_GetDataPointer'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    TqBuffer::GetDataPointer() const\n"
            "    TqBuffer::GetDataPointer()\n")


@pytest.mark.parametrize("args, text", [
    ((), OVERLOAD),
    ((3,), OVERLOAD),
    ("two", "TqBuffer_GetDataPointer expected at most 1 arguments, got 2\nAdditional information:\n" + OVERLOAD),
])
def test_data_pointer_argument_errors(args, text):
    if args == "two":
        b = k.TqBuffer()
        args = (b, b)
    with pytest.raises(TypeError) as e:
        m.TqBuffer_GetDataPointer(*args)
    assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        m.TqImage_Detach(None)
    assert str(e.value) == "in method 'TqImage_Detach', argument 1 of type 'TqImage *'"


LIFETIME = """
import gc, numpy as np, kelo_python as k
def fresh():
    b = k.TqBuffer()
    assert b.Alloc(4096).IsOK()
    v = b.GetDataPointer()
    v[:] = np.arange(4096) % 251
    return b, v
for end in ("free", "reset", "alloc", "delete", "detach_none", "image_free"):
    b, v = fresh()
    img_view = b.GetImage().GetDataPointer()
    if end == "free": b.Free()
    elif end == "reset": b.Reset(k.TqPayloadTypeRawData); b.Alloc(16)
    elif end == "alloc": b.Alloc(8)
    elif end == "delete": del b
    elif end == "detach_none": b.Detach()
    elif end == "image_free": b.GetImage().Free()
    gc.collect()
    junk = [np.ones(4096, np.uint8) for _ in range(50)]   # reuse freed memory, if any was freed
    assert (v == np.arange(4096) % 251).all(), end
    v[:] = 1; img_view[:] = 2                               # writes land in memory still held
print("ok")
"""


def test_views_keep_their_memory_after_free_reset_and_delete(py_subprocess):
    p = py_subprocess(LIFETIME)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "ok"


STRESS = """
import threading, time, numpy as np, kelo_python as k
b = k.TqBuffer()
img = b.GetImage()
stop = time.time() + 0.5
errors = []
def viewer():
    while time.time() < stop:
        v = img.GetDataPointer()
        if v.size:
            v.reshape(-1)[0] = 1
        b.GetDataPointer()[:8].sum()
def changer():
    a = np.zeros((32, 32), np.uint8)
    while time.time() < stop:
        img.Alloc(16, 16, k.TqPixelMono16)
        img.Attach(a, k.TqPixelMono8)
        d = img.Detach()
        b.Free()
        b.Reset()
def run(fn):
    try:
        fn()
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=run, args=(f,)) for f in (viewer, viewer, changer, changer)]
for t in threads: t.start()
for t in threads: t.join()
assert not errors, errors
print("ok")
"""


def test_views_while_other_threads_replace_the_memory(py_subprocess):
    p = py_subprocess(STRESS)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "ok"
