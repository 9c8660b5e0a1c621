// The buffer: memory states, description, typed parts and their layout.
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"
#include "TqChunkData.h"
#include "TqDravonCompressed.h"
#include "ITqH264AccessUnit.h"
#include "TqImage.h"
#include "TqRawData.h"

#include <gtest/gtest.h>

// Checks that each of these interfaces starts at the very address of the object behind it, so a
// pointer keeps its value when it is handled as the base type.
TEST(BufferLayout, DerivedToBaseCastsKeepTheAddress)
{
    TqBuffer buffer(TqPayloadTypeImage);
    // Both sides are turned into void pointers before they are compared. Comparing the typed
    // pointers would convert one to the other's type and so hide a shifted base.
    EXPECT_EQ(static_cast<void *>(static_cast<ITqChunkData *>(&buffer)), static_cast<void *>(&buffer));
    TqImage *image = buffer.GetImage();
    EXPECT_EQ(static_cast<void *>(static_cast<ITqImage *>(image)), static_cast<void *>(image));
    buffer.Reset(TqPayloadTypeChunkData);
    TqChunkData *chunks = buffer.GetChunkData();
    EXPECT_EQ(static_cast<void *>(static_cast<ITqChunkData *>(chunks)), static_cast<void *>(chunks));
    buffer.Reset(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *container = buffer.GetMultiPartContainer();
    ITqMultiPartContainerWriter *writer = container;
    ITqMultiPartContainerReader *reader = container;
    EXPECT_EQ(static_cast<void *>(writer), static_cast<void *>(container));
    EXPECT_EQ(static_cast<void *>(reader), static_cast<void *>(container));
    // The module tells the views apart at run time.
    ITqChunkData *asChunks = &buffer;
    // The buffer is itself an ITqChunkData, just like the TqChunkData part, so the static type
    // cannot tell them apart and the run-time type has to.
    EXPECT_NE(dynamic_cast<TqBuffer *>(asChunks), nullptr);
    EXPECT_EQ(dynamic_cast<TqChunkData *>(asChunks), nullptr);
}

// Walks one buffer through its states: empty, own memory, attached memory and empty again. Memory
// is either allocated or attached, not both, and each step relies on the state the one before
// left.
TEST(Buffer, MemoryStates)
{
    TqBuffer buffer;
    EXPECT_EQ(buffer.GetPayloadType(), TqPayloadTypeImage);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetDataPointer(), nullptr);
    EXPECT_FALSE(buffer.IsAllocated());
    EXPECT_FALSE(buffer.IsAttached());

    ASSERT_TRUE(buffer.Alloc(1000).IsOK());
    EXPECT_EQ(buffer.GetSize(), 1000u);
    EXPECT_TRUE(buffer.IsAllocated());
    EXPECT_NE(buffer.GetDataPointer(), nullptr);
    EXPECT_EQ(buffer.Detach(), nullptr);  // nothing attached: the memory stays
    EXPECT_EQ(buffer.GetSize(), 1000u);

    uint8_t external[64] = {};
    // Attaching replaces the 1000 bytes of own memory without a Free before it.
    ASSERT_TRUE(buffer.Attach(external, sizeof external).IsOK());
    EXPECT_FALSE(buffer.IsAllocated());
    EXPECT_TRUE(buffer.IsAttached());
    EXPECT_EQ(buffer.GetDataPointer(), external);
    buffer.Free();  // frees only memory of its own
    EXPECT_TRUE(buffer.IsAttached());
    // Detach hands the caller's pointer back and leaves the buffer empty.
    EXPECT_EQ(buffer.Detach(), external);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.Attach(nullptr, 10).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    // A size of zero is a valid request that succeeds but leaves no memory, so a successful Alloc
    // does not promise a data pointer.
    ASSERT_TRUE(buffer.Alloc(0).IsOK());
    EXPECT_FALSE(buffer.IsAllocated());
    EXPECT_EQ(buffer.GetDataPointer(), nullptr);
}

TEST(Buffer, ScalarsAndReset)
{
    TqBuffer buffer;
    buffer.SetID(UINT64_MAX);
    EXPECT_TRUE(buffer.SetBlockID(5).IsOK());
    EXPECT_TRUE(buffer.SetTimestamp(6).IsOK());
    EXPECT_TRUE(buffer.SetReceptionTime(7).IsOK());
    EXPECT_TRUE(buffer.SetDuration(8).IsOK());
    EXPECT_EQ(buffer.GetID(), UINT64_MAX);
    EXPECT_EQ(buffer.GetBlockID(), 5u);
    EXPECT_EQ(buffer.GetTimestamp(), 6u);
    EXPECT_EQ(buffer.GetReceptionTime(), 7u);
    EXPECT_EQ(buffer.GetDuration(), 8u);
    // The starting values are not zero, so the checks can tell a written result from an untouched
    // one: count has to become 0, while low keeps its 11 when the lookup fails.
    uint32_t count = 99, low = 11, high = 12;
    EXPECT_TRUE(buffer.GetMissingPacketIdsCount(count).IsOK());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer.GetMissingPacketIds(0, low, high).GetCode(), uint32_t(TQ_NOT_FOUND));
    EXPECT_EQ(low, 11u);

    ASSERT_TRUE(buffer.Alloc(64).IsOK());
    // The pointer is kept across the resets. Reset changes which part is handed out and clears the
    // fields, but the part itself stays at the same address, as the later comparison shows.
    TqImage *image = buffer.GetImage();
    ASSERT_TRUE(buffer.Reset(TqPayloadTypeRawData).IsOK());
    EXPECT_EQ(buffer.GetPayloadType(), TqPayloadTypeRawData);
    EXPECT_EQ(buffer.GetBlockID(), 0u);
    EXPECT_EQ(buffer.GetSize(), 64u);  // the memory stays
    EXPECT_EQ(buffer.GetImage(), nullptr);
    EXPECT_EQ(image->GetWidth(), 0u);  // a view handed out before is still an object
    buffer.Reset(TqPayloadTypeImage);
    EXPECT_EQ(buffer.GetImage(), image);
    buffer.Reset(TqPayloadType(0x12345));  // any value passes
    EXPECT_EQ(int32_t(buffer.GetPayloadType()), 0x12345);
}

