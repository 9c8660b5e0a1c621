// The SDK's chunk interface: chunks stored behind the main data of a block (GigE Vision and
// USB3 Vision chunk data), each identified by a 32-bit chunk ID.
#pragma once

#include "TqBase.h"
#include "TqResult.h"

class TQ_API ITqChunkData
{
public:
    virtual ~ITqChunkData() {}

    // Building (a block set up for transmission): ResetChunks, SetChunkLayoutID, then one
    // AddChunk per chunk.
    virtual void ResetChunks() = 0;
    // TQ_OK, TQ_BUFFER_TOO_SMALL when the chunk area has no room for the chunk and its 8-byte
    // tag, TQ_INVALID_PARAMETER for null data with a non-zero length. Data whose length is not a
    // multiple of 4 is padded with zeros to the next multiple of 4, as GigE Vision requires.
    virtual TqResult AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) = 0;
    virtual void SetChunkLayoutID(uint32_t aLayoutID) = 0;

    // Reading: HasChunks answers without parsing; the others parse the chunk area once and
    // keep the result until the data changes. Index 0 is the chunk last in memory.
    virtual bool HasChunks() const = 0;
    virtual uint32_t GetChunkCount() = 0;
    // TQ_OK, or TQ_NOT_FOUND (aID untouched) for an index out of range.
    virtual TqResult GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) = 0;
    // 0 for an index or ID that does not exist.
    virtual uint32_t GetChunkSizeByIndex(uint32_t aIndex) = 0;
    virtual uint32_t GetChunkSizeByID(uint32_t aID) = 0;
    // Null for an index or ID that does not exist.
    virtual const uint8_t *GetChunkRawDataByIndex(uint32_t aIndex) = 0;
    virtual const uint8_t *GetChunkRawDataByID(uint32_t aID) = 0;
    virtual uint32_t GetChunkLayoutID() = 0;
    // Bytes used by chunk data, tags included (and the main chunk's tag for a block that has a
    // main chunk), and bytes that can still be added.
    virtual uint32_t GetChunkDataSize() const = 0;
    virtual uint32_t GetChunkDataCapacity() const = 0;
};
