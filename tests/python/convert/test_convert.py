"""Conversion, compression and display pacing through the proxy layer and the flat functions."""
import numpy as np
import pytest

import _kelo_python as m
import kelo_python as k

try:
    import cv2
except ImportError:  # OpenCV only serves as a reference where it has the same conversion
    cv2 = None

OVERLOAD_CONVERT = (
    "Wrong number or type of arguments for overloaded function 'TqBufferConverter_Convert'.\n"
    "  Possible C/C++ prototypes are:\n"
    "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *,bool,bool)\n"
    "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *,bool)\n"
    "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *)\n"
    "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *,bool,bool)\n"
    "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *,bool)\n"
    "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *)\n")


def image(pixel_type, w, h, data=None):
    b = k.TqBuffer()
    assert b.GetImage().Alloc(w, h, pixel_type).IsOK()
    if data is not None:
        view = b.GetDataPointer()
        flat = np.ascontiguousarray(data).view(np.uint8).reshape(-1)
        view[:flat.size] = flat
    return b


def pixels(b, shape, dtype=np.uint8):
    n = int(np.prod(shape)) * np.dtype(dtype).itemsize
    return b.GetDataPointer()[:n].view(dtype).reshape(shape).copy()


def target(pixel_type):
    b = k.TqBuffer()
    assert b.GetImage().Alloc(1, 1, pixel_type).IsOK()
    return b


# ---- the Convert dispatcher and its result

def test_convert_result_is_a_new_wrapper_of_the_destination():
    src = image(k.TqPixelMono8, 8, 4, np.arange(32, dtype=np.uint8))
    dst = target(k.TqPixelRGB8)
    conv = k.TqBufferConverter()
    res = conv.Convert(src, dst)
    assert isinstance(res, tuple) and len(res) == 2
    assert res[0].IsOK()
    assert res[1] == dst and res[1] is not dst and hash(res[1]) == hash(dst)
    assert np.array_equal(pixels(dst, (4, 8, 3)), np.repeat(np.arange(32, dtype=np.uint8).reshape(4, 8, 1), 3, axis=2))
    # A failed conversion gives (TqResult, None).
    odd = target(k.TqPixelYUV422_8)
    res = conv.Convert(src, odd)
    assert not res[0].IsOK() and res[1] is None


@pytest.mark.parametrize("args", [(), (False,), (False, True), (True, False)])
def test_convert_flag_forms(args):
    data = np.arange(6 * 5, dtype=np.uint8).reshape(5, 6)
    src, dst = image(k.TqPixelMono8, 6, 5, data), target(k.TqPixelMono8)
    if args and args[0] is False:
        dst.GetImage().Alloc(6, 5, k.TqPixelMono8)  # no re-allocation: give it the room
    res = m.TqBufferConverter_Convert(k.TqBufferConverter(1), src, dst, *args)
    assert res[0].IsOK()
    flip = len(args) == 2 and args[1]
    assert np.array_equal(pixels(dst, (5, 6)), data[::-1] if flip else data)


def test_convert_without_realloc_into_a_small_destination_fails():
    src = image(k.TqPixelMono8, 64, 64)
    dst = target(k.TqPixelRGB8)
    res = k.TqBufferConverter().Convert(src, dst, False)
    assert res[0].GetCode() == k.TQ_BUFFER_TOO_SMALL and res[1] is None
    assert dst.GetImage().GetWidth() == 1


def test_convert_takes_an_image_source():
    src = image(k.TqPixelMono8, 4, 4, np.full(16, 9, np.uint8))
    dst = target(k.TqPixelMono16)
    res = k.TqBufferConverter().Convert(src.GetImage(), dst)
    assert res[0].IsOK()
    assert np.all(pixels(dst, (4, 4), np.uint16) == 9 << 8)


@pytest.mark.parametrize("args", [
    lambda s, d: (s,),                      # source only
    lambda s, d: (s, d, 0),                 # 0 is not a bool
    lambda s, d: (s, d, True, 1),
    lambda s, d: (d.GetImage(), d, "x"),
    lambda s, d: (3, d),
])
def test_convert_refusals_give_the_overload_text(args):
    conv = k.TqBufferConverter()
    s, d = image(k.TqPixelMono8, 2, 2), target(k.TqPixelRGB8)
    with pytest.raises(TypeError) as e:
        m.TqBufferConverter_Convert(conv, *args(s, d))
    assert str(e.value) == OVERLOAD_CONVERT


