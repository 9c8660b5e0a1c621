#include "ConvertKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TQ_HAVE_X86 1
#endif

namespace tq_apputils {

bool RgbFilterParams::IsIdentity() const
{
    for (int i = 0; i < 3; ++i)
        if (gain[i] != 1.0 || offset[i] != 0) return false;
    return true;
}

uint64_t DestLineBytes(int32_t aType, uint32_t aWidth)
{
    switch (LookupDest(aType)) {
    case DestKind::Mono8: return aWidth;
    case DestKind::Mono16: return 2ull * aWidth;
    case DestKind::RGB8: case DestKind::BGR8: return 3ull * aWidth;
    case DestKind::RGBa8: case DestKind::BGRa8: return 4ull * aWidth;
    case DestKind::RGB16: case DestKind::BGR16: return 6ull * aWidth;
    default: return 0;
    }
}

bool gForceNarrowKernels = false;

bool IsConversionSupported(int32_t aSource, int32_t aDestination)
{
    if (!LookupSource(aSource).valid()) return false;
    return aSource == aDestination || LookupDest(aDestination) != DestKind::None;
}

namespace {

// Reflection about the border without repeating the edge sample (-1 -> 1, n -> n-2), which keeps
// the colour phase of a Bayer mosaic; a single sample reflects onto itself.
inline int64_t Reflect(int64_t i, int64_t n)
{
    if (n <= 1) return 0;
    if (i < 0) return std::min<int64_t>(-i, n - 1);
    if (i >= n) return std::max<int64_t>(2 * n - 2 - i, 0);
    return i;
}

} // namespace

// ---------------------------------------------------------------- line decoders to 16 bits

void DecodeSamples(const Format &f, const uint8_t *row, uint64_t rowBytes, uint32_t count,
                   uint16_t *out)
{
    const uint16_t maxv = static_cast<uint16_t>((1u << f.depth) - 1);
    switch (f.pack) {
    case Pack::U8:
        for (uint32_t i = 0; i < count; ++i) out[i] = row[i];
        break;
    case Pack::U16:
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(out, row, size_t(count) * 2);
        for (uint32_t i = 0; i < count; ++i) out[i] = std::min(out[i], maxv);
#else
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t v = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
            out[i] = v > maxv ? maxv : v;
        }
#endif
        break;
    case Pack::Legacy10:
    case Pack::Legacy12: {
        const bool twelve = f.pack == Pack::Legacy12;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *g = row + 3 * (i / 2);
            uint32_t b1 = g[1];
            if ((i & 1) == 0)
                out[i] = twelve ? static_cast<uint16_t>((g[0] << 4) | (b1 & 0x0F))
                                : static_cast<uint16_t>((g[0] << 2) | (b1 & 0x03));
            else
                out[i] = twelve ? static_cast<uint16_t>((g[2] << 4) | (b1 >> 4))
                                : static_cast<uint16_t>((g[2] << 2) | ((b1 >> 4) & 0x03));
        }
        break;
    }
    case Pack::Lsb: {
        const uint32_t n = f.depth;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t bit = static_cast<uint64_t>(i) * n;
            uint64_t byte = bit >> 3;
            uint32_t v = 0;
            for (uint32_t k = 0; k < 3; ++k)
                if (byte + k < rowBytes) v |= static_cast<uint32_t>(row[byte + k]) << (8 * k);
            out[i] = static_cast<uint16_t>((v >> (bit & 7)) & maxv);
        }
        break;
    }
    }
}

namespace {

// YUV / YCbCr to RGB in 16.16 fixed point.
struct YuvCoeffs { int32_t ys, yo, rv, gu, gv, bu; };

YuvCoeffs CoeffsFor(Matrix m)
{
    auto q = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    switch (m) {
    case Matrix::Limited601: return {q(1.164383), 16, q(1.596027), q(0.391762), q(0.812968), q(2.017232)};
    case Matrix::Limited709: return {q(1.164383), 16, q(1.792741), q(0.213249), q(0.532909), q(2.112402)};
    default: return {q(1.0), 0, q(1.402), q(0.344136), q(0.714136), q(1.772)};
    }
}

// Rounds a 16.16 value and saturates it to 0..255 without branches (random chroma would make a
// branch unpredictable).
inline uint16_t Clamp8(int32_t v)
{
    v = (v + 32768) >> 16;
    v &= ~(v >> 31);       // negative: 0
    v |= (255 - v) >> 31;  // above 255: all ones
    return static_cast<uint16_t>(v & 255);
}

template <unsigned GP, unsigned GB, unsigned UP, unsigned VP, unsigned Y0, unsigned Y1, unsigned Y2, unsigned Y3>
void DecodeYuvGroups(const YuvCoeffs &k, const uint8_t *row, uint32_t groups, uint16_t *rgb)
{
    const unsigned ypos[4] = {Y0, Y1, Y2, Y3};
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t *p = row + size_t(g) * GB;
        const int u = p[UP] - 128, v = p[VP] - 128;
        const int32_t rv = k.rv * v, guv = k.gu * u + k.gv * v, bu = k.bu * u;
        for (unsigned i = 0; i < GP; ++i) {
            const int32_t ys = k.ys * (p[ypos[i]] - k.yo);
            uint16_t *o = rgb + 3 * (size_t(g) * GP + i);
            o[0] = Clamp8(ys + rv);
            o[1] = Clamp8(ys - guv);
            o[2] = Clamp8(ys + bu);
        }
    }
}

