// One H.264 access unit received in a buffer (payload type TqPayloadTypeH264): the NAL units of
// one picture, each a span of the buffer's memory. It belongs to its buffer.
#pragma once

#include "TqBase.h"

class TQ_API ITqH264AccessUnit
{
public:
    virtual ~ITqH264AccessUnit() {}

    virtual uint32_t GetNALUnitCount() const = 0;
    // The NAL unit's bytes and length; null (and 0) for an index out of range.
    virtual const uint8_t *GetNALUnit(uint32_t aIndex, uint32_t &aLength) const = 0;
};
