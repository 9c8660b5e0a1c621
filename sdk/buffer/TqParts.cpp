// The image, raw-data and chunk-data views of a buffer.
#include "TqBufferPrivate.h"

using Lock = std::lock_guard<std::mutex>;

// ---------------------------------------------------------------------------------------------
// TqImage

TqImage::TqImage(TqBufferPrivate *aOwner) : mOwner(aOwner) {}
// Nothing to release here: the view only borrows mOwner, which holds the memory and the
// description.
TqImage::~TqImage() {}

// The mutex covers reading the pointer, not using it afterwards. A caller must not let Alloc,
// Attach, Free or Detach replace the memory while it still works with the pointer. Likewise, two
// getters called in a row take the lock twice and may see different states.
const uint8_t *TqImage::GetDataPointer() const { Lock lock(mOwner->mMutex); return mOwner->mBase; }
uint8_t *TqImage::GetDataPointer() { Lock lock(mOwner->mMutex); return mOwner->mBase; }
// TqClamp32 fits the size to the 32-bit return type; GetMaximumChunkLength below calculates with
// the unclamped value.
uint32_t TqImage::GetImageSize() const { Lock lock(mOwner->mMutex); return TqClamp32(mOwner->ImageSize()); }
uint32_t TqImage::GetWidth() const { Lock lock(mOwner->mMutex); return mOwner->mWidth; }
uint32_t TqImage::GetHeight() const { Lock lock(mOwner->mMutex); return mOwner->mHeight; }
TqPixelType TqImage::GetPixelType() const { Lock lock(mOwner->mMutex); return mOwner->mPixelType; }
uint32_t TqImage::GetBitsPerPixel() const { Lock lock(mOwner->mMutex); return TqGetPixelBitCount(mOwner->mPixelType); }
uint32_t TqImage::GetOffsetX() const { Lock lock(mOwner->mMutex); return mOwner->mOffsetX; }
uint32_t TqImage::GetOffsetY() const { Lock lock(mOwner->mMutex); return mOwner->mOffsetY; }
uint16_t TqImage::GetPaddingX() const { Lock lock(mOwner->mMutex); return mOwner->mPaddingX; }
uint16_t TqImage::GetPaddingY() const { Lock lock(mOwner->mMutex); return mOwner->mPaddingY; }
uint64_t TqImage::GetBlockID() const { Lock lock(mOwner->mMutex); return mOwner->mBlockID; }
uint64_t TqImage::GetTimestamp() const { Lock lock(mOwner->mMutex); return mOwner->mTimestamp; }
uint64_t TqImage::GetReceptionTime() const { Lock lock(mOwner->mMutex); return mOwner->mReceptionTime; }

uint32_t TqImage::GetMaximumChunkLength() const
{
    Lock lock(mOwner->mMutex);
    // A separate chunk block does not share memory with the image, so its own size is the limit
    // and the buffer's capacity plays no part.
    if (mOwner->mChunkBlock)
        return TqClamp32(mOwner->mChunkBlock.Size());
    // Without a separate block the chunks sit behind the image, and room for one tag must be set
    // aside too. With a capacity of 1000 and an image plus tag of 908 bytes, 92 are left.
    const uint64_t used = mOwner->ImageSize() + TQ_CHUNK_TAG_SIZE;
    // The comparison comes first because the subtraction is unsigned: with 908 bytes used and a
    // capacity of 900 it would wrap to a huge number instead of giving 0.
    return mOwner->mCapacity > used ? TqClamp32(mOwner->mCapacity - used) : 0;
}

uint32_t TqImage::GetRequiredSize() const
{
    Lock lock(mOwner->mMutex);
    // For received data the stored size counts; otherwise it is worked out from the description
    // that Alloc or Attach left behind.
    if (mOwner->mReceived)
        return mOwner->mRequiredSize;
    return TqClamp32(TqPixel::GetRequiredSize(mOwner->mWidth, mOwner->mHeight, mOwner->mPixelType, mOwner->mPaddingX,
                                              mOwner->mPaddingY, mOwner->mMaximumChunkLength));
}

uint32_t TqImage::GetEffectiveImageSize() const
{
    Lock lock(mOwner->mMutex);
    // Neither padding nor chunk length is passed in, so unlike GetRequiredSize the result depends
    // on width, height and pixel type alone.
    return TqClamp32(TqPixel::GetEffectiveImageSize(mOwner->mWidth, mOwner->mHeight, mOwner->mPixelType));
}

