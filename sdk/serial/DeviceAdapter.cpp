// TqDeviceAdapter: the adapter interface over a TqDevice (features through the device's node
// map, registers and memory through its command link).
#include "TqDeviceAdapter.h"

#include "TqDevice.h"
#include "TqDeviceGEV.h"
#include "TqDeviceHandle.h"
#include "TqDeviceU3V.h"
#include "TqGenParameter.h"
#include "TqGenParameterArray.h"
#include "TqGenTyped.h"
#include "TqSinkCall.h"

#include "Ports.h"

#include <mutex>
#include <set>
#include <string>

// Looks features up by name in the device's node map, sends register and memory access to the
// device, and passes device events on to the sinks added here. Calls fetch the device afresh from
// the handle held in this state, so they answer not connected, or false, once it yields null. The
// mutex covers the registered flag and the invalidator names; the sink set is used without it. The
// first sink added makes the adapter register itself with the device, and from then on events flow
// from the device through the On... methods to each sink.
struct TqDeviceAdapter::Impl
{
    explicit Impl(TqDevice *aDevice) : device(aDevice) {}
    TqDeviceHandle device;              // null once the device is gone
    TqSinkSet<ITqDeviceEventSink> sinks;
    std::mutex mutex;
    // Set by the first RegisterEventSink; removing sinks does not clear it.
    bool registered = false;            // the adapter registered itself with the device
    // Names are kept rather than node pointers, so the destructor looks each feature up again and
    // skips those it no longer finds.
    std::set<std::string> invalidators; // features watched for changes
};

namespace
{
// Null covers both a missing device and a device without a node map, so callers need only one
// test.
TqGenParameterArray *Features(TqDevice *aDevice)
{
    return aDevice ? aDevice->GetParameters() : nullptr;
}

// Null does not tell whether the device or the feature is missing; a caller that must report the
// difference also asks Features.
TqGenParameter *Find(TqDevice *aDevice, const TqString &aName)
{
    TqGenParameterArray *features = Features(aDevice);
    return features ? features->Get(aName) : nullptr;
}

// A missing device, an unknown name, a failed type query and a different type all give false.
bool IsOfType(TqDevice *aDevice, const TqString &aName, TqGenType aType)
{
    TqGenParameter *p = Find(aDevice, aName);
    TqGenType type = TqGenTypeUndefined;
    return p && p->GetType(type).IsOK() && type == aType;
}

TqResult NoDevice() { return TqResult(TQ_NOT_CONNECTED); }
TqResult NoFeature() { return TqResult(TQ_NOT_FOUND); }
} // namespace

TqDeviceAdapter::TqDeviceAdapter(TqDevice *aDevice) : mImpl(new Impl(aDevice)) {}

TqDeviceAdapter::~TqDeviceAdapter()
{
    // First: off every device the adapter is registered with (by itself or by the application),
    // waiting for calls in flight, before the forwarding state below goes. This goes through the
    // devices' own registry, so a device already freed is not touched.
    StopReceiving();
    // Serial ports still open on the adapter are closed, so that they never reach it again.
    TqSerialLib::AdapterGone(this);
    // Null when the device is already gone; there is then no node map to search, and the feature
    // sinks are skipped.
    TqDevice *device = mImpl->device.Get();
    if (device && !mImpl->invalidators.empty())
        if (TqGenParameterArray *features = Features(device))
            for (const std::string &name : mImpl->invalidators)
                if (TqGenParameter *p = features->Get(TqString(name.c_str())))
                    p->UnregisterEventSink(this);
    // Last, because the forwarding callbacks and the clean-up above still read this state.
    delete mImpl;
}

TqDevice *TqDeviceAdapter::GetDevice() const { return mImpl->device.Get(); }

