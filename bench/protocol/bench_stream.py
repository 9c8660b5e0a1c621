#!/usr/bin/python3
"""GVSP streaming benchmark: 1920x1080 Mono8 on loopback at 1400, 9000 and 16000-byte packets.

  1. Receivers on one sender: our receiver (gev-test-client, through its UDP socket and through
     its packet-socket ring) and the independent peer's receiver (its Python bindings, which as
     root read through a packet socket) against our unpaced sender
     (gev-test-device --fps 0 --link-mbps 0).
  2. Senders into one receiver: our sender and the peer's fake camera, both into our receiver.

Prints frames/s, MB/s, receiver CPU per frame (whole receiving process), lost frames and, for
the first part, the sender's CPU per frame over the same run: on loopback the kernel's work of
delivering a packet is charged to the sending process, and a receiver that reads through a
packet-socket ring moves its copy there too, so receiver and sender figures belong together.
It passes or fails on nothing but errors. Runs itself inside a private network namespace.

    bench/protocol/bench_stream.py [BUILD_DIR] [--frames N]
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PACKETS = (1400, 9000, 16000)

GI_RECEIVER = r'''
import json, resource, sys, time
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
addr, N, pkt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cam = Aravis.Camera.new(addr)
cam.set_region(0, 0, 1920, 1080)
cam.set_pixel_format_from_string("Mono8")
cam.gv_set_packet_size(pkt)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
for _ in range(32):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
cam.start_acquisition()
ok = bad = skipped = 0
last = None
t0 = c0 = None
deadline = time.time() + 20
while ok + bad < N and time.time() < deadline:
    buf = stream.timeout_pop_buffer(1_000_000)
    if buf is None:
        break
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        ok += 1
        fid = buf.get_frame_id()
        if last is not None and fid != last + 1:
            skipped += max(0, fid - last - 1)
        last = fid
        if t0 is None:
            t0, c0, n0 = time.perf_counter(), cpu(), ok
        t1, c1, n1 = time.perf_counter(), cpu(), ok
    else:
        bad += 1
    stream.push_buffer(buf)
cam.stop_acquisition()
n = (n1 - n0) if t0 is not None else 0
dt = (t1 - t0) if n else 0
print(json.dumps({"frames": ok + bad, "complete": ok, "incomplete": bad, "skipped": skipped,
                  "fps": n / dt if dt > 0 else 0, "mbps": n * payload / dt / 1e6 if dt > 0 else 0,
                  "cpu_ms_per_frame": (c1 - c0) * 1000 / n if n else 0}))
'''


def isolated():
    try:
        out = subprocess.run(["ip", "-o", "link", "show"], stdout=subprocess.PIPE, text=True).stdout
    except FileNotFoundError:
        return False
    return [l.split(":")[1].strip() for l in out.splitlines()] == ["lo"]


def run_json(cmd, timeout=60):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    if not lines:
        return {"error": (r.stderr or r.stdout)[-300:]}
    return json.loads(lines[-1])


class Background:
    def __init__(self, cmd, ready=None):
        self.p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if ready:
            while ready not in (self.p.stdout.readline() or ready):
                pass
        else:
            time.sleep(0.5)

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def proc_cpu(pid):
    """CPU seconds used so far by a process (user + system)."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measured(cmd, sender_pid, timeout=60):
    """Runs one receiver; adds the sender's CPU per frame over the same run."""
    c0 = proc_cpu(sender_pid)
    r = run_json(cmd, timeout)
    c1 = proc_cpu(sender_pid)
    if r.get("frames"):
        r["sender_cpu_ms_per_frame"] = (c1 - c0) * 1000 / r["frames"]
    return r


def row(label, r):
    if "error" in r:
        return f"  {label:<34} error: {r['error']}"
    lost = r.get("incomplete", 0) + r.get("skipped", 0)
    return (f"  {label:<34} {r.get('fps', 0):8.1f} fps {r.get('mbps', 0):8.1f} MB/s "
            f"{r.get('cpu_ms_per_frame', 0):7.3f} ms CPU/frame  {lost:4d} lost of {r.get('frames', 0)}"
            + (f"  (sender {r['sender_cpu_ms_per_frame']:.3f} ms/frame)" if "sender_cpu_ms_per_frame" in r else ""))


def main():
    args = sys.argv[1:]
    frames = 300
    if "--frames" in args:
        i = args.index("--frames")
        frames = int(args[i + 1])
        del args[i:i + 2]
    build = os.path.abspath(args[0]) if args else os.path.join(TOP, "build")
    if not isolated():
        os.execvp("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__), build, "--frames", str(frames)])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    client = os.path.join(build, "bin", "gev-test-client")
    device = os.path.join(build, "bin", "gev-test-device")
    if not (os.path.exists(client) and os.path.exists(device)):
        sys.exit(f"build the protocol test programs first ({client})")
    # Our receiver asks for lost packets again, as a real one does (the peer's does by default).
    ours_rx = ["--resend", "--set", "0xA000=1920", "--set", "0xA004=1080", "--start", "0xA014=1", "--stop", "0xA018=1"]
    fake_rx = ["--set", "0x100=1920", "--set", "0x104=1080", "--set", "0x128=0x01080001", "--set", "0x138=1000",
               "--start", "0x124=1", "--stop", "0x124=0"]
    results = {}
    print(f"1920x1080 Mono8, {frames} frames per run, loopback in a private namespace")
    dev = Background([device, "--ip", "127.0.0.5", "--fps", "0", "--link-mbps", "0", "--width", "1920",
                      "--height", "1080"], ready="ready")
    try:
        for pkt in PACKETS:
            print(f"packet size {pkt}: one sender (ours, unpaced), two receivers")
            r = measured([client, "stream", "127.0.0.5", "--packet", str(pkt), "--frames", str(frames),
                          "--timeout", "20"] + ours_rx, dev.p.pid)
            results[f"our_receiver_{pkt}"] = r
            print(row("our receiver (UDP socket)", r))
            r = measured([client, "stream", "127.0.0.5", "--packet", str(pkt), "--frames", str(frames),
                          "--timeout", "20", "--packet-socket"] + ours_rx, dev.p.pid)
            results[f"our_receiver_ring_{pkt}"] = r
            print(row("our receiver (packet ring)" if r.get("packet_socket") else "our receiver (ring n/a)", r))
            r = measured(["/usr/bin/python3", "-c", GI_RECEIVER, "127.0.0.5", str(frames), str(pkt)], dev.p.pid)
            results[f"peer_receiver_{pkt}"] = r
            print(row("peer receiver", r))
    finally:
        dev.stop()
    fake = Background(["arv-fake-gv-camera-0.8", "-i", "127.0.0.1"])
    try:
        for pkt in PACKETS:
            print(f"packet size {pkt}: the peer's fake camera as sender, our receiver")
            r = run_json([client, "stream", "127.0.0.1", "--packet", str(pkt), "--frames", str(min(frames, 200)),
                          "--timeout", "20"] + fake_rx)
            results[f"fake_sender_{pkt}"] = r
            print(row("fake camera -> our receiver", r))
            print(row("our sender  -> our receiver", results[f"our_receiver_{pkt}"]))
    finally:
        fake.stop()
    print("JSON " + json.dumps(results))


if __name__ == "__main__":
    main()
