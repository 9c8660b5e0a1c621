// GVCP client.
#include "gev/GvcpClient.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "gev/Bytes.h"
#include "gev/GenicamUrl.h"

namespace kelo::gev {

namespace {
// Set while this thread runs a transaction that must not be retried.
thread_local bool gSingleAttempt = false;
}  // namespace


// Talks to GigE Vision devices over GVCP: discovery and one-off commands on sockets of their own,
// and a control session with registers, memory, heartbeat and events. Acknowledged session
// commands pass through transact, which holds ioMutex_ for the whole exchange, so the heartbeat
// thread and callers take turns on one socket and one request id counter. A session runs open,
// requestControl, startHeartbeat; close undoes these in reverse while the control socket still
// works. Events arrive on a second socket with a thread of its own, which calls the user's
// callback. Results carry either a device status or one of the client's own codes.
const char* resultName(uint32_t code) {
    switch (code) {
    case kTimeout: return "TIMEOUT";
    case kSocketError: return "SOCKET_ERROR";
    case kBadAck: return "BAD_ACK";
    case kBadArgument: return "BAD_ARGUMENT";
    case kNotOpen: return "NOT_OPEN";
    case kUnsupported: return "UNSUPPORTED";
    case kBadData: return "BAD_DATA";
    default: return code <= 0xFFFF ? statusName(uint16_t(code)) : "UNKNOWN";
    }
}

// The local address the kernel would use to reach `to` (0 if none).
static uint32_t localAddressFor(uint32_t to) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to);
    sa.sin_port = htons(kGvcpPort);
    uint32_t ip = 0;
    // Connecting a UDP socket sends nothing; it makes the kernel pick a route, and with it the
    // local address that getsockname then reports.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) ip = ntohl(sa.sin_addr.s_addr);
    }
    ::close(fd);
    return ip;
}

// ---- Discovery, ForceIP, Action -----------------------------------------------------------------
std::vector<DiscoveredDevice> discover(const DiscoveryOptions& opt, Result* result) {
    std::vector<DiscoveredDevice> found;
    UdpSocket s;
    if (!s.open(opt.localIp, 0, false, true)) {
        if (result) *result = kSocketError;
        return found;
    }
    uint8_t flags = kFlagAckRequired | (opt.allowBroadcastAck ? kFlagBroadcastAck : 0);
    Bytes pkt = makeCommand(kDiscoveryCmd, flags, 1, {});
    if (!s.sendTo({opt.target, kGvcpPort}, pkt.data(), pkt.size())) {
        if (result) *result = kSocketError;
        return found;
    }
    std::set<uint32_t> seen;
    // One deadline covers the whole search, so many answers do not prolong it. A time-out of zero
    // or less ends the search right after sending.
    uint64_t until = monotonicMs() + uint64_t(opt.timeoutMs > 0 ? opt.timeoutMs : 0);
    uint8_t buf[1024];
    for (;;) {
        uint64_t now = monotonicMs();
        if (now >= until) break;
        Endpoint from;
        long n = s.receiveFrom(buf, sizeof buf, from, int(until - now));
        if (n <= 0) continue;
        AckView ack;
        // Anything that is not a successful discovery answer is passed over and the wait goes on.
        if (!decodeAck(buf, size_t(n), ack) || ack.header.ack != kDiscoveryAck || ack.header.status != kSuccess)
            continue;
        DiscoveredDevice d;
        if (!decodeDiscoveryPayload(ack.payload, ack.payloadSize, d.identity)) continue;
        // Each sender address is listed once. The payload is decoded first, so a malformed answer
        // does not keep out a later good one from the same address.
        if (!seen.insert(from.ip).second) continue;
        d.from = from;
        // With no local address given, the one the kernel would use towards this device is filled
        // in.
        d.localIp = opt.localIp ? opt.localIp : localAddressFor(from.ip);
        found.push_back(std::move(d));
    }
    // Finding no device is still a success; an error means that the socket could not be opened or
    // the request not sent.
    if (result) *result = kSuccess;
    return found;
}

