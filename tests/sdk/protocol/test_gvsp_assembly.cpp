// The GVSP receiver's block assembly fed packet by packet: forged, truncated and contradictory
// blocks never come out complete, and complete ones come out intact whatever the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gev/GvspCodec.h"
#include "gev/GvspReceiver.h"

using namespace kelo::gev;

namespace {

constexpr uint32_t kDevice = 0x7F000105;     // the device the stream is opened for
constexpr uint32_t kStranger = 0x7F000106;
constexpr uint32_t W = 64, H = 32;           // 2048 bytes of Mono8
constexpr size_t kPer = 500;                 // 4 full data packets and one of 48 bytes

// The sender's address travels beside the bytes because processDatagram takes it as an argument of
// its own. It defaults to the device, so a test only sets it to play a stranger.
struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t from = kDevice;
};
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// The i >> 8 term keeps the pattern from repeating every 256 bytes, so data landing at a wrong
// offset shows up in a compare. The seed keeps two blocks apart.
std::vector<uint8_t> pixels(size_t n, unsigned seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed * 7 + (i >> 8));
    return v;
}

// Builds the packets of one block.
struct Block {
    uint64_t id = 1;
    bool extended = false;
    std::vector<uint8_t> data = pixels(W * H);
    size_t per = kPer;
    LeaderInfo leader = imageLeader(W, H);
    TrailerInfo trailer = imageTrailer(H);

