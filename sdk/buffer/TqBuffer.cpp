// The buffer: memory, description and typed parts.
#include "TqMultiPartPrivate.h"

#include <algorithm>
#include <cstring>

using Lock = std::lock_guard<std::mutex>;

// ---------------------------------------------------------------------------------------------
// TqBufferPrivate

TqBufferPrivate::TqBufferPrivate(TqBuffer *aBuffer, TqPayloadType aPayloadType)
    : mBuffer(aBuffer), mPayloadType(aPayloadType)
{
    // Pointers to parts stay usable while parts are added, as long as no more than this number are
    // held.
    mParts.reserve(TQ_MULTIPART_MAX_PARTS);
    // All typed parts are made here, whatever the payload type, and kept until the buffer dies. A
    // change of type therefore only changes which of them the getters hand out.
    mImage.reset(new TqImage(this));
    mRawData.reset(new TqRawData(this));
    mChunkData.reset(new TqChunkData(this));
    mContainer.reset(new TqContainer(this));
    mH264.reset(new TqH264Unit(this));
    mCompressed.reset(new TqDravonCompressed());
}

TqBufferPrivate::~TqBufferPrivate()
{
}

uint64_t TqBufferPrivate::ImageSize() const
{
    return TqPixel::GetImageSize(mWidth, mHeight, mPixelType, mPaddingX, mPaddingY);
}

// A chunk-data payload consists of chunks alone, and a multi-part payload keeps chunks inside its
// parts. In the other types the payload's own data comes first and needs a tag of its own before
// the chunks.
bool TqBufferPrivate::HasMainChunk() const
{
    return mPayloadType != TqPayloadTypeChunkData && mPayloadType != TqPayloadTypeMultiPart;
}

uint64_t TqBufferPrivate::MainDataSize() const
{
    switch (mPayloadType)
    {
    case TqPayloadTypeImage:
        return ImageSize();
    case TqPayloadTypeRawData:
        return mRawPayloadLength;
    case TqPayloadTypeDravonCompressed:
        // The compressed data: chunks built on the buffer go behind it, never over it.
        return std::min<uint64_t>(mCompressed->mCompressedSize, mCapacity);
    default:
        // Types without a known main size report 0, so chunks built on them start right behind the
        // main tag.
        return 0;
    }
}

// Picks where new chunks are written: the separate chunk block if there is one, the whole memory
// for a chunk-data payload, otherwise the space behind the main data and its tag. With 1000 bytes
// of main data and a capacity of 4000, the region starts at 1000 plus the tag size and holds 3000
// minus the tag size. A region left at its defaults, with null base and size 0, means there is no
// room.
TqChunkStore::Region TqBufferPrivate::ChunkBuildRegion() const
{
    TqChunkStore::Region region;
    if (mChunkBlock)
    {
        region.mBase = mChunkBlock.Data();
        region.mSize = mChunkBlock.Size();
    }
    else if (mPayloadType == TqPayloadTypeChunkData)
    {
        region.mBase = mBase;
        region.mSize = mCapacity;
    }
    else if (HasMainChunk() && mBase != nullptr)
    {
        const uint64_t start = MainDataSize() + TQ_CHUNK_TAG_SIZE;
        // Tested before subtracting, since the unsigned difference would wrap to a huge size when
        // the main data fills the memory.
        if (start <= mCapacity)
        {
            region.mBase = mBase + start;
            region.mSize = mCapacity - start;
        }
    }
    return region;
}

// Built chunks are read back from where they were written. Received ones are looked for in the
// main memory, even when a separate chunk block exists, and over the whole payload, with the flag
// saying whether a main chunk is among them.
TqChunkStore::Region TqBufferPrivate::ChunkReadRegion() const
{
    if (!mChunks.mReceived)
        return ChunkBuildRegion();
    TqChunkStore::Region region;
    region.mBase = mBase;
    const uint64_t size = mPayloadSize;
    // The payload size comes from the description, so it is capped to keep parsing inside the
    // memory.
    region.mSize = std::min<uint64_t>(size, mCapacity);
    region.mHasMainChunk = HasMainChunk();
    return region;
}

