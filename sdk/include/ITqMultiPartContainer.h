// Multi-part containers: a GigE Vision multi-part block holds several parts (sections) in one
// buffer: images and image planes, confidence maps, JPEG images and at most one chunk-data part,
// always the last. A buffer whose payload type is TqPayloadTypeMultiPart hands out its
// container; the container, its sections and their typed views belong to the buffer and live
// as long as it does.
#pragma once

#include "ITqChunkData.h"
#include "ITqImage.h"
#include "ITqImageJPEG.h"
#include "TqBase.h"
#include "TqResult.h"
#include "TqTypes.h"

// The most parts one container holds.
enum : uint32_t { TQ_MULTIPART_MAX_PARTS = 10 };

class TQ_API ITqMultiPartSection
{
public:
    virtual ~ITqMultiPartSection() {}

    virtual const uint8_t *GetDataPointer() const = 0;
    virtual uint8_t *GetDataPointer() = 0;
    // The part's maximum data size, and its confirmed size, in bytes.
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t GetEffectiveSize() const = 0;
    virtual TqMultiPartDataType GetDataType() const = 0;
    // The typed views: an image for the image, plane and confidence-map types, a JPEG view for
    // the two JPEG types, chunk data for the chunk-data type; null otherwise.
    virtual ITqImage *GetImage() = 0;
    virtual ITqImageJPEG *GetJPEG() = 0;
    virtual ITqChunkData *GetChunkData() = 0;
    virtual uint32_t GetSourceID() const = 0;
    virtual uint32_t GetDataPurposeID() const = 0;
    virtual uint32_t GetRegionID() const = 0;
    virtual uint32_t GetAdditionalZones() const = 0;
    virtual uint32_t GetZoneDirectionMask() const = 0;
};

class TQ_API ITqMultiPartContainerReader
{
public:
    virtual ~ITqMultiPartContainerReader() {}

    virtual uint32_t GetPartCount() = 0;
    // Null for an index at or above the part count.
    virtual const ITqMultiPartSection *GetPart(uint32_t aIndex) const = 0;
    virtual ITqMultiPartSection *GetPart(uint32_t aIndex) = 0;
};

class TQ_API ITqMultiPartContainerWriter : public ITqMultiPartContainerReader
{
public:
    // Empties the part index.
    virtual void Reset() = 0;
    // Appends an image part (data type TqMultiPart2DImage to TqMultiPartConfidenceMap). Padding
    // X counts bytes.
    virtual TqResult AddImagePart(TqMultiPartDataType aDataType, uint32_t aWidth, uint32_t aMaxHeight,
                                  TqPixelType aPixelType, uint32_t aOffsetX = 0, uint32_t aOffsetY = 0,
                                  uint16_t aPaddingX = 0) = 0;
    // Appends a JPEG part (TqMultiPartJPEGImage or TqMultiPartJPEG2000Image).
    virtual TqResult AddJPEGPart(TqMultiPartDataType aDataType, uint32_t aMaxLength, uint8_t aFlag,
                                 uint64_t aTimestampTickFrequency, uint32_t aDataFormat) = 0;
    // Appends the chunk-data part, which must be the last.
    virtual TqResult AddChunkPart(uint32_t aMaxLength, uint32_t aChunkLayoutID) = 0;
    virtual TqResult SetPartIDs(uint32_t aIndex, uint32_t aSourceID, uint32_t aDataPurposeID,
                                uint32_t aRegionID) = 0;
    virtual TqResult SetPartZoneInfo(uint32_t aIndex, uint8_t aAdditionalZones,
                                     uint32_t aZoneDirectionMask) = 0;
    // Allocates all parts as one block of the buffer, each part starting on an 8-byte boundary.
    virtual TqResult AllocAllParts() = 0;
    // Allocates one part alone.
    virtual TqResult AllocPart(uint32_t aIndex) = 0;
    // Gives one part memory that the caller owns (aLength bytes, at least the part's size).
    virtual TqResult AttachPart(uint32_t aIndex, uint8_t *aBuffer, uint64_t aLength) = 0;
    virtual TqResult SetPartFinalLength(uint32_t aIndex, uint32_t aLength) = 0;
    virtual TqResult SetPartFinalImageHeight(uint32_t aIndex, uint32_t aHeight) = 0;
    // Checks that there are parts and that each has memory enough.
    virtual TqResult Validate() = 0;
};

class TQ_API ITqMultiPartContainer : public ITqMultiPartContainerWriter
{
};
