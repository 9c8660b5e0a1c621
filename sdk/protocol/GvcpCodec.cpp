// GVCP codecs.
#include "gev/GvcpCodec.h"

#include "gev/Bytes.h"

namespace kelo::gev {

// Turns GVCP headers and payloads into bytes and back, one encoder and decoder pair per packet
// kind. Encoders write into the caller's buffer, while decoders read from a pointer and a length
// and report input of the wrong shape by returning false. decodeCommand and decodeAck only split
// the header from the payload; the caller then picks the payload decoder by command code and,
// where a layout has two forms, by the header flags. For sending, the payload is encoded first and
// makeCommand or makeAck puts the header in front of it. No state is kept between calls, but the
// field order in each pair has to change on both sides together.
void encodeCommandHeader(Bytes& out, const CommandHeader& h) {
    ByteWriter w(out);
    w.u8(kGvcpKey);
    w.u8(h.flags);
    w.u16(h.command);
    w.u16(h.length);
    w.u16(h.requestId);
}

void encodeAckHeader(Bytes& out, const AckHeader& h) {
    ByteWriter w(out);
    w.u16(h.status);
    w.u16(h.ack);
    w.u16(h.length);
    w.u16(h.requestId);
}

// The payload is not copied: out.payload points into data, so the received buffer must outlive the
// view. On false, header fields may already have been overwritten.
bool decodeCommand(const uint8_t* data, size_t size, CommandView& out) {
    if (!data || size < kGvcpHeaderSize) return false;
    ByteReader r(data, size);
    // A command starts with the key byte where an ack has its status word, so only this decoder
    // can test for it.
    if (r.u8() != kGvcpKey) return false;
    out.header.flags = r.u8();
    out.header.command = r.u16();
    out.header.length = r.u16();
    out.header.requestId = r.u16();
    // The declared length may be smaller than what was received but not larger. With 20 bytes
    // after the header and a length of 8, payloadSize becomes 8 and the other 12 are ignored; a
    // length of 24 is refused.
    if (!r.ok() || out.header.length > r.remaining()) return false;
    out.payload = data + kGvcpHeaderSize;
    out.payloadSize = out.header.length;
    return true;
}

// Accepts any status and any ack code. Matching the ack to a request is left to the caller, which
// compares the ack code and request id as GvcpServer::sendMessage does. The view points into data
// here too.
bool decodeAck(const uint8_t* data, size_t size, AckView& out) {
    if (!data || size < kGvcpHeaderSize) return false;
    ByteReader r(data, size);
    out.header.status = r.u16();
    out.header.ack = r.u16();
    out.header.length = r.u16();
    out.header.requestId = r.u16();
    if (!r.ok() || out.header.length > r.remaining()) return false;
    out.payload = data + kGvcpHeaderSize;
    out.payloadSize = out.header.length;
    return true;
}

// ---- Discovery -------------------------------------------------------------------------------
void encodeDiscoveryPayload(Bytes& out, const DeviceIdentity& id) {
    // The layout adds up to 248 bytes with each text at its full width. It is also the layout of
    // the first bootstrap registers, which the server copies out directly to answer a discovery.
    ByteWriter w(out);
    w.u16(id.versionMajor);
    w.u16(id.versionMinor);
    w.u32(id.deviceMode);
    // The six MAC bytes sit at the end of an 8-byte slot, so two zero bytes go first.
    w.zeros(2);
    w.bytes(id.mac.data(), 6);
    w.u32(id.supportedIpConfig);
    w.u32(id.currentIpConfig);
    // Each IPv4 value takes the last 4 bytes of a 16-byte slot; the 12 bytes before it are
    // padding.
    w.zeros(12);
    w.u32(id.ip);
    w.zeros(12);
    w.u32(id.subnet);
    w.zeros(12);
    w.u32(id.gateway);
    w.text(id.manufacturer, 32);
    w.text(id.model, 32);
    w.text(id.deviceVersion, 32);
    w.text(id.manufacturerInfo, 48);
    w.text(id.serial, 16);
    w.text(id.userName, 16);
}

bool decodeDiscoveryPayload(const uint8_t* p, size_t n, DeviceIdentity& id) {
    // Longer payloads are accepted and their tail is ignored. The check comes before any field is
    // written, so a short payload leaves id untouched.
    if (n < kDiscoveryAckPayload) return false;
    ByteReader r(p, n);
    id.versionMajor = r.u16();
    id.versionMinor = r.u16();
    id.deviceMode = r.u32();
    r.skip(2);
    r.bytes(id.mac.data(), 6);
    id.supportedIpConfig = r.u32();
    id.currentIpConfig = r.u32();
    r.skip(12);
    id.ip = r.u32();
    r.skip(12);
    id.subnet = r.u32();
    r.skip(12);
    id.gateway = r.u32();
    id.manufacturer = r.text(32);
    id.model = r.text(32);
    id.deviceVersion = r.text(32);
    id.manufacturerInfo = r.text(48);
    id.serial = r.text(16);
    id.userName = r.text(16);
    return r.ok();
}

// ---- FORCEIP ---------------------------------------------------------------------------------
void encodeForceIpPayload(Bytes& out, const ForceIpCommand& c) {
    // Uses the same MAC and address slots as discovery: 8 bytes for the MAC, then three slots of
    // 16, 56 bytes in all.
    ByteWriter w(out);
    w.zeros(2);
    w.bytes(c.mac.data(), 6);
    w.zeros(12);
    w.u32(c.ip);
    w.zeros(12);
    w.u32(c.subnet);
    w.zeros(12);
    w.u32(c.gateway);
}

bool decodeForceIpPayload(const uint8_t* p, size_t n, ForceIpCommand& c) {
    if (n < kForceIpPayload) return false;
    ByteReader r(p, n);
    r.skip(2);
    r.bytes(c.mac.data(), 6);
    r.skip(12);
    c.ip = r.u32();
    r.skip(12);
    c.subnet = r.u32();
    r.skip(12);
    c.gateway = r.u32();
    return r.ok();
}

// ---- PACKETRESEND ----------------------------------------------------------------------------
void encodePacketResendPayload(Bytes& out, const PacketResendCommand& c) {
    // There are two forms: 20 bytes with a 64-bit block id at the end, or 12 bytes with a 16-bit
    // block id before the packet range.
    ByteWriter w(out);
    w.u16(c.channel);
    if (c.extended) {
        w.zeros(2);
        w.u32(c.firstPacket);
        w.u32(c.lastPacket);
        w.u64(c.blockId);
    } else {
        // The short form keeps 16 bits of the block id and 24 bits of each packet id. Block
        // 0x12345 goes out as 0x2345.
        w.u16(uint16_t(c.blockId));
        w.u32(c.firstPacket & 0xFFFFFF);
        w.u32(c.lastPacket & 0xFFFFFF);
    }
}

// The caller has to pass extended from the command's flags, because the payload does not say which
// form it has. There is no length test up front: a short payload shows in r.ok() at the end, and c
// must not be used then.
bool decodePacketResendPayload(const uint8_t* p, size_t n, bool extended, PacketResendCommand& c) {
    ByteReader r(p, n);
    c.extended = extended;
    c.channel = r.u16();
    if (extended) {
        r.skip(2);
        c.firstPacket = r.u32();
        c.lastPacket = r.u32();
        c.blockId = r.u64();
    } else {
        c.blockId = r.u16();
        // The top byte of each word is not part of a short packet id, so it is masked off whatever
        // the sender put there.
        c.firstPacket = r.u32() & 0xFFFFFF;
        c.lastPacket = r.u32() & 0xFFFFFF;
    }
    return r.ok();
}

// ---- READREG / WRITEREG ------------------------------------------------------------------------
void encodeReadRegPayload(Bytes& out, const std::vector<uint32_t>& addresses) {
    ByteWriter w(out);
    for (uint32_t a : addresses) w.u32(a);
}

// Clears words first, so a refused payload leaves an empty list and not the previous one. Length 0
// and lengths that are not a multiple of 4 are refused; 12 bytes give 3 words.
static bool decodeWords(const uint8_t* p, size_t n, std::vector<uint32_t>& words) {
    words.clear();
    if (n == 0 || n % 4 != 0) return false;
    words.reserve(n / 4);
    for (size_t i = 0; i < n; i += 4) words.push_back(load32(p + i));
    return true;
}

bool decodeReadRegPayload(const uint8_t* p, size_t n, std::vector<uint32_t>& addresses) {
    return decodeWords(p, n, addresses);
}

// Request and ack are both plain lists of 32-bit words. A value is tied to its address by position
// alone, so values must keep the order of the request.
void encodeReadRegAckPayload(Bytes& out, const std::vector<uint32_t>& values) {
    encodeReadRegPayload(out, values);
}

bool decodeReadRegAckPayload(const uint8_t* p, size_t n, std::vector<uint32_t>& values) {
    return decodeWords(p, n, values);
}

void encodeWriteRegPayload(Bytes& out, const std::vector<RegisterWrite>& writes) {
    ByteWriter w(out);
    for (const auto& x : writes) { w.u32(x.address); w.u32(x.value); }
}

// Each entry is an address followed by its value, 8 bytes together. 16 bytes give 2 writes; 12
// bytes would end in an address without a value, so the whole payload is refused and none of its
// writes are returned.
bool decodeWriteRegPayload(const uint8_t* p, size_t n, std::vector<RegisterWrite>& writes) {
    writes.clear();
    if (n == 0 || n % 8 != 0) return false;
    for (size_t i = 0; i < n; i += 8) writes.push_back({load32(p + i), load32(p + i + 4)});
    return true;
}

// Serves both write acks: the server puts the number of completed writes here for WRITEREG and the
// number of bytes written for WRITEMEM.
void encodeIndexAckPayload(Bytes& out, uint16_t index) {
    ByteWriter w(out);
    w.zeros(2);
    w.u16(index);
}

bool decodeIndexAckPayload(const uint8_t* p, size_t n, uint16_t& index) {
    if (n < 4) return false;
    index = load16(p + 2);
    return true;
}

// ---- READMEM / WRITEMEM ------------------------------------------------------------------------
void encodeReadMemPayload(Bytes& out, const ReadMemCommand& c) {
    ByteWriter w(out);
    w.u32(c.address);
    w.zeros(2);
    w.u16(c.count);
}

// Only the length is judged here. Alignment and the range of count are for the caller to check,
// which lets it answer with a different status for each.
bool decodeReadMemPayload(const uint8_t* p, size_t n, ReadMemCommand& c) {
    if (n < 8) return false;
    c.address = load32(p);
    c.count = load16(p + 6);
    return true;
}

// With count 0 only the address is written and data is not touched, which is how the server
// answers a failed read.
void encodeReadMemAckPayload(Bytes& out, uint32_t address, const uint8_t* data, size_t count) {
    ByteWriter w(out);
    w.u32(address);
    if (count) w.bytes(data, count);
}

// data points into p and is not copied. Exactly 4 bytes is valid and gives dataSize 0, the ack of
// a failed read.
bool decodeReadMemAckPayload(const uint8_t* p, size_t n, uint32_t& address, const uint8_t*& data,
                             size_t& dataSize) {
    if (n < 4) return false;
    address = load32(p);
    data = p + 4;
    dataSize = n - 4;
    return true;
}

// A WRITEMEM command has the same layout as a READMEM ack: the address, then the bytes.
void encodeWriteMemPayload(Bytes& out, uint32_t address, const uint8_t* data, size_t count) {
    encodeReadMemAckPayload(out, address, data, count);
}

bool decodeWriteMemPayload(const uint8_t* p, size_t n, uint32_t& address, const uint8_t*& data,
                           size_t& dataSize) {
    // Unlike the ack, a write needs at least one data byte after the 4-byte address.
    if (n < 5) return false;
    return decodeReadMemAckPayload(p, n, address, data, dataSize);
}

// ---- PENDING_ACK -------------------------------------------------------------------------------
void encodePendingAckPayload(Bytes& out, uint16_t timeMs) {
    ByteWriter w(out);
    w.zeros(2);
    w.u16(timeMs);
}

bool decodePendingAckPayload(const uint8_t* p, size_t n, uint16_t& timeMs) {
    if (n < 4) return false;
    timeMs = load16(p + 2);
    return true;
}

// ---- EVENT / EVENTDATA -------------------------------------------------------------------------
static void encodeEventRecord(ByteWriter& w, const EventRecord& e, bool extended, uint16_t first) {
    // The record takes 16 bytes in the short form and 24 in the extended one, where two padding
    // bytes and a 64-bit block id replace the 16-bit id. The meaning of the leading word is chosen
    // by the caller.
    w.u16(first);
    w.u16(e.eventId);
    w.u16(e.channel);
    if (extended) {
        w.zeros(2);
        w.u64(e.blockId);
    } else {
        w.u16(uint16_t(e.blockId));
    }
    w.u64(e.timestamp);
}

// Does not check for the end of the data: the caller must test the length before or r.ok() after.
// first may be null when the leading word is not needed.
static void decodeEventRecord(ByteReader& r, EventRecord& e, bool extended, uint16_t* first) {
    uint16_t f = r.u16();
    if (first) *first = f;
    e.eventId = r.u16();
    e.channel = r.u16();
    if (extended) {
        r.skip(2);
        e.blockId = r.u64();
    } else {
        e.blockId = r.u16();
    }
    e.timestamp = r.u64();
}

void encodeEventPayload(Bytes& out, const std::vector<EventRecord>& events, bool extended) {
    ByteWriter w(out);
    for (const auto& e : events) encodeEventRecord(w, e, extended, extended ? 24 : 0);
}

// The same bytes can be valid in both forms: 48 bytes are 2 extended records or 3 short ones. The
// flag therefore has to come from the command header.
bool decodeEventPayload(const uint8_t* p, size_t n, bool extended, std::vector<EventRecord>& events) {
    events.clear();
    // Must equal what decodeEventRecord consumes, or each record after the first would be read
    // from the wrong place.
    size_t rec = extended ? 24 : 16;
    if (n == 0 || n % rec != 0) return false;
    ByteReader r(p, n);
    while (r.remaining() >= rec) {
        EventRecord e;
        decodeEventRecord(r, e, extended, nullptr);
        events.push_back(e);
    }
    return r.ok();
}

void encodeEventDataPayload(Bytes& out, const EventRecord& e, const uint8_t* data, size_t size,
                            bool extended) {
    ByteWriter w(out);
    // In the extended form the leading word is the size of record and data together, so 10 data
    // bytes give 34. The short form writes 0.
    encodeEventRecord(w, e, extended, extended ? uint16_t(24 + size) : 0);
    if (size) w.bytes(data, size);
}

bool decodeEventDataPayload(const uint8_t* p, size_t n, bool extended, EventRecord& e,
                            const uint8_t*& data, size_t& dataSize) {
    size_t rec = extended ? 24 : 16;
    if (n < rec) return false;
    ByteReader r(p, n);
    uint16_t first = 0;
    decodeEventRecord(r, e, extended, &first);
    if (!r.ok()) return false;
    data = p + rec;
    // The short form carries no size, so whatever follows the record counts as data.
    dataSize = n - rec;
    if (extended) {
        // The event size covers the header and the data; it must fit in the packet.
        if (first < rec || first > n) return false;
        // With a leading size of 34 in a 36-byte payload, data is 10 bytes long and the last 2 are
        // left out.
        dataSize = first - rec;
    }
    return true;
}

// ---- ACTION ------------------------------------------------------------------------------------
void encodeActionPayload(Bytes& out, const ActionCommand& c) {
    ByteWriter w(out);
    w.u32(c.deviceKey);
    w.u32(c.groupKey);
    w.u32(c.groupMask);
    // The time is present only in scheduled commands, making 20 bytes instead of 12. The decoder
    // is told through its scheduled argument, so the header flags have to agree with this field.
    if (c.scheduled) w.u64(c.actionTime);
}

bool decodeActionPayload(const uint8_t* p, size_t n, bool scheduled, ActionCommand& c) {
    ByteReader r(p, n);
    c.deviceKey = r.u32();
    c.groupKey = r.u32();
    c.groupMask = r.u32();
    c.scheduled = scheduled;
    // Set to 0 when absent, so a reused struct does not keep the time of an earlier command.
    c.actionTime = scheduled ? r.u64() : 0;
    return r.ok();
}

// ---- Whole packets -----------------------------------------------------------------------------
Bytes makeCommand(uint16_t command, uint8_t flags, uint16_t requestId, const Bytes& payload) {
    Bytes out;
    out.reserve(kGvcpHeaderSize + payload.size());
    // The length field counts the payload without the header, which is what decodeCommand compares
    // with the bytes that remain.
    encodeCommandHeader(out, {flags, command, uint16_t(payload.size()), requestId});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The arguments take the ack code before the status, whereas the header holds the status first.
Bytes makeAck(uint16_t ack, uint16_t status, uint16_t requestId, const Bytes& payload) {
    Bytes out;
    out.reserve(kGvcpHeaderSize + payload.size());
    encodeAckHeader(out, {status, ack, uint16_t(payload.size()), requestId});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Returns string literals, so the result is never null and must not be freed. Codes without a case
// give "UNKNOWN".
const char* statusName(uint16_t s) {
    switch (s) {
    case kSuccess: return "SUCCESS";
    case kPacketResend: return "PACKET_RESEND";
    case kNotImplemented: return "NOT_IMPLEMENTED";
    case kInvalidParameter: return "INVALID_PARAMETER";
    case kInvalidAddress: return "INVALID_ADDRESS";
    case kWriteProtect: return "WRITE_PROTECT";
    case kBadAlignment: return "BAD_ALIGNMENT";
    case kAccessDenied: return "ACCESS_DENIED";
    case kBusy: return "BUSY";
    case kPacketUnavailable: return "PACKET_UNAVAILABLE";
    case kDataOverrun: return "DATA_OVERRUN";
    case kInvalidHeader: return "INVALID_HEADER";
    case kPacketNotYetAvailable: return "PACKET_NOT_YET_AVAILABLE";
    case kPacketAndPrevRemoved: return "PACKET_AND_PREV_REMOVED_FROM_MEMORY";
    case kPacketRemovedFromMemory: return "PACKET_REMOVED_FROM_MEMORY";
    case kNoRefTime: return "NO_REF_TIME";
    case kPacketTemporarilyUnavailable: return "PACKET_TEMPORARILY_UNAVAILABLE";
    case kOverflow: return "OVERFLOW";
    case kActionLate: return "ACTION_LATE";
    case kLeaderTrailerOverflow: return "LEADER_TRAILER_OVERFLOW";
    case kGenericError: return "ERROR";
    default: return "UNKNOWN";
    }
}

}  // namespace kelo::gev
