"""The feature base and the typed kinds: argument checks and texts, result forms when the SDK
fails, the enumeration dispatcher, and register moves bounded by the memory given."""

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m

from feature_helpers import fake_camera, virtual_camera

VIRTUAL_IP = "127.0.31.31"
FAKE_IP = "127.0.31.32"

ENUM_SET = ("Wrong number or type of arguments for overloaded function 'TqGenEnum_SetValue'.\n"
            "  Possible C/C++ prototypes are:\n    TqGenEnum::SetValue(int64_t)\n"
            "    TqGenEnum::SetValue(TqString const &)\n")


@pytest.fixture(scope="module")
def arr(build_dir_m):
    c = virtual_camera(build_dir_m, VIRTUAL_IP)
    yield c.params
    c.close()


@pytest.fixture(scope="module")
def fake(tmp_path_factory):
    c = fake_camera(FAKE_IP, str(tmp_path_factory.mktemp("fake")))
    yield c
    c.close()


def raises(exc, text, fn, *args):
    with pytest.raises(exc) as e:
        fn(*args)
    assert str(e.value) == text


def test_base_functions_take_every_kind_and_refuse_others(arr):
    w = arr.GetInteger("Width")
    assert m.TqGenParameter_GetName(w) == [m.TqGenParameter_GetName(w)[0], "Width"]
    for bad in (arr.GetCategory(0), None):
        raises(TypeError, "in method 'TqGenParameter_GetName', argument 1 of type 'TqGenParameter const *'",
               m.TqGenParameter_GetName, bad)
    raises(TypeError, "in method 'TqGenCategory_GetName', argument 1 of type 'TqGenCategory const *'",
           m.TqGenCategory_GetName, w)
    raises(TypeError, "in method 'TqGenInteger_GetValue', argument 1 of type 'TqGenInteger const *'",
           m.TqGenInteger_GetValue, arr.GetFloat("Gain"))
    raises(TypeError, "in method 'TqGenEnum_GetValueInt', argument 1 of type 'TqGenEnum *'",
           m.TqGenEnum_GetValueInt, w)
    raises(TypeError, "TqGenParameter_IsVisible expected 2 arguments, got 1", m.TqGenParameter_IsVisible, w)
    assert isinstance(m.TqGenParameter_GetName(w)[1], str)
    r, cat = w.GetCategory()
    assert cat == "ImageFormatControl" and isinstance(arr.GetCategory(cat), k.TqGenCategory)


def test_visibility_levels(arr):
    w = arr.GetInteger("Width")
    raises(OverflowError, "in method 'TqGenParameter_IsVisible', argument 2 of type 'TqGenVisibility'",
           w.IsVisible, 2 ** 31)
    raises(TypeError, "in method 'TqGenParameter_IsVisible', argument 2 of type 'TqGenVisibility'", w.IsVisible, "Guru")
    level = w.GetVisibility()[1]
    assert w.IsVisible(m.TqGenVisibilityGuru)[1] is True
    assert w.IsVisible(level)[1] is True
    r, v = w.IsVisible(999)
    assert isinstance(v, bool)
    entry = arr.GetEnum("PixelFormat").GetEntryByIndex(0)[1]
    raises(TypeError, "in method 'TqGenEnumEntry_IsVisible', argument 2 of type 'TqGenVisibility'", entry.IsVisible, 1.0)


def test_updates_switch_node_and_text(arr):
    w = arr.GetInteger("Width")
    raises(TypeError, "in method 'TqGenParameter_SetUpdatesEnabled', argument 2 of type 'bool'", w.SetUpdatesEnabled, 1)
    assert w.SetUpdatesEnabled(False) is None and w.GetUpdatesEnabled() is False
    assert w.SetUpdatesEnabled(True) is None and w.GetUpdatesEnabled() is True
    node = w.GetNode()
    assert node is None or "TQ_GENAPI_NS::INode *" in repr(node)
    assert arr.GetCategory(0).GetNode() is None or "INode" in repr(arr.GetCategory(0).GetNode())
    assert w.FromString("320").IsOK() and w.ToString()[1] == "320" and w.GetValue()[1] == 320
    assert not w.FromString("bogus").IsOK() and w.GetValue()[1] == 320
    assert w.FromString(k.TqString("640")).IsOK()
    raises(TypeError, "Argument 2: failed to create TqString from Python string", w.FromString, 640)
    raises(TypeError, "in method 'TqGenParameter_RegisterEventSink', argument 2 of type 'TqGenEventSink *'",
           w.RegisterEventSink, w)
    assert not w.RegisterEventSink(None).IsOK()         # the SDK refuses a null sink


