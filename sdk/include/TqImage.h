// The image of a buffer whose payload type is TqPayloadTypeImage. It belongs to its buffer and
// lives as long as the buffer; only the SDK makes one.
#pragma once

#include "ITqImage.h"
#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

class TqBuffer;
struct TqBufferPrivate;

class TQ_API TqImage : public ITqImage
{
public:
    virtual ~TqImage();

    // ITqImage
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

    // The largest chunk area that the current memory allows for the current geometry.
    virtual uint32_t GetMaximumChunkLength() const;
    // The buffer size needed for the last image received, or for the image as described.
    virtual uint32_t GetRequiredSize() const;
    // The image's size without any padding.
    virtual uint32_t GetEffectiveImageSize() const;
    virtual void SetOffsetX(uint32_t aValue);
    virtual void SetOffsetY(uint32_t aValue);
    virtual bool IsAllocated() const;
    virtual bool IsAttached() const;
    // Gives the buffer memory of the image's required size and describes the image. TQ_OK,
    // TQ_INVALID_PARAMETER for an image larger than a buffer can hold, TQ_NOT_ENOUGH_MEMORY.
    virtual TqResult Alloc(uint32_t aSizeX, uint32_t aSizeY, TqPixelType aPixelType,
                           uint16_t aPaddingX = 0, uint16_t aPaddingY = 0,
                           uint32_t aMaximumChunkLength = 0);
    virtual void Free();
    // Uses memory that the caller owns, which must hold the image's required size.
    virtual TqResult Attach(void *aRawBuffer, uint32_t aSizeX, uint32_t aSizeY, TqPixelType aPixelType,
                            uint16_t aPaddingX = 0, uint16_t aPaddingY = 0,
                            uint32_t aMaximumChunkLength = 0);
    // Lets go of attached memory and returns its address (null when nothing was attached).
    virtual uint8_t *Detach();
    virtual bool IsPartialLineMissing() const;
    virtual bool IsFullLineMissing() const;
    virtual void SetEOFByLineCount(bool aValue = true);
    virtual bool IsEOFByLineCount() const;
    virtual bool IsInterlacedEven() const;
    virtual bool IsInterlacedOdd() const;
    virtual bool IsImageDropped() const;
    virtual bool IsDataOverrun() const;
    virtual TqBuffer *GetBuffer();

    // Pixel-type helpers.
    static uint32_t GetPixelSize(TqPixelType aPixelType);
    static uint32_t GetBitsPerComponent(TqPixelType aPixelType);
    static bool IsPixelColor(TqPixelType aPixelType);
    static bool IsPixelHighRes(TqPixelType aPixelType);
    static TqString PixelTypeToString(TqPixelType aPixelType);

private:
    explicit TqImage(TqBufferPrivate *aOwner);
    TqImage(const TqImage &) = delete;
    TqImage &operator=(const TqImage &) = delete;
    friend struct TqBufferPrivate;

    TqBufferPrivate *mOwner;
};
