// The vector row kernels for x86: one body (ConvertKernelsSimd.inc) compiled three times, for
// SSSE3 with 128-bit registers, AVX2 with 256-bit ones and AVX-512 with 512-bit ones, and chosen
// at run time. Each 128-bit lane works on its own group of 16 pixels, so that the in-lane byte
// shuffles of every set see the same data; a wider register simply carries two or four groups.
//
// The instruction sets are switched on for these functions only (target pragmas), after every
// header is included, so that no inline function of a header is compiled with them.
#include "ConvertKernelsRows.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the deliberately undefined pass-through operand inside the AVX-512 intrinsics
// for an uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tq_apputils {
namespace rows {
namespace {

// ---------------------------------------------------------------- shuffle masks

constexpr uint8_t kZ = 0x80;  // a shuffle index that writes zero

// A shuffle control of 16 bytes, stored twice so that a 256-bit register can be loaded with it
// in one go (or straight from memory by the shuffle).
struct Mask {
    uint8_t b[32] = {};
    constexpr void Set(int i, uint8_t v)
    {
        b[i] = v;
        b[i + 16] = v;
    }
};

// Bytes of one group of 16 pixels of a YUV layout, and where its loads of 16 bytes start.
struct YuvShape {
    uint32_t bytes, loads, offset[3], groupPixels, groupBytes, yPos[4], uPos, vPos;
};
constexpr YuvShape kYuvShapes[kYuvLayoutCount] = {
    {32, 2, {0, 16, 0}, 2, 4, {1, 3, 0, 0}, 0, 2},   // UYVY
    {32, 2, {0, 16, 0}, 2, 4, {0, 2, 0, 0}, 1, 3},   // YUYV
    {24, 2, {0, 8, 0}, 4, 6, {1, 2, 4, 5}, 0, 3},    // UYYVYY
    {48, 3, {0, 16, 32}, 1, 3, {1, 0, 0, 0}, 0, 2},  // UYV
};

struct Masks {
    // 8-bit samples. Three planes to three channels: [output vector][plane].
    Mask il3[3][3];
    // Three channels to three planes: [plane][input vector].
    Mask dl3[3][3];
    // First and third channel exchanged: [output vector][input vector].
    Mask sw3[3][3];
    // Mono to three channels: [output vector].
    Mask rep3[3];
    // Four pixels of three channels to four channels, alpha byte zero: [exchanged].
    Mask c3c4[2];
    // Four pixels of four channels to twelve bytes of three: [exchanged].
    Mask c4c3[2];
    // Four channels with the first and third exchanged, alpha byte zero.
    Mask c4sw;
    // Mono to four channels, alpha byte zero, a different mask for each of four lanes: lane l
    // takes the pixels s + 4 l to s + 4 l + 3 of the 16 bytes that every lane holds, for the
    // starts s = 0, 4, 8, 12: [s / 4].
    uint8_t mono4[4][64] = {};
    // Four pixels as (r, g, b, g) from three or four channels: [blue first].
    Mask lumaC3[2], lumaC4[2];
    // Two pixels of three 16-bit channels as (r, g, b, 0) words: [blue first].
    Mask lumaW[2];
    Mask lumaWk;  // the words 77, 150, 29, 0 twice
    // The same for 16-bit samples (eight a register).
    Mask il3w[3][3], dl3w[3][3], sw3w[3][3], rep3w[3];
    // YUV: the luma bytes of 16 pixels, [layout][load]; and the chroma of the groups of 16
    // pixels as 16-bit words, eight groups a register: [layout][U, V][register][load].
    Mask yuvY[kYuvLayoutCount][3];
    Mask yuvC[kYuvLayoutCount][2][2][3];
    // Packed lines to 16-bit words: [first or second eight samples].
    Mask lsb12[2], legacy[2], lsb10[2];
    Mask lsb10mul;  // the multiplier that aligns each 10-bit sample
    // Naming-convention 14p, eight samples from 14 bytes: the word of the two bytes after a
    // sample's first byte (the second one only where the sample reaches it), that first byte,
    // and the multiplier 1 << (8 - s) for a sample starting at bit s of it.
    Mask lsb14hi[2], lsb14lo[2], lsb14mul;

