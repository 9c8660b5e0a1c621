"""A multicast GigE Vision stream, in a network namespace of its own whose loopback carries
multicast (239.0.0.0/8 routed to it). The virtual camera answers the control channel; the block
is sent to the group by hand, as a GigE Vision transmitter lays it out."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(r"""
    import os, socket, struct, subprocess, sys
    import numpy as np
    import kelo_python as k, _kelo_python as m
    exe = os.path.join(os.environ.get("KELO_BUILD_DIR", "build"), "bin", "kelo-virtual-camera")
    ip, group = "127.0.81.1", "239.255.1.1"
    cam = subprocess.Popen([exe, "-a", ip], stdout=subprocess.PIPE, text=True)
    try:
        assert cam.stdout.readline().strip() == "ready " + ip
        r, dev = k.TqDevice.CreateAndConnect(ip)
        assert r.IsOK()
        s = k.TqStreamGEV()
        assert m.TqStreamGEV_Open(s, ip, group, 41000).IsOK()
        assert str(s.GetMulticastIPAddress()) == group and s.GetLocalPort() == 41000
        b = k.TqBuffer(); b.Alloc(64 * 48)
        s.QueueBuffer(b)
        image = bytes((i * 5) & 0xFF for i in range(64 * 48))
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tx.bind((ip, 0))
        def packet(fmt, pid, body):
            return struct.pack(">HHI", 0, 7, (fmt << 24) | pid) + body
        leader = struct.pack(">HHQIIIIIHH", 0, 1, 99, m.TqPixelMono8, 64, 48, 0, 0, 0, 0)
        pkts = [packet(1, 0, leader)]
        chunks = [image[i:i + 1000] for i in range(0, len(image), 1000)]
        pkts += [packet(3, n + 1, c) for n, c in enumerate(chunks)]
        pkts.append(packet(2, len(chunks) + 1, struct.pack(">HHI", 0, 1, 48)))
        for p in pkts:
            tx.sendto(p, (group, 41000))
        res, buf, op = s.RetrieveBuffer(5000)
        assert res.IsOK() and op.IsOK(), (res.GetCode(), op.GetCode())
        assert buf.GetBlockID() == 7 and buf.GetTimestamp() == 99
        assert buf.GetImage().GetDataPointer().tobytes() == image
        s.Close()
        k.TqDevice.Free(dev)
        print("ok")
    finally:
        cam.terminate(); cam.wait(10)
""")


@pytest.mark.skipif(shutil.which("unshare") is None, reason="needs unshare")
def test_multicast_stream_receives_the_camera_frames():
    setup = "ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo && exec \"$0\" -c \"$1\""
    out = subprocess.run(["unshare", "-n", "sh", "-c", setup, sys.executable, SCRIPT], capture_output=True,
                         text=True, timeout=60, env=dict(os.environ))
    if out.returncode != 0 and "Operation not permitted" in out.stderr:
        pytest.skip("no private network namespace can be made here")
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().endswith("ok")
