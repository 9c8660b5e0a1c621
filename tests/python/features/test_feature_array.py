"""The feature array: look-ups by index or name, value shortcuts and their result forms, the
dispatchers' texts, and chunk data attached from numpy."""

import gc
import struct
import sys
import weakref

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m

from feature_helpers import virtual_camera

IP = "127.0.31.21"


@pytest.fixture(scope="module")
def cam(build_dir_m):
    c = virtual_camera(build_dir_m, IP)
    yield c
    c.close()


@pytest.fixture
def arr(cam):
    return cam.params


def overload(name, protos):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n  Possible C/C++ prototypes are:\n%s"
            % (name, "".join("    %s\n" % p for p in protos)))


GET = overload("TqGenParameterArray_Get", ["TqGenParameterArray::Get(uint32_t)",
                                           "TqGenParameterArray::Get(TqString const &)"])
GETITEM = overload("TqGenParameterArray___getitem__", ["TqGenParameterArray::operator [](uint32_t)",
                                                       "TqGenParameterArray::operator [](TqString const &)"])
GETCAT = overload("TqGenParameterArray_GetCategory", ["TqGenParameterArray::GetCategory(uint32_t)",
                                                      "TqGenParameterArray::GetCategory(TqString const &)"])
SETENUM = overload("TqGenParameterArray_SetEnumValue",
                   ["TqGenParameterArray::SetEnumValue(TqString const &,TqString const &)",
                    "TqGenParameterArray::SetEnumValue(TqString const &,int64_t)"])


def raises(exc, text, fn, *args):
    with pytest.raises(exc) as e:
        fn(*args)
    assert str(e.value) == text
    return e


# ---- An empty array (no device) -------------------------------------------------------------

def test_new_array_is_empty_and_owned():
    a = k.TqGenParameterArray()
    assert a.this.own()
    assert a.GetCount() == 0 and a.GetCategoryCount() == 0
    assert a.Get(0) is None and a[0] is None and a.Get("Width") is None and a.GetCategory(0) is None
    assert a.GetNodeMap() is None
    r, v = a.GetIntegerValue("Width")
    assert not r.IsOK() and v is None
    m.delete_TqGenParameterArray(a)
    assert not a.this.own()
    assert m.delete_TqGenParameterArray(None) is None


# ---- Look-ups ---------------------------------------------------------------------------------

@pytest.mark.parametrize("fn,text", [(m.TqGenParameterArray_Get, GET), (m.TqGenParameterArray___getitem__, GETITEM),
                                     (m.TqGenParameterArray_GetCategory, GETCAT)])
def test_lookup_dispatch_refusals(arr, fn, text):
    name = fn.__name__
    for key in (-1, 2 ** 32, 1.5, b"Width", "\udc80"):
        raises(TypeError, text, fn, arr, key)
    raises(TypeError, text, fn, arr)
    raises(TypeError, "%s expected at most 2 arguments, got 3\nAdditional information:\n%s" % (name, text),
           fn, arr, 0, 1)
    raises(TypeError, "in method '%s', argument 1 of type 'TqGenParameterArray *'" % name, fn, None, 0)
    raises(TypeError, "Argument 2: failed to create TqString from Python string", fn, arr, None)


def test_lookups_by_index_and_name(arr):
    n = arr.GetCount()
    assert arr.Get(n) is None and arr[n] is None
    # Iteration ends at the count although indexing past it gives None.
    assert len(arr) == n and [f.this for f in arr] == [arr[i].this for i in range(n)]
    w = arr.Get("Width")
    assert type(w) is k.TqGenInteger
    assert int(arr[k.TqString("Width")].this) == int(w.this)
    assert arr.Get(True).GetName()[1] == arr.Get(1).GetName()[1]
    assert arr.GetFloat("Width") is None and arr.GetInteger("Nope") is None
    again = arr.Get("Width")
    assert again is not w and again.this == w.this
    for getter, name, cls in [(arr.GetInteger, "Width", k.TqGenInteger), (arr.GetFloat, "Gain", k.TqGenFloat),
                              (arr.GetEnum, "PixelFormat", k.TqGenEnum),
                              (arr.GetBoolean, "ChunkModeActive", k.TqGenBoolean),
                              (arr.GetCommand, "AcquisitionStart", k.TqGenCommand),
                              (arr.GetString, "DeviceVendorName", k.TqGenString)]:
        f = getter(name)
        assert type(f) is cls and f.this == arr.Get(name).this
    port = arr.Get("Device")
    assert type(port) is k.TqGenParameter and port.GetType()[1] == m.TqGenTypeUndefined
    raises(TypeError, "TqGenParameterArray_GetInteger expected 2 arguments, got 1", m.TqGenParameterArray_GetInteger, arr)
    raises(TypeError, "in method 'TqGenParameterArray_GetCount', argument 1 of type 'TqGenParameterArray const *'",
           m.TqGenParameterArray_GetCount, arr.GetCategory(0))
    assert arr.GetAccessMode() == m.TqGenAccessModeReadWrite
    assert "TQ_GENAPI_NS::INodeMap *" in repr(arr.GetNodeMap())
    assert arr.InvalidateCache().IsOK() and arr.Poll().IsOK()


