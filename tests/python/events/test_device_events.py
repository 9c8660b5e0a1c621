"""Device notifications from a virtual camera reach a Python sink on the thread the SDK uses:
command-link accesses on the calling thread, events on the message channel's thread, the lost
link on the heartbeat thread. Exceptions in callbacks are printed and raised; a sink may leave
from inside its own callback."""

import threading
import time

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m

EVENT_ID, EVENT_LENGTH, EVENT_BLOCK, EVENT_CHANNEL, EVENT_DATA = 0xE000, 0xE004, 0xE008, 0xE010, 0xE100


def fire(dev, event_id, data=b"", block=0, channel=0xFFFF):
    """Makes the virtual camera send an event."""
    assert dev.WriteRegister(EVENT_LENGTH, len(data)).IsOK()
    if data:
        assert dev.WriteMemory(EVENT_DATA, np.frombuffer(data, np.uint8)).IsOK()
    assert dev.WriteRegister(EVENT_BLOCK, block >> 32).IsOK()
    assert dev.WriteRegister(EVENT_BLOCK + 4, block & 0xFFFFFFFF).IsOK()
    assert dev.WriteRegister(EVENT_CHANNEL, channel).IsOK()
    assert dev.WriteRegister(EVENT_ID, event_id).IsOK()


def wait_for(pred, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return False


class Recorder(k.TqDeviceEventSink):
    def __init__(self, values=None):
        super().__init__()
        self.calls = []
        self.values = values     # the device's features, to read mapped event values

    def record(self, *what):
        self.calls.append((threading.get_ident(),) + what)

    def OnLinkDisconnected(self, device):
        self.record("lost", device)

    def OnEvent(self, device, event_id, channel, block, stamp, data):
        self.record("event", device, event_id, channel, block, bytes(data), data.shape)

    def OnEventGenICam(self, device, event_id, channel, block, stamp, features):
        # The list is valid only during the call: read what it holds now.
        names = None
        if features is not None:
            names = []
            for i in range(features.GetSize()):
                p = features.GetItem(i)
                r, name = p.GetName()
                r, value = self.values.GetIntegerValue(name) if self.values else (None, None)
                names.append((name, value))
        self.record("genicam", event_id, names)

    def OnCmdLinkRead(self, pair):
        self.record("read", bytes(pair[0]), pair[1])

    def OnCmdLinkWrite(self, pair):
        self.record("write", bytes(pair[0]), pair[1])


def test_command_link_notifications_on_the_calling_thread(camera):
    dev, _ = camera
    sink = Recorder()
    assert dev.RegisterEventSink(sink).IsOK()
    try:
        me = threading.get_ident()
        assert dev.WriteRegister(0xE004, 0x01020304).IsOK()
        r, v = dev.ReadRegister(0xE004)
        assert r.IsOK() and v == 0x01020304
        assert dev.WriteMemory(0xE100, np.arange(8, dtype=np.uint8)).IsOK()
        r, data = dev.ReadMemory(0xE100, 8)
        assert r.IsOK()
        adapter = k.TqDeviceAdapter(dev)
        r, v = adapter.ReadRegister(0xE004)
        assert r.IsOK() and v == 0x01020304
    finally:
        assert dev.UnregisterEventSink(sink).IsOK()
    assert [c[0] for c in sink.calls] == [me] * 5
    assert sink.calls[0][1:] == ("write", b"\x01\x02\x03\x04", 0xE004)
    assert sink.calls[1][1:] == ("read", b"\x01\x02\x03\x04", 0xE004)
    assert sink.calls[2][1:] == ("write", bytes(range(8)), 0xE100)
    assert sink.calls[3][1:] == ("read", bytes(range(8)), 0xE100)
    assert sink.calls[4][1:] == ("read", b"\x01\x02\x03\x04", 0xE004)


@pytest.mark.camera_ip("127.0.0.141")
def test_events_arrive_on_the_message_channel_thread(camera):
    dev, _ = camera
    sink = Recorder(dev.GetParameters())
    assert dev.RegisterEventSink(sink).IsOK()
    # Only events from here on.
    try:
        # Without extended ids the GigE Vision event carries a 16-bit block id.
        fire(dev, 0x9100, bytes(range(16)), block=0xBEEF, channel=3)
        fire(dev, 0x9101)
        # The camera's frame-end event maps its 8 data bytes onto EventFrameEndFrameID.
        fire(dev, 0x9001, (1234).to_bytes(8, "little"))
        assert wait_for(lambda: sum(c[1] == "genicam" for c in sink.calls) == 3)
        assert dev.WaitForMessagingChannelIdle(1000).IsOK()
    finally:
        assert dev.UnregisterEventSink(sink).IsOK()
    events = [c for c in sink.calls if c[1] in ("event", "genicam")]
    assert all(c[0] != threading.get_ident() for c in events)
    first, first_gi, second, second_gi, frame_end, frame_end_gi = events
    assert len({c[0] for c in events}) == 1       # one thread hands out the events
    assert isinstance(first[2], k.TqDevice) and type(first[2]) is k.TqDevice
    assert first[3:] == (0x9100, 3, 0xBEEF, bytes(range(16)), (16,))
    assert second[3:] == (0x9101, 0xFFFF, 0, b"", (0,))
    assert first_gi[2:] == (0x9100, None) and second_gi[2:] == (0x9101, None)
    assert frame_end_gi[2] == 0x9001 and ("EventFrameEndFrameID", 1234) in frame_end_gi[3]


@pytest.mark.camera_ip("127.0.0.142")
def test_lost_link_on_the_heartbeat_thread(build_dir, request):
    from events_helpers import start_camera, stop_camera
    ip = "127.0.0.142"
    p = start_camera(build_dir, ip)
    try:
        dev = k.TqDeviceGEV()
        comm = dev.GetCommunicationParameters()
        assert comm.SetIntegerValue("HeartbeatInterval", 100).IsOK()
        assert dev.Connect(ip).IsOK()
        sink = Recorder()
        assert dev.RegisterEventSink(sink).IsOK()
        p.kill()
        p.wait()
        assert wait_for(lambda: any(c[1] == "lost" for c in sink.calls), 15)
        lost = [c for c in sink.calls if c[1] == "lost"]
        assert len(lost) == 1 and lost[0][0] != threading.get_ident()
        assert type(lost[0][2]) is k.TqDevice
        assert not dev.IsConnected()
        assert dev.UnregisterEventSink(sink).IsOK()
    finally:
        stop_camera(p)


def test_exceptions_in_callbacks_are_printed_and_raised(private_ip_camera_script):
    out, err = private_ip_camera_script("127.0.0.143", """
        class Bad(k.TqDeviceEventSink):
            def OnCmdLinkRead(self, pair):
                raise ValueError("bad read")
            def OnEvent(self, *a):
                raise RuntimeError("bad event")
        bad = Bad()
        dev.RegisterEventSink(bad)
        features = dev.GetParameters()
        def feature():
            features.InvalidateCache()
            return features.GetIntegerValue("Width")
        for access in (lambda: dev.ReadRegister(0xE004), lambda: dev.ReadMemory(0xE100, 4),
                       lambda: k.TqDeviceAdapter(dev).ReadRegister(0xE004), feature):
            try:
                access()
                print("no error")
            except RuntimeError as e:
                sys.stderr.write(str(e) + "\\n")
        fire(dev, 0x9102)
        time.sleep(0.5)
        dev.WaitForMessagingChannelIdle(1000)
        dev.UnregisterEventSink(bad)
        print("done")
    """)
    line = "In method 'OnCmdLinkRead': ValueError: bad read"
    # A feature read may make more than one access: each failing callback prints its line, and
    # the first error is the one raised.
    lines = out.splitlines()
    assert lines[-2:] == ["In method 'OnEvent': RuntimeError: bad event", "done"]
    assert len(lines) >= 6 and set(lines[:-2]) == {line}
    assert err.splitlines() == ["SWIG director method error. " + line] * 4


def test_sink_leaves_from_its_own_callback(private_ip_camera_script):
    out, err = private_ip_camera_script("127.0.0.144", """
        class Leaver(k.TqDeviceEventSink):
            def __init__(self):
                super().__init__()
                self.n = 0
                self.on_write = True
            def OnCmdLinkWrite(self, pair):
                self.n += 1
                if self.on_write:
                    print("write", dev.UnregisterEventSink(self).GetCode())
            def OnEvent(self, *a):
                self.n += 1
                u = dev.UnregisterEventSink(self).GetCode()
                print("event", u, dev.Disconnect().GetCode(), flush=True)
                self.done = True
        leaver = Leaver()
        dev.RegisterEventSink(leaver)
        dev.WriteRegister(0xE004, 0)
        dev.WriteRegister(0xE004, 0)        # no longer registered
        leaver.on_write = False
        dev.RegisterEventSink(leaver)
        fire(dev, 0x9103)
        end = time.monotonic() + 5
        while not getattr(leaver, "done", False) and time.monotonic() < end:
            time.sleep(0.01)
        print("connected", dev.IsConnected(), leaver.n)
    """)
    assert out.splitlines() == ["write 0", "event 0 0", "connected False 4"], err


def test_sink_disconnects_from_its_lost_link_callback(private_ip_camera_script):
    out, err = private_ip_camera_script("127.0.0.149", """
        class Leaver(k.TqDeviceEventSink):
            done = False
            def OnLinkDisconnected(self, device):
                print("lost", dev.UnregisterEventSink(self).GetCode(), dev.Disconnect().GetCode(), flush=True)
                self.done = True
        leaver = Leaver()
        dev.RegisterEventSink(leaver)
        cam.kill()
        cam.wait()
        end = time.monotonic() + 15
        while not leaver.done and time.monotonic() < end:
            time.sleep(0.01)
        print("connected", dev.IsConnected())
    """, heartbeat_ms=100)
    assert out.splitlines() == ["lost 0 0", "connected False"], err


@pytest.fixture
def private_ip_camera_script(build_dir, py_subprocess):
    """Runs a script in a fresh interpreter against a connected virtual camera (its fd 1 is
    captured); answers (stdout, stderr)."""
    from events_helpers import only_loopback
    import os
    if not only_loopback():
        pytest.skip("needs a private network namespace")
    exe = os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")

    def run(ip, body, heartbeat_ms=0):
        import textwrap
        head = textwrap.dedent("""
            import subprocess, sys, time
            import numpy as np
            import kelo_python as k
            subprocess.run(["ip", "addr", "add", "%s/8", "dev", "lo"], capture_output=True)
            cam = subprocess.Popen([%r, "-a", "%s"], stdout=subprocess.PIPE, text=True)
            assert cam.stdout.readline().startswith("ready")
            def fire(dev, event_id):
                dev.WriteRegister(0xE004, 0)
                dev.WriteRegister(0xE000, event_id)
            dev = k.TqDeviceGEV()
            if %d:
                dev.GetCommunicationParameters().SetIntegerValue("HeartbeatInterval", %d)
            assert dev.Connect("%s").IsOK()
            try:
        """) % (ip, exe, ip, heartbeat_ms, heartbeat_ms, ip)
        tail = "\nfinally:\n    dev.Disconnect()\n    cam.terminate()\n    cam.wait()\n"
        r = py_subprocess(head + textwrap.indent(textwrap.dedent(body), "    ") + tail, timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout, r.stderr
    return run
