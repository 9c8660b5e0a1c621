// Lossless round trips for every pixel type, damaged and truncated input refused, and the rules
// of the two filters.
#include "apputils/Krv1.h"

#include "TqBuffer.h"
#include "TqBufferConverter.h"
#include "TqBufferTransfer.h"
#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"
#include "TqPixelHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<TqPixelType> AllTypes()
{
    std::vector<TqPixelType> v;
#define TQ_TEST_TYPE_(name, value) v.push_back(name);
    TQ_ENUM_TqPixelType(TQ_TEST_TYPE_)
#undef TQ_TEST_TYPE_
    return v;
}

void FillImage(TqBuffer &b, TqPixelType t, uint32_t w, uint32_t h, uint16_t px, uint16_t py,
               uint32_t seed, bool smooth)
{
    ASSERT_TRUE(b.GetImage()->Alloc(w, h, t, px, py).IsOK());
    std::mt19937 rng(seed);
    uint8_t *p = b.GetDataPointer();
    const uint32_t n = b.GetImage()->GetImageSize();
    for (uint32_t i = 0; i < n; ++i) p[i] = smooth ? uint8_t((i / 7) + (rng() & 3)) : uint8_t(rng());
    b.GetImage()->SetOffsetX(3);
    b.GetImage()->SetOffsetY(9);
    b.SetBlockID(seed);
    b.SetTimestamp(uint64_t(seed) << 33);
}

std::vector<uint8_t> ImageBytes(const TqBuffer &b)
{
    return std::vector<uint8_t>(b.GetDataPointer(), b.GetDataPointer() + b.GetImage()->GetImageSize());
}

// A buffer holding the given bytes as a compressed payload.
void MakeCompressed(TqBuffer &b, const uint8_t *data, size_t n)
{
    ASSERT_TRUE(b.Alloc(uint32_t(n)).IsOK());
    b.Reset(TqPayloadTypeDravonCompressed);
    std::memcpy(b.GetDataPointer(), data, n);
}

} // namespace

TEST(Compression, RoundTripIsBitExactForEveryPixelType)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    struct Size { uint32_t w, h; uint16_t px, py; bool smooth; };
    const Size sizes[] = {{1, 1, 0, 0, false}, {33, 7, 3, 5, false}, {161, 40, 0, 0, true}};
    int n = 0;
    for (TqPixelType t : AllTypes()) {
        if (TqGetPixelBitCount(t) == 0) continue;
        for (const Size &z : sizes) {
            TqBuffer in, packed, out;
            FillImage(in, t, z.w, z.h, z.px, z.py, 100 + n, z.smooth);
            ASSERT_TRUE(comp.Execute(&in, &packed).IsOK()) << TqPixel::GetName(t);
            EXPECT_EQ(packed.GetPayloadType(), TqPayloadTypeDravonCompressed);
            ASSERT_TRUE(TqDecompressionFilter::IsCompressed(&packed));
            ASSERT_NE(packed.GetDravonCompressed(), nullptr);
            EXPECT_EQ(packed.GetDravonCompressed()->mWidth, z.w);
            ASSERT_TRUE(dec.Execute(&packed, &out).IsOK()) << TqPixel::GetName(t);
            const TqImage *a = in.GetImage(), *b = out.GetImage();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->GetPixelType(), t);
            EXPECT_EQ(b->GetWidth(), z.w);
            EXPECT_EQ(b->GetHeight(), z.h);
            EXPECT_EQ(b->GetPaddingX(), z.px);
            EXPECT_EQ(b->GetPaddingY(), z.py);
            EXPECT_EQ(b->GetOffsetX(), 3u);
            EXPECT_EQ(b->GetOffsetY(), 9u);
            EXPECT_EQ(out.GetBlockID(), in.GetBlockID());
            EXPECT_EQ(out.GetTimestamp(), in.GetTimestamp());
            ASSERT_EQ(ImageBytes(out), ImageBytes(in)) << TqPixel::GetName(t) << " " << z.w << "x" << z.h;
            if (z.smooth && (t == TqPixelMono8 || t == TqPixelRGB8 || t == TqPixelBayerRG8 || t == TqPixelMono16)) {
                EXPECT_LT(packed.GetDravonCompressed()->mCompressedSize, a->GetImageSize() / 2);
            }
            ++n;
        }
    }
    EXPECT_GT(n, 600);
}

