"""The device event sink without a device: construction, the upcall wrappers' conversions,
and the director's argument forms (reached by calling a flat function with the bare wrapper,
which is not the Python self, so that the virtual operation runs)."""

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m


class Recorder(k.TqDeviceEventSink):
    def __init__(self):
        super().__init__()
        self.calls = []

    def OnLinkDisconnected(self, device):
        self.calls.append(("OnLinkDisconnected", device))

    def OnEvent(self, *args):
        self.calls.append(("OnEvent",) + args[:5] + (args[5], args[5].copy(), args[5].flags.writeable))
        return 42   # ignored

    def OnEventGenICam(self, *args):
        self.calls.append(("OnEventGenICam",) + args)

    def OnCmdLinkRead(self, *args):
        self.calls.append(("OnCmdLinkRead", len(args), type(args[0]), args[0][0].copy(), args[0][1]))

    def OnCmdLinkWrite(self, *args):
        self.calls.append(("OnCmdLinkWrite", len(args), args[0][0].copy(), args[0][1]))


def test_plain_sink_and_director_construction():
    plain = k.TqDeviceEventSink()
    assert type(plain) is k.TqDeviceEventSink
    m.disown_TqDeviceEventSink(plain)          # a plain sink: nothing changes
    assert plain.this.own()
    # The default bodies run on a plain sink and on the director's own proxy (upcall).
    rec = Recorder()
    for sink in (plain, rec):
        assert k.TqDeviceEventSink.OnEvent(sink, None, 1, 2, 3, 4, [1, 2, 3]) is None
        assert k.TqDeviceEventSink.OnCmdLinkRead(sink, ([1, 2], 5)) is None
        assert k.TqDeviceEventSink.OnLinkDisconnected(sink, None) is None
    assert rec.calls == []
    for name, text in (("delete_TqDeviceEventSink", "delete_TqDeviceEventSink"),
                       ("disown_TqDeviceEventSink", "disown_TqDeviceEventSink")):
        with pytest.raises(TypeError) as e:
            getattr(m, name)(k.TqString("x"))
        assert str(e.value) == "in method '%s', argument 1 of type 'TqDeviceEventSink *'" % text


def test_director_receives_the_argument_forms():
    rec = Recorder()
    big = 2 ** 64 - 1
    data = np.arange(16, dtype=np.uint8)
    m.TqDeviceEventSink_OnEvent(rec.this, None, 0xFFFF, 7, big, 2 ** 63, data)
    m.TqDeviceEventSink_OnEvent(rec.this, None, 1, 2, 3, 4, np.zeros(0, np.uint8))
    m.TqDeviceEventSink_OnEventGenICam(rec.this, None, 5, 6, 7, 8, None)
    m.TqDeviceEventSink_OnCmdLinkRead(rec.this, ([1, 2, 3], -5))
    m.TqDeviceEventSink_OnCmdLinkWrite(rec.this, (np.array([9], np.uint8), 2 ** 63 - 1, "ignored"))
    m.TqDeviceEventSink_OnLinkDisconnected(rec.this, None)
    ev, empty, gi, rd, wr, lost = rec.calls
    assert ev[1:6] == (None, 0xFFFF, 7, big, 2 ** 63)
    view, copy, writeable = ev[6:]
    assert view.dtype == np.uint8 and view.shape == (16,) and writeable
    assert list(copy) == list(range(16))
    assert empty[6].shape == (0,) and empty[6].dtype == np.uint8
    assert gi == ("OnEventGenICam", None, 5, 6, 7, 8, None)
    assert rd == ("OnCmdLinkRead", 1, tuple, rd[3], -5) and list(rd[3]) == [1, 2, 3]
    assert wr[1] == 1 and list(wr[2]) == [9] and wr[3] == 2 ** 63 - 1
    assert lost == ("OnLinkDisconnected", None)


@pytest.mark.parametrize("arg, text", [
    ([[1, 2], 5], "requires tuple argument"),
    (([1, 2],), "requires a tuple with two elements as an argument"),
    (([1, 2], "5"), "requires an integer as the second tuple element"),
    (([1, 2], 2 ** 64), "requires an integer as the second tuple element"),
    (([1, 2], 1.0), "requires an integer as the second tuple element"),
    ((7, 5), "requires a numpy array as the first tuple element"),
    ((["a", object()], 5), "requires a numpy array as the first tuple element"),
])
@pytest.mark.parametrize("fn", ["TqDeviceEventSink_OnCmdLinkRead", "TqDeviceEventSink_OnCmdLinkWrite"])
def test_command_link_tuple_refusals(fn, arg, text):
    with pytest.raises(TypeError) as e:
        getattr(m, fn)(k.TqDeviceEventSink(), arg)
    assert str(e.value) == "Error: %s %s" % (fn, text)
    assert not isinstance(e.value.__context__, Exception)


