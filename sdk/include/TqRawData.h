// The raw-data view of a buffer whose payload type is TqPayloadTypeRawData. It belongs to its
// buffer and lives as long as the buffer; only the SDK makes one.
#pragma once

#include "TqBase.h"
#include "TqResult.h"

struct TqBufferPrivate;

class TQ_API TqRawData
{
public:
    virtual ~TqRawData();

    // The payload length of the block (from the leader), or as allocated or attached.
    virtual uint64_t GetPayloadLength() const;
    // TQ_OK, TQ_NOT_ENOUGH_MEMORY, or TQ_INVALID_PARAMETER when the payload and chunk area do
    // not fit the 32-bit size of a buffer.
    virtual TqResult Alloc(uint64_t aPayloadLength, uint32_t aMaximumChunkLength = 0);
    virtual void Free();
    virtual TqResult Attach(void *aRawBuffer, uint64_t aPayloadLength, uint32_t aMaximumChunkLength = 0);
    virtual uint8_t *Detach();

    // The start of the payload's memory (the buffer's memory), or null without memory.
    const uint8_t *GetDataPointer() const;

private:
    explicit TqRawData(TqBufferPrivate *aOwner);
    TqRawData(const TqRawData &) = delete;
    TqRawData &operator=(const TqRawData &) = delete;
    friend struct TqBufferPrivate;

    TqBufferPrivate *mOwner;
};
