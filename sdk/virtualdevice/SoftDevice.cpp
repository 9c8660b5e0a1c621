// The software GigE Vision device: state machine, registers, user sets, XML and the wiring of
// the GVCP server and the stream engines.
#include "TqSinkCall.h"
#include "TqSoftDeviceGEV.h"

#include "DeviceParts.h"
#include "GenApiFactory.h"
#include "RegisterMap.h"
#include "StreamEngine.h"
#include "TqChunkLayout.h"

#include "gev/Constants.h"
#include "gev/GvcpServer.h"
#include "gev/Socket.h"

#include <cxxabi.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>

using namespace kelo;
using namespace kelo::vd;

namespace {

constexpr size_t kMaxStreams = 4;
constexpr uint32_t kMaxUserSets = 256;
constexpr uint32_t kDeviceBase = 0xA000;      // device-wide registers
constexpr uint32_t kStreamBase = 0xB000;      // per-stream registers, one block per stream
constexpr uint32_t kStreamStride = 0x100;
constexpr uint32_t kFirmwareAddress = 0x3FFF0100;
constexpr int kMaxEnumeration = 256;
constexpr uint32_t kControlLockWaitMs = 500;   // a control access waits this long for the map lock          // bound on a source's supported-type lists

// The thread is running a device callback (control channel, stream thread): Stop from there
// would wait for itself.
thread_local int tDeviceThread = 0;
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

const char *PixelName(uint32_t aPixel)
{
    switch (aPixel)
    {
    case 0x01080001: return "Mono8";
    case 0x01080002: return "Mono8s";
    case 0x01100003: return "Mono10";
    case 0x010C0004: return "Mono10Packed";
    case 0x01100005: return "Mono12";
    case 0x010C0006: return "Mono12Packed";
    case 0x01100007: return "Mono16";
    case 0x01080008: return "BayerGR8";
    case 0x01080009: return "BayerRG8";
    case 0x0108000A: return "BayerGB8";
    case 0x0108000B: return "BayerBG8";
    case 0x0110000C: return "BayerGR10";
    case 0x0110000D: return "BayerRG10";
    case 0x0110000E: return "BayerGB10";
    case 0x0110000F: return "BayerBG10";
    case 0x01100010: return "BayerGR12";
    case 0x01100011: return "BayerRG12";
    case 0x01100012: return "BayerGB12";
    case 0x01100013: return "BayerBG12";
    case 0x0110002E: return "BayerGR16";
    case 0x0110002F: return "BayerRG16";
    case 0x01100030: return "BayerGB16";
    case 0x01100031: return "BayerBG16";
    case 0x02180014: return "RGB8";
    case 0x02180015: return "BGR8";
    case 0x02200016: return "RGBa8";
    case 0x02200017: return "BGRa8";
    case 0x02300033: return "RGB16";
    case 0x0210001F: return "YUV422_8_UYVY";
    case 0x02100032: return "YUV422_8";
    case 0x02180020: return "YUV8_UYV";
    default: return nullptr;
    }
}

uint32_t PixelBits(uint32_t aPixel) { return (aPixel >> 16) & 0xFF; }

bool IsLoopback(uint32_t aIp) { return (aIp >> 24) == 127; }

FeatureDef Feature(FeatureKind aKind, const std::string &aName, const std::string &aCategory)
{
    FeatureDef f;
    f.kind = aKind;
    f.name = aName;
    f.nameSpace = TqGenNameSpaceStandard;
    f.category = {aCategory};
    return f;
}

void OnRegister(FeatureDef &f, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode)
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

}  // namespace

// ---- register factory -----------------------------------------------------------------------

namespace {

class RegisterFactory : public ITqRegisterFactory
{
public:
    explicit RegisterFactory(RegisterMap &aMap) : mMap(aMap) {}

    TqResult AddRegister(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                         ITqRegisterEventSink *aSink, void *aContext) override
    {
        if (aLength != 4 && aLength != 8)
            return TqResult(TQ_INVALID_PARAMETER, TqString("a register is 4 or 8 bytes long"));
        return Add(aName, aAddress, aLength, aMode, aSink, aContext, false);
    }

    TqResult AddByteArray(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                          ITqRegisterEventSink *aSink, void *aContext) override
    {
        if (aLength == 0 || aLength % 4 != 0 || aLength > (1u << 20))
            return TqResult(TQ_INVALID_PARAMETER, TqString("a byte array is a multiple of 4 bytes long"));
        return Add(aName, aAddress, aLength, aMode, aSink, aContext, true);
    }

    void Close() { mClosed = true; }
    const std::vector<Register *> &Made() const { return mMade; }

private:
    TqResult Add(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                 ITqRegisterEventSink *aSink, void *aContext, bool aArray)
    {
        if (mClosed)
            return TqResult(TQ_STATE_ERROR, TqString("the register factory is only usable during its callback"));
        std::string name = aName.ToUtf8();
        if (name.empty())
            return TqResult(TQ_INVALID_PARAMETER, TqString("a register needs a name"));
        if (aAddress % 4 != 0)
            return TqResult(TQ_INVALID_PARAMETER, TqString("a register address is a multiple of 4"));
        if (aMode != TqGenAccessModeReadOnly && aMode != TqGenAccessModeReadWrite &&
            aMode != TqGenAccessModeWriteOnly)
            return TqResult(TQ_INVALID_PARAMETER, TqString("invalid access mode"));
        // Bootstrap space belongs to the GigE Vision standard.
        if (aAddress < kDeviceBase)
            return TqResult(TQ_INVALID_PARAMETER, TqString("custom registers start at 0xA000"));
        if (uint64_t(aAddress) + aLength > 0x100000000ull)
            return TqResult(TQ_INVALID_PARAMETER, TqString("the register exceeds the address space"));
        if (mMap.FindByName(name) != nullptr)
            return TqResult(TQ_INVALID_PARAMETER, TqString("a register of this name exists"));
        auto r = std::make_unique<Register>(name, aAddress, aLength, aMode, aArray, aContext);
        Register *raw = r.get();
        if (aSink != nullptr)
            raw->AddEventSink(aSink);
        TqResult result = mMap.Add(std::move(r));
        if (!result.IsOK())
            return TqResult(TQ_INVALID_PARAMETER, TqString("the register overlaps another one"));
        mMade.push_back(raw);
        return TqResult(TQ_OK);
    }

    RegisterMap &mMap;
    bool mClosed = false;
    std::vector<Register *> mMade;
};

// The store handed to register sinks during a user-set save or load.
class UserSetStore : public ITqRegisterStore
{
public:
    UserSetStore(std::map<std::string, std::vector<uint8_t>> &aValues, bool aSaving)
        : mValues(aValues), mSaving(aSaving) {}

    TqResult Persist(ITqRegister *aRegister, const TqString &aSuffix) override
    {
        if (aRegister == nullptr)
            return TqResult(TQ_INVALID_PARAMETER);
        std::string key = aRegister->GetName().ToUtf8() + aSuffix.ToUtf8();
        std::vector<uint8_t> bytes(aRegister->GetLength());
        if (mSaving)
        {
            TqResult r = aRegister->ReadBytes(bytes.data(), uint32_t(bytes.size()), 0);
            if (r.IsOK())
                mValues[key] = bytes;
            return r;
        }
        auto it = mValues.find(key);
        if (it == mValues.end())
            return TqResult(TQ_NOT_FOUND);
        return aRegister->Write(it->second.data(), uint32_t(it->second.size()), 0);
    }

private:
    std::map<std::string, std::vector<uint8_t>> &mValues;
    bool mSaving;
};

}  // namespace

// ---- the device ---------------------------------------------------------------------------------

class TqSoftDeviceGEV::Impl : public DeviceCore
{
public:
    explicit Impl(TqSoftDeviceGEV *aSelf) : mSelf(aSelf), mInfo(*this), mStats(*this), mMessages(*this) {}

    bool WithServer(const std::function<void(gev::GvcpServer &)> &f) const override
    {
        std::shared_lock<std::shared_mutex> lock(mServerMutex);
        if (!mServer || mServerClosing)
            return false;
        f(*mServer);
        return true;
    }

    bool DestinationAllowed(uint32_t aIp) const override { return IsLoopback(aIp) || !IsLoopback(mIp); }

    enum class State { Stopped, Starting, Running, Stopping };

