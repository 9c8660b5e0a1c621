"""Fixtures of the device suites: peer cameras on their own loopback addresses, and the
simulated device kinds. Everything that sends packets needs a private network namespace
(loopback the only interface up) and is skipped outside one."""

import os
import shutil
import subprocess
import time

import pytest

import kelo_python as k
import _kelo_python as m
from loopback import only_loopback, add_address

FAKE = shutil.which("arv-fake-gv-camera-0.8")


@pytest.fixture
def private_network():
    if not only_loopback():
        pytest.skip("needs a private network namespace")


def wait_answering(ip, deadline=5.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        dev = k.TqDeviceGEV()
        if dev.Connect(ip, m.TqAccessOpen).IsOK():
            dev.Disconnect()
            return True
        time.sleep(0.1)
    return False


class Peers:
    def __init__(self):
        self.procs = []

    def start(self, args, ip):
        add_address(ip)
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self):
        for p in self.procs:
            self.stop(p)


@pytest.fixture
def peers(private_network):
    ps = Peers()
    yield ps
    ps.close()


@pytest.fixture
def fake_camera(peers):
    """Starts the independent peer's fake camera: fake_camera(ip, serial) -> process."""
    if not FAKE:
        pytest.skip("the peer's fake camera is not installed")

    def start(ip, serial):
        p = peers.start([FAKE, "-i", ip, "-s", serial], ip)
        assert wait_answering(ip), "fake camera did not come up"
        return p
    return start


@pytest.fixture
def virtual_camera(peers, build_dir):
    """Starts our virtual camera: virtual_camera(ip, serial, *more) -> process."""
    exe = os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")

    def start(ip, serial, *more):
        p = peers.start([exe, "-a", ip, "-s", serial] + list(more), ip)
        line = p.stdout.readline()
        assert line.startswith("ready"), line
        return p
    return start


@pytest.fixture
def sim_devices(monkeypatch):
    monkeypatch.setenv("KELO_SIM_DEVICES", "u3v:2,usb:1,dravon:1")
