// Codecs of the protocol layer: GVCP commands and acknowledges, GVSP headers and bodies, XML
// URLs, zip archives and the register map. Every decoder must refuse every truncation of a valid
// packet and read nothing past its end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gev/Bytes.h"
#include "gev/GenicamUrl.h"
#include "gev/GvcpCodec.h"
#include "gev/GvspCodec.h"
#include "gev/RegisterMap.h"

using namespace kelo::gev;

namespace {

// Decodes from a heap copy of exactly n bytes, so that AddressSanitizer sees any over-read.
template <class F>
bool decodeExact(const Bytes& b, size_t n, F f) {
    // For n == 0 one byte is allocated and nothing is copied, so the decoder still gets a real
    // pointer and has to refuse on the length alone. The copy is freed on return: a pointer that f
    // keeps into it dangles, so callers look at the returned bool and not at decoded views.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(copy.get(), b.data(), n);
    return f(copy.get(), n);
}

// One row of the truncation test. The whole payload must decode and each length below minimum must
// be refused; lengths from minimum up to the whole payload are not checked, which matters for
// payloads that end in free-length data.
struct PayloadCase {
    const char* name;
    Bytes payload;
    size_t minimum;   // shortest payload the decoder accepts
    std::function<bool(const uint8_t*, size_t)> decode;
};

// Builds each payload with its own encoder. The buffer b is shared, so it is cleared before the
// next encode, and push_back stores a copy that later cases do not touch.
std::vector<PayloadCase> payloadCases() {
    std::vector<PayloadCase> cases;
    DeviceIdentity id;
    id.mac = {1, 2, 3, 4, 5, 6};
    id.ip = 0x7F000005;
    id.subnet = 0xFF000000;
    id.gateway = 0x7F000001;
    id.manufacturer = "Maker";
    id.model = "Model";
    id.serial = "SN1";
    id.userName = "cam";
    Bytes b;
    encodeDiscoveryPayload(b, id);
    cases.push_back({"discovery", b, 248, [](const uint8_t* p, size_t n) {
                         DeviceIdentity d;
                         return decodeDiscoveryPayload(p, n, d);
                     }});
    b.clear();
    encodeForceIpPayload(b, ForceIpCommand{{1, 2, 3, 4, 5, 6}, 0x7F000009, 0xFF000000, 0});
    cases.push_back({"forceip", b, 56, [](const uint8_t* p, size_t n) {
                         ForceIpCommand c;
                         return decodeForceIpPayload(p, n, c);
                     }});
    b.clear();
    encodePacketResendPayload(b, PacketResendCommand{0, 7, 3, 9, false});
    cases.push_back({"resend", b, 12, [](const uint8_t* p, size_t n) {
                         PacketResendCommand c;
                         return decodePacketResendPayload(p, n, false, c);
                     }});
    b.clear();
    // A block id of 1 << 40 does not fit in 32 bits, so this case needs the extended form, 8 bytes
    // longer than the plain one (20 against 12). The flag given to the decoder must match the one
    // in the encoded command.
    encodePacketResendPayload(b, PacketResendCommand{0, 1ull << 40, 3, 9, true});
    cases.push_back({"resend-ext", b, 20, [](const uint8_t* p, size_t n) {
                         PacketResendCommand c;
                         return decodePacketResendPayload(p, n, true, c);
                     }});
    b.clear();
    encodeReadMemPayload(b, {0x200, 512});
    cases.push_back({"readmem", b, 8, [](const uint8_t* p, size_t n) {
                         ReadMemCommand c;
                         return decodeReadMemPayload(p, n, c);
                     }});
    b.clear();
    encodePendingAckPayload(b, 700);
    cases.push_back({"pending", b, 4, [](const uint8_t* p, size_t n) {
                         uint16_t t;
                         return decodePendingAckPayload(p, n, t);
                     }});
    b.clear();
    encodeIndexAckPayload(b, 3);
    cases.push_back({"index", b, 4, [](const uint8_t* p, size_t n) {
                         uint16_t i;
                         return decodeIndexAckPayload(p, n, i);
                     }});
    b.clear();
    uint8_t data[5] = {1, 2, 3, 4, 5};
    // The minimum is the 16-byte record without its 5 data bytes, so cuts that fall within the
    // data are left out of this case.
    encodeEventDataPayload(b, EventRecord{0x9001, 0, 5, 6}, data, 5, false);
    cases.push_back({"eventdata", b, 16, [](const uint8_t* p, size_t n) {
                         EventRecord e;
                         const uint8_t* d;
                         size_t dn;
                         return decodeEventDataPayload(p, n, false, e, d, dn);
                     }});
    b.clear();
    // An extended record takes 24 bytes, and 24 + 5 data bytes give the minimum of 29, which here
    // is the whole payload.
    encodeEventDataPayload(b, EventRecord{0x9001, 0, 5, 6}, data, 5, true);
    // The extended form announces its size (header + data): every truncation is refused.
    cases.push_back({"eventdata-ext", b, 29, [](const uint8_t* p, size_t n) {
                         EventRecord e;
                         const uint8_t* d;
                         size_t dn;
                         return decodeEventDataPayload(p, n, true, e, d, dn);
                     }});
    b.clear();
    // The decoder is told to expect the scheduled form, so the time (99 here) counts towards the
    // 20-byte minimum and a payload cut before its end is refused.
    encodeActionPayload(b, ActionCommand{1, 2, 3, true, 99});
    cases.push_back({"action-scheduled", b, 20, [](const uint8_t* p, size_t n) {
                         ActionCommand c;
                         return decodeActionPayload(p, n, true, c);
                     }});
    return cases;
}

}  // namespace

