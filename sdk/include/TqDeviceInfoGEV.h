// A GigE Vision device as its discovery answer describes it.
#pragma once

#include "TqDeviceInfo.h"

class TQ_API TqDeviceInfoGEV : public TqDeviceInfo
{
public:
    TqDeviceInfoGEV();
    virtual ~TqDeviceInfoGEV();

    // Six lowercase hexadecimal pairs joined by colons.
    TqString GetMACAddress() const;
    // Dotted decimal, the device's current address.
    TqString GetIPAddress() const;
    TqString GetSubnetMask() const;
    TqString GetDefaultGateway() const;
    // Major version in the high 16 bits, minor in the low 16 bits.
    uint32_t GetGEVVersion() const;
    // The IP configuration methods the device offers / has set, among LLA, DHCP,
    // Persistent_IP, PAUSE_reception and PAUSE_generation, joined by blanks.
    TqString GetIPConfigOptionsString() const;
    TqString GetIPConfigCurrentString() const;
    bool IsLLAAvailable() const;
    bool IsDHCPAvailable() const;
    bool IsPersistentAvailable() const;
    bool IsPRAvailable() const;
    bool IsPGAvailable() const;
    bool IsLLAEnabled() const;
    bool IsDHCPEnabled() const;
    bool IsPersistentEnabled() const;
    bool IsPREnabled() const;
    bool IsPGEnabled() const;

protected:
    TqDeviceInfoGEV(const TqDeviceInfoGEV &aOther) = default;
    TqDeviceInfo *Clone() const override;
};
