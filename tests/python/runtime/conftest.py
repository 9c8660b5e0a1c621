import os
import sys

import pytest


@pytest.fixture(scope="session")
def probe():
    """The runtime probe module (built with the benchmarks); the test is skipped without it."""
    here = os.path.join(os.environ.get("KELO_BUILD_DIR", ""), "bench", "runtime")
    if here not in sys.path:
        sys.path.insert(0, here)
    return pytest.importorskip("_kelo_bench_runtime")