TEST(GvcpCodec, EveryTruncationOfAFixedPayloadIsRefused) {
    for (const auto& c : payloadCases()) {
        SCOPED_TRACE(c.name);
        // The whole payload has to pass first; otherwise a decoder that refuses everything would
        // satisfy the loop below.
        EXPECT_TRUE(decodeExact(c.payload, c.payload.size(), c.decode));
        for (size_t n = 0; n < c.minimum; ++n) EXPECT_FALSE(decodeExact(c.payload, n, c.decode)) << n;
    }
}

TEST(GvcpCodec, HeaderChecksKeyAndAnnouncedLength) {
    Bytes cmd = makeCommand(kReadRegCmd, kFlagAckRequired, 0x1234, Bytes{0, 0, 0x09, 0x38});
    CommandView v;
    ASSERT_TRUE(decodeCommand(cmd.data(), cmd.size(), v));
    EXPECT_EQ(v.header.command, kReadRegCmd);
    EXPECT_EQ(v.header.requestId, 0x1234);
    EXPECT_EQ(v.header.flags, kFlagAckRequired);
    EXPECT_EQ(v.payloadSize, 4u);
    // Fixed bytes catch an encoder and decoder that share the same mistake, which a round trip
    // cannot. They are the key 0x42, the flags 0x01, then in big-endian order the command 0x0080,
    // the payload length 4 and the request id 0x1234.
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 8), (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x12, 0x34}));
    // Cuts of 8 to 11 bytes keep the whole header but not the 4 payload bytes it announces: at 9
    // bytes there is 1 left. They are refused through the announced length, the shorter ones
    // because the header itself is incomplete.
    for (size_t n = 0; n < cmd.size(); ++n)
        EXPECT_FALSE(decodeExact(cmd, n, [&](const uint8_t* p, size_t k) { return decodeCommand(p, k, v); })) << n;
    // Just the key byte changes and the lengths stay right, so the refusal can come from the key
    // check alone.
    Bytes bad = cmd;
    bad[0] = 0x43;
    EXPECT_FALSE(decodeCommand(bad.data(), bad.size(), v));

    // An error status is still a well-formed acknowledge: decodeAck succeeds and hands the status
    // to the caller, who must look at it separately.
    Bytes ack = makeAck(kReadRegAck, kAccessDenied, 7, Bytes{0, 0, 0, 1});
    AckView a;
    ASSERT_TRUE(decodeAck(ack.data(), ack.size(), a));
    EXPECT_EQ(a.header.status, kAccessDenied);
    EXPECT_EQ(a.header.ack, kReadRegAck);
    for (size_t n = 0; n < ack.size(); ++n)
        EXPECT_FALSE(decodeExact(ack, n, [&](const uint8_t* p, size_t k) { return decodeAck(p, k, a); })) << n;
}

