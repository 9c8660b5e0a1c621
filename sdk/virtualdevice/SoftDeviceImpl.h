// The software device's own state, shared by the files that build it: the device object and its
// state machine (SoftDevice.cpp, SoftDeviceStart.cpp), register access and the device's
// registers (SoftDeviceRegisters.cpp), the streaming channels' registers
// (SoftDeviceStreamRegisters.cpp) and user sets (SoftDeviceUserSets.cpp).
#pragma once

#include "TqSinkCall.h"
#include "TqSoftDeviceGEV.h"

#include "DeviceParts.h"
#include "GenApiFactory.h"
#include "Holds.h"
#include "RegisterMap.h"
#include "StreamEngine.h"

#include "gev/GvcpServer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelo::vd {

constexpr size_t kMaxStreams = 4;
constexpr uint32_t kMaxUserSets = 256;
constexpr uint32_t kDeviceBase = 0xA000;      // device-wide registers
constexpr uint32_t kStreamBase = 0xB000;      // per-stream registers, one block per stream
constexpr uint32_t kStreamStride = 0x100;
constexpr uint32_t kFirmwareAddress = 0x3FFF0100;
constexpr int kMaxEnumeration = 256;          // bound on a source's supported-type lists
constexpr uint32_t kControlLockWaitMs = 500;  // a control access waits this long for the map lock

// The thread is running a device callback (control channel, stream thread): Stop from there
// would wait for itself.
extern thread_local int tDeviceThread;
struct DeviceThreadMark
{
    DeviceThreadMark() { ++tDeviceThread; }
    ~DeviceThreadMark() { --tDeviceThread; }
};

template <typename F>
bool Guarded(F &&aCall)
{
    return TqCallSink(std::forward<F>(aCall));
}

inline bool IsLoopback(uint32_t aIp) { return (aIp >> 24) == 127; }
inline bool IsMulticast(uint32_t aIp) { return (aIp >> 28) == 0xE; }

inline FeatureDef Feature(FeatureKind aKind, const std::string &aName, const std::string &aCategory)
{
    FeatureDef f;
    f.kind = aKind;
    f.name = aName;
    f.nameSpace = TqGenNameSpaceStandard;
    f.category = {aCategory};
    return f;
}

inline void OnRegister(FeatureDef &f, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode)
{
    f.hasRegister = true;
    f.address = aAddress;
    f.length = aLength;
    f.registerMode = aMode;
}

// The device's view of a stream source, queried at start.
struct SourceFacts
{
    uint32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
    uint32_t pixel = 0;
    uint32_t wMin = 1, wMax = 1, wInc = 1, hMin = 1, hMax = 1, hInc = 1;
    std::vector<uint32_t> pixels;
    std::vector<std::pair<uint32_t, std::string>> chunks;
    int scanType = 0;
};

// The factory handed to the register creation callbacks.
class RegisterFactory : public ITqRegisterFactory
{
public:
    explicit RegisterFactory(RegisterMap &aMap) : mMap(aMap) {}

    TqResult AddRegister(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                         ITqRegisterEventSink *aSink, void *aContext) override;
    TqResult AddByteArray(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                          ITqRegisterEventSink *aSink, void *aContext) override;

    void Close() { mClosed = true; }
    const std::vector<Register *> &Made() const { return mMade; }

private:
    TqResult Add(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                 ITqRegisterEventSink *aSink, void *aContext, bool aArray);

    RegisterMap &mMap;
    bool mClosed = false;
    std::vector<Register *> mMade;
};

}  // namespace kelo::vd

// ---- the device ---------------------------------------------------------------------------------

class TqSoftDeviceGEV::Impl : public kelo::vd::DeviceCore
{
public:
    explicit Impl(TqSoftDeviceGEV *aSelf) : mSelf(aSelf), mInfo(*this), mStats(*this), mMessages(*this) {}

    bool WithServer(const std::function<void(kelo::gev::GvcpServer &)> &f) const override
    {
        std::shared_lock<std::shared_mutex> lock(mServerMutex);
        if (!mServer || mServerClosing)
            return false;
        f(*mServer);
        return true;
    }

    bool DestinationAllowed(uint32_t aIp) const override
    {
        return kelo::vd::IsLoopback(aIp) || !kelo::vd::IsLoopback(mIp);
    }

    enum class State { Stopped, Starting, Running, Stopping };

    TqSoftDeviceGEV *mSelf;
    std::mutex mMutex;   // configuration and state; never held across a callback
    State mState = State::Stopped;
    // The application's objects, with the device's holds on them: one that stopped receiving
    // is never called again and leaves these lists at the next change or start.
    std::vector<kelo::vd::Held<ITqStreamingChannelSource>> mSources;
    std::vector<kelo::vd::Held<ITqSoftDeviceGEVEventSink>> mSinks;
    kelo::vd::Held<ITqUserSetNotify> mUserSetNotify;
    // While the registers of a stream are built: the hold on its source, which the device's
    // own sinks of those registers (they call the source) keep to.
    kelo::vd::HoldPtr mOwnGuard;
    uint32_t mUserSetCount = 0;
    bool mTcp = false, mRtp = false;
    bool mRunRtp = false;        // RTP offered in this run (mRtp when it started)
    kelo::vd::SapAnnouncer mSap; // announces the run's RTP streams
    std::atomic<bool> mTimestamping{true};

