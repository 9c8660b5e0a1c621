// Row kernels of the converter, shared by the plan (ConvertKernels.cpp), the plain kernels
// (ConvertKernelsPlain.cpp) and the vector kernels (ConvertKernelsX86.cpp).
//
// A conversion runs row by row. A row is either read by an encoder as it stands (the source's
// own layout), or first produced into a line buffer in one of the same layouts: unpacked from a
// packed format, demosaiced from a mosaic or decoded from YUV. Vector kernels write the
// destination directly for whole groups of pixels; the plain kernels do the rest of a row.
#pragma once

#include "ConvertKernels.h"

#include <cstddef>
#include <cstdint>

namespace tq_apputils {
namespace rows {

// Layouts of a row that an encoder reads. 8-bit: mono, three or four channels; 16-bit
// little-endian words holding `depth` bits: mono or three channels. "Swap": blue first.
enum class Layout : uint8_t { M8, C3, C3Swap, C4, C4Swap, M16, C3_16, C3_16Swap };
constexpr int kLayoutCount = 8;
constexpr int kDestCount = 8;

constexpr int DestIndex(DestKind d) { return static_cast<int>(d) - 1; }

// Reflection about the border without repeating the edge sample (-1 -> 1, n -> n-2), which keeps
// the colour phase of a Bayer mosaic; a single sample reflects onto itself.
inline int64_t Reflect(int64_t i, int64_t n)
{
    if (n <= 1) return 0;
    if (i < 0) return -i < n - 1 ? -i : n - 1;
    if (i >= n) return 2 * n - 2 - i > 0 ? 2 * n - 2 - i : 0;
    return i;
}

constexpr uint32_t LayoutBytes(Layout l)
{
    switch (l) {
    case Layout::M8: return 1;
    case Layout::C3: case Layout::C3Swap: return 3;
    case Layout::C4: case Layout::C4Swap: return 4;
    case Layout::M16: return 2;
    default: return 6;
    }
}

constexpr uint32_t DestBytes(DestKind d)
{
    switch (d) {
    case DestKind::Mono8: return 1;
    case DestKind::Mono16: return 2;
    case DestKind::RGB8: case DestKind::BGR8: return 3;
    case DestKind::RGBa8: case DestKind::BGRa8: return 4;
    case DestKind::RGB16: case DestKind::BGR16: return 6;
    default: return 0;
    }
}

// Writes `count` pixels of a row in some layout into some destination kind. `depth` is the
// bit depth of the 16-bit layouts (larger values saturate to its maximum), 8 for the others.
using EncodeFn = void (*)(const uint8_t *in, uint8_t *out, uint32_t count, uint32_t depth);

// Unpacks `count` samples of a packed line into 16-bit values.
using UnpackFn = void (*)(const uint8_t *in, uint16_t *out, uint32_t count);

// Copies `count` 16-bit samples, saturating each to `maxv`.
using ClampFn = void (*)(const uint8_t *in, uint16_t *out, uint32_t count, uint16_t maxv);

// One row of a mosaic. Bilinear: u, c, d are the rows above, at and below (8-bit samples or
// 16-bit values, by kernel). Simple: u and c are the even and the odd row of the 2x2 cells.
// `colour` is the non-green colour (0 red, 2 blue) of the row (of the even row for the simple
// method), `gEven` whether green sits on its even columns.
struct MosaicRow {
    const void *u = nullptr, *c = nullptr, *d = nullptr;
    int colour = 0;
    bool gEven = false;
    uint32_t depth = 8;  // bits of the samples; 16 writes 16-bit targets without shifting
};

// Writes the destination pixels [x0, x1) of a row (out is the start of the row). The vector
// forms need x0 even, and for the bilinear method 2 <= x0 and x1 < width.
using MosaicFn = void (*)(const MosaicRow &r, uint32_t x0, uint32_t x1, uint8_t *out);

// YUV / YCbCr to RGB in 16.16 fixed point: Y' = ys * (Y - yo), R = Y' + rv * V,
// G = Y' - gu * U - gv * V, B = Y' + bu * U, each rounded and saturated to 0..255.
struct YuvCoeffs {
    int32_t ys, yo, rv, gu, gv, bu;
};
YuvCoeffs CoeffsFor(Matrix m);

// YUV layouts with a vector decoder.
enum class YuvLayout : uint8_t { UYVY, YUYV, UYYVYY, UYV };
constexpr int kYuvLayoutCount = 4;

// Decodes `count` pixels (whole groups) of a YUV line starting at `row` into the destination.
using YuvFn = void (*)(const uint8_t *row, uint32_t count, const YuvCoeffs &k, uint8_t *out);

// The vector kernels of one instruction set. A null entry has no vector form. Counts given to
// them are multiples of `group` pixels.
struct Kernels {
    uint32_t group = 0;
    EncodeFn encode[kLayoutCount][kDestCount] = {};
    UnpackFn unpackLegacy10 = nullptr, unpackLegacy12 = nullptr, unpackLsb10 = nullptr,
             unpackLsb12 = nullptr, unpackLsb14 = nullptr;
    ClampFn clamp16 = nullptr;
    MosaicFn bilinear8[2][kDestCount] = {};      // [green on even columns][destination]
    MosaicFn bilinear16[2][2][kDestCount] = {};  // [16-bit samples][green on even][destination]
    MosaicFn simple8[kDestCount] = {};
    MosaicFn simple16[kDestCount] = {};
    YuvFn yuv[kYuvLayoutCount][kDestCount] = {};
};

// The AVX-512, AVX2 and SSSE3 kernels, or null when the processor (or the build) has none.
// The AVX-512 table holds only the kernels that gain from its width; the others are null.
const Kernels *Avx512Kernels();
const Kernels *Avx2Kernels();
const Kernels *Ssse3Kernels();

// ---------------------------------------------------------------- plain kernels

EncodeFn PlainEncoder(Layout aLayout, DestKind aDest);
void UnpackLine(const Format &aFormat, const uint8_t *aRow, uint64_t aRowBytes, uint32_t aFrom,
                uint32_t aCount, uint16_t *aOut);

// Pixels [x0, x1) of a mosaic row into an R,G,B line (8-bit samples into uint8_t, 16-bit ones
// into uint16_t); `width` is the row's width, used for the mirrored borders.
void PlainBilinear8(const MosaicRow &r, uint32_t width, uint32_t x0, uint32_t x1, uint8_t *rgb);
void PlainBilinear16(const MosaicRow &r, uint32_t width, uint32_t x0, uint32_t x1, uint16_t *rgb);
void PlainSimple8(const MosaicRow &r, uint32_t width, uint32_t x0, uint32_t x1, uint8_t *rgb);
void PlainSimple16(const MosaicRow &r, uint32_t width, uint32_t x0, uint32_t x1, uint16_t *rgb);

// Pixels [x0, width) of a YUV line into an R,G,B line; x0 is a multiple of the group's pixels.
// Bytes past rowBytes read as 0 (luma) or 128 (chroma).
void PlainYuv(const Format &aFormat, const YuvCoeffs &k, const uint8_t *aRow, uint64_t aRowBytes,
              uint32_t x0, uint32_t width, uint8_t *rgb);

} // namespace rows
} // namespace tq_apputils
