/*
 * Gives callers the public device object, which hands nearly all its work to a DeviceCore holding
 * the link, parameters, event sinks and thread priorities. The factory functions turn a device
 * description or a text into a connected device and enter it in a registry, which Free() consults
 * before deleting. The core is shared through a table of live cores, so a device thread that has
 * pinned it can finish after the device object is gone.
 */
#include "DeviceCore.h"
#include "Internal.h"

#include "TqDeviceGEV.h"
#include "TqDeviceInfo.h"
#include "TqDeviceU3V.h"
#include "TqSystem.h"
#include "system/Net.h"
#include "system/Simulated.h"
#include "system/SystemAccess.h"

#include <cstdio>

using TqDeviceLib::DeviceCore;

// AdoptCore() makes the live table the core's owner; mCore is a plain pointer, and Pin() finds the
// core only while it is in that table.
TqDevice::TqDevice(TqDeviceType aType) : mCore(new DeviceCore(this, aType)) { TqDeviceLib::AdoptCore(mCore); }

// Leaving the registry first means a later Free() of this pointer finds nothing to delete.
// ReleaseCore() then marks the device gone, detaches and drops the table's hold.
TqDevice::~TqDevice()
{
    TqDeviceLib::UnregisterFactoryDevice(this);
    TqDeviceLib::ReleaseCore(mCore);
}

TqResult TqDevice::Connect(const TqDeviceInfo *) { return TqResult(TQ_NOT_SUPPORTED); }
TqResult TqDevice::Connect(const TqString &) { return TqResult(TQ_NOT_SUPPORTED); }

// Returns a connected device, to be given back through Free(), or null with the reason in aResult,
// which may itself be null.
TqDevice *TqDevice::CreateAndConnect(const TqDeviceInfo *aDeviceInfo, TqResult *aResult)
{
    TqResult r;
    TqDevice *dev = nullptr;
    if (!aDeviceInfo)
        r = TqResult(TQ_INVALID_PARAMETER);
    else
    {
        switch (aDeviceInfo->GetType())
        {
        case TqDeviceInfoTypeGEV: dev = new TqDeviceGEV(); break;
        case TqDeviceInfoTypeU3V: dev = new TqDeviceU3V(); break;
        case TqDeviceInfoTypeDravonProtocol: dev = TqDeviceLib::NewDravonDevice(); break;
        default: r = TqResult(TQ_NOT_SUPPORTED); break;
        }
        if (dev)
        {
            r = dev->Connect(aDeviceInfo);
            if (!r.IsOK())
            {
                // Not yet registered at this point, so it is deleted directly rather than through
                // Free().
                delete dev;
                dev = nullptr;
            }
        }
    }
    if (dev)
        TqDeviceLib::RegisterFactoryDevice(dev);
    if (aResult)
        *aResult = r;
    return dev;
}

// Tries the text as a simulated device, then as an IP address, and only then runs a discovery,
// which can take up to the detection time-out.
TqDevice *TqDevice::CreateAndConnect(const TqString &aInfo, TqResult *aResult)
{
    std::string text = aInfo.ToUtf8();
    if (text.empty())
    {
        if (aResult)
            *aResult = TqResult(TQ_INVALID_PARAMETER);
        return nullptr;
    }
    // A simulated device by any of its names.
    if (TqSystemLib::SimDevice *sim = TqSystemLib::SimRegistry::Get().Match(text))
    {
        std::unique_ptr<TqDeviceInfo> info;
        {
            std::lock_guard<std::mutex> lock(sim->mutex);
            // The copy is made under the simulated device's lock, and the lock is released before
            // connecting, so the connection works on its own description.
            info.reset(sim->prototype->Copy());
        }
        return CreateAndConnect(info.get(), aResult);
    }
    // An IP address: a GigE Vision device, reached directly.
    uint32_t ip;
    // The parsed address serves only as a test; Connect() gets the original text.
    if (TqSystemLib::TextToIpv4(text, ip))
    {
        TqDevice *dev = new TqDeviceGEV();
        TqResult r = dev->Connect(aInfo);
        if (!r.IsOK())
        {
            delete dev;
            dev = nullptr;
        }
        else
            TqDeviceLib::RegisterFactoryDevice(dev);
        if (aResult)
            *aResult = r;
        return dev;
    }
    // Otherwise a MAC address or a name, found by discovery.
    TqSystem system;
    system.SetDetectionTimeout(TqDeviceLib::kResolveTimeoutMs);
    const TqDeviceInfo *found = nullptr;
    TqResult r = system.FindDevice(aInfo, &found);
    if (!r.IsOK() || !found)
    {
        // A search that succeeds without a match is reported as TQ_NOT_FOUND, so a null device
        // never comes with an OK result.
        if (aResult)
            *aResult = r.IsOK() ? TqResult(TQ_NOT_FOUND) : r;
        return nullptr;
    }
    // The local system stays in scope until this call has returned, so the entry it found is used
    // while the system still exists.
    return CreateAndConnect(found, aResult);
}

