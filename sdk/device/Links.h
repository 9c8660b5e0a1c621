// Internal: the two kinds of link a device connects through.
#pragma once

#include "DeviceCore.h"

#include "gev/GvcpClient.h"

namespace TqSystemLib { struct SimDevice; }

namespace TqDeviceLib
{
// Maps a GVCP client status to a result (the status in the internal code).
TqResult FromGev(uint32_t aStatus);

class GevLink : public Link
{
public:
    explicit GevLink(DeviceCore *aCore);
    ~GevLink() override;
    // Opens the control channel (and takes control unless aAccess is Open or ReadOnly).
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
    explicit SimLink(TqSystemLib::SimDevice *aDevice);
    ~SimLink() override;
    TqResult ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize) override;
    TqResult WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize) override;
    TqResult ReadReg(uint64_t aAddress, uint32_t &aValue) override;
    TqResult WriteReg(uint64_t aAddress, uint32_t aValue, bool aAck) override;
    void Close() override;

private:
    TqSystemLib::SimDevice *mDevice;
    bool mOpen = true;
};
}
