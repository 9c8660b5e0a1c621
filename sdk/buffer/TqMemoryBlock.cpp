// Reference-counted memory blocks and the registry that finds a block by address.
#include "TqMemoryBlock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace
{
// Lets the plain long member be counted with atomic operations. The assertion stops the build on a
// platform where the two sizes differ.
inline std::atomic<long> &Refs(long &aValue)
{
    static_assert(sizeof(std::atomic<long>) == sizeof(long), "atomic long layout");
    return *reinterpret_cast<std::atomic<long> *>(&aValue);
}
}

struct TqMemoryRegistry
{
    std::mutex mMutex;
    // Blocks with memory, by start address. Blocks without memory are not registered.
    std::multimap<uintptr_t, TqMemoryBlock *> mBlocks;
    // Counts every block, including those without memory that never enter the map.
    std::atomic<uint64_t> mLive{0};

    static TqMemoryRegistry &Get()
    {
        // Never destroyed: blocks may still be released while the process exits.
        static TqMemoryRegistry *sRegistry = new TqMemoryRegistry;
        return *sRegistry;
    }

    void Add(TqMemoryBlock *aBlock)
    {
        mLive.fetch_add(1);
        if (aBlock->GetSize() == 0 || aBlock->GetData() == nullptr)
            return;
        std::lock_guard<std::mutex> lock(mMutex);
        mBlocks.emplace(reinterpret_cast<uintptr_t>(aBlock->GetData()), aBlock);
    }

    // Several blocks may start at the same address, so the entry is picked by pointer from all
    // those with that key. This relies on address and size being the same as they were in Add.
    void Remove(TqMemoryBlock *aBlock)
    {
        if (aBlock->GetSize() != 0 && aBlock->GetData() != nullptr)
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto range = mBlocks.equal_range(reinterpret_cast<uintptr_t>(aBlock->GetData()));
            for (auto it = range.first; it != range.second; ++it)
            {
                if (it->second == aBlock)
                {
                    mBlocks.erase(it);
                    break;
                }
            }
        }
        mLive.fetch_sub(1);
    }

    // Returns the block with a new reference that the caller must release, or null with aAvailable
    // at 0. For a block at 1000 with 100 bytes, address 1040 and length 50 match and leave 60
    // available; length 61 does not match.
    TqMemoryBlock *Find(const void *aAddress, uint64_t aLength, uint64_t &aAvailable)
    {
        aAvailable = 0;
        if (aAddress == nullptr)
            return nullptr;
        const uintptr_t address = reinterpret_cast<uintptr_t>(aAddress);
        std::lock_guard<std::mutex> lock(mMutex);
        // upper_bound gives the first block that starts after the address. A nearer block that is
        // too short or on its way out does not end the search, since a longer one that starts
        // earlier may still contain the range.
        auto it = mBlocks.upper_bound(address);
        // Walk the blocks that start at or before the address, nearest first.
        while (it != mBlocks.begin())
        {
            --it;
            TqMemoryBlock *block = it->second;
            const uintptr_t start = it->first;
            const uint64_t offset = address - start;
            if (offset < block->GetSize() && aLength <= block->GetSize() - offset && block->TryAddRef())
            {
                aAvailable = block->GetSize() - offset;
                return block;
            }
        }
        return nullptr;
    }
};

// The count starts at 1, and that reference belongs to whoever created the block.
TqMemoryBlock::TqMemoryBlock(uint8_t *aData, uint64_t aSize, bool aExternal, ReleaseFunction aRelease,
                             void *aContext)
    : mData(aData), mSize(aSize), mExternal(aExternal), mRelease(aRelease), mContext(aContext),
      mAllocation(nullptr), mRefs(1)
{
}

TqMemoryBlock::~TqMemoryBlock()
{
}

// Returns null on failure or above 2^40 bytes. A size of 0 is valid and yields a block without
// memory.
TqMemoryBlock *TqMemoryBlock::Allocate(uint64_t aSize)
{
    void *memory = nullptr;
    if (aSize > 0)
    {
        if (aSize > (uint64_t(1) << 40))
            return nullptr;
        // calloc hands large blocks out as fresh zero pages, so zero-filling costs nothing there.
        memory = std::calloc(1, size_t(aSize));
        if (memory == nullptr)
            return nullptr;
    }
    TqMemoryBlock *block = new (std::nothrow) TqMemoryBlock(static_cast<uint8_t *>(memory), aSize, false,
                                                             nullptr, nullptr);
    // The memory has no owner yet at this point, so it has to be freed by hand.
    if (block == nullptr)
    {
        std::free(memory);
        return nullptr;
    }
    block->mAllocation = memory;
    TqMemoryRegistry::Get().Add(block);
    return block;
}

// Wraps memory owned elsewhere. aRelease runs when the last reference goes; if creation fails it
// is not called, and the caller still has to deal with aContext. Null data forces the size to 0.
TqMemoryBlock *TqMemoryBlock::CreateExternal(void *aData, uint64_t aSize, ReleaseFunction aRelease,
                                             void *aContext)
{
    if (aData == nullptr)
        aSize = 0;
    TqMemoryBlock *block = new (std::nothrow) TqMemoryBlock(static_cast<uint8_t *>(aData), aSize, true,
                                                             aRelease, aContext);
    if (block == nullptr)
        return nullptr;
    TqMemoryRegistry::Get().Add(block);
    return block;
}

TqMemoryBlock *TqMemoryBlock::AcquireContaining(const void *aAddress, uint64_t &aAvailable, uint64_t aLength)
{
    return TqMemoryRegistry::Get().Find(aAddress, aLength, aAvailable);
}

// Raises the count only while it is above 0. Release() lowers it to 0 before it unregisters the
// block, so Find can still meet a dying block in between and must not revive it. A failed exchange
// reloads current, so the loop tests the new value.
bool TqMemoryBlock::TryAddRef()
{
    long current = Refs(mRefs).load();
    while (current > 0)
    {
        if (Refs(mRefs).compare_exchange_weak(current, current + 1))
            return true;
    }
    return false;
}

// Only for callers that already hold a reference; a lookup has to use TryAddRef.
void TqMemoryBlock::AddRef()
{
    Refs(mRefs).fetch_add(1);
}

void TqMemoryBlock::Release()
{
    if (Refs(mRefs).fetch_sub(1) != 1)
        return;
    // Unregister first, so that no lookup can find a block on its way out.
    TqMemoryRegistry::Get().Remove(this);
    // The registry mutex is free again here, which matters because the callback may release
    // another block, as the one set in TqContainer::AttachPart does.
    if (mExternal)
    {
        if (mRelease != nullptr)
            mRelease(mContext);
    }
    else
    {
        std::free(mAllocation);
    }
    delete this;
}

// A momentary value: other threads may create or release blocks right after it is read.
uint64_t TqMemoryBlock::GetLiveCount()
{
    return TqMemoryRegistry::Get().mLive.load();
}
