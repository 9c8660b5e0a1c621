// The conversion plan: which row kernels a pair of pixel types takes, and the row loop that runs
// them. Vector kernels (AVX-512, AVX2, then SSSE3) do the whole groups of pixels of a row, the plain ones
// the borders and what is left.
#include "ConvertKernelsRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tq_apputils {

using rows::Layout;

KernelLevel gKernelLevel = KernelLevel::Best;

bool RgbFilterParams::IsIdentity() const
{
    for (int i = 0; i < 3; ++i)
        if (gain[i] != 1.0 || offset[i] != 0) return false;
    return true;
}

uint64_t DestLineBytes(int32_t aType, uint32_t aWidth)
{
    const DestKind d = LookupDest(aType);
    return d == DestKind::None ? 0 : uint64_t(rows::DestBytes(d)) * aWidth;
}

bool IsConversionSupported(int32_t aSource, int32_t aDestination)
{
    if (!LookupSource(aSource).valid()) return false;
    return aSource == aDestination || LookupDest(aDestination) != DestKind::None;
}

namespace {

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

bool IsYuv(Kind k) { return k == Kind::Yuv422 || k == Kind::Yuv411 || k == Kind::Yuv444; }

rows::YuvLayout YuvLayoutOf(const Format &f)
{
    if (f.groupPixels == 2) return f.uPos == 0 ? rows::YuvLayout::UYVY : rows::YuvLayout::YUYV;
    return f.groupPixels == 4 ? rows::YuvLayout::UYYVYY : rows::YuvLayout::UYV;
}

inline uint16_t Word(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void PutWord(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

// ---------------------------------------------------------------- preparation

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
    mRowBytes = LineBytes(aSrc.width, mFmt.bits);
    mKernels[0] = gKernelLevel == KernelLevel::Best ? rows::Avx512Kernels() : nullptr;
    mKernels[1] = gKernelLevel == KernelLevel::Best || gKernelLevel == KernelLevel::Avx2 ? rows::Avx2Kernels() : nullptr;
    mKernels[2] = gKernelLevel != KernelLevel::Plain ? rows::Ssse3Kernels() : nullptr;

    const bool colour = mFmt.kind != Kind::Mono;
    mFilter = colour && aOptions.filter && !aOptions.filter->IsIdentity();
    mDepth = IsYuv(mFmt.kind) ? 8 : mFmt.depth;
    if (mFilter)
        for (int i = 0; i < 3; ++i)
            BuildLut(aOptions.filter->gain[i], aOptions.filter->offset[i], mDepth, mLut[i]);

    if (aSrc.type == aDst.type) {
        // The filter does not apply to a mosaic or a chroma-subsampled layout: those copy.
        mPath = mFilter && mFmt.kind == Kind::Rgb ? Path::FilteredIdentity : Path::Copy;
        return true;
    }
    switch (mFmt.kind) {
    case Kind::Mono:
        if (mFmt.pack == Pack::U8) { mPath = Path::Layout; mLayout = Layout::M8; }
        else if (mFmt.pack == Pack::U16) { mPath = Path::Layout; mLayout = Layout::M16; }
        else mPath = Path::Unpack;
        break;
    case Kind::Rgb:
        mPath = Path::Layout;
        if (mFmt.pack == Pack::U8 && mFmt.channels == 3) mLayout = mFmt.bgr ? Layout::C3Swap : Layout::C3;
        else if (mFmt.pack == Pack::U8) mLayout = mFmt.bgr ? Layout::C4Swap : Layout::C4;
        else mLayout = mFmt.bgr ? Layout::C3_16Swap : Layout::C3_16;
        break;
    case Kind::Bayer:
        mPath = mFmt.pack == Pack::U8 ? Path::Mosaic8 : Path::Mosaic16;
        break;
    default:
        mPath = Path::Yuv;
        break;
    }
    return true;
}

uint8_t *ConvertPlan::DstRow(uint32_t y) const
{
    const uint32_t row = mFlip ? mSrc.height - 1 - y : y;
    return mDst.data + static_cast<size_t>(row) * mDst.stride;
}

const uint8_t *ConvertPlan::SrcRow(int64_t y) const
{
    return mSrc.data + static_cast<size_t>(rows::Reflect(y, mSrc.height)) * mSrc.stride;
}

// ---------------------------------------------------------------- row pieces

void ConvertPlan::Encode(Layout aLayout, DestKind aDest, const uint8_t *aIn, uint8_t *aOut,
                         uint32_t x0, uint32_t x1, uint32_t aDepth) const
{
    const size_t ib = rows::LayoutBytes(aLayout), ob = rows::DestBytes(aDest);
    const int l = static_cast<int>(aLayout), d = rows::DestIndex(aDest);
    uint32_t x = x0;
    for (const rows::Kernels *k : mKernels) {
        if (!k || !k->encode[l][d]) continue;
        const uint32_t n = (x1 - x) / k->group * k->group;
        if (n) k->encode[l][d](aIn + x * ib, aOut + x * ob, n, aDepth);
        x += n;
    }
    if (x < x1) rows::PlainEncoder(aLayout, aDest)(aIn + x * ib, aOut + x * ob, x1 - x, aDepth);
}

void ConvertPlan::Unpack(const uint8_t *aRow, uint32_t aCount, uint64_t aRowBytes, uint16_t *aOut) const
{
    uint32_t x = 0;
    if (mFmt.pack == Pack::U16) {
        const uint16_t maxv = static_cast<uint16_t>((1u << mFmt.depth) - 1);
        for (const rows::Kernels *k : mKernels) {
            if (!k || !k->clamp16) continue;
            const uint32_t n = (aCount - x) / k->group * k->group;
            if (n) k->clamp16(aRow + 2 * size_t(x), aOut + x, n, maxv);
            x += n;
        }
    } else if (mFmt.pack != Pack::U8) {
        // Bytes of 16 samples, and the vector form of the format.
        const bool lsb = mFmt.pack == Pack::Lsb;
        const uint32_t bytes16 = 2 * mFmt.bits;
        for (const rows::Kernels *k : mKernels) {
            if (!k) continue;
            const rows::UnpackFn fn = !lsb ? (mFmt.depth == 10 ? k->unpackLegacy10 : k->unpackLegacy12)
                                    : mFmt.depth == 10 ? k->unpackLsb10
                                    : mFmt.depth == 12 ? k->unpackLsb12 : k->unpackLsb14;
            if (!fn) continue;
            const uint32_t n = (aCount - x) / k->group * k->group;
            if (n) fn(aRow + size_t(x) / 16 * bytes16, aOut + x, n);
            x += n;
        }
    }
    if (x < aCount) rows::UnpackLine(mFmt, aRow, aRowBytes, x, aCount - x, aOut + x);
}

uint32_t ConvertPlan::RowsAtOnce(uint32_t aLimit) const
{
    // Rows that follow each other without padding, in both images and in the same order, can
    // be converted as one long row: no per-row work, and no short tails for the plain kernels.
    const uint64_t dstLine = DestLineBytes(mDst.type, mSrc.width);
    if (mFlip || mSrc.stride != mRowBytes || mDst.stride != dstLine ||
        (uint64_t(mSrc.width) * mFmt.bits) % 8 != 0)
        return 1;
    return std::max<uint32_t>(1, aLimit / mSrc.width);
}

void ConvertPlan::MosaicRowTo(const rows::MosaicRow &r, DestKind aDest, uint8_t *aOut,
                              uint8_t *aScratch) const
{
    const uint32_t W = mSrc.width;
    const bool wide = mPath == Path::Mosaic16;
    const bool simple = mDemosaic == Demosaic::Simple;
    const int d = rows::DestIndex(aDest);
    // Vector kernels over [xs, xe): the interior for the bilinear method (its loads reach one
    // pixel to each side), whole cells for the simple one.
    uint32_t xs = simple ? 0 : 2, xe = xs;
    for (const rows::Kernels *k : mKernels) {
        if (!k) continue;
        rows::MosaicFn fn;
        if (simple) fn = wide ? k->simple16[d] : k->simple8[d];
        else fn = wide ? k->bilinear16[mFmt.depth == 16][r.gEven][d] : k->bilinear8[r.gEven][d];
        const uint32_t limit = simple ? W : W - 1;
        if (!fn || limit < xe) continue;
        const uint32_t n = (limit - xe) / k->group * k->group;
        if (n) fn(r, xe, xe + n, aOut);
        xe += n;
    }
    if (xe == xs) xs = xe = 0;  // no vector kernel ran
    // The rest through the plain kernels into three channels, then into the target.
    const Layout mid = wide ? Layout::C3_16 : Layout::C3;
    const uint32_t depth = wide ? r.depth : 8;
    const std::pair<uint32_t, uint32_t> parts[2] = {{0, xs}, {xe, W}};
    for (const auto &p : parts) {
        if (p.first >= p.second) continue;
        if (wide) {
            uint16_t *rgb = reinterpret_cast<uint16_t *>(aScratch);
            if (simple) rows::PlainSimple16(r, W, p.first, p.second, rgb);
            else rows::PlainBilinear16(r, W, p.first, p.second, rgb);
        } else {
            if (simple) rows::PlainSimple8(r, W, p.first, p.second, aScratch);
            else rows::PlainBilinear8(r, W, p.first, p.second, aScratch);
        }
        Encode(mid, aDest, aScratch, aOut, p.first, p.second, depth);
    }
}

void ConvertPlan::FilterLine(uint8_t *line, bool wide) const
{
    const uint32_t W = mSrc.width;
    if (!wide) {
        for (uint32_t x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) line[3 * x + k] = static_cast<uint8_t>(mLut[k][line[3 * x + k]]);
        return;
    }
    const uint32_t maxv = (1u << mDepth) - 1;
    for (uint32_t x = 0; x < W; ++x)
        for (int k = 0; k < 3; ++k) {
            uint8_t *p = line + 6 * size_t(x) + 2 * k;
            PutWord(p, mLut[k][std::min<uint32_t>(Word(p), maxv)]);
        }
}

// ---------------------------------------------------------------- row loops

void ConvertPlan::Run(uint32_t y0, uint32_t y1) const
{
    y1 = std::min(y1, mSrc.height);
    if (y0 >= y1) return;
    if (mPath == Path::Copy) {
        const bool flat = !mFlip && mSrc.stride == mRowBytes && mDst.stride == mRowBytes;
        if (flat) std::memcpy(DstRow(y0), SrcRow(y0), static_cast<size_t>(mRowBytes) * (y1 - y0));
        else for (uint32_t y = y0; y < y1; ++y) std::memcpy(DstRow(y), SrcRow(y), static_cast<size_t>(mRowBytes));
        return;
    }
    // Line buffers are allocated here, possibly on a worker thread, where an exception must
    // not escape.
    try {
        switch (mPath) {
        case Path::Layout: RunLayout(y0, y1); break;
        case Path::Unpack: RunUnpack(y0, y1); break;
        case Path::Mosaic8: case Path::Mosaic16: RunMosaic(y0, y1); break;
        case Path::Yuv: RunYuv(y0, y1); break;
        default: RunFilteredIdentity(y0, y1); break;
        }
    } catch (const std::bad_alloc &) {
        mOutOfMemory = true;
    }
}

void ConvertPlan::RunLayout(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width;
    if (!mFilter) {
        const uint32_t step = RowsAtOnce(1u << 22);
        for (uint32_t y = y0; y < y1; y += step) {
            const uint32_t n = std::min(step, y1 - y);
            Encode(mLayout, mDest, SrcRow(y), DstRow(y), 0, W * n, mDepth);
        }
        return;
    }
    // Through the filter into an R,G,B line first.
    const bool wide = mFmt.pack == Pack::U16;
    const uint32_t ch = mFmt.channels, maxv = (1u << mDepth) - 1;
    std::vector<uint8_t> line(size_t(W) * (wide ? 6 : 3));
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *src = SrcRow(y);
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t k = 0; k < 3; ++k) {
                const size_t i = size_t(ch) * x + (mFmt.bgr ? 2 - k : k);
                if (wide) PutWord(&line[6 * size_t(x) + 2 * k], mLut[k][std::min<uint32_t>(Word(src + 2 * i), maxv)]);
                else line[3 * size_t(x) + k] = static_cast<uint8_t>(mLut[k][src[i]]);
            }
        Encode(wide ? Layout::C3_16 : Layout::C3, mDest, line.data(), DstRow(y), 0, W, mDepth);
    }
}

