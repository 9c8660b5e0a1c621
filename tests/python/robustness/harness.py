"""The worker harness of the robustness tests: runs groups of flat-function names in worker
subprocesses, in parallel, inside a network namespace of their own when the machine allows it.

A worker reads the names (JSON) on its standard input and writes its progress to the descriptor
given as its last argument: "S <name>" before the first call of a function, "D <name> <calls>"
after its last, "E <text>" for a binding fault, "END" at the end. A worker that dies names the
function it was in, and the names after it are given to a fresh worker; one that makes no
progress for a while is killed and reported as blocked.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SANITIZED = os.environ.get("KELO_SANITIZED") == "1"
# Longest time one function may take before its worker counts as blocked.
STALL = 40.0 if SANITIZED else 15.0


def isolated_command(worker):
    """The worker runs inside a network namespace of its own when the machine allows it."""
    base = [sys.executable, worker]
    if shutil.which("unshare") and shutil.which("ip"):
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode == 0:
            return ["unshare", "-n", "sh", "-c", 'ip link set lo up; exec "$0" "$@"'] + base
    return base


class Worker:
    def __init__(self, names, command, cwd=None):
        self.names = names
        rfd, wfd = os.pipe()
        # stderr goes to a file: a worker must never stall on a full pipe.
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command + [str(wfd)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=self.err, pass_fds=(wfd,), close_fds=True, cwd=cwd)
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


def run_groups(groups, command, stall=STALL, parallel=None, cwd=None):
    """Runs each group of names in workers (in the directory cwd: functions given a text may
    write a file of that name); answers (crashes, blocked, faults, done, calls) where crashes and
    blocked are lists of (name, detail) and calls counts the calls made."""
    parallel = parallel or max(1, min(6, (os.cpu_count() or 2) - 1))
    pending = [g for g in groups if g]
    active = []
    crashes, blocked, faults, done = [], [], [], []
    calls = 0
    while pending or active:
        while pending and len(active) < parallel:
            active.append(Worker(pending.pop(0), command, cwd))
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
