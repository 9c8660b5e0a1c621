// Fuzzes the GVSP receiver's block assembly with whole packet sequences: the input is a list of
// operations that send leaders, runs of payload packets (possibly with another stride), trailers
// (possibly at the wrong id or describing another block), resent and duplicated packets,
// multi-part packets, error statuses, packets from another source and raw datagrams, for up to
// three interleaved blocks, with time passing in between.
//
// Oracle: every data byte sent is a pattern of the block id and the byte's offset, and the
// buffers start out with a value the pattern never has. A block delivered as complete must hold
// the pattern over all the data its leader announces, else the receiver took a forged, stale or
// misplaced byte for a good one, and the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "gev/GvspCodec.h"
#include "gev/GvspReceiver.h"

using namespace kelo::gev;

namespace {

constexpr uint32_t kDevice = 0x7F000001;
constexpr uint8_t kStale = 0xFF;   // the pattern is below 0x80

uint8_t pattern(uint64_t block, uint64_t part, uint64_t offset) {
    return uint8_t((offset * 7 + (offset >> 9) + block * 13 + part * 29) & 0x7F);
}

class Input {
public:
    Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool more() const { return at_ < n_; }
    uint8_t u8() { return at_ < n_ ? d_[at_++] : 0; }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }

private:
    const uint8_t* d_;
    size_t n_, at_ = 0;
};

// What the fuzzer announced for one block.
struct Announced {
    uint16_t type = kPayloadImage;
    uint64_t size = 0;                 // bytes of data sent for the block
    std::vector<uint64_t> parts;       // multi-part: part lengths
};

struct Slot {
    uint64_t id = 0;
    size_t per = 0;
    Announced a;
};

struct Fuzz {
    bool extended = false;
    GvspReceiver rx;
    std::vector<std::vector<uint8_t>> memory;
    std::map<uint64_t, Announced> announced;
    // Blocks the oracle cannot judge: raw datagrams sent packets for them, or their data packets
    // came with more than one stride (a sender may lay out its block either way, and a short
    // packet of one stride reads as a valid last packet of another).
    std::map<uint64_t, bool> tainted;
    std::map<uint64_t, size_t> strides;
    uint64_t nextId = 1;
    uint64_t now = 1000000000ull;
    Slot slots[3];

