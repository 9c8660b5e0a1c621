// GVSP sender.
#include "gev/GvspSender.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "gev/Bytes.h"

namespace kelo::gev {

namespace {
// One data packet's slice of the block. Packet id p is found at packets[p - 1], since id 0 is the
// leader; leader and trailer have no entry.
struct PacketRef {
    uint16_t part;      // index into Stored::parts
    uint64_t offset;    // inside the part
    uint32_t size;
};
}  // namespace

// One block in the form it was sent. sendBlock() fills it completely before putting it into
// recent_ and nothing changes it afterwards, which is why resend() can read it without holding the
// mutex.
struct GvspSender::Stored {
    uint64_t blockId = 0;
    bool extended = false;
    bool multiPart = false;
    std::vector<uint8_t> leaderBody, trailerBody;
    // The pointers lead into `copy`, into lent memory or into what keepAlive holds, so they are
    // valid only as long as that owner is.
    std::vector<std::pair<const uint8_t*, size_t>> parts;   // the data (one entry unless multi-part)
    std::vector<PacketRef> packets;                        // data packets 1..N
    std::shared_ptr<const void> keepAlive;
    const void* lender = nullptr;                          // lent data: see release()
    std::vector<uint8_t> copy;                             // owned copy when neither
};

GvspSender::GvspSender() = default;
GvspSender::~GvspSender() { close(); }

bool GvspSender::open(uint32_t localIp, uint16_t localPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sock_.open(localIp, localPort)) return false;
    sock_.setSendBuffer(8 << 20);
    // A multicast destination is reached through the interface of the device's own address
    // (default TTL 1: the link only).
    in_addr iface{};
    // Addresses are kept in host byte order in this class and converted where they enter a socket
    // structure.
    iface.s_addr = htonl(localIp);
    // With localIp 0 no interface was named, so the system's own choice for multicast stays in
    // force.
    if (localIp) ::setsockopt(sock_.fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    return true;
}

void GvspSender::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    sock_.close();
    recent_.clear();
}

uint16_t GvspSender::sourcePort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sock_.local().port;
}

void GvspSender::setDestination(const Endpoint& dest) {
    std::lock_guard<std::mutex> lock(mutex_);
    dest_ = dest;
}

Endpoint GvspSender::destination() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dest_;
}

void GvspSender::setPacketSize(uint32_t scps) {
    // Bits outside the size mask go first; left in, they would make the number look larger and
    // distort the clamping below.
    scps &= kScpsSizeMask;
    if (scps < kMinPacketSize) scps = kMinPacketSize;
    if (scps > kMaxPacketSize) scps = kMaxPacketSize;
    packetSize_ = scps;
}

void GvspSender::setResendWindow(unsigned blocks) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most 64 blocks are kept, however many are asked for. Shrinking evicts the oldest first; a
    // resend already reading an evicted block holds its own reference and carries on.
    window_ = blocks > 64 ? 64 : blocks;
    while (recent_.size() > window_) recent_.pop_front();
}

// Empties the window and keeps it at 0 until setResendWindow() is called again, then blocks until
// no resend reads any block. It must not be called from the resendDrop_ callback: that runs inside
// resend(), whose own entry in reading_ would never go away.
void GvspSender::dropResendWindow() {
    std::unique_lock<std::mutex> lock(mutex_);
    window_ = 0;
    recent_.clear();
    // The wait gives up the mutex while it sleeps, which lets a finishing resend() take it to
    // remove its entry and notify.
    resendDone_.wait(lock, [&] { return reading_.empty(); });
}

// Ends the use of lent memory by resends: once it returns, no block in the window and no running
// resend refers to this lender. The wait covers resends only, so a sendBlock() reading the same
// memory has to have returned before.
void GvspSender::release(const void* lender) {
    // Blocks that were not lent carry a null lender, so a null argument would match and drop all
    // of those.
    if (lender == nullptr) return;
    std::unique_lock<std::mutex> lock(mutex_);
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                 [&](const std::shared_ptr<Stored>& s) { return s->lender == lender; }),
                  recent_.end());
    // A block already out of the window may still be read by a resend in flight.
    resendDone_.wait(lock, [&] {
        return std::none_of(reading_.begin(), reading_.end(), [&](const Stored* s) { return s->lender == lender; });
    });
}