// For a received block this is the recorded size; otherwise it is worked out from the description
// and the chunks built so far.
uint64_t TqBufferPrivate::PayloadSize() const
{
    if (mReceived)
        return mPayloadSize;
    // The main chunk's tag counts only once there are chunks: 1000 bytes of image stay 1000, but
    // with 48 bytes of chunks they become 1048 plus one tag.
    const uint64_t chunks = mChunks.mUsed > 0 ? mChunks.mUsed + (HasMainChunk() ? uint64_t(TQ_CHUNK_TAG_SIZE) : 0) : 0;
    switch (mPayloadType)
    {
    case TqPayloadTypeImage:
    case TqPayloadTypeRawData:
        return MainDataSize() + chunks;
    case TqPayloadTypeChunkData:
        return mChunks.mUsed;
    case TqPayloadTypeMultiPart:
    {
        uint64_t total = 0;
        for (const TqPart &part : mParts)
            total += part.EffectiveSize();
        return total;
    }
    default:
        return mCapacity;
    }
}

// Tells how much memory the description calls for, which may be more than PayloadSize because it
// allows for maximum chunk and part sizes.
uint64_t TqBufferPrivate::RequiredSize() const
{
    if (mReceived)
        return mRequiredSize;
    switch (mPayloadType)
    {
    case TqPayloadTypeImage:
    case TqPayloadTypeRawData:
    {
        uint64_t chunk = 0;
        // A declared maximum takes precedence over the chunks actually built. Without one, chunks
        // in a separate block add nothing, as they take no room in the main memory.
        if (mMaximumChunkLength > 0)
            chunk = TQ_CHUNK_TAG_SIZE + uint64_t(mMaximumChunkLength);
        else if (mChunks.mUsed > 0 && !mChunkBlock)
            chunk = TQ_CHUNK_TAG_SIZE + mChunks.mUsed;
        return MainDataSize() + chunk;
    }
    case TqPayloadTypeChunkData:
        return std::max<uint64_t>(mChunks.mUsed, mMaximumChunkLength);
    case TqPayloadTypeMultiPart:
    {
        // Each part starts on a multiple of 8, and the last one is not padded: parts of 5 and 10
        // bytes need 8 + 10 = 18.
        uint64_t total = 0;
        for (const TqPart &part : mParts)
            total = ((total + 7) & ~uint64_t(7)) + part.MaxSize();
        return total;
    }
    default:
        return mCapacity;
    }
}