    static LeaderInfo imageLeader(uint32_t w, uint32_t h) {
        LeaderInfo l;
        l.payloadType = kPayloadImage;
        l.pixelFormat = kPixelMono8;
        l.sizeX = w;
        l.sizeY = h;
        return l;
    }
    static TrailerInfo imageTrailer(uint32_t h) {
        TrailerInfo t;
        t.payloadType = kPayloadImage;
        t.sizeY = h;
        return t;
    }
    // The vector is sized to the standard or extended header exactly, and the packet builders then
    // append the body behind it. A non-success status goes out with an otherwise normal packet.
    std::vector<uint8_t> header(uint8_t format, uint32_t pid, uint16_t status = kSuccess) const {
        GvspHeader h;
        h.extended = extended;
        h.blockId = id;
        h.format = format;
        h.packetId = pid;
        h.status = status;
        std::vector<uint8_t> out(gvspHeaderSize(extended));
        encodeGvspHeader(out.data(), h);
        return out;
    }
    // Rounds up, so a short tail gets its own packet: 2048 bytes at 500 give (2048 + 499) / 500 =
    // 5, and 1000 bytes give 2.
    uint32_t dataPackets() const { return uint32_t((data.size() + per - 1) / per); }
    Datagram leaderPacket() const {
        Datagram d{header(kFormatLeader, 0)};
        encodeLeaderBody(d.bytes, leader);
        return d;
    }
    // Data packet `pid` (1-based) with its own bytes, or `bytes` when given.
    Datagram payload(uint32_t pid, const std::vector<uint8_t>* bytes = nullptr, uint16_t status = kSuccess) const {
        Datagram d{header(kFormatPayload, pid, status)};
        if (bytes) {
            d.bytes.insert(d.bytes.end(), bytes->begin(), bytes->end());
        } else {
            // Here pid must lie in 1..dataPackets(), or the unsigned subtractions wrap. Packet 5
            // starts at 4 * 500 = 2000 and takes min(500, 48) = 48 bytes. Packets past the end
            // must therefore bring their own bytes.
            size_t at = size_t(pid - 1) * per, n = std::min(per, data.size() - at);
            d.bytes.insert(d.bytes.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        return d;
    }
    Datagram trailerPacket(uint32_t pid) const {
        Datagram d{header(kFormatTrailer, pid)};
        encodeTrailerBody(d.bytes, trailer);
        return d;
    }
    // The leader sits at index 0 and data packet p at index p, with the trailer last. The tests
    // rely on this when they replace or erase v[2] or v[3] as packet 2 or 3.
    std::vector<Datagram> all() const {
        std::vector<Datagram> v{leaderPacket()};
        for (uint32_t p = 1; p <= dataPackets(); ++p) v.push_back(payload(p));
        v.push_back(trailerPacket(dataPackets() + 1));
        return v;
    }
};

// Owns the memory that the received blocks point into. Returning it by move or elision keeps the
// heap storage in place, so those pointers stay valid as long as the Outcome does.
struct Outcome {
    std::vector<ReceivedBlock> blocks;
    std::vector<std::vector<uint8_t>> memory;
    uint64_t ignored = 0;
};

// Feeds the datagrams (1 µs apart) into a receiver without resend, then lets every time-out pass.
Outcome feed(const std::vector<Datagram>& datagrams, size_t capacity = W * H, unsigned buffers = 2) {
    Outcome out;
    out.memory.assign(buffers, std::vector<uint8_t>(capacity, 0xEE));
    GvspReceiver rx;
    ReceiverConfig cfg;
    // Without resend a lost packet stays lost, and the result depends only on the datagrams given.
    cfg.resendEnabled = false;
    cfg.device = {kDevice, kGvcpPort};
    EXPECT_TRUE(rx.open(cfg, [&](ReceivedBlock&& b) { out.blocks.push_back(std::move(b)); }));
    // The buffers are queued before the first packet, so a block finds memory when it begins. The
    // two default buffers are enough for the tests that feed two blocks.
    for (auto& m : out.memory) rx.queueBuffer({m.data(), m.size(), &m});
    // Time is a plain nanosecond count passed in by hand, so the time-outs need no real waiting.
    uint64_t now = 1000000000ull;
    for (const Datagram& d : datagrams) {
        rx.processDatagram(d.bytes.data(), d.bytes.size(), d.from, now);
        now += 1000;
    }
    rx.processTimers(now + 5000000000ull);
    out.ignored = rx.stats().ignoredPackets;
    rx.close();
    // Blocks may finish in another order than their ids. After sorting, blocks[0] is the lowest
    // id, which the tests depend on.
    std::sort(out.blocks.begin(), out.blocks.end(),
              [](const ReceivedBlock& a, const ReceivedBlock& b) { return a.blockId < b.blockId; });
    return out;
}

// Only data.size() bytes are compared, so the buffer must hold at least that many. A block without
// a buffer counts as not intact.
bool intact(const ReceivedBlock& b, const std::vector<uint8_t>& data) {
    return b.buffer.data && std::memcmp(b.buffer.data, data.data(), data.size()) == 0;
}

}  // namespace

TEST(GvspAssembly, ForgedAndTruncatedBlocksAreNeverComplete) {
    // Packets come from a function, so each case builds its own copy when the loop reaches it. The
    // lambdas capture b and n by reference, and both must outlive the loop.
    struct Case {
        const char* name;
        std::function<std::vector<Datagram>()> packets;
        BlockStatus status;
        Ranges missing;        // checked when the status is kMissingPackets
        size_t capacity = W * H;
    };
    Block b;
    const uint32_t n = b.dataPackets();   // 5
    const std::vector<Case> cases = {
        {"trailer after fewer packets than the leader needs",
         [&] { return std::vector<Datagram>{b.leaderPacket(), b.payload(1), b.payload(2), b.payload(3), b.trailerPacket(4)}; },
         BlockStatus::kMissingPackets, {{4, 5}}},
        {"leader missing",
         [&] { auto v = b.all(); v.erase(v.begin()); return v; },
         BlockStatus::kMissingPackets, {{0, 0}}},
        {"trailer missing and the next block begun",
         [&] {
             // Block 1 loses its trailer, packet 6, and block 2 follows whole. The start of
             // another block must not let the first one pass as complete, and the gap reported is
             // {6, 6}.
             auto v = b.all();
             v.pop_back();
             Block next;
             next.id = 2;
             auto w = next.all();
             v.insert(v.end(), w.begin(), w.end());
             return v;
         },
         BlockStatus::kMissingPackets, {{n + 1, n + 1}}},
        {"data packet past the buffer",
         [&] {
             // Full packets 6 and 7 go in ahead of a trailer moved to id 8. Packet 6 would start
             // at 5 * 500 = 2500, past the 2048 bytes of the buffer. Inserting at end() - 1 each
             // time keeps them in order.
             auto v = b.all();
             v.back() = b.trailerPacket(n + 3);
             std::vector<uint8_t> more(kPer, 1);
             v.insert(v.end() - 1, b.payload(n + 1, &more));
             v.insert(v.end() - 1, b.payload(n + 2, &more));
             return v;
         },
         BlockStatus::kBufferTooSmall, {}},
        {"leader larger than the buffer", [&] { return b.all(); }, BlockStatus::kBufferTooSmall, {}, 1000},
        {"geometry that overflows",
         [&] {
             // The width times the height times 255 bits does not fit in 64 bits, and the block
             // must still be reported as too large for its buffer. The trailer repeats the height
             // so that a line mismatch is not what decides the case.
             Block big = b;
             big.leader.sizeX = 0xFFFFFFFF;
             big.leader.sizeY = 0xFFFFFFFF;
             big.leader.pixelFormat = 0x01FF0000;   // 255 bits per pixel
             big.trailer.sizeY = 0xFFFFFFFF;
             return big.all();
         },
         BlockStatus::kBufferTooSmall, {}},
        {"trailer with more lines than the leader",
         [&] { Block t = b; t.trailer.sizeY = H + 8; return t.all(); }, BlockStatus::kInvalidData, {}},
        {"trailer of another payload type",
         [&] { Block t = b; t.trailer = TrailerInfo(); t.trailer.payloadType = kPayloadRaw; return t.all(); },
         BlockStatus::kInvalidData, {}},
        {"short packet in the middle",
         [&] {
             // Packet 2 carries the right first 100 bytes of its 500. Only the last data packet
             // may be short, so the block is invalid rather than merely missing something.
             auto v = b.all();
             std::vector<uint8_t> part(b.data.begin() + kPer, b.data.begin() + kPer + 100);
             v[2] = b.payload(2, &part);
             return v;
         },
         BlockStatus::kInvalidData, {}},
        {"packets of two full sizes",
         [&] {
             // Packet 3 has 600 bytes where the others have 500. Offsets follow from one common
             // packet size, so two full sizes contradict each other.
             auto v = b.all();
             std::vector<uint8_t> longer(kPer + 100, 3);
             v[3] = b.payload(3, &longer);
             return v;
         },
         BlockStatus::kInvalidData, {}},
        {"packet from another source in place of the device's",
         [&] { auto v = b.all(); v[3].from = kStranger; return v; }, BlockStatus::kMissingPackets, {{3, 3}}},
        {"packet with an error status",
         [&] { auto v = b.all(); v[2] = b.payload(2, nullptr, kGenericError); return v; },
         BlockStatus::kMissingPackets, {{2, 2}}},
        {"leader at a packet id other than 0",
         [&] {
             // The real leader is overwritten first, which leaves packet 2 at index 2 for the
             // erase. The misplaced leader may stand in for neither, so both 0 and 2 are reported
             // missing.
             auto v = b.all();
             Datagram moved{b.header(kFormatLeader, 2)};
             encodeLeaderBody(moved.bytes, b.leader);
             v[0] = moved;
             v.erase(v.begin() + 2);
             return v;
         },
         BlockStatus::kMissingPackets, {{0, 0}, {2, 2}}},
        {"raw data shorter than its leader announces",
         [&] {
             // 3000 bytes need six packets of 500, but only the first four are full. Packet 5
             // brings 48 bytes and id 6 is the trailer, so the gap is {5, 6}. The capacity of 4000
             // rules out a buffer that is too small.
             Block r = b;
             r.leader = LeaderInfo();
             r.leader.payloadType = kPayloadRaw;
             r.leader.payloadSize = 3000;
             r.trailer = TrailerInfo();
             r.trailer.payloadType = kPayloadRaw;
             return r.all();
         },
         BlockStatus::kMissingPackets, {{5, 6}}, 4000},
        {"chunk data shorter than its trailer says",
         [&] {
             // The leader gives only the payload type, so the length comes from the trailer. 1500
             // bytes need three packets of 500 and 1000 were sent in two, which makes packet 3
             // missing although the trailer itself has that id.
             Block c = b;
             c.data = pixels(1000);
             c.leader = LeaderInfo();
             c.leader.payloadType = kPayloadChunk;
             c.trailer = TrailerInfo();
             c.trailer.payloadType = kPayloadChunk;
             c.trailer.chunkLength = 1500;
             return c.all();
         },
         BlockStatus::kMissingPackets, {{3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = feed(c.packets(), c.capacity);
        ASSERT_FALSE(o.blocks.empty());
        // The case with a following block yields more than one result. The block under test has id
        // 1, so it comes first after the sort.
        const ReceivedBlock& got = o.blocks[0];
        EXPECT_EQ(int(got.status), int(c.status));
        if (c.status == BlockStatus::kMissingPackets) {
            // Ranges are inclusive at both ends, and {4, 5} means packets 4 and 5.
            EXPECT_EQ(got.missing, c.missing);
        }
    }
}

TEST(GvspAssembly, MultiPartPacketsMustCoverEveryPart) {
    LeaderInfo l;
    l.payloadType = kPayloadMultiPart;
    PartInfo p;
    p.length = 600;
    l.parts = {p, p};
    // Multi-part packets state their own part and offset, so the position does not follow from the
    // packet id. The bytes are seeded with pid, so no two packets carry the same pattern.
    auto packet = [&](uint32_t pid, uint8_t part, uint64_t offset, size_t size) {
        Block b;
        Datagram d{b.header(kFormatMultiPart, pid)};
        // The vector grows before data() is taken, since growing may move the storage. The prefix
        // is then written into the new tail, and the pixels follow it.
        d.bytes.resize(d.bytes.size() + kMultiPartDataPrefix);
        encodeMultiPartPrefix(d.bytes.data() + d.bytes.size() - kMultiPartDataPrefix, MultiPartPrefix{part, 0, offset});
        std::vector<uint8_t> bytes = pixels(size, pid);
        d.bytes.insert(d.bytes.end(), bytes.begin(), bytes.end());
        return d;
    };
    Block b;
    b.leader = l;
    b.trailer = TrailerInfo();
    b.trailer.payloadType = kPayloadMultiPart;
    struct Case {
        const char* name;
        std::vector<Datagram> data;
        BlockStatus status;
    };
    // In the second case 300 + 300 + 600 bytes add up to the announced 1200, yet bytes 300 to 599
    // of part 0 never came, so a byte count alone would not do. In the third, 400 + 300 runs past
    // the 600 of its part. In the fourth, part 2 does not exist beside parts 0 and 1.
    const std::vector<Case> cases = {
        {"each part whole", {packet(1, 0, 0, 300), packet(2, 0, 300, 300), packet(3, 1, 0, 600)}, BlockStatus::kComplete},
        {"one part sent twice over, the other half missing",
         {packet(1, 0, 0, 300), packet(2, 0, 0, 300), packet(3, 1, 0, 600)}, BlockStatus::kInvalidData},
        {"a packet past the end of its part",
         {packet(1, 0, 0, 300), packet(2, 0, 400, 300), packet(3, 1, 0, 600)}, BlockStatus::kMissingPackets},
        {"a part the leader does not have",
         {packet(1, 0, 0, 600), packet(2, 2, 0, 300), packet(3, 1, 0, 600)}, BlockStatus::kMissingPackets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Datagram> v{b.leaderPacket()};
        v.insert(v.end(), c.data.begin(), c.data.end());
        // Each case has three data packets, so the trailer is packet 4.
        v.push_back(b.trailerPacket(4));
        Outcome o = feed(v, 1200);
        ASSERT_EQ(o.blocks.size(), 1u);
        EXPECT_EQ(int(o.blocks[0].status), int(c.status));
    }
}

TEST(GvspAssembly, WholeBlocksArriveIntactInAnyOrder) {
    Block b;
    const uint32_t n = b.dataPackets();
    {
        SCOPED_TRACE("in order, with standard and extended ids");
        for (bool ext : {false, true}) {
            Block e = b;
            e.extended = ext;
            // The extended id needs more than 32 bits, so a cut id would fail the comparison
            // below.
            e.id = ext ? 0x123456789ull : 7;
            Outcome o = feed(e.all());
            ASSERT_EQ(o.blocks.size(), 1u);
            EXPECT_EQ(o.blocks[0].status, BlockStatus::kComplete);
            EXPECT_EQ(o.blocks[0].blockId, e.id);
            EXPECT_TRUE(intact(o.blocks[0], b.data));
            // Only data packets are expected here; leader and trailer are not counted.
            EXPECT_EQ(o.blocks[0].packetsExpected, n);
        }
    }
    {
        SCOPED_TRACE("reordered, duplicated, the short last packet first");
        // Packet 5 comes first with 48 bytes, too few to tell the packet size: 4 * 48 would place
        // it at 192 instead of 2000. Packet 4 comes after the trailer, so a trailer must not close
        // a block that still has gaps.
        std::vector<Datagram> v{b.payload(n), b.leaderPacket(), b.payload(2), b.payload(1), b.payload(3),
                                b.payload(3), b.trailerPacket(n + 1), b.payload(4)};
        Outcome o = feed(v);
        ASSERT_EQ(o.blocks.size(), 1u);
        EXPECT_EQ(o.blocks[0].status, BlockStatus::kComplete);
        EXPECT_TRUE(intact(o.blocks[0], b.data));
        // The second copy of packet 3 is the redundant one.
        EXPECT_EQ(o.blocks[0].packetsRedundant, 1u);
        EXPECT_GE(o.blocks[0].packetsOutOfOrder, 2u);
        EXPECT_TRUE(o.blocks[0].missing.empty());
    }
    {
        SCOPED_TRACE("a frame ended early: the trailer's lines");
        Block s = b;
        // 64 * 20 = 1280 bytes make three packets, while the leader still announces 32 lines.
        // Fewer lines in the trailer shorten the block; more lines than the leader's make it
        // invalid.
        s.data.resize(W * 20);
        s.trailer.sizeY = 20;
        Outcome o = feed(s.all());
        ASSERT_EQ(o.blocks.size(), 1u);
        EXPECT_EQ(o.blocks[0].status, BlockStatus::kComplete);
    }
    {
        SCOPED_TRACE("two blocks interleaved; a stranger's copy is not taken");
        Block c = b;
        c.id = 2;
        c.data = pixels(W * H, 9);
        auto x = b.all(), y = c.all();
        std::vector<Datagram> v;
        for (size_t i = 0; i < x.size(); ++i) {
            v.push_back(x[i]);
            v.push_back(y[i]);
        }
        // The forged packet 3 is all zeros behind a valid header and goes in before the device's
        // own packet 3. Had it been taken, the genuine one would come as a duplicate and the zeros
        // would fail the compare.
        Datagram forged = b.payload(3);
        std::fill(forged.bytes.begin() + kGvspHeaderSize, forged.bytes.end(), 0);
        forged.from = kStranger;
        v.insert(v.begin() + 3, forged);
        Outcome o = feed(v);
        ASSERT_EQ(o.blocks.size(), 2u);
        EXPECT_EQ(o.blocks[0].status, BlockStatus::kComplete);
        EXPECT_EQ(o.blocks[1].status, BlockStatus::kComplete);
        EXPECT_TRUE(intact(o.blocks[0], b.data));
        EXPECT_TRUE(intact(o.blocks[1], c.data));
        EXPECT_EQ(o.ignored, 1u);
        // The sum is checked, so it does not matter which of the two open blocks the ignored
        // packet is charged to.
        EXPECT_EQ(o.blocks[0].packetsIgnored + o.blocks[1].packetsIgnored, 1u);
    }
}
