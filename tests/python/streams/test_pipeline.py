"""The pipeline over a GigE Vision stream of the virtual camera, with Python sinks; and the
pipeline's and the sink's argument errors. Addresses 127.0.76.x."""

import os
import subprocess
import sys
import threading
import textwrap

import pytest

import kelo_python as k
import _kelo_python as m

from stream_helpers import acquisition, check_pattern, connect, open_stream

W, H = 160, 120


class Recorder(k.TqPipelineEventSink):
    def __init__(self):
        super().__init__()
        self.calls = []
        self.threads = {}
        self.lock = threading.Lock()

    def note(self, name):
        with self.lock:
            self.calls.append(name)
            self.threads.setdefault(name, set()).add(threading.get_ident())

    def OnBufferCreated(self, p, b):
        assert b.GetSize() == 0
        self.note("created")

    def OnBufferDeleted(self, p, b):
        self.note("deleted")

    def OnStart(self, p):
        self.note("start")

    def OnStop(self, p):
        self.note("stop")

    def OnReset(self, p):
        self.note("reset")

    def OnBufferReady(self, p):
        self.note("ready")


def test_pipeline_frames_and_notifications(camera):
    ip = camera("127.0.76.1", "-W", str(W), "-H", str(H), "-r", "200")
    dev = connect(ip)
    stream = open_stream(dev, ip)
    pipe = k.TqPipeline(stream)
    sink = Recorder()
    assert pipe.RegisterEventSink(sink).IsOK()
    assert pipe.SetBufferCount(6).IsOK()
    pipe.SetBufferSize(W * H)
    assert pipe.Start().IsOK() and pipe.IsStarted()
    acquisition(dev, True)
    ids = []
    for _ in range(20):
        r, buf, op = pipe.RetrieveNextBuffer(5000)
        assert r.IsOK() and op.IsOK(), (r.GetCodeString(), op.GetCodeString())
        check_pattern(buf, W, H)
        ids.append(buf.GetBlockID())
        assert pipe.ReleaseBuffer(buf).IsOK()
        assert not pipe.ReleaseBuffer(buf).IsOK()          # twice is refused
    acquisition(dev, False)
    assert ids == sorted(ids) and len(set(ids)) == len(ids)
    assert pipe.GetOutputQueueSize() <= pipe.GetBufferCount()
    assert pipe.Reset().IsOK()
    assert pipe.Stop().IsOK() and not pipe.IsStarted()
    assert pipe.Reset().GetCode() == m.TQ_STATE_ERROR
    del pipe                                                 # deletes the buffers
    me = threading.get_ident()
    assert sink.calls.count("created") == 6 == sink.calls.count("deleted")
    for name in ("start", "stop", "reset"):
        assert sink.threads[name] == {me}, name
    assert me not in sink.threads["ready"]
    stream.Close()
    k.TqStream.Free(stream)
    k.TqDevice.Free(dev)


def test_buffers_too_small_are_grown_after_asking_the_sinks(camera):
    ip = camera("127.0.76.2", "-W", str(W), "-H", str(H), "-r", "200")
    dev = connect(ip)
    stream = open_stream(dev, ip)
    pipe = k.TqPipeline(stream)

    class TooSmall(k.TqPipelineEventSink):
        n = 0

        def OnBufferTooSmall(self, p, realloc_all, reset_stats):
            TooSmall.n += 1
            k.TqPipelineEventSink.OnBufferTooSmall(self, p, realloc_all, reset_stats)

    sink = TooSmall()
    pipe.RegisterEventSink(sink)
    pipe.SetBufferSize(100)                                  # far too small
    assert pipe.Start().IsOK()
    acquisition(dev, True)
    r, buf, op = pipe.RetrieveNextBuffer(5000)
    assert r.IsOK() and op.IsOK()
    check_pattern(buf, W, H)
    pipe.ReleaseBuffer(buf)
    acquisition(dev, False)
    assert TooSmall.n >= 1
    assert pipe.GetBufferSize() >= W * H
    pipe.Stop()
    pipe.UnregisterEventSink(sink)
    del pipe
    stream.Close()
    k.TqStream.Free(stream)
    k.TqDevice.Free(dev)