// Sends a batch of prepared messages, waiting for room in the send queue when it is full.
static bool sendAll(int fd, mmsghdr* msgs, unsigned count, uint64_t* errors) {
    unsigned done = 0;
    while (done < count) {
        // sendmmsg reports an error only when the first message of the call fails; after a partial
        // success it returns the count. errno therefore concerns msgs[done], and the next round
        // starts there.
        int n = ::sendmmsg(fd, msgs + done, count - done, 0);
        if (n > 0) { done += unsigned(n); continue; }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
            // The same message is tried again after the wait, which is capped at 5 ms.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 5);
            continue;
        }
        // Anything else (no route, refused by a filter, ...): count and skip this packet.
        ++*errors;
        // Stepping over the failed message lets the rest of the batch go out and guarantees
        // progress.
        ++done;
    }
    return true;
}

namespace {
// Collects messages and sends them with sendmmsg. With pacing (a link rate and/or a packet
// delay) it sends small bursts and waits between them, as a camera on a real link would.
class Batch {
public:
    static constexpr unsigned kMax = 64;
    Batch(int fd, const Endpoint& to, uint64_t delayNs, uint64_t linkBps, uint32_t packetSize, SenderStats& stats)
        : fd_(fd), delayNs_(delayNs), linkBps_(linkBps), stats_(stats) {
        std::memset(&sa_, 0, sizeof sa_);
        sa_.sin_family = AF_INET;
        sa_.sin_addr.s_addr = htonl(to.ip);
        sa_.sin_port = htons(to.port);
        // A packet delay has to lie between single packets, so each one is flushed alone. With
        // only a link rate, a packet size of 1500 gives 32768 / 1500 = 21 per burst, 500 gives 65,
        // cut to 64, and a size above 32768 gives 0, raised to 1.
        if (delayNs_) limit_ = 1;
        // Bursts of at most 32 KB: an ordinary socket buffer (about 200 KB of kernel memory,
        // several times the payload it holds) absorbs them even when its reader is late.
        else if (linkBps_) limit_ = std::max<unsigned>(1, std::min<unsigned>(kMax, 32768 / std::max<uint32_t>(packetSize, 1)));
        next_ = monotonicNs();
    }
    // Sends the last, partly filled burst. Callers close the batch's scope before they look at the
    // error count or let go of the data.
    ~Batch() { flush(); }
    // hdr is copied; data is referenced until flush.
    void add(const uint8_t* hdr, size_t hdrSize, const uint8_t* a, size_t aSize) {
        unsigned i = count_;
        // emitInto() builds the header on its stack, which is gone by the time a later flush sends
        // it.
        std::memcpy(hdrs_[i], hdr, hdrSize);
        int k = 0;
        iov_[i][k++] = iovec{hdrs_[i], hdrSize};
        if (aSize) iov_[i][k++] = iovec{const_cast<uint8_t*>(a), aSize};
        std::memset(&msgs_[i], 0, sizeof msgs_[i]);
        msgs_[i].msg_hdr.msg_name = &sa_;
        msgs_[i].msg_hdr.msg_namelen = sizeof sa_;
        // The message points into this object's own arrays, so a Batch must stay where it is while
        // messages are pending.
        msgs_[i].msg_hdr.msg_iov = iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = size_t(k);
        stats_.packets++;
        stats_.bytes += hdrSize + aSize;
        bytes_ += hdrSize + aSize + kIpUdpOverhead;
        ++count_;
        if (count_ >= limit_) flush();
    }
    void flush() {
        if (!count_) return;
        if (delayNs_ || linkBps_) waitUntil(next_);
        uint64_t errors = 0;
        sendAll(fd_, msgs_, count_, &errors);
        if (errors) stats_.sendErrors += errors;
        if (delayNs_ || linkBps_) {
            uint64_t now = monotonicNs();
            uint64_t wire = linkBps_ ? uint64_t((unsigned __int128)bytes_ * 8 * 1000000000ull / linkBps_) : 0;
            // The next burst is due after the time this one occupies the link: 31500 bytes at
            // 1,000,000,000 bit/s take 252000 ns. A sender that fell behind may catch up by at
            // most 2 ms; without that bound a long stall would be followed by an unpaced flood.
            // The inner min keeps the subtraction from going below zero.
            next_ = std::max(next_, now - std::min<uint64_t>(now, 2000000)) + wire + delayNs_ * count_;
        }
        count_ = 0;
        bytes_ = 0;
    }

private:
    static void waitUntil(uint64_t t) {
        for (;;) {
            uint64_t now = monotonicNs();
            if (now >= t) return;
            // Sleeping can overrun, so it ends 100 us early and the loop spins through the rest:
            // with 500 us to go it sleeps 400. Below 200 us it only spins.
            if (t - now > 200000) std::this_thread::sleep_for(std::chrono::nanoseconds(t - now - 100000));
        }
    }
    int fd_;
    uint64_t delayNs_, linkBps_;
    SenderStats& stats_;
    sockaddr_in sa_;
    unsigned count_ = 0, limit_ = kMax;
    uint64_t bytes_ = 0, next_ = 0;
    uint8_t hdrs_[kMax][kGvspExtHeaderSize + kMultiPartDataPrefix];
    iovec iov_[kMax][2];
    mmsghdr msgs_[kMax];
};
}  // namespace

