// Display pacing: tells, frame by frame, whether showing the current frame keeps the display
// rate at or below a target rate. A frame that would push the rate above the target is meant to
// be dropped, not shown later. The pacing lets the phase carry from one display to the next, so
// the rate converges on the target without bursts.
//
// A target of 0 never displays. GetAverage counts the displays of the last second.
#pragma once

#include "TqBase.h"

struct TqFPSStabilizerState;

class TQ_API TqFPSStabilizer
{
public:
    TqFPSStabilizer();
    ~TqFPSStabilizer();

    bool IsTimeToDisplay(uint32_t aTargetFPS);
    uint32_t GetAverage();
    void Reset();

private:
    TqFPSStabilizer(const TqFPSStabilizer &) = delete;
    TqFPSStabilizer &operator=(const TqFPSStabilizer &) = delete;

    TqFPSStabilizerState *mState;
};
