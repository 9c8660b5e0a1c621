"""Thread priorities of the converter and the decompression filter, read back from the system;
and every priority setting refused by a process without the privilege for real-time
scheduling."""
import gc
import json
import os
import shutil

import pytest

import _kelo_python as m
import kelo_python as k

OTHER, FIFO = os.SCHED_OTHER, os.SCHED_FIFO


def bayer_source():
    src = k.TqBuffer()
    assert src.GetImage().Alloc(1920, 1080, m.TqPixelBayerRG8).IsOK()
    dst = k.TqBuffer()
    assert dst.GetImage().Alloc(1, 1, m.TqPixelRGB8).IsOK()
    return src, dst


def test_conversion_threads_take_the_priority_before_and_while_they_run(realtime, scheduling):
    gc.collect()   # converters of earlier tests that hang in reference cycles
    assert scheduling("tq-convert", []) == []
    conv = k.TqBufferConverter(4)
    # Set before the workers exist: they take it when the first large conversion starts them.
    assert conv.SetConversionThreadsPriority(1).IsOK()
    src, dst = bayer_source()
    assert conv.Convert(src, dst)[0].IsOK()
    assert scheduling("tq-convert", [(FIFO, 1)] * 3) == [(FIFO, 1)] * 3
    # Set while they run: applied to every worker at once.
    for prio, policy in ((2, FIFO), (0, OTHER)):
        assert conv.SetConversionThreadsPriority(prio).IsOK()
        assert conv.GetConversionThreadsPriority() == prio
        assert scheduling("tq-convert") == [(policy, prio)] * 3
    assert conv.SetConversionThreadsPriority(100).GetCode() == m.TQ_INVALID_PARAMETER
    assert conv.GetConversionThreadsPriority() == 0
    del conv
    assert scheduling("tq-convert", []) == []


def test_decompression_threads_take_the_priority_and_keep_it_across_a_new_count(realtime, scheduling):
    gc.collect()
    assert scheduling("tq-decompress", []) == []
    dec = k.TqDecompressionFilter()
    assert dec.SetThreadCount(3).IsOK()
    # The default reads 3 (the SDK's "normal") while the workers run on the normal scheduler.
    assert scheduling("tq-decompress", [(OTHER, 0)] * 2) == [(OTHER, 0)] * 2
    assert dec.SetThreadsPriority(1).IsOK()
    assert scheduling("tq-decompress") == [(FIFO, 1)] * 2
    # A new thread count starts new workers, under the same setting.
    assert dec.SetThreadCount(4).IsOK()
    assert scheduling("tq-decompress", [(FIFO, 1)] * 3) == [(FIFO, 1)] * 3
    assert dec.SetThreadsPriority(0).IsOK()
    assert scheduling("tq-decompress") == [(OTHER, 0)] * 3
    del dec
    assert scheduling("tq-decompress", []) == []


# Run in a child without CAP_SYS_NICE and with RLIMIT_RTPRIO 0: every setting of 1 or more is
# refused with TQ_THREAD_ERROR, leaves the value as it was and the threads on the normal
# scheduler; 0 is still granted.
UNPRIVILEGED = r"""
import json, os, resource, sys, time
resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))
import _kelo_python as m
import kelo_python as k
out = {}

def threads(name, n):
    deadline = time.monotonic() + 5
    while True:
        seen = []
        for tid in os.listdir("/proc/self/task"):
            try:
                if open(f"/proc/self/task/{tid}/comm").read().strip() != name:
                    continue
                f = open(f"/proc/self/task/{tid}/stat").read()
            except OSError:
                continue
            fields = f[f.rindex(")") + 2:].split()
            seen.append([int(fields[38]), int(fields[37])])
        if len(seen) == n or time.monotonic() > deadline:
            return seen

def setting(name, set_, get):
    out[name] = [set_(5).GetCode(), get(), set_(0).GetCode(), get()]

conv = k.TqBufferConverter(3)
setting("converter idle", conv.SetConversionThreadsPriority, conv.GetConversionThreadsPriority)
src = k.TqBuffer(); src.GetImage().Alloc(1920, 1080, m.TqPixelBayerRG8)
dst = k.TqBuffer(); dst.GetImage().Alloc(1, 1, m.TqPixelRGB8)
conv.Convert(src, dst)
setting("converter running", conv.SetConversionThreadsPriority, conv.GetConversionThreadsPriority)
out["converter threads"] = threads("tq-convert", 2)

dec = k.TqDecompressionFilter()
dec.SetThreadCount(2)
out["decompression"] = [dec.SetThreadsPriority(1).GetCode(), dec.SetThreadsPriority(0).GetCode()]
out["decompression threads"] = threads("tq-decompress", 1)

gev = k.TqStreamGEV()
setting("receiver", gev.SetUserModeDataReceiverThreadPriority, gev.GetUserModeDataReceiverThreadPriority)
pipe = k.TqPipeline(gev)
setting("pipeline", pipe.SetBufferHandlingThreadPriority, pipe.GetBufferHandlingThreadPriority)
rtp = k.TqStreamRTP()
rtp.PrepareFor(64, 8, m.TqPixelMono8)
assert rtp.Open("127.0.0.1", 0).IsOK()
setting("rtp", rtp.SetThreadPriority, rtp.GetThreadPriority)
out["rtp threads"] = threads("tq-rtp-rx", 1)
dev = k.TqDeviceGEV()
for what in ("Heartbeat", "InterruptLink", "InterruptQueue"):
    setting(what, getattr(dev, "Set%sThreadPriority" % what), getattr(dev, "Get%sThreadPriority" % what))
print(json.dumps(out))
"""


def test_a_process_without_the_privilege_gets_thread_error_everywhere(py_subprocess):
    code = UNPRIVILEGED
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("setpriv is needed to drop CAP_SYS_NICE")
        # Root keeps real-time scheduling through CAP_SYS_NICE: run the child without it.
        code = ("import os, sys\n"
                "os.execvp('setpriv', ['setpriv', '--bounding-set=-sys_nice', '--inh-caps=-sys_nice',"
                " sys.executable, '-c', %r])\n" % UNPRIVILEGED)
    p = py_subprocess(code)
    assert p.returncode == 0, p.stderr
    got = json.loads(p.stdout)
    refused = [m.TQ_THREAD_ERROR, 0, m.TQ_OK, 0]
    for name in ("converter idle", "converter running", "receiver", "pipeline", "rtp",
                 "Heartbeat", "InterruptLink", "InterruptQueue"):
        assert got[name] == refused, name
    assert got["decompression"] == [m.TQ_THREAD_ERROR, m.TQ_OK]
    assert got["converter threads"] == [[OTHER, 0]] * 2
    assert got["decompression threads"] == [[OTHER, 0]]
    assert got["rtp threads"] == [[OTHER, 0]]
