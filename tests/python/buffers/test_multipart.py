"""Multi-part containers written part by part and read section by section, with image, JPEG
and chunk-data parts."""
import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k


def writer():
    b = k.TqBuffer(k.TqPayloadTypeMultiPart)
    return b, b.GetMultiPartContainer()


def test_written_part_by_part_and_read_section_by_section():
    b, w = writer()
    assert type(w).__name__ == "ITqMultiPartContainer"
    assert w.AllocAllParts().GetCode() == k.TQ_STATE_ERROR
    assert w.AddImagePart(k.TqMultiPart2DImage, 8, 4, k.TqPixelMono8).IsOK()
    assert m.ITqMultiPartContainerWriter_AddImagePart(w, k.TqMultiPartConfidenceMap, 8, 4, k.TqPixelMono16, 3, 7).IsOK()
    assert w.AddJPEGPart(k.TqMultiPartJPEGImage, 100, 255, 2**64 - 1, 9).IsOK()
    assert w.AddChunkPart(64, 0x77).IsOK()
    assert w.AddImagePart(k.TqMultiPart2DImage, 8, 4, k.TqPixelMono8).GetCode() == k.TQ_STATE_ERROR
    assert w.SetPartIDs(0, 1, 2, 3).IsOK() and w.SetPartZoneInfo(0, 255, 0x80000000).IsOK()
    assert w.SetPartIDs(3, 1, 2, 3).GetCode() == k.TQ_INVALID_DATA_FORMAT
    assert w.SetPartIDs(9, 1, 2, 3).GetCode() == k.TQ_INVALID_PARAMETER
    assert w.Validate().GetCode() != k.TQ_OK
    assert w.AllocAllParts().IsOK()
    assert w.SetPartFinalImageHeight(0, 2).IsOK()
    assert w.SetPartFinalImageHeight(0, 5).GetCode() == k.TQ_INVALID_PARAMETER
    assert w.SetPartFinalLength(2, 10).IsOK()
    assert w.SetPartFinalLength(2, 101).GetCode() == k.TQ_INVALID_PARAMETER
    assert w.Validate().IsOK()

    # Reading, through the reader functions on the container object.
    assert m.ITqMultiPartContainerReader_GetPartCount(w) == 4
    kinds = []
    for i in range(4):
        s = m.ITqMultiPartContainerReader_GetPart(w, i)
        typed = (s.GetImage(), s.GetJPEG(), s.GetChunkData())
        kinds.append(tuple(x is not None for x in typed))
    assert kinds == [(True, False, False), (True, False, False), (False, True, False), (False, False, True)]
    assert w.GetPart(4) is None
    s0 = w.GetPart(0)
    assert s0 is not w.GetPart(0)  # a new wrapper every time
    assert (s0.GetSize(), s0.GetEffectiveSize(), s0.GetDataType()) == (32, 16, k.TqMultiPart2DImage)
    assert (s0.GetSourceID(), s0.GetDataPurposeID(), s0.GetRegionID()) == (1, 2, 3)
    assert (s0.GetAdditionalZones(), s0.GetZoneDirectionMask()) == (255, 0x80000000)
    image = s0.GetImage()
    assert type(image).__name__ == "ITqImage" and image.GetHeight() == 2
    view = image.GetDataPointer()
    assert view.shape == (2, 8) and view.dtype == np.uint8
    view[1, 7] = 200
    assert s0.GetDataPointer()[15] == 200 and s0.GetDataPointer().shape == (16,)
    s1 = w.GetPart(1)
    assert s1.GetImage().GetDataPointer().shape == (4, 8) and s1.GetImage().GetOffsetY() == 7
    jpeg = w.GetPart(2).GetJPEG()
    assert (jpeg.GetFlag(), jpeg.GetTimestampTickFrequency(), jpeg.GetDataFormat(), jpeg.GetDataSize()) == \
        (255, 2**64 - 1, 9, 10)
    jpeg.GetDataPointer()[:] = np.arange(10)
    assert list(w.GetPart(2).GetDataPointer()) == list(range(10))
    chunks = w.GetPart(3).GetChunkData()
    assert chunks.GetChunkLayoutID() == 0x77
    assert chunks.AddChunk(4, b"part").IsOK()
    assert bytes(m.ITqChunkData_GetChunkRawDataByID(chunks, 4)) == b"part"

    # A writer reset leaves the old section wrappers valid objects.
    w.Reset()
    assert w.GetPartCount() == 0 and s0.GetSize() == 0 and s0.GetImage() is None
    assert s0.GetDataPointer().shape == (0,)