// The new block is obtained before anything changes, so on failure the buffer keeps its memory and
// chunks. The cost is that old and new blocks exist side by side for a moment. A size of 0
// succeeds and leaves the buffer without allocated memory.
TqResult TqBufferPrivate::AllocLocked(uint64_t aSize, TqMemoryRef &aOld)
{
    if (aSize > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    TqMemoryRef block;
    if (aSize > 0)
    {
        block = TqMemoryRef::Adopt(TqMemoryBlock::Allocate(aSize));
        if (!block)
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
    }
    // The old block, allocated or attached, is handed out instead of being released here, so its
    // release does not run under the lock.
    aOld = std::move(mBlock);
    mBlock = std::move(block);
    mBase = mBlock.Data();
    mCapacity = aSize;
    mAllocated = aSize > 0;
    mAttached = false;
    InvalidateChunks();
    return TqResult();
}

// Touches only memory that came from AllocLocked; attached memory stays in place and has to be let
// go with DetachLocked.
void TqBufferPrivate::FreeLocked(TqMemoryRef &aOld)
{
    if (!mAllocated)
        return;
    aOld = std::move(mBlock);
    mBlock.Reset();
    mBase = nullptr;
    mCapacity = 0;
    mAllocated = false;
    InvalidateChunks();
}

// Takes over memory given by address. The buffer holds a reference to the block behind it, and the
// buffer's own state is changed only after every check has passed.
TqResult TqBufferPrivate::AttachLocked(void *aData, uint64_t aSize, uint64_t aMinimum, TqMemoryRef &aOld)
{
    if (aData == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    uint64_t available = 0;
    TqMemoryRef block = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(aData, available));
    uint64_t capacity = aSize;
    if (block)
    {
        // Memory the SDK knows: never use more of it than there is.
        capacity = std::min(aSize, available);
    }
    else
    {
        // Memory of the caller's own that no block describes: the caller vouches for its size.
        block = TqMemoryRef::Adopt(TqMemoryBlock::CreateExternal(aData, aSize, nullptr, nullptr));
        if (!block)
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
    }
    // The buffer's present memory is still untouched at this point, so a refused attach leaves it
    // as it was.
    if (capacity < aMinimum)
    {
        aOld = std::move(block);  // dropped by the caller, after unlocking
        return TqResult(TQ_BUFFER_TOO_SMALL);
    }
    aOld = std::move(mBlock);
    mBlock = std::move(block);
    // The base is the caller's address, not the start of the block, since it may point somewhere
    // inside a larger block.
    mBase = static_cast<uint8_t *>(aData);
    mCapacity = capacity;
    // Allocated and attached exclude each other; FreeLocked and DetachLocked rely on these flags
    // to tell which of them applies.
    mAllocated = false;
    mAttached = true;
    InvalidateChunks();
    return TqResult();
}

// Gives back the address that was attached, or null if nothing is attached, in which case
// allocated memory is left alone. The buffer's reference goes to aOld, so the buffer no longer
// keeps the returned memory alive.
uint8_t *TqBufferPrivate::DetachLocked(TqMemoryRef &aOld)
{
    if (!mAttached)
        return nullptr;
    uint8_t *data = mBase;
    aOld = std::move(mBlock);
    mBlock.Reset();
    mBase = nullptr;
    mCapacity = 0;
    mAttached = false;
    InvalidateChunks();
    return data;
}

// Puts the description back to its initial values for a new payload type. The main memory, the
// separate chunk block and the deletion hook are kept, so a buffer can be reset and refilled
// without allocating again.
void TqBufferPrivate::ResetLocked(TqPayloadType aPayloadType, std::vector<TqMemoryRef> &aOld)
{
    mPayloadType = aPayloadType;
    mID = 0;
    mBlockID = 0;
    mExtendedID = false;
    mTimestamp = 0;
    mReceptionTime = 0;
    mDuration = 0;
    mReceived = false;
    mRequiredSize = 0;
    mAcquiredSize = 0;
    mPayloadSize = 0;
    std::fill(std::begin(mCounters), std::end(mCounters), 0u);
    mMissing.clear();
    mHeaderValid = false;
    mTrailerValid = false;
    mLargeLeaderTrailer = false;
    mOperationResult = TqResult();
    mPixelType = TqPixelUndefined;
    mWidth = mHeight = mOffsetX = mOffsetY = 0;
    mPaddingX = mPaddingY = 0;
    mMaximumChunkLength = 0;
    mEOFByLineCount = false;
    mPartialLineMissing = mFullLineMissing = mInterlacedEven = mInterlacedOdd = false;
    mImageDropped = mDataOverrun = false;
    mRawPayloadLength = 0;
    mChunks.Clear();
    // Blocks owned by the parts are collected in aOld, to be released once the lock is gone.
    mContainer->ClearLocked(aOld);
    mNALUnits.clear();
    mCompressed->Clear();
}

void TqBufferPrivate::InvalidateChunks()
{
    // Chunks kept in the memory that was replaced are gone with it (a separate chunk area
    // keeps its chunks).
    if (!mChunkBlock || mChunks.mReceived)
        mChunks.mUsed = 0;
    // For received chunks, Has() answers from this flag and not from mUsed, so both have to be
    // cleared.
    mChunks.mReceivedHasChunks = false;
    mChunks.Invalidate();
    // Parts may share the buffer's memory, so what they parsed is dropped as well.
    for (TqPart &part : mParts)
        part.mChunks.Invalidate();
}

// Looks the address up anew on each call, because a shared part is only an offset into memory that
// may since have been replaced.
uint8_t *TqBufferPrivate::PartData(const TqPart &aPart) const
{
    if (aPart.mShared)
    {
        // The part's maximum size must fit, not just its confirmed one: offset 4096 with a maximum
        // of 1000 gives null at a capacity of 5000.
        if (mBase == nullptr || aPart.mSharedOffset + aPart.MaxSize() > mCapacity)
            return nullptr;
        return mBase + aPart.mSharedOffset;
    }
    return aPart.mOwnBlock ? aPart.mOwnBlock.Data() : nullptr;
}

// Goes through PartData for shared parts, so a part without usable memory also reports a capacity
// of 0.
uint64_t TqBufferPrivate::PartCapacity(const TqPart &aPart) const
{
    if (aPart.mShared)
        return PartData(aPart) != nullptr ? aPart.MaxSize() : 0;
    return aPart.mOwnBlock ? aPart.mOwnSize : 0;
}

// Chunks of the buffer (and of its TqChunkData view)

void TqBufferPrivate::ResetChunks()
{
    Lock lock(mMutex);
    mChunks.Clear();
}

// Appends one chunk, and writes the main chunk's tag along with the first. The region depends on
// the main data size, so the image or raw description must be settled before the first chunk is
// added.
TqResult TqBufferPrivate::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    Lock lock(mMutex);
    // Adding to a received buffer turns it into one being built: the received chunks and the
    // layout ID are dropped, and sizes are computed from the description from here on.
    if (mChunks.mReceived)
    {
        mChunks.Clear();
        mReceived = false;
    }
    const TqChunkStore::Region region = ChunkBuildRegion();
    // Noted before Add, which is what makes mUsed grow.
    const bool first = mChunks.mUsed == 0;
    TqResult result = mChunks.Add(region, aID, aData, aLength);
    if (result.IsOK() && first && HasMainChunk())
    {
        // The main chunk's tag stands between the main data and the chunks.
        const uint32_t mainLength = TqClamp32(MainDataSize());
        // The tag is kept in mMainTag in every case. It is copied into the memory only when the
        // chunks follow there; with a separate chunk block the main memory is left as it is.
        TqWriteChunkTag(mMainTag, 0, mainLength);
        if (!mChunkBlock && mBase != nullptr && MainDataSize() + TQ_CHUNK_TAG_SIZE <= mCapacity)
            std::memcpy(mBase + MainDataSize(), mMainTag, TQ_CHUNK_TAG_SIZE);
    }
    return result;
}

