// GVSP receiver: block assembly, completeness and packet resend. The socket and ring loops that
// feed it are in GvspReceiverIo.cpp.
//
// A block is complete only when its leader, every packet id from 1 to the one before the
// trailer, and the trailer arrived, and the data received covers what the leader (or, for chunk
// data, the trailer) announces. Anything less is delivered with its result (missing packets and
// their ranges, buffer too small, invalid data), never as complete with stale bytes.
#include "gev/GvspReceiver.h"

#include <algorithm>
#include <cstring>

#include "GvspAssembly.h"
#include "gev/Bytes.h"
#include "gev/GvcpCodec.h"

namespace kelo::gev {

namespace {

// Most resend commands sent for one block in one round; the rest go in the next round.
constexpr unsigned kMaxRequestsPerRound = 256;
// Smallest payload a data packet is taken to carry when bounding a block's packet ids.
constexpr size_t kMinDataPerPacket = 8;

// Bytes of block data the block must carry; 0 when nothing announces it.
uint64_t neededBytes(const GvspReceiver::Assembly& a) {
    const ReceivedBlock& info = a.info;
    if (!info.leaderSeen) return 0;
    const LeaderInfo& l = info.leader;
    uint16_t basic = l.basicType();
    if (isImageLike(basic)) {
        // A trailer may announce fewer lines than the leader (a frame ended early).
        uint32_t lines = l.sizeY;
        if (info.trailerSeen && info.trailer.sizeY > 0 && info.trailer.sizeY < lines) lines = info.trailer.sizeY;
        return imageDataSize(l, lines);
    }
    if (basic == kPayloadChunk) return info.trailerSeen ? info.trailer.chunkLength : 0;
    return imageDataSize(l);
}

// The packet id the trailer should have, when the leader and the stride tell it (0 = unknown).
uint32_t expectedTrailer(const GvspReceiver::Assembly& a) {
    if (a.trailerPid) return a.trailerPid;
    if (!a.info.leaderSeen || a.multiPart() || a.per == 0) return 0;
    uint64_t need = neededBytes(a);
    if (need == 0 || a.info.leader.hasChunks()) return 0;   // appended chunks have no announced length
    uint64_t packets = (need + a.per - 1) / a.per;
    if (packets > a.info.buffer.capacity / std::max<size_t>(a.per, kMinDataPerPacket) + 2) return 0;   // cannot fit
    return uint32_t(packets + 1);
}

bool finalUnavailable(uint16_t status) {
    return status == kPacketUnavailable || status == kPacketRemovedFromMemory || status == kPacketAndPrevRemoved;
}

// Length of the union of [offset, offset + length) ranges.
uint64_t coveredBytes(std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    uint64_t total = 0, end = 0;
    bool any = false;
    for (const auto& r : ranges) {
        uint64_t s = r.first, e = r.first + r.second;
        if (!any || s > end) {
            total += e - s;
            end = e;
            any = true;
        } else if (e > end) {
            total += e - end;
            end = e;
        }
    }
    return total;
}

}  // namespace

GvspReceiver::GvspReceiver() = default;
GvspReceiver::~GvspReceiver() { close(); }

bool GvspReceiver::open(const ReceiverConfig& cfg, BlockCallback cb, DropCallback dropped) {
    close();
    cfg_ = cfg;
    cb_ = std::move(cb);
    dropCb_ = std::move(dropped);
    // Bound to a multicast group, the socket shares its port with the group's other members on
    // this host (other receivers, other programs).
    const bool group = (cfg.localIp >> 28) == 0xE;
    if (!sock_.open(cfg.localIp, cfg.localPort, group)) return false;
    sock_.setReceiveBuffer(cfg.socketBufferBytes);
    packetSize_ = cfg.packetSize;
    if (cfg.usePacketSocket) openRing();
    {
        std::lock_guard<std::mutex> lock(devMutex_);
        device_ = cfg.device;
    }
    return true;
}

bool GvspReceiver::start() {
    if (!sock_.isOpen()) return false;
    if (thread_.joinable()) return true;
    stop_ = false;
    wakeRingLoop(false);
    thread_ = TqThreads::Start("tq-gvsp-rx", cfg_.threadPriority, [this] { if (ring_) ringLoop(); else loop(); });
    return true;
}

void GvspReceiver::stop() {
    stop_ = true;
    wakeRingLoop(true);
    // From the block callback (the receiver thread itself): the loop ends when the callback
    // returns; a later stop() or close() from another thread joins it.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
    if (thread_.joinable()) thread_.join();
    wakeRingLoop(false);
    // Blocks still being assembled are handed back as aborted.
    while (!active_.empty()) finish(*active_.front(), BlockStatus::kAborted);
}

void GvspReceiver::close() {
    stop();
    if (thread_.joinable()) return;   // called from the callback: the sockets are still in use
    closeRing();
    sock_.close();
}

uint16_t GvspReceiver::port() const { return sock_.local().port; }
int GvspReceiver::socketBufferSize() const { return sock_.receiveBufferSize(); }

void GvspReceiver::setDevice(const Endpoint& device) {
    std::lock_guard<std::mutex> lock(devMutex_);
    device_ = device;
}

Endpoint GvspReceiver::device() {
    std::lock_guard<std::mutex> lock(devMutex_);
    return device_;
}

void GvspReceiver::setPacketSize(uint32_t scps) { packetSize_ = scps & kScpsSizeMask; }

void GvspReceiver::queueBuffer(const RxBuffer& b) {
    std::lock_guard<std::mutex> lock(bufMutex_);
    queue_.push_back(b);
}

std::vector<RxBuffer> GvspReceiver::flush() {
    std::lock_guard<std::mutex> lock(bufMutex_);
    std::vector<RxBuffer> out(queue_.begin(), queue_.end());
    queue_.clear();
    return out;
}

size_t GvspReceiver::queuedBuffers() const {
    std::lock_guard<std::mutex> lock(bufMutex_);
    return queue_.size();
}

// A packet that is not used: it counts for the block being assembled (the newest), or for the
// next one when none is.
void GvspReceiver::ignored() {
    stats_.ignoredPackets++;
    if (!active_.empty()) active_.back()->info.packetsIgnored++;
    else if (pendingIgnored_ < 0xFFFFFFFFu) pendingIgnored_++;
}

void GvspReceiver::deliver(const uint8_t* p, size_t n, uint32_t fromIp, uint32_t devIp, uint64_t nowNs) {
    // Only the device the stream was opened for may fill its blocks.
    if (devIp != 0 && fromIp != devIp) {
        ignored();
        return;
    }
    onPacket(p, n, nowNs);
}

GvspReceiver::Assembly* GvspReceiver::assemblyFor(const GvspHeader& h, uint64_t nowNs) {
    for (auto& a : active_)
        if (a->blockId == h.blockId && a->extended == h.extended) return a.get();
    // A late packet of a block already delivered.
    for (uint64_t id : recent_)
        if (id == h.blockId) return nullptr;
    // Waiting for the first packet: a block whose leader was missed gets no buffer and is
    // counted as dropped when it ends.
    const bool skip = cfg_.waitForLeader && h.format != kFormatLeader;
    for (auto& a : active_) {
        // The device has moved on: a block still without its trailer lost its tail. Ask for it
        // now, while the sender still holds the block.
        if (!a->newerSeen && !a->trailerPid && a->anySeen && a->hasBuffer && cfg_.resendEnabled)
            requestResend(*a, a->highest + 1, a->extended ? 0xFFFFFFFFu : 0xFFFFFFu, nowNs);
        a->newerSeen = true;
    }
    while (active_.size() >= std::max<uint16_t>(cfg_.maxInFlight, 1)) {
        // Room for the new block: a block that has no buffer goes first, else the oldest.
        Assembly* victim = active_.front().get();
        for (auto& a : active_)
            if (!a->hasBuffer) { victim = a.get(); break; }
        finish(*victim, BlockStatus::kMissingPackets);
    }
    auto a = std::make_unique<Assembly>();
    a->blockId = h.blockId;
    a->extended = h.extended;
    a->info.blockId = h.blockId;
    a->info.firstPacketNs = nowNs;
    a->info.packetsIgnored = pendingIgnored_;
    pendingIgnored_ = 0;
    a->lastNs = nowNs;
    if (!skip) {
        std::lock_guard<std::mutex> lock(bufMutex_);
        if (!queue_.empty()) {
            a->info.buffer = queue_.front();
            queue_.pop_front();
            a->hasBuffer = true;
        }
    }
    active_.push_back(std::move(a));
    return active_.back().get();
}

// A GVSP packet with an error status: the device's answer to a resend it cannot serve. The
// block it names is given up once the device has moved on (no more requests for it).
void GvspReceiver::onErrorStatus(const GvspHeader& h, uint64_t) {
    for (auto& a : active_) {
        if (a->blockId != h.blockId || a->extended != h.extended) continue;
        a->info.packetsIgnored++;
        stats_.ignoredPackets++;
        if (finalUnavailable(h.status)) {
            a->unavailable = true;
            stats_.unavailableAnswers++;
        }
        return;
    }
    stats_.ignoredPackets++;
}

// Checks a payload packet's length against the block's stride and learns the stride. Every
// data packet but the last carries the same number of bytes; the first packet placed may turn
// out to be that short last one, and moves once a full packet shows the real stride. False for
// a packet that cannot belong to the block.
bool GvspReceiver::strideFor(Assembly& a, uint32_t pid, size_t len) {
    ReceivedBlock& info = a.info;
    if (a.per == 0) a.per = len;
    if (len > a.per) {
        if (info.packetsReceived == 0) {
            a.per = len;
        } else if (info.packetsReceived == 1 && a.maxDataPid != 0) {
            // The one packet placed was short: it is the last one and moves to its place.
            uint32_t q = a.maxDataPid;
            if (q < pid) a.invalid = true;
            uint64_t from = uint64_t(q - 1) * a.per, to = uint64_t(q - 1) * len;
            uint64_t qlen = a.length(q), cap = info.buffer.capacity;
            if (from < cap && to < cap) {
                size_t k = size_t(std::min<uint64_t>({qlen, cap - from, cap - to}));
                std::memmove(info.buffer.data + to, info.buffer.data + from, k);
                if (k < qlen) a.tooSmall = true;
            } else if (qlen) {
                a.tooSmall = true;
            }
            info.dataSize = size_t(to + qlen);
            a.per = len;
            a.shortPid = q;
        } else {
            a.invalid = true;   // full packets of two sizes: not one block's
            return false;
        }
    }
    if (len < a.per) {
        // Only the last data packet may be short.
        if ((a.shortPid && a.shortPid != pid) || (a.trailerPid && pid + 1 != a.trailerPid) || pid < a.maxDataPid)
            a.invalid = true;
        a.shortPid = pid;
    } else if (a.shortPid && pid > a.shortPid) {
        a.invalid = true;   // a full packet after the short one
    }
    return true;
}

void GvspReceiver::onPacket(const uint8_t* p, size_t n, uint64_t nowNs) {
    GvspHeader h;
    size_t hs = decodeGvspHeader(p, n, h);
    if (!hs) { stats_.malformedPackets++; ignored(); return; }
    stats_.packets++;
    stats_.bytes += n;
    if (h.format == kFormatAllIn || h.format == kFormatH264 || h.format == kFormatMultiZone ||
        h.format == kFormatGenDC || h.format == 0 || h.format > kFormatGenDC) {
        ignored();
        return;
    }
    if (!h.extended && h.blockId == 0) { ignored(); return; }   // test packets
    if (h.status & 0x8000) { onErrorStatus(h, nowNs); return; }   // e.g. PACKET_UNAVAILABLE
    Assembly* a = assemblyFor(h, nowNs);
    if (!a) { stats_.duplicatePackets++; return; }
    uint32_t pid = h.packetId;
    if (!a->hasBuffer) {
        // Nowhere to put it: the block is dropped; its trailer (or the time-out) ends it.
        a->lastNs = nowNs;
        if (h.format == kFormatTrailer && pid != 0) {
            a->trailerPid = pid;
            finish(*a, BlockStatus::kAborted);
        }
        return;
    }
    ReceivedBlock& info = a->info;
    auto refuse = [&] {
        stats_.malformedPackets++;
        stats_.ignoredPackets++;
        info.packetsIgnored++;
    };
    if (a->have(pid)) {
        stats_.duplicatePackets++;
        info.packetsRedundant++;
        return;
    }
    // Refuse ids beyond a trailer already seen: they cannot belong to this block.
    if (a->trailerPid && pid > a->trailerPid) { refuse(); return; }
    // A block cannot have more packets than its buffer could take (bounds the tables).
    uint64_t bound = info.buffer.capacity / std::max<size_t>(a->per, kMinDataPerPacket) + 3 + info.leader.parts.size();
    if (pid > bound) {
        a->tooSmall = true;
        refuse();
        // Its trailer ends a block that cannot fit: nothing sent again could change that.
        if (h.format == kFormatTrailer) finish(*a, BlockStatus::kBufferTooSmall);
        return;
    }
    const uint8_t* body = p + hs;
    size_t len = n - hs;
    bool marked = h.status == kPacketResend || (h.extended && (h.flags & kGvspFlagResend));
    uint32_t dataLen = 0;

    switch (h.format) {
    case kFormatLeader: {
        LeaderInfo l;
        if (pid != 0 || !decodeLeaderBody(body, len, l)) { refuse(); return; }
        info.leader = l;
        info.leaderSeen = true;
        info.partOffsets.clear();
        uint64_t at = 0;
        for (const auto& part : l.parts) {
            info.partOffsets.push_back(at);
            at = part.length > UINT64_MAX - at ? UINT64_MAX : at + part.length;
        }
        if (imageDataSize(l) > info.buffer.capacity) a->tooSmall = true;
        // Data placed before the leader came assumed a single payload (multi-part data waits
        // for the leader): a multi-part leader contradicts it.
        if (l.basicType() == kPayloadMultiPart && info.packetsReceived > 0) a->invalid = true;
        if (info.trailerSeen && ((info.trailer.payloadType != 0 &&
                                  (info.trailer.payloadType & uint16_t(~kPayloadChunksAppended)) != l.basicType()) ||
                                 (isImageLike(l.basicType()) && info.trailer.sizeY > l.sizeY)))
            a->invalid = true;
        break;
    }
    case kFormatTrailer: {
        TrailerInfo t;
        if (pid == 0 || !decodeTrailerBody(body, len, t)) { refuse(); return; }
        if (a->anySeen && pid < a->highest) { refuse(); return; }   // data after it
        info.trailer = t;
        info.trailerSeen = true;
        a->trailerPid = pid;
        info.packetsExpected = pid - 1;
        if (info.leaderSeen) {
            const LeaderInfo& l = info.leader;
            uint16_t basic = t.payloadType & uint16_t(~kPayloadChunksAppended);
            // The trailer describes the block the leader announced: same kind, no more lines.
            if (t.payloadType != 0 && basic != l.basicType()) a->invalid = true;
            if (isImageLike(l.basicType()) && t.sizeY > l.sizeY) a->invalid = true;
        }
        // A short packet that is not the last one before the trailer leaves a hole.
        if (a->shortPid && a->shortPid + 1 != pid) a->invalid = true;
        break;
    }
    case kFormatPayload:
    case kFormatMultiPart: {
        if (pid == 0 || len == 0) { refuse(); return; }
        uint64_t offset;
        if (h.format == kFormatMultiPart) {
            MultiPartPrefix m;
            if (!decodeMultiPartPrefix(body, len, m)) { refuse(); return; }
            body += kMultiPartDataPrefix;
            len -= kMultiPartDataPrefix;
            if (!info.leaderSeen) {
                // Without the leader a multi-part packet cannot be placed. It stays missing
                // (asked for again once the trailer shows the extent of the block); the leader
                // is asked for now.
                info.packetsIgnored++;
                stats_.ignoredPackets++;
                if (cfg_.resendEnabled && !a->leaderRequested) {
                    a->leaderRequested = true;
                    requestResend(*a, 0, 0, nowNs);
                }
                a->lastNs = nowNs;
                return;
            }
            if (len == 0 || info.leader.basicType() != kPayloadMultiPart || m.partId >= info.partOffsets.size() ||
                m.offset > info.leader.parts[m.partId].length ||
                len > info.leader.parts[m.partId].length - m.offset) {
                refuse();
                return;
            }
            offset = info.partOffsets[m.partId] + m.offset;
            a->places.push_back(Assembly::Place{m.partId, m.offset, uint32_t(len)});
        } else {
            if (info.leaderSeen && info.leader.basicType() == kPayloadMultiPart) { refuse(); return; }
            if (!strideFor(*a, pid, len)) { refuse(); return; }
            offset = uint64_t(pid - 1) * a->per;
        }
        uint64_t cap = info.buffer.capacity;
        if (offset >= cap) {
            a->tooSmall = true;
        } else {
            size_t k = size_t(std::min<uint64_t>(len, cap - offset));
            if (k < len) a->tooSmall = true;
            std::memcpy(info.buffer.data + offset, body, k);
        }
        info.dataSize = size_t(std::max<uint64_t>(info.dataSize, offset + len));
        dataLen = uint32_t(len);
        break;
    }
    default:
        ignored();
        return;
    }
    account(*a, pid, dataLen, marked, nowNs);
}

void GvspReceiver::account(Assembly& blk, uint32_t pid, uint32_t len, bool marked, uint64_t nowNs) {
    Assembly* a = &blk;
    ReceivedBlock& info = a->info;
    if (marked) senderMarksResends_ = true;
    bool late = a->anySeen && pid < a->highest;
    uint8_t asked = a->askedFor(pid);
    // Recovered: flagged as resent by the device, or (from a device that does not flag them)
    // filling a hole that was asked for.
    bool recovered = marked || (asked > 0 && !senderMarksResends_);
    a->mark(pid, len);
    a->received++;
    if (pid != 0 && pid != a->trailerPid) {
        info.packetsReceived++;
        a->maxDataPid = std::max(a->maxDataPid, pid);
    }
    if (recovered) {
        info.packetsResent++;
        stats_.resentPackets++;
        if (asked == 1) info.packetsResentSingle++;
    } else if (late) {
        info.packetsOutOfOrder++;
        stats_.outOfOrderPackets++;
    }
    a->lastNs = nowNs;
    info.lastPacketNs = nowNs;
    // A gap right before this packet: ask for it at once (loopback and LANs rarely reorder).
    if (cfg_.resendEnabled && !recovered && !late) {
        if (a->anySeen && pid > a->highest + 1) requestResend(*a, a->highest + 1, pid - 1, nowNs);
        else if (!a->anySeen && pid > 0) requestResend(*a, 0, pid - 1, nowNs);
    }
    if (!a->anySeen || pid > a->highest) a->highest = pid;
    a->anySeen = true;
    if (a->trailerPid && a->received == a->trailerPid + 1)
        finish(*a, a->tooSmall ? BlockStatus::kBufferTooSmall : BlockStatus::kComplete);
}

void GvspReceiver::requestResend(Assembly& a, uint32_t first, uint32_t last, uint64_t nowNs) {
    Endpoint dev = device();
    if (!dev.ip || !dev.port || !cfg_.resendEnabled || a.unavailable || a.tooSmall || a.invalid) return;
    // How far the request really reaches (an open end stops at the block's last packet).
    uint32_t end = last;
    uint32_t known = expectedTrailer(a);
    if (known && end > known) end = known;
    if (!known && (last == 0xFFFFFFu || last == 0xFFFFFFFFu)) end = first;
    if (end < first) return;
    PacketResendCommand c;
    c.channel = cfg_.channel;
    c.blockId = a.blockId;
    c.firstPacket = first;
    c.lastPacket = known ? end : last;
    c.extended = a.extended;
    Bytes payload;
    encodePacketResendPayload(payload, c);
    resendReqId_ = uint16_t(resendReqId_ >= 0xFFFF ? 1 : resendReqId_ + 1);
    Bytes pkt = makeCommand(kPacketResendCmd, a.extended ? kFlagExtendedIds : uint8_t(0), resendReqId_, payload);
    sock_.sendTo(dev, pkt.data(), pkt.size());
    uint32_t named = end - first + 1;
    for (uint32_t pid = first; pid <= end && pid - first < 65536; ++pid) a.markAsked(pid);
    a.info.resendRequests++;
    a.info.resendPacketsRequested += named;
    a.lastResendNs = nowNs;
    stats_.resendRequests++;
    stats_.resendPacketsRequested += named;
}

// One round of requests: every hole, range by range, and the tail when the trailer never came.
void GvspReceiver::requestMissing(Assembly& a, uint64_t nowNs) {
    uint32_t last = a.trailerPid ? a.trailerPid : std::max(a.highest, expectedTrailer(a));
    unsigned sent = 0;
    uint32_t run = 0;
    bool inRun = false;
    for (uint32_t pid = 0; pid <= last && sent < kMaxRequestsPerRound; ++pid) {
        if (!a.have(pid)) {
            if (!inRun) { run = pid; inRun = true; }
        } else if (inRun) {
            requestResend(a, run, pid - 1, nowNs);
            ++sent;
            inRun = false;
        }
    }
    if (inRun && sent < kMaxRequestsPerRound) {
        requestResend(a, run, last, nowNs);
        ++sent;
    }
    if (!a.trailerPid && last == a.highest && sent < kMaxRequestsPerRound)
        requestResend(a, a.highest + 1, a.extended ? 0xFFFFFFFFu : 0xFFFFFFu, nowNs);
    a.lastResendNs = nowNs;
}

void GvspReceiver::checkTimers(uint64_t nowNs) {
    const uint64_t resendNs = uint64_t(cfg_.resendTimeoutMs) * 1000000;
    const uint64_t blockNs = uint64_t(cfg_.blockTimeoutMs) * 1000000;
    Endpoint dev = device();
    const bool canResend = cfg_.resendEnabled && dev.ip && dev.port;
    for (size_t i = 0; i < active_.size();) {
        Assembly& a = *active_[i];
        uint64_t idle = nowNs > a.lastNs ? nowNs - a.lastNs : 0;
        bool ended = a.trailerPid != 0 || a.newerSeen;   // the device has moved on
        // The block's time-out: nothing more of it has come for that long.
        if (idle > blockNs || (!a.hasBuffer && ended && idle > resendNs)) {
            finish(a, BlockStatus::kMissingPackets);
            continue;
        }
        if (a.hasBuffer && ended && (a.unavailable || a.invalid || a.tooSmall || !canResend) && idle > resendNs) {
            // Nothing can come again (the device cannot, or is not asked to), or nothing that
            // came again could make the block whole.
            finish(a, BlockStatus::kMissingPackets);
            continue;
        }
        if (a.hasBuffer && canResend && !a.unavailable && !a.invalid && !a.tooSmall && (ended || idle > resendNs) &&
            nowNs - a.lastResendNs > resendNs && idle > resendNs / 2)
            requestMissing(a, nowNs);
        ++i;
    }
}

void GvspReceiver::finish(Assembly& a, BlockStatus status) {
    ReceivedBlock info = std::move(a.info);
    bool aborted = status == BlockStatus::kAborted;
    if (a.hasBuffer && !aborted) {
        // Which packets the block should have had, and which of them did not (fully) arrive.
        std::vector<bool> miss;
        auto want = [&](uint32_t pid) {
            if (pid >= miss.size()) miss.resize(size_t(pid) + 1, false);
            miss[pid] = true;
        };
        if (!info.leaderSeen) want(0);
        uint64_t need = neededBytes(a);
        uint32_t trailer = a.trailerPid;
        uint32_t lastData = trailer ? trailer - 1 : a.highest;
        // Data packets the announced size takes. One larger than the buffer is reported as too
        // small; its missing ids stop at what the buffer could hold.
        const uint64_t per = a.per;
        uint64_t needPackets = per && need && !a.multiPart() ? (need + per - 1) / per : 0;
        needPackets = std::min<uint64_t>(needPackets, info.buffer.capacity / std::max<uint64_t>(per, kMinDataPerPacket) + 2);
        if (a.multiPart()) {
            for (uint32_t pid = 1; pid <= lastData; ++pid)
                if (!a.have(pid)) want(pid);
            if (info.leaderSeen && miss.empty() && trailer) {
                // Every packet came: together they must cover every part.
                std::vector<std::vector<std::pair<uint64_t, uint64_t>>> parts(info.leader.parts.size());
                for (const Assembly::Place& pl : a.places)
                    if (pl.part < parts.size()) parts[pl.part].emplace_back(pl.offset, pl.length);
                for (size_t k = 0; k < parts.size(); ++k)
                    if (coveredBytes(parts[k]) < info.leader.parts[k].length) a.invalid = true;
            }
        } else {
            uint32_t upTo = uint32_t(std::max<uint64_t>(lastData, needPackets));
            for (uint32_t pid = 1; pid <= upTo; ++pid) {
                // Packets inside the announced data must be whole; any beyond it (chunks) present.
                uint64_t expect = 1;
                if (pid <= needPackets) expect = std::min<uint64_t>(per, need - uint64_t(pid - 1) * per);
                if (a.length(pid) < expect || (trailer && pid >= trailer)) want(pid);
            }
            if (need && !per) {
                // Not one data packet arrived.
                for (uint32_t pid = 1; pid <= std::max<uint32_t>(lastData, 1); ++pid) want(pid);
            }
            if (!info.packetsExpected) info.packetsExpected = uint32_t(std::min<uint64_t>(needPackets, 0xFFFFFFFFu));
        }
        if (!trailer) {
            // The trailer's id: after the last data packet seen or announced.
            uint64_t after = std::max<uint64_t>(miss.empty() ? 0 : miss.size() - 1, lastData);
            after = std::max<uint64_t>(after, needPackets);
            want(uint32_t(std::min<uint64_t>(after + 1, 0xFFFFFFFFu)));
        }
        uint32_t run = 0;
        bool inRun = false;
        for (uint32_t pid = 0; pid < miss.size(); ++pid) {
            if (miss[pid]) { if (!inRun) { run = pid; inRun = true; } }
            else if (inRun) { info.missing.emplace_back(run, pid - 1); inRun = false; }
        }
        if (inRun) info.missing.emplace_back(run, uint32_t(miss.size() - 1));
        if (status == BlockStatus::kComplete && !info.missing.empty()) status = BlockStatus::kMissingPackets;
        if (a.invalid && status != BlockStatus::kBufferTooSmall) status = BlockStatus::kInvalidData;
        if (a.tooSmall) status = BlockStatus::kBufferTooSmall;
    }
    info.status = status;
    bool hasBuffer = a.hasBuffer;
    uint64_t id = a.blockId;
    for (auto it = active_.begin(); it != active_.end(); ++it) {
        if (it->get() == &a) { active_.erase(it); break; }
    }
    recent_.push_back(id);
    if (recent_.size() > 16) recent_.pop_front();
    if (!hasBuffer) {
        stats_.blocksDropped++;
        if (dropCb_) dropCb_(id);
        return;
    }
    if (status == BlockStatus::kComplete) stats_.blocksComplete++;
    else if (!aborted) stats_.blocksIncomplete++;
    if (cb_) cb_(std::move(info));
}

}  // namespace kelo::gev
