// The multi-part container of a buffer: the writer's part index, part memory, and the section
// views that readers use.
#include "TqMultiPartPrivate.h"

#include <algorithm>

using Lock = std::lock_guard<std::mutex>;

namespace
{
// A range test, so it depends on the image types being contiguous in the enum.
bool IsImageType(TqMultiPartDataType aType)
{
    return aType >= TqMultiPart2DImage && aType <= TqMultiPartConfidenceMap;
}

bool IsJPEGType(TqMultiPartDataType aType)
{
    return aType == TqMultiPartJPEGImage || aType == TqMultiPartJPEG2000Image;
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
uint64_t Align8(uint64_t aValue)
{
    return (aValue + 7) & ~uint64_t(7);
}
}

// Part sizes are bounded far above what a 32-bit buffer can hold, so that sums cannot wrap.
static const uint64_t kPartSizeLimit = uint64_t(1) << 40;

// The memory a part must have, as opposed to what it currently contains. For images it is computed
// from the maximum height. mReserved raises it to the length announced for a received part, even
// when the image geometry gives less.
uint64_t TqPart::MaxSize() const
{
    switch (mKind)
    {
    case Image:
        return std::min(std::max(TqPixel::GetImageSize(mWidth, mMaxHeight, mPixelType, mPaddingX, 0), mReserved),
                        kPartSizeLimit);
    case JPEG:
    case Chunk:
        return std::min(std::max<uint64_t>(mMaxLength, mReserved), kPartSizeLimit);
    default:
        return 0;
    }
}

// The bytes currently in use. For an image 640 wide at one byte per pixel without padding, a
// maximum height of 480 gives a MaxSize() of 307200, and a final height of 300 gives 192000 here.
// The cap keeps an image within its reserved memory.
uint64_t TqPart::EffectiveSize() const
{
    switch (mKind)
    {
    case Image:
        return std::min(TqPixel::GetImageSize(mWidth, mHeight, mPixelType, mPaddingX, 0), MaxSize());
    case JPEG:
    case Chunk:
        return mLength;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Container

TqContainer::TqContainer(TqBufferPrivate *aOwner) : mOwner(aOwner)
{
    // One section per possible part is created up front. Sections find their part by index, so a
    // pointer handed out by GetPart stays valid as long as the container, even when the part list
    // changes.
    for (uint32_t i = 0; i < TQ_MULTIPART_MAX_PARTS; ++i)
        mSections.emplace_back(new TqSection(aOwner, i));
}

TqContainer::~TqContainer() {}

uint32_t TqContainer::GetPartCount()
{
    Lock lock(mOwner->mMutex);
    return uint32_t(mOwner->mParts.size());
}

const ITqMultiPartSection *TqContainer::GetPart(uint32_t aIndex) const
{
    Lock lock(mOwner->mMutex);
    return aIndex < mOwner->mParts.size() ? mSections[aIndex].get() : nullptr;
}

// Only the index is checked against the current count. After a later Reset the same section
// pointer still works, but answers with its default values.
ITqMultiPartSection *TqContainer::GetPart(uint32_t aIndex)
{
    Lock lock(mOwner->mMutex);
    return aIndex < mOwner->mParts.size() ? mSections[aIndex].get() : nullptr;
}

// The caller holds the mutex. Own blocks are moved to aOld and not dropped here, so aOld must be
// declared before the caller's lock to be released after it.
void TqContainer::ClearLocked(std::vector<TqMemoryRef> &aOld)
{
    for (TqPart &part : mOwner->mParts)
    {
        if (part.mOwnBlock)
            aOld.push_back(std::move(part.mOwnBlock));
    }
    mOwner->mParts.clear();
}

// Removes the parts and their own blocks; the buffer's main memory is left alone.
void TqContainer::Reset()
{
    std::vector<TqMemoryRef> old;
    Lock lock(mOwner->mMutex);
    ClearLocked(old);
    mOwner->mReceived = false;
}

// Common end of the Add methods, called with the mutex held. A chunk part must be the last one, so
// nothing can be added after it.
TqResult TqContainer::AddLocked(TqPart &&aPart)
{
    std::vector<TqPart> &parts = mOwner->mParts;
    if (parts.size() >= TQ_MULTIPART_MAX_PARTS)
        return TqResult(TQ_ERR_OVERFLOW);
    if (!parts.empty() && parts.back().mKind == TqPart::Chunk)
        return TqResult(TQ_STATE_ERROR);
    mOwner->mReceived = false;
    parts.push_back(std::move(aPart));
    return TqResult();
}

// Only describes the part. Its memory comes later, from AllocAllParts, AllocPart or AttachPart.
TqResult TqContainer::AddImagePart(TqMultiPartDataType aDataType, uint32_t aWidth, uint32_t aMaxHeight,
                                   TqPixelType aPixelType, uint32_t aOffsetX, uint32_t aOffsetY, uint16_t aPaddingX)
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_NOT_SUPPORTED);
    if (!IsImageType(aDataType) || aWidth == 0 || aMaxHeight == 0)
        return TqResult(TQ_INVALID_PARAMETER);
    // Refuses images above 32 bits here, where the caller can still tell which part is at fault.
    if (TqPixel::GetImageSize(aWidth, aMaxHeight, aPixelType, aPaddingX, 0) > 0xFFFFFFFFull)
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart part;
    part.mKind = TqPart::Image;
    part.mDataType = aDataType;
    part.mWidth = aWidth;
    part.mMaxHeight = aMaxHeight;
    // The height starts at the maximum, so a part whose final height is never set counts as full.
    part.mHeight = aMaxHeight;
    part.mPixelType = aPixelType;
    part.mOffsetX = aOffsetX;
    part.mOffsetY = aOffsetY;
    part.mPaddingX = aPaddingX;
    return AddLocked(std::move(part));
}

// Takes a maximum length, since the compressed size is not known in advance. SetPartFinalLength
// gives the real one.
TqResult TqContainer::AddJPEGPart(TqMultiPartDataType aDataType, uint32_t aMaxLength, uint8_t aFlag,
                                  uint64_t aTimestampTickFrequency, uint32_t aDataFormat)
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_NOT_SUPPORTED);
    if (!IsJPEGType(aDataType) || aMaxLength == 0)
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart part;
    part.mKind = TqPart::JPEG;
    part.mDataType = aDataType;
    part.mMaxLength = aMaxLength;
    // Until a final length is set, the whole maximum counts as content and would be sent.
    part.mLength = aMaxLength;
    part.mFlag = aFlag;
    part.mTickFrequency = aTimestampTickFrequency;
    part.mDataFormat = aDataFormat;
    return AddLocked(std::move(part));
}