void TqBufferPrivate::SetChunkLayoutID(uint32_t aLayoutID)
{
    Lock lock(mMutex);
    mChunks.mLayoutID = aLayoutID;
}

// Needs no region, since the answer comes from the store's own counters and flags.
bool TqBufferPrivate::HasChunks() const
{
    Lock lock(mMutex);
    return mChunks.Has();
}

uint32_t TqBufferPrivate::GetChunkCount()
{
    Lock lock(mMutex);
    return mChunks.Count(ChunkReadRegion());
}

TqResult TqBufferPrivate::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID)
{
    Lock lock(mMutex);
    const TqChunkEntry *entry = mChunks.ByIndex(ChunkReadRegion(), aIndex);
    if (entry == nullptr)
        return TqResult(TQ_NOT_FOUND);
    aID = entry->mID;
    return TqResult();
}

// Returns 0 both for a missing chunk and for an empty one; GetChunkIDByIndex tells the two apart.
uint32_t TqBufferPrivate::GetChunkSizeByIndex(uint32_t aIndex)
{
    Lock lock(mMutex);
    const TqChunkEntry *entry = mChunks.ByIndex(ChunkReadRegion(), aIndex);
    return entry != nullptr ? entry->mLength : 0;
}

uint32_t TqBufferPrivate::GetChunkSizeByID(uint32_t aID)
{
    Lock lock(mMutex);
    const TqChunkEntry *entry = mChunks.ByID(ChunkReadRegion(), aID);
    return entry != nullptr ? entry->mLength : 0;
}

