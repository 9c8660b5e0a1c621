#include "DeviceCore.h"
#include "TqSinkCall.h"

#include "TqDeviceHandle.h"
#include "TqGenArrayBuilder.h"
#include "TqGenParameter.h"
#include "TqMemoryBlock.h"

#include "gev/GvcpClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

namespace TqDeviceLib
{
namespace
{
// Which devices each sink is registered with, so that a sink can leave them all when it stops
// receiving (the sink class itself holds no data). A core takes itself out of the table when it
// dies, under the table's lock.
std::mutex gSinkMutex;
std::map<TqDeviceEventSink *, std::set<DeviceCore *>> gSinkTable;

std::mutex gFactoryMutex;
std::set<TqDevice *> gFactoryDevices;

std::mutex gCoresMutex;
std::set<DeviceCore *> gCores;

std::mutex gLiveMutex;
std::map<DeviceCore *, std::shared_ptr<DeviceCore>> gLive;

// Notifications of command-link accesses made by a sink's own handler are not reported again.
thread_local int tNotifyDepth = 0;
// The interrupt-queue thread of the core being dispatched, if any.
thread_local DeviceCore *tQueueOf = nullptr;
}

void SafeCall(const std::function<void()> &aCall)
{
    try
    {
        aCall();
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
    }
}

Link::~Link() {}
TqResult Link::ReadReg(uint64_t, uint32_t &) { return TqResult(TQ_NOT_SUPPORTED); }
TqResult Link::WriteReg(uint64_t, uint32_t, bool) { return TqResult(TQ_NOT_SUPPORTED); }

TqResult CorePort::Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    return mCore->ReadMem(static_cast<int64_t>(aAddress), aData, aLength);
}

TqResult CorePort::Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength)
{
    return mCore->WriteMem(static_cast<int64_t>(aAddress), aData, aLength);
}

TqGenAccessMode CorePort::GetAccessMode() const
{
    if (!mCore->IsConnected())
        return TqGenAccessModeNotAvailable;
    return mCore->ReadOnly() ? TqGenAccessModeReadOnly : TqGenAccessModeReadWrite;
}

DeviceCore::DeviceCore(TqDevice *aOwner, TqDeviceType aType)
    : owner(aOwner), type(aType), presence(std::make_shared<std::atomic<TqDevice *>>(aOwner)), mPort(this)
{
    TqGenArrayBuilder b(&mComm);
    b.SetCategory("Connection");
    b.AddInteger({"AnswerTimeout", "Time to wait for a command's answer, in milliseconds"},
                 [this](int64_t &v) { v = answerTimeout; return TqResult(TQ_OK); },
                 [this](int64_t v) {
                     answerTimeout = v;
                     std::lock_guard<std::mutex> lock(kindMutex);
                     if (client)
                         client->setTimeout(static_cast<int>(v));
                     return TqResult(TQ_OK);
                 }, 10, 60000);
    b.AddInteger({"CommandRetryCount", "How many times a command is sent again without an answer"},
                 [this](int64_t &v) { v = commandRetries; return TqResult(TQ_OK); },
                 [this](int64_t v) {
                     commandRetries = v;
                     std::lock_guard<std::mutex> lock(kindMutex);
                     if (client)
                         client->setRetries(static_cast<int>(v));
                     return TqResult(TQ_OK);
                 }, 0, 20);
    b.AddInteger({"HeartbeatTimeout", "Milliseconds without a heartbeat after which the device ends the session, "
                                      "written to the device whenever control is taken"},
                 [this](int64_t &v) { v = heartbeatTimeout; return TqResult(TQ_OK); },
                 [this](int64_t v) { heartbeatTimeout = v; return TqResult(TQ_OK); }, 500, 3600000);
    b.AddInteger({"HeartbeatInterval", "Milliseconds between heartbeats (0: a third of the device's time-out)"},
                 [this](int64_t &v) { v = heartbeatInterval; return TqResult(TQ_OK); },
                 [this](int64_t v) { heartbeatInterval = v; return TqResult(TQ_OK); }, 0, 60000);
    b.AddBoolean({"IsConnected", "Whether the device is connected"},
                 [this](bool &v) { v = IsConnected(); return TqResult(TQ_OK); }, nullptr);
    std::lock_guard<std::mutex> lock(gCoresMutex);
    gCores.insert(this);
}