bool GvspSender::sendBlock(const SendBlock& block, uint64_t* usedId) {
    auto st = std::make_shared<Stored>();
    st->extended = extended_;
    uint64_t id = block.blockId;
    // Block id 0 asks for the next id in sequence. A standard id has 16 bits and 0 is not used as
    // an id, so a counter of 0x10000 is masked to 0 and becomes 1.
    if (id == 0) {
        id = nextId_;
        if (!st->extended) id &= 0xFFFF;
        if (id == 0) id = 1;
        nextId_ = kelo::gev::nextBlockId(id, st->extended);
    }
    if (!st->extended) id &= 0xFFFF;
    st->blockId = id;
    if (usedId) *usedId = id;
    const LeaderInfo& l = block.leader;
    st->multiPart = l.basicType() == kPayloadMultiPart;
    encodeLeaderBody(st->leaderBody, l);
    // The trailer describes the block the leader announced.
    TrailerInfo t = block.trailer;
    t.payloadType = l.payloadType;
    encodeTrailerBody(st->trailerBody, t);
    if (st->multiPart) st->parts = block.parts;
    else st->parts.emplace_back(block.data, block.size);

    unsigned window;
    {
        // This one reading of the window decides both whether the data is copied and whether the
        // block is kept. Read afresh later, a window raised from 0 in between could keep a block
        // whose data was never copied.
        std::lock_guard<std::mutex> lock(mutex_);
        window = window_;
    }
    // A kept block outlives this call, so without keepAlive or a lender its data must be copied.
    // With a window of 0 the caller's memory is read only until the call returns.
    if (window && !block.keepAlive && !block.lender) {
        size_t total = 0;
        for (auto& p : st->parts) total += p.second;
        st->copy.resize(total);
        size_t at = 0;
        for (auto& p : st->parts) {
            if (p.second) std::memcpy(st->copy.data() + at, p.first, p.second);
            // The part now refers to the copy: parts of 300 and 200 bytes start at 0 and 300. The
            // buffer got its full size beforehand, so these pointers stay valid.
            p.first = st->copy.data() + at;
            at += p.second;
        }
    } else {
        st->keepAlive = block.keepAlive;
        st->lender = block.lender;
    }
    // The cut into packets is made once and stored. A resend after setPacketSize() still uses it,
    // so a packet id keeps naming the same bytes.
    size_t per = payloadPerPacket(packetSize_, st->extended, st->multiPart);
    if (per == 0) return false;
    // Each part starts a new packet. With 1000 bytes per packet, a part of 2500 gives 1000, 1000
    // and 500 at offsets 0, 1000 and 2000; an empty part gives none.
    for (uint16_t pi = 0; pi < st->parts.size(); ++pi) {
        for (uint64_t off = 0; off < st->parts[pi].second; off += per) {
            uint64_t n = st->parts[pi].second - off;
            st->packets.push_back(PacketRef{pi, off, uint32_t(n < per ? n : per)});
        }
    }
    // Standard ids have 24 bits of packet id.
    if (!st->extended && st->packets.size() + 2 > 0xFFFFFF) return false;

    Endpoint to;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to = dest_;
        fd = sock_.fd();
        if (window) {
            // The block enters the window before its first packet leaves, so a resend request that
            // arrives during sending already finds it.
            recent_.push_back(st);
            while (recent_.size() > window) recent_.pop_front();
        }
    }
    if (fd < 0 || to.port == 0 || to.ip == 0) return false;
    uint64_t errorsBefore = stats_.sendErrors;
    {
        Batch batch(fd, to, delayNs_, linkBps_, packetSize_, stats_);
        // The trailer's id follows the last data packet: three data packets give leader 0, data 1
        // to 3 and trailer 4. An empty block is leader 0 and trailer 1.
        uint32_t last = uint32_t(st->packets.size()) + 1;
        for (uint32_t pid = 0; pid <= last; ++pid) emitInto(&batch, *st, pid, false);
    }
    stats_.blocks++;
    return stats_.sendErrors == errorsBefore;
}

