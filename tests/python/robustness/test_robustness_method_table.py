"""Every flat function of the module, called with wrong argument counts and hostile arguments,
raises a Python exception or returns: it never crashes or hangs the interpreter.

The functions are taken from the module itself, so functions added later are covered without
changes here. They run in worker subprocesses (hostile_worker.py), many per worker, in parallel;
a worker that dies names the function it was in, and that function is then run alone in a fresh
worker to tell a fault of its own from damage left by an earlier call.
"""

import os

import pytest

import _kelo_python as m

from harness import run_groups, split, isolated_command as _isolated

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(HERE, "hostile_worker.py")


def isolated_command():
    # The workers run in a directory of their own: the paths they are given must not be relative.
    paths = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    return ["env", "PYTHONPATH=" + paths] + _isolated(WORKER)


# Functions that legitimately block or wait with hostile-but-valid arguments; each with its
# reason. They are not called.
SKIP = {
}

# Registration and instance set-up functions replace per-class state (the class a type's results
# are built from) for the rest of a worker's life, so they run in a worker of their own, last.
def is_registration(name):
    return name.endswith("_swigregister") or name.endswith("_swiginit")


def all_functions():
    return sorted(n for n in dir(m) if callable(getattr(m, n)) and not n.startswith("__"))


def test_every_function_survives_hostile_calls(tmp_path):
    command = isolated_command()
    names = [n for n in all_functions() if n not in SKIP]
    plain = [n for n in names if not is_registration(n)]
    registration = [n for n in names if is_registration(n)]
    parallel = max(1, min(6, (os.cpu_count() or 2) - 1))

    crashes, blocked, faults, done, calls = run_groups(split(plain, parallel * 2), command, cwd=str(tmp_path))
    c2, b2, f2, d2, n2 = run_groups([registration], command, cwd=str(tmp_path))
    crashes += c2
    blocked += b2
    faults += f2
    done += d2
    calls += n2

    # A crash in a batch may be damage left by an earlier call: rerun the culprit alone.
    report = []
    for name, detail in crashes:
        alone = run_groups([[name]], command, cwd=str(tmp_path))[0]
        how = "crashes when called alone" if alone else "crashed only after other functions in its batch"
        report.append("%s: %s (%s)" % (name, how, detail.strip().splitlines()[-1] if detail.strip() else detail))
    report += ["%s: blocked (%s); add it to SKIP with a reason if that is legitimate" % b for b in blocked]
    report += ["binding fault: %s" % f for f in faults]
    assert not report, "\n".join(report)
    assert len(set(done)) == len(names)
    # The harness really calls: dozens of argument vectors per function on average.
    assert calls >= 20 * len(names)


@pytest.mark.parametrize("probe, kind", [("__selftest_crash__", "crash"), ("__selftest_block__", "block")])
def test_harness_names_the_culprit_and_goes_on(probe, kind):
    quick = [n for n in ("TqResult_GetCode", "TqResult_IsOK", "TqString_GetLength") if hasattr(m, n)]
    real = quick or [n for n in all_functions() if not is_registration(n)][:3]
    names = real[:1] + [probe] + real[1:]
    crashes, blocked, faults, done, _ = run_groups([names], isolated_command(), stall=3.0)
    found = crashes if kind == "crash" else blocked
    assert [c[0] for c in found] == [probe]
    assert set(done) == set(real)
