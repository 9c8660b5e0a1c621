"""Only the controlling application steers a GigE Vision device: the virtual camera and a Python
software device, controlled by our TqDeviceGEV from 127.0.0.1, against a stranger with raw GVCP
from a second loopback address. Addresses 127.0.72.x."""

import socket
import struct
import subprocess
import sys
import textwrap
import time

import pytest

import kelo_python as k

HEARTBEAT = 0x0938
CCP = 0x0A00
SCDA0, SCP0 = 0x0D18, 0x0D00
STRANGER = "127.0.72.9"
RECEIVER = "127.0.72.2"

SOFT_DEVICE = textwrap.dedent("""
    import collections, os, sys, time
    import kelo_python as k

    class Source(k.TqStreamingChannelSourceDefault):
        def __init__(self):
            super().__init__(64, 48, k.TqPixelMono8, 8)
            self.queue = collections.deque()
        def QueueBuffer(self, buf):
            self.queue.append(buf)
            return k.TQ_OK
        def RetrieveBuffer(self, slot):
            time.sleep(0.01)
            if not self.queue:
                return (k.TQ_TIMEOUT, None)
            return (k.TQ_OK, self.queue.popleft())
        def AbortQueuedBuffers(self):
            pass

    source = Source()
    device = k.TqSoftDeviceGEV()
    assert device.AddStream(source).IsOK()
    os.environ["KELO_SOFTDEVICE_ADDRESS"] = sys.argv[1]
    r = device.Start("00:00:00:00:00:00")
    print("ready" if r.IsOK() else "failed %d" % r.GetCode(), flush=True)
    sys.stdin.read()
    device.Stop()
""")


@pytest.fixture(params=["virtual camera", "software device"])
def device_ip(request, virtual_camera, peers):
    if request.param == "virtual camera":
        ip = "127.0.72.11"
        virtual_camera(ip, "SEC01", "-W", "64", "-H", "48", "-r", "20")
        yield ip
        return
    ip = "127.0.72.12"
    p = subprocess.Popen([sys.executable, "-c", SOFT_DEVICE, ip], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    try:
        line = p.stdout.readline()
        assert line.strip() == "ready", line
        yield ip
    finally:
        p.stdin.close()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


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


class Receiver:
    """The stream's destination: a socket of its own on RECEIVER."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((RECEIVER, 0))
        self.port = self.sock.getsockname()[1]

    def packets(self, wait):
        """(block id, packet id, format) of each GVSP packet arriving within wait seconds, but
        for those that only report an error status."""
        end = time.monotonic() + wait
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return
            if not data[0] & 0x80:
                yield struct.unpack(">H", data[2:4])[0], int.from_bytes(data[5:8], "big"), data[4] & 0x7F

    def next_block(self):
        """Waits for a block to end: its id and its packet count (leader, data, trailer)."""
        seen = {}
        for block, pid, fmt in self.packets(5):
            seen[block] = seen.get(block, 0) + 1
            if fmt == 2 and seen[block] == pid + 1:   # the trailer of a whole block
                return block, pid + 1
        raise AssertionError("no whole block arrived")

    def close(self):
        self.sock.close()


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
    rx = Receiver()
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
