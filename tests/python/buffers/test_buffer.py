"""TqBuffer and TqImage through the proxy layer and the flat functions: construction and its
dispatch, memory, description, typed parts, identity, and the argument errors."""
import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k


def overload(name, *prototypes):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n"
            "  Possible C/C++ prototypes are:\n" % name) + "".join("    %s\n" % p for p in prototypes)


NEW = overload("new_TqBuffer", "TqBuffer::TqBuffer(TqPayloadType)", "TqBuffer::TqBuffer()")
RESET = overload("TqBuffer_Reset", "TqBuffer::Reset(TqPayloadType)", "TqBuffer::Reset()")


def test_construction_and_reset_dispatch():
    assert k.TqBuffer().GetPayloadType() == k.TqPayloadTypeImage
    assert k.TqBuffer(-1).GetPayloadType() == -1
    assert k.TqBuffer(True).GetPayloadType() == 1
    for args, text in (((2**31,), NEW), ((1.0,), NEW), ((1, 2), "new_TqBuffer expected at most 1 arguments, got 2\nAdditional information:\n" + NEW)):
        with pytest.raises(TypeError) as e:
            m.new_TqBuffer(*args)
        assert str(e.value) == text
    b = k.TqBuffer(k.TqPayloadTypeRawData)
    assert b.Alloc(64).IsOK()
    b.SetID(5)
    assert b.Reset().IsOK()
    assert b.GetPayloadType() == k.TqPayloadTypeImage and b.GetID() == 0 and b.GetSize() == 64
    assert m.TqBuffer_Reset(b, 0x80E7).IsOK() and b.GetPayloadType() == 0x80E7
    for args, text in (((), RESET), ((b, 2**31), RESET), ((3,), RESET),
                       ((b, 1, 2), "TqBuffer_Reset expected at most 2 arguments, got 3\nAdditional information:\n" + RESET)):
        with pytest.raises(TypeError) as e:
            m.TqBuffer_Reset(*args)
        assert str(e.value) == text


@pytest.mark.parametrize("fn, value, error", [
    ("SetID", -1, OverflowError), ("SetID", 2**64, OverflowError), ("SetID", 1.0, TypeError),
    ("SetTimestamp", -1, OverflowError), ("SetBlockID", "1", TypeError),
])
def test_setter_argument_errors(fn, value, error):
    with pytest.raises(error) as e:
        getattr(m, "TqBuffer_" + fn)(k.TqBuffer(), value)
    assert str(e.value) == "in method 'TqBuffer_%s', argument 2 of type 'uint64_t'" % fn


def test_scalars_and_memory():
    b = k.TqBuffer()
    b.SetID(2**64 - 1)
    assert b.GetID() == 18446744073709551615
    for name, value in (("BlockID", 7), ("Timestamp", 2**63), ("ReceptionTime", 9), ("Duration", 10)):
        assert getattr(b, "Set" + name)(value).IsOK()
        assert getattr(b, "Get" + name)() == value
    assert (b.IsAllocated(), b.IsAttached(), b.GetSize()) == (False, False, 0)
    assert b.Alloc(0).IsOK() and b.GetSize() == 0
    with pytest.raises(OverflowError) as e:
        b.Alloc(2**32)
    assert str(e.value) == "in method 'TqBuffer_Alloc', argument 2 of type 'uint32_t'"
    assert b.Alloc(1000).IsOK() and b.IsAllocated() and b.GetSize() == 1000
    b.Free()
    assert not b.IsAllocated()
    assert b.GetOperationResult().IsOK()
    for counter in ("PacketsRecoveredCount", "LostPacketCount", "PacketOutOfOrderCount"):
        assert getattr(b, "Get" + counter)() == 0
    result, count = b.GetMissingPacketIdsCount()
    assert result.IsOK() and count == 0
    result, low, high = b.GetMissingPacketIds(0)
    assert result.GetCode() == k.TQ_NOT_FOUND and (low, high) == (0, 0)
    with pytest.raises(OverflowError) as e:
        m.TqBuffer_GetMissingPacketIds(b, 2**32)
    assert str(e.value) == "in method 'TqBuffer_GetMissingPacketIds', argument 2 of type 'uint32_t'"
    with pytest.raises(TypeError) as e:
        m.TqBuffer_GetMissingPacketIds(b)
    assert str(e.value) == "TqBuffer_GetMissingPacketIds expected 2 arguments, got 1"
    with pytest.raises(TypeError) as e:
        m.TqBuffer_GetSize(None)
    assert str(e.value) == "in method 'TqBuffer_GetSize', argument 1 of type 'TqBuffer const *'"


