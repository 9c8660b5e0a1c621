// The software GigE Vision device: presents this process as a GigE Vision camera on a network
// interface (loopback unless the environment allows more), answers GVCP requests and streams
// GVSP from the added channel sources.
#pragma once

#include "ITqSoftDeviceGEV.h"
#include "ITqSoftDeviceGEVEventSink.h"
#include "ITqRegister.h"
#include "ITqGenApiFactory.h"
#include "ITqStreamingChannelSource.h"

namespace TqVirtualDeviceLib
{
// For a host that calls the application's objects under a lock of its own (an interpreter
// lock): StopReceiving gives that lock up while it waits for calls in flight on other threads.
// aRelease answers a token (null when it released nothing); aReacquire takes the lock back.
TQ_API void SetReceivingWaitHooks(void *(*aRelease)(), void (*aReacquire)(void *));
}

class TQ_API TqSoftDeviceGEV : public ITqSoftDeviceGEV
{
public:
    TqSoftDeviceGEV();
    // A running device stops first.
    virtual ~TqSoftDeviceGEV();

    TqResult AddStream(ITqStreamingChannelSource *aSource) override;
    TqResult SetUserSetCount(uint32_t aCount) override;
    TqResult SetUserSetNotify(ITqUserSetNotify *aUserSetNotify) override;
    TqResult SetTCPTransportEnabled(bool aEnabled) override;
    TqResult SetRTPProtocolEnabled(bool aEnabled) override;
    TqResult SetActionHandler(TqVirtualDeviceLib::IActionHandler *aActionHandler) override;
    TqResult RegisterEventSink(ITqSoftDeviceGEVEventSink *aEventSink) override;
    TqResult UnregisterEventSink(ITqSoftDeviceGEVEventSink *aEventSink) override;
    TqResult Start(const TqString &aMACAddress) override;
    TqResult Stop() override;
    ITqSoftDeviceGEVInfo *GetInfo() override;
    ITqRegisterMap *GetRegisterMap() override;
    ITqSoftDeviceGEVStatistics *GetStatistics() override;
    ITqMessageChannel *GetMessagingChannel() override;
    TqResult GetGenICamXMLFile(TqString &aXMLFile) const override;

    // On by default: buffers get the device's timestamp when they are queued for sending.
    TqResult SetStreamTimestamping(bool aEnabled);

    class Impl;

private:
    TqSoftDeviceGEV(const TqSoftDeviceGEV &) = delete;
    TqSoftDeviceGEV &operator=(const TqSoftDeviceGEV &) = delete;

    Impl *mImpl;
};
