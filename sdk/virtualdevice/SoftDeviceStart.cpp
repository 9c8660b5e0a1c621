// The software device's state machine: the interface it runs on, Start (sources, registers,
// features, XML, buffers, the GVCP server and the stream threads), Stop and the teardown.
#include "SoftDeviceImpl.h"

#include "gev/Constants.h"
#include "gev/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace kelo;
using namespace kelo::vd;

// -- interface resolution --

bool TqSoftDeviceGEV::Impl::ResolveInterface(const std::string &aMacText, TqResult &aError)
{
    // Fills mMac, which the interface search and the server's identity both use.
    if (!ParseMac(aMacText, mMac))
    {
        aError = TqResult(TQ_INVALID_PARAMETER, TqString("invalid MAC address"));
        return false;
    }
    mMacText = FormatMac(mMac);
    // Only the exact text 1 lifts the restriction; a value such as true leaves it in place.
    bool allowOthers = std::getenv("KELO_SOFTDEVICE_ALLOW_NON_LOOPBACK") != nullptr &&
                       std::string(std::getenv("KELO_SOFTDEVICE_ALLOW_NON_LOOPBACK")) == "1";

    // The interface whose hardware address is the MAC; the loopback has 00:00:00:00:00:00.
    std::string ifName;
    bool zero = std::all_of(mMac, mMac + 6, [](uint8_t b) { return b == 0; });
    struct ifaddrs *list = nullptr;
    // If the list cannot be read it stays null. The all-zero MAC still resolves to the loopback
    // then, while another MAC ends as not found.
    if (getifaddrs(&list) == 0)
    {
        for (struct ifaddrs *i = list; i; i = i->ifa_next)
        {
            // On Linux the hardware address is in the AF_PACKET entry of an interface. Entries
            // without an address are possible and have to be skipped.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET)
                continue;
            auto *ll = reinterpret_cast<struct sockaddr_ll *>(i->ifa_addr);
            // An all-zero address is not unique to the loopback, as other virtual interfaces can
            // report it too, so that case also requires the loopback flag.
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
        // The IPv4 address is in a separate entry with the same interface name, hence the second
        // pass. The first one found is used.
        for (struct ifaddrs *i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && ifName == i->ifa_name)
            {
                ifIp = ntohl(reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
                loopback = loopback || (i->ifa_flags & IFF_LOOPBACK) != 0;
                break;
            }
    }
    // The name was copied into a string, so nothing refers to the list after this.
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
    // Applied after the interface has been accepted, so it can replace the address but not rescue
    // a MAC that was refused. Text that does not parse is an error even when other interfaces are
    // allowed.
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

// -- start and stop --

TqResult TqSoftDeviceGEV::Impl::Start(const TqString &aMac)
{
    // Copies of the lists, filled under the mutex, let the callbacks below run without it. A hold
    // has the same index as its object, and a source's index is also its stream channel.
    std::vector<ITqStreamingChannelSource *> sources;
    std::vector<HoldPtr> sourceHolds;
    std::vector<ITqSoftDeviceGEVEventSink *> sinks;
    std::vector<HoldPtr> sinkHolds;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mState != State::Stopped)
            return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
        // Claimed under the same lock as the check, so a second Start running at the same time
        // finds Starting and is refused.
        mState = State::Starting;
        mRunRtp = mRtp;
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
    // The common way out of a failed start. The state becomes Stopped last, after the teardown, so
    // that a new Start cannot overlap with it. It works from any step, as Teardown copes with a
    // server that was never created.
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
    // These are plain pointers into mMap, so they are dropped together with the registers they
    // point to.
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
    // Without any source the device still presents one stream channel, for which
    // BuildBootstrapProxies makes the views.
    cfg.streamChannels = unsigned(std::max<size_t>(1, sources.size()));
    cfg.xmlFileName = "KeloVirtualDevice.xml";
    // A command that takes longer (an acquisition stop waits for the stream to drain) is
    // announced with PENDING_ACK to a controller that asked for it. The first announcement
    // must reach the controller well inside its answer time-out (100 ms and up), so it goes
    // out after 50 ms, and again every 50 ms while the command runs.
    cfg.pendingAckAfterMs = 50;
    if (const char *port = std::getenv("KELO_SOFTDEVICE_GVCP_PORT"))
        cfg.port = uint16_t(std::atoi(port));
    {
        // The server is configured before others can reach it, so the exclusive lock covers just
        // the swap. The closing flag is still set from the last teardown and has to be cleared, or
        // WithServer would keep refusing.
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
        // A source that is already gone keeps the default facts, and its slot remains so that the
        // later indexes still match.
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
            // Asks for index 0, 1, 2 and so on until the source answers with an error. The bound
            // of 256 ends the loop for a source that never does.
            for (int k = 0; k < kMaxEnumeration; ++k)
            {
                TqPixelType p = TqPixelUndefined;
                if (!s->GetSupportedPixelType(k, p).IsOK())
                    break;
                if (std::find(f.pixels.begin(), f.pixels.end(), uint32_t(p)) == f.pixels.end())
                    f.pixels.push_back(uint32_t(p));
            }
            // The current format must be among the choices. A source that lists A and B while it
            // delivers C gets the list C, A, B.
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
            // Keeps the range from being reversed: a minimum of 640 with a maximum of 0 becomes
            // 640 to 640.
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
        // The hold lasts for one pass of the loop, so an object that wants to leave waits for this
        // call and not for the whole start.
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
    // Closed before the result is looked at, so the factory is shut after a failed callback too.
    registerFactory.Close();
    // A user set has to read a value to save it and write it to load it, so registers that allow
    // just one of the two are left out.
    for (Register *r : registerFactory.Made())
        if (r->IsWritable() && r->IsReadable())
            mPersisted.push_back(r);
    if (callbackFailed)
        return fail(TqResult(TQ_GENERIC_ERROR, TqString("a register creation callback failed")));

    // The names taken by the device's own features are handed to the factory that the
    // application's callbacks use.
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
    // Ends the per-source mode set in the loop, whose last value would otherwise stay in the
    // factory.
    featureFactory.SetSource(-1);
    featureFactory.Close();
    // Looked at before callbackFailed, so when both apply the caller gets the more telling message
    // about the conflict.
    if (!featureFactory.Conflict().empty())
        return fail(TqResult(TQ_INVALID_PARAMETER, TqString(featureFactory.Conflict().c_str())));
    if (callbackFailed)
        return fail(TqResult(TQ_GENERIC_ERROR, TqString("a feature creation callback failed")));
    // Features locked while streaming refuse writes of their register then.
    {
        FnSink *tlSink = NewSink();
        // The flag is read at the time of each write, so one sink serves all these registers and
        // follows every lock and unlock.
        tlSink->preWrite = [this](ITqRegister *) {
            return mTLLocked ? TqResult(TQ_STATE_ERROR, TqString("locked while streaming")) : TqResult(TQ_OK);
        };
        // A feature qualifies when it has a register on the Device port. The sink goes to the
        // register found at that address, so other features sharing the register are locked with
        // it.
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
        // Stored only after the generation has succeeded, so a failure there leaves the XML of an
        // earlier start in place.
        std::lock_guard<std::mutex> lock(mXmlMutex);
        mXml = xml;
        mHaveXml = true;
    }

    // The defaults of the user sets are the values right after creation.
    mDefaults.clear();
    // The application's registers and the device's own persistent ones are both in this list. One
    // that cannot be read now gets no default value.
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
        // The views of the bootstrap registers lie below kDeviceBase and are skipped: their sinks
        // read from the server's map, which already holds the real registers.
        for (Register *r : mMap.All())
            if (r->GetAddress() >= kDeviceBase)
                ExposeToServer(r);
        mServer->registers().setString(kFirmwareAddress, 32, mInfo.Firmware());
        mServer->setXml(xml, cfg.xmlFileName, false);
    }

    // Buffers and stream threads.
    for (auto &engine : mStreams)
        engine->AllocateBuffers();
    // Comes before the streams because OpenRtp is given this announcer.
    if (mRunRtp && !mSap.Start(mIp))
        return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the socket of the stream announcements")));
    {
        // The stream threads take their timestamps through this plain pointer, so Teardown has to
        // end the threads before it destroys the server.
        gev::GvcpServer *server = mServer.get();
        for (auto &engine : mStreams)
        {
            if (!engine->Sender().open(mIp, 0))
                return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the stream socket")));
            if (mRunRtp && !engine->OpenRtp(mIp, &mSap, RtpSessionName(engine->Channel())))
                return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the RTP socket")));
            server->attachStreamSender(engine->Channel(), &engine->Sender());
            engine->StartThread([server] { return server->timestamp(); }, [this] { return mTimestamping.load(); });
        }
        server->onStreamDestination([this](unsigned aChannel, const gev::Endpoint &aDest) {
            DeviceThreadMark mark;
            // Needed with no sources as well: the server then offers channel 0 while mStreams is
            // empty.
            if (aChannel >= mStreams.size())
                return;
            StreamEngine *engine = mStreams[aChannel].get();
            // Streams go to loopback or to a multicast group (which a device on the loopback
            // reaches through the loopback alone), unless the device itself runs elsewhere.
            if (aDest.port != 0 && !IsLoopback(aDest.ip) && !IsMulticast(aDest.ip) && IsLoopback(mIp))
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
                // The event does not tell how control was taken, so the access type is read from
                // the control register. The exclusive bit decides; without it the type is plain
                // control.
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
                // Cleared after the streams have been told to stop and before the sinks are
                // called, so a sink that reacts to the disconnect finds the parameters unlocked.
                mTLLocked = false;
                ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnApplicationDisconnect(mSelf); });
            }
        });
        server->onForceIp([this](const gev::ForceIpCommand &) {
            DeviceThreadMark mark;
            ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnDeviceResetNetwork(mSelf); });
        });
        // Started last, when the registers, the XML and the handlers are in place, so a controller
        // cannot connect to a half-built device.
        if (!server->start())
            return fail(TqResult(TQ_NETWORK_ERROR, TqString("cannot open the GVCP socket")));
    }

    std::string ip = gev::formatIPv4(mIp);
    // The state is still Starting here and mMutex is free, so a sink may call back into the
    // device, but a Stop from this callback is refused because the device is not Running yet.
    ForEachSink([&](ITqSoftDeviceGEVEventSink *s) {
        s->OnControlChannelStart(mSelf, TqString(mMacText.c_str()), TqString(ip.c_str()), TqString("255.0.0.0"),
                                 TqString("0.0.0.0"), gev::kGvcpPort);
    });
    std::lock_guard<std::mutex> lock(mMutex);
    mState = State::Running;
    return TqResult(TQ_OK);
}

