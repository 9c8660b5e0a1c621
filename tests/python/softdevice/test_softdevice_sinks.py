"""Event sink, user-set notification and register event sink directors: answer conversion by the
result rule, plain sinks, upcalls and argument texts. A flat function applied to the object's
`this` goes through the director to the Python method."""

import pytest

import _kelo_python as m
import kelo_python as k


class Notify(k.ITqUserSetNotify):
    def __init__(self, value):
        super().__init__()
        self.value = value

    def UserSetStateNotify(self, state, index):
        self.args = (state, index)
        return self.value


@pytest.mark.parametrize("value,code", [(0, 0), (-1, 0xFFFFFFFF), (True, 1), (k.TQ_NOT_SUPPORTED, 26),
                                        (k.TqResult(k.TQ_TIMEOUT), k.TQ_TIMEOUT)])
def test_user_set_answers(value, code):
    n = Notify(value)
    assert m.ITqUserSetNotify_UserSetStateNotify(n.this, k.TqUserSetStateLoadCompleted, 3).GetCode() == code
    assert n.args == (3, 3)


@pytest.mark.parametrize("value", [None, 1.0, "0", 2 ** 31])
def test_user_set_answer_mismatch(capfd, value):
    n = Notify(value)
    with pytest.raises(TypeError) as e:
        m.ITqUserSetNotify_UserSetStateNotify(n.this, 0, 0)
    assert str(e.value) == "SWIG director type mismatch in method UserSetStateNotify with output value of type 'TqResult'"
    assert capfd.readouterr().out == ""


def test_user_set_refusals():
    n = Notify(0)
    with pytest.raises(RuntimeError) as e:
        n.__class__.__bases__[0].UserSetStateNotify(n, 0, 0)  # the base's method: an upcall of a pure operation
    assert str(e.value) == "SWIG director pure virtual method called ITqUserSetNotify::UserSetStateNotify"
    with pytest.raises(RuntimeError) as e:
        m.new_ITqUserSetNotify(None)
    assert str(e.value) == "accessing abstract class or protected constructor"
    for args, error, text in (
            ((2 ** 31, 0), OverflowError, "in method 'ITqUserSetNotify_UserSetStateNotify', argument 2 of type 'TqUserSetState'"),
            ((0, -1), OverflowError, "in method 'ITqUserSetNotify_UserSetStateNotify', argument 3 of type 'uint32_t'")):
        with pytest.raises(error) as e:
            m.ITqUserSetNotify_UserSetStateNotify(n, *args)
        assert str(e.value) == text
    with pytest.raises(TypeError) as e:
        m.delete_ITqUserSetNotify(5)
    assert str(e.value) == "in method 'delete_ITqUserSetNotify', argument 1 of type 'ITqUserSetNotify *'"


class RegSink(k.ITqRegisterEventSink):
    def __init__(self, value):
        super().__init__()
        self.value = value

    def PreRead(self, register):
        return self.value

    PreWrite = PreRead

    def Persist(self, register, store):
        return self.value

    def PostWrite(self, register):
        return "ignored"


def test_register_sink_defaults_plain_and_upcall():
    plain = k.ITqRegisterEventSink()
    sub = RegSink(0)
    for sink in (plain, sub):
        base = k.ITqRegisterEventSink
        assert base.PreRead(sink, None).GetCode() == 0
        assert base.PreWrite(sink, None).GetCode() == 0
        assert base.Persist(sink, None, None).GetCode() == k.TQ_NOT_IMPLEMENTED
        assert base.PostRead(sink, None) is None and base.PostWrite(sink, None) is None


