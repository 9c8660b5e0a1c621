// The GigE Vision chunk layout: parsing backwards from the end of a payload, writing tags, and
// the chunk store that buffers and chunk-data parts build and read chunks with.
#include "TqBufferPrivate.h"

#include <cstring>

namespace
{
// Each byte is widened before shifting, since a byte of 0x80 or more shifted left by 24 would not
// fit a signed int. The bytes 00 00 01 02 give 258.
uint32_t ReadBE32(const uint8_t *aData)
{
    return (uint32_t(aData[0]) << 24) | (uint32_t(aData[1]) << 16) | (uint32_t(aData[2]) << 8) | uint32_t(aData[3]);
}
}

// Writes ID and then length, both big-endian, which is the order TqParseChunks reads them in.
void TqWriteChunkTag(uint8_t *aTag, uint32_t aID, uint32_t aLength)
{
    aTag[0] = uint8_t(aID >> 24);
    aTag[1] = uint8_t(aID >> 16);
    aTag[2] = uint8_t(aID >> 8);
    aTag[3] = uint8_t(aID);
    aTag[4] = uint8_t(aLength >> 24);
    aTag[5] = uint8_t(aLength >> 16);
    aTag[6] = uint8_t(aLength >> 8);
    aTag[7] = uint8_t(aLength);
}

// Walks backwards because each tag follows its data. Take 100 main bytes, a tag, 4 chunk bytes and
// a tag, 120 bytes in all: the tag at 112 gives a chunk at 108, and the tag at 100 gives offset 0,
// the main chunk. Entries are thus stored last chunk first, and those found before a failure
// remain in aEntries.
bool TqParseChunks(const uint8_t *aPayload, uint64_t aSize, bool aHasMainChunk, std::vector<TqChunkEntry> &aEntries,
                   uint32_t *aMainLength, size_t aMaxEntries)
{
    aEntries.clear();
    if (aMainLength != nullptr)
        *aMainLength = 0;
    if (aPayload == nullptr || aSize == 0)
        return aSize == 0;
    uint64_t end = aSize;
    while (end > 0)
    {
        if (end < TQ_CHUNK_TAG_SIZE)
            return false;
        const uint8_t *tag = aPayload + end - TQ_CHUNK_TAG_SIZE;
        const uint32_t id = ReadBE32(tag);
        const uint32_t length = ReadBE32(tag + 4);
        const uint64_t before = end - TQ_CHUNK_TAG_SIZE;
        // Without this test the unsigned subtraction for the offset would wrap on a damaged
        // length.
        if (length > before)
            return false;
        const uint64_t offset = before - length;
        if (offset == 0 && aHasMainChunk)
        {
            if (aMainLength != nullptr)
                *aMainLength = length;
            return true;
        }
        if (aEntries.size() >= aMaxEntries)
            return false;
        aEntries.push_back(TqChunkEntry{id, length, offset});
        // Each round moves back by at least one tag, so the loop ends even when all chunks are
        // empty.
        end = offset;
    }
    // A payload with a main chunk must end on the main chunk's tag.
    return !aHasMainChunk;
}

void TqChunkStore::Parse(const Region &aRegion)
{
    if (aRegion.mBase == nullptr)
    {
        // No memory: no chunks, and nothing cached that could outlive a later change.
        mCacheValid = false;
        mEntries.clear();
        return;
    }
    if (mCacheValid)
        return;
    // Set before parsing, so a malformed payload is not parsed again on each query. The flag does
    // not remember the region, so whoever changes the memory or its size must call Invalidate().
    mCacheValid = true;
    if (!mReceived)
    {
        // Built chunks: exactly the bytes written so far.
        Region built = aRegion;
        built.mSize = mUsed <= aRegion.mSize ? mUsed : 0;
        built.mHasMainChunk = false;
        TqParseChunks(built.mBase, built.mSize, false, mEntries);
        return;
    }
    if (!mReceivedHasChunks)
    {
        mEntries.clear();
        return;
    }
    TqParseChunks(aRegion.mBase, aRegion.mSize, aRegion.mHasMainChunk, mEntries);
}

// Appends data, padding and tag at mUsed. Nothing is written until the checks have passed.
TqResult TqChunkStore::Add(const Region &aBuild, uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    if (aData == nullptr && aLength > 0)
        return TqResult(TQ_INVALID_PARAMETER);
    if (mReceived)
    {
        // Building on a received block starts a new chunk sequence.
        mReceived = false;
        mReceivedHasChunks = false;
        mUsed = 0;
    }
    // Data is padded to a multiple of 4: 5 bytes become 8 and use 16 with the tag. Lengths above
    // 0xFFFFFFFC would round up past 32 bits, which the next test refuses.
    const uint64_t padded = (uint64_t(aLength) + 3) & ~uint64_t(3);
    if (padded > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    const uint64_t need = padded + TQ_CHUNK_TAG_SIZE;
    if (aBuild.mBase == nullptr || mUsed > aBuild.mSize || need > aBuild.mSize - mUsed)
        return TqResult(TQ_BUFFER_TOO_SMALL);
    uint8_t *at = aBuild.mBase + mUsed;
    // memmove, because the source may itself lie in the build region.
    if (aLength > 0)
        std::memmove(at, aData, aLength);
    if (padded > aLength)
        std::memset(at + aLength, 0, size_t(padded - aLength));
    // The tag carries the padded length, so a chunk added with 5 bytes reads back as 8.
    TqWriteChunkTag(at + padded, aID, uint32_t(padded));
    mUsed += need;
    Invalidate();
    return TqResult();
}

uint32_t TqChunkStore::Count(const Region &aRegion)
{
    Parse(aRegion);
    return uint32_t(mEntries.size());
}

const TqChunkEntry *TqChunkStore::ByIndex(const Region &aRegion, uint32_t aIndex)
{
    Parse(aRegion);
    return aIndex < mEntries.size() ? &mEntries[aIndex] : nullptr;
}

// Entries run from last to first, so for a repeated ID the chunk nearest the end of the payload is
// returned.
const TqChunkEntry *TqChunkStore::ByID(const Region &aRegion, uint32_t aID)
{
    Parse(aRegion);
    for (const TqChunkEntry &entry : mEntries)
    {
        if (entry.mID == aID)
            return &entry;
    }
    return nullptr;
}
