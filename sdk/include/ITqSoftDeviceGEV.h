// The software GigE Vision device interface and the objects a running device hands out:
// identity, statistics and the messaging channel.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

class ITqStreamingChannelSource;
class ITqUserSetNotify;
class ITqSoftDeviceGEVEventSink;
class ITqRegisterMap;

namespace TqVirtualDeviceLib
{
// Receives action commands. No implementation is offered; only null is accepted.
class IActionHandler;
}

// Identity strings and the GenICam XML version and GUIDs of the device.
class TQ_API ITqSoftDeviceGEVInfo
{
public:
    virtual ~ITqSoftDeviceGEVInfo() {}

    virtual const TqString &GetManufacturerName() = 0;
    virtual const TqString &GetModelName() = 0;
    virtual const TqString &GetDeviceVersion() = 0;
    virtual const TqString &GetDeviceFirmwareVersion() = 0;
    virtual const TqString &GetManufacturerInformation() = 0;
    virtual const TqString &GetSerialNumber() = 0;
    virtual TqResult SetManufacturerName(const TqString &aValue) = 0;
    virtual TqResult SetModelName(const TqString &aValue) = 0;
    virtual TqResult SetDeviceVersion(const TqString &aValue) = 0;
    virtual TqResult SetDeviceFirmwareVersion(const TqString &aValue) = 0;
    virtual TqResult SetManufacturerInformation(const TqString &aValue) = 0;
    virtual TqResult SetSerialNumber(const TqString &aValue) = 0;
    virtual uint16_t GetGenICamXMLVersionMajor() const = 0;
    virtual uint16_t GetGenICamXMLVersionMinor() const = 0;
    virtual uint16_t GetGenICamXMLVersionSubMinor() const = 0;
    virtual const TqString &GetGenICamXMLProductGUID() = 0;
    virtual const TqString &GetGenICamXMLVersionGUID() = 0;
    virtual TqResult SetGenICamXMLVersion(uint16_t aMajor, uint16_t aMinor, uint16_t aSubMinor) = 0;
    virtual TqResult SetGenICamXMLGUIDs(const TqString &aProductGUID,
                                        const TqString &aVersionGUID) = 0;
};

// Counters of what the device received and issued since Start or the last Reset.
class TQ_API ITqSoftDeviceGEVStatistics
{
public:
    virtual ~ITqSoftDeviceGEVStatistics() {}

    virtual void Reset() = 0;
    virtual uint64_t GetReadMemsReceived() const = 0;
    virtual uint64_t GetWriteMemsReceived() const = 0;
    virtual uint64_t GetReadRegsReceived() const = 0;
    virtual uint64_t GetWriteRegsReceived() const = 0;
    virtual uint64_t GetDiscoveriesReceived() const = 0;
    virtual uint64_t GetActionCommandsReceived() const = 0;
    virtual uint64_t GetForceIpsReceived() const = 0;
    virtual uint64_t GetPacketResendRequestsReceived() const = 0;
    virtual uint64_t GetPendingAcksIssued() const = 0;
    virtual uint64_t GetRetriesReceived() const = 0;
    virtual uint64_t GetRetriesReceivedMax() const = 0;
    virtual uint64_t GetEventsIssued() const = 0;
    virtual uint64_t GetEventDatasIssued() const = 0;
    virtual uint64_t GetEventRetriesIssued() const = 0;
    virtual uint64_t GetEventRetriesIssuedMax() const = 0;
    virtual uint64_t GetSessionsOpened() const = 0;
    virtual uint64_t GetSessionsClosed() const = 0;
    virtual uint64_t GetHeartbeatFailedCount() const = 0;
    virtual uint64_t GetGVSPTestPacketsIssued() const = 0;
};

// Sends events to the controlling application. Open once the application has set the message
// channel's destination address and port. Custom event ids are 0x9000 to 0xFFFF; event data is
// non-empty and a multiple of 4 bytes long. The data is only read.
class TQ_API ITqMessageChannel
{
public:
    virtual ~ITqMessageChannel() {}

    virtual TqResult FireEvent(uint16_t aEventID, uint64_t aBlockID = 0,
                               uint16_t aChannelIndex = 0xFFFF) = 0;
    virtual TqResult FireEvent(uint16_t aEventID, uint8_t *aData, uint32_t aDataLength,
                               uint64_t aBlockID = 0, uint16_t aChannelIndex = 0xFFFF) = 0;
    virtual bool IsOpened() = 0;
};

class TQ_API ITqSoftDeviceGEV
{
public:
    virtual ~ITqSoftDeviceGEV() {}

    virtual TqResult AddStream(ITqStreamingChannelSource *aSource) = 0;
    virtual TqResult SetUserSetCount(uint32_t aCount) = 0;
    virtual TqResult SetUserSetNotify(ITqUserSetNotify *aUserSetNotify) = 0;
    virtual TqResult SetTCPTransportEnabled(bool aEnabled) = 0;
    // Before Start: each stream's TransmissionProtocol feature then selects GVSP or RTP, and an
    // RTP stream is announced by SAP (sdk/virtualdevice/README.md).
    virtual TqResult SetRTPProtocolEnabled(bool aEnabled) = 0;
    virtual TqResult SetActionHandler(TqVirtualDeviceLib::IActionHandler *aActionHandler) = 0;
    virtual TqResult RegisterEventSink(ITqSoftDeviceGEVEventSink *aEventSink) = 0;
    virtual TqResult UnregisterEventSink(ITqSoftDeviceGEVEventSink *aEventSink) = 0;
    virtual TqResult Start(const TqString &aMACAddress) = 0;
    virtual TqResult Stop() = 0;
    virtual ITqSoftDeviceGEVInfo *GetInfo() = 0;
    virtual ITqRegisterMap *GetRegisterMap() = 0;
    virtual ITqSoftDeviceGEVStatistics *GetStatistics() = 0;
    virtual ITqMessageChannel *GetMessagingChannel() = 0;
    virtual TqResult GetGenICamXMLFile(TqString &aXMLFile) const = 0;
};
