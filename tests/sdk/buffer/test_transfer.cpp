// The receiver's and sender's interfaces: a block laid out for sending, received into a second
// buffer packet by packet, reads back the same.
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqChunkData.h"
#include "TqImage.h"
#include "TqMemoryBlock.h"
#include "TqRawData.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Plays sender and receiver against each other through TqBufferTransfer. DescribeForSending turns
// a filled buffer into a leader, payload spans and a trailer; the receiving side goes through
// BeginReception, WritePayload or WritePart, and EndReception, in that order, and only after that
// are chunks and metadata read back. Concatenate and Receive stand in for the transport between
// them. The remaining cases cover leaders and offsets that do not fit, views onto replaced memory,
// the deletion hook, and areas that keep memory alive for a receiving thread.
std::vector<uint8_t> Concatenate(const TqBlockSendLayout &aLayout)
{
    std::vector<uint8_t> bytes;
    for (const TqPayloadSpan &span : aLayout.mSpans)
        bytes.insert(bytes.end(), span.mData, span.mData + span.mLength);
    return bytes;
}

// Sends the bytes in packets of aPacket bytes.
void Receive(TqBuffer &aBuffer, const std::vector<uint8_t> &aBytes, size_t aPacket)
{
    for (size_t at = 0; at < aBytes.size(); at += aPacket)
    {
        // The last packet may be shorter: 292 bytes in packets of 100 go out as 100, 100 and 92.
        const size_t n = std::min(aPacket, aBytes.size() - at);
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // later checks still run.
        ASSERT_TRUE(TqBufferTransfer::WritePayload(&aBuffer, at, aBytes.data() + at, n).IsOK());
    }
}
}

