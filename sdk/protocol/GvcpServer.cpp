// GVCP server.
#include "gev/GvcpServer.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

#include "gev/Bytes.h"
#include "gev/GenicamUrl.h"
#include "gev/GvspSender.h"
#include "TqThreads.h"

namespace kelo::gev {

// Runs the device side of GVCP: a service thread receives commands, decodes them and answers them
// from a register map that holds the device's visible state. configure() builds that map and must
// come before start() and attachStreamSender(). Register writes take effect through hooks, which
// hand over control, restart the clock or pass new settings to the stream senders by way of
// updateStream(). One application at a time holds control, until it releases it or its heartbeat
// runs out, and both ways end in releaseControl(). While the server runs, stateMutex_ guards the
// controller and the sender list, pendingMutex_ the last command and its ack, and msgMutex_ the
// message socket. Events travel the other way, from the calling thread through sendMessage(),
// which waits for the host's ack.
GvcpServer::GvcpServer() = default;

// The threads capture this, so they have to be joined before the members they use are destroyed.
GvcpServer::~GvcpServer() { stop(); }

// Fills gaps in the configuration before the registers are built from it, so the map and cfg_
// agree on channel count and addresses.
void GvcpServer::configure(const ServerConfig& cfg) {
    cfg_ = cfg;
    if (cfg_.streamChannels > 16) cfg_.streamChannels = 16;
    if (cfg_.identity.ip == 0) cfg_.identity.ip = cfg_.ip;
    // Without a subnet mask the device reports 255.0.0.0.
    if (cfg_.identity.subnet == 0) cfg_.identity.subnet = 0xFF000000;
    startNs_ = monotonicNs();
    // Drops senders attached earlier, so attachStreamSender() has to be called after configure().
    senders_.assign(cfg_.streamChannels, nullptr);
    buildBootstrap();
    // Comes after buildBootstrap(), because it writes the two URL strings into the region created
    // there.
    setXml(cfg_.xml, cfg_.xmlFileName, cfg_.zipXml);
}


// The whole range is added as readable first; what a host may write is then opened register by
// register, with a hook where a write has an effect. A hook that returns kHandled has already
// stored whatever should remain, while onlyController returns kSuccess without storing anything.
void GvcpServer::buildBootstrap() {
    RegisterMap& m = map_;
    const DeviceIdentity& id = cfg_.identity;
    // With no stream channels the region still spans one channel's registers.
    uint32_t end = reg::kStreamChannelBase + reg::kStreamChannelStride * (cfg_.streamChannels ? cfg_.streamChannels : 1);
    m.addRegion(0, end, kReadable, "bootstrap");
    // The major version goes in the upper half: 2.1 is stored as 0x00020001.
    m.set32(reg::kVersion, uint32_t(id.versionMajor) << 16 | id.versionMinor);
    m.set32(reg::kDeviceMode, id.deviceMode);
    // The first two MAC bytes go in the low half of this register and the other four in the next
    // one. A MAC that starts with 00:11 gives 0x0011 here.
    m.set32(reg::kMacHigh, uint32_t(id.mac[0]) << 8 | id.mac[1]);
    m.set32(reg::kMacLow, load32(&id.mac[2]));
    m.set32(reg::kSupportedIpConfig, id.supportedIpConfig);
    m.addRegister(reg::kCurrentIpConfig, id.currentIpConfig, kReadWrite);
    m.set32(reg::kCurrentIp, id.ip);
    m.set32(reg::kCurrentSubnet, id.subnet);
    m.set32(reg::kCurrentGateway, id.gateway);
    m.setString(reg::kManufacturerName, 32, id.manufacturer);
    m.setString(reg::kModelName, 32, id.model);
    m.setString(reg::kDeviceVersion, 32, id.deviceVersion);
    m.setString(reg::kManufacturerInfo, 48, id.manufacturerInfo);
    m.setString(reg::kSerialNumber, 16, id.serial);
    // The user name is the one identity string a host may change, so its four words are made
    // writable.
    for (uint32_t a = reg::kUserName; a < reg::kUserName + 16; a += 4) m.setAccess(a, kReadWrite);
    m.setString(reg::kUserName, 16, id.userName);
    m.set32(reg::kNumInterfaces, 1);
    m.addRegister(reg::kPersistentIp, 0, kReadWrite);
    m.addRegister(reg::kPersistentSubnet, 0, kReadWrite);
    m.addRegister(reg::kPersistentGateway, 0, kReadWrite);
    m.set32(reg::kLinkSpeed, 1000);
    m.set32(reg::kNumMessageChannels, 1);
    m.set32(reg::kNumStreamChannels, cfg_.streamChannels);
    // Without the action capability the device reports no action signals and the key registers are
    // not added as writable.
    bool actions = (cfg_.gvcpCapability & cap::kAction) != 0;
    m.set32(reg::kNumActionSignals, actions ? 1 : 0);
    if (actions) {
        // The device key is write-only: knowing it lets anybody trigger actions.
        m.addRegister(reg::kActionDeviceKey, 0, kWritable);
        m.addRegion(reg::kActionGroupKey0, 0x10, kReadWrite, "action");
    }
    m.set32(reg::kNumActiveLinks, 1);
    m.set32(reg::kGvspCapability, kGvspCapScsp | kGvspCap16BitBlockId);
    m.set32(reg::kMessageCapability, 0x80000000u);
    m.set32(reg::kGvcpCapability, cfg_.gvcpCapability);
    defaultHeartbeatMs_ = std::max<uint32_t>(cfg_.heartbeatTimeoutMs, kMinHeartbeatMs);
    m.addRegister(reg::kHeartbeatTimeout, defaultHeartbeatMs_, kReadWrite, nullptr,
                  [this](uint32_t, uint32_t v, const RequestContext& ctx) -> uint16_t {
                      // While nobody holds control, any host may write this. hasController() locks
                      // stateMutex_, which is not recursive, so register writes that run hooks
                      // must not be made with that mutex held.
                      if (!ctx.local && hasController() && !ctx.controller) return kAccessDenied;
                      // The standard's lower bound: a shorter time-out would drop healthy sessions.
                      v = std::max(v, kMinHeartbeatMs);
                      // The device's own setting is its default; a host's value lasts until
                      // control ends.
                      if (ctx.local) defaultHeartbeatMs_ = v;
                      map_.set32(reg::kHeartbeatTimeout, v);
                      return kHandled;
                  });
    m.set32(reg::kTimestampFreqHigh, uint32_t(cfg_.timestampFrequency >> 32));
    m.set32(reg::kTimestampFreqLow, uint32_t(cfg_.timestampFrequency));
    m.addRegister(reg::kTimestampControl, 0, kWritable, nullptr,
                  [this](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
                      // Bit 0 restarts the clock and bit 1 latches the time. The restart comes
                      // first, so writing 3 latches a value close to zero.
                      if (v & 1) startNs_ = monotonicNs();
                      if (v & 2) {
                          // Read once and then split, so that both halves belong to the same
                          // instant.
                          uint64_t t = timestamp();
                          map_.set32(reg::kTimestampValueHigh, uint32_t(t >> 32));
                          map_.set32(reg::kTimestampValueLow, uint32_t(t));
                      }
                      return kHandled;
                  });
    m.set32(reg::kDiscoveryAckDelay, 0);
    m.addRegister(reg::kGvcpConfig, 0, kReadWrite, nullptr,
                  [this](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
                      // Heartbeat disable is not offered: keep that bit clear.
                      map_.set32(reg::kGvcpConfig, v & ~kGvcpCfgHeartbeatDisable);
                      return kHandled;
                  });
    // Four times the interval at which pendingLoop() sends, so a host waiting this long does not
    // give up between two PENDING_ACKs. 200 ms gives 800; with pending acks off it reads 1000.
    m.set32(reg::kPendingTimeout, cfg_.pendingAckAfterMs ? cfg_.pendingAckAfterMs * 4 : 1000);
    m.addRegister(reg::kControlSwitchoverKey, 0, kWritable);
    m.addRegister(reg::kGvspConfig, 0, kReadWrite, nullptr,
                  [this](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
                      // Only the block id bit is kept; other bits written by a host read back as
                      // 0.
                      map_.set32(reg::kGvspConfig, v & kGvspCfg64BitBlockId);
                      // The id width applies to the whole device, so each channel's sender has to
                      // be told.
                      for (unsigned i = 0; i < cfg_.streamChannels; ++i) updateStream(i);
                      return kHandled;
                  });
    m.addRegister(reg::kCcp, 0, kReadWrite, nullptr,
                  [this](uint32_t, uint32_t v, const RequestContext& ctx) { return writeCcp(v, ctx); });
    m.set32(reg::kPrimaryAppPort, 0);
    m.set32(reg::kPrimaryAppIp, 0);
    // Shared by the message and stream channel hooks. It is stricter than deniedWrite(): these
    // registers are refused even while nobody holds control, so a host has to take control before
    // it opens a channel.
    auto onlyController = [](uint32_t, uint32_t, const RequestContext& ctx) -> uint16_t {
        // Destinations are honoured only from the application that holds control.
        if (ctx.local || ctx.controller) return kSuccess;
        return kAccessDenied;
    };
    m.addRegister(reg::kMcp, 0, kReadWrite, nullptr, onlyController);
    m.addRegister(reg::kMcda, 0, kReadWrite, nullptr, onlyController);
    m.addRegister(reg::kMctt, 300, kReadWrite, nullptr, onlyController);
    m.addRegister(reg::kMcrc, 2, kReadWrite, nullptr, onlyController);
    m.set32(reg::kMcsp, 0);
    for (unsigned i = 0; i < cfg_.streamChannels; ++i) {
        auto streamHook = [this, i, onlyController](uint32_t a, uint32_t v, const RequestContext& ctx) -> uint16_t {
            uint16_t st = onlyController(a, v, ctx);
            if (st != kSuccess) return st;
            // Stored before updateStream(), which reads its settings back from the map and would
            // otherwise pass on the old value.
            map_.set32(a, v);
            updateStream(i);
            return kHandled;
        };
        m.addRegister(reg::scp(i), 0, kReadWrite, nullptr, streamHook);
        m.addRegister(reg::scps(i), cfg_.defaultPacketSize, kReadWrite, nullptr,
                      [this, i, onlyController](uint32_t a, uint32_t v, const RequestContext& ctx) -> uint16_t {
                          uint16_t st = onlyController(a, v, ctx);
                          if (st != kSuccess) return st;
                          uint32_t size = v & kScpsSizeMask;
                          // Refused before anything is stored, so the previous packet size stays
                          // in force.
                          if (size < kMinPacketSize) return kInvalidParameter;
                          // The test packet bit is a trigger and not a setting, so it is left out
                          // of the stored value.
                          map_.set32(a, v & ~kScpsFireTestPacket);
                          // The sender gets the new size before the test packet goes out, so the
                          // test uses the size just written.
                          updateStream(i);
                          if (v & kScpsFireTestPacket) {
                              GvspSender* s;
                              {
                                  // The lock covers only the copy of the pointer, so stateMutex_
                                  // is not held during the send.
                                  std::lock_guard<std::mutex> lock(stateMutex_);
                                  s = senders_[i];
                              }
                              // With no sender attached the write still succeeds, but no test
                              // packet is sent.
                              if (s) s->sendTestPacket();
                          }
                          return kHandled;
                      });
        m.addRegister(reg::scpd(i), 0, kReadWrite, nullptr, streamHook);
        m.addRegister(reg::scda(i), 0, kReadWrite, nullptr, streamHook);
        m.set32(reg::scsp(i), 0);
        m.set32(reg::scc(i), kSccMultiPart | kSccExtendedChunk);
        m.addRegister(reg::sccfg(i), 0, kReadWrite, nullptr,
                      [this, i](uint32_t a, uint32_t v, const RequestContext&) -> uint16_t {
                          // Bits outside these three are dropped from the stored value.
                          map_.set32(a, v & (kSccMultiPart | kSccLargeLeaderTrailer | kSccExtendedChunk));
                          updateStream(i);
                          return kHandled;
                      });
    }
}

// Decides who holds control. A remote write is a switchover by another application, a first
// acquisition, a renewal by the current controller or a release. State changes under the lock; the
// release and the callback follow after it.
uint16_t GvcpServer::writeCcp(uint32_t v, const RequestContext& ctx) {
    bool wantControl = (v & (kCcpControl | kCcpExclusive)) != 0;
    // Gets a value only where notify is set, and is read only then.
    ControlEvent ev;
    Endpoint who = ctx.from;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (ctx.local) {
            // A local write changes the register alone. It neither starts nor ends a session.
            map_.set32(reg::kCcp, v);
            return kHandled;
        }
        if (hasController_ && !(ctx.from == controller_)) {
            // Another application holds control: only a switchover with the right key passes.
            uint32_t cur = map_.get32(reg::kCcp);
            uint32_t key = map_.get32(reg::kControlSwitchoverKey);
            // The current controller must have enabled switchover, and the key must stand in the
            // upper 16 bits of the value: with a key register of 0x1234, v has to look like
            // 0x1234xxxx. A key register of 0 refuses every switchover.
            bool switchover = (cur & kCcpSwitchoverEnable) && wantControl && key != 0 &&
                              (v >> 16) == (key & 0xFFFF);
            if (!switchover) return kAccessDenied;
            controller_ = ctx.from;
            lastControllerMs_ = monotonicMs();
            // Only the three mode bits are stored, which keeps the key out of a register that
            // other hosts can read.
            map_.set32(reg::kCcp, v & 0x7);
            ev = ControlEvent::kAcquired;
            notify = true;
            counters_.sessionsOpened++;
        } else if (wantControl) {
            // A controller writing again only changes its mode and renews its heartbeat. No new
            // session is counted and no event is raised.
            if (!hasController_) {
                hasController_ = true;
                controller_ = ctx.from;
                ev = ControlEvent::kAcquired;
                notify = true;
                counters_.sessionsOpened++;
                map_.set32(reg::kPrimaryAppPort, ctx.from.port);
                map_.set32(reg::kPrimaryAppIp, ctx.from.ip);
            }
            lastControllerMs_ = monotonicMs();
            map_.set32(reg::kCcp, v & 0x7);
        } else {
            // Giving up control that nobody holds is accepted and changes nothing else.
            if (!hasController_) { map_.set32(reg::kCcp, 0); return kHandled; }
        }
    }
    // With a session open, only its controller gets this far, since other hosts were refused
    // above. releaseControl() locks stateMutex_ itself, so the call has to stand outside the
    // block.
    if (!wantControl) {
        releaseControl(ControlEvent::kReleased);
        return kHandled;
    }
    // Called without the lock, so the callback may ask hasController() or controller().
    if (notify && controlCb_) controlCb_(ev, who);
    return kHandled;
}