    TqSoftDeviceGEV *mSelf;
    std::mutex mMutex;   // configuration and state; never held across a callback
    State mState = State::Stopped;
    // The application's objects, with the device's holds on them: one that stopped receiving
    // is never called again and leaves these lists at the next change or start.
    std::vector<Held<ITqStreamingChannelSource>> mSources;
    std::vector<Held<ITqSoftDeviceGEVEventSink>> mSinks;
    Held<ITqUserSetNotify> mUserSetNotify;
    // While the registers of a stream are built: the hold on its source, which the device's
    // own sinks of those registers (they call the source) keep to.
    HoldPtr mOwnGuard;
    uint32_t mUserSetCount = 0;
    bool mTcp = false, mRtp = false;
    std::atomic<bool> mTimestamping{true};

    DeviceInfo mInfo;
    DeviceStatistics mStats;
    MessageChannel mMessages;
    RegisterMap mMap;
    std::atomic<bool> mLive{false};

    mutable std::mutex mXmlMutex;
    bool mHaveXml = false;
    std::string mXml;

    // Users of the server hold it shared; it stops only once they are done, and takes no new
    // ones meanwhile (a callback on the server's own thread must not wait for the stop).
    mutable std::shared_mutex mServerMutex;
    std::unique_ptr<gev::GvcpServer> mServer;
    std::atomic<bool> mServerClosing{false};
    std::vector<std::unique_ptr<StreamEngine>> mStreams;
    // Engines of earlier runs, stopped: the sinks of registers handed out then still name them.
    std::vector<std::unique_ptr<StreamEngine>> mOldStreams;
    std::vector<std::unique_ptr<FnSink>> mOwnSinks;
    // The factories of every start, closed after their callbacks: a factory kept by the
    // application answers TQ_STATE_ERROR instead of pointing at freed memory.
    std::vector<std::unique_ptr<RegisterFactory>> mRegisterFactories;
    std::vector<std::unique_ptr<GenApiFactory>> mFeatureFactories;
    std::vector<Register *> mPersisted;        // registers saved and loaded by user sets
    std::vector<std::pair<std::string, std::vector<uint8_t>>> mDefaults;   // set 0
    std::vector<std::map<std::string, std::vector<uint8_t>>> mUserSets;     // sets 1..n
    std::atomic<bool> mTLLocked{false};
    std::recursive_mutex mUserSetMutex;

    uint32_t mIp = 0x7F000001;
    uint8_t mMac[6] = {0, 0, 0, 0, 0, 0};
    std::string mMacText;

    // ---- helpers ----
    std::vector<Held<ITqSoftDeviceGEVEventSink>> Sinks()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSinks;
    }

    template <typename F>
    void ForEachSink(F &&f)
    {
        for (const auto &s : Sinks())
            if (InCall in{s.hold})
                Guarded([&] { f(s.ptr); });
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

    Register *AddOwn(const std::string &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                     FnSink *aSink = nullptr, bool aPersist = false)
    {
        auto r = std::make_unique<Register>(aName, aAddress, aLength, aMode, aLength > 8, nullptr);
        Register *raw = r.get();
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

    FnSink *NewSink()
    {
        mOwnSinks.push_back(std::make_unique<FnSink>());
        return mOwnSinks.back().get();
    }

    TqResult Start(const TqString &aMac);
    TqResult Stop();
    void Teardown(bool aCallbacks);
    bool ResolveInterface(const std::string &aMac, TqResult &aError);
    void BuildBootstrapProxies();
    void BuildDeviceRegisters(std::vector<FeatureDef> &aFeatures, const std::vector<SourceFacts> &aFacts);
    void BuildStreamRegisters(std::vector<FeatureDef> &aFeatures, size_t aIndex, const SourceFacts &aFacts,
                              bool aSelector);
    void ExposeToServer(Register *aRegister);
    void UserSetCommand(bool aSave, uint32_t aIndex);
    void Notify(TqUserSetState aState, uint32_t aIndex);
};

// -- interface resolution --

bool TqSoftDeviceGEV::Impl::ResolveInterface(const std::string &aMacText, TqResult &aError)
{
    if (!ParseMac(aMacText, mMac))
    {
        aError = TqResult(TQ_INVALID_PARAMETER, TqString("invalid MAC address"));
        return false;
    }
    mMacText = FormatMac(mMac);
    bool allowOthers = std::getenv("KELO_SOFTDEVICE_ALLOW_NON_LOOPBACK") != nullptr &&
                       std::string(std::getenv("KELO_SOFTDEVICE_ALLOW_NON_LOOPBACK")) == "1";

    // The interface whose hardware address is the MAC; the loopback has 00:00:00:00:00:00.
    std::string ifName;
    bool zero = std::all_of(mMac, mMac + 6, [](uint8_t b) { return b == 0; });
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0)
    {
        for (struct ifaddrs *i = list; i; i = i->ifa_next)
        {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET)
                continue;
            auto *ll = reinterpret_cast<struct sockaddr_ll *>(i->ifa_addr);
            if (ll->sll_halen == 6 && std::memcmp(ll->sll_addr, mMac, 6) == 0 &&
                (zero ? (i->ifa_flags & IFF_LOOPBACK) != 0 : true))
            {
                ifName = i->ifa_name;
                break;
            }
        }
    }
    bool loopback = zero;
    uint32_t ifIp = 0;
    if (!ifName.empty() && list)
    {
        for (struct ifaddrs *i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && ifName == i->ifa_name)
            {
                ifIp = ntohl(reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
                loopback = loopback || (i->ifa_flags & IFF_LOOPBACK) != 0;
                break;
            }
    }
    if (list)
        freeifaddrs(list);
    if (!zero && ifName.empty())
    {
        aError = TqResult(TQ_NOT_FOUND, TqString("no network interface has this MAC address"));
        return false;
    }
    if (!loopback && !allowOthers)
    {
        aError = TqResult(TQ_NOT_SUPPORTED, TqString("the software device runs on the loopback interface only"));
        return false;
    }
    // The address on the loopback: 127.0.0.1 unless the environment names another one.
    mIp = loopback ? 0x7F000001 : ifIp;
    if (const char *env = std::getenv("KELO_SOFTDEVICE_ADDRESS"))
    {
        uint32_t ip = 0;
        if (!gev::parseIPv4(env, ip) || (!IsLoopback(ip) && !allowOthers))
        {
            aError = TqResult(TQ_INVALID_PARAMETER, TqString("KELO_SOFTDEVICE_ADDRESS is not a loopback address"));
            return false;
        }
        mIp = ip;
    }
    return true;
}

// -- registers --

void TqSoftDeviceGEV::Impl::ExposeToServer(Register *r)
{
    gev::Access access = r->Mode() == TqGenAccessModeReadOnly ? gev::kReadable
                       : r->Mode() == TqGenAccessModeWriteOnly ? gev::kWritable : gev::kReadWrite;
    gev::RegisterMap &m = mServer->registers();
    for (uint32_t off = 0; off + 4 <= r->GetLength(); off += 4)
    {
        uint32_t addr = r->GetAddress() + off;
        m.addRegister(
            addr, 0, access,
            [this, r, off](uint32_t, uint32_t &value, const gev::RequestContext &) -> uint16_t {
                DeviceThreadMark mark;
                // The application's map lock holds the control channel off, for a while; it is
                // not kept across the access, which may call sinks.
                if (!mMap.Lock(kControlLockWaitMs).IsOK())
                    return gev::kBusy;
                mMap.Release();
                uint32_t v = 0;
                TqResult res = r->ReadInt(v, off);
                if (!res.IsOK())
                    return gev::kAccessDenied;
                value = v;
                return gev::kSuccess;
            },
            [this, r, off](uint32_t, uint32_t value, const gev::RequestContext &) -> uint16_t {
                DeviceThreadMark mark;
                if (!mMap.Lock(kControlLockWaitMs).IsOK())
                    return gev::kBusy;
                mMap.Release();
                TqResult res = r->Write(value, off);
                if (res.IsOK())
                    return gev::kSuccess;
                return res.GetCode() == TQ_INVALID_PARAMETER ? gev::kInvalidParameter : gev::kAccessDenied;
            });
    }
}

