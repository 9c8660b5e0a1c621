// The plain row kernels: every conversion without vector instructions. They do whole rows on
// processors without SSSE3, and the borders and the last pixels of a row elsewhere, so they
// define the results that the vector kernels must reproduce bit for bit.
#include "ConvertKernelsRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq_apputils {
namespace rows {

// ---------------------------------------------------------------- unpacking to 16 bits

void UnpackLine(const Format &f, const uint8_t *row, uint64_t rowBytes, uint32_t from,
                uint32_t count, uint16_t *out)
{
    // For a depth of 10 this is 1023. It is the saturation limit for 16-bit input and the bit mask
    // for samples packed without gaps.
    const uint16_t maxv = static_cast<uint16_t>((1u << f.depth) - 1);
    switch (f.pack) {
    case Pack::U8:
        for (uint32_t i = 0; i < count; ++i) out[i] = row[from + i];
        break;
    case Pack::U16: {
        // `from` counts samples of two bytes; widening it before the product keeps the byte offset
        // from wrapping. The words are then put together byte by byte, so the line needs no
        // alignment and the host's byte order does not matter.
        const uint8_t *p = row + 2 * size_t(from);
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t v = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            // Stray bits above the depth saturate rather than being masked off: at depth 10 a word
            // of 1025 becomes 1023, not 1.
            out[i] = v > maxv ? maxv : v;
        }
        break;
    }
    // Two samples share three bytes: the outer bytes hold the high bits of the even and the odd
    // sample, the middle byte the low bits of both. The bytes AB CD EF (hex) give ABD and EFC at
    // 12 bits, and 2AD and 3BC at 10 bits. `rowBytes` is not consulted here, so the line must hold
    // every byte of the requested samples.
    case Pack::Legacy10:
    case Pack::Legacy12: {
        const bool twelve = f.pack == Pack::Legacy12;
        for (uint32_t n = 0; n < count; ++n) {
            // The parity that picks a sample's half of the group comes from its position in the
            // line, not in the output, so `from` may be odd.
            const uint32_t i = from + n;
            const uint8_t *g = row + 3 * size_t(i / 2);
            const uint32_t b1 = g[1];
            if ((i & 1) == 0)
                out[n] = twelve ? static_cast<uint16_t>((g[0] << 4) | (b1 & 0x0F))
                                : static_cast<uint16_t>((g[0] << 2) | (b1 & 0x03));
            else
                out[n] = twelve ? static_cast<uint16_t>((g[2] << 4) | (b1 >> 4))
                                : static_cast<uint16_t>((g[2] << 2) | ((b1 >> 4) & 0x03));
        }
        break;
    }
    case Pack::Lsb: {
        // A sample of up to 14 bits starting anywhere in a byte lies within three bytes; the
        // last samples of a line may have fewer bytes after them.
        const uint32_t n = f.depth;
        for (uint32_t k = 0; k < count; ++k) {
            // The product is taken in 64 bits because bit offsets of a long line can exceed 32
            // bits.
            const uint64_t bit = static_cast<uint64_t>(from + k) * n;
            const uint64_t byte = bit >> 3;
            uint32_t v;
            if (byte + 2 < rowBytes) {
                v = row[byte] | (uint32_t(row[byte + 1]) << 8) | (uint32_t(row[byte + 2]) << 16);
            } else {
                v = 0;
                // Bytes past the end of the line count as zero bits, so a sample that is cut off
                // keeps the bits it has.
                for (uint32_t b = 0; b < 3; ++b)
                    if (byte + b < rowBytes) v |= static_cast<uint32_t>(row[byte + b]) << (8 * b);
            }
            // Sample 3 at 10 bits starts at bit 30: byte 3, shifted right by 6, then masked to ten
            // bits.
            out[k] = static_cast<uint16_t>((v >> (bit & 7)) & maxv);
        }
        break;
    }
    }
}

// ---------------------------------------------------------------- YUV

YuvCoeffs CoeffsFor(Matrix m)
{
    // Converts a factor to 16.16 fixed point, rounded to nearest: 1.164383 becomes 76309.
    auto q = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    switch (m) {
    case Matrix::Limited601: return {q(1.164383), 16, q(1.596027), q(0.391762), q(0.812968), q(2.017232)};
    case Matrix::Limited709: return {q(1.164383), 16, q(1.792741), q(0.213249), q(0.532909), q(2.112402)};
    // Every other matrix takes full-range luma: no offset and a scale of exactly one.
    default: return {q(1.0), 0, q(1.402), q(0.344136), q(0.714136), q(1.772)};
    }
}

