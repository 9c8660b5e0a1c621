// A small, slow, obviously-correct reference of the pixel conversions, written pixel by pixel
// from the pixel-type names, to check the converter's fast kernels against.
#pragma once

#include "TqPixelHelpers.h"
#include "TqTypes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ref {

// Works out the bytes a conversion should produce. Convert has Describe turn the source type's
// name into a Desc, then asks Pixel for each pixel's colour, which is still at the source depth.
// Pixel reads raw values through Sample, mirrors coordinates at the borders for Bayer data and
// passes colour results through Filter. Convert then shifts to the output depth, orders the
// channels and places the row. Random supplies source images, and no state is kept between calls.
struct Desc {
    enum Kind { None, Mono, Bayer, Rgb, Yuv } kind = None;
    // U8 is one byte per sample and U16 two bytes, low byte first. Legacy puts two samples in
    // three bytes, and Lsb is a continuous bit stream starting at each byte's lowest bit.
    enum Pack { U8, U16, Legacy, Lsb } pack = U8;
    int depth = 8;
    std::string cfa;     // colours of the 2x2 cell, row by row, e.g. "RGGB"
    int channels = 3;
    bool bgr = false;
    std::string layout;  // YUV group bytes, e.g. "UYVY"
    int matrix = 0;      // 0 full-range 601, 1 limited 601, 2 limited 709
};