@pytest.mark.parametrize("args, exc, text", [
    ((None, None, 1, 2, 3, 4, []), TypeError, "in method 'TqDeviceEventSink_OnEvent', argument 1 of type 'TqDeviceEventSink *'"),
    ((k.TqDeviceEventSink(), None, 0x10000, 2, 3, 4, []), OverflowError,
     "in method 'TqDeviceEventSink_OnEvent', argument 3 of type 'uint16_t'"),
    ((k.TqDeviceEventSink(), None, 1, -1, 3, 4, []), OverflowError,
     "in method 'TqDeviceEventSink_OnEvent', argument 4 of type 'uint16_t'"),
    ((k.TqDeviceEventSink(), None, 1, 2, -3, 4, []), OverflowError,
     "in method 'TqDeviceEventSink_OnEvent', argument 5 of type 'uint64_t'"),
    ((k.TqDeviceEventSink(), None, 1, 2, 3, 4, np.zeros((2, 2), np.uint8)), TypeError,
     "Array must have 1 dimensions.  Given array has 2 dimensions"),
    ((k.TqDeviceEventSink(), k.TqString("x"), 1, 2, 3, 4, []), TypeError,
     "in method 'TqDeviceEventSink_OnEvent', argument 2 of type 'TqDevice *'"),
    ((k.TqDeviceEventSink(), None, 1, 2, 3, 4), TypeError,
     "TqDeviceEventSink_OnEvent expected 7 arguments, got 6"),
])
def test_on_event_refusals(args, exc, text):
    with pytest.raises(exc) as e:
        m.TqDeviceEventSink_OnEvent(*args)
    assert str(e.value) == text


def test_raising_callback_prints_one_line_and_raises(py_subprocess):
    r = py_subprocess("""
        import os, sys
        import kelo_python as k, _kelo_python as m
        class Bad(k.TqDeviceEventSink):
            def OnEvent(self, *a):
                raise ValueError("bad")
            def OnCmdLinkRead(self, *a):
                raise KeyError
        b = Bad()
        for call in (lambda: m.TqDeviceEventSink_OnEvent(b.this, None, 1, 2, 3, 4, [1]),
                     lambda: m.TqDeviceEventSink_OnCmdLinkRead(b.this, ([1], 0)),
                     lambda: m.TqDeviceEventSink_OnLinkDisconnected(b.this, None)):
            try:
                call()
            except Exception as e:
                sys.stderr.write("%s|%s\\n" % (type(e).__name__, e))
    """)
    assert r.stdout.splitlines() == ["In method 'OnEvent': ValueError: bad", "In method 'OnCmdLinkRead': KeyError: "]
    # OnLinkDisconnected is not overridden: the lookup finds the proxy's own method, whose
    # upcall runs the default body, and nothing fails.
    assert r.stderr.splitlines() == [
        "RuntimeError|SWIG director method error. In method 'OnEvent': ValueError: bad",
        "RuntimeError|SWIG director method error. In method 'OnCmdLinkRead': KeyError: ",
    ]


def test_cached_method_and_missing_self(py_subprocess):
    r = py_subprocess("""
        import kelo_python as k, _kelo_python as m
        class S(k.TqDeviceEventSink):
            def __init__(self):
                super().__init__()
                self.n = []
            def OnEvent(self, *a):
                self.n.append("first")
        s = S()
        m.TqDeviceEventSink_OnEvent(s.this, None, 1, 2, 3, 4, [1])
        s.OnEvent = lambda *a: s.n.append("second")
        m.TqDeviceEventSink_OnEvent(s.this, None, 1, 2, 3, 4, [1])
        print(s.n)
        class P:
            pass
        # A Python self without the method; one that dies at once.
        for bare in (m.new_TqDeviceEventSink(object()), m.new_TqDeviceEventSink(P())):
            try:
                m.TqDeviceEventSink_OnEvent(bare, None, 1, 2, 3, 4, [1])
            except Exception as e:
                print(type(e).__name__, e)
    """)
    assert r.stdout.splitlines() == [
        "['first', 'first']",
        "AttributeError 'object' object has no attribute 'OnEvent'",
        "RuntimeError 'self' uninitialized, maybe you forgot to call TqDeviceEventSink.__init__.",
    ], r.stderr
