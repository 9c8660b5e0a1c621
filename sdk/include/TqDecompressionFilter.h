// Turns a buffer made by TqCompressionFilter back into the image it was made from, bit for bit,
// with its geometry, offsets, block ID, timestamp and chunks. Stripes are decompressed in
// parallel. The output reads like the received image it was made from: an image payload,
// followed by its chunks (appended in the GigE Vision layout, byte for byte as the source had
// them, with its chunk layout ID) when the source had any; chunks the output held before are
// gone. Its memory must hold the image and, with chunks, 8 bytes and the chunks' bytes more: the
// buffer's own memory is re-allocated when smaller, attached memory gives TQ_BUFFER_TOO_SMALL.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqTypes.h"

class TqBuffer;
struct TqDecompressionFilterState;

class TQ_API TqDecompressionFilter
{
public:
    TqDecompressionFilter();
    virtual ~TqDecompressionFilter();

    // TQ_OK; TQ_INVALID_PARAMETER for a null buffer or the input given as output;
    // TQ_NOT_SUPPORTED for a buffer that is not compressed or has an unknown version or
    // encoding; TQ_CORRUPTED_DATA for compressed data that is damaged or truncated, chunks
    // included (the output then holds no image and no chunks, and its operation result is
    // the failure); TQ_BUFFER_TOO_SMALL; TQ_NOT_ENOUGH_MEMORY.
    virtual TqResult Execute(const TqBuffer *aIn, TqBuffer *aOut);
    // 1 to 64 threads (TQ_INVALID_PARAMETER outside; TQ_NOT_ENOUGH_MEMORY when they cannot all
    // be started). By default one thread per two logical processors.
    virtual TqResult SetThreadCount(uint32_t aCount);
    virtual uint32_t GetThreadCount() const;
    // 0 the normal scheduler, 1 to 99 SCHED_FIFO (TqThreads.h), applied to the running workers
    // and to those started later; TQ_INVALID_PARAMETER above 99, TQ_THREAD_ERROR when the system
    // refuses. Until a priority is set it reads 3 (the SDK's "normal") and the workers run on
    // the normal scheduler.
    virtual TqResult GetThreadsPriority(uint32_t &aPriority) const;
    virtual TqResult SetThreadsPriority(uint32_t aPriority);

    // True for a buffer whose compressed header this filter can read.
    static bool IsCompressed(const TqBuffer *aBuffer);
    // The pixel type, width and height of the image in a compressed buffer, from its header
    // alone. Same codes as Execute; the values are not written on failure.
    static TqResult GetOutputFormatFor(const TqBuffer *aIn, TqPixelType &aPixelType,
                                       uint32_t &aWidth, uint32_t &aHeight);

private:
    TqDecompressionFilter(const TqDecompressionFilter &) = delete;
    TqDecompressionFilter &operator=(const TqDecompressionFilter &) = delete;

    TqDecompressionFilterState *mState;
};