// Sends once, without retries, on a socket made for this command, which is why the request id can
// be fixed at 1. Without waitAck, success means no more than that the packet was sent.
static Result oneShot(uint32_t localIp, uint32_t target, uint16_t command, uint8_t flags,
                      const Bytes& payload, bool waitAck, int timeoutMs) {
    UdpSocket s;
    if (!s.open(localIp, 0, false, true)) return kSocketError;
    Bytes pkt = makeCommand(command, flags, 1, payload);
    if (!s.sendTo({target, kGvcpPort}, pkt.data(), pkt.size())) return kSocketError;
    if (!waitAck) return kSuccess;
    uint64_t until = monotonicMs() + uint64_t(timeoutMs);
    uint8_t buf[1024];
    for (;;) {
        uint64_t now = monotonicMs();
        if (now >= until) return kTimeout;
        Endpoint from;
        long n = s.receiveFrom(buf, sizeof buf, from, int(until - now));
        if (n <= 0) continue;
        AckView ack;
        // GVCP numbers an acknowledge one above its command, so this test serves both commands
        // sent through here. The first match decides, and its device status becomes the result.
        if (decodeAck(buf, size_t(n), ack) && ack.header.ack == command + 1 && ack.header.requestId == 1)
            return ack.header.status;
    }
}

Result forceIp(uint32_t localIp, const ForceIpCommand& cmd, uint32_t target, int timeoutMs) {
    Bytes payload;
    encodeForceIpPayload(payload, cmd);
    // The device is allowed to broadcast its answer, because with an address from another subnet
    // it may be unable to reach the sender directly.
    return oneShot(localIp, target, kForceIpCmd, kFlagAckRequired | kFlagBroadcastAck, payload, true, timeoutMs);
}

Result sendAction(uint32_t localIp, uint32_t target, const ActionCommand& cmd, bool ackRequired, int timeoutMs) {
    Bytes payload;
    encodeActionPayload(payload, cmd);
    // When no acknowledge is requested the flag stays off and oneShot does not wait, so timeoutMs
    // has no effect.
    uint8_t flags = uint8_t((ackRequired ? kFlagAckRequired : 0) | (cmd.scheduled ? kFlagScheduledAction : 0));
    return oneShot(localIp, target, kActionCmd, flags, payload, ackRequired, timeoutMs);
}

// ---- Control channel ------------------------------------------------------------------------------
GvcpClient::GvcpClient() = default;
GvcpClient::~GvcpClient() { close(); }

Result GvcpClient::open(uint32_t deviceIp, uint16_t port, uint32_t localIp) {
    // Must come before the lock: close() takes ioMutex_ itself, and the mutex is not recursive.
    close();
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!sock_.open(localIp, 0)) return kSocketError;
    device_ = Endpoint{deviceIp, port};
    return kSuccess;
}

bool GvcpClient::isOpen() const {
    std::lock_guard<std::mutex> lock(ioMutex_);
    return sock_.isOpen();
}

Endpoint GvcpClient::local() const {
    std::lock_guard<std::mutex> lock(ioMutex_);
    return sock_.local();
}

// The order matters. The heartbeat stops first so that it does not report the release as a loss;
// closing the message channel and releasing control both still write registers and need the
// socket. The lock is taken last because those writes lock it themselves.
void GvcpClient::close() {
    stopHeartbeat();
    closeMessageChannel();
    if (control_) releaseControl();
    std::lock_guard<std::mutex> lock(ioMutex_);
    sock_.close();
}

// Runs from 1 to 65535 and then starts again at 1, leaving out 0. Callers hold ioMutex_.
uint16_t GvcpClient::nextRequestId() {
    requestId_ = uint16_t(requestId_ >= 0xFFFF ? 1 : requestId_ + 1);
    return requestId_;
}

