"""Value conversions, result forms, the director-error check and the type table, through the
probe module (a second build of the runtime with one function per converter)."""

import numpy as np
import pytest

import kelo_python as k


def error(fn, *args):
    with pytest.raises(Exception) as e:
        fn(*args)
    return type(e.value).__name__, str(e.value)


@pytest.mark.parametrize("fn,value,expected", [
    ("probe_u32", 0xFFFFFFFF, 0xFFFFFFFF), ("probe_u32", True, 1), ("probe_u16", 0xFFFF, 0xFFFF),
    ("probe_u8", 255, 255), ("probe_u64", 2 ** 64 - 1, 2 ** 64 - 1), ("probe_i64", -2 ** 63, -2 ** 63),
    ("probe_i32", -2 ** 31, -2 ** 31), ("probe_enum", 12345, 12345), ("probe_enum", -1, -1),
    ("probe_bool", False, False), ("probe_double", 3, 3.0), ("probe_float", float("inf"), float("inf")),
])
def test_accepted_values(probe, fn, value, expected):
    got = getattr(probe, fn)(value)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("fn,value,exc,type_text", [
    ("probe_u32", 2 ** 32, "OverflowError", "uint32_t"), ("probe_u32", -1, "OverflowError", "uint32_t"),
    ("probe_u32", 1.0, "TypeError", "uint32_t"), ("probe_u16", 65536, "OverflowError", "uint16_t"),
    ("probe_u8", 256, "OverflowError", "uint8_t"), ("probe_u64", -1, "OverflowError", "uint64_t"),
    ("probe_i64", 2 ** 63, "OverflowError", "int64_t"), ("probe_enum", 2 ** 31, "OverflowError", "TqPixelType"),
    ("probe_bool", 1, "TypeError", "bool"), ("probe_bool", None, "TypeError", "bool"),
    ("probe_double", 10 ** 400, "TypeError", "double"), ("probe_double", "1", "TypeError", "double"),
    ("probe_float", 1e39, "OverflowError", "float"),
    ("probe_cbytes", b"x", "TypeError", "char const *"), ("probe_wlen", 5, "TypeError", "wchar_t const *"),
    ("probe_stdsize", 5, "TypeError", "std::string const &"),
])
def test_refused_values(probe, fn, value, exc, type_text):
    assert error(getattr(probe, fn), value) == (exc, "in method '%s', argument 1 of type '%s'" % (fn, type_text))


def test_strings_in(probe):
    assert probe.probe_cbytes("\u00e9") == [0xC3, 0xA9, 0]
    assert probe.probe_cbytes(None) is None
    assert error(probe.probe_cbytes, "\udc80")[0] == "TypeError"      # no UTF-8 form
    assert probe.probe_wlen("h\u00e9") == 2 and probe.probe_wlen(None) == 0xFFFFFFFF
    assert probe.probe_stdsize("a\0b") == 3                            # all bytes kept
    assert error(probe.probe_stdsize, None) == (
        "ValueError", "invalid null reference in method 'probe_stdsize', argument 1 of type 'std::string const &'")
    assert probe.probe_string(1, "x") == "x" and probe.probe_string(1, k.TqString("y")) == "y"
    for bad in (None, b"x", 3):
        assert error(probe.probe_string, 1, bad) == ("TypeError", "Argument 2: failed to create TqString from Python string")


def test_result_forms(probe):
    r, value, text = probe.probe_outs(0)
    assert isinstance(r, k.TqResult) and r.IsOK() and (value, text) == (42, "text")
    r, value, text = probe.probe_outs(k.TQ_TIMEOUT)
    assert r.GetCode() == k.TQ_TIMEOUT and value is None and text is None
    t = probe.probe_outs_tuple(0)
    assert type(t) is tuple and t[1:] == (42, "text")
    assert probe.probe_keep(5)[1] is True                               # kept although not OK
    assert probe.probe_voidout(1) == 2                                  # a lone value
    assert error(probe.probe_badout, 0)[0] == "ValueError"              # an error, never a value


def test_director_errors_and_exceptions_fail_the_call(probe):
    assert error(probe.probe_director, 0) == (
        "RuntimeError", "SWIG director method error. In method 'OnEvent': ValueError: bad")
    assert error(probe.probe_director, 1) == ("RuntimeError", "SWIG director method error.")
    assert probe.probe_director(2).IsOK()
    assert error(probe.probe_throw, 0) == ("RuntimeError", "boom")
    assert error(probe.probe_throw, 1)[0] == "MemoryError"
    assert error(probe.probe_throw, 2) == ("RuntimeError", "unknown C++ exception")
    assert probe.probe_throw(3) == 3


def test_type_query(probe):
    for name, found in [("_p_TqDevice", "_p_TqDevice"), ("TqDevice *", "_p_TqDevice"), ("TqDevice*", "_p_TqDevice"),
                        ("TqDevice", None), ("uint8_t *", "_p_unsigned_char"), ("unsigned char *", "_p_unsigned_char"),
                        ("enum TqPixelType *", "_p_TqPixelType"), ("std::string *", None),
                        ("TqSystemLib::IPConfig *", "_p_TqSystemLib__IPConfig")]:
        assert probe.probe_query(name) == found, name


