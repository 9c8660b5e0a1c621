// The chunk-data view of a buffer whose payload type is TqPayloadTypeChunkData: a payload made
// of chunks only, without a main chunk. It belongs to its buffer and lives as long as the
// buffer; only the SDK makes one.
#pragma once

#include "ITqChunkData.h"
#include "TqBase.h"
#include "TqResult.h"

struct TqBufferPrivate;

class TQ_API TqChunkData : public ITqChunkData
{
public:
    virtual ~TqChunkData();

    // ITqChunkData, on the buffer's chunks.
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

    // The chunk payload length of the block (from the trailer), or the bytes of chunks built.
    virtual uint64_t GetChunkDataPayloadLength() const;
    virtual TqResult Alloc(uint32_t aMaximumChunkLength);
    virtual void Free();
    virtual TqResult Attach(void *aRawBuffer, uint32_t aLength);
    virtual uint8_t *Detach();

    // The start of the payload's memory (the buffer's memory), or null without memory.
    const uint8_t *GetDataPointer() const;

private:
    explicit TqChunkData(TqBufferPrivate *aOwner);
    TqChunkData(const TqChunkData &) = delete;
    TqChunkData &operator=(const TqChunkData &) = delete;
    friend struct TqBufferPrivate;

    TqBufferPrivate *mOwner;
};
