// GVSP receiver.
#include "gev/GvspReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "gev/Bytes.h"
#include "gev/GvcpCodec.h"

namespace kelo::gev {

struct GvspReceiver::Assembly {
    uint64_t blockId = 0;
    bool extended = false;
    bool hasBuffer = false;
    ReceivedBlock info;
    std::vector<bool> got;           // one flag per packet id
    uint32_t received = 0;           // distinct packet ids (leader and trailer included)
    uint32_t highest = 0;            // highest packet id seen
    bool anySeen = false;
    uint32_t trailerPid = 0;
    size_t per = 0;                  // data bytes per payload packet
    bool tooSmall = false;
    uint64_t lastNs = 0;             // last packet of this block
    uint64_t lastResendNs = 0;
    bool newerSeen = false;          // a later block has started
    bool leaderRequested = false;

    bool have(uint32_t pid) const { return pid < got.size() && got[pid]; }
    void mark(uint32_t pid) {
        if (pid >= got.size()) got.resize(std::max<size_t>(pid + 1, got.size() * 2), false);
        got[pid] = true;
    }
};

GvspReceiver::GvspReceiver() = default;
GvspReceiver::~GvspReceiver() { close(); }

bool GvspReceiver::open(const ReceiverConfig& cfg, BlockCallback cb) {
    close();
    cfg_ = cfg;
    cb_ = std::move(cb);
    if (!sock_.open(cfg.localIp, cfg.localPort)) return false;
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
    thread_ = TqThreads::Start("tq-gvsp-rx", cfg_.threadPriority, [this] { if (ring_) ringLoop(); else loop(); });
    return true;
}

void GvspReceiver::stop() {
    stop_ = true;
    // From the block callback (the receiver thread itself): the loop ends when the callback
    // returns; a later stop() or close() from another thread joins it.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
    if (thread_.joinable()) thread_.join();
    // Blocks still being assembled are handed back as aborted.
    while (!active_.empty()) finish(*active_.front(), BlockStatus::kAborted);
}

void GvspReceiver::close() {
    stop();
    if (thread_.joinable()) return;   // called from the callback: the sockets are still in use
    closeRing();
    sock_.close();
}

// ---- Packet-socket ring ------------------------------------------------------------------------
// The interface that carries `ip` and its MTU; false when none is found.
static bool interfaceFor(uint32_t ip, unsigned& index, int& mtu) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::string name;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        uint32_t m = i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : ~0u;
        if (a == ip || ((a & m) == (ip & m) && (i->ifa_flags & IFF_LOOPBACK) && (ip >> 24) == 127)) {
            name = i->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    if (name.empty()) return false;
    index = if_nametoindex(name.c_str());
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFMTU, &req) == 0;
    ::close(fd);
    mtu = req.ifr_mtu;
    return ok && index != 0;
}

bool GvspReceiver::openRing() {
    Endpoint local = sock_.local();
    unsigned ifindex = 0;
    int mtu = 0;
    uint32_t scps = packetSize_;
    if (!interfaceFor(local.ip, ifindex, mtu)) return false;
    // Fragments cannot be reassembled from the ring: keep the UDP path for them.
    if (scps == 0 || int(scps) > mtu) return false;
    int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return false;
    // Only unfragmented UDP datagrams to our address and port.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                       // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),                      // destination address
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, local.ip, 0, 7),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                       // flags + fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 5, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                      // x = header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                       // destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, local.port, 0, 2),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{uint16_t(sizeof code / sizeof code[0]), code};
    int version = TPACKET_V3;
    tpacket_req3 req{};
    req.tp_block_size = 1u << 22;
    req.tp_block_nr = 16;
    req.tp_frame_size = 2048;
    req.tp_frame_nr = req.tp_block_size / req.tp_frame_size * req.tp_block_nr;
    req.tp_retire_blk_tov = 2;   // ms: a partly filled block is handed over after this
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = int(ifindex);
    // On loopback every packet passes the tap twice (out and in): keep the incoming copy only.
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        ::close(fd);
        return false;
    }
    size_t size = size_t(req.tp_block_size) * req.tp_block_nr;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // The UDP socket keeps the port and sends resend requests; it must not queue a second copy.
    sock_filter none[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog noneProg{1, none};
    setsockopt(sock_.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &noneProg, sizeof noneProg);
    ringFd_ = fd;
    ring_ = static_cast<uint8_t*>(map);
    ringSize_ = size;
    ringBlockSize_ = req.tp_block_size;
    ringBlocks_ = req.tp_block_nr;
    return true;
}