namespace {

// Rounds a 16.16 value and saturates it to 0..255 without branches (random chroma would make a
// branch unpredictable).
inline uint8_t Clamp8(int32_t v)
{
    // Adding one half before the shift rounds to nearest. This and the masks below rely on right
    // shifts of negative values keeping the sign: -70000 becomes -1 here and 0 after the next
    // line, while 300 << 16 becomes 300 and ends as 255.
    v = (v + 32768) >> 16;
    v &= ~(v >> 31);       // negative: 0
    v |= (255 - v) >> 31;  // above 255: all ones
    return static_cast<uint8_t>(v & 255);
}

// Decodes whole groups of GP pixels in GB bytes, with U, V and the luma samples at fixed byte
// positions in the group. Nothing is checked against the line's length, so the caller passes only
// groups that lie fully inside it.
template <unsigned GP, unsigned GB, unsigned UP, unsigned VP, unsigned Y0, unsigned Y1, unsigned Y2, unsigned Y3>
void YuvGroups(const YuvCoeffs &k, const uint8_t *row, uint32_t groups, uint8_t *rgb)
{
    // Layouts with fewer than four pixels a group pass 0 for the spare positions; the loop over GP
    // does not reach them.
    const unsigned ypos[4] = {Y0, Y1, Y2, Y3};
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t *p = row + size_t(g) * GB;
        const int u = p[UP] - 128, v = p[VP] - 128;
        // The chroma terms are computed once and shared by all pixels of the group. They are exact
        // integer products, so summing the two green terms first gives the same result as the
        // separate subtractions in the tail loop of `PlainYuv`.
        const int32_t rv = k.rv * v, guv = k.gu * u + k.gv * v, bu = k.bu * u;
        for (unsigned i = 0; i < GP; ++i) {
            const int32_t ys = k.ys * (p[ypos[i]] - k.yo);
            uint8_t *o = rgb + 3 * (size_t(g) * GP + i);
            o[0] = Clamp8(ys + rv);
            o[1] = Clamp8(ys - guv);
            o[2] = Clamp8(ys + bu);
        }
    }
}

} // namespace

// Decodes in two stages: complete groups through a fixed-layout loop, then the remaining pixels
// one by one with checked reads. `rgb` is the start of the output row, not the position of x0, and
// both stages index it by absolute pixel.
void PlainYuv(const Format &f, const YuvCoeffs &k, const uint8_t *row, uint64_t rowBytes,
              uint32_t x0, uint32_t width, uint8_t *rgb)
{
    const uint32_t gp = f.groupPixels, gb = f.groupBytes;
    // Whole groups inside the line, then a last group read with bounds checks (missing luma 0,
    // missing chroma neutral).
    const uint32_t full = static_cast<uint32_t>(std::min<uint64_t>(width / gp, rowBytes / gb));
    const uint32_t g0 = x0 / gp;
    // When x0 already lies past the last complete group, only the checked loop runs.
    if (g0 < full) {
        const uint8_t *p = row + size_t(g0) * gb;
        uint8_t *o = rgb + 3 * size_t(g0) * gp;
        const uint32_t n = full - g0;
        const unsigned y0 = f.yPos[0], u = f.uPos;
        // The group size narrows the layout down; for two-pixel groups the position of U tells
        // chroma-first from luma-first order.
        if (gp == 2 && u == 0) YuvGroups<2, 4, 0, 2, 1, 3, 0, 0>(k, p, n, o);        // UYVY
        else if (gp == 2) YuvGroups<2, 4, 1, 3, 0, 2, 0, 0>(k, p, n, o);             // YUYV
        else if (gp == 4) YuvGroups<4, 6, 0, 3, 1, 2, 4, 5>(k, p, n, o);             // UYYVYY
        else if (y0 == 1) YuvGroups<1, 3, 0, 2, 1, 0, 0, 0>(k, p, n, o);             // UYV
    }
    // Starts after the complete groups, or at x0 if that is further on. For UYVY with width 7 and
    // 14 bytes, three groups are complete; pixel 6 then finds U at byte 12 and luma at 13, but V
    // would be byte 14 and reads as 128.
    for (uint32_t x = std::max(full * gp, x0); x < width; ++x) {
        const uint64_t g = uint64_t(x / gp) * gb;
        auto at = [&](uint64_t i, int fallback) -> int { return i < rowBytes ? row[i] : fallback; };
        const int32_t ys = k.ys * (at(g + f.yPos[x % gp], 0) - k.yo);
        const int uu = at(g + f.uPos, 128) - 128, vv = at(g + f.vPos, 128) - 128;
        uint8_t *o = rgb + 3 * size_t(x);
        o[0] = Clamp8(ys + k.rv * vv);
        o[1] = Clamp8(ys - k.gu * uu - k.gv * vv);
        o[2] = Clamp8(ys + k.bu * uu);
    }
}

