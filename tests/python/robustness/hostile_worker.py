"""Worker of the method-table robustness test: calls flat functions of the module with wrong
argument counts and hostile arguments.

    python3 hostile_worker.py PROGRESS_FD < names.json

For each name it writes "S <name>" to the progress descriptor before the first call and
"D <name> <number of calls>" after the last, then "END" when all are done, and leaves with os._exit so that no
object it made is destroyed at exit. Every call must raise a Python exception or return; a
crash kills this process, and the parent names the function from the last "S" line.

A function whose call raises SystemError "... returned NULL without setting an exception" or
"... returned a result with an exception set" is a binding fault: it is reported as "E <name>
<text>".
"""

import json
import math
import os
import re
import sys
import time

import _kelo_python as m

try:  # the proxy layer registers the classes, so results are built the full way
    import kelo_python  # noqa: F401
except Exception:
    pass

try:
    import numpy as np
except Exception:  # pragma: no cover
    np = None

BUDGET = float(os.environ.get("KELO_ROBUST_BUDGET", "0.15"))  # seconds of calls per function
MAX_CALLS = 600

progress = os.fdopen(int(sys.argv[1]), "w", buffering=1)
KEEP = []  # everything made for a call stays alive until os._exit


def report(line):
    progress.write(line + "\n")
    progress.flush()


# ---- hostile values --------------------------------------------------------------------------

class Cycle:
    pass


self_cycle = Cycle()
self_cycle.this = self_cycle
pair_a, pair_b = Cycle(), Cycle()
pair_a.this, pair_b.this = pair_b, pair_a


class BadStr:
    def __str__(self):
        raise ValueError("no text")

    def __index__(self):
        raise ValueError("no index")

    def __float__(self):
        raise ValueError("no float")

    def __len__(self):
        raise ValueError("no length")


class IntSub(int):
    pass


class Dummy:
    """Director target: every method answers None."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *a, **k: None


class Raiser:
    """Director target: every method raises."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def fail(*a, **k):
            raise ValueError("hostile " + name)
        return fail


PALETTE = [
    None, True, False, 0, 1, -1, 255, 256, 0xFFFF, 0x10000, 2**31 - 1, 2**31, -2**31, -2**31 - 1,
    2**32 - 1, 2**32, 2**63 - 1, 2**63, -2**63, -2**63 - 1, 2**64, 10**40, -10**40, IntSub(7),
    0.0, 1.5, -1.5, 1e308, float("inf"), float("-inf"), float("nan"),
    "", "x", "kelo", "\u00e9\udcff\U0001f600", "a" * 70000, "\x00inner",
    b"", b"bytes", bytearray(b"ab"), [], [1, 2], (), (1,), {}, object(), BadStr(),
    self_cycle, pair_a, Dummy(),
]
if np is not None:
    PALETTE += [
        np.zeros(0, np.uint8), np.arange(64, dtype=np.uint8), np.zeros((4, 4), np.uint8),
        np.zeros(8, np.float64), np.arange(64, dtype=np.uint8)[::2], np.zeros(3, np.uint16),
    ]

# Wrappers of other types, made fresh for each call.
WRONG_TYPE_MAKERS = []
for maker in ("new_TqString", "new_TqResult"):
    f = getattr(m, maker, None)
    if f is not None:
        WRONG_TYPE_MAKERS.append(f)


def fresh_wrong_type():
    out = []
    for f in WRONG_TYPE_MAKERS:
        try:
            o = f()
        except Exception:
            continue
        KEEP.append(o)
        out.append(o)
    return out


# ---- objects of the classes ------------------------------------------------------------------

NAMES = set(n for n in dir(m) if callable(getattr(m, n)))
CTOR_PROBES = [(), (Dummy(),), ("kelo",), (Raiser(),)]
_factories = {}


def class_of(name):
    for prefix in ("new_", "delete_", "disown_"):
        if name.startswith(prefix):
            return name[len(prefix):]
    return name.split("_", 1)[0]


def factory(cls):
    """A function making a fresh object of cls, or None."""
    if cls in _factories:
        return _factories[cls]
    made = None
    ctor = getattr(m, "new_" + cls, None)
    if ctor is not None:
        for args in CTOR_PROBES:
            try:
                obj = ctor(*args)
            except Exception:
                continue
            if obj is None:
                continue
            KEEP.append(obj)
            made = (lambda c=ctor, a=args: c(*a))
            break
    _factories[cls] = made
    return made


CLASSES = sorted(n[4:] for n in NAMES if n.startswith("new_"))


def related_factories(cls):
    stem = cls.lstrip("I")
    picks = [c for c in CLASSES if c == cls or c.lstrip("I") == stem or c.lstrip("I").startswith(stem)]
    picks.sort(key=lambda c: (c != cls, len(c)))
    out = []
    for c in picks[:3]:
        f = factory(c)
        if f is not None:
            out.append(f)
        # A director class also gets an object whose Python methods all raise.
        ctor = getattr(m, "new_" + c, None)
        if ctor is not None and hasattr(m, "disown_" + c):
            raiser = Raiser()
            try:
                KEEP.append(ctor(raiser))
                out.append(lambda c=ctor, r=raiser: c(r))
            except Exception:
                pass
    return out


