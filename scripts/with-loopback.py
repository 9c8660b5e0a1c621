#!/usr/bin/python3
"""Brings the loopback interface of this network namespace up, then runs the given command:
what `ip link set lo up; exec COMMAND` does, for machines without iproute2.

    unshare -n scripts/with-loopback.py COMMAND [ARGUMENTS...]
"""

import fcntl
import os
import socket
import struct
import sys

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1

if len(sys.argv) < 2:
    sys.exit(__doc__)
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    name, flags = struct.unpack("16sh", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, struct.pack("16sh", b"lo", 0)))
    if not flags & IFF_UP:
        fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))
os.execvp(sys.argv[1], sys.argv[1:])