void TqImage::SetOffsetX(uint32_t aValue) { Lock lock(mOwner->mMutex); mOwner->mOffsetX = aValue; }
void TqImage::SetOffsetY(uint32_t aValue) { Lock lock(mOwner->mMutex); mOwner->mOffsetY = aValue; }
bool TqImage::IsAllocated() const { Lock lock(mOwner->mMutex); return mOwner->mAllocated; }
bool TqImage::IsAttached() const { Lock lock(mOwner->mMutex); return mOwner->mAttached; }

namespace
{
// Records the layout for both Alloc and Attach. Call it with the mutex held and only after the
// memory operation has succeeded, so that the description does not run ahead of the memory.
void Describe(TqBufferPrivate *aOwner, uint32_t aSizeX, uint32_t aSizeY, TqPixelType aPixelType, uint16_t aPaddingX,
              uint16_t aPaddingY, uint32_t aMaximumChunkLength)
{
    aOwner->mWidth = aSizeX;
    aOwner->mHeight = aSizeY;
    aOwner->mPixelType = aPixelType;
    aOwner->mPaddingX = aPaddingX;
    aOwner->mPaddingY = aPaddingY;
    aOwner->mMaximumChunkLength = aMaximumChunkLength;
    // Switches GetRequiredSize and the payload length getters from received values back to the
    // ones set by the user.
    aOwner->mReceived = false;
    // Chunk entries recorded for the previous contents do not apply to the new layout.
    aOwner->mChunks.Clear();
}
}

TqResult TqImage::Alloc(uint32_t aSizeX, uint32_t aSizeY, TqPixelType aPixelType, uint16_t aPaddingX,
                        uint16_t aPaddingY, uint32_t aMaximumChunkLength)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and a block handed over in old is let go after that. Swapping the two lines
    // would free memory while other threads wait.
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    const uint64_t required = TqPixel::GetRequiredSize(aSizeX, aSizeY, aPixelType, aPaddingX, aPaddingY,
                                                       aMaximumChunkLength);
    // Sizes are reported in 32 bits, so 0xFFFFFFFF still passes and 0x100000000 is refused. The
    // test stands before AllocLocked so that a refused request leaves the buffer as it was.
    if (required > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult result = mOwner->AllocLocked(required, old);
    if (result.IsOK())
        Describe(mOwner, aSizeX, aSizeY, aPixelType, aPaddingX, aPaddingY, aMaximumChunkLength);
    return result;
}

void TqImage::Free()
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    mOwner->FreeLocked(old);
}

// The calculated size goes to AttachLocked twice, as the length and as the minimum that must fit.
// TqRawData::Attach passes only the payload as the minimum, so there the chunk area may shrink.
TqResult TqImage::Attach(void *aRawBuffer, uint32_t aSizeX, uint32_t aSizeY, TqPixelType aPixelType,
                         uint16_t aPaddingX, uint16_t aPaddingY, uint32_t aMaximumChunkLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    const uint64_t required = TqPixel::GetRequiredSize(aSizeX, aSizeY, aPixelType, aPaddingX, aPaddingY,
                                                       aMaximumChunkLength);
    if (required > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    // The memory is taken to hold exactly the image and its chunk area; memory the SDK knows
    // to be smaller is refused.
    TqResult result = mOwner->AttachLocked(aRawBuffer, required, required, old);
    if (result.IsOK())
        Describe(mOwner, aSizeX, aSizeY, aPixelType, aPaddingX, aPaddingY, aMaximumChunkLength);
    return result;
}

uint8_t *TqImage::Detach()
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    // The pointer is obtained while the mutex is still held; the lock and then old are destroyed
    // after the return value is set.
    return mOwner->DetachLocked(old);
}

