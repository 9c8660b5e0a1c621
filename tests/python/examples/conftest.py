"""Fixtures of the examples suite: every program under examples/ runs as a user would run it, in
a fresh interpreter, against our virtual camera or the Python software camera on loopback
addresses of their own (127.0.80.x). Needs a private network namespace; skipped outside one."""

import os
import subprocess
import sys

import pytest

from loopback import add_address as _add_address, only_loopback as _only_loopback_up

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")


class Processes:
    """Programs started by a test; whatever is still running at its end is stopped."""

    def __init__(self, build):
        self.build = build
        self.running = []

    def start(self, argv, ready):
        """Starts argv and waits for its first line, which must begin with `ready`."""
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.running.append(p)
        line = p.stdout.readline()
        assert line.startswith(ready), (argv, line, p.stderr.read() if p.poll() is not None else "")
        return p

    def camera(self, ip, *options):
        """Our virtual camera (build/bin/kelo-virtual-camera) on its own loopback address."""
        _add_address(ip)
        return self.start([os.path.join(self.build, "bin", "kelo-virtual-camera"), "-a", ip, *options],
                          "ready " + ip)

    def software_camera(self, ip):
        """examples/software_camera.py serving on its own loopback address."""
        _add_address(ip)
        return self.start([sys.executable, os.path.join(EXAMPLES, "software_camera.py"), "--address", ip],
                          "ready " + ip)

    def stop(self, p, timeout=30):
        p.terminate()
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
        return p.returncode, out, err


@pytest.fixture
def procs(build_dir):
    if not _only_loopback_up():
        pytest.skip("needs a private network namespace")
    if not os.access(os.path.join(build_dir, "bin", "kelo-virtual-camera"), os.X_OK):
        pytest.skip("the virtual camera is not built")
    made = Processes(build_dir)
    yield made
    for p in made.running:
        if p.poll() is None:
            made.stop(p)


@pytest.fixture
def example():
    """example(name, *args, env=None, timeout=120) -> completed process of examples/<name>.py,
    run from a scratch folder."""
    def run(name, *args, env=None, timeout=120, cwd=None):
        full = dict(os.environ)
        full.update(env or {})
        return subprocess.run([sys.executable, os.path.join(EXAMPLES, name + ".py"), *args], capture_output=True,
                              text=True, timeout=timeout, env=full, cwd=cwd)
    return run
