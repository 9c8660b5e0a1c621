/*
 * Converts images between pixel types on a pool of worker threads and holds the colour gains and
 * offsets that can be applied on the way. Convert checks both sides, prepares the destination
 * memory, takes a snapshot of the settings, builds a plan and runs it over bands of rows, one
 * conversion at a time per converter. The settings have their own mutex, so they can change while
 * a conversion runs; a change made after the snapshot counts for the next one. WhiteBalance only
 * fills the gains of a filter object, which reaches a converter through SetRGBFilter.
 */
#include "TqBufferConverter.h"

#include "BufferAccess.h"
#include "ConvertKernels.h"
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqThreads.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

using namespace tq_apputils;

// ------------------------------------------------------------------------------- RGB filter

TqBufferConverterRGBFilter::TqBufferConverterRGBFilter() { Reset(); }
TqBufferConverterRGBFilter::~TqBufferConverterRGBFilter() {}

double TqBufferConverterRGBFilter::GetGainR() const { return mGain[0]; }
double TqBufferConverterRGBFilter::GetGainG() const { return mGain[1]; }
double TqBufferConverterRGBFilter::GetGainB() const { return mGain[2]; }
void TqBufferConverterRGBFilter::SetGainR(double aValue) { mGain[0] = aValue; }
void TqBufferConverterRGBFilter::SetGainG(double aValue) { mGain[1] = aValue; }
void TqBufferConverterRGBFilter::SetGainB(double aValue) { mGain[2] = aValue; }
int32_t TqBufferConverterRGBFilter::GetOffsetR() const { return mOffset[0]; }
int32_t TqBufferConverterRGBFilter::GetOffsetG() const { return mOffset[1]; }
int32_t TqBufferConverterRGBFilter::GetOffsetB() const { return mOffset[2]; }
void TqBufferConverterRGBFilter::SetOffsetR(int32_t aValue) { mOffset[0] = aValue; }
void TqBufferConverterRGBFilter::SetOffsetG(int32_t aValue) { mOffset[1] = aValue; }
void TqBufferConverterRGBFilter::SetOffsetB(int32_t aValue) { mOffset[2] = aValue; }

void TqBufferConverterRGBFilter::Reset()
{
    for (int i = 0; i < 3; ++i) {
        mGain[i] = 1.0;
        mOffset[i] = 0;
    }
}

// Computes gains that lift the mean of each channel to the highest of the three, which assumes a
// sample that is grey on average. Means of 100, 200 and 160 give gains 2.0, 1.0 and 1.25, so no
// gain falls below 1. Offsets stay as they are, and on failure the gains do too.
TqResult TqBufferConverterRGBFilter::WhiteBalance(TqBuffer *aBuffer)
{
    if (!aBuffer) return TqResult(TQ_INVALID_PARAMETER);
    const TqImage *img = static_cast<const TqBuffer *>(aBuffer)->GetImage();
    SourceAccess src;
    if (!img || AccessSource(img, false, src) != TQ_OK) return TqResult(TQ_INVALID_PARAMETER);
    const Format f = LookupSource(src.type);
    if (f.kind != Kind::Rgb && f.kind != Kind::Bayer) return TqResult(TQ_INVALID_PARAMETER);

    // Sums per channel red, green, blue over every pixel of the sample.
    uint64_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    const uint64_t rowBytes = LineBytes(src.width, f.bits);
    // An alpha sample is decoded with the rest of the row, so the row needs room for it, but the
    // sums below stop at k = 2 and step over it.
    const uint32_t perPixel = f.kind == Kind::Rgb ? f.channels : 1;
    std::vector<uint16_t> row;
    try {
        row.resize(static_cast<size_t>(src.width) * perPixel);
    } catch (const std::bad_alloc &) {
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    }
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t *p = src.data + y * src.stride;
        DecodeSamples(f, p, rowBytes, static_cast<uint32_t>(row.size()), row.data());
        if (f.kind == Kind::Rgb) {
            for (uint32_t x = 0; x < src.width; ++x)
                for (uint32_t k = 0; k < 3; ++k) {
                    // Sums are indexed red, green, blue whatever the memory order: with blue
                    // first, k = 0 goes to index 2.
                    uint32_t c = f.bgr ? 2 - k : k;
                    sum[c] += row[size_t(perPixel) * x + k];
                    ++count[c];
                }
        } else {
            const bool odd = (y & 1) != 0;
            // Odd rows swap red and blue and move green to the other columns. For an RG pattern,
            // row 0 is R G R G and row 1 becomes G B G B.
            const int colour = odd ? 2 - f.bayerColour0 : f.bayerColour0;
            const bool gEven = odd ? !f.bayerGreenEven0 : f.bayerGreenEven0;
            for (uint32_t x = 0; x < src.width; ++x) {
                const int c = (((x & 1) == 0) == gEven) ? 1 : colour;
                sum[c] += row[x];
                ++count[c];
            }
        }
    }
    double mean[3];
    for (int c = 0; c < 3; ++c) {
        // Refuses a channel that has no samples (a Bayer image one column wide lacks one colour)
        // or is entirely black, since its gain would divide by zero.
        if (count[c] == 0 || sum[c] == 0) return TqResult(TQ_INVALID_PARAMETER);
        // Means rather than sums are compared because a Bayer mosaic has about twice as many green
        // samples as red or blue ones.
        mean[c] = static_cast<double>(sum[c]) / static_cast<double>(count[c]);
    }
    const double top = std::max({mean[0], mean[1], mean[2]});
    SetGainR(top / mean[0]);
    SetGainG(top / mean[1]);
    SetGainB(top / mean[2]);
    return TqResult();
}

