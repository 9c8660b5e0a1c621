// The device-adapter interface and its implementation over a connected TqDevice.
//
// ITqDeviceAdapter presents a device to SDK parts that need only its features by name, its
// registers and memory, its messaging channel and its identity (the serial port uses it).
// TqDeviceAdapter implements it for a TqDevice; it is also a device event sink and a feature
// event sink, so that it can be registered where either is taken. The adapter holds only a weak
// handle to its device: once the device is destroyed, the adapter answers TQ_NOT_CONNECTED
// (false for the questions) and its destructor touches nothing of the device.
#pragma once

#include "TqBase.h"
#include "TqDeviceEventSink.h"
#include "TqGenEventSink.h"
#include "TqResult.h"
#include "TqString.h"

#include <cstdint>
#include <vector>

class TqDevice;

// A list of strings (the available entries of an enumeration).
class TQ_API TqStringList
{
public:
    TqStringList() = default;
    uint32_t GetSize() const { return uint32_t(mItems.size()); }
    const TqString &GetItem(uint32_t aIndex) const { return mItems.at(aIndex); }
    void Add(const TqString &aItem) { mItems.push_back(aItem); }
    void Clear() { mItems.clear(); }

private:
    std::vector<TqString> mItems;
};

// Receives what an adapter's device reports through the adapter's own interface.
class TQ_API ITqDeviceEventSink
{
public:
    virtual ~ITqDeviceEventSink() {}
    virtual void OnLinkDisconnected() {}
    virtual void OnEvent(uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID, uint64_t aTimestamp,
                         const void *aData, uint32_t aDataLength) {}
};

class TQ_API ITqDeviceAdapter
{
public:
    virtual ~ITqDeviceAdapter() {}

    virtual bool IsGenIntegerInNodeMap(const TqString &aParameterName) = 0;
    virtual bool IsGenEnumInNodeMap(const TqString &aParameterName) = 0;
    virtual bool IsGenBooleanInNodeMap(const TqString &aParameterName) = 0;
    virtual bool IsGenRegisterInNodeMap(const TqString &aParameterName) = 0;
    virtual bool IsGenReadable(const TqString &aParameterName) = 0;
    virtual bool IsGenWritable(const TqString &aParameterName) = 0;
    virtual bool IsGenEnumEntryAvailable(const TqString &aParameterName, const TqString &aEntryName) = 0;
    virtual TqResult GetGenIntegerValue(const TqString &aParameterName, int64_t &aValue) = 0;
    virtual TqResult GetGenEnumEntriesAvailable(const TqString &aParameterName, TqStringList &aList) = 0;
    virtual TqResult GetGenEnumValue(const TqString &aParameterName, TqString &aEntryName) = 0;
    virtual TqResult SetGenEnumValue(const TqString &aParameterName, const TqString &aEntryName) = 0;
    virtual TqResult GetGenBooleanValue(const TqString &aParameterName, bool &aValue) = 0;
    virtual TqResult SetGenBooleanValue(const TqString &aParameterName, bool aValue) = 0;
    virtual TqResult GetGenStringValue(const TqString &aParameterName, TqString &aValue) = 0;
    virtual TqResult GetGenRegisterLength(const TqString &aParameterName, int64_t &aLength) = 0;
    virtual TqResult GetGenRegisterData(const TqString &aParameterName, uint8_t *aData, int64_t aByteCount) = 0;
    virtual TqResult SetGenRegisterData(const TqString &aParameterName, const uint8_t *aData,
                                        int64_t aByteCount) = 0;
    // A feature whose value the SDK must re-read when it changes on the device.
    virtual TqResult RegisterGenInvalidator(const TqString &aParameterName) = 0;
    virtual TqResult UnregisterGenInvalidator(const TqString &aParameterName) = 0;
    virtual TqResult WriteRegister(int64_t aAddress, uint32_t aValue) = 0;
    virtual TqResult ReadRegister(int64_t aAddress, uint32_t &aValue) = 0;
    virtual TqResult WriteMemory(const uint8_t *aBuffer, int64_t aAddress, int64_t aLength) = 0;
    virtual TqResult ReadMemory(uint8_t *aBuffer, int64_t aAddress, int64_t aLength) = 0;
    // Milliseconds.
    virtual TqResult WaitForMessagingChannelIdle(uint32_t aTimeout) = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsDravonPowered() = 0;
    virtual bool IsGigEVision() = 0;
    virtual bool IsUSB3Vision() = 0;
    virtual TqResult RegisterEventSink(ITqDeviceEventSink *aEventSink) = 0;
    virtual TqResult UnregisterEventSink(ITqDeviceEventSink *aEventSink) = 0;
    virtual TqResult GetUniqueID(TqString &aUniqueID) = 0;
};