TEST(GvcpCodec, DiscoveryLayoutMatchesTheBootstrapImage) {
    DeviceIdentity id;
    id.versionMajor = 2;
    id.versionMinor = 1;
    id.mac = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    id.ip = 0x7F000005;
    id.subnet = 0xFF000000;
    id.gateway = 0x7F000001;
    // The field runs from byte 72 to 103, so 32 of the 40 letters fit and the model still starts
    // at byte 104. An encoder that did not cut the text would overwrite the model.
    id.manufacturer = std::string(40, 'M');   // longer than its 32-byte field: truncated
    id.model = "Model";
    id.deviceVersion = "1.0";
    id.manufacturerInfo = "info";
    id.serial = "SN0001";
    id.userName = "left";
    Bytes b;
    encodeDiscoveryPayload(b, id);
    ASSERT_EQ(b.size(), 248u);
    // The version is one big-endian word with the major number in the upper half: 2 and 1 give
    // 0x00020001. The offsets below are fixed numbers because the wire layout must not move, even
    // if encoder and decoder were changed together.
    EXPECT_EQ(load32(&b[0]), 0x00020001u);
    EXPECT_EQ(b[10], 0xAA);
    EXPECT_EQ(b[15], 0xFF);
    EXPECT_EQ(load32(&b[36]), 0x7F000005u);
    EXPECT_EQ(load32(&b[52]), 0xFF000000u);
    EXPECT_EQ(load32(&b[68]), 0x7F000001u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[104]), 5), "Model");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[216]), 6), "SN0001");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[232]), 4), "left");
    DeviceIdentity d;
    ASSERT_TRUE(decodeDiscoveryPayload(b.data(), b.size(), d));
    // A completely filled field has no terminating zero, so the decoder has to stop after 32
    // characters instead of running on into the next field.
    EXPECT_EQ(d.manufacturer, std::string(32, 'M'));
    EXPECT_EQ(d.model, "Model");
    EXPECT_EQ(d.serial, "SN0001");
    EXPECT_EQ(d.mac, id.mac);
    EXPECT_EQ(d.ip, id.ip);
}

