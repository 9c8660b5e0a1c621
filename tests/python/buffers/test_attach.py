"""Numpy arrays attached to buffers, images, raw data, chunk data and multi-part parts: no copy,
kept alive while attached, released on detach or deletion, and checked before the SDK may write
into them."""
import gc
import weakref

import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k


def collect():
    for _ in range(3):
        gc.collect()


def test_attached_array_is_used_in_place_and_kept_alive():
    b = k.TqBuffer()
    a = np.zeros(4096, np.uint8)
    ref = weakref.ref(a)
    assert b.Attach(a).IsOK()
    assert b.IsAttached() and b.GetSize() == 4096
    b.GetDataPointer()[5] = 42           # what the SDK sees is the array itself
    assert a[5] == 42
    del a
    collect()
    assert ref() is not None             # the buffer holds the array while attached
    v = b.Detach()
    assert not b.IsAttached() and b.GetSize() == 0
    assert v.shape == (4096,) and v[5] == 42  # the shape is the one before the detach
    collect()
    assert ref() is not None and v.base is ref()  # the view now holds it, as its base
    del v
    collect()
    assert ref() is None                 # and nothing else does


def test_deleting_or_reallocating_a_buffer_releases_its_array():
    for end in ("delete", "alloc", "attach_other"):
        b = k.TqBuffer()
        a = np.zeros(64, np.uint8)
        ref = weakref.ref(a)
        assert b.Attach(a).IsOK()
        del a
        if end == "delete":
            del b
        elif end == "alloc":
            assert b.Alloc(10).IsOK()
        else:
            other = np.zeros(32, np.uint8)
            assert b.Attach(other).IsOK()
        collect()
        assert ref() is None, end


def test_array_kept_when_attached_through_a_borrowed_wrapper():
    owner = k.TqBuffer()
    borrowed = owner.GetImage().GetBuffer()  # a second, borrowed wrapper of the same buffer
    assert borrowed == owner and borrowed is not owner
    a = np.arange(16, dtype=np.uint8)
    ref = weakref.ref(a)
    assert borrowed.Attach(a).IsOK()
    del a, borrowed
    collect()
    assert ref() is not None
    assert list(owner.GetDataPointer()[:4]) == [0, 1, 2, 3]


def test_refused_attach_keeps_the_earlier_array():
    buffer = k.TqBuffer()  # an image lives as long as its buffer: keep the buffer
    img = buffer.GetImage()
    first = np.zeros((4, 8), np.uint8)
    ref = weakref.ref(first)
    assert img.Attach(first, k.TqPixelMono8).IsOK()
    del first
    with pytest.raises(ValueError):
        img.Attach(np.zeros((4, 8), np.uint8), k.TqPixelRGB8)  # too small for 24-bit pixels
    collect()
    assert ref() is not None
    assert img.GetWidth() == 8 and img.GetPixelType() == k.TqPixelMono8
    v = img.Detach()
    assert v.shape == (4, 8)
    del buffer


@pytest.mark.parametrize("obj, copied", [
    ([1, 2, 3], True),
    (np.arange(20, dtype=np.uint8)[::2], True),  # not contiguous: a contiguous copy
    (np.arange(5, dtype=np.uint8), False),
])
def test_conversions_of_the_array_argument(obj, copied):
    b = k.TqBuffer()
    assert b.Attach(obj).IsOK()
    b.GetDataPointer()[0] = 99
    if copied:
        assert obj[0] != 99
    else:
        assert obj[0] == 99
    assert b.GetSize() == len(obj)


@pytest.mark.parametrize("fn, args", [
    (m.TqBuffer_Attach, ()),
    (m.TqChunkData_Attach, ()),
])
def test_one_dimensional_attach_errors(fn, args):
    b = k.TqBuffer(k.TqPayloadTypeChunkData)
    self = b if fn is m.TqBuffer_Attach else b.GetChunkData()
    name = fn.__name__
    with pytest.raises(TypeError) as e:
        fn(self, np.zeros((2, 3), np.uint8))
    assert str(e.value) == "Array must have 1 dimensions.  Given array has 2 dimensions"
    assert not b.IsAttached()
    with pytest.raises(TypeError) as e:
        fn(None, np.zeros(3, np.uint8))
    self_type = "TqBuffer *" if fn is m.TqBuffer_Attach else "TqChunkData *"
    assert str(e.value) == "in method '%s', argument 1 of type '%s'" % (name, self_type)
    with pytest.raises(TypeError) as e:
        fn(self)
    assert str(e.value) == "%s expected 2 arguments, got 1" % name
    with pytest.raises((TypeError, ValueError)):
        fn(self, np.zeros(3, np.float64))          # numpy refuses the lossy cast
    with pytest.raises(ValueError):
        fn(self, np.frombuffer(b"read-only", np.uint8))
    assert not b.IsAttached()