Result GvcpClient::transact(uint16_t command, uint8_t flags, const Bytes& payload, uint16_t expectedAck,
                            Bytes* ackPayload) {
    // The answer's payload lies in this local buffer, so it is copied out before returning.
    // Without a matching answer ackPayload stays as it was.
    uint8_t rx[2048];
    AckView ack;
    Result r = transact(command, flags, payload.data(), payload.size(), expectedAck, rx, sizeof rx, ack);
    if (ackPayload && ack.payload) ackPayload->assign(ack.payload, ack.payload + ack.payloadSize);
    return r;
}

// Sends a command and waits for its answer, up to retries + 1 times. With 3 retries and 200 ms a
// silent device costs 4 sends and about 800 ms. ack points into rx, so rx must outlive its use. It
// is also filled when the device answers with an error status; the return value has to be checked
// before the payload is trusted.
Result GvcpClient::transact(uint16_t command, uint8_t flags, const uint8_t* payload, size_t payloadSize,
                            uint16_t expectedAck, uint8_t* rx, size_t rxCapacity, AckView& ack) {
    ack = AckView{};
    // pkt below has room for this much payload and no more.
    if (payloadSize > kGvcpMaxPayload) return kBadArgument;
    // Held while waiting too, so no other thread can read this command's answer from the socket. A
    // heartbeat read therefore waits until a long command is done.
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!sock_.isOpen()) return kNotOpen;
    // Drawn once for all attempts, so a late answer to the first send still satisfies a retry.
    const uint16_t id = nextRequestId();
    uint8_t pkt[kGvcpHeaderSize + kGvcpMaxPayload];
    pkt[0] = kGvcpKey;
    pkt[1] = uint8_t(flags | kFlagAckRequired);
    store16(pkt + 2, command);
    store16(pkt + 4, uint16_t(payloadSize));
    store16(pkt + 6, id);
    if (payloadSize) std::memcpy(pkt + kGvcpHeaderSize, payload, payloadSize);
    const size_t pktSize = kGvcpHeaderSize + payloadSize;
    // Read once: setTimeout / setRetries may run on another thread meanwhile.
    const int retries = gSingleAttempt ? 0 : retries_.load();
    const int timeoutMs = std::max(0, timeoutMs_.load());
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt) retriesSent_++;
        if (!sock_.sendTo(device_, pkt, pktSize)) return kSocketError;
        // The wait sleeps in the kernel: on a busy machine a thread spinning for the answer takes
        // the CPU the device (or the kernel's delivery to it) needs. The first wait of an attempt
        // is a single blocking receive bounded by the whole time-out; after a stray datagram the
        // rest of the time-out is waited for exactly.
        uint64_t until = monotonicNs() + uint64_t(timeoutMs) * 1000000u;
        bool first = true;
        for (;;) {
            Endpoint from;
            long n;
            if (first) {
                first = false;
                // A time-out of zero skips the receive; the deadline has then passed and the
                // attempt ends.
                n = timeoutMs ? sock_.receiveWithin(rx, rxCapacity, from, uint64_t(timeoutMs) * 1000u) : 0;
            } else {
                uint64_t now = monotonicNs();
                if (now >= until) break;
                // Rounded up to whole milliseconds: with 1 ns left the wait is 1 ms rather than 0.
                n = sock_.receiveFrom(rx, rxCapacity, from, int((until - now + 999999) / 1000000));
            }
            if (n == -1) return kSocketError;
            // Nothing usable arrived, which ends the attempt only if the deadline has really
            // passed; an early return waits again.
            if (n <= 0) {
                if (monotonicNs() >= until) break;
                continue;
            }
            if (from.ip != device_.ip) continue;       // only the device may answer
            AckView view;
            // An answer to an earlier transaction carries another id and is dropped without using
            // up the attempt.
            if (!decodeAck(rx, size_t(n), view) || view.header.requestId != id) continue;
            if (view.header.ack == kPendingAck) {
                uint16_t ms = 0;
                // Counts anew from now: if the device asks for 500 ms and the time-out is 200 ms,
                // the wait lasts 700 ms more. The command is not sent again meanwhile.
                if (decodePendingAckPayload(view.payload, view.payloadSize, ms))
                    until = monotonicNs() + (uint64_t(ms) + uint64_t(timeoutMs)) * 1000000u;
                continue;
            }
            // The id fits but the kind of answer does not, so this fails at once instead of
            // retrying.
            if (view.header.ack != expectedAck) return kBadAck;
            ack = view;
            return view.header.status;
        }
    }
    return kTimeout;
}

