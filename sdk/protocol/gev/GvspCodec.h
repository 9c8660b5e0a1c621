// GVSP packet codecs. A block (one image, raw buffer, chunk buffer or multi-part container) is
// sent as a leader, payload packets and a trailer; packet ids count from 0 (leader). Standard IDs
// use an 8-byte header with a 16-bit block id and 24-bit packet id; extended IDs a 20-byte header
// with a 64-bit block id and 32-bit packet id. All decoders are bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gev/Constants.h"

namespace kelo::gev {

struct GvspHeader {
    uint16_t status = 0;
    uint16_t flags = 0;          // extended mode only (resend, previous block dropped, ...)
    bool extended = false;
    uint8_t format = 0;          // PacketFormat
    uint64_t blockId = 0;
    uint32_t packetId = 0;
};

inline size_t gvspHeaderSize(bool extended) { return extended ? kGvspExtHeaderSize : kGvspHeaderSize; }
// Writes the header; out must hold gvspHeaderSize(h.extended) bytes. Returns the bytes written.
size_t encodeGvspHeader(uint8_t* out, const GvspHeader& h);
// Returns the header size, or 0 for a malformed or truncated header.
size_t decodeGvspHeader(const uint8_t* data, size_t size, GvspHeader& h);

// One part of a multi-part block (48-byte record in the leader).
struct PartInfo {
    uint16_t dataType = 1;       // 1 = 2D image
    uint64_t length = 0;         // bytes of this part (48 bits on the wire)
    uint32_t pixelFormat = 0;
    uint8_t sourceId = 0;
    uint8_t additionalZones = 0;
    uint32_t zoneDirections = 0;
    uint16_t dataPurposeId = 0;
    uint16_t regionId = 0;
    uint32_t sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0;
};
constexpr size_t kPartInfoSize = 48;

// The leader body. Which fields are on the wire depends on the payload type (the low bits, with
// kPayloadChunksAppended possibly set):
//  image (and multi-zone): field info, timestamp, pixel format, size, offset, padding (36 bytes)
//  raw / file / jpeg / device-specific: timestamp, payload size (20 bytes)
//  chunk: timestamp (12 bytes)
//  multi-part: timestamp, then one 48-byte PartInfo per part
struct LeaderInfo {
    uint16_t payloadType = kPayloadImage;
    uint8_t fieldInfo = 0;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = kPixelMono8;
    uint32_t sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
    uint64_t payloadSize = 0;               // raw/file: bytes of the block
    std::vector<PartInfo> parts;            // multi-part only
    uint16_t basicType() const { return payloadType & uint16_t(~kPayloadChunksAppended); }
    bool hasChunks() const { return (payloadType & kPayloadChunksAppended) != 0 || basicType() == kPayloadChunk; }
};

// The trailer body: image types carry size y (the lines really sent); chunk data and types with
// appended chunks carry the chunk payload length.
struct TrailerInfo {
    uint16_t payloadType = kPayloadImage;
    uint32_t sizeY = 0;
    uint32_t chunkLayoutId = 0;   // types with appended chunks
    uint32_t chunkLength = 0;     // chunk data
};

// Appends the body after a header that the caller wrote.
void encodeLeaderBody(std::vector<uint8_t>& out, const LeaderInfo& l);
bool decodeLeaderBody(const uint8_t* p, size_t n, LeaderInfo& l);
void encodeTrailerBody(std::vector<uint8_t>& out, const TrailerInfo& t);
bool decodeTrailerBody(const uint8_t* p, size_t n, TrailerInfo& t);

// Data packets of a multi-part block start with part id(1), zone info(1), offset in the part(6).
struct MultiPartPrefix { uint8_t partId = 0; uint8_t zoneInfo = 0; uint64_t offset = 0; };
void encodeMultiPartPrefix(uint8_t* out, const MultiPartPrefix& m);
bool decodeMultiPartPrefix(const uint8_t* p, size_t n, MultiPartPrefix& m);

// Bytes of block data per payload packet for an SCPS packet size (which counts IP and UDP).
inline size_t payloadPerPacket(uint32_t packetSize, bool extended, bool multiPart = false) {
    size_t overhead = kIpUdpOverhead + gvspHeaderSize(extended) + (multiPart ? kMultiPartDataPrefix : 0);
    return packetSize > overhead ? packetSize - overhead : 0;
}

// Bytes of image data a leader announces (size x * size y * bits / 8 plus padding), 0 if none;
// saturates at UINT64_MAX. The second form takes the number of lines from elsewhere (a trailer).
uint64_t imageDataSize(const LeaderInfo& l);
uint64_t imageDataSize(const LeaderInfo& l, uint32_t sizeY);
// Payload types whose leader carries an image geometry (image, multi-zone, extended chunk).
bool isImageLike(uint16_t basicType);

// Next block id after `id`: 16-bit ids wrap 65535 -> 1 (0 is never used); 64-bit ids just count.
inline uint64_t nextBlockId(uint64_t id, bool extended) {
    if (extended) return id + 1 == 0 ? 1 : id + 1;
    return id >= 0xFFFF ? 1 : id + 1;
}

}  // namespace kelo::gev
