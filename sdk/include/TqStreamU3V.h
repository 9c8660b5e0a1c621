// A USB3 Vision stream, from a (simulated, in-process) USB3 Vision camera.
#pragma once

#include "TqStream.h"

// Only declared here: the class holds it by pointer, so its members can change without changing
// the size of TqStreamU3V in code built against this header.
struct TqStreamU3VState;

class TQ_API TqStreamU3V : public TqStream
{
public:
    TqStreamU3V();
    virtual ~TqStreamU3V();

    TqResult Open(const TqDeviceInfo *aDeviceInfo) override;
    TqResult Open(const TqString &aInfo) override;
    // aChannel has no default, so a call with the device information alone picks the one-argument
    // override instead of being ambiguous.
    TqResult Open(const TqDeviceInfo *aDeviceInfo, uint16_t aChannel, uint32_t aBuffersCapacity = 64,
                  uint32_t aSmallImageThreshold = 512, uint32_t aMaximumNumberOfPendingURB = 64);
    TqResult Open(const TqString &aInfo, uint16_t aChannel, uint32_t aBuffersCapacity = 64,
                  uint32_t aSmallImageThreshold = 512, uint32_t aMaximumNumberOfPendingURB = 64);
    TqStreamType GetType() const override;

    TqString GetGUID();

private:
    TqStreamU3VState *mState;
};
