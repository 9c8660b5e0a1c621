// Inner state of a buffer and of its typed parts. Private to the buffer library.
#pragma once

#include "ITqChunkData.h"
#include "ITqH264AccessUnit.h"
#include "ITqImage.h"
#include "ITqImageJPEG.h"
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqChunkData.h"
#include "TqChunkLayout.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"
#include "TqMemoryBlock.h"
#include "TqPixelHelpers.h"
#include "TqRawData.h"

#include <memory>
#include <mutex>
#include <vector>

struct TqBufferPrivate;

// The chunk logic shared by a buffer and by the chunk-data part of a multi-part container.
// The owner says where its chunks live; every call runs with the owner's lock held.
class TqChunkStore
{
public:
    struct Region
    {
        uint8_t *mBase = nullptr;   // start of the bytes to parse (or to build into)
        uint64_t mSize = 0;         // bytes to parse, or the capacity to build into
        bool mHasMainChunk = false; // a received payload with a main chunk
    };

    void Clear()
    {
        mLayoutID = 0;
        mUsed = 0;
        mReceived = false;
        mReceivedHasChunks = false;
        Invalidate();
    }
    void Invalidate() { mCacheValid = false; mEntries.clear(); }

    // Chunks built for transmission live in aBuild ([chunk data][tag]...); received chunks are
    // parsed from aReceived.
    TqResult Add(const Region &aBuild, uint32_t aID, const uint8_t *aData, uint32_t aLength);
    bool Has() const { return mReceived ? mReceivedHasChunks : mUsed > 0; }
    uint32_t Count(const Region &aRegion);
    const TqChunkEntry *ByIndex(const Region &aRegion, uint32_t aIndex);
    const TqChunkEntry *ByID(const Region &aRegion, uint32_t aID);

    uint32_t mLayoutID = 0;
    uint64_t mUsed = 0;             // bytes of chunks built, tags included
    bool mReceived = false;
    bool mReceivedHasChunks = false;

private:
    void Parse(const Region &aRegion);

    bool mCacheValid = false;
    std::vector<TqChunkEntry> mEntries;
};

class TqSectionImage;
class TqSectionJPEG;
class TqSectionChunks;
class TqSection;
class TqContainer;

// One part of a multi-part container.
struct TqPart
{
    enum Kind { None, Image, JPEG, Chunk };
    Kind mKind = None;
    TqMultiPartDataType mDataType = TqMultiPartInvalid;
    uint32_t mWidth = 0;
    uint32_t mMaxHeight = 0;
    uint32_t mHeight = 0;           // confirmed height
    TqPixelType mPixelType = TqPixelUndefined;
    uint32_t mOffsetX = 0;
    uint32_t mOffsetY = 0;
    uint16_t mPaddingX = 0;
    uint32_t mMaxLength = 0;        // JPEG and chunk parts
    uint32_t mLength = 0;           // confirmed length
    uint64_t mReserved = 0;         // received parts: the length the leader gave
    uint8_t mFlag = 0;
    uint64_t mTickFrequency = 0;
    uint32_t mDataFormat = 0;
    uint32_t mSourceID = 0;
    uint32_t mDataPurposeID = 0;
    uint32_t mRegionID = 0;
    uint32_t mAdditionalZones = 0;
    uint32_t mZoneDirectionMask = 0;
    // Memory: a share of the buffer's block (mShared), or a block of its own.
    bool mShared = false;
    uint64_t mSharedOffset = 0;
    TqMemoryRef mOwnBlock;
    bool mOwnAttached = false;
    uint64_t mOwnSize = 0;          // usable bytes of the own block
    TqChunkStore mChunks;

    uint64_t MaxSize() const;       // the part's maximum data size
    uint64_t EffectiveSize() const; // its confirmed size
};

struct TqBufferPrivate
{
    explicit TqBufferPrivate(TqBuffer *aBuffer, TqPayloadType aPayloadType);
    ~TqBufferPrivate();

    TqBuffer *mBuffer;
    mutable std::mutex mMutex;

    TqPayloadType mPayloadType;

    // Memory
    TqMemoryRef mBlock;
    uint8_t *mBase = nullptr;       // start of the memory (inside mBlock)
    uint64_t mCapacity = 0;         // usable bytes of mBlock (never more than the block has)
    bool mAllocated = false;
    bool mAttached = false;
    TqMemoryRef mChunkBlock;        // AllocChunk

