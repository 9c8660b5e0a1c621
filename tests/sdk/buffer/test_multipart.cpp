// Multi-part containers: the writer's rules, part memory and the section views.
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
// Exercises multi-part buffers through ITqMultiPartContainer. Parts are first described, then
// given memory, either all in one block or one by one, and then read through section objects that
// offer an image, JPEG or chunk view according to the part's type. Validate succeeds only once
// there are parts and they have memory. The error codes checked along the way fix which mistakes
// the writer tells apart, and Code shortens those comparisons.
uint32_t Code(const TqResult &aResult) { return aResult.GetCode(); }
}

TEST(MultiPart, WriterRules)
{
    TqBuffer plain(TqPayloadTypeImage);
    TqBuffer buffer(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *c = buffer.GetMultiPartContainer();
    ASSERT_NE(c, nullptr);
    // With no parts added, there is nothing to allocate or validate, and both calls report a state
    // error.
    EXPECT_EQ(Code(c->AllocAllParts()), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(Code(c->Validate()), uint32_t(TQ_STATE_ERROR));

    // Each Add method accepts only data types of its own kind: a chunk type is no image part, and
    // a 2D image type is no JPEG part. An image part also needs a width other than zero.
    EXPECT_EQ(Code(c->AddImagePart(TqMultiPartChunkData, 8, 8, TqPixelMono8)), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(Code(c->AddImagePart(TqMultiPart2DImage, 0, 8, TqPixelMono8)), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(Code(c->AddJPEGPart(TqMultiPart2DImage, 100, 0, 0, 0)), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(c->AddImagePart(TqMultiPart2DImage, 8, 4, TqPixelMono8, 3, 7, 0).IsOK());
    ASSERT_TRUE(c->AddJPEGPart(TqMultiPartJPEGImage, 100, 5, 1000000, 9).IsOK());
    ASSERT_TRUE(c->AddChunkPart(64, 0x42).IsOK());
    // The same arguments were accepted for the first part. They fail now because a chunk part has
    // been added, so the chunk part has to come last.
    EXPECT_EQ(Code(c->AddImagePart(TqMultiPart2DImage, 8, 4, TqPixelMono8)), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(c->GetPartCount(), 3u);

    EXPECT_TRUE(c->SetPartIDs(0, 1, 2, 3).IsOK());
    EXPECT_TRUE(c->SetPartZoneInfo(0, 2, 0x80000000u).IsOK());
    // Part 2 exists but is the chunk part, which takes no source, purpose or region IDs, so the
    // error is about the format. Index 3 does not exist and gives a parameter error instead.
    EXPECT_EQ(Code(c->SetPartIDs(2, 1, 2, 3)), uint32_t(TQ_INVALID_DATA_FORMAT));
    EXPECT_EQ(Code(c->SetPartIDs(3, 1, 2, 3)), uint32_t(TQ_INVALID_PARAMETER));
    // An image part is shortened by its height, not by a byte length. The JPEG part takes a final
    // length up to the 100 bytes it was declared with, so 101 fails and 40 is accepted.
    EXPECT_EQ(Code(c->SetPartFinalLength(0, 10)), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(Code(c->SetPartFinalLength(1, 101)), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(c->SetPartFinalLength(1, 40).IsOK());
    // The final height may not exceed the declared 4 lines. Setting it to 2 shortens what counts
    // as filled, not the memory reserved.
    EXPECT_EQ(Code(c->SetPartFinalImageHeight(0, 5)), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(c->SetPartFinalImageHeight(0, 2).IsOK());
    EXPECT_EQ(Code(c->Validate()), uint32_t(TQ_STATE_ERROR));  // no memory yet

    ASSERT_TRUE(c->AllocAllParts().IsOK());
    EXPECT_TRUE(c->Validate().IsOK());
    ITqMultiPartSection *image = c->GetPart(0);
    ITqMultiPartSection *jpeg = c->GetPart(1);
    ITqMultiPartSection *chunk = c->GetPart(2);
    EXPECT_EQ(c->GetPart(3), nullptr);
    // Parts are laid out one after another, each on an 8-byte boundary.
    EXPECT_EQ(image->GetDataPointer(), buffer.GetDataPointer());
    EXPECT_EQ(jpeg->GetDataPointer(), buffer.GetDataPointer() + 32);
    // The JPEG part's 100 bytes are rounded up to 104 so that the next part starts on a multiple
    // of 8. The chunk part therefore begins at 32 + 104 = 136.
    EXPECT_EQ(chunk->GetDataPointer(), buffer.GetDataPointer() + 32 + 104);
    EXPECT_EQ(buffer.GetSize(), 32u + 104u + 64u);

    EXPECT_EQ(image->GetSize(), 32u);
    // The size keeps the declared 8 * 4 = 32 bytes, while the effective size follows the final
    // height: 8 * 2 = 16.
    EXPECT_EQ(image->GetEffectiveSize(), 16u);
    EXPECT_EQ(image->GetSourceID(), 1u);
    EXPECT_EQ(image->GetDataPurposeID(), 2u);
    EXPECT_EQ(image->GetRegionID(), 3u);
    EXPECT_EQ(image->GetAdditionalZones(), 2u);
    EXPECT_EQ(image->GetZoneDirectionMask(), 0x80000000u);
    ASSERT_NE(image->GetImage(), nullptr);
    EXPECT_EQ(image->GetJPEG(), nullptr);
    EXPECT_EQ(image->GetChunkData(), nullptr);
    EXPECT_EQ(image->GetImage()->GetHeight(), 2u);
    EXPECT_EQ(image->GetImage()->GetOffsetX(), 3u);
    EXPECT_EQ(image->GetImage()->GetImageSize(), 16u);

    ASSERT_NE(jpeg->GetJPEG(), nullptr);
    EXPECT_EQ(jpeg->GetImage(), nullptr);
    EXPECT_EQ(jpeg->GetJPEG()->GetFlag(), 5);
    EXPECT_EQ(jpeg->GetJPEG()->GetTimestampTickFrequency(), 1000000u);
    EXPECT_EQ(jpeg->GetJPEG()->GetDataFormat(), 9u);
    EXPECT_EQ(jpeg->GetJPEG()->GetDataSize(), 40u);
    EXPECT_EQ(jpeg->GetEffectiveSize(), 40u);

    ITqChunkData *chunks = chunk->GetChunkData();
    ASSERT_NE(chunks, nullptr);
    EXPECT_EQ(chunks->GetChunkLayoutID(), 0x42u);
    uint8_t data[8] = {9, 9, 9, 9, 8, 8, 8, 8};
    ASSERT_TRUE(chunks->AddChunk(1, data, 8).IsOK());
    EXPECT_EQ(chunks->GetChunkCount(), 1u);
    EXPECT_EQ(std::memcmp(chunks->GetChunkRawDataByID(1), data, 8), 0);
    // 8 data bytes plus the 8-byte tag. A chunk part has no main chunk, so no further tag is
    // counted.
    EXPECT_EQ(chunk->GetEffectiveSize(), 16u);

    // Stale section objects survive a writer reset.
    c->Reset();
    EXPECT_EQ(c->GetPartCount(), 0u);
    EXPECT_EQ(image->GetSize(), 0u);
    EXPECT_EQ(image->GetImage(), nullptr);

    // Writing on a buffer that is not multi-part.
    plain.Reset(TqPayloadTypeMultiPart);
    // The container pointer is fetched while the buffer is multi-part and used after the type has
    // changed. The calls must then fail with a code and must not act on the image buffer.
    ITqMultiPartContainer *other = plain.GetMultiPartContainer();
    plain.Reset(TqPayloadTypeImage);
    EXPECT_EQ(Code(other->AddChunkPart(10, 0)), uint32_t(TQ_NOT_SUPPORTED));
    EXPECT_EQ(Code(other->SetPartIDs(0, 0, 0, 0)), uint32_t(TQ_INVALID_DATA_FORMAT));
}

TEST(MultiPart, PartLimitAndOwnMemory)
{
    TqBuffer buffer(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *c = buffer.GetMultiPartContainer();
    for (uint32_t i = 0; i < TQ_MULTIPART_MAX_PARTS; ++i)
        ASSERT_TRUE(c->AddImagePart(TqMultiPart2DImage, 4, 4, TqPixelMono8).IsOK());
    EXPECT_EQ(Code(c->AddImagePart(TqMultiPart2DImage, 4, 4, TqPixelMono8)), uint32_t(TQ_ERR_OVERFLOW));
    // Here every part gets memory through its own AllocPart call instead of sharing the block that
    // AllocAllParts makes, and Validate accepts that as well.
    for (uint32_t i = 0; i < TQ_MULTIPART_MAX_PARTS; ++i)
        ASSERT_TRUE(c->AllocPart(i).IsOK());
    EXPECT_TRUE(c->Validate().IsOK());
    EXPECT_EQ(Code(c->AllocPart(TQ_MULTIPART_MAX_PARTS)), uint32_t(TQ_INVALID_PARAMETER));

    uint8_t small[8];
    uint8_t enough[16];
    // A 4 x 4 Mono8 part needs 16 bytes, so 8 are refused and exactly 16 are taken, replacing the
    // memory from AllocPart.
    EXPECT_EQ(Code(c->AttachPart(0, small, sizeof small)), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_TRUE(c->AttachPart(0, enough, sizeof enough).IsOK());
    EXPECT_EQ(c->GetPart(0)->GetDataPointer(), enough);
    EXPECT_EQ(Code(c->AttachPart(0, nullptr, 16)), uint32_t(TQ_INVALID_PARAMETER));
    // The container is still full, yet the answer is not TQ_ERR_OVERFLOW: impossible geometry is
    // reported ahead of the part limit.
    EXPECT_EQ(Code(c->AddImagePart(TqMultiPart2DImage, 100000, 100000, TqPixelRGBa16)), uint32_t(TQ_INVALID_PARAMETER));
}
