"""Feature lists and their cursor, selectors, the state stack restoring values, and the feature
event sink's refusals (a sink is reached only through a device adapter)."""

import os

import pytest

import kelo_python as k
import _kelo_python as m

from feature_helpers import only_loopback, virtual_camera

IP = "127.0.31.41"

STACK_ENUM = ("Wrong number or type of arguments for overloaded function 'TqGenStateStack_SetEnumValue'.\n"
              "  Possible C/C++ prototypes are:\n"
              "    TqGenStateStack::SetEnumValue(TqString const &,TqString const &)\n"
              "    TqGenStateStack::SetEnumValue(TqString const &,int64_t)\n")


@pytest.fixture(scope="module")
def cam(build_dir_m):
    c = virtual_camera(build_dir_m, IP)
    yield c
    c.close()


@pytest.fixture
def arr(cam):
    return cam.params


@pytest.fixture
def cam_device(cam):
    return cam.device


def raises(exc, text, fn, *args):
    with pytest.raises(exc) as e:
        fn(*args)
    assert str(e.value) == text


def test_list_cursor(arr):
    lst = k.TqGenParameterList()
    assert lst.this.own() and lst.GetSize() == 0
    assert lst.GetFirst() is None and lst.GetNext() is None
    w, g = arr.GetInteger("Width"), arr.GetFloat("Gain")
    lst.Add(w)
    assert lst.GetNext().this == w.this                 # before any GetFirst: the first item
    lst.Add(g)                                          # resets the cursor
    first = lst.GetFirst()
    assert type(first) is k.TqGenInteger and first.this == w.this
    second = lst.GetNext()
    assert type(second) is k.TqGenFloat and second.this == g.this
    assert lst.GetNext() is None and lst.GetNext() is None
    assert type(lst.GetItem(1)) is k.TqGenFloat and type(lst[0]) is k.TqGenInteger
    assert lst.GetItem(2) is None and lst[2] is None
    assert len(lst) == 2 and [type(f) for f in lst] == [k.TqGenInteger, k.TqGenFloat]
    lst.Clear()
    assert lst.GetSize() == 0


def test_only_owned_lists_are_deleted(arr):
    # A list the wrapper does not own (the SDK's own, as a callback hands it out) survives an
    # explicit delete; an owned one is deleted, and its wrapper let go.
    lst = k.TqGenParameterList()
    lst.Add(arr.GetInteger("Width"))
    lst.thisown = False
    assert m.delete_TqGenParameterList(lst) is None
    assert lst.GetSize() == 1 and lst[0].GetName()[1] == "Width"
    lst.thisown = True
    assert m.delete_TqGenParameterList(lst) is None and not lst.thisown
    assert m.delete_TqGenParameterList(None) is None


@pytest.mark.parametrize("fn", [m.TqGenParameterList_GetItem, m.TqGenParameterList___getitem__])
def test_list_index_checks(fn):
    lst = k.TqGenParameterList()
    text = "in method '%s', argument 2 of type 'uint32_t'" % fn.__name__
    raises(OverflowError, text, fn, lst, -1)
    raises(OverflowError, text, fn, lst, 2 ** 32)
    raises(TypeError, text, fn, lst, "0")


def test_list_add_refusals(arr):
    lst = k.TqGenParameterList()
    for bad in (arr.GetCategory(0), None, lst):
        raises(TypeError, "in method 'TqGenParameterList_Add', argument 2 of type 'TqGenParameter *'", lst.Add, bad)
    assert lst.GetSize() == 0
    raises(TypeError, "in method 'TqGenParameterList_Clear', argument 1 of type 'TqGenParameterList *'",
           m.TqGenParameterList_Clear, arr)
    raises(TypeError, "in method 'TqGenParameterList_GetSize', argument 1 of type 'TqGenParameterList const *'",
           m.TqGenParameterList_GetSize, None)