// The common end of a session, for a release as well as a lost heartbeat. If nobody holds control
// it returns at once, so a second call neither counts nor reports the session again.
void GvcpServer::releaseControl(ControlEvent why) {
    Endpoint who;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!hasController_) return;
        // Copied before it is cleared, because the callback at the end still reports who held
        // control.
        who = controller_;
        hasController_ = false;
        controller_ = Endpoint{};
        counters_.sessionsClosed++;
        if (why == ControlEvent::kHeartbeatExpired) counters_.heartbeatFailures++;
    }
    // Without a controller the device stops sending: close the channels it opened. The heartbeat
    // time-out goes back to the default, so that a value a host planted (a stranger may write it
    // while nobody holds control) never outlives the session that followed.
    map_.set32(reg::kCcp, 0);
    map_.set32(reg::kHeartbeatTimeout, defaultHeartbeatMs_);
    map_.set32(reg::kPrimaryAppPort, 0);
    map_.set32(reg::kPrimaryAppIp, 0);
    map_.set32(reg::kMcp, 0);
    map_.set32(reg::kMcda, 0);
    for (unsigned i = 0; i < cfg_.streamChannels; ++i) {
        // A port of 0 closes the channel. The register is cleared first, since updateStream()
        // takes the destination from it.
        map_.set32(reg::scp(i), 0);
        updateStream(i);
    }
    if (controlCb_) controlCb_(why, who);
}

