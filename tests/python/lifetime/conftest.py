"""Fixtures of the lifetime scenarios: each scenario runs in a fresh interpreter (a fault would
crash it, and the sanitizer build reports there), on the simulated USB3 Vision camera or on our
virtual GigE Vision camera. Connecting looks for devices, so everything here needs a private
network namespace."""

import os

import pytest
from loopback import only_loopback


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
