// A device on a USB host controller.
#pragma once

#include "TqDeviceInfo.h"

class TQ_API TqDeviceInfoUSB : public TqDeviceInfo
{
public:
    TqDeviceInfoUSB();
    virtual ~TqDeviceInfoUSB();

    // The device's enumeration status.
    TqUSBStatus GetStatus() const;

protected:
    explicit TqDeviceInfoUSB(TqDeviceInfoType aType);
    TqDeviceInfoUSB(const TqDeviceInfoUSB &aOther) = default;
    TqDeviceInfo *Clone() const override;
};