PARTS = ("GetImage", "GetRawData", "GetChunkData", "GetMultiPartContainer", "GetH264AccessUnit", "GetDravonCompressed")
CLASSES = ("TqImage", "TqRawData", "TqChunkData", "ITqMultiPartContainer", None, None)


@pytest.mark.parametrize("payload, which", [
    (k.TqPayloadTypeImage, 0), (k.TqPayloadTypeRawData, 1), (k.TqPayloadTypeChunkData, 2),
    (k.TqPayloadTypeMultiPart, 3), (k.TqPayloadTypeH264, 4), (k.TqPayloadTypeDravonCompressed, 5),
    (k.TqPayloadTypeJPEG, None), (12345, None),
])
def test_typed_parts_by_payload_type(payload, which):
    b = k.TqBuffer(payload)
    for i, part in enumerate(PARTS):
        got = getattr(b, part)()
        if i != which:
            assert got is None, part
        elif CLASSES[i]:
            assert type(got).__name__ == CLASSES[i]
        else:
            assert type(got).__name__ == "SwigPyObject"  # opaque: no proxy class
    text = overload("TqBuffer_GetImage", "TqBuffer::GetImage()", "TqBuffer::GetImage() const")
    for args, want in (((), text), ((3,), text), ((b, b), "TqBuffer_GetImage expected at most 1 arguments, got 2\nAdditional information:\n" + text)):
        with pytest.raises(TypeError) as e:
            m.TqBuffer_GetImage(*args)
        assert str(e.value) == want


def test_identity_of_wrappers():
    b = k.TqBuffer()
    other = b.GetImage().GetBuffer()
    assert other is not b and other == b and hash(other) == hash(b)
    assert {b: 1}[other] == 1
    assert m.TqBuffer___eq__(b, None) is False
    assert m.TqBuffer___eq__(b, 3) is NotImplemented
    assert m.TqBuffer___eq__(b, b, b) is NotImplemented
    assert m.TqBuffer___hash__(None) == 0
    assert b != k.TqBuffer()


def test_image_functions():
    b = k.TqBuffer()
    img = b.GetImage()
    assert img.Alloc(640, 480, k.TqPixelMono8).IsOK()
    assert (img.GetWidth(), img.GetHeight(), img.GetPaddingX(), img.GetPaddingY()) == (640, 480, 0, 0)
    assert img.GetImageSize() == img.GetRequiredSize() == img.GetEffectiveImageSize() == 640 * 480
    assert img.Alloc(640, 480, k.TqPixelMono8, 3).IsOK() and img.GetPaddingX() == 3 and img.GetPaddingY() == 0
    assert img.Alloc(10, 10, k.TqPixelRGB8, 0, 0, 100).IsOK()
    assert img.GetRequiredSize() == 300 + 8 + 100 and img.GetMaximumChunkLength() == 100
    assert m.ITqImage_GetWidth(img) == 10 and img.GetBitsPerPixel() == 24
    alloc = overload("TqImage_Alloc", "TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t,uint32_t)",
                     "TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t)",
                     "TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t)", "TqImage::Alloc(uint32_t,uint32_t,TqPixelType)")
    for args in ((img, 640, 480, k.TqPixelMono8, 70000), (img, 640, 480), (img, -1, 480, k.TqPixelMono8)):
        with pytest.raises(TypeError) as e:
            m.TqImage_Alloc(*args)
        assert str(e.value) == alloc
    assert img.Alloc(100000, 100000, k.TqPixelRGBa16).GetCode() == k.TQ_INVALID_PARAMETER
    img.SetEOFByLineCount()
    assert img.IsEOFByLineCount()
    m.TqImage_SetEOFByLineCount(img, False)
    assert not img.IsEOFByLineCount()
    with pytest.raises(TypeError):
        m.TqImage_SetEOFByLineCount(img, 1)
    with pytest.raises(OverflowError) as e:
        img.SetOffsetX(-1)
    assert str(e.value) == "in method 'TqImage_SetOffsetX', argument 2 of type 'uint32_t'"
    img.SetOffsetY(7)
    assert img.GetOffsetY() == 7
    for flag in ("IsPartialLineMissing", "IsFullLineMissing", "IsInterlacedEven", "IsImageDropped", "IsDataOverrun"):
        assert getattr(img, flag)() is False
    mp = k.TqBuffer(k.TqPayloadTypeMultiPart)
    w = mp.GetMultiPartContainer()
    assert w.AddImagePart(k.TqMultiPart2DImage, 4, 4, k.TqPixelMono8).IsOK()
    section_image = w.GetPart(0).GetImage()       # an ITqImage, not a TqImage
    assert type(section_image).__name__ == "ITqImage" and m.ITqImage_GetWidth(section_image) == 4
    with pytest.raises(TypeError) as e:
        m.TqImage_GetRequiredSize(section_image)
    assert str(e.value) == "in method 'TqImage_GetRequiredSize', argument 1 of type 'TqImage const *'"


