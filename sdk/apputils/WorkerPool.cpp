#include "WorkerPool.h"

#include <pthread.h>
#include <sched.h>

namespace tq_apputils {

unsigned WorkerPool::HardwareThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(int aThreads)
    : mThreads(aThreads <= 0 ? HardwareThreads() : static_cast<unsigned>(aThreads))
{
}

WorkerPool::~WorkerPool() { StopWorkers(); }

void WorkerPool::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    for (auto &t : mWorkers) t.join();
    mWorkers.clear();
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = false;
}

bool WorkerPool::SetThreadCount(unsigned aThreads)
{
    std::lock_guard<std::mutex> job(mJobMutex);
    StopWorkers();
    mThreads = aThreads == 0 ? 1 : aThreads;
    std::lock_guard<std::mutex> lock(mMutex);
    return StartWorkers();
}

bool WorkerPool::StartWorkers()
{
    while (mWorkers.size() + 1 < mThreads) {
        try {
            mWorkers.emplace_back([this, g = mGeneration] { WorkerLoop(g); });
        } catch (...) {
            return false;
        }
        if (mPriority > 0) ApplyPriority(mWorkers.back());
    }
    return true;
}

void WorkerPool::WorkerLoop(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [&] { return mStop || mGeneration != seen; });
        if (mStop) return;
        seen = mGeneration;
        ++mBusy;
        while (mNext < mCount) {
            unsigned i = mNext++;
            const auto *task = mTask;
            lock.unlock();
            (*task)(i);
            lock.lock();
        }
        if (--mBusy == 0) mDone.notify_all();
    }
}

void WorkerPool::ParallelFor(unsigned aCount, const std::function<void(unsigned)> &aTask)
{
    if (aCount == 0) return;
    if (aCount == 1 || mThreads <= 1) {
        for (unsigned i = 0; i < aCount; ++i) aTask(i);
        return;
    }
    std::lock_guard<std::mutex> job(mJobMutex);
    std::unique_lock<std::mutex> lock(mMutex);
    StartWorkers();
    if (mWorkers.empty()) {
        lock.unlock();
        for (unsigned i = 0; i < aCount; ++i) aTask(i);
        return;
    }
    mTask = &aTask;
    mCount = aCount;
    mNext = 0;
    ++mGeneration;
    mWake.notify_all();
    ++mBusy;
    while (mNext < mCount) {
        unsigned i = mNext++;
        lock.unlock();
        aTask(i);
        lock.lock();
    }
    --mBusy;
    mDone.wait(lock, [&] { return mBusy == 0; });
    mTask = nullptr;
    mCount = 0;
}

int WorkerPool::ApplyPriority(std::thread &aThread) const
{
    sched_param sp{};
    int policy = SCHED_OTHER;
    if (mPriority > 0) {
        policy = SCHED_FIFO;
        sp.sched_priority = static_cast<int>(mPriority);
    }
    return pthread_setschedparam(aThread.native_handle(), policy, &sp) == 0 ? 0 : -2;
}

int WorkerPool::SetPriority(uint32_t aPriority)
{
    if (aPriority > 99) return -1;
    std::lock_guard<std::mutex> job(mJobMutex);
    std::lock_guard<std::mutex> lock(mMutex);
    uint32_t old = mPriority;
    mPriority = aPriority;
    int rc = 0;
    for (auto &t : mWorkers)
        if (ApplyPriority(t) != 0) rc = -2;
    if (rc != 0) {
        mPriority = old;
        for (auto &t : mWorkers) ApplyPriority(t);
    }
    return rc;
}

} // namespace tq_apputils
