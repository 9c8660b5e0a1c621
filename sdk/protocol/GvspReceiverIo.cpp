// GVSP receiver: the loops that read the stream, through the UDP socket (recvmmsg, straight
// into the buffer where the next packets are expected) or through a packet-socket ring.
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
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "GvspAssembly.h"
#include "gev/Bytes.h"

namespace kelo::gev {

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

// The packet ring (AF_PACKET, TPACKET_V3) gets a copy of every unfragmented UDP datagram to our
// address and port straight from the interface, filled by the kernel without a system call per
// packet. It needs CAP_NET_RAW; without it (or on an interface the ring cannot use) the UDP
// socket receives as usual. With the ring, the UDP socket keeps the port, sends the resend
// requests and receives only what the ring cannot: datagrams that arrived in fragments (longer
// than the interface's MTU), which the kernel reassembles for sockets alone.
bool GvspReceiver::openRing() {
    Endpoint local = sock_.local();
    unsigned ifindex = 0;
    int mtu = 0;
    if (!interfaceFor(local.ip, ifindex, mtu) || mtu <= 28) return false;
    int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return false;   // not permitted: the socket path it is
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
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = int(ifindex);
    // On loopback every packet passes the tap twice (out and in): keep the incoming copy only.
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        ::close(fd);
        return false;
    }
    // Twice the kernel memory the socket would have been asked for (at least two blocks of 4 MB,
    // at most sixteen: 64 MB for the default request), less when the kernel cannot give that
    // much. At 1.3 GB/s on loopback a 32 MB ring overflowed now and then while the receiver
    // thread copied; 64 MB did not.
    tpacket_req3 req{};
    req.tp_block_size = 1u << 22;
    req.tp_frame_size = 2048;
    req.tp_retire_blk_tov = 2;   // ms: a partly filled block is handed over after this
    unsigned blocks = unsigned(std::min(16, std::max(2, cfg_.socketBufferBytes >> 21)));
    for (;; blocks /= 2) {
        req.tp_block_nr = blocks;
        req.tp_frame_nr = req.tp_block_size / req.tp_frame_size * req.tp_block_nr;
        if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) == 0) break;
        if (errno != ENOMEM || blocks <= 2) {
            ::close(fd);
            return false;
        }
    }
    size_t size = size_t(req.tp_block_size) * req.tp_block_nr;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED || ::bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        if (map != MAP_FAILED) munmap(map, size);
        ::close(fd);
        return false;
    }
    // The UDP socket now takes only datagrams longer than the MTU (they came in fragments): a
    // second copy of what the ring has would be read twice.
    sock_filter longOnly[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                       // UDP length
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, uint32_t(mtu - 20), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog longProg{uint16_t(sizeof longOnly / sizeof longOnly[0]), longOnly};
    if (setsockopt(sock_.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &longProg, sizeof longProg) != 0) {
        munmap(map, size);
        ::close(fd);
        return false;
    }
    ringFd_ = fd;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);   // none: the loop polls more often instead
    ring_ = static_cast<uint8_t*>(map);
    ringSize_ = size;
    ringBlockSize_ = req.tp_block_size;
    ringBlocks_ = req.tp_block_nr;
    return true;
}

