"""Streams 1920x1080 Mono8 frames from the virtual camera through TqStream into Python (a numpy
view per frame) for packet sizes 1400, 9000 and 16000, and prints frames per second, MB/s and
the CPU used by this process and by the camera. Runs itself inside a private network namespace.

    /usr/bin/python3 bench/streams/bench_stream.py [seconds-per-size]     (KELO_BUILD_DIR: the build)
"""
import os
import subprocess
import sys
import time

HERE = os.path.abspath(__file__)
BUILD = os.path.abspath(os.environ.get("KELO_BUILD_DIR", os.path.join(os.path.dirname(HERE), "..", "..", "build")))
IP = "127.0.79.1"
W, H = 1920, 1080


def in_private_namespace():
    out = subprocess.run(["ip", "-o", "link", "show", "up"], capture_output=True, text=True).stdout
    return all(" lo:" in line for line in out.splitlines())


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(seconds):
    sys.path.insert(0, os.path.join(BUILD, "python"))
    import numpy as np
    import kelo_python as k
    import _kelo_python as m

    cam = subprocess.Popen([os.path.join(BUILD, "bin", "kelo-virtual-camera"), "-a", IP, "-W", str(W), "-H", str(H),
                            "-r", "1000"], stdout=subprocess.PIPE, text=True)
    try:
        assert cam.stdout.readline().strip() == f"ready {IP}"
        r, dev = k.TqDevice.CreateAndConnect(IP)
        assert r.IsOK(), r.GetCodeString()
        params = dev.GetParameters()
        rate = params.Get("AcquisitionFrameRate")
        if rate is not None:
            rate.SetValue(1000.0)
        print(f"{W}x{H} Mono8, {seconds:.0f} s per packet size")
        print("packet   fps    MB/s  complete  incomplete  cpu-receiver  cpu-camera")
        for pkt in (1400, 9000, 16000):
            s = k.TqStreamGEV()
            assert s.SetUserModeSocketRxBufferSize(64 << 20).GetCode() in (m.TQ_OK, m.TQ_INVALID_PARAMETER)
            assert s.Open(IP, 0).IsOK()
            assert dev.SetPacketSize(pkt).IsOK()
            assert dev.SetStreamDestination(s.GetLocalIPAddress(), s.GetLocalPort()).IsOK()
            bufs = [k.TqBuffer() for _ in range(16)]
            for b in bufs:
                b.Alloc(W * H)
                s.QueueBuffer(b)
            params.Get("AcquisitionStart").Execute()
            ok = bad = 0
            checksum = 0
            t0 = time.perf_counter()
            c0, cam0 = os.times(), cpu_of(cam.pid)
            while time.perf_counter() - t0 < seconds:
                res, buf, op = s.RetrieveBuffer(2000)
                if not res.IsOK():
                    break
                if op.IsOK():
                    ok += 1
                    px = buf.GetImage().GetDataPointer()     # a numpy view, no copy
                    checksum += int(px[0, 0])
                else:
                    bad += 1
                s.QueueBuffer(buf)
            t1 = time.perf_counter()
            c1, cam1 = os.times(), cpu_of(cam.pid)
            params.Get("AcquisitionStop").Execute()
            s.Close()
            dt = t1 - t0
            fps = ok / dt
            rx = (c1.user + c1.system - c0.user - c0.system) / dt * 100
            tx = (cam1 - cam0) / dt * 100
            print(f"{pkt:6d} {fps:6.1f} {fps * W * H / 1e6:7.1f} {ok:9d} {bad:11d} {rx:11.0f}% {tx:10.0f}%")
        k.TqDevice.Free(dev)
    finally:
        cam.terminate()
        cam.wait(10)


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    if os.environ.get("KELO_BENCH_INSIDE") != "1" and not in_private_namespace():
        script = f"ip link set lo up && KELO_BENCH_INSIDE=1 exec {sys.executable} {HERE} {seconds}"
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", script]))
    run(seconds)
