// What a buffer of payload type TqPayloadTypeDravonCompressed records of the image it holds in
// compressed form: the encoding and the geometry of the uncompressed image. It belongs to its
// buffer; the compression filters fill and read it.
#pragma once

#include "TqBase.h"
#include "TqTypes.h"

class TQ_API TqDravonCompressed
{
public:
    TqDravonCompressed();
    virtual ~TqDravonCompressed();

    void Clear();

    int32_t mEncoding;          // a TqEncodingEnum value
    TqPixelType mPixelType;     // of the uncompressed image
    uint32_t mWidth;
    uint32_t mHeight;
    uint16_t mPaddingX;
    uint16_t mPaddingY;
    uint32_t mCompressedSize;   // bytes of compressed data (chunks included) at the start of the
                                // buffer's memory; chunks built on the buffer go behind them
    uint32_t mUncompressedSize; // bytes of the uncompressed image
};