def test_casts(probe):
    adapter = probe.probe_wrap("_p_TqDeviceAdapter", 0x1000)
    assert probe.probe_convert(adapter, "_p_TqDeviceAdapter") == 0x1000
    assert probe.probe_convert(adapter, "_p_ITqDeviceAdapter") == 0x1000
    assert probe.probe_convert(adapter, "_p_TqDeviceEventSink") == 0x1008
    assert probe.probe_convert(adapter, "_p_TqGenEventSink") == 0x1010
    assert probe.probe_convert(probe.probe_wrap("_p_TqDeviceAdapter", 0), "_p_TqGenEventSink") == 0  # null stays null
    info = probe.probe_wrap("_p_TqDeviceInfo", 0x2000)
    assert probe.probe_convert(info, "_p_TqDeviceInfoGEV") is None                  # no base-to-derived cast
    u3v = probe.probe_wrap("_p_TqDeviceInfoU3V", 0x3000)
    assert probe.probe_convert(u3v, "_p_TqDeviceInfo") == 0x3000
    assert probe.probe_convert(u3v, "_p_TqDeviceInfoUSB") == 0x3000
    gev = probe.probe_wrap("_p_TqDeviceGEV", 0x4000)
    probe.probe_convert(gev, "_p_TqDevice")
    assert probe.probe_casts("_p_TqDevice")[0] == "_p_TqDeviceGEV"                  # moved to the front
    probe.probe_convert(probe.probe_wrap("_p_TqDeviceU3V", 0x5000), "_p_TqDevice")
    assert probe.probe_casts("_p_TqDevice")[:2] == ["_p_TqDeviceU3V", "_p_TqDeviceGEV"]
    assert len(probe.probe_casts("_p_TqGenParameter")) == 8


def test_second_module_shares_the_entries(probe):
    # The probe module joined the ring of the module loaded first: its results are the
    # registered proxy class of the shared entry.
    assert isinstance(probe.ref_result(), k.TqResult)
    assert probe.probe_counter() == 0


def test_numpy_helpers(probe):
    a = np.arange(10, dtype=np.uint8)
    same, is_new = probe.probe_contiguous(a)
    assert same is a and is_new == 0
    copy, is_new = probe.probe_contiguous(a[::2])
    assert is_new == 1 and copy.tolist() == [0, 2, 4, 6, 8]
    assert probe.probe_contiguous([1, 2, 3])[1] == 1
    assert error(probe.probe_dims, np.zeros((2, 2), np.uint8), 1) == (
        "TypeError", "Array must have 1 dimensions.  Given array has 2 dimensions")
    assert error(probe.probe_dims, np.zeros(2, np.uint8), 2) == (
        "TypeError", "Array must have 2,  or 3 dimensions.  Given array has 1 dimensions")
    counts = 70   # a long list text: no fixed buffer to overflow or cut
    msg = error(probe.probe_dims, np.zeros(1, np.uint8), counts)[1]
    assert msg.endswith(" or %d dimensions.  Given array has 1 dimensions" % (counts + 1))
    assert error(probe.probe_dims, np.zeros((2, 2), np.uint8), 2) == (
        "TypeError", "Array must have shape of [*,3].  Given array has shape of [2,2]")
    assert [probe.probe_pytype(o) for o in ("s", b"s", len, 1, 1.0, {}, [], (), None)] == [
        "unknown type", "string", "callable", "int", "float", "dict", "list", "tuple", "Python None"]


def test_merge_in_either_order(probe, py_subprocess):
    # The module loaded first publishes the capsule; the second links into its ring, and a type
    # known to both is one entry: a class registered through either module serves both.
    p = py_subprocess("""
        import os, sys
        sys.path.insert(0, os.path.dirname(%r))
        import _kelo_bench_runtime as b
        import _kelo_python as m
        print(b.probe_counter())
        class R(object):
            __swig_destroy__ = m.delete_TqResult
        m.TqResult_swigregister(R)
        print(type(b.ref_result()).__name__, type(b.probe_outs(0)[0]).__name__)
        print(b.probe_query("TqDevice *"))
    """ % probe.__file__)
    assert p.stdout.split() == ["1", "R", "R", "_p_TqDevice"], p.stderr


def test_borrowed_wrappers_and_pretty_names(probe):
    a, b = probe.probe_wrap("_p_TqDevice", 0x10), probe.probe_wrap("_p_TqDevice", 0x10)
    assert a == b and not (a != b) and int(a) == 0x10 and a.own() is False
    assert a.own(1) is False and a.own() is True
    a.disown()
    for name, shown in [("_p_unsigned_char", "unsigned char *"), ("_p_TqPixelType", "enum TqPixelType *"),
                        ("_p_p_TqDeviceInfoGEV", "_p_p_TqDeviceInfoGEV"), ("_p_TqDevice", "TqDevice *")]:
        assert repr(probe.probe_wrap(name, 1)).startswith("<Swig Object of type '%s' at 0x" % shown)
