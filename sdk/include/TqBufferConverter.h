// Converts images between pixel types.
//
// The destination buffer's image pixel type, set before the call (TqImage::Alloc), selects the
// target. The destination takes the source's width, height and offsets, its block ID and
// timestamp. A destination whose memory is too small is re-allocated when aReallocIfNeeded is
// true and its memory is the buffer's own; attached memory that is too small, or a small
// destination without aReallocIfNeeded, gives TQ_BUFFER_TOO_SMALL and leaves it untouched.
// A destination that shares memory with the source, a null argument, a source without an image
// or with memory shorter than its geometry, or a destination buffer whose payload type is not an
// image give TQ_INVALID_PARAMETER; a pair of pixel types the converter cannot convert gives
// TQ_NOT_SUPPORTED.
//
// Sources: Mono 8/10/12/14/16 and their Packed and p forms; Bayer GR, RG, GB, BG in 8, 10, 12,
// 14 and 16 bits and their Packed and p forms; RGB8, BGR8, RGBa8, BGRa8, RGB and BGR 10/12/14/16;
// YUV / YCbCr 4:4:4, 4:2:2 (both byte orders) and 4:1:1 in 8 bits. Destinations: Mono8, Mono16,
// RGB8, BGR8, RGBa8, BGRa8, RGB16, BGR16, and every source type onto itself (a copy).
// Samples above 8 bits are shifted down for 8-bit targets and up for 16-bit targets; colour to
// mono uses BT.601 luma; an alpha channel is written as 255.
//
// Bayer images are demosaiced with the chosen filter (TqBayerFilter3X3 by default): Simple
// replicates one colour per 2x2 cell, 3X3 interpolates bilinearly with rounding; borders are
// mirrored. The RGB filter, when set, applies to colour results.
//
// Rows are converted in parallel on the converter's own worker threads; results do not depend
// on the thread count.
#pragma once

#include "ITqImage.h"
#include "TqBase.h"
#include "TqBufferConverterRGBFilter.h"
#include "TqResult.h"
#include "TqTypes.h"

class TqBuffer;
struct TqBufferConverterState;

class TQ_API TqBufferConverter
{
public:
    // aMaxNumberOfThreads 0 or less: one thread per logical processor.
    TqBufferConverter(int32_t aMaxNumberOfThreads = -1);
    virtual ~TqBufferConverter();

    static bool IsConversionSupported(TqPixelType aSource, TqPixelType aDestination);

    TqResult Convert(const TqBuffer *aSource, TqBuffer *aDestination, bool aReallocIfNeeded = true,
                     bool aFlipY = false);
    TqResult Convert(const ITqImage *aSource, TqBuffer *aDestination, bool aReallocIfNeeded = true,
                     bool aFlipY = false);

    TqBayerFilterType GetBayerFilter() const;
    // TQ_OK, TQ_INVALID_PARAMETER for a value that is no filter.
    TqResult SetBayerFilter(TqBayerFilterType aFilter);

    // The converter copies the filter's values; later changes of the filter object do not apply
    // until SetRGBFilter is called again.
    TqResult SetRGBFilter(TqBufferConverterRGBFilter &aFilter);
    TqResult ResetRGBFilter();

    // Scheduling priority of the conversion threads: 0 the normal scheduler, 1 to 99 SCHED_FIFO
    // (TqThreads.h), applied to the running workers and to those started later (the thread that
    // calls Convert keeps its own). TQ_OK, TQ_INVALID_PARAMETER above 99, TQ_THREAD_ERROR when the
    // system refuses it.
    uint32_t GetConversionThreadsPriority() const;
    TqResult SetConversionThreadsPriority(uint32_t aPriority);

private:
    TqBufferConverter(const TqBufferConverter &) = delete;
    TqBufferConverter &operator=(const TqBufferConverter &) = delete;

    TqBufferConverterState *mState;
};