void DecodeYuv(const Format &f, const uint8_t *row, uint64_t rowBytes, uint32_t width,
               uint16_t *rgb)
{
    const YuvCoeffs k = CoeffsFor(f.matrix);
    const uint32_t gp = f.groupPixels, gb = f.groupBytes;
    // Whole groups inside the line, then a last group read with bounds checks (missing luma 0,
    // missing chroma neutral).
    const uint32_t full = static_cast<uint32_t>(std::min<uint64_t>(width / gp, rowBytes / gb));
    const unsigned y0 = f.yPos[0], u = f.uPos;
    if (gp == 2 && u == 0) DecodeYuvGroups<2, 4, 0, 2, 1, 3, 0, 0>(k, row, full, rgb);        // UYVY
    else if (gp == 2) DecodeYuvGroups<2, 4, 1, 3, 0, 2, 0, 0>(k, row, full, rgb);             // YUYV
    else if (gp == 4) DecodeYuvGroups<4, 6, 0, 3, 1, 2, 4, 5>(k, row, full, rgb);             // UYYVYY
    else if (y0 == 1) DecodeYuvGroups<1, 3, 0, 2, 1, 0, 0, 0>(k, row, full, rgb);             // UYV
    for (uint32_t x = full * gp; x < width; ++x) {
        const uint64_t g = uint64_t(x / gp) * gb;
        auto at = [&](uint64_t i, int fallback) -> int { return i < rowBytes ? row[i] : fallback; };
        const int32_t ys = k.ys * (at(g + f.yPos[x % gp], 0) - k.yo);
        const int uu = at(g + f.uPos, 128) - 128, vv = at(g + f.vPos, 128) - 128;
        uint16_t *o = rgb + 3 * size_t(x);
        o[0] = Clamp8(ys + k.rv * vv);
        o[1] = Clamp8(ys - k.gu * uu - k.gv * vv);
        o[2] = Clamp8(ys + k.bu * uu);
    }
}

// ---------------------------------------------------------------- demosaicing, any sample type

// One output row of bilinear demosaicing for columns [x0, x1). `colour` is the non-green colour
// of this row (0 red, 2 blue), `gEven` whether green sits on its even columns. Output is R,G,B.
template <class T, class O>
inline void BilinearAt(const T *u, const T *c, const T *d, uint32_t W, uint32_t x, bool gEven,
                       int colour, O *o)
{
    const int other = 2 - colour;
    uint32_t xm = static_cast<uint32_t>(Reflect(int64_t(x) - 1, W));
    uint32_t xp = static_cast<uint32_t>(Reflect(int64_t(x) + 1, W));
    if (((x & 1) == 0) == gEven) {
        o[1] = static_cast<O>(c[x]);
        o[colour] = static_cast<O>((c[xm] + c[xp] + 1) >> 1);
        o[other] = static_cast<O>((u[x] + d[x] + 1) >> 1);
    } else {
        o[colour] = static_cast<O>(c[x]);
        o[1] = static_cast<O>((c[xm] + c[xp] + u[x] + d[x] + 2) >> 2);
        o[other] = static_cast<O>((u[xm] + u[xp] + d[xm] + d[xp] + 2) >> 2);
    }
}

// Interior pixel x (1 <= x <= W-2) of a row: a green site or a site of `colour`.
template <bool IsGreen, class T, class O>
inline void BilinearInner(const T *u, const T *c, const T *d, uint32_t x, int colour, int other, O *o)
{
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
    if (x < x1 && (x & 1)) {
        BilinearInner<!GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
        ++x;
    }
    for (; x + 1 < x1; x += 2) {  // x even
        BilinearInner<GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
        BilinearInner<!GreenAtEven>(u, c, d, x + 1, colour, other, rgb + 3 * size_t(x) + 3);
    }
    if (x < x1) BilinearInner<GreenAtEven>(u, c, d, x, colour, other, rgb + 3 * size_t(x));
}

template <class T, class O>
void DemosaicBilinearRow(const T *u, const T *c, const T *d, uint32_t W, uint32_t x0, uint32_t x1,
                         bool gEven, int colour, O *rgb)
{
    // Border columns through the reflecting form, the rest without it.
    const uint32_t i0 = std::max<uint32_t>(x0, 1), i1 = std::min<uint32_t>(x1, W > 0 ? W - 1 : 0);
    if (i0 >= i1) {
        for (uint32_t x = x0; x < x1; ++x) BilinearAt(u, c, d, W, x, gEven, colour, rgb + 3 * size_t(x));
        return;
    }
    for (uint32_t x = x0; x < i0; ++x) BilinearAt(u, c, d, W, x, gEven, colour, rgb + 3 * size_t(x));
    if (gEven) BilinearInterior<true>(u, c, d, i0, i1, colour, rgb);
    else BilinearInterior<false>(u, c, d, i0, i1, colour, rgb);
    for (uint32_t x = i1; x < x1; ++x) BilinearAt(u, c, d, W, x, gEven, colour, rgb + 3 * size_t(x));
}