// Because of the rule in AddLocked this has to be the last part added. Its length starts at the
// maximum and follows the bytes written once AddChunk is used.
TqResult TqContainer::AddChunkPart(uint32_t aMaxLength, uint32_t aChunkLayoutID)
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_NOT_SUPPORTED);
    if (aMaxLength == 0)
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart part;
    part.mKind = TqPart::Chunk;
    part.mDataType = TqMultiPartChunkData;
    part.mMaxLength = aMaxLength;
    part.mLength = aMaxLength;
    part.mChunks.mLayoutID = aChunkLayoutID;
    return AddLocked(std::move(part));
}

// The error code tells the cases apart: a bad index is TQ_INVALID_PARAMETER, while a wrong payload
// type or a chunk part, which takes no IDs, is TQ_INVALID_DATA_FORMAT.
TqResult TqContainer::SetPartIDs(uint32_t aIndex, uint32_t aSourceID, uint32_t aDataPurposeID, uint32_t aRegionID)
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_INVALID_DATA_FORMAT);
    if (aIndex >= mOwner->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    if (part.mKind == TqPart::Chunk)
        return TqResult(TQ_INVALID_DATA_FORMAT);
    part.mSourceID = aSourceID;
    part.mDataPurposeID = aDataPurposeID;
    part.mRegionID = aRegionID;
    return TqResult();
}

