"""Frame-end events of the virtual camera on the GigE Vision message channel, seen by a scripted
controller written from the standard's packet layouts. Runs inside the private network
namespace of the test scripts, on its own 127.0.67.x address."""
import os
import socket
import struct
import subprocess

import pytest

BUILD = os.environ.get("KELO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CAMERA = os.path.join(BUILD, "bin", "kelo-virtual-camera")
ADDRESS = "127.0.67.200"

pytestmark = pytest.mark.skipif(not os.path.exists(CAMERA), reason="kelo-virtual-camera is not built")

CCP, MCP, MCDA, SCP0, SCDA0 = 0x0A00, 0x0B00, 0x0B10, 0x0D00, 0x0D18
ACQ_START, ACQ_STOP, EVENT_NOTIFICATION = 0xB01C, 0xB020, 0xC020


class Controller:
    def __init__(self, address):
        self.device = (address, 3956)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2)
        self.req = 0

    def write(self, address, value):
        self.req += 1
        self.sock.sendto(struct.pack(">BBHHHII", 0x42, 1, 0x82, 8, self.req, address, value), self.device)
        status, ack, _, req = struct.unpack(">HHHH", self.sock.recv(1000)[:8])
        assert (ack, req) == (0x83, self.req)
        return status


@pytest.fixture
def camera():
    proc = subprocess.Popen([CAMERA, "-a", ADDRESS, "-r", "50"], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == f"ready {ADDRESS}"
    yield
    proc.terminate()
    assert proc.wait(timeout=10) == 0


def test_frame_end_events_carry_the_frame_index(camera):
    ctl = Controller(ADDRESS)
    messages = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    messages.bind(("127.0.0.1", 0))
    messages.settimeout(3)
    stream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stream.bind(("127.0.0.1", 0))
    assert ctl.write(CCP, 2) == 0
    assert ctl.write(MCDA, 0x7F000001) == 0
    assert ctl.write(MCP, messages.getsockname()[1]) == 0
    assert ctl.write(EVENT_NOTIFICATION, 1) == 0
    assert ctl.write(SCDA0, 0x7F000001) == 0
    assert ctl.write(SCP0, stream.getsockname()[1]) == 0
    assert ctl.write(ACQ_START, 1) == 0
    frames = []
    while len(frames) < 3:
        data, sender = messages.recvfrom(1000)
        key, flags, command, length, req = struct.unpack(">BBHHH", data[:8])
        assert (key, command, length) == (0x42, 0xC2, 24)      # EVENTDATA: 16-byte header + 8 bytes
        _, event_id, channel, block = struct.unpack(">HHHH", data[8:16])
        assert (event_id, channel) == (0x9001, 0)
        frames.append(struct.unpack("<Q", data[24:32])[0])
        if flags & 1:
            messages.sendto(struct.pack(">HHHH", 0, 0xC3, 0, req), sender)
    assert frames == list(range(frames[0], frames[0] + 3))
    assert ctl.write(ACQ_STOP, 1) == 0
    assert ctl.write(CCP, 0) == 0
