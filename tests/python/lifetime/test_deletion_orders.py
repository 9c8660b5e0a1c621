"""Deleting a pipeline, its stream and its device in any order, with buffers, images, numpy views,
feature wrappers and a pipeline sink still held by Python, never reaches freed memory: after each
deletion every object held is used again, and each use raises or answers; views stay readable
and writable. Runs on the simulated USB3 Vision camera and on the virtual GigE Vision camera."""

import itertools

import pytest

SIM = {"KELO_SIM_DEVICES": "u3v:1"}

SETUP_U3V = """
system = k.TqSystem(); system.Find()
info = [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())][0]
r, dev = k.TqDevice.CreateAndConnect(info); assert r.IsOK()
r, stream = k.TqStream.CreateAndOpen(info); assert r.IsOK()
"""

SETUP_GEV = """
import subprocess
subprocess.run(["ip", "addr", "add", IP + "/8", "dev", "lo"], capture_output=True)
cam = subprocess.Popen([CAMERA, "-a", IP, "-W", "64", "-H", "48", "-r", "200"], stdout=subprocess.PIPE, text=True)
assert cam.stdout.readline().startswith("ready")
r, dev = k.TqDevice.CreateAndConnect(IP); assert r.IsOK()
r, stream = k.TqStream.CreateAndOpen(IP); assert r.IsOK()
assert dev.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()
"""

SCENARIO = """
import gc, sys
import numpy as np
import kelo_python as k, _kelo_python as m

class Sink(k.TqPipelineEventSink):
    seen = 0
    def OnBufferReady(self, p):
        Sink.seen += 1
    def OnBufferDeleted(self, p, b):
        # the buffer is valid during the call only; keep it to use it afterwards
        KEPT.append(b)
        b.GetBlockID()

KEPT = []
{setup}
params = dev.GetParameters()
width = params.Get("Width")
pipe = k.TqPipeline(stream)
sink = Sink()
assert pipe.RegisterEventSink(sink).IsOK()
assert pipe.SetBufferCount(4).IsOK()
pipe.SetBufferSize(1 << 20)
assert pipe.Start().IsOK()
assert params.Get("AcquisitionStart").Execute().IsOK()
bufs = []
for _ in range(2):
    r, buf, op = pipe.RetrieveNextBuffer(5000)
    assert r.IsOK() and op.IsOK(), (r.GetCodeString(), op.GetCodeString())
    bufs.append(buf)
images = [b.GetImage() for b in bufs]
views = [i.GetDataPointer() for i in images] + [b.GetDataPointer() for b in bufs]
assert all(v.size for v in views)

def touch():
    # every held object, used once; raising is fine, answering is fine, crashing is not
    calls = [
        lambda: [b.GetBlockID() for b in bufs], lambda: [b.GetImage() for b in bufs],
        lambda: [i.GetWidth() for i in images], lambda: [i.GetDataPointer() for i in images],
        lambda: pipe.IsStarted(), lambda: pipe.RetrieveNextBuffer(10), lambda: pipe.ReleaseBuffer(bufs[0]),
        lambda: pipe.GetBufferCount(), lambda: pipe.Stop(), lambda: pipe.Reset(),
        lambda: stream.IsOpen(), lambda: stream.GetQueuedBufferCount(), lambda: stream.RetrieveBuffer(10),
        lambda: stream.QueueBuffer(bufs[1]),
        lambda: dev.IsConnected(), lambda: dev.GetPayloadSize(), lambda: params.GetIntegerValue("Width"),
        lambda: width.GetValue(), lambda: params.Get("AcquisitionStop").Execute(),
        lambda: [b.GetBlockID() for b in KEPT],
        lambda: m.TqPipelineEventSink_OnBufferReady(sink, None),
    ]
    for c in calls:
        try:
            c()
        except (TypeError, ValueError, OverflowError, RuntimeError):
            pass
    for v in views:
        int(v.sum())
        v.flat[0] = 7
    gc.collect()

def gone_pipeline():
    m.delete_TqPipeline(pipe)
def gone_stream():
    k.TqStream.Free(stream)
def gone_device():
    k.TqDevice.Free(dev)

touch()
for step in {order}:
    globals()["gone_" + step]()
    touch()
    if step == "pipeline":
        # the pipeline's own buffers went with it, and so did their images
        for what in (lambda: bufs[0].GetBlockID(), lambda: images[0].GetWidth()):
            try:
                what()
                print("answered after the pipeline went")
            except TypeError:
                pass
del bufs, images
touch = None
gc.collect()
m.delete_TqPipelineEventSink(sink)
print("views", [int(v.flat[0]) for v in views], flush=True)
{teardown}
print("done", flush=True)
"""

