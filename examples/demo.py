"""A tour of kelo_python. Run by scripts/demo.sh inside a private network namespace.

Each section is a function registered with @section; sections run in order, and one that fails
reports its error without stopping the others.
"""

import traceback

import _kelo_python as _mod
import kelo_python as kelo

SECTIONS = []


def section(title):
    def register(fn):
        SECTIONS.append((title, fn))
        return fn
    return register


@section("The module")
def module_contents():
    functions = [n for n, v in vars(_mod).items() if callable(v) and not isinstance(v, type)]
    constants = [n for n, v in vars(_mod).items() if type(v) is int]
    dictionaries = [n for n, v in vars(_mod).items() if isinstance(v, dict) and not n.startswith("__")]
    classes = [n for n, v in vars(kelo).items() if isinstance(v, type) and not n.startswith("_")]
    print("flat functions:        %d" % len(functions))
    print("integer constants:     %d" % len(constants))
    print("enumeration dicts:     %d (%d members)" % (len(dictionaries), sum(len(getattr(_mod, d)) for d in dictionaries)))
    print("registered classes:    %d" % len(classes))
    print("TQ_TIMEOUT = %d, TqPixelMono8 = 0x%08X" % (kelo.TQ_TIMEOUT, kelo.TqPixelMono8))


@section("Results and strings")
def results_and_strings():
    r = kelo.TqResult(kelo.TQ_TIMEOUT, kelo.TqString("no answer in time"))
    print("result:", r.GetCodeString(), "-", r.GetDescription(), "| failure:", r.IsFailure())
    r |= kelo.TqResult(kelo.TQ_OK)
    print("after |= OK, still:", r.GetCodeString())
    s = kelo.TqString("Kelo")
    s += " camera"
    print("concatenated:", s)


def main():
    for title, fn in SECTIONS:
        print("== " + title)
        try:
            fn()
        except Exception:
            traceback.print_exc()
        print()


if __name__ == "__main__":
    main()
