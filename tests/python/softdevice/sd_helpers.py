"""Helpers of the software device suites: a device served on a loopback address of its own, and
the independent peer's programs run as subprocesses against it."""

import collections
import contextlib
import os
import subprocess
import textwrap
import time

import kelo_python as k

PEER_PYTHON = "/usr/bin/python3"
LOOPBACK_MAC = "00:00:00:00:00:00"


def peer_env():
    """The environment of a peer program: no sanitizer preloaded into it."""
    env = {key: value for key, value in os.environ.items() if key not in ("LD_PRELOAD", "PYTHONPATH")}
    env.pop("ASAN_OPTIONS", None)
    return env


def arv_control(address, *names, timeout=60):
    """arv-tool-0.8 control: {name: value text} of each feature or 'R[0x...]' register read."""
    out = subprocess.run(["arv-tool-0.8", "-a", address, "control", *names], capture_output=True, text=True,
                         timeout=timeout, env=peer_env())
    values = {}
    for line in out.stdout.splitlines():
        if " = " in line:
            key, value = line.split(" = ", 1)
            values[key.strip()] = value.strip()
    return values, out


def arv_genicam(address, timeout=60):
    out = subprocess.run(["arv-tool-0.8", "-a", address, "genicam"], capture_output=True, text=True,
                         timeout=timeout, env=peer_env())
    return out.stdout


GRAB = textwrap.dedent("""
    import sys, gi
    gi.require_version('Aravis', '0.8')
    from gi.repository import Aravis
    addr, count = sys.argv[1], int(sys.argv[2])
    cam = Aravis.Camera.new(addr)
    cam.gv_set_packet_size(1400)
    payload = cam.get_payload()
    stream = cam.create_stream(None, None)
    for _ in range(8):
        stream.push_buffer(Aravis.Buffer.new_allocate(payload))
    cam.start_acquisition()
    got = 0
    tries = 0
    while got < count and tries < 40:
        tries += 1
        buf = stream.timeout_pop_buffer(3000000)
        if buf is None:
            continue
        if buf.get_status() == Aravis.BufferStatus.SUCCESS:
            data = buf.get_data()
            print("FRAME %d %d %d %s" % (buf.get_image_width(), buf.get_image_height(), len(data), data.hex()))
            got += 1
        stream.push_buffer(buf)
    cam.stop_acquisition()
    print("DONE %d" % got)
""")


def grab(address, count, timeout=120):
    """Frames received by the peer's acquisition: a list of (width, height, bytes)."""
    out = subprocess.run([PEER_PYTHON, "-c", GRAB, address, str(count)], capture_output=True, text=True,
                         timeout=timeout, env=peer_env())
    frames = []
    for line in out.stdout.splitlines():
        if line.startswith("FRAME "):
            _, w, h, n, data = line.split(" ")
            frames.append((int(w), int(h), bytes.fromhex(data)))
    return frames, out


@contextlib.contextmanager
def running(device, address):
    """Starts the device on the loopback address; stops it on the way out."""
    os.environ["KELO_SOFTDEVICE_ADDRESS"] = address
    result = device.Start(LOOPBACK_MAC)
    try:
        assert result.IsOK(), result.GetDescription() if hasattr(result, "GetDescription") else result.GetCode()
        yield device
    finally:
        device.Stop()


class QueueSource(k.TqStreamingChannelSourceDefault):
    """A default source that hands its queued buffers back, each image filled with pattern(frame)
    (an array of the image's shape) and frame counting up, about one every 20 ms."""

    def __init__(self, width, height, pixel, pattern):
        super().__init__(width, height, pixel, 4)
        self.queue = collections.deque()
        self.frame = 0
        self.pattern = pattern

    def QueueBuffer(self, buf):
        self.queue.append(buf)
        return k.TQ_OK

    def RetrieveBuffer(self, slot):
        if not self.queue:
            time.sleep(0.01)
            return (k.TQ_TIMEOUT, None)
        buf = self.queue.popleft()
        pixels = buf.GetImage().GetDataPointer()
        pixels[:] = self.pattern(self.frame).reshape(pixels.shape)
        self.frame += 1
        time.sleep(0.01)
        return (k.TQ_OK, buf)

    def AbortQueuedBuffers(self):
        pass
