"""Worker of the one-argument robustness test: for each flat function, finds arguments of the
right types (from a world of live objects: a connected camera and its features, a stream, a
pipeline, buffers, and objects of every constructible class), then calls the function again with
ONE argument replaced at a time: None, an int out of range, an object of another class, a deleted
wrapper, and an object of a device that has been freed (or of a pipeline that has been deleted).

    python3 one_arg_worker.py PROGRESS_FD < names.json

Progress lines as in harness.py, plus "C" before every call, so that the parent bounds each call
in time. A binding fault (SystemError of a NULL result without an exception, or a result with an
exception set) is reported as "E <name> <text>".
"""

import ctypes
import inspect
import itertools
import json
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np

import _kelo_python as m
import kelo_python as k

progress = os.fdopen(int(sys.argv[1]), "w", buffering=1)
KEEP = []    # everything made stays alive until os._exit
BUDGET = float(os.environ.get("KELO_ROBUST_BUDGET", "0.6"))   # seconds of calls per function
CAMERA = os.path.join(os.environ.get("KELO_BUILD_DIR", "build"), "bin", "kelo-virtual-camera")
GEV_IP = "127.0.0.2"
FAULT_TEXTS = ("without setting an exception", "with an exception set")
NAMES = set(n for n in dir(m) if callable(getattr(m, n)))


def report(line):
    progress.write(line + "\n")
    progress.flush()


def quiet(f, *a):
    try:
        return f(*a)
    except Exception:
        return None


