"""TqDevice_Free against calls on other threads, and every borrowed object of a freed device used
afterwards. Free waits for the calls in flight; afterwards each object of the device (feature
array, features, the communication features, a stream, an adapter, a serial port) raises or
answers "not connected" at once, on any thread. A sink on the heartbeat thread disconnecting
the device while another thread frees it ends cleanly."""

import pytest

import _kelo_python as m

SIM = {"KELO_SIM_DEVICES": "u3v:1"}

# Users on other threads: they loop over the device's objects until told to stop, and every call
# must return. A call that raises after Free is expected; one that blocks is the fault.
THREADS = """
import threading, time, gc
import kelo_python as k, _kelo_python as m

r, dev = k.TqDevice.CreateAndConnect("U3V0001"); assert r.IsOK()
params = dev.GetParameters()
comm = dev.GetCommunicationParameters()
width = params.Get("Width")
adapter = k.TqDeviceAdapter(dev)
NC = m.TQ_NOT_CONNECTED

USES = [
    lambda: params.GetIntegerValue("Width"), lambda: width.GetValue(), lambda: width.SetValue(64),
    lambda: params.Get("Height"), lambda: params.GetCount(), lambda: comm.GetCount(),
    lambda: dev.ReadRegister(0x30000) if hasattr(dev, "ReadRegister") else dev.GetPayloadSize(),
    lambda: dev.IsConnected(), lambda: dev.GetPayloadSize(), lambda: adapter.ReadRegister(0x30000),
    lambda: adapter.IsConnected(), lambda: dev.WaitForMessagingChannelIdle(50),
]

stop = threading.Event()
counts = []
def user(seed):
    n = 0
    while not stop.is_set():
        try:
            USES[(seed + n) % len(USES)]()
        except (TypeError, ValueError, RuntimeError):
            pass
        n += 1
    counts.append(n)

threads = [threading.Thread(target=user, args=(i,)) for i in range(4)]
for t in threads:
    t.start()
time.sleep(0.3)
k.TqDevice.Free(dev)
time.sleep(0.3)
stop.set()
for t in threads:
    t.join(20)
print("alive", sum(t.is_alive() for t in threads), "users", len(counts), flush=True)

# Afterwards, on this thread: each use answers at once.
def outcome(f):
    try:
        v = f()
    except TypeError:
        return "raises"
    if isinstance(v, (list, tuple)) and v and hasattr(v[0], "GetCode"):
        v = v[0]
    if hasattr(v, "GetCode"):
        return "nc" if v.GetCode() == NC else "code %d" % v.GetCode()
    return "answers %r" % (v,)

start = time.monotonic()
print("features", outcome(lambda: params.GetIntegerValue("Width")), outcome(width.GetValue),
      outcome(lambda: comm.GetCount()))
print("device", outcome(dev.IsConnected))
print("adapter", outcome(lambda: adapter.ReadRegister(0x30000)), outcome(adapter.IsConnected))
print("quick", time.monotonic() - start < 5)
del adapter
gc.collect()
print("done", flush=True)
"""


