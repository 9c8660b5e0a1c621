// Filling buffers from received blocks and describing buffers for sending.
#include "TqMultiPartPrivate.h"

#include <algorithm>
#include <cstring>

using Lock = std::lock_guard<std::mutex>;

namespace TqBufferTransfer
{
// Resets the buffer and fills it from a block leader, ahead of any payload bytes. A
// TQ_BUFFER_TOO_SMALL result comes only after the leader's fields have been stored, so
// mRequiredSize then tells how much memory the block needs.
TqResult BeginReception(TqBuffer *aBuffer, const TqBlockLeaderInfo &aLeader)
{
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    TqBufferPrivate *p = aBuffer->GetPrivate();
    // Declared ahead of the lock on purpose: locals are destroyed in reverse order, so the mutex
    // is released before the references collected here are dropped. Dropping the last one can run
    // an external block's release callback, which must not happen under the buffer's mutex.
    std::vector<TqMemoryRef> old;
    Lock lock(p->mMutex);
    const uint64_t id = p->mID;
    p->ResetLocked(aLeader.mPayloadType, old);
    p->mID = id;  // the application's own number survives a reception
    p->mReceived = true;
    p->mHeaderValid = aLeader.mValid;
    p->mBlockID = aLeader.mBlockID;
    p->mExtendedID = aLeader.mExtendedID;
    p->mLargeLeaderTrailer = aLeader.mLargeLeaderTrailer;
    p->mTimestamp = aLeader.mTimestamp;
    p->mChunks.mReceived = true;
    // A chunk-data payload consists of chunks by definition, so it counts as having them even when
    // the leader's flag is not set.
    p->mChunks.mReceivedHasChunks = aLeader.mChunksAppended || aLeader.mPayloadType == TqPayloadTypeChunkData;

    TqResult result;
    uint64_t payload = aLeader.mPayloadSize;
    switch (aLeader.mPayloadType)
    {
    case TqPayloadTypeImage:
    {
        p->mPixelType = aLeader.mPixelType;
        p->mWidth = aLeader.mWidth;
        p->mHeight = aLeader.mHeight;
        p->mOffsetX = aLeader.mOffsetX;
        p->mOffsetY = aLeader.mOffsetY;
        p->mPaddingX = aLeader.mPaddingX;
        p->mPaddingY = aLeader.mPaddingY;
        const uint64_t image = p->ImageSize();
        // The leader may announce less than the image needs. With an ImageSize() of 307200 and an
        // announced size of 0, payload becomes 307200; an announced 307260 is kept as it is.
        if (payload < image)
            payload = image;
        break;
    }
    case TqPayloadTypeRawData:
    case TqPayloadTypeFile:
        p->mRawPayloadLength = aLeader.mPayloadSize;
        break;
    case TqPayloadTypeMultiPart:
    {
        // The mutex is already held, as LayOutReceivedLocked requires. It stores the total of the
        // laid-out parts in mRequiredSize, and that total replaces the leader's own payload size
        // for multi-part blocks.
        result = p->mContainer->LayOutReceivedLocked(aLeader.mParts, old);
        payload = p->mRequiredSize;
        break;
    }
    default:
        break;
    }
    p->mPayloadSize = payload;
    p->mRequiredSize = TqClamp32(payload);
    // An error from the part layout takes precedence; the capacity test must not overwrite it.
    if (result.IsOK() && payload > p->mCapacity)
        result = TqResult(TQ_BUFFER_TOO_SMALL);
    return result;
}

// Hands out the main memory for direct writing. The pointer, its capacity and the block in mHold
// are taken under one lock, so they belong together; an area without a data pointer means there
// was no buffer or no memory.
TqReceptionArea AcquireReceptionArea(TqBuffer *aBuffer)
{
    TqReceptionArea area;
    if (aBuffer == nullptr)
        return area;
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    if (p->mBase == nullptr)
        return area;
    area.mData = p->mBase;
    area.mCapacity = p->mCapacity;
    area.mHold = p->mBlock;
    return area;
}

// Does for one part what AcquireReceptionArea does for the main memory. An index past the last
// part gives an empty area, not an error code.
TqReceptionArea AcquirePartArea(TqBuffer *aBuffer, uint32_t aPart)
{
    TqReceptionArea area;
    if (aBuffer == nullptr)
        return area;
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    if (aPart >= p->mParts.size())
        return area;
    const TqPart &part = p->mParts[aPart];
    area.mData = p->PartData(part);
    if (area.mData == nullptr)
        return area;
    area.mCapacity = p->PartCapacity(part);
    // A shared part lies inside the buffer's main block, any other part has a block of its own.
    // The reference has to be to the block that really contains the pointer.
    area.mHold = part.mShared ? p->mBlock : part.mOwnBlock;
    return area;
}

// Copies received bytes to an offset in the main memory. A null aData is accepted when aLength is
// 0.
TqResult WritePayload(TqBuffer *aBuffer, uint64_t aOffset, const void *aData, uint64_t aLength)
{
    if (aBuffer == nullptr || (aData == nullptr && aLength > 0))
        return TqResult(TQ_INVALID_PARAMETER);
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
    // length is formed that could. With a capacity of 1000 and an offset of 900, a length of 100
    // fits and 101 is refused.
    if (p->mBase == nullptr || aOffset > p->mCapacity || aLength > p->mCapacity - aOffset)
        return TqResult(TQ_BUFFER_TOO_SMALL);
    if (aLength > 0)
        std::memcpy(p->mBase + aOffset, aData, size_t(aLength));
    // Cached chunk entries were read from the bytes that have just been replaced.
    p->mChunks.Invalidate();
    return TqResult();
}

// Works like WritePayload, but offset and capacity are relative to one part, and only that part's
// chunk cache is dropped.
TqResult WritePart(TqBuffer *aBuffer, uint32_t aPart, uint64_t aOffset, const void *aData, uint64_t aLength)
{
    if (aBuffer == nullptr || (aData == nullptr && aLength > 0))
        return TqResult(TQ_INVALID_PARAMETER);
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    if (aPart >= p->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = p->mParts[aPart];
    uint8_t *base = p->PartData(part);
    const uint64_t capacity = p->PartCapacity(part);
    if (base == nullptr || aOffset > capacity || aLength > capacity - aOffset)
        return TqResult(TQ_BUFFER_TOO_SMALL);
    if (aLength > 0)
        std::memcpy(base + aOffset, aData, size_t(aLength));
    part.mChunks.Invalidate();
    return TqResult();
}

// Records where a unit lies without touching any bytes. Entries stay in call order and are checked
// against the capacity only, not against each other, so overlapping or repeated ranges are
// accepted.
TqResult AddNALUnit(TqBuffer *aBuffer, uint64_t aOffset, uint32_t aLength)
{
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    if (aOffset > p->mCapacity || aLength > p->mCapacity - aOffset)
        return TqResult(TQ_BUFFER_TOO_SMALL);
    p->mNALUnits.emplace_back(aOffset, aLength);
    return TqResult();
}

// Completes what BeginReception started: corrects sizes from the trailer, then stores the
// statistics and the result. The size corrections depend on their order.
void EndReception(TqBuffer *aBuffer, const TqBlockTrailerInfo &aTrailer, const TqBlockReceptionInfo &aReception)
{
    if (aBuffer == nullptr)
        return;
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    p->mTrailerValid = aTrailer.mValid;
    // The trailer can only shorten the image. For a leader height of 1000, a trailer height of 800
    // gives 800, while 0 or 1200 leaves 1000.
    if (p->mPayloadType == TqPayloadTypeImage && aTrailer.mImageHeight > 0 && aTrailer.mImageHeight < p->mHeight)
        p->mHeight = aTrailer.mImageHeight;
    if (p->mPayloadType == TqPayloadTypeChunkData && aTrailer.mChunkPayloadLength > 0)
        p->mPayloadSize = aTrailer.mChunkPayloadLength;
    p->mChunks.mLayoutID = aTrailer.mChunkLayoutID;
    // Must follow the chunk-data correction above, because a reception that reports 0 acquired
    // bytes falls back to the payload size as corrected there.
    p->mAcquiredSize = aReception.mAcquiredSize != 0 ? aReception.mAcquiredSize : TqClamp32(p->mPayloadSize);
    // A leader that does not give the payload length (an image with chunks appended): the
    // bytes received are the payload the chunks are read back from.
    if (aReception.mAcquiredSize > p->mPayloadSize && p->mChunks.mReceivedHasChunks &&
        p->mPayloadType != TqPayloadTypeMultiPart)
        p->mPayloadSize = std::min<uint64_t>(aReception.mAcquiredSize, p->mCapacity);
    p->mReceptionTime = aReception.mReceptionTime;
    p->mDuration = aReception.mDuration;
    // A counter is identified only by its slot number, so reordering these lines changes what each
    // slot reports.
    p->mCounters[0] = aReception.mPacketsRecovered;
    p->mCounters[1] = aReception.mPacketsRecoveredSingleResend;
    p->mCounters[2] = aReception.mResendGroupRequested;
    p->mCounters[3] = aReception.mResendPacketRequested;
    p->mCounters[4] = aReception.mLostPackets;
    p->mCounters[5] = aReception.mIgnoredPackets;
    p->mCounters[6] = aReception.mRedundantPackets;
    p->mCounters[7] = aReception.mPacketsOutOfOrder;
    p->mMissing = aReception.mMissingPacketIds;
    p->mPartialLineMissing = aReception.mPartialLineMissing;
    p->mFullLineMissing = aReception.mFullLineMissing;
    p->mInterlacedEven = aReception.mInterlacedEven;
    p->mInterlacedOdd = aReception.mInterlacedOdd;
    p->mImageDropped = aReception.mImageDropped;
    p->mDataOverrun = aReception.mDataOverrun;
    p->mOperationResult = aReception.mResult;
    // The payload size may have changed, and bytes written directly through an acquired area never
    // passed WritePayload or WritePart. Dropping all chunk caches makes the next chunk query parse
    // the final data.
    p->mChunks.Invalidate();
    for (TqPart &part : p->mParts)
        part.mChunks.Invalidate();
}

// There is one hook per buffer, so a second call replaces the first. A null function removes the
// hook and clears the context with it.
void SetDeletionHook(TqBuffer *aBuffer, TqBufferDeletedFunction aFunction, void *aContext)
{
    if (aBuffer == nullptr)
        return;
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    p->mDeletedHook = aFunction;
    p->mDeletedContext = aFunction != nullptr ? aContext : nullptr;
}

// Replaces the result that EndReception stored; whichever call comes last wins.
void SetOperationResult(TqBuffer *aBuffer, const TqResult &aResult)
{
    if (aBuffer == nullptr)
        return;
    TqBufferPrivate *p = aBuffer->GetPrivate();
    Lock lock(p->mMutex);
    p->mOperationResult = aResult;
}

// Describes the buffer as a leader, a trailer and a list of spans that point into its memory; the
// payload itself is not copied. The blocks in mHold belong to those spans and must be kept as long
// as the spans are used. The layout is complete only when the result is OK.
TqResult DescribeForSending(const TqBuffer *aBuffer, TqBlockSendLayout &aLayout)
{
    aLayout = TqBlockSendLayout();
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    TqBufferPrivate *p = aBuffer->GetPrivate();
    // Allocated before locking so that the mutex is not held meanwhile. Only images, raw data and
    // files with a separate chunk block need it, so a failed allocation is reported there and
    // nowhere else.
    TqMemoryRef tagBlock = TqMemoryRef::Adopt(TqMemoryBlock::Allocate(TQ_CHUNK_TAG_SIZE));
    Lock lock(p->mMutex);
    TqBlockLeaderInfo &leader = aLayout.mLeader;
    TqBlockTrailerInfo &trailer = aLayout.mTrailer;
    leader.mPayloadType = p->mPayloadType;
    leader.mBlockID = p->mBlockID;
    leader.mExtendedID = p->mExtendedID;
    leader.mLargeLeaderTrailer = p->mLargeLeaderTrailer;
    leader.mTimestamp = p->mTimestamp;
    trailer.mChunkLayoutID = p->mChunks.mLayoutID;

    // Every span goes through here, which keeps mPayloadLength equal to the sum of the span
    // lengths. Empty spans are dropped.
    auto add = [&aLayout](const uint8_t *aData, uint64_t aLength, uint32_t aPart) {
        if (aLength == 0)
            return;
        TqPayloadSpan span;
        span.mData = aData;
        span.mLength = aLength;
        span.mPartIndex = aPart;
        aLayout.mSpans.push_back(span);
        aLayout.mPayloadLength += aLength;
    };

    // mUsed counts chunks built in this buffer. Chunks that arrived with a received block count as
    // 0, so a received image is described without appended chunks.
    const uint64_t chunkBytes = p->mChunks.mReceived ? 0 : p->mChunks.mUsed;
    switch (p->mPayloadType)
    {
    case TqPayloadTypeImage:
    case TqPayloadTypeRawData:
    case TqPayloadTypeFile:
    {
        const uint64_t main = p->MainDataSize();
        if (p->mBase == nullptr || main > p->mCapacity)
            return TqResult(TQ_INVALID_PARAMETER);
        if (p->mPayloadType == TqPayloadTypeImage)
        {
            leader.mPixelType = p->mPixelType;
            leader.mWidth = p->mWidth;
            leader.mHeight = p->mHeight;
            leader.mOffsetX = p->mOffsetX;
            leader.mOffsetY = p->mOffsetY;
            leader.mPaddingX = p->mPaddingX;
            leader.mPaddingY = p->mPaddingY;
            trailer.mImageHeight = p->mHeight;
        }
        aLayout.mHold.push_back(p->mBlock);
        // Three arrangements lead to the same byte sequence of main data, main tag and chunks.
        // Without chunks there is one span, with a separate chunk block there are three, and with
        // chunks built behind the main data there is again one.
        if (chunkBytes == 0)
        {
            add(p->mBase, main, 0);
        }
        else if (p->mChunkBlock)
        {
            if (!tagBlock)
                return TqResult(TQ_NOT_ENOUGH_MEMORY);
            // The tag is copied into a block that the layout holds, so the span does not point
            // into the buffer object, whose tag may change once the mutex is released.
            std::memcpy(tagBlock.Data(), p->mMainTag, TQ_CHUNK_TAG_SIZE);
            add(p->mBase, main, 0);
            add(tagBlock.Data(), TQ_CHUNK_TAG_SIZE, 0);
            add(p->mChunkBlock.Data(), std::min<uint64_t>(chunkBytes, p->mChunkBlock.Size()), 0);
            aLayout.mHold.push_back(tagBlock);
            aLayout.mHold.push_back(p->mChunkBlock);
        }
        else
        {
            // Main data, tag and chunks are contiguous here. With 1000 bytes of main data, an
            // 8-byte tag and 20 chunk bytes, the span is 1028 bytes long, cut at the capacity.
            add(p->mBase, std::min<uint64_t>(main + TQ_CHUNK_TAG_SIZE + chunkBytes, p->mCapacity), 0);
        }
        leader.mChunksAppended = chunkBytes > 0;
        leader.mPayloadSize = aLayout.mPayloadLength;
        break;
    }
    case TqPayloadTypeChunkData:
    {
        const TqChunkStore::Region region = p->ChunkBuildRegion();
        if (region.mBase == nullptr)
            return TqResult(TQ_INVALID_PARAMETER);
        add(region.mBase, std::min<uint64_t>(chunkBytes, region.mSize), 0);
        // The chunks lie in the separate chunk block if there is one, otherwise in the main block.
        aLayout.mHold.push_back(p->mChunkBlock ? p->mChunkBlock : p->mBlock);
        trailer.mChunkPayloadLength = aLayout.mPayloadLength;
        leader.mPayloadSize = aLayout.mPayloadLength;
        break;
    }
    case TqPayloadTypeMultiPart:
    {
        if (p->mParts.empty())
            return TqResult(TQ_STATE_ERROR);
        aLayout.mHold.push_back(p->mBlock);
        for (uint32_t i = 0; i < p->mParts.size(); ++i)
        {
            const TqPart &part = p->mParts[i];
            uint8_t *data = p->PartData(part);
            // One part without enough memory for its current content fails the whole description.
            if (data == nullptr || p->PartCapacity(part) < part.EffectiveSize())
                return TqResult(TQ_STATE_ERROR);
            if (part.mOwnBlock)
                aLayout.mHold.push_back(part.mOwnBlock);
            TqMultiPartDescriptor desc;
            desc.mDataType = part.mDataType;
            desc.mPartLength = part.EffectiveSize();
            desc.mPixelType = part.mPixelType;
            desc.mSourceID = part.mSourceID;
            desc.mDataPurposeID = part.mDataPurposeID;
            desc.mRegionID = part.mRegionID;
            desc.mAdditionalZones = part.mAdditionalZones;
            desc.mZoneDirectionMask = part.mZoneDirectionMask;
            desc.mWidth = part.mWidth;
            desc.mHeight = part.mHeight;
            desc.mOffsetX = part.mOffsetX;
            desc.mOffsetY = part.mOffsetY;
            desc.mPaddingX = part.mPaddingX;
            desc.mJPEGFlag = part.mFlag;
            desc.mTimestampTickFrequency = part.mTickFrequency;
            desc.mDataFormat = part.mDataFormat;
            desc.mChunkLayoutID = part.mChunks.mLayoutID;
            // Each part gets a descriptor, even one with an effective size of 0, for which no span
            // is added. Spans must therefore be matched to parts by mPartIndex and not by their
            // position in the list.
            leader.mParts.push_back(desc);
            add(data, part.EffectiveSize(), i);
        }
        leader.mPayloadSize = aLayout.mPayloadLength;
        break;
    }
    default:
    {
        if (p->mBase == nullptr)
            return TqResult(TQ_INVALID_PARAMETER);
        aLayout.mHold.push_back(p->mBlock);
        // Payload types without a case of their own are sent as plain bytes, never beyond the
        // capacity.
        add(p->mBase, std::min<uint64_t>(p->PayloadSize(), p->mCapacity), 0);
        leader.mPayloadSize = aLayout.mPayloadLength;
        break;
    }
    }
    return TqResult();
}
}