DeviceCore::~DeviceCore()
{
    Detach();
    {
        std::lock_guard<std::mutex> lock(gCoresMutex);
        gCores.erase(this);
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    for (auto &entry : gSinkTable)
        entry.second.erase(this);
}

TqResult DeviceCore::Attach(std::unique_ptr<Link> aLink, const std::string &aXml, const std::string &aXmlFileName,
                            const std::string &aUniqueID, bool aReadOnly)
{
    // A device whose link was lost still holds that link and its queue thread: they go first.
    bool stale;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        stale = mLink != nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        stale = stale || mQueueThread.joinable();
    }
    if (stale)
        Detach();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLink = std::move(aLink);
        mXml = aXml;
        mXmlFileName = aXmlFileName;
        mUniqueID = aUniqueID;
        mReadOnly = aReadOnly;
        mConnected = true;
    }
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mQueueStop = false;
        mQueue.clear();
        mQueueThread = TqThreads::Start("tq-event-queue", priorities[2], [this] { QueueLoop(); });
    }
    // A description the node map cannot read fails the connection: a device without its
    // features is not usable as one.
    if (!aXml.empty())
    {
        TqResult loaded = mParams.LoadXml(aXml.data(), aXml.size(), &mPort);
        if (!loaded.IsOK())
        {
            Detach();
            if (loaded.GetCode() != TQ_GENICAM_XML_ERROR)
                loaded = TqResult(TQ_GENICAM_XML_ERROR, loaded.GetDescription());
            return loaded;
        }
    }
    return TqResult(TQ_OK);
}

TqResult DeviceCore::Detach()
{
    std::unique_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        link = std::move(mLink);
        mConnected = false;
    }
    // The queue thread is taken out under the queue's lock, so that of two threads detaching at
    // once (a sink disconnecting on a device thread while another thread frees the device) one
    // joins it and the other finds it gone.
    std::thread queue;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mQueueStop = true;
        queue = std::move(mQueueThread);
    }
    mQueueCv.notify_all();
    if (queue.joinable())
    {
        if (queue.get_id() == std::this_thread::get_id())
            queue.detach();   // called from a sink on the queue thread: it ends by itself
        else
            queue.join();
    }
    if (!link)
        return TqResult(TQ_NOT_CONNECTED);
    mParams.Clear();
    {
        std::lock_guard<std::mutex> lock(kindMutex);
        client = nullptr;
        mac.clear();
        ip.clear();
        guid.clear();
        access = TqAccessUnknown;
    }
    link->Close();
    return TqResult(TQ_OK);
}

void AdoptCore(DeviceCore *aCore)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    gLive[aCore] = std::shared_ptr<DeviceCore>(aCore);
}

void ReleaseCore(DeviceCore *aCore)
{
    aCore->presence->store(nullptr);   // borrowers (adapters) see the device gone from here on
    aCore->mDead = true;
    aCore->Detach();
    std::shared_ptr<DeviceCore> last;
    {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        auto it = gLive.find(aCore);
        if (it == gLive.end())
            return;
        last = std::move(it->second);
        gLive.erase(it);
    }
    // The core dies here, or on the device thread that still holds it.
}

std::shared_ptr<DeviceCore> DeviceCore::Pin()
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    auto it = gLive.find(this);
    return it == gLive.end() ? nullptr : it->second;
}