void GvspReceiver::closeRing() {
    if (ring_) munmap(ring_, ringSize_);
    if (ringFd_ >= 0) ::close(ringFd_);
    ring_ = nullptr;
    ringFd_ = -1;
}

void GvspReceiver::ringLoop() {
    unsigned current = 0;
    uint64_t lastTimerNs = 0;
    while (!stop_) {
        auto* block = reinterpret_cast<tpacket_block_desc*>(ring_ + size_t(current) * ringBlockSize_);
        if (!(__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER)) {
            pollfd p{ringFd_, POLLIN | POLLERR, 0};
            ::poll(&p, 1, 5);
            uint64_t now = monotonicNs();
            if (now - lastTimerNs > 2000000) {
                checkTimers(now);
                lastTimerNs = now;
            }
            continue;
        }
        uint64_t now = monotonicNs();
        Endpoint dev;
        {
            std::lock_guard<std::mutex> lock(devMutex_);
            dev = device_;
        }
        uint32_t count = block->hdr.bh1.num_pkts;
        size_t offset = block->hdr.bh1.offset_to_first_pkt;
        for (uint32_t k = 0; k < count && offset < ringBlockSize_; ++k) {
            auto* h = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<uint8_t*>(block) + offset);
            const uint8_t* ip = reinterpret_cast<const uint8_t*>(h) + h->tp_net;
            size_t len = h->tp_snaplen;
            if (h->tp_net + len <= ringBlockSize_ - offset && len >= 28) {
                size_t ihl = size_t(ip[0] & 0x0F) * 4;
                uint32_t src = load32(ip + 12);
                if (ihl >= 20 && len >= ihl + 8) {
                    size_t udpLen = load16(ip + ihl + 4);
                    if (udpLen >= 8 && ihl + udpLen <= len) {
                        if (dev.ip && src != dev.ip) stats_.ignoredPackets++;
                        else onPacket(ip + ihl + 8, udpLen - 8, now);
                    } else {
                        stats_.malformedPackets++;
                    }
                }
            }
            if (h->tp_next_offset == 0) break;
            offset += h->tp_next_offset;
        }
        __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        current = (current + 1) % ringBlocks_;
        if (now - lastTimerNs > 2000000) {
            checkTimers(now);
            lastTimerNs = now;
        }
    }
}

uint16_t GvspReceiver::port() const { return sock_.local().port; }
int GvspReceiver::socketBufferSize() const { return sock_.receiveBufferSize(); }