// Python-side views of the bootstrap registers the application may look at or play the
// controller with; their bytes live in the server's map.
namespace {
class BootstrapSink : public ITqRegisterEventSink
{
public:
    BootstrapSink(TqSoftDeviceGEV::Impl *aDevice) : mDevice(aDevice) {}
    TqResult PreRead(ITqRegister *r) override;
    TqResult PreWrite(ITqRegister *r) override;
    TqSoftDeviceGEV::Impl *mDevice;
};
}  // namespace

TqResult BootstrapSink::PreRead(ITqRegister *r)
{
    auto *reg = static_cast<Register *>(r);
    std::vector<uint8_t> bytes(reg->GetLength());
    bool ok = mDevice->WithServer([&](gev::GvcpServer &s) {
        s.registers().getBytes(reg->GetAddress(), bytes.data(), bytes.size());
    });
    if (!ok)
        return TqResult(TQ_STATE_ERROR);
    reg->Poke(bytes.data(), uint32_t(bytes.size()));
    return TqResult(TQ_OK);
}

TqResult BootstrapSink::PreWrite(ITqRegister *r)
{
    auto *reg = static_cast<Register *>(r);
    std::vector<uint8_t> bytes = reg->Snapshot();
    uint16_t status = gev::kSuccess;
    bool ok = mDevice->WithServer([&](gev::GvcpServer &s) {
        gev::RequestContext ctx;
        ctx.local = true;
        if (bytes.size() == 4)
        {
            uint32_t v = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
            status = s.registers().writeRegister(reg->GetAddress(), v, ctx);
        }
        else
            status = s.registers().writeMemory(reg->GetAddress(), bytes.data(), bytes.size(), ctx);
    });
    if (!ok)
        return TqResult(TQ_STATE_ERROR);
    return status == gev::kSuccess ? TqResult(TQ_OK) : TqResult(TQ_GENERIC_ERROR);
}

void TqSoftDeviceGEV::Impl::BuildBootstrapProxies()
{
    auto sink = std::make_unique<BootstrapSink>(this);
    BootstrapSink *s = sink.get();
    // Kept with the device's own sinks so that it lives as long as the registers.
    struct Holder : FnSink
    {
        std::unique_ptr<BootstrapSink> inner;
    };
    auto holder = std::make_unique<Holder>();
    holder->inner = std::move(sink);
    mOwnSinks.push_back(std::move(holder));

    struct B { const char *name; uint32_t address; uint32_t length; TqGenAccessMode mode; };
    std::vector<B> list = {
        {"GevVersion", gev::reg::kVersion, 4, TqGenAccessModeReadOnly},
        {"GevDeviceMode", gev::reg::kDeviceMode, 4, TqGenAccessModeReadOnly},
        {"GevMACAddressHigh", gev::reg::kMacHigh, 4, TqGenAccessModeReadOnly},
        {"GevMACAddressLow", gev::reg::kMacLow, 4, TqGenAccessModeReadOnly},
        {"GevCurrentIPAddress", gev::reg::kCurrentIp, 4, TqGenAccessModeReadOnly},
        {"GevCurrentSubnetMask", gev::reg::kCurrentSubnet, 4, TqGenAccessModeReadOnly},
        {"GevCurrentDefaultGateway", gev::reg::kCurrentGateway, 4, TqGenAccessModeReadOnly},
        {"DeviceVendorName", gev::reg::kManufacturerName, 32, TqGenAccessModeReadOnly},
        {"DeviceModelName", gev::reg::kModelName, 32, TqGenAccessModeReadOnly},
        {"DeviceVersion", gev::reg::kDeviceVersion, 32, TqGenAccessModeReadOnly},
        {"DeviceManufacturerInfo", gev::reg::kManufacturerInfo, 48, TqGenAccessModeReadOnly},
        {"DeviceSerialNumber", gev::reg::kSerialNumber, 16, TqGenAccessModeReadOnly},
        {"DeviceUserID", gev::reg::kUserName, 16, TqGenAccessModeReadWrite},
        {"GevFirstURL", gev::reg::kFirstUrl, 512, TqGenAccessModeReadOnly},
        {"GevNumberOfStreamChannels", gev::reg::kNumStreamChannels, 4, TqGenAccessModeReadOnly},
        {"GevGVCPCapability", gev::reg::kGvcpCapability, 4, TqGenAccessModeReadOnly},
        {"GevHeartbeatTimeout", gev::reg::kHeartbeatTimeout, 4, TqGenAccessModeReadWrite},
        {"GevCCP", gev::reg::kCcp, 4, TqGenAccessModeReadWrite},
        {"GevMCPHostPort", gev::reg::kMcp, 4, TqGenAccessModeReadWrite},
        {"GevMCDA", gev::reg::kMcda, 4, TqGenAccessModeReadWrite},
        {"GevMCTT", gev::reg::kMctt, 4, TqGenAccessModeReadWrite},
        {"GevMCRC", gev::reg::kMcrc, 4, TqGenAccessModeReadWrite},
    };
    for (size_t i = 0; i < std::max<size_t>(1, mStreams.size()); ++i)
    {
        static const char *names[][4] = {{"GevSCPHostPort0", "GevSCPSPacketSize0", "GevSCPD0", "GevSCDA0"},
                                         {"GevSCPHostPort1", "GevSCPSPacketSize1", "GevSCPD1", "GevSCDA1"},
                                         {"GevSCPHostPort2", "GevSCPSPacketSize2", "GevSCPD2", "GevSCDA2"},
                                         {"GevSCPHostPort3", "GevSCPSPacketSize3", "GevSCPD3", "GevSCDA3"}};
        unsigned ch = unsigned(i);
        list.push_back({names[i][0], gev::reg::scp(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][1], gev::reg::scps(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][2], gev::reg::scpd(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][3], gev::reg::scda(ch), 4, TqGenAccessModeReadWrite});
    }
    for (const B &b : list)
    {
        auto r = std::make_unique<Register>(b.name, b.address, b.length, b.mode, b.length > 8, nullptr);
        r->AddEventSink(s);
        mMap.Add(std::move(r));
    }
}

