"""Interop scenarios between our protocol layer and the independent GigE Vision peer.

Each scenario runs in its own private network namespace (the caller starts this file under
`unshare -n`), starts the processes it needs on loopback addresses, and prints one JSON object
as its last line of output. Nothing here sends to an address outside loopback.

    unshare -n /usr/bin/python3 scenarios.py NAME '{"arg": ...}'
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

BUILD = os.environ.get("KELO_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "build")
BIN = os.path.join(BUILD, "bin")


def sh(*cmd, timeout=30, check=False):
    r = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({r.returncode}): {r.stderr.strip()}")
    return r


def isolate():
    # Refuse to run anywhere but in a namespace whose only interface is loopback.
    links = sh("ip", "-o", "link", "show").stdout.splitlines()
    names = [l.split(":")[1].strip().split("@")[0] for l in links]
    if names != ["lo"]:
        raise RuntimeError(f"not in a private network namespace: {names}")
    sh("ip", "link", "set", "lo", "up", check=True)


class Proc:
    """A background process, stopped by its own PID."""

    def __init__(self, *cmd, ready=None, timeout=5):
        self.p = subprocess.Popen(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if ready:
            deadline = time.time() + timeout
            line = self.p.stdout.readline()
            while ready not in line:
                if time.time() > deadline or self.p.poll() is not None:
                    raise RuntimeError(f"{cmd[0]} did not start: {line!r}")
                line = self.p.stdout.readline()

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        err = self.p.stderr.read() if self.p.stderr else ""
        return self.p.returncode, err


def client(*args, timeout=30):
    r = sh(os.path.join(BIN, "gev-test-client"), *args, timeout=timeout)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    out = json.loads(lines[-1]) if lines else {}
    out["rc"] = r.returncode
    return out


def fake(ip="127.0.0.1"):
    p = Proc("arv-fake-gv-camera-0.8", "-i", ip)
    time.sleep(0.5)
    return p


def device(ip="127.0.0.5", serial="TD05", *extra):
    return Proc(os.path.join(BIN, "gev-test-device"), "--ip", ip, "--serial", serial, *extra, ready="ready")


# ---- our client against the peer's fake camera ---------------------------------------------------
def client_vs_fake(args):
    f = fake()
    try:
        res = {"discover": client("discover", "--timeout", "300")}
        res["unicast"] = client("discover", "--target", "127.0.0.1", "--timeout", "300")
        # Only registers the fake maps: it crashes on others.
        res["control"] = client("control", "127.0.0.1", "--read", "0x0938", "--read", "0x0D04", "--read", "0x0100",
                                "--write", "0x0100=800", "--read", "0x0100", "--write", "0x0104=600",
                                "--read", "0x0104", "--xml", "/tmp/kelo-fake.xml", "--heartbeat", "1200")
        res["xml_head"] = open("/tmp/kelo-fake.xml", encoding="utf-8", errors="replace").read(200)
        res["streams"] = {}
        for pkt in args.get("packets", [1400, 9000, 16000]):
            res["streams"][str(pkt)] = client(
                "stream", "127.0.0.1", "--packet", str(pkt), "--frames", str(args.get("frames", 40)),
                "--set", "0x100=1920", "--set", "0x104=1080", "--set", "0x128=0x01080001", "--set", "0x138=1000",
                "--start", "0x124=1", "--stop", "0x124=0", "--check", "diagonal", "--timeout", "8")
        res["fake_alive"] = f.p.poll() is None
        return res
    finally:
        f.stop()


# ---- the peer's client against our device -----------------------------------------------------------
def arv_tool_vs_device(args):
    extra = ["--zip"] if args.get("zip") else []
    d = device("127.0.0.5", "TD05", *extra)
    f = fake("127.0.0.1") if args.get("with_fake") else None
    try:
        res = {"list": sh("arv-tool-0.8", timeout=20).stdout}
        res["control"] = sh("arv-tool-0.8", "-a", "127.0.0.5", "control", "Width", "Height", "PixelFormat",
                            "PayloadSize", "DeviceVendorName", "DeviceModelName", "DeviceID",
                            "R[0x0938]", "R[0x0934]", timeout=20).stdout
        res["write"] = sh("arv-tool-0.8", "-a", "127.0.0.5", "control", "Width=800", "Height=600", "PayloadSize",
                          timeout=20).stdout
        res["genicam"] = sh("arv-tool-0.8", "-a", "127.0.0.5", "genicam", timeout=20).stdout
        res["ours"] = client("control", "127.0.0.5", "--xml", "/tmp/kelo-dev.xml")
        res["our_xml"] = open("/tmp/kelo-dev.xml", encoding="utf-8").read()
        return res
    finally:
        if f:
            f.stop()
        res_dev = d.stop()


GI_STREAM = r'''
import json, sys, time
import numpy as np
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
addr, W, H, N, pkt, no_packet_socket = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
cam = Aravis.Camera.new(addr)
cam.set_region(0, 0, W, H)
cam.set_pixel_format_from_string("Mono8")
cam.gv_set_packet_size(pkt)
dev = cam.get_device()
if no_packet_socket:
    cam.gv_set_stream_options(Aravis.GvStreamOption.PACKET_SOCKET_DISABLED)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
if no_packet_socket:
    # A socket buffer that holds a few frames, as a receiver behind a real link would use.
    stream.set_property("socket-buffer", Aravis.GvStreamSocketBuffer.FIXED)
    stream.set_property("socket-buffer-size", 8 << 20)
for _ in range(16):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
x = np.arange(W, dtype=np.uint32)[None, :]
y = np.arange(H, dtype=np.uint32)[:, None]
base = (x + y)
cam.start_acquisition()
ok = bad = corrupt = 0
ids = []
bad_status = []
t0 = None
deadline = time.time() + 10
while ok + bad < N and time.time() < deadline:
    buf = stream.timeout_pop_buffer(2_000_000)
    if buf is None:
        break
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        ok += 1
        t0 = t0 or time.perf_counter()
        fid = buf.get_frame_id()
        ids.append(fid)
        img = np.frombuffer(buf.get_data(), dtype=np.uint8).reshape(H, W)
        if not np.array_equal(img, ((base + fid) & 0xFF).astype(np.uint8)):
            corrupt += 1
    else:
        bad += 1
        bad_status.append((int(buf.get_status()), buf.get_frame_id()))
    stream.push_buffer(buf)
dt = time.perf_counter() - t0 if t0 else 0
cam.stop_acquisition()
out = {"ok": ok, "bad": bad, "corrupt": corrupt, "payload": payload, "first_ids": ids[:3], "bad_status": bad_status,
       "fps": (ok - 1) / dt if dt > 0 else 0}
print(json.dumps(out))
'''


def gi_stream(args):
    d = device("127.0.0.5", "TD05", "--fps", str(args.get("fps", 200)), "--link-mbps", str(args.get("link_mbps", 1000)))
    res = {}
    try:
        if args.get("loss"):
            # Drop about 1 % of the device's stream packets on input (not its GVCP answers).
            sh("nft", "add", "table", "inet", "kelo", check=True)
            sh("nft", "add", "chain", "inet", "kelo", "in", "{ type filter hook input priority 0; }", check=True)
            sh("nft", "add", "rule", "inet", "kelo", "in", "ip", "saddr", "127.0.0.5", "udp", "sport", "!=", "3956",
               "numgen", "random", "mod", "100", "0", "counter", "drop", check=True)
        for pkt in args.get("packets", [1400, 9000, 16000]):
            r = sh("/usr/bin/python3", "-c", GI_STREAM, "127.0.0.5", str(args.get("width", 1920)),
                   str(args.get("height", 1080)), str(args.get("frames", 30)), str(pkt),
                   "1" if args.get("loss") else "0", timeout=60)
            lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
            res[str(pkt)] = json.loads(lines[-1]) if lines else {"error": r.stderr[-2000:]}
        udp = [l.split() for l in open("/proc/net/snmp") if l.startswith("Udp:")]
        res["udp_rcvbuf_errors"] = int(udp[1][udp[0].index("RcvbufErrors")])
        if args.get("loss"):
            rules = sh("nft", "list", "table", "inet", "kelo").stdout
            m = re.search(r"counter packets (\d+)", rules)
            res["dropped"] = int(m.group(1)) if m else -1
    finally:
        rc, err = d.stop()
        res["device_log"] = err.strip()[-500:]
        if os.environ.get("KELO_GEV_DEBUG"):
            res["device_debug"] = err
    return res


SCENARIOS = {"client_vs_fake": client_vs_fake, "arv_tool_vs_device": arv_tool_vs_device, "gi_stream": gi_stream}

if __name__ == "__main__":
    # The peer's programs are not ours: a sanitizer preloaded for our own code stays out of them.
    os.environ.pop("LD_PRELOAD", None)
    isolate()
    name = sys.argv[1]
    args = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}
    print(json.dumps(SCENARIOS[name](args)))