// ---------------------------------------------------------------- demosaicing

namespace {

// Pixel x of a bilinear row, borders mirrored. Output is R,G,B.
template <class T, class O>
inline void BilinearAt(const T *u, const T *c, const T *d, uint32_t W, uint32_t x, bool gEven,
                       int colour, O *o)
{
    // Red is channel 0 and blue channel 2, so this maps each to the other.
    const int other = 2 - colour;
    // Mirroring keeps the column's parity: the left neighbour of column 0 is column 1, which holds
    // the same colour that column -1 would.
    const uint32_t xm = static_cast<uint32_t>(Reflect(int64_t(x) - 1, W));
    const uint32_t xp = static_cast<uint32_t>(Reflect(int64_t(x) + 1, W));
    // On a green site the row's own colour lies left and right, the other colour above and below.
    if (((x & 1) == 0) == gEven) {
        o[1] = static_cast<O>(c[x]);
        o[colour] = static_cast<O>((c[xm] + c[xp] + 1) >> 1);
        o[other] = static_cast<O>((u[x] + d[x] + 1) >> 1);
    } else {
        o[colour] = static_cast<O>(c[x]);
        // On a coloured site green comes from the four direct neighbours and the other colour from
        // the four diagonal ones. The sums are formed in int, so four 16-bit samples cannot
        // overflow, and the added 2 rounds halves up.
        o[1] = static_cast<O>((c[xm] + c[xp] + u[x] + d[x] + 2) >> 2);
        o[other] = static_cast<O>((u[xm] + u[xp] + d[xm] + d[xp] + 2) >> 2);
    }
}

// Interior pixel x (1 <= x <= W-2) of a row: a green site or a site of `colour`.
template <bool IsGreen, class T, class O>
inline void BilinearInner(const T *u, const T *c, const T *d, uint32_t x, int colour, int other, O *o)
{
    // The same formulas as in `BilinearAt` without the mirroring; the two must change together, or
    // border and interior columns would round differently.
    if (IsGreen) {
        o[1] = static_cast<O>(c[x]);
        o[colour] = static_cast<O>((c[x - 1] + c[x + 1] + 1) >> 1);
        o[other] = static_cast<O>((u[x] + d[x] + 1) >> 1);
    } else {
        o[colour] = static_cast<O>(c[x]);
        o[1] = static_cast<O>((c[x - 1] + c[x + 1] + u[x] + d[x] + 2) >> 2);
        o[other] = static_cast<O>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) >> 2);
    }
}

// Interior columns [x0, x1) of a row (x0 >= 1, x1 <= W-1), two sites a step without branches.
template <bool GreenAtEven, class T, class O>
void BilinearInterior(const T *u, const T *c, const T *d, uint32_t x0, uint32_t x1, int colour, O *rgb)
{
    const int other = 2 - colour;
    uint32_t x = x0;
    // Handles one odd column first so that the pair loop begins on an even one, which is what
    // `GreenAtEven` refers to.
    if (x < x1 && (x & 1)) {
        BilinearInner<!GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
        ++x;
    }
    for (; x + 1 < x1; x += 2) {  // x even
        BilinearInner<GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
        BilinearInner<!GreenAtEven>(u, c, d, x + 1, colour, other, rgb + 3 * size_t(x) + 3);
    }
    // At most one column is left, and it is an even one.
    if (x < x1) BilinearInner<GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
}