def test_image_attach_geometry_and_checks():
    buffer = k.TqBuffer()
    img = buffer.GetImage()
    a = np.zeros((480, 640), np.uint8)
    assert img.Attach(a, k.TqPixelMono8).IsOK()
    assert (img.GetWidth(), img.GetHeight(), img.GetPaddingX(), img.GetPaddingY()) == (640, 480, 0, 0)
    assert img.GetMaximumChunkLength() == 0
    rgb = np.zeros((480, 640, 3), np.uint8)
    assert img.Attach(rgb, k.TqPixelRGB8).IsOK()
    assert img.GetWidth() == 640
    img.GetDataPointer()[1, 2] = (1, 2, 3)
    assert list(rgb[1, 2]) == [1, 2, 3]
    mono16 = np.zeros((4, 6), np.uint16)
    assert img.Attach(mono16.view(np.uint8).reshape(4, 6, 2), k.TqPixelMono16).IsOK()
    img.GetDataPointer()[3, 5] = 0xBEEF
    assert mono16[3, 5] == 0xBEEF
    # The width is the array's second dimension: paddings and a chunk area need room beyond it.
    for extra in ((2,), (0, 1), (0, 0, 64)):
        with pytest.raises(ValueError):
            img.Attach(np.zeros((4, 10), np.uint8), k.TqPixelMono8, *extra)
    assert img.GetWidth() == 6                    # refused attaches changed nothing
    array_text = "in method 'TqImage_Attach', argument 1 of type array"
    for bad in (np.zeros(10, np.uint8), np.zeros((2, 2, 2, 2), np.uint8), ["x", "y"]):
        with pytest.raises(TypeError) as e:
            img.Attach(bad, k.TqPixelMono8)
        assert str(e.value) == array_text
    overload = ("Wrong number or type of arguments for overloaded function 'TqImage_Attach'.\n"
                "  Possible C/C++ prototypes are:\n"
                "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t,uint32_t)\n"
                "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t)\n"
                "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t)\n"
                "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType)\n")
    for args in ((img, a), (img, a, k.TqPixelMono8, 70000), (img, None, k.TqPixelMono8)):
        with pytest.raises(TypeError) as e:
            m.TqImage_Attach(*args)
        assert str(e.value) == overload
    with pytest.raises(TypeError) as e:
        m.TqImage_Attach(img, a, 1, 2, 3, 4, 5)
    assert str(e.value) == "TqImage_Attach expected at most 6 arguments, got 7\nAdditional information:\n" + overload


def test_raw_data_and_part_attach():
    raw_buffer = k.TqBuffer(k.TqPayloadTypeRawData)
    raw = raw_buffer.GetRawData()
    a = np.arange(100, dtype=np.uint8)
    assert raw.Attach(a, 1024).IsOK()
    assert raw.GetPayloadLength() == 100
    v = raw.Detach()
    assert v.shape == (100,) and v[99] == 99
    assert raw.Attach(a).IsOK()
    overload = ("Wrong number or type of arguments for overloaded function 'TqRawData_Attach'.\n"
                "  Possible C/C++ prototypes are:\n"
                "    TqRawData::Attach(void *,uint64_t,uint32_t)\n"
                "    TqRawData::Attach(void *,uint64_t)\n")
    for args in ((raw, None), (raw, a, -1), (raw,)):
        with pytest.raises(TypeError) as e:
            m.TqRawData_Attach(*args)
        assert str(e.value) == overload

    b = k.TqBuffer(k.TqPayloadTypeMultiPart)
    w = b.GetMultiPartContainer()
    assert w.AddImagePart(k.TqMultiPart2DImage, 8, 2, k.TqPixelMono8).IsOK()
    part = np.zeros(16, np.uint8)
    ref = weakref.ref(part)
    assert m.ITqMultiPartContainerWriter_AttachPart(w, 0, part).IsOK()
    with pytest.raises(OverflowError) as e:
        m.ITqMultiPartContainerWriter_AttachPart(w, 2**32, part)
    assert str(e.value) == "in method 'ITqMultiPartContainerWriter_AttachPart', argument 2 of type 'uint32_t'"
    assert w.AttachPart(0, np.zeros(8, np.uint8)).GetCode() == k.TQ_BUFFER_TOO_SMALL
    del part
    collect()
    assert ref() is not None
    m.ITqMultiPartContainerReader_GetPart(w, 0).GetDataPointer()[3] = 5
    assert ref()[3] == 5
    w.Reset()
    collect()
    assert ref() is None
