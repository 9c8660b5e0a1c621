"""While a device streams on its schedule, every block id goes out, in order and whole: the
virtual camera (its own frame clock) and a Python software device (a source with a schedule of
its own). The receiver is a plain socket, so that what counts is what the device sent.
Addresses 127.0.73.x."""

import pytest

import kelo_python as k
from gev_devices import Receiver, software_device

RECEIVER = "127.0.73.2"


@pytest.fixture(params=["virtual camera", "software device"])
def paced_device(request, virtual_camera):
    if request.param == "virtual camera":
        ip = "127.0.73.11"
        virtual_camera(ip, "PACE1", "-W", "64", "-H", "48", "-r", "100")
        yield ip
        return
    ip = "127.0.73.12"
    with software_device(ip, 0.01):
        yield ip


def test_paced_stream_sends_every_block_id_in_order_and_whole(paced_device):
    dev = k.TqDeviceGEV()
    assert dev.Connect(paced_device).IsOK()
    rx = Receiver(RECEIVER)
    try:
        assert dev.SetStreamDestination(RECEIVER, rx.port).IsOK()
        assert dev.GetParameters().Get("AcquisitionStart").Execute().IsOK()
        packets = list(rx.packets(1.5))
    finally:
        dev.GetParameters().Get("AcquisitionStop").Execute()
        rx.close()
        dev.Disconnect()
    leaders = [b for b, _, fmt in packets if fmt == 1]
    assert len(leaders) >= 20, len(leaders)
    assert leaders == list(range(leaders[0], leaders[0] + len(leaders)))
    # Every block but the one the stop may cut: leader, data and trailer, each packet once.
    by_block = {}
    for b, pid, fmt in packets:
        by_block.setdefault(b, []).append((pid, fmt))
    for b in leaders[:-1]:
        got = by_block[b]
        assert got[0] == (0, 1) and got[-1][1] == 2, (b, got[:2], got[-1:])
        assert [pid for pid, _ in got] == list(range(len(got))), b