bool GvcpServer::hasController() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return hasController_;
}

Endpoint GvcpServer::controller() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return controller_;
}

// Time since the last reset, in ticks of the configured frequency.
uint64_t GvcpServer::timestamp() const {
    uint64_t ns = monotonicNs() - startNs_;
    if (cfg_.timestampFrequency == 1000000000ull) return ns;
    // The product needs 128 bits: at 125 MHz it grows by 1.25e17 per second and would overflow 64
    // bits after about 147 seconds.
    return uint64_t((unsigned __int128)ns * cfg_.timestampFrequency / 1000000000ull);
}

// Replaces the device description and both URLs that point to it. Empty content leaves no region
// and blank URLs.
void GvcpServer::setXml(const std::string& xml, const std::string& fileName, bool zip) {
    std::string content = zip ? zipSingleFile(fileName, xml) : xml;
    std::string name = fileName;
    if (zip) {
        size_t dot = name.rfind('.');
        // The extension after the last dot is replaced, so camera.xml becomes camera.zip; a name
        // without a dot just gets .zip added.
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
    }
    // The old region goes first, as the new file uses the same address and may differ in size.
    map_.removeRegion(cfg_.xmlAddress);
    std::string url;
    if (!content.empty()) {
        // Rounded up to whole words, because READMEM accepts only multiples of 4. A file of 1001
        // bytes gets a region of 1004, while the URL still gives 1001.
        uint32_t size = uint32_t((content.size() + 3) & ~size_t(3));
        map_.addRegion(cfg_.xmlAddress, size, kReadable, "xml");
        map_.setBytes(cfg_.xmlAddress, content.data(), content.size());
        url = formatLocalUrl(name, cfg_.xmlAddress, content.size());
    }
    map_.setString(reg::kFirstUrl, reg::kUrlSize, url);
    map_.setString(reg::kSecondUrl, reg::kUrlSize, url);
}