// ------------------------------------------------------------------------------- converter

struct TqBufferConverterState {
    // More threads than processors would only add switching: the maximum is capped there.
    explicit TqBufferConverterState(int32_t aThreads)
        : pool(aThreads <= 0 ? 0 : static_cast<int>(std::min<uint32_t>(uint32_t(aThreads), WorkerPool::HardwareThreads())),
               "tq-convert")
    {
    }
    // Guards bayer, hasFilter and filter, and is held only for short copies. Convert takes it
    // while holding convertMutex; the setters take it alone, so the two are never locked in the
    // opposite order.
    mutable std::mutex mutex;  // settings
    std::mutex convertMutex;   // one conversion at a time per converter
    WorkerPool pool;
    TqBayerFilterType bayer = TqBayerFilter3X3;
    // While this is false, Convert passes no filter at all and the contents of filter are ignored.
    bool hasFilter = false;
    RgbFilterParams filter;
};

TqBufferConverter::TqBufferConverter(int32_t aMaxNumberOfThreads)
    : mState(new TqBufferConverterState(aMaxNumberOfThreads))
{
}

TqBufferConverter::~TqBufferConverter() { delete mState; }

bool TqBufferConverter::IsConversionSupported(TqPixelType aSource, TqPixelType aDestination)
{
    return tq_apputils::IsConversionSupported(aSource, aDestination);
}

TqResult TqBufferConverter::Convert(const TqBuffer *aSource, TqBuffer *aDestination,
                                    bool aReallocIfNeeded, bool aFlipY)
{
    if (!aSource || !aDestination) return TqResult(TQ_INVALID_PARAMETER);
    if (aSource == aDestination) return TqResult(TQ_INVALID_PARAMETER);
    const TqImage *img = aSource->GetImage();
    if (!img) return TqResult(TQ_INVALID_PARAMETER);
    return Convert(static_cast<const ITqImage *>(img), aDestination, aReallocIfNeeded, aFlipY);
}

