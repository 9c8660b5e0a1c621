// Lossless round trips for every pixel type and of chunk data, damaged and truncated input
// refused, and the rules of the two filters.
#include "apputils/Krv1.h"

#include "TqBuffer.h"
#include "TqBufferConverter.h"
#include "TqBufferTransfer.h"
#include "TqChunkLayout.h"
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

using Chunk = std::pair<uint32_t, std::vector<uint8_t>>;

// An image as received with chunks appended: [image][main tag][data][ID][length]..., chunk data
// of any length (a device need not pad them).
void ReceiveWithChunks(TqBuffer &b, TqPixelType t, uint32_t w, uint32_t h, uint16_t px, uint16_t py,
                       const std::vector<Chunk> &chunks, uint32_t layout, uint32_t seed)
{
    const uint64_t image = TqPixel::GetImageSize(w, h, t, px, py);
    std::vector<uint8_t> payload(image + TQ_CHUNK_TAG_SIZE);
    std::mt19937 rng(seed);
    for (uint64_t i = 0; i < image; ++i) payload[i] = uint8_t(rng());
    TqWriteChunkTag(payload.data() + image, 0, uint32_t(image));
    for (const Chunk &c : chunks) {
        payload.insert(payload.end(), c.second.begin(), c.second.end());
        payload.resize(payload.size() + TQ_CHUNK_TAG_SIZE);
        TqWriteChunkTag(payload.data() + payload.size() - TQ_CHUNK_TAG_SIZE, c.first, uint32_t(c.second.size()));
    }
    ASSERT_TRUE(b.Alloc(uint32_t(payload.size() + 64)).IsOK());
    TqBlockLeaderInfo leader;
    leader.mPixelType = t;
    leader.mWidth = w;
    leader.mHeight = h;
    leader.mPaddingX = px;
    leader.mPaddingY = py;
    leader.mBlockID = seed;
    leader.mChunksAppended = true;
    leader.mPayloadSize = payload.size();
    ASSERT_TRUE(TqBufferTransfer::BeginReception(&b, leader).IsOK());
    ASSERT_TRUE(TqBufferTransfer::WritePayload(&b, 0, payload.data(), payload.size()).IsOK());
    TqBlockTrailerInfo trailer;
    trailer.mChunkLayoutID = layout;
    TqBlockReceptionInfo reception;
    reception.mAcquiredSize = uint32_t(payload.size());
    TqBufferTransfer::EndReception(&b, trailer, reception);
}