# ---- argument counts -------------------------------------------------------------------------

def counts_of(f):
    try:
        f(*([None] * 12))
    except TypeError as e:
        text = str(e)
        if "takes no arguments" in text:
            return [0]
        if "takes exactly one argument" in text:
            return [1]
        hit = re.search(r"expected (at least |at most )?(\d+) arguments", text)
        if hit:
            n = int(hit.group(2))
            if hit.group(1) == "at most ":
                return list(range(n, -1, -1))
            if hit.group(1) == "at least ":
                return [n, n + 1]
            return [n]
    except Exception:
        pass
    return [3, 2, 1]


# ---- calling ---------------------------------------------------------------------------------

FAULT_TEXTS = ("without setting an exception", "with an exception set")


FILLER_CANDIDATES = [0, "kelo", None, True, 1.0]
ARG_POS = re.compile(r"[Aa]rgument (\d+)")


def failing_position(f, args):
    """The argument position that the call's error names (0 when it names none or passes)."""
    try:
        KEEP.append(f(*args))
    except Exception as e:
        hit = ARG_POS.search(str(e))
        return int(hit.group(1)) if hit else 0
    return 0


def learn_fillers(f, first, n):
    """Values that pass the conversion of arguments 2..n, found by trying a few candidates
    position by position (the error text names the failing argument)."""
    learned = []
    for k in range(2, n + 1):
        pick = 0
        for cand in FILLER_CANDIDATES + fresh_wrong_type():
            args = [first()] + learned + [cand] + [None] * (n - k)
            if failing_position(f, args) != k:
                pick = cand
                break
        learned.append(pick)
    return learned


def vectors(name, counts):
    """Argument makers, most useful first: each yields a fresh argument list."""
    f = getattr(m, name)
    makers = related_factories(class_of(name))
    for n in counts:
        yield lambda n=n: [None] * n
    for n in counts:
        if n == 0:
            yield lambda: []
            continue
        firsts = [(lambda mk=mk: mk()) for mk in makers]
        for n_other in (n - 1, n + 1):  # wrong counts with a valid object
            for mk in makers:
                yield lambda mk=mk, k=n_other: [mk()] + [0] * max(k - 1, 0) if k > 0 else []
        # Rest of the arguments all one hostile value, with a valid first argument.
        for first in firsts:
            for v in PALETTE:
                yield lambda first=first, v=v, n=n: [first()] + [v] * (n - 1)
            yield lambda first=first, n=n: [first()] + (fresh_wrong_type() * n)[: n - 1]
        # One hostile value at one position, values that convert elsewhere.
        for first in firsts:
            fill = learn_fillers(f, first, n)
            yield lambda first=first, fill=fill: [first()] + list(fill)
            for k in range(1, n):
                for v in PALETTE:
                    def mk(first=first, k=k, v=v, fill=fill):
                        args = [first()] + list(fill)
                        args[k] = v
                        return args
                    yield mk
        # Hostile first argument.
        for v in PALETTE:
            yield lambda v=v, n=n: [v] + [0] * (n - 1)
            yield lambda v=v, n=n: [v] * n
        for w in range(len(WRONG_TYPE_MAKERS)):
            yield lambda w=w, n=n: [fresh_wrong_type()[w]] + [0] * (n - 1)
        # Objects of other classes as the first argument.
        for other in CLASSES[:: max(1, len(CLASSES) // 8)]:
            f = factory(other)
            if f is not None:
                yield lambda f=f, n=n: [f()] + [0] * (n - 1)


def run(name):
    """Calls one function with every argument vector until its budget is spent; answers the
    number of calls."""
    f = getattr(m, name)
    start = time.monotonic()
    calls = 0
    for mk in vectors(name, counts_of(f)):
        if calls >= MAX_CALLS or time.monotonic() - start > BUDGET:
            break
        try:
            args = mk()
        except Exception:
            continue
        KEEP.append(args)
        calls += 1
        try:
            result = f(*args)
        except SystemError as e:
            if any(t in str(e) for t in FAULT_TEXTS):
                report("E %s %s" % (name, str(e).replace("\n", " ")[:200]))
                return calls
        except BaseException:
            pass
        else:
            KEEP.append(result)
    return calls


def main():
    names = json.loads(sys.stdin.read())
    for name in names:
        report("S " + name)
        calls = 0
        if name == "__selftest_crash__":
            import ctypes
            ctypes.string_at(1)
        elif name == "__selftest_block__":
            time.sleep(3600)
        else:
            calls = run(name)
        report("D %s %d" % (name, calls))
    report("END")
    sys.stdout.flush()
    os._exit(0)


main()