template <class T, class O>
void BilinearRow(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, O *rgb)
{
    const T *u = static_cast<const T *>(r.u), *c = static_cast<const T *>(r.c),
            *d = static_cast<const T *>(r.d);
    // Border columns through the mirroring form, the rest without it.
    const uint32_t i0 = std::max<uint32_t>(x0, 1), i1 = std::min<uint32_t>(x1, W > 0 ? W - 1 : 0);
    // The range has no interior column, as with a width of 1 or 2, or when it covers just the last
    // column: [7, 8) of width 8 gives i0 = i1 = 7.
    if (i0 >= i1) {
        for (uint32_t x = x0; x < x1; ++x) BilinearAt(u, c, d, W, x, r.gEven, r.colour, rgb + 3 * size_t(x));
        return;
    }
    // Runs for column 0 only, when the range includes it; the loop after the interior likewise
    // covers only column W-1.
    for (uint32_t x = x0; x < i0; ++x) BilinearAt(u, c, d, W, x, r.gEven, r.colour, rgb + 3 * size_t(x));
    if (r.gEven) BilinearInterior<true>(u, c, d, i0, i1, r.colour, rgb);
    else BilinearInterior<false>(u, c, d, i0, i1, r.colour, rgb);
    for (uint32_t x = i1; x < x1; ++x) BilinearAt(u, c, d, W, x, r.gEven, r.colour, rgb + 3 * size_t(x));
}

// 2x2 cells: each cell yields one R, G (mean of its two greens), B for its four pixels.
template <class T, class O>
void SimpleRow(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, O *rgb)
{
    const T *r0 = static_cast<const T *>(r.u), *r1 = static_cast<const T *>(r.c);
    // The odd row of a cell carries the colour that the even row lacks.
    const int colour0 = r.colour, colour1 = 2 - r.colour;
    // Rounds down to the start of the cell, so an odd x0 still takes its samples from the whole
    // cell.
    for (uint32_t xc = x0 & ~1u; xc < x1; xc += 2) {
        // In an odd width the last cell lacks its second column and borrows the one before: for W
        // = 5, xc = 4 pairs with column 3, which has the same phase as column 5.
        const uint32_t xn = static_cast<uint32_t>(Reflect(int64_t(xc) + 1, W));
        uint32_t g, c0, c1;
        if (r.gEven) {  // G X / Y G
            g = (r0[xc] + r1[xn] + 1) >> 1; c0 = r0[xn]; c1 = r1[xc];
        } else {        // X G / G Y
            g = (r0[xn] + r1[xc] + 1) >> 1; c0 = r0[xc]; c1 = r1[xn];
        }
        // Clips the cell to the range, so pixels outside [x0, x1) are not written.
        for (uint32_t x = std::max(xc, x0); x < std::min(xc + 2, x1); ++x) {
            O *o = rgb + 3 * size_t(x);
            o[1] = static_cast<O>(g);
            o[colour0] = static_cast<O>(c0);
            o[colour1] = static_cast<O>(c1);
        }
    }
}

} // namespace

// Input and output have the same type: samples keep their depth, and a mean cannot exceed its
// largest input, so the narrowing casts lose nothing.
void PlainBilinear8(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, uint8_t *rgb)
{
    BilinearRow<uint8_t, uint8_t>(r, W, x0, x1, rgb);
}

void PlainBilinear16(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, uint16_t *rgb)
{
    BilinearRow<uint16_t, uint16_t>(r, W, x0, x1, rgb);
}

void PlainSimple8(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, uint8_t *rgb)
{
    SimpleRow<uint8_t, uint8_t>(r, W, x0, x1, rgb);
}

void PlainSimple16(const MosaicRow &r, uint32_t W, uint32_t x0, uint32_t x1, uint16_t *rgb)
{
    SimpleRow<uint16_t, uint16_t>(r, W, x0, x1, rgb);
}

// ---------------------------------------------------------------- encoders

