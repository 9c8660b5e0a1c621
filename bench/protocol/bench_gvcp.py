#!/usr/bin/python3
"""GVCP round trip on loopback: one register read and one feature read, by our SDK's client
(through the module: TqDeviceGEV.ReadRegister, TqGenParameterArray.GetIntegerValue) and by the
independent peer's client (its Python bindings: read_register, get_integer_feature_value), each
against the peer's fake camera and against our virtual camera.

This machine's wake-up latency changes from one second to the next, so both clients run in one
process, connected to the same device, and take turns: a round is one such process per device and
read, with alternating batches (whose order changes each time); its figure per client is the
median batch, in microseconds per read. Each figure printed is the median of its rounds, and the
ratio ours / peer is printed with its goal (at most 1.00) and its spread over the rounds, and
beside it the CPU time the calling thread spends per read. Every
read is one GVCP transaction: our node map keeps the fake camera's Width cached (its description
allows it), so our feature read there drops the cache first, which the figure includes. Runs
itself inside a private network namespace.

    bench/protocol/bench_gvcp.py [BUILD_DIR] [--rounds N] [--batches N] [--reads N]
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
FAKE_IP, OURS_IP = "127.0.91.1", "127.0.91.2"
REGISTER = 0x0938   # heartbeat time-out: every GigE Vision device has it

WORKER = r'''
import gc, json, statistics, sys, time
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
import kelo_python as k

ip, op, cached, batches, size = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4]), int(sys.argv[5])
dev = k.TqDeviceGEV()
r = dev.Connect(ip)
if not r.IsOK():
    raise RuntimeError("connect %s: %s" % (ip, r.GetCodeString()))
cam = Aravis.Camera.new(ip)
d = cam.get_device()
if op == "register":
    ours = lambda: dev.ReadRegister(REGISTER)
    peer = lambda: d.read_register(REGISTER)
else:
    params = dev.GetParameters()
    if cached:
        def ours():
            params.InvalidateCache()
            params.GetIntegerValue("Width")
    else:
        ours = lambda: params.GetIntegerValue("Width")
    peer = lambda: d.get_integer_feature_value("Width")
clients = {"ours": ours, "peer": peer}

def batch(fn):
    t, c = time.perf_counter(), time.thread_time()
    for _ in range(size):
        fn()
    return (time.perf_counter() - t) / size * 1e6, (time.thread_time() - c) / size * 1e6

for fn in clients.values():
    for _ in range(300):
        fn()
times = {name: [] for name in clients}
for i in range(batches):
    for name in (("ours", "peer") if i % 2 == 0 else ("peer", "ours")):
        times[name].append(batch(clients[name]))
print(json.dumps({name: [statistics.median(x[0] for x in v), statistics.median(x[1] for x in v)]
                  for name, v in times.items()}))
dev.Disconnect()
del peer, d, cam
gc.collect()
'''.replace("REGISTER", str(REGISTER))


def isolated():
    try:
        out = subprocess.run(["ip", "-o", "link", "show"], stdout=subprocess.PIPE, text=True).stdout
    except FileNotFoundError:
        return False
    return [l.split(":")[1].strip() for l in out.splitlines()] == ["lo"]


def start(cmd, ready):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if ready:
        if ready not in (p.stdout.readline() or ""):
            p.kill()
            sys.exit("%s did not start" % cmd[0])
    else:
        time.sleep(0.7)
    return p


def stop(p):
    p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def main():
    args = sys.argv[1:]
    opts = {"--rounds": 7, "--batches": 40, "--reads": 100}
    for name in list(opts):
        if name in args:
            i = args.index(name)
            opts[name] = int(args[i + 1])
            del args[i:i + 2]
    build = os.path.abspath(args[0]) if args else os.path.join(TOP, "build")
    if not isolated():
        os.execvp("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__), build] +
                  [str(x) for name, value in opts.items() for x in (name, value)])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for ip in (FAKE_IP, OURS_IP):
        subprocess.run(["ip", "addr", "add", ip + "/8", "dev", "lo"], check=True)
    camera = os.path.join(build, "bin", "kelo-virtual-camera")
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), KELO_BUILD_DIR=build)
    devices = {"peer's fake camera": (FAKE_IP, True), "our virtual camera": (OURS_IP, False)}
    procs = [start(["arv-fake-gv-camera-0.8", "-i", FAKE_IP], None),
             start([camera, "-a", OURS_IP], "ready")]
    pairs = [(dev, op) for dev in devices for op in ("register", "feature")]
    times = {(dev, op, client): [] for dev, op in pairs for client in ("ours", "peer")}
    cpus = {key: [] for key in times}
    try:
        for rnd in range(opts["--rounds"]):
            for dev, op in (pairs if rnd % 2 == 0 else pairs[::-1]):
                ip, cached = devices[dev]
                out = subprocess.run(["/usr/bin/python3", "-c", WORKER, ip, op, "1" if (cached and op == "feature") else "0",
                                      str(opts["--batches"]), str(opts["--reads"])],
                                     capture_output=True, text=True, env=env, timeout=300)
                line = [l for l in out.stdout.splitlines() if l.startswith("{")]
                if not line:
                    sys.exit("%s %s failed: %s" % (dev, op, out.stderr[-500:]))
                for client, (us, cpu) in json.loads(line[-1]).items():
                    times[(dev, op, client)].append(us)
                    cpus[(dev, op, client)].append(cpu)
    finally:
        for p in procs:
            stop(p)
    print("GVCP read on loopback, median us per read over %d rounds; a round is one process holding both clients, "
          "%d alternating batches of %d reads each, its figure the median batch" % (opts["--rounds"], opts["--batches"], opts["--reads"]))
    print("%-20s %-9s %8s %8s %7s %6s %13s  %s" % ("device", "read", "ours", "peer", "ratio", "goal", "ratio spread",
                                                  "CPU of the calling thread: ours / peer us, ratio"))
    for dev, op in pairs:
        o, p = times[(dev, op, "ours")], times[(dev, op, "peer")]
        co, cp = statistics.median(cpus[(dev, op, "ours")]), statistics.median(cpus[(dev, op, "peer")])
        ratios = [a / b for a, b in zip(o, p)]
        print("%-20s %-9s %8.1f %8.1f %7.2f %6s %5.2f .. %.2f  %.1f / %.1f, %.2f" % (
            dev, op, statistics.median(o), statistics.median(p), statistics.median(o) / statistics.median(p),
            "<=1.00", min(ratios), max(ratios), co, cp, co / cp))

if __name__ == "__main__":
    main()
