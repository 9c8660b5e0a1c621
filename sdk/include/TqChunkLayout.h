// The GigE Vision chunk layout, shared by the buffers (which build and read chunks) and the
// GenICam node map (which reads chunk features from a block's payload).
//
// A payload with chunks is a sequence of [data][tag], each tag 8 bytes: the chunk ID and then
// the data length, both big-endian 32-bit values. The tag follows its data, so the chunks are
// read backwards from the end of the payload: entry 0 is the chunk last in memory. A payload
// that carries a main chunk (an image or raw data followed by chunks) has a tag for the main
// chunk too; that entry is the first chunk in memory and is not counted as a chunk.
#pragma once

#include "TqBase.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct TqChunkEntry
{
    uint32_t mID;
    uint32_t mLength;   // data bytes, without the tag
    uint64_t mOffset;   // offset of the data from the start of the payload
};

enum : uint32_t { TQ_CHUNK_TAG_SIZE = 8 };

// Reads the chunks of aPayload[0, aSize) backwards from the end into aEntries (cleared first),
// at most aMaxEntries of them. With aHasMainChunk, the entry that starts at offset 0 is the main
// chunk and is not reported (aMainLength gets its length, if given). Every length is checked
// against the bytes that remain; a tag that does not fit ends the parse and makes the result
// false, keeping the entries read so far. A parse that ends exactly at the start of the payload
// gives true.
TQ_API bool TqParseChunks(const uint8_t *aPayload, uint64_t aSize, bool aHasMainChunk,
                          std::vector<TqChunkEntry> &aEntries, uint32_t *aMainLength = nullptr,
                          size_t aMaxEntries = 4096);

// Writes a tag (ID and length, big-endian) at aTag[0, 8).
TQ_API void TqWriteChunkTag(uint8_t *aTag, uint32_t aID, uint32_t aLength);
