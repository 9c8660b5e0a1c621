/*
 * Spreads an indexed job over a set of worker threads plus the calling thread. ParallelFor
 * publishes the task, its count and a cursor, then raises the generation; WorkerLoop notices the
 * new generation and joins the caller in RunTasks, where threads claim indices one by one from the
 * cursor. The caller returns once the done counter reaches the count. mJobMutex is held for the
 * whole of a shared job, so resizing or destroying the pool waits for it.
 */
#include "WorkerPool.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TQ_PAUSE() _mm_pause()
#else
#define TQ_PAUSE() std::this_thread::yield()
#endif

namespace tq_apputils {

namespace {
constexpr auto kSpin = std::chrono::microseconds(300);
}

unsigned WorkerPool::HardwareThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(int aThreads, const char *aName)
    : mThreads(aThreads <= 0 ? HardwareThreads() : static_cast<unsigned>(aThreads)), mName(aName)
{
}

WorkerPool::~WorkerPool()
{
    std::lock_guard<std::mutex> job(mJobMutex);
    StopWorkers();
}

void WorkerPool::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mSleepMutex);
        // Set under mSleepMutex so that a worker between testing its wait condition and going to
        // sleep cannot miss the notification.
        mStop = true;
    }
    mWake.notify_all();
    for (auto &t : mWorkers) t.join();
    mWorkers.clear();
    // Cleared only after the joins; workers started later would otherwise exit at once.
    mStop = false;
}

bool WorkerPool::SetThreadCount(unsigned aThreads)
{
    std::lock_guard<std::mutex> job(mJobMutex);
    StopWorkers();
    mThreads = aThreads == 0 ? 1 : aThreads;
    return StartWorkers();
}

bool WorkerPool::StartWorkers()
{
    // The caller counts as one thread: mThreads of 4 gives 3 workers.
    while (mWorkers.size() + 1 < mThreads) {
        try {
            mWorkers.push_back(TqThreads::Start(mName, mPriority, [this] { WorkerLoop(); }));
        } catch (...) {
            return false;
        }
    }
    return true;
}

// Claims and runs indices of job aGeneration until none is left. False when the job is over.
bool WorkerPool::RunTasks(uint32_t aGeneration)
{
    for (;;) {
        uint64_t cur = mCursor.load(std::memory_order_acquire);
        if (uint32_t(cur >> 32) != aGeneration) return false;
        unsigned index = unsigned(cur & 0xFFFFFFFFu);
        if (index >= mCount.load(std::memory_order_relaxed)) return false;
        // Claiming index 5 moves the low half to 6. A failed exchange, spurious or lost to another
        // thread, reloads the cursor and tries again.
        if (!mCursor.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel)) continue;
        // The job cannot end while this claimed index is not done, so its task is still valid.
        (*mTask.load(std::memory_order_relaxed))(index);
        mDone.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::WorkerLoop()
{
    // A worker that gets here after a job was published takes that generation as seen and sits the
    // job out; the caller still works through the indices.
    uint32_t seen = mGeneration.load(std::memory_order_acquire);
    for (;;) {
        // Spin a little for the next job, then sleep.
        auto until = std::chrono::steady_clock::now() + kSpin;
        uint32_t gen = seen;
        for (unsigned n = 0; !mStop.load(std::memory_order_relaxed); ++n) {
            gen = mGeneration.load(std::memory_order_acquire);
            if (gen != seen) break;
            TQ_PAUSE();
            // The clock is read only once every 64 rounds to keep the spin cheap.
            if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> lock(mSleepMutex);
                mWake.wait(lock, [&] {
                    return mStop.load() || mGeneration.load(std::memory_order_acquire) != seen;
                });
                until = std::chrono::steady_clock::now() + kSpin;
            }
        }
        if (mStop.load()) return;
        seen = gen;
        RunTasks(gen);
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
    // The result is ignored because the job can run with fewer workers, or on the caller alone.
    StartWorkers();
    if (mWorkers.empty()) {
        for (unsigned i = 0; i < aCount; ++i) aTask(i);
        return;
    }
    const uint32_t gen = mGeneration.load() + 1;
    mTask.store(&aTask, std::memory_order_relaxed);
    mCount.store(aCount, std::memory_order_relaxed);
    mDone.store(0, std::memory_order_relaxed);
    // Generation 3 is stored as 0x300000000, so indices start at 0. The release makes the stores
    // above visible to a thread that reads this value.
    mCursor.store(uint64_t(gen) << 32, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mSleepMutex);
        mGeneration.store(gen, std::memory_order_release);
    }
    mWake.notify_all();
    RunTasks(gen);
    while (mDone.load(std::memory_order_acquire) != aCount) TQ_PAUSE();
    mTask.store(nullptr, std::memory_order_relaxed);
}

} // namespace tq_apputils