namespace {

constexpr bool IsMono(Layout l) { return l == Layout::M8 || l == Layout::M16; }
constexpr bool IsWide(Layout l) { return l == Layout::M16 || l == Layout::C3_16 || l == Layout::C3_16Swap; }
constexpr bool IsSwap(Layout l) { return l == Layout::C3Swap || l == Layout::C4Swap || l == Layout::C3_16Swap; }

// Layout and destination are fixed at compile time, and only the depth varies at run time. Each
// pixel is read as r, g, b at the source depth, then shifted to the target's width.
template <Layout L, DestKind D>
void EncodePlain(const uint8_t *in, uint8_t *out, uint32_t count, uint32_t depth)
{
    constexpr uint32_t ib = LayoutBytes(L), ob = DestBytes(D);
    constexpr bool wide = IsWide(L), mono = IsMono(L), swap = IsSwap(L);
    const uint32_t maxv = (1u << depth) - 1;
    // Samples are aligned at their top bit: at depth 12, ABC (hex) becomes AB in 8 bits and ABC0
    // in 16. The depth must lie between 1 and 16, or `up` would wrap around.
    const uint32_t down = depth > 8 ? depth - 8 : 0, up = 16 - depth;
    for (uint32_t x = 0; x < count; ++x) {
        const uint8_t *p = in + size_t(ib) * x;
        uint8_t *o = out + size_t(ob) * x;
        // Channel k of the pixel. Only 16-bit words are limited to the depth; bytes are taken as
        // they are.
        auto sample = [&](uint32_t k) -> uint32_t {
            if (!wide) return p[k];
            const uint32_t v = p[2 * k] | (uint32_t(p[2 * k + 1]) << 8);
            return v > maxv ? maxv : v;
        };
        uint32_t r, g, b;
        if (mono) {
            r = g = b = sample(0);
        } else {
            r = sample(swap ? 2 : 0); g = sample(1); b = sample(swap ? 0 : 2);
        }
        if (D == DestKind::Mono8 || D == DestKind::Mono16) {
            // The weights add up to 256, so equal channels keep their value, and 16-bit samples
            // still fit 32 bits. The sum is rounded at the source depth before any reduction to 8
            // bits; vector forms must keep that order. For 8-bit 100, 200, 50 the sum is 39278,
            // giving 153.
            const uint32_t v = mono ? r : (77u * r + 150u * g + 29u * b + 128u) >> 8;
            if (D == DestKind::Mono8) {
                o[0] = static_cast<uint8_t>(v >> down);
            } else {
                const uint32_t w = v << up;
                // Words are written low byte first whatever the host's byte order.
                o[0] = static_cast<uint8_t>(w); o[1] = static_cast<uint8_t>(w >> 8);
            }
        } else if (D == DestKind::RGB16 || D == DestKind::BGR16) {
            const uint32_t v[3] = {(D == DestKind::BGR16 ? b : r) << up, g << up,
                                   (D == DestKind::BGR16 ? r : b) << up};
            for (int k = 0; k < 3; ++k) {
                o[2 * k] = static_cast<uint8_t>(v[k]);
                o[2 * k + 1] = static_cast<uint8_t>(v[k] >> 8);
            }
        } else {
            constexpr bool bgr = D == DestKind::BGR8 || D == DestKind::BGRa8;
            o[0] = static_cast<uint8_t>((bgr ? b : r) >> down);
            o[1] = static_cast<uint8_t>(g >> down);
            o[2] = static_cast<uint8_t>((bgr ? r : b) >> down);
            // Four-byte targets get an opaque alpha; alpha in the source is not read.
            if (ob == 4) o[3] = 255;
        }
    }
}

template <Layout L>
struct EncoderRow {
    // The entries must stand in the order of `DestIndex`, since the lookup uses that index
    // directly.
    EncodeFn fn[kDestCount] = {
        &EncodePlain<L, DestKind::Mono8>, &EncodePlain<L, DestKind::Mono16>,
        &EncodePlain<L, DestKind::RGB8>,  &EncodePlain<L, DestKind::BGR8>,
        &EncodePlain<L, DestKind::RGBa8>, &EncodePlain<L, DestKind::BGRa8>,
        &EncodePlain<L, DestKind::RGB16>, &EncodePlain<L, DestKind::BGR16>};
};

const EncoderRow<Layout::M8> kM8;
const EncoderRow<Layout::C3> kC3;
const EncoderRow<Layout::C3Swap> kC3Swap;
const EncoderRow<Layout::C4> kC4;
const EncoderRow<Layout::C4Swap> kC4Swap;
const EncoderRow<Layout::M16> kM16;
const EncoderRow<Layout::C3_16> kC3_16;
const EncoderRow<Layout::C3_16Swap> kC3_16Swap;
// Indexed by the numeric value of `Layout`, so this list has to follow the order of that enum.
const EncodeFn *const kEncoders[kLayoutCount] = {kM8.fn,  kC3.fn,  kC3Swap.fn, kC4.fn,
                                                 kC4Swap.fn, kM16.fn, kC3_16.fn, kC3_16Swap.fn};

} // namespace

// Neither index is checked: the destination must be one of the eight kinds in the table.
EncodeFn PlainEncoder(Layout aLayout, DestKind aDest)
{
    return kEncoders[static_cast<int>(aLayout)][DestIndex(aDest)];
}

} // namespace rows

void DecodeSamples(const Format &aFormat, const uint8_t *aRow, uint64_t aRowBytes, uint32_t aCount,
                   uint16_t *aOut)
{
    // Always starts at sample 0, and uses the same unpacking as the plain row kernels, so both
    // agree on every value.
    rows::UnpackLine(aFormat, aRow, aRowBytes, 0, aCount, aOut);
}

} // namespace tq_apputils