void TqSoftDeviceGEV::Impl::BuildDeviceRegisters(std::vector<FeatureDef> &aFeatures,
                                                 const std::vector<SourceFacts> &aFacts)
{
    // Identity, from the bootstrap strings.
    struct S { const char *name; uint32_t address; uint32_t length; TqGenAccessMode mode; const char *tip; };
    const S strings[] = {
        {"DeviceVendorName", gev::reg::kManufacturerName, 32, TqGenAccessModeReadOnly, "Name of the manufacturer."},
        {"DeviceModelName", gev::reg::kModelName, 32, TqGenAccessModeReadOnly, "Model of the device."},
        {"DeviceVersion", gev::reg::kDeviceVersion, 32, TqGenAccessModeReadOnly, "Version of the device."},
        {"DeviceManufacturerInfo", gev::reg::kManufacturerInfo, 48, TqGenAccessModeReadOnly, "Manufacturer information."},
        {"DeviceSerialNumber", gev::reg::kSerialNumber, 16, TqGenAccessModeReadOnly, "Serial number of the device."},
        {"DeviceUserID", gev::reg::kUserName, 16, TqGenAccessModeReadWrite, "User-programmable device identifier."},
        {"DeviceFirmwareVersion", kFirmwareAddress, 32, TqGenAccessModeReadOnly, "Firmware version of the device."},
    };
    for (const S &s : strings)
    {
        FeatureDef f = Feature(FeatureKind::String, s.name, "DeviceControl");
        OnRegister(f, s.address, s.length, s.mode);
        f.toolTip = s.tip;
        aFeatures.push_back(f);
    }
    // The firmware version is a device register outside the bootstrap block.
    {
        FnSink *sink = NewSink();
        sink->preRead = [this](ITqRegister *r) {
            static_cast<Register *>(r)->Write(TqString(mInfo.Firmware().c_str()));
            return TqResult(TQ_OK);
        };
        Register *r = AddOwn("DeviceFirmwareVersion", kFirmwareAddress, 32, TqGenAccessModeReadOnly, sink);
        if (r)
            r->Write(TqString(mInfo.Firmware().c_str()));
    }

    // Device reset: notifies the sinks; the registers stay as they are.
    {
        FnSink *sink = NewSink();
        sink->postWrite = [this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
                ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnDeviceResetFull(mSelf); });
        };
        AddOwn("DeviceReset", kDeviceBase + 0x00, 4, TqGenAccessModeWriteOnly, sink);
        FeatureDef f = Feature(FeatureKind::Command, "DeviceReset", "DeviceControl");
        OnRegister(f, kDeviceBase + 0x00, 4, TqGenAccessModeWriteOnly);
        f.toolTip = "Resets the device.";
        f.visibility = TqGenVisibilityGuru;
        aFeatures.push_back(f);
    }
    // Locks the transport-layer parameters while streaming.
    {
        FnSink *sink = NewSink();
        sink->preRead = [this](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(mTLLocked ? 1 : 0);
            return TqResult(TQ_OK);
        };
        sink->postWrite = [this](ITqRegister *r) { mTLLocked = static_cast<Register *>(r)->PeekInt() != 0; };
        AddOwn("TLParamsLocked", kDeviceBase + 0x04, 4, TqGenAccessModeReadWrite, sink);
        FeatureDef f = Feature(FeatureKind::Integer, "TLParamsLocked", "TransportLayerControl");
        OnRegister(f, kDeviceBase + 0x04, 4, TqGenAccessModeReadWrite);
        f.hasMin = f.hasMax = true;
        f.intMin = 0;
        f.intMax = 1;
        f.visibility = TqGenVisibilityInvisible;
        aFeatures.push_back(f);
    }
    // User sets.
    if (mUserSetCount > 0)
    {
        Register *selector = AddOwn("UserSetSelector", kDeviceBase + 0x10, 4, TqGenAccessModeReadWrite);
        FnSink *selSink = NewSink();
        uint32_t count = mUserSetCount;
        selSink->preWrite = [count](ITqRegister *r) {
            return static_cast<Register *>(r)->PeekInt() <= count ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER);
        };
        if (selector)
            selector->AddEventSink(selSink);
        FnSink *load = NewSink();
        load->postWrite = [this, selector](ITqRegister *) { UserSetCommand(false, selector->PeekInt()); };
        FnSink *save = NewSink();
        save->preWrite = [selector](ITqRegister *) {
            // The default set is the factory's: it cannot be overwritten.
            return selector->PeekInt() == 0 ? TqResult(TQ_INVALID_PARAMETER) : TqResult(TQ_OK);
        };
        save->postWrite = [this, selector](ITqRegister *) { UserSetCommand(true, selector->PeekInt()); };
        AddOwn("UserSetLoad", kDeviceBase + 0x14, 4, TqGenAccessModeWriteOnly, load);
        AddOwn("UserSetSave", kDeviceBase + 0x18, 4, TqGenAccessModeWriteOnly, save);
        FnSink *defSink = NewSink();
        defSink->preWrite = selSink->preWrite;
        AddOwn("UserSetDefault", kDeviceBase + 0x1C, 4, TqGenAccessModeReadWrite, defSink);

        FeatureDef sel = Feature(FeatureKind::Enumeration, "UserSetSelector", "UserSetControl");
        OnRegister(sel, kDeviceBase + 0x10, 4, TqGenAccessModeReadWrite);
        EnumEntryDef e;
        e.name = "Default";
        e.value = 0;
        e.nameSpace = TqGenNameSpaceStandard;
        sel.entries.push_back(e);
        for (uint32_t i = 1; i <= mUserSetCount; ++i)
        {
            e.name = "UserSet" + std::to_string(i);
            e.value = i;
            sel.entries.push_back(e);
        }
        sel.selected = {"UserSetLoad", "UserSetSave"};
        aFeatures.push_back(sel);
        FeatureDef l = Feature(FeatureKind::Command, "UserSetLoad", "UserSetControl");
        OnRegister(l, kDeviceBase + 0x14, 4, TqGenAccessModeWriteOnly);
        aFeatures.push_back(l);
        FeatureDef s = Feature(FeatureKind::Command, "UserSetSave", "UserSetControl");
        OnRegister(s, kDeviceBase + 0x18, 4, TqGenAccessModeWriteOnly);
        aFeatures.push_back(s);
        FeatureDef d = sel;
        d.name = "UserSetDefault";
        d.selected.clear();
        OnRegister(d, kDeviceBase + 0x1C, 4, TqGenAccessModeReadWrite);
        aFeatures.push_back(d);
        mUserSets.resize(std::max<size_t>(mUserSets.size(), mUserSetCount));
    }
    // Several streams share their features through SourceSelector.
    bool selector = aFacts.size() > 1;
    if (selector)
    {
        FnSink *sink = NewSink();
        size_t n = aFacts.size();
        sink->preWrite = [n](ITqRegister *r) {
            return static_cast<Register *>(r)->PeekInt() < n ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER);
        };
        AddOwn("SourceSelector", kDeviceBase + 0x20, 4, TqGenAccessModeReadWrite, sink);
        FeatureDef f = Feature(FeatureKind::Enumeration, "SourceSelector", "ImageFormatControl");
        OnRegister(f, kDeviceBase + 0x20, 4, TqGenAccessModeReadWrite);
        for (size_t i = 0; i < n; ++i)
        {
            EnumEntryDef e;
            e.name = "Source" + std::to_string(i);
            e.value = uint32_t(i);
            e.nameSpace = TqGenNameSpaceStandard;
            f.entries.push_back(e);
        }
        aFeatures.push_back(f);
    }
    for (size_t i = 0; i < aFacts.size(); ++i)
        BuildStreamRegisters(aFeatures, i, aFacts[i], selector);
    if (selector)
    {
        // The selector selects every per-stream feature.
        for (FeatureDef &f : aFeatures)
            if (f.name == "SourceSelector")
                for (const FeatureDef &g : aFeatures)
                    if (!g.indexSelector.empty() && g.kind != FeatureKind::Integer)
                        f.selected.push_back(g.name);
    }
}

