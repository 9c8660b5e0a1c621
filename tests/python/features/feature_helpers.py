"""Helpers of the feature suites: our virtual camera and the independent peer's fake camera,
each on its own loopback address, connected once per module. Everything that sends packets
needs a private network namespace (loopback the only interface up) and is skipped outside one."""

import os
import re
import shutil
import subprocess
import time

import pytest

import kelo_python as k
from loopback import only_loopback, add_address as _add_address

FAKE = shutil.which("arv-fake-gv-camera-0.8")
TOOL = shutil.which("arv-tool-0.8")


def _stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def _connect(ip, deadline=5.0):
    end = time.monotonic() + deadline
    while True:
        r, dev = k.TqDevice.CreateAndConnect(ip)
        if r.IsOK():
            return dev
        if time.monotonic() > end:
            raise AssertionError("no device at %s: %s" % (ip, r.GetCodeString()))
        time.sleep(0.1)


class Camera:
    """A running camera process and the connected device."""

    def __init__(self, args, ip, wait_ready):
        if not only_loopback():
            pytest.skip("needs a private network namespace")
        _add_address(ip)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if wait_ready:
            line = self.proc.stdout.readline()
            assert line.startswith("ready"), line
        self.ip = ip
        self.device = _connect(ip)
        self.params = self.device.GetParameters()

    def close(self):
        self.params = None
        try:
            self.device.Disconnect()
            k.TqDevice.Free(self.device)
        finally:
            _stop(self.proc)


def virtual_camera(build_dir, ip, *more):
    exe = os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")
    return Camera([exe, "-a", ip, "-s", "FEAT"] + list(more), ip, True)


# Additions to the fake camera's own description: a raw register over its test register, and a
# category listing it (the peer maps that register, so reads and writes are safe).
RAW_REGISTER = """
  <Category Name="KeloExtras" NameSpace="Custom">
    <pFeature>TestRawRegister</pFeature>
  </Category>
  <Register Name="TestRawRegister" NameSpace="Custom">
    <Address>0x1f0</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
  </Register>
"""


def fake_description(ip, folder):
    """The fake camera's description, read from a first instance, with RAW_REGISTER added."""
    p = subprocess.Popen([FAKE, "-i", ip, "-s", "FAKEXML"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            text = subprocess.run([TOOL, "-a", ip, "genicam"], capture_output=True, text=True, timeout=20).stdout
            if "</RegisterDescription>" in text:
                break
            time.sleep(0.1)
        else:
            pytest.fail("the fake camera gave no description")
    finally:
        _stop(p)
    text = text[text.index("<?xml"):]
    text = re.sub(r"(<pFeature>Debug</pFeature>)", r"\1<pFeature>KeloExtras</pFeature>", text, count=1)
    text = text.replace("</RegisterDescription>", RAW_REGISTER + "</RegisterDescription>")
    path = os.path.join(folder, "fake-extended.xml")
    with open(path, "w") as f:
        f.write(text)
    return path


def fake_camera(ip, folder):
    if not FAKE or not TOOL:
        pytest.skip("the peer's fake camera is not installed")
    if not only_loopback():
        pytest.skip("needs a private network namespace")
    _add_address(ip)
    xml = fake_description(ip, folder)
    return Camera([FAKE, "-i", ip, "-s", "FAKE01", "-g", xml], ip, False)


def names(array):
    return [array.Get(i).GetName()[1] for i in range(array.GetCount())]