    constexpr Masks()
    {
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 3; ++v)
                for (int i = 0; i < 16; ++i) {
                    const int g = 16 * k + i;
                    il3[k][v].Set(i, g % 3 == v ? uint8_t(g / 3) : kZ);
                    const int s = 3 * i + k;  // here k is the plane, v the input vector
                    dl3[k][v].Set(i, s / 16 == v ? uint8_t(s % 16) : kZ);
                    const int src = g % 3 == 0 ? g + 2 : g % 3 == 2 ? g - 2 : g;
                    sw3[k][v].Set(i, src / 16 == v ? uint8_t(src % 16) : kZ);
                    const int w = 8 * k + i / 2, h = i % 2;
                    il3w[k][v].Set(i, w % 3 == v ? uint8_t(2 * (w / 3) + h) : kZ);
                    const int ws = 3 * (i / 2) + k;
                    dl3w[k][v].Set(i, ws / 8 == v ? uint8_t(2 * (ws % 8) + h) : kZ);
                    const int wsrc = w % 3 == 0 ? w + 2 : w % 3 == 2 ? w - 2 : w;
                    sw3w[k][v].Set(i, wsrc / 8 == v ? uint8_t(2 * (wsrc % 8) + h) : kZ);
                }
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 16; ++i) {
                rep3[k].Set(i, uint8_t((16 * k + i) / 3));
                rep3w[k].Set(i, uint8_t(2 * ((8 * k + i / 2) / 3) + i % 2));
            }
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 16; ++i) {
                const int px = i / 4, ch = i % 4;
                c3c4[s].Set(i, ch == 3 ? kZ : uint8_t(3 * px + (s ? 2 - ch : ch)));
                c4c3[s].Set(i, i < 12 ? uint8_t(4 * (i / 3) + (s ? 2 - i % 3 : i % 3)) : kZ);
                const int lc = ch == 0 ? (s ? 2 : 0) : ch == 2 ? (s ? 0 : 2) : 1;  // r, g, b, g
                lumaC3[s].Set(i, uint8_t(3 * px + lc));
                lumaC4[s].Set(i, uint8_t(4 * px + lc));
            }
        for (int i = 0; i < 16; ++i) c4sw.Set(i, i % 4 == 3 ? kZ : uint8_t(4 * (i / 4) + 2 - i % 4));
        for (int st = 0; st < 4; ++st)
            for (int i = 0; i < 64; ++i)
                mono4[st][i] = i % 4 == 3 || 4 * st + 4 * (i / 16) > 12 ? kZ : uint8_t(4 * st + 4 * (i / 16) + (i % 16) / 4);
        for (int l = 0; l < kYuvLayoutCount; ++l) {
            const YuvShape &y = kYuvShapes[l];
            for (int ld = 0; ld < 3; ++ld)
                for (int j = 0; j < 16; ++j) {
                    yuvY[l][ld].Set(j, kZ);
                    for (int p = 0; p < 2; ++p)
                        for (int r = 0; r < 2; ++r) yuvC[l][p][r][ld].Set(j, kZ);
                }
            // The load that holds byte `at` of the group of 16 pixels (the first one that does).
            auto place = [&](uint32_t at, Mask *m, int i) {
                for (uint32_t ld = 0; ld < y.loads; ++ld)
                    if (at >= y.offset[ld] && at < y.offset[ld] + 16) {
                        m[ld].Set(i, uint8_t(at - y.offset[ld]));
                        return;
                    }
            };
            for (uint32_t j = 0; j < 16; ++j)
                place((j / y.groupPixels) * y.groupBytes + y.yPos[j % y.groupPixels], yuvY[l], int(j));
            for (uint32_t g = 0; g < 16 / y.groupPixels; ++g)
                for (int p = 0; p < 2; ++p)
                    place(g * y.groupBytes + (p == 0 ? y.uPos : y.vPos), yuvC[l][p][g / 8], int(2 * (g % 8)));
        }
        for (int half = 0; half < 2; ++half)
            for (int i = 0; i < 16; ++i) {
                const int j = i / 2 + 8 * half, h = i % 2;  // sample, byte of the word
                const int base = 3 * (j / 2), odd = j & 1;
                const int loadAt = half ? 8 : 0;
                lsb12[half].Set(i, uint8_t(base + odd + h - loadAt));
                // GigE Vision packing: even samples take (b1, b0), odd ones (b1, b2).
                legacy[half].Set(i, uint8_t((h == 0 ? base + 1 : odd ? base + 2 : base) - loadAt));
                lsb10[half].Set(i, uint8_t((10 * j) / 8 + h - (half ? 4 : 0)));
            }
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 16; ++i) {
                const int px = i / 8, e = (i / 2) % 4, h = i % 2;
                const int c = e == 0 ? (s ? 2 : 0) : e == 1 ? 1 : (s ? 0 : 2);
                lumaW[s].Set(i, e == 3 ? kZ : uint8_t(2 * (3 * px + c) + h));
            }
        for (int i = 0; i < 8; ++i) {
            const int w[4] = {77, 150, 29, 0};
            lumaWk.Set(2 * i, uint8_t(w[i % 4]));
            lumaWk.Set(2 * i + 1, 0);
        }
        for (int half = 0; half < 2; ++half)
            for (int i = 0; i < 16; ++i) {
                const int j = i / 2 + 8 * half, h = i % 2;
                const int bit = 14 * j, b = bit / 8 - (half ? 12 : 0), s = bit % 8;
                // s is 0, 2, 4 or 6; from s = 4 on the sample reaches a third byte.
                lsb14hi[half].Set(i, h == 0 ? uint8_t(b + 1) : s >= 4 ? uint8_t(b + 2) : kZ);
                lsb14lo[half].Set(i, h == 0 ? uint8_t(b) : kZ);
            }
        for (int i = 0; i < 16; i += 2) {
            const int m = 1 << (8 - (14 * (i / 2)) % 8);  // 256 for a sample at bit 0
            lsb14mul.Set(i, uint8_t(m & 0xFF));
            lsb14mul.Set(i + 1, uint8_t(m >> 8));
        }
        for (int i = 0; i < 16; i += 2) {
            const int shift = (10 * (i / 2)) % 8;
            lsb10mul.Set(i, uint8_t(1 << (6 - shift)));
            lsb10mul.Set(i + 1, 0);
        }
    }
};

