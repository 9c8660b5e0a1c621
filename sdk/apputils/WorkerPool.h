// A small persistent pool of worker threads for row-parallel work. The calling thread takes part
// in every job, so a pool of N threads runs a job on N threads with N - 1 workers. Workers are
// created on first use; a pool that cannot start a worker runs with the ones it has.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tq_apputils {

class WorkerPool {
public:
    // aThreads <= 0: one thread per logical processor.
    explicit WorkerPool(int aThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Threads a job may run on, the caller included.
    unsigned GetThreadCount() const { return mThreads; }
    // Changes the thread count (1 or more); workers are recreated on the next job. False when
    // the workers cannot all be started (the pool keeps working with those that did).
    bool SetThreadCount(unsigned aThreads);

    // Runs aTask(i) for every i in [0, aCount), spread over the pool and the calling thread, and
    // returns when all are done. Jobs of one pool run one after the other.
    void ParallelFor(unsigned aCount, const std::function<void(unsigned)> &aTask);

    // Scheduling priority of the workers: 0 is the normal policy, 1 to 99 real-time FIFO levels.
    // Returns 0 when applied, -1 for a value out of range, -2 when the system refused it.
    int SetPriority(uint32_t aPriority);
    uint32_t GetPriority() const { return mPriority; }

    static unsigned HardwareThreads();

private:
    bool StartWorkers();       // with mMutex held
    void StopWorkers();
    void WorkerLoop(uint64_t aSeenGeneration);
    int ApplyPriority(std::thread &aThread) const;

    std::mutex mJobMutex;      // one job at a time
    std::mutex mMutex;
    std::condition_variable mWake, mDone;
    std::vector<std::thread> mWorkers;
    unsigned mThreads;
    uint32_t mPriority = 0;
    bool mStop = false;
    uint64_t mGeneration = 0;
    const std::function<void(unsigned)> *mTask = nullptr;
    unsigned mCount = 0;
    unsigned mNext = 0;
    unsigned mBusy = 0;
};

} // namespace tq_apputils