// Bases in this order, each at a fixed offset: the adapter interface, the device event sink,
// the feature event sink. The adapter registers itself with the device while it has sinks of
// its own, and forwards link losses and events to them.
class TQ_API TqDeviceAdapter : public ITqDeviceAdapter, public TqDeviceEventSink, public TqGenEventSink
{
public:
    explicit TqDeviceAdapter(TqDevice *aDevice);
    ~TqDeviceAdapter() override;

    bool IsGenIntegerInNodeMap(const TqString &aParameterName) override;
    bool IsGenEnumInNodeMap(const TqString &aParameterName) override;
    bool IsGenBooleanInNodeMap(const TqString &aParameterName) override;
    bool IsGenRegisterInNodeMap(const TqString &aParameterName) override;
    bool IsGenReadable(const TqString &aParameterName) override;
    bool IsGenWritable(const TqString &aParameterName) override;
    bool IsGenEnumEntryAvailable(const TqString &aParameterName, const TqString &aEntryName) override;
    TqResult GetGenIntegerValue(const TqString &aParameterName, int64_t &aValue) override;
    TqResult GetGenEnumEntriesAvailable(const TqString &aParameterName, TqStringList &aList) override;
    TqResult GetGenEnumValue(const TqString &aParameterName, TqString &aEntryName) override;
    TqResult SetGenEnumValue(const TqString &aParameterName, const TqString &aEntryName) override;
    TqResult GetGenBooleanValue(const TqString &aParameterName, bool &aValue) override;
    TqResult SetGenBooleanValue(const TqString &aParameterName, bool aValue) override;
    TqResult GetGenStringValue(const TqString &aParameterName, TqString &aValue) override;
    TqResult GetGenRegisterLength(const TqString &aParameterName, int64_t &aLength) override;
    TqResult GetGenRegisterData(const TqString &aParameterName, uint8_t *aData, int64_t aByteCount) override;
    TqResult SetGenRegisterData(const TqString &aParameterName, const uint8_t *aData, int64_t aByteCount) override;
    TqResult RegisterGenInvalidator(const TqString &aParameterName) override;
    TqResult UnregisterGenInvalidator(const TqString &aParameterName) override;
    TqResult WriteRegister(int64_t aAddress, uint32_t aValue) override;
    TqResult ReadRegister(int64_t aAddress, uint32_t &aValue) override;
    TqResult WriteMemory(const uint8_t *aBuffer, int64_t aAddress, int64_t aLength) override;
    TqResult ReadMemory(uint8_t *aBuffer, int64_t aAddress, int64_t aLength) override;
    TqResult WaitForMessagingChannelIdle(uint32_t aTimeout) override;
    bool IsConnected() override;
    bool IsDravonPowered() override;
    bool IsGigEVision() override;
    bool IsUSB3Vision() override;
    TqResult RegisterEventSink(ITqDeviceEventSink *aEventSink) override;
    TqResult UnregisterEventSink(ITqDeviceEventSink *aEventSink) override;
    TqResult GetUniqueID(TqString &aUniqueID) override;

    // TqDeviceEventSink: forwarded to the adapter's own sinks.
    void OnLinkDisconnected(TqDevice *aDevice) override;
    void OnEvent(TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID, uint64_t aTimestamp,
                 const void *aData, uint32_t aDataLength) override;
    // TqGenEventSink: an invalidator feature changed; nothing to forward.
    void OnParameterUpdate(TqGenParameter *aParameter) override;

    // The device, or null once it is gone.
    TqDevice *GetDevice() const;

private:
    TqDeviceAdapter(const TqDeviceAdapter &) = delete;
    TqDeviceAdapter &operator=(const TqDeviceAdapter &) = delete;

    struct Impl;
    Impl *mImpl;
};