void TqSoftDeviceGEV::Impl::BuildStreamRegisters(std::vector<FeatureDef> &aFeatures, size_t aIndex,
                                                 const SourceFacts &aFacts, bool aSelector)
{
    StreamEngine *engine = mStreams[aIndex].get();
    ITqStreamingChannelSource *src = engine->Source();
    // The sinks made here call the source: they keep to the device's hold on it.
    mOwnGuard = engine->SourceHold();
    struct ClearGuard
    {
        HoldPtr &guard;
        ~ClearGuard() { guard.reset(); }
    } clearGuard{mOwnGuard};
    uint32_t base = kStreamBase + kStreamStride * uint32_t(aIndex);
    bool first = aIndex == 0;
    auto feature = [&](FeatureDef f) {
        if (aSelector)
        {
            f.indexSelector = "SourceSelector";
            f.indexOffset = kStreamStride;
        }
        if (first)
            aFeatures.push_back(f);
    };
    auto acquiringGuard = [engine, this]() {
        return engine->Acquiring() || mTLLocked ? TqResult(TQ_STATE_ERROR, TqString("locked while streaming"))
                                                : TqResult(TQ_OK);
    };

    struct Geometry { const char *name; uint32_t offset; int which; };
    const Geometry geometry[] = {{"Width", 0x00, 0}, {"Height", 0x04, 1}, {"OffsetX", 0x08, 2}, {"OffsetY", 0x0C, 3}};
    for (const Geometry &g : geometry)
    {
        FnSink *sink = NewSink();
        int which = g.which;
        sink->preRead = [src, which](ITqRegister *r) {
            uint32_t v = which == 0 ? src->GetWidth() : which == 1 ? src->GetHeight()
                       : which == 2 ? src->GetOffsetX() : src->GetOffsetY();
            static_cast<Register *>(r)->PokeInt(v);
            return TqResult(TQ_OK);
        };
        sink->preWrite = [src, which, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            if (which < 2)
            {
                uint32_t mn = 0, mx = 0, inc = 1;
                if (which == 0)
                    src->GetWidthInfo(mn, mx, inc);
                else
                    src->GetHeightInfo(mn, mx, inc);
                if (inc == 0)
                    inc = 1;
                if (v < mn || v > mx || (v - mn) % inc != 0)
                    return TqResult(TQ_INVALID_PARAMETER, TqString("value out of range"));
            }
            return which == 0 ? src->SetWidth(v) : which == 1 ? src->SetHeight(v)
                 : which == 2 ? src->SetOffsetX(v) : src->SetOffsetY(v);
        };
        AddOwn(std::string(g.name) + (aIndex ? std::to_string(aIndex) : ""), base + g.offset, 4,
               TqGenAccessModeReadWrite, sink, true);
        FeatureDef f = Feature(FeatureKind::Integer, g.name, "ImageFormatControl");
        OnRegister(f, base + g.offset, 4, TqGenAccessModeReadWrite);
        f.pIsLocked = "TLParamsLocked";
        f.hasMin = f.hasMax = f.hasInc = true;
        if (which == 0)
        {
            f.intMin = aFacts.wMin; f.intMax = aFacts.wMax; f.intInc = aFacts.wInc ? aFacts.wInc : 1;
            f.toolTip = "Width of the image in pixels.";
        }
        else if (which == 1)
        {
            f.intMin = aFacts.hMin; f.intMax = aFacts.hMax; f.intInc = aFacts.hInc ? aFacts.hInc : 1;
            f.toolTip = "Height of the image in pixels.";
        }
        else
        {
            f.intMin = 0;
            f.intMax = which == 2 ? aFacts.wMax : aFacts.hMax;
            f.intInc = 1;
            f.toolTip = which == 2 ? "Horizontal offset of the image." : "Vertical offset of the image.";
        }
        f.unit = "px";
        feature(f);
    }
    // Sensor size, from the geometry limits.
    {
        AddOwn("WidthMax" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x40, 4, TqGenAccessModeReadOnly);
        AddOwn("HeightMax" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x44, 4, TqGenAccessModeReadOnly);
        Register *wm = mMap.Find(base + 0x40), *hm = mMap.Find(base + 0x44);
        if (wm) wm->PokeInt(aFacts.wMax);
        if (hm) hm->PokeInt(aFacts.hMax);
        FeatureDef w = Feature(FeatureKind::Integer, "WidthMax", "ImageFormatControl");
        OnRegister(w, base + 0x40, 4, TqGenAccessModeReadOnly);
        feature(w);
        FeatureDef h = Feature(FeatureKind::Integer, "HeightMax", "ImageFormatControl");
        OnRegister(h, base + 0x44, 4, TqGenAccessModeReadOnly);
        feature(h);
        FeatureDef sw = Feature(FeatureKind::Integer, "SensorWidth", "ImageFormatControl");
        OnRegister(sw, base + 0x40, 4, TqGenAccessModeReadOnly);
        feature(sw);
        FeatureDef sh = Feature(FeatureKind::Integer, "SensorHeight", "ImageFormatControl");
        OnRegister(sh, base + 0x44, 4, TqGenAccessModeReadOnly);
        feature(sh);
    }
    // Pixel format.
    {
        FnSink *sink = NewSink();
        std::vector<uint32_t> pixels = aFacts.pixels;
        sink->preRead = [src](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(uint32_t(src->GetPixelType()));
            return TqResult(TQ_OK);
        };
        sink->preWrite = [src, pixels, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            if (std::find(pixels.begin(), pixels.end(), v) == pixels.end())
                return TqResult(TQ_INVALID_PARAMETER, TqString("unsupported pixel format"));
            return src->SetPixelType(TqPixelType(int32_t(v)));
        };
        AddOwn("PixelFormat" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x10, 4,
               TqGenAccessModeReadWrite, sink, true);
        FeatureDef f = Feature(FeatureKind::Enumeration, "PixelFormat", "ImageFormatControl");
        OnRegister(f, base + 0x10, 4, TqGenAccessModeReadWrite);
        f.pIsLocked = "TLParamsLocked";
        f.toolTip = "Format of the pixels.";
        std::set<std::string> seen;
        for (uint32_t p : pixels)
        {
            EnumEntryDef e;
            const char *n = PixelName(p);
            char buf[32];
            std::snprintf(buf, sizeof buf, "Pixel%08X", p);
            e.name = n ? n : buf;
            if (!seen.insert(e.name).second)
                continue;
            e.value = p;
            e.nameSpace = n ? TqGenNameSpaceStandard : TqGenNameSpaceCustom;
            f.entries.push_back(e);
        }
        feature(f);
    }
    // Payload size: the source's, or computed from the geometry and the chunks.
    {
        FnSink *sink = NewSink();
        sink->preRead = [src](ITqRegister *r) {
            uint32_t size = src->GetPayloadSize();
            if (size == 0)
            {
                uint64_t bits = uint64_t(src->GetWidth()) * src->GetHeight() * PixelBits(uint32_t(src->GetPixelType()));
                uint64_t bytes = (bits + 7) / 8;
                // With chunks, the image data carries its own chunk tag (id and length) before
                // the chunks, each with its tag.
                if (src->GetChunkModeActive())
                    bytes += TQ_CHUNK_TAG_SIZE + src->GetChunksSize();
                size = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
            }
            static_cast<Register *>(r)->PokeInt(size);
            return TqResult(TQ_OK);
        };
        AddOwn("PayloadSize" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x14, 4,
               TqGenAccessModeReadOnly, sink);
        FeatureDef f = Feature(FeatureKind::Integer, "PayloadSize", "TransportLayerControl");
        OnRegister(f, base + 0x14, 4, TqGenAccessModeReadOnly);
        f.toolTip = "Bytes of one block of the stream.";
        feature(f);
    }
    // Acquisition. These sinks use the engine only (it keeps to the hold itself), and the
    // device-wide TL lock must follow a stop also after the source left: no guard.
    {
        HoldPtr guard;
        guard.swap(mOwnGuard);
        struct Restore
        {
            HoldPtr &to, &from;
            ~Restore() { to.swap(from); }
        } restore{mOwnGuard, guard};
        FnSink *mode = NewSink();
        mode->preWrite = [acquiringGuard](ITqRegister *r) {
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            if (v != 1 && v != 2)
                return TqResult(TQ_INVALID_PARAMETER);
            return acquiringGuard();
        };
        mode->postWrite = [engine](ITqRegister *r) { engine->SetSingleFrame(static_cast<Register *>(r)->PeekInt() == 2); };
        Register *m = AddOwn("AcquisitionMode" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x18, 4,
                             TqGenAccessModeReadWrite, mode, true);
        if (m)
            m->PokeInt(1);
        FeatureDef f = Feature(FeatureKind::Enumeration, "AcquisitionMode", "AcquisitionControl");
        OnRegister(f, base + 0x18, 4, TqGenAccessModeReadWrite);
        EnumEntryDef c; c.name = "Continuous"; c.value = 1; c.nameSpace = TqGenNameSpaceStandard;
        EnumEntryDef s; s.name = "SingleFrame"; s.value = 2; s.nameSpace = TqGenNameSpaceStandard;
        f.entries = {c, s};
        feature(f);

        FnSink *start = NewSink();
        start->postWrite = [engine, this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
            {
                mTLLocked = true;
                engine->StartAcquisition();
            }
        };
        AddOwn("AcquisitionStart" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x1C, 4,
               TqGenAccessModeWriteOnly, start);
        FeatureDef a = Feature(FeatureKind::Command, "AcquisitionStart", "AcquisitionControl");
        OnRegister(a, base + 0x1C, 4, TqGenAccessModeWriteOnly);
        feature(a);

        FnSink *stop = NewSink();
        stop->postWrite = [engine, this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
            {
                engine->StopAcquisition();
                bool any = false;
                for (auto &s : mStreams)
                    any = any || s->Acquiring();
                mTLLocked = any;
            }
        };
        AddOwn("AcquisitionStop" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x20, 4,
               TqGenAccessModeWriteOnly, stop);
        FeatureDef b = Feature(FeatureKind::Command, "AcquisitionStop", "AcquisitionControl");
        OnRegister(b, base + 0x20, 4, TqGenAccessModeWriteOnly);
        feature(b);
    }
    // Scan type.
    {
        Register *r = AddOwn("DeviceScanType" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x24, 4,
                             TqGenAccessModeReadOnly);
        if (r)
            r->PokeInt(uint32_t(aFacts.scanType));
        FeatureDef f = Feature(FeatureKind::Enumeration, "DeviceScanType", "DeviceControl");
        OnRegister(f, base + 0x24, 4, TqGenAccessModeReadOnly);
        EnumEntryDef a; a.name = "Areascan"; a.value = 0; a.nameSpace = TqGenNameSpaceStandard;
        EnumEntryDef l; l.name = "Linescan"; l.value = 1; l.nameSpace = TqGenNameSpaceStandard;
        f.entries = {a, l};
        feature(f);
    }
    // Chunks, when the source has any.
    if (!aFacts.chunks.empty())
    {
        FnSink *active = NewSink();
        active->preRead = [src](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(src->GetChunkModeActive() ? 1 : 0);
            return TqResult(TQ_OK);
        };
        active->preWrite = [src, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            return src->SetChunkModeActive(static_cast<Register *>(r)->PeekInt() != 0);
        };
        AddOwn("ChunkModeActive" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x28, 4,
               TqGenAccessModeReadWrite, active, true);
        FeatureDef f = Feature(FeatureKind::Boolean, "ChunkModeActive", "ChunkDataControl");
        OnRegister(f, base + 0x28, 4, TqGenAccessModeReadWrite);
        feature(f);

        std::vector<std::pair<uint32_t, std::string>> chunks = aFacts.chunks;
        FnSink *selSink = NewSink();
        selSink->preWrite = [chunks](ITqRegister *r) {
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            for (auto &c : chunks)
                if (c.first == v)
                    return TqResult(TQ_OK);
            return TqResult(TQ_INVALID_PARAMETER);
        };
        Register *sel = AddOwn("ChunkSelector" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x2C, 4,
                               TqGenAccessModeReadWrite, selSink);
        if (sel)
            sel->PokeInt(chunks.front().first);
        FeatureDef s = Feature(FeatureKind::Enumeration, "ChunkSelector", "ChunkDataControl");
        OnRegister(s, base + 0x2C, 4, TqGenAccessModeReadWrite);
        std::set<std::string> seen;
        for (auto &c : chunks)
        {
            EnumEntryDef e;
            e.name = IsValidFeatureName(c.second) ? c.second : "Chunk" + std::to_string(c.first);
            if (!seen.insert(e.name).second)
                continue;
            e.value = c.first;
            f.nameSpace = TqGenNameSpaceStandard;
            s.entries.push_back(e);
        }
        s.selected = {"ChunkEnable"};
        feature(s);

        FnSink *enable = NewSink();
        enable->preRead = [src, sel](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(src->GetChunkEnable(sel ? sel->PeekInt() : 0) ? 1 : 0);
            return TqResult(TQ_OK);
        };
        enable->preWrite = [src, sel](ITqRegister *r) {
            return src->SetChunkEnable(sel ? sel->PeekInt() : 0, static_cast<Register *>(r)->PeekInt() != 0);
        };
        AddOwn("ChunkEnable" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x30, 4,
               TqGenAccessModeReadWrite, enable);
        FeatureDef e = Feature(FeatureKind::Boolean, "ChunkEnable", "ChunkDataControl");
        OnRegister(e, base + 0x30, 4, TqGenAccessModeReadWrite);
        feature(e);
    }
}