// A null sender detaches the channel and its source port reads 0. The pointer is kept and not
// owned, so a sender must be detached before it is destroyed.
void GvcpServer::attachStreamSender(unsigned channel, GvspSender* sender) {
    if (channel >= cfg_.streamChannels) return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        senders_[channel] = sender;
    }
    map_.set32(reg::scsp(channel), sender ? sender->sourcePort() : 0);
    if (sender) sender->setChannel(uint16_t(channel));
    // A host may have set up the channel before a sender existed, so the current registers are
    // passed on now.
    updateStream(channel);
}

// Reads all settings of a channel from the registers and hands them to its sender, whichever one
// changed. Callers must have stored the new value first and must not hold stateMutex_.
void GvcpServer::updateStream(unsigned i) {
    if (i >= cfg_.streamChannels) return;
    uint32_t port = map_.get32(reg::scp(i)) & 0xFFFF;
    Endpoint dest{map_.get32(reg::scda(i)), uint16_t(port)};
    // A destination without an address gets port 0 too, so a half-configured channel looks closed.
    if (dest.ip == 0) dest.port = 0;
    GvspSender* s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = senders_[i];
    }
    if (s) {
        s->setPacketSize(map_.get32(reg::scps(i)) & kScpsSizeMask);
        s->setExtendedIds((map_.get32(reg::kGvspConfig) & kGvspCfg64BitBlockId) != 0);
        uint64_t delay = map_.get32(reg::scpd(i));
        // Converts ticks to nanoseconds: at 125 MHz a delay of 1000 ticks becomes 8000 ns. The
        // test avoids a division by zero.
        s->setPacketDelayNs(cfg_.timestampFrequency ? delay * 1000000000ull / cfg_.timestampFrequency : 0);
        // Set last, when packet size, id width and delay are already in place.
        s->setDestination(dest);
    }
    // Runs even when no sender is attached, so the application still learns of the destination.
    if (streamCb_) streamCb_(i, dest);
}

Endpoint GvcpServer::controlEndpoint() const { return ctrl_.local(); }

// The channel counts as open only once the host has set both port and address; the two writes may
// come in either order.
bool GvcpServer::messageChannelOpen() const {
    return (map_.get32(reg::kMcp) & 0xFFFF) != 0 && map_.get32(reg::kMcda) != 0;
}