# ---- Value shortcuts --------------------------------------------------------------------------

def test_value_getters_and_their_forms(arr):
    res = arr.GetIntegerValue("Width")
    assert type(res) is list and res[0].IsOK() and res[1] == 640
    assert type(arr.GetFloatValue("Gain")[1]) is float
    assert arr.GetStringValue("DeviceVendorName")[1] == "Kelo"
    assert arr.GetEnumValueString("PixelFormat")[1] == "Mono8"
    assert arr.GetEnumValueInt("PixelFormat")[1] == 0x01080001
    assert arr.GetBooleanValue("ChunkModeActive")[1] is False
    rng = arr.GetIntegerRange("Width")
    assert type(rng) is tuple and len(rng) == 3 and rng[0].IsOK() and rng[1] <= 640 <= rng[2]
    frng = arr.GetFloatRange("Gain")
    assert type(frng) is tuple and type(frng[1]) is float
    def failing_reads():
        for _ in range(200):
            for fn in (arr.GetIntegerValue, arr.GetFloatValue, arr.GetStringValue, arr.GetEnumValueInt,
                       arr.GetEnumValueString):
                r, v = fn("Nope")
                assert r.GetCode() == m.TQ_NOT_FOUND and v is None
            r, b = arr.GetBooleanValue("Nope")
            assert not r.IsOK() and b is False
            assert arr.GetIntegerRange("Nope")[1:] == (None, None)
            assert arr.GetFloatRange("Width")[1:] == (None, None)   # another kind
    failing_reads()
    gc.collect()
    none_before = sys.getrefcount(None)
    failing_reads()                                   # 2200 None slots: each carries its own reference
    gc.collect()
    assert abs(sys.getrefcount(None) - none_before) < 50
    raises(TypeError, "Argument 2: failed to create TqString from Python string", arr.GetIntegerValue, 5)


def test_value_setters(arr):
    assert isinstance(arr.SetIntegerValue("Width", 320), k.TqResult)
    assert arr.GetIntegerValue("Width")[1] == 320
    assert arr.SetIntegerValue("Width", 640).IsOK()
    assert arr.SetFloatValue("Gain", 2).IsOK() and arr.GetFloatValue("Gain")[1] == 2.0
    assert arr.SetFloatValue("Gain", 0.0).IsOK()
    assert arr.SetBooleanValue("ChunkModeActive", False).IsOK()
    r, echo = arr.SetStringValue("DeviceUserID", "cam-a")
    assert r.IsOK() and echo == "cam-a" and arr.GetStringValue("DeviceUserID")[1] == "cam-a"
    r, echo = arr.SetStringValue("DeviceUserID", k.TqString("cam-b"))
    assert r.IsOK() and echo == "cam-b"
    r, echo = arr.SetStringValue("DeviceUserID", "x" * 100)     # longer than its register
    assert not r.IsOK() and echo is None
    r, echo = arr.SetStringValue("DeviceVendorName", "other")   # read-only
    assert not r.IsOK() and echo is None
    assert arr.SetStringValue("DeviceUserID", "")[0].IsOK()
    assert arr.ExecuteCommand("Nope").GetCode() == m.TQ_NOT_FOUND
    for fn, value, exc, text in [
            (arr.SetIntegerValue, 2 ** 63, OverflowError, "in method 'TqGenParameterArray_SetIntegerValue', argument 3 of type 'int64_t'"),
            (arr.SetIntegerValue, 1.0, TypeError, "in method 'TqGenParameterArray_SetIntegerValue', argument 3 of type 'int64_t'"),
            (arr.SetFloatValue, 10 ** 400, TypeError, "in method 'TqGenParameterArray_SetFloatValue', argument 3 of type 'double'"),
            (arr.SetBooleanValue, 1, TypeError, "in method 'TqGenParameterArray_SetBooleanValue', argument 3 of type 'bool'"),
            (arr.SetStringValue, 3, TypeError, "Argument 3: failed to create TqString from Python string")]:
        raises(exc, text, fn, "Width", value)
    # -2**63 converts and reaches the SDK, which refuses it for this feature.
    assert not arr.SetIntegerValue("Width", -2 ** 63).IsOK()