// One output row of 2x2 cell demosaicing: r0 and r1 are the two rows of the cell (r0 even).
// colour0 and gEven0 describe r0.
template <class T, class O>
void DemosaicSimpleRow(const T *r0, const T *r1, uint32_t W, bool gEven0, int colour0, O *rgb)
{
    const int colour1 = 2 - colour0;
    auto cell = [&](uint32_t xc, uint32_t x1, uint32_t n) {
        // Cell samples r0[xc], r0[x1] over r1[xc], r1[x1]; writes n pixels from xc.
        uint32_t g, c0, c1;
        if (gEven0) {  // G X / Y G
            g = (r0[xc] + r1[x1] + 1) >> 1; c0 = r0[x1]; c1 = r1[xc];
        } else {       // X G / G Y
            g = (r0[x1] + r1[xc] + 1) >> 1; c0 = r0[xc]; c1 = r1[x1];
        }
        O *o = rgb + 3 * size_t(xc);
        for (uint32_t k = 0; k < n; ++k, o += 3) {
            o[1] = static_cast<O>(g);
            o[colour0] = static_cast<O>(c0);
            o[colour1] = static_cast<O>(c1);
        }
    };
    uint32_t xc = 0;
    for (; xc + 1 < W; xc += 2) cell(xc, xc + 1, 2);
    if (xc < W) cell(xc, static_cast<uint32_t>(Reflect(int64_t(xc) + 1, W)), 1);
}

// ---------------------------------------------------------------- 8-bit Bayer fast path

// Writes pixel x from R,G,B into an 8-bit destination of 3 or 4 channels.
inline void Put8(uint8_t *out, uint32_t x, int ch, bool bgr, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t *o = out + static_cast<size_t>(ch) * x;
    o[0] = bgr ? b : r; o[1] = g; o[2] = bgr ? r : b;
    if (ch == 4) o[3] = 255;
}

// 8-bit RGB-family (and mono) lines into 8-bit RGB-family lines: SC source channels (1 for mono),
// DC destination channels; alpha is written as 255.
template <int SC, bool SBGR, int DC, bool DBGR>
void Rgb8Row(const uint8_t *s, uint8_t *d, uint32_t W)
{
    for (uint32_t x = 0; x < W; ++x) {
        const uint8_t *p = s + size_t(SC) * x;
        uint8_t *o = d + size_t(DC) * x;
        const uint8_t r = SC == 1 ? p[0] : p[SBGR ? 2 : 0], g = SC == 1 ? p[0] : p[1],
                      b = SC == 1 ? p[0] : p[SBGR ? 0 : 2];
        o[0] = DBGR ? b : r;
        o[1] = g;
        o[2] = DBGR ? r : b;
        if (DC == 4) o[3] = 255;
    }
}

template <int SC, bool SBGR>
void (*Rgb8RowFor(DestKind dk))(const uint8_t *, uint8_t *, uint32_t)
{
    switch (dk) {
    case DestKind::RGB8: return &Rgb8Row<SC, SBGR, 3, false>;
    case DestKind::BGR8: return &Rgb8Row<SC, SBGR, 3, true>;
    case DestKind::RGBa8: return &Rgb8Row<SC, SBGR, 4, false>;
    case DestKind::BGRa8: return &Rgb8Row<SC, SBGR, 4, true>;
    default: return nullptr;
    }
}

// 2x2 cell demosaicing of an 8-bit mosaic straight into an 8-bit destination.
template <int CH, bool BGR>
void SimpleCells8(const uint8_t *r0, const uint8_t *r1, uint32_t W, bool gEven0, int colour0, uint8_t *out)
{
    auto cell = [&](uint32_t xc, uint32_t x1, uint32_t n) {
        uint32_t g, a, b;  // a: the colour of row 0, b: the colour of row 1
        if (gEven0) { g = (r0[xc] + r1[x1] + 1) >> 1; a = r0[x1]; b = r1[xc]; }
        else { g = (r0[x1] + r1[xc] + 1) >> 1; a = r0[xc]; b = r1[x1]; }
        const uint8_t red = uint8_t(colour0 == 0 ? a : b), blue = uint8_t(colour0 == 0 ? b : a);
        uint8_t *o = out + size_t(CH) * xc;
        for (uint32_t k = 0; k < n; ++k, o += CH) {
            o[0] = BGR ? blue : red;
            o[1] = uint8_t(g);
            o[2] = BGR ? red : blue;
            if (CH == 4) o[3] = 255;
        }
    };
    uint32_t xc = 0;
    for (; xc + 1 < W; xc += 2) cell(xc, xc + 1, 2);
    if (xc < W) cell(xc, static_cast<uint32_t>(Reflect(int64_t(xc) + 1, W)), 1);
}

