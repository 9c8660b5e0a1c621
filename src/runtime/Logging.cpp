// Logging: the TqLogger functions, and TqLogSink with its director SwigDirector_TqLogSink,
// through which a Python subclass of TqLogSink receives the SDK's log records.
#include "runtime/DirectorBinding.h"

#include "TqLogSink.h"
#include "TqLogger.h"

// The director of TqLogSink: one operation, Log.
class SwigDirector_TqLogSink : public kelo::DirectorBase<TqLogSink, 1>
{
public:
    explicit SwigDirector_TqLogSink(PyObject *aSelf) : DirectorBase(aSelf)
    {
        // From here on the object is whole: the SDK may deliver records to it.
        swig_connect();
    }

    ~SwigDirector_TqLogSink() override
    {
        // First of all: no record reaches this object any more, and none is in flight on
        // another thread.
        swig_disconnect();
    }

    void Log(TqLogLevelEnum aLevel, const char *aFile, unsigned int aLine, const char *aFunction,
             const char *aMessage, const char *aLogger) override
    {
        kelo::DirectorCall call(this, 0, "TqLogSink", "Log");
        call.Arg(PyLong_FromLong(static_cast<long>(static_cast<int32_t>(aLevel))));
        call.Arg(kelo::DirectorText(aFile));
        call.Arg(PyLong_FromUnsignedLong(aLine));
        call.Arg(kelo::DirectorText(aFunction));
        call.Arg(kelo::DirectorText(aMessage));
        call.Arg(kelo::DirectorText(aLogger));
        call.Invoke(); // the answer is ignored
    }
};

namespace
{
using namespace kelo::bind;

// ---- TqLogger -------------------------------------------------------------------------------

struct new_TqLogger : Fn
{
    KELO_FN(new_TqLogger, METH_O, nullptr);
    static constexpr auto op = &Construct<TqLogger, const TqString &>;
    using result = NewBare;
};

void DeleteLogger(Deleted<TqLogger> aLogger)
{
    delete aLogger.p;
}
struct delete_TqLogger : Fn
{
    KELO_FN(delete_TqLogger, METH_O, nullptr);
    static constexpr auto op = &DeleteLogger;
};

// The five log functions: argument 3 is spelled 'int'.
#define KELO_LOG_FN(NAME, METHOD)                                                                                    \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, METH_VARARGS, nullptr);                                                                        \
        static constexpr auto op = &TqLogger::METHOD;                                                                \
        static constexpr ArgSpell spell[] = {{3, "int"}};                                                            \
    }
KELO_LOG_FN(TqLogger_LogInfo, LogInfo);
KELO_LOG_FN(TqLogger_LogError, LogError);
KELO_LOG_FN(TqLogger_LogWarning, LogWarning);
KELO_LOG_FN(TqLogger_LogCritical, LogCritical);
KELO_LOG_FN(TqLogger_LogDebug, LogDebug);
#undef KELO_LOG_FN

struct TqLogger_SetLogPriority : Fn
{
    KELO_FN(TqLogger_SetLogPriority, METH_VARARGS, nullptr);
    static constexpr auto op = &TqLogger::SetLogPriority;
};

struct TqLogger_GetLogPriority : Fn
{
    KELO_FN(TqLogger_GetLogPriority, METH_O, nullptr);
    static constexpr auto op = &TqLogger::GetLogPriority;
};

// ---- TqLogSink ------------------------------------------------------------------------------

using LogSinkFns = DirectorFns<TqLogSink, SwigDirector_TqLogSink, NoneGives::Error>;
KELO_DIRECTOR_FNS(TqLogSink, LogSinkFns, nullptr, nullptr, nullptr);

// The method wrapper of Log: keeps the interpreter lock; on the sink's own proxy instance it is
// an upcall of a pure operation.
void SinkLog(DirSelf<TqLogSink> aSink, TqLogLevelEnum aLevel, const char *aFile, uint32_t aLine,
             const char *aFunction, const char *aMessage, const char *aLogger)
{
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            Swig::DirectorPureVirtualException::raise("TqLogSink::Log");
        aSink->Log(aLevel, aFile, aLine, aFunction, aMessage, aLogger);
    });
}
struct TqLogSink_Log : Fn
{
    KELO_FN(TqLogSink_Log, METH_VARARGS, nullptr);
    static constexpr auto op = &SinkLog;
    static constexpr bool keep_gil = true;
};

} // namespace

// After the TqResult and TqString functions.
KELO_TABLE(kelo::kAreaRuntime + 30, new_TqLogger, delete_TqLogger, TqLogger_LogInfo, TqLogger_LogError,
           TqLogger_LogWarning, TqLogger_LogCritical, TqLogger_LogDebug, TqLogger_SetLogPriority,
           TqLogger_GetLogPriority, new_TqLogSink, delete_TqLogSink, TqLogSink_Log, disown_TqLogSink);
