"""Fixtures of the lifetime scenarios: each scenario runs in a fresh interpreter (a fault would
crash it, and the sanitizer build reports there), on the simulated USB3 Vision camera or on our
virtual GigE Vision camera. Connecting looks for devices, so everything here needs a private
network namespace."""

import fcntl
import os
import socket
import struct

import pytest


def only_loopback():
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


@pytest.fixture(autouse=True)
def _namespace():
    if not only_loopback():
        pytest.skip("needs a private network namespace")


@pytest.fixture
def camera_exe(build_dir):
    exe = os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")
    return exe
