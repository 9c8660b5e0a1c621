// The SDK's image interface: the geometry, pixel type and timing of an image held in a buffer
// or in a section of a multi-part container.
//
// Geometry as GigE Vision defines it: padding X counts bytes at the end of every line, padding
// Y bytes at the end of the image. GetImageSize is the image's size in the payload.
#pragma once

#include "TqBase.h"
#include "TqTypes.h"

class TQ_API ITqImage
{
public:
    virtual ~ITqImage() {}

    virtual const uint8_t *GetDataPointer() const = 0;
    virtual uint8_t *GetDataPointer() = 0;
    virtual uint32_t GetImageSize() const = 0;
    virtual uint32_t GetWidth() const = 0;
    virtual uint32_t GetHeight() const = 0;
    virtual TqPixelType GetPixelType() const = 0;
    virtual uint32_t GetBitsPerPixel() const = 0;
    virtual uint32_t GetOffsetX() const = 0;
    virtual uint32_t GetOffsetY() const = 0;
    virtual uint16_t GetPaddingX() const = 0;
    virtual uint16_t GetPaddingY() const = 0;
    virtual uint64_t GetBlockID() const = 0;
    virtual uint64_t GetTimestamp() const = 0;
    virtual uint64_t GetReceptionTime() const = 0;
};