// Same checks and error codes as SetPartIDs.
TqResult TqContainer::SetPartZoneInfo(uint32_t aIndex, uint8_t aAdditionalZones, uint32_t aZoneDirectionMask)
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_INVALID_DATA_FORMAT);
    if (aIndex >= mOwner->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    if (part.mKind == TqPart::Chunk)
        return TqResult(TQ_INVALID_DATA_FORMAT);
    part.mAdditionalZones = aAdditionalZones;
    part.mZoneDirectionMask = aZoneDirectionMask;
    return TqResult();
}

// Puts all parts into one main block. Offsets are worked out first and the parts are changed only
// after the allocation has succeeded, so on failure they keep their own blocks.
TqResult TqContainer::AllocAllParts()
{
    std::vector<TqMemoryRef> old;
    // Like old, this is declared before the lock so that the replaced memory is released after
    // unlocking.
    TqMemoryRef oldMain;
    Lock lock(mOwner->mMutex);
    std::vector<TqPart> &parts = mOwner->mParts;
    if (parts.empty())
        return TqResult(TQ_STATE_ERROR);
    uint64_t total = 0;
    std::vector<uint64_t> offsets;
    for (const TqPart &part : parts)
    {
        // Each part starts on a multiple of 8. Sizes of 13 and 20 give offsets 0 and 16 and a
        // total of 36.
        total = Align8(total);
        offsets.push_back(total);
        total += part.MaxSize();
    }
    if (total > 0xFFFFFFFFull)
        return TqResult(TQ_ERR_OVERFLOW);
    TqResult result = mOwner->AllocLocked(total, oldMain);
    if (!result.IsOK())
        return result;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        // Parts that had memory of their own now switch to the shared block. Their cached chunks
        // described the previous memory.
        if (parts[i].mOwnBlock)
            old.push_back(std::move(parts[i].mOwnBlock));
        parts[i].mOwnBlock.Reset();
        parts[i].mOwnAttached = false;
        parts[i].mOwnSize = 0;
        parts[i].mShared = true;
        parts[i].mSharedOffset = offsets[i];
        parts[i].mChunks.Invalidate();
    }
    return TqResult();
}

// Gives one part its own block and leaves the others alone. The previous block is replaced only
// after the new one exists.
TqResult TqContainer::AllocPart(uint32_t aIndex)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    if (aIndex >= mOwner->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    const uint64_t size = part.MaxSize();
    if (size > 0xFFFFFFFFull)
        return TqResult(TQ_ERR_OVERFLOW);
    TqMemoryRef block = TqMemoryRef::Adopt(TqMemoryBlock::Allocate(size));
    if (!block)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    old = std::move(part.mOwnBlock);
    part.mOwnBlock = std::move(block);
    part.mOwnAttached = false;
    part.mOwnSize = size;
    part.mShared = false;
    part.mChunks.Invalidate();
    return TqResult();
}

// Uses the caller's memory for one part. If the address lies in a registered block, a reference
// keeps that block alive; otherwise the caller must keep the memory valid while the part uses it.
TqResult TqContainer::AttachPart(uint32_t aIndex, uint8_t *aBuffer, uint64_t aLength)
{
    TqMemoryRef old;
    Lock lock(mOwner->mMutex);
    if (aIndex >= mOwner->mParts.size() || aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    uint64_t available = 0;
    TqMemoryRef block = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(aBuffer, available));
    uint64_t capacity = aLength;
    if (block)
    {
        // The caller's length cannot reach past the block. For an address 200 bytes into a block
        // of 1000, 800 are available, so a length of 900 is reduced to 800.
        capacity = std::min(aLength, available);
    }
    else
    {
        // No release callback is given, so the end of this block leaves the caller's memory
        // untouched.
        block = TqMemoryRef::Adopt(TqMemoryBlock::CreateExternal(aBuffer, aLength, nullptr, nullptr));
        if (!block)
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
    }
    // Measured against the maximum size and not the current content, so a final length or height
    // set later always fits.
    if (capacity < part.MaxSize())
    {
        old = std::move(block);  // dropped after unlocking
        return TqResult(TQ_BUFFER_TOO_SMALL);
    }
    // An own block is addressed from its start; keep a block that starts at the given address.
    if (block.Data() != aBuffer)
    {
        // Wraps the outer block in one that starts at aBuffer. The callback gives back the
        // reference on the outer block when the inner one ends, which keeps the outer memory alive
        // for exactly that long.
        TqMemoryBlock *inner = TqMemoryBlock::CreateExternal(aBuffer, capacity, [](void *aContext) {
            static_cast<TqMemoryBlock *>(aContext)->Release();
        }, block.Get());
        if (inner == nullptr)
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
        // Done only after the inner block exists. On the failure path above, block still owns its
        // reference and releases it normally.
        block.Detach();  // the inner block now holds the outer one
        block = TqMemoryRef::Adopt(inner);
    }
    old = std::move(part.mOwnBlock);
    part.mOwnBlock = std::move(block);
    part.mOwnAttached = true;
    part.mOwnSize = capacity;
    part.mShared = false;
    part.mChunks.Invalidate();
    return TqResult();
}