def test_set_enum_value_forms(arr):
    r = arr.SetEnumValue("PixelFormat", 0x01100007)      # Mono16 by value
    assert isinstance(r, k.TqResult) and r.IsOK()
    assert arr.GetEnumValueString("PixelFormat")[1] == "Mono16"
    res = arr.SetEnumValue("PixelFormat", "Mono8")
    assert type(res) is list and res[0].IsOK() and res[1] == "Mono8"
    res = arr.SetEnumValue("PixelFormat", "NoSuchFormat")
    assert not res[0].IsOK() and res[1] is None
    assert arr.GetEnumValueString("PixelFormat")[1] == "Mono8"
    r = arr.SetEnumValue("TestPattern", True)            # the int form, with 1
    assert isinstance(r, k.TqResult)
    for value in (2 ** 63, 1.5):
        raises(TypeError, SETENUM, arr.SetEnumValue, "PixelFormat", value)
    raises(TypeError, SETENUM, m.TqGenParameterArray_SetEnumValue, arr, "PixelFormat")
    raises(TypeError, "TqGenParameterArray_SetEnumValue expected at most 3 arguments, got 4\nAdditional information:\n"
           + SETENUM, m.TqGenParameterArray_SetEnumValue, arr, "a", 1, 2)
    raises(TypeError, "Argument 3: failed to create TqString from Python string", arr.SetEnumValue, "PixelFormat", None)
    raises(TypeError, "Argument 2: failed to create TqString from Python string", arr.SetEnumValue, None, 3)
    raises(TypeError, "in method 'TqGenParameterArray_SetEnumValue', argument 1 of type 'TqGenParameterArray *'",
           m.TqGenParameterArray_SetEnumValue, None, "PixelFormat", 3)


# ---- Chunk data -------------------------------------------------------------------------------

def chunk_block(frame_id, timestamp):
    """One FrameInfo chunk (ID 0x4B00) in the GigE Vision layout: data, then ID and length."""
    return np.frombuffer(struct.pack("<QQ", frame_id, timestamp) + struct.pack(">II", 0x4B00, 16), dtype=np.uint8).copy()


def chunk_ids(arr):
    return arr.GetIntegerValue("ChunkFrameID"), arr.GetIntegerValue("ChunkTimestamp")


class Tracked(np.ndarray):
    """An ndarray subclass, so that a weak reference can follow the attached array."""


def tracked(block):
    return block.view(Tracked)


def test_chunk_attach_in_place_and_detach(arr):
    block = tracked(chunk_block(7, 123456))
    ref = weakref.ref(block)
    assert isinstance(arr.AttachDataChunks(block), k.TqResult)
    (r1, fid), (r2, ts) = chunk_ids(arr)
    assert r1.IsOK() and fid == 7 and ts == 123456
    block[0] = 9                                      # read in place
    arr.InvalidateCache()
    assert arr.GetIntegerValue("ChunkFrameID")[1] == 9
    del block
    gc.collect()
    assert ref() is not None                          # the module holds it while the SDK reads it
    assert arr.GetIntegerValue("ChunkFrameID")[1] == 9
    assert arr.DetachDataChunks().IsOK()
    gc.collect()
    assert ref() is None
    assert not arr.GetIntegerValue("ChunkFrameID")[0].IsOK()
    assert isinstance(arr.DetachDataChunks(), k.TqResult)   # nothing attached