void ConvertPlan::RunUnpack(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width;
    const uint32_t step = RowsAtOnce(1u << 14);
    std::vector<uint16_t> line(size_t(W) * step);
    for (uint32_t y = y0; y < y1; y += step) {
        const uint32_t n = std::min(step, y1 - y);
        Unpack(SrcRow(y), W * n, mRowBytes * n, line.data());
        Encode(Layout::M16, mDest, reinterpret_cast<const uint8_t *>(line.data()), DstRow(y), 0, W * n, mDepth);
    }
}

void ConvertPlan::RunMosaic(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width, H = mSrc.height;
    const bool wide = mPath == Path::Mosaic16;
    const size_t rgbBytes = size_t(W) * (wide ? 6 : 3);
    std::vector<uint8_t> scratch(rgbBytes), line(mFilter ? rgbBytes : 0);
    // Unpacked mosaic rows, slot y % 3, so that the three rows around y never collide.
    std::vector<uint16_t> cfa(wide ? 3 * size_t(W) : 0);
    int64_t cached[3] = {-1, -1, -1};
    // Samples of all 16 bits need no saturating: their rows are read where they lie, when
    // every row starts on a whole word.
    const bool inPlace = !wide || (mFmt.pack == Pack::U16 && mFmt.depth == 16 &&
                                   reinterpret_cast<uintptr_t>(mSrc.data) % 2 == 0 && mSrc.stride % 2 == 0);
    auto row = [&](int64_t y) -> const void * {
        const int64_t r = rows::Reflect(y, H);
        if (inPlace) return SrcRow(r);
        const size_t slot = static_cast<size_t>(r % 3);
        uint16_t *p = cfa.data() + slot * W;
        if (cached[slot] != r) {
            Unpack(SrcRow(r), W, mRowBytes, p);
            cached[slot] = r;
        }
        return p;
    };
    // With the filter the row is made in R,G,B order at the source depth (a 16-bit target of
    // depth 16 is not shifted), filtered, then encoded.
    const DestKind made = !mFilter ? mDest : wide ? DestKind::RGB16 : DestKind::RGB8;
    for (uint32_t y = y0; y < y1; ++y) {
        rows::MosaicRow r;
        r.depth = mFilter ? 16 : mFmt.depth;
        if (mDemosaic == Demosaic::Simple) {
            const uint32_t yc = y & ~1u;
            r.u = row(yc);
            r.c = row(int64_t(yc) + 1);
            r.colour = mFmt.bayerColour0;
            r.gEven = mFmt.bayerGreenEven0;
        } else {
            const bool odd = (y & 1) != 0;
            r.u = row(int64_t(y) - 1);
            r.c = row(y);
            r.d = row(int64_t(y) + 1);
            r.colour = odd ? 2 - mFmt.bayerColour0 : mFmt.bayerColour0;
            r.gEven = odd ? !mFmt.bayerGreenEven0 : mFmt.bayerGreenEven0;
        }
        uint8_t *out = mFilter ? line.data() : DstRow(y);
        MosaicRowTo(r, made, out, scratch.data());
        if (mFilter) {
            FilterLine(out, wide);
            Encode(wide ? Layout::C3_16 : Layout::C3, mDest, out, DstRow(y), 0, W, mDepth);
        }
    }
}

