"""Fixtures of the event, adapter and serial suites: our virtual camera on its own loopback
address, connected. Everything that sends packets needs a private network namespace and is
skipped outside one."""

import os

import pytest

import kelo_python as k
from events_helpers import camera_exe, only_loopback, start_camera, stop_camera


@pytest.fixture
def camera(build_dir, request):
    """A connected TqDeviceGEV on a fresh virtual camera (address from the test's marker or
    127.0.0.140); yields (device, process)."""
    if not only_loopback():
        pytest.skip("needs a private network namespace")
    if not os.access(camera_exe(build_dir), os.X_OK):
        pytest.skip("the virtual camera is not built")
    mark = request.node.get_closest_marker("camera_ip")
    ip = mark.args[0] if mark else "127.0.0.140"
    p = start_camera(build_dir, ip)
    dev = k.TqDeviceGEV()
    assert dev.Connect(ip).IsOK()
    yield dev, p
    dev.Disconnect()
    stop_camera(p)


def pytest_configure(config):
    config.addinivalue_line("markers", "camera_ip(ip): loopback address of the test's virtual camera")
