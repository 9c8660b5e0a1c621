// Pixel conversion over raw memory: a source image (pointer, size, line stride, pixel type) is
// converted row band by row band into a destination of the same size. The class layer over
// TqBuffer and the worker pool sit on top of this.
#pragma once

#include "PixelFormats.h"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tq_apputils {

struct SrcImage {
    const uint8_t *data = nullptr;
    uint32_t width = 0, height = 0;
    size_t stride = 0;  // bytes from one line to the next
    int32_t type = 0;
};

struct DstImage {
    uint8_t *data = nullptr;
    size_t stride = 0;
    int32_t type = 0;
};

// Gains and offsets per channel, in the order red, green, blue.
struct RgbFilterParams {
    double gain[3] = {1.0, 1.0, 1.0};
    int32_t offset[3] = {0, 0, 0};
    bool IsIdentity() const;
};

enum class Demosaic : int32_t { Simple = 1, Bilinear = 2 };

struct ConvertOptions {
    Demosaic demosaic = Demosaic::Bilinear;
    const RgbFilterParams *filter = nullptr;  // null or identity: no filter
    bool flipY = false;
};

// True when ConvertPlan can convert aSource into aDestination.
bool IsConversionSupported(int32_t aSource, int32_t aDestination);

// One prepared conversion. Run() may be called for disjoint row ranges from several threads at
// once; each call writes only the destination rows of its range.
class ConvertPlan {
public:
    // False when the pair is not supported or the geometry is empty.
    bool Prepare(const SrcImage &aSrc, const DstImage &aDst, const ConvertOptions &aOptions);
    void Run(uint32_t aRowBegin, uint32_t aRowEnd) const;
    uint32_t Height() const { return mSrc.height; }
    // True when a Run could not get the memory of its line buffers (its rows are then unwritten).
    bool OutOfMemory() const { return mOutOfMemory.load(); }

private:
    enum class Path { Copy, Bayer8, Rgb8, Generic };
    void RunBayer8(uint32_t y0, uint32_t y1) const;
    void RunGeneric(uint32_t y0, uint32_t y1) const;
    void (*mRgb8Row)(const uint8_t *, uint8_t *, uint32_t) = nullptr;
    uint8_t *DstRow(uint32_t y) const;
    const uint8_t *SrcRow(int64_t y) const;  // reflected into range

    SrcImage mSrc;
    DstImage mDst;
    Format mFmt;
    DestKind mDest = DestKind::None;
    Demosaic mDemosaic = Demosaic::Bilinear;
    bool mFlip = false;
    Path mPath = Path::Generic;
    bool mFilter = false;
    std::vector<uint16_t> mLut[3];  // filter tables, indexed by level at the source depth
    mutable std::atomic<bool> mOutOfMemory{false};
};

// Reads aCount samples of one line (aRowBytes bytes at aRow) into 16-bit values of the format's
// component depth; values above the depth saturate.
void DecodeSamples(const Format &aFormat, const uint8_t *aRow, uint64_t aRowBytes, uint32_t aCount,
                   uint16_t *aOut);

// For tests: use the 16-pixel kernels even where the wider ones would run.
extern bool gForceNarrowKernels;

// Bytes of one destination line for a destination pixel type (0 when unsupported).
uint64_t DestLineBytes(int32_t aType, uint32_t aWidth);

} // namespace tq_apputils
