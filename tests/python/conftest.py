"""Shared fixtures of the Python suites.

The suites run with PYTHONPATH pointing at the build's python folder (the extension module and
the proxy package) and KELO_BUILD_DIR at the build tree.
"""

import os
import subprocess
import sys
import textwrap
import time

import pytest


def _env():
    env = dict(os.environ)
    env.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    return env


def run_python(code, timeout=60, env=None):
    """Runs code in a fresh interpreter (for what may crash, print on fd 1, or must start
    clean); returns the completed process with text stdout and stderr."""
    full = _env()
    if env:
        full.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=full)


@pytest.fixture
def py_subprocess():
    return run_python


@pytest.fixture(scope="session")
def build_dir():
    return os.environ.get("KELO_BUILD_DIR", "")


# ---- scheduling of the SDK's threads, as the system reports it

def thread_scheduling(name):
    """[(policy, real-time priority)] of every thread of this process named `name`, read from
    /proc/self/task/<tid>/stat (fields 41 and 40)."""
    found = []
    for tid in sorted(os.listdir("/proc/self/task")):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/self/task/{tid}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue   # the thread ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()   # fields[0] is field 3
        found.append((int(fields[41 - 3]), int(fields[40 - 3])))
    return found


def wait_scheduling(name, want, timeout=5.0):
    """Waits until the threads named `name` are exactly `want` (a list as thread_scheduling
    gives it, in any order); returns what was seen last."""
    deadline = time.monotonic() + timeout
    while True:
        seen = thread_scheduling(name)
        if sorted(seen) == sorted(want) or time.monotonic() > deadline:
            return seen
        time.sleep(0.01)


@pytest.fixture
def scheduling():
    """scheduling(name, want=None): the [(policy, priority)] of the threads named `name`
    (os.SCHED_OTHER 0, os.SCHED_FIFO 1); with `want`, first waits until they match it."""
    def read(name, want=None):
        return thread_scheduling(name) if want is None else wait_scheduling(name, want)
    return read


@pytest.fixture
def realtime(py_subprocess):
    """Skips unless this process may use real-time priorities (root, or CAP_SYS_NICE); tried in
    a child so that no thread of the suite changes its scheduling."""
    probe = py_subprocess("import os; os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))")
    if probe.returncode != 0:
        pytest.skip("real-time priorities are not allowed here")
