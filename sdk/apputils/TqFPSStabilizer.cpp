#include "TqFPSStabilizer.h"

#include "FpsClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace tq_apputils {
namespace {
std::atomic<FpsClockFunction> gClock{nullptr};
}

uint64_t FpsNow()
{
    FpsClockFunction f = gClock.load();
    if (f) return f();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

void SetFpsClock(FpsClockFunction aClock) { gClock.store(aClock); }
} // namespace tq_apputils

namespace {
constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kMaxTolerance = 2000000ull;  // 2 ms
constexpr size_t kMaxHistory = 1u << 20;
}

struct TqFPSStabilizerState {
    std::mutex mutex;
    uint32_t target = 0;
    bool started = false;
    uint64_t nextDue = 0;
    std::deque<uint64_t> shown;  // display times of the last second

    void Trim(uint64_t now)
    {
        while (!shown.empty() && now - shown.front() >= kSecond) shown.pop_front();
    }
};

TqFPSStabilizer::TqFPSStabilizer() : mState(new TqFPSStabilizerState()) {}
TqFPSStabilizer::~TqFPSStabilizer() { delete mState; }

bool TqFPSStabilizer::IsTimeToDisplay(uint32_t aTargetFPS)
{
    const uint64_t now = tq_apputils::FpsNow();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Trim(now);
    if (aTargetFPS == 0) return false;
    const uint64_t period = kSecond / aTargetFPS;
    if (!mState->started || aTargetFPS != mState->target) {
        // A new target restarts the phase: this frame is shown.
        mState->started = true;
        mState->target = aTargetFPS;
        mState->nextDue = now;
    }
    // A small tolerance absorbs jitter of a source that runs at the target rate.
    const uint64_t tolerance = std::min(kMaxTolerance, period / 10);
    if (now + tolerance < mState->nextDue) return false;
    // The phase carries, but a late display catches up at most half a period, so two displays
    // are never closer than about half a period.
    uint64_t base = mState->nextDue;
    if (now > period / 2 && now - period / 2 > base) base = now - period / 2;
    mState->nextDue = base + period;
    mState->shown.push_back(now);
    if (mState->shown.size() > kMaxHistory) mState->shown.pop_front();
    return true;
}

uint32_t TqFPSStabilizer::GetAverage()
{
    const uint64_t now = tq_apputils::FpsNow();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->Trim(now);
    return static_cast<uint32_t>(mState->shown.size());
}

void TqFPSStabilizer::Reset()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->started = false;
    mState->target = 0;
    mState->nextDue = 0;
    mState->shown.clear();
}