def test_retrieve_without_frames_times_out():
    s = k.TqStreamGEV()
    p = k.TqPipeline(s)
    assert p.Start().GetCode() == m.TQ_STATE_ERROR           # the stream is not open
    r, buf, op = m.TqPipeline_RetrieveNextBuffer(p, 0)
    assert r.GetCode() == m.TQ_TIMEOUT and buf is None and isinstance(op, k.TqResult)


OVERLOAD = ("Wrong number or type of arguments for overloaded function 'TqPipeline_RetrieveNextBuffer'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    TqPipeline::RetrieveNextBuffer(TqBuffer **,uint32_t,TqResult *)\n"
            "    TqPipeline::RetrieveNextBuffer(TqBuffer **,uint32_t)\n"
            "    TqPipeline::RetrieveNextBuffer(TqBuffer **)\n")


@pytest.mark.parametrize("call, error, text", [
    (lambda p: m.TqPipeline_RetrieveNextBuffer(p), TypeError, OVERLOAD),
    (lambda p: m.TqPipeline_RetrieveNextBuffer(p, -1), TypeError, OVERLOAD),
    (lambda p: m.TqPipeline_RetrieveNextBuffer(p, 2 ** 32), TypeError, OVERLOAD),
    (lambda p: m.TqPipeline_RetrieveNextBuffer(p, 5, 1000), TypeError,
     "in method 'TqPipeline_RetrieveNextBuffer', argument 2 of type 'TqBuffer **'"),
    (lambda p: m.TqPipeline_RetrieveNextBuffer(p, 1, 2, 3), TypeError,
     "TqPipeline_RetrieveNextBuffer expected at most 3 arguments, got 4\nAdditional information:\n" + OVERLOAD),
    (lambda p: m.TqPipeline_SetHandleBufferTooSmall(p, 1), TypeError,
     "in method 'TqPipeline_SetHandleBufferTooSmall', argument 2 of type 'bool'"),
    (lambda p: m.TqPipeline_SetBufferCount(p, -1), OverflowError,
     "in method 'TqPipeline_SetBufferCount', argument 2 of type 'uint32_t'"),
    (lambda p: m.TqPipeline_RegisterEventSink(p, 3), TypeError,
     "in method 'TqPipeline_RegisterEventSink', argument 2 of type 'TqPipelineEventSink *'"),
    (lambda p: m.TqPipeline_ReleaseBuffer(p, "x"), TypeError,
     "in method 'TqPipeline_ReleaseBuffer', argument 2 of type 'TqBuffer *'"),
    (lambda p: m.new_TqPipeline(5), TypeError, "in method 'new_TqPipeline', argument 1 of type 'TqStream *'"),
    (lambda p: m.delete_TqPipeline(5), TypeError, "in method 'delete_TqPipeline', argument 1 of type 'TqPipeline *'"),
    (lambda p: m.TqPipeline_GetBufferSize(None), TypeError,
     "in method 'TqPipeline_GetBufferSize', argument 1 of type 'TqPipeline const *'"),
    (lambda p: m.TqPipeline_Start(None), TypeError, "in method 'TqPipeline_Start', argument 1 of type 'TqPipeline *'"),
    (lambda p: m.TqPipelineEventSink_OnBufferCreated(k.TqPipelineEventSink(), p, 5), TypeError,
     "in method 'TqPipelineEventSink_OnBufferCreated', argument 3 of type 'TqBuffer *'"),
    (lambda p: m.TqPipelineEventSink_OnBufferTooSmall(k.TqPipelineEventSink(), p, None, 1), TypeError,
     "in method 'TqPipelineEventSink_OnBufferTooSmall', argument 4 of type 'bool *'"),
])
def test_argument_errors(call, error, text):
    p = k.TqPipeline(k.TqStreamGEV())
    with pytest.raises(error) as e:
        call(p)
    assert str(e.value) == text


