"""Thread priorities of the stream receivers and the pipeline, read back from the system: a
setting made before the thread starts applies when it starts, one made while it runs applies at
once, and a restarted thread keeps it. Addresses 127.0.93.x."""

import gc
import os

import kelo_python as k
import _kelo_python as m

from stream_helpers import acquisition, connect

OTHER, FIFO = os.SCHED_OTHER, os.SCHED_FIFO


def test_gige_vision_receiver_and_pipeline_threads(camera, realtime, scheduling):
    gc.collect()
    assert scheduling("tq-gvsp-rx", []) == [] and scheduling("tq-pipeline", []) == []
    ip = camera("127.0.93.1", "-W", "64", "-H", "48", "-r", "100")
    dev = connect(ip)
    s = k.TqStreamGEV()
    assert s.SetUserModeDataReceiverThreadPriority(1).IsOK()       # before Open
    assert s.Open(ip, 0).IsOK()
    assert scheduling("tq-gvsp-rx", [(FIFO, 1)]) == [(FIFO, 1)]
    assert s.SetUserModeDataReceiverThreadPriority(2).IsOK()       # while it runs
    assert scheduling("tq-gvsp-rx") == [(FIFO, 2)]
    assert s.GetUserModeDataReceiverThreadPriority() == 2

    pipe = k.TqPipeline(s)
    assert pipe.SetBufferHandlingThreadPriority(1).IsOK()          # before Start
    assert pipe.SetBufferCount(4).IsOK()
    assert dev.SetStreamDestination(s.GetLocalIPAddress(), s.GetLocalPort()).IsOK()
    assert pipe.Start().IsOK()
    assert scheduling("tq-pipeline", [(FIFO, 1)]) == [(FIFO, 1)]
    acquisition(dev, True)
    r, buf, op = pipe.RetrieveNextBuffer(2000)
    assert r.IsOK() and op.IsOK()
    assert pipe.ReleaseBuffer(buf).IsOK()
    # Reset stops the buffer-handling thread and starts a new one, which takes the setting; the
    # stream's abort restarts the receiver thread, which keeps its own.
    assert pipe.Reset().IsOK()
    assert scheduling("tq-pipeline", [(FIFO, 1)]) == [(FIFO, 1)]
    assert scheduling("tq-gvsp-rx", [(FIFO, 2)]) == [(FIFO, 2)]
    assert pipe.SetBufferHandlingThreadPriority(0).IsOK()          # while it runs
    assert scheduling("tq-pipeline") == [(OTHER, 0)]
    assert s.SetUserModeDataReceiverThreadPriority(0).IsOK()
    assert scheduling("tq-gvsp-rx") == [(OTHER, 0)]
    acquisition(dev, False)
    assert pipe.Stop().IsOK()
    assert s.Close().IsOK()
    assert scheduling("tq-gvsp-rx", []) == [] and scheduling("tq-pipeline", []) == []
    k.TqDevice.Free(dev)


def test_rtp_receiver_thread(private_network, realtime, scheduling):
    gc.collect()
    s = k.TqStreamRTP()
    assert s.PrepareFor(64, 8, m.TqPixelMono8).IsOK()
    assert s.SetThreadPriority(1).IsOK()
    assert s.Open("127.0.93.2", 0).IsOK()
    assert scheduling("tq-rtp-rx", [(FIFO, 1)]) == [(FIFO, 1)]
    assert s.SetThreadPriority(3).IsOK()
    assert scheduling("tq-rtp-rx") == [(FIFO, 3)]
    assert s.SetThreadPriority(100).GetCode() == m.TQ_INVALID_PARAMETER
    assert s.GetThreadPriority() == 3
    assert s.Close().IsOK()
    assert scheduling("tq-rtp-rx", []) == []