    std::vector<uint8_t> header(const Slot& s, uint8_t format, uint32_t pid, uint16_t status = kSuccess,
                                uint16_t flags = 0) const {
        GvspHeader h;
        h.extended = extended;
        h.blockId = s.id;
        h.format = format;
        h.packetId = extended ? pid : (pid & 0xFFFFFF);
        h.status = status;
        h.flags = flags;
        std::vector<uint8_t> out(gvspHeaderSize(extended));
        encodeGvspHeader(out.data(), h);
        return out;
    }
    void send(const std::vector<uint8_t>& p, uint32_t from = kDevice) {
        rx.processDatagram(p.data(), p.size(), from, now);
        now += 2000;
    }
    void leader(Slot& s, Input& in) {
        s.id = nextId;
        nextId = nextBlockId(nextId, extended);
        LeaderInfo l;
        uint8_t kind = in.u8() % 4;
        Announced a;
        if (kind == 0) {
            l.payloadType = kPayloadImage | (in.u8() & 1 ? kPayloadChunksAppended : 0);
            l.pixelFormat = (in.u8() & 1) ? kPixelMono8 : 0x01100007;   // Mono8 / Mono16
            l.sizeX = 1 + in.u8() % 64;
            l.sizeY = 1 + in.u8() % 64;
            l.paddingX = in.u8() % 4;
            a.size = imageDataSize(l);
        } else if (kind == 1 || kind == 2) {
            l.payloadType = kind == 1 ? kPayloadRaw : kPayloadChunk;
            l.payloadSize = 1 + in.u16() % 8000;
            a.size = l.payloadSize;   // chunk data: its length comes with the trailer
        } else {
            l.payloadType = kPayloadMultiPart;
            unsigned count = 1 + in.u8() % 3;
            for (unsigned k = 0; k < count; ++k) {
                PartInfo p;
                p.length = 1 + in.u16() % 3000;
                l.parts.push_back(p);
                a.parts.push_back(p.length);
                a.size += p.length;
            }
        }
        a.type = l.payloadType;
        s.a = a;
        announced[s.id] = a;
        std::vector<uint8_t> p = header(s, kFormatLeader, 0);
        encodeLeaderBody(p, l);
        send(p);
    }
    // Data packet pid with `stride` (the block's own, or another one).
    std::vector<uint8_t> payload(const Slot& s, uint32_t pid, size_t stride, uint16_t status = kSuccess,
                                 uint16_t flags = 0) {
        auto it = strides.find(s.id);
        if (it == strides.end()) strides[s.id] = stride;
        else if (it->second != stride) tainted[s.id] = true;
        std::vector<uint8_t> p = header(s, kFormatPayload, pid, status, flags);
        uint64_t start = uint64_t(pid ? pid - 1 : 0) * stride;
        uint64_t total = s.a.size;
        size_t n = start < total ? size_t(std::min<uint64_t>(stride, total - start)) : stride;
        for (size_t i = 0; i < n; ++i) p.push_back(pattern(s.id, 0, start + i));
        return p;
    }
    std::vector<uint8_t> trailer(const Slot& s, uint32_t pid, uint8_t variant) const {
        std::vector<uint8_t> p = header(s, kFormatTrailer, pid);
        TrailerInfo t;
        t.payloadType = (variant & 1) ? kPayloadRaw : s.a.type;
        t.sizeY = variant >> 2;
        t.chunkLength = uint32_t(variant) * 40;
        encodeTrailerBody(p, t);
        return p;
    }
    uint32_t packets(const Slot& s) const {
        if (s.a.type == kPayloadMultiPart) {
            uint32_t n = 0;
            for (uint64_t len : s.a.parts) n += uint32_t((len + s.per - 1) / s.per);
            return n;
        }
        return uint32_t((s.a.size + s.per - 1) / s.per);
    }
    void multiPart(const Slot& s, uint32_t pid, uint8_t part, uint64_t offset, size_t len, uint16_t flags = 0) {
        std::vector<uint8_t> p = header(s, kFormatMultiPart, pid, kSuccess, flags);
        size_t at = p.size();
        p.resize(at + kMultiPartDataPrefix);
        encodeMultiPartPrefix(p.data() + at, MultiPartPrefix{part, 0, offset});
        for (size_t i = 0; i < len; ++i) p.push_back(pattern(s.id, part, offset + i));
        send(p);
    }
    void whole(const Slot& s, uint8_t drop, uint8_t trailerVariant) {
        uint32_t n = packets(s), pid = 1;
        if (s.a.type == kPayloadMultiPart) {
            for (size_t k = 0; k < s.a.parts.size(); ++k)
                for (uint64_t off = 0; off < s.a.parts[k]; off += s.per, ++pid)
                    if (!drop || pid % (drop % 7 + 2)) multiPart(s, pid, uint8_t(k), off, size_t(std::min<uint64_t>(s.per, s.a.parts[k] - off)));
        } else {
            for (; pid <= n; ++pid)
                if (!drop || pid % (drop % 7 + 2)) send(payload(s, pid, s.per));
        }
        send(trailer(s, n + 1, trailerVariant));
    }