void GvspReceiver::closeRing() {
    if (ring_) munmap(ring_, ringSize_);
    if (ringFd_ >= 0) ::close(ringFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    ring_ = nullptr;
    ringFd_ = -1;
    wakeFd_ = -1;
}

void GvspReceiver::wakeRingLoop(bool aWake) {
    if (wakeFd_ < 0) return;
    uint64_t v = 1;
    if (aWake)
        (void)!::write(wakeFd_, &v, sizeof v);
    else
        (void)!::read(wakeFd_, &v, sizeof v);   // clears it for the next start()
}

void GvspReceiver::ringLoop() {
    unsigned current = 0;
    uint64_t lastTimerNs = 0;
    std::vector<uint8_t> scratch(65536);
    while (!stop_) {
        auto* block = reinterpret_cast<tpacket_block_desc*>(ring_ + size_t(current) * ringBlockSize_);
        if (!(__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER)) {
            pollfd p[3] = {{ringFd_, POLLIN | POLLERR, 0}, {sock_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            // With no block in flight there are no timers to run: wait longer (stop() wakes
            // the wait), so that an idle stream costs fewer wake-ups.
            ::poll(p, 3, !active_.empty() || wakeFd_ < 0 ? 5 : 50);
            uint64_t now = monotonicNs();
            if (p[1].revents & POLLIN) {
                // Datagrams that came in fragments (and anything queued before the ring).
                uint32_t dev = device().ip;
                for (int k = 0; k < 64; ++k) {
                    sockaddr_in from{};
                    socklen_t fromLen = sizeof from;
                    ssize_t n = ::recvfrom(sock_.fd(), scratch.data(), scratch.size(), MSG_DONTWAIT | MSG_TRUNC,
                                           reinterpret_cast<sockaddr*>(&from), &fromLen);
                    if (n < 0) break;
                    if (size_t(n) > scratch.size()) {
                        stats_.malformedPackets++;
                        ignored();
                        continue;
                    }
                    deliver(scratch.data(), size_t(n), ntohl(from.sin_addr.s_addr), dev, now);
                }
            }
            if (now - lastTimerNs > 2000000) {
                checkTimers(now);
                lastTimerNs = now;
            }
            continue;
        }
        uint64_t now = monotonicNs();
        uint32_t dev = device().ip;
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
                        deliver(ip + ihl + 8, udpLen - 8, src, dev, now);
                    } else {
                        stats_.malformedPackets++;
                        ignored();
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

// Where the next data packets of the block being received will go, so that recvmmsg can put
// their data straight into the caller's buffer (no copy). Returns null when no prediction is
// possible (no buffer yet, unknown packet size, multi-part, end of the block).
GvspReceiver::Assembly* GvspReceiver::predictTarget(size_t& headerSize, uint32_t& firstPid, uint32_t& lastPid) {
    if (active_.empty()) return nullptr;
    Assembly* a = active_.back().get();
    if (!a->hasBuffer || !a->per || !a->anySeen || a->trailerPid || a->invalid || a->multiPart()) return nullptr;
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
    constexpr unsigned kBatch = 256;
    // Slots just large enough for the expected datagrams keep the scratch area small and warm
    // in the cache; datagrams larger than a slot are refused as truncated.
    uint32_t scps = packetSize_;
    size_t slot = scps ? ((scps - kIpUdpOverhead + 64 + 63) & ~size_t(63)) : 65536;
    // Batches of up to 256 small datagrams, fewer large ones: about 1 MB of scratch, at least
    // 64 datagrams.
    const unsigned batch = unsigned(std::clamp<size_t>((size_t(1) << 20) / slot, 64, kBatch));
    std::vector<uint8_t> storage(size_t(batch) * slot);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch][3];
    sockaddr_in from[kBatch];
    uint8_t headers[kBatch][kGvspExtHeaderSize];
    uint32_t predicted[kBatch];            // packet id expected in the message, 0 = none
    bool inPlace[kBatch], marked[kBatch];
    uint64_t lastTimerNs = 0;
    bool idleWait = true;
    // Waking for every few packets costs more than reading them: after a partial batch the loop
    // naps so that about `wanted` packets gather in the socket, a batch's worth, or a quarter of
    // what the socket's buffer holds (its kernel size per datagram estimated generously) when
    // that is less. The nap follows the rate seen over the last one, within bounds that keep
    // the added latency small.
    constexpr uint64_t kMinNapNs = 50000, kMaxNapNs = 500000;
    const size_t bufferPackets = size_t(std::max(0, sock_.receiveBufferSize())) / (2 * slot + 1024);
    const unsigned wanted = unsigned(std::min<size_t>(batch, std::max<size_t>(4, bufferPackets / 4)));
    uint64_t napNs = kMinNapNs, lastReadNs = 0;
    bool napped = false;
    while (!stop_) {
        if (idleWait) {
            pollfd p{sock_.fd(), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        size_t hs = 0;
        uint32_t firstPid = 0, lastPid = 0;
        Assembly* target = predictTarget(hs, firstPid, lastPid);
        for (unsigned i = 0; i < batch; ++i) {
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
        int n = ::recvmmsg(sock_.fd(), msgs, batch, MSG_DONTWAIT, nullptr);
        uint64_t now = monotonicNs();
        if (n > 0) {
            Endpoint dev;
            {
                std::lock_guard<std::mutex> lock(devMutex_);
                dev = device_;
            }
            // Pass 1: find the messages that landed where predicted (whole packets of the block
            // at the id expected). Every other predicted message is gathered into its scratch
            // slot now, before any later packet is placed over the buffer area it borrowed.
            // Where a packet lands says nothing about where it came from: pass 2 checks that.
            const size_t stride = target ? target->per : 0;
            for (int i = 0; i < n; ++i) {
                inPlace[i] = false;
                if (!predicted[i]) continue;
                size_t len = msgs[i].msg_len;
                GvspHeader h;
                if (len > hs && decodeGvspHeader(headers[i], hs, h) == hs && h.format == kFormatPayload &&
                    h.blockId == target->blockId && h.extended == target->extended && h.packetId == predicted[i] &&
                    !(h.status & 0x8000) && len - hs == stride && !(msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
                    inPlace[i] = true;
                    marked[i] = h.status == kPacketResend || (h.extended && (h.flags & kGvspFlagResend));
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
                if (dev.ip && ntohl(from[i].sin_addr.s_addr) != dev.ip) { ignored(); continue; }
                if (predicted[i] == ~0u || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
                    stats_.malformedPackets++;
                    ignored();
                    continue;
                }
                if (inPlace[i]) {
                    // An earlier message of this batch may have ended the block (its trailer, or
                    // a new block pushing it out); its data was written before it was delivered.
                    bool alive = false;
                    for (auto& a : active_) alive = alive || a.get() == target;
                    stats_.packets++;
                    stats_.bytes += msgs[i].msg_len;
                    if (!alive) { stats_.duplicatePackets++; continue; }
                    if (target->have(predicted[i])) {
                        stats_.duplicatePackets++;
                        target->info.packetsRedundant++;
                        continue;
                    }
                    size_t len = msgs[i].msg_len - hs;
                    // Placed with the stride of the prediction: a stride learned since (from an
                    // earlier message of the batch) means the packets disagree.
                    if (target->per != stride || !strideFor(*target, predicted[i], len)) {
                        target->invalid = true;
                        continue;
                    }
                    uint64_t end = uint64_t(predicted[i] - 1) * stride + len;
                    target->info.dataSize = size_t(std::max<uint64_t>(target->info.dataSize, end));
                    account(*target, predicted[i], uint32_t(len), marked[i], now);
                    continue;
                }
                onPacket(storage.data() + size_t(i) * slot, msgs[i].msg_len, now);
            }
        }
        // A partial batch means the socket is drained: rather than waking for every few packets,
        // let a short burst accumulate before looking again. Right after an idle wait the rate
        // is not known yet: the shortest nap.
        if (n > 0) {
            if (napped && now > lastReadNs)
                napNs = std::clamp<uint64_t>((now - lastReadNs) * wanted / unsigned(n), kMinNapNs, kMaxNapNs);
            else if (!napped)
                napNs = kMinNapNs;
            lastReadNs = now;
        }
        if (n > 0 && unsigned(n) < batch) {
            struct timespec ts{0, long(napNs)};
            nanosleep(&ts, nullptr);
            idleWait = false;
            napped = true;
        } else {
            idleWait = n <= 0;
            napped = n > 0;
        }
        if (now - lastTimerNs > 2000000) {
            checkTimers(now);
            lastTimerNs = now;
        }
    }
}


}  // namespace kelo::gev