// ---- Service thread ------------------------------------------------------------------------------
bool GvcpServer::start() {
    // Calling start() on a running server does nothing and reports success.
    if (running_) return true;
    if (!ctrl_.open(cfg_.ip, cfg_.port, false, true)) return false;
    // Read back from the socket, because a configured port of 0 lets the system choose one.
    uint16_t port = ctrl_.local().port;
    if (cfg_.listenBroadcast) {
        // Several devices on one host share the broadcast port: address reuse. Failure to get it
        // only loses broadcast discovery, not unicast access.
        bcast_.open(0xFFFFFFFF, port, true, true);
    }
    bool msgOpen;
    {
        std::lock_guard<std::mutex> lock(msgMutex_);
        msgOpen = msg_.open(cfg_.ip, 0);
    }
    // Undoes the sockets opened so far, so a failed start leaves nothing open and can be repeated.
    if (!msgOpen) { ctrl_.close(); bcast_.close(); return false; }
    map_.set32(reg::kMcsp, msg_.local().port);
    // Cleared before the threads start; after an earlier stop() their loops would otherwise end at
    // once.
    stop_ = false;
    running_ = true;
    thread_ = TqThreads::Start("tq-gvcp-server", [this] { serviceLoop(); });
    if (cfg_.pendingAckAfterMs) pendingThread_ = TqThreads::Start("tq-gvcp-pending", [this] { pendingLoop(); });
    return true;
}

// The first call from the service thread only sets stop_. running_ stays true, so a later call
// gets past the first line and does the joining and closing.
void GvcpServer::stop() {
    if (!running_) return;
    stop_ = true;
    // From a hook or callback on the service thread: the thread ends after this command; the
    // sockets close when stop() is called again from another thread (or by the destructor).
    if (thread_.get_id() == std::this_thread::get_id()) return;
    {
        // pendingLoop() tests stop_ and starts to wait under this mutex, so taking it here means
        // the wake-up cannot fall between the two.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pendingCv_.notify_all();
    }
    // Both threads are joined before the sockets close, because they send and receive on them.
    if (thread_.joinable()) thread_.join();
    if (pendingThread_.joinable()) pendingThread_.join();
    ctrl_.close();
    bcast_.close();
    {
        // An event transaction on another thread holds msgMutex_ while it uses the socket; it
        // sees stop_ and ends within one wait slice.
        std::lock_guard<std::mutex> lock(msgMutex_);
        msg_.close();
    }
    running_ = false;
}

void GvcpServer::serviceLoop() {
    std::vector<uint8_t> buf(2048);
    pollfd fds[2];
    while (!stop_) {
        int n = 0;
        // Fetched on each pass, since a FORCEIP command may have replaced the control socket.
        fds[n++] = pollfd{ctrl_.fd(), POLLIN, 0};
        if (bcast_.isOpen()) fds[n++] = pollfd{bcast_.fd(), POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ and an expired heartbeat when no packets
        // arrive.
        int r = ::poll(fds, nfds_t(n), 50);
        if (r > 0) {
            for (int k = 0; k < n; ++k) {
                if (!(fds[k].revents & POLLIN)) continue;
                UdpSocket& s = (k == 0) ? ctrl_ : bcast_;
                Endpoint from;
                long got = s.receiveFrom(buf.data(), buf.size(), from, 0);
                // A result of -2 is counted as a malformed packet; other results that are not
                // positive are skipped.
                if (got == -2) { counters_.malformed++; continue; }
                if (got > 0) handle(buf.data(), size_t(got), from, k != 0);
            }
        }
        // Runs after the packets are handled, so a command that just arrived renews the session
        // before its age is judged.
        checkHeartbeat();
    }
}

void GvcpServer::checkHeartbeat() {
    // The result is carried out of the lock, because releaseControl() takes the same mutex.
    bool expired = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (hasController_) {
            uint32_t timeout = map_.get32(reg::kHeartbeatTimeout);
            // The session ends only once the age exceeds the time-out: with 3000 ms, an age of
            // exactly 3000 still holds.
            expired = monotonicMs() - lastControllerMs_ > timeout;
        }
    }
    if (expired) releaseControl(ControlEvent::kHeartbeatExpired);
}

// Clears the pending state and keeps a copy of the ack before sending. pendingLoop() sends under
// the same mutex, so no PENDING_ACK can follow the answer, and a retry can be answered from the
// copy.
void GvcpServer::reply(const Endpoint& to, uint16_t ack, uint16_t status, uint16_t reqId, const Bytes& payload) {
    Bytes pkt = makeAck(ack, status, reqId, payload);
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.active = false;
        lastAck_ = pkt;
    }
    ctrl_.sendTo(to, pkt.data(), pkt.size());
}

// Sends PENDING_ACK while a command is still running on the service thread. The mutex is released
// only during the waits, so the command cannot be marked as done between the test and the send.
void GvcpServer::pendingLoop() {
    std::unique_lock<std::mutex> lock(pendingMutex_);
    while (!stop_) {
        if (!pending_.active) { pendingCv_.wait_for(lock, std::chrono::milliseconds(50)); continue; }
        // Counted from the start of the command or from the last PENDING_ACK. With an interval of
        // 200 ms, a slow command gets one after about 200, 400 and 600 ms.
        uint64_t due = pending_.lastMs + cfg_.pendingAckAfterMs;
        uint64_t now = monotonicMs();
        // After the wait the loop starts over, because the command may have finished or another
        // may have begun.
        if (now < due) { pendingCv_.wait_for(lock, std::chrono::milliseconds(due - now)); continue; }
        // The host has to enable pending acks by a register bit; without it this command is
        // dropped from the watch.
        if (!(map_.get32(reg::kGvcpConfig) & kGvcpCfgPendingAck)) { pending_.active = false; continue; }
        Bytes payload;
        encodePendingAckPayload(payload, uint16_t(map_.get32(reg::kPendingTimeout)));
        Bytes pkt = makeAck(kPendingAck, kSuccess, pending_.requestId, payload);
        ctrl_.sendTo(pending_.to, pkt.data(), pkt.size());
        counters_.pendingAcks++;
        pending_.lastMs = now;
    }
}

