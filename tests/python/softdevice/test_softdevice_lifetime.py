"""Sources and sinks that Python collects while a device still holds them: the device holds no
reference, so the object's director leaves the device as it is destroyed, and the device goes on
without it (no call to freed memory)."""

import pytest

SOURCE = """
class Source(k.TqStreamingChannelSourceDefault):
    def __init__(self):
        super().__init__(32, 16, k.TqPixelMono8, 4)
        self.queue = collections.deque()
    def QueueBuffer(self, buf):
        self.queue.append(buf)
        return k.TQ_OK
    def RetrieveBuffer(self, slot):
        time.sleep(0.002)
        if not self.queue:
            return (k.TQ_TIMEOUT, None)
        return (k.TQ_OK, self.queue.popleft())
    def AbortQueuedBuffers(self):
        pass

class Sink(k.ITqSoftDeviceGEVEventSink):
    def OnControlChannelStart(self, *args):
        print("START")

class RegSink(k.ITqRegisterEventSink):
    def PreRead(self, register):
        print("READ")
        return k.TQ_OK

class Notify(k.ITqUserSetNotify):
    def UserSetStateNotify(self, state, index):
        print("NOTIFY")
        return k.TQ_OK

class Creator(k.ITqSoftDeviceGEVEventSink):
    def OnCreateCustomRegisters(self, device, factory):
        # A temporary register sink: collected as soon as the call returns.
        assert factory.AddRegister("Temp", 0xC000, 4, k.TqGenAccessModeReadWrite, RegSink()).IsOK()
import gc
"""

# Each case: what the device is given as a temporary, then what makes the device use it.
CASES = {
    "source": """
device = k.TqSoftDeviceGEV()
assert device.AddStream(Source()).IsOK()
gc.collect()
with h.running(device, "127.0.0.41"):
    frames, peer = h.grab("127.0.0.41", 1, timeout=60)
print("FRAMES", len(frames))
""",
    "event_sink": """
device = k.TqSoftDeviceGEV()
assert device.RegisterEventSink(Sink()).IsOK()
gc.collect()
with h.running(device, "127.0.0.42"):
    pass
""",
    "register_sink": """
device = k.TqSoftDeviceGEV()
creator = Creator()
assert device.RegisterEventSink(creator).IsOK()
with h.running(device, "127.0.0.43"):
    gc.collect()
    result, value = device.GetRegisterMap().GetRegisterByAddress(0xC000).ReadInt()
    assert result.IsOK(), result.GetCode()
""",
    "user_set_notify": """
device = k.TqSoftDeviceGEV()
assert device.SetUserSetCount(1).IsOK() and device.SetUserSetNotify(Notify()).IsOK()
gc.collect()
with h.running(device, "127.0.0.44"):
    assert device.GetRegisterMap().GetRegisterByAddress(0xA010).Write(1).IsOK()
    assert device.GetRegisterMap().GetRegisterByAddress(0xA018).Write(1).IsOK()
""",
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_collected_temporary_is_never_called(scenario, case):
    out = scenario(SOURCE + CASES[case] + "\nprint('OK')\n")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert lines[-1] == "OK"
    # The collected objects made no call (their lines would show).
    assert not {"START", "READ", "NOTIFY"} & set(lines), lines
    if case == "source":
        assert "FRAMES 0" in lines


def test_source_collected_while_streaming_stops_its_channel(scenario):
    # The source goes while the peer acquires: its director waits for the device's call in
    # flight (giving up the interpreter lock, which that call may need), the channel stops,
    # and the device stops cleanly afterwards.
    out = scenario(SOURCE + """
import threading
source = Source()
device = k.TqSoftDeviceGEV()
assert device.AddStream(source).IsOK()
with h.running(device, "127.0.0.45"):
    result = {}
    peer = threading.Thread(target=lambda: result.update(frames=h.grab("127.0.0.45", 400, timeout=90)[0]))
    peer.start()
    deadline = time.time() + 30
    while not source.queue and time.time() < deadline:
        time.sleep(0.01)
    time.sleep(0.3)
    del source
    gc.collect()
    print("COLLECTED")
    peer.join()
print("GOT", len(result["frames"]) > 0, len(result["frames"]) < 400)
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert lines[-3:] == ["COLLECTED", "GOT True True", "OK"], lines