TEST(GvcpCodec, VariableLengthCommandsRoundTripAndRefuseBadSizes) {
    std::vector<uint32_t> addrs{0x0, 0x934, 0xA000}, back;
    Bytes b;
    encodeReadRegPayload(b, addrs);
    ASSERT_TRUE(decodeReadRegPayload(b.data(), b.size(), back));
    EXPECT_EQ(back, addrs);
    // Each address takes 4 bytes. An empty list is refused, and so are 5 bytes, which are one
    // address and a stray byte.
    EXPECT_FALSE(decodeReadRegPayload(b.data(), 0, back));
    EXPECT_FALSE(decodeReadRegPayload(b.data(), 5, back));

    std::vector<RegisterWrite> w{{0xA00, 2}, {0xD18, 0x7F000001}}, wback;
    b.clear();
    encodeWriteRegPayload(b, w);
    ASSERT_TRUE(decodeWriteRegPayload(b.data(), b.size(), wback));
    ASSERT_EQ(wback.size(), 2u);
    EXPECT_EQ(wback[1].address, 0xD18u);
    EXPECT_EQ(wback[1].value, 0x7F000001u);
    // A write is an address and a value, 8 bytes together. 12 bytes are a multiple of 4 but hold
    // one and a half writes, so checking for whole words is not enough.
    EXPECT_FALSE(decodeWriteRegPayload(b.data(), 12, wback));

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b.clear();
    encodeWriteMemPayload(b, 0x1000, data, 8);
    uint32_t a;
    const uint8_t* d;
    size_t n;
    // Of the 12 bytes encoded, the first 4 are the address, which leaves n = 8. A payload of the
    // address alone is refused below.
    ASSERT_TRUE(decodeWriteMemPayload(b.data(), b.size(), a, d, n));
    EXPECT_EQ(a, 0x1000u);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(d[7], 8);
    EXPECT_FALSE(decodeWriteMemPayload(b.data(), 4, a, d, n));   // no data

    // 65535 is the largest block id that fits in 16 bits, so the same records survive both forms.
    // The timestamp 1 << 40 shows that its upper 32 bits are carried too.
    std::vector<EventRecord> ev{{0x9000, 0, 65535, 1ull << 40}, {0x0002, 1, 7, 5}}, eback;
    for (bool ext : {false, true}) {
        b.clear();
        encodeEventPayload(b, ev, ext);
        // Two records of 24 bytes in the extended form, or of 16 bytes in the plain one. One byte
        // less leaves the second record incomplete, and the whole list is refused rather than
        // shortened to one event.
        EXPECT_EQ(b.size(), ext ? 48u : 32u);
        ASSERT_TRUE(decodeEventPayload(b.data(), b.size(), ext, eback));
        ASSERT_EQ(eback.size(), 2u);
        EXPECT_EQ(eback[0].eventId, 0x9000);
        EXPECT_EQ(eback[0].blockId, 65535u);
        EXPECT_EQ(eback[0].timestamp, 1ull << 40);
        EXPECT_EQ(eback[1].channel, 1);
        EXPECT_FALSE(decodeEventPayload(b.data(), b.size() - 1, ext, eback));
    }
    // An extended event-data size larger than the packet is refused.
    b.clear();
    encodeEventDataPayload(b, EventRecord{1, 0, 1, 1}, data, 8, true);
    // The first two bytes hold the announced size. The packet really has 24 + 8 = 32 bytes, so
    // trusting the 200 would lead the decoder past its end.
    store16(b.data(), 200);
    EventRecord e;
    EXPECT_FALSE(decodeEventDataPayload(b.data(), b.size(), true, e, d, n));

    // The last packet id is one bit too wide for the plain form on purpose: 0x1FFFFFF needs 25
    // bits and comes back as 0xFFFFFF, without spilling into a neighbouring field.
    PacketResendCommand r{2, 0x1234, 5, 0x1FFFFFF, false}, rb;
    b.clear();
    encodePacketResendPayload(b, r);
    ASSERT_TRUE(decodePacketResendPayload(b.data(), b.size(), false, rb));
    EXPECT_EQ(rb.channel, 2);
    EXPECT_EQ(rb.blockId, 0x1234u);
    EXPECT_EQ(rb.lastPacket, 0xFFFFFFu);   // 24-bit ids
}

TEST(GvspCodec, HeadersRoundTripInBothIdModes) {
    for (bool ext : {false, true}) {
        GvspHeader h;
        h.extended = ext;
        h.format = kFormatPayload;
        // The values are chosen to need the width of each mode: 0x123456789 takes 33 bits and the
        // packet id 0x01020304 takes 25, so neither would survive the plain header's 16-bit block
        // id and 24-bit packet id.
        h.blockId = ext ? 0x123456789ull : 0xBEEF;
        h.packetId = ext ? 0x01020304 : 0x0A0B0C;
        h.flags = ext ? kGvspFlagResend : 0;
        uint8_t buf[20];
        size_t n = encodeGvspHeader(buf, h);
        ASSERT_EQ(n, gvspHeaderSize(ext));
        GvspHeader d;
        // The decoder returns the header's size, where the payload begins, and 0 when it refuses.
        // That is why the truncation loop compares with 0 to get a bool.
        EXPECT_EQ(decodeGvspHeader(buf, n, d), n);
        EXPECT_EQ(d.extended, ext);
        EXPECT_EQ(d.format, kFormatPayload);
        EXPECT_EQ(d.blockId, h.blockId);
        EXPECT_EQ(d.packetId, h.packetId);
        EXPECT_EQ(d.flags, h.flags);
        Bytes b(buf, buf + n);
        for (size_t k = 0; k < n; ++k)
            EXPECT_FALSE(decodeExact(b, k, [&](const uint8_t* p, size_t m) { return decodeGvspHeader(p, m, d) != 0; }));
    }
}

