// A device reached through the maker's own network protocol.
#pragma once

#include "TqDeviceInfo.h"

// Adds read-only getters for network addresses and ID numbers but no data members; the base's
// shared field block already has room for these facts.
class TQ_API TqDeviceInfoDravonProtocol : public TqDeviceInfo
{
public:
    TqDeviceInfoDravonProtocol();
    virtual ~TqDeviceInfoDravonProtocol();

    TqString GetMACAddress() const;
    TqString GetIPAddress() const;
    TqString GetSubnetMask() const;
    TqString GetDefaultGateway() const;
    uint8_t GetDeviceID() const;
    uint8_t GetModuleID() const;
    uint8_t GetSubID() const;
    uint8_t GetVendorID() const;
    uint8_t GetSoftwareMajor() const;
    uint8_t GetSoftwareMinor() const;

protected:
    // Protected, so outside code cannot copy by value and has to use the base's Copy().
    TqDeviceInfoDravonProtocol(const TqDeviceInfoDravonProtocol &aOther) = default;
    TqDeviceInfo *Clone() const override;
};
