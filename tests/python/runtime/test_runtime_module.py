"""Module start-up: constants, enumeration dictionaries, numpy's array interface."""

import re

import pytest

import _kelo_python as m

ENUMS = ["TqLogLevelEnum", "TqPixelType", "TqPayloadType", "TqMultiPartDataType", "TqComponentType",
         "TqEncodingEnum", "TqBayerFilterType", "TqGenVisibility", "TqGenType", "TqGenRepresentation",
         "TqGenNameSpace", "TqGenAccessMode", "TqGenCache", "TqGenRefresh", "TqGenEndianness", "TqGenSign",
         "TqAccessType", "TqActionAckStatusEnum", "TqUserSetState", "TqScanType", "TqDeviceClass", "TqUSBStatus",
         "TqInterfaceType", "TqDeviceInfoType", "TqUSBSpeed", "TqDeviceType", "TqStreamType",
         "TqDataReceiverType", "TqDeviceSerial"]


def test_values():
    cases = [("TQ_OK", 0), ("TQ_PENDING", 65535), ("TQ_NOT_INITIALIZED", 0x605), ("TQ_CORRUPTED_DATA", 0x303),
             ("TQPIXELCUSTOM", -2147483648), ("TQPIXELCOLORMASK", -16777216), ("TQPIXEL96BIT", 0x600000),
             ("TqPixelMono8", 0x01080001), ("TqPixelRGB10p", 0x021E0052), ("TqPixelMono32", 0x01200111),
             ("TqPayloadTypeDravonCompressed", 0x80E7), ("TqGenVisibilityUndefined", 999),
             ("TqGenRefreshInvalid", -1), ("TqDeviceSerialBulk7", 9)]
    for name, value in cases:
        assert getattr(m, name) == value, name
    assert m.TqPixelType["TqPixelUndefined"] == 0
    assert m.TqPixelType["TqPixelMono8"] == 17301505


def test_dictionaries_hold_exactly_their_members():
    dicts = {k: v for k, v in vars(m).items() if isinstance(v, dict) and not k.startswith("__")}
    assert sorted(dicts) == sorted(ENUMS)
    assert sum(len(d) for d in dicts.values()) == 402
    assert len(dicts["TqPixelType"]) == 241
    members = {}
    for name, d in dicts.items():
        for member, value in d.items():
            assert member not in members
            members[member] = name
            assert getattr(m, member) is value          # the same int object
    ints = {k for k, v in vars(m).items() if type(v) is int}
    assert len(ints) == 462
    loose = ints - set(members)
    assert len(loose) == 60                             # 36 result codes + 24 pixel masks
    assert all(re.match(r"^(TQ_|TQPIXEL|TQBITSPERPIXELMASK)", k) for k in loose)


def test_pixel_type_layout():
    colour = 0
    for name, value in m.TqPixelType.items():
        if name == "TqPixelUndefined":
            continue
        flag = value & m.TQPIXELCOLORMASK
        assert flag in (m.TQPIXELMONO, m.TQPIXELCOLOR) and value & m.TQPIXELCUSTOM == 0, name
        colour += flag == m.TQPIXELCOLOR
        assert (value & m.TQBITSPERPIXELMASK) >> 16 > 0
    assert colour == 121


def test_no_argument_function_refuses_an_argument():
    zero = [getattr(m, n) for n in ("new_TqSystem", "new_TqSessionInfo", "new_IPConfig") if hasattr(m, n)]
    if not zero:
        pytest.skip("no constructor without arguments built yet")
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        zero[0](1)


FAKE_NUMPY = """
import ctypes, sys, types
abi, api, endian = {abi}, {api}, {endian}
F = ctypes.CFUNCTYPE(ctypes.c_uint)
keep = [F(lambda: abi), F(lambda: api), F(lambda: endian)]
table = (ctypes.c_void_p * 300)()
table[0] = ctypes.cast(keep[0], ctypes.c_void_p)
table[211] = ctypes.cast(keep[1], ctypes.c_void_p)
table[210] = ctypes.cast(keep[2], ctypes.c_void_p)
new = ctypes.pythonapi.PyCapsule_New
new.restype = ctypes.py_object
new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
for n in ("numpy", "numpy.core", "numpy.core._multiarray_umath"):
    sys.modules[n] = types.ModuleType(n)
sys.modules["numpy.core._multiarray_umath"]._ARRAY_API = new(ctypes.cast(table, ctypes.c_void_p), None, None)
try:
    import _kelo_python
except ImportError as e:
    print("IMPORT:", e)
"""


@pytest.mark.parametrize("abi,api,endian,line", [
    (0x1000009, 0xC, 1, "RuntimeError: module compiled against API version 0xd but this version of numpy is 0xc"),
    (0x2000000, 0x10, 1, "RuntimeError: module compiled against ABI version 0x1000009 but this version of numpy is 0x2000000"),
    (0x1000009, 0x10, 0, "RuntimeError: FATAL: module compiled as unknown endian"),
    (0x1000009, 0x10, 2, "RuntimeError: FATAL: module compiled as little endian, but detected different endianness at runtime"),
])
def test_incompatible_numpy_fails_the_import(py_subprocess, abi, api, endian, line):
    p = py_subprocess(FAKE_NUMPY.format(abi=abi, api=api, endian=endian))
    assert "IMPORT: numpy.core.multiarray failed to import" in p.stdout
    assert line in p.stderr


def test_missing_numpy_fails_the_import(py_subprocess):
    p = py_subprocess("""
        import sys
        sys.modules["numpy"] = None
        try:
            import _kelo_python
        except ImportError as e:
            print("IMPORT:", e)
    """)
    assert "IMPORT: numpy.core.multiarray failed to import" in p.stdout
    assert "ModuleNotFoundError" in p.stderr or "ImportError" in p.stderr


def test_runtime_capsule_is_published():
    import sys
    cap = sys.modules["swig_runtime_data4"].type_pointer_capsule
    assert type(cap).__name__ == "PyCapsule"
    assert "swig_runtime_data4.type_pointer_capsule" in repr(cap)
