// Test helper: logs through the SDK's logger from threads that Python does not know, and deletes
// sinks there. Loaded with ctypes by the director tests.
#include "TqLogSink.h"
#include "TqLogger.h"

#include <chrono>
#include <string>
#include <thread>

namespace
{
// Exports C functions that log, or delete a sink, mostly on a newly made std::thread. Some join
// before returning, so the caller waits for the work to end; start_log_thread instead parks its
// thread in gThread until join_log_thread collects it. Join before starting again, because
// assigning over a joinable std::thread terminates the process.
std::thread gThread;
}

extern "C" {

void log_on_thread(const char *aName, int aCount)
{
    std::string name(aName);
    std::thread t([name, aCount] {
        TqLogger logger(name.c_str());
        for (int i = 0; i < aCount; ++i)
            logger.LogWarning("native.cpp", i, "worker", "from an SDK thread");
    });
    t.join();
}

void sdk_log_on_thread()
{
    std::thread([] { TqSdkLog(TqLogLevelError, "sdk.cpp", 9, "engine", "from the SDK itself"); }).join();
}

void log_raw(const char *aText)
{
    // Stays on the calling thread, and one pointer serves as three of the logging arguments.
    TqLogger logger("raw");
    logger.LogInfo(aText, 1, aText, aText);
}

void start_log_thread()
{
    gThread = std::thread([] {
        TqLogger logger("background");
        logger.LogInfo("native.cpp", 2, "background", "once");
    });
}

void join_log_thread()
{
    if (gThread.joinable())
        gThread.join();
}

void start_logging_forever()
{
    // Detached with an endless loop, so it runs until the process ends.
    std::thread([] {
        TqLogger logger("forever");
        for (;;)
        {
            logger.LogDebug("native.cpp", 3, "forever", "tick");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }).detach();
}

void delete_sink_on_thread(void *aSink)
{
    std::thread([aSink] { delete static_cast<TqLogSink *>(aSink); }).join();
}
}
