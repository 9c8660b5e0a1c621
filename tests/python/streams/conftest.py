"""Fixtures of the stream suites: our virtual camera on its own loopback address. Everything
that sends packets needs a private network namespace (loopback the only interface up)."""

import os
import subprocess

import pytest
from loopback import only_loopback


@pytest.fixture
def private_network():
    if not only_loopback():
        pytest.skip("needs a private network namespace")


@pytest.fixture
def camera(private_network):
    """camera(ip, *options) -> the address; the camera stops at the end of the test."""
    build = os.environ.get("KELO_BUILD_DIR", "build")
    exe = os.path.join(build, "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")
    procs = []

    def start(ip, *more):
        subprocess.run(["ip", "addr", "add", ip + "/8", "dev", "lo"], stderr=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        p = subprocess.Popen([exe, "-a", ip, *more], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        procs.append(p)
        line = p.stdout.readline()
        assert line.strip() == f"ready {ip}", (line, p.stderr.read() if p.poll() is not None else "")
        return ip

    yield start
    for p in procs:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