inline bool StartsWith(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// Describes the source types the converter is meant to read, from their names alone.
inline Desc Describe(TqPixelType t)
{
    Desc d;
    std::string n = TqPixel::GetName(t);
    // Parses the end of the name into pack and depth: "12Packed" gives Legacy and 12, "10p" gives
    // Lsb and 10. It may change d even when it returns false, which is why each later branch
    // starts again from a fresh Desc.
    auto tail = [&](size_t from) {
        std::string r = n.substr(from);
        if (r.size() > 6 && r.substr(r.size() - 6) == "Packed") { d.pack = Desc::Legacy; r.resize(r.size() - 6); }
        else if (!r.empty() && r.back() == 'p') { d.pack = Desc::Lsb; r.pop_back(); }
        for (char c : r) if (c < '0' || c > '9') return false;
        if (r.empty()) return false;
        d.depth = std::stoi(r);
        // Without a packing suffix, a depth above 8 needs two bytes per sample.
        if (d.pack == Desc::U8 && d.depth > 8) d.pack = Desc::U16;
        return true;
    };
    if (StartsWith(n, "Mono") && tail(4) && d.depth >= 8 && d.depth <= 16) {
        d.kind = Desc::Mono;
    } else if ((d = Desc(), StartsWith(n, "Bayer")) && n.size() > 7 && tail(7) && d.depth >= 8) {
        d.kind = Desc::Bayer;
        // The name gives only the first row of the cell; the second row follows from it, so "GR"
        // becomes "GRBG".
        std::string p = n.substr(5, 2);
        d.cfa = p == "RG" ? "RGGB" : p == "GR" ? "GRBG" : p == "GB" ? "GBRG" : "BGGR";
    } else if ((d = Desc(), n == "RGB8" || n == "BGR8" || n == "RGBa8" || n == "BGRa8" || n == "RGB10" ||
                n == "BGR10" || n == "RGB12" || n == "BGR12" || n == "RGB14" || n == "BGR14" ||
                n == "RGB16" || n == "BGR16")) {
        d.kind = Desc::Rgb;
        d.bgr = n[0] == 'B';
        d.channels = n[3] == 'a' ? 4 : 3;
        tail(d.channels == 4 ? 4 : 3);
    } else {
        d = Desc();
        struct Y { const char *name; const char *layout; int matrix; };
        static const Y yuv[] = {
            {"YUV422_8_UYVY", "UYVY", 0}, {"YCbCr422_8_CbYCrY", "UYVY", 0},
            {"YCbCr601_422_8_CbYCrY", "UYVY", 1}, {"YCbCr709_422_8_CbYCrY", "UYVY", 2},
            {"YUV422_8", "YUYV", 0}, {"YCbCr422_8", "YUYV", 0}, {"YCbCr601_422_8", "YUYV", 1},
            {"YCbCr709_422_8", "YUYV", 2}, {"YUV411_8_UYYVYY", "UYYVYY", 0},
            {"YCbCr411_8_CbYYCrYY", "UYYVYY", 0}, {"YCbCr601_411_8_CbYYCrYY", "UYYVYY", 1},
            {"YCbCr709_411_8_CbYYCrYY", "UYYVYY", 2}, {"YUV8_UYV", "UYV", 0},
            {"YCbCr8_CbYCr", "UYV", 0}, {"YCbCr601_8_CbYCr", "UYV", 1}, {"YCbCr709_8_CbYCr", "UYV", 2}};
        // Whole names are compared, so "YUV422_8" does not also match "YUV422_8_UYVY". A name
        // found nowhere leaves kind at None.
        for (const Y &y : yuv)
            if (n == y.name) { d.kind = Desc::Yuv; d.layout = y.layout; d.matrix = y.matrix; }
    }
    return d;
}

inline int Bit(const uint8_t *row, uint64_t i) { return (row[i / 8] >> (i % 8)) & 1; }

// Sample k of a line (k counts samples: pixels, or components of an RGB pixel).
inline int Sample(const Desc &d, const uint8_t *row, uint64_t k)
{
    const int maxv = (1 << d.depth) - 1;
    switch (d.pack) {
    case Desc::U8: return row[k];
    // Bits above the depth saturate the value instead of being masked off: at depth 12, 0x1FFF
    // reads as 4095.
    case Desc::U16: { int v = row[2 * k] | (row[2 * k + 1] << 8); return v > maxv ? maxv : v; }
    case Desc::Legacy: {
        // The outer bytes hold the high 8 bits of the two samples, and the middle byte holds their
        // low bits, even sample in the low nibble. At depth 12, AB CD EF gives 0xABD and 0xEFC; at
        // depth 10 only the lower two bits of each nibble count.
        const uint8_t *g = row + 3 * (k / 2);
        int lowBits = d.depth - 8;  // 2 or 4 low bits in the middle byte
        int nib = (k % 2 == 0) ? (g[1] & 0x0F) : (g[1] >> 4);
        int high = (k % 2 == 0) ? g[0] : g[2];
        return (high << lowBits) | (nib & ((1 << lowBits) - 1));
    }
    case Desc::Lsb: {
        int v = 0;
        // Samples may straddle bytes: at depth 10, sample 1 starts at bit 10, which is bit 2 of
        // byte 1.
        for (int b = 0; b < d.depth; ++b) v |= Bit(row, k * d.depth + b) << b;
        return v;
    }
    }
    return 0;
}

// Reflects about the edge sample without repeating it: -1 becomes 1 and n becomes n - 2. Both keep
// their parity, so a mirrored Bayer site keeps its colour. With n of 1 there is just index 0 to
// return. Valid for at most n - 1 steps outside the range.
inline int64_t Mirror(int64_t i, int64_t n)
{
    if (n == 1) return 0;
    if (i < 0) return -i;
    if (i >= n) return 2 * n - 2 - i;
    return i;
}

struct Image {
    std::vector<uint8_t> bytes;
    uint32_t w = 0, h = 0;
    size_t stride = 0;
    TqPixelType type = TqPixelUndefined;
    const uint8_t *Row(int64_t y) const { return bytes.data() + size_t(y) * stride; }
};

inline Image Random(TqPixelType t, uint32_t w, uint32_t h, uint32_t padX, std::mt19937 &rng)
{
    Image im;
    im.w = w; im.h = h; im.type = t;
    // Each line is rounded up to whole bytes before padding is added: 5 pixels of 12 bits are 60
    // bits, so 8 bytes.
    im.stride = size_t((uint64_t(w) * TqGetPixelBitCount(t) + 7) / 8) + padX;
    im.bytes.resize(im.stride * h);
    // Padding and unused high bits are random too, so a converter that reads them as pixel data
    // shows up.
    for (auto &b : im.bytes) b = uint8_t(rng());
    return im;
}

// Colour of CFA site (x, y): 'R', 'G' or 'B'.
inline char Site(const Desc &d, int64_t x, int64_t y) { return d.cfa[(y % 2) * 2 + (x % 2)]; }

struct Options {
    int bayer = 2;  // 1 simple, 2 bilinear
    bool filter = false;
    double gain[3] = {1, 1, 1};
    int offset[3] = {0, 0, 0};
};

// Level of a channel after the RGB filter.
inline int Filter(const Options &o, int c, int v, int depth)
{
    if (!o.filter) return v;
    double r = o.gain[c] * v + o.offset[c];
    double maxv = (1 << depth) - 1;
    // Written as a negation so that NaN also becomes 0. Limiting comes before the cast, and halves
    // round up: 4.5 gives 5.
    if (!(r > 0)) r = 0;
    if (r > maxv) r = maxv;
    return int(std::floor(r + 0.5));
}

// The converted value of pixel (x, y) of the source: R,G,B (or mono in m[0]) at the source depth.
inline void Pixel(const Desc &d, const Image &im, const Options &o, int64_t x, int64_t y, int rgb[3],
                  bool &mono, int &depth)
{
    mono = false;
    depth = d.kind == Desc::Yuv ? 8 : d.depth;
    auto cfa = [&](int64_t xx, int64_t yy) {
        xx = Mirror(xx, im.w); yy = Mirror(yy, im.h);
        return Sample(d, im.Row(yy), uint64_t(xx));
    };
    switch (d.kind) {
    case Desc::Mono:
        rgb[0] = Sample(d, im.Row(y), uint64_t(x));
        // Mono returns early, so the filter is not applied and only rgb[0] is set.
        mono = true;
        return;
    case Desc::Rgb:
        // The stride of d.channels steps over a fourth component, which is never read.
        for (int k = 0; k < 3; ++k) rgb[d.bgr ? 2 - k : k] = Sample(d, im.Row(y), uint64_t(x) * d.channels + k);
        break;
    case Desc::Bayer: {
        const char names[3] = {'R', 'G', 'B'};
        if (o.bayer == 1) {
            // Clearing the low bit finds the 2x2 cell, so its four pixels share one colour. At an
            // odd width or height the missing half is mirrored in.
            int64_t cx = x & ~int64_t(1), cy = y & ~int64_t(1);
            int g = 0;
            for (int k = 0; k < 4; ++k) {
                int64_t sx = cx + (k & 1), sy = cy + (k >> 1);
                int v = cfa(sx, sy);
                char s = Site(d, sx, sy);
                if (s == 'G') g += v; else rgb[s == 'R' ? 0 : 2] = v;
            }
            rgb[1] = (g + 1) >> 1;
        } else {
            char s = Site(d, x, y);
            for (int c = 0; c < 3; ++c) {
                char want = names[c];
                if (s == want) rgb[c] = cfa(x, y);
                else if (want == 'G') rgb[c] = (cfa(x - 1, y) + cfa(x + 1, y) + cfa(x, y - 1) + cfa(x, y + 1) + 2) >> 2;
                else if (s == 'G') {
                    // A green site has one of the other colours beside it and the other above and
                    // below. Only parity matters here, so x + 1 may lie past the last column.
                    if (Site(d, x + 1, y) == want)
                        rgb[c] = (cfa(x - 1, y) + cfa(x + 1, y) + 1) >> 1;
                    else
                        rgb[c] = (cfa(x, y - 1) + cfa(x, y + 1) + 1) >> 1;
                } else
                    rgb[c] = (cfa(x - 1, y - 1) + cfa(x + 1, y - 1) + cfa(x - 1, y + 1) + cfa(x + 1, y + 1) + 2) >> 2;
            }
        }
        break;
    }
    case Desc::Yuv: {
        const std::string &L = d.layout;
        int perGroup = 0;
        for (char c : L) perGroup += c == 'Y';
        // For UYVY, x = 5 falls in group 2, at byte 8, and takes that group's second Y.
        uint64_t g = uint64_t(x / perGroup) * L.size();
        int yi = int(x % perGroup), seen = 0;
        uint64_t rowBytes = (uint64_t(im.w) * TqGetPixelBitCount(im.type) + 7) / 8;
        // A line may end inside a group: a 3 pixel wide UYVY line has 6 bytes, so the V of its
        // second group is absent. Absent chroma reads as 128, which contributes no colour.
        auto at = [&](uint64_t i, int fb) { return i < rowBytes ? int(im.Row(y)[i]) : fb; };
        double Y = 0, U = 0, V = 0;
        for (size_t i = 0; i < L.size(); ++i) {
            if (L[i] == 'U') U = at(g + i, 128) - 128.0;
            else if (L[i] == 'V') V = at(g + i, 128) - 128.0;
            else if (seen++ == yi) Y = at(g + i, 0);
        }
        double r, gg, b;
        if (d.matrix == 0) { r = Y + 1.402 * V; gg = Y - 0.344136 * U - 0.714136 * V; b = Y + 1.772 * U; }
        else if (d.matrix == 1) { double ys = 1.164383 * (Y - 16); r = ys + 1.596027 * V; gg = ys - 0.391762 * U - 0.812968 * V; b = ys + 2.017232 * U; }
        else { double ys = 1.164383 * (Y - 16); r = ys + 1.792741 * V; gg = ys - 0.213249 * U - 0.532909 * V; b = ys + 2.112402 * U; }
        double v3[3] = {r, gg, b};
        for (int k = 0; k < 3; ++k) rgb[k] = int(std::lround(std::min(255.0, std::max(0.0, v3[k]))));
        break;
    }
    default: break;
    }
    for (int c = 0; c < 3; ++c) rgb[c] = Filter(o, c, rgb[c], depth);
}

// Expected bytes of a conversion of im into destination type `dst` (not the identity).
inline std::vector<uint8_t> Convert(const Image &im, TqPixelType dst, const Options &o, bool flip)
{
    const Desc d = Describe(im.type);
    std::string dn = TqPixel::GetName(dst);
    const bool out16 = dn == "Mono16" || dn == "RGB16" || dn == "BGR16";
    const bool outMono = dn == "Mono8" || dn == "Mono16";
    const int ch = outMono ? 1 : (dn == "RGBa8" || dn == "BGRa8") ? 4 : 3;
    const bool bgr = dn[0] == 'B';
    const size_t bps = out16 ? 2 : 1;
    std::vector<uint8_t> out(size_t(im.w) * im.h * ch * bps);
    for (uint32_t y = 0; y < im.h; ++y)
        for (uint32_t x = 0; x < im.w; ++x) {
            int rgb[3]; bool mono; int depth;
            Pixel(d, im, o, x, y, rgb, mono, depth);
            int v[4];
            // The weights add up to 256, so equal R, G and B keep their level; 128 rounds to
            // nearest.
            if (outMono) v[0] = mono ? rgb[0] : (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8;
            else if (mono) v[0] = v[1] = v[2] = rgb[0];
            else { v[0] = rgb[bgr ? 2 : 0]; v[1] = rgb[1]; v[2] = rgb[bgr ? 0 : 2]; }
            // At depth 12, 4095 becomes 65520 in 16 bits or 255 in 8 bits. Alpha is left out
            // because it has no source depth.
            for (int k = 0; k < ch && k < 3; ++k)
                v[k] = out16 ? (v[k] << (16 - depth)) : (v[k] >> (depth - 8));
            if (ch == 4) v[3] = 255;
            // Flipping moves whole output rows only, and the output has no line padding.
            size_t oy = flip ? im.h - 1 - y : y;
            uint8_t *p = out.data() + (oy * im.w + x) * ch * bps;
            for (int k = 0; k < ch; ++k) {
                if (out16) { p[2 * k] = uint8_t(v[k]); p[2 * k + 1] = uint8_t(v[k] >> 8); }
                else p[k] = uint8_t(v[k]);
            }
        }
    return out;
}

} // namespace ref
