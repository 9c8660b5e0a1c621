// The KRV1 compressed-image format: a lossless container over zstd.
//
// Layout (little-endian):
//   header (72 bytes): "KRV1", version, encoding, pixel type, width, height, offsets, paddings,
//     block ID, timestamp, image bytes, line stride, stripe count, predictor, flags, chunk
//     section size, header checksum (over the header and the stripe table);
//   stripe table: per stripe its compressed size, its raw size and the checksum of its raw
//     bytes (16 bytes each);
//   stripes: one zstd frame each, with its content size;
//   version 2 only, with flag 1: the chunk section, the source's chunks kept verbatim:
//     descriptor (16 bytes): chunk layout ID, chunk count, checksum of the rest of the section
//       (the descriptor's first 8 bytes, the main tag and the chunks);
//     main tag (8 bytes, GigE Vision chunk layout): ID 0, the length of everything before it;
//     the chunks in the GigE Vision layout ([data][ID][length], big-endian), in source order.
//   The main tag makes the whole of the data a GigE Vision payload with chunks appended, so a
//   buffer holding it reads its chunks like a received block's.
// An image without chunks is written as version 1, which every reader of the format knows; a
// reader that knows only version 1 refuses version 2 as an unknown version (TQ_NOT_SUPPORTED).
// The image is cut into bands of whole lines (the stripes), each compressed on its own so that
// decompression can run them on several threads. Before compression every line goes through a
// reversible delta predictor chosen from the pixel layout (8-bit samples, 16-bit samples split
// into low and high byte planes, or none for packed layouts).
#pragma once

#include "WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq_apputils {

struct Krv1Image {
    int32_t pixelType = 0;
    uint32_t width = 0, height = 0;
    uint32_t offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
    uint64_t blockID = 0, timestamp = 0;
};

struct Krv1Header {
    Krv1Image image;
    uint16_t version = 0;
    int16_t encoding = 0;
    uint32_t imageBytes = 0;   // bytes of the uncompressed image (lines, paddings)
    uint32_t stride = 0;       // bytes of one line, padding X included
    uint32_t stripes = 0;
    uint8_t predictor = 0;
    uint16_t flags = 0;        // kKrv1FlagChunks
    uint32_t chunkSectionBytes = 0;   // descriptor, main tag and chunks
    uint32_t chunkLayoutID = 0;
    uint32_t chunkCount = 0;
    uint64_t chunkOffset = 0;  // where the chunks start (behind the main tag)
    uint32_t chunkBytes = 0;   // bytes of the chunks, tags included
    uint64_t totalBytes = 0;   // header + table + stripes + chunk section
};

// One chunk of a source image: its ID and its data as the source holds it.
struct Krv1Chunk {
    uint32_t id = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
};

struct Krv1Chunks {
    uint32_t layoutID = 0;
    std::vector<Krv1Chunk> chunks;   // first in memory first
};

constexpr size_t kKrv1HeaderBytes = 72;
constexpr uint16_t kKrv1Version = 1;          // without chunks
constexpr uint16_t kKrv1VersionChunks = 2;    // with flags and a chunk section
constexpr uint16_t kKrv1FlagChunks = 1;
constexpr size_t kKrv1ChunkDescriptorBytes = 16;
constexpr uint32_t kKrv1MaxChunks = 4096;

// Result codes (TqBase.h values) are returned as plain numbers.

// Compresses aImage whose lines are at aData (aBytes bytes: stride * height + padding Y), and
// the chunks of aChunks when it has any, into aOut (replaced). TQ_OK, TQ_INVALID_PARAMETER for
// a geometry that does not fit aBytes or more chunks or bytes than the format holds,
// TQ_NOT_ENOUGH_MEMORY, TQ_GENERIC_ERROR for a compressor failure.
class Krv1Encoder {
public:
    Krv1Encoder();
    ~Krv1Encoder();
    Krv1Encoder(const Krv1Encoder &) = delete;
    Krv1Encoder &operator=(const Krv1Encoder &) = delete;
    uint32_t Compress(const Krv1Image &aImage, const uint8_t *aData, uint64_t aBytes,
                      std::vector<uint8_t> &aOut, const Krv1Chunks *aChunks = nullptr, int aLevel = 1);

private:
    void *mContext;
    std::vector<uint8_t> mScratch;
};

// Reads and checks the header, the stripe table and the chunk section of aData (aSize bytes
// available). TQ_OK; TQ_NOT_SUPPORTED when the data is no KRV1 image or has a version, flag or
// encoding this code does not know; TQ_CORRUPTED_DATA when the header checksum, a size, the
// stripe table or the chunk section (its checksum, main tag or chunk layout) is inconsistent or
// the data is shorter than the header says.
uint32_t Krv1ParseHeader(const uint8_t *aData, uint64_t aSize, Krv1Header &aHeader);

// Decompresses into aOut (at least aHeader.imageBytes bytes), spreading the stripes over aPool
// when given. TQ_OK, or TQ_CORRUPTED_DATA when a stripe does not decode to its exact size or
// fails its checksum (aOut's content is then unspecified but nothing outside it is written).
uint32_t Krv1Decompress(const uint8_t *aData, uint64_t aSize, const Krv1Header &aHeader,
                        uint8_t *aOut, uint64_t aOutSize, WorkerPool *aPool);

// For tests and fuzzing: recomputes the header checksum of KRV1 data after it was edited, so that
// damage behind the header reaches the stripe checks. False when aData is too short.
bool Krv1RefreshHeaderChecksum(uint8_t *aData, uint64_t aSize);
// The same for the checksum of the chunk section, so that damage there reaches the layout
// checks. False when the data has no chunk section that lies within aSize.
bool Krv1RefreshChunkChecksum(uint8_t *aData, uint64_t aSize);

} // namespace tq_apputils