Result GvcpClient::readRegister(uint32_t address, uint32_t& value) {
    uint8_t payload[4], rx[64];
    store32(payload, address);
    AckView ack;
    Result r = transact(kReadRegCmd, 0, payload, sizeof payload, kReadRegAck, rx, sizeof rx, ack);
    if (!r.ok()) return r;
    // One register is exactly 4 bytes; load32 must not run on less.
    if (ack.payloadSize != 4) return kBadAck;
    value = load32(ack.payload);
    return kSuccess;
}

Result GvcpClient::readRegisters(const std::vector<uint32_t>& addresses, std::vector<uint32_t>& values) {
    // Each address takes 4 bytes of the request, and the list has to fit in one packet.
    if (addresses.empty() || addresses.size() > (kGvcpMaxPayload / 4)) return kBadArgument;
    Bytes payload, ack;
    encodeReadRegPayload(payload, addresses);
    Result r = transact(kReadRegCmd, 0, payload, kReadRegAck, &ack);
    if (!r.ok()) return r;
    // The answer carries values without addresses, matched by position, so their number must equal
    // the request's.
    if (!decodeReadRegAckPayload(ack.data(), ack.size(), values) || values.size() != addresses.size())
        return kBadAck;
    return kSuccess;
}

Result GvcpClient::writeRegister(uint32_t address, uint32_t value, bool ack) {
    if (!ack) {
        // This path bypasses transact and therefore takes the lock itself. There are no retries,
        // and success means only that the packet left.
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (!sock_.isOpen()) return kNotOpen;
        Bytes payload;
        encodeWriteRegPayload(payload, {{address, value}});
        Bytes pkt = makeCommand(kWriteRegCmd, 0, nextRequestId(), payload);
        return sock_.sendTo(device_, pkt.data(), pkt.size()) ? Result(kSuccess) : Result(kSocketError);
    }
    return writeRegisters({{address, value}});
}

Result GvcpClient::writeRegisters(const std::vector<RegisterWrite>& writes, uint16_t* written) {
    // Each write takes 8 bytes, 4 for the address and 4 for the value.
    if (writes.empty() || writes.size() > (kGvcpMaxPayload / 8)) return kBadArgument;
    Bytes payload, ack;
    encodeWriteRegPayload(payload, writes);
    Result r = transact(kWriteRegCmd, 0, payload, kWriteRegAck, &ack);
    uint16_t index = 0;
    bool decoded = decodeIndexAckPayload(ack.data(), ack.size(), index);
    // Set before the result is checked, so that after a failure the caller still sees the index
    // the device reported.
    if (written) *written = decoded ? index : 0;
    if (!r.ok()) return r;
    // Devices that answer with an empty payload wrote everything or they would say otherwise.
    if (decoded && index != writes.size() && writes.size() > 1) return kBadAck;
    return kSuccess;
}

