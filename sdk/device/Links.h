// Internal: the two kinds of link a device connects through.
#pragma once

#include "DeviceCore.h"

#include "gev/GvcpClient.h"

namespace TqSystemLib { struct SimDevice; }

namespace TqDeviceLib
{
// Maps a GVCP client status to a result (the status in the internal code).
TqResult FromGev(uint32_t aStatus);
// The same with a description: aWhat, then what the status means.
TqResult FromGev(uint32_t aStatus, const std::string &aWhat);
// A GVCP client status in words ("no answer", "ACCESS_DENIED", ...).
std::string GevText(uint32_t aStatus);

class GevLink : public Link
{
public:
    explicit GevLink(DeviceCore *aCore);
    ~GevLink() override;
    // Opens the control channel (and takes control unless aAccess is Open or ReadOnly). A
    // device that does not answer at all gives TQ_TIMEOUT, one that refuses control TQ_BUSY;
    // both name the address.
    TqResult Open(uint32_t aDeviceIp, uint32_t aLocalIp, TqAccessType aAccess);
    TqResult ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize) override;
    TqResult WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize) override;
    TqResult ReadReg(uint64_t aAddress, uint32_t &aValue) override;
    TqResult WriteReg(uint64_t aAddress, uint32_t aValue, bool aAck) override;
    void Close() override;
    kelo::gev::GvcpClient &Client() { return *mClient; }

private:
    DeviceCore *mCore;
    std::unique_ptr<kelo::gev::GvcpClient> mClient;
};

class SimLink : public Link
{
public:
    SimLink(TqSystemLib::SimDevice *aDevice, DeviceCore *aCore);
    ~SimLink() override;
    TqResult ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize) override;
    TqResult WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize) override;
    TqResult ReadReg(uint64_t aAddress, uint32_t &aValue) override;
    TqResult WriteReg(uint64_t aAddress, uint32_t aValue, bool aAck) override;
    void Close() override;

private:
    // Acts on writes to the simulation controls.
    void Control(uint64_t aAddress, const uint8_t *aData, size_t aSize);

    TqSystemLib::SimDevice *mDevice;
    DeviceCore *mCore;
    bool mOpen = true;
    std::atomic<bool> mDropped{false};
    std::thread mDropThread;   // reports the lost link
    uint64_t mBlock = 0;
};
}