constexpr Masks kMasks{};

bool CpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool CpuHasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}

bool CpuHasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace
} // namespace rows
} // namespace tq_apputils

#define TQ_TARGET_STR(...) #__VA_ARGS__
#if defined(__clang__)
#define TQ_TARGET_BEGIN(t) \
    _Pragma(TQ_TARGET_STR(clang attribute push(__attribute__((target(#t))), apply_to = function)))
#define TQ_TARGET_END _Pragma("clang attribute pop")
#else
#define TQ_TARGET_BEGIN(t) _Pragma("GCC push_options") _Pragma(TQ_TARGET_STR(GCC target(#t)))
#define TQ_TARGET_END _Pragma("GCC pop_options")
#endif

// The register operations that both instruction sets offer under the same name, given by their
// intrinsic without the width prefix (_mm_ or _mm256_): the kernels see them as V::Name.
#define TQ_VECTOR_BINARY(X)                                                                    \
    X(Shuf, shuffle_epi8) X(Add16, add_epi16) X(Sub16, sub_epi16) X(Add32, add_epi32)           \
    X(Sub32, sub_epi32) X(SubsU16, subs_epu16) X(AvgU8, avg_epu8) X(AvgU16, avg_epu16)          \
    X(Mullo16, mullo_epi16) X(Mulhi16, mulhi_epi16) X(Madd, madd_epi16) X(Maddubs, maddubs_epi16) \
    X(Lo8, unpacklo_epi8) X(Hi8, unpackhi_epi8) X(Lo16, unpacklo_epi16) X(Hi16, unpackhi_epi16) \
    X(Lo32, unpacklo_epi32) X(Hi32, unpackhi_epi32) X(PackUs16, packus_epi16) X(PackS32, packs_epi32)
// Operations that AVX-512 has in another form (a comparison into a mask) or not at all (the
// horizontal additions): its register type builds them from others.
#define TQ_VECTOR_PAIRWISE(X) X(CmpGt16, cmpgt_epi16) X(Hadd16, hadd_epi16) X(Hadd32, hadd_epi32)
#define TQ_VECTOR_BITWISE(X) X(Or, or) X(And, and) X(AndNot, andnot) X(Xor, xor)
#define TQ_VECTOR_SHIFTS(X) \
    X(Srli16, srli_epi16) X(Slli16, slli_epi16) X(Srli32, srli_epi32) X(Slli32, slli_epi32) X(Srai32, srai_epi32)
// W: the prefix (mm or mm256), S: the full-register suffix (si128 or si256).
#define TQ_VECTOR_OPS(W, S)                                                                        \
    TQ_VECTOR_BINARY(TQ_VECTOR_OP_2)                                                               \
    TQ_VECTOR_BITWISE(TQ_VECTOR_OP_BITS)                                                           \
    TQ_VECTOR_SHIFTS(TQ_VECTOR_OP_SHIFT)                                                           \
    static inline T Set16(int v) { return _##W##_set1_epi16(static_cast<short>(v)); }            \
    static inline T Set32(int v) { return _##W##_set1_epi32(v); }                                 \
    static inline T Zero() { return _##W##_setzero_##S(); }                                       \
    static inline T Srl16(T a, __m128i n) { return _##W##_srl_epi16(a, n); }                      \
    static inline T Sll16(T a, __m128i n) { return _##W##_sll_epi16(a, n); }                      \
    template <int N> static inline T Alignr(T hi, T lo) { return _##W##_alignr_epi8(hi, lo, N); }
#define TQ_VECTOR_OP_2(name, op) static inline T name(T a, T b) { return TQ_VECTOR_CAT(op)(a, b); }
#define TQ_VECTOR_OP_BITS(name, op) static inline T name(T a, T b) { return TQ_VECTOR_BITS(op)(a, b); }
#define TQ_VECTOR_OP_SHIFT(name, op) template <int N> static inline T name(T a) { return TQ_VECTOR_CAT(op)(a, N); }

// ---------------------------------------------------------------- SSSE3, 128 bits

TQ_TARGET_BEGIN(ssse3)
namespace tq_apputils {
namespace rows {
namespace ssse3 {
namespace {

struct V {
    using T = __m128i;
    static constexpr uint32_t kLanes = 1;
    // Lane i reads or writes 16 bytes at p + i * aLaneBytes.
    static inline T Load(const uint8_t *p, size_t) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static inline void Store(uint8_t *p, size_t, T v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    // The N registers of a group written one after the other.
    template <int N> static inline void StoreGroup(uint8_t *p, const T *v)
    {
        for (int k = 0; k < N; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * k), v[k]);
    }
    static inline T Mask(const uint8_t *m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m)); }
    // A mask with a part for each lane (16 bytes a lane), and 16 bytes loaded into every lane.
    static inline T LaneMask(const uint8_t *m) { return Mask(m); }
    static inline T Broadcast(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    // Two registers of neighbouring pixels (a: the first half of a step, b: the second) as the
    // lanes' groups: one lane holds one group, so nothing moves.
    static inline void Regroup(T &, T &) {}
#define TQ_VECTOR_CAT(op) _mm_##op
#define TQ_VECTOR_BITS(op) _mm_##op##_si128
    TQ_VECTOR_OPS(mm, si128)
    TQ_VECTOR_PAIRWISE(TQ_VECTOR_OP_2)
    // The smaller of unsigned 16-bit words (SSSE3 has no instruction for it).
    static inline T MinU16(T a, T b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
    template <int N> static inline T Bsl(T a) { return _mm_slli_si128(a, N); }
    template <int N> static inline T Bsr(T a) { return _mm_srli_si128(a, N); }
#undef TQ_VECTOR_CAT
#undef TQ_VECTOR_BITS
};

#include "ConvertKernelsSimd.inc"

} // namespace
const Kernels *Table() { return BuildTable(); }
} // namespace ssse3
} // namespace rows
} // namespace tq_apputils
TQ_TARGET_END

// ---------------------------------------------------------------- AVX2, 256 bits

TQ_TARGET_BEGIN(avx2)
namespace tq_apputils {
namespace rows {
namespace avx2 {
namespace {

struct V {
    using T = __m256i;
    static constexpr uint32_t kLanes = 2;
    static inline T Load(const uint8_t *p, size_t aLane)
    {
        if (aLane == 16) return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + aLane));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    static inline void Store(uint8_t *p, size_t aLane, T v)
    {
        if (aLane == 16) return _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + aLane), _mm256_extracti128_si256(v, 1));
    }
    // The N registers of the two groups (lane 0, then lane 1) written as 2 N consecutive 16-byte
    // blocks, regrouped into full-width stores.
    template <int N> static inline void StoreGroup(uint8_t *p, const T *v)
    {
        __m256i *o = reinterpret_cast<__m256i *>(p);
        if constexpr (N == 1) {
            _mm256_storeu_si256(o, v[0]);
        } else if constexpr (N == 3) {
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(v[0], v[1], 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(v[2], v[0], 0x30));
            _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(v[1], v[2], 0x31));
        } else {
            static_assert(N % 2 == 0, "an even count or 1 or 3");
            for (int k = 0; k < N / 2; ++k) {
                _mm256_storeu_si256(o + k, _mm256_permute2x128_si256(v[2 * k], v[2 * k + 1], 0x20));
                _mm256_storeu_si256(o + N / 2 + k, _mm256_permute2x128_si256(v[2 * k], v[2 * k + 1], 0x31));
            }
        }
    }
    static inline T Mask(const uint8_t *m) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m)); }
    static inline T LaneMask(const uint8_t *m) { return Mask(m); }
    static inline T Broadcast(const uint8_t *p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    // Two registers of neighbouring pixels (a: the first half of a step, b: the second) as the
    // lanes' groups: the first 128 bits of each into a, the second into b.
    static inline void Regroup(T &a, T &b)
    {
        const T lo = _mm256_permute2x128_si256(a, b, 0x20), hi = _mm256_permute2x128_si256(a, b, 0x31);
        a = lo;
        b = hi;
    }
#define TQ_VECTOR_CAT(op) _mm256_##op
#define TQ_VECTOR_BITS(op) _mm256_##op##_si256
    TQ_VECTOR_OPS(mm256, si256)
    TQ_VECTOR_PAIRWISE(TQ_VECTOR_OP_2)
    static inline T MinU16(T a, T b) { return _mm256_min_epu16(a, b); }
    template <int N> static inline T Bsl(T a) { return _mm256_slli_si256(a, N); }
    template <int N> static inline T Bsr(T a) { return _mm256_srli_si256(a, N); }
#undef TQ_VECTOR_CAT
#undef TQ_VECTOR_BITS
};

#include "ConvertKernelsSimd.inc"

} // namespace
const Kernels *Table() { return BuildTable(); }
} // namespace avx2
} // namespace rows
} // namespace tq_apputils
TQ_TARGET_END

// ---------------------------------------------------------------- AVX-512, 512 bits

TQ_TARGET_BEGIN(avx512bw)
namespace tq_apputils {
namespace rows {
namespace avx512 {
namespace {

// Where the 16-byte blocks of N registers of four lanes go when the lanes' groups are written
// one after the other: output register j holds blocks 4 j to 4 j + 3, and block b comes from
// lane b / N of register b % N. For each output and source register: the 64-bit elements it
// gives (mask) and where they come from (index).
template <int N>
struct BlockPlan {
    uint8_t mask[N][N] = {};
    uint64_t index[N][N][8] = {};
    constexpr BlockPlan()
    {
        for (int j = 0; j < N; ++j)
            for (int pos = 0; pos < 4; ++pos) {
                const int b = 4 * j + pos, reg = b % N, lane = b / N;
                mask[j][reg] = uint8_t(mask[j][reg] | (3u << (2 * pos)));
                index[j][reg][2 * pos] = uint64_t(2 * lane);
                index[j][reg][2 * pos + 1] = uint64_t(2 * lane + 1);
            }
    }
};
template <int N> constexpr BlockPlan<N> kBlockPlan{};

struct V {
    using T = __m512i;
    static constexpr uint32_t kLanes = 4;
    static inline T Load(const uint8_t *p, size_t aLane)
    {
        if (aLane == 16) return _mm512_loadu_si512(p);
        T v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + aLane)), 1);
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * aLane)), 2);
        return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3 * aLane)), 3);
    }
    static inline void Store(uint8_t *p, size_t aLane, T v)
    {
        if (aLane == 16) return _mm512_storeu_si512(p, v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm512_castsi512_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + aLane), _mm512_extracti32x4_epi32(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * aLane), _mm512_extracti32x4_epi32(v, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 3 * aLane), _mm512_extracti32x4_epi32(v, 3));
    }
    // The N registers of the four groups (lane 0 to lane 3) written as 4 N consecutive 16-byte
    // blocks, regrouped into full-width stores.
    template <int N> static inline void StoreGroup(uint8_t *p, const T *v)
    {
        if constexpr (N == 1) {
            _mm512_storeu_si512(p, v[0]);
        } else if constexpr (N == 4) {
            // A transpose of 4 x 4 blocks.
            const T i0 = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0), i1 = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
            const T t0 = _mm512_permutex2var_epi64(v[0], i0, v[1]), t1 = _mm512_permutex2var_epi64(v[0], i1, v[1]);
            const T t2 = _mm512_permutex2var_epi64(v[2], i0, v[3]), t3 = _mm512_permutex2var_epi64(v[2], i1, v[3]);
            _mm512_storeu_si512(p, _mm512_shuffle_i64x2(t0, t2, 0x44));
            _mm512_storeu_si512(p + 64, _mm512_shuffle_i64x2(t1, t3, 0x44));
            _mm512_storeu_si512(p + 128, _mm512_shuffle_i64x2(t0, t2, 0xEE));
            _mm512_storeu_si512(p + 192, _mm512_shuffle_i64x2(t1, t3, 0xEE));
        } else {
            constexpr const BlockPlan<N> &plan = kBlockPlan<N>;
            for (int j = 0; j < N; ++j) {
                T o = _mm512_setzero_si512();
                for (int r = 0; r < N; ++r)
                    if (plan.mask[j][r])
                        o = _mm512_mask_permutexvar_epi64(o, plan.mask[j][r], _mm512_loadu_si512(plan.index[j][r]), v[r]);
                _mm512_storeu_si512(p + 64 * j, o);
            }
        }
    }
    static inline T Mask(const uint8_t *m)
    {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    static inline T LaneMask(const uint8_t *m) { return _mm512_loadu_si512(m); }
    static inline T Broadcast(const uint8_t *p) { return Mask(p); }
    // Runs of neighbouring 16-bit values (a: eight a lane, then b) as the lanes' groups of 16:
    // the even blocks into a, the odd ones into b.
    static inline void Regroup(T &a, T &b)
    {
        const T ie = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0), io = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
        const T lo = _mm512_permutex2var_epi64(a, ie, b), hi = _mm512_permutex2var_epi64(a, io, b);
        a = lo;
        b = hi;
    }
