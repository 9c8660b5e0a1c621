// Compresses an image buffer, losslessly, into a buffer of payload type
// TqPayloadTypeDravonCompressed (encoding TqEncodingKRV1: line stripes of zstd data, each with
// its checksum, then the source's chunks as they were, with theirs). The output buffer is the
// caller's; its own memory is re-allocated when too small, attached memory that is too small
// gives TQ_BUFFER_TOO_SMALL. The output reads like a received compressed block: its payload is
// the compressed data, and the source's chunks read back from it (GetChunkCount and the other
// chunk readers) without decompressing.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqTypes.h"

class TqBuffer;
struct TqCompressionFilterState;

class TQ_API TqCompressionFilter
{
public:
    TqCompressionFilter();
    virtual ~TqCompressionFilter();

    // TQ_OK; TQ_INVALID_PARAMETER for a null buffer, an input without an image, or the input
    // buffer given as output; TQ_BUFFER_TOO_SMALL; TQ_NOT_ENOUGH_MEMORY.
    virtual TqResult Execute(const TqBuffer *aIn, TqBuffer *aOut);
    // The compression runs on one thread: TQ_NOT_SUPPORTED.
    virtual TqResult SetThreadCount(uint32_t aCount);
    virtual uint32_t GetThreadCount() const;
    // The thread runs at the normal priority: reads 0; setting it gives TQ_NOT_SUPPORTED.
    virtual TqResult GetThreadsPriority(uint32_t &aPriority) const;
    virtual TqResult SetThreadsPriority(uint32_t aPriority);

    // TQ_OK for TqEncodingKRV1, TQ_NOT_SUPPORTED for any other value.
    TqResult SetEncoding(TqEncodingEnum aEncoding);
    TqEncodingEnum GetEncoding() const;

private:
    TqCompressionFilter(const TqCompressionFilter &) = delete;
    TqCompressionFilter &operator=(const TqCompressionFilter &) = delete;

    TqCompressionFilterState *mState;
};