const uint8_t *TqBufferPrivate::GetChunkRawDataByIndex(uint32_t aIndex)
{
    Lock lock(mMutex);
    // Entry offsets count from the region's base, so the lookup and the address must use the same
    // region.
    const TqChunkStore::Region region = ChunkReadRegion();
    const TqChunkEntry *entry = mChunks.ByIndex(region, aIndex);
    // The address points into the buffer's own memory and is used after the lock is released, so
    // it must not outlive a call that replaces or frees that memory.
    return entry != nullptr ? region.mBase + entry->mOffset : nullptr;
}

const uint8_t *TqBufferPrivate::GetChunkRawDataByID(uint32_t aID)
{
    Lock lock(mMutex);
    const TqChunkStore::Region region = ChunkReadRegion();
    const TqChunkEntry *entry = mChunks.ByID(region, aID);
    return entry != nullptr ? region.mBase + entry->mOffset : nullptr;
}

uint32_t TqBufferPrivate::GetChunkLayoutID()
{
    Lock lock(mMutex);
    return mChunks.mLayoutID;
}

// Includes the main chunk's tag where there is one, but not the main data itself.
uint32_t TqBufferPrivate::GetChunkDataSize() const
{
    Lock lock(mMutex);
    if (mChunks.mUsed == 0)
        return 0;
    return TqClamp32(mChunks.mUsed + (HasMainChunk() ? uint64_t(TQ_CHUNK_TAG_SIZE) : 0));
}

uint32_t TqBufferPrivate::GetChunkDataCapacity() const
{
    Lock lock(mMutex);
    const TqChunkStore::Region region = ChunkBuildRegion();
    // Received chunks take up no room here, because the next AddChunk discards them. The result
    // has to cover a new chunk's tag as well as its data.
    const uint64_t used = mChunks.mReceived ? 0 : mChunks.mUsed;
    return region.mSize > used ? TqClamp32(region.mSize - used) : 0;
}

// ---------------------------------------------------------------------------------------------
// TqBuffer

TqBuffer::TqBuffer(TqPayloadType aPayloadType) : mPrivate(new TqBufferPrivate(this, aPayloadType))
{
}

// The hook is read under the lock but called without it, and before the state is deleted, so it
// can still call the buffer's methods.
TqBuffer::~TqBuffer()
{
    TqBufferTransfer::TqBufferDeletedFunction hook = nullptr;
    void *context = nullptr;
    {
        Lock lock(mPrivate->mMutex);
        hook = mPrivate->mDeletedHook;
        context = mPrivate->mDeletedContext;
    }
    if (hook != nullptr)
        hook(this, context);
    // The memory blocks are dropped with the state; nothing here holds a lock.
    delete mPrivate;
}

TqPayloadType TqBuffer::GetPayloadType() const
{
    Lock lock(mPrivate->mMutex);
    return mPrivate->mPayloadType;
}

TqResult TqBuffer::Reset(TqPayloadType aPayloadType)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and the old blocks after it. The methods below that keep an old block follow
    // the same order.
    std::vector<TqMemoryRef> old;
    Lock lock(mPrivate->mMutex);
    mPrivate->ResetLocked(aPayloadType, old);
    return TqResult();
}

const uint8_t *TqBuffer::GetDataPointer() const
{
    Lock lock(mPrivate->mMutex);
    return mPrivate->mBase;
}

