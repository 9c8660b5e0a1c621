"""Network-namespace checks shared by the suites that talk to cameras on loopback."""

import fcntl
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


def add_address(ip):
    """Adds ip/8 to loopback (already there is fine)."""
    subprocess.run(["ip", "addr", "add", ip + "/8", "dev", "lo"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