void DeviceCore::LinkLost()
{
    std::shared_ptr<DeviceCore> keep = Pin();   // a sink may free the device
    if (!keep || !mConnected.exchange(false))
        return;
    CallSinks([this](TqDeviceEventSink *s) { s->OnLinkDisconnected(owner); });
}

bool DeviceCore::HasSinks()
{
    std::lock_guard<std::mutex> lock(mSinkMutex);
    return !mSinks.empty();
}

void DeviceCore::CallSinks(const std::function<void(TqDeviceEventSink *)> &aCall)
{
    std::vector<TqDeviceEventSink *> snapshot;
    {
        std::lock_guard<std::mutex> lock(mSinkMutex);
        snapshot = mSinks;
    }
    const std::thread::id self = std::this_thread::get_id();
    for (TqDeviceEventSink *s : snapshot)
    {
        if (mDead)
            break;   // a sink freed the device
        {
            std::lock_guard<std::mutex> lock(mSinkMutex);
            if (std::find(mSinks.begin(), mSinks.end(), s) == mSinks.end())
                continue;   // removed meanwhile
            mInFlight.emplace_back(s, self);
        }
        struct Leave
        {
            DeviceCore *core;
            TqDeviceEventSink *sink;
            std::thread::id self;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(core->mSinkMutex);
                auto &v = core->mInFlight;
                auto it = std::find(v.begin(), v.end(), std::make_pair(sink, self));
                if (it != v.end())
                    v.erase(it);
                core->mSinkCv.notify_all();
            }
        } leave{this, s, self};
        SafeCall([&] { aCall(s); });
    }
}

void DeviceCore::NotifyRead(const void *aData, int64_t aAddress, int64_t aLength)
{
    if (tNotifyDepth > 0 || !HasSinks())
        return;
    std::shared_ptr<DeviceCore> keep = Pin();
    ++tNotifyDepth;
    CallSinks([&](TqDeviceEventSink *s) { s->OnCmdLinkRead(aData, aAddress, aLength); });
    --tNotifyDepth;
}

void DeviceCore::NotifyWrite(const void *aData, int64_t aAddress, int64_t aLength)
{
    if (tNotifyDepth > 0 || !HasSinks())
        return;
    std::shared_ptr<DeviceCore> keep = Pin();
    ++tNotifyDepth;
    CallSinks([&](TqDeviceEventSink *s) { s->OnCmdLinkWrite(aData, aAddress, aLength); });
    --tNotifyDepth;
}

namespace
{
bool BadSpan(int64_t aAddress, const void *aBuffer, int64_t aSize)
{
    return aAddress < 0 || aSize < 0 || (aSize > 0 && !aBuffer) || aAddress > INT64_MAX - aSize;
}
}

TqResult DeviceCore::ReadMem(int64_t aAddress, uint8_t *aOut, int64_t aSize)
{
    if (BadSpan(aAddress, aOut, aSize))
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult r;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mLink || !mConnected)
            return TqResult(TQ_NOT_CONNECTED);
        if (aSize == 0)
            return TqResult(TQ_OK);
        r = mLink->ReadMem(static_cast<uint64_t>(aAddress), aOut, static_cast<size_t>(aSize));
    }
    if (r.IsOK())
        NotifyRead(aOut, aAddress, aSize);
    return r;
}

TqResult DeviceCore::WriteMem(int64_t aAddress, const uint8_t *aData, int64_t aSize)
{
    if (BadSpan(aAddress, aData, aSize))
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult r;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mLink || !mConnected)
            return TqResult(TQ_NOT_CONNECTED);
        if (aSize == 0)
            return TqResult(TQ_OK);
        if (mReadOnly)
            return TqResult(TQ_GENERIC_ERROR);
        r = mLink->WriteMem(static_cast<uint64_t>(aAddress), aData, static_cast<size_t>(aSize));
    }
    if (r.IsOK())
        NotifyWrite(aData, aAddress, aSize);
    return r;
}

