// Notifications of a software device: connections, control channel, resets and the two
// creation callbacks made while the device starts; and user-set state changes.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

class ITqSoftDeviceGEV;
class ITqRegisterFactory;
class ITqGenApiFactory;

class TQ_API ITqSoftDeviceGEVEventSink
{
public:
    virtual ~ITqSoftDeviceGEVEventSink() {}

    virtual void OnApplicationConnect(ITqSoftDeviceGEV *aDevice, const TqString &aIPAddress,
                                      uint16_t aPort, TqAccessType aAccessType) {}
    virtual void OnControlChannelStart(ITqSoftDeviceGEV *aDevice, const TqString &aMACAddress,
                                       const TqString &aIPAddress, const TqString &aMask,
                                       const TqString &aGateway, uint16_t aPort) {}
    virtual void OnApplicationDisconnect(ITqSoftDeviceGEV *aDevice) {}
    virtual void OnControlChannelStop(ITqSoftDeviceGEV *aDevice) {}
    virtual void OnDeviceResetFull(ITqSoftDeviceGEV *aDevice) {}
    virtual void OnDeviceResetNetwork(ITqSoftDeviceGEV *aDevice) {}
    virtual void OnCreateCustomRegisters(ITqSoftDeviceGEV *aDevice, ITqRegisterFactory *aFactory) {}
    virtual void OnCreateCustomGenApiFeatures(ITqSoftDeviceGEV *aDevice,
                                              ITqGenApiFactory *aFactory) {}

    // Leaves every device it is registered with: no call starts afterwards, and calls in
    // flight on other threads are waited for (never one on this thread). Call it before the
    // sink is destroyed while a device may still hold it.
    void StopReceiving();
};

class TQ_API ITqUserSetNotify
{
public:
    virtual ~ITqUserSetNotify() {}

    virtual TqResult UserSetStateNotify(TqUserSetState aUserSetState, uint32_t aUserSetIndex) = 0;

    // Leaves every device it was set on, as StopReceiving of the event sink does.
    void StopReceiving();
};