// Changes the content length only; memory and offsets depend on mMaxLength, which stays. Image
// parts are refused because their size follows from the height.
TqResult TqContainer::SetPartFinalLength(uint32_t aIndex, uint32_t aLength)
{
    Lock lock(mOwner->mMutex);
    if (aIndex >= mOwner->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    if ((part.mKind != TqPart::JPEG && part.mKind != TqPart::Chunk) || aLength > part.mMaxLength)
        return TqResult(TQ_INVALID_PARAMETER);
    part.mLength = aLength;
    return TqResult();
}

// The counterpart of SetPartFinalLength for image parts. The reserved memory stays, since
// MaxSize() uses mMaxHeight.
TqResult TqContainer::SetPartFinalImageHeight(uint32_t aIndex, uint32_t aHeight)
{
    Lock lock(mOwner->mMutex);
    if (aIndex >= mOwner->mParts.size())
        return TqResult(TQ_INVALID_PARAMETER);
    TqPart &part = mOwner->mParts[aIndex];
    if (part.mKind != TqPart::Image || aHeight > part.mMaxHeight)
        return TqResult(TQ_INVALID_PARAMETER);
    part.mHeight = aHeight;
    return TqResult();
}

// Checks that each part has memory for its maximum size. This is stricter than DescribeForSending,
// which asks only for the effective size.
TqResult TqContainer::Validate()
{
    Lock lock(mOwner->mMutex);
    if (mOwner->mPayloadType != TqPayloadTypeMultiPart)
        return TqResult(TQ_NOT_SUPPORTED);
    if (mOwner->mParts.empty())
        return TqResult(TQ_STATE_ERROR);
    for (const TqPart &part : mOwner->mParts)
    {
        if (mOwner->PartData(part) == nullptr || mOwner->PartCapacity(part) < part.MaxSize())
            return TqResult(TQ_STATE_ERROR);
    }
    return TqResult();
}

// Rebuilds the part list from a received leader, with all parts in the buffer's main memory.
// BeginReception calls it with the mutex held and reads the total back from mRequiredSize.
TqResult TqContainer::LayOutReceivedLocked(const std::vector<TqMultiPartDescriptor> &aParts, std::vector<TqMemoryRef> &aOld)
{
    ClearLocked(aOld);
    TqResult result;
    uint64_t total = 0;
    for (const TqMultiPartDescriptor &desc : aParts)
    {
        // Parts beyond the limit are left out. Those already laid out stay, and the total covers
        // only them.
        if (mOwner->mParts.size() >= TQ_MULTIPART_MAX_PARTS)
        {
            result = TqResult(TQ_ERR_OVERFLOW);
            break;
        }
        TqPart part;
        part.mDataType = desc.mDataType;
        if (IsImageType(desc.mDataType))
            part.mKind = TqPart::Image;
        else if (IsJPEGType(desc.mDataType))
            part.mKind = TqPart::JPEG;
        else if (desc.mDataType == TqMultiPartChunkData)
            part.mKind = TqPart::Chunk;
        else
            part.mKind = TqPart::JPEG;  // unknown kinds are kept as plain bytes
        part.mWidth = desc.mWidth;
        part.mMaxHeight = desc.mHeight;
        part.mHeight = desc.mHeight;
        part.mPixelType = desc.mPixelType;
        part.mOffsetX = desc.mOffsetX;
        part.mOffsetY = desc.mOffsetY;
        part.mPaddingX = desc.mPaddingX;
        // Keeps the full 64-bit length, whereas the two length fields below pass through
        // TqClamp32. MaxSize() then reserves at least what the sender announced.
        part.mReserved = desc.mPartLength;
        part.mMaxLength = TqClamp32(desc.mPartLength);
        part.mLength = TqClamp32(desc.mPartLength);
        part.mFlag = desc.mJPEGFlag;
        part.mTickFrequency = desc.mTimestampTickFrequency;
        part.mDataFormat = desc.mDataFormat;
        part.mSourceID = desc.mSourceID;
        part.mDataPurposeID = desc.mDataPurposeID;
        part.mRegionID = desc.mRegionID;
        part.mAdditionalZones = desc.mAdditionalZones;
        part.mZoneDirectionMask = desc.mZoneDirectionMask;
        part.mChunks.mLayoutID = desc.mChunkLayoutID;
        // Marks the store as received, so chunk queries parse the arrived bytes and do not look
        // for chunks built here.
        part.mChunks.mReceived = part.mKind == TqPart::Chunk;
        part.mChunks.mReceivedHasChunks = part.mKind == TqPart::Chunk;
        // Same alignment rule as in AllocAllParts, so both ways of filling the main memory give
        // the same offsets for the same maximum sizes.
        total = Align8(total);
        part.mShared = true;
        part.mSharedOffset = total;
        total += part.MaxSize();
        mOwner->mParts.push_back(std::move(part));
    }
    mOwner->mRequiredSize = TqClamp32(total);
    // The parts and the required size are kept even when the memory is too small, so the caller
    // can learn the needed capacity.
    if (result.IsOK() && total > mOwner->mCapacity)
        result = TqResult(TQ_BUFFER_TOO_SMALL);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Sections

#define TQ_PART_OR(aDefault)                                                        \
    Lock lock(mOwner->mMutex);                                                      \
    if (mIndex >= mOwner->mParts.size())                                            \
        return aDefault;                                                            \
    const TqPart &part = mOwner->mParts[mIndex];                                    \
    (void)part

// TQ_PART_OR locks the buffer and looks the part up anew on each call, returning the given default
// when the index no longer exists. The lock lasts to the end of the getter, and std::mutex is not
// recursive, so a getter must not call another one.
const uint8_t *TqSection::GetDataPointer() const { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
uint8_t *TqSection::GetDataPointer() { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
// The reserved size; GetEffectiveSize gives the part that is in use.
uint32_t TqSection::GetSize() const { TQ_PART_OR(0u); return TqClamp32(part.MaxSize()); }
uint32_t TqSection::GetEffectiveSize() const { TQ_PART_OR(0u); return TqClamp32(part.EffectiveSize()); }
TqMultiPartDataType TqSection::GetDataType() const { TQ_PART_OR(TqMultiPartInvalid); return part.mDataType; }
ITqImage *TqSection::GetImage() { TQ_PART_OR(nullptr); return part.mKind == TqPart::Image ? &mImage : nullptr; }
// Tests the data type and not the kind, because parts of unknown type are also stored with the
// JPEG kind and must not appear as JPEG images.
ITqImageJPEG *TqSection::GetJPEG() { TQ_PART_OR(nullptr); return IsJPEGType(part.mDataType) ? &mJPEG : nullptr; }
ITqChunkData *TqSection::GetChunkData() { TQ_PART_OR(nullptr); return part.mKind == TqPart::Chunk ? &mChunks : nullptr; }
uint32_t TqSection::GetSourceID() const { TQ_PART_OR(0u); return part.mSourceID; }
uint32_t TqSection::GetDataPurposeID() const { TQ_PART_OR(0u); return part.mDataPurposeID; }
uint32_t TqSection::GetRegionID() const { TQ_PART_OR(0u); return part.mRegionID; }
uint32_t TqSection::GetAdditionalZones() const { TQ_PART_OR(0u); return part.mAdditionalZones; }
uint32_t TqSection::GetZoneDirectionMask() const { TQ_PART_OR(0u); return part.mZoneDirectionMask; }

const uint8_t *TqSectionImage::GetDataPointer() const { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
uint8_t *TqSectionImage::GetDataPointer() { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
uint32_t TqSectionImage::GetImageSize() const { TQ_PART_OR(0u); return TqClamp32(part.EffectiveSize()); }
uint32_t TqSectionImage::GetWidth() const { TQ_PART_OR(0u); return part.mWidth; }
uint32_t TqSectionImage::GetHeight() const { TQ_PART_OR(0u); return part.mHeight; }
TqPixelType TqSectionImage::GetPixelType() const { TQ_PART_OR(TqPixelUndefined); return part.mPixelType; }
uint32_t TqSectionImage::GetBitsPerPixel() const { TQ_PART_OR(0u); return TqGetPixelBitCount(part.mPixelType); }
uint32_t TqSectionImage::GetOffsetX() const { TQ_PART_OR(0u); return part.mOffsetX; }
uint32_t TqSectionImage::GetOffsetY() const { TQ_PART_OR(0u); return part.mOffsetY; }
uint16_t TqSectionImage::GetPaddingX() const { TQ_PART_OR(uint16_t(0)); return part.mPaddingX; }
// Parts have no vertical padding; the size calculations pass 0 for it as well.
uint16_t TqSectionImage::GetPaddingY() const { return 0; }
// Block ID, timestamp and reception time belong to the whole buffer, so they are the same for each
// section and need no part lookup.
uint64_t TqSectionImage::GetBlockID() const { Lock lock(mOwner->mMutex); return mOwner->mBlockID; }
uint64_t TqSectionImage::GetTimestamp() const { Lock lock(mOwner->mMutex); return mOwner->mTimestamp; }
uint64_t TqSectionImage::GetReceptionTime() const { Lock lock(mOwner->mMutex); return mOwner->mReceptionTime; }

const uint8_t *TqSectionJPEG::GetDataPointer() const { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
uint8_t *TqSectionJPEG::GetDataPointer() { TQ_PART_OR(nullptr); return mOwner->PartData(part); }
uint8_t TqSectionJPEG::GetFlag() const { TQ_PART_OR(uint8_t(0)); return part.mFlag; }
uint64_t TqSectionJPEG::GetTimestampTickFrequency() const { TQ_PART_OR(uint64_t(0)); return part.mTickFrequency; }
uint32_t TqSectionJPEG::GetDataFormat() const { TQ_PART_OR(0u); return part.mDataFormat; }
uint64_t TqSectionJPEG::GetDataSize() const { TQ_PART_OR(uint64_t(0)); return part.EffectiveSize(); }

// Chunks of the chunk-data part: built into the part's memory, or read from its confirmed length.
TqPart *TqSectionChunks::Part() const
{
    // The caller must hold the mutex, and the pointer is good only until the part list changes.
    // Null means that the part is gone or is not a chunk part.
    return mIndex < mOwner->mParts.size() && mOwner->mParts[mIndex].mKind == TqPart::Chunk ? &mOwner->mParts[mIndex]
                                                                                            : nullptr;
}

TqChunkStore::Region TqSectionChunks::Region(const TqPart &aPart) const
{
    TqChunkStore::Region region;
    region.mBase = mOwner->PartData(aPart);
    if (region.mBase == nullptr)
        return region;
    // A received part is read up to its confirmed length. For building, the region is the whole
    // capacity, because Add needs the free space; Parse then narrows it to the bytes written.
    if (region.mBase != nullptr)
        region.mSize = aPart.mChunks.mReceived ? std::min<uint64_t>(aPart.mLength, mOwner->PartCapacity(aPart))
                                               : mOwner->PartCapacity(aPart);
    return region;
}

void TqSectionChunks::ResetChunks()
{
    Lock lock(mOwner->mMutex);
    if (TqPart *part = Part())
    {
        // The layout ID is saved around Clear() so that dropping the chunks does not lose it.
        const uint32_t layout = part->mChunks.mLayoutID;
        part->mChunks.Clear();
        part->mChunks.mLayoutID = layout;
    }
}

TqResult TqSectionChunks::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    if (part == nullptr)
        return TqResult(TQ_INVALID_PARAMETER);
    // Must come before Region(), which would otherwise limit the build space to the received
    // length.
    part->mChunks.mReceived = false;
    TqResult result = part->mChunks.Add(Region(*part), aID, aData, aLength);
    // The part's length follows the chunks, so exactly the written bytes are sent. One chunk of 5
    // bytes is padded to 8 and gives a length of 16 with its tag.
    if (result.IsOK())
        part->mLength = TqClamp32(std::min<uint64_t>(part->mChunks.mUsed, part->mMaxLength));
    return result;
}

void TqSectionChunks::SetChunkLayoutID(uint32_t aLayoutID)
{
    Lock lock(mOwner->mMutex);
    if (TqPart *part = Part())
        part->mChunks.mLayoutID = aLayoutID;
}

bool TqSectionChunks::HasChunks() const
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    return part != nullptr && part->mChunks.Has();
}

// May parse the part's memory on the first call after a change; later calls use the cached
// entries.
uint32_t TqSectionChunks::GetChunkCount()
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    return part != nullptr ? part->mChunks.Count(Region(*part)) : 0;
}

// Index 0 is the last chunk in memory, since parsing runs backwards. aID is left unchanged when
// nothing is found.
TqResult TqSectionChunks::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    const TqChunkEntry *entry = part != nullptr ? part->mChunks.ByIndex(Region(*part), aIndex) : nullptr;
    if (entry == nullptr)
        return TqResult(TQ_NOT_FOUND);
    aID = entry->mID;
    return TqResult();
}

// Returns 0 both for a missing chunk and for an empty one. For chunks built with AddChunk the size
// includes the padding.
uint32_t TqSectionChunks::GetChunkSizeByIndex(uint32_t aIndex)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    const TqChunkEntry *entry = part != nullptr ? part->mChunks.ByIndex(Region(*part), aIndex) : nullptr;
    return entry != nullptr ? entry->mLength : 0;
}

uint32_t TqSectionChunks::GetChunkSizeByID(uint32_t aID)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    const TqChunkEntry *entry = part != nullptr ? part->mChunks.ByID(Region(*part), aID) : nullptr;
    return entry != nullptr ? entry->mLength : 0;
}

const uint8_t *TqSectionChunks::GetChunkRawDataByIndex(uint32_t aIndex)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    if (part == nullptr)
        return nullptr;
    // Taken once and used for both the lookup and the address, because entry offsets count from
    // this base. The result points into the part's memory and is no copy.
    const TqChunkStore::Region region = Region(*part);
    const TqChunkEntry *entry = part->mChunks.ByIndex(region, aIndex);
    return entry != nullptr ? region.mBase + entry->mOffset : nullptr;
}