// Reads in chunks of at most kMaxMemoryChunk bytes. If a later chunk fails, the earlier ones are
// already in out. A size of zero succeeds without any traffic.
Result GvcpClient::readMemory(uint32_t address, void* out, size_t size) {
    if (address & 3) return kBadArgument;
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        if (want > kMaxMemoryChunk) want = kMaxMemoryChunk;
        // Asking for 5 bytes requests 8; want keeps the 5, so the copy below does not run past the
        // end of out.
        uint16_t count = uint16_t((want + 3) & ~size_t(3));   // the standard asks for multiples of 4
        uint8_t payload[8] = {}, rx[2048];
        store32(payload, uint32_t(address + done));
        store16(payload + 6, count);
        AckView ack;
        Result r = transact(kReadMemCmd, 0, payload, sizeof payload, kReadMemAck, rx, sizeof rx, ack);
        if (!r.ok()) return r;
        uint32_t a = 0;
        const uint8_t* data = nullptr;
        size_t n = 0;
        // The echoed address must be the one requested, and the data may be longer than wanted but
        // not shorter.
        if (!decodeReadMemAckPayload(ack.payload, ack.payloadSize, a, data, n) || a != address + done || n < want)
            return kBadAck;
        std::memcpy(dst + done, data, want);
        done += want;
    }
    return kSuccess;
}

// Unlike reading, the size must be a multiple of 4 and not zero: rounding up would write bytes the
// caller never gave. Chunks written before a failure stay written.
Result GvcpClient::writeMemory(uint32_t address, const void* data, size_t size) {
    if ((address & 3) || (size & 3) || size == 0) return kBadArgument;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
        size_t n = size - done;
        if (n > kMaxMemoryChunk) n = kMaxMemoryChunk;
        Bytes payload, ack;
        encodeWriteMemPayload(payload, uint32_t(address + done), src + done, n);
        Result r = transact(kWriteMemCmd, 0, payload, kWriteMemAck, &ack);
        if (!r.ok()) return r;
        done += n;
    }
    return kSuccess;
}

Result GvcpClient::readString(uint32_t address, size_t size, std::string& text) {
    // The extra zero byte ends the string even when the register is filled to its last byte. text
    // changes only on success.
    std::vector<char> buf(size + 1, 0);
    Result r = readMemory(address, buf.data(), size);
    if (r.ok()) text = std::string(buf.data());
    return r;
}

// The result depends on the first write alone. What follows adjusts the session and may fail
// without giving control back.
Result GvcpClient::requestControl(bool exclusive) {
    Result r = writeRegister(reg::kCcp, exclusive ? kCcpExclusive : kCcpControl);
    if (!r.ok()) return r;
    control_ = true;
    // A device that refuses the value keeps its own; the session goes on with that one.
    if (uint32_t own = ownHeartbeatMs_) writeRegister(reg::kHeartbeatTimeout, own);
    uint32_t t = 0;
    // Read back because the device may have kept another value; startHeartbeat derives its default
    // period from it. A failed read or a zero keeps the previous one.
    if (readRegister(reg::kHeartbeatTimeout, t).ok() && t) heartbeatTimeoutMs_ = t;
    // A device that can say "still working" on a long command (PENDING_ACK) is asked to, so that
    // such a command is waited for instead of failing with a time-out once the retries are spent.
    uint32_t caps = 0, config = 0;
    if (readRegister(reg::kGvcpCapability, caps).ok() && (caps & cap::kPendingAck) &&
        readRegister(reg::kGvcpConfig, config).ok() && !(config & kGvcpCfgPendingAck))
        writeRegister(reg::kGvcpConfig, config | kGvcpCfgPendingAck);
    return kSuccess;
}

Result GvcpClient::releaseControl() {
    Result r = writeRegister(reg::kCcp, 0);
    // Cleared even if the write failed, so that close() does not try a second time.
    control_ = false;
    return r;
}

void GvcpClient::startHeartbeat(uint32_t periodMs, std::function<void()> onLost) {
    stopHeartbeat();
    // A third of the device's time-out leaves room for a late read: 3000 ms gives 1000 ms. A
    // time-out below 3 would divide to 0, so 1 ms is used.
    if (periodMs == 0) periodMs = heartbeatTimeoutMs_ / 3 ? heartbeatTimeoutMs_ / 3 : 1;
    {
        std::lock_guard<std::mutex> lock(hbMutex_);
        // Has to be reset before the thread starts, or the loop would return at its first wait.
        hbStop_ = false;
        onLost_ = std::move(onLost);
    }
    hbThread_ = TqThreads::Start("tq-heartbeat", hbPriority_, [this, periodMs] { heartbeatLoop(periodMs); });
}