// -- user sets --

void TqSoftDeviceGEV::Impl::Notify(TqUserSetState aState, uint32_t aIndex)
{
    Held<ITqUserSetNotify> notify;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        notify = mUserSetNotify;
    }
    if (!notify.ptr)
        return;
    if (InCall in{notify.hold})
        Guarded([&] { notify.ptr->UserSetStateNotify(aState, aIndex); });
}

void TqSoftDeviceGEV::Impl::UserSetCommand(bool aSave, uint32_t aIndex)
{
    if (aIndex > mUserSetCount || (aSave && aIndex == 0))
        return;
    // One save or load at a time; the same thread may nest one from a callback.
    std::lock_guard<std::recursive_mutex> userSets(mUserSetMutex);
    Notify(aSave ? TqUserSetStateSaveStart : TqUserSetStateLoadStart, aIndex);
    std::map<std::string, std::vector<uint8_t>> defaults;
    for (auto &d : mDefaults)
        defaults[d.first] = d.second;
    std::map<std::string, std::vector<uint8_t>> &values = aIndex == 0 ? defaults : mUserSets[aIndex - 1];
    UserSetStore store(values, aSave);
    for (Register *r : mPersisted)
    {
        bool handled = false;
        for (const auto &sink : r->Sinks())
        {
            TqResult res(TQ_NOT_IMPLEMENTED);
            if (InCall in{sink.hold})
                Guarded([&] { res = sink.ptr->Persist(r, &store); });
            if (res.GetCode() != TQ_NOT_IMPLEMENTED)
                handled = true;
        }
        if (handled)
            continue;
        std::string key = r->Name();
        if (aSave)
        {
            std::vector<uint8_t> bytes(r->GetLength());
            if (r->ReadBytes(bytes.data(), uint32_t(bytes.size())).IsOK())
                values[key] = bytes;
        }
        else
        {
            auto it = values.find(key);
            if (it != values.end())
                r->Write(it->second.data(), uint32_t(it->second.size()));
        }
    }
    Notify(aSave ? TqUserSetStateSaveCompleted : TqUserSetStateLoadCompleted, aIndex);
}

// -- start and stop --