// Takes one packet through decoding, the session check, the broadcast filter, the retry check and
// the exclusive check, then dispatches it. The order matters: the retry check must come before
// anything that changes registers.
void GvcpServer::handle(const uint8_t* data, size_t size, const Endpoint& from, bool viaBroadcast) {
    CommandView cmd;
    if (!decodeCommand(data, size, cmd)) {
        counters_.malformed++;
        // A command whose header is intact but whose payload is cut short gets INVALID_HEADER.
        if (size >= kGvcpHeaderSize && data[0] == kGvcpKey && (data[1] & kFlagAckRequired)) {
            uint16_t code = load16(data + 2);
            // An ack code is the command code plus one.
            reply(from, uint16_t(code + 1), kInvalidHeader, load16(data + 6), {});
        }
        return;
    }
    const CommandHeader& h = cmd.header;
    bool wantsAck = (h.flags & kFlagAckRequired) != 0;
    RequestContext ctx;
    ctx.from = from;
    bool exclusiveOther = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ctx.controller = hasController_ && from == controller_;
        // Any well-formed command from the controller renews the heartbeat, including a retry that
        // is not run again.
        if (ctx.controller) lastControllerMs_ = monotonicMs();
        exclusiveOther = hasController_ && !ctx.controller && (map_.get32(reg::kCcp) & kCcpExclusive);
    }
    // Discovery may arrive on the broadcast socket; everything else must be addressed to us.
    if (viaBroadcast && h.command != kDiscoveryCmd && h.command != kForceIpCmd && h.command != kActionCmd)
        return;
    // A retry of the last command (same sender and request id) gets the same answer again
    // without running the command twice.
    if (h.command != kDiscoveryCmd && h.command != kPacketResendCmd) {
        // Discovery and packet resend skip this, as their cases below store no ack that could be
        // repeated. One command is remembered, so a retry is recognised only if no other command
        // was recorded in between.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (haveLast_ && from == lastFrom_ && h.requestId == lastRequestId_ && h.command == lastCommand_) {
            counters_.retries++;
            // An empty copy means the first run gave no answer, so the retry gets none either.
            if (!lastAck_.empty()) ctrl_.sendTo(from, lastAck_.data(), lastAck_.size());
            return;
        }
        haveLast_ = true;
        lastFrom_ = from;
        lastRequestId_ = h.requestId;
        lastCommand_ = h.command;
        // Cleared now, so a retry cannot receive the ack of an older command.
        lastAck_.clear();
        // A sender that asked for no ack gets no PENDING_ACK either.
        pending_.active = cfg_.pendingAckAfterMs != 0 && wantsAck;
        pending_.to = from;
        pending_.requestId = h.requestId;
        pending_.lastMs = monotonicMs();
        pendingCv_.notify_all();
    }
    // Whatever path the command takes (answered, refused, not for us), no PENDING_ACK may
    // follow once it is done.
    struct PendingDone {
        GvcpServer* s;
        ~PendingDone() {
            std::lock_guard<std::mutex> lock(s->pendingMutex_);
            s->pending_.active = false;
        }
    } pendingDone{this};
    uint16_t ackCode = uint16_t(h.command + 1);
    // Exclusive control shuts other hosts out of reads as well as writes; discovery still works.
    if (exclusiveOther && h.command != kDiscoveryCmd) {
        if (wantsAck) reply(from, ackCode, kAccessDenied, h.requestId, {});
        return;
    }
    Bytes out;
    switch (h.command) {
    case kDiscoveryCmd: {
        counters_.discoveries++;
        uint8_t image[reg::kDiscoveryDataSize];
        // Taken from the live registers, so a changed user name or address shows up in the next
        // answer.
        map_.getBytes(0, image, sizeof image);
        out.assign(image, image + sizeof image);
        // Answer unicast from the control socket, whatever socket the request came in on.
        Bytes pkt = makeAck(kDiscoveryAck, kSuccess, h.requestId, out);
        ctrl_.sendTo(from, pkt.data(), pkt.size());
        return;
    }
    case kForceIpCmd: {
        counters_.forceIps++;
        ForceIpCommand f;
        if (!decodeForceIpPayload(cmd.payload, cmd.payloadSize, f)) {
            if (wantsAck) reply(from, ackCode, kInvalidParameter, h.requestId, {});
            return;
        }
        // The command may be broadcast to many devices, so one with another MAC stays silent
        // instead of reporting an error.
        if (f.mac != cfg_.identity.mac) return;   // not for us
        uint16_t st = applyForceIp(f);
        // applyForceIp() may have replaced the control socket, in which case this answer already
        // comes from the new address.
        if (wantsAck) reply(from, ackCode, st, h.requestId, {});
        if (st == kSuccess && forceIpCb_) forceIpCb_(f);
        return;
    }
    case kReadRegCmd: {
        counters_.readRegs++;
        std::vector<uint32_t> addrs, values;
        if (!decodeReadRegPayload(cmd.payload, cmd.payloadSize, addrs)) {
            if (wantsAck) reply(from, ackCode, kInvalidParameter, h.requestId, {});
            return;
        }
        uint16_t st = kSuccess;
        for (uint32_t a : addrs) {
            uint32_t v = 0;
            st = map_.readRegister(a, v, ctx);
            // Stops at the first failure and sends the values read so far with the error status.
            // If the second of three addresses fails, the ack carries one value.
            if (st != kSuccess) break;
            values.push_back(v);
        }
        encodeReadRegAckPayload(out, values);
        reply(from, ackCode, st, h.requestId, out);
        return;
    }
    case kWriteRegCmd: {
        counters_.writeRegs++;
        std::vector<RegisterWrite> writes;
        if (!decodeWriteRegPayload(cmd.payload, cmd.payloadSize, writes)) {
            if (wantsAck) reply(from, ackCode, kInvalidParameter, h.requestId, {});
            return;
        }
        uint16_t st = kSuccess, index = 0;
        for (const auto& w : writes) {
            st = deniedWrite(w.address, ctx) ? uint16_t(kAccessDenied) : map_.writeRegister(w.address, w.value, ctx);
            if (st != kSuccess) break;
            // Counts the writes that succeeded. If the third fails, the ack says 2, and those two
            // stay in effect.
            ++index;
        }
        encodeIndexAckPayload(out, index);
        if (wantsAck) reply(from, ackCode, st, h.requestId, out);
        return;
    }
    case kReadMemCmd: {
        counters_.readMems++;
        ReadMemCommand rm;
        if (!decodeReadMemPayload(cmd.payload, cmd.payloadSize, rm)) {
            if (wantsAck) reply(from, ackCode, kInvalidParameter, h.requestId, {});
            return;
        }
        uint16_t st = kSuccess;
        std::vector<uint8_t> data(rm.count);
        // The address must be a multiple of 4, as must the count, which may not be 0. The count
        // also has to leave 4 bytes of the payload for the address in the ack.
        if (rm.address & 3) st = kBadAlignment;
        else if (rm.count == 0 || rm.count % 4 || rm.count > kGvcpMaxPayload - 4) st = kInvalidParameter;
        else st = map_.readMemory(rm.address, data.data(), data.size(), ctx);
        encodeReadMemAckPayload(out, rm.address, data.data(), st == kSuccess ? data.size() : 0);
        reply(from, ackCode, st, h.requestId, out);
        return;
    }
    case kWriteMemCmd: {
        counters_.writeMems++;
        uint32_t addr = 0;
        const uint8_t* d = nullptr;
        size_t n = 0;
        uint16_t st = kSuccess;
        if (!decodeWriteMemPayload(cmd.payload, cmd.payloadSize, addr, d, n)) st = kInvalidParameter;
        else if (addr & 3) st = kBadAlignment;
        else if (n % 4 || n > kGvcpMaxPayload - 4) st = kInvalidParameter;
        else {
            // The whole range is checked before the write, so a refused word leaves the others
            // unchanged. The counter has 64 bits because the end may pass 32: address 0xFFFFFFFC
            // with 4 bytes ends at 0x100000000, which would wrap to 0 and skip the check.
            for (uint64_t a = addr; a < uint64_t(addr) + n && st == kSuccess; a += 4)
                if (deniedWrite(uint32_t(a), ctx)) st = kAccessDenied;
            if (st == kSuccess) st = map_.writeMemory(addr, d, n, ctx);
        }
        // Counts bytes and not words, and is 0 after a failure.
        encodeIndexAckPayload(out, uint16_t(st == kSuccess ? n : 0));
        if (wantsAck) reply(from, ackCode, st, h.requestId, out);
        return;
    }
    case kPacketResendCmd: {
        counters_.packetResends++;
        PacketResendCommand pr;
        if (!decodePacketResendPayload(cmd.payload, cmd.payloadSize, (h.flags & kFlagExtendedIds) != 0, pr))
            return;
        GvspSender* s = nullptr;
        bool allowed = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // A channel number outside the list leaves s null.
            if (pr.channel < senders_.size()) s = senders_[pr.channel];
            // Only the controlling application's host and the channel's receiver may ask for
            // packets again: anybody else could multiply the stream towards the receiver.
            allowed = hasController_ && from.ip == controller_.ip;
        }
        // Testing s first also ensures that the channel exists before its register address is
        // computed. Only the IP is compared, as the request may come from another port than the
        // one receiving the stream.
        if (s && !allowed) {
            uint32_t dest = map_.get32(reg::scda(pr.channel));
            allowed = dest != 0 && from.ip == dest;
        }
        if (!allowed) {
            counters_.resendsRefused++;
            return;
        }
        if (s) s->resend(pr);
        return;
    }
    case kActionCmd:
        handleAction(cmd, from, wantsAck);
        return;
    default:
        counters_.unknownCommands++;
        if (wantsAck) reply(from, ackCode, kNotImplemented, h.requestId, {});
        return;
    }
}