def test_convert_too_many_arguments_adds_the_count_text():
    conv = k.TqBufferConverter()
    s, d = image(k.TqPixelMono8, 2, 2), target(k.TqPixelRGB8)
    with pytest.raises(TypeError) as e:
        m.TqBufferConverter_Convert(conv, s, d, True, True, True)
    assert str(e.value) == ("TqBufferConverter_Convert expected at most 5 arguments, got 6\n"
                            "Additional information:\n" + OVERLOAD_CONVERT)


def test_convert_with_null_pointers_reaches_the_sdk(py_subprocess):
    # None passes as a null source or destination; the SDK answers with a failure.
    p = py_subprocess("""
        import kelo_python as k, _kelo_python as m
        c = k.TqBufferConverter()
        d = k.TqBuffer(); d.GetImage().Alloc(1, 1, k.TqPixelRGB8)
        for args in ((None, d), (d, None), (None, None), (None, d, True), (None, d, True, False)):
            r = m.TqBufferConverter_Convert(c, *args)
            assert not r[0].IsOK() and r[1] is None, args
        f = k.TqBufferConverterRGBFilter()
        assert f.WhiteBalance(None).GetCode() == k.TQ_INVALID_PARAMETER
        print("ok")
    """)
    assert p.returncode == 0 and p.stdout.strip() == "ok", p.stderr


def test_new_converter_dispatch():
    assert k.TqBufferConverter(4) is not None
    assert m.new_TqBufferConverter() is not None
    text = ("Wrong number or type of arguments for overloaded function 'new_TqBufferConverter'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    TqBufferConverter::TqBufferConverter(int32_t)\n"
            "    TqBufferConverter::TqBufferConverter()\n")
    for bad in ((2 ** 31,), (1.0,), ("2",)):
        with pytest.raises(TypeError) as e:
            m.new_TqBufferConverter(*bad)
        assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        m.new_TqBufferConverter(1, 2)
    assert str(e.value).endswith(text) and "at most 1" in str(e.value)


def test_support_test_is_static_and_checks_its_arguments():
    assert m.TqBufferConverter_IsConversionSupported(k.TqPixelMono8, k.TqPixelMono8) is True
    assert k.TqBufferConverter.IsConversionSupported(k.TqPixelBayerRG12p, k.TqPixelBGRa8) is True
    assert m.TqBufferConverter_IsConversionSupported(k.TqPixelMono8, k.TqPixelYUV422_8) is False
    with pytest.raises(TypeError, match=r"^in method 'TqBufferConverter_IsConversionSupported', argument 1 of type 'TqPixelType'$"):
        m.TqBufferConverter_IsConversionSupported("Mono8", k.TqPixelMono8)
    with pytest.raises(OverflowError, match=r"argument 2 of type 'TqPixelType'"):
        m.TqBufferConverter_IsConversionSupported(k.TqPixelMono8, 2 ** 31)


def test_converter_settings():
    conv = k.TqBufferConverter(2)
    assert conv.GetBayerFilter() == k.TqBayerFilter3X3
    assert conv.SetBayerFilter(k.TqBayerFilterSimple).IsOK()
    assert conv.GetBayerFilter() == k.TqBayerFilterSimple
    assert conv.SetBayerFilter(7).GetCode() == k.TQ_INVALID_PARAMETER
    assert conv.SetConversionThreadsPriority(0).IsOK()
    assert conv.GetConversionThreadsPriority() == 0
    assert conv.SetConversionThreadsPriority(1000).GetCode() == k.TQ_INVALID_PARAMETER
    with pytest.raises(OverflowError):
        conv.SetConversionThreadsPriority(-1)
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'TqBufferConverter_SetRGBFilter', argument 2 of type 'TqBufferConverterRGBFilter &'$"):
        conv.SetRGBFilter(None)
    with pytest.raises(TypeError, match=r"argument 2 of type 'TqBufferConverterRGBFilter &'"):
        conv.SetRGBFilter(conv)
    with pytest.raises(TypeError, match=r"^in method 'TqBufferConverter_GetBayerFilter', argument 1 of type 'TqBufferConverter const \*'$"):
        m.TqBufferConverter_GetBayerFilter(None)
    assert m.delete_TqBufferConverter(None) is None