void Bayer8ScalarBilinear(const uint8_t *u, const uint8_t *c, const uint8_t *d, uint32_t W,
                          uint32_t x0, uint32_t x1, bool gEven, int colour, int ch, bool bgr,
                          uint8_t *out)
{
    uint8_t rgb[3];
    for (uint32_t x = x0; x < x1; ++x) {
        BilinearAt<uint8_t, uint8_t>(u, c, d, W, x, gEven, colour, rgb);
        Put8(out, x, ch, bgr, rgb[0], rgb[1], rgb[2]);
    }
}

#ifdef TQ_HAVE_X86
struct Interleave3Masks {
    alignas(16) uint8_t m[3][3][16];  // [output block][plane][byte]
    Interleave3Masks()
    {
        for (int blk = 0; blk < 3; ++blk)
            for (int pl = 0; pl < 3; ++pl)
                for (int i = 0; i < 16; ++i) {
                    int g = 16 * blk + i;
                    m[blk][pl][i] = (g % 3 == pl) ? static_cast<uint8_t>(g / 3) : 0x80;
                }
    }
};
const Interleave3Masks kInterleave3;

// Interior of a row, 16 pixels a step, for x in [xs, xe) with xs even, xs >= 1, xe + 1 <= W and
// (xe - xs) a multiple of 16. X-sites (the non-green colour) sit on the lanes of parity PX.
template <int PX>
__attribute__((target("ssse3"))) void Bayer8SimdBilinear(const uint8_t *u, const uint8_t *c,
                                                         const uint8_t *d, uint32_t xs,
                                                         uint32_t xe, bool xFirst, int ch,
                                                         uint8_t *out)
{
    const __m128i lo = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i xmask = PX == 0 ? lo : _mm_slli_epi16(lo, 8);
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i *mk = reinterpret_cast<const __m128i *>(kInterleave3.m);
    auto sel = [&](__m128i v) { return PX == 0 ? _mm_and_si128(v, lo) : _mm_srli_epi16(v, 8); };
    auto place = [&](__m128i v) { return PX == 0 ? v : _mm_slli_epi16(v, 8); };
    auto ld = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (uint32_t x = xs; x < xe; x += 16) {
        __m128i cm = ld(c + x - 1), c0 = ld(c + x), cp = ld(c + x + 1);
        __m128i um = ld(u + x - 1), u0 = ld(u + x), up = ld(u + x + 1);
        __m128i dm = ld(d + x - 1), d0 = ld(d + x), dp = ld(d + x + 1);
        __m128i cross = _mm_add_epi16(_mm_add_epi16(sel(cm), sel(cp)), _mm_add_epi16(sel(u0), sel(d0)));
        cross = _mm_srli_epi16(_mm_add_epi16(cross, two), 2);
        __m128i diag = _mm_add_epi16(_mm_add_epi16(sel(um), sel(up)), _mm_add_epi16(sel(dm), sel(dp)));
        diag = _mm_srli_epi16(_mm_add_epi16(diag, two), 2);
        __m128i hor = _mm_avg_epu8(cm, cp);
        __m128i ver = _mm_avg_epu8(u0, d0);
        __m128i X = _mm_or_si128(_mm_and_si128(c0, xmask), _mm_andnot_si128(xmask, hor));
        __m128i G = _mm_or_si128(place(cross), _mm_andnot_si128(xmask, c0));
        __m128i Y = _mm_or_si128(place(diag), _mm_andnot_si128(xmask, ver));
        __m128i p0 = xFirst ? X : Y, p2 = xFirst ? Y : X;
        uint8_t *o = out + static_cast<size_t>(ch) * x;
        if (ch == 3) {
            for (int blk = 0; blk < 3; ++blk) {
                __m128i v = _mm_or_si128(
                    _mm_or_si128(_mm_shuffle_epi8(p0, _mm_load_si128(mk + 3 * blk + 0)),
                                 _mm_shuffle_epi8(G, _mm_load_si128(mk + 3 * blk + 1))),
                    _mm_shuffle_epi8(p2, _mm_load_si128(mk + 3 * blk + 2)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * blk), v);
            }
        } else {
            __m128i a = _mm_unpacklo_epi8(p0, G), b = _mm_unpackhi_epi8(p0, G);
            __m128i e = _mm_unpacklo_epi8(p2, alpha), f = _mm_unpackhi_epi8(p2, alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 0), _mm_unpacklo_epi16(a, e));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi16(a, e));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm_unpacklo_epi16(b, f));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 48), _mm_unpackhi_epi16(b, f));
        }
    }
}

// The same over 32 pixels a step with 256-bit registers: each 128-bit half interleaves its own
// 16 pixels, so the masks of the 16-pixel kernel serve both halves. (xe - xs) is a multiple of 32.
template <int PX>
__attribute__((target("avx2"))) void Bayer8Avx2Bilinear(const uint8_t *u, const uint8_t *c,
                                                        const uint8_t *d, uint32_t xs,
                                                        uint32_t xe, bool xFirst, int ch,
                                                        uint8_t *out)
{
    const __m256i lo = _mm256_set1_epi16(0x00FF);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i xmask = PX == 0 ? lo : _mm256_slli_epi16(lo, 8);
    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    __m256i mk[9];
    for (int i = 0; i < 9; ++i)
        mk[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kInterleave3.m) + i));