void GvcpClient::stopHeartbeat() {
    {
        std::lock_guard<std::mutex> lock(hbMutex_);
        hbStop_ = true;
        hbCv_.notify_all();
    }
    // Done after hbMutex_ is released, since the loop needs that mutex to leave its wait. A thread
    // cannot join itself, hence the detach when the callback stops the heartbeat.
    if (hbThread_.joinable()) {
        if (hbThread_.get_id() == std::this_thread::get_id()) hbThread_.detach();   // called from onLost
        else hbThread_.join();
    }
}

bool GvcpClient::heartbeatRunning() const { return hbThread_.joinable(); }

void GvcpClient::heartbeatLoop(uint32_t periodMs) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(hbMutex_);
            // Returns true as soon as stopHeartbeat sets the flag, and false once the period has
            // passed without it.
            if (hbCv_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return hbStop_; })) return;
        }
        uint32_t ccp = 0;
        // Reading the register also serves as the sign of life that keeps the device from dropping
        // the session. Other errors, such as a bad answer, do not count as a loss, and the loop
        // tries again after the next period.
        Result r = readRegister(reg::kCcp, ccp);
        // Lost: the device stopped answering, or it no longer grants control.
        bool lost = r.code == kTimeout || r.code == kSocketError || (r.ok() && !(ccp & (kCcpControl | kCcpExclusive)));
        if (lost) {
            // Cleared before the callback, so that a close() from there does not write to a device
            // that is gone or no longer under control.
            control_ = false;
            std::function<void()> cb;
            {
                std::lock_guard<std::mutex> lock(hbMutex_);
                if (hbStop_) return;
                // Copied under the lock and called outside it, because the callback may call
                // stopHeartbeat, which takes the same mutex. A stop that came in meanwhile
                // suppresses the callback.
                cb = onLost_;
            }
            if (cb) cb();
            return;
        }
    }
}

// ---- Message channel ------------------------------------------------------------------------------
Result GvcpClient::openMessageChannel(uint32_t localIp, uint16_t port, EventCallback cb) {
    closeMessageChannel();
    if (!isOpen()) return kNotOpen;
    // The device needs a concrete address to send its events to, so one is looked up if the caller
    // gave none.
    if (localIp == 0) localIp = localAddressFor(device_.ip);
    if (!msgSock_.open(localIp, port)) return kSocketError;
    msgCb_ = std::move(cb);
    msgStop_ = false;
    // Started before the registers are written, so that the receiver is ready when the device
    // begins to send.
    msgThread_ = TqThreads::Start("tq-message-rx", msgPriority_, [this] { messageLoop(); });
    Result r = writeRegister(reg::kMcda, localIp);
    // The address goes first, since a port other than zero is what switches the channel on. The
    // port is the one the socket was really bound to.
    if (r.ok()) r = writeRegister(reg::kMcp, msgSock_.local().port);
    if (!r.ok()) closeMessageChannel();
    return r;
}

void GvcpClient::closeMessageChannel() {
    if (!msgThread_.joinable()) return;
    msgStop_ = true;
    // The receiver must have ended before the socket is closed below. When the event callback
    // itself closes the channel, the thread is detached, as it cannot join itself.
    if (msgThread_.get_id() == std::this_thread::get_id()) msgThread_.detach();
    else msgThread_.join();
    if (isOpen()) {
        // Best effort: the device may be gone already.
        // One attempt only, for this thread's transaction alone: retries_ stays the caller's.
        gSingleAttempt = true;
        // Port 0 tells the device to stop sending. With the flag set, a silent device costs one
        // time-out instead of one for each retry.
        writeRegister(reg::kMcp, 0);
        gSingleAttempt = false;
    }
    msgSock_.close();
}