@pytest.mark.parametrize("op", ["PreRead", "PreWrite", "Persist"])
def test_register_sink_answers(op):
    args = (None, None) if op == "Persist" else (None,)
    fn = getattr(m, "ITqRegisterEventSink_" + op)
    refusing = RegSink(k.TQ_INVALID_PARAMETER)
    assert fn(refusing.this, *args).GetCode() == k.TQ_INVALID_PARAMETER
    r = k.TqResult(k.TQ_TIMEOUT)
    sink = RegSink(r)
    got = fn(sink.this, *args)
    r.SetCode(0)
    assert got.GetCode() == k.TQ_TIMEOUT
    wrong = RegSink(None)
    with pytest.raises(TypeError) as e:
        fn(wrong.this, *args)
    assert str(e.value) == "SWIG director type mismatch in method %s with output value of type 'TqResult'" % op
    assert m.ITqRegisterEventSink_PostWrite(wrong.this, None) is None


@pytest.mark.parametrize("fn,args,text", [
    ("ITqRegisterEventSink_PreRead", (None, None), "in method 'ITqRegisterEventSink_PreRead', argument 1 of type 'ITqRegisterEventSink *'"),
    ("ITqRegisterEventSink_PostWrite", (k.ITqRegisterEventSink(), 5), "in method 'ITqRegisterEventSink_PostWrite', argument 2 of type 'ITqRegister *'"),
    ("ITqRegisterEventSink_Persist", (k.ITqRegisterEventSink(), None, 5), "in method 'ITqRegisterEventSink_Persist', argument 3 of type 'ITqRegisterStore *'"),
    ("ITqSoftDeviceGEVEventSink_OnApplicationConnect", (k.ITqSoftDeviceGEVEventSink(), None, "1.2.3.4", 65536, 0),
     "in method 'ITqSoftDeviceGEVEventSink_OnApplicationConnect', argument 4 of type 'uint16_t'"),
    ("ITqSoftDeviceGEVEventSink_OnApplicationConnect", (k.ITqSoftDeviceGEVEventSink(), None, "1.2.3.4", 1, 2 ** 31),
     "in method 'ITqSoftDeviceGEVEventSink_OnApplicationConnect', argument 5 of type 'TqAccessType'"),
    ("ITqSoftDeviceGEVEventSink_OnControlChannelStart", (k.ITqSoftDeviceGEVEventSink(), None, "a", "b", "c", None, 1),
     "Argument 6: failed to create TqString from Python string"),
    ("ITqSoftDeviceGEVEventSink_OnCreateCustomRegisters", (k.ITqSoftDeviceGEVEventSink(), None, 5),
     "in method 'ITqSoftDeviceGEVEventSink_OnCreateCustomRegisters', argument 3 of type 'ITqRegisterFactory *'"),
])
def test_sink_argument_refusals(fn, args, text):
    with pytest.raises((TypeError, OverflowError)) as e:
        getattr(m, fn)(*args)
    assert str(e.value) == text


def test_event_sink_plain_and_director_calls():
    plain = k.ITqSoftDeviceGEVEventSink()
    assert plain.OnApplicationConnect(None, "1.2.3.4", 5, 2) is None

    class Sink(k.ITqSoftDeviceGEVEventSink):
        def OnApplicationConnect(self, device, ip, port, access):
            self.got = (type(ip).__name__, str(ip), port, access)
            return 5  # ignored
    s = Sink()
    assert m.ITqSoftDeviceGEVEventSink_OnApplicationConnect(s.this, k.TqSoftDeviceGEV(), "10.0.0.1", 7, 3) is None
    assert s.got == ("TqString", "10.0.0.1", 7, 3)
    # The base's method on the subclass itself is an upcall: the empty default body.
    assert k.ITqSoftDeviceGEVEventSink.OnApplicationConnect(s, None, "x", 1, 1) is None


def test_raising_sink_method_prints_line(capfd):
    class Sink(k.ITqSoftDeviceGEVEventSink):
        def OnDeviceResetFull(self, device):
            raise ValueError("boom")
    s = Sink()
    with pytest.raises(RuntimeError) as e:
        m.ITqSoftDeviceGEVEventSink_OnDeviceResetFull(s.this, None)
    assert str(e.value) == "SWIG director method error. In method 'OnDeviceResetFull': ValueError: boom"
    assert capfd.readouterr().out == "In method 'OnDeviceResetFull': ValueError: boom\n"