#define TQ_SEL(v) (PX == 0 ? _mm256_and_si256((v), lo) : _mm256_srli_epi16((v), 8))
#define TQ_PLACE(v) (PX == 0 ? (v) : _mm256_slli_epi16((v), 8))
#define TQ_LD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))
#define TQ_ST(p, v) _mm_storeu_si128(reinterpret_cast<__m128i *>(p), (v))
    for (uint32_t x = xs; x < xe; x += 32) {
        __m256i cm = TQ_LD(c + x - 1), c0 = TQ_LD(c + x), cp = TQ_LD(c + x + 1);
        __m256i um = TQ_LD(u + x - 1), u0 = TQ_LD(u + x), up = TQ_LD(u + x + 1);
        __m256i dm = TQ_LD(d + x - 1), d0 = TQ_LD(d + x), dp = TQ_LD(d + x + 1);
        __m256i cross = _mm256_add_epi16(_mm256_add_epi16(TQ_SEL(cm), TQ_SEL(cp)), _mm256_add_epi16(TQ_SEL(u0), TQ_SEL(d0)));
        cross = _mm256_srli_epi16(_mm256_add_epi16(cross, two), 2);
        __m256i diag = _mm256_add_epi16(_mm256_add_epi16(TQ_SEL(um), TQ_SEL(up)), _mm256_add_epi16(TQ_SEL(dm), TQ_SEL(dp)));
        diag = _mm256_srli_epi16(_mm256_add_epi16(diag, two), 2);
        __m256i hor = _mm256_avg_epu8(cm, cp);
        __m256i ver = _mm256_avg_epu8(u0, d0);
        __m256i X = _mm256_or_si256(_mm256_and_si256(c0, xmask), _mm256_andnot_si256(xmask, hor));
        __m256i G = _mm256_or_si256(TQ_PLACE(cross), _mm256_andnot_si256(xmask, c0));
        __m256i Y = _mm256_or_si256(TQ_PLACE(diag), _mm256_andnot_si256(xmask, ver));
        __m256i p0 = xFirst ? X : Y, p2 = xFirst ? Y : X;
        uint8_t *o = out + static_cast<size_t>(ch) * x;
        if (ch == 3) {
            for (int blk = 0; blk < 3; ++blk) {
                __m256i v = _mm256_or_si256(
                    _mm256_or_si256(_mm256_shuffle_epi8(p0, mk[3 * blk + 0]), _mm256_shuffle_epi8(G, mk[3 * blk + 1])),
                    _mm256_shuffle_epi8(p2, mk[3 * blk + 2]));
                TQ_ST(o + 16 * blk, _mm256_castsi256_si128(v));
                TQ_ST(o + 48 + 16 * blk, _mm256_extracti128_si256(v, 1));
            }
        } else {
            __m256i a = _mm256_unpacklo_epi8(p0, G), b = _mm256_unpackhi_epi8(p0, G);
            __m256i e = _mm256_unpacklo_epi8(p2, alpha), f = _mm256_unpackhi_epi8(p2, alpha);
            __m256i q0 = _mm256_unpacklo_epi16(a, e), q1 = _mm256_unpackhi_epi16(a, e);
            __m256i q2 = _mm256_unpacklo_epi16(b, f), q3 = _mm256_unpackhi_epi16(b, f);
            TQ_ST(o + 0, _mm256_castsi256_si128(q0)); TQ_ST(o + 16, _mm256_castsi256_si128(q1));
            TQ_ST(o + 32, _mm256_castsi256_si128(q2)); TQ_ST(o + 48, _mm256_castsi256_si128(q3));
            TQ_ST(o + 64, _mm256_extracti128_si256(q0, 1)); TQ_ST(o + 80, _mm256_extracti128_si256(q1, 1));
            TQ_ST(o + 96, _mm256_extracti128_si256(q2, 1)); TQ_ST(o + 112, _mm256_extracti128_si256(q3, 1));
        }
    }
}
#undef TQ_SEL
#undef TQ_PLACE
#undef TQ_LD
#undef TQ_ST

bool CpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool CpuHasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// ---------------------------------------------------------------- encoders from 16 bits

template <int CH, bool BGR>
void EncodeColour8(bool mono, const uint16_t *in, uint32_t width, uint32_t down, uint8_t *out)
{
    if (mono) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v = static_cast<uint8_t>(in[x] >> down);
            uint8_t *o = out + size_t(CH) * x;
            o[0] = v; o[1] = v; o[2] = v;
            if (CH == 4) o[3] = 255;
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint16_t *p = in + 3 * size_t(x);
        uint8_t *o = out + size_t(CH) * x;
        o[0] = static_cast<uint8_t>(p[BGR ? 2 : 0] >> down);
        o[1] = static_cast<uint8_t>(p[1] >> down);
        o[2] = static_cast<uint8_t>(p[BGR ? 0 : 2] >> down);
        if (CH == 4) o[3] = 255;
    }
}

