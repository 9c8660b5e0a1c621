"""The software device object: configuration before Start, identity, statistics, messaging
channel and XML of a running device as the independent peer sees them, and connection callbacks."""

import pytest

import _kelo_python as m
import kelo_python as k


def test_not_running_device_gives_nothing():
    d = k.TqSoftDeviceGEV()
    assert (d.GetInfo(), d.GetRegisterMap(), d.GetStatistics(), d.GetMessagingChannel()) == (None,) * 4
    result, xml = d.GetGenICamXMLFile()
    assert not result.IsOK() and xml is None
    assert d.Stop().GetCode() == k.TQ_STATE_ERROR
    assert m.ITqSoftDeviceGEV_Stop(d).GetCode() == k.TQ_STATE_ERROR  # the cast to the interface
    assert d.SetUserSetCount(300).GetCode() == k.TQ_INVALID_PARAMETER
    assert d.AddStream(None).GetCode() == k.TQ_INVALID_PARAMETER
    assert d.SetStreamTimestamping(False).IsOK()
    assert d.SetTCPTransportEnabled(True).IsOK() and d.SetRTPProtocolEnabled(False).IsOK()
    assert d.SetActionHandler(None).IsOK() and d.SetUserSetNotify(None).IsOK()
    assert d.RegisterEventSink(None).GetCode() == k.TQ_INVALID_PARAMETER
    assert d.UnregisterEventSink(None).GetCode() == k.TQ_INVALID_PARAMETER
    assert not hasattr(m, "ITqSoftDeviceGEV_SetStreamTimestamping")


@pytest.mark.parametrize("fn,args,error,text", [
    ("TqSoftDeviceGEV_SetUserSetCount", (-1,), OverflowError,
     "in method 'TqSoftDeviceGEV_SetUserSetCount', argument 2 of type 'uint32_t'"),
    ("TqSoftDeviceGEV_SetUserSetCount", (2 ** 32,), OverflowError,
     "in method 'TqSoftDeviceGEV_SetUserSetCount', argument 2 of type 'uint32_t'"),
    ("TqSoftDeviceGEV_SetUserSetCount", ("3",), TypeError,
     "in method 'TqSoftDeviceGEV_SetUserSetCount', argument 2 of type 'uint32_t'"),
    ("TqSoftDeviceGEV_SetTCPTransportEnabled", (1,), TypeError,
     "in method 'TqSoftDeviceGEV_SetTCPTransportEnabled', argument 2 of type 'bool'"),
    ("TqSoftDeviceGEV_AddStream", (k.TqBuffer(),), TypeError,
     "in method 'TqSoftDeviceGEV_AddStream', argument 2 of type 'ITqStreamingChannelSource *'"),
    ("TqSoftDeviceGEV_Start", (42,), TypeError, "Argument 2: failed to create TqString from Python string"),
    ("TqSoftDeviceGEV_Start", (None,), TypeError, "Argument 2: failed to create TqString from Python string"),
    ("ITqSoftDeviceGEV_RegisterEventSink", (5,), TypeError,
     "in method 'ITqSoftDeviceGEV_RegisterEventSink', argument 2 of type 'ITqSoftDeviceGEVEventSink *'"),
])
def test_argument_refusals(fn, args, error, text):
    with pytest.raises(error) as e:
        getattr(m, fn)(k.TqSoftDeviceGEV(), *args)
    assert str(e.value) == text


def test_self_refusals():
    with pytest.raises(TypeError) as e:
        m.TqSoftDeviceGEV_Stop(None)
    assert str(e.value) == "in method 'TqSoftDeviceGEV_Stop', argument 1 of type 'TqSoftDeviceGEV *'"
    with pytest.raises(TypeError) as e:
        m.TqSoftDeviceGEV_GetGenICamXMLFile(k.TqBuffer())
    assert str(e.value) == "in method 'TqSoftDeviceGEV_GetGenICamXMLFile', argument 1 of type 'TqSoftDeviceGEV const *'"
    assert m.delete_TqSoftDeviceGEV(None) is None


