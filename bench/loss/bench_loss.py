#!/usr/bin/python3
"""Loss recovery: 1920x1080 Mono8 at 30 frames/s from the virtual camera while nftables drops a
share of the camera's stream packets (resent ones too) on the ingress hook of the loopback
interface, inside a private network namespace. The ingress hook comes before both a packet ring
and the UDP socket see a packet, so each receiver loses the same share whichever way it reads.
Our receiver (TqStreamGEV and TqPipeline through the module, as an application uses them) and
the independent peer's receiver run under the same loss, interleaved round by round, each in its
default mode (a packet ring, as this benchmark runs as root) and in its socket mode (ours with
CAP_NET_RAW dropped, the peer with its packet socket disabled); each run names the mode it read
in.

Prints, per loss level and receiver, the frames complete (median and spread over the rounds)
with the goal beside it, the frames lost or incomplete, the resend requests and the packets the
filter dropped. Passes or fails on nothing but errors.

    /usr/bin/python3 bench/loss/bench_loss.py [--frames N] [--rounds R] [--loss 1,5] [--packet 1400]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.abspath(__file__)
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
BUILD = os.path.abspath(os.environ.get("KELO_BUILD_DIR", os.path.join(TOP, "build")))
IP = "127.0.81.1"
W, H, FPS = 1920, 1080, 30.0
GOALS = {1: 100.0, 5: 99.0}
RECEIVERS = ("ours", "peer", "ours-socket", "peer-socket")

OURS = r'''
import json, os, resource, sys, time
sys.path.insert(0, os.path.join(sys.argv[1], "python"))
import kelo_python as k
ip, n, pkt, W, H, fps = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])
r, dev = k.TqDevice.CreateAndConnect(ip)
assert r.IsOK(), r.GetCodeString()
params = dev.GetParameters()
params.Get("AcquisitionFrameRate").SetValue(fps)
s = k.TqStreamGEV()
assert s.Open(ip, 0).IsOK()
assert dev.SetPacketSize(pkt).IsOK()
assert dev.SetStreamDestination(s.GetLocalIPAddress(), s.GetLocalPort()).IsOK()
path = s.GetParameters().GetEnumValueString("ReceiverPath")[1]
pipe = k.TqPipeline(s)
pipe.SetBufferCount(16)
pipe.SetBufferSize(W * H)
assert pipe.Start().IsOK()
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
params.Get("AcquisitionStart").Execute()
ok = bad = gaps = groups = recovered = 0
last = None
c0 = t0 = None
deadline = time.time() + n / fps * 3 + 10
while ok + bad + gaps < n and time.time() < deadline:
    res, buf, op = pipe.RetrieveNextBuffer(3000)
    if not res.IsOK():
        break
    bid = buf.GetBlockID()
    if last is not None:
        step = (bid - last) % 65535 if bid < last else bid - last
        gaps += max(0, step - 1)
    else:
        c0, t0 = cpu(), time.perf_counter()
    last = bid
    if op.IsOK():
        ok += 1
    else:
        bad += 1
    groups += buf.GetResendGroupRequestedCount()
    recovered += buf.GetPacketsRecoveredCount()
    pipe.ReleaseBuffer(buf)
c1, t1 = cpu(), time.perf_counter()
params.Get("AcquisitionStop").Execute()
pipe.Stop()
s.Close()
k.TqDevice.Free(dev)
print(json.dumps({"complete": ok, "incomplete": bad, "lost": gaps, "requests": groups, "recovered": recovered,
                  "cpu_ms_per_frame": (c1 - c0) * 1000 / max(1, ok + bad),
                  "mode": {"PacketRing": "ring", "Socket": "socket"}.get(path, path)}))
'''

PEER = r'''
import json, resource, sys, time
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
ip, n, pkt, W, H, fps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
sockets_only = sys.argv[7] == "1"
def packet_sockets():
    with open("/proc/net/packet") as f:
        return len(f.readlines()) - 1
cam = Aravis.Camera.new(ip)
cam.set_region(0, 0, W, H)
cam.set_pixel_format_from_string("Mono8")
cam.get_device().set_float_feature_value("AcquisitionFrameRate", fps)
cam.gv_set_packet_size(pkt)
if sockets_only:
    cam.get_device().set_stream_options(Aravis.GvStreamOption.PACKET_SOCKET_DISABLED)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
for _ in range(16):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
cam.start_acquisition()
ok = bad = gaps = 0
last = None
c0 = None
mode = None
deadline = time.time() + n / fps * 3 + 10
while ok + bad + gaps < n and time.time() < deadline:
    buf = stream.timeout_pop_buffer(3_000_000)
    if buf is None:
        break
    if mode is None:
        mode = "ring" if packet_sockets() > 0 else "socket"   # nothing else here opens one
    fid = buf.get_frame_id()
    if last is not None:
        step = (fid - last) % 65535 if fid < last else fid - last
        gaps += max(0, step - 1)
    else:
        c0 = cpu()
    last = fid
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        ok += 1
    else:
        bad += 1
    stream.push_buffer(buf)
c1 = cpu()
cam.stop_acquisition()
requests = 0
for name in ("n_resend_requests", "n_resent_packets"):
    try:
        v = stream.get_info_uint64_by_name(name)
        if name == "n_resend_requests":
            requests = v
    except Exception:
        pass
print(json.dumps({"complete": ok, "incomplete": bad, "lost": gaps, "requests": requests,
                  "cpu_ms_per_frame": (c1 - c0) * 1000 / max(1, ok + bad), "mode": mode}))
'''


def in_private_namespace():
    out = subprocess.run(["ip", "-o", "link", "show", "up"], capture_output=True, text=True).stdout
    return all(" lo:" in line for line in out.splitlines())


def nft(*args):
    subprocess.run(["nft", *args], check=True)


def set_loss(percent):
    """Drops `percent` % of the camera's packets that are not GVCP (its stream, resends too)."""
    subprocess.run(["nft", "delete", "table", "netdev", "kelo_loss"], stderr=subprocess.DEVNULL)
    nft("add", "table", "netdev", "kelo_loss")
    nft("add", "chain", "netdev", "kelo_loss", "in", "{ type filter hook ingress device lo priority 0; }")
    nft("add", "rule", "netdev", "kelo_loss", "in", "ip", "saddr", IP, "udp", "sport", "!=", "3956",
        "numgen", "random", "mod", "100", "<", str(percent), "counter", "drop")


