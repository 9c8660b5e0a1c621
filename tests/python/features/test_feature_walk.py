"""Every feature of both cameras read and, where writable, written back; enumerations walked;
categories walked to their features; a command's effect seen on the camera."""

import pytest

import kelo_python as k
import _kelo_python as m

from feature_helpers import fake_camera, virtual_camera

VIRTUAL_IP = "127.0.31.11"
FAKE_IP = "127.0.31.12"


@pytest.fixture(scope="module", params=["virtual", "fake"])
def camera(request, build_dir_m, tmp_path_factory):
    if request.param == "virtual":
        cam = virtual_camera(build_dir_m, VIRTUAL_IP)
    else:
        cam = fake_camera(FAKE_IP, str(tmp_path_factory.mktemp("fake")))
    yield cam
    cam.close()


def ok(r):
    return r.IsOK()


def read_back(f):
    """Reads a readable feature through its own kind; writes the value back when writable.
    Returns the value read."""
    name = f.GetName()[1]
    writable = f.IsWritable()[1]
    if isinstance(f, k.TqGenInteger):
        r, v = f.GetValue()
        assert ok(r) and isinstance(v, int), name
        r, lo = f.GetMin()
        r2, hi = f.GetMax()
        if ok(r) and ok(r2):
            assert lo <= v <= hi, name
        if writable:
            assert ok(f.SetValue(v)), name
            assert f.GetValue()[1] == v, name
    elif isinstance(f, k.TqGenFloat):
        r, v = f.GetValue()
        assert ok(r) and isinstance(v, float), name
        if writable:
            assert ok(f.SetValue(v)), name
            assert f.GetValue()[1] == pytest.approx(v), name
    elif isinstance(f, k.TqGenEnum):
        r, v = f.GetValueString()
        assert ok(r) and isinstance(v, str), name
        r, iv = f.GetValueInt()
        assert ok(r) and isinstance(iv, int)
        r, e = f.GetEntryByName(v)
        assert ok(r) and isinstance(e, k.TqGenEnumEntry) and e.GetValue()[1] == iv, name
        if writable:
            assert ok(f.SetValue(v)), name
            assert f.GetValueString()[1] == v
    elif isinstance(f, k.TqGenBoolean):
        r, v = f.GetValue()
        assert ok(r) and isinstance(v, bool), name
        if writable:
            assert ok(f.SetValue(v)), name
    elif isinstance(f, k.TqGenString):
        r, v = f.GetValue()
        assert ok(r) and isinstance(v, str), name
        r, n = f.GetMaxLength()
        assert ok(r) and n >= len(v.encode()), name
        if writable:
            assert ok(f.SetValue(v)), name
            assert f.GetValue()[1] == v
    elif isinstance(f, k.TqGenRegister):
        r, n = f.GetLength()
        assert ok(r) and n > 0, name
        data = bytearray(n)
        assert ok(f.Get(data, n)), name
        v = bytes(data)
        if writable:
            assert ok(f.Set(v, n)), name
    else:
        v = None
    r, text = f.ToString()
    if not isinstance(f, (k.TqGenCommand, k.TqGenRegister)) and type(f) is not k.TqGenParameter:
        assert ok(r) and isinstance(text, str), name
    return v


def test_every_feature_read_and_written_back(camera):
    a = camera.params
    count = a.GetCount()
    assert count > 20
    kinds = set()
    read = 0
    for i in range(count):
        f = a.Get(i)
        r, name = f.GetName()
        assert ok(r) and name
        # The lookup by name gives the same SDK object, as the same most-derived class.
        g = a.Get(name)
        assert type(g) is type(f) and int(g.this) == int(f.this)
        r, t = f.GetType()
        assert ok(r)
        kinds.add(type(f).__name__)
        for flag in (f.IsImplemented, f.IsAvailable, f.IsReadable, f.IsWritable, f.IsStreamable,
                     f.IsValueCached, f.IsPersistent, f.IsSelector):
            r, v = flag()
            assert isinstance(v, bool)
        for text in (f.GetToolTip, f.GetDescription, f.GetDisplayName, f.GetCategory):
            r, v = text()
            assert (ok(r) and isinstance(v, str)) or (not ok(r) and v is None)
        if f.IsReadable()[1] and f.IsAvailable()[1]:
            read_back(f)
            read += 1
    assert read > count // 2
    assert {"TqGenInteger", "TqGenFloat", "TqGenEnum", "TqGenBoolean", "TqGenCommand", "TqGenString"} <= kinds
    if camera.ip == FAKE_IP:
        assert "TqGenRegister" in kinds


def test_types_match_classes(camera):
    a = camera.params
    by_type = {m.TqGenTypeInteger: k.TqGenInteger, m.TqGenTypeFloat: k.TqGenFloat, m.TqGenTypeEnum: k.TqGenEnum,
               m.TqGenTypeBoolean: k.TqGenBoolean, m.TqGenTypeCommand: k.TqGenCommand,
               m.TqGenTypeString: k.TqGenString, m.TqGenTypeRegister: k.TqGenRegister,
               m.TqGenTypeUndefined: k.TqGenParameter}
    for i in range(a.GetCount()):
        f = a.Get(i)
        assert type(f) is by_type[f.GetType()[1]], f.GetName()[1]


