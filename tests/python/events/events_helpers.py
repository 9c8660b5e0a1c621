"""Helpers of the event, adapter and serial suites: our virtual camera on its own loopback
address."""

import fcntl
import os
import socket
import struct
import subprocess


def only_loopback():
    """True when loopback is the only interface up in this network namespace."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            req = struct.pack("16sh", name.encode(), 0)
            flags = struct.unpack("16sh", fcntl.ioctl(probe.fileno(), 0x8913, req))[1]   # SIOCGIFFLAGS
            if (flags & 0x1) and not (flags & 0x8):   # IFF_UP, IFF_LOOPBACK
                return False
    finally:
        probe.close()
    return True


def camera_exe(build_dir):
    return os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")


def start_camera(build_dir, ip, serial="KVCEV001"):
    """Starts the virtual camera on ip; answers the process once it is ready."""
    exe = camera_exe(build_dir)
    subprocess.run(["ip", "addr", "add", ip + "/8", "dev", "lo"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    p = subprocess.Popen([exe, "-a", ip, "-s", serial], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    line = p.stdout.readline()
    assert line.startswith("ready"), line
    return p


def stop_camera(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