// Writes `width` pixels from an intermediate row (mono: one sample a pixel, else R,G,B) whose
// samples have `depth` bits.
void Encode(DestKind dk, bool mono, const uint16_t *in, uint32_t width, uint32_t depth,
            uint8_t *out)
{
    const uint32_t down = depth > 8 ? depth - 8 : 0;
    const uint32_t up = 16 - depth;
    auto luma = [&](uint32_t x) -> uint32_t {
        const uint16_t *p = in + 3 * x;
        return (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    };
    switch (dk) {
    case DestKind::Mono8:
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((mono ? in[x] : luma(x)) >> down);
        break;
    case DestKind::Mono16:
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t v = static_cast<uint16_t>((mono ? in[x] : luma(x)) << up);
            out[2 * x] = static_cast<uint8_t>(v); out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case DestKind::RGB8: EncodeColour8<3, false>(mono, in, width, down, out); break;
    case DestKind::BGR8: EncodeColour8<3, true>(mono, in, width, down, out); break;
    case DestKind::RGBa8: EncodeColour8<4, false>(mono, in, width, down, out); break;
    case DestKind::BGRa8: EncodeColour8<4, true>(mono, in, width, down, out); break;
    case DestKind::RGB16: case DestKind::BGR16: {
        const bool bgr = dk == DestKind::BGR16;
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t v[3];
            if (mono) v[0] = v[1] = v[2] = in[x];
            else { v[0] = in[3 * x]; v[1] = in[3 * x + 1]; v[2] = in[3 * x + 2]; }
            if (bgr) std::swap(v[0], v[2]);
            for (int k = 0; k < 3; ++k) {
                uint16_t s = static_cast<uint16_t>(v[k] << up);
                out[6 * x + 2 * k] = static_cast<uint8_t>(s);
                out[6 * x + 2 * k + 1] = static_cast<uint8_t>(s >> 8);
            }
        }
        break;
    }
    default: break;
    }
}

void BuildLut(double gain, int32_t offset, uint32_t depth, std::vector<uint16_t> &lut)
{
    const uint32_t n = 1u << depth;
    const double maxv = static_cast<double>(n - 1);
    lut.resize(n);
    for (uint32_t v = 0; v < n; ++v) {
        double r = gain * static_cast<double>(v) + static_cast<double>(offset);
        // NaN and negative levels give 0, levels above the range saturate.
        if (!(r > 0.0)) r = 0.0;
        if (r > maxv) r = maxv;
        lut[v] = static_cast<uint16_t>(std::floor(r + 0.5));
    }
}

} // namespace

// ---------------------------------------------------------------- the plan

bool ConvertPlan::Prepare(const SrcImage &aSrc, const DstImage &aDst, const ConvertOptions &aOptions)
{
    mSrc = aSrc; mDst = aDst;
    mFmt = LookupSource(aSrc.type);
    mDest = LookupDest(aDst.type);
    mDemosaic = aOptions.demosaic;
    mFlip = aOptions.flipY;
    if (!IsConversionSupported(aSrc.type, aDst.type) || !aSrc.data || !aDst.data ||
        aSrc.width == 0 || aSrc.height == 0)
        return false;
    const bool colour = mFmt.kind != Kind::Mono;
    mFilter = colour && aOptions.filter && !aOptions.filter->IsIdentity();
    uint32_t depth = (mFmt.kind == Kind::Yuv422 || mFmt.kind == Kind::Yuv411 ||
                      mFmt.kind == Kind::Yuv444) ? 8 : mFmt.depth;
    if (mFilter)
        for (int i = 0; i < 3; ++i)
            BuildLut(aOptions.filter->gain[i], aOptions.filter->offset[i], depth, mLut[i]);
    if (aSrc.type == aDst.type && !mFilter)
        mPath = Path::Copy;
    else if (mFmt.kind == Kind::Bayer && mFmt.pack == Pack::U8 &&
             (mDest == DestKind::RGB8 || mDest == DestKind::BGR8 || mDest == DestKind::RGBa8 ||
              mDest == DestKind::BGRa8 || mDest == DestKind::Mono8 || mDest == DestKind::Mono16))
        mPath = Path::Bayer8;
    else {
        mPath = Path::Generic;
        if (!mFilter && mFmt.pack == Pack::U8 && (mFmt.kind == Kind::Rgb || mFmt.kind == Kind::Mono)) {
            if (mFmt.kind == Kind::Mono) mRgb8Row = Rgb8RowFor<1, false>(mDest);
            else if (mFmt.channels == 3) mRgb8Row = mFmt.bgr ? Rgb8RowFor<3, true>(mDest) : Rgb8RowFor<3, false>(mDest);
            else mRgb8Row = mFmt.bgr ? Rgb8RowFor<4, true>(mDest) : Rgb8RowFor<4, false>(mDest);
            if (mRgb8Row) mPath = Path::Rgb8;
        }
    }
    return true;
}

uint8_t *ConvertPlan::DstRow(uint32_t y) const
{
    uint32_t row = mFlip ? mSrc.height - 1 - y : y;
    return mDst.data + static_cast<size_t>(row) * mDst.stride;
}