def test_enumerations_walked(camera):
    a = camera.params
    walked = 0
    for i in range(a.GetCount()):
        e = a.Get(i)
        if not isinstance(e, k.TqGenEnum):
            continue
        r, n = e.GetEntriesCount()
        assert ok(r) and n > 0
        for j in range(n):
            r, entry = e.GetEntryByIndex(j)
            assert ok(r) and isinstance(entry, k.TqGenEnumEntry)
            r, ename = entry.GetName()
            r2, value = entry.GetValue()
            assert ok(r) and ok(r2)
            assert e.GetEntryByValue(value)[1].GetName()[1] == ename
            assert int(e.GetEntryByName(ename)[1].this) == int(entry.this)
            assert isinstance(entry.IsAvailable()[1], bool)
            assert entry.IsVisible(m.TqGenVisibilityGuru)[1] in (True, False)
            for text in (entry.GetToolTip, entry.GetDescription, entry.GetDisplayName):
                r, v = text()
                assert v is None or isinstance(v, str)
        r, past = e.GetEntryByIndex(n)
        assert not ok(r) and past is None
        walked += 1
    assert walked >= 3


def test_every_available_entry_can_be_chosen(camera):
    a = camera.params
    e = a.GetEnum("PixelFormat")
    before = e.GetValueString()[1]
    chosen = []
    for j in range(e.GetEntriesCount()[1]):
        entry = e.GetEntryByIndex(j)[1]
        if not entry.IsAvailable()[1]:
            continue
        name = entry.GetName()[1]
        assert ok(e.SetValue(name)), name
        assert e.GetValueString()[1] == name
        assert e.GetValueInt()[1] == entry.GetValue()[1]
        chosen.append(name)
    assert chosen
    assert ok(e.SetValue(before))


def test_categories_walked_to_every_feature(camera):
    a = camera.params
    n = a.GetCategoryCount()
    assert n > 0
    categories = {}
    for i in range(n):
        c = a.GetCategory(i)
        assert isinstance(c, k.TqGenCategory)
        r, name = c.GetName()
        assert ok(r)
        assert int(a.GetCategory(name).this) == int(c.this)
        assert c.IsImplemented()[1] is True
        assert isinstance(c.GetVisibility()[1], int)
        categories[name] = []
    assert a.GetCategory(n) is None
    listed = 0
    for i in range(a.GetCount()):
        f = a.Get(i)
        r, cat = f.GetCategory()
        if ok(r) and cat:
            assert cat in categories, (f.GetName()[1], cat)
            categories[cat].append(f.GetName()[1])
            listed += 1
    assert listed > 10
    assert "Width" in categories["ImageFormatControl"]


def test_acquisition_start_changes_the_streaming_state(camera):
    a = camera.params
    assert a.GetIntegerValue("TLParamsLocked")[1] == 0
    start = a.GetCommand("AcquisitionStart")
    assert isinstance(start, k.TqGenCommand)
    r = start.Execute()
    assert isinstance(r, k.TqResult) and ok(r)
    r, done = start.IsDone()
    assert isinstance(done, bool)
    if camera.ip == VIRTUAL_IP:
        # The virtual camera locks its transport-layer parameters while it streams.
        assert a.GetIntegerValue("TLParamsLocked")[1] == 1
    assert ok(a.ExecuteCommand("AcquisitionStop"))
    if camera.ip == VIRTUAL_IP:
        assert a.GetIntegerValue("TLParamsLocked")[1] == 0


def test_a_stop_right_after_a_start_is_answered_every_time(camera):
    # The device may not yet have begun streaming when the stop arrives: it answers at once
    # all the same, and the next start works.
    if camera.ip != VIRTUAL_IP:
        pytest.skip("the fake camera streams nothing here")
    a = camera.params
    for i in range(200):
        assert ok(a.ExecuteCommand("AcquisitionStart")), i
        assert ok(a.ExecuteCommand("AcquisitionStop")), i
    assert a.GetIntegerValue("TLParamsLocked")[1] == 0


def test_width_height_pixel_format_round_trip(camera):
    a = camera.params
    w0, h0 = a.GetIntegerValue("Width")[1], a.GetIntegerValue("Height")[1]
    fmt0 = a.GetEnumValueString("PixelFormat")[1]
    lo, hi = a.GetIntegerRange("Width")[1:]
    inc = a.GetInteger("Width").GetIncrement()[1]
    target = max(lo, (hi // 2) // inc * inc) if hi < 100000 else lo + inc * 4
    assert ok(a.SetIntegerValue("Width", target))
    assert ok(a.SetIntegerValue("Height", 200 if a.GetIntegerRange("Height")[2] >= 200 else h0))
    assert a.GetIntegerValue("Width")[1] == target
    # Out of range: refused, value unchanged.
    assert not ok(a.SetIntegerValue("Width", hi + inc))
    assert a.GetIntegerValue("Width")[1] == target
    assert ok(a.SetIntegerValue("Width", w0)) and ok(a.SetIntegerValue("Height", h0))
    assert a.SetEnumValue("PixelFormat", fmt0)[1] == fmt0


def test_communication_parameters_built_without_xml(camera):
    # The SDK's own array of link settings, built in code: walked, read and written back.
    comm = camera.device.GetCommunicationParameters()
    assert isinstance(comm, k.TqGenParameterArray) and not comm.this.own()
    count = comm.GetCount()
    assert count > 0
    seen = []
    for i in range(count):
        f = comm.Get(i)
        seen.append(f.GetName()[1])
        if f.IsReadable()[1]:
            read_back(f)
    assert "AnswerTimeout" in seen
    r, before = comm.GetIntegerValue("AnswerTimeout")
    assert r.IsOK()
    assert comm.SetIntegerValue("AnswerTimeout", before + 100).IsOK()
    assert comm.GetIntegerValue("AnswerTimeout")[1] == before + 100
    assert comm.SetIntegerValue("AnswerTimeout", before).IsOK()
    assert comm.GetNodeMap() is None or "INodeMap" in repr(comm.GetNodeMap())
    assert comm.Get(count) is None and comm.GetFloat("AnswerTimeout") is None
