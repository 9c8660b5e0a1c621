// Display pacing on an injected clock.
#include "TqFPSStabilizer.h"

#include "apputils/FpsClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

uint64_t gNow = 0;
uint64_t FakeNow() { return gNow; }

struct ClockGuard {
    ClockGuard() { gNow = 1000000000ull; tq_apputils::SetFpsClock(FakeNow); }
    ~ClockGuard() { tq_apputils::SetFpsClock(nullptr); }
};

struct Shown {
    std::vector<uint64_t> shown;  // display times
};

// Offers frames at aInputFps (with a deterministic jitter of up to aJitterNs) for aSeconds.
Shown Offer(TqFPSStabilizer &s, double aInputFps, uint32_t aTarget, double aSeconds, uint64_t aJitterNs = 0)
{
    Shown r;
    const uint64_t start = gNow;
    const double period = 1e9 / aInputFps;
    for (uint64_t i = 0;; ++i) {
        uint64_t jitter = aJitterNs ? (i * 2654435761ull) % aJitterNs : 0;
        gNow = start + uint64_t(i * period) + jitter;
        if (gNow - start > uint64_t(aSeconds * 1e9)) break;
        if (s.IsTimeToDisplay(aTarget)) r.shown.push_back(gNow);
    }
    return r;
}

} // namespace

TEST(FPSStabilizer, ConvergesOnTheTargetWithoutBursts)
{
    ClockGuard clock;
    struct Case { double input; uint32_t target; uint64_t jitter; double expectRate; };
    const Case cases[] = {
        {100, 30, 0, 30}, {1000, 25, 0, 25}, {144, 60, 2000000, 60},
        {20, 30, 0, 20},   // a slower source is shown whole
        {60, 60, 1000000, 60}, {59.94, 60, 0, 59.94},
    };
    for (const Case &c : cases) {
        TqFPSStabilizer s;
        Shown r = Offer(s, c.input, c.target, 10.0, c.jitter);
        const double rate = r.shown.size() / 10.0;
        EXPECT_NEAR(rate, c.expectRate, 0.6) << c.input << " -> " << c.target;
        EXPECT_NEAR(double(s.GetAverage()), std::min<double>(c.input, c.target), 1.5);
        // No two displays closer than half the target period (minus the jitter tolerance).
        uint64_t minGap = UINT64_MAX;
        for (size_t i = 1; i < r.shown.size(); ++i) minGap = std::min(minGap, r.shown[i] - r.shown[i - 1]);
        EXPECT_GE(double(minGap), 1e9 / c.target / 2 - 2.1e6) << c.input << " -> " << c.target;
        // Every window of one second shows at most the target (plus one for the window edge).
        for (size_t i = 0; i < r.shown.size(); ++i) {
            size_t j = i;
            while (j < r.shown.size() && r.shown[j] - r.shown[i] < 1000000000ull) ++j;
            ASSERT_LE(j - i, c.target + 1u);
        }
    }
}

TEST(FPSStabilizer, TargetZeroResetAndChange)
{
    ClockGuard clock;
    TqFPSStabilizer s;
    EXPECT_EQ(Offer(s, 100, 0, 1.0).shown.size(), 0u);
    EXPECT_EQ(s.GetAverage(), 0u);
    Offer(s, 100, 50, 2.0);
    EXPECT_NEAR(double(s.GetAverage()), 50, 1);
    // A lower target takes over at once; the average follows within a second.
    Offer(s, 100, 10, 1.5);
    EXPECT_NEAR(double(s.GetAverage()), 10, 1);
    s.Reset();
    EXPECT_EQ(s.GetAverage(), 0u);
    EXPECT_TRUE(s.IsTimeToDisplay(10));  // the first frame after a reset is shown
    gNow += 3000000000ull;
    EXPECT_EQ(s.GetAverage(), 0u);       // history older than a second is gone
}