TqResult TqBufferConverter::Convert(const ITqImage *aSource, TqBuffer *aDestination,
                                    bool aReallocIfNeeded, bool aFlipY)
{
    if (!aSource || !aDestination) return TqResult(TQ_INVALID_PARAMETER);
    // The pixel type the destination already has selects the output format, so the caller must set
    // it up before converting.
    const TqImage *dstImage = aDestination->GetImage();
    if (!dstImage) return TqResult(TQ_INVALID_PARAMETER);
    const int32_t dstType = dstImage->GetPixelType();

    SourceAccess src;
    uint32_t rc = AccessSource(aSource, false, src);
    if (rc != TQ_OK) return TqResult(rc);
    if (!tq_apputils::IsConversionSupported(src.type, dstType)) return TqResult(TQ_NOT_SUPPORTED);
    // Converting into the memory being read would overwrite the source mid-way (or free it on
    // re-allocation).
    const uint64_t srcBytes = src.stride * (src.height - 1) + LineBytes(src.width, BitsPerPixel(src.type));  // checked by AccessSource
    // The range runs to the end of the last line's pixels, without its padding: 10 lines of 100
    // bytes at stride 104 give 104 * 9 + 100 = 1036. The test must precede PrepareDest, which may
    // re-allocate the destination.
    if (SharesMemory(aDestination, src.data, srcBytes)) return TqResult(TQ_INVALID_PARAMETER);

    // With equal types the line keeps the source's packed size, rounded up to whole bytes: 3
    // pixels of 12 bits take 5 bytes.
    const uint64_t lineBytes = src.type == dstType ? LineBytes(src.width, BitsPerPixel(src.type))
                                                   : DestLineBytes(dstType, src.width);
    DestGeometry g;
    g.width = src.width; g.height = src.height;
    g.offsetX = src.offsetX; g.offsetY = src.offsetY;
    g.type = dstType;
    g.blockID = src.blockID; g.timestamp = src.timestamp;
    // Taken before the destination is prepared, so that calls on one converter neither resize nor
    // fill buffers at the same time.
    std::lock_guard<std::mutex> busy(mState->convertMutex);
    DestAccess dst;
    rc = PrepareDest(aDestination, g, lineBytes, aReallocIfNeeded, dst);
    if (rc != TQ_OK) return TqResult(rc);

    ConvertOptions opt;
    // Declared outside the block below because opt keeps its address, which must stay valid after
    // the settings are unlocked.
    RgbFilterParams filter;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        opt.demosaic = mState->bayer == TqBayerFilterSimple ? Demosaic::Simple : Demosaic::Bilinear;
        if (mState->hasFilter) {
            filter = mState->filter;
            opt.filter = &filter;
        }
    }
    opt.flipY = aFlipY;
    SrcImage s;
    s.data = src.data; s.width = src.width; s.height = src.height; s.stride = src.stride;
    s.type = src.type;
    DstImage d;
    d.data = dst.data; d.stride = dst.stride; d.type = dstType;
    ConvertPlan plan;
    if (!plan.Prepare(s, d, opt)) return TqResult(TQ_GENERIC_ERROR);

    // Small images are not worth waking the workers.
    const uint64_t pixels = uint64_t(src.width) * src.height;
    unsigned threads = mState->pool.GetThreadCount();
    // 65536 pixels is 256 x 256. The height limit also ensures at least two bands of four rows or
    // more whenever the pool is used.
    if (pixels < 65536 || src.height < 8) threads = 1;
    if (threads <= 1) {
        plan.Run(0, src.height);
    } else {
        // Up to eight bands a thread let fast threads pick up more work, but none is under four
        // rows. 1080 rows on 4 threads give min(270, 32) = 32 bands.
        const unsigned bands = std::min<unsigned>(src.height / 4, threads * 8);
        const uint32_t H = src.height;
        mState->pool.ParallelFor(bands, [&](unsigned i) {
            // Each band ends where the next begins and the last ends at H, so every row is covered
            // once: with 1080 rows and 32 bands, 0 to 33, then 33 to 67. The 64-bit product keeps
            // i * H from overflowing.
            plan.Run(static_cast<uint32_t>(uint64_t(i) * H / bands),
                     static_cast<uint32_t>(uint64_t(i + 1) * H / bands));
        });
    }
    // Bands return nothing, so a failed allocation in one of them is picked up here after all have
    // finished. The destination may then be partly written.
    if (plan.OutOfMemory()) return TqResult(TQ_NOT_ENOUGH_MEMORY);
    return TqResult();
}

TqBayerFilterType TqBufferConverter::GetBayerFilter() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->bayer;
}

TqResult TqBufferConverter::SetBayerFilter(TqBayerFilterType aFilter)
{
    // Convert treats whatever is not Simple as Bilinear, so a value outside these two has to be
    // stopped here.
    if (aFilter != TqBayerFilterSimple && aFilter != TqBayerFilter3X3)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->bayer = aFilter;
    return TqResult();
}

TqResult TqBufferConverter::SetRGBFilter(TqBufferConverterRGBFilter &aFilter)
{
    // The values are copied, so later changes to aFilter have no effect until this is called
    // again. Setting all six and hasFilter under one lock keeps Convert from seeing a half-updated
    // filter.
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->filter.gain[0] = aFilter.GetGainR();
    mState->filter.gain[1] = aFilter.GetGainG();
    mState->filter.gain[2] = aFilter.GetGainB();
    mState->filter.offset[0] = aFilter.GetOffsetR();
    mState->filter.offset[1] = aFilter.GetOffsetG();
    mState->filter.offset[2] = aFilter.GetOffsetB();
    mState->hasFilter = true;
    return TqResult();
}

TqResult TqBufferConverter::ResetRGBFilter()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->hasFilter = false;
    mState->filter = RgbFilterParams();
    return TqResult();
}

uint32_t TqBufferConverter::GetConversionThreadsPriority() const
{
    // The priority belongs to the pool, so neither mutex of the state is taken here or in the
    // setter.
    return mState->pool.GetPriority();
}

TqResult TqBufferConverter::SetConversionThreadsPriority(uint32_t aPriority)
{
    return TqThreads::ToResult(mState->pool.SetPriority(aPriority));
}
