"""Per-call cost of the declarative binding layer, side by side with hand-written C-API
reference functions doing the same argument work (from the probe module built next to this
file), and with pybind11 counterparts of the same call shapes when Debian's pybind11-dev was
there at build time (scripts/install-deps.sh runtime installs it). Prints figures and each
ratio beside its goal; it does not pass or fail.

    PYTHONPATH=build/python KELO_BUILD_DIR=build /usr/bin/python3 bench/runtime/bench_runtime.py
"""

import os
import statistics
import sys
import timeit

build = os.environ.get("KELO_BUILD_DIR", "build")
sys.path.insert(0, os.path.join(build, "bench", "runtime"))

import _kelo_python as m  # noqa: E402
import kelo_python as k  # noqa: E402
import _kelo_bench_runtime as b  # noqa: E402

N = int(os.environ.get("KELO_BENCH_N", "300000"))


def ns(stmt, env):
    t = min(timeit.repeat(stmt, globals=env, number=N, repeat=7))
    return t / N * 1e9


def ref_method_class():
    # A proxy class whose method calls the reference function, as the generated ones do.
    def GetCode(self, *args):
        return b.ref_GetCode(self, *args)
    return type("RefResult", (k.TqResult,), {"__slots__": (), "GetCode": GetCode})


try:
    import _kelo_bench_pybind as pb  # noqa: E402
except ImportError:
    pb = None

ROUNDS = int(os.environ.get("KELO_BENCH_ROUNDS", "41"))
SHAPE_N = int(os.environ.get("KELO_BENCH_SHAPE_N", "10000"))
GOAL_REF, GOAL_PYBIND = 1.3, 1.0


def once(stmt, env):
    return timeit.timeit(stmt, globals=env, number=SHAPE_N) / SHAPE_N * 1e9


def call_shapes():
    """Every call shape: ours, the fair hand-written reference and pybind11, interleaved round by
    round (the three of a shape back to back, so that a change of the machine's load meets all
    three); medians of the rounds' times and of the rounds' ratios."""
    r, arr, buf = k.TqResult(0), k.TqGenParameterArray(), k.TqBuffer()
    b.fair_setup(r, arr, buf)
    env = dict(m=m, b=b, pb=pb, r=r, arr=arr, buf=buf)
    if pb is not None:
        env.update(pr=pb.Result(), parr=pb.ParameterArray(), pbuf=pb.Buffer())
    shapes = [
        ("no-argument getter", "m.TqResult_IsOK(r)", "b.fair_IsOK(r)", "pb.IsOK(pr)"),
        ("(object, int) setter", "m.TqResult_SetCode(r, 5)", "b.fair_SetCode(r, 5)", "pb.SetCode(pr, 5)"),
        ("dispatcher given an int", "m.new_TqResult(5)", "b.fair_new(5)", "pb.new_result(5)"),
        ("dispatcher given a str", "m.TqGenParameterArray_Get(arr, 'Width')", "b.fair_Get(arr, 'Width')",
         "pb.Get(parr, 'Width')"),
        ("[TqResult, value] result", "m.TqBuffer_GetMissingPacketIdsCount(buf)", "b.fair_MissingCount(buf)",
         "pb.GetMissingPacketIdsCount(pbuf)"),
        ("feature read by name, no device", "m.TqGenParameterArray_GetIntegerValue(arr, 'Width')",
         "b.fair_GetIntegerValue(arr, 'Width')", "pb.GetIntegerValue(parr, 'Width')"),
    ]
    # Same answers first: a reference that fails would measure an error path.
    for _, ours, ref, pyb in shapes:
        a, c = eval(ours, env), eval(ref, env)
        assert type(a) is type(c) or (type(a).__name__ == "SwigPyObject" == type(c).__name__), (ours, a, c)
        if pb is not None:
            eval(pyb, env)
    times = {label: ([], [], []) for label, *_ in shapes}
    for _ in range(ROUNDS):
        for label, ours, ref, pyb in shapes:
            t = times[label]
            t[0].append(once(ours, env))
            t[1].append(once(ref, env))
            if pb is not None:
                t[2].append(once(pyb, env))
    print("call shapes, ns per call (medians of %d interleaved rounds x %d calls)" % (ROUNDS, SHAPE_N))
    print("%-34s %8s %8s %8s %9s %6s %11s %6s" % ("shape", "ours", "C ref", "pybind11", "ours/ref", "goal",
                                                 "ours/pyb11", "goal"))
    for label, *_ in shapes:
        t = times[label]
        ours, ref, pyb = (statistics.median(x) if x else float("nan") for x in t)
        to_ref = statistics.median(a / c for a, c in zip(t[0], t[1]))
        to_pyb = statistics.median(a / p for a, p in zip(t[0], t[2])) if t[2] else float("nan")
        print("%-34s %8.1f %8.1f %8.1f %9.2f %6s %11.2f %6s" % (label, ours, ref, pyb, to_ref, "<=%.1f" % GOAL_REF,
                                                             to_pyb, "<=%.1f" % GOAL_PYBIND))
    if pb is None:
        print("(pybind11 counterparts not built: install pybind11-dev and build again)")
    print()


def main():
    call_shapes()
    r = k.TqResult(0)
    RefResult = ref_method_class()
    rr = RefResult.__new__(RefResult)
    rr.this = r.this
    env = dict(m=m, b=b, k=k, r=r, rr=rr, w=r.this, cls=k.TqResult)
    rows = [
        ("TqResult_IsOK(proxy)", "m.TqResult_IsOK(r)", "b.ref_IsOK(r)"),
        ("TqResult_IsOK(wrapper)", "m.TqResult_IsOK(w)", "b.ref_IsOK(w)"),
        ("TqResult_SetCode(proxy, 5)", "m.TqResult_SetCode(r, 5)", "b.ref_SetCode(r, 5)"),
        ("new_TqResult() + release", "m.new_TqResult()", "b.ref_new()"),
        ("proxy.GetCode()", "r.GetCode()", "rr.GetCode()"),
    ]
    print("per call, ns (best of 7 x %d)" % N)
    print("%-30s %10s %10s %7s" % ("", "layer", "reference", "ratio"))
    for label, layer, ref in rows:
        a = ns(layer, env)
        c = ns(ref, env)
        print("%-30s %10.1f %10.1f %7.2f" % (label, a, c, a / c))
    made = ns("b.ref_result()", env)
    bare = ns("cls.__new__(cls)", env)
    full = ns("k.TqResult()", env)
    print("%-30s %10.1f" % ("new TqResult proxy instance", made))
    print("%-30s %10.1f" % ("bare proxy instance", bare))
    print("%-30s %10.1f   (ratio %.2f)" % ("instance / bare", made, made / bare))
    print("%-30s %10.1f" % ("TqResult() through __init__", full))


if __name__ == "__main__":
    main()