TEST(Buffer, TypedPartsAnswerOnlyForTheirPayloadType)
{
    // The second field is the index of the one part expected in the arrays below, in their order;
    // -1 means that all six getters return null.
    struct Case { TqPayloadType type; int which; };
    const Case cases[] = {{TqPayloadTypeImage, 0}, {TqPayloadTypeRawData, 1}, {TqPayloadTypeChunkData, 2},
                          {TqPayloadTypeMultiPart, 3}, {TqPayloadTypeH264, 4}, {TqPayloadTypeDravonCompressed, 5},
                          {TqPayloadTypeUndefined, -1}, {TqPayloadTypeJPEG, -1}, {TqPayloadType(77), -1}};
    for (const Case &c : cases)
    {
        TqBuffer buffer(c.type);
        // The const reference selects the const overloads, which have to give the same answer as
        // the others.
        const TqBuffer &constant = buffer;
        const bool present[6] = {buffer.GetImage() != nullptr, buffer.GetRawData() != nullptr,
                                 buffer.GetChunkData() != nullptr, buffer.GetMultiPartContainer() != nullptr,
                                 buffer.GetH264AccessUnit() != nullptr, buffer.GetDravonCompressed() != nullptr};
        const bool constPresent[6] = {constant.GetImage() != nullptr, constant.GetRawData() != nullptr,
                                      constant.GetChunkData() != nullptr, constant.GetMultiPartContainer() != nullptr,
                                      constant.GetH264AccessUnit() != nullptr, constant.GetDravonCompressed() != nullptr};
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(present[i], i == c.which) << int(c.type) << " " << i;
            EXPECT_EQ(constPresent[i], i == c.which) << int(c.type) << " " << i;
        }
    }
}

TEST(Image, AllocDescribesTheGeometry)
{
    TqBuffer buffer;
    TqImage *image = buffer.GetImage();
    // The argument 2 pads each line to 642 bytes. The effective size leaves the padding out, and
    // without chunk data the required size is just the image size.
    ASSERT_TRUE(image->Alloc(640, 480, TqPixelMono8, 2, 0, 0).IsOK());
    EXPECT_EQ(image->GetImageSize(), 642u * 480u);
    EXPECT_EQ(image->GetEffectiveImageSize(), 640u * 480u);
    EXPECT_EQ(image->GetRequiredSize(), 642u * 480u);
    EXPECT_EQ(buffer.GetSize(), 642u * 480u);
    EXPECT_EQ(image->GetMaximumChunkLength(), 0u);
    EXPECT_EQ(image->GetBitsPerPixel(), 8u);
    EXPECT_TRUE(image->IsAllocated());
    EXPECT_EQ(image->GetBuffer(), &buffer);
    EXPECT_EQ(image->GetDataPointer(), buffer.GetDataPointer());

    ASSERT_TRUE(image->Alloc(10, 10, TqPixelRGB8, 0, 0, 64).IsOK());
    EXPECT_EQ(image->GetImageSize(), 300u);
    // Room for chunk data adds its 64 bytes and 8 more, which makes 372. With a chunk length of 0,
    // as above, the 8 are not added either.
    EXPECT_EQ(image->GetRequiredSize(), 300u + 8u + 64u);
    EXPECT_EQ(image->GetMaximumChunkLength(), 64u);

    ASSERT_TRUE(image->Alloc(7, 3, TqPixelMono12Packed).IsOK());
    // Every line is rounded up by itself: 84 bits take 11 bytes, so three lines take 33, while
    // rounding the whole image once would give 32.
    EXPECT_EQ(image->GetImageSize(), 11u * 3u);  // ceil(7 * 12 / 8) bytes a line

    // Larger than a buffer can hold: refused, nothing changes.
    EXPECT_EQ(image->Alloc(100000, 100000, TqPixelRGBa16).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(image->GetWidth(), 7u);

    image->SetOffsetX(3);
    image->SetOffsetY(4);
    image->SetEOFByLineCount();
    EXPECT_EQ(image->GetOffsetX(), 3u);
    EXPECT_EQ(image->GetOffsetY(), 4u);
    EXPECT_TRUE(image->IsEOFByLineCount());
    image->Free();
    EXPECT_FALSE(image->IsAllocated());
    EXPECT_EQ(image->GetDataPointer(), nullptr);
}

TEST(RawData, AllocAndAttach)
{
    TqBuffer buffer(TqPayloadTypeRawData);
    TqRawData *raw = buffer.GetRawData();
    ASSERT_TRUE(raw->Alloc(1024, 64).IsOK());
    EXPECT_EQ(raw->GetPayloadLength(), 1024u);
    EXPECT_EQ(buffer.GetSize(), 1024u + 8u + 64u);
    // The low 32 bits of this length are all zero, so cutting it to 32 bits would turn it into an
    // empty request instead of a refusal.
    EXPECT_EQ(raw->Alloc(uint64_t(1) << 40).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    uint8_t memory[32];
    // Attaching replaces the allocated memory, and the payload length follows the attached size.
    ASSERT_TRUE(raw->Attach(memory, 32).IsOK());
    EXPECT_EQ(raw->GetPayloadLength(), 32u);
    EXPECT_EQ(raw->Detach(), memory);
    raw->Free();
}
