"""Every flat function, from a call whose arguments have the right types, called again with one
argument replaced at a time (None, an int out of range, an object of another class, a deleted
wrapper, an object of a freed device or of a deleted pipeline): each call raises or returns, within
a bounded time; nothing crashes or blocks. The arguments come from a world of live objects that
one_arg_worker.py builds afresh for each function (a connected simulated USB3 Vision camera, our
virtual GigE Vision camera when a private network is there, their features, streams, pipelines
and buffers, and an object of every constructible class)."""

import os

import _kelo_python as m

from harness import SANITIZED, isolated_command, run_groups, split

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(HERE, "one_arg_worker.py")
# Longest time one call may take before its worker counts as blocked.
CALL_BOUND = 30.0 if SANITIZED else 10.0


def command():
    base = isolated_command(WORKER)
    # The workers run in a directory of their own: the paths they are given must not be relative.
    paths = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    extra = ["KELO_SIM_DEVICES=u3v:2", "PYTHONPATH=" + paths,
             "KELO_BUILD_DIR=" + os.path.abspath(os.environ.get("KELO_BUILD_DIR", "build"))]
    if base[0] == "unshare":
        extra.append("KELO_ROBUST_GEV=1")   # the worker may start a camera of its own on loopback
    return ["env"] + extra + base


def test_one_hostile_argument_at_a_time(tmp_path):
    names = sorted(n for n in dir(m) if callable(getattr(m, n)) and not n.startswith("__")
                   and not n.endswith(("_swigregister", "_swiginit")))
    parallel = max(1, min(8, (os.cpu_count() or 2) - 1))
    cmd = command()
    crashes, blocked, faults, done, calls = run_groups(split(names, parallel * 3), cmd, stall=CALL_BOUND,
                                                       parallel=parallel, cwd=str(tmp_path))
    report = []
    for name, detail in crashes:
        alone = run_groups([[name]], cmd, stall=CALL_BOUND, cwd=str(tmp_path))[0]
        how = "crashes when called alone" if alone else "crashed only after other functions in its batch"
        tail = detail.strip().splitlines()
        report.append("%s: %s (%s)" % (name, how, "\n".join(tail[-12:])))
    report += ["%s: a call blocked (%s)" % b for b in blocked]
    report += ["binding fault: %s" % f for f in faults]
    assert not report, "\n".join(report)
    assert len(set(done)) == len(names)
    # Most functions get a well-typed call and several replacements for each argument.
    assert calls >= 5 * len(names)
