"""Every flat function of the module, called with wrong argument counts and hostile arguments,
raises a Python exception or returns: it never crashes or hangs the interpreter.

The functions are taken from the module itself, so functions added later are covered without
changes here. They run in worker subprocesses (hostile_worker.py), many per worker, in parallel;
a worker that dies names the function it was in, and that function is then run alone in a fresh
worker to tell a fault of its own from damage left by an earlier call.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

import _kelo_python as m

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(HERE, "hostile_worker.py")
SANITIZED = os.environ.get("KELO_SANITIZED") == "1"
# Longest time one function may take before its worker counts as blocked.
STALL = 40.0 if SANITIZED else 15.0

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


def isolated_command():
    """The worker runs inside a network namespace of its own when the machine allows it."""
    base = [sys.executable, WORKER]
    if shutil.which("unshare") and shutil.which("ip"):
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode == 0:
            return ["unshare", "-n", "sh", "-c", 'ip link set lo up; exec "$0" "$@"'] + base
    return base


class Worker:
    def __init__(self, names, command):
        self.names = names
        rfd, wfd = os.pipe()
        # stderr goes to a file: a worker must never stall on a full pipe.
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command + [str(wfd)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=self.err, pass_fds=(wfd,), close_fds=True)
        os.close(wfd)
        self.proc.stdin.write(json.dumps(names).encode())
        self.proc.stdin.close()
        self.rfd = rfd
        self.buf = b""
        self.current = None
        self.done = []
        self.faults = []
        self.calls = 0
        self.finished = False
        self.last = time.monotonic()

    def feed(self, data):
        self.last = time.monotonic()
        self.buf += data
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            text = line.decode(errors="replace")
            if text.startswith("S "):
                self.current = text[2:]
            elif text.startswith("D "):
                name, calls = text[2:].rsplit(" ", 1)
                self.done.append(name)
                self.calls += int(calls)
                self.current = None
            elif text.startswith("E "):
                self.faults.append(text[2:])
            elif text == "END":
                self.finished = True

    def remaining(self):
        """Names not yet started after the current one."""
        seen = set(self.done)
        if self.current:
            seen.add(self.current)
        return [n for n in self.names if n not in seen]

    def close(self):
        try:
            os.close(self.rfd)
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(timeout=30)
        except Exception:
            pass
        self.err.seek(0, os.SEEK_END)
        size = self.err.tell()
        self.err.seek(max(0, size - 3000))
        err = self.err.read()
        self.err.close()
        return err.decode(errors="replace")


def run_groups(groups, command, stall=STALL, parallel=None):
    """Runs each group of names in workers; answers (crashes, blocked, faults, done, calls) where
    crashes and blocked are lists of (name, detail) and calls counts the calls made."""
    parallel = parallel or max(1, min(6, (os.cpu_count() or 2) - 1))
    pending = [g for g in groups if g]
    active = []
    crashes, blocked, faults, done = [], [], [], []
    calls = 0
    while pending or active:
        while pending and len(active) < parallel:
            active.append(Worker(pending.pop(0), command))
        fds = {w.rfd: w for w in active}
        ready, _, _ = select.select(list(fds), [], [], 0.5)
        for fd in ready:
            w = fds[fd]
            data = os.read(fd, 65536)
            if data:
                w.feed(data)
                continue
            # The worker closed its end: finished, or died.
            active.remove(w)
            err = w.close()
            calls += w.calls
            done.extend(w.done)
            faults.extend(w.faults)
            if not w.finished:
                culprit = w.current or "<before the first function>"
                crashes.append((culprit, "exit status %s\n%s" % (w.proc.returncode, err)))
                rest = w.remaining()
                if rest:
                    pending.append(rest)
        now = time.monotonic()
        for w in list(active):
            if now - w.last > stall:
                active.remove(w)
                w.proc.kill()
                w.close()
                calls += w.calls
                done.extend(w.done)
                faults.extend(w.faults)
                blocked.append((w.current or "<startup>", "no progress for %.0f s" % stall))
                rest = w.remaining()
                if rest:
                    pending.append(rest)
    return crashes, blocked, faults, done, calls


def split(names, parts):
    parts = max(1, min(parts, len(names)))
    return [names[i::parts] for i in range(parts)]


def test_every_function_survives_hostile_calls():
    command = isolated_command()
    names = [n for n in all_functions() if n not in SKIP]
    plain = [n for n in names if not is_registration(n)]
    registration = [n for n in names if is_registration(n)]
    parallel = max(1, min(6, (os.cpu_count() or 2) - 1))

    crashes, blocked, faults, done, calls = run_groups(split(plain, parallel * 2), command)
    c2, b2, f2, d2, n2 = run_groups([registration], command)
    crashes += c2
    blocked += b2
    faults += f2
    done += d2
    calls += n2

    # A crash in a batch may be damage left by an earlier call: rerun the culprit alone.
    report = []
    for name, detail in crashes:
        alone = run_groups([[name]], command)[0]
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
