"""Lifetimes between a device, its sinks and an adapter over it, on a simulated USB3 Vision
camera: an adapter collected after its device was freed touches nothing of it, and a sink
deleted while the device calls it waits for that call and receives nothing afterwards. Each
case runs in its own interpreter, since the fault would crash it."""

import pytest

from events_helpers import only_loopback

SIM = {"KELO_SIM_DEVICES": "u3v:1"}


@pytest.fixture(autouse=True)
def _namespace():
    if not only_loopback():
        pytest.skip("needs a private network namespace (connecting looks for devices)")


@pytest.mark.parametrize("free", ["k.TqDevice.Free(dev)", "del dev"])
def test_adapter_outliving_its_device(py_subprocess, free):
    """Freed through the factory or by collecting its own wrapper, after the adapter watched a
    feature and was registered with the device: the adapter answers 'not connected' and its
    collection touches nothing."""
    make = ('r, dev = k.TqDevice.CreateAndConnect("U3V0001"); assert r.IsOK()' if "Free" in free else
            'dev = k.TqDeviceU3V(); assert dev.Connect("U3V0001").IsOK()')
    r = py_subprocess(f"""
        import gc
        import kelo_python as k, _kelo_python as m
        {make}
        a = k.TqDeviceAdapter(dev)
        assert a.RegisterGenInvalidator("Width").IsOK()
        assert dev.RegisterEventSink(a).IsOK()
        {free}
        gc.collect()
        nc = m.TQ_NOT_CONNECTED
        res, value = a.ReadRegister(0x30000)
        print(a.IsConnected(), a.IsUSB3Vision(), res.GetCode() == nc, value)
        print(a.WriteRegister(0x30000, 1).GetCode() == nc, a.GetUniqueID()[0].GetCode() == nc,
              a.RegisterGenInvalidator("Width").GetCode() == nc)
        del a
        gc.collect()
        print("done")
    """, env=SIM)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["False False True None", "True True True", "done"], r.stderr


def test_sink_deleted_during_a_call_waits_and_hears_nothing_more(py_subprocess):
    """The sink is deleted from the main thread while its OnEvent sleeps on the queue thread:
    the deletion returns after that call, and the event's GenICam half, due next on that thread,
    never reaches the sink."""
    r = py_subprocess("""
        import threading, time
        import numpy as np
        import kelo_python as k, _kelo_python as m

        started = threading.Event()
        log = []

        class Slow(k.TqDeviceEventSink):
            def OnEvent(self, *args):
                started.set()
                time.sleep(0.3)
                log.append("OnEvent done")

            def OnEventGenICam(self, *args):
                log.append("OnEventGenICam")

        dev = k.TqDeviceU3V()
        assert dev.Connect("U3V0001").IsOK()
        s = Slow()
        assert dev.RegisterEventSink(s).IsOK()
        assert dev.WriteMemory(0x2001C, np.array([5, 0, 0, 0], np.uint8)).IsOK()
        assert started.wait(5)
        m.delete_TqDeviceEventSink(s)
        log.append("deleted")
        assert dev.WaitForMessagingChannelIdle(2000).IsOK()
        time.sleep(0.1)
        print(log)
        dev.Disconnect()
    """, env=SIM)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["['OnEvent done', 'deleted']"], r.stderr