class Dummy:
    """A Python object for PyObject parameters and director targets: every method answers None."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *a, **kw: None


# ---- the objects -------------------------------------------------------------------------------

def class_names(obj):
    return [c.__name__ for c in type(obj).__mro__ if c.__module__ == "kelo_python"]


def add(pool, obj):
    if obj is None or isinstance(obj, (int, float, str, bytes, list, tuple)):
        return
    KEEP.append(obj)
    for name in class_names(obj):
        pool.setdefault(name, []).append(obj)


def second(pair):
    """The object of a [TqResult, object] answer."""
    if isinstance(pair, (list, tuple)) and len(pair) >= 2:
        return pair[1]
    return pair


def camera_objects(pool, info_u3v, connection, with_stream_frames):
    """A connected camera and what is taken from it, added to pool; answers (device, stream, pipeline)."""
    r, dev = k.TqDevice.CreateAndConnect(connection)
    if not r.IsOK():
        return None, None, None
    add(pool, dev)
    params = dev.GetParameters()
    add(pool, params)
    add(pool, dev.GetCommunicationParameters())
    for i in range(params.GetCount()):
        add(pool, params.Get(i))
    for i in range(params.GetCategoryCount()):
        add(pool, quiet(params.GetCategory, i))
    add(pool, quiet(params.GetNodeMap))
    adapter = quiet(k.TqDeviceAdapter, dev)
    add(pool, adapter)
    port = k.TqDeviceSerialPort()
    add(pool, port)
    if adapter is not None:
        quiet(port.Open, adapter, m.TqDeviceSerial0)
    r, stream = k.TqStream.CreateAndOpen(info_u3v if info_u3v is not None else connection)
    pipe = None
    if r.IsOK():
        add(pool, stream)
        add(pool, stream.GetParameters())
        if hasattr(stream, "GetLocalPort"):
            quiet(dev.SetStreamDestination, stream.GetLocalIPAddress(), stream.GetLocalPort())
        pipe = k.TqPipeline(stream)
        add(pool, pipe)
        if with_stream_frames:
            sink = k.TqPipelineEventSink()
            add(pool, sink)
            pipe.RegisterEventSink(sink)
            pipe.SetBufferCount(3)
            pipe.SetBufferSize(1 << 20)
            if pipe.Start().IsOK() and params.ExecuteCommand("AcquisitionStart").IsOK():
                for _ in range(2):
                    r, buf, op = pipe.RetrieveNextBuffer(3000)
                    if buf is not None:
                        add(pool, buf)
                        add(pool, quiet(buf.GetImage))
                        add(pool, quiet(buf.GetChunkData))
                        KEEP.append(quiet(buf.GetDataPointer))
                params.ExecuteCommand("AcquisitionStop")
    return dev, stream, pipe


SYSTEM_CACHE = {}


def system_objects(pool):
    s = k.TqSystem()
    s.SetDetectionTimeout(20)
    s.Find()
    add(pool, s)
    infos = []
    for i in range(s.GetDeviceCount()):
        info = s.GetDeviceInfo(i)
        add(pool, info)
        infos.append(info)
    for i in range(s.GetInterfaceCount()):
        add(pool, s.GetInterface(i))
    u3v = [i for i in infos if i.GetType() == k.TqDeviceInfoTypeU3V]
    return s, u3v


def constructed(pool):
    """An object of every class that a constructor makes with simple arguments."""
    for name in sorted(NAMES):
        if not name.startswith("new_"):
            continue
        ctor = getattr(m, name)
        for args in ((), (Dummy(),), ("kelo",), (k.TqString("kelo"),)):
            try:
                obj = ctor(*args)
            except Exception:
                continue
            if obj is not None:
                # the flat constructor gives the bare wrapper; the proxy class, when there is one,
                # gives a proxy whose methods see the same object
                cls = getattr(k, name[4:], None)
                if cls is not None and not isinstance(obj, cls):
                    try:
                        obj = cls(*args)
                    except Exception:
                        pass
                add(pool, obj)
                break
    buf = k.TqBuffer()
    if buf.GetImage().Alloc(32, 8, k.TqPixelMono8).IsOK():
        add(pool, buf)
        add(pool, buf.GetImage())
        KEEP.append(buf.GetImage().GetDataPointer())


def build_dead():
    """Objects whose SDK objects have gone: of a freed device and of a deleted pipeline, and
    wrappers of every constructible class passed to their delete function."""
    dead = {}
    _, u3v = system_objects({})
    if len(u3v) > 1:
        dev, stream, pipe = camera_objects(dead, u3v[1], u3v[1], True)
        if pipe is not None:
            m.delete_TqPipeline(pipe)
        if stream is not None:
            k.TqStream.Free(stream)
        if dev is not None:
            k.TqDevice.Free(dev)
    made = {}
    constructed(made)
    for name, objs in made.items():
        delete = getattr(m, "delete_" + name, None)
        if delete is None:
            continue
        for o in objs:
            if type(o).__name__ == name and quiet(delete, o) is None:
                dead.setdefault(name, []).append(o)
                break
    return dead


def harvest(pool, roots):
    """Adds what the roots' argument-free getters hand out (images, chunk data, multi-part
    readers and writers, parameter arrays...)."""
    for obj in roots:
        for attr in dir(type(obj)):
            if not attr.startswith("Get") or attr in SKIP_GETTERS:
                continue
            try:
                got = getattr(obj, attr)()
            except Exception:
                continue
            for o in (got if isinstance(got, (list, tuple)) else [got]):
                if type(o).__module__ == "kelo_python" and type(o).__name__ not in ("TqResult", "TqString"):
                    add(pool, o)


SKIP_GETTERS = {"GetDataPointer"}
SYSTEM = {}


def build_world(name):
    pool = {}
    # Discovery takes a while: the system and what it found are made again only after a function
    # that may have changed them.
    if not SYSTEM or any(w in name for w in ("System", "Interface", "DeviceInfo", "USBHost", "NetworkAdapter")):
        SYSTEM.clear()
        SYSTEM["pool"] = {}
        SYSTEM["objects"] = system_objects(SYSTEM["pool"])
    for key, objs in SYSTEM["pool"].items():
        pool[key] = list(objs)
    s, u3v = SYSTEM["objects"]
    cams = []
    if u3v:
        cams.append(camera_objects(pool, u3v[0], u3v[0], False))
    if GEV_CAMERA is not None:
        cams.append(camera_objects(pool, None, GEV_IP, False))
    constructed(pool)
    roots = [o for key in ("TqBuffer", "TqImage", "TqDevice", "TqStream", "TqPipeline") for o in pool.get(key, [])]
    harvest(pool, roots)
    return pool, cams


def tear_down(cams):
    for dev, stream, pipe in cams:
        if pipe is not None:
            quiet(m.delete_TqPipeline, pipe)
        if stream is not None:
            quiet(k.TqStream.Free, stream)
        if dev is not None:
            quiet(dev.Disconnect)
            quiet(k.TqDevice.Free, dev)


# ---- the types of the arguments ----------------------------------------------------------------

INT32 = {"int", "int32_t", "uint32_t", "unsigned int", "int16_t", "uint16_t", "int8_t", "uint8_t",
         "short", "unsigned short", "char", "unsigned char"}
INTS = INT32 | {"long", "unsigned long", "long long", "unsigned long long", "int64_t", "uint64_t",
                "size_t", "ssize_t"}
TEXTS = {"TqString", "char", "wchar_t", "std::string"}
ARG_TYPE = re.compile(r"[Aa]rgument (\d+)(?: of type '([^']+)')?")
OVERLOAD = "Wrong number or type of arguments"
PROTO = re.compile(r"^\s+(?:(\w+)::)?(\w+)\((.*)\)\s*$")


def base_of(t):
    return re.sub(r"\bconst\b|[*&]", " ", t or "").split()[-1:] or [""]


def base_name(t):
    return base_of(t)[0]


def is_out(t):
    """A parameter that the binding fills in and returns, not one Python gives."""
    t = t.strip()
    if "**" in t or t == "TqResult *":
        return True
    b = base_name(t)
    return t.endswith("&") and "const" not in t and (b in INTS or b in ("bool", "double", "float") or
                                                      (b.startswith("Tq") and b not in POOL and b not in TEXTS))


def candidates(t, pool):
    """Makers of values of the type spelled t (a type text of an error or of a prototype)."""
    b = base_name(t)
    if not t:
        return []
    if b == "TqString" and t.endswith("&") and "const" not in t:
        return [lambda: k.TqString("127.0.0.2"), lambda: "kelo"]   # modifiable: a wrapper only
    if "char" in t and "*" in t or b in TEXTS:
        return [lambda: "kelo", lambda: k.TqString("kelo")]
    if b == "bool":
        return [lambda: True, lambda: False]
    if b in ("double", "float"):
        return [lambda: 0.0, lambda: 1.0]
    if b in INTS:
        return [lambda: 0, lambda: 1]
    if b == "PyObject":
        return [lambda: Dummy(), lambda: np.zeros(16, np.uint8), lambda: b"kelo", lambda: [1, 2]]
    if b in pool:
        return [(lambda o=o: o) for o in pool[b][:3]]
    if b.startswith("Tq") or b.startswith("ITq"):
        return [lambda: 0, lambda: 1]   # an enumeration
    return []


FILLERS = [lambda: 0, lambda: "kelo", lambda: None, lambda: True, lambda: 1.0, lambda: np.zeros(16, np.uint8)]


TRACE = os.environ.get("KELO_ROBUST_TRACE") == "1"


def call(f, args):
    report("C")
    if TRACE:
        sys.stderr.write("%s%r\n" % (f.__name__, tuple(args)))
    return f(*args)


def failure(f, args):
    """(position named by the error, its type text, exception) of a call; position 0 when the
    call passes its conversions."""
    try:
        KEEP.append(call(f, args))
    except Exception as e:
        text = str(e)
        hit = ARG_TYPE.search(text)
        if isinstance(e, TypeError) and OVERLOAD in text:
            return -1, None, e
        if hit:
            return int(hit.group(1)), hit.group(2), e
        return 0, None, e
    return 0, None, None


def class_of(name):
    for prefix in ("new_", "delete_", "disown_"):
        if name.startswith(prefix):
            return name[len(prefix):]
    return name.split("_", 1)[0]


def learn_positional(f, name, n, pool):
    """Argument makers and type texts that pass the conversions of a non-overloaded function of n
    arguments, found position by position from the errors; None when none is found."""
    makers, types = [], []
    own = class_of(name)
    for pos in range(1, n + 1):
        rest = [None] * (n - pos)
        base = [mk() for mk in makers]
        where, t, _ = failure(f, base + [None] + rest)
        typed = candidates(t, pool) if where == pos else []
        if pos == 1 and own in pool:
            typed = candidates(own, pool) + typed
        pick = None
        if where != pos:
            pick = lambda: None   # None passes here
        else:
            for mk in typed + FILLERS:
                w, _, _ = failure(f, base + [mk()] + rest)
                if w != pos:
                    pick = mk
                    break
        if pick is None:
            # Nothing converts here (an object only the SDK hands out): the rest stays None, and
            # each argument is still replaced once.
            makers += [lambda: None] * (n - pos + 1)
            types += [t or ""] + [""] * (n - pos)
            return makers, types
        makers.append(pick)
        types.append(t or "")
    return makers, types


def learn_overloaded(f, text, pool):
    """From the prototypes an overload error lists: argument makers for one form the dispatcher
    takes, most arguments first."""
    forms, full = [], []
    for line in text.splitlines():
        hit = PROTO.match(line)
        if not hit:
            continue
        cls, method, params = hit.groups()
        types = [p.strip() for p in params.split(",") if p.strip() and p.strip() != "void"]
        ins = [t for t in types if not is_out(t)]
        # A method takes its object first; a static function and a constructor do not.
        proxy = getattr(k, cls or "", None)
        static = proxy is None or method == cls or isinstance(inspect.getattr_static(proxy, method, None), staticmethod)
        head = [] if static else [cls + " *"]
        forms.append(head + ins)
        full.append(head + types)
    forms.sort(key=len, reverse=True)
    full.sort(key=len, reverse=True)
    for types in forms:
        options = [candidates(t, pool) or FILLERS[:2] for t in types]
        for combo in itertools.islice(itertools.product(*options), 6):
            args = [mk() for mk in combo]
            where, _, e = failure(f, args)
            if where != -1:
                return list(combo), types
    # No form found (an argument only the SDK makes): the longest form's likeliest values, so
    # that each argument is still replaced in an otherwise well-typed call.
    for types in full + forms:
        combo = [(candidates(t, pool) or FILLERS)[0] for t in types]
        _, _, e = failure(f, [mk() for mk in combo])
        if e is None or "expected at" not in str(e):   # not a count error
            return combo, types
    return None


def learn(f, name, pool):
    """A call of f whose arguments pass their conversions: (makers, type texts), or None."""
    try:
        f(*([None] * 12))
    except TypeError as e:
        text = str(e)
    except Exception:
        text = ""
    else:
        text = ""
    if OVERLOAD in text:
        return learn_overloaded(f, text, pool)
    if "takes no arguments" in text:
        return [], []
    if "takes exactly one argument" in text:
        counts = [1]
    else:
        hit = re.search(r"expected (at least |at most )?(\d+) arguments", text)
        counts = [int(hit.group(2))] if hit else [1, 2, 3]
        if hit and hit.group(1) == "at most ":
            counts = list(range(int(hit.group(2)), -1, -1))
    for n in counts:
        got = learn_positional(f, name, n, pool)
        if got is not None:
            return got
    return None


# ---- the replacements --------------------------------------------------------------------------

def replacements(t, pool, dead):
    """(label, maker) of the hostile values for a position whose type text is t."""
    b = base_name(t)
    out = [("None", lambda: None), ("2**64", lambda: 2 ** 64), ("-2**64", lambda: -2 ** 64)]
    if b in INT32:
        out.append(("2**32", lambda: 2 ** 32))
    if b.startswith("u") and b in INTS:
        out.append(("-1", lambda: -1))
    other = "TqString" if b == "TqResult" else "TqResult"
    out.append(("another class", lambda o=other: getattr(k, o)()))
    live_other = [c for c in ("TqBuffer", "TqImage", "TqGenParameterArray", "TqDevice") if c != b and c in pool]
    if live_other:
        out.append(("another live class", lambda o=pool[live_other[0]][0]: o))
    gone = dead.get(b) or dead.get("TqResult") or []
    for o in gone[:2]:
        out.append(("deleted or freed", lambda o=o: o))
    freed = [o for key in ("TqGenParameterArray", "TqDevice", "TqBuffer", "TqGenInteger", "TqStream") for o in dead.get(key, [])[:1]]
    for o in freed:
        out.append(("of a freed device", lambda o=o: o))
    return out


def run(name, pool, dead):
    f = getattr(m, name)
    start = time.monotonic()
    calls = 0
    learned = learn(f, name, pool)
    if learned is None:
        return 0
    makers, types = learned
    for pos in range(len(makers)):
        for label, hostile in replacements(types[pos] if pos < len(types) else "", pool, dead):
            if time.monotonic() - start > BUDGET:
                return calls
            try:
                args = [mk() for mk in makers]
                args[pos] = hostile()
            except Exception:
                continue
            KEEP.append(args)
            calls += 1
            try:
                KEEP.append(call(f, args))
            except SystemError as e:
                if any(t in str(e) for t in FAULT_TEXTS):
                    report("E %s (argument %d %s) %s" % (name, pos + 1, label, str(e).replace("\n", " ")[:200]))
                    return calls
            except BaseException:
                pass
    return calls + 1


def start_camera():
    if not os.access(CAMERA, os.X_OK) or os.environ.get("KELO_ROBUST_GEV") != "1":
        return None
    subprocess.run(["ip", "addr", "add", GEV_IP + "/8", "dev", "lo"], capture_output=True)
    # The camera goes with this worker, also when a fault kills it.
    libc = ctypes.CDLL(None, use_errno=True)
    p = subprocess.Popen([CAMERA, "-a", GEV_IP], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))   # PR_SET_PDEATHSIG
    if not p.stdout.readline().startswith("ready"):
        return None
    return p


GEV_CAMERA = start_camera()
POOL = {}


def main():
    global POOL
    names = json.loads(sys.stdin.read())
    dead = build_dead()
    for name in names:
        report("S " + name)
        POOL, cams = build_world(name)
        calls = run(name, POOL, dead)
        tear_down(cams)
        report("D %s %d" % (name, calls))
    report("END")
    if GEV_CAMERA is not None:
        GEV_CAMERA.kill()
    sys.stdout.flush()
    os._exit(0)


main()