    // A block delivered complete must hold the pattern over all that its leader (and, for
    // chunk data, its trailer) announces.
    void check(const ReceivedBlock& b) {
        if (b.status != BlockStatus::kComplete) return;
        if (tainted.count(b.blockId) || !announced.count(b.blockId)) return;   // raw datagrams had a say
        const uint8_t* m = b.buffer.data;
        const LeaderInfo& l = b.leader;
        uint16_t basic = l.basicType();
        if (basic == kPayloadMultiPart) {
            for (size_t k = 0; k < l.parts.size() && k < b.partOffsets.size(); ++k)
                for (uint64_t i = 0; i < l.parts[k].length; ++i) {
                    uint64_t at = b.partOffsets[k] + i;
                    if (at >= b.buffer.capacity || m[at] != pattern(b.blockId, k, i)) fail(b, at);
                }
            return;
        }
        uint64_t need = imageDataSize(l);
        if (isImageLike(basic) && b.trailer.sizeY > 0 && b.trailer.sizeY < l.sizeY) need = imageDataSize(l, b.trailer.sizeY);
        if (basic == kPayloadChunk) need = b.trailer.chunkLength;
        for (uint64_t i = 0; i < need; ++i)
            if (i >= b.buffer.capacity || m[i] != pattern(b.blockId, 0, i)) fail(b, i);
    }
    [[noreturn]] static void fail(const ReceivedBlock& b, uint64_t at) {
        std::fprintf(stderr, "block %llu delivered complete with a wrong byte at %llu\n",
                     (unsigned long long)b.blockId, (unsigned long long)at);
        std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Fuzz f;
    uint8_t setup = in.u8();
    f.extended = setup & 1;
    ReceiverConfig cfg;
    cfg.resendEnabled = (setup & 2) != 0;
    cfg.device = {kDevice, 9};   // resend requests go nowhere (the target runs in a namespace of its own)
    cfg.waitForLeader = (setup & 4) != 0;
    cfg.maxInFlight = uint16_t(1 + (setup >> 3) % 4);
    cfg.resendTimeoutMs = 5;
    cfg.blockTimeoutMs = 50;
    size_t per = 16 + in.u16() % 2000;
    for (Slot& s : f.slots) s.per = per;
    f.memory.assign(3, std::vector<uint8_t>());
    for (auto& m : f.memory) m.assign(64 + in.u16() % 10000, kStale);
    f.rx.open(cfg, [&](ReceivedBlock&& b) {
        f.check(b);
        std::memset(b.buffer.data, kStale, b.buffer.capacity);
        f.rx.queueBuffer(b.buffer);
    });
    for (auto& m : f.memory) f.rx.queueBuffer({m.data(), m.size(), nullptr});

    for (unsigned ops = 0; in.more() && ops < 400; ++ops) {
        uint8_t op = in.u8() % 11;
        Slot& s = f.slots[in.u8() % 3];
        switch (op) {
        case 0: f.leader(s, in); break;
        case 1: {   // a run of data packets, perhaps with another stride
            uint32_t first = in.u8(), count = in.u8() % 32;
            int delta = int8_t(in.u8()) / 16;
            size_t stride = size_t(std::max<int>(1, int(s.per) + delta));
            for (uint32_t k = 0; k < count; ++k) f.send(f.payload(s, first + k, stride));
            break;
        }
        case 2: {   // a trailer at the natural id, or off it
            int off = int8_t(in.u8()) / 32;
            int64_t pid = int64_t(f.packets(s)) + 1 + off;
            f.send(f.trailer(s, uint32_t(std::max<int64_t>(pid, 0)), in.u8()));
            break;
        }
        case 3: f.whole(s, in.u8(), uint8_t(in.u8() & 0xF0)); break;
        case 4: {   // sent again, flagged as such
            uint32_t pid = in.u8();
            f.send(f.payload(s, pid, s.per, f.extended ? kSuccess : kPacketResend, f.extended ? kGvspFlagResend : 0));
            break;
        }
        case 5: f.multiPart(s, in.u8(), uint8_t(in.u8() % 4), uint64_t(in.u8()) * 16, size_t(in.u8()) * 4); break;
        case 6: {
            uint32_t pid = in.u8();
            uint16_t status = in.u8() & 1 ? kPacketUnavailable : uint16_t(0x8000 | in.u8());
            f.send(f.header(s, kFormatPayload, pid, status));
            break;
        }
        case 7: f.send(f.payload(s, in.u8(), s.per), kDevice + 1 + in.u8() % 4); break;
        case 8: f.now += uint64_t(in.u8()) * 1000000; f.rx.processTimers(f.now); break;
        case 9: {   // whatever the bytes say
            std::vector<uint8_t> raw(in.u8());
            for (auto& b : raw) b = in.u8();
            GvspHeader h;
            if (decodeGvspHeader(raw.data(), raw.size(), h)) f.tainted[h.blockId] = true;
            f.send(raw);
            break;
        }
        default: s.id = f.nextId; f.nextId = nextBlockId(f.nextId, f.extended); break;   // a block skipped
        }
    }
    f.now += 1000000000ull;
    f.rx.processTimers(f.now);
    f.rx.close();
    return 0;
}