const uint8_t *TqSectionChunks::GetChunkRawDataByID(uint32_t aID)
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    if (part == nullptr)
        return nullptr;
    const TqChunkStore::Region region = Region(*part);
    const TqChunkEntry *entry = part->mChunks.ByID(region, aID);
    return entry != nullptr ? region.mBase + entry->mOffset : nullptr;
}

uint32_t TqSectionChunks::GetChunkLayoutID()
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    return part != nullptr ? part->mChunks.mLayoutID : 0;
}

// Bytes used by chunks built here, with their padding and tags.
uint32_t TqSectionChunks::GetChunkDataSize() const
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    return part != nullptr ? TqClamp32(part->mChunks.mUsed) : 0;
}

uint32_t TqSectionChunks::GetChunkDataCapacity() const
{
    Lock lock(mOwner->mMutex);
    TqPart *part = Part();
    if (part == nullptr)
        return 0;
    const uint64_t capacity = mOwner->PartCapacity(*part);
    // Building on a received part starts from the beginning, so nothing counts as used. The result
    // still has to cover the tag: with a capacity of 100 and 16 used, 84 remain, enough for a
    // chunk of at most 76 bytes.
    const uint64_t used = part->mChunks.mReceived ? 0 : part->mChunks.mUsed;
    return capacity > used ? TqClamp32(capacity - used) : 0;
}
