// Reference-counted memory blocks of the SDK's buffers.
//
// Every memory area of a buffer (its own memory, its chunk area, the parts of a multi-part
// container, memory attached by the application) is one TqMemoryBlock. A block lives while
// someone holds a reference: the buffer that uses it, a stream thread that is writing into it,
// a numpy view made over it by the Python module. Freeing, resetting or deleting a buffer only
// drops the buffer's reference, so a view or a writer that still holds the block never touches
// freed memory.
//
// Blocks are registered by address, so that whoever is given a bare address (for example the
// address that GetDataPointer returned) can find the block that contains it and take a reference
// with AcquireContaining.
#pragma once

#include "TqBase.h"
#include <cstddef>
#include <cstdint>

class TQ_API TqMemoryBlock
{
public:
    // Called once when the last reference to an external block goes; aContext is the value given
    // to CreateExternal. It may be called on any thread, but never while an SDK lock is held.
    typedef void (*ReleaseFunction)(void *aContext);

    // A new block of aSize zero-filled bytes (aligned for any scalar type), with one reference held by
    // the caller. Null when the memory cannot be had (never throws). A size of 0 gives a valid
    // block without memory.
    static TqMemoryBlock *Allocate(uint64_t aSize);

    // A block over memory that the SDK does not own (aData, aSize), with one reference held by
    // the caller. aRelease (may be null) is called with aContext when the last reference goes.
    static TqMemoryBlock *CreateExternal(void *aData, uint64_t aSize, ReleaseFunction aRelease,
                                         void *aContext);

    // Takes a reference to a live registered block whose memory contains aAddress, and gives the
    // number of bytes from aAddress to the end of that block in aAvailable. Null (and 0) when no
    // live block contains the address. When aLength is not 0 the block must contain the whole
    // range [aAddress, aAddress + aLength).
    static TqMemoryBlock *AcquireContaining(const void *aAddress, uint64_t &aAvailable,
                                            uint64_t aLength = 0);

    void AddRef();
    void Release();

    uint8_t *GetData() const { return mData; }
    uint64_t GetSize() const { return mSize; }
    bool IsExternal() const { return mExternal; }
    // What CreateExternal was given (null for an internal block).
    ReleaseFunction GetReleaseFunction() const { return mRelease; }
    void *GetReleaseContext() const { return mContext; }

    // Number of live blocks (for tests and leak checks).
    static uint64_t GetLiveCount();

private:
    TqMemoryBlock(uint8_t *aData, uint64_t aSize, bool aExternal, ReleaseFunction aRelease,
                  void *aContext);
    ~TqMemoryBlock();
    TqMemoryBlock(const TqMemoryBlock &) = delete;
    TqMemoryBlock &operator=(const TqMemoryBlock &) = delete;

    bool TryAddRef();   // only while the registry lock is held
    friend struct TqMemoryRegistry;

    uint8_t *mData;
    uint64_t mSize;
    bool mExternal;
    ReleaseFunction mRelease;
    void *mContext;
    void *mAllocation;  // what to free for an internal block
    long mRefs;         // accessed atomically
};

// A counted handle to a block, for the SDK's own code: copying takes a reference, destruction
// drops it.
class TqMemoryRef
{
public:
    TqMemoryRef() : mBlock(nullptr) {}
    // Takes over one reference that the caller holds.
    static TqMemoryRef Adopt(TqMemoryBlock *aBlock) { TqMemoryRef r; r.mBlock = aBlock; return r; }
    // Takes a new reference.
    explicit TqMemoryRef(TqMemoryBlock *aBlock) : mBlock(aBlock) { if (mBlock) mBlock->AddRef(); }
    TqMemoryRef(const TqMemoryRef &aOther) : mBlock(aOther.mBlock) { if (mBlock) mBlock->AddRef(); }
    TqMemoryRef(TqMemoryRef &&aOther) noexcept : mBlock(aOther.mBlock) { aOther.mBlock = nullptr; }
    TqMemoryRef &operator=(TqMemoryRef aOther) { TqMemoryBlock *t = mBlock; mBlock = aOther.mBlock; aOther.mBlock = t; return *this; }
    ~TqMemoryRef() { if (mBlock) mBlock->Release(); }

    TqMemoryBlock *Get() const { return mBlock; }
    uint8_t *Data() const { return mBlock ? mBlock->GetData() : nullptr; }
    uint64_t Size() const { return mBlock ? mBlock->GetSize() : 0; }
    explicit operator bool() const { return mBlock != nullptr; }
    // Gives up the reference without dropping it.
    TqMemoryBlock *Detach() { TqMemoryBlock *t = mBlock; mBlock = nullptr; return t; }
    void Reset() { TqMemoryRef empty; *this = empty; }

private:
    TqMemoryBlock *mBlock;
};