ADD_IMAGE = ("Wrong number or type of arguments for overloaded function 'ITqMultiPartContainerWriter_AddImagePart'.\n"
             "  Possible C/C++ prototypes are:\n"
             "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t,uint32_t,uint16_t)\n"
             "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t,uint32_t)\n"
             "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t)\n"
             "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType)\n")
GET_PART = ("Wrong number or type of arguments for overloaded function 'ITqMultiPartContainerReader_GetPart'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    ITqMultiPartContainerReader::GetPart(uint32_t) const\n"
            "    ITqMultiPartContainerReader::GetPart(uint32_t)\n")


def test_argument_errors_and_results_of_the_writer():
    b, w = writer()
    fn = m.ITqMultiPartContainerWriter_AddImagePart
    for args in ((w, 1, 8, 4, k.TqPixelMono8, 0, 0, 0x10000), (w, 1, 8.0, 4, k.TqPixelMono8), (w, 1, 8, 4)):
        with pytest.raises(TypeError) as e:
            fn(*args)
        assert str(e.value) == ADD_IMAGE
    with pytest.raises(TypeError) as e:
        fn(w, 1, 2, 3, 4, 5, 6, 7, 8)
    assert str(e.value).startswith("ITqMultiPartContainerWriter_AddImagePart expected at most 8 arguments, got 9\n")
    with pytest.raises(OverflowError) as e:
        m.ITqMultiPartContainerWriter_SetPartZoneInfo(w, 0, 256, 0)
    assert str(e.value) == "in method 'ITqMultiPartContainerWriter_SetPartZoneInfo', argument 3 of type 'uint8_t'"
    for args in ((w,), (w, -1), (3, 0)):
        with pytest.raises(TypeError) as e:
            m.ITqMultiPartContainerReader_GetPart(*args)
        assert str(e.value) == GET_PART
    with pytest.raises(TypeError) as e:  # None as the object: the argument-1 error, no SDK call
        m.ITqMultiPartContainerReader_GetPart(None, 0)
    assert str(e.value) == "in method 'ITqMultiPartContainerReader_GetPart', argument 1 of type 'ITqMultiPartContainerReader *'"
    assert w.AddImagePart(k.TqMultiPartJPEGImage, 8, 4, k.TqPixelMono8).GetCode() == k.TQ_INVALID_PARAMETER
    assert w.AddImagePart(k.TqMultiPart2DImage, 0, 4, k.TqPixelMono8).GetCode() == k.TQ_INVALID_PARAMETER
    for _ in range(10):
        assert w.AddImagePart(k.TqMultiPart2DImage, 1, 1, k.TqPixelMono8).IsOK()
    assert w.AddImagePart(k.TqMultiPart2DImage, 1, 1, k.TqPixelMono8).GetCode() == k.TQ_ERR_OVERFLOW
    assert w.AllocPart(10).GetCode() == k.TQ_INVALID_PARAMETER
    plain = k.TqBuffer()
    assert plain.GetMultiPartContainer() is None
    b.Reset(k.TqPayloadTypeImage)
    assert w.AddChunkPart(8, 0).GetCode() == k.TQ_NOT_SUPPORTED
    with pytest.raises(TypeError) as e:
        m.ITqImageJPEG_GetFlag(w)
    assert str(e.value) == "in method 'ITqImageJPEG_GetFlag', argument 1 of type 'ITqImageJPEG const *'"