def dropped():
    out = subprocess.run(["nft", "-j", "list", "table", "netdev", "kelo_loss"], capture_output=True, text=True).stdout
    for item in json.loads(out).get("nftables", []):
        for e in item.get("rule", {}).get("expr", []):
            if "counter" in e:
                return e["counter"]["packets"]
    return 0


def receive(which, frames, packet):
    if which == "ours":
        cmd = [sys.executable, "-c", OURS, BUILD]
    elif which == "ours-socket":
        # Without CAP_NET_RAW the receiver cannot open its packet ring and reads through its socket.
        cmd = ["setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw", sys.executable, "-c", OURS, BUILD]
    else:
        cmd = [sys.executable, "-c", PEER]
    cmd += [IP, str(frames), str(packet), str(W), str(H), str(FPS)]
    if which.startswith("peer"):
        cmd.append("1" if which == "peer-socket" else "0")
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=frames / FPS * 4 + 60)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    if r.returncode != 0 or not lines:
        raise RuntimeError(f"{which} receiver failed (exit {r.returncode}):\n{r.stdout[-2000:]}\n{r.stderr[-3000:]}")
    return json.loads(lines[-1])


def run(args):
    cam = subprocess.Popen([os.path.join(BUILD, "bin", "kelo-virtual-camera"), "-a", IP, "-W", str(W), "-H", str(H),
                            "-r", str(FPS)], stdout=subprocess.PIPE, text=True)
    try:
        assert cam.stdout.readline().strip() == f"ready {IP}"
        levels = [int(x) for x in args.loss.split(",")]
        results = {(l, w): [] for l in levels for w in RECEIVERS}
        print(f"{W}x{H} Mono8 at {FPS:.0f} frames/s, {args.packet}-byte packets, {args.frames} frames per receiver "
              f"and round, {args.rounds} rounds; loss on the ingress hook of lo (resent packets too)")
        for rnd in range(args.rounds):
            for loss in levels:
                for which in (RECEIVERS if rnd % 2 == 0 else tuple(reversed(RECEIVERS))):
                    set_loss(loss)
                    before = dropped()
                    res = receive(which, args.frames, args.packet)
                    res["dropped"] = dropped() - before
                    results[(loss, which)].append(res)
                    total = res["complete"] + res["incomplete"] + res["lost"]
                    print(f"  round {rnd + 1} loss {loss}% {which} ({res['mode']}): {res['complete']}/{total} complete, "
                          f"{res['dropped']} packets dropped, {res['requests']} resend requests", flush=True)
        subprocess.run(["nft", "delete", "table", "netdev", "kelo_loss"])
        print()
        print("loss  receiver (mode)        complete % median [min-max]  goal     incomplete+lost  "
              "resend requests  dropped packets  receiver CPU ms/frame")
        for loss in levels:
            for which in RECEIVERS:
                rows = results[(loss, which)]
                pct = [100.0 * r["complete"] / max(1, r["complete"] + r["incomplete"] + r["lost"]) for r in rows]
                bad = sum(r["incomplete"] + r["lost"] for r in rows)
                req = sum(r["requests"] for r in rows)
                drop = sum(r["dropped"] for r in rows)
                cpu = statistics.median(r["cpu_ms_per_frame"] for r in rows)
                modes = "/".join(sorted({str(r.get("mode")) for r in rows}))
                mode = f"{which.split('-')[0]} ({modes})"
                goal = (f">= {GOALS[loss]:.0f} %" if loss in GOALS else "-") if which.startswith("ours") else "(comparison)"
                print(f"{loss:3d}%  {mode:21s} {statistics.median(pct):8.2f} [{min(pct):.2f}-{max(pct):.2f}]"
                      f"{'':8s}{goal:12s} {bad:8d} {req:16d} {drop:16d} {cpu:14.2f}")
    finally:
        cam.terminate()
        cam.wait(10)


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--frames", type=int, default=300)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--loss", default="1,5")
    p.add_argument("--packet", type=int, default=1400)
    args = p.parse_args()
    if os.environ.get("KELO_BENCH_INSIDE") != "1" and not in_private_namespace():
        script = "ip link set lo up && KELO_BENCH_INSIDE=1 exec " + " ".join([sys.executable, HERE] + sys.argv[1:])
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", script]))
    run(args)