def test_free_waits_for_other_threads_and_leaves_nothing_blocking(py_subprocess):
    r = py_subprocess(THREADS, env=SIM, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines() == [
        "alive 0 users 4",
        "features raises raises raises",
        "device raises",
        "adapter nc answers False",
        "quick True",
        "done",
    ], r.stderr[-3000:]


# A GigE Vision device: a stream opened from it and a serial port over its adapter, used again
# after the device was freed, and a second Free of the same wrapper. Closing the port is local
# and succeeds.
GEV_AFTER_FREE = """
import gc, subprocess, time
import kelo_python as k, _kelo_python as m
subprocess.run(["ip", "addr", "add", IP + "/8", "dev", "lo"], capture_output=True)
cam = subprocess.Popen([CAMERA, "-a", IP], stdout=subprocess.PIPE, text=True)
assert cam.stdout.readline().startswith("ready")
r, dev = k.TqDevice.CreateAndConnect(IP); assert r.IsOK()
r, stream = k.TqStream.CreateAndOpen(IP); assert r.IsOK()
params = dev.GetParameters()
adapter = k.TqDeviceAdapter(dev)
port = k.TqDeviceSerialPort()
assert port.Open(adapter, m.TqDeviceSerial0).IsOK()
k.TqDevice.Free(dev)
NC = m.TQ_NOT_CONNECTED
start = time.monotonic()
out = []
for f in (lambda: params.GetIntegerValue("Width"), lambda: dev.Disconnect(), lambda: k.TqDevice.Free(dev),
          lambda: adapter.WriteRegister(0x0A00, 0), lambda: port.Write([1, 2]), lambda: port.Read(4, 10),
          lambda: port.Close(), lambda: stream.IsOpen()):
    try:
        v = f()
    except TypeError:
        out.append("raises")
        continue
    if isinstance(v, (list, tuple)):
        v = v[0]
    if hasattr(v, "GetCode"):
        out.append("nc" if v.GetCode() == NC else str(v.GetCodeString()))
    else:
        out.append(repr(v))
print(out)
print("quick", time.monotonic() - start < 5)
k.TqStream.Free(stream)
del port, adapter
gc.collect()
cam.terminate(); cam.wait()
print("done", flush=True)
"""


def test_gige_vision_objects_after_free(py_subprocess, camera_exe):
    code = "IP = %r\nCAMERA = %r\n" % ("127.0.91.2", camera_exe) + GEV_AFTER_FREE
    r = py_subprocess(code, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    lines = r.stdout.splitlines()
    assert lines[0] == str(["raises", "raises", "raises", "nc", "nc", "nc", "OK", "True"]), r.stderr[-3000:]
    assert lines[1:] == ["quick True", "done"], r.stderr[-3000:]


# The heartbeat thread tells a sink that the link is lost; the sink disconnects the device while
# the main thread frees it. Both end, in either order, and nothing is reached afterwards.
HEARTBEAT = """
import subprocess, threading, time, gc
import kelo_python as k, _kelo_python as m
subprocess.run(["ip", "addr", "add", IP + "/8", "dev", "lo"], capture_output=True)
cam = subprocess.Popen([CAMERA, "-a", IP], stdout=subprocess.PIPE, text=True)
assert cam.stdout.readline().startswith("ready")
r, dev = k.TqDevice.CreateAndConnect(IP); assert r.IsOK()
assert dev.GetCommunicationParameters().SetIntegerValue("HeartbeatInterval", 100).IsOK()
entered = threading.Event()
results = []

class Leaver(k.TqDeviceEventSink):
    def OnLinkDisconnected(self, device):
        entered.set()
        time.sleep(DELAY)
        try:
            results.append(device.Disconnect().GetCode())
        except TypeError:
            results.append("raises")

sink = Leaver()
assert dev.RegisterEventSink(sink).IsOK()
cam.kill(); cam.wait()
assert entered.wait(30)
k.TqDevice.Free(dev)
print("freed", results, flush=True)
time.sleep(0.3)
try:
    dev.IsConnected()
    print("after: answers", flush=True)
except TypeError:
    print("after: raises", flush=True)
m.delete_TqDeviceEventSink(sink)
gc.collect()
print("done", flush=True)
"""


@pytest.mark.parametrize("delay", [0.0, 0.2])
def test_heartbeat_sink_disconnects_while_device_is_freed(py_subprocess, camera_exe, delay):
    code = "IP = %r\nCAMERA = %r\nDELAY = %r\n" % ("127.0.91.3", camera_exe, delay) + HEARTBEAT
    r = py_subprocess(code, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    lines = r.stdout.splitlines()
    # Free waited for the sink's call: its Disconnect had answered by then (or was refused, the
    # device having ended first).
    assert lines[0] in ("freed [0]", "freed [%d]" % m.TQ_NOT_CONNECTED, "freed ['raises']"), r.stderr[-3000:]
    assert lines[1:] == ["after: raises", "done"], r.stderr[-3000:]
