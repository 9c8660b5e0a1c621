"""Only the controlling application steers a GigE Vision device: the virtual camera and a Python
software device, controlled by our TqDeviceGEV from 127.0.0.1, against a stranger with raw GVCP
from a second loopback address. Addresses 127.0.72.x."""

import socket
import struct
import time

import pytest

import kelo_python as k
from gev_devices import Receiver, software_device

HEARTBEAT = 0x0938
CCP = 0x0A00
SCDA0, SCP0 = 0x0D18, 0x0D00
STRANGER = "127.0.72.9"
RECEIVER = "127.0.72.2"

@pytest.fixture(params=["virtual camera", "software device"])
def device_ip(request, virtual_camera, peers):
    if request.param == "virtual camera":
        ip = "127.0.72.11"
        virtual_camera(ip, "SEC01", "-W", "64", "-H", "48", "-r", "20")
        yield ip
        return
    ip = "127.0.72.12"
    with software_device(ip):
        yield ip


class Raw:
    """GVCP commands by hand from a socket of its own."""

    def __init__(self, device, local=STRANGER):
        self.device = (device, 3956)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((local, 0))
        self.sock.settimeout(0.5)
        self.req = 0

    def command(self, code, payload, ack=True):
        self.req += 1
        self.sock.sendto(struct.pack(">BBHHH", 0x42, 1 if ack else 0, code, len(payload), self.req) + payload,
                         self.device)
        if not ack:
            return None
        while True:
            data = self.sock.recv(2048)
            status, _, _, req = struct.unpack(">HHHH", data[:8])
            if req == self.req:
                return status, data[8:]

    def read(self, address):
        status, payload = self.command(0x0080, struct.pack(">I", address))
        assert status == 0, hex(status)
        return struct.unpack(">I", payload[:4])[0]

    def write(self, address, value):
        return self.command(0x0082, struct.pack(">II", address, value))[0]

    def resend(self, block, first, last):
        self.command(0x0040, struct.pack(">HHII", 0, block, first, last), ack=False)

    def close(self):
        self.sock.close()


def connect(ip, heartbeat_ms=None):
    dev = k.TqDeviceGEV()
    if heartbeat_ms is not None:
        assert dev.GetCommunicationParameters().SetIntegerValue("HeartbeatTimeout", heartbeat_ms).IsOK()
    r = dev.Connect(ip)
    assert r.IsOK(), r.GetCodeString()
    return dev


def test_planted_heartbeat_timeout_is_replaced_by_ours_and_reset_when_control_ends(device_ip):
    stranger = Raw(device_ip)
    try:
        # Nobody holds control: any host may write it (open access).
        assert stranger.write(HEARTBEAT, 0xFFFFFFFF) == 0
        assert stranger.read(HEARTBEAT) == 0xFFFFFFFF
        dev = connect(device_ip, heartbeat_ms=5000)
        assert dev.ReadRegister(HEARTBEAT)[1] == 5000
        assert stranger.write(HEARTBEAT, 0xFFFFFFFF) == 0x8006   # ACCESS_DENIED
        assert dev.Disconnect().IsOK()
        assert stranger.read(HEARTBEAT) == 3000

        # A controller that vanishes: its time-out runs out, and the device is free again with
        # its default.
        assert stranger.write(CCP, 2) == 0
        assert stranger.write(HEARTBEAT, 1000) == 0
        observer = Raw(device_ip, local="127.0.72.8")
        end = time.monotonic() + 5
        while observer.read(CCP) and time.monotonic() < end:
            time.sleep(0.1)
        assert observer.read(CCP) == 0
        assert observer.read(HEARTBEAT) == 3000
        observer.close()
    finally:
        stranger.close()


def test_packet_resend_only_for_the_controller_and_the_receiver_and_within_the_block(device_ip):
    dev = connect(device_ip)
    rx = Receiver(RECEIVER)
    askers = {"stranger": Raw(device_ip), "receiver": Raw(device_ip, local=RECEIVER),
              "controller": Raw(device_ip, local="127.0.0.1")}
    try:
        assert dev.SetStreamDestination(RECEIVER, rx.port).IsOK()
        assert dev.GetParameters().Get("AcquisitionStart").Execute().IsOK()
        # Each request names a block that has just ended (still within the device's resend
        # window); the packets that come back are those the device resent.
        cases = [("stranger", 1, 1, lambda n: []),
                 ("stranger", 0, 0xFFFFFF, lambda n: []),
                 ("receiver", 1, 1, lambda n: [1]),
                 ("controller", 0, 0, lambda n: [0]),
                 # A range past the block's end is cut at its trailer; one wholly past it sends nothing.
                 ("receiver", 1, 0xFFFFFF, lambda n: list(range(1, n))),
                 ("receiver", 1000, 2000, lambda n: [])]
        for who, first, last, expect in cases:
            block, count = rx.next_block()
            assert count >= 3
            askers[who].resend(block, first, last)
            resent = sorted(pid for b, pid, _ in rx.packets(0.3) if b == block)
            assert resent == expect(count), (who, first, last, count)
    finally:
        dev.GetParameters().Get("AcquisitionStop").Execute()
        for r in askers.values():
            r.close()
        rx.close()
        dev.Disconnect()