void GvspReceiver::setDevice(const Endpoint& device) {
    std::lock_guard<std::mutex> lock(devMutex_);
    device_ = device;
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

// Where the next data packets of the block being received will go, so that recvmmsg can put
// their data straight into the caller's buffer (no copy). Returns null when no prediction is
// possible (no buffer yet, unknown packet size, multi-part, end of the block).
GvspReceiver::Assembly* GvspReceiver::predictTarget(size_t& headerSize, uint32_t& firstPid, uint32_t& lastPid) {
    if (active_.empty()) return nullptr;
    Assembly* a = active_.back().get();
    if (!a->hasBuffer || !a->per || !a->anySeen || a->trailerPid || a->info.leader.basicType() == kPayloadMultiPart)
        return nullptr;
    uint64_t cap = a->info.buffer.capacity / a->per;          // whole packets that fit
    if (a->info.leaderSeen) {
        uint64_t need = imageDataSize(a->info.leader);
        if (need) cap = std::min<uint64_t>(cap, need / a->per);   // never past the data
    }
    firstPid = a->highest + 1;
    if (firstPid < 1 || firstPid > cap) return nullptr;
    lastPid = uint32_t(cap);
    headerSize = gvspHeaderSize(a->extended);
    return a;
}

void GvspReceiver::loop() {
    constexpr unsigned kBatch = 64;
    // Slots just large enough for the expected datagrams keep the scratch area small and warm
    // in the cache; datagrams larger than a slot are refused as truncated.
    uint32_t scps = packetSize_;
    size_t slot = scps ? ((scps - kIpUdpOverhead + 64 + 63) & ~size_t(63)) : 65536;
    std::vector<uint8_t> storage(size_t(kBatch) * slot);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch][3];
    sockaddr_in from[kBatch];
    uint8_t headers[kBatch][kGvspExtHeaderSize];
    uint32_t predicted[kBatch];            // packet id expected in the message, 0 = none
    uint64_t lastTimerNs = 0;
    bool idleWait = true;
    while (!stop_) {
        if (idleWait) {
            pollfd p{sock_.fd(), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        size_t hs = 0;
        uint32_t firstPid = 0, lastPid = 0;
        Assembly* target = predictTarget(hs, firstPid, lastPid);
        for (unsigned i = 0; i < kBatch; ++i) {
            uint8_t* scratch = storage.data() + size_t(i) * slot;
            std::memset(&msgs[i].msg_hdr, 0, sizeof msgs[i].msg_hdr);
            uint32_t q = target ? firstPid + i : 0;
            if (target && q <= lastPid) {
                predicted[i] = q;
                iov[i][0] = iovec{headers[i], hs};
                iov[i][1] = iovec{target->info.buffer.data + size_t(q - 1) * target->per, target->per};
                iov[i][2] = iovec{scratch, slot};
                msgs[i].msg_hdr.msg_iovlen = 3;
            } else {
                predicted[i] = 0;
                iov[i][0] = iovec{scratch, slot};
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            msgs[i].msg_hdr.msg_iov = iov[i];
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        int n = ::recvmmsg(sock_.fd(), msgs, kBatch, MSG_DONTWAIT, nullptr);
        uint64_t now = monotonicNs();
        if (n > 0) {
            Endpoint dev;
            {
                std::lock_guard<std::mutex> lock(devMutex_);
                dev = device_;
            }
            // Pass 1: find the messages that landed where predicted. Every other predicted
            // message is gathered into its scratch slot now, before any later packet is placed
            // over the buffer area it borrowed.
            bool inPlace[kBatch];
            for (int i = 0; i < n; ++i) {
                inPlace[i] = false;
                if (!predicted[i]) continue;
                size_t len = msgs[i].msg_len;
                GvspHeader h;
                if (len > hs && decodeGvspHeader(headers[i], hs, h) == hs && h.format == kFormatPayload &&
                    h.blockId == target->blockId && h.extended == target->extended && h.packetId == predicted[i] &&
                    !(h.status & 0x8000) && len - hs <= target->per && !(msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
                    inPlace[i] = true;
                    continue;
                }
                uint8_t* scratch = storage.data() + size_t(i) * slot;
                uint8_t* place = static_cast<uint8_t*>(iov[i][1].iov_base);
                size_t inHeader = std::min(len, hs);
                size_t inPlaceBytes = std::min(len - inHeader, target->per);
                size_t inScratch = len - inHeader - inPlaceBytes;
                // Gather header + borrowed bytes + overflow into one datagram in the scratch slot.
                if (inHeader + inPlaceBytes + inScratch > slot) { predicted[i] = ~0u; continue; }
                std::memmove(scratch + inHeader + inPlaceBytes, scratch, inScratch);
                std::memcpy(scratch, headers[i], inHeader);
                std::memcpy(scratch + inHeader, place, inPlaceBytes);
                predicted[i] = 0;
            }
            // Pass 2: account for the packets in order.
            for (int i = 0; i < n; ++i) {
                if (dev.ip && ntohl(from[i].sin_addr.s_addr) != dev.ip) { stats_.ignoredPackets++; continue; }
                if (predicted[i] == ~0u || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) { stats_.malformedPackets++; continue; }
                if (inPlace[i]) {
                    // An earlier message of this batch may have ended the block (its trailer, or
                    // a new block pushing it out); its data was written before it was delivered.
                    bool alive = false;
                    for (auto& a : active_) alive = alive || a.get() == target;
                    if (!alive || target->have(predicted[i])) { stats_.duplicatePackets++; continue; }
                    size_t len = msgs[i].msg_len - hs;
                    stats_.packets++;
                    stats_.bytes += msgs[i].msg_len;
                    uint64_t end = uint64_t(predicted[i] - 1) * target->per + len;
                    target->info.dataSize = size_t(std::max<uint64_t>(target->info.dataSize, end));
                    account(*target, predicted[i], false, now);
                    continue;
                }
                onPacket(storage.data() + size_t(i) * slot, msgs[i].msg_len, now);
            }
        }
        // A partial batch means the socket is drained: rather than waking for every few packets,
        // let a short burst accumulate (bounded latency) before looking again.
        if (n > 0 && unsigned(n) < kBatch) {
            struct timespec ts{0, 150000};
            nanosleep(&ts, nullptr);
            idleWait = false;
        } else {
            idleWait = n <= 0;
        }
        if (now - lastTimerNs > 2000000) {
            checkTimers(now);
            lastTimerNs = now;
        }
    }
}

GvspReceiver::Assembly* GvspReceiver::assemblyFor(const GvspHeader& h, uint64_t nowNs) {
    for (auto& a : active_)
        if (a->blockId == h.blockId && a->extended == h.extended) return a.get();
    // A late packet of a block already delivered.
    for (uint64_t id : recent_)
        if (id == h.blockId) return nullptr;
    if (cfg_.waitForLeader && h.format != kFormatLeader) return nullptr;
    for (auto& a : active_) {
        // The device has moved on: a block still without its trailer lost its tail. Ask for it
        // now, while the sender still holds the block.
        if (!a->newerSeen && !a->trailerPid && a->anySeen && cfg_.resendEnabled)
            requestResend(*a, a->highest + 1, a->extended ? 0xFFFFFFFFu : 0xFFFFFFu);
        a->newerSeen = true;
    }
    while (active_.size() >= std::max<uint16_t>(cfg_.maxInFlight, 1))
        finish(*active_.front(), BlockStatus::kMissingPackets);
    auto a = std::make_unique<Assembly>();
    a->blockId = h.blockId;
    a->extended = h.extended;
    a->info.blockId = h.blockId;
    a->info.firstPacketNs = nowNs;
    a->lastNs = nowNs;
    {
        std::lock_guard<std::mutex> lock(bufMutex_);
        if (!queue_.empty()) {
            a->info.buffer = queue_.front();
            queue_.pop_front();
            a->hasBuffer = true;
        }
    }
    uint32_t scps = packetSize_;
    if (scps) a->per = payloadPerPacket(scps, h.extended);
    active_.push_back(std::move(a));
    return active_.back().get();
}

void GvspReceiver::onPacket(const uint8_t* p, size_t n, uint64_t nowNs) {
    GvspHeader h;
    size_t hs = decodeGvspHeader(p, n, h);
    if (!hs) { stats_.malformedPackets++; return; }
    stats_.packets++;
    stats_.bytes += n;
    if (h.status & 0x8000) { stats_.ignoredPackets++; return; }   // e.g. PACKET_UNAVAILABLE
    if (h.format == kFormatAllIn || h.format == kFormatH264 || h.format == kFormatMultiZone ||
        h.format == kFormatGenDC || h.format == 0 || h.format > kFormatGenDC) {
        stats_.ignoredPackets++;
        return;
    }
    if (!h.extended && h.blockId == 0) { stats_.ignoredPackets++; return; }   // test packets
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
    if (a->have(pid)) { stats_.duplicatePackets++; return; }
    // Refuse ids beyond a trailer already seen: they cannot belong to this block.
    if (a->trailerPid && pid > a->trailerPid) { stats_.malformedPackets++; return; }
    // A block cannot have more packets than its buffer could take (bounds the flag table).
    uint64_t bound = a->info.buffer.capacity / std::max<size_t>(a->per, 1) + 3 + a->info.leader.parts.size();
    if (pid > bound) {
        a->tooSmall = true;
        stats_.malformedPackets++;
        return;
    }
    const uint8_t* body = p + hs;
    size_t len = n - hs;
    ReceivedBlock& info = a->info;
    // A resent packet: marked so by the sender, or filling a hole behind the highest id seen.
    bool resent = h.status == kPacketResend || (h.extended && (h.flags & kGvspFlagResend)) ||
                  (a->anySeen && pid < a->highest);

    switch (h.format) {
    case kFormatLeader: {
        LeaderInfo l;
        if (!decodeLeaderBody(body, len, l)) { stats_.malformedPackets++; return; }
        if (pid != 0) { stats_.malformedPackets++; return; }
        info.leader = l;
        info.leaderSeen = true;
        info.partOffsets.clear();
        uint64_t at = 0;
        for (const auto& part : l.parts) { info.partOffsets.push_back(at); at += part.length; }
        uint64_t need = imageDataSize(l);
        if (a->hasBuffer && need > info.buffer.capacity) a->tooSmall = true;
        break;
    }
    case kFormatTrailer: {
        TrailerInfo t;
        if (!decodeTrailerBody(body, len, t) || pid == 0) { stats_.malformedPackets++; return; }
        if (a->anySeen && pid < a->highest) { stats_.malformedPackets++; return; }   // data after it
        info.trailer = t;
        info.trailerSeen = true;
        a->trailerPid = pid;
        info.packetsExpected = pid - 1;
        break;
    }
    case kFormatPayload:
    case kFormatMultiPart: {
        if (pid == 0) { stats_.malformedPackets++; return; }
        uint64_t offset;
        if (h.format == kFormatMultiPart) {
            MultiPartPrefix m;
            if (!decodeMultiPartPrefix(body, len, m)) { stats_.malformedPackets++; return; }
            body += kMultiPartDataPrefix;
            len -= kMultiPartDataPrefix;
            if (!info.leaderSeen || m.partId >= info.partOffsets.size() ||
                m.offset + len > info.leader.parts[m.partId].length) {
                if (!info.leaderSeen) {
                    // Without the leader a multi-part packet cannot be placed. It stays missing
                    // (asked for again once the trailer shows the extent of the block); the
                    // leader is asked for now.
                    stats_.ignoredPackets++;
                    if (cfg_.resendEnabled && !a->leaderRequested) {
                        a->leaderRequested = true;
                        requestResend(*a, 0, 0);
                    }
                    a->lastNs = nowNs;
                    return;
                }
                stats_.malformedPackets++;
                return;
            }
            offset = info.partOffsets[m.partId] + m.offset;
        } else {
            if (len == 0) { stats_.malformedPackets++; return; }
            if (a->per == 0) a->per = len;      // learn from the first data packet
            if (len > a->per) {
                // The packet size grew: only acceptable while nothing was placed.
                if (info.dataSize == 0) a->per = len;
                else { stats_.malformedPackets++; return; }
            }
            offset = uint64_t(pid - 1) * a->per;
        }
        if (a->hasBuffer && len) {
            uint64_t cap = info.buffer.capacity;
            if (offset >= cap) a->tooSmall = true;
            else {
                size_t k = size_t(std::min<uint64_t>(len, cap - offset));
                if (k < len) a->tooSmall = true;
                std::memcpy(info.buffer.data + offset, body, k);
            }
        }
        info.dataSize = size_t(std::max<uint64_t>(info.dataSize, offset + len));
        break;
    }
    default:
        stats_.ignoredPackets++;
        return;
    }
    account(*a, pid, resent, nowNs);
}

void GvspReceiver::account(Assembly& blk, uint32_t pid, bool resent, uint64_t nowNs) {
    Assembly* a = &blk;
    ReceivedBlock& info = a->info;
    a->mark(pid);
    a->received++;
    if (pid != 0 && pid != a->trailerPid) info.packetsReceived++;
    if (resent) { info.packetsResent++; stats_.resentPackets++; }
    a->lastNs = nowNs;
    info.lastPacketNs = nowNs;
    // A gap right before this packet: ask for it at once (loopback and LANs rarely reorder).
    if (a->anySeen && pid > a->highest + 1 && cfg_.resendEnabled && !resent) requestResend(*a, a->highest + 1, pid - 1);
    else if (!a->anySeen && pid > 0 && cfg_.resendEnabled && !resent) requestResend(*a, 0, pid - 1);
    if (!a->anySeen || pid > a->highest) a->highest = pid;
    a->anySeen = true;
    if (a->trailerPid && a->received == a->trailerPid + 1)
        finish(*a, a->tooSmall ? BlockStatus::kBufferTooSmall : BlockStatus::kComplete);
}

void GvspReceiver::requestResend(Assembly& a, uint32_t first, uint32_t last) {
    Endpoint dev;
    {
        std::lock_guard<std::mutex> lock(devMutex_);
        dev = device_;
    }
    if (!dev.ip || !dev.port || !cfg_.resendEnabled) return;
    if (a.info.resendRequests >= cfg_.maxResendRequests * 8) return;
    PacketResendCommand c;
    c.channel = cfg_.channel;
    c.blockId = a.blockId;
    c.firstPacket = first;
    c.lastPacket = last;
    c.extended = a.extended;
    Bytes payload;
    encodePacketResendPayload(payload, c);
    resendReqId_ = uint16_t(resendReqId_ >= 0xFFFF ? 1 : resendReqId_ + 1);
    Bytes pkt = makeCommand(kPacketResendCmd, a.extended ? kFlagExtendedIds : uint8_t(0), resendReqId_, payload);
    sock_.sendTo(dev, pkt.data(), pkt.size());
    a.info.resendRequests++;
    a.lastResendNs = monotonicNs();
    stats_.resendRequests++;
}

void GvspReceiver::checkTimers(uint64_t nowNs) {
    const uint64_t resendNs = uint64_t(cfg_.resendTimeoutMs) * 1000000;
    const uint64_t blockNs = uint64_t(cfg_.blockTimeoutMs) * 1000000;
    for (size_t i = 0; i < active_.size();) {
        Assembly& a = *active_[i];
        uint64_t idle = nowNs - a.lastNs;
        bool ended = a.trailerPid != 0 || a.newerSeen;   // the device has moved on
        if (idle > blockNs) {
            finish(a, BlockStatus::kMissingPackets);
            continue;
        }
        if (ended && idle > resendNs && nowNs - a.lastResendNs > resendNs) {
            if (!cfg_.resendEnabled || a.info.resendRequests >= cfg_.maxResendRequests) {
                finish(a, BlockStatus::kMissingPackets);
                continue;
            }
            // Ask again for every hole, and for the tail when the trailer never came.
            uint32_t last = a.trailerPid ? a.trailerPid : a.highest;
            uint32_t run = 0;
            bool inRun = false;
            for (uint32_t pid = 0; pid <= last; ++pid) {
                if (!a.have(pid)) { if (!inRun) { run = pid; inRun = true; } }
                else if (inRun) { requestResend(a, run, pid - 1); inRun = false; }
            }
            if (inRun) requestResend(a, run, last);
            if (!a.trailerPid) requestResend(a, a.highest + 1, a.extended ? 0xFFFFFFFFu : 0xFFFFFFu);
        }
        ++i;
    }
}

void GvspReceiver::finish(Assembly& a, BlockStatus status) {
    ReceivedBlock info = std::move(a.info);
    // Missing ranges over the packet ids the block should have had.
    uint32_t last = a.trailerPid ? a.trailerPid : a.highest;
    if (a.hasBuffer) {
        uint32_t run = 0;
        bool inRun = false;
        for (uint32_t pid = 0; pid <= last; ++pid) {
            if (!a.have(pid)) { if (!inRun) { run = pid; inRun = true; } }
            else if (inRun) { info.missing.emplace_back(run, pid - 1); inRun = false; }
        }
        if (inRun) info.missing.emplace_back(run, last);
        if (!a.trailerPid && status != BlockStatus::kAborted) info.missing.emplace_back(last + 1, last + 1);
    }
    if (status == BlockStatus::kComplete && !info.missing.empty()) status = BlockStatus::kMissingPackets;
    if (status == BlockStatus::kMissingPackets && a.tooSmall) status = BlockStatus::kBufferTooSmall;
    info.status = status;
    bool hasBuffer = a.hasBuffer;
    uint64_t id = a.blockId;
    for (auto it = active_.begin(); it != active_.end(); ++it) {
        if (it->get() == &a) { active_.erase(it); break; }
    }
    recent_.push_back(id);
    if (recent_.size() > 16) recent_.pop_front();
    if (!hasBuffer) { stats_.blocksDropped++; return; }
    if (status == BlockStatus::kComplete) stats_.blocksComplete++;
    else stats_.blocksIncomplete++;
    if (cb_) cb_(std::move(info));
}

}  // namespace kelo::gev