#define TQ_VECTOR_CAT(op) _mm512_##op
#define TQ_VECTOR_BITS(op) _mm512_##op##_si512
    TQ_VECTOR_OPS(mm512, si512)
#undef TQ_VECTOR_CAT
#undef TQ_VECTOR_BITS
    static inline T MinU16(T a, T b) { return _mm512_min_epu16(a, b); }
    template <int N> static inline T Bsl(T a) { return _mm512_bslli_epi128(a, N); }
    template <int N> static inline T Bsr(T a) { return _mm512_bsrli_epi128(a, N); }
    static inline T CmpGt16(T a, T b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }
    // Sums of neighbouring 16-bit (32-bit) elements of a, then of b, in each lane, as the
    // narrower instruction sets' horizontal additions give them.
    static inline T Hadd16(T a, T b)
    {
        const T low = _mm512_set1_epi32(0xFFFF);
        const T sa = _mm512_and_si512(_mm512_add_epi16(a, _mm512_srli_epi32(a, 16)), low);
        const T sb = _mm512_and_si512(_mm512_add_epi16(b, _mm512_srli_epi32(b, 16)), low);
        return _mm512_packus_epi32(sa, sb);
    }
    static inline T Hadd32(T a, T b)
    {
        const T sa = _mm512_add_epi32(a, _mm512_srli_epi64(a, 32)), sb = _mm512_add_epi32(b, _mm512_srli_epi64(b, 32));
        return _mm512_castps_si512(_mm512_shuffle_ps(_mm512_castsi512_ps(sa), _mm512_castsi512_ps(sb), 0x88));
    }
};

