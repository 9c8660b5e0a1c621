// The SDK's data buffer: one block of memory together with the description of the block that
// was received into it or is to be sent from it.
//
// Memory: a new buffer has none. Alloc gives it memory of its own, Attach makes it use memory
// that the caller owns; Free lets go of its own memory, Detach of attached memory. Every memory
// area is a reference-counted TqMemoryBlock (TqMemoryBlock.h): whoever still holds the block
// (a numpy view, a stream thread) keeps the memory valid after the buffer let go of it.
//
// Typed parts: the image, raw-data, chunk-data, multi-part, H.264 and compressed views are
// members of the buffer for its whole life; each accessor answers null when the payload type
// does not match, but a view handed out before stays a valid object.
#pragma once

#include "ITqChunkData.h"
#include "TqBase.h"
#include "TqResult.h"
#include "TqTypes.h"

class TqImage;
class TqRawData;
class TqChunkData;
class ITqMultiPartContainer;
class ITqH264AccessUnit;
class TqDravonCompressed;
class TqMemoryBlock;
struct TqBufferPrivate;

class TQ_API TqBuffer : public ITqChunkData
{
public:
    TqBuffer(TqPayloadType aPayloadType = TqPayloadTypeImage);
    virtual ~TqBuffer();

    TqPayloadType GetPayloadType() const;
    // Clears every description, the chunks and the multi-part index and sets the payload type.
    // The memory stays.
    TqResult Reset(TqPayloadType aPayloadType = TqPayloadTypeImage);

    const uint8_t *GetDataPointer() const;
    uint8_t *GetDataPointer();

    uint64_t GetID() const;
    void SetID(uint64_t aValue);
    bool IsExtendedID() const;
    bool IsAttached() const;
    bool IsAllocated() const;
    // Capacity of the memory (allocated or attached).
    uint32_t GetSize() const;
    // The size the last block received needed, or the size the block as built needs.
    uint32_t GetRequiredSize() const;
    // Bytes written by the receiver for the last block.
    uint32_t GetAcquiredSize() const;
    // Payload length from the leader or trailer (or of the block as built).
    uint32_t GetPayloadSize() const;

    // TQ_OK, TQ_NOT_ENOUGH_MEMORY. Replaces any memory (allocated or attached).
    TqResult Alloc(uint32_t aSize);
    void Free();
    // A separate chunk area, for attached memory that cannot grow.
    TqResult AllocChunk(uint32_t aSize);
    void FreeChunk();
    // Uses aSize bytes at aBuffer, which stay the caller's. TQ_INVALID_PARAMETER for null.
    TqResult Attach(void *aBuffer, uint32_t aSize);
    // Lets go of attached memory and returns its address; null when nothing was attached.
    uint8_t *Detach();

    uint64_t GetBlockID() const;
    TqResult SetBlockID(uint64_t aBlockID);
    TqResult GetOperationResult() const;
    uint64_t GetTimestamp() const;
    TqResult SetTimestamp(uint64_t aTimestamp);
    uint64_t GetReceptionTime() const;
    TqResult SetReceptionTime(uint64_t aReceptionTime);
    uint64_t GetDuration() const;
    TqResult SetDuration(uint64_t aDuration);

    uint32_t GetPacketsRecoveredCount() const;
    uint32_t GetPacketsRecoveredSingleResendCount() const;
    uint32_t GetResendGroupRequestedCount() const;
    uint32_t GetResendPacketRequestedCount() const;
    uint32_t GetLostPacketCount() const;
    uint32_t GetIgnoredPacketCount() const;
    uint32_t GetRedundantPacketCount() const;
    uint32_t GetPacketOutOfOrderCount() const;
    // Missing packet groups of the last block: TQ_OK, or TQ_NOT_FOUND (values untouched) for an
    // index out of range; the count is always written.
    TqResult GetMissingPacketIdsCount(uint32_t &aCount);
    TqResult GetMissingPacketIds(uint32_t aIndex, uint32_t &aPacketIdLow, uint32_t &aPacketIdHigh);

    bool IsHeaderValid() const;
    bool IsTrailerValid() const;
    bool IsLargeLeaderTrailerEnabled() const;

    TqImage *GetImage();
    const TqImage *GetImage() const;
    TqRawData *GetRawData();
    const TqRawData *GetRawData() const;
    TqChunkData *GetChunkData();
    const TqChunkData *GetChunkData() const;
    ITqMultiPartContainer *GetMultiPartContainer();
    const ITqMultiPartContainer *GetMultiPartContainer() const;
    ITqH264AccessUnit *GetH264AccessUnit();
    const ITqH264AccessUnit *GetH264AccessUnit() const;
    TqDravonCompressed *GetDravonCompressed();
    const TqDravonCompressed *GetDravonCompressed() const;

    // ITqChunkData
    void ResetChunks() override;
    TqResult AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) override;
    void SetChunkLayoutID(uint32_t aLayoutID) override;
    bool HasChunks() const override;
    uint32_t GetChunkCount() override;
    TqResult GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) override;
    uint32_t GetChunkSizeByIndex(uint32_t aIndex) override;
    uint32_t GetChunkSizeByID(uint32_t aID) override;
    const uint8_t *GetChunkRawDataByIndex(uint32_t aIndex) override;
    const uint8_t *GetChunkRawDataByID(uint32_t aID) override;
    uint32_t GetChunkLayoutID() override;
    uint32_t GetChunkDataSize() const override;
    uint32_t GetChunkDataCapacity() const override;

    // For the SDK's own libraries (TqBufferTransfer.h).
    TqBufferPrivate *GetPrivate() const { return mPrivate; }

private:
    TqBuffer(const TqBuffer &) = delete;
    TqBuffer &operator=(const TqBuffer &) = delete;

    TqBufferPrivate *mPrivate;
};
