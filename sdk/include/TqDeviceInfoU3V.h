// A USB3 Vision camera.
#pragma once

#include "TqDeviceInfoUSB.h"

class TQ_API TqDeviceInfoU3V : public TqDeviceInfoUSB
{
public:
    TqDeviceInfoU3V();
    virtual ~TqDeviceInfoU3V();

    // Major version in the high 16 bits, minor in the low 16 bits.
    uint32_t GetGenCPVersion() const;
    uint32_t GetU3VVersion() const;
    TqString GetDeviceGUID() const;
    TqString GetFamilyName() const;
    TqString GetU3VSerialNumber() const;
    TqString GetDevicePath() const;
    TqString GetDeviceKey() const;
    // The negotiated speed as a word, or an error message.
    TqString GetSpeedMessage() const;
    // Whether the device seems properly powered, or an error message.
    TqString GetPowerMessage() const;
    TqUSBSpeed GetSpeed() const;
    bool IsLowSpeedSupported() const;
    bool IsFullSpeedSupported() const;
    bool IsHighSpeedSupported() const;
    bool IsSuperSpeedSupported() const;
    // Whether the host controller supports the device's current speed.
    bool IsCurrentSpeedSupported() const;
    // Milliamperes.
    uint32_t GetMaxPower() const;
    // Bytes.
    uint32_t GetMaxPacketSize() const;
    bool IsDravonDriverInstalled() const;
    bool IsInitializedCapabilities() const;

protected:
    TqDeviceInfoU3V(const TqDeviceInfoU3V &aOther) = default;
    TqDeviceInfo *Clone() const override;
};
