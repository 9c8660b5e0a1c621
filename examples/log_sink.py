"""Receives the SDK's log records in Python and passes them on to the standard logging module.

    python3 log_sink.py
"""

import logging
import sys
import threading

import _kelo_python
import kelo_python as kelo

# The SDK's levels, lowest first, and the logging levels they become.
LEVELS = {kelo.TqLogLevelDebug: logging.DEBUG, kelo.TqLogLevelInfo: logging.INFO,
          kelo.TqLogLevelWarning: logging.WARNING, kelo.TqLogLevelError: logging.ERROR,
          kelo.TqLogLevelCritical: logging.CRITICAL}


class ToLogging(kelo.TqLogSink):
    """Receives every record of every TqLogger from its construction on, on the logging thread."""

    def Log(self, level, file, line, function, message, logger):
        logging.getLogger(logger).log(LEVELS.get(level, logging.INFO), "%s  [%s:%d %s]",
                                      message, file, line, function)


def here():
    """The caller's file, line and function: where a record comes from."""
    frame = sys._getframe(1)
    return frame.f_code.co_filename, frame.f_lineno, frame.f_code.co_name


def main():
    logging.basicConfig(level=logging.DEBUG, stream=sys.stdout,
                        format="%(threadName)-10s %(name)-7s %(levelname)-8s %(message)s")
    sink = ToLogging()                                 # receives from here on
    log = kelo.TqLogger("camera")
    log.LogInfo(*here(), "every level reaches the sink")
    log.LogDebug(*here(), "debug records pass by default")
    log.SetLogPriority(kelo.TqLogLevelWarning)         # the lowest level this logger passes
    log.LogInfo(*here(), "not passed: below the priority")
    log.LogWarning(*here(), "passed: at the priority")
    worker = threading.Thread(name="worker", target=lambda: log.LogError(*here(), "on the thread that logs"))
    worker.start()
    worker.join()
    # A sink that has been called lives until it is deleted; deleting it stops the records.
    _kelo_python.delete_TqLogSink(sink)
    log.LogCritical(*here(), "not seen: no sink left")
    print("done; priority", log.GetLogPriority())


if __name__ == "__main__":
    main()