def test_selectors(arr):
    sel = arr.Get("EventSelector")
    assert sel.IsSelector()[1] is True
    res = sel.GetSelectedParameters()
    assert type(res) is list and res[0].IsOK()
    lst = res[1]
    assert isinstance(lst, k.TqGenParameterList) and lst.this.own()
    selected = [lst[i].GetName()[1] for i in range(lst.GetSize())]
    assert "EventNotification" in selected
    r, back = arr.Get("EventNotification").GetSelectingParameters()
    assert "EventSelector" in [back[i].GetName()[1] for i in range(back.GetSize())]
    r, none = arr.Get("Width").GetSelectedParameters()
    assert isinstance(none, k.TqGenParameterList) and none.GetSize() == 0
    raises(TypeError, "in method 'TqGenParameter_GetSelectedParameters', argument 1 of type 'TqGenParameter const *'",
           m.TqGenParameter_GetSelectedParameters, lst)


def test_state_stack_restores_in_reverse_order(arr):
    w0 = arr.GetIntegerValue("Width")[1]
    fmt0 = arr.GetEnumValueString("PixelFormat")[1]
    user0 = arr.GetStringValue("DeviceUserID")[1]
    stack = k.TqGenStateStack(arr)
    assert isinstance(stack.SetIntegerValue("Width", 320), k.TqResult)
    assert stack.SetIntegerValue("Width", 160).IsOK()
    assert stack.SetFloatValue("Gain", 3).IsOK()
    assert stack.SetBooleanValue("ChunkModeActive", True).IsOK()
    r, echo = stack.SetStringValue("DeviceUserID", "stacked")
    assert r.IsOK() and echo == "stacked"
    r, echo = stack.SetStringValue("DeviceUserID", "y" * 200)
    assert not r.IsOK() and echo is None
    assert isinstance(stack.SetEnumValue("PixelFormat", 0x01100007), k.TqResult)
    res = stack.SetEnumValue("PixelFormat", "Mono8")
    assert type(res) is list and res == [res[0], "Mono8"]
    assert stack.SetIntegerValue("Nope", 1).GetCode() == m.TQ_NOT_FOUND
    assert arr.GetIntegerValue("Width")[1] == 160
    del stack                                           # the destructor restores every value
    assert arr.GetIntegerValue("Width")[1] == w0
    assert arr.GetFloatValue("Gain")[1] == 0.0
    assert arr.GetBooleanValue("ChunkModeActive")[1] is False
    assert arr.GetStringValue("DeviceUserID")[1] == user0
    assert arr.GetEnumValueString("PixelFormat")[1] == fmt0


def test_state_stack_argument_checks(arr):
    raises(TypeError, "in method 'new_TqGenStateStack', argument 1 of type 'TqGenParameterArray *'",
           m.new_TqGenStateStack, k.TqGenParameterList())
    raises(TypeError, "in method 'new_TqGenStateStack', argument 1 of type 'TqGenParameterArray *'",
           m.new_TqGenStateStack, None)
    stack = k.TqGenStateStack(arr)
    for value in (2 ** 63, 1.5):
        raises(TypeError, STACK_ENUM, stack.SetEnumValue, "PixelFormat", value)
    raises(TypeError, "TqGenStateStack_SetEnumValue expected at most 3 arguments, got 4\nAdditional information:\n"
           + STACK_ENUM, m.TqGenStateStack_SetEnumValue, stack, "PixelFormat", 1, 2)
    raises(TypeError, "in method 'TqGenStateStack_SetIntegerValue', argument 3 of type 'int64_t'",
           stack.SetIntegerValue, "Width", "1")
    raises(OverflowError, "in method 'TqGenStateStack_SetIntegerValue', argument 3 of type 'int64_t'",
           stack.SetIntegerValue, "Width", 2 ** 63)
    raises(TypeError, "in method 'TqGenStateStack_SetFloatValue', argument 3 of type 'double'",
           stack.SetFloatValue, "Gain", "x")
    raises(TypeError, "in method 'TqGenStateStack_SetBooleanValue', argument 3 of type 'bool'",
           stack.SetBooleanValue, "ChunkModeActive", 0)
    raises(TypeError, "Argument 2: failed to create TqString from Python string", stack.SetIntegerValue, None, 1)
    raises(TypeError, "Argument 3: failed to create TqString from Python string", stack.SetEnumValue, "PixelFormat", None)
    raises(TypeError, "in method 'TqGenStateStack_SetIntegerValue', argument 1 of type 'TqGenStateStack *'",
           m.TqGenStateStack_SetIntegerValue, arr, "Width", 1)