// Builds one packet from its id alone, for first sending and resending alike. batchPtr must point
// to a Batch. A packet refused by a drop callback never reaches the batch or its statistics.
void GvspSender::emitInto(void* batchPtr, const Stored& s, uint32_t pid, bool resent) {
    Batch& batch = *static_cast<Batch*>(batchPtr);
    if (!resent && drop_ && drop_(s.blockId, pid)) return;
    if (resent && resendDrop_ && resendDrop_(s.blockId, pid)) return;
    GvspHeader h;
    h.extended = s.extended;
    h.blockId = s.blockId;
    h.packetId = pid;
    h.status = kSuccess;
    if (resent) {
        // Extended headers mark a resend by a flag and keep the success status; standard ones
        // carry it in the status field.
        if (s.extended) h.flags = kGvspFlagResend;
        else h.status = kPacketResend;
    }
    uint8_t hdr[kGvspExtHeaderSize + kMultiPartDataPrefix];
    uint32_t last = uint32_t(s.packets.size()) + 1;
    if (pid == 0) {
        h.format = kFormatLeader;
        size_t n = encodeGvspHeader(hdr, h);
        batch.add(hdr, n, s.leaderBody.data(), s.leaderBody.size());
    } else if (pid == last) {
        h.format = kFormatTrailer;
        size_t n = encodeGvspHeader(hdr, h);
        batch.add(hdr, n, s.trailerBody.data(), s.trailerBody.size());
    } else if (pid < last) {
        const PacketRef& p = s.packets[pid - 1];
        h.format = s.multiPart ? kFormatMultiPart : kFormatPayload;
        size_t n = encodeGvspHeader(hdr, h);
        if (s.multiPart) {
            // The prefix sits directly behind the header and is copied with it by add(); only the
            // payload is sent from the block's memory.
            encodeMultiPartPrefix(hdr + n, MultiPartPrefix{uint8_t(p.part), 0, p.offset});
            n += kMultiPartDataPrefix;
        }
        batch.add(hdr, n, s.parts[p.part].first + p.offset, p.size);
    }
}

