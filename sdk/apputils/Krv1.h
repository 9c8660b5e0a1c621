// The KRV1 compressed-image format: a lossless container over zstd.
//
// Layout (little-endian):
//   header (72 bytes): "KRV1", version, encoding, pixel type, width, height, offsets, paddings,
//     block ID, timestamp, image bytes, line stride, stripe count, predictor, header checksum;
//   stripe table: per stripe its compressed size and its raw size (8 bytes each);
//   stripes: one zstd frame each, with its content size and its content checksum.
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
    uint64_t totalBytes = 0;   // header + table + stripes
};

constexpr size_t kKrv1HeaderBytes = 72;
constexpr uint16_t kKrv1Version = 1;

// Result codes (TqBase.h values) are returned as plain numbers.

// Compresses aImage whose lines are at aData (aBytes bytes: stride * height + padding Y) into
// aOut (replaced). TQ_OK, TQ_INVALID_PARAMETER for a geometry that does not fit aBytes,
// TQ_NOT_ENOUGH_MEMORY, TQ_GENERIC_ERROR for a compressor failure.
class Krv1Encoder {
public:
    Krv1Encoder();
    ~Krv1Encoder();
    Krv1Encoder(const Krv1Encoder &) = delete;
    Krv1Encoder &operator=(const Krv1Encoder &) = delete;
    uint32_t Compress(const Krv1Image &aImage, const uint8_t *aData, uint64_t aBytes,
                      std::vector<uint8_t> &aOut, int aLevel = 1);

private:
    void *mContext;
    std::vector<uint8_t> mScratch;
};

// Reads and checks the header and the stripe table of aData (aSize bytes available).
// TQ_OK; TQ_NOT_SUPPORTED when the data is no KRV1 image or has a version or encoding this code
// does not know; TQ_CORRUPTED_DATA when the header checksum, a size or the stripe table is
// inconsistent or the data is shorter than the header says.
uint32_t Krv1ParseHeader(const uint8_t *aData, uint64_t aSize, Krv1Header &aHeader);

// Decompresses into aOut (at least aHeader.imageBytes bytes), spreading the stripes over aPool
// when given. TQ_OK, or TQ_CORRUPTED_DATA when a stripe does not decode to its exact size or
// fails its checksum (aOut's content is then unspecified but nothing outside it is written).
uint32_t Krv1Decompress(const uint8_t *aData, uint64_t aSize, const Krv1Header &aHeader,
                        uint8_t *aOut, uint64_t aOutSize, WorkerPool *aPool);

// For tests and fuzzing: recomputes the header checksum of KRV1 data after it was edited, so that
// damage behind the header reaches the stripe checks. False when aData is too short.
bool Krv1RefreshHeaderChecksum(uint8_t *aData, uint64_t aSize);

} // namespace tq_apputils
