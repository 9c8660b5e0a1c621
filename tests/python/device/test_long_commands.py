"""A command the device takes long over is waited for: stopping a software device whose source
holds its buffer for half a second succeeds although the answer time-out is 100 ms and no retry
is allowed, since the device says it is still working (PENDING_ACK). Address 127.0.74.x."""

import time

import kelo_python as k
from gev_devices import Receiver, software_device

DEVICE, RECEIVER = "127.0.74.11", "127.0.74.2"


def test_stop_that_outlasts_the_answer_time_out_succeeds():
    with software_device(DEVICE, 0.5):
        dev = k.TqDeviceGEV()
        link = dev.GetCommunicationParameters()
        assert link.SetIntegerValue("AnswerTimeout", 100).IsOK()
        assert link.SetIntegerValue("CommandRetryCount", 0).IsOK()
        assert dev.Connect(DEVICE).IsOK()
        rx = Receiver(RECEIVER)
        try:
            assert dev.SetStreamDestination(RECEIVER, rx.port).IsOK()
            params = dev.GetParameters()
            assert params.Get("AcquisitionStart").Execute().IsOK()
            rx.next_block()
            t = time.monotonic()
            r = params.Get("AcquisitionStop").Execute()
            took = time.monotonic() - t
            assert r.IsOK(), (r.GetCodeString().GetAscii(), took)
        finally:
            rx.close()
            dev.Disconnect()