TqResult DeviceCore::ReadReg(int64_t aAddress, uint32_t &aValue)
{
    if (aAddress < 0 || aAddress > 0xFFFFFFFCll)
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult r;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mLink || !mConnected)
            return TqResult(TQ_NOT_CONNECTED);
        r = mLink->ReadReg(static_cast<uint64_t>(aAddress), aValue);
    }
    if (r.IsOK())
    {
        uint8_t be[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8), uint8_t(aValue)};
        NotifyRead(be, aAddress, 4);
    }
    return r;
}

TqResult DeviceCore::WriteReg(int64_t aAddress, uint32_t aValue, bool aAck)
{
    if (aAddress < 0 || aAddress > 0xFFFFFFFCll)
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult r;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mLink || !mConnected)
            return TqResult(TQ_NOT_CONNECTED);
        if (mReadOnly)
            return TqResult(TQ_GENERIC_ERROR);
        r = mLink->WriteReg(static_cast<uint64_t>(aAddress), aValue, aAck);
    }
    if (r.IsOK())
    {
        uint8_t be[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8), uint8_t(aValue)};
        NotifyWrite(be, aAddress, 4);
    }
    return r;
}

void DeviceCore::PostEvent(Event aEvent)
{
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        if (mQueueStop)
            return;
        mQueue.push_back(std::move(aEvent));
    }
    mQueueCv.notify_all();
}

void DeviceCore::QueueLoop()
{
    // Held for the thread's whole life and let go as its very last action: a sink that frees
    // the device from this thread leaves the core alive until the loop has ended.
    std::shared_ptr<DeviceCore> keep = Pin();
    QueueLoopPinned();
    tQueueOf = nullptr;
}

void DeviceCore::QueueLoopPinned()
{
    tQueueOf = this;
    std::unique_lock<std::mutex> lock(mQueueMutex);
    for (;;)
    {
        mQueueCv.wait(lock, [this] { return mQueueStop || !mQueue.empty(); });
        if (mQueueStop)
            break;
        Event e = std::move(mQueue.front());
        mQueue.pop_front();
        mDispatching = true;
        lock.unlock();
        // The raw event first, then the event as the features mapped to its ID see it (null
        // when none is). The data lie in a memory block of their own, so that a sink may keep
        // a view of them (a numpy array) beyond its call.
        TqMemoryRef block;
        if (e.hasData && !e.data.empty())
            if (TqMemoryBlock *b = TqMemoryBlock::Allocate(e.data.size()))
            {
                std::memcpy(b->GetData(), e.data.data(), e.data.size());
                block = TqMemoryRef::Adopt(b);
            }
        const uint8_t *data = e.hasData ? (block ? block.Data() : e.data.data()) : nullptr;
        uint32_t size = e.hasData ? static_cast<uint32_t>(e.data.size()) : 0;
        CallSinks([&](TqDeviceEventSink *s) { s->OnEvent(owner, e.id, e.channel, e.blockId, e.timestamp, data, size); });
        TqGenParameterList updated;
        bool mapped = false;
        if (IsConnected())
            SafeCall([&] { mapped = mParams.AttachEventData(e.id, data, size, &updated).IsOK(); });
        CallSinks([&](TqDeviceEventSink *s) {
            s->OnEventGenICam(owner, e.id, e.channel, e.blockId, e.timestamp, mapped ? &updated : nullptr);
        });
        lock.lock();
        mDispatching = false;
        mQueueCv.notify_all();
    }
    mDispatching = false;
    mQueueCv.notify_all();
    tQueueOf = nullptr;
}

TqResult DeviceCore::WaitIdle(uint32_t aTimeoutMs)
{
    if (!IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    if (tQueueOf == this)
        return TqResult(TQ_OK);   // called from a sink on the queue thread
    std::unique_lock<std::mutex> lock(mQueueMutex);
    bool idle = mQueueCv.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                  [this] { return mQueueStop || (mQueue.empty() && !mDispatching); });
    return TqResult(idle ? TQ_OK : TQ_TIMEOUT);
}

