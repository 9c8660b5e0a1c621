// A small persistent pool of worker threads for row-parallel work. The calling thread takes part
// in every job, so a pool of N threads runs a job on N threads with N - 1 workers. Workers are
// created on first use; a pool that cannot start a worker runs with the ones it has. Between
// jobs a worker spins for a short while before it sleeps, so that back-to-back frames do not pay
// for waking it. Workers carry the pool's name and run under its priority setting
// (TqThreads.h); the calling thread keeps its own scheduling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "TqThreads.h"
#include <vector>

namespace tq_apputils {

class WorkerPool {
public:
    // aThreads <= 0: one thread per logical processor. aName (a literal) names the workers.
    explicit WorkerPool(int aThreads, const char *aName = "tq-worker");
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Threads a job may run on, the caller included.
    unsigned GetThreadCount() const { return mThreads; }
    // Changes the thread count (1 or more) and starts the workers. False when they cannot all be
    // started (the pool keeps working with those that did).
    bool SetThreadCount(unsigned aThreads);

    // Runs aTask(i) for every i in [0, aCount), spread over the pool and the calling thread, and
    // returns when all are done. Jobs of one pool run one after the other.
    void ParallelFor(unsigned aCount, const std::function<void(unsigned)> &aTask);

    // Scheduling priority of the workers (0 the normal scheduler, 1 to 99 SCHED_FIFO), applied
    // to the running workers and to every worker started later. 0, or the error of
    // TqThreads::PrioritySetting::Set (EINVAL above 99, EPERM when the system refuses).
    int SetPriority(uint32_t aPriority) { return mPriority->Set(aPriority); }
    uint32_t GetPriority() const { return mPriority->Get(); }

    static unsigned HardwareThreads();

private:
    bool StartWorkers();  // with mJobMutex held
    void StopWorkers();   // with mJobMutex held
    void WorkerLoop();
    bool RunTasks(uint32_t aGeneration);

    std::mutex mJobMutex;  // one job (or reconfiguration) at a time
    std::mutex mSleepMutex;
    std::condition_variable mWake;
    std::vector<std::thread> mWorkers;
    unsigned mThreads;
    const char *mName;
    const TqThreads::PriorityHandle mPriority = TqThreads::MakePriority();
    std::atomic<bool> mStop{false};
    // The job: its generation and next index packed together, so that a worker can only claim
    // an index of the job it saw.
    std::atomic<uint64_t> mCursor{0};
    std::atomic<uint32_t> mGeneration{0};
    std::atomic<unsigned> mDone{0};
    std::atomic<const std::function<void(unsigned)> *> mTask{nullptr};
    std::atomic<unsigned> mCount{0};
};

} // namespace tq_apputils
