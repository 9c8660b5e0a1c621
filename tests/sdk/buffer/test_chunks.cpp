// Chunks: building, reading back, capacity, and the parser on hostile payloads.
#include "TqBuffer.h"
#include "TqChunkData.h"
#include "TqChunkLayout.h"
#include "TqImage.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// Exercises chunk storage in a buffer from both ends: chunks are added through TqBuffer or
// TqChunkData and read back by index and by ID, and TqParseChunks is run over the same memory. A
// chunk is stored as its data followed by an 8-byte tag, so the last chunk in memory is the first
// one found. The cases depend on where the chunks live: behind the image, in a separate chunk
// area, or alone in a chunk-only payload. Hand-built payloads then show what the parser keeps when
// lengths do not add up.
TEST(Chunks, BuildAndReadBack)
{
    TqBuffer buffer;
    TqImage *image = buffer.GetImage();
    // The image takes 16 * 4 = 64 bytes, and the last argument asks for 100 more bytes for chunks,
    // which is the capacity reported below.
    ASSERT_TRUE(image->Alloc(16, 4, TqPixelMono8, 0, 0, 100).IsOK());
    buffer.ResetChunks();
    buffer.SetChunkLayoutID(0xABCD);
    EXPECT_FALSE(buffer.HasChunks());
    const uint32_t capacity = buffer.GetChunkDataCapacity();
    EXPECT_EQ(capacity, 100u);

    std::vector<uint8_t> data(12);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    ASSERT_TRUE(buffer.AddChunk(1, data.data(), 4).IsOK());
    ASSERT_TRUE(buffer.AddChunk(2, data.data(), 8).IsOK());
    ASSERT_TRUE(buffer.AddChunk(3, data.data(), 12).IsOK());
    EXPECT_TRUE(buffer.HasChunks());
    EXPECT_EQ(buffer.GetChunkCount(), 3u);
    EXPECT_EQ(buffer.GetChunkLayoutID(), 0xABCDu);
    // The first 8 bytes are the tag that closes the image as the main chunk. Each chunk then costs
    // its data plus its own tag: 8 + 12 + 16 + 20 = 56.
    EXPECT_EQ(buffer.GetChunkDataSize(), 8u + (4 + 8) + (8 + 8) + (12 + 8));
    // The main chunk's tag is part of the data size but is not charged to the capacity, so only 48
    // bytes go: 100 - 48 = 52.
    EXPECT_EQ(buffer.GetChunkDataCapacity(), capacity - (4 + 8 + 8 + 8 + 12 + 8));

    // Index 0 is the chunk last in memory.
    const uint32_t expectedIDs[] = {3, 2, 1};
    const uint32_t expectedSizes[] = {12, 8, 4};
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint32_t id = 0;
        ASSERT_TRUE(buffer.GetChunkIDByIndex(i, id).IsOK());
        EXPECT_EQ(id, expectedIDs[i]);
        EXPECT_EQ(buffer.GetChunkSizeByIndex(i), expectedSizes[i]);
        EXPECT_EQ(buffer.GetChunkSizeByID(id), expectedSizes[i]);
        // All three chunks were filled from the start of the same array, so each one is compared
        // with a prefix of it.
        EXPECT_EQ(std::memcmp(buffer.GetChunkRawDataByIndex(i), data.data(), expectedSizes[i]), 0);
        EXPECT_EQ(buffer.GetChunkRawDataByID(id), buffer.GetChunkRawDataByIndex(i));
    }
    uint32_t id = 77;
    // Three chunks give indices 0 to 2. A failed lookup must leave the caller's variable alone,
    // hence the marker value 77.
    EXPECT_EQ(buffer.GetChunkIDByIndex(3, id).GetCode(), uint32_t(TQ_NOT_FOUND));
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(buffer.GetChunkSizeByIndex(99), 0u);
    EXPECT_EQ(buffer.GetChunkRawDataByID(42), nullptr);

    // The payload in memory is [image][main tag][chunks], readable by the parser.
    std::vector<TqChunkEntry> entries;
    uint32_t mainLength = 0;
    // With the main chunk flag set, the image is reported through mainLength (16 * 4 = 64) and not
    // as an entry, which leaves the three added chunks.
    EXPECT_TRUE(TqParseChunks(buffer.GetDataPointer(), buffer.GetPayloadSize(), true, entries, &mainLength));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(mainLength, 64u);

    // Odd lengths are padded to a multiple of 4; no room gives TQ_BUFFER_TOO_SMALL.
    ASSERT_TRUE(buffer.AddChunk(9, data.data(), 2).IsOK());
    EXPECT_EQ(buffer.GetChunkSizeByID(9), 4u);
    EXPECT_EQ(buffer.AddChunk(10, data.data(), 200).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    // A null pointer is refused only when a length comes with it; an empty chunk needs no data and
    // is accepted.
    EXPECT_EQ(buffer.AddChunk(10, nullptr, 4).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(buffer.AddChunk(11, nullptr, 0).IsOK());
    buffer.ResetChunks();
    EXPECT_EQ(buffer.GetChunkCount(), 0u);
    EXPECT_FALSE(buffer.HasChunks());
}

TEST(Chunks, SeparateChunkAreaAndChunkOnlyPayloads)
{
    TqBuffer buffer;
    uint8_t image[64] = {};
    ASSERT_TRUE(buffer.GetImage()->Attach(image, 8, 8, TqPixelMono8).IsOK());
    uint8_t data[4] = {1, 2, 3, 4};
    // The attached 64 bytes are used up by the 8 x 8 image, so there is no room for a chunk until
    // a separate area is allocated.
    EXPECT_EQ(buffer.AddChunk(1, data, 4).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    ASSERT_TRUE(buffer.AllocChunk(32).IsOK());
    ASSERT_TRUE(buffer.AddChunk(1, data, 4).IsOK());
    EXPECT_EQ(buffer.GetChunkCount(), 1u);
    // Freeing the separate area also drops the chunks that were stored in it.
    buffer.FreeChunk();
    EXPECT_EQ(buffer.GetChunkCount(), 0u);

    TqBuffer chunkOnly(TqPayloadTypeChunkData);
    TqChunkData *chunks = chunkOnly.GetChunkData();
    // Exactly enough for two chunks of 4 data bytes and an 8-byte tag each: 2 * 12 = 24.
    ASSERT_TRUE(chunks->Alloc(24).IsOK());
    ASSERT_TRUE(chunks->AddChunk(5, data, 4).IsOK());
    ASSERT_TRUE(chunks->AddChunk(6, data, 4).IsOK());
    EXPECT_EQ(chunks->GetChunkDataSize(), 24u);  // no main chunk's tag
    EXPECT_EQ(chunks->GetChunkDataCapacity(), 0u);
    EXPECT_EQ(chunks->GetChunkDataPayloadLength(), 24u);
    EXPECT_EQ(chunks->GetChunkCount(), 2u);
    std::vector<TqChunkEntry> entries;
    EXPECT_TRUE(TqParseChunks(chunkOnly.GetDataPointer(), 24, false, entries));
    ASSERT_EQ(entries.size(), 2u);
    // The entries come out last chunk first, so ID 6, added second, is at the front.
    EXPECT_EQ(entries[0].mID, 6u);
}

TEST(ChunkParser, HostilePayloadsNeverReadOutOfBounds)
{
    // Appends a tag at the current end of the payload. The chunk's data must already be there,
    // because a tag describes the bytes in front of it.
    auto tag = [](std::vector<uint8_t> &out, uint32_t id, uint32_t length) {
        uint8_t t[8];
        TqWriteChunkTag(t, id, length);
        out.insert(out.end(), t, t + 8);
    };
    struct Case { const char *name; std::vector<uint8_t> payload; bool main; bool ok; size_t count; };
    std::vector<Case> cases;
    {
        // The tag claims 1000 bytes, but only 4 precede it.
        Case c{"length beyond the start", std::vector<uint8_t>(4), false, false, 0};
        tag(c.payload, 1, 1000);
        cases.push_back(c);
    }
    {
        Case c{"truncated tag", std::vector<uint8_t>(5), false, false, 0};
        cases.push_back(c);
    }
    {
        Case c{"length of 0xFFFFFFFF", {}, false, false, 0};
        tag(c.payload, 1, 0xFFFFFFFFu);
        cases.push_back(c);
    }
    {
        // The payload is 3 + 4 + 8 = 15 bytes. The last tag yields a good chunk at offset 3, and
        // the 3 bytes before it are too few for another tag. The parser then reports failure but
        // keeps the entry it already found.
        Case c{"one good chunk, then garbage", std::vector<uint8_t>(3, 0xEE), false, false, 1};
        c.payload.resize(c.payload.size() + 4);
        tag(c.payload, 7, 4);
        cases.push_back(c);
    }
    {
        // Laid out as 16 image bytes, the main tag, 4 data bytes with their tag, and a tag of
        // length 0: 44 bytes in all. The empty chunk still counts as an entry.
        Case c{"main chunk and two chunks", std::vector<uint8_t>(16), true, true, 2};
        tag(c.payload, 0, 16);
        c.payload.resize(c.payload.size() + 4);
        tag(c.payload, 1, 4);
        tag(c.payload, 2, 0);
        cases.push_back(c);
    }
    {
        Case c{"a lone chunk at the start is the main chunk", std::vector<uint8_t>(4), true, true, 0};
        tag(c.payload, 1, 4);
        cases.push_back(c);
    }
    {
        Case c{"empty", {}, false, true, 0};
        cases.push_back(c);
    }
    for (const Case &c : cases)
    {
        std::vector<TqChunkEntry> entries;
        // A copy of exactly the payload's size, so that a sanitizer sees any over-read.
        std::vector<uint8_t> exact(c.payload);
        // An empty payload is passed as a null pointer with size 0, which must parse successfully
        // with no entries.
        const bool ok = TqParseChunks(exact.empty() ? nullptr : exact.data(), exact.size(), c.main, entries);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(entries.size(), c.count) << c.name;
        for (const TqChunkEntry &e : entries)
            EXPECT_LE(e.mOffset + e.mLength, exact.size()) << c.name;
    }
}

TEST(Chunks, ReplacingTheMemoryDropsTheChunksKeptInIt)
{
    TqBuffer buffer;
    ASSERT_TRUE(buffer.GetImage()->Alloc(4, 4, TqPixelMono8, 0, 0, 32).IsOK());
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(buffer.AddChunk(1, data, 4).IsOK());
    uint8_t other[64] = {};
    // Chunk 1 lived behind the image in the old memory. Attaching other memory must make the
    // buffer forget it, or index 0 would still point into the former block.
    ASSERT_TRUE(buffer.Attach(other, sizeof other).IsOK());
    EXPECT_EQ(buffer.GetChunkCount(), 0u);
    EXPECT_FALSE(buffer.HasChunks());
    EXPECT_EQ(buffer.GetChunkRawDataByIndex(0), nullptr);
    // A separate chunk area keeps its chunks when the main memory changes.
    ASSERT_TRUE(buffer.AllocChunk(32).IsOK());
    ASSERT_TRUE(buffer.AddChunk(2, data, 4).IsOK());
    ASSERT_TRUE(buffer.Alloc(16).IsOK());
    EXPECT_EQ(buffer.GetChunkCount(), 1u);
}