# ---- RGB filter

def test_rgb_filter_values_and_conversions():
    f = k.TqBufferConverterRGBFilter()
    assert (f.GetGainR(), f.GetGainG(), f.GetGainB()) == (1.0, 1.0, 1.0)
    f.SetGainB(2)
    assert f.GetGainB() == 2.0 and isinstance(f.GetGainB(), float)
    with pytest.raises(TypeError, match=r"^in method 'TqBufferConverterRGBFilter_SetGainB', argument 2 of type 'double'$"):
        f.SetGainB("2")
    with pytest.raises(TypeError, match=r"argument 2 of type 'double'"):
        f.SetGainR(10 ** 400)
    f.SetOffsetR(-5)
    assert f.GetOffsetR() == -5
    with pytest.raises(OverflowError, match=r"^in method 'TqBufferConverterRGBFilter_SetOffsetR', argument 2 of type 'int32_t'$"):
        f.SetOffsetR(2 ** 31)
    f.Reset()
    assert (f.GetGainB(), f.GetOffsetR()) == (1.0, 0)


def test_rgb_filter_applies_to_conversions():
    rng = np.random.default_rng(3)
    data = rng.integers(0, 256, (6, 7, 3), dtype=np.uint8)
    src, dst = image(k.TqPixelRGB8, 7, 6, data), target(k.TqPixelBGR8)
    f = k.TqBufferConverterRGBFilter()
    f.SetGainR(2.0)
    f.SetOffsetG(-5)
    conv = k.TqBufferConverter()
    assert conv.SetRGBFilter(f).IsOK()
    assert conv.Convert(src, dst)[0].IsOK()
    want = data.astype(int)
    want[..., 0] = np.minimum(255, want[..., 0] * 2)
    want[..., 1] = np.maximum(0, want[..., 1] - 5)
    assert np.array_equal(pixels(dst, (6, 7, 3)), want[..., ::-1].astype(np.uint8))
    assert conv.ResetRGBFilter().IsOK()
    assert conv.Convert(src, dst)[0].IsOK()
    assert np.array_equal(pixels(dst, (6, 7, 3)), data[..., ::-1])


def test_white_balance_from_a_sample():
    data = np.zeros((4, 4, 3), np.uint8)
    data[...] = (100, 50, 25)
    f = k.TqBufferConverterRGBFilter()
    assert f.WhiteBalance(image(k.TqPixelRGB8, 4, 4, data)).IsOK()
    assert (f.GetGainR(), f.GetGainG(), f.GetGainB()) == (1.0, 2.0, 4.0)
    assert f.WhiteBalance(image(k.TqPixelMono8, 4, 4)).GetCode() == k.TQ_INVALID_PARAMETER
    assert f.GetGainB() == 4.0


# ---- against OpenCV where it has the same conversion

@pytest.mark.skipif(cv2 is None, reason="OpenCV is not installed")
@pytest.mark.parametrize("ours, theirs", [
    ("BayerRG8", "BayerBG"), ("BayerGR8", "BayerGB"), ("BayerGB8", "BayerGR"), ("BayerBG8", "BayerRG"),
])
def test_bilinear_matches_opencv_inside_the_border(ours, theirs):
    rng = np.random.default_rng(11)
    h, w = 61, 83
    raw = rng.integers(0, 256, (h, w), dtype=np.uint8)
    src, dst = image(getattr(k, "TqPixel" + ours), w, h, raw), target(k.TqPixelRGB8)
    assert k.TqBufferConverter(3).Convert(src, dst)[0].IsOK()
    got = pixels(dst, (h, w, 3))
    # OpenCV names a mosaic after its second row.
    want = cv2.cvtColor(raw, getattr(cv2, "COLOR_%s2RGB" % theirs))
    assert np.array_equal(got[1:-1, 1:-1], want[1:-1, 1:-1])


@pytest.mark.skipif(cv2 is None, reason="OpenCV is not installed")
@pytest.mark.parametrize("ours, theirs", [("BayerGR16", "BayerGB"), ("BayerBG16", "BayerRG")])
def test_bilinear_16_bit_matches_opencv_inside_the_border(ours, theirs):
    rng = np.random.default_rng(13)
    h, w = 37, 54
    raw = rng.integers(0, 65536, (h, w), dtype=np.uint16)
    src, dst = image(getattr(k, "TqPixel" + ours), w, h, raw), target(k.TqPixelRGB16)
    assert k.TqBufferConverter().Convert(src, dst)[0].IsOK()
    got = pixels(dst, (h, w, 3), np.uint16)
    want = cv2.cvtColor(raw, getattr(cv2, "COLOR_%s2RGB" % theirs))
    assert np.array_equal(got[1:-1, 1:-1], want[1:-1, 1:-1])