def test_failing_getters(arr):
    # A chunk feature with no chunk data attached fails to read.
    c = arr.GetInteger("ChunkFrameID")
    for fn in (c.GetValue, c.ToString):
        r, v = fn()
        assert not r.IsOK() and v is None
    fid = arr.GetInteger("EventFrameEndFrameID")
    r, v = fid.GetValue()
    assert not r.IsOK() and v is None
    b = arr.GetBoolean("ChunkModeActive")
    assert b.GetValue()[1] is False


@pytest.mark.parametrize("fn,value,exc,text", [
    (m.TqGenInteger_SetValue, 2 ** 63, OverflowError, "in method 'TqGenInteger_SetValue', argument 2 of type 'int64_t'"),
    (m.TqGenInteger_SetValue, 1.5, TypeError, "in method 'TqGenInteger_SetValue', argument 2 of type 'int64_t'"),
    (m.TqGenFloat_SetValue, 10 ** 400, TypeError, "in method 'TqGenFloat_SetValue', argument 2 of type 'double'"),
    (m.TqGenBoolean_SetValue, 1, TypeError, "in method 'TqGenBoolean_SetValue', argument 2 of type 'bool'"),
    (m.TqGenString_SetValue, 5, TypeError, "Argument 2: failed to create TqString from Python string"),
])
def test_setter_argument_checks(arr, fn, value, exc, text):
    feature = {"TqGenInteger": "Width", "TqGenFloat": "Gain", "TqGenBoolean": "ChunkModeActive",
               "TqGenString": "DeviceUserID"}[fn.__name__.split("_")[0]]
    raises(exc, text, fn, arr.Get(feature), value)


def test_typed_values(arr):
    w, g = arr.GetInteger("Width"), arr.GetFloat("Gain")
    lo, hi, inc = w.GetMin()[1], w.GetMax()[1], w.GetIncrement()[1]
    assert not w.SetValue(hi + inc).IsOK() and not w.SetValue(lo - inc).IsOK()
    if inc > 1:
        assert not w.SetValue(lo + 1).IsOK()
    assert w.GetValue()[1] == 640
    assert isinstance(w.GetRepresentation()[1], int) and isinstance(w.GetUnit()[1], str)
    assert g.SetValue(2).IsOK() and g.GetValue()[1] == 2.0 and type(g.GetValue()[1]) is float
    assert not g.SetValue(g.GetMax()[1] * 2 + 1).IsOK()
    assert g.SetValue(0.0).IsOK()
    s = arr.GetString("DeviceUserID")
    maxlen = s.GetMaxLength()[1]
    assert s.SetValue("u" * maxlen).IsOK() and not s.SetValue("u" * (maxlen + 1)).IsOK()
    assert s.GetValue()[1] == "u" * maxlen and s.SetValue("").IsOK()
    b = arr.GetBoolean("ChunkModeActive")
    assert b.SetValue(True).IsOK() and b.GetValue()[1] is True and b.SetValue(False).IsOK()
    cmd = arr.GetCommand("AcquisitionStop")
    assert isinstance(cmd.Execute(), k.TqResult)
    assert isinstance(cmd.IsDone()[1], bool)


def test_enum_dispatcher(arr):
    e = arr.GetEnum("PixelFormat")
    assert isinstance(e.SetValue(0x01100007), k.TqResult) and e.GetValueString()[1] == "Mono16"
    assert e.SetValue("Mono8").IsOK() and e.GetValueInt()[1] == 0x01080001
    assert e.SetValue(k.TqString("Mono16")).IsOK() and e.SetValue("Mono8").IsOK()
    assert not e.SetValue("NoSuch").IsOK() and not e.SetValue(12345).IsOK()
    t = arr.GetEnum("TestPattern")
    before = t.GetValueInt()[1]
    assert t.SetValue(True).IsOK() and t.GetValueInt()[1] == 1
    assert t.SetValue(before).IsOK()
    for args in [(e, 3.0), (e, 2 ** 63), (arr.GetInteger("Width"), 3)]:
        raises(TypeError, ENUM_SET, m.TqGenEnum_SetValue, *args)
    raises(TypeError, ENUM_SET, m.TqGenEnum_SetValue, e)
    raises(TypeError, "TqGenEnum_SetValue expected at most 2 arguments, got 3\nAdditional information:\n" + ENUM_SET,
           m.TqGenEnum_SetValue, e, 1, 2)
    raises(TypeError, "in method 'TqGenEnum_SetValue', argument 1 of type 'TqGenEnum *'", m.TqGenEnum_SetValue, None, 3)


