// Internal: the state behind every TqDevice. A connected device has a Link (GVCP client or an
// in-process simulated device), the node map built from the device's XML with a port over the
// link, the SDK's communication parameters, the registered sinks and an interrupt-queue thread
// that hands messaging-channel events to the sinks in order.
#pragma once

#include "TqDevice.h"
#include "TqDeviceEventSink.h"
#include "TqGenParameterArray.h"
#include "TqGenPort.h"
#include "TqThreads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo::gev { class GvcpClient; }
namespace TqSystemLib { struct SimDevice; }

namespace TqDeviceLib
{
// Calls a sink, keeping its exceptions out of the SDK (but letting a thread's forced unwind
// pass, which the interpreter uses to end foreign threads at exit).
void SafeCall(const std::function<void()> &aCall);

class Link
{
public:
    virtual ~Link();
    virtual TqResult ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize) = 0;
    virtual TqResult WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize) = 0;
    virtual TqResult ReadReg(uint64_t aAddress, uint32_t &aValue);
    virtual TqResult WriteReg(uint64_t aAddress, uint32_t aValue, bool aAck);
    // Stops the link's threads and releases the device. May be called more than once.
    virtual void Close() = 0;
};

struct Event
{
    uint16_t id = 0, channel = 0;
    uint64_t blockId = 0, timestamp = 0;
    std::vector<uint8_t> data;
    bool hasData = false;
};

class DeviceCore;

// The node map's port: every access goes through the device's link.
class CorePort : public TqGenPort
{
public:
    explicit CorePort(DeviceCore *aCore) : mCore(aCore) {}
    TqResult Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength) override;
    TqResult Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength) override;
    TqGenAccessMode GetAccessMode() const override;

private:
    DeviceCore *mCore;
};

class DeviceCore : public std::enable_shared_from_this<DeviceCore>
{
public:
    DeviceCore(TqDevice *aOwner, TqDeviceType aType);
    ~DeviceCore();

    TqDevice *const owner;
    const TqDeviceType type;

    // Connection. Attach takes a connected link and the device's XML.
    TqResult Attach(std::unique_ptr<Link> aLink, const std::string &aXml, const std::string &aXmlFileName,
                    const std::string &aUniqueID, bool aReadOnly);
    TqResult Detach();
    bool IsConnected() const { return mConnected.load(); }
    // Called by a link that lost its device (on the link's thread).
    void LinkLost();
    // A reference that keeps the core alive; null once its device was destroyed.
    std::shared_ptr<DeviceCore> Pin();
    bool Dead() const { return mDead.load(); }

    // Access with the command-link notifications.
    TqResult ReadMem(int64_t aAddress, uint8_t *aOut, int64_t aSize);
    TqResult WriteMem(int64_t aAddress, const uint8_t *aData, int64_t aSize);
    TqResult ReadReg(int64_t aAddress, uint32_t &aValue);
    TqResult WriteReg(int64_t aAddress, uint32_t aValue, bool aAck);

    // Events from the link's receiving thread.
    void PostEvent(Event aEvent);
    TqResult WaitIdle(uint32_t aTimeoutMs);

    TqResult AddSink(TqDeviceEventSink *aSink);
    TqResult RemoveSink(TqDeviceEventSink *aSink);

    TqGenParameterArray *Parameters() { return IsConnected() ? &mParams : nullptr; }
    TqGenParameterArray *CommParameters() { return &mComm; }
    std::string Xml();
    std::string XmlFileName();
    std::string UniqueID();
    bool ReadOnly() const { return mReadOnly; }

    // Kind-specific state.
    std::mutex kindMutex;
    std::string mac, ip;              // GigE Vision, while connected
    TqDeviceClass deviceClass = TqDeviceClassUnknown;
    TqAccessType access = TqAccessUnknown;
    uint32_t streamChannels = 1;
    kelo::gev::GvcpClient *client = nullptr;   // owned by the link, valid while connected
    TqSystemLib::SimDevice *sim = nullptr;     // simulated devices
    std::string guid;
    std::vector<bool> streamEnabled;

    // Priority settings of the heartbeat, interrupt-link (message channel) and interrupt-queue
    // threads (TqThreads.h).
    const TqThreads::PriorityHandle priorities[3] = {TqThreads::MakePriority(), TqThreads::MakePriority(),
                                                     TqThreads::MakePriority()};
    // What TqDeviceHandle reads: the device, cleared when its destruction begins.
    const std::shared_ptr<std::atomic<TqDevice *>> presence;
    // Settings of the link, shown through the communication parameters.
    std::atomic<int64_t> answerTimeout{200}, commandRetries{3}, heartbeatInterval{0}, heartbeatTimeout{3000};

private:
    void QueueLoop();
    void QueueLoopPinned();
    // Calls aCall(sink) for each registered sink, with no lock held during a call; records the
    // call as in flight so that removing the sink can wait for it.
    void CallSinks(const std::function<void(TqDeviceEventSink *)> &aCall);
    bool HasSinks();
    void NotifyRead(const void *aData, int64_t aAddress, int64_t aLength);
    void NotifyWrite(const void *aData, int64_t aAddress, int64_t aLength);

    std::mutex mMutex;                // link, XML

    std::mutex mSinkMutex;            // the sinks and their calls in flight
    std::condition_variable mSinkCv;
    std::vector<TqDeviceEventSink *> mSinks;
    std::vector<std::pair<TqDeviceEventSink *, std::thread::id>> mInFlight;
    std::unique_ptr<Link> mLink;
    std::atomic<bool> mConnected{false};
    std::atomic<bool> mDead{false};   // the device is gone: no sink is called any more
    friend void ReleaseCore(DeviceCore *);
    bool mReadOnly = false;
    std::string mXml, mXmlFileName, mUniqueID;
    CorePort mPort;
    TqGenParameterArray mParams;
    TqGenParameterArray mComm;

    std::mutex mQueueMutex;
    std::condition_variable mQueueCv;
    std::deque<Event> mQueue;
    bool mDispatching = false;
    bool mQueueStop = false;
    std::thread mQueueThread;
};

// The lifetime of a core: a TqDevice adopts its core at construction and releases it at
// destruction; the device's own threads pin it while they run, so a sink may free the device
// from one of those threads (the core then dies when that thread lets go of it).
void AdoptCore(DeviceCore *aCore);
void ReleaseCore(DeviceCore *aCore);

// Takes a sink off every device it is registered with, waiting for its calls in flight on other
// threads (never for one on the calling thread).
void StopSink(TqDeviceEventSink *aSink);

// Devices made by TqDevice::CreateAndConnect, which Free may release.
void RegisterFactoryDevice(TqDevice *aDevice);
bool UnregisterFactoryDevice(TqDevice *aDevice);
// True when some device of this process is connected to the GigE Vision device with that MAC.
bool IsMacConnected(const std::string &aMac);
}