def test_running_device_identity_statistics_and_messaging(scenario):
    out = scenario("""
device = k.TqSoftDeviceGEV()
with h.running(device, "127.0.0.31"):
    info = device.GetInfo()
    assert info.SetModelName("PythonCam").IsOK()
    assert info.SetManufacturerName("Tests").IsOK()
    assert info.SetSerialNumber("S-42").IsOK()
    assert info.SetSerialNumber("1234567890123456").GetCode() == k.TQ_INVALID_PARAMETER
    assert info.GetModelName() == "PythonCam" and info.GetSerialNumber() == "S-42"
    # The XML exists once started: its header is frozen.
    assert info.SetGenICamXMLVersion(1, 2, 3).GetCode() == k.TQ_STATE_ERROR
    assert 0 <= info.GetGenICamXMLVersionMajor() <= 65535
    try:
        info.SetGenICamXMLVersion(1, 65536, 0)
    except OverflowError as e:
        assert str(e) == "in method 'ITqSoftDeviceGEVInfo_SetGenICamXMLVersion', argument 3 of type 'uint16_t'"
    else:
        raise AssertionError("no OverflowError")
    values, peer = h.arv_control("127.0.0.31", "DeviceModelName", "DeviceVendorName", "R[0x0068]")
    assert values["DeviceModelName"] == "PythonCam", peer.stdout + peer.stderr
    assert values["DeviceVendorName"] == "Tests"
    assert values["R[0x00000068]"] == "0x%08x" % int.from_bytes(b"Pyth", "big")
    result, xml = device.GetGenICamXMLFile()
    assert result.IsOK() and xml.startswith("<?xml")
    stats = device.GetStatistics()
    assert stats.GetReadMemsReceived() + stats.GetReadRegsReceived() > 0
    assert stats.GetSessionsOpened() >= 1
    assert stats.Reset() is None and stats.GetReadRegsReceived() == 0
    channel = device.GetMessagingChannel()
    assert channel.IsOpened() is False
    for args in ((0x9000,), (0x9000, 5), (0x9000, b"12345678"), (0x9000, 5, 0), (0x9000, b"1234", 7),
                 (0x9000, b"1234", 7, 1)):
        assert channel.FireEvent(*args).GetCode() == k.TQ_STATE_ERROR, args
    for args in ((0x9000, "1234"), (0x10000,), (0x9000, -1), (0x9000, bytearray(4)), ()):
        try:
            channel.FireEvent(*args)
        except TypeError as e:
            assert str(e).startswith("Wrong number or type of arguments for overloaded function "
                                     "'ITqMessageChannel_FireEvent'."), str(e)
        else:
            raise AssertionError(args)
assert device.GetInfo() is None
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert out.stdout.splitlines()[-1] == "OK"


def test_connection_callbacks_and_a_raising_creation_callback(scenario):
    out = scenario("""
class Sink(k.ITqSoftDeviceGEVEventSink):
    def __init__(self):
        super().__init__()
        self.seen = []
    def OnControlChannelStart(self, device, mac, ip, mask, gateway, port):
        self.seen.append(("start", type(device).__name__, type(ip).__name__, str(ip), port))
        try:
            m.TqSoftDeviceGEV_Stop(device)   # the interface handed over is no TqSoftDeviceGEV
        except TypeError as e:
            self.seen.append(("refused", str(e)))
    def OnApplicationConnect(self, device, ip, port, access):
        self.seen.append(("connect", type(ip).__name__, access))
    def OnApplicationDisconnect(self, device):
        self.seen.append(("disconnect",))
    def OnControlChannelStop(self, device):
        self.seen.append(("stop",))

sink = Sink()
device = k.TqSoftDeviceGEV()
assert device.RegisterEventSink(sink).IsOK()
assert device.RegisterEventSink(sink).GetCode() == k.TQ_INVALID_PARAMETER
with h.running(device, "127.0.0.32"):
    h.arv_control("127.0.0.32", "DeviceModelName")
    for _ in range(200):
        if ("disconnect",) in sink.seen:
            break
        time.sleep(0.02)
assert device.UnregisterEventSink(sink).IsOK()
print(sink.seen)
assert sink.seen[0] == ("start", "ITqSoftDeviceGEV", "TqString", "127.0.0.32", 3956), sink.seen
assert ("connect", "TqString", k.TqAccessControl) in sink.seen
assert ("disconnect",) in sink.seen and sink.seen[-1] == ("stop",)
assert ("refused", "in method 'TqSoftDeviceGEV_Stop', argument 1 of type 'TqSoftDeviceGEV *'") in sink.seen

# Deleting a running device stops it; its callbacks run meanwhile.
sink.seen.clear()
assert device.RegisterEventSink(sink).IsOK()
assert device.Start(h.LOOPBACK_MAC).IsOK()
del device
assert sink.seen[-1] == ("stop",), sink.seen

class Failing(k.ITqSoftDeviceGEVEventSink):
    def OnCreateCustomRegisters(self, device, factory):
        raise KeyError("no registers")

failing = Failing()
other = k.TqSoftDeviceGEV()
assert other.RegisterEventSink(failing).IsOK()
try:
    other.Start(h.LOOPBACK_MAC)
except RuntimeError as e:
    print("raised:", e)
else:
    raise AssertionError("Start did not raise")
other.Stop()
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert "In method 'OnCreateCustomRegisters': KeyError: 'no registers'" in lines
    assert ("raised: SWIG director method error. In method 'OnCreateCustomRegisters': KeyError: 'no registers'"
            in lines)
    assert lines[-1] == "OK"


def test_user_sets_notify_and_persist_through_a_register_sink(scenario):
    out = scenario("""
class Notify(k.ITqUserSetNotify):
    def UserSetStateNotify(self, state, index):
        print("notify", state, index, flush=True)
        return 0

class Keeper(k.ITqRegisterEventSink):
    def Persist(self, register, store):
        try:
            store.Persist(register, None)
        except TypeError as e:
            print("refused", e, flush=True)
        print("persist", register.GetName(), store.Persist(register, "").GetCode(), flush=True)
        return k.TQ_OK

class Sink(k.ITqSoftDeviceGEVEventSink):
    def __init__(self, keeper):
        super().__init__()
        self.keeper = keeper
    def OnCreateCustomRegisters(self, device, factory):
        factory.AddRegister("Keep", 0xC000, 4, k.TqGenAccessModeReadWrite, self.keeper)
    def OnCreateCustomGenApiFeatures(self, device, factory):
        factory.SetName("Keep")
        factory.SetCategory("Python")
        factory.CreateInteger(device.GetRegisterMap().GetRegisterByAddress(0xC000), 0, 1000)

notify, keeper = Notify(), Keeper()
sink = Sink(keeper)
device = k.TqSoftDeviceGEV()
assert device.SetUserSetCount(2).IsOK() and device.SetUserSetNotify(notify).IsOK()
assert device.RegisterEventSink(sink).IsOK()
with h.running(device, "127.0.0.33"):
    values, peer = h.arv_control("127.0.0.33", "Keep=5", "UserSetSelector=UserSet1", "UserSetSave", "Keep=9",
                                 "UserSetLoad", "Keep")
    print(peer.stdout)
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    states = [l for l in lines if l.startswith("notify")]
    assert states == ["notify %d 1" % s for s in (k.TqUserSetStateSaveStart, k.TqUserSetStateSaveCompleted,
                                                   k.TqUserSetStateLoadStart, k.TqUserSetStateLoadCompleted)]
    assert lines.count("persist Keep 0") == 2
    assert lines.count("refused Argument 3: failed to create TqString from Python string") == 2
    assert [l for l in lines if l.startswith("Keep = ")][-1].startswith("Keep = 5")  # the loaded value
