// Memory blocks: reference counting, the address registry and external memory.
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqMemoryBlock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
// Exercises the lifetime of TqMemoryBlock objects and how TqBuffer shares them. A block starts
// with one reference, can be looked up by an address inside it, and goes away with the last
// Release. Buffers that attach to a known block take a reference of their own, so creator and
// buffer may let go in either order. For external memory the end of the block is seen through
// CountRelease, which counts into the integer passed as its context.
int gReleased = 0;
void CountRelease(void *aContext)
{
    ++gReleased;
    ++*static_cast<int *>(aContext);
}
}

TEST(MemoryBlock, AllocateIsZeroFilledAndCounted)
{
    const uint64_t before = TqMemoryBlock::GetLiveCount();
    TqMemoryBlock *block = TqMemoryBlock::Allocate(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TqMemoryBlock::GetLiveCount(), before + 1);
    for (uint64_t i = 0; i < block->GetSize(); ++i)
        ASSERT_EQ(block->GetData()[i], 0);
    // The extra reference is taken and given back, so the block stays alive with the one from
    // Allocate. The next Release is the last, and the live count falls back to its starting value.
    block->AddRef();
    block->Release();
    EXPECT_EQ(TqMemoryBlock::GetLiveCount(), before + 1);
    block->Release();
    EXPECT_EQ(TqMemoryBlock::GetLiveCount(), before);
    // A request for 2^50 bytes is answered with a null pointer, so callers have to check the
    // result.
    EXPECT_EQ(TqMemoryBlock::Allocate(uint64_t(1) << 50), nullptr);
}

TEST(MemoryBlock, AcquireContainingFindsTheBlockAndBoundsIt)
{
    TqMemoryBlock *block = TqMemoryBlock::Allocate(64);
    uint64_t available = 0;
    struct Case { uint64_t offset; uint64_t length; bool found; uint64_t available; };
    // On success the available size runs from the address to the block's end: offset 10 gives 64 -
    // 10 = 54. On failure it is 0. At offset 63 one byte fits and two do not, and offset 64 is
    // outside the block even for length 0.
    const Case cases[] = {{0, 0, true, 64}, {10, 0, true, 54}, {63, 1, true, 1}, {63, 2, false, 0},
                          {64, 0, false, 0}, {0, 64, true, 64}, {0, 65, false, 0}};
    for (const Case &c : cases)
    {
        TqMemoryBlock *found = TqMemoryBlock::AcquireContaining(block->GetData() + c.offset, available, c.length);
        EXPECT_EQ(found != nullptr, c.found) << c.offset << " " << c.length;
        EXPECT_EQ(available, c.available) << c.offset << " " << c.length;
        if (found != nullptr)
        {
            EXPECT_EQ(found, block);
            // A successful lookup adds a reference. Without this Release the block would survive
            // the final one below and still be found.
            found->Release();
        }
    }
    EXPECT_EQ(TqMemoryBlock::AcquireContaining(nullptr, available), nullptr);
    // The address is saved first, since the block may not be touched after its last reference is
    // gone. The lookup below uses it only as a value.
    uint8_t *data = block->GetData();
    block->Release();
    // A released block is no longer found.
    EXPECT_EQ(TqMemoryBlock::AcquireContaining(data, available), nullptr);
}

TEST(MemoryBlock, ExternalBlockCallsReleaseOnceAtTheLastReference)
{
    std::vector<uint8_t> memory(256);
    int released = 0;
    TqMemoryBlock *block = TqMemoryBlock::CreateExternal(memory.data(), memory.size(), CountRelease, &released);
    ASSERT_NE(block, nullptr);
    {
        TqBuffer buffer;
        ASSERT_TRUE(buffer.Attach(memory.data(), 256).IsOK());
        block->Release();  // the buffer holds the block now
        EXPECT_EQ(released, 0);
        EXPECT_TRUE(buffer.IsAttached());
        // Detach gives back the attached address and drops the buffer's reference, the last one
        // here, so the callback runs at this point. A second Detach has nothing to return, and
        // destroying the buffer must not run the callback again.
        EXPECT_EQ(buffer.Detach(), memory.data());
        EXPECT_EQ(released, 1);
        EXPECT_EQ(buffer.Detach(), nullptr);
    }
    EXPECT_EQ(released, 1);
}

TEST(MemoryBlock, MemoryOutlivesTheBufferWhileReferenced)
{
    const uint64_t before = TqMemoryBlock::GetLiveCount();
    TqBuffer *buffer = new TqBuffer();
    ASSERT_TRUE(buffer->Alloc(1000).IsOK());
    uint8_t *data = buffer->GetDataPointer();
    uint64_t available = 0;
    TqMemoryBlock *held = TqMemoryBlock::AcquireContaining(data, available);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(available, 1000u);
    delete buffer;
    data[999] = 7;  // still valid: the reference keeps the block
    EXPECT_EQ(held->GetData()[999], 7);
    held->Release();
    EXPECT_EQ(TqMemoryBlock::GetLiveCount(), before);
}

TEST(MemoryBlock, AttachUsesNoMoreThanTheKnownMemory)
{
    TqMemoryBlock *block = TqMemoryBlock::Allocate(100);
    TqBuffer buffer;
    // The caller claims more than the block has: the buffer sees what really exists.
    ASSERT_TRUE(buffer.Attach(block->GetData() + 40, 1000).IsOK());
    // The attached address is 40 bytes into a block of 100, so 60 bytes are left of the 1000
    // claimed.
    EXPECT_EQ(buffer.GetSize(), 60u);
    // An image that needs more memory than is there is refused.
    TqImage *image = TqBuffer(TqPayloadTypeImage).GetImage();
    (void)image;
    TqBuffer imageBuffer;
    // 20 x 10 Mono8 pixels need 200 bytes and the block has 100. The refusal leaves the buffer
    // unattached, while 10 x 10 below fits exactly.
    EXPECT_EQ(imageBuffer.GetImage()->Attach(block->GetData(), 20, 10, TqPixelMono8).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_FALSE(imageBuffer.IsAttached());
    EXPECT_TRUE(imageBuffer.GetImage()->Attach(block->GetData(), 10, 10, TqPixelMono8).IsOK());
    block->Release();
}

TEST(MemoryBlock, ConcurrentAcquireAndRelease)
{
    TqMemoryBlock *block = TqMemoryBlock::Allocate(4096);
    uint8_t *data = block->GetData();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The threads capture the address and not the block pointer, because the block may already
        // be gone when they run. Each lookup gives either a block with a reference added or null.
        threads.emplace_back([data] {
            for (int i = 0; i < 2000; ++i)
            {
                uint64_t available = 0;
                TqMemoryBlock *b = TqMemoryBlock::AcquireContaining(data + 5, available);
                if (b != nullptr)
                {
                    b->GetData()[5] = 1;
                    b->Release();
                }
            }
        });
    }
    // Released before the joins on purpose: the last reference may then be dropped by any of the
    // threads, and later lookups must come back null.
    block->Release();
    for (std::thread &t : threads)
        t.join();
}
