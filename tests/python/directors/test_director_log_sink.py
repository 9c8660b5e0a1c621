"""Logging through the SDK's logger into Python log sinks, and the director behaviour that every
director class shares, shown on the log sink: the call protocol, the error line on file
descriptor 1, the director exceptions, ownership and deletion."""

import subprocess
import sys
import threading
import time

import pytest

import _kelo_python as m
import kelo_python as kp


def run_python(code, timeout=60):
    """Runs code in a fresh interpreter with the same environment (text output)."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout)


class Recorder(kp.TqLogSink):
    def __init__(self):
        kp.TqLogSink.__init__(self)
        self.calls = []
        self.threads = set()

    def Log(self, *args):
        self.calls.append(args)
        self.threads.add(threading.get_ident())


class Raiser(kp.TqLogSink):
    def __init__(self, error):
        kp.TqLogSink.__init__(self)
        self.error = error

    def Log(self, *args):
        raise self.error


def add(sinks, sink):
    sinks.append(sink)
    return sink


@pytest.mark.parametrize("method, level", [
    ("LogInfo", kp.TqLogLevelInfo), ("LogError", kp.TqLogLevelError), ("LogWarning", kp.TqLogLevelWarning),
    ("LogCritical", kp.TqLogLevelCritical), ("LogDebug", kp.TqLogLevelDebug),
])
def test_every_level_reaches_the_sink(sinks, method, level):
    sink = add(sinks, Recorder())
    logger = kp.TqLogger("cam")
    getattr(logger, method)("file.cpp", 7, "func", "message")
    getattr(logger, method)(None, -1, "func", None)
    assert sink.calls == [(level, "file.cpp", 7, "func", "message", "cam"),
                          (level, None, 0xFFFFFFFF, "func", None, "cam")]


def test_records_from_sdk_and_python_threads(sinks, native):
    sink = add(sinks, Recorder())
    native.log_on_thread(b"native", 3)
    t = threading.Thread(target=lambda: kp.TqLogger("py").LogInfo("t.py", 1, "f", "from a Python thread"))
    t.start()
    t.join()
    assert sink.calls == [(kp.TqLogLevelWarning, "native.cpp", i, "worker", "from an SDK thread", "native")
                          for i in range(3)] + [(kp.TqLogLevelInfo, "t.py", 1, "f", "from a Python thread", "py")]
    assert threading.get_ident() not in sink.threads


def test_records_of_the_sdk_itself(sinks, native):
    sink = add(sinks, Recorder())
    native.sdk_log_on_thread()
    assert sink.calls == [(kp.TqLogLevelError, "sdk.cpp", 9, "engine", "from the SDK itself", "TqSDK")]


def test_text_that_is_not_utf8_arrives_with_surrogates(sinks, native):
    sink = add(sinks, Recorder())
    native.log_raw(b"caf\xe9")
    assert sink.calls == [(kp.TqLogLevelInfo, "caf\udce9", 1, "caf\udce9", "caf\udce9", "raw")]


@pytest.mark.parametrize("priority, passed", [
    (kp.TqLogLevelDebug, ["LogDebug", "LogInfo", "LogWarning", "LogError", "LogCritical"]),
    (kp.TqLogLevelWarning, ["LogWarning", "LogError", "LogCritical"]),
    (kp.TqLogLevelCritical, ["LogCritical"]),
    (-1, ["LogDebug", "LogInfo", "LogWarning", "LogError", "LogCritical"]),
])
def test_priority_filters_records(sinks, priority, passed):
    sink = add(sinks, Recorder())
    logger = kp.TqLogger("p")
    logger.SetLogPriority(priority)
    assert logger.GetLogPriority() == priority
    for method in ["LogDebug", "LogInfo", "LogWarning", "LogError", "LogCritical"]:
        getattr(logger, method)(method, 0, "", "")
    assert [c[1] for c in sink.calls] == passed


@pytest.mark.parametrize("error, line", [
    (ValueError("bad value"), "In method 'Log': ValueError: bad value"),
    (ValueError(), "In method 'Log': ValueError: "),
    (KeyError("k"), "In method 'Log': KeyError: 'k'"),
    (ValueError("caf\udce9"), "In method 'Log': ValueError: caf\\udce9"),
])
def test_raising_callback_prints_its_line_and_raises(sinks, capfd, error, line):
    add(sinks, Raiser(error))
    capfd.readouterr()
    with pytest.raises(RuntimeError) as info:
        kp.TqLogger("x").LogInfo("f", 1, "g", "h")
    assert str(info.value) == "SWIG director method error. " + line
    assert capfd.readouterr().out == line + "\n"


def test_first_error_wins_and_later_sinks_still_receive(sinks, capfd):
    add(sinks, Raiser(ValueError("first")))
    add(sinks, Raiser(TypeError("second")))
    good = add(sinks, Recorder())
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="^SWIG director method error. In method 'Log': ValueError: first$"):
        kp.TqLogger("x").LogError("f", 1, "g", "h")
    assert capfd.readouterr().out == "In method 'Log': ValueError: first\nIn method 'Log': TypeError: second\n"
    assert len(good.calls) == 1


def test_error_on_sdk_thread_is_printed_and_stays_there(sinks, capfd, native):
    add(sinks, Raiser(ValueError("on a thread")))
    capfd.readouterr()
    native.log_on_thread(b"native", 2)
    assert capfd.readouterr().out == "In method 'Log': ValueError: on a thread\n" * 2
    kp.TqLogger("x")  # the calling thread has no error left over
    assert sys.exc_info() == (None, None, None)


def test_upcall_of_pure_log_and_virtual_call_through_the_wrapper(sinks):
    sink = add(sinks, Recorder())
    with pytest.raises(RuntimeError) as info:
        m.TqLogSink_Log(sink, 1, "a", 2, "b", "c", "d")
    assert str(info.value) == "SWIG director pure virtual method called TqLogSink::Log"
    m.TqLogSink_Log(sink.this, 1, "a", 2, "b", "c", None)
    assert sink.calls == [(1, "a", 2, "b", "c", None)]
    raiser = add(sinks, Raiser(ValueError("x")))
    with pytest.raises(RuntimeError, match=r"^SWIG director method error. In method 'Log': ValueError: x$"):
        m.TqLogSink_Log(raiser.this, 1, "a", 2, "b", "c", "d")


def test_subclass_without_log_reaches_the_pure_base(sinks, capfd):
    class Silent(kp.TqLogSink):
        pass
    add(sinks, Silent())
    capfd.readouterr()
    line = "In method 'Log': RuntimeError: SWIG director pure virtual method called TqLogSink::Log"
    with pytest.raises(RuntimeError) as info:
        kp.TqLogger("x").LogInfo("f", 1, "g", "h")
    assert str(info.value) == "SWIG director method error. " + line
    assert capfd.readouterr().out == line + "\n"


def test_missing_method_leaves_the_attribute_error(capfd):
    class NoLog:
        pass
    target = NoLog()
    sink = m.new_TqLogSink(target)
    try:
        with pytest.raises(AttributeError, match="Log"):
            m.TqLogSink_Log(sink, 1, "a", 2, "b", "c", "d")
        with pytest.raises(AttributeError, match="Log"):
            kp.TqLogger("x").LogInfo("f", 1, "g", "h")
    finally:
        m.delete_TqLogSink(sink)
    assert capfd.readouterr().out == ""


def test_method_is_looked_up_once(sinks):
    sink = add(sinks, Recorder())
    logger = kp.TqLogger("x")
    logger.LogInfo("1", 1, "", "")
    sink.Log = lambda *args: sink.calls.append("replaced")
    logger.LogInfo("2", 2, "", "")
    assert [c[1] for c in sink.calls] == ["1", "2"]


def test_sink_whose_self_is_gone_is_not_called():
    class Target:
        def Log(self, *args):
            pass
    sink = m.new_TqLogSink(Target())  # nothing keeps the Python object alive
    try:
        with pytest.raises(RuntimeError, match=r"^'self' uninitialized, maybe you forgot to call TqLogSink.__init__.$"):
            kp.TqLogger("x").LogInfo("f", 1, "g", "h")
    finally:
        m.delete_TqLogSink(sink)


def test_disown_takes_one_reference_and_delete_drops_it():
    sink = Recorder()
    before = sys.getrefcount(sink)
    m.disown_TqLogSink(sink)
    m.disown_TqLogSink(sink)
    m.disown_TqLogSink(None)
    assert sys.getrefcount(sink) == before + 1
    m.delete_TqLogSink(sink)
    assert sys.getrefcount(sink) == before
    assert not sink.this.own()


@pytest.mark.parametrize("make", [lambda: kp.TqLogSink(), lambda: m.new_TqLogSink(None)])
def test_abstract_sink_needs_a_subclass(make):
    with pytest.raises(RuntimeError, match="^accessing abstract class or protected constructor$"):
        make()


def test_collected_sink_is_deleted():
    import weakref

    class Quiet(kp.TqLogSink):
        def Log(self, *args):
            pass
    sink = Quiet()
    gone = weakref.ref(sink)
    del sink  # never called, so nothing keeps it: its wrapper deletes the director
    assert gone() is None
    kp.TqLogger("x").LogInfo("f", 1, "g", "h")  # no director with a dead self is left to call


def test_deletion_waits_for_a_callback_in_flight(native):
    started, state = threading.Event(), {}

    class Slow(kp.TqLogSink):
        def Log(self, *args):
            started.set()
            time.sleep(0.3)
            state["finished"] = time.monotonic()

    sink = Slow()
    native.start_log_thread()
    assert started.wait(10)
    m.delete_TqLogSink(sink)
    deleted = time.monotonic()
    native.join_log_thread()
    assert state["finished"] <= deleted


def test_callback_may_delete_its_own_sink(native):
    calls = []

    class Once(kp.TqLogSink):
        def Log(self, *args):
            calls.append(args[1])
            m.delete_TqLogSink(self)

    keep = Once()
    logger = kp.TqLogger("x")
    logger.LogInfo("first", 1, "", "")
    native.log_on_thread(b"native", 1)
    logger.LogInfo("second", 2, "", "")
    assert calls == ["first"] and not keep.this.own()


def test_sink_deleted_on_a_thread_without_the_interpreter_lock(native):
    sink = Recorder()
    kp.TqLogger("x").LogInfo("before", 1, "", "")
    sink.this.disown()
    native.delete_sink_on_thread(int(sink.this))
    kp.TqLogger("x").LogInfo("after", 1, "", "")
    assert [c[1] for c in sink.calls] == ["before"]


def test_interpreter_exit_while_an_sdk_thread_logs(native_path):
    code = (
        "import ctypes, time, kelo_python as kp\n"
        "class S(kp.TqLogSink):\n"
        "    def Log(self, *a):\n"
        "        pass\n"
        "s = S()\n"
        "lib = ctypes.CDLL(%r)\n"
        "lib.start_logging_forever()\n"
        "time.sleep(0.3)\n"
        "print('exiting', flush=True)\n" % native_path
    )
    for _ in range(3):
        done = run_python(code)
        assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr


@pytest.mark.parametrize("call, error, text", [
    (lambda lg, sk: m.TqLogger_LogInfo(lg, "f", 2**31, "g", "h"), OverflowError,
     "in method 'TqLogger_LogInfo', argument 3 of type 'int'"),
    (lambda lg, sk: m.TqLogger_LogCritical(lg, "f", 1.0, "g", "h"), TypeError,
     "in method 'TqLogger_LogCritical', argument 3 of type 'int'"),
    (lambda lg, sk: m.TqLogger_LogDebug(lg, "f", 1, 5, "h"), TypeError,
     "in method 'TqLogger_LogDebug', argument 4 of type 'char const *'"),
    (lambda lg, sk: m.TqLogger_LogInfo(lg, "f", 1, "g"), TypeError, "TqLogger_LogInfo expected 5 arguments, got 4"),
    (lambda lg, sk: m.TqLogger_LogWarning(None, "f", 1, "g", "h"), TypeError,
     "in method 'TqLogger_LogWarning', argument 1 of type 'TqLogger *'"),
    (lambda lg, sk: m.TqLogger_SetLogPriority(lg, 2**31), OverflowError,
     "in method 'TqLogger_SetLogPriority', argument 2 of type 'int32_t'"),
    (lambda lg, sk: m.TqLogger_SetLogPriority(lg, "1"), TypeError,
     "in method 'TqLogger_SetLogPriority', argument 2 of type 'int32_t'"),
    (lambda lg, sk: m.TqLogger_GetLogPriority(5), TypeError,
     "in method 'TqLogger_GetLogPriority', argument 1 of type 'TqLogger *'"),
    (lambda lg, sk: m.new_TqLogger(5), TypeError, "Argument 1: failed to create TqString from Python string"),
    (lambda lg, sk: m.new_TqLogger(b"name"), TypeError, "Argument 1: failed to create TqString from Python string"),
    (lambda lg, sk: m.TqLogSink_Log(None, 1, "a", 2, "b", "c", "d"), TypeError,
     "in method 'TqLogSink_Log', argument 1 of type 'TqLogSink *'"),
    (lambda lg, sk: m.TqLogSink_Log(lg, 1, "a", 2, "b", "c", "d"), TypeError,
     "in method 'TqLogSink_Log', argument 1 of type 'TqLogSink *'"),
    (lambda lg, sk: m.TqLogSink_Log(sk, -2**31 - 1, "a", 2, "b", "c", "d"), OverflowError,
     "in method 'TqLogSink_Log', argument 2 of type 'TqLogLevelEnum'"),
    (lambda lg, sk: m.TqLogSink_Log(sk, 1, "a", -1, "b", "c", "d"), OverflowError,
     "in method 'TqLogSink_Log', argument 4 of type 'uint32_t'"),
    (lambda lg, sk: m.TqLogSink_Log(sk, 1, "a", 2, "b", 3, "d"), TypeError,
     "in method 'TqLogSink_Log', argument 6 of type 'char const *'"),
    (lambda lg, sk: m.TqLogSink_Log(1, 2, 3), TypeError, "TqLogSink_Log expected 7 arguments, got 3"),
])
def test_argument_errors(sinks, call, error, text):
    logger = kp.TqLogger("x")
    sink = add(sinks, Recorder())
    with pytest.raises(error) as info:
        call(logger, sink.this)
    assert type(info.value) is error and str(info.value) == text
    assert sink.calls == []


@pytest.mark.parametrize("name", ["plain", kp.TqString("wrapped") if hasattr(kp, "TqString") else "wrapped"])
def test_logger_names(sinks, name):
    sink = add(sinks, Recorder())
    logger = kp.TqLogger(name)
    logger.LogInfo("f", 1, "g", "h")
    logger.SetLogPriority(-1)
    assert logger.GetLogPriority() == -1
    assert sink.calls[0][5] in ("plain", "wrapped")
    m.delete_TqLogger(logger)
    m.delete_TqLogger(None)
    assert not logger.this.own()
