// Names and scheduling of the SDK's own threads.
//
// Every thread-priority setting of the SDK follows one rule: 0 runs the thread under the normal
// scheduler (SCHED_OTHER), 1 to 99 under the real-time FIFO scheduler (SCHED_FIFO) at that
// priority, 99 the highest. A setting (PrioritySetting) applies to the threads that run under it
// when it is made, and every thread that starts under it later takes it when it starts. The
// system refuses a real-time priority to a process without the privilege for it (CAP_SYS_NICE,
// or an RLIMIT_RTPRIO of at least the priority); the setting then stays as it was.
//
// Header only, so that the protocol layer can use it without the other SDK libraries.
#pragma once

#include "TqBase.h"
#include "TqResult.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

namespace TqThreads
{
constexpr uint32_t kMaxPriority = 99;

// Applies aPriority to aThread. 0 when applied; EINVAL for a priority above 99 or one the system
// has no level for; the system's error (EPERM when it refuses) otherwise.
inline int ApplyPriority(pthread_t aThread, uint32_t aPriority)
{
    if (aPriority > kMaxPriority)
        return EINVAL;
    sched_param param{};
    param.sched_priority = int(aPriority);
    return pthread_setschedparam(aThread, aPriority == 0 ? SCHED_OTHER : SCHED_FIFO, &param);
}

// Whether the system lets a thread of this process take aPriority, tried on a short-lived thread
// (the caller's own scheduling stays as it is). The answers of ApplyPriority; EAGAIN when no
// thread can be started to try.
inline int CheckPriority(uint32_t aPriority)
{
    if (aPriority > kMaxPriority)
        return EINVAL;
    if (aPriority == 0)
        return 0;
    int error = 0;
    try
    {
        std::thread probe([&error, aPriority] { error = ApplyPriority(pthread_self(), aPriority); });
        probe.join();
    }
    catch (...)
    {
        return EAGAIN;
    }
    return error;
}

// One priority setting and the threads that run under it.
class PrioritySetting
{
public:
    explicit PrioritySetting(uint32_t aPriority = 0) : mPriority(aPriority) {}
    PrioritySetting(const PrioritySetting &) = delete;
    PrioritySetting &operator=(const PrioritySetting &) = delete;

    uint32_t Get() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPriority;
    }

    // Applies aPriority to every thread running under the setting, all or none; with none
    // running, asks the system whether it grants it. 0 when the setting holds aPriority, else
    // the error of ApplyPriority, and the setting and its threads stay as they were.
    int Set(uint32_t aPriority)
    {
        if (aPriority > kMaxPriority)
            return EINVAL;
        std::lock_guard<std::mutex> lock(mMutex);
        int error = 0;
        if (mThreads.empty())
        {
            error = CheckPriority(aPriority);
        }
        else
        {
            size_t done = 0;
            for (; done < mThreads.size(); ++done)
            {
                error = ApplyPriority(mThreads[done], aPriority);
                if (error != 0)
                    break;
            }
            for (size_t i = 0; error != 0 && i < done; ++i)
                ApplyPriority(mThreads[i], mPriority);
        }
        if (error == 0)
            mPriority = aPriority;
        return error;
    }

    // While a Member lives on a thread's stack, the thread runs under the setting. Making it
    // applies the setting's priority to the thread (a priority the system refuses by then leaves
    // the thread as it was).
    class Member
    {
    public:
        explicit Member(PrioritySetting *aSetting) : mSetting(aSetting)
        {
            if (mSetting == nullptr)
                return;
            std::lock_guard<std::mutex> lock(mSetting->mMutex);
            mSetting->mThreads.push_back(pthread_self());
            ApplyPriority(pthread_self(), mSetting->mPriority);
        }
        ~Member()
        {
            if (mSetting == nullptr)
                return;
            std::lock_guard<std::mutex> lock(mSetting->mMutex);
            auto &v = mSetting->mThreads;
            auto it = std::find_if(v.begin(), v.end(), [](pthread_t t) { return pthread_equal(t, pthread_self()); });
            if (it != v.end())
                v.erase(it);
        }
        Member(const Member &) = delete;
        Member &operator=(const Member &) = delete;

    private:
        PrioritySetting *mSetting;
    };

private:
    mutable std::mutex mMutex;
    uint32_t mPriority;
    std::vector<pthread_t> mThreads;   // alive: each leaves before it ends
};

using PriorityHandle = std::shared_ptr<PrioritySetting>;

inline PriorityHandle MakePriority(uint32_t aPriority = 0) { return std::make_shared<PrioritySetting>(aPriority); }

// Names the calling thread, as ps, top and /proc/<pid>/task/<tid>/comm show it. The system keeps
// 15 characters; a longer name is cut.
inline void SetName(const char *aName)
{
    char name[16] = {};
    std::strncpy(name, aName, sizeof(name) - 1);
    pthread_setname_np(pthread_self(), name);
}

// Starts a thread named aName (a string that outlives the thread, such as a literal) that runs
// aBody under aPriority (kept alive by the thread; null: the thread keeps the scheduling it
// inherits). Throws std::system_error when no thread can be started, as std::thread does.
template <class Body>
std::thread Start(const char *aName, PriorityHandle aPriority, Body &&aBody)
{
    return std::thread([aName, priority = std::move(aPriority), body = std::forward<Body>(aBody)]() mutable {
        // Under the setting before it takes its name: a thread that can be found by its name is
        // one that a change of the setting reaches.
        PrioritySetting::Member member(priority.get());
        SetName(aName);
        body();
    });
}

// A named thread whose scheduling no setting controls.
template <class Body>
std::thread Start(const char *aName, Body &&aBody)
{
    return Start(aName, PriorityHandle(), std::forward<Body>(aBody));
}

// The SDK result of a priority setting: TQ_OK; TQ_INVALID_PARAMETER for a priority above 99 or
// without a level on this system; TQ_THREAD_ERROR when the system refuses it.
inline TqResult ToResult(int aError)
{
    if (aError == 0)
        return TqResult(TQ_OK);
    if (aError == EINVAL)
        return TqResult(TQ_INVALID_PARAMETER, uint32_t(aError), TqString("Priorities run from 0 to 99"));
    return TqResult(TQ_THREAD_ERROR, uint32_t(aError), TqString("The system refused the thread priority"));
}
} // namespace TqThreads
