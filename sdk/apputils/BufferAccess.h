// How the application utilities read a source image and prepare a destination image in a
// TqBuffer: bounds taken from the memory block that holds the pixels, references held on that
// memory while it is in use, and re-description or re-allocation of the destination.
#pragma once

#include "ITqImage.h"
#include "TqBuffer.h"
#include "TqMemoryBlock.h"

#include <cstdint>

namespace tq_apputils {

struct SourceAccess {
    const uint8_t *data = nullptr;
    uint64_t available = 0;    // readable bytes from data on
    int32_t type = 0;
    uint32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
    uint64_t blockID = 0, timestamp = 0;
    uint64_t stride = 0;       // line bytes with padding X
    TqMemoryRef hold;          // keeps the pixels valid while in use
};

// Reads the description of aImage. aNeedAll: the whole image with padding Y must be readable,
// else only up to the last pixel. TQ_OK, TQ_INVALID_PARAMETER (null image, no memory, empty or
// inconsistent geometry, memory shorter than the geometry).
uint32_t AccessSource(const ITqImage *aImage, bool aNeedAll, SourceAccess &aOut);

struct DestAccess {
    uint8_t *data = nullptr;
    uint64_t stride = 0;
    TqMemoryRef hold;
};

struct DestGeometry {
    uint32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
    int32_t type = 0;
    uint16_t paddingX = 0, paddingY = 0;
    bool exactPadding = false;  // the destination must have exactly these paddings
    uint64_t blockID = 0, timestamp = 0;
};

// True when the memory of aBuffer overlaps [aData, aData + aSize).
bool SharesMemory(const TqBuffer *aBuffer, const void *aData, uint64_t aSize);

// Makes aBuffer's image describe aGeometry. An image that already has the size and type is used
// as it stands (with its own padding X unless exactPadding); memory large enough is
// re-described in place; otherwise the buffer's own memory is re-allocated when aRealloc, while
// attached memory or !aRealloc gives TQ_BUFFER_TOO_SMALL (the buffer untouched). Sets offsets,
// block ID and timestamp. TQ_OK, TQ_INVALID_PARAMETER, TQ_BUFFER_TOO_SMALL, TQ_NOT_ENOUGH_MEMORY.
uint32_t PrepareDest(TqBuffer *aBuffer, const DestGeometry &aGeometry, uint64_t aLineBytes,
                     bool aRealloc, DestAccess &aOut);

} // namespace tq_apputils
