// Receives the SDK's log records. Every TqLogger of the process delivers each record it passes
// to every sink that is receiving, synchronously on the thread that logs (an application thread
// or one of the SDK's own threads). No SDK lock is held during a call; what a sink throws is
// caught by the SDK.
//
// A sink starts receiving when StartReceiving() is called, normally at the end of the most-derived
// class's constructor (never earlier: a half-built object must not be reachable from other
// threads), and stops when StopReceiving() is called or when it is destroyed. StopReceiving waits
// for calls in flight on other threads, so a derived class that calls it first in its destructor
// is never entered while it is torn down; a sink may stop (and delete) itself inside Log.
#pragma once

#include "TqBase.h"
#include "TqTypes.h"

class TQ_API TqLogSink
{
public:
    TqLogSink();
    virtual ~TqLogSink();

    // One record: its level, the source file, line and function, the message and the name of the
    // logger that passed it. Texts may be null.
    virtual void Log(TqLogLevelEnum aLevel, const char *aFile, unsigned int aLine,
                     const char *aFunction, const char *aMessage, const char *aLogger) = 0;

    // Both may be called any number of times.
    void StartReceiving();
    void StopReceiving();

private:
    TqLogSink(const TqLogSink &) = delete;
    TqLogSink &operator=(const TqLogSink &) = delete;
};