// The lock covers only the read of the pointer. Using the memory while another thread allocates,
// attaches, frees or detaches is up to the caller to prevent.
uint8_t *TqBuffer::GetDataPointer()
{
    Lock lock(mPrivate->mMutex);
    return mPrivate->mBase;
}

uint64_t TqBuffer::GetID() const { Lock lock(mPrivate->mMutex); return mPrivate->mID; }
void TqBuffer::SetID(uint64_t aValue) { Lock lock(mPrivate->mMutex); mPrivate->mID = aValue; }
bool TqBuffer::IsExtendedID() const { Lock lock(mPrivate->mMutex); return mPrivate->mExtendedID; }
bool TqBuffer::IsAttached() const { Lock lock(mPrivate->mMutex); return mPrivate->mAttached; }
bool TqBuffer::IsAllocated() const { Lock lock(mPrivate->mMutex); return mPrivate->mAllocated; }
// Sizes are 64-bit inside; this and the other clamped getters report 0xFFFFFFFF for anything
// larger.
uint32_t TqBuffer::GetSize() const { Lock lock(mPrivate->mMutex); return TqClamp32(mPrivate->mCapacity); }
uint32_t TqBuffer::GetRequiredSize() const { Lock lock(mPrivate->mMutex); return TqClamp32(mPrivate->RequiredSize()); }
uint32_t TqBuffer::GetAcquiredSize() const { Lock lock(mPrivate->mMutex); return mPrivate->mAcquiredSize; }
uint32_t TqBuffer::GetPayloadSize() const { Lock lock(mPrivate->mMutex); return TqClamp32(mPrivate->PayloadSize()); }

TqResult TqBuffer::Alloc(uint32_t aSize)
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    return mPrivate->AllocLocked(aSize, old);
}

void TqBuffer::Free()
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    mPrivate->FreeLocked(old);
}

// Gives chunks a block of their own, away from the main data. Chunks built so far are dropped, but
// the layout ID stays. A size of 0 removes the block, so new chunks go to the main memory again,
// and a failed allocation changes nothing.
TqResult TqBuffer::AllocChunk(uint32_t aSize)
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    TqMemoryRef block;
    if (aSize > 0)
    {
        block = TqMemoryRef::Adopt(TqMemoryBlock::Allocate(aSize));
        if (!block)
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
    }
    old = std::move(mPrivate->mChunkBlock);
    mPrivate->mChunkBlock = std::move(block);
    mPrivate->mChunks.mUsed = 0;
    mPrivate->mChunks.Invalidate();
    return TqResult();
}

void TqBuffer::FreeChunk()
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    // Without a separate block there is nothing to free, and chunks built in the main memory must
    // survive.
    if (!mPrivate->mChunkBlock)
        return;
    old = std::move(mPrivate->mChunkBlock);
    mPrivate->mChunkBlock.Reset();
    mPrivate->mChunks.mUsed = 0;
    mPrivate->mChunks.Invalidate();
}

TqResult TqBuffer::Attach(void *aBuffer, uint32_t aSize)
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    // The minimum is 0, so a known block smaller than aSize is accepted with a reduced capacity;
    // GetSize tells how much is really usable.
    return mPrivate->AttachLocked(aBuffer, aSize, 0, old);
}

uint8_t *TqBuffer::Detach()
{
    TqMemoryRef old;
    Lock lock(mPrivate->mMutex);
    return mPrivate->DetachLocked(old);
}