    // Description
    uint64_t mID = 0;
    uint64_t mBlockID = 0;
    bool mExtendedID = false;
    uint64_t mTimestamp = 0;
    uint64_t mReceptionTime = 0;
    uint64_t mDuration = 0;
    bool mReceived = false;         // the description is that of a received block
    uint32_t mRequiredSize = 0;     // of a received block
    uint32_t mAcquiredSize = 0;
    uint64_t mPayloadSize = 0;      // of a received block
    uint32_t mCounters[8] = {};
    std::vector<std::pair<uint32_t, uint32_t>> mMissing;
    bool mHeaderValid = false;
    bool mTrailerValid = false;
    bool mLargeLeaderTrailer = false;
    TqResult mOperationResult;

    // Image
    TqPixelType mPixelType = TqPixelUndefined;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mOffsetX = 0;
    uint32_t mOffsetY = 0;
    uint16_t mPaddingX = 0;
    uint16_t mPaddingY = 0;
    uint32_t mMaximumChunkLength = 0;
    bool mEOFByLineCount = false;
    bool mPartialLineMissing = false;
    bool mFullLineMissing = false;
    bool mInterlacedEven = false;
    bool mInterlacedOdd = false;
    bool mImageDropped = false;
    bool mDataOverrun = false;

    // Raw data
    uint64_t mRawPayloadLength = 0;

    // Chunks of the buffer itself
    TqChunkStore mChunks;
    uint8_t mMainTag[TQ_CHUNK_TAG_SIZE] = {};

    // Multi-part
    std::vector<TqPart> mParts;     // reserved to TQ_MULTIPART_MAX_PARTS, never reallocated

    // H.264: NAL units as (offset, length) in the buffer's memory
    std::vector<std::pair<uint64_t, uint32_t>> mNALUnits;

    // Told when the buffer is deleted (TqBufferTransfer::SetDeletionHook)
    TqBufferTransfer::TqBufferDeletedFunction mDeletedHook = nullptr;
    void *mDeletedContext = nullptr;

    // The typed parts, alive as long as the buffer
    std::unique_ptr<TqImage> mImage;
    std::unique_ptr<TqRawData> mRawData;
    std::unique_ptr<TqChunkData> mChunkData;
    std::unique_ptr<TqContainer> mContainer;
    std::unique_ptr<ITqH264AccessUnit> mH264;
    std::unique_ptr<TqDravonCompressed> mCompressed;

    // Helpers; all run with mMutex held. The ones that let go of memory move the old block
    // into aOld, which the caller drops after unlocking.
    uint64_t ImageSize() const;
    uint64_t MainDataSize() const;  // the main chunk's bytes (image or raw data)
    bool HasMainChunk() const;
    TqChunkStore::Region ChunkBuildRegion() const;
    TqChunkStore::Region ChunkReadRegion() const;
    uint64_t PayloadSize() const;
    uint64_t RequiredSize() const;

    TqResult AllocLocked(uint64_t aSize, TqMemoryRef &aOld);
    void FreeLocked(TqMemoryRef &aOld);
    TqResult AttachLocked(void *aData, uint64_t aSize, uint64_t aMinimum, TqMemoryRef &aOld);
    uint8_t *DetachLocked(TqMemoryRef &aOld);
    void ResetLocked(TqPayloadType aPayloadType, std::vector<TqMemoryRef> &aOld);

    // Chunk calls for TqBuffer and TqChunkData
    void ResetChunks();
    TqResult AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength);
    void SetChunkLayoutID(uint32_t aLayoutID);
    bool HasChunks() const;
    uint32_t GetChunkCount();
    TqResult GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID);
    uint32_t GetChunkSizeByIndex(uint32_t aIndex);
    uint32_t GetChunkSizeByID(uint32_t aID);
    const uint8_t *GetChunkRawDataByIndex(uint32_t aIndex);
    const uint8_t *GetChunkRawDataByID(uint32_t aID);
    uint32_t GetChunkLayoutID();
    uint32_t GetChunkDataSize() const;
    uint32_t GetChunkDataCapacity() const;

    // Drops every parsed chunk list (the memory under them changed).
    void InvalidateChunks();

    // Multi-part part memory
    uint8_t *PartData(const TqPart &aPart) const;
    uint64_t PartCapacity(const TqPart &aPart) const;
};

inline uint32_t TqClamp32(uint64_t aValue)
{
    return aValue > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(aValue);
}