    kelo::vd::DeviceInfo mInfo;
    kelo::vd::DeviceStatistics mStats;
    kelo::vd::MessageChannel mMessages;
    kelo::vd::RegisterMap mMap;
    std::atomic<bool> mLive{false};

    mutable std::mutex mXmlMutex;
    bool mHaveXml = false;
    std::string mXml;

    // Users of the server hold it shared; it stops only once they are done, and takes no new
    // ones meanwhile (a callback on the server's own thread must not wait for the stop).
    mutable std::shared_mutex mServerMutex;
    std::unique_ptr<kelo::gev::GvcpServer> mServer;
    std::atomic<bool> mServerClosing{false};
    std::vector<std::unique_ptr<kelo::vd::StreamEngine>> mStreams;
    // Engines of earlier runs, stopped: the sinks of registers handed out then still name them.
    std::vector<std::unique_ptr<kelo::vd::StreamEngine>> mOldStreams;
    std::vector<std::unique_ptr<kelo::vd::FnSink>> mOwnSinks;
    // The factories of every start, closed after their callbacks: a factory kept by the
    // application answers TQ_STATE_ERROR instead of pointing at freed memory.
    std::vector<std::unique_ptr<kelo::vd::RegisterFactory>> mRegisterFactories;
    std::vector<std::unique_ptr<kelo::vd::GenApiFactory>> mFeatureFactories;
    std::vector<kelo::vd::Register *> mPersisted;        // registers saved and loaded by user sets
    std::vector<std::pair<std::string, std::vector<uint8_t>>> mDefaults;   // set 0
    std::vector<std::map<std::string, std::vector<uint8_t>>> mUserSets;     // sets 1..n
    std::atomic<bool> mTLLocked{false};
    std::recursive_mutex mUserSetMutex;

    uint32_t mIp = 0x7F000001;
    uint8_t mMac[6] = {0, 0, 0, 0, 0, 0};
    std::string mMacText;

    // ---- helpers ----
    std::vector<kelo::vd::Held<ITqSoftDeviceGEVEventSink>> Sinks()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSinks;
    }

    template <typename F>
    void ForEachSink(F &&f)
    {
        for (const auto &s : Sinks())
            if (kelo::vd::InCall in{s.hold})
                kelo::vd::Guarded([&] { f(s.ptr); });
    }

    // Drops the objects that stopped receiving (under mMutex).
    void PruneGone()
    {
        auto prune = [](auto &v) {
            v.erase(std::remove_if(v.begin(), v.end(), [](const auto &h) { return h.Gone(); }), v.end());
        };
        prune(mSources);
        prune(mSinks);
        if (mUserSetNotify.Gone())
            mUserSetNotify = {};
    }

    kelo::vd::Register *AddOwn(const std::string &aName, uint32_t aAddress, uint32_t aLength,
                               TqGenAccessMode aMode, kelo::vd::FnSink *aSink = nullptr, bool aPersist = false)
    {
        auto r = std::make_unique<kelo::vd::Register>(aName, aAddress, aLength, aMode, aLength > 8, nullptr);
        kelo::vd::Register *raw = r.get();
        if (aSink)
            raw->AddEventSink(aSink, mOwnGuard);
        if (!mMap.Add(std::move(r)).IsOK())
            return nullptr;
        if (aPersist)
            mPersisted.push_back(raw);
        return raw;
    }

    void RetireStreams()
    {
        for (auto &e : mStreams)
            mOldStreams.push_back(std::move(e));
        mStreams.clear();
    }

    // The name of a stream in its announcement.
    std::string RtpSessionName(unsigned aChannel) const
    {
        std::string name = mInfo.Model() + " " + mInfo.Serial();
        return name + (name.size() > 1 ? " " : "") + "stream " + std::to_string(aChannel);
    }

    kelo::vd::FnSink *NewSink()
    {
        mOwnSinks.push_back(std::make_unique<kelo::vd::FnSink>());
        return mOwnSinks.back().get();
    }

    TqResult Start(const TqString &aMac);
    TqResult Stop();
    void Teardown(bool aCallbacks);
    bool ResolveInterface(const std::string &aMac, TqResult &aError);
    void BuildBootstrapProxies();
    void BuildDeviceRegisters(std::vector<kelo::vd::FeatureDef> &aFeatures,
                              const std::vector<kelo::vd::SourceFacts> &aFacts);
    void BuildStreamRegisters(std::vector<kelo::vd::FeatureDef> &aFeatures, size_t aIndex,
                              const kelo::vd::SourceFacts &aFacts, bool aSelector);
    void ExposeToServer(kelo::vd::Register *aRegister);
    void UserSetCommand(bool aSave, uint32_t aIndex);
    void Notify(TqUserSetState aState, uint32_t aIndex);
};