@pytest.mark.skipif(cv2 is None, reason="OpenCV is not installed")
@pytest.mark.parametrize("w", [13, 67])  # the plain kernels alone; vector groups and a tail
def test_colour_orders_match_opencv(w):
    rng = np.random.default_rng(12)
    conv = k.TqBufferConverter()
    cases = [(k.TqPixelRGB8, k.TqPixelBGR8, cv2.COLOR_RGB2BGR, 3, 3),
             (k.TqPixelRGB8, k.TqPixelBGRa8, cv2.COLOR_RGB2BGRA, 3, 4),
             (k.TqPixelBGR8, k.TqPixelRGBa8, cv2.COLOR_BGR2RGBA, 3, 4),
             (k.TqPixelBGRa8, k.TqPixelRGB8, cv2.COLOR_BGRA2RGB, 4, 3),
             (k.TqPixelMono8, k.TqPixelRGB8, cv2.COLOR_GRAY2RGB, 1, 3),
             (k.TqPixelMono8, k.TqPixelBGRa8, cv2.COLOR_GRAY2BGRA, 1, 4)]
    for s, d, code, sch, ch in cases:
        src = rng.integers(0, 256, (9, w, sch) if sch > 1 else (9, w), dtype=np.uint8)
        if sch == 4:
            src[..., 3] = 255  # ours writes an opaque alpha
        dst = target(d)
        assert conv.Convert(image(s, w, 9, src), dst)[0].IsOK()
        assert np.array_equal(pixels(dst, (9, w, ch)), cv2.cvtColor(src, code))


@pytest.mark.skipif(cv2 is None, reason="OpenCV is not installed")
@pytest.mark.parametrize("ours, theirs", [("YCbCr601_422_8_CbYCrY", "UYVY"), ("YCbCr601_422_8", "YUY2")])
def test_limited_range_ycbcr_matches_opencv_within_rounding(ours, theirs):
    # OpenCV decodes 4:2:2 as limited-range BT.601, like these two types: an independent
    # decoder, equal to ours up to a rounding step, across vector groups and the plain tail.
    rng = np.random.default_rng(21)
    h, w = 9, 68
    raw = rng.integers(16, 240, (h, w, 2), dtype=np.uint8)
    dst = target(k.TqPixelRGB8)
    assert k.TqBufferConverter().Convert(image(getattr(k, "TqPixel" + ours), w, h, raw), dst)[0].IsOK()
    got = pixels(dst, (h, w, 3)).astype(int)
    want = cv2.cvtColor(raw, getattr(cv2, "COLOR_YUV2RGB_" + theirs)).astype(int)
    assert np.abs(got - want).max() <= 1


# ---- compression

def test_compression_round_trip_and_result_forms():
    rng = np.random.default_rng(5)
    data = rng.integers(0, 4096, (40, 50), dtype=np.uint16)
    src = image(k.TqPixelMono12, 50, 40, data)
    src.SetBlockID(42)
    comp, dec = k.TqCompressionFilter(), k.TqDecompressionFilter()
    packed = k.TqBuffer()
    res = comp.Execute(src, packed)
    assert res[0].IsOK() and res[1] == packed and res[1] is not packed
    assert packed.GetPayloadType() == k.TqPayloadTypeDravonCompressed
    assert k.TqDecompressionFilter.IsCompressed(packed) and not m.TqDecompressionFilter_IsCompressed(src)
    assert m.TqDecompressionFilter_IsCompressed(None) is False
    fmt = m.TqDecompressionFilter_GetOutputFormatFor(packed)
    assert isinstance(fmt, tuple) and fmt[0].IsOK() and fmt[1:] == (k.TqPixelMono12, 50, 40)
    out = k.TqBuffer()
    res = dec.Execute(packed, out)
    assert res[0].IsOK() and res[1] == out
    assert np.array_equal(pixels(out, (40, 50), np.uint16), data)
    assert out.GetBlockID() == 42


