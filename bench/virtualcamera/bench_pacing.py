#!/usr/bin/python3
"""Camera pacing: the frame rate a device keeps against the rate it is set to, and the block ids
its receivers miss. Devices: our virtual camera (its AcquisitionFrameRate feature) and a Python
software device (TqSoftDeviceGEV) whose channel source hands out its frames on a schedule of its
own. Receivers: a plain socket that only checks each block's packets (what the device sent), ours
(the module's TqStream) and the independent peer's (its Python bindings; as root it reads
through a packet ring by default, and a second row runs it on an ordinary socket).

The measured rate is the least-squares slope of each frame's arrival time over its block id, so
that neither the first frame's latency nor a missing frame bends it; gaps count the ids between
the first and the last frame that did not arrive whole. Rounds interleave every device, rate and
receiver; a figure is the median of its rounds, with its spread. Goal: the measured rate within
0.5 % of the set rate, no gaps. Runs itself inside a private network namespace.

    bench/virtualcamera/bench_pacing.py [BUILD_DIR] [--rounds N] [--seconds S]
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CAMERA_IP, SOFT_IP = "127.0.92.1", "127.0.92.2"
CONFIGS = [(30.0, 1920, 1080), (60.0, 1920, 1080), (100.0, 640, 480)]

# Frames: (block id, arrival time) of whole frames, and the count of those that were not.
FIT = r'''
def fit(frames, bad):
    ids, t, last = [], [], None
    base = 0
    for block, at in frames:
        if last is not None and block < last:
            base += 65535          # 16-bit ids wrap 65535 -> 1
        last = block
        ids.append(base + block)
        t.append(at)
    n = len(ids)
    if n < 3:
        return {"frames": n, "rate": 0.0, "gaps": 0, "bad": bad}
    mx, my = sum(ids) / n, sum(t) / n
    slope = sum((x - mx) * (y - my) for x, y in zip(ids, t)) / sum((x - mx) ** 2 for x in ids)
    return {"frames": n, "rate": 1.0 / slope, "gaps": ids[-1] - ids[0] + 1 - n, "bad": bad}
'''

OURS = FIT + r'''
import sys, time, json
import kelo_python as k
ip, rate, w, h, secs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
r, dev = k.TqDevice.CreateAndConnect(ip)
assert r.IsOK(), r.GetCodeString()
p = dev.GetParameters()
if p.Get("AcquisitionFrameRate") is not None:
    assert p.SetFloatValue("AcquisitionFrameRate", rate).IsOK()
assert p.SetIntegerValue("Width", w).IsOK() and p.SetIntegerValue("Height", h).IsOK()
r, stream = k.TqStream.CreateAndOpen(ip)
assert r.IsOK()
assert dev.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()
payload = dev.GetPayloadSize()
buffers = [k.TqBuffer() for _ in range(16)]
for b in buffers:
    b.Alloc(payload)
    stream.QueueBuffer(b)
assert p.Get("AcquisitionStart").Execute().IsOK()
frames, bad = [], 0
end = time.monotonic() + secs
while time.monotonic() < end:
    r, buf, op = stream.RetrieveBuffer(500)
    if not r.IsOK():
        continue
    if op.IsOK():
        frames.append((buf.GetBlockID(), time.perf_counter()))
    else:
        bad += 1
    stream.QueueBuffer(buf)
p.Get("AcquisitionStop").Execute()
stream.Close()
dev.Disconnect()
print(json.dumps(fit(frames, bad)))
'''

# What the device sent, seen by a plain socket: a block counts when its leader, every packet and
# its trailer arrived; its time is its trailer's.
RAW = FIT + r'''
import socket, sys, time, json
import kelo_python as k
ip, rate, w, h, secs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
r, dev = k.TqDevice.CreateAndConnect(ip)
assert r.IsOK(), r.GetCodeString()
p = dev.GetParameters()
if p.Get("AcquisitionFrameRate") is not None:
    assert p.SetFloatValue("AcquisitionFrameRate", rate).IsOK()
assert p.SetIntegerValue("Width", w).IsOK() and p.SetIntegerValue("Height", h).IsOK()
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
sock.bind(("127.0.0.1", 0))
sock.settimeout(0.5)
assert dev.SetStreamDestination("127.0.0.1", sock.getsockname()[1]).IsOK()
assert p.Get("AcquisitionStart").Execute().IsOK()
frames, bad, counts = [], 0, {}
end = time.monotonic() + secs
while time.monotonic() < end:
    try:
        data = sock.recv(65536)
    except socket.timeout:
        continue
    block, pid, fmt = int.from_bytes(data[2:4], "big"), int.from_bytes(data[5:8], "big"), data[4] & 0x7F
    counts[block] = counts.get(block, 0) + 1
    if fmt == 2:
        if counts.pop(block) == pid + 1:
            frames.append((block, time.perf_counter()))
        else:
            bad += 1
p.Get("AcquisitionStop").Execute()
dev.Disconnect()
print(json.dumps(fit(frames, bad)))
'''

PEER = FIT + r'''
import sys, time, json
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
ip, rate, w, h, secs, sockets = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == "1"
cam = Aravis.Camera.new(ip)
d = cam.get_device()
try:
    d.set_float_feature_value("AcquisitionFrameRate", rate)
except Exception:
    pass            # a device without the feature keeps its own schedule
cam.set_region(0, 0, w, h)
if sockets:
    d.set_stream_options(Aravis.GvStreamOption.PACKET_SOCKET_DISABLED)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
for _ in range(16):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
cam.start_acquisition()
frames, bad = [], 0
end = time.monotonic() + secs
while time.monotonic() < end:
    buf = stream.timeout_pop_buffer(500000)
    if buf is None:
        continue
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        frames.append((buf.get_frame_id(), time.perf_counter()))
    else:
        bad += 1
    stream.push_buffer(buf)
cam.stop_acquisition()
print(json.dumps(fit(frames, bad)))
'''

# The software device: a Python channel source that hands out each queued buffer at the time
# its schedule gives (start + k / rate), as an application's own camera would.
SOFT_DEVICE = r'''
import collections, os, sys, time
import kelo_python as k

class Source(k.TqStreamingChannelSourceDefault):
    def __init__(self):
        super().__init__(640, 480, k.TqPixelMono8, 16)
        self.queue = collections.deque()
        self.start = None
        self.index = 0
        self.rate = 30.0
    def OnStreamingStart(self):
        k.TqStreamingChannelSourceDefault.OnStreamingStart(self)
        with open(sys.argv[2]) as f:
            self.rate = float(f.read())
        self.start, self.index = None, 0
    def QueueBuffer(self, buf):
        self.queue.append(buf)
        return k.TQ_OK
    def RetrieveBuffer(self, slot):
        if not self.queue:
            time.sleep(0.001)
            return (k.TQ_TIMEOUT, None)
        now = time.monotonic()
        if self.start is None:
            self.start = now
        due = self.start + self.index / self.rate
        if due > now:
            time.sleep(due - now)
        self.index += 1
        return (k.TQ_OK, self.queue.popleft())
    def AbortQueuedBuffers(self):
        pass

source = Source()
device = k.TqSoftDeviceGEV()
assert device.AddStream(source).IsOK()
os.environ["KELO_SOFTDEVICE_ADDRESS"] = sys.argv[1]
r = device.Start("00:00:00:00:00:00")
print("ready" if r.IsOK() else "failed", flush=True)
sys.stdin.read()
device.Stop()
'''


def isolated():
    try:
        out = subprocess.run(["ip", "-o", "link", "show"], stdout=subprocess.PIPE, text=True).stdout
    except FileNotFoundError:
        return False
    return [l.split(":")[1].strip() for l in out.splitlines()] == ["lo"]


def stop(p):
    if p.stdin:
        p.stdin.close()
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def run(cmd, env, timeout):
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
    line = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if not line:
        return {"error": (out.stderr or out.stdout)[-300:]}
    return json.loads(line[-1])


def main():
    args = sys.argv[1:]
    opts = {"--rounds": 3, "--seconds": 6}
    for name in list(opts):
        if name in args:
            i = args.index(name)
            opts[name] = float(args[i + 1])
            del args[i:i + 2]
    build = os.path.abspath(args[0]) if args else os.path.join(TOP, "build")
    if not isolated():
        os.execvp("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__), build,
                              "--rounds", str(opts["--rounds"]), "--seconds", str(opts["--seconds"])])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), KELO_BUILD_DIR=build)
    peer_env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    rate_file = "/tmp/kelo_bench_pacing_rate.%d" % os.getpid()
    camera = subprocess.Popen([os.path.join(build, "bin", "kelo-virtual-camera"), "-a", CAMERA_IP],
                              stdout=subprocess.PIPE, text=True)
    soft = subprocess.Popen(["/usr/bin/python3", "-c", SOFT_DEVICE, SOFT_IP, rate_file], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    secs = opts["--seconds"]
    devices = [("virtual camera", CAMERA_IP), ("software device", SOFT_IP)]
    receivers = [("device (socket)", False), ("ours", False), ("peer, packet ring", False), ("peer, sockets", True)]
    results = {}
    try:
        for p in (camera, soft):
            if "ready" not in p.stdout.readline():
                sys.exit("a device did not start")
        for rnd in range(int(opts["--rounds"])):
            for dev, ip in (devices if rnd % 2 == 0 else devices[::-1]):
                for rate, w, h in CONFIGS:
                    if dev == "software device":
                        w, h = 640, 480       # the Python source sends its buffers as they are
                        with open(rate_file, "w") as f:
                            f.write(str(rate))
                    for name, sockets in (receivers if rnd % 2 == 0 else receivers[::-1]):
                        if name in ("ours", "device (socket)"):
                            r = run(["/usr/bin/python3", "-c", OURS if name == "ours" else RAW, ip, str(rate),
                                     str(w), str(h), str(secs)], env, secs + 60)
                        else:
                            r = run(["/usr/bin/python3", "-c", PEER, ip, str(rate), str(w), str(h), str(secs),
                                     "1" if sockets else "0"], peer_env, secs + 60)
                        results.setdefault((dev, rate, w, h, name), []).append(r)
    finally:
        stop(camera)
        stop(soft)
        if os.path.exists(rate_file):
            os.unlink(rate_file)
    print("Pacing on loopback, %d rounds of %g s; rate = median of the rounds (spread), goal: "
          "measured / set within 1 +- 0.005 and no gaps" % (opts["--rounds"], secs))
    print("%-16s %6s %10s %-18s %9s %8s %16s %6s %6s" % ("device", "set", "size", "receiver", "measured", "ratio",
                                                         "ratio spread", "gaps", "bad"))
    for (dev, rate, w, h, name), rs in results.items():
        good = [r for r in rs if "error" not in r and r["rate"]]
        if not good:
            print("%-16s %6.1f %10s %-18s error: %s" % (dev, rate, "%dx%d" % (w, h), name, rs[0].get("error", "")))
            continue
        rates = [r["rate"] for r in good]
        print("%-16s %6.1f %10s %-18s %9.3f %8.4f %7.4f..%7.4f %6d %6d" % (
            dev, rate, "%dx%d" % (w, h), name, statistics.median(rates), statistics.median(rates) / rate,
            min(rates) / rate, max(rates) / rate, sum(r["gaps"] for r in good), sum(r["bad"] for r in good)))


if __name__ == "__main__":
    main()