// While nobody holds control this refuses nothing, though the register's own hook may still do so.
bool GvcpServer::deniedWrite(uint32_t address, const RequestContext& ctx) const {
    if (ctx.controller || ctx.local) return false;
    std::lock_guard<std::mutex> lock(stateMutex_);
    // With a controller present, only the controller writes (a CCP write is judged by its hook:
    // it may be a switchover).
    return hasController_ && address != reg::kCcp;
}

// Moves the device to a new address. It is refused during a session, since the controller would
// lose its connection.
uint16_t GvcpServer::applyForceIp(const ForceIpCommand& f) {
    if (hasController()) return kAccessDenied;
    if (f.ip == 0) return kSuccess;    // "restart the IP configuration": nothing to do here
    UdpSocket s;
    // The new socket is opened before the old one is given up, so if it fails the device stays
    // reachable at its old address.
    if (!s.open(f.ip, ctrl_.local().port, false, true)) return kInvalidParameter;
    ctrl_ = std::move(s);
    // Kept in the configuration as well, so that the next start() binds to the new address.
    cfg_.ip = f.ip;
    map_.set32(reg::kCurrentIp, f.ip);
    map_.set32(reg::kCurrentSubnet, f.subnet);
    map_.set32(reg::kCurrentGateway, f.gateway);
    return kSuccess;
}