// Each flag getter locks separately, so a set of flags read one by one is consistent only if the
// buffer does not change in between.
bool TqImage::IsPartialLineMissing() const { Lock lock(mOwner->mMutex); return mOwner->mPartialLineMissing; }
bool TqImage::IsFullLineMissing() const { Lock lock(mOwner->mMutex); return mOwner->mFullLineMissing; }
void TqImage::SetEOFByLineCount(bool aValue) { Lock lock(mOwner->mMutex); mOwner->mEOFByLineCount = aValue; }
bool TqImage::IsEOFByLineCount() const { Lock lock(mOwner->mMutex); return mOwner->mEOFByLineCount; }
bool TqImage::IsInterlacedEven() const { Lock lock(mOwner->mMutex); return mOwner->mInterlacedEven; }
bool TqImage::IsInterlacedOdd() const { Lock lock(mOwner->mMutex); return mOwner->mInterlacedOdd; }
bool TqImage::IsImageDropped() const { Lock lock(mOwner->mMutex); return mOwner->mImageDropped; }
bool TqImage::IsDataOverrun() const { Lock lock(mOwner->mMutex); return mOwner->mDataOverrun; }
TqBuffer *TqImage::GetBuffer() { return mOwner->mBuffer; }

// Counts bits, not bytes, and depends only on the argument, so no lock is needed.
uint32_t TqImage::GetPixelSize(TqPixelType aPixelType) { return TqGetPixelBitCount(aPixelType); }
uint32_t TqImage::GetBitsPerComponent(TqPixelType aPixelType) { return TqPixel::GetBitsPerComponent(aPixelType); }
bool TqImage::IsPixelColor(TqPixelType aPixelType) { return TqPixel::IsColor(aPixelType); }

bool TqImage::IsPixelHighRes(TqPixelType aPixelType)
{
    const uint32_t bits = TqPixel::GetBitsPerComponent(aPixelType);
    // True for 9 to 16 bits per component: 8 gives false, 10 and 16 give true, 32 gives false. The
    // IsKnown test keeps unknown types out whatever bit count was looked up for them.
    return TqPixel::IsKnown(aPixelType) && bits > 8 && bits <= 16;
}

TqString TqImage::PixelTypeToString(TqPixelType aPixelType) { return TqString(TqPixel::GetName(aPixelType)); }

// ---------------------------------------------------------------------------------------------
// TqRawData

TqRawData::TqRawData(TqBufferPrivate *aOwner) : mOwner(aOwner) {}
TqRawData::~TqRawData() {}

uint64_t TqRawData::GetPayloadLength() const
{
    Lock lock(mOwner->mMutex);
    // For user-supplied memory this is the payload alone, without the chunk area that Alloc or
    // Attach added behind it.
    return mOwner->mReceived ? mOwner->mPayloadSize : mOwner->mRawPayloadLength;
}

TqResult TqRawData::Alloc(uint64_t aPayloadLength, uint32_t aMaximumChunkLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    // The tag is counted only if chunks are wanted: a payload of 1000 with 100 chunk bytes needs
    // 1100 plus the tag, with 0 chunk bytes just 1000. The cast keeps the sum in 64 bits, where a
    // chunk length near the 32-bit limit cannot wrap.
    const uint64_t total = aPayloadLength + (aMaximumChunkLength > 0 ? TQ_CHUNK_TAG_SIZE + uint64_t(aMaximumChunkLength) : 0);
    // The payload is tested by itself because the sum can wrap: 0xFFFFFFFFFFFFFFFF plus a chunk
    // area of 101 bytes gives a total of 100, which would pass the second test.
    if (aPayloadLength > 0xFFFFFFFFull || total > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult result = mOwner->AllocLocked(total, old);
    if (result.IsOK())
    {
        // Only the payload and chunk lengths are set here; this method does not write the image
        // geometry, which belongs to TqImage::Alloc and Attach.
        mOwner->mRawPayloadLength = aPayloadLength;
        mOwner->mMaximumChunkLength = aMaximumChunkLength;
        mOwner->mReceived = false;
        mOwner->mChunks.Clear();
    }
    return result;
}

void TqRawData::Free()
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    mOwner->FreeLocked(old);
}

TqResult TqRawData::Attach(void *aRawBuffer, uint64_t aPayloadLength, uint32_t aMaximumChunkLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    const uint64_t total = aPayloadLength + (aMaximumChunkLength > 0 ? TQ_CHUNK_TAG_SIZE + uint64_t(aMaximumChunkLength) : 0);
    // Both tests are needed for the same reason as in Alloc, and they run before the current
    // memory is touched.
    if (aPayloadLength > 0xFFFFFFFFull || total > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    // Memory the SDK knows (such as an attached array) is used as far as it goes: the payload
    // must fit, the chunk area is what remains behind it.
    TqResult result = mOwner->AttachLocked(aRawBuffer, total, aPayloadLength, old);
    if (result.IsOK())
    {
        mOwner->mRawPayloadLength = aPayloadLength;
        mOwner->mMaximumChunkLength = aMaximumChunkLength;
        mOwner->mReceived = false;
        mOwner->mChunks.Clear();
    }
    return result;
}

const uint8_t *TqRawData::GetDataPointer() const
{
    Lock lock(mOwner->mMutex);
    return mOwner->mBase;
}

uint8_t *TqRawData::Detach()
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    return mOwner->DetachLocked(old);
}