def test_decompression_refuses_plain_and_damaged_buffers():
    dec = k.TqDecompressionFilter()
    plain = image(k.TqPixelMono8, 8, 8)
    fmt = m.TqDecompressionFilter_GetOutputFormatFor(plain)
    assert not fmt[0].IsOK() and fmt[1:] == (0, 0, 0)
    res = dec.Execute(plain, k.TqBuffer())
    assert res[0].GetCode() == k.TQ_NOT_SUPPORTED and res[1] is None
    packed = k.TqBuffer()
    assert k.TqCompressionFilter().Execute(image(k.TqPixelMono8, 64, 64, (np.arange(4096) % 251).astype(np.uint8)), packed)[0].IsOK()
    view = packed.GetDataPointer()
    view[200] ^= 0x40
    res = dec.Execute(packed, k.TqBuffer())
    assert res[0].GetCode() == k.TQ_CORRUPTED_DATA and res[1] is None
    res = dec.Execute(packed, packed)
    assert res[0].GetCode() == k.TQ_INVALID_PARAMETER


def test_filter_settings_and_argument_errors():
    comp, dec = k.TqCompressionFilter(), k.TqDecompressionFilter()
    assert comp.SetThreadCount(2).GetCode() == k.TQ_NOT_SUPPORTED and comp.GetThreadCount() == 1
    assert [dec.SetThreadCount(n).GetCode() for n in (0, 1, 64, 65)] == [
        k.TQ_INVALID_PARAMETER, k.TQ_OK, k.TQ_OK, k.TQ_INVALID_PARAMETER]
    assert dec.GetThreadCount() == 64
    assert comp.SetEncoding(k.TqEncodingKRV1).IsOK() and comp.GetEncoding() == k.TqEncodingKRV1
    assert comp.SetEncoding(k.TqEncodingUnknown).GetCode() == k.TQ_NOT_SUPPORTED
    with pytest.raises(OverflowError, match=r"^in method 'TqCompressionFilter_SetEncoding', argument 2 of type 'TqEncodingEnum'$"):
        comp.SetEncoding(2 ** 31)
    for name, f in (("TqCompressionFilter", comp), ("TqDecompressionFilter", dec)):
        with pytest.raises(ValueError) as e:
            f.GetThreadsPriority(None)
        assert str(e.value) == "invalid null reference in method '%s_GetThreadsPriority', argument 2 of type 'uint32_t &'" % name
        with pytest.raises(TypeError) as e:
            f.GetThreadsPriority(3)
        assert str(e.value) == "in method '%s_GetThreadsPriority', argument 2 of type 'uint32_t &'" % name
    with pytest.raises(TypeError, match=r"argument 1 of type 'TqCompressionFilter \*'"):
        m.TqCompressionFilter_Execute(None, None, None)
    with pytest.raises(TypeError, match=r"argument 1 of type 'TqDecompressionFilter const \*'"):
        m.TqDecompressionFilter_GetThreadCount(None)


def test_execute_with_null_buffers(py_subprocess):
    p = py_subprocess("""
        import kelo_python as k, _kelo_python as m
        for f in (k.TqCompressionFilter(), k.TqDecompressionFilter()):
            for a in ((None, None), (None, k.TqBuffer()), (k.TqBuffer(), None)):
                r = f.Execute(*a)
                assert not r[0].IsOK() and r[1] is None
        assert not m.TqDecompressionFilter_GetOutputFormatFor(None)[0].IsOK()
        print("ok")
    """)
    assert p.returncode == 0 and p.stdout.strip() == "ok", p.stderr


# ---- display pacing

def test_stabilizer_calls():
    s = k.TqFPSStabilizer()
    assert s.IsTimeToDisplay(1) is True
    assert s.IsTimeToDisplay(1) is False  # a frame within the same second is dropped
    assert s.GetAverage() == 1
    s.Reset()
    assert s.GetAverage() == 0
    assert s.IsTimeToDisplay(0) is False
    with pytest.raises(OverflowError, match=r"^in method 'TqFPSStabilizer_IsTimeToDisplay', argument 2 of type 'uint32_t'$"):
        s.IsTimeToDisplay(-1)
    with pytest.raises(TypeError, match=r"argument 1 of type 'TqFPSStabilizer \*'"):
        m.TqFPSStabilizer_GetAverage(None)
    assert m.delete_TqFPSStabilizer(None) is None