uint16_t GvcpClient::messageChannelPort() const { return msgSock_.local().port; }

void GvcpClient::messageLoop() {
    uint8_t buf[2048];
    bool haveLast = false;
    uint16_t lastId = 0;
    while (!msgStop_) {
        Endpoint from;
        // The 50 ms limit bounds how long a stop request goes unnoticed while no events arrive.
        long n = msgSock_.receiveFrom(buf, sizeof buf, from, 50);
        if (n <= 0) continue;
        if (from.ip != device_.ip) continue;
        CommandView cmd;
        if (!decodeCommand(buf, size_t(n), cmd)) continue;
        uint16_t c = cmd.header.command;
        if (c != kEventCmd && c != kEventDataCmd) continue;
        bool extended = (cmd.header.flags & kFlagExtendedIds) != 0;
        std::vector<EventMessage> msgs;
        if (c == kEventCmd) {
            std::vector<EventRecord> recs;
            if (!decodeEventPayload(cmd.payload, cmd.payloadSize, extended, recs)) continue;
            // A plain event command may carry several records without data; the branch below
            // handles a single record with data attached.
            for (const auto& e : recs) msgs.push_back(EventMessage{e.eventId, e.channel, e.blockId, e.timestamp, {}, false});
        } else {
            EventRecord e;
            const uint8_t* d = nullptr;
            size_t dn = 0;
            if (!decodeEventDataPayload(cmd.payload, cmd.payloadSize, extended, e, d, dn)) continue;
            msgs.push_back(EventMessage{e.eventId, e.channel, e.blockId, e.timestamp, std::vector<uint8_t>(d, d + dn), true});
        }
        if (cmd.header.flags & kFlagAckRequired) {
            // Sent before the callbacks run, so a slow one does not provoke a retry, and before
            // the duplicate check, because a retry means the first acknowledge may have been lost.
            Bytes ack = makeAck(uint16_t(c + 1), kSuccess, cmd.header.requestId, {});
            msgSock_.sendTo(from, ack.data(), ack.size());
        }
        // A retry carries the request id of a message already delivered.
        if (haveLast && cmd.header.requestId == lastId) continue;
        haveLast = true;
        lastId = cmd.header.requestId;
        if (msgCb_) for (const auto& m : msgs) msgCb_(m);
    }
}

// ---- XML ------------------------------------------------------------------------------------------
Result GvcpClient::fetchXml(std::string& xml, std::string* fileName, std::string* urlOut) {
    std::string text;
    Result r = readString(reg::kFirstUrl, reg::kUrlSize, text);
    if (!r.ok()) return r;
    // Filled before the kind is examined, so that on kUnsupported the caller still has the URL and
    // can pass a file URL to readXmlFile.
    if (urlOut) *urlOut = text;
    XmlUrl url = parseXmlUrl(text);
    if (url.kind != XmlUrl::kLocal) return kUnsupported;
    constexpr uint64_t kMaxXml = 32u << 20;
    // The length comes from the device, so it is limited before memory is allocated for it. The
    // address must be a multiple of 4 because readMemory accepts no other.
    if (url.length > kMaxXml || (url.address & 3) || url.address + url.length > 0x100000000ull) return kBadData;
    std::string content(size_t(url.length), '\0');
    r = readMemory(uint32_t(url.address), &content[0], content.size());
    if (!r.ok()) return r;
    if (url.zipped()) {
        std::string inner;
        if (!unzipSingleFile(content, xml, &inner)) return kBadData;
        // For an archive this is the name of the entry inside it, not the archive's name from the
        // URL.
        if (fileName) *fileName = inner;
    } else {
        // The stored length may include NUL padding.
        size_t end = content.find('\0');
        if (end != std::string::npos) content.resize(end);
        xml = std::move(content);
        if (fileName) *fileName = url.fileName;
    }
    return kSuccess;
}

}  // namespace kelo::gev
