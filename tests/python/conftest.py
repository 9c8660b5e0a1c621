"""Shared fixtures of the Python suites.

The suites run with PYTHONPATH pointing at the build's python folder (the extension module and
the proxy package) and KELO_BUILD_DIR at the build tree.
"""

import os
import subprocess
import sys
import textwrap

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
