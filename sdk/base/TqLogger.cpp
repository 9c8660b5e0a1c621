/*
 * Passes log messages from named loggers to a process-wide set of sinks. The level methods of
 * TqLogger all go through Pass, which drops messages ranked below the logger's priority and hands
 * the rest to the registered sinks together with the logger's name. A sink takes part between
 * StartReceiving and StopReceiving. TqSdkLog is the free function that logs through one shared
 * logger named TqSDK.
 */
#include "TqLogger.h"
#include "TqLogSink.h"
#include "TqSinkCall.h"


namespace {

// Every receiving sink of the process. Never destroyed, so that loggers and sinks that outlive
// static destruction (threads still running at exit) find it intact.
TqSinkSet<TqLogSink> &Sinks()
{
    static TqSinkSet<TqLogSink> *sinks = new TqSinkSet<TqLogSink>();
    return *sinks;
}

// Rank of a level from the lowest (Debug) to the highest (Critical); -1 for a value that names
// no level.
int Rank(int32_t aLevel)
{
    // Levels are compared by this rank, so filtering does not depend on the numeric values of the
    // enum.
    switch (aLevel)
    {
    case TqLogLevelDebug: return 0;
    case TqLogLevelInfo: return 1;
    case TqLogLevelWarning: return 2;
    case TqLogLevelError: return 3;
    case TqLogLevelCritical: return 4;
    default: return -1;
    }
}

} // namespace

TqLogSink::TqLogSink() {}

TqLogSink::~TqLogSink()
{
    StopReceiving();
}

void TqLogSink::StartReceiving()
{
    Sinks().Add(this);
}

void TqLogSink::StopReceiving()
{
    Sinks().Remove(this);
}

// Starts at the lowest rank, so messages of every named level pass until a higher priority is set.
TqLogger::TqLogger(const TqString &aName) : mName(aName), mPriority(TqLogLevelDebug) {}

TqLogger::~TqLogger() {}

void TqLogger::Pass(TqLogLevelEnum aLevel, const char *aFile, int aLine, const char *aFunction,
                    const char *aMessage)
{
    const int threshold = Rank(mPriority.load(std::memory_order_relaxed));
    // With a Warning threshold (2), Info (1) is dropped and Error (3) passes. A priority that
    // names no level ranks -1 and turns filtering off, while a message of unknown level ranks -1
    // and is dropped by any valid threshold.
    if (threshold >= 0 && Rank(aLevel) < threshold)
        return;
    const char *name = mName.GetAscii();
    // A negative line number wraps around: -1 reaches the sinks as 4294967295 where unsigned int
    // has 32 bits.
    const unsigned int line = static_cast<unsigned int>(aLine);
    try
    {
        Sinks().ForEach([&](TqLogSink *aSink) { aSink->Log(aLevel, aFile, line, aFunction, aMessage, name); });
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
        // Logging never fails its caller.
    }
}

void TqLogger::LogInfo(const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    Pass(TqLogLevelInfo, aFile, aLine, aFunction, aMessage);
}

void TqLogger::LogError(const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    Pass(TqLogLevelError, aFile, aLine, aFunction, aMessage);
}

void TqLogger::LogWarning(const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    Pass(TqLogLevelWarning, aFile, aLine, aFunction, aMessage);
}

void TqLogger::LogCritical(const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    Pass(TqLogLevelCritical, aFile, aLine, aFunction, aMessage);
}

void TqLogger::LogDebug(const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    Pass(TqLogLevelDebug, aFile, aLine, aFunction, aMessage);
}

// Takes any value unchecked. The store is atomic but relaxed, so a message being logged on another
// thread meanwhile may be filtered by either the old or the new priority.
void TqLogger::SetLogPriority(int32_t aPriority)
{
    mPriority.store(aPriority, std::memory_order_relaxed);
}

int32_t TqLogger::GetLogPriority()
{
    return mPriority.load(std::memory_order_relaxed);
}

void TqSdkLog(TqLogLevelEnum aLevel, const char *aFile, int aLine, const char *aFunction, const char *aMessage)
{
    // The logger is created inside the try, so a failure to construct it is handled like a failure
    // to log, and the next call tries the construction again.
    try
    {
        // Never destroyed: SDK threads may still log during static destruction.
        static TqLogger *logger = new TqLogger(TqString("TqSDK"));
        switch (aLevel)
        {
        case TqLogLevelError: logger->LogError(aFile, aLine, aFunction, aMessage); break;
        case TqLogLevelWarning: logger->LogWarning(aFile, aLine, aFunction, aMessage); break;
        case TqLogLevelCritical: logger->LogCritical(aFile, aLine, aFunction, aMessage); break;
        case TqLogLevelDebug: logger->LogDebug(aFile, aLine, aFunction, aMessage); break;
        // Takes Info and also values that name no level, which are therefore reported as Info
        // instead of being dropped by rank in Pass.
        default: logger->LogInfo(aFile, aLine, aFunction, aMessage); break;
        }
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
    }
}
