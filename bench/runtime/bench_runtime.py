"""Per-call cost of the declarative binding layer, side by side with hand-written C-API
reference functions doing the same argument work (from the probe module built next to this
file). Prints figures; it does not pass or fail.

    PYTHONPATH=build/python KELO_BUILD_DIR=build /usr/bin/python3 bench/runtime/bench_runtime.py
"""

import os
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


def main():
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