uint64_t TqBuffer::GetBlockID() const { Lock lock(mPrivate->mMutex); return mPrivate->mBlockID; }
TqResult TqBuffer::SetBlockID(uint64_t aBlockID) { Lock lock(mPrivate->mMutex); mPrivate->mBlockID = aBlockID; return TqResult(); }
TqResult TqBuffer::GetOperationResult() const { Lock lock(mPrivate->mMutex); return mPrivate->mOperationResult; }
uint64_t TqBuffer::GetTimestamp() const { Lock lock(mPrivate->mMutex); return mPrivate->mTimestamp; }
TqResult TqBuffer::SetTimestamp(uint64_t aValue) { Lock lock(mPrivate->mMutex); mPrivate->mTimestamp = aValue; return TqResult(); }
uint64_t TqBuffer::GetReceptionTime() const { Lock lock(mPrivate->mMutex); return mPrivate->mReceptionTime; }
TqResult TqBuffer::SetReceptionTime(uint64_t aValue) { Lock lock(mPrivate->mMutex); mPrivate->mReceptionTime = aValue; return TqResult(); }
uint64_t TqBuffer::GetDuration() const { Lock lock(mPrivate->mMutex); return mPrivate->mDuration; }
TqResult TqBuffer::SetDuration(uint64_t aValue) { Lock lock(mPrivate->mMutex); mPrivate->mDuration = aValue; return TqResult(); }

// The counters share one array, and each getter reads a fixed slot from 0 to 7. Code that fills
// mCounters has to keep to this order.
uint32_t TqBuffer::GetPacketsRecoveredCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[0]; }
uint32_t TqBuffer::GetPacketsRecoveredSingleResendCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[1]; }
uint32_t TqBuffer::GetResendGroupRequestedCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[2]; }
uint32_t TqBuffer::GetResendPacketRequestedCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[3]; }
uint32_t TqBuffer::GetLostPacketCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[4]; }
uint32_t TqBuffer::GetIgnoredPacketCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[5]; }
uint32_t TqBuffer::GetRedundantPacketCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[6]; }
uint32_t TqBuffer::GetPacketOutOfOrderCount() const { Lock lock(mPrivate->mMutex); return mPrivate->mCounters[7]; }

TqResult TqBuffer::GetMissingPacketIdsCount(uint32_t &aCount)
{
    Lock lock(mPrivate->mMutex);
    // Counts the stored low and high pairs, not single packets.
    aCount = uint32_t(mPrivate->mMissing.size());
    return TqResult();
}

TqResult TqBuffer::GetMissingPacketIds(uint32_t aIndex, uint32_t &aPacketIdLow, uint32_t &aPacketIdHigh)
{
    Lock lock(mPrivate->mMutex);
    // Both outputs are left unchanged when the index is out of range.
    if (aIndex >= mPrivate->mMissing.size())
        return TqResult(TQ_NOT_FOUND);
    aPacketIdLow = mPrivate->mMissing[aIndex].first;
    aPacketIdHigh = mPrivate->mMissing[aIndex].second;
    return TqResult();
}

bool TqBuffer::IsHeaderValid() const { Lock lock(mPrivate->mMutex); return mPrivate->mHeaderValid; }
bool TqBuffer::IsTrailerValid() const { Lock lock(mPrivate->mMutex); return mPrivate->mTrailerValid; }
bool TqBuffer::IsLargeLeaderTrailerEnabled() const { Lock lock(mPrivate->mMutex); return mPrivate->mLargeLeaderTrailer; }

// Defines a plain and a const getter that return the typed part only while the payload type
// matches, and null otherwise. The part itself lives as long as the buffer, so a pointer taken
// earlier stays valid after Reset changes the type.
#define TQ_TYPED_PART(Type, Name, Member, PayloadType)                                          \
    Type *TqBuffer::Name()                                                                      \
    {                                                                                           \
        Lock lock(mPrivate->mMutex);                                                            \
        return mPrivate->mPayloadType == PayloadType ? mPrivate->Member.get() : nullptr;        \
    }                                                                                           \
    const Type *TqBuffer::Name() const                                                          \
    {                                                                                           \
        Lock lock(mPrivate->mMutex);                                                            \
        return mPrivate->mPayloadType == PayloadType ? mPrivate->Member.get() : nullptr;        \
    }