TEST(GvspCodec, LeadersAndTrailersRoundTripForEveryPayloadKind) {
    LeaderInfo image;
    image.payloadType = kPayloadImage;
    image.timestamp = 0x1122334455667788ull;
    image.pixelFormat = kPixelMono16;
    image.sizeX = 1920;
    image.sizeY = 1080;
    image.offsetX = 8;
    image.paddingX = 4;
    LeaderInfo raw;
    raw.payloadType = kPayloadRaw;
    raw.payloadSize = 123457;
    LeaderInfo chunk;
    chunk.payloadType = kPayloadChunk;
    LeaderInfo imageChunks = image;
    imageChunks.payloadType = kPayloadImage | kPayloadChunksAppended;
    LeaderInfo multi;
    multi.payloadType = kPayloadMultiPart;
    PartInfo p1;
    // A part length above 32 bits, so that a decoder that drops the upper bits fails the length
    // comparison below.
    p1.length = 1ull << 33;
    p1.pixelFormat = kPixelMono8;
    p1.sizeX = 640;
    p1.sizeY = 480;
    p1.dataPurposeId = 3;
    PartInfo p2 = p1;
    p2.length = 100;
    p2.sourceId = 1;
    multi.parts = {p1, p2};
    struct Case { const char* name; LeaderInfo l; size_t bodySize; };
    // The multi-part body is a 12-byte start and two 48-byte part records, 108 bytes in all.
    // Appended chunks leave the image leader at 36 bytes: only the payload type differs.
    for (const Case& c : {Case{"image", image, 36}, Case{"raw", raw, 20}, Case{"chunk", chunk, 12},
                          Case{"image+chunks", imageChunks, 36}, Case{"multipart", multi, 12 + 96}}) {
        SCOPED_TRACE(c.name);
        Bytes b;
        encodeLeaderBody(b, c.l);
        ASSERT_EQ(b.size(), c.bodySize);
        LeaderInfo d;
        ASSERT_TRUE(decodeLeaderBody(b.data(), b.size(), d));
        EXPECT_EQ(d.payloadType, c.l.payloadType);
        EXPECT_EQ(d.timestamp, c.l.timestamp);
        // The computed size stands in for the pixel format, dimensions and padding, which are not
        // compared one by one.
        EXPECT_EQ(imageDataSize(d), imageDataSize(c.l));
        EXPECT_EQ(d.parts.size(), c.l.parts.size());
        for (size_t i = 0; i < d.parts.size(); ++i) {
            EXPECT_EQ(d.parts[i].length, c.l.parts[i].length);
            EXPECT_EQ(d.parts[i].sizeX, c.l.parts[i].sizeX);
            EXPECT_EQ(d.parts[i].sourceId, c.l.parts[i].sourceId);
            EXPECT_EQ(d.parts[i].dataPurposeId, c.l.parts[i].dataPurposeId);
        }
        // A multi-part leader cut after a whole part record is a valid leader with fewer parts.
        bool multiPart = c.l.basicType() == kPayloadMultiPart;
        for (size_t k = 0; k < b.size(); ++k) {
            // Of the cuts of the 108-byte body only k = 60 (12 + 48, one whole part) is valid. The
            // test k > 12 excludes a leader with no part at all, which must be refused.
            bool valid = multiPart && k > 12 && (k - 12) % kPartInfoSize == 0;
            EXPECT_EQ(decodeExact(b, k, [&](const uint8_t* p, size_t m) { return decodeLeaderBody(p, m, d); }), valid) << k;
        }
    }
    // Padding is counted per row and the offset not at all: 1920 pixels of 2 bytes and 4 padding
    // bytes give 3844 bytes a row, times 1080 rows.
    EXPECT_EQ(imageDataSize(image), (1920u * 2 + 4) * 1080u);

    TrailerInfo t;
    t.payloadType = kPayloadImage | kPayloadChunksAppended;
    t.sizeY = 1080;
    t.chunkLayoutId = 5;
    Bytes b;
    encodeTrailerBody(b, t);
    TrailerInfo td;
    ASSERT_TRUE(decodeTrailerBody(b.data(), b.size(), td));
    EXPECT_EQ(td.sizeY, 1080u);
    EXPECT_EQ(td.chunkLayoutId, 5u);
    EXPECT_FALSE(decodeTrailerBody(b.data(), 3, td));

    // The offset needs 37 bits, so a 32-bit offset would lose its top. The prefix has a fixed size
    // of 8 bytes and 7 are refused.
    MultiPartPrefix m{3, 0, 0x123456789Aull}, md;
    uint8_t pre[8];
    encodeMultiPartPrefix(pre, m);
    ASSERT_TRUE(decodeMultiPartPrefix(pre, 8, md));
    EXPECT_EQ(md.partId, 3);
    EXPECT_EQ(md.offset, m.offset);
    EXPECT_FALSE(decodeMultiPartPrefix(pre, 7, md));
}