TqResult TqSoftDeviceGEV::Impl::Start(const TqString &aMac)
{
    std::vector<ITqStreamingChannelSource *> sources;
    std::vector<HoldPtr> sourceHolds;
    std::vector<ITqSoftDeviceGEVEventSink *> sinks;
    std::vector<HoldPtr> sinkHolds;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mState != State::Stopped)
            return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
        mState = State::Starting;
        // Sources and sinks that stopped receiving are not part of this run.
        PruneGone();
        for (const auto &s : mSources)
        {
            sources.push_back(s.ptr);
            sourceHolds.push_back(s.hold);
        }
        for (const auto &s : mSinks)
        {
            sinks.push_back(s.ptr);
            sinkHolds.push_back(s.hold);
        }
    }
    auto fail = [&](const TqResult &aResult) {
        for (auto &f : mRegisterFactories)
            f->Close();
        for (auto &f : mFeatureFactories)
            f->Close();
        Teardown(false);
        std::lock_guard<std::mutex> lock(mMutex);
        mState = State::Stopped;
        return aResult;
    };

    TqResult error;
    if (!ResolveInterface(aMac.ToUtf8(), error))
        return fail(error);

    // The parts a callback may ask for are live from here on.
    // The device's own sinks of earlier runs stay: registers handed out then still name them.
    mInfo.Freeze(false);
    mPersisted.clear();
    mMap.Clear();
    RetireStreams();
    mTLLocked = false;
    for (size_t i = 0; i < sources.size(); ++i)
        mStreams.push_back(std::make_unique<StreamEngine>(unsigned(i), sources[i], sourceHolds[i]));

    gev::ServerConfig cfg;
    cfg.ip = mIp;
    cfg.identity.mac = {mMac[0], mMac[1], mMac[2], mMac[3], mMac[4], mMac[5]};
    cfg.identity.ip = mIp;
    cfg.identity.subnet = 0xFF000000;
    cfg.identity.manufacturer = mInfo.Manufacturer();
    cfg.identity.model = mInfo.Model();
    cfg.identity.deviceVersion = mInfo.Version();
    cfg.identity.manufacturerInfo = mInfo.ManufacturerInfo();
    cfg.identity.serial = mInfo.Serial();
    cfg.streamChannels = unsigned(std::max<size_t>(1, sources.size()));
    cfg.xmlFileName = "KeloVirtualDevice.xml";
    if (const char *port = std::getenv("KELO_SOFTDEVICE_GVCP_PORT"))
        cfg.port = uint16_t(std::atoi(port));
    {
        auto server = std::make_unique<gev::GvcpServer>();
        server->configure(cfg);
        std::unique_lock<std::shared_mutex> lock(mServerMutex);
        mServer = std::move(server);
        mServerClosing = false;
    }
    mStats.Reset();
    mMap.SetLive(true);
    mLive = true;
    BuildBootstrapProxies();

    // What the sources are.
    std::vector<SourceFacts> facts(sources.size());
    bool callbackFailed = false;
    for (size_t i = 0; i < sources.size() && !callbackFailed; ++i)
    {
        ITqStreamingChannelSource *s = sources[i];
        SourceFacts &f = facts[i];
        InCall in(sourceHolds[i]);   // a source that leaves meanwhile waits for these questions
        if (!in)
            continue;
        callbackFailed = !Guarded([&] {
            f.width = s->GetWidth();
            f.height = s->GetHeight();
            f.offsetX = s->GetOffsetX();
            f.offsetY = s->GetOffsetY();
            f.pixel = uint32_t(s->GetPixelType());
            s->GetWidthInfo(f.wMin, f.wMax, f.wInc);
            s->GetHeightInfo(f.hMin, f.hMax, f.hInc);
            for (int k = 0; k < kMaxEnumeration; ++k)
            {
                TqPixelType p = TqPixelUndefined;
                if (!s->GetSupportedPixelType(k, p).IsOK())
                    break;
                if (std::find(f.pixels.begin(), f.pixels.end(), uint32_t(p)) == f.pixels.end())
                    f.pixels.push_back(uint32_t(p));
            }
            if (std::find(f.pixels.begin(), f.pixels.end(), f.pixel) == f.pixels.end())
                f.pixels.insert(f.pixels.begin(), f.pixel);
            for (int k = 0; k < kMaxEnumeration; ++k)
            {
                uint32_t id = 0;
                TqString name;
                if (!s->GetSupportedChunk(k, id, name).IsOK())
                    break;
                f.chunks.emplace_back(id, name.ToUtf8());
            }
            f.scanType = int(s->GetScanType());
            if (f.wMax < f.wMin) f.wMax = f.wMin;
            if (f.hMax < f.hMin) f.hMax = f.hMin;
        });
    }
    if (callbackFailed)
        return fail(TqResult(TQ_GENERIC_ERROR, TqString("a channel source failed while the device started")));

    std::vector<FeatureDef> deviceFeatures;
    BuildDeviceRegisters(deviceFeatures, facts);

    // Custom registers, then custom features: the sinks first, then the sources.
    mRegisterFactories.push_back(std::make_unique<RegisterFactory>(mMap));
    RegisterFactory &registerFactory = *mRegisterFactories.back();
    for (size_t i = 0; i < sinks.size(); ++i)
    {
        ITqSoftDeviceGEVEventSink *s = sinks[i];
        InCall in(sinkHolds[i]);   // one that stopped receiving meanwhile is skipped
        if (!in)
            continue;
        callbackFailed = !Guarded([&] { s->OnCreateCustomRegisters(mSelf, &registerFactory); });
        if (callbackFailed)
            break;
    }
    for (size_t i = 0; i < sources.size() && !callbackFailed; ++i)
        if (InCall in{sourceHolds[i]})
            callbackFailed = !Guarded([&] { sources[i]->CreateRegisters(&mMap, &registerFactory); });
    registerFactory.Close();
    for (Register *r : registerFactory.Made())
        if (r->IsWritable() && r->IsReadable())
            mPersisted.push_back(r);
    if (callbackFailed)
        return fail(TqResult(TQ_GENERIC_ERROR, TqString("a register creation callback failed")));

    std::set<std::string> deviceNames;
    for (const FeatureDef &f : deviceFeatures)
        deviceNames.insert(f.name);
    mFeatureFactories.push_back(std::make_unique<GenApiFactory>(deviceNames));
    GenApiFactory &featureFactory = *mFeatureFactories.back();
    for (size_t i = 0; i < sinks.size(); ++i)
    {
        ITqSoftDeviceGEVEventSink *s = sinks[i];
        InCall in(sinkHolds[i]);
        if (!in)
            continue;
        callbackFailed = !Guarded([&] { s->OnCreateCustomGenApiFeatures(mSelf, &featureFactory); });
        if (callbackFailed)
            break;
    }
    for (size_t i = 0; i < sources.size() && !callbackFailed; ++i)
    {
        // With several streams, a feature that each source makes is one feature on SourceSelector.
        featureFactory.SetSource(sources.size() > 1 ? int(i) : -1);
        if (InCall in{sourceHolds[i]})
            callbackFailed = !Guarded([&] { sources[i]->CreateGenApiFeatures(&mMap, &featureFactory); });
    }
    featureFactory.SetSource(-1);
    featureFactory.Close();
    if (!featureFactory.Conflict().empty())
        return fail(TqResult(TQ_INVALID_PARAMETER, TqString(featureFactory.Conflict().c_str())));
    if (callbackFailed)
        return fail(TqResult(TQ_GENERIC_ERROR, TqString("a feature creation callback failed")));
    // Features locked while streaming refuse writes of their register then.
    {
        FnSink *tlSink = NewSink();
        tlSink->preWrite = [this](ITqRegister *) {
            return mTLLocked ? TqResult(TQ_STATE_ERROR, TqString("locked while streaming")) : TqResult(TQ_OK);
        };
        for (const FeatureDef &f : featureFactory.Features())
            if (f.tlLocked && f.hasRegister && f.port == "Device")
                if (Register *r = mMap.Find(f.address))
                    r->AddEventSink(tlSink);
    }

    // The XML, kept also when a later step fails.
    XmlHeader header;
    header.vendorName = mInfo.Manufacturer();
    header.modelName = mInfo.Model();
    header.toolTip = mInfo.ManufacturerInfo();
    mInfo.Versions(header.major, header.minor, header.subMinor, header.productGuid, header.versionGuid);
    std::string xml;
    TqResult xmlResult = GenerateXml(header, deviceFeatures, &featureFactory, xml);
    mInfo.Freeze(true);
    if (!xmlResult.IsOK())
        return fail(xmlResult);
    {
        std::lock_guard<std::mutex> lock(mXmlMutex);
        mXml = xml;
        mHaveXml = true;
    }

    // The defaults of the user sets are the values right after creation.
    mDefaults.clear();
    for (Register *r : mPersisted)
    {
        std::vector<uint8_t> bytes(r->GetLength());
        if (r->ReadBytes(bytes.data(), uint32_t(bytes.size())).IsOK())
            mDefaults.emplace_back(r->Name(), bytes);
    }

    // Serve the device registers through GVCP. Only Start and Teardown change mServer, and
    // they do not overlap, so the server is used here without its lock (a failure below tears
    // down, which takes that lock).
    {
        for (Register *r : mMap.All())
            if (r->GetAddress() >= kDeviceBase)
                ExposeToServer(r);
        mServer->registers().setString(kFirmwareAddress, 32, mInfo.Firmware());
        mServer->setXml(xml, cfg.xmlFileName, false);
    }

    // Buffers and stream threads.
    for (auto &engine : mStreams)
        engine->AllocateBuffers();
    {
        gev::GvcpServer *server = mServer.get();
        for (auto &engine : mStreams)
        {
            if (!engine->Sender().open(mIp, 0))
                return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the stream socket")));
            server->attachStreamSender(engine->Channel(), &engine->Sender());
            engine->StartThread([server] { return server->timestamp(); }, [this] { return mTimestamping.load(); });
        }
        server->onStreamDestination([this](unsigned aChannel, const gev::Endpoint &aDest) {
            DeviceThreadMark mark;
            if (aChannel >= mStreams.size())
                return;
            StreamEngine *engine = mStreams[aChannel].get();
            // Streams go to loopback only (unless the device itself runs elsewhere).
            if (aDest.port != 0 && !IsLoopback(aDest.ip) && IsLoopback(mIp))
            {
                engine->Sender().setDestination(gev::Endpoint{});
                engine->Close();
                return;
            }
            engine->SetDestination(aDest.ip, aDest.port);
        });
        server->onControl([this](gev::ControlEvent aEvent, const gev::Endpoint &aFrom) {
            DeviceThreadMark mark;
            if (aEvent == gev::ControlEvent::kAcquired)
            {
                uint32_t ccp = 0;
                WithServer([&](gev::GvcpServer &s) { ccp = s.registers().get32(gev::reg::kCcp); });
                TqAccessType type = (ccp & gev::kCcpExclusive) ? TqAccessExclusive : TqAccessControl;
                std::string ip = gev::formatIPv4(aFrom.ip);
                ForEachSink([&](ITqSoftDeviceGEVEventSink *s) {
                    s->OnApplicationConnect(mSelf, TqString(ip.c_str()), aFrom.port, type);
                });
            }
            else
            {
                // The application is gone: its streams stop.
                for (auto &e : mStreams)
                    e->StopAcquisition();
                mTLLocked = false;
                ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnApplicationDisconnect(mSelf); });
            }
        });
        server->onForceIp([this](const gev::ForceIpCommand &) {
            DeviceThreadMark mark;
            ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnDeviceResetNetwork(mSelf); });
        });
        if (!server->start())
            return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the GVCP socket")));
    }

    std::string ip = gev::formatIPv4(mIp);
    ForEachSink([&](ITqSoftDeviceGEVEventSink *s) {
        s->OnControlChannelStart(mSelf, TqString(mMacText.c_str()), TqString(ip.c_str()), TqString("255.0.0.0"),
                                 TqString("0.0.0.0"), gev::kGvcpPort);
    });
    std::lock_guard<std::mutex> lock(mMutex);
    mState = State::Running;
    return TqResult(TQ_OK);
}