TQ_TYPED_PART(TqImage, GetImage, mImage, TqPayloadTypeImage)
TQ_TYPED_PART(TqRawData, GetRawData, mRawData, TqPayloadTypeRawData)
TQ_TYPED_PART(TqChunkData, GetChunkData, mChunkData, TqPayloadTypeChunkData)
TQ_TYPED_PART(ITqMultiPartContainer, GetMultiPartContainer, mContainer, TqPayloadTypeMultiPart)
TQ_TYPED_PART(ITqH264AccessUnit, GetH264AccessUnit, mH264, TqPayloadTypeH264)
TQ_TYPED_PART(TqDravonCompressed, GetDravonCompressed, mCompressed, TqPayloadTypeDravonCompressed)

void TqBuffer::ResetChunks() { mPrivate->ResetChunks(); }
// The chunk calls take no lock here because TqBufferPrivate takes it itself. The mutex is not
// recursive, so locking it in both places would be undefined behaviour.
TqResult TqBuffer::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) { return mPrivate->AddChunk(aID, aData, aLength); }
void TqBuffer::SetChunkLayoutID(uint32_t aLayoutID) { mPrivate->SetChunkLayoutID(aLayoutID); }
bool TqBuffer::HasChunks() const { return mPrivate->HasChunks(); }
uint32_t TqBuffer::GetChunkCount() { return mPrivate->GetChunkCount(); }
TqResult TqBuffer::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) { return mPrivate->GetChunkIDByIndex(aIndex, aID); }
uint32_t TqBuffer::GetChunkSizeByIndex(uint32_t aIndex) { return mPrivate->GetChunkSizeByIndex(aIndex); }
uint32_t TqBuffer::GetChunkSizeByID(uint32_t aID) { return mPrivate->GetChunkSizeByID(aID); }
const uint8_t *TqBuffer::GetChunkRawDataByIndex(uint32_t aIndex) { return mPrivate->GetChunkRawDataByIndex(aIndex); }
const uint8_t *TqBuffer::GetChunkRawDataByID(uint32_t aID) { return mPrivate->GetChunkRawDataByID(aID); }
uint32_t TqBuffer::GetChunkLayoutID() { return mPrivate->GetChunkLayoutID(); }
uint32_t TqBuffer::GetChunkDataSize() const { return mPrivate->GetChunkDataSize(); }
uint32_t TqBuffer::GetChunkDataCapacity() const { return mPrivate->GetChunkDataCapacity(); }

// ---------------------------------------------------------------------------------------------
// TqDravonCompressed and the H.264 access unit

TqDravonCompressed::TqDravonCompressed() { Clear(); }
TqDravonCompressed::~TqDravonCompressed() {}

// Run by the constructor and by the buffer's reset, so a new object and a reset one are in the
// same state. With the compressed size at 0, the buffer counts no main data for this type.
void TqDravonCompressed::Clear()
{
    mEncoding = -1;
    mPixelType = TqPixelUndefined;
    mWidth = mHeight = 0;
    mPaddingX = mPaddingY = 0;
    mCompressedSize = mUncompressedSize = 0;
}

uint32_t TqH264Unit::GetNALUnitCount() const
{
    Lock lock(mOwner->mMutex);
    return uint32_t(mOwner->mNALUnits.size());
}

const uint8_t *TqH264Unit::GetNALUnit(uint32_t aIndex, uint32_t &aLength) const
{
    Lock lock(mOwner->mMutex);
    // Set first, so that every null return comes with a length of 0.
    aLength = 0;
    if (aIndex >= mOwner->mNALUnits.size() || mOwner->mBase == nullptr)
        return nullptr;
    const auto &unit = mOwner->mNALUnits[aIndex];
    // Written as a subtraction so that no sum can wrap, with the offset tested first to keep the
    // difference valid. At a capacity of 1000, a unit at offset 900 with length 200 is refused,
    // because only 100 bytes are left.
    if (unit.first > mOwner->mCapacity || unit.second > mOwner->mCapacity - unit.first)
        return nullptr;
    aLength = unit.second;
    return mOwner->mBase + unit.first;
}
