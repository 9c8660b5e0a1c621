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


@pytest.mark.parametrize("ip", ["127.0.0.1", k.TqString("127.0.0.2")], ids=["str", "TqString"])
def test_driver_is_never_installed(ip):
    # None never passes as the flag to write into, whatever the address is given as
    with pytest.raises(TypeError) as e:
        m.TqStreamGEV_IsDriverInstalled(ip, None)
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


PATH_SCRIPT = textwrap.dedent(r"""
    import sys, kelo_python as k
    ip = sys.argv[1]
    r, dev = k.TqDevice.CreateAndConnect(ip)
    s = k.TqStreamGEV()
    assert s.Open(ip, 0).IsOK()
    assert dev.SetStreamDestination(s.GetLocalIPAddress(), s.GetLocalPort()).IsOK()
    bufs = [k.TqBuffer() for _ in range(4)]
    for b in bufs:
        b.Alloc(64 * 48)
        s.QueueBuffer(b)
    dev.GetParameters().Get("AcquisitionStart").Execute()
    ok = 0
    for _ in range(5):
        r, buf, op = s.RetrieveBuffer(3000)
        ok += r.IsOK() and op.IsOK()
        s.QueueBuffer(buf)
    dev.GetParameters().Get("AcquisitionStop").Execute()
    print(s.GetParameters().GetEnumValueString("ReceiverPath")[1], ok, flush=True)
    s.Close()
    print(s.GetParameters().GetEnumValueString("ReceiverPath")[1], flush=True)
    k.TqDevice.Free(dev)
""")


def net_raw_allowed():
    with open("/proc/self/status") as f:
        eff = [l for l in f if l.startswith("CapEff:")][0].split()[1]
    return bool(int(eff, 16) & (1 << 13))   # CAP_NET_RAW


@pytest.mark.parametrize("ring", [True, False], ids=["packet-ring", "socket"])
def test_the_receiver_reads_through_the_ring_when_it_may(camera, ring):
    if ring and not net_raw_allowed():
        pytest.skip("no CAP_NET_RAW here: the ring cannot be opened")
    ip = camera("127.0.80.2", "-W", "64", "-H", "48", "-r", "100")
    # Without CAP_NET_RAW the same stream falls back to its socket, silently.
    lead = [] if ring else ["setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"]
    out = subprocess.run(lead + [sys.executable, "-c", PATH_SCRIPT, ip], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["PacketRing" if ring else "Socket", "5", "None"]
