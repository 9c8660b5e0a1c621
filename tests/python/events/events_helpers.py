"""Helpers of the event, adapter and serial suites: our virtual camera on its own loopback
address."""

import os
import subprocess
from loopback import only_loopback  # noqa: F401  (the suite's tests import it from here)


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