// The chunks of a buffer, first in memory first, and its layout ID.
std::vector<Chunk> ChunksOf(TqBuffer &b)
{
    std::vector<Chunk> v;
    for (uint32_t i = b.GetChunkCount(); i-- > 0;) {
        uint32_t id = 0;
        EXPECT_TRUE(b.GetChunkIDByIndex(i, id).IsOK());
        const uint8_t *p = b.GetChunkRawDataByIndex(i);
        const uint32_t n = b.GetChunkSizeByIndex(i);
        v.emplace_back(id, std::vector<uint8_t>(p, p + n));
    }
    return v;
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

// The chunks of the source travel in the compressed data and come back byte for byte, with their
// layout ID: from a received image (chunks of any length) and from one built with AddChunk. The
// compressed buffer reads them too; an image without chunks is written as version 1, and a
// destination that had chunks before keeps none of them.
TEST(Compression, ChunksComeBackByteForByte)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    const std::vector<Chunk> chunks = {
        {0x4B00, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {0x1234, {0xAA, 0xBB, 0xCC}},   // a length that is no multiple of 4
        {0x77, {}},
        {0xFFFFFFFF, std::vector<uint8_t>(1000, 0x5A)},
    };
    TqBuffer received, packed, out;
    ReceiveWithChunks(received, TqPixelMono16, 97, 31, 2, 6, chunks, 0xC0FFEE, 11);
    ASSERT_EQ(ChunksOf(received), chunks);
    ASSERT_TRUE(comp.Execute(&received, &packed).IsOK());
    EXPECT_EQ(packed.GetDataPointer()[4], tq_apputils::kKrv1VersionChunks);
    EXPECT_EQ(ChunksOf(packed), chunks);
    EXPECT_EQ(packed.GetChunkLayoutID(), 0xC0FFEEu);
    ASSERT_TRUE(dec.Execute(&packed, &out).IsOK());
    EXPECT_EQ(ImageBytes(out), ImageBytes(received));
    EXPECT_EQ(ChunksOf(out), chunks);
    EXPECT_EQ(out.GetChunkLayoutID(), 0xC0FFEEu);
    EXPECT_EQ(out.GetPayloadSize(), received.GetPayloadSize());
    EXPECT_EQ(0, std::memcmp(out.GetDataPointer(), received.GetDataPointer(), received.GetPayloadSize()));

    // Built with AddChunk into the image's chunk area (chunks padded to 4 bytes as built).
    TqBuffer built;
    ASSERT_TRUE(built.GetImage()->Alloc(40, 8, TqPixelRGB8, 0, 0, 256).IsOK());
    built.SetChunkLayoutID(7);
    ASSERT_TRUE(built.AddChunk(0x10, chunks[0].second.data(), 16).IsOK());
    ASSERT_TRUE(built.AddChunk(0x11, chunks[1].second.data(), 3).IsOK());
    const std::vector<Chunk> want = ChunksOf(built);
    ASSERT_EQ(want.size(), 2u);
    ASSERT_TRUE(comp.Execute(&built, &packed).IsOK());
    ASSERT_TRUE(dec.Execute(&packed, &out).IsOK());
    EXPECT_EQ(ChunksOf(out), want);
    EXPECT_EQ(out.GetChunkLayoutID(), 7u);
    EXPECT_EQ(ImageBytes(out), ImageBytes(built));

    // Without chunks: version 1, and the destination's earlier chunks are gone.
    TqBuffer plain;
    FillImage(plain, TqPixelRGB8, 40, 8, 0, 0, 3, false);
    ASSERT_TRUE(comp.Execute(&plain, &packed).IsOK());
    EXPECT_EQ(packed.GetDataPointer()[4], tq_apputils::kKrv1Version);
    EXPECT_EQ(packed.GetChunkCount(), 0u);
    ASSERT_TRUE(dec.Execute(&packed, &out).IsOK());
    EXPECT_FALSE(out.HasChunks());
    EXPECT_EQ(out.GetChunkCount(), 0u);
    EXPECT_EQ(ImageBytes(out), ImageBytes(plain));
}

// Version 2 keeps the version 1 header checksum, so that a reader of version 1 gets as far as
// the version and refuses it as unknown; unknown versions and flags are refused the same way.
TEST(Compression, UnknownVersionsAndFlagsAreRefusedCleanly)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    TqBuffer in, packed;
    ReceiveWithChunks(in, TqPixelMono8, 16, 4, 0, 0, {{1, {1, 2, 3, 4}}}, 0, 1);
    ASSERT_TRUE(comp.Execute(&in, &packed).IsOK());
    const uint32_t total = packed.GetDravonCompressed()->mCompressedSize;
    const std::vector<uint8_t> good(packed.GetDataPointer(), packed.GetDataPointer() + total);
    std::vector<uint8_t> same = good;
    ASSERT_TRUE(tq_apputils::Krv1RefreshHeaderChecksum(same.data(), same.size()));
    EXPECT_EQ(same, good);
    struct Edit { const char *what; size_t at; uint8_t value; };
    for (const Edit &e : {Edit{"version 3", 4, 3}, Edit{"version 0", 4, 0}, Edit{"flag 2", 62, 3},
                          Edit{"flag 0x8000", 63, 0x80}}) {
        std::vector<uint8_t> bad = good;
        bad[e.at] = e.value;
        ASSERT_TRUE(tq_apputils::Krv1RefreshHeaderChecksum(bad.data(), bad.size()));
        TqBuffer b, out;
        MakeCompressed(b, bad.data(), bad.size());
        EXPECT_EQ(dec.Execute(&b, &out).GetCode(), uint32_t(TQ_NOT_SUPPORTED)) << e.what;
        EXPECT_FALSE(TqDecompressionFilter::IsCompressed(&b)) << e.what;
    }
    // Version 1 with a chunk section: the section is not read, and the data is too long for
    // nothing; a version 1 reader never looked at the flag bytes.
    std::vector<uint8_t> v1 = good;
    v1[4] = 1;
    ASSERT_TRUE(tq_apputils::Krv1RefreshHeaderChecksum(v1.data(), v1.size()));
    TqBuffer b, out;
    MakeCompressed(b, v1.data(), v1.size());
    ASSERT_TRUE(dec.Execute(&b, &out).IsOK());
    EXPECT_EQ(ImageBytes(out), ImageBytes(in));
    EXPECT_EQ(out.GetChunkCount(), 0u);
}