TqResult DeviceCore::AddSink(TqDeviceEventSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> lock(mSinkMutex);
        if (std::find(mSinks.begin(), mSinks.end(), aSink) != mSinks.end())
            return TqResult(TQ_GENERIC_ERROR);
        mSinks.push_back(aSink);
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSinkTable[aSink].insert(this);
    return TqResult(TQ_OK);
}

TqResult DeviceCore::RemoveSink(TqDeviceEventSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    {
        std::unique_lock<std::mutex> lock(mSinkMutex);
        auto it = std::find(mSinks.begin(), mSinks.end(), aSink);
        if (it == mSinks.end())
            return TqResult(TQ_NOT_FOUND);
        mSinks.erase(it);
        // Calls in flight on other threads are waited for, so that the sink may be destroyed
        // once this returns; a call on this thread is the caller itself.
        const std::thread::id self = std::this_thread::get_id();
        mSinkCv.wait(lock, [&] {
            for (auto &f : mInFlight)
                if (f.first == aSink && f.second != self)
                    return false;
            return true;
        });
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    auto it = gSinkTable.find(aSink);
    if (it != gSinkTable.end())
    {
        it->second.erase(this);
        if (it->second.empty())
            gSinkTable.erase(it);
    }
    return TqResult(TQ_OK);
}

std::string DeviceCore::Xml()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mXml;
}

std::string DeviceCore::XmlFileName()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mXmlFileName;
}

std::string DeviceCore::UniqueID()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUniqueID;
}

void RegisterFactoryDevice(TqDevice *aDevice)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactoryDevices.insert(aDevice);
}

bool UnregisterFactoryDevice(TqDevice *aDevice)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    return gFactoryDevices.erase(aDevice) > 0;
}

bool IsMacConnected(const std::string &aMac)
{
    std::lock_guard<std::mutex> lock(gCoresMutex);
    for (DeviceCore *c : gCores)
    {
        std::lock_guard<std::mutex> k(c->kindMutex);
        if (c->IsConnected() && !c->mac.empty() && c->mac == aMac)
            return true;
    }
    return false;
}

void StopSink(TqDeviceEventSink *aSink)
{
    // Each core is held while the sink leaves it (a core whose last holder is letting go is
    // already dying and takes the sink with it); no table lock is held while waiting, since a
    // call in flight may itself register, unregister or free.
    std::vector<std::shared_ptr<DeviceCore>> cores;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        auto it = gSinkTable.find(aSink);
        if (it == gSinkTable.end())
            return;
        for (DeviceCore *c : it->second)
            if (std::shared_ptr<DeviceCore> held = c->weak_from_this().lock())
                cores.push_back(std::move(held));
        gSinkTable.erase(it);
    }
    for (auto &c : cores)
        c->RemoveSink(aSink);
}
}

TqDeviceHandle::TqDeviceHandle(TqDevice *aDevice)
{
    if (aDevice)
        mState = aDevice->GetCore()->presence;
}

// ---- TqDeviceEventSink: the default bodies do nothing ----

TqDeviceEventSink::TqDeviceEventSink() {}
TqDeviceEventSink::~TqDeviceEventSink() { StopReceiving(); }
void TqDeviceEventSink::StopReceiving() { TqDeviceLib::StopSink(this); }
void TqDeviceEventSink::OnLinkDisconnected(TqDevice *) {}
void TqDeviceEventSink::OnLinkReconnected(TqDevice *) {}
void TqDeviceEventSink::OnEvent(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) {}
void TqDeviceEventSink::OnEventGenICam(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, TqGenParameterList *) {}
void TqDeviceEventSink::OnCmdLinkRead(const void *, int64_t, int64_t) {}
void TqDeviceEventSink::OnCmdLinkWrite(const void *, int64_t, int64_t) {}