def test_pixel_helpers():
    assert m.TqImage_GetPixelSize(k.TqPixelMono8) == m.TqGetPixelBitCount(k.TqPixelMono8) == 8
    assert m.TqImage_GetBitsPerComponent(k.TqPixelRGBa8) == 8
    assert m.TqImage_GetBitsPerComponent(k.TqPixelRGB16) == 16
    assert m.TqImage_IsPixelColor(k.TqPixelRGB8) and not m.TqImage_IsPixelColor(k.TqPixelMono8)
    assert m.TqImage_IsPixelHighRes(k.TqPixelMono12) and not m.TqImage_IsPixelHighRes(k.TqPixelMono8)
    name = m.TqImage_PixelTypeToString(k.TqPixelMono8)
    assert type(name).__name__ == "TqString"
    assert m.TqImage_GetPixelSize(-2147483648) == 0
    for bad, error in ((2**31, OverflowError), ("Mono8", TypeError)):
        with pytest.raises(error) as e:
            m.TqImage_GetPixelSize(bad)
        assert str(e.value) == "in method 'TqImage_GetPixelSize', argument 1 of type 'TqPixelType'"


DELETES = """
import gc, kelo_python as k, _kelo_python as m
b = k.TqBuffer(k.TqPayloadTypeMultiPart)
w = b.GetMultiPartContainer()
assert w.AddImagePart(k.TqMultiPart2DImage, 4, 4, k.TqPixelMono8).IsOK() and w.AllocAllParts().IsOK()
s = w.GetPart(0)
for fn, obj in ((m.delete_ITqMultiPartContainer, w), (m.delete_ITqMultiPartContainerWriter, w),
                (m.delete_ITqMultiPartContainerReader, w), (m.delete_ITqMultiPartSection, s),
                (m.delete_ITqImage, s.GetImage())):
    assert fn(obj) is None
for payload, part, deletes in ((k.TqPayloadTypeImage, "GetImage", (m.delete_TqImage, m.delete_ITqImage)),
                               (k.TqPayloadTypeRawData, "GetRawData", (m.delete_TqRawData,)),
                               (k.TqPayloadTypeChunkData, "GetChunkData", (m.delete_TqChunkData, m.delete_ITqChunkData))):
    other = k.TqBuffer(payload)
    view = getattr(other, part)()
    for fn in deletes:
        fn(view)
    assert getattr(other, part)() is not None      # the buffer and its part are intact
    del other; gc.collect()
owner = k.TqBuffer()
img = owner.GetImage()
m.delete_TqBuffer(img.GetBuffer())                 # a borrowed wrapper deletes nothing
assert owner.Alloc(10).IsOK()
assert m.delete_TqBuffer(None) is None
m.delete_TqBuffer(owner)                           # the owner deletes, once
del owner; gc.collect()
assert s.GetSize() == 16
print("ok")
"""


def test_delete_functions_free_only_what_python_owns(py_subprocess):
    p = py_subprocess(DELETES)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "ok"


OWNERS = """
import gc, weakref, kelo_python as k
img = k.TqBuffer().GetImage()                      # the temporary buffer lives on in its image
gc.collect()
assert img.Alloc(8, 8, k.TqPixelMono8).IsOK() and img.GetDataPointer().shape == (8, 8)
b = k.TqBuffer(k.TqPayloadTypeMultiPart)
alive = weakref.ref(b)
w = b.GetMultiPartContainer()
del b
assert w.AddChunkPart(64, 1).IsOK() and w.AllocAllParts().IsOK()
chunks = w.GetPart(0).GetChunkData()
del w
gc.collect()
assert alive() is not None
assert chunks.AddChunk(3, b"abcd").IsOK() and chunks.GetChunkCount() == 1
del chunks
gc.collect()
assert alive() is None                             # and goes once the last part wrapper goes
print("ok")
"""


def test_part_wrappers_keep_their_owner_alive(py_subprocess):
    p = py_subprocess(OWNERS)
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "ok"