// Takes the run apart for both Stop and a failed Start; the latter passes false, so the sinks get
// no stop event for a control channel they were never told about. The order matters: acquisition,
// server, stream threads, then what those threads and the server's handlers were using.
void TqSoftDeviceGEV::Impl::Teardown(bool aCallbacks)
{
    for (auto &e : mStreams)
        e->StopAcquisition();
    mServerClosing = true;
    {
        // The flag above turns new users away, and taking the lock once waits for those already
        // inside. It is released before stop(), because a server callback that calls WithServer
        // would otherwise block on it while stop() waits for that callback.
        std::unique_lock<std::shared_mutex> lock(mServerMutex);   // waits for the users in flight
    }
    if (mServer)
        mServer->stop();
    for (auto &e : mStreams)
    {
        // The thread has to end first, as it uses the sockets and buffers released below.
        e->StopThread();
        if (aCallbacks)
            e->Close();
        e->Sender().close();
        e->CloseRtp();
        e->FreeBuffers();
    }
    // Follows the loop because the RTP streams closed there were opened with this announcer.
    mSap.Stop();
    mLive = false;
    mMap.SetLive(false);
    // Destroys the registers. The server's handlers point to them, so this must not come before
    // the server has stopped.
    mMap.Clear();
    mInfo.Freeze(false);
    if (aCallbacks)
        ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnControlChannelStop(mSelf); });
    {
        // A late caller of WithServer may still hold the lock while it looks at the closing flag,
        // so the pointer is cleared under the exclusive lock.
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
        // A callback runs on a thread that Teardown would wait for. Refusing here, before the
        // state changes, leaves the device running as before.
        if (tDeviceThread > 0)
            return TqResult(TQ_STATE_ERROR, TqString("Stop cannot be called from a device callback"));
        mState = State::Stopping;
    }
    // Runs without mMutex, since it calls sinks and waits for threads whose callbacks may need it.
    // The Stopping state keeps another Start or Stop out meanwhile.
    Teardown(true);
    std::lock_guard<std::mutex> lock(mMutex);
    mState = State::Stopped;
    return TqResult(TQ_OK);
}
