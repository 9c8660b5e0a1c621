"""The priorities of a device's heartbeat, interrupt-link (message channel) and interrupt-queue
threads, read back from the system. Addresses 127.0.94.x."""

import gc
import os

import kelo_python as k
import _kelo_python as m

OTHER, FIFO = os.SCHED_OTHER, os.SCHED_FIFO
THREADS = (("Heartbeat", "tq-heartbeat"), ("InterruptLink", "tq-message-rx"),
           ("InterruptQueue", "tq-event-queue"))


def test_device_threads_take_their_priorities(virtual_camera, realtime, scheduling):
    gc.collect()
    assert all(scheduling(name, []) == [] for _, name in THREADS)
    virtual_camera("127.0.94.1", "P94THREADS")
    dev = k.TqDeviceGEV()
    # Before Connect: each thread takes its own setting when it starts.
    for prio, (what, _) in enumerate(THREADS, 1):
        assert getattr(dev, "Set%sThreadPriority" % what)(prio).IsOK()
    assert dev.Connect("127.0.94.1").IsOK()
    for prio, (_, name) in enumerate(THREADS, 1):
        assert scheduling(name, [(FIFO, prio)]) == [(FIFO, prio)], name
    # While connected: applied at once, each to its own thread only.
    assert dev.SetInterruptLinkThreadPriority(0).IsOK()
    assert scheduling("tq-message-rx") == [(OTHER, 0)]
    assert scheduling("tq-heartbeat") == [(FIFO, 1)] and scheduling("tq-event-queue") == [(FIFO, 3)]
    assert dev.SetHeartbeatThreadPriority(100).GetCode() == m.TQ_INVALID_PARAMETER
    assert dev.GetHeartbeatThreadPriority() == 1
    assert dev.Disconnect().IsOK()
    assert all(scheduling(name, []) == [] for _, name in THREADS)
    # A new connection starts new threads under the same settings.
    assert dev.Connect("127.0.94.1").IsOK()
    assert scheduling("tq-heartbeat", [(FIFO, 1)]) == [(FIFO, 1)]
    assert scheduling("tq-message-rx", [(OTHER, 0)]) == [(OTHER, 0)]
    assert dev.Disconnect().IsOK()
