"""GigE Vision stream open forms and receiver settings against the virtual camera; exit while a
pipeline streams. Addresses 127.0.80.x."""

import os
import subprocess
import sys
import textwrap

import pytest

import kelo_python as k
import _kelo_python as m


def test_open_forms_and_what_they_report(camera):
    ip = camera("127.0.80.1")
    s = k.TqStreamGEV()
    assert s.SetUserModeSocketRxBufferSize(1 << 20).IsOK()
    assert s.SetWaitForFirstPacketOfBlockToStart(True).IsOK()
    assert s.Open(ip, 0).IsOK()
    assert s.IsOpen() and s.GetChannel() == 0 and s.GetQueuedBufferMaximum() == 64
    assert s.GetLocalPort() != 0 and s.GetSpecificLocalPort() == 0
    assert str(s.GetDeviceIPAddress()) == ip and str(s.GetMulticastIPAddress()) == ""
    assert s.GetDataReceiverType() == m.TqDataReceiverTypeUserMode
    assert s.GetWaitForFirstPacketOfBlockToStart() is True
    r, size = s.GetUserModeSocketRxBufferSize()
    assert r.IsOK() and size >= 1 << 20
    assert s.SetUserModeSocketRxBufferSize(1 << 20).GetCode() == m.TQ_NETWORK_ERROR   # too late
    assert s.Open(ip, 0).GetCode() == m.TQ_STATE_ERROR                                # already open
    b = k.TqBuffer()
    b.Alloc(1024)
    s.QueueBuffer(b)
    assert s.FlushPacketQueue().IsOK() and s.GetQueuedBufferCount() == 1
    assert s.Close().IsOK() and s.GetLocalPort() == 0

    s2 = k.TqStreamGEV()
    assert m.TqStreamGEV_Open(s2, ip, 40123, 0, "127.0.0.1", 8).IsOK()
    assert s2.GetLocalPort() == 40123 == s2.GetSpecificLocalPort()
    assert str(s2.GetLocalIPAddress()) == "127.0.0.1" and s2.GetQueuedBufferMaximum() == 8
    s3 = k.TqStreamGEV()
    assert m.TqStreamGEV_Open(s3, ip, 40123).GetCode() == m.TQ_NETWORK_ERROR          # port taken
    s2.Close()


def test_nothing_answering_fails_quickly(private_network):
    s = k.TqStreamGEV()
    r = s.Open("127.0.80.99")
    assert r.GetCode() == m.TQ_NOT_FOUND and not s.IsOpen()


def test_driver_is_never_installed():
    with pytest.raises(TypeError) as e:
        m.TqStreamGEV_IsDriverInstalled("127.0.0.1", None)
    assert str(e.value).startswith("Wrong number or type of arguments for overloaded function "
                                   "'TqStreamGEV_IsDriverInstalled'.\n")


EXIT = textwrap.dedent(r"""
    import os, kelo_python as k
    os.environ["KELO_SIM_DEVICES"] = "u3v:1"
    system = k.TqSystem(); system.Find()
    info = [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())][0]
    r, dev = k.TqDevice.CreateAndConnect(info)
    r, stream = k.TqStream.CreateAndOpen(info)
    class Sink(k.TqPipelineEventSink):
        n = 0
        def OnBufferReady(self, p):
            Sink.n += 1
    pipe = k.TqPipeline(stream)
    sink = Sink()
    pipe.RegisterEventSink(sink)
    pipe.SetBufferSize(1 << 20)
    pipe.Start()
    dev.GetParameters().Get("AcquisitionStart").Execute()
    import time
    t = time.monotonic()
    while Sink.n < 3 and time.monotonic() - t < 10:
        time.sleep(0.01)
    print("frames", Sink.n >= 3, flush=True)
    # exit with the pipeline running
""")


def test_exit_while_a_pipeline_streams_to_a_python_sink():
    out = subprocess.run([sys.executable, "-c", EXIT], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert "frames True" in out.stdout
