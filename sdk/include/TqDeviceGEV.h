// A GigE Vision device, controlled over GVCP.
#pragma once

#include "TqDevice.h"

class TQ_API TqDeviceGEV : public TqDevice
{
public:
    TqDeviceGEV();
    virtual ~TqDeviceGEV();

    // Connects with control access.
    TqResult Connect(const TqDeviceInfo *aDeviceInfo) override;
    TqResult Connect(const TqString &aInfo) override;
    TqResult Connect(const TqDeviceInfo *aDeviceInfo, TqAccessType aAccessType);
    TqResult Connect(const TqString &aInfo, TqAccessType aAccessType);

    // Empty when not connected.
    TqString GetMACAddress() const;
    TqString GetIPAddress() const;
    TqDeviceClass GetClass() const;
    TqAccessType GetAccessType() const;
    // Asks the device at aIPAddress which access another application holds on it.
    static TqResult GetAccessType(const TqString &aIPAddress, TqAccessType &aAccessType);

    TqResult ReadRegister(int64_t aAddress, uint32_t &aValue);
    TqResult WriteRegister(int64_t aAddress, uint32_t aValue, bool aAcknowledge = true);

    TqResult SetStreamDestination(const TqString &aIPAddress, uint16_t aPort, uint32_t aChannel = 0);
    TqResult ResetStreamDestination(uint32_t aChannel = 0);
    TqResult SetPacketSize(uint32_t aPacketSize, uint32_t aChannel = 0);
    // Finds the largest packet size that reaches this host; when that fails, aDefaultPacketSize
    // is used (0: the current size is kept).
    TqResult NegotiatePacketSize(uint32_t aChannel = 0, uint32_t aDefaultPacketSize = 0);

    // Sets a device's IP configuration by its MAC address (GigE Vision FORCEIP). The device must
    // not be connected.
    static TqResult SetIPConfiguration(const TqString &aMACAddress, const TqString &aIPAddress,
                                       const TqString &aSubnetMask, const TqString &aGateway);
};
