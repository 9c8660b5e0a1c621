import ctypes
import os
import subprocess

import pytest

import _kelo_python as m

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))


def build_lib_dir():
    return os.path.abspath(os.path.join(os.path.dirname(m.__file__), "..", "lib"))


@pytest.fixture(scope="session")
def native_path(tmp_path_factory):
    """The test helper library (native_log.cpp), built against this build's SDK."""
    out = str(tmp_path_factory.mktemp("native") / "libnative_log.so")
    lib = build_lib_dir()
    subprocess.run(["g++", "-std=c++17", "-shared", "-fPIC", "-O1", "-pthread", os.path.join(HERE, "native_log.cpp"),
                    "-I" + os.path.join(ROOT, "sdk", "include"), "-L" + lib, "-lTqBase", "-Wl,-rpath," + lib,
                    "-o", out], check=True)
    return out


@pytest.fixture(scope="session")
def native(native_path):
    lib = ctypes.CDLL(native_path)
    lib.log_on_thread.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.log_raw.argtypes = [ctypes.c_char_p]
    lib.delete_sink_on_thread.argtypes = [ctypes.c_void_p]
    return lib


@pytest.fixture
def sinks():
    """Sinks made by a test; deleted at its end (a sink that has been called is kept alive by
    its director until it is deleted explicitly, and it keeps receiving every record)."""
    made = []
    yield made
    for s in made:
        m.delete_TqLogSink(s)