bool TqDeviceAdapter::IsGenIntegerInNodeMap(const TqString &aName) { return IsOfType(GetDevice(), aName, TqGenTypeInteger); }
bool TqDeviceAdapter::IsGenEnumInNodeMap(const TqString &aName) { return IsOfType(GetDevice(), aName, TqGenTypeEnum); }
bool TqDeviceAdapter::IsGenBooleanInNodeMap(const TqString &aName) { return IsOfType(GetDevice(), aName, TqGenTypeBoolean); }
bool TqDeviceAdapter::IsGenRegisterInNodeMap(const TqString &aName) { return IsOfType(GetDevice(), aName, TqGenTypeRegister); }

// A failed query counts as not readable: the flag is used only when the call itself succeeded.
bool TqDeviceAdapter::IsGenReadable(const TqString &aName)
{
    TqGenParameter *p = Find(GetDevice(), aName);
    bool readable = false;
    return p && p->IsReadable(readable).IsOK() && readable;
}

bool TqDeviceAdapter::IsGenWritable(const TqString &aName)
{
    TqGenParameter *p = Find(GetDevice(), aName);
    bool writable = false;
    return p && p->IsWritable(writable).IsOK() && writable;
}

// The checks run left to right, so the entry is dereferenced only after its lookup succeeded and
// gave a non-null pointer. Any failure on the way reads as not available.
bool TqDeviceAdapter::IsGenEnumEntryAvailable(const TqString &aName, const TqString &aEntry)
{
    TqGenParameterArray *features = Features(GetDevice());
    TqGenEnum *e = features ? features->GetEnum(aName) : nullptr;
    const TqGenEnumEntry *entry = nullptr;
    bool available = false;
    return e && e->GetEntryByName(aEntry, &entry).IsOK() && entry && entry->IsAvailable(available).IsOK() &&
           available;
}

// Without a node map the result is not connected and aValue stays untouched; otherwise the node
// map's own result is passed through, also for an unknown name.
TqResult TqDeviceAdapter::GetGenIntegerValue(const TqString &aName, int64_t &aValue)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->GetIntegerValue(aName, aValue) : NoDevice();
}

TqResult TqDeviceAdapter::GetGenEnumEntriesAvailable(const TqString &aName, TqStringList &aList)
{
    TqGenParameterArray *features = Features(GetDevice());
    if (!features)
        return NoDevice();
    TqGenEnum *e = features->GetEnum(aName);
    if (!e)
        return NoFeature();
    int64_t count = 0;
    TqResult r = e->GetEntriesCount(count);
    if (!r.IsOK())
        return r;
    // Cleared only once the count is known, so the earlier error returns leave the caller's list
    // as it was.
    aList.Clear();
    for (int64_t i = 0; i < count; ++i)
    {
        // Fresh in each pass, so a failed lookup cannot pick up the entry or flag of the one
        // before.
        const TqGenEnumEntry *entry = nullptr;
        bool available = false;
        TqString name;
        // Entries that are unavailable or fail a query are left out without an error. With three
        // entries and the second unavailable, the list holds two names, so a position in the list
        // is not an entry index. An empty list can come with TQ_OK.
        if (e->GetEntryByIndex(i, &entry).IsOK() && entry && entry->IsAvailable(available).IsOK() && available &&
            entry->GetName(name).IsOK())
            aList.Add(name);
    }
    return TqResult(TQ_OK);
}

TqResult TqDeviceAdapter::GetGenEnumValue(const TqString &aName, TqString &aEntry)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->GetEnumValue(aName, aEntry) : NoDevice();
}

TqResult TqDeviceAdapter::SetGenEnumValue(const TqString &aName, const TqString &aEntry)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->SetEnumValue(aName, aEntry) : NoDevice();
}

TqResult TqDeviceAdapter::GetGenBooleanValue(const TqString &aName, bool &aValue)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->GetBooleanValue(aName, aValue) : NoDevice();
}

TqResult TqDeviceAdapter::SetGenBooleanValue(const TqString &aName, bool aValue)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->SetBooleanValue(aName, aValue) : NoDevice();
}

TqResult TqDeviceAdapter::GetGenStringValue(const TqString &aName, TqString &aValue)
{
    TqGenParameterArray *features = Features(GetDevice());
    return features ? features->GetStringValue(aName, aValue) : NoDevice();
}