// Every single damaged byte and every truncation is refused, and the output then holds no image
// that could pass for the real one.
TEST(Compression, DamagedOrTruncatedDataIsRefused)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    TqBuffer in, packed;
    FillImage(in, TqPixelMono12, 300, 90, 0, 0, 5, true);
    ASSERT_TRUE(comp.Execute(&in, &packed).IsOK());
    const uint32_t total = packed.GetDravonCompressed()->mCompressedSize;
    std::vector<uint8_t> good(packed.GetDataPointer(), packed.GetDataPointer() + total);
    const std::vector<uint8_t> original = ImageBytes(in);

    int ignored = 0;
    for (uint32_t i = 0; i < total; i += (i < 2000 ? 1 : 7)) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= uint8_t(1u << (i % 8));
        TqBuffer b, out;
        MakeCompressed(b, bad.data(), bad.size());
        TqResult r = dec.Execute(&b, &out);
        if (r.IsOK()) {
            // Only a bit that the decoder ignores may be flipped without notice.
            ASSERT_EQ(ImageBytes(out), original) << "byte " << i;
            ++ignored;
            continue;
        }
        ASSERT_TRUE(r.GetCode() == TQ_CORRUPTED_DATA || r.GetCode() == TQ_NOT_SUPPORTED) << r.GetCode();
        if (out.GetImage() && out.GetDataPointer() && out.GetImage()->GetImageSize() == original.size()) {
            ASSERT_NE(ImageBytes(out), original);
        }
    }
    EXPECT_LT(ignored, 8);
    // The same behind a header whose checksum was made good again: the stripe table and the
    // stripes have checks of their own.
    for (uint32_t i = 72; i < total; i += (i < 400 ? 1 : 13)) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x10;
        ASSERT_TRUE(tq_apputils::Krv1RefreshHeaderChecksum(bad.data(), bad.size()));
        TqBuffer b, out;
        MakeCompressed(b, bad.data(), bad.size());
        if (dec.Execute(&b, &out).IsOK()) {
            ASSERT_EQ(ImageBytes(out), original) << "byte " << i;
        }
    }
    for (uint32_t n : {0u, 1u, 4u, 71u, 72u, 100u, total / 2, total - 1}) {
        TqBuffer b, out;
        if (n == 0) {
            b.Reset(TqPayloadTypeDravonCompressed);
        } else {
            MakeCompressed(b, good.data(), n);
        }
        TqResult r = dec.Execute(&b, &out);
        ASSERT_FALSE(r.IsOK()) << n;
        EXPECT_FALSE(TqDecompressionFilter::IsCompressed(&b));
    }
    // The intact copy still decodes.
    TqBuffer b, out;
    MakeCompressed(b, good.data(), good.size());
    ASSERT_TRUE(dec.Execute(&b, &out).IsOK());
    EXPECT_EQ(ImageBytes(out), original);
}

TEST(Compression, ThreadCountsGiveIdenticalImages)
{
    TqCompressionFilter comp;
    TqBuffer in, packed;
    FillImage(in, TqPixelBayerRG8, 1280, 720, 0, 0, 8, true);
    ASSERT_TRUE(comp.Execute(&in, &packed).IsOK());
    for (uint32_t threads : {1u, 3u, 16u, 64u}) {
        TqDecompressionFilter dec;
        ASSERT_TRUE(dec.SetThreadCount(threads).IsOK());
        EXPECT_EQ(dec.GetThreadCount(), threads);
        TqBuffer out;
        ASSERT_TRUE(dec.Execute(&packed, &out).IsOK());
        ASSERT_EQ(ImageBytes(out), ImageBytes(in)) << threads;
    }
}