// ---- Message channel --------------------------------------------------------------------------------
uint32_t GvcpServer::sendMessage(uint16_t command, uint8_t extraFlags, const Bytes& payload, bool countData) {
    // Held for the whole exchange, so one message is in flight at a time and other callers wait.
    // The result is the status from the host's ack, kNotOpen if there is no open channel, or
    // kTimeout if no ack came.
    std::lock_guard<std::mutex> lock(msgMutex_);
    uint32_t port = map_.get32(reg::kMcp) & 0xFFFF;
    uint32_t ip = map_.get32(reg::kMcda);
    if (!port || !ip || !msg_.isOpen() || stop_) return kNotOpen;
    Endpoint to{ip, uint16_t(port)};
    // Ids run from 1 to 65535 and then start at 1 again, leaving out 0.
    msgRequestId_ = uint16_t(msgRequestId_ == 0xFFFF ? 1 : msgRequestId_ + 1);
    // Built once, so each retry carries the same request id and the receiver can recognise it as a
    // repeat.
    Bytes pkt = makeCommand(command, uint8_t(kFlagAckRequired | extraFlags), msgRequestId_, payload);
    uint32_t timeout = map_.get32(reg::kMctt);
    uint32_t retries = map_.get32(reg::kMcrc);
    // Limits what a host can ask for to 17 sends. With the register defaults of 300 ms and 2
    // retries, there are 3 sends and about 900 ms of waiting.
    if (retries > 16) retries = 16;
    if (countData) counters_.eventDatas++; else counters_.events++;
    uint8_t buf[256];
    for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
        if (stop_) return kTimeout;   // the server is stopping: never acked
        if (attempt) {
            counters_.eventRetries++;
            if (attempt > counters_.eventRetriesMax) counters_.eventRetriesMax = attempt;
        }
        msg_.sendTo(to, pkt.data(), pkt.size());
        // A time-out of 0 still waits 1 ms, so an ack has some chance to arrive.
        uint64_t until = monotonicMs() + (timeout ? timeout : 1);
        for (;;) {
            uint64_t now = monotonicMs();
            if (now >= until || stop_) break;
            Endpoint from;
            // Short slices, so that stop() does not wait a whole time-out for the socket.
            long n = msg_.receiveFrom(buf, sizeof buf, from, int(std::min<uint64_t>(until - now, 50)));
            if (n <= 0) continue;
            AckView ack;
            // A late ack for an earlier message has another request id. It is ignored and the wait
            // goes on until the deadline.
            if (decodeAck(buf, size_t(n), ack) && ack.header.requestId == msgRequestId_ &&
                ack.header.ack == command + 1)
                return ack.header.status;
        }
    }
    return kTimeout;
}

uint32_t GvcpServer::sendEvent(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp) {
    // The same register bit sets the id width of the streams, so events and image blocks carry
    // block ids of equal width. The flag sent with the command must match, because the receiver
    // picks the record layout by it.
    bool ext = (map_.get32(reg::kGvspConfig) & kGvspCfg64BitBlockId) != 0;
    Bytes payload;
    encodeEventPayload(payload, {EventRecord{eventId, channel, blockId, timestamp}}, ext);
    return sendMessage(kEventCmd, ext ? kFlagExtendedIds : uint8_t(0), payload, false);
}

uint32_t GvcpServer::sendEventData(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp,
                                   const uint8_t* data, size_t size) {
    bool ext = (map_.get32(reg::kGvspConfig) & kGvspCfg64BitBlockId) != 0;
    // The event record shares the payload with the data, so it takes 24 or 16 bytes from the room.
    // Larger data is refused and not split.
    size_t room = kGvcpMaxPayload - (ext ? 24 : 16);
    if (size > room) return kInvalidParameter;
    Bytes payload;
    encodeEventDataPayload(payload, EventRecord{eventId, channel, blockId, timestamp}, data, size, ext);
    return sendMessage(kEventDataCmd, ext ? kFlagExtendedIds : uint8_t(0), payload, true);
}

}  // namespace kelo::gev
