// A device: connection, state, memory, feature arrays, streaming switches and event sinks.
// TqDeviceGEV and TqDeviceU3V are its kinds. CreateAndConnect makes and connects the right kind
// for a device information object or a connection string, and Free releases what it made.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

class TqDeviceInfo;
class TqDeviceEventSink;
class TqGenParameterArray;
namespace TqDeviceLib { class DeviceCore; }

class TQ_API TqDevice
{
public:
    virtual ~TqDevice();

    // aResult receives the outcome; null is returned when no device could be connected.
    // aInfo may be a MAC address, an IP address, a user-defined name, a serial number or a
    // USB3 Vision GUID.
    static TqDevice *CreateAndConnect(const TqDeviceInfo *aDeviceInfo, TqResult *aResult);
    static TqDevice *CreateAndConnect(const TqString &aInfo, TqResult *aResult);
    // Releases a device made by CreateAndConnect (disconnecting it first). Null, or a device
    // that CreateAndConnect did not make, is left alone.
    static void Free(TqDevice *aDevice);

    virtual TqResult Connect(const TqDeviceInfo *aDeviceInfo);
    virtual TqResult Connect(const TqString &aInfo);
    TqResult Disconnect();
    bool IsConnected() const;
    bool IsDravonPowered() const;
    TqDeviceType GetType() const;
    // Bytes of one block, from the device's PayloadSize feature; 0 when not connected.
    uint32_t GetPayloadSize();

    // The device's own features, from its GenICam XML; null when not connected.
    TqGenParameterArray *GetParameters();
    // The SDK's settings of the link to the device (time-outs, retries, heartbeat).
    TqGenParameterArray *GetCommunicationParameters();

    TqResult ReadMemory(int64_t aAddress, uint8_t *aDestination, int64_t aByteCount);
    TqResult WriteMemory(int64_t aAddress, const uint8_t *aSource, int64_t aByteCount);

    TqResult StreamEnable(uint32_t aChannel = 0);
    TqResult StreamDisable(uint32_t aChannel = 0);
    // Waits until every queued event has been handed to the sinks (milliseconds).
    TqResult WaitForMessagingChannelIdle(uint32_t aTimeout);

    TqResult RegisterEventSink(TqDeviceEventSink *aSink);
    TqResult UnregisterEventSink(TqDeviceEventSink *aSink);

    // Writes the device's GenICam XML to a file (the directory must exist).
    TqResult DumpGenICamXML(const TqString &aFileName);
    TqResult GetUniqueID(TqString &aID);
    TqResult GetDefaultGenICamXMLFilename(TqString &aFileName);

    // Priorities of the device's threads (TqThreads.h): 0 the normal scheduler, 1..99 SCHED_FIFO,
    // applied at once to the threads that run and to those started later. TQ_OK,
    // TQ_INVALID_PARAMETER above 99, TQ_THREAD_ERROR when the system refuses (the setting stays).
    // Heartbeat: GigE Vision with control access; interrupt link: the message channel's
    // receiving thread; interrupt queue: the thread that hands events to the sinks.
    uint32_t GetHeartbeatThreadPriority() const;
    TqResult SetHeartbeatThreadPriority(uint32_t aPriority);
    uint32_t GetInterruptLinkThreadPriority() const;
    TqResult SetInterruptLinkThreadPriority(uint32_t aPriority);
    uint32_t GetInterruptQueueThreadPriority() const;
    TqResult SetInterruptQueueThreadPriority(uint32_t aPriority);

    // For the SDK's own libraries.
    TqDeviceLib::DeviceCore *GetCore() const { return mCore; }

protected:
    explicit TqDevice(TqDeviceType aType);
    TqDevice(const TqDevice &) = delete;
    TqDevice &operator=(const TqDevice &) = delete;

    TqDeviceLib::DeviceCore *mCore;
};
