// The multi-part container of a buffer, its sections and their typed views. Private to the
// buffer library.
#pragma once

#include "TqBufferPrivate.h"

// Gives access to the parts of a multi-part buffer through small view objects that store no part
// data themselves. The container hands out sections by index, and a section carries an image, a
// JPEG and a chunk view built with the same owner pointer and index as itself. What differs
// between parts is therefore found through the shared owner, which has to outlive these objects.
// Methods whose names end in Locked expect the caller to hold the owner's mutex already.
class TqSection;

// Caches no size, format or pointer: the only state is the owner and a part index, so a value that
// differs between parts has to be looked up through them.
class TqSectionImage : public ITqImage
{
public:
    TqSectionImage(TqBufferPrivate *aOwner, uint32_t aIndex) : mOwner(aOwner), mIndex(aIndex) {}
    const uint8_t *GetDataPointer() const override;
    uint8_t *GetDataPointer() override;
    uint32_t GetImageSize() const override;
    uint32_t GetWidth() const override;
    uint32_t GetHeight() const override;
    TqPixelType GetPixelType() const override;
    uint32_t GetBitsPerPixel() const override;
    uint32_t GetOffsetX() const override;
    uint32_t GetOffsetY() const override;
    uint16_t GetPaddingX() const override;
    uint16_t GetPaddingY() const override;
    uint64_t GetBlockID() const override;
    uint64_t GetTimestamp() const override;
    uint64_t GetReceptionTime() const override;

private:
    TqBufferPrivate *mOwner;
    uint32_t mIndex;
};

class TqSectionJPEG : public ITqImageJPEG
{
public:
    TqSectionJPEG(TqBufferPrivate *aOwner, uint32_t aIndex) : mOwner(aOwner), mIndex(aIndex) {}
    const uint8_t *GetDataPointer() const override;
    uint8_t *GetDataPointer() override;
    uint8_t GetFlag() const override;
    uint64_t GetTimestampTickFrequency() const override;
    uint32_t GetDataFormat() const override;
    uint64_t GetDataSize() const override;

private:
    TqBufferPrivate *mOwner;
    uint32_t mIndex;
};

// The per-part counterpart of TqChunkData. That class forwards to the buffer's own chunk methods,
// while this one first has to find its part and the part's chunk region.
class TqSectionChunks : public ITqChunkData
{
public:
    TqSectionChunks(TqBufferPrivate *aOwner, uint32_t aIndex) : mOwner(aOwner), mIndex(aIndex) {}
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

private:
    // Const for the view but returns a modifiable part, so that const queries and changing calls
    // such as AddChunk can share one lookup.
    TqPart *Part() const;
    TqChunkStore::Region Region(const TqPart &aPart) const;
    TqBufferPrivate *mOwner;
    uint32_t mIndex;
};

// The three typed views exist as members whatever the part holds, so the existence of a view says
// nothing about the part's type.
class TqSection : public ITqMultiPartSection
{
public:
    // The views are built from the constructor's parameters and not from mOwner or mIndex, so the
    // order of the members does not matter here.
    TqSection(TqBufferPrivate *aOwner, uint32_t aIndex)
        : mOwner(aOwner), mIndex(aIndex), mImage(aOwner, aIndex), mJPEG(aOwner, aIndex), mChunks(aOwner, aIndex)
    {
    }
    const uint8_t *GetDataPointer() const override;
    uint8_t *GetDataPointer() override;
    uint32_t GetSize() const override;
    uint32_t GetEffectiveSize() const override;
    TqMultiPartDataType GetDataType() const override;
    ITqImage *GetImage() override;
    ITqImageJPEG *GetJPEG() override;
    ITqChunkData *GetChunkData() override;
    uint32_t GetSourceID() const override;
    uint32_t GetDataPurposeID() const override;
    uint32_t GetRegionID() const override;
    uint32_t GetAdditionalZones() const override;
    uint32_t GetZoneDirectionMask() const override;

private:
    TqBufferPrivate *mOwner;
    uint32_t mIndex;
    TqSectionImage mImage;
    TqSectionJPEG mJPEG;
    TqSectionChunks mChunks;
};

class TqContainer : public ITqMultiPartContainer
{
public:
    explicit TqContainer(TqBufferPrivate *aOwner);
    ~TqContainer() override;

    uint32_t GetPartCount() override;
    const ITqMultiPartSection *GetPart(uint32_t aIndex) const override;
    ITqMultiPartSection *GetPart(uint32_t aIndex) override;

    void Reset() override;
    TqResult AddImagePart(TqMultiPartDataType aDataType, uint32_t aWidth, uint32_t aMaxHeight,
                          TqPixelType aPixelType, uint32_t aOffsetX, uint32_t aOffsetY,
                          uint16_t aPaddingX) override;
    TqResult AddJPEGPart(TqMultiPartDataType aDataType, uint32_t aMaxLength, uint8_t aFlag,
                         uint64_t aTimestampTickFrequency, uint32_t aDataFormat) override;
    TqResult AddChunkPart(uint32_t aMaxLength, uint32_t aChunkLayoutID) override;
    TqResult SetPartIDs(uint32_t aIndex, uint32_t aSourceID, uint32_t aDataPurposeID,
                        uint32_t aRegionID) override;
    // The zone count is 8 bits wide here although GetAdditionalZones returns 32 bits: 255 is the
    // largest value that arrives intact, and 256 would be narrowed to 0.
    TqResult SetPartZoneInfo(uint32_t aIndex, uint8_t aAdditionalZones, uint32_t aZoneDirectionMask) override;
    TqResult AllocAllParts() override;
    TqResult AllocPart(uint32_t aIndex) override;
    TqResult AttachPart(uint32_t aIndex, uint8_t *aBuffer, uint64_t aLength) override;
    TqResult SetPartFinalLength(uint32_t aIndex, uint32_t aLength) override;
    TqResult SetPartFinalImageHeight(uint32_t aIndex, uint32_t aHeight) override;
    TqResult Validate() override;

    // Lays out received parts contiguously in the buffer's memory (lock held).
    TqResult LayOutReceivedLocked(const std::vector<TqMultiPartDescriptor> &aParts, std::vector<TqMemoryRef> &aOld);
    // Drops every part (lock held); their own blocks go to aOld.
    void ClearLocked(std::vector<TqMemoryRef> &aOld);

private:
    // Takes the part by rvalue reference, so its contents may be moved away; callers should not
    // read aPart afterwards.
    TqResult AddLocked(TqPart &&aPart);
    TqBufferPrivate *mOwner;
    // Held by pointer so that a section keeps its address even if the vector moves its elements.
    // Sections are made up to the maximum, so one can exist for an index that has no part at
    // present.
    std::vector<std::unique_ptr<TqSection>> mSections;  // TQ_MULTIPART_MAX_PARTS, for the buffer's life
};

// Returns two results per unit: the pointer as the return value and the length through aLength.
class TqH264Unit : public ITqH264AccessUnit
{
public:
    explicit TqH264Unit(TqBufferPrivate *aOwner) : mOwner(aOwner) {}
    uint32_t GetNALUnitCount() const override;
    const uint8_t *GetNALUnit(uint32_t aIndex, uint32_t &aLength) const override;

private:
    TqBufferPrivate *mOwner;
};
