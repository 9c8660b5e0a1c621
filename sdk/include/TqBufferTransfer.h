// How the SDK's stream receiver fills buffers and its device sender reads them. Not part of the
// application interface; plain structs only, independent of any packet codec.
//
// Receiving a block:
//   1. BeginReception with the leader's description. It records the description and the size
//      the block needs, lays out multi-part parts in the buffer's memory, and answers
//      TQ_BUFFER_TOO_SMALL when the memory cannot hold the payload (the block is then to be
//      dropped; GetRequiredSize tells the application what it needs).
//   2. WritePayload / WritePart for each data packet (every write is bounds-checked), or
//      AcquireReceptionArea to write directly while holding a reference to the memory.
//   3. EndReception with the trailer, the reception statistics and the block's result.
//
// Sending a block: DescribeForSending gives the leader, the payload spans in order and the
// trailer, and holds references to the memory of the spans while the layout lives.
#pragma once

#include "TqBase.h"
#include "TqMemoryBlock.h"
#include "TqResult.h"
#include "TqTypes.h"
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TqBuffer;

// One part of a multi-part block, as the leader describes it.
struct TqMultiPartDescriptor
{
    TqMultiPartDataType mDataType = TqMultiPartInvalid;
    uint64_t mPartLength = 0;         // bytes of the part in this block
    TqPixelType mPixelType = TqPixelUndefined;
    uint32_t mSourceID = 0;
    uint32_t mDataPurposeID = 0;
    uint32_t mRegionID = 0;
    uint32_t mAdditionalZones = 0;
    uint32_t mZoneDirectionMask = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mOffsetX = 0;
    uint32_t mOffsetY = 0;
    uint16_t mPaddingX = 0;
    // JPEG parts
    uint8_t mJPEGFlag = 0;
    uint64_t mTimestampTickFrequency = 0;
    uint32_t mDataFormat = 0;
    // Chunk-data part
    uint32_t mChunkLayoutID = 0;
};

struct TqBlockLeaderInfo
{
    bool mValid = true;               // false: the leader never arrived (the rest is a guess)
    TqPayloadType mPayloadType = TqPayloadTypeImage;
    bool mChunksAppended = false;     // the payload ends with chunks (the 0x4000 payload-type bit)
    uint64_t mBlockID = 0;
    bool mExtendedID = false;
    bool mLargeLeaderTrailer = false;
    uint64_t mTimestamp = 0;
    // Image
    TqPixelType mPixelType = TqPixelUndefined;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mOffsetX = 0;
    uint32_t mOffsetY = 0;
    uint16_t mPaddingX = 0;
    uint16_t mPaddingY = 0;
    // Raw data and file: the payload length; for other types the expected payload length when
    // known (0: computed from the geometry).
    uint64_t mPayloadSize = 0;
    // Multi-part
    std::vector<TqMultiPartDescriptor> mParts;
};

struct TqBlockTrailerInfo
{
    bool mValid = true;
    uint32_t mImageHeight = 0;        // size Y of the trailer (0: keep the leader's)
    uint64_t mChunkPayloadLength = 0; // chunk-data blocks
    uint32_t mChunkLayoutID = 0;
};

struct TqBlockReceptionInfo
{
    // Bytes written (0: the payload size). For a block with chunks appended whose leader gave
    // no payload length, a larger value becomes the payload the chunks are read from.
    uint32_t mAcquiredSize = 0;
    uint64_t mReceptionTime = 0;
    uint64_t mDuration = 0;
    uint32_t mPacketsRecovered = 0;
    uint32_t mPacketsRecoveredSingleResend = 0;
    uint32_t mResendGroupRequested = 0;
    uint32_t mResendPacketRequested = 0;
    uint32_t mLostPackets = 0;
    uint32_t mIgnoredPackets = 0;
    uint32_t mRedundantPackets = 0;
    uint32_t mPacketsOutOfOrder = 0;
    std::vector<std::pair<uint32_t, uint32_t>> mMissingPacketIds;  // inclusive ranges
    bool mPartialLineMissing = false;
    bool mFullLineMissing = false;
    bool mInterlacedEven = false;
    bool mInterlacedOdd = false;
    bool mImageDropped = false;
    bool mDataOverrun = false;
    TqResult mResult;
};

// One contiguous piece of a payload to send.
struct TqPayloadSpan
{
    const uint8_t *mData = nullptr;
    uint64_t mLength = 0;
    uint32_t mPartIndex = 0;          // multi-part: the part the span belongs to
};

struct TqBlockSendLayout
{
    TqBlockLeaderInfo mLeader;
    TqBlockTrailerInfo mTrailer;
    std::vector<TqPayloadSpan> mSpans;   // the payload in order
    uint64_t mPayloadLength = 0;         // sum of the spans
    std::vector<TqMemoryRef> mHold;      // keeps the memory of the spans valid
};

// The memory to receive a payload into: its start, its size, and a reference that keeps it
// valid while the caller writes (even if the buffer lets go of it meanwhile).
struct TqReceptionArea
{
    uint8_t *mData = nullptr;
    uint64_t mCapacity = 0;
    TqMemoryRef mHold;
};

namespace TqBufferTransfer
{
TQ_API TqResult BeginReception(TqBuffer *aBuffer, const TqBlockLeaderInfo &aLeader);
TQ_API TqReceptionArea AcquireReceptionArea(TqBuffer *aBuffer);
// The same for one part of a multi-part block (empty for an unknown part).
TQ_API TqReceptionArea AcquirePartArea(TqBuffer *aBuffer, uint32_t aPart);
// Copies aLength bytes to aOffset of the payload; TQ_BUFFER_TOO_SMALL (nothing written) when
// they do not fit the memory.
TQ_API TqResult WritePayload(TqBuffer *aBuffer, uint64_t aOffset, const void *aData, uint64_t aLength);
// Copies to aOffset of multi-part part aPart; TQ_INVALID_PARAMETER for an unknown part,
// TQ_BUFFER_TOO_SMALL when the bytes do not fit the part.
TQ_API TqResult WritePart(TqBuffer *aBuffer, uint32_t aPart, uint64_t aOffset, const void *aData,
                          uint64_t aLength);
TQ_API void EndReception(TqBuffer *aBuffer, const TqBlockTrailerInfo &aTrailer,
                         const TqBlockReceptionInfo &aReception);
// H.264: records one NAL unit received at aOffset of the buffer's memory.
TQ_API TqResult AddNALUnit(TqBuffer *aBuffer, uint64_t aOffset, uint32_t aLength);
// Records only a reception's result (for a block dropped before any data arrived).
TQ_API void SetOperationResult(TqBuffer *aBuffer, const TqResult &aResult);

// Called by the buffer's destructor, before anything of the buffer goes, with no SDK lock
// held. A stream that keeps the buffer in a queue sets it, and removes the buffer from the
// queue there (waiting for a thread that is filling it), so that deleting a queued buffer
// leaves nothing pointing at it. A null function clears it.
typedef void (*TqBufferDeletedFunction)(TqBuffer *aBuffer, void *aContext);
TQ_API void SetDeletionHook(TqBuffer *aBuffer, TqBufferDeletedFunction aFunction, void *aContext);

// TQ_OK, or TQ_INVALID_PARAMETER / TQ_STATE_ERROR for a buffer that describes no block that can
// be sent (no memory, an unknown payload type, a multi-part container that does not validate).
TQ_API TqResult DescribeForSending(const TqBuffer *aBuffer, TqBlockSendLayout &aLayout);
}