def test_event_sink_refusals(arr):
    w = arr.GetInteger("Width")
    lst = k.TqGenParameterList()
    raises(TypeError, "in method 'TqGenEventSink_OnParameterUpdate', argument 1 of type 'TqGenEventSink *'",
           m.TqGenEventSink_OnParameterUpdate, lst, w)
    raises(TypeError, "in method 'TqGenEventSink_OnParameterUpdate', argument 1 of type 'TqGenEventSink *'",
           m.TqGenEventSink_OnParameterUpdate, None, w)

    class Mine(k.TqGenEventSink):
        pass
    raises(AttributeError, "No constructor defined", Mine)
    # A Python subclass has no SDK sink behind it: refused as a sink.
    mine = Mine.__new__(Mine)
    raises(TypeError, "in method 'TqGenParameter_RegisterEventSink', argument 2 of type 'TqGenEventSink *'",
           w.RegisterEventSink, mine)
    raises(TypeError, "in method 'TqGenEventSink_OnParameterUpdate', argument 1 of type 'TqGenEventSink *'",
           m.TqGenEventSink_OnParameterUpdate, mine, w)
    # delete_TqGenEventSink frees nothing it does not own: None and objects of other classes
    # leave everything as it was.
    assert m.delete_TqGenEventSink(None) is None
    with pytest.raises(TypeError):
        m.delete_TqGenEventSink(lst)
    assert lst.this.own() and lst.GetSize() == 0


def test_state_stack_outliving_its_device(py_subprocess, build_dir_m):
    # The stack keeps no reference to its array; once the device (and its array) is gone, deleting
    # the stack restores nothing and the process goes on.
    if not only_loopback():
        pytest.skip("needs a private network namespace")
    if not os.access(os.path.join(build_dir_m or "build", "bin", "kelo-virtual-camera"), os.X_OK):
        pytest.skip("the virtual camera is not built")
    res = py_subprocess("""
        import os, subprocess, sys
        import kelo_python as k
        exe = os.path.join(os.environ.get("KELO_BUILD_DIR") or "build", "bin", "kelo-virtual-camera")
        cam = subprocess.Popen([exe, "-a", "127.0.31.42", "-s", "STACK"], stdout=subprocess.PIPE, text=True)
        assert cam.stdout.readline().startswith("ready")
        try:
            r, dev = k.TqDevice.CreateAndConnect("127.0.31.42")
            assert r.IsOK()
            stack = k.TqGenStateStack(dev.GetParameters())
            assert stack.SetIntegerValue("Width", 320).IsOK()
            dev.Disconnect()
            k.TqDevice.Free(dev)
            del stack
            print("survived")
        finally:
            cam.terminate()
            cam.wait()
    """)
    assert res.returncode == 0 and "survived" in res.stdout, res.stderr


def test_adapter_as_feature_event_sink(cam_device, arr):
    # A device adapter is the one object that converts to a feature event sink: the SDK receives
    # its sink part and calls it on every update (a wrong address would crash here).
    adapter = k.TqDeviceAdapter(cam_device)
    w = arr.GetInteger("Width")
    assert m.TqGenEventSink_OnParameterUpdate(adapter, w) is None
    raises(TypeError, "in method 'TqGenEventSink_OnParameterUpdate', argument 2 of type 'TqGenParameter *'",
           m.TqGenEventSink_OnParameterUpdate, adapter, None)
    assert w.RegisterEventSink(adapter).IsOK()
    assert w.RegisterEventSink(adapter).IsOK()          # once registered, once kept
    for value in (320, 640):
        assert w.SetValue(value).IsOK()
    assert arr.InvalidateCache().IsOK()
    assert w.UnregisterEventSink(adapter).IsOK()
    assert w.SetValue(640).IsOK()
    # delete_TqGenEventSink frees nothing it does not own: the adapter stays whole, still owned by
    # its own wrapper, and is released normally afterwards.
    assert adapter.thisown
    assert m.delete_TqGenEventSink(adapter) is None
    assert adapter.thisown and adapter.IsConnected() is True
    assert adapter.IsGenIntegerInNodeMap("Width") is True
    # The device must outlive its adapter: delete it now rather than when it is collected.
    assert m.delete_TqDeviceAdapter(adapter) is None and not adapter.thisown