def test_entry_lookups(arr):
    e = arr.GetEnum("PixelFormat")
    for name in ("Nope", k.TqString("Nope")):
        r, entry = e.GetEntryByName(name)
        assert not r.IsOK() and entry is None
    r, entry = e.GetEntryByIndex(-1)
    assert not r.IsOK() and entry is None
    raises(TypeError, "in method 'TqGenEnum_GetEntryByIndex', argument 2 of type 'int64_t'", e.GetEntryByIndex, "0")
    r, entry = e.GetEntryByValue(0x01080001)
    assert r.IsOK() and entry.GetName()[1] == "Mono8"
    assert isinstance(entry.GetNameSpace()[1], int) and isinstance(entry.GetVisibility()[1], int)


# ---- Registers (the peer's fake camera, with a raw register over its test register) ------------

@pytest.fixture
def reg(fake):
    r = fake.params.GetRegister("TestRawRegister")
    assert isinstance(r, k.TqGenRegister)
    return r


def test_register_moves(fake, reg):
    assert reg.GetLength()[1] == 4
    assert reg.Set(b"\x12\x34\x56\x78", 4).IsOK()
    data = bytearray(4)
    assert reg.Get(data, 4).IsOK() and bytes(data) == b"\x12\x34\x56\x78"
    # The same memory as the integer test register (big-endian).
    fake.params.InvalidateCache()
    assert fake.params.GetIntegerValue("TestRegister")[1] == 0x12345678
    out = np.zeros(4, dtype=np.uint8)
    assert reg.Get(out, 4).IsOK() and out.tobytes() == b"\x12\x34\x56\x78"
    assert reg.Set(np.array([1, 2, 3, 4], dtype=np.uint8), 4).IsOK()
    assert reg.Get(out, 4).IsOK() and list(out) == [1, 2, 3, 4]
    assert not reg.Get(bytearray(8), 8).IsOK()          # longer than the register: the SDK refuses


def test_register_length_bounded_by_the_memory_given(reg):
    guard = bytearray(b"\xAA" * 8)
    window = memoryview(guard)[2:4]                     # two bytes inside a larger block
    for fn, data in [(reg.Get, window), (reg.Set, window), (reg.Set, b"\x01\x02")]:
        with pytest.raises(ValueError):
            fn(data, 4)
    assert guard == bytearray(b"\xAA" * 8)              # nothing written past the window
    assert reg.Set(b"\x00\x00\x00\x05", 4).IsOK()
    raises(TypeError, "in method 'TqGenRegister_Get', argument 2 of type 'uint8_t *'", reg.Get, b"read-only", 4)


@pytest.mark.parametrize("fn,data,length,text", [
    (m.TqGenRegister_Set, None, 4, "in method 'TqGenRegister_Set', argument 2 of type 'uint8_t const *'"),
    (m.TqGenRegister_Get, None, 4, "in method 'TqGenRegister_Get', argument 2 of type 'uint8_t *'"),
    (m.TqGenRegister_Get, 5, 4, "in method 'TqGenRegister_Get', argument 2 of type 'uint8_t *'"),
    (m.TqGenRegister_Set, b"1234", "4", "in method 'TqGenRegister_Set', argument 3 of type 'int64_t'"),
    (m.TqGenRegister_Get, bytearray(4), 1.0, "in method 'TqGenRegister_Get', argument 3 of type 'int64_t'"),
])
def test_register_argument_checks(reg, fn, data, length, text):
    raises(TypeError, text, fn, reg, data, length)


def test_register_argument_one(reg):
    raises(TypeError, "in method 'TqGenRegister_Set', argument 1 of type 'TqGenRegister *'",
           m.TqGenRegister_Set, None, b"1234", 4)
    raises(TypeError, "in method 'TqGenRegister_Get', argument 1 of type 'TqGenRegister const *'",
           m.TqGenRegister_Get, None, bytearray(4), 4)