// One header-only packet of status PACKET_UNAVAILABLE for the first packet a request named.
void GvspSender::sendUnavailable(int fd, const Endpoint& to, const PacketResendCommand& req, uint32_t trailerId) {
    stats_.unavailable++;
    if (fd < 0 || to.port == 0 || to.ip == 0) return;
    GvspHeader h;
    h.status = kPacketUnavailable;
    h.extended = req.extended;
    h.blockId = req.extended ? req.blockId : (req.blockId & 0xFFFF);
    h.packetId = req.firstPacket;
    // A trailerId of 0 means the block is unknown, so a request for its trailer is then answered
    // in payload format.
    h.format = req.firstPacket == 0 ? kFormatLeader
               : (trailerId && req.firstPacket == trailerId) ? kFormatTrailer
                                                             : kFormatPayload;
    if (!h.extended) h.packetId &= 0xFFFFFF;
    uint8_t hdr[kGvspExtHeaderSize];
    size_t n = encodeGvspHeader(hdr, h);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    if (::sendto(fd, hdr, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != ssize_t(n)) stats_.sendErrors++;
}

size_t GvspSender::resend(const PacketResendCommand& req) {
    stats_.resendRequests++;

    std::shared_ptr<Stored> st;
    Endpoint to;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Newest first: 16-bit ids repeat, and the latest block with the id is the one to send.
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
            uint64_t id = (*it)->extended ? (*it)->blockId : ((*it)->blockId & 0xFFFF);
            uint64_t want = req.extended ? req.blockId : (req.blockId & 0xFFFF);
            if (id == want && (*it)->extended == req.extended) { st = *it; break; }
        }
        to = dest_;
        fd = sock_.fd();
        // Registered under the same lock as the lookup, so release() either removes the block
        // before it is found or sees it here and waits.
        if (st) reading_.push_back(st.get());
    }
    if (!st) {
        // Gone from the window (or never sent): the packets cannot be sent again.
        sendUnavailable(fd, to, req, 0);
        return 0;
    }
    // The block's data may be lent (not copied): release() and dropResendWindow() wait until
    // this is done.
    struct Done {
        GvspSender* self;
        const Stored* st;
        ~Done() {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // Two resends may read the same block at once, each with its own entry; only one is
            // erased here.
            auto it = std::find(self->reading_.begin(), self->reading_.end(), st);
            if (it != self->reading_.end()) self->reading_.erase(it);
            self->resendDone_.notify_all();
        }
    } done{this, st.get()};
    if (fd < 0 || to.port == 0) return 0;
    uint32_t last = uint32_t(st->packets.size()) + 1;
    uint32_t first = req.firstPacket, end = req.lastPacket;
    // 0xFFFFFF (standard) / 0xFFFFFFFF (extended) as last id means "up to the end".
    if (end > last) end = last;
    // With last = 11, a request for 5 to 0xFFFFFF sends 5 to 11, seven packets, while one starting
    // at 12 is past the end and answered as unavailable.
    if (first > end) {
        sendUnavailable(fd, to, req, last);
        return 0;
    }
    size_t sent = 0;
    {
        // No packet delay here, but the link rate still applies, on a clock of this batch's own.
        // The inner scope flushes it before `done` reports the block as no longer read.
        Batch batch(fd, to, 0, linkBps_, packetSize_, stats_);
        for (uint32_t pid = first; pid <= end; ++pid) {
            emitInto(&batch, *st, pid, true);
            ++sent;
        }
    }
    stats_.resentPackets += sent;
    return sent;
}

bool GvspSender::sendTestPacket() {
    Endpoint to;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to = dest_;
        fd = sock_.fd();
    }
    if (fd < 0 || to.port == 0) return false;
    // Leaves room for the IP and UDP headers, so that the whole datagram has the configured packet
    // size.
    size_t size = packetSize_ - kIpUdpOverhead;
    std::vector<uint8_t> pkt(size, 0);
    GvspHeader h;
    h.format = kFormatPayload;
    encodeGvspHeader(pkt.data(), h);
    for (size_t i = kGvspHeaderSize; i < size; ++i) pkt[i] = uint8_t(i);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.ip);
    sa.sin_port = htons(to.port);
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &one, sizeof one);
    // True means that the system accepted the whole datagram, not that it arrived.
    return ::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(size);
}

}  // namespace kelo::gev