const uint8_t *ConvertPlan::SrcRow(int64_t y) const
{
    return mSrc.data + static_cast<size_t>(Reflect(y, mSrc.height)) * mSrc.stride;
}

void ConvertPlan::Run(uint32_t y0, uint32_t y1) const
{
    y1 = std::min(y1, mSrc.height);
    if (y0 >= y1) return;
    if (mPath == Path::Copy) {
        const size_t n = static_cast<size_t>(LineBytes(mSrc.width, BitsPerPixel(mSrc.type)));
        for (uint32_t y = y0; y < y1; ++y) std::memcpy(DstRow(y), SrcRow(y), n);
    } else if (mPath == Path::Rgb8) {
        for (uint32_t y = y0; y < y1; ++y) mRgb8Row(SrcRow(y), DstRow(y), mSrc.width);
    } else {
        // The line buffers of the other paths are allocated here, possibly on a worker thread,
        // where an exception must not escape.
        try {
            if (mPath == Path::Bayer8) RunBayer8(y0, y1);
            else RunGeneric(y0, y1);
        } catch (const std::bad_alloc &) {
            mOutOfMemory = true;
        }
    }
}

void ConvertPlan::RunBayer8(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width;
    // Mono targets: demosaic into an RGB8 line, then take its luma.
    const bool monoOut = mDest == DestKind::Mono8 || mDest == DestKind::Mono16;
    const bool bgr = mDest == DestKind::BGR8 || mDest == DestKind::BGRa8;
    const int ch = (mDest == DestKind::RGBa8 || mDest == DestKind::BGRa8) ? 4 : 3;
    std::vector<uint8_t> line(monoOut ? 3 * size_t(W) + 64 : 0);
    for (uint32_t y = y0; y < y1; ++y) {
        const bool odd = (y & 1) != 0;
        const int colour = odd ? 2 - mFmt.bayerColour0 : mFmt.bayerColour0;
        const bool gEven = odd ? !mFmt.bayerGreenEven0 : mFmt.bayerGreenEven0;
        uint8_t *const final = DstRow(y);
        uint8_t *out = monoOut ? line.data() : final;
        if (mDemosaic == Demosaic::Simple) {
            uint32_t yc = y & ~1u;
            const uint8_t *r0 = SrcRow(yc), *r1 = SrcRow(int64_t(yc) + 1);
            const bool g0 = mFmt.bayerGreenEven0;
            const int c0 = mFmt.bayerColour0;
            if (ch == 3 && !bgr) SimpleCells8<3, false>(r0, r1, W, g0, c0, out);
            else if (ch == 3) SimpleCells8<3, true>(r0, r1, W, g0, c0, out);
            else if (!bgr) SimpleCells8<4, false>(r0, r1, W, g0, c0, out);
            else SimpleCells8<4, true>(r0, r1, W, g0, c0, out);
        } else {
            const uint8_t *u = SrcRow(int64_t(y) - 1), *c = SrcRow(y), *d = SrcRow(int64_t(y) + 1);
            uint32_t xs = 0, xe = 0;
#ifdef TQ_HAVE_X86
            const bool xFirst = (colour == 0) != bgr;
            if (W >= 35 && CpuHasAvx2() && !gForceNarrowKernels) {
                xs = 2;
                xe = xs + ((W - 1 - xs) / 32) * 32;
                if (gEven) Bayer8Avx2Bilinear<1>(u, c, d, xs, xe, xFirst, ch, out);
                else Bayer8Avx2Bilinear<0>(u, c, d, xs, xe, xFirst, ch, out);
            }
            if (W >= xe + 17 && CpuHasSsse3()) {
                // The 16-pixel kernel for what is left (or all of it without the wider one).
                const uint32_t from = xe > xs ? xe : 2;
                const uint32_t to = from + ((W - 1 - from) / 16) * 16;
                if (to > from) {
                    if (gEven) Bayer8SimdBilinear<1>(u, c, d, from, to, xFirst, ch, out);
                    else Bayer8SimdBilinear<0>(u, c, d, from, to, xFirst, ch, out);
                    xs = 2;
                    xe = to;
                }
            }
#endif
            Bayer8ScalarBilinear(u, c, d, W, 0, xs, gEven, colour, ch, bgr, out);
            Bayer8ScalarBilinear(u, c, d, W, xe > xs ? xe : xs, W, gEven, colour, ch, bgr, out);
        }
        if (mFilter) {
            const int ir = bgr ? 2 : 0, ib = bgr ? 0 : 2;
            for (uint32_t x = 0; x < W; ++x) {
                uint8_t *o = out + static_cast<size_t>(ch) * x;
                o[ir] = static_cast<uint8_t>(mLut[0][o[ir]]);
                o[1] = static_cast<uint8_t>(mLut[1][o[1]]);
                o[ib] = static_cast<uint8_t>(mLut[2][o[ib]]);
            }
        }
        if (monoOut) {
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t *p = out + 3 * size_t(x);
                const uint32_t v = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
                if (mDest == DestKind::Mono8) {
                    final[x] = static_cast<uint8_t>(v);
                } else {
                    final[2 * size_t(x)] = 0;
                    final[2 * size_t(x) + 1] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

void ConvertPlan::RunGeneric(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width;
    const uint64_t rowBytes = LineBytes(W, mFmt.bits);
    const bool isYuv = mFmt.kind == Kind::Yuv422 || mFmt.kind == Kind::Yuv411 ||
                       mFmt.kind == Kind::Yuv444;
    const uint32_t depth = isYuv ? 8 : mFmt.depth;
    std::vector<uint16_t> rgb(3 * size_t(W));
    std::vector<uint16_t> mono(mFmt.kind == Kind::Mono ? W : 0);
    // Decoded mosaic rows, slot y % 3, so that the three rows around y never collide.
    std::vector<uint16_t> cfa(mFmt.kind == Kind::Bayer ? 3 * size_t(W) : 0);
    int64_t cached[3] = {-1, -1, -1};
    auto cfaRow = [&](int64_t y) -> const uint16_t * {
        int64_t r = Reflect(y, mSrc.height);
        size_t slot = static_cast<size_t>(r % 3);
        uint16_t *p = cfa.data() + slot * W;
        if (cached[slot] != r) {
            DecodeSamples(mFmt, SrcRow(r), rowBytes, W, p);
            cached[slot] = r;
        }
        return p;
    };
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *src = SrcRow(y);
        bool monoOut = false;
        switch (mFmt.kind) {
        case Kind::Mono:
            DecodeSamples(mFmt, src, rowBytes, W, mono.data());
            monoOut = true;
            break;
        case Kind::Bayer: {
            const bool odd = (y & 1) != 0;
            const int colour = odd ? 2 - mFmt.bayerColour0 : mFmt.bayerColour0;
            const bool gEven = odd ? !mFmt.bayerGreenEven0 : mFmt.bayerGreenEven0;
            if (mDemosaic == Demosaic::Simple) {
                uint32_t yc = y & ~1u;
                const uint16_t *r0 = cfaRow(yc);
                const uint16_t *r1 = cfaRow(Reflect(int64_t(yc) + 1, mSrc.height));
                DemosaicSimpleRow<uint16_t, uint16_t>(r0, r1, W, mFmt.bayerGreenEven0,
                                                      mFmt.bayerColour0, rgb.data());
            } else {
                const uint16_t *u = cfaRow(int64_t(y) - 1);
                const uint16_t *c = cfaRow(y);
                const uint16_t *d = cfaRow(int64_t(y) + 1);
                DemosaicBilinearRow<uint16_t, uint16_t>(u, c, d, W, 0, W, gEven, colour, rgb.data());
            }
            break;
        }
        case Kind::Rgb: {
            std::vector<uint16_t> &tmp = rgb;
            const uint32_t ch = mFmt.channels;
            if (ch == 3) {
                DecodeSamples(mFmt, src, rowBytes, 3 * W, tmp.data());
            } else {
                for (uint32_t x = 0; x < W; ++x)
                    for (uint32_t k = 0; k < 3; ++k)
                        tmp[3 * x + k] = mFmt.pack == Pack::U8
                            ? src[ch * x + k]
                            : static_cast<uint16_t>(src[2 * (ch * x + k)] | (src[2 * (ch * x + k) + 1] << 8));
            }
            if (mFmt.bgr)
                for (uint32_t x = 0; x < W; ++x) std::swap(tmp[3 * x], tmp[3 * x + 2]);
            break;
        }
        default:
            DecodeYuv(mFmt, src, rowBytes, W, rgb.data());
            break;
        }
        if (mFilter && !monoOut)
            for (uint32_t x = 0; x < W; ++x)
                for (int k = 0; k < 3; ++k) rgb[3 * x + k] = mLut[k][rgb[3 * x + k]];
        if (mSrc.type == mDst.type && mFmt.kind == Kind::Rgb) {
            // Identity of a colour type with a filter: write back in the source layout.
            uint8_t *out = DstRow(y);
            const uint32_t ch = mFmt.channels;
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t k = 0; k < ch; ++k) {
                    uint32_t s = k == 3 ? 3 : (mFmt.bgr ? 2 - k : k);
                    size_t i = size_t(ch) * x + k;
                    if (mFmt.pack == Pack::U8) {
                        out[i] = k == 3 ? src[i] : static_cast<uint8_t>(rgb[3 * x + s]);
                    } else {
                        uint16_t v = k == 3 ? static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8))
                                            : rgb[3 * x + s];
                        out[2 * i] = static_cast<uint8_t>(v);
                        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                    }
                }
            continue;
        }
        if (mSrc.type == mDst.type) {
            // Identity of a Bayer or YUV type with a filter: the filter does not apply to a
            // mosaic or a chroma-subsampled layout, so it is a plain copy.
            std::memcpy(DstRow(y), src, static_cast<size_t>(rowBytes));
            continue;
        }
        Encode(mDest, monoOut, monoOut ? mono.data() : rgb.data(), W, depth, DstRow(y));
    }
}

} // namespace tq_apputils
