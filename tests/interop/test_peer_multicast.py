"""A Python software device streaming GVSP to a multicast group, received by members of the group
that are not ours: the independent GigE Vision peer's receiver (when it can join a group) and a
plain UDP member (GStreamer's udpsrc) whose datagrams are read back as GVSP. The device runs in a
process of its own on 127.0.68.x, inside the test scripts' private network namespace."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

BUILD = os.environ.get("KELO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
W, H = 64, 48

DEVICE = textwrap.dedent(r"""
    import os, sys
    import numpy as np
    sys.path.insert(0, sys.argv[4])
    import kelo_python as k
    import sd_helpers as h
    ip, group, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    W, H = 64, 48

    def pattern(frame):
        return (np.arange(W)[None, :] + np.arange(H)[:, None] + frame) % 256

    source = h.QueueSource(W, H, k.TqPixelMono8, pattern)
    device = k.TqSoftDeviceGEV()
    device.AddStream(source)
    os.environ["KELO_SOFTDEVICE_ADDRESS"] = ip
    assert device.Start("00:00:00:00:00:00").IsOK()
    if port:
        # Our own client plays the controller: the stream goes to the group.
        r, dev = k.TqDevice.CreateAndConnect(ip)
        assert r.IsOK()
        assert dev.SetStreamDestination(group, port).IsOK()
        assert dev.GetParameters().Get("AcquisitionStart").Execute().IsOK()
    print("ready", flush=True)
    sys.stdin.readline()
    if port:
        dev.GetParameters().Get("AcquisitionStop").Execute()
        k.TqDevice.Free(dev)
    device.Stop()
""")


class Device:
    def __init__(self, ip, group="", port=0):
        env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
        helpers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "softdevice")
        self.proc = subprocess.Popen([sys.executable, "-c", DEVICE, ip, group or "-", str(port), helpers], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            self.proc.kill()
            raise RuntimeError(f"the device did not start: {line!r} {self.proc.stderr.read()[-2000:]!r}")

    def stop(self):
        try:
            self.proc.stdin.write("\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=20)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def pattern_ok(data):
    import numpy as np
    a = np.frombuffer(data, np.uint8).reshape(H, W)
    return np.array_equal(a, (np.arange(W)[None, :] + np.arange(H)[:, None] + int(a[0, 0])) % 256)


def peer_env():
    return {key: value for key, value in os.environ.items() if key not in ("LD_PRELOAD", "PYTHONPATH", "ASAN_OPTIONS")}


PEER_OPTION = ("import gi; gi.require_version('Aravis', '0.8'); from gi.repository import Aravis; "
               "print(' '.join(n for n in dir(Aravis.GvStreamOption) if 'MULTICAST' in n.upper()))")

PEER_GRAB = textwrap.dedent(r"""
    import socket, struct, sys, gi
    gi.require_version('Aravis', '0.8')
    from gi.repository import Aravis
    addr, group, option = sys.argv[1], sys.argv[2], sys.argv[3]
    cam = Aravis.Camera.new(addr)
    dev = cam.get_device()
    dev.set_stream_options(getattr(Aravis.GvStreamOption, option))
    cam.gv_set_packet_size(1400)
    stream = cam.create_stream(None, None)
    for _ in range(8):
        stream.push_buffer(Aravis.Buffer.new_allocate(cam.get_payload()))
    dev.write_register(0x0D18, struct.unpack(">I", socket.inet_aton(group))[0])
    cam.start_acquisition()
    got = 0
    for _ in range(20):
        buf = stream.timeout_pop_buffer(1000000)
        if buf is None:
            continue
        if buf.get_status() == Aravis.BufferStatus.SUCCESS:
            print("FRAME", buf.get_data().hex())
            got += 1
        stream.push_buffer(buf)
        if got == 3:
            break
    cam.stop_acquisition()
""")


@pytest.mark.skipif(shutil.which("arv-tool-0.8") is None, reason="the independent peer is not installed")
def test_peer_receiver_joins_the_group():
    probe = subprocess.run(["/usr/bin/python3", "-c", PEER_OPTION], capture_output=True, text=True, timeout=60,
                           env=peer_env())
    if probe.returncode != 0:
        pytest.skip("the peer's Python bindings cannot be loaded: " + (probe.stderr.strip().splitlines() or [""])[-1])
    options = probe.stdout.split()
    if not options:
        pytest.skip("the peer's receiver has no multicast stream option: it binds its stream socket to the "
                    "interface address and never joins a group")
    dev = Device("127.0.68.1")
    try:
        out = subprocess.run(["/usr/bin/python3", "-c", PEER_GRAB, "127.0.68.1", "239.255.68.1", options[0]],
                             capture_output=True, text=True, timeout=120, env=peer_env())
    finally:
        dev.stop()
    frames = [bytes.fromhex(line.split()[1]) for line in out.stdout.splitlines() if line.startswith("FRAME ")]
    assert len(frames) == 3, out.stderr[-2000:]
    assert all(pattern_ok(f) for f in frames)


def test_independent_member_of_the_group_receives_the_gvsp_stream():
    if shutil.which("gst-launch-1.0") is None:
        pytest.skip("GStreamer's command-line tools are not installed")
    for e in ("udpsrc", "multifilesink"):
        if subprocess.run(["gst-inspect-1.0", "--exists", e]).returncode != 0:
            pytest.skip(f"GStreamer has no {e} element here")
    group, port = "239.255.68.2", 46800
    with tempfile.TemporaryDirectory() as tmp:
        member = subprocess.Popen(["gst-launch-1.0", "-q", "udpsrc", f"address={group}", f"port={port}",
                                   "multicast-iface=lo", "buffer-size=4000000", "!", "multifilesink",
                                   f"location={tmp}/p%06d"], stderr=subprocess.PIPE, env=peer_env())
        try:
            import time
            time.sleep(0.5)
            dev = Device("127.0.68.2", group, port)
            time.sleep(1.0)
            dev.stop()
        finally:
            member.terminate()
            member.wait(10)
        datagrams = [open(os.path.join(tmp, f), "rb").read() for f in sorted(os.listdir(tmp))]
    # The datagrams are GVSP: per block a leader (format 1), data packets (3) and a trailer (2).
    blocks = {}
    for d in datagrams:
        block, fmt, packet = int.from_bytes(d[2:4], "big"), d[4] & 0x7F, int.from_bytes(d[5:8], "big")
        blocks.setdefault(block, {})[packet] = (fmt, d[8:])
    complete = 0
    for packets in blocks.values():
        ids = sorted(packets)
        if not ids or packets[ids[0]][0] != 1 or packets[ids[-1]][0] != 2 or ids != list(range(ids[0], ids[-1] + 1)):
            continue
        leader = packets[ids[0]][1]
        assert int.from_bytes(leader[12:16], "big") == 0x01080001                     # Mono8
        assert (int.from_bytes(leader[16:20], "big"), int.from_bytes(leader[20:24], "big")) == (W, H)
        image = b"".join(packets[i][1] for i in ids[1:-1])
        assert len(image) == W * H and pattern_ok(image)
        complete += 1
    assert complete >= 3, (len(datagrams), member.stderr.read()[-1000:])