TqResult TqDeviceAdapter::GetGenRegisterLength(const TqString &aName, int64_t &aLength)
{
    TqGenParameterArray *features = Features(GetDevice());
    if (!features)
        return NoDevice();
    TqGenRegister *reg = features->GetRegister(aName);
    return reg ? reg->GetLength(aLength) : NoFeature();
}

TqResult TqDeviceAdapter::GetGenRegisterData(const TqString &aName, uint8_t *aData, int64_t aByteCount)
{
    // A null pointer is refused even for a count of 0, unlike in ReadMemory and WriteMemory below.
    if (!aData || aByteCount < 0)
        return TqResult(TQ_INVALID_PARAMETER);
    TqGenParameterArray *features = Features(GetDevice());
    if (!features)
        return NoDevice();
    TqGenRegister *reg = features->GetRegister(aName);
    return reg ? reg->Get(aData, aByteCount) : NoFeature();
}

TqResult TqDeviceAdapter::SetGenRegisterData(const TqString &aName, const uint8_t *aData, int64_t aByteCount)
{
    if (!aData || aByteCount < 0)
        return TqResult(TQ_INVALID_PARAMETER);
    TqGenParameterArray *features = Features(GetDevice());
    if (!features)
        return NoDevice();
    TqGenRegister *reg = features->GetRegister(aName);
    return reg ? reg->Set(aData, aByteCount) : NoFeature();
}

TqResult TqDeviceAdapter::RegisterGenInvalidator(const TqString &aName)
{
    TqDevice *device = GetDevice();
    TqGenParameter *p = Find(device, aName);
    // Find gives null in both cases, so the node map is asked for again to choose between not
    // found and not connected.
    if (!p)
        return Features(device) ? NoFeature() : NoDevice();
    TqResult r = p->RegisterEventSink(this);
    if (r.IsOK())
    {
        // Taken only after the feature accepted the sink: a refused registration leaves no name
        // behind, and the lock is not held during the call into the feature.
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        mImpl->invalidators.insert(aName.ToUtf8());
    }
    return r;
}

TqResult TqDeviceAdapter::UnregisterGenInvalidator(const TqString &aName)
{
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        // The erase decides who unregisters: of two simultaneous calls for one name, one goes on
        // and the other gets not found. A name never registered through this adapter ends here
        // too.
        if (mImpl->invalidators.erase(aName.ToUtf8()) == 0)
            return NoFeature();
    }
    TqGenParameter *p = Find(GetDevice(), aName);
    // A feature or device that has gone meanwhile counts as success, since the name is already off
    // the list.
    return p ? p->UnregisterEventSink(this) : TqResult(TQ_OK);
}