#include "ConvertKernelsSimd.inc"

} // namespace
// The kernels that gain from the width: demosaicing, YUV decoding, grey targets, grey into four
// channels and unpacking.
const Kernels *Table()
{
    static const Kernels table = [] {
        const Kernels &all = *BuildTable();
        Kernels t;
        t.group = all.group;
        for (int g = 0; g < 2; ++g)
            for (int d = 0; d < kDestCount; ++d) {
                t.bilinear8[g][d] = all.bilinear8[g][d];
                for (int w = 0; w < 2; ++w) t.bilinear16[w][g][d] = all.bilinear16[w][g][d];
            }
        // Grey targets of every layout (the luma sums), grey into four channels (stores of a
        // full register without regrouping) and unpacking; the other rearrangements of bytes
        // gain nothing from the width and stay with AVX2.
        for (int l = 0; l < kLayoutCount; ++l)
            for (DestKind d : {DestKind::Mono8, DestKind::Mono16})
                t.encode[l][DestIndex(d)] = all.encode[l][DestIndex(d)];
        for (DestKind d : {DestKind::RGBa8, DestKind::BGRa8})
            t.encode[static_cast<int>(Layout::M8)][DestIndex(d)] = all.encode[static_cast<int>(Layout::M8)][DestIndex(d)];
        t.unpackLegacy10 = all.unpackLegacy10;
        t.unpackLegacy12 = all.unpackLegacy12;
        t.unpackLsb10 = all.unpackLsb10;
        t.unpackLsb12 = all.unpackLsb12;
        t.unpackLsb14 = all.unpackLsb14;
        t.clamp16 = all.clamp16;
        for (int d = 0; d < kDestCount; ++d) {
            t.simple8[d] = all.simple8[d];
            t.simple16[d] = all.simple16[d];
            for (int l = 0; l < kYuvLayoutCount; ++l) t.yuv[l][d] = all.yuv[l][d];
        }
        return t;
    }();
    return &table;
}
} // namespace avx512
} // namespace rows
} // namespace tq_apputils
TQ_TARGET_END

#undef TQ_VECTOR_BINARY
#undef TQ_VECTOR_PAIRWISE
#undef TQ_VECTOR_BITWISE
#undef TQ_VECTOR_SHIFTS
#undef TQ_VECTOR_OPS
#undef TQ_VECTOR_OP_2
#undef TQ_VECTOR_OP_BITS
#undef TQ_VECTOR_OP_SHIFT

namespace tq_apputils {
namespace rows {

const Kernels *Avx512Kernels() { return CpuHasAvx512() ? avx512::Table() : nullptr; }
const Kernels *Avx2Kernels() { return CpuHasAvx2() ? avx2::Table() : nullptr; }
const Kernels *Ssse3Kernels() { return CpuHasSsse3() ? ssse3::Table() : nullptr; }

} // namespace rows
} // namespace tq_apputils

#else

namespace tq_apputils {
namespace rows {

const Kernels *Avx512Kernels() { return nullptr; }
const Kernels *Avx2Kernels() { return nullptr; }
const Kernels *Ssse3Kernels() { return nullptr; }

} // namespace rows
} // namespace tq_apputils

#endif
