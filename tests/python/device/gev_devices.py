"""GigE Vision devices for the device tests: a Python software device in a process of its own,
and a stream receiver that sees the packets themselves."""

import contextlib
import socket
import struct
import subprocess
import sys
import textwrap
import time

SOFT_DEVICE = textwrap.dedent("""
    import collections, os, sys, time
    import kelo_python as k

    class Source(k.TqStreamingChannelSourceDefault):
        def __init__(self, interval):
            super().__init__(64, 48, k.TqPixelMono8, 8)
            self.queue = collections.deque()
            self.interval = interval
            self.due = None
        def OnStreamingStart(self):
            k.TqStreamingChannelSourceDefault.OnStreamingStart(self)
            self.due = None
        def QueueBuffer(self, buf):
            self.queue.append(buf)
            return k.TQ_OK
        def RetrieveBuffer(self, slot):
            now = time.monotonic()
            self.due = now if self.due is None else self.due + self.interval
            if self.due > now:
                time.sleep(self.due - now)
            if not self.queue:
                return (k.TQ_TIMEOUT, None)
            return (k.TQ_OK, self.queue.popleft())
        def AbortQueuedBuffers(self):
            pass

    source = Source(float(sys.argv[2]))
    device = k.TqSoftDeviceGEV()
    assert device.AddStream(source).IsOK()
    os.environ["KELO_SOFTDEVICE_ADDRESS"] = sys.argv[1]
    r = device.Start("00:00:00:00:00:00")
    print("ready" if r.IsOK() else "failed %d" % r.GetCode(), flush=True)
    sys.stdin.read()
    device.Stop()
""")


@contextlib.contextmanager
def software_device(ip, interval=0.01):
    """A TqSoftDeviceGEV at ip whose channel source hands out a 64x48 Mono8 buffer every
    interval seconds, on a schedule of its own (absolute times)."""
    p = subprocess.Popen([sys.executable, "-c", SOFT_DEVICE, ip, str(interval)], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    try:
        line = p.stdout.readline()
        assert line.strip() == "ready", line
        yield p
    finally:
        p.stdin.close()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class Receiver:
    """The stream's destination: a socket of its own on address."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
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