// ---------------------------------------------------------------------------------------------
// TqChunkData

TqChunkData::TqChunkData(TqBufferPrivate *aOwner) : mOwner(aOwner) {}
TqChunkData::~TqChunkData() {}

// These forwarders take no lock and leave locking to the owner's methods. A std::mutex is not
// recursive, so locking here as well would hang if the called method locks it too.
void TqChunkData::ResetChunks() { mOwner->ResetChunks(); }
TqResult TqChunkData::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) { return mOwner->AddChunk(aID, aData, aLength); }
void TqChunkData::SetChunkLayoutID(uint32_t aLayoutID) { mOwner->SetChunkLayoutID(aLayoutID); }
bool TqChunkData::HasChunks() const { return mOwner->HasChunks(); }
uint32_t TqChunkData::GetChunkCount() { return mOwner->GetChunkCount(); }
TqResult TqChunkData::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) { return mOwner->GetChunkIDByIndex(aIndex, aID); }
uint32_t TqChunkData::GetChunkSizeByIndex(uint32_t aIndex) { return mOwner->GetChunkSizeByIndex(aIndex); }
uint32_t TqChunkData::GetChunkSizeByID(uint32_t aID) { return mOwner->GetChunkSizeByID(aID); }
const uint8_t *TqChunkData::GetChunkRawDataByIndex(uint32_t aIndex) { return mOwner->GetChunkRawDataByIndex(aIndex); }
const uint8_t *TqChunkData::GetChunkRawDataByID(uint32_t aID) { return mOwner->GetChunkRawDataByID(aID); }
uint32_t TqChunkData::GetChunkLayoutID() { return mOwner->GetChunkLayoutID(); }
uint32_t TqChunkData::GetChunkDataSize() const { return mOwner->GetChunkDataSize(); }
uint32_t TqChunkData::GetChunkDataCapacity() const { return mOwner->GetChunkDataCapacity(); }

uint64_t TqChunkData::GetChunkDataPayloadLength() const
{
    Lock lock(mOwner->mMutex);
    // Before anything is received, this is the space in use in the chunk store, not the size of
    // the memory; it is 0 only when the store has nothing in use.
    return mOwner->mReceived ? mOwner->mPayloadSize : mOwner->mChunks.mUsed;
}

TqResult TqChunkData::Alloc(uint32_t aMaximumChunkLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    // The whole block serves as chunk area, so no payload or tag is added to the size. The
    // parameter is 32 bits wide, which makes the range check of the other Alloc methods
    // unnecessary.
    TqResult result = mOwner->AllocLocked(aMaximumChunkLength, old);
    if (result.IsOK())
    {
        mOwner->mMaximumChunkLength = aMaximumChunkLength;
        mOwner->mReceived = false;
        mOwner->mChunks.Clear();
    }
    return result;
}

void TqChunkData::Free()
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    mOwner->FreeLocked(old);
}

TqResult TqChunkData::Attach(void *aRawBuffer, uint32_t aLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    // The minimum is 0 because no payload has to fit in front of the chunks, whereas the image and
    // raw-data views pass the size they cannot do without.
    TqResult result = mOwner->AttachLocked(aRawBuffer, aLength, 0, old);
    if (result.IsOK())
    {
        mOwner->mReceived = false;
        // Entries from the earlier memory must go, or lookups by index or ID would describe chunks
        // that the newly attached memory does not hold.
        mOwner->mChunks.Clear();
    }
    return result;
}

const uint8_t *TqChunkData::GetDataPointer() const
{
    Lock lock(mOwner->mMutex);
    return mOwner->mBase;
}

uint8_t *TqChunkData::Detach()
{
    // As in the other methods that give up memory, old stands before the lock so that it outlives
    // it.
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    return mOwner->DetachLocked(old);
}