def test_setters_return_none_and_plain_sink_calls_no_python():
    p = k.TqPipeline(k.TqStreamRTP())
    assert m.TqPipeline_SetBufferSize(p, 1024) is None and p.GetBufferSize() == 1024
    assert m.TqPipeline_SetHandleBufferTooSmall(p, False) is None and not p.GetHandleBufferTooSmall()
    assert p.SetBufferHandlingThreadPriority(100).GetCode() == m.TQ_INVALID_PARAMETER
    assert p.SetBufferHandlingThreadPriority(0).IsOK()
    assert p.RegisterEventSink(None).GetCode() == m.TQ_INVALID_PARAMETER
    plain = m.new_TqPipelineEventSink(None)
    m.TqPipelineEventSink_OnStart(plain, p)                 # the SDK's own body
    m.delete_TqPipelineEventSink(plain)


# A sink raising in OnStart: the line goes to fd 1, Start raises and the pipeline stays stopped.
RAISING = textwrap.dedent(r"""
    import kelo_python as k
    class Bad(k.TqPipelineEventSink):
        def OnStart(self, p):
            raise ValueError("x")
    class Second(k.TqPipelineEventSink):
        called = False
        def OnStart(self, p):
            Second.called = True
    s = k.TqStreamRTP()
    assert s.PrepareFor(8, 8, 0x01080001).IsOK()
    assert s.Open("127.0.0.1", 0).IsOK()
    p = k.TqPipeline(s)
    bad, second = Bad(), Second()
    p.RegisterEventSink(bad); p.RegisterEventSink(second)
    try:
        p.Start()
    except RuntimeError as e:
        print("raised:", e, flush=True)
    print("started:", p.IsStarted(), "second:", Second.called, flush=True)
    p.UnregisterEventSink(bad); p.UnregisterEventSink(second)
""")


def test_director_error_in_on_start_is_raised_by_start(private_network):
    out = subprocess.run([sys.executable, "-c", RAISING], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert "In method 'OnStart': ValueError: x" in lines
    assert "raised: SWIG director method error. In method 'OnStart': ValueError: x" in lines
    assert "started: False second: False" in lines


# The stream deleted under a running pipeline: the pipeline stops and forgets it.
STREAM_GONE = textwrap.dedent(r"""
    import kelo_python as k, _kelo_python as m
    s = k.TqStreamRTP()
    s.PrepareFor(8, 8, m.TqPixelMono8)
    s.Open("127.0.0.1", 0)
    p = k.TqPipeline(s)
    assert p.Start().IsOK()
    del s
    print("started", p.IsStarted(), "start", p.Start().GetCode(), flush=True)
    del p
    print("done")
""")


def test_stream_deleted_under_a_running_pipeline(private_network):
    out = subprocess.run([sys.executable, "-c", STREAM_GONE], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["started", "False", "start", str(m.TQ_STATE_ERROR), "done"]


# A sink that raises on the pipeline's thread: the line is printed and streaming goes on. Only
# OnBufferReady is overridden: the other notifications run the SDK's bodies as upcalls.
READY_RAISES = textwrap.dedent(r"""
    import os, kelo_python as k
    os.environ["KELO_SIM_DEVICES"] = "u3v:1"
    system = k.TqSystem(); system.Find()
    info = [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())][0]
    r, dev = k.TqDevice.CreateAndConnect(info)
    r, stream = k.TqStream.CreateAndOpen(info)
    class Sink(k.TqPipelineEventSink):
        def OnBufferReady(self, p):
            raise ValueError("boom")
    pipe = k.TqPipeline(stream)
    sink = Sink()
    pipe.RegisterEventSink(sink)
    pipe.SetBufferSize(1 << 20)
    assert pipe.Start().IsOK()
    dev.GetParameters().Get("AcquisitionStart").Execute()
    good = 0
    for _ in range(3):
        r, buf, op = pipe.RetrieveNextBuffer(5000)
        if r.IsOK() and op.IsOK():
            good += 1
            pipe.ReleaseBuffer(buf)
    dev.GetParameters().Get("AcquisitionStop").Execute()
    assert pipe.Stop().IsOK()
    pipe.UnregisterEventSink(sink)
    print("good", good, flush=True)
""")


def test_sink_raising_on_the_pipeline_thread_does_not_stop_streaming():
    out = subprocess.run([sys.executable, "-c", READY_RAISES], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.splitlines()
    assert "In method 'OnBufferReady': ValueError: boom" in lines
    assert "good 3" in lines
