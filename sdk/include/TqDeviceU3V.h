// A USB3 Vision device.
#pragma once

#include "TqDevice.h"

class TQ_API TqDeviceU3V : public TqDevice
{
public:
    TqDeviceU3V();
    virtual ~TqDeviceU3V();

    TqResult Connect(const TqDeviceInfo *aDeviceInfo) override;
    TqResult Connect(const TqString &aInfo) override;

    // Empty when not connected.
    TqString GetGUID() const;
};
