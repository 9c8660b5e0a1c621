// A named logger. Each Log* call makes one record and hands it to every receiving TqLogSink
// (see TqLogSink.h) when the record's level passes the logger's priority. Levels rank, from the
// lowest, Debug, Info, Warning, Error, Critical; the priority names the lowest level that passes.
// A priority that names no level (such as TqLogLevelUnknown or -1) lets every record pass; so does
// the default, TqLogLevelDebug.
#pragma once

#include "TqBase.h"
#include "TqString.h"
#include "TqTypes.h"

#include <atomic>

class TQ_API TqLogger
{
public:
    TqLogger(const TqString &aName);
    virtual ~TqLogger();

    // aFile, aLine, aFunction: where the record comes from; aMessage: its text. Any text may be
    // null.
    void LogInfo(const char *aFile, int aLine, const char *aFunction, const char *aMessage);
    void LogError(const char *aFile, int aLine, const char *aFunction, const char *aMessage);
    void LogWarning(const char *aFile, int aLine, const char *aFunction, const char *aMessage);
    void LogCritical(const char *aFile, int aLine, const char *aFunction, const char *aMessage);
    void LogDebug(const char *aFile, int aLine, const char *aFunction, const char *aMessage);

    void SetLogPriority(int32_t aPriority);
    int32_t GetLogPriority();

private:
    TqLogger(const TqLogger &) = delete;
    TqLogger &operator=(const TqLogger &) = delete;
    void Pass(TqLogLevelEnum aLevel, const char *aFile, int aLine, const char *aFunction,
              const char *aMessage);

    TqString mName;
    std::atomic<int32_t> mPriority;
};

// For the SDK's own code: logs one record through the SDK's logger (named "TqSDK"), on the
// calling thread, which may be one of the SDK's threads. Never throws. It calls the sinks, so
// (like every Log* call) never make it while holding an internal lock.
TQ_API void TqSdkLog(TqLogLevelEnum aLevel, const char *aFile, int aLine, const char *aFunction,
                     const char *aMessage);