TqResult TqDeviceAdapter::WriteRegister(int64_t aAddress, uint32_t aValue)
{
    TqDevice *device = GetDevice();
    if (!device)
        return NoDevice();
    // GigE Vision devices have a register access of their own, which takes the value as a number;
    // the byte order below concerns only the other kinds.
    if (auto *gev = dynamic_cast<TqDeviceGEV *>(device))
        return gev->WriteRegister(aAddress, aValue);
    // Other kinds: a little-endian 32-bit word of memory.
    uint8_t bytes[4] = {uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
    // For example, 0x12345678 goes out as the bytes 78 56 34 12, lowest address first.
    return device->WriteMemory(aAddress, bytes, 4);
}

TqResult TqDeviceAdapter::ReadRegister(int64_t aAddress, uint32_t &aValue)
{
    TqDevice *device = GetDevice();
    if (!device)
        return NoDevice();
    if (auto *gev = dynamic_cast<TqDeviceGEV *>(device))
        return gev->ReadRegister(aAddress, aValue);
    uint8_t bytes[4] = {0, 0, 0, 0};
    TqResult r = device->ReadMemory(aAddress, bytes, 4);
    // Each byte is widened before its shift: a uint8_t would be promoted to int, where a top byte
    // of 0x80 or more does not fit after a shift by 24. The bytes 78 56 34 12 give 0x12345678. On
    // failure aValue keeps the caller's value.
    if (r.IsOK())
        aValue = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                 (uint32_t(bytes[3]) << 24);
    return r;
}

TqResult TqDeviceAdapter::WriteMemory(const uint8_t *aBuffer, int64_t aAddress, int64_t aLength)
{
    TqDevice *device = GetDevice();
    if (!device)
        return NoDevice();
    // A null buffer is accepted for length 0, and the call still goes to the device.
    if (aLength < 0 || (aLength > 0 && !aBuffer))
        return TqResult(TQ_INVALID_PARAMETER);
    return device->WriteMemory(aAddress, aBuffer, aLength);
}

TqResult TqDeviceAdapter::ReadMemory(uint8_t *aBuffer, int64_t aAddress, int64_t aLength)
{
    TqDevice *device = GetDevice();
    if (!device)
        return NoDevice();
    if (aLength < 0 || (aLength > 0 && !aBuffer))
        return TqResult(TQ_INVALID_PARAMETER);
    return device->ReadMemory(aAddress, aBuffer, aLength);
}

TqResult TqDeviceAdapter::WaitForMessagingChannelIdle(uint32_t aTimeout)
{
    TqDevice *device = GetDevice();
    return device ? device->WaitForMessagingChannelIdle(aTimeout) : NoDevice();
}

bool TqDeviceAdapter::IsConnected()
{
    TqDevice *device = GetDevice();
    return device && device->IsConnected();
}

bool TqDeviceAdapter::IsDravonPowered()
{
    TqDevice *device = GetDevice();
    return device && device->IsDravonPowered();
}

// A dynamic_cast of a null pointer gives null, so both kind tests are false once the device is
// gone.
bool TqDeviceAdapter::IsGigEVision() { return dynamic_cast<TqDeviceGEV *>(GetDevice()) != nullptr; }
bool TqDeviceAdapter::IsUSB3Vision() { return dynamic_cast<TqDeviceU3V *>(GetDevice()) != nullptr; }

TqResult TqDeviceAdapter::RegisterEventSink(ITqDeviceEventSink *aSink)
{
    TqDevice *device = GetDevice();
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    if (!device)
        return NoDevice();
    // The sink joins the set before the adapter registers with the device, so that an event
    // arriving straight after registration already finds it.
    if (!mImpl->sinks.Add(aSink))
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    bool registerNow = false;
    {
        // The flag is tested and set in one locked step, so only one of several simultaneous
        // callers registers the adapter. The device is called after the lock is released.
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        if (!mImpl->registered)
            registerNow = mImpl->registered = true;
    }
    // Already registered by the application: the device answers with an error, which is fine.
    if (registerNow)
        device->RegisterEventSink(this);
    return TqResult(TQ_OK);
}

TqResult TqDeviceAdapter::UnregisterEventSink(ITqDeviceEventSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    // Only the forwarding to this sink ends; the adapter stays registered with the device. A sink
    // that was not in the set also gets TQ_OK.
    mImpl->sinks.Remove(aSink);
    return TqResult(TQ_OK);
}

TqResult TqDeviceAdapter::GetUniqueID(TqString &aID)
{
    TqDevice *device = GetDevice();
    return device ? device->GetUniqueID(aID) : NoDevice();
}

void TqDeviceAdapter::OnLinkDisconnected(TqDevice *)
{
    mImpl->sinks.ForEach([](ITqDeviceEventSink *s) { s->OnLinkDisconnected(); });
}

void TqDeviceAdapter::OnEvent(TqDevice *, uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID,
                              uint64_t aTimestamp, const void *aData, uint32_t aDataLength)
{
    // The data pointer is handed to each sink as received, without a copy here, so all sinks see
    // the same bytes.
    mImpl->sinks.ForEach([&](ITqDeviceEventSink *s) {
        s->OnEvent(aEventID, aChannel, aBlockID, aTimestamp, aData, aDataLength);
    });
}

void TqDeviceAdapter::OnParameterUpdate(TqGenParameter *) {}