def test_chunk_attach_copies(arr):
    # A list of ints: a new uint8 copy that outlives the list.
    assert arr.AttachDataChunks(list(chunk_block(11, 22))).IsOK()
    gc.collect()
    assert arr.GetIntegerValue("ChunkFrameID")[1] == 11
    # A strided view: attached as a copy, later writes unseen.
    wide = np.zeros(48, dtype=np.uint8)
    wide[::2] = chunk_block(5, 6)
    view = wide[::2]
    assert arr.AttachDataChunks(view).IsOK()
    wide[0] = 99
    arr.InvalidateCache()
    assert arr.GetIntegerValue("ChunkFrameID")[1] == 5
    # Read-only memory is read in place.
    ro = np.frombuffer(bytes(chunk_block(3, 4)), dtype=np.uint8)
    assert arr.AttachDataChunks(ro).IsOK() and arr.GetIntegerValue("ChunkFrameID")[1] == 3
    assert arr.DetachDataChunks().IsOK()


def test_chunk_attach_refusals(arr):
    first = tracked(chunk_block(1, 2))
    ref = weakref.ref(first)
    assert arr.AttachDataChunks(first).IsOK()
    del first
    raises(TypeError, "Array must have 1 dimensions.  Given array has 2 dimensions",
           arr.AttachDataChunks, np.zeros((2, 24), dtype=np.uint8))
    gc.collect()
    assert ref() is not None and arr.GetIntegerValue("ChunkFrameID")[1] == 1   # a failed conversion changes nothing
    # An attach the SDK refuses drops nothing the SDK may still read: the earlier block and the
    # refused one are both held (this SDK has let go of the earlier one, so its features fail).
    empty = tracked(np.zeros(0, dtype=np.uint8))
    eref = weakref.ref(empty)
    r = arr.AttachDataChunks(empty)
    assert r.GetCode() == m.TQ_INVALID_PARAMETER
    del empty
    gc.collect()
    assert ref() is not None and eref() is not None
    assert not arr.GetIntegerValue("ChunkFrameID")[0].IsOK()
    bad = tracked(np.arange(24, dtype=np.uint8))      # malformed layout: refused as well
    bref = weakref.ref(bad)
    assert not arr.AttachDataChunks(bad).IsOK()
    del bad
    gc.collect()
    assert ref() is not None and eref() is None and bref() is not None   # one refused block at most
    # An accepted attach lets every earlier block go.
    good = tracked(chunk_block(8, 9))
    gref = weakref.ref(good)
    assert arr.AttachDataChunks(good).IsOK()
    del good
    gc.collect()
    assert ref() is None and bref() is None and gref() is not None
    assert arr.GetIntegerValue("ChunkFrameID")[1] == 8
    assert not arr.AttachDataChunks(np.zeros(0, dtype=np.uint8)).IsOK()
    assert arr.DetachDataChunks().IsOK()
    gc.collect()
    assert gref() is None


def test_chunk_reference_dropped_with_owned_array():
    a = k.TqGenParameterArray()
    block = tracked(chunk_block(1, 1))
    ref = weakref.ref(block)
    a.AttachDataChunks(block)
    del block
    gc.collect()
    assert ref() is not None
    del a
    gc.collect()
    assert ref() is None


def test_borrowed_array_is_never_deleted(cam):
    # An explicit delete of a device's array leaves the device's array in place.
    arr = cam.device.GetParameters()
    assert m.delete_TqGenParameterArray(arr) is None
    again = cam.device.GetParameters()
    assert again.GetCount() > 0 and again.GetIntegerValue("Width")[0].IsOK()


def test_concurrent_attaches_leave_the_held_block_in_use(arr):
    # Two threads attach their own blocks to one array many times; at the end the module holds
    # exactly the block the SDK reads, and the other thread's blocks are all released.
    import threading
    refs = {1: [], 2: []}

    def worker(tag):
        for i in range(300):
            b = tracked(chunk_block(tag, i))
            refs[tag].append(weakref.ref(b))
            arr.AttachDataChunks(b)

    threads = [threading.Thread(target=worker, args=(t,)) for t in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    gc.collect()
    alive = [r() for rs in refs.values() for r in rs if r() is not None]
    assert len(alive) == 1
    arr.InvalidateCache()
    (r1, fid), (r2, ts) = chunk_ids(arr)
    assert r1.IsOK() and (fid, ts) == (int(alive[0][:8].view(np.uint64)[0]), int(alive[0][8:16].view(np.uint64)[0]))
    del alive
    assert arr.DetachDataChunks().IsOK()
    gc.collect()
    assert all(r() is None for rs in refs.values() for r in rs)
