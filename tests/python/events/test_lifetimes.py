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


def test_serial_port_outliving_its_adapter(py_subprocess, build_dir):
    """A port still open when its adapter is collected is closed by the adapter: it answers
    'not connected' and its own collection (here after the adapter's) touches nothing."""
    from events_helpers import camera_exe, start_camera, stop_camera
    import os
    if not os.access(camera_exe(build_dir), os.X_OK):
        pytest.skip("the virtual camera is not built")
    p = start_camera(build_dir, "127.0.0.150")
    try:
        r = py_subprocess("""
            import gc
            import kelo_python as k, _kelo_python as m
            dev = k.TqDeviceGEV()
            assert dev.Connect("127.0.0.150").IsOK()
            a = k.TqDeviceAdapter(dev)
            sp = k.TqDeviceSerialPort()
            assert sp.Open(a, m.TqDeviceSerial0).IsOK()
            del a
            gc.collect()
            nc = m.TQ_NOT_CONNECTED
            print(sp.IsOpened(), sp.Write([1, 2, 3])[0].GetCode() == nc, sp.Read(4, 10)[0].GetCode() == nc,
                  sp.Close().GetCode() == nc)
            a = k.TqDeviceAdapter(dev)   # the UART was switched off: it opens again
            print(sp.Open(a, m.TqDeviceSerial0).IsOK())
            del a
            gc.collect()
            del sp
            gc.collect()
            dev.Disconnect()
            print("done")
        """)
    finally:
        stop_camera(p)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["False True True True", "True", "done"], r.stderr
