// Receives a connected device's notifications. Register it with TqDevice::RegisterEventSink;
// it must stay alive until it is unregistered. UnregisterEventSink waits for calls to the sink in
// flight on other threads (not for one on the calling thread, so a sink may unregister itself
// from its own callback); once it returns, the sink may be destroyed. StopReceiving does the same
// for every device the sink is registered with, and destroying a sink that is still registered
// runs it. A class derived from the sink whose operations use its own members calls
// StopReceiving first in its destructor (the base's destructor comes too late for them). A
// device that is freed first takes the sink off itself. The class holds nothing but its table of
// operations, so that it can be a base of other SDK classes at a fixed offset.
//
// Threads: OnLinkDisconnected comes from the device's heartbeat thread, OnEvent and
// OnEventGenICam from its interrupt-queue thread, OnCmdLinkRead and OnCmdLinkWrite from the
// thread whose register, memory or feature access succeeded. No SDK lock is held during a call,
// so a sink may call back into the device. Exceptions thrown by a sink are caught by the SDK.
#pragma once

#include "TqBase.h"

#include <cstdint>

class TqDevice;
class TqGenParameterList;

class TQ_API TqDeviceEventSink
{
public:
    TqDeviceEventSink();
    virtual ~TqDeviceEventSink();

    // Unregisters the sink from every device it is registered with and waits for its calls in
    // flight on other threads (not for one on the calling thread). May be called more than once.
    void StopReceiving();

    // The device stopped answering (heartbeat failure or lost control).
    virtual void OnLinkDisconnected(TqDevice *aDevice);
    // No longer used: never called.
    virtual void OnLinkReconnected(TqDevice *aDevice);
    // An event arrived on the messaging channel, before the GenICam layer sees it.
    virtual void OnEvent(TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID,
                         uint64_t aTimestamp, const void *aData, uint32_t aDataLength);
    // The same event as mapped onto the device's features; aData is null when none maps.
    virtual void OnEventGenICam(TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel,
                                uint64_t aBlockID, uint64_t aTimestamp, TqGenParameterList *aData);
    // After each successful read or write on the command link.
    virtual void OnCmdLinkRead(const void *aBuffer, int64_t aAddress, int64_t aLength);
    virtual void OnCmdLinkWrite(const void *aBuffer, int64_t aAddress, int64_t aLength);
};
