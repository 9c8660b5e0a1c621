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


# ---- GenICam features ------------------------------------------------------------------------

@section("GenICam features of the virtual camera")
def genicam_features():
    import os
    import subprocess
    exe = os.path.join(os.environ.get("KELO_BUILD_DIR", "build"), "bin", "kelo-virtual-camera")
    cam = subprocess.Popen([exe, "-a", "127.0.0.40", "-s", "DEMO01"], stdout=subprocess.PIPE, text=True)
    try:
        print(cam.stdout.readline().strip())
        r, dev = kelo.TqDevice.CreateAndConnect("127.0.0.40")
        print("connect:", r.GetCodeString())
        if not r.IsOK():
            return
        params = dev.GetParameters()
        # The feature tree: each category with the features that name it, and their values.
        tree = {}
        for i in range(params.GetCount()):
            f = params.Get(i)
            r, category = f.GetCategory()
            if r.IsOK() and category:
                tree.setdefault(category, []).append(f)
        for i in range(params.GetCategoryCount()):
            name = params.GetCategory(i).GetName()[1]
            print(name)
            for f in tree.get(name, []):
                r, text = f.ToString()
                print("    %-28s %-14s %s" % (f.GetName()[1], type(f).__name__, text if r.IsOK() else "-"))
        print("set Width 800:", params.SetIntegerValue("Width", 800).GetCodeString())
        print("set Height 600:", params.SetIntegerValue("Height", 600).GetCodeString())
        print("set PixelFormat Mono16:", params.SetEnumValue("PixelFormat", "Mono16")[0].GetCodeString())
        print("read back: Width %d, Height %d, PixelFormat %s, PayloadSize %d" % (
            params.GetIntegerValue("Width")[1], params.GetIntegerValue("Height")[1],
            params.GetEnumValueString("PixelFormat")[1], params.GetIntegerValue("PayloadSize")[1]))
        dev.Disconnect()
        kelo.TqDevice.Free(dev)
    finally:
        cam.terminate()
        cam.wait()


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
