// Pixel-type helpers: sizes, component depth, names and image-size arithmetic, all driven by the
// one pixel-type list of TqTypes.h. Every helper accepts any 32-bit value.
#pragma once

#include "TqBase.h"
#include "TqString.h"
#include "TqTypes.h"

// Bits per pixel: the value's bits-per-pixel field, for any value.
TQ_API uint32_t TqGetPixelBitCount(TqPixelType aPixelType);

namespace TqPixel
{
// True for a member of the pixel-type list.
TQ_API bool IsKnown(TqPixelType aPixelType);
// Bits of one colour component (the bits per pixel for a value outside the list).
TQ_API uint32_t GetBitsPerComponent(TqPixelType aPixelType);
// The naming-convention name ("Mono8"), "Undefined" for 0, "Unknown" for a value outside the list.
TQ_API const char *GetName(TqPixelType aPixelType);
TQ_API bool IsColor(TqPixelType aPixelType);
TQ_API bool IsMono(TqPixelType aPixelType);

// Bytes of one line: ceil(width * bits / 8) + padding X. Sizes are computed in 64 bits.
TQ_API uint64_t GetLineSize(uint32_t aWidth, TqPixelType aPixelType, uint16_t aPaddingX);
// Bytes of an image: line size * height + padding Y.
TQ_API uint64_t GetImageSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType,
                             uint16_t aPaddingX, uint16_t aPaddingY);
// Bytes of the pixels alone: ceil(width * height * bits / 8).
TQ_API uint64_t GetEffectiveImageSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType);
// Bytes a buffer needs for the image and a chunk area of aMaximumChunkLength (which, when not 0,
// adds the main chunk's 8-byte tag).
TQ_API uint64_t GetRequiredSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType,
                                uint16_t aPaddingX, uint16_t aPaddingY, uint32_t aMaximumChunkLength);
}