TEST(Transfer, ImageWithChunksRoundTrip)
{
    // Runs once with the chunks behind the image in the same memory and once with them in their
    // own area. Both must produce the same payload, so the expectations below do not depend on the
    // flag.
    for (bool separateChunkArea : {false, true})
    {
        TqBuffer sent;
        TqImage *image = sent.GetImage();
        ASSERT_TRUE(image->Alloc(32, 8, TqPixelMono8, 0, 0, separateChunkArea ? 0 : 64).IsOK());
        if (separateChunkArea)
        {
            ASSERT_TRUE(sent.AllocChunk(64).IsOK());
        }
        // Since 7 is odd, the 256 image bytes take every value exactly once, so a byte that
        // arrives at a wrong offset shows up in the comparison.
        for (uint32_t i = 0; i < image->GetImageSize(); ++i)
            sent.GetDataPointer()[i] = uint8_t(i * 7);
        sent.SetBlockID(42);
        sent.SetTimestamp(1234);
        sent.SetChunkLayoutID(5);
        const uint8_t c1[4] = {1, 2, 3, 4};
        const uint8_t c2[8] = {5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(sent.AddChunk(0x1001, c1, 4).IsOK());
        ASSERT_TRUE(sent.AddChunk(0x1002, c2, 8).IsOK());

        TqBlockSendLayout layout;
        ASSERT_TRUE(TqBufferTransfer::DescribeForSending(&sent, layout).IsOK());
        EXPECT_TRUE(layout.mLeader.mChunksAppended);
        EXPECT_EQ(layout.mLeader.mWidth, 32u);
        EXPECT_EQ(layout.mLeader.mPixelType, TqPixelMono8);
        EXPECT_EQ(layout.mTrailer.mChunkLayoutID, 5u);
        // 256 image bytes, the main chunk's tag of 8, then 4 + 8 and 8 + 8 for the two chunks: 292
        // in all.
        EXPECT_EQ(layout.mPayloadLength, 256u + 8u + 12u + 16u);
        EXPECT_EQ(layout.mPayloadLength, sent.GetPayloadSize());
        // Joining the spans hides whether the sender's data lies in one piece of memory or two;
        // the receiver sees one continuous payload.
        const std::vector<uint8_t> bytes = Concatenate(layout);

        TqBuffer received;
        // The receiver may have more room than the payload needs. The sizes read back at the end
        // must follow the 292 bytes received, not the 1000 allocated.
        ASSERT_TRUE(received.Alloc(1000).IsOK());
        TqBlockLeaderInfo leader = layout.mLeader;
        ASSERT_TRUE(TqBufferTransfer::BeginReception(&received, leader).IsOK());
        Receive(received, bytes, 100);
        TqBlockReceptionInfo reception;
        reception.mLostPackets = 2;
        // One entry is a range with both ends included, so packets 3 and 4 make a single entry.
        // That is why the count read back is 1 while two packets are lost.
        reception.mMissingPacketIds = {{3, 4}};
        reception.mReceptionTime = 99;
        TqBufferTransfer::EndReception(&received, layout.mTrailer, reception);

        EXPECT_EQ(received.GetBlockID(), 42u);
        EXPECT_EQ(received.GetTimestamp(), 1234u);
        EXPECT_EQ(received.GetReceptionTime(), 99u);
        EXPECT_EQ(received.GetLostPacketCount(), 2u);
        uint32_t count = 0, low = 0, high = 0;
        received.GetMissingPacketIdsCount(count);
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(received.GetMissingPacketIds(0, low, high).IsOK());
        EXPECT_EQ(low, 3u);
        EXPECT_EQ(high, 4u);
        EXPECT_TRUE(received.IsHeaderValid());
        EXPECT_TRUE(received.IsTrailerValid());
        // The receiving buffer was only given memory. Its image geometry comes from the leader
        // passed to BeginReception.
        ASSERT_NE(received.GetImage(), nullptr);
        EXPECT_EQ(received.GetImage()->GetWidth(), 32u);
        EXPECT_EQ(std::memcmp(received.GetDataPointer(), sent.GetDataPointer(), 256), 0);
        EXPECT_TRUE(received.HasChunks());
        ASSERT_EQ(received.GetChunkCount(), 2u);
        EXPECT_EQ(received.GetChunkLayoutID(), 5u);
        EXPECT_EQ(received.GetChunkSizeByID(0x1002), 8u);
        EXPECT_EQ(std::memcmp(received.GetChunkRawDataByID(0x1002), c2, 8), 0);
        EXPECT_EQ(std::memcmp(received.GetChunkRawDataByID(0x1001), c1, 4), 0);
        // Image, main tag and chunks together, so the received buffer reports the same payload
        // length as the sender's layout.
        EXPECT_EQ(received.GetPayloadSize(), layout.mPayloadLength);
    }
}

TEST(Transfer, ReceptionIsBoundsChecked)
{
    TqBuffer buffer;
    ASSERT_TRUE(buffer.Alloc(100).IsOK());
    TqBlockLeaderInfo leader;
    leader.mPixelType = TqPixelMono8;
    leader.mWidth = 20;
    leader.mHeight = 10;
    EXPECT_EQ(TqBufferTransfer::BeginReception(&buffer, leader).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    // The refused leader still leaves the needed size, 20 * 10 = 200, in the buffer, so the caller
    // can learn how much to allocate.
    EXPECT_EQ(buffer.GetRequiredSize(), 200u);
    uint8_t data[16] = {};
    // 90 + 16 = 106 goes past the 100 bytes. The write at 84 further down ends exactly at 100 and
    // is accepted.
    EXPECT_EQ(TqBufferTransfer::WritePayload(&buffer, 90, data, 16).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    // Offset plus length would wrap around to 15 in 64 bits and look as if it fitted, so the
    // bounds check has to hold without relying on that sum.
    EXPECT_EQ(TqBufferTransfer::WritePayload(&buffer, UINT64_MAX, data, 16).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_TRUE(TqBufferTransfer::WritePayload(&buffer, 84, data, 16).IsOK());
    // This buffer has no parts, so the part index is refused even though the single byte would
    // fit.
    EXPECT_EQ(TqBufferTransfer::WritePart(&buffer, 0, 0, data, 1).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    // Garbage chunks in a received payload: parsing stops without reading past the payload.
    TqBlockLeaderInfo raw;
    raw.mPayloadType = TqPayloadTypeRawData;
    raw.mPayloadSize = 100;
    raw.mChunksAppended = true;
    ASSERT_TRUE(TqBufferTransfer::BeginReception(&buffer, raw).IsOK());
    // Read from the end, the last 8 bytes form a tag whose length is 0xFFFFFFFF, far more than the
    // 92 bytes before it, so no chunk is accepted.
    std::vector<uint8_t> garbage(100, 0xFF);
    ASSERT_TRUE(TqBufferTransfer::WritePayload(&buffer, 0, garbage.data(), garbage.size()).IsOK());
    TqBufferTransfer::EndReception(&buffer, TqBlockTrailerInfo(), TqBlockReceptionInfo());
    EXPECT_EQ(buffer.GetChunkCount(), 0u);
    // Chunks that cannot be parsed do not discard the payload: the raw data keeps its full 100
    // bytes.
    EXPECT_EQ(buffer.GetRawData()->GetPayloadLength(), 100u);
}

TEST(Transfer, MultiPartRoundTrip)
{
    TqBuffer sent(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *c = sent.GetMultiPartContainer();
    ASSERT_TRUE(c->AddImagePart(TqMultiPart2DImage, 4, 4, TqPixelMono8).IsOK());
    ASSERT_TRUE(c->AddJPEGPart(TqMultiPartJPEGImage, 64, 1, 1000, 0).IsOK());
    ASSERT_TRUE(c->SetPartIDs(1, 7, 8, 9).IsOK());
    ASSERT_TRUE(c->AllocAllParts().IsOK());
    // The JPEG part keeps its 64 bytes of memory, but only the first 10 count as data. They are
    // also the only ones filled below and sent in the second span.
    ASSERT_TRUE(c->SetPartFinalLength(1, 10).IsOK());
    std::memset(c->GetPart(0)->GetDataPointer(), 0x11, 16);
    std::memset(c->GetPart(1)->GetDataPointer(), 0x22, 10);

    TqBlockSendLayout layout;
    ASSERT_TRUE(TqBufferTransfer::DescribeForSending(&sent, layout).IsOK());
    ASSERT_EQ(layout.mLeader.mParts.size(), 2u);
    ASSERT_EQ(layout.mSpans.size(), 2u);
    EXPECT_EQ(layout.mSpans[1].mLength, 10u);
    EXPECT_EQ(layout.mLeader.mParts[1].mSourceID, 7u);

    TqBuffer received;
    ASSERT_TRUE(received.Alloc(200).IsOK());
    ASSERT_TRUE(TqBufferTransfer::BeginReception(&received, layout.mLeader).IsOK());
    // Offsets passed to WritePart are relative to the part, so each span starts at 0 whatever its
    // place in the buffer.
    for (const TqPayloadSpan &span : layout.mSpans)
        ASSERT_TRUE(TqBufferTransfer::WritePart(&received, span.mPartIndex, 0, span.mData, span.mLength).IsOK());
    // Offset 5 plus 100 bytes runs past the 64 declared for part 1. The write must fail instead of
    // running beyond the part.
    EXPECT_EQ(TqBufferTransfer::WritePart(&received, 1, 5, layout.mSpans[1].mData, 100).GetCode(),
              uint32_t(TQ_BUFFER_TOO_SMALL));
    TqBufferTransfer::EndReception(&received, layout.mTrailer, TqBlockReceptionInfo());
    ITqMultiPartContainer *r = received.GetMultiPartContainer();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPartCount(), 2u);
    EXPECT_EQ(r->GetPart(0)->GetImage()->GetWidth(), 4u);
    EXPECT_EQ(r->GetPart(0)->GetDataPointer()[15], 0x11);
    EXPECT_EQ(r->GetPart(1)->GetJPEG()->GetDataSize(), 10u);
    // Index 9 is the last of the 10 bytes sent, and index 15 above is the last of the 4 x 4 image,
    // so both ends are seen to have arrived.
    EXPECT_EQ(r->GetPart(1)->GetDataPointer()[9], 0x22);
    EXPECT_EQ(r->GetPart(1)->GetSourceID(), 7u);

    // A leader with more parts than a container holds, and absurd sizes: refused, no crash.
    TqBlockLeaderInfo hostile;
    hostile.mPayloadType = TqPayloadTypeMultiPart;
    for (int i = 0; i < 20; ++i)
    {
        TqMultiPartDescriptor d;
        d.mDataType = TqMultiPart2DImage;
        d.mWidth = 0xFFFFFFFFu;
        d.mHeight = 0xFFFFFFFFu;
        d.mPixelType = TqPixelRGBa16;
        d.mPartLength = UINT64_MAX;
        hostile.mParts.push_back(d);
    }
    EXPECT_FALSE(TqBufferTransfer::BeginReception(&received, hostile).IsOK());
    // The container held two parts before the refused leader. After the refusal not even one byte
    // may be written at offset 0, so no earlier part layout remains in use.
    EXPECT_EQ(TqBufferTransfer::WritePart(&received, 0, 0, layout.mSpans[0].mData, 1).GetCode(),
              uint32_t(TQ_BUFFER_TOO_SMALL));
}

TEST(Transfer, ChunksOfAnImageWhoseLeaderGivesNoPayloadLength)
{
    TqBuffer sent;
    ASSERT_TRUE(sent.GetImage()->Alloc(8, 2, TqPixelMono8, 0, 0, 32).IsOK());
    const uint8_t data[4] = {4, 3, 2, 1};
    ASSERT_TRUE(sent.AddChunk(0x99, data, 4).IsOK());
    TqBlockSendLayout layout;
    ASSERT_TRUE(TqBufferTransfer::DescribeForSending(&sent, layout).IsOK());
    const std::vector<uint8_t> bytes = Concatenate(layout);

    TqBuffer received;
    ASSERT_TRUE(received.Alloc(256).IsOK());
    TqBlockLeaderInfo leader = layout.mLeader;
    leader.mPayloadSize = 0;  // as a GigE Vision image leader: geometry only
    ASSERT_TRUE(TqBufferTransfer::BeginReception(&received, leader).IsOK());
    // The payload is 16 + 8 + 4 + 8 = 36 bytes, sent as five packets of 7 and one of 1. Packet
    // borders therefore fall inside tags and data, which must not matter for the result.
    Receive(received, bytes, 7);
    TqBlockReceptionInfo reception;
    // The leader gave no payload length, so the number of bytes acquired tells where the payload
    // ends. The chunk tags are found from that end, not from the end of the 256-byte buffer.
    reception.mAcquiredSize = uint32_t(bytes.size());
    TqBufferTransfer::EndReception(&received, layout.mTrailer, reception);
    ASSERT_EQ(received.GetChunkCount(), 1u);
    EXPECT_EQ(std::memcmp(received.GetChunkRawDataByID(0x99), data, 4), 0);
    EXPECT_EQ(received.GetPayloadSize(), bytes.size());
}

TEST(Transfer, PartChunksForgetMemoryThatWasReplaced)
{
    TqBuffer buffer(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *c = buffer.GetMultiPartContainer();
    ASSERT_TRUE(c->AddChunkPart(64, 1).IsOK());
    ASSERT_TRUE(c->AllocAllParts().IsOK());
    // This pointer is kept across the Alloc below. The chunk object stays usable after the memory
    // is replaced, but it has to notice the change and report no chunks instead of old addresses.
    ITqChunkData *chunks = c->GetPart(0)->GetChunkData();
    const uint8_t data[4] = {1, 1, 1, 1};
    ASSERT_TRUE(chunks->AddChunk(5, data, 4).IsOK());
    ASSERT_EQ(chunks->GetChunkCount(), 1u);
    ASSERT_TRUE(buffer.Alloc(8).IsOK());  // the part's share of the memory is gone
    EXPECT_EQ(chunks->GetChunkRawDataByIndex(0), nullptr);
    EXPECT_EQ(chunks->GetChunkCount(), 0u);
    EXPECT_EQ(c->GetPart(0)->GetDataPointer(), nullptr);
}

TEST(Transfer, DeletionHookRunsBeforeTheBufferGoes)
{
    struct Seen { TqBuffer *buffer = nullptr; uint32_t size = 0; int calls = 0; } seen;
    TqBuffer *buffer = new TqBuffer();
    ASSERT_TRUE(buffer->Alloc(32).IsOK());
    // The function captures nothing and receives its state through the context pointer, so that
    // object has to live until the buffer is deleted.
    TqBufferTransfer::SetDeletionHook(buffer, [](TqBuffer *aBuffer, void *aContext) {
        Seen *s = static_cast<Seen *>(aContext);
        s->buffer = aBuffer;
        s->size = aBuffer->GetSize();  // the buffer is still whole
        ++s->calls;
    }, &seen);
    TqBuffer *same = buffer;
    delete buffer;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.buffer, same);
    // The hook could still read the allocated 32 bytes as the buffer's size, so it ran before the
    // buffer gave up its memory.
    EXPECT_EQ(seen.size, 32u);

    TqBuffer cleared;
    TqBufferTransfer::SetDeletionHook(&cleared, [](TqBuffer *, void *aContext) { ++static_cast<Seen *>(aContext)->calls; }, &seen);
    TqBufferTransfer::SetDeletionHook(&cleared, nullptr, nullptr);
}

TEST(Transfer, ReceptionAreasHoldTheirMemory)
{
    TqBuffer *buffer = new TqBuffer();
    ASSERT_TRUE(buffer->Alloc(64).IsOK());
    // The area carries a reference to the memory in mHold besides the plain address and capacity.
    // The address is therefore valid as long as the area exists, even after the buffer is deleted.
    TqReceptionArea area = TqBufferTransfer::AcquireReceptionArea(buffer);
    ASSERT_EQ(area.mData, buffer->GetDataPointer());
    EXPECT_EQ(area.mCapacity, 64u);
    delete buffer;                 // a receiving thread may still finish its write
    // Writes the last of the 64 bytes after the buffer is gone; only the area's own reference
    // keeps this memory alive.
    area.mData[63] = 1;
    EXPECT_EQ(area.mHold.Data()[63], 1);

    // Memory attached inside a larger block: the area starts at the attached address.
    TqMemoryBlock *outer = TqMemoryBlock::Allocate(100);
    TqBuffer inner;
    ASSERT_TRUE(inner.Attach(outer->GetData() + 10, 50).IsOK());
    TqReceptionArea innerArea = TqBufferTransfer::AcquireReceptionArea(&inner);
    EXPECT_EQ(innerArea.mData, outer->GetData() + 10);
    // The capacity is the attached 50 bytes, not the 90 that remain in the outer block from offset
    // 10, so a receiver cannot write past what the buffer was given.
    EXPECT_EQ(innerArea.mCapacity, 50u);
    outer->Release();

    TqBuffer mp(TqPayloadTypeMultiPart);
    ITqMultiPartContainer *c = mp.GetMultiPartContainer();
    ASSERT_TRUE(c->AddJPEGPart(TqMultiPartJPEGImage, 20, 0, 0, 0).IsOK());
    ASSERT_TRUE(c->AddJPEGPart(TqMultiPartJPEGImage, 20, 0, 0, 0).IsOK());
    ASSERT_TRUE(c->AllocAllParts().IsOK());
    TqReceptionArea part = TqBufferTransfer::AcquirePartArea(&mp, 1);
    EXPECT_EQ(part.mData, c->GetPart(1)->GetDataPointer());
    // The second part starts at offset 24 because of the 8-byte boundary, but its capacity is the
    // declared 20 bytes.
    EXPECT_EQ(part.mCapacity, 20u);
    // Two parts give indices 0 and 1. An index outside them returns an area without an address, so
    // callers must check mData before writing.
    EXPECT_EQ(TqBufferTransfer::AcquirePartArea(&mp, 2).mData, nullptr);
}