void ConvertPlan::RunYuv(uint32_t y0, uint32_t y1) const
{
    const uint32_t W = mSrc.width;
    const rows::YuvCoeffs k = rows::CoeffsFor(mFmt.matrix);
    const rows::YuvLayout layout = YuvLayoutOf(mFmt);
    // Whole groups of pixels inside the line can go to the vector kernels.
    const uint32_t gp = mFmt.groupPixels, gb = mFmt.groupBytes;
    const uint32_t full = static_cast<uint32_t>(std::min<uint64_t>(W / gp, mRowBytes / gb)) * gp;
    // Whole lines of whole groups, without padding, can be decoded as one long line.
    // (The vector kernels then leave fewer pixels than a group of theirs to the plain one.)
    const uint32_t step = mFilter || W % gp != 0 || !mKernels[2] ? 1 : RowsAtOnce(1u << 22);
    std::vector<uint8_t> scratch(3 * size_t(W) + 3 * 64), line(mFilter ? 3 * size_t(W) : 0);
    const DestKind made = mFilter ? DestKind::RGB8 : mDest;
    const int d = rows::DestIndex(made);
    for (uint32_t y = y0; y < y1; y += step) {
        const uint32_t rowsNow = std::min(step, y1 - y), width = W * rowsNow;
        const uint32_t whole = rowsNow == 1 ? full : width;
        const uint8_t *src = SrcRow(y);
        uint8_t *out = mFilter ? line.data() : DstRow(y);
        uint32_t x = 0;
        for (const rows::Kernels *kn : mKernels) {
            if (!kn || !kn->yuv[static_cast<int>(layout)][d]) continue;
            const uint32_t n = (whole - x) / kn->group * kn->group;
            if (n) kn->yuv[static_cast<int>(layout)][d](src + size_t(x) / gp * gb, n, k, out + size_t(x) * rows::DestBytes(made));
            x += n;
        }
        if (x < width) {
            // The rest (x is a multiple of the group) through the plain decoder.
            const uint64_t at = uint64_t(x) / gp * gb;
            rows::PlainYuv(mFmt, k, src + at, mRowBytes * rowsNow - at, 0, width - x, scratch.data());
            Encode(Layout::C3, made, scratch.data(), out + size_t(x) * rows::DestBytes(made), 0, width - x, 8);
        }
        if (mFilter) {
            FilterLine(out, false);
            Encode(Layout::C3, mDest, out, DstRow(y), 0, W, 8);
        }
    }
}

void ConvertPlan::RunFilteredIdentity(uint32_t y0, uint32_t y1) const
{
    // An RGB-family type onto itself: filtered and written back in the source layout, alpha
    // kept.
    const uint32_t W = mSrc.width, ch = mFmt.channels;
    const bool wide = mFmt.pack == Pack::U16;
    const uint32_t maxv = (1u << mDepth) - 1;
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *src = SrcRow(y);
        uint8_t *out = DstRow(y);
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t k = 0; k < ch; ++k) {
                const size_t i = size_t(ch) * x + k;
                const uint32_t c = mFmt.bgr ? 2 - k : k;  // the channel's colour, for k < 3
                if (!wide) {
                    out[i] = k == 3 ? src[i] : static_cast<uint8_t>(mLut[c][src[i]]);
                } else {
                    const uint32_t v = std::min<uint32_t>(Word(src + 2 * i), maxv);
                    PutWord(out + 2 * i, k == 3 ? Word(src + 2 * i) : mLut[c][v]);
                }
            }
    }
}

} // namespace tq_apputils
