// GVSP codecs.
#include "gev/GvspCodec.h"

#include "gev/Bytes.h"

namespace kelo::gev {

// Translates GVSP packet headers, leader and trailer bodies and multi-part prefixes between
// structs and wire bytes. The header decoder returns the header's size, which tells the receiver
// where the body starts, or 0 for a packet it cannot read. In leader and trailer bodies the
// payload type is handled first, because it selects the fields that follow; encoder and decoder
// must branch alike. The size functions turn a decoded leader into the byte count the receiver
// checks against its buffer.
size_t encodeGvspHeader(uint8_t* out, const GvspHeader& h) {
    if (h.extended) {
        store16(out, h.status);
        store16(out + 2, h.flags);
        // The top bit of byte 4 tells the decoder which of the two layouts follows, so the format
        // keeps only seven bits.
        out[4] = uint8_t(0x80 | (h.format & 0x7F));
        out[5] = out[6] = out[7] = 0;
        store64(out + 8, h.blockId);
        store32(out + 16, h.packetId);
        return kGvspExtHeaderSize;
    }
    store16(out, h.status);
    // Only the low 16 bits of the block id fit here: 0x12345 goes out as 0x2345. The packet id
    // below is likewise cut to 24 bits.
    store16(out + 2, uint16_t(h.blockId));
    out[4] = uint8_t(h.format & 0x7F);
    out[5] = uint8_t(h.packetId >> 16);
    out[6] = uint8_t(h.packetId >> 8);
    out[7] = uint8_t(h.packetId);
    return kGvspHeaderSize;
}

size_t decodeGvspHeader(const uint8_t* p, size_t n, GvspHeader& h) {
    if (!p || n < kGvspHeaderSize) return 0;
    h.status = load16(p);
    h.extended = (p[4] & 0x80) != 0;
    h.format = p[4] & 0x7F;
    if (h.extended) {
        // The first check covered only the short header. Status, format and the extended mark are
        // already written to h when this one fails.
        if (n < kGvspExtHeaderSize) return 0;
        h.flags = load16(p + 2);
        h.blockId = load64(p + 8);
        h.packetId = load32(p + 16);
        return kGvspExtHeaderSize;
    }
    h.flags = 0;
    h.blockId = load16(p + 2);
    h.packetId = uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    return kGvspHeaderSize;
}

bool isImageLike(uint16_t basic) {
    return basic == kPayloadImage || basic == kPayloadMultiZone || basic == kPayloadExtendedChunk;
}

void encodeLeaderBody(std::vector<uint8_t>& out, const LeaderInfo& l) {
    ByteWriter w(out);
    uint16_t basic = l.basicType();
    // Field info has a meaning only for image-like payloads; others send zero.
    w.u8(isImageLike(basic) ? l.fieldInfo : 0);
    w.u8(0);
    w.u16(l.payloadType);
    w.u64(l.timestamp);
    if (isImageLike(basic)) {
        w.u32(l.pixelFormat);
        w.u32(l.sizeX);
        w.u32(l.sizeY);
        w.u32(l.offsetX);
        w.u32(l.offsetY);
        w.u16(l.paddingX);
        w.u16(l.paddingY);
    } else if (basic == kPayloadMultiPart) {
        // Each part takes 48 bytes here, fillers included. The decoder finds the number of parts
        // from the body length alone, so both sides must keep the same part size.
        for (const auto& p : l.parts) {
            w.u16(p.dataType);
            w.u48(p.length);
            w.u32(p.pixelFormat);
            w.zeros(2);
            w.u8(p.sourceId);
            w.u8(p.additionalZones);
            w.u32(p.zoneDirections);
            w.u16(p.dataPurposeId);
            w.u16(p.regionId);
            w.u32(p.sizeX);
            w.u32(p.sizeY);
            w.u32(p.offsetX);
            w.u32(p.offsetY);
            w.u16(p.paddingX);
            w.zeros(6);
        }
    } else if (basic != kPayloadChunk) {
        w.u64(l.payloadSize);
    }
}

bool decodeLeaderBody(const uint8_t* p, size_t n, LeaderInfo& l) {
    ByteReader r(p, n);
    uint8_t fi = r.u8();
    r.skip(1);
    l.payloadType = r.u16();
    l.timestamp = r.u64();
    // The branch below depends on the payload type, so a body too short to hold it stops here.
    if (!r.ok()) return false;
    uint16_t basic = l.basicType();
    // A reused LeaderInfo must not keep the parts of an earlier block.
    l.parts.clear();
    if (isImageLike(basic)) {
        l.fieldInfo = fi;
        l.pixelFormat = r.u32();
        l.sizeX = r.u32();
        l.sizeY = r.u32();
        l.offsetX = r.u32();
        l.offsetY = r.u32();
        l.paddingX = r.u16();
        l.paddingY = r.u16();
    } else if (basic == kPayloadMultiPart) {
        // At least one part, and no partial one, is accepted.
        if (r.remaining() == 0 || r.remaining() % kPartInfoSize != 0) return false;
        while (r.remaining() >= kPartInfoSize) {
            PartInfo pi;
            pi.dataType = r.u16();
            pi.length = r.u48();
            pi.pixelFormat = r.u32();
            r.skip(2);
            pi.sourceId = r.u8();
            pi.additionalZones = r.u8();
            pi.zoneDirections = r.u32();
            pi.dataPurposeId = r.u16();
            pi.regionId = r.u16();
            pi.sizeX = r.u32();
            pi.sizeY = r.u32();
            pi.offsetX = r.u32();
            pi.offsetY = r.u32();
            pi.paddingX = r.u16();
            r.skip(6);
            l.parts.push_back(pi);
        }
    } else if (basic != kPayloadChunk) {
        l.payloadSize = r.u64();
    }
    // One check covers the reads of the branch taken. On false, l may be partly overwritten, so
    // the receiver decodes into a local copy first.
    return r.ok();
}

void encodeTrailerBody(std::vector<uint8_t>& out, const TrailerInfo& t) {
    ByteWriter w(out);
    w.zeros(2);
    w.u16(t.payloadType);
    // With the chunk flag masked off, a payload with appended chunks takes the same branch as one
    // without.
    uint16_t basic = t.payloadType & uint16_t(~kPayloadChunksAppended);
    if (isImageLike(basic)) {
        w.u32(t.sizeY);
        if (t.payloadType & kPayloadChunksAppended) w.u32(t.chunkLayoutId);
    } else if (basic == kPayloadChunk) {
        w.u32(t.chunkLength);
    } else if (t.payloadType & kPayloadChunksAppended) {
        w.u32(t.chunkLayoutId);
    }
}

bool decodeTrailerBody(const uint8_t* p, size_t n, TrailerInfo& t) {
    ByteReader r(p, n);
    r.skip(2);
    t.payloadType = r.u16();
    if (!r.ok()) return false;
    uint16_t basic = t.payloadType & uint16_t(~kPayloadChunksAppended);
    // The optional fields are read when present: several senders send shorter trailers.
    if (isImageLike(basic)) {
        if (r.has(4)) t.sizeY = r.u32();
        if ((t.payloadType & kPayloadChunksAppended) && r.has(4)) t.chunkLayoutId = r.u32();
    } else if (basic == kPayloadChunk) {
        if (r.has(4)) t.chunkLength = r.u32();
    } else if ((t.payloadType & kPayloadChunksAppended) && r.has(4)) {
        t.chunkLayoutId = r.u32();
    }
    return true;
}

void encodeMultiPartPrefix(uint8_t* out, const MultiPartPrefix& m) {
    out[0] = m.partId;
    out[1] = m.zoneInfo;
    // The offset travels as 48 bits, high 16 first: 0x000100000002 is stored as 0x0001, then
    // 0x00000002.
    store16(out + 2, uint16_t(m.offset >> 32));
    store32(out + 4, uint32_t(m.offset));
}

bool decodeMultiPartPrefix(const uint8_t* p, size_t n, MultiPartPrefix& m) {
    if (n < kMultiPartDataPrefix) return false;
    m.partId = p[0];
    m.zoneInfo = p[1];
    m.offset = uint64_t(load16(p + 2)) << 32 | load32(p + 4);
    return true;
}

// The line count is a parameter because a trailer may announce fewer lines than the leader;
// l.sizeY is not used here.
uint64_t imageDataSize(const LeaderInfo& l, uint32_t sizeY) {
    uint16_t basic = l.basicType();
    if (isImageLike(basic)) {
        // Saturating: a forged geometry must not wrap around to a small size.
        unsigned __int128 bits = pixelBits(l.pixelFormat);
        // Each line is rounded up to whole bytes before its padding: 5 pixels of 12 bits are 60
        // bits, so 8 bytes. paddingY is added once per image.
        unsigned __int128 line = (uint64_t(l.sizeX) * bits + 7) / 8 + l.paddingX;
        unsigned __int128 total = line * sizeY + l.paddingY;
        return total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
    }
    if (basic == kPayloadMultiPart) {
        uint64_t sum = 0;
        // Comparing with the room left avoids the overflow itself, and a saturated sum stays at
        // the maximum.
        for (const auto& p : l.parts) sum = p.length > UINT64_MAX - sum ? UINT64_MAX : sum + p.length;
        return sum;
    }
    // The leader announces no length for chunk data; the receiver takes it from the trailer.
    if (basic == kPayloadChunk) return 0;
    return l.payloadSize;
}

uint64_t imageDataSize(const LeaderInfo& l) { return imageDataSize(l, l.sizeY); }

}  // namespace kelo::gev
