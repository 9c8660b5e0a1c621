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

namespace rows {
struct Kernels;
struct MosaicRow;
enum class Layout : uint8_t;
}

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
    // Copy: identity. Layout: the source rows are read by an encoder as they stand. Unpack:
    // packed mono rows are unpacked first. Mosaic8 / Mosaic16: demosaicing of 8-bit samples or
    // of samples unpacked to 16 bits. Yuv: YUV decoding. FilteredIdentity: an RGB-family type
    // onto itself through the RGB filter.
    enum class Path { Copy, Layout, Unpack, Mosaic8, Mosaic16, Yuv, FilteredIdentity };
    void RunLayout(uint32_t y0, uint32_t y1) const;
    void RunUnpack(uint32_t y0, uint32_t y1) const;
    void RunMosaic(uint32_t y0, uint32_t y1) const;
    void RunYuv(uint32_t y0, uint32_t y1) const;
    void RunFilteredIdentity(uint32_t y0, uint32_t y1) const;
    // Pixels [x0, x1) of a row in aLayout into aDest, widest kernels first.
    void Encode(rows::Layout aLayout, DestKind aDest, const uint8_t *aIn, uint8_t *aOut,
                uint32_t x0, uint32_t x1, uint32_t aDepth) const;
    // aCount samples of a line of aRowBytes bytes as 16-bit values.
    void Unpack(const uint8_t *aRow, uint32_t aCount, uint64_t aRowBytes, uint16_t *aOut) const;
    // How many rows a pointwise conversion may take as one row, of at most aLimit pixels.
    uint32_t RowsAtOnce(uint32_t aLimit) const;
    // One demosaiced row into aOut in aDest; aScratch holds three channels a pixel.
    void MosaicRowTo(const rows::MosaicRow &aRow, DestKind aDest, uint8_t *aOut,
                     uint8_t *aScratch) const;
    // The RGB filter over an R,G,B line of 8-bit or 16-bit samples.
    void FilterLine(uint8_t *aLine, bool aWide) const;
    uint8_t *DstRow(uint32_t y) const;
    const uint8_t *SrcRow(int64_t y) const;  // reflected into range

    SrcImage mSrc;
    DstImage mDst;
    Format mFmt;
    DestKind mDest = DestKind::None;
    Demosaic mDemosaic = Demosaic::Bilinear;
    bool mFlip = false;
    Path mPath = Path::Copy;
    rows::Layout mLayout{};  // Layout path: how the source rows are read
    uint32_t mDepth = 8;     // bits of the samples that the encoder reads
    uint64_t mRowBytes = 0;  // bytes of one source line without padding
    // The vector kernels in use, widest first: AVX-512, AVX2, SSSE3 (null where not used).
    const rows::Kernels *mKernels[3] = {};
    bool mFilter = false;
    std::vector<uint16_t> mLut[3];  // filter tables, indexed by level at the source depth
    mutable std::atomic<bool> mOutOfMemory{false};
};

// Reads aCount samples of one line (aRowBytes bytes at aRow) into 16-bit values of the format's
// component depth; values above the depth saturate.
void DecodeSamples(const Format &aFormat, const uint8_t *aRow, uint64_t aRowBytes, uint32_t aCount,
                   uint16_t *aOut);

// The widest instruction set the kernels may use. Tests run each level against the reference;
// otherwise the best that the processor has is used.
enum class KernelLevel : int { Best, Avx2, Ssse3, Plain };
extern KernelLevel gKernelLevel;

// Bytes of one destination line for a destination pixel type (0 when unsupported).
uint64_t DestLineBytes(int32_t aType, uint32_t aWidth);

} // namespace tq_apputils
