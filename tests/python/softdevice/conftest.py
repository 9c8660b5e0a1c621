import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

PRELUDE = """
import sys, time, collections
sys.path.insert(0, %r)
import numpy as np
import kelo_python as k
import _kelo_python as m
import sd_helpers as h
""" % HERE


@pytest.fixture
def scenario(py_subprocess):
    """Runs a device scenario in a fresh interpreter (devices, threads and directors may crash
    it); answers the completed process, whose stdout is what the scenario wrote on fd 1."""
    def run(code, timeout=180):
        import textwrap
        return py_subprocess(PRELUDE + textwrap.dedent(code), timeout=timeout)
    return run