void TqSoftDeviceGEV::Impl::Teardown(bool aCallbacks)
{
    for (auto &e : mStreams)
        e->StopAcquisition();
    mServerClosing = true;
    {
        std::unique_lock<std::shared_mutex> lock(mServerMutex);   // waits for the users in flight
    }
    if (mServer)
        mServer->stop();
    for (auto &e : mStreams)
    {
        e->StopThread();
        if (aCallbacks)
            e->Close();
        e->Sender().close();
        e->FreeBuffers();
    }
    mLive = false;
    mMap.SetLive(false);
    mMap.Clear();
    mInfo.Freeze(false);
    if (aCallbacks)
        ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnControlChannelStop(mSelf); });
    {
        std::unique_lock<std::shared_mutex> lock(mServerMutex);
        mServer.reset();
    }
    RetireStreams();
}

TqResult TqSoftDeviceGEV::Impl::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mState != State::Running)
            return TqResult(TQ_STATE_ERROR, TqString("the device is not running"));
        if (tDeviceThread > 0)
            return TqResult(TQ_STATE_ERROR, TqString("Stop cannot be called from a device callback"));
        mState = State::Stopping;
    }
    Teardown(true);
    std::lock_guard<std::mutex> lock(mMutex);
    mState = State::Stopped;
    return TqResult(TQ_OK);
}

// ---- the public class -----------------------------------------------------------------------------

TqSoftDeviceGEV::TqSoftDeviceGEV() : mImpl(new Impl(this)) {}

TqSoftDeviceGEV::~TqSoftDeviceGEV()
{
    // The destructor stays noexcept: the device is deleted through ITqSoftDeviceGEV, whose
    // destructor is noexcept, and a destructor that lets anything out while the stack unwinds
    // ends the process. The one thing that cannot be swallowed is the forced unwind of a thread
    // that the application's runtime ends (a callback that reenters an interpreter shutting
    // down): rethrowing it here would terminate the process. So the stop of a running device,
    // with its callbacks, runs on a helper thread of its own and this thread only waits for it:
    // a forced unwind ends the helper, never this thread. A device left half stopped that way is
    // not freed (its threads may still use it); the process is ending anyway.
    bool running;
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        running = mImpl->mState == Impl::State::Running;
        if (running)
            mImpl->mState = Impl::State::Stopping;
    }
    if (!running)
    {
        delete mImpl;
        return;
    }
    Impl *impl = mImpl;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto teardown = [impl, done] {
        try
        {
            impl->Teardown(true);
        }
        catch (abi::__forced_unwind &)
        {
            throw;   // ends the helper thread only
        }
        catch (...)
        {
        }
        *done = true;
    };
    // From a device callback the stop runs here: the device's threads cannot be joined from
    // one of them (the helper would wait for this very thread). Only there can a forced unwind
    // still reach this destructor.
    bool inlineStop = tDeviceThread > 0;
    if (!inlineStop)
    {
        try
        {
            std::thread helper(teardown);
            helper.join();
        }
        catch (std::system_error &)
        {
            inlineStop = !*done;   // no thread could be made
        }
    }
    if (inlineStop)
    {
        // Callbacks are caught where they are made; what could still leave is a failure of
        // the device's own bookkeeping (memory), which is dropped.
        try
        {
            impl->Teardown(true);
            *done = true;
        }
        catch (std::exception &)
        {
        }
    }
    if (*done)
        delete impl;
}

TqResult TqSoftDeviceGEV::AddStream(ITqStreamingChannelSource *aSource)
{
    if (aSource == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no source"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &v = mImpl->mSources;
    if (v.size() >= kMaxStreams)
        return TqResult(TQ_NOT_SUPPORTED, TqString("the device has the most streams it can have"));
    if (std::find_if(v.begin(), v.end(), [aSource](const auto &h) { return h.ptr == aSource; }) != v.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the source was added already"));
    Held<ITqStreamingChannelSource> held = MakeHeld(HoldKind::Source, aSource);
    if (!held.hold)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    v.push_back(std::move(held));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetUserSetCount(uint32_t aCount)
{
    if (aCount > kMaxUserSets)
        return TqResult(TQ_INVALID_PARAMETER, TqString("at most 256 user sets"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->mUserSetCount = aCount;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetUserSetNotify(ITqUserSetNotify *aNotify)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mUserSetNotify = {};
    if (aNotify)
    {
        mImpl->mUserSetNotify = MakeHeld(HoldKind::UserSetNotify, aNotify);
        if (!mImpl->mUserSetNotify.hold)
        {
            mImpl->mUserSetNotify = {};
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
        }
    }
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetTCPTransportEnabled(bool aEnabled)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mTcp = aEnabled;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetRTPProtocolEnabled(bool aEnabled)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mRtp = aEnabled;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetActionHandler(TqVirtualDeviceLib::IActionHandler *aHandler)
{
    // Action commands are counted by the control channel; no handler is offered.
    if (aHandler != nullptr)
        return TqResult(TQ_NOT_SUPPORTED, TqString("action handlers are not supported"));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::RegisterEventSink(ITqSoftDeviceGEVEventSink *aSink)
{
    if (aSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no sink"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &s = mImpl->mSinks;
    if (std::find_if(s.begin(), s.end(), [aSink](const auto &h) { return h.ptr == aSink; }) != s.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the sink is registered already"));
    Held<ITqSoftDeviceGEVEventSink> held = MakeHeld(HoldKind::DeviceSink, aSink);
    if (!held.hold)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    s.push_back(std::move(held));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::UnregisterEventSink(ITqSoftDeviceGEVEventSink *aSink)
{
    if (aSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no sink"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &s = mImpl->mSinks;
    auto it = std::find_if(s.begin(), s.end(), [aSink](const auto &h) { return h.ptr == aSink; });
    if (it == s.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the sink is not registered"));
    s.erase(it);
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::Start(const TqString &aMACAddress)
{
    try
    {
        return mImpl->Start(aMACAddress);
    }
    catch (abi::__forced_unwind &)
    {
        throw;   // a thread ended by the interpreter must unwind
    }
    catch (...)
    {
        return TqResult(TQ_GENERIC_ERROR, TqString("the device could not start"));
    }
}

TqResult TqSoftDeviceGEV::Stop()
{
    try
    {
        return mImpl->Stop();
    }
    catch (abi::__forced_unwind &)
    {
        throw;   // a thread ended by the interpreter must unwind
    }
    catch (...)
    {
        return TqResult(TQ_GENERIC_ERROR, TqString("the device could not stop cleanly"));
    }
}

ITqSoftDeviceGEVInfo *TqSoftDeviceGEV::GetInfo() { return mImpl->mLive ? &mImpl->mInfo : nullptr; }
ITqRegisterMap *TqSoftDeviceGEV::GetRegisterMap() { return mImpl->mLive ? &mImpl->mMap : nullptr; }
ITqSoftDeviceGEVStatistics *TqSoftDeviceGEV::GetStatistics() { return mImpl->mLive ? &mImpl->mStats : nullptr; }
ITqMessageChannel *TqSoftDeviceGEV::GetMessagingChannel() { return mImpl->mLive ? &mImpl->mMessages : nullptr; }

TqResult TqSoftDeviceGEV::GetGenICamXMLFile(TqString &aXMLFile) const
{
    std::lock_guard<std::mutex> lock(mImpl->mXmlMutex);
    if (!mImpl->mHaveXml)
        return TqResult(TQ_STATE_ERROR, TqString("the device has no GenICam XML yet"));
    aXMLFile = TqString(mImpl->mXml.c_str());
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetStreamTimestamping(bool aEnabled)
{
    mImpl->mTimestamping = aEnabled;
    return TqResult(TQ_OK);
}