ORDERS = list(itertools.permutations(["pipeline", "stream", "device"]))


def scenario(setup, order, teardown=""):
    return SCENARIO.format(setup=setup, order=list(order), teardown=teardown)


@pytest.mark.parametrize("order", ORDERS, ids="-".join)
def test_any_deletion_order_on_usb3_vision(py_subprocess, order):
    r = py_subprocess(scenario(SETUP_U3V, order), env=SIM, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines() == ["views [7, 7, 7, 7]", "done"], r.stderr[-3000:]


@pytest.mark.parametrize("order", [("device", "stream", "pipeline"), ("stream", "pipeline", "device")],
                         ids="-".join)
def test_any_deletion_order_on_gige_vision(py_subprocess, camera_exe, order):
    setup = "IP = %r\nCAMERA = %r\n" % ("127.0.91.1", camera_exe) + SETUP_GEV
    r = py_subprocess(scenario(setup, order, "cam.terminate(); cam.wait()"), timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines() == ["views [7, 7, 7, 7]", "done"], r.stderr[-3000:]


# Another thread waits without limit for a buffer while this one deletes what it waits on: the
# wait ends (aborted, or refused once the object has gone) and the deletion returns.
WAITER = """
import threading, time
import kelo_python as k, _kelo_python as m
system = k.TqSystem(); system.Find()
info = [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())][0]
r, dev = k.TqDevice.CreateAndConnect(info); assert r.IsOK()
r, stream = k.TqStream.CreateAndOpen(info); assert r.IsOK()
seen = []
def wait(f):
    try:
        seen.append(f()[0].GetCodeString())
    except TypeError:
        seen.append("refused")
WHAT
t = threading.Thread(target=wait, args=(call,))
t.start()
time.sleep(0.3)
GONE
t.join(20)
print("alive", t.is_alive(), "ended", len(seen), flush=True)
"""

PIPELINE = """
pipe = k.TqPipeline(stream)
pipe.SetBufferSize(1 << 20)
assert pipe.Start().IsOK()
call = lambda: pipe.RetrieveNextBuffer(0xFFFFFFFF)
"""
OWN_BUFFER = """
own = k.TqBuffer(); own.Alloc(1 << 20)
assert stream.QueueBuffer(own).IsSuccess()
call = lambda: stream.RetrieveBuffer(0xFFFFFFFF)
"""
WAITS = {
    "pipeline": (PIPELINE, "m.delete_TqPipeline(pipe)"),
    "stream": (OWN_BUFFER, "k.TqStream.Free(stream)"),
    "device under a pipeline": (PIPELINE, "k.TqDevice.Free(dev); m.delete_TqPipeline(pipe)"),
    "device under a stream": (OWN_BUFFER, "k.TqDevice.Free(dev); k.TqStream.Free(stream)"),
}


@pytest.mark.parametrize("gone", sorted(WAITS))
def test_a_wait_without_limit_ends_when_its_object_goes(py_subprocess, gone):
    what, deletion = WAITS[gone]
    r = py_subprocess(WAITER.replace("WHAT", what).replace("GONE", deletion), env=SIM, timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines() == ["alive False ended 1"], r.stderr[-3000:]