TEST(GvspCodec, PacketArithmeticAndBlockIdWrap) {
    // The packet size includes the IP header (20 bytes), the UDP header (8) and the GVSP header
    // (8, or 20 when extended): 1400 - 36 = 1364 and 1400 - 48 = 1352. A packet of 30 bytes is
    // smaller than its headers and must give 0, not an unsigned wrap to a huge number.
    EXPECT_EQ(payloadPerPacket(1400, false), 1364u);
    EXPECT_EQ(payloadPerPacket(1400, true), 1352u);
    EXPECT_EQ(payloadPerPacket(9000, false), 8964u);
    EXPECT_EQ(payloadPerPacket(30, false), 0u);
    EXPECT_EQ(nextBlockId(65534, false), 65535u);
    // Block ids wrap to 1 and skip 0 in both modes. The extended id goes on past 65535 and wraps
    // after the largest 64-bit value.
    EXPECT_EQ(nextBlockId(65535, false), 1u);
    EXPECT_EQ(nextBlockId(65535, true), 65536u);
    EXPECT_EQ(nextBlockId(~0ull, true), 1u);
}

TEST(XmlUrl, ParsesTheForms) {
    struct Case { std::string text; XmlUrl::Kind kind; std::string name; uint64_t addr, len; bool zip; };
    // Address and length are hexadecimal with or without 0x, so "10000" is 0x10000. The scheme and
    // the .zip ending match in either case, and leading slashes and a "?SchemaVersion" tail are
    // dropped. A local URL is invalid with a non-hex address, a missing or zero length, or an
    // empty name.
    const Case cases[] = {
        {"Local:arv-fake-camera.xml;10000;3e67", XmlUrl::kLocal, "arv-fake-camera.xml", 0x10000, 0x3e67, false},
        {"local:Dev.ZIP;0x100000;0x200", XmlUrl::kLocal, "Dev.ZIP", 0x100000, 0x200, true},
        {"Local:///a.xml;8000;10?SchemaVersion=1.0.0", XmlUrl::kLocal, "a.xml", 0x8000, 0x10, false},
        {"Local:a.xml;zz;10", XmlUrl::kInvalid, "", 0, 0, false},
        {"Local:a.xml;100", XmlUrl::kInvalid, "", 0, 0, false},
        {"Local:a.xml;100;0", XmlUrl::kInvalid, "", 0, 0, false},
        {"Local:;100;10", XmlUrl::kInvalid, "", 0, 0, false},
        {"File:///tmp/x.xml", XmlUrl::kFile, "/tmp/x.xml", 0, 0, false},
        {"http://example.invalid/x.xml", XmlUrl::kHttp, "http://example.invalid/x.xml", 0, 0, false},
        {"", XmlUrl::kInvalid, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlUrl u = parseXmlUrl(c.text);
        EXPECT_EQ(u.kind, c.kind);
        // For an invalid URL the kind is the whole result; its other fields are not compared, so
        // callers should not read them.
        if (c.kind == XmlUrl::kInvalid) continue;
        EXPECT_EQ(u.fileName, c.name);
        EXPECT_EQ(u.address, c.addr);
        EXPECT_EQ(u.length, c.len);
        EXPECT_EQ(u.zipped(), c.zip);
    }
    // The formatter writes hexadecimal without a prefix, which is a form the parser takes.
    EXPECT_EQ(formatLocalUrl("d.xml", 0x100000, 0x3e67), "Local:d.xml;100000;3e67");
}

TEST(Zip, RoundTripAndCorruptArchivesAreRefused) {
    // The 5000 equal characters compress well, so the size check below shows that the text was
    // deflated and not merely stored.
    std::string xml = "<?xml version=\"1.0\"?><RegisterDescription>" + std::string(5000, 'x') + "</RegisterDescription>";
    std::string z = zipSingleFile("dev.xml", xml);
    EXPECT_LT(z.size(), xml.size());
    std::string out, name;
    ASSERT_TRUE(unzipSingleFile(z, out, &name));
    EXPECT_EQ(out, xml);
    EXPECT_EQ(name, "dev.xml");
    // The cuts leave nothing, part of the first header, half the archive, and an end record short
    // of one byte. The last one shows that a nearly whole archive is refused as well.
    for (size_t cut : {size_t(0), size_t(10), z.size() / 2, z.size() - 1}) EXPECT_FALSE(unzipSingleFile(z.substr(0, cut), out));
    std::string flipped = z;
    // A local header takes 30 bytes and the name "dev.xml" 7, so without an extra field the data
    // starts at byte 37.
    flipped[40] ^= 0x55;   // inside the deflated data: bad data or a CRC mismatch
    EXPECT_FALSE(unzipSingleFile(flipped, out));
    // The last argument limits the unpacked size, so a small archive cannot grow without bound in
    // memory.
    EXPECT_FALSE(unzipSingleFile(z, out, nullptr, 100));   // larger than allowed
}

TEST(RegisterMap, RegionsAccessAndHooks) {
    RegisterMap m;
    // This region covers 0x1000 to 0x10FF. The next one starts at 0x10F0 and shares 16 bytes with
    // it, while 0x1100 is the first free address and is accepted.
    ASSERT_TRUE(m.addRegion(0x1000, 0x100, kReadable));
    EXPECT_FALSE(m.addRegion(0x10F0, 0x20, kReadWrite));   // overlaps
    EXPECT_FALSE(m.addRegion(0x2001, 4, kReadWrite));      // unaligned
    ASSERT_TRUE(m.addRegion(0x1100, 0x10, kReadWrite));    // adjacent
    int writes = 0;
    // The register has its own rights: it is writable inside a read-only region. The hook sees the
    // value before it is stored, so an error status leaves the old value in place, and kSuccess
    // lets the map store the new one.
    ASSERT_TRUE(m.addRegister(0x1004, 7, kReadWrite, nullptr, [&](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        ++writes;
        return v > 100 ? uint16_t(kInvalidParameter) : uint16_t(kSuccess);
    }));
    ASSERT_TRUE(m.addRegister(0x1008, 0, kReadable, [](uint32_t, uint32_t& v, const RequestContext&) -> uint16_t {
        v = 0xCAFE;
        return kSuccess;
    }));
    // kHandled tells the map that the hook has stored the value itself; with kSuccess the map
    // would store the unmasked value over it. The writer still sees kSuccess, and 0x1234 is kept
    // as 4.
    ASSERT_TRUE(m.addRegister(0x100C, 0, kReadWrite, nullptr, [&](uint32_t a, uint32_t v, const RequestContext&) -> uint16_t {
        m.set32(a, v & 0xF);   // keeps the low bits only
        return kHandled;
    }));
    RequestContext ctx;
    uint32_t v = 0;
    struct Case { uint32_t addr; uint16_t readStatus; uint16_t writeStatus; };
    for (const Case& c : {Case{0x1000, kSuccess, kWriteProtect}, Case{0x1002, kBadAlignment, kBadAlignment},
                          Case{0x3000, kInvalidAddress, kInvalidAddress}, Case{0x1104, kSuccess, kSuccess}}) {
        EXPECT_EQ(m.readRegister(c.addr, v, ctx), c.readStatus) << std::hex << c.addr;
        EXPECT_EQ(m.writeRegister(c.addr, 1, ctx), c.writeStatus) << std::hex << c.addr;
    }
    EXPECT_EQ(m.writeRegister(0x1004, 500, ctx), kInvalidParameter);
    EXPECT_EQ(m.get32(0x1004), 7u);   // refused: unchanged
    EXPECT_EQ(m.writeRegister(0x1004, 50, ctx), kSuccess);
    EXPECT_EQ(m.get32(0x1004), 50u);
    EXPECT_EQ(m.readRegister(0x1008, v, ctx), kSuccess);
    EXPECT_EQ(v, 0xCAFEu);
    EXPECT_EQ(m.writeRegister(0x100C, 0x1234, ctx), kSuccess);
    EXPECT_EQ(m.get32(0x100C), 4u);

    // Memory access crosses adjacent regions, runs read hooks and refuses gaps.
    uint8_t buf[0x110];
    // 0x110 bytes are exactly both regions, 0x100 and 0x10. The word at offset 8 comes from the
    // read hook, although the stored value is 0.
    EXPECT_EQ(m.readMemory(0x1000, buf, sizeof buf, ctx), kSuccess);
    EXPECT_EQ(load32(buf + 8), 0xCAFEu);
    // The read would end at 0x1114, 4 bytes past the second region, and is refused as a whole.
    EXPECT_EQ(m.readMemory(0x1100, buf, 0x14, ctx), kInvalidAddress);
    // A memory write that one hook refuses changes nothing.
    uint8_t w[8];
    store32(w, 0xAAAA);
    store32(w + 4, 0xBBBB);
    EXPECT_EQ(m.writeMemory(0x1100, w, 8, ctx), kSuccess);
    EXPECT_EQ(m.get32(0x1104), 0xBBBBu);
    // The range also covers 0x1004, which is writable, but one protected word is enough to refuse
    // the whole write. The check of 0x1004 further down still finds 50.
    EXPECT_EQ(m.writeMemory(0x1000, w, 8, ctx), kWriteProtect);   // 0x1000 is read-only
    store32(w, 1000);
    EXPECT_EQ(m.writeMemory(0x1004, w, 4, ctx), kInvalidParameter);
    EXPECT_EQ(m.get32(0x1004), 50u);
    // Device-side access ignores rights.
    ctx.local = true;
    // The same write was refused with kWriteProtect above; ctx.local is what lets it through now.
    EXPECT_EQ(m.writeRegister(0x1000, 9, ctx), kSuccess);
    EXPECT_EQ(m.get32(0x1000), 9u);
    // A region is removed by its start address. Afterwards get32 gives 0 for an address in it, not
    // the 0xBBBB written before.
    EXPECT_TRUE(m.removeRegion(0x1100));
    EXPECT_EQ(m.get32(0x1104), 0u);
}
