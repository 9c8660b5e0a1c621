/*
 * Connects the device kinds that are backed by in-process simulated devices. Each Connect looks up
 * a SimDevice in the registry, by unique ID or by matching text, and passes it to
 * ConnectSimulated, which claims it under its mutex, fills the core's kind-specific fields and
 * attaches a SimLink. The connected flag of a SimDevice is that claim: it admits one core at a
 * time, until the link closes. The stream switch here serves GigE Vision cores as well and tells
 * the two apart by the core's sim pointer.
 */
#include "Internal.h"
#include "Links.h"

#include "TqDeviceDravonProtocol.h"
#include "TqDeviceU3V.h"
#include "system/Net.h"
#include "system/Simulated.h"
#include "system/SystemAccess.h"

using TqDeviceLib::DeviceCore;
using TqSystemLib::SimDevice;
using TqSystemLib::SimKind;

namespace
{
// A device behind the maker's own protocol: a device whose object is also of the protocol's
// class (which is empty, so it sits at the object's own address).
class DravonDevice : public TqDevice, public TqDeviceDravonProtocol
{
public:
    DravonDevice() : TqDevice(TqDeviceTypeUnknown) {}
    ~DravonDevice() override {}
    TqResult Connect(const TqDeviceInfo *aDeviceInfo) override
    {
        if (!aDeviceInfo || aDeviceInfo->GetType() != TqDeviceInfoTypeDravonProtocol)
            return TqResult(TQ_INVALID_PARAMETER);
        SimDevice *sim = TqSystemLib::SimRegistry::Get().ByUniqueID(aDeviceInfo->GetUniqueID().ToUtf8());
        if (!sim)
            return TqResult(TQ_NOT_FOUND);
        return TqDeviceLib::ConnectSimulated(*mCore, sim);
    }
    TqResult Connect(const TqString &aInfo) override
    {
        SimDevice *sim = TqSystemLib::SimRegistry::Get().Match(aInfo.ToUtf8());
        // A match of another kind is reported like no match at all. An empty text only changes the
        // code, to an invalid parameter.
        if (!sim || sim->kind != SimKind::Dravon)
            return TqResult(aInfo.ToUtf8().empty() ? TQ_INVALID_PARAMETER : TQ_NOT_FOUND);
        return TqDeviceLib::ConnectSimulated(*mCore, sim);
    }
};
}

namespace TqDeviceLib
{
// The object comes from new, and ownership passes to the caller.
TqDevice *NewDravonDevice() { return new DravonDevice(); }

TqResult ConnectSimulated(DeviceCore &aCore, SimDevice *aSim)
{
    if (aCore.IsConnected())
        return TqResult(TQ_STATE_ERROR);
    std::string unique, guid;
    {
        // The test and the setting of connected share one lock, so two cores connecting at once
        // cannot both claim the device. SimLink::Close clears the flag again.
        std::lock_guard<std::mutex> lock(aSim->mutex);
        if (aSim->kind == SimKind::USB)
            return TqResult(TQ_NOT_SUPPORTED);
        if (aSim->connected)
            return TqResult(TQ_BUSY);
        aSim->connected = true;
        const auto &f = TqSystemLib::Access::FieldsOf(*aSim->prototype);
        unique = f.mUniqueID.ToUtf8();
        guid = f.mDeviceGUID.ToUtf8();
    }
    {
        // Taken only after the device's mutex was released, so the two locks are never nested
        // here. The fields are set before Attach, as for a GigE Vision device.
        std::lock_guard<std::mutex> lock(aCore.kindMutex);
        aCore.sim = aSim;
        aCore.guid = guid;
        aCore.streamChannels = 1;
        aCore.streamEnabled.assign(1, false);
        aCore.access = TqAccessControl;
    }
    return aCore.Attach(std::make_unique<SimLink>(aSim, &aCore), aSim->xml, aSim->xmlFileName, unique, false);
}

TqResult SetStreaming(DeviceCore &aCore, uint32_t aChannel, bool aOn)
{
    if (!aCore.IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    // Copied out under the lock, so the register write below runs without it. That write notifies
    // sinks, and a sink calling GetGUID would block on kindMutex if it were still held.
    bool simulated;
    {
        std::lock_guard<std::mutex> lock(aCore.kindMutex);
        if (aChannel >= aCore.streamChannels)
            return TqResult(TQ_INVALID_PARAMETER);
        // The state is recorded before the register is written and stays recorded if that write
        // fails.
        aCore.streamEnabled[aChannel] = aOn;
        simulated = aCore.sim != nullptr;
    }
    // The simulated devices have a stream-enable register; a GigE Vision device's stream is
    // switched by its destination and acquisition features, so only the state is kept.
    if (simulated)
        return aCore.WriteReg(TqSystemLib::SimMap::kStreamEnable, aOn ? 1 : 0, true);
    return TqResult(TQ_OK);
}
}

TqDeviceU3V::TqDeviceU3V() : TqDevice(TqDeviceTypeU3V) {}
TqDeviceU3V::~TqDeviceU3V() {}

TqResult TqDeviceU3V::Connect(const TqDeviceInfo *aDeviceInfo)
{
    // The type check comes before the lookup, so the unique ID of another kind of device is never
    // searched for.
    if (!aDeviceInfo || aDeviceInfo->GetType() != TqDeviceInfoTypeU3V)
        return TqResult(TQ_INVALID_PARAMETER);
    SimDevice *sim = TqSystemLib::SimRegistry::Get().ByUniqueID(aDeviceInfo->GetUniqueID().ToUtf8());
    if (!sim)
        return TqResult(TQ_NOT_FOUND);
    return TqDeviceLib::ConnectSimulated(*mCore, sim);
}

TqResult TqDeviceU3V::Connect(const TqString &aInfo)
{
    std::string text = aInfo.ToUtf8();
    if (text.empty())
        return TqResult(TQ_INVALID_PARAMETER);
    SimDevice *sim = TqSystemLib::SimRegistry::Get().Match(text);
    // The text may match a simulated device of another kind, which this class must not open.
    if (!sim || sim->kind != SimKind::U3V)
        return TqResult(TQ_NOT_FOUND);
    return TqDeviceLib::ConnectSimulated(*mCore, sim);
}

TqString TqDeviceU3V::GetGUID() const
{
    std::lock_guard<std::mutex> lock(mCore->kindMutex);
    return TqString(mCore->guid.c_str());
}

TqResult TqDeviceDravonProtocol::SetIPConfiguration(const TqString &aMACAddress, const TqString &aIPAddress,
                                                    const TqString &aSubnetMask, const TqString &aGateway)
{
    uint8_t mac[6];
    uint32_t ip, mask, gw;
    // All four texts must parse before the simulated device is touched.
    if (!TqSystemLib::TextToMac(aMACAddress.ToUtf8(), mac) || !TqSystemLib::TextToIpv4(aIPAddress.ToUtf8(), ip) ||
        !TqSystemLib::TextToIpv4(aSubnetMask.ToUtf8(), mask) || !TqSystemLib::TextToIpv4(aGateway.ToUtf8(), gw))
        return TqResult(TQ_INVALID_PARAMETER);
    // The MAC is passed on as MacToText writes it, so the caller's spelling of it does not matter.
    return TqSystemLib::SimSetIPConfiguration(SimKind::Dravon, TqSystemLib::MacToText(mac), ip, mask, gw);
}