// Every single damaged byte and every truncation is refused, and the output then holds no image
// (and no chunks) that could pass for the real ones.
TEST(Compression, DamagedOrTruncatedDataIsRefused)
{
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    TqBuffer in, packed;
    ReceiveWithChunks(in, TqPixelMono12, 300, 90, 0, 0, {{0x4B00, std::vector<uint8_t>(24, 9)}, {5, {1, 2, 3}}}, 3, 5);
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
        ASSERT_EQ(out.GetChunkCount(), 0u) << "byte " << i;
    }
    EXPECT_LT(ignored, 8);
    // The same behind a header whose checksum was made good again: the stripe table and the
    // stripes have checks of their own.
    for (uint32_t i = 72; i < total; i += (i < 400 || i > total - 80 ? 1 : 13)) {
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x10;
        ASSERT_TRUE(tq_apputils::Krv1RefreshHeaderChecksum(bad.data(), bad.size()));
        TqBuffer b, out;
        MakeCompressed(b, bad.data(), bad.size());
        if (dec.Execute(&b, &out).IsOK()) {
            ASSERT_EQ(ImageBytes(out), original) << "byte " << i;
            ASSERT_EQ(ChunksOf(out), ChunksOf(in)) << "byte " << i;
        }
    }
    // The chunk section's layout has checks of its own behind its checksum: a damaged count,
    // main tag or chunk length is refused; damaged chunk data, IDs or layout ID can only come
    // back as data.
    const uint32_t section = total - (16 + 8 + (24 + 8) + (3 + 8));
    enum Kind { Refused, Data, Layout };
    // From the section's start: checksum, layout ID, count, main tag, chunk 0 data, its ID, its
    // length, chunk 1 data, its ID, its length.
    const std::pair<uint32_t, Kind> parts[] = {{8, Refused}, {4, Layout}, {4, Refused}, {8, Refused},
                                               {24, Data}, {4, Data}, {4, Refused}, {3, Data}, {4, Data},
                                               {4, Refused}};
    uint32_t i = section;
    for (const auto &part : parts) {
        for (uint32_t end = i + part.first; i < end; ++i) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= 0x10;
            if (i >= section + 8) {
                ASSERT_TRUE(tq_apputils::Krv1RefreshChunkChecksum(bad.data(), bad.size()));
            }
            TqBuffer b, out;
            MakeCompressed(b, bad.data(), bad.size());
            TqResult r = dec.Execute(&b, &out);
            if (part.second == Refused) {
                ASSERT_EQ(r.GetCode(), uint32_t(TQ_CORRUPTED_DATA)) << "byte " << i;
                ASSERT_EQ(out.GetChunkCount(), 0u);
                continue;
            }
            ASSERT_TRUE(r.IsOK()) << "byte " << i;
            ASSERT_EQ(ImageBytes(out), original);
            if (part.second == Data) {
                ASSERT_NE(ChunksOf(out), ChunksOf(in)) << "byte " << i;
            } else {
                ASSERT_NE(out.GetChunkLayoutID(), 3u);
            }
        }
    }
    ASSERT_EQ(i, total);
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
