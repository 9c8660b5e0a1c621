// The objects a running software device hands out: identity, statistics, messaging channel;
// and small helpers shared by the engine's files.
#pragma once

#include "ITqSoftDeviceGEV.h"
#include "ITqRegister.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kelo::gev { class GvcpServer; }

namespace kelo::vd {

class DeviceCore;

// A register event sink made of functions, for the device's own registers.
class FnSink : public ITqRegisterEventSink
{
public:
    std::function<TqResult(ITqRegister *)> preRead, preWrite;
    std::function<void(ITqRegister *)> postWrite;

    TqResult PreRead(ITqRegister *r) override { return preRead ? preRead(r) : TqResult(TQ_OK); }
    TqResult PreWrite(ITqRegister *r) override { return preWrite ? preWrite(r) : TqResult(TQ_OK); }
    void PostWrite(ITqRegister *r) override
    {
        if (postWrite)
            postWrite(r);
    }
};

class DeviceInfo : public ITqSoftDeviceGEVInfo
{
public:
    explicit DeviceInfo(DeviceCore &aCore);

    const TqString &GetManufacturerName() override;
    const TqString &GetModelName() override;
    const TqString &GetDeviceVersion() override;
    const TqString &GetDeviceFirmwareVersion() override;
    const TqString &GetManufacturerInformation() override;
    const TqString &GetSerialNumber() override;
    TqResult SetManufacturerName(const TqString &aValue) override;
    TqResult SetModelName(const TqString &aValue) override;
    TqResult SetDeviceVersion(const TqString &aValue) override;
    TqResult SetDeviceFirmwareVersion(const TqString &aValue) override;
    TqResult SetManufacturerInformation(const TqString &aValue) override;
    TqResult SetSerialNumber(const TqString &aValue) override;
    uint16_t GetGenICamXMLVersionMajor() const override;
    uint16_t GetGenICamXMLVersionMinor() const override;
    uint16_t GetGenICamXMLVersionSubMinor() const override;
    const TqString &GetGenICamXMLProductGUID() override;
    const TqString &GetGenICamXMLVersionGUID() override;
    TqResult SetGenICamXMLVersion(uint16_t aMajor, uint16_t aMinor, uint16_t aSubMinor) override;
    TqResult SetGenICamXMLGUIDs(const TqString &aProductGUID, const TqString &aVersionGUID) override;

    // Device side.
    void Freeze(bool aFrozen) { mFrozen = aFrozen; }
    std::string Manufacturer() const;
    std::string Model() const;
    std::string Version() const;
    std::string Firmware() const;
    std::string ManufacturerInfo() const;
    std::string Serial() const;
    void Versions(uint16_t &aMajor, uint16_t &aMinor, uint16_t &aSubMinor, std::string &aProduct,
                  std::string &aVersion) const;

private:
    TqResult Set(TqString &aField, const TqString &aValue, size_t aMax, uint32_t aAddress);
    const TqString &Get(const TqString &aField);

    DeviceCore &mCore;
    mutable std::mutex mMutex;
    TqString mManufacturer, mModel, mVersion, mFirmware, mInfo, mSerial;
    uint16_t mMajor = 1, mMinor = 0, mSubMinor = 0;
    TqString mProductGuid, mVersionGuid;
    // The getters hand out references: each getter returns its own copy, stable until the
    // next call of the same getter, so a concurrent setter never changes text being read.
    TqString mOut[8];
    std::atomic<bool> mFrozen{false};
};

class DeviceStatistics : public ITqSoftDeviceGEVStatistics
{
public:
    explicit DeviceStatistics(DeviceCore &aCore) : mCore(aCore) {}

    void Reset() override;
    uint64_t GetReadMemsReceived() const override;
    uint64_t GetWriteMemsReceived() const override;
    uint64_t GetReadRegsReceived() const override;
    uint64_t GetWriteRegsReceived() const override;
    uint64_t GetDiscoveriesReceived() const override;
    uint64_t GetActionCommandsReceived() const override;
    uint64_t GetForceIpsReceived() const override;
    uint64_t GetPacketResendRequestsReceived() const override;
    uint64_t GetPendingAcksIssued() const override;
    uint64_t GetRetriesReceived() const override;
    uint64_t GetRetriesReceivedMax() const override;
    uint64_t GetEventsIssued() const override;
    uint64_t GetEventDatasIssued() const override;
    uint64_t GetEventRetriesIssued() const override;
    uint64_t GetEventRetriesIssuedMax() const override;
    uint64_t GetSessionsOpened() const override;
    uint64_t GetSessionsClosed() const override;
    uint64_t GetHeartbeatFailedCount() const override;
    uint64_t GetGVSPTestPacketsIssued() const override;

    std::atomic<uint64_t> testPackets{0};

private:
    DeviceCore &mCore;
};

class MessageChannel : public ITqMessageChannel
{
public:
    explicit MessageChannel(DeviceCore &aCore) : mCore(aCore) {}

    TqResult FireEvent(uint16_t aEventID, uint64_t aBlockID = 0, uint16_t aChannelIndex = 0xFFFF) override;
    TqResult FireEvent(uint16_t aEventID, uint8_t *aData, uint32_t aDataLength, uint64_t aBlockID = 0,
                       uint16_t aChannelIndex = 0xFFFF) override;
    bool IsOpened() override;

private:
    DeviceCore &mCore;
};

// What the parts above need of the device.
class DeviceCore
{
public:
    virtual ~DeviceCore() {}
    // Runs f with the current GVCP server, if any (the server is kept alive meanwhile).
    virtual bool WithServer(const std::function<void(gev::GvcpServer &)> &f) const = 0;
    // Whether packets may go to this address (loopback only for a device on loopback).
    virtual bool DestinationAllowed(uint32_t aIp) const = 0;
};

// "00:11:22:33:44:55" or "00-11-22-33-44-55", any case.
bool ParseMac(const std::string &aText, uint8_t aMac[6]);
std::string FormatMac(const uint8_t aMac[6]);
// 8-4-4-4-12 hexadecimal digits.
bool IsValidGuid(const std::string &aText);

}  // namespace kelo::vd