void TqDevice::Free(TqDevice *aDevice)
{
    // Removal from the registry happens under its lock and succeeds once, so of two threads
    // freeing the same device one deletes it. Null and devices the caller constructed directly are
    // ignored.
    if (aDevice && TqDeviceLib::UnregisterFactoryDevice(aDevice))
        delete aDevice;
}

// After a lost link IsConnected() is already false, yet the core still holds the link; this closes
// it and returns OK. Without a link the result is TQ_NOT_CONNECTED.
TqResult TqDevice::Disconnect() { return mCore->Detach(); }
bool TqDevice::IsConnected() const { return mCore->IsConnected(); }
bool TqDevice::IsDravonPowered() const { return false; }
TqDeviceType TqDevice::GetType() const { return mCore->type; }

// Returns 0 for a missing, unreadable, negative or over-32-bit value, so callers cannot tell these
// from a real size of 0.
uint32_t TqDevice::GetPayloadSize()
{
    TqGenParameterArray *p = mCore->Parameters();
    int64_t v = 0;
    if (!p || !p->GetIntegerValue("PayloadSize", v).IsOK() || v < 0 || v > 0xFFFFFFFFll)
        return 0;
    return static_cast<uint32_t>(v);
}

TqGenParameterArray *TqDevice::GetParameters() { return mCore->Parameters(); }
TqGenParameterArray *TqDevice::GetCommunicationParameters() { return mCore->CommParameters(); }

TqResult TqDevice::ReadMemory(int64_t aAddress, uint8_t *aDestination, int64_t aByteCount)
{
    // A successful access is also reported to the registered sinks, on the calling thread.
    return mCore->ReadMem(aAddress, aDestination, aByteCount);
}

TqResult TqDevice::WriteMemory(int64_t aAddress, const uint8_t *aSource, int64_t aByteCount)
{
    return mCore->WriteMem(aAddress, aSource, aByteCount);
}

TqResult TqDevice::StreamEnable(uint32_t aChannel) { return TqDeviceLib::SetStreaming(*mCore, aChannel, true); }
TqResult TqDevice::StreamDisable(uint32_t aChannel) { return TqDeviceLib::SetStreaming(*mCore, aChannel, false); }
// Called from a sink on the event-queue thread, this returns OK at once, since waiting there would
// mean waiting for itself.
TqResult TqDevice::WaitForMessagingChannelIdle(uint32_t aTimeout) { return mCore->WaitIdle(aTimeout); }
TqResult TqDevice::RegisterEventSink(TqDeviceEventSink *aSink) { return mCore->AddSink(aSink); }
// Waits for calls to this sink running on other threads, so the caller must hold no lock that
// those handlers need.
TqResult TqDevice::UnregisterEventSink(TqDeviceEventSink *aSink) { return mCore->RemoveSink(aSink); }

TqResult TqDevice::DumpGenICamXML(const TqString &aFileName)
{
    if (!mCore->IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    std::string name = aFileName.ToUtf8();
    if (name.empty())
        return TqResult(TQ_INVALID_PARAMETER);
    // Works on a copy, so the core's lock is not held during file output and a disconnect
    // meanwhile does not matter.
    std::string xml = mCore->Xml();
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return TqResult(TQ_CANNOT_OPEN_FILE);
    bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    // fclose() comes first in the expression so that the file is closed even after a short write;
    // it also reveals errors that appear only when buffered data are flushed.
    ok = (std::fclose(f) == 0) && ok;
    return TqResult(ok ? TQ_OK : TQ_FILE_ERROR);
}

TqResult TqDevice::GetUniqueID(TqString &aID)
{
    if (!mCore->IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    aID = mCore->UniqueID().c_str();
    return TqResult(TQ_OK);
}

TqResult TqDevice::GetDefaultGenICamXMLFilename(TqString &aFileName)
{
    if (!mCore->IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    aFileName = mCore->XmlFileName().c_str();
    return TqResult(TQ_OK);
}

namespace
{
// Shared by the three setters below. Slot 2 is the handle Attach() passes when it starts the
// event-queue thread.
TqResult SetPriority(const TqThreads::PriorityHandle &aSetting, uint32_t aValue)
{
    return TqThreads::ToResult(aSetting->Set(aValue));
}
}

uint32_t TqDevice::GetHeartbeatThreadPriority() const { return mCore->priorities[0]->Get(); }
TqResult TqDevice::SetHeartbeatThreadPriority(uint32_t a) { return SetPriority(mCore->priorities[0], a); }
uint32_t TqDevice::GetInterruptLinkThreadPriority() const { return mCore->priorities[1]->Get(); }
TqResult TqDevice::SetInterruptLinkThreadPriority(uint32_t a) { return SetPriority(mCore->priorities[1], a); }
uint32_t TqDevice::GetInterruptQueueThreadPriority() const { return mCore->priorities[2]->Get(); }
TqResult TqDevice::SetInterruptQueueThreadPriority(uint32_t a) { return SetPriority(mCore->priorities[2], a); }