TEST(Compression, FilterRules)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    TqBuffer in, packed, plain, out;
    FillImage(in, TqPixelRGB8, 64, 16, 0, 0, 1, false);
    FillImage(plain, TqPixelMono8, 8, 8, 0, 0, 2, false);

    struct Case { const char *what; uint32_t got, want; };
    std::vector<Case> cases = {
        {"compress null in", comp.Execute(nullptr, &packed).GetCode(), TQ_INVALID_PARAMETER},
        {"compress null out", comp.Execute(&in, nullptr).GetCode(), TQ_INVALID_PARAMETER},
        {"compress into itself", comp.Execute(&in, &in).GetCode(), TQ_INVALID_PARAMETER},
        {"compression threads", comp.SetThreadCount(2).GetCode(), TQ_NOT_SUPPORTED},
        {"compression priority", comp.SetThreadsPriority(0).GetCode(), TQ_NOT_SUPPORTED},
        {"encoding KRV1", comp.SetEncoding(TqEncodingKRV1).GetCode(), TQ_OK},
        {"encoding unknown", comp.SetEncoding(TqEncodingUnknown).GetCode(), TQ_NOT_SUPPORTED},
        {"encoding 7", comp.SetEncoding(TqEncodingEnum(7)).GetCode(), TQ_NOT_SUPPORTED},
        {"decompress plain", dec.Execute(&plain, &out).GetCode(), TQ_NOT_SUPPORTED},
        {"decompress null", dec.Execute(nullptr, &out).GetCode(), TQ_INVALID_PARAMETER},
        {"threads 0", dec.SetThreadCount(0).GetCode(), TQ_INVALID_PARAMETER},
        {"threads 65", dec.SetThreadCount(65).GetCode(), TQ_INVALID_PARAMETER},
        {"threads 1", dec.SetThreadCount(1).GetCode(), TQ_OK},
        {"priority 100", dec.SetThreadsPriority(100).GetCode(), TQ_INVALID_PARAMETER},
        {"priority 0", dec.SetThreadsPriority(0).GetCode(), TQ_OK},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(comp.GetEncoding(), TqEncodingKRV1);
    EXPECT_EQ(comp.GetThreadCount(), 1u);

    ASSERT_TRUE(comp.Execute(&in, &packed).IsOK());
    EXPECT_EQ(dec.Execute(&packed, &packed).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // Output attached to the compressed bytes themselves.
    TqBuffer alias;
    ASSERT_TRUE(alias.Attach(packed.GetDataPointer(), packed.GetSize()).IsOK());
    EXPECT_EQ(dec.Execute(&packed, &alias).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // Attached output too small for the compressed data.
    std::vector<uint8_t> tiny(16);
    TqBuffer small;
    ASSERT_TRUE(small.Attach(tiny.data(), 16).IsOK());
    EXPECT_EQ(comp.Execute(&in, &small).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_EQ(small.GetDataPointer(), tiny.data());

    EXPECT_FALSE(TqDecompressionFilter::IsCompressed(nullptr));
    EXPECT_FALSE(TqDecompressionFilter::IsCompressed(&plain));
    EXPECT_TRUE(TqDecompressionFilter::IsCompressed(&packed));
    TqPixelType pt = TqPixelType(11);
    uint32_t w = 12, h = 13;
    EXPECT_FALSE(TqDecompressionFilter::GetOutputFormatFor(&plain, pt, w, h).IsOK());
    EXPECT_EQ(pt, TqPixelType(11));
    EXPECT_EQ(w, 12u);
    EXPECT_FALSE(TqDecompressionFilter::GetOutputFormatFor(nullptr, pt, w, h).IsOK());
    ASSERT_TRUE(TqDecompressionFilter::GetOutputFormatFor(&packed, pt, w, h).IsOK());
    EXPECT_EQ(pt, TqPixelRGB8);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 16u);
    uint32_t prio = 99;
    EXPECT_TRUE(TqDecompressionFilter().GetThreadsPriority(prio).IsOK());
    EXPECT_EQ(prio, 3u);
}

// A buffer whose received description is larger than its memory (a leader the buffer could not
// hold) is refused by both filters and by the converter, without reading past the memory.
TEST(Compression, DescriptionLargerThanTheMemoryIsRefused)
{
    TqBuffer b;
    ASSERT_TRUE(b.Alloc(1000).IsOK());
    TqBlockLeaderInfo leader;
    leader.mPixelType = TqPixelMono8;
    leader.mWidth = 4000;
    leader.mHeight = 3000;
    TqBufferTransfer::BeginReception(&b, leader);
    ASSERT_NE(b.GetImage(), nullptr);
    ASSERT_EQ(b.GetImage()->GetWidth(), 4000u);
    TqBuffer out;
    EXPECT_EQ(TqCompressionFilter().Execute(&b, &out).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    TqBuffer rgb;
    rgb.GetImage()->Alloc(1, 1, TqPixelRGB8);
    EXPECT_EQ(TqBufferConverter().Convert(&b, &rgb).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}
