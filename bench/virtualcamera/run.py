#!/usr/bin/python3
"""The virtual camera streaming 1920x1080 Mono8 to our receiver and to the peer's, interleaved
round by round, at 1400, 9000 and 16000-byte packets: unpaced (as fast as the camera sends) and
paced (a set frame rate). Our receiver is the SDK's GigE Vision stream as an application gets it
(TqStreamGEV: the packet ring when the process may open one), and the same stream without
CAP_NET_RAW (its socket path). The peer runs with its defaults (its packet ring as root) and with
its packet socket disabled; each run says which mode it read in (a packet socket of the peer's
seen in /proc/net/packet while it streams).

Prints, per packet size and rate, the medians over the rounds (frames/s, receiver CPU ms per
frame, the camera's CPU ms per frame beside it: on loopback the kernel's delivery runs in the
sending thread, and a packet ring's copy with it) and the lost frames, then the ratios with the
goals beside them. Passes or fails on nothing but errors. Runs itself in a private network
namespace.

    /usr/bin/python3 bench/virtualcamera/run.py [BUILD_DIR] [--frames N] [--rounds R] [--paced FPS]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
IP = "127.0.68.1"
W, H = 1920, 1080
PACKETS = (1400, 9000, 16000)

PEER = os.path.join(HERE, "peer_receiver.py")


def in_private_namespace():
    out = subprocess.run(["ip", "-o", "link", "show", "up"], capture_output=True, text=True).stdout
    return all(" lo:" in line for line in out.splitlines())


def proc_cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(build, receiver, packet, frames, rate):
    cam = subprocess.Popen([os.path.join(build, "bin", "kelo-virtual-camera"), "-a", IP, "-W", str(W), "-H", str(H),
                            "-r", str(rate)], stdout=subprocess.PIPE, text=True)
    try:
        assert cam.stdout.readline().strip() == f"ready {IP}"
        ours = [os.path.join(build, "bin", "bench_virtualcamera_receiver"), IP, str(packet), str(frames), str(W),
                str(H), str(rate)]
        cmd = {
            "ours": ours,
            # Without CAP_NET_RAW the stream cannot open its packet ring: its socket path.
            "ours-socket": ["setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"] + ours,
            "peer": ["/usr/bin/python3", PEER, IP, str(packet), str(frames), str(W), str(H), str(rate), "0"],
            "peer-socket": ["/usr/bin/python3", PEER, IP, str(packet), str(frames), str(W), str(H), str(rate), "1"],
        }[receiver]
        c0 = proc_cpu(cam.pid)
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=frames / min(rate, 1000) * 4 + 60)
        c1 = proc_cpu(cam.pid)
        lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
        if r.returncode != 0 or not lines:
            return {"error": (r.stderr or r.stdout)[-400:]}
        res = json.loads(lines[-1])
        total = res["complete"] + res["incomplete"]
        # The camera's CPU over the whole run (connecting included), per frame received.
        res["camera_cpu_ms_per_frame"] = (c1 - c0) * 1000 / total if total else 0
        res["lost"] = frames - res["complete"]
        return res
    finally:
        cam.terminate()
        cam.wait(10)


def median(rows, key):
    vals = [r[key] for r in rows if key in r]
    return statistics.median(vals) if vals else float("nan")


def spread(rows, key):
    vals = [r[key] for r in rows if key in r]
    return f"{min(vals):.3g}-{max(vals):.3g}" if vals else "-"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=os.path.join(TOP, "build"))
    p.add_argument("--frames", type=int, default=500)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--paced", type=float, default=60.0, help="frame rate of the paced runs")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    if os.environ.get("KELO_BENCH_INSIDE") != "1" and not in_private_namespace():
        script = "ip link set lo up && KELO_BENCH_INSIDE=1 exec " + " ".join(
            [sys.executable, os.path.abspath(__file__), build, "--frames", str(args.frames), "--rounds",
             str(args.rounds), "--paced", str(args.paced)])
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", script]))
    receivers = ("ours", "peer", "ours-socket", "peer-socket")
    rates = (("unpaced", 100000.0, args.frames), (f"paced {args.paced:g} fps", args.paced, max(60, int(args.paced * 3))))
    results = {}
    print(f"{W}x{H} Mono8 from kelo-virtual-camera on loopback, {args.rounds} rounds, receivers interleaved")
    for label, rate, frames in rates:
        for packet in PACKETS:
            for rnd in range(args.rounds):
                order = receivers if rnd % 2 == 0 else tuple(reversed(receivers))
                for rx in order:
                    r = one_run(build, rx, packet, frames, rate)
                    results.setdefault((label, packet, rx), []).append(r)
                    if "error" in r:
                        print(f"  {label} {packet} {rx}: error {r['error']}", flush=True)
    for label, rate, frames in rates:
        print(f"\n{label}, {frames} frames per run")
        print(f"  {'packet':>6} {'receiver':<12} {'path':<8} {'fps':>8} {'(spread)':>14} {'rx CPU ms/f':>12} "
              f"{'(spread)':>12} {'camera CPU ms/f':>16} {'lost':>5}")
        for packet in PACKETS:
            for rx in receivers:
                rows = [r for r in results[(label, packet, rx)] if "error" not in r]
                if not rows:
                    print(f"  {packet:6d} {rx:<12} error")
                    continue
                paths = sorted({str(r.get("path")) for r in rows})
                print(f"  {packet:6d} {rx:<12} {'/'.join(paths):<8} {median(rows, 'fps'):8.1f} "
                      f"{spread(rows, 'fps'):>14} {median(rows, 'cpu_ms_per_frame'):12.3f} "
                      f"{spread(rows, 'cpu_ms_per_frame'):>12} {median(rows, 'camera_cpu_ms_per_frame'):16.3f} "
                      f"{sum(r['lost'] for r in rows):5d}")
        print("  ratios (medians, ours / the peer's default receiver):")
        for packet in PACKETS:
            def m(rx, key):
                rows = [r for r in results[(label, packet, rx)] if "error" not in r]
                return median(rows, key) if rows else float("nan")
            fps = m("ours", "fps") / m("peer", "fps")
            cpu = m("ours", "cpu_ms_per_frame") / m("peer", "cpu_ms_per_frame")
            sock = m("ours-socket", "cpu_ms_per_frame") / m("peer", "cpu_ms_per_frame")
            line = f"  {packet:6d}  default path: CPU/frame {cpu:5.2f} (goal <= 1.00)"
            if label == "unpaced":
                line += f", fps {fps:5.2f} (goal >= 1.00)"
            line += f"; socket path: CPU/frame {sock:5.2f} (goal <= 1.00)"
            print(line)
            # On loopback the ring's kernel copy is done in the camera's sending thread, the
            # socket's in the receiver: receiver and camera together, for the whole cost.
            both = lambda rx: m(rx, "cpu_ms_per_frame") + m(rx, "camera_cpu_ms_per_frame")
            print(f"  {'':6}  receiver + camera CPU/frame: default path {both('ours') / both('peer'):5.2f}, "
                  f"socket path {both('ours-socket') / both('peer'):5.2f} (of the peer's default)")


if __name__ == "__main__":
    main()
