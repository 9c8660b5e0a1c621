// The JPEG (or JPEG 2000) view of a multi-part section: a byte span and the part's four values.
#pragma once

#include "TqBase.h"

class TQ_API ITqImageJPEG
{
public:
    virtual ~ITqImageJPEG() {}

    virtual const uint8_t *GetDataPointer() const = 0;
    virtual uint8_t *GetDataPointer() = 0;
    virtual uint8_t GetFlag() const = 0;
    virtual uint64_t GetTimestampTickFrequency() const = 0;
    virtual uint32_t GetDataFormat() const = 0;
    // The confirmed length of the data (the part's maximum length until confirmed).
    virtual uint64_t GetDataSize() const = 0;
};
