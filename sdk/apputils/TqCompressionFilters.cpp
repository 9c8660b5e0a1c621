#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"

#include "BufferAccess.h"
#include "Krv1.h"
#include "PixelFormats.h"
#include "TqBuffer.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"
#include "TqThreads.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

using namespace tq_apputils;

// ------------------------------------------------------------------------------- compression

struct TqCompressionFilterState {
    std::mutex mutex;
    Krv1Encoder encoder;
    std::vector<uint8_t> out;
    TqEncodingEnum encoding = TqEncodingKRV1;
};

TqCompressionFilter::TqCompressionFilter() : mState(new TqCompressionFilterState()) {}
TqCompressionFilter::~TqCompressionFilter() { delete mState; }

TqResult TqCompressionFilter::Execute(const TqBuffer *aIn, TqBuffer *aOut)
{
    if (!aIn || !aOut || aIn == aOut) return TqResult(TQ_INVALID_PARAMETER);
    const TqImage *img = aIn->GetImage();
    if (!img) return TqResult(TQ_INVALID_PARAMETER);
    SourceAccess src;
    uint32_t rc = AccessSource(img, true, src);
    if (rc != TQ_OK) return TqResult(rc);
    const uint64_t bytes = src.stride * src.height + src.paddingY;  // checked by AccessSource
    if (SharesMemory(aOut, src.data, bytes)) return TqResult(TQ_INVALID_PARAMETER);

    std::lock_guard<std::mutex> lock(mState->mutex);
    Krv1Image im;
    im.pixelType = src.type;
    im.width = src.width; im.height = src.height;
    im.offsetX = src.offsetX; im.offsetY = src.offsetY;
    im.paddingX = src.paddingX; im.paddingY = src.paddingY;
    im.blockID = src.blockID; im.timestamp = src.timestamp;
    rc = mState->encoder.Compress(im, src.data, bytes, mState->out);
    if (rc != TQ_OK) return TqResult(rc);
    const uint64_t need = mState->out.size();
    if (need > UINT32_MAX) return TqResult(TQ_INVALID_PARAMETER);

    if (aOut->GetSize() < need || !aOut->GetDataPointer()) {
        if (aOut->IsAttached()) return TqResult(TQ_BUFFER_TOO_SMALL);
        // Some room to spare, so that a sequence of frames does not re-allocate every time.
        uint64_t size = std::min<uint64_t>(UINT32_MAX, need + need / 16 + 4096);
        TqResult r = aOut->Alloc(static_cast<uint32_t>(size));
        if (!r.IsOK()) return r;
    }
    aOut->Reset(TqPayloadTypeDravonCompressed);
    uint64_t avail = 0;
    TqMemoryRef hold = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(aOut->GetDataPointer(), avail));
    if (!hold) avail = aOut->GetSize();
    if (avail < need || !aOut->GetDataPointer()) return TqResult(TQ_GENERIC_ERROR);
    std::memcpy(aOut->GetDataPointer(), mState->out.data(), need);
    TqDravonCompressed *info = aOut->GetDravonCompressed();
    if (info) {
        info->mEncoding = TqEncodingKRV1;
        info->mPixelType = static_cast<TqPixelType>(src.type);
        info->mWidth = src.width;
        info->mHeight = src.height;
        info->mPaddingX = src.paddingX;
        info->mPaddingY = src.paddingY;
        info->mCompressedSize = static_cast<uint32_t>(need);
        info->mUncompressedSize = static_cast<uint32_t>(bytes);
    }
    aOut->SetBlockID(src.blockID);
    aOut->SetTimestamp(src.timestamp);
    return TqResult();
}

TqResult TqCompressionFilter::SetThreadCount(uint32_t) { return TqResult(TQ_NOT_SUPPORTED); }
uint32_t TqCompressionFilter::GetThreadCount() const { return 1; }

TqResult TqCompressionFilter::GetThreadsPriority(uint32_t &aPriority) const
{
    aPriority = 0;
    return TqResult();
}

TqResult TqCompressionFilter::SetThreadsPriority(uint32_t) { return TqResult(TQ_NOT_SUPPORTED); }

TqResult TqCompressionFilter::SetEncoding(TqEncodingEnum aEncoding)
{
    if (aEncoding != TqEncodingKRV1) return TqResult(TQ_NOT_SUPPORTED);
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->encoding = aEncoding;
    return TqResult();
}

TqEncodingEnum TqCompressionFilter::GetEncoding() const { return mState->encoding; }

// ------------------------------------------------------------------------------- decompression

namespace {

constexpr uint32_t kMaxDecompressionThreads = 64;
// What GetThreadsPriority reports until a priority is set: the SDK's "normal". The workers run
// on the normal scheduler meanwhile; only a priority set explicitly makes them real-time.
constexpr uint32_t kDefaultPriority = 3;

// The compressed bytes of aIn with a reference on their memory. TQ_NOT_SUPPORTED when the buffer
// holds no compressed image.
uint32_t CompressedBytes(const TqBuffer *aIn, const uint8_t *&aData, uint64_t &aSize, TqMemoryRef &aHold)
{
    if (!aIn) return TQ_INVALID_PARAMETER;
    if (aIn->GetPayloadType() != TqPayloadTypeDravonCompressed || !aIn->GetDravonCompressed())
        return TQ_NOT_SUPPORTED;
    aData = aIn->GetDataPointer();
    if (!aData) return TQ_NOT_SUPPORTED;
    uint64_t avail = 0;
    aHold = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(aData, avail));
    aSize = aHold ? std::min<uint64_t>(avail, aIn->GetSize()) : aIn->GetSize();
    return TQ_OK;
}

} // namespace

struct TqDecompressionFilterState {
    TqDecompressionFilterState()
        : pool(static_cast<int>(std::max(1u, WorkerPool::HardwareThreads() / 2)), "tq-decompress")
    {
    }
    std::mutex mutex;
    WorkerPool pool;
    uint32_t priority = kDefaultPriority;
};

TqDecompressionFilter::TqDecompressionFilter() : mState(new TqDecompressionFilterState()) {}
TqDecompressionFilter::~TqDecompressionFilter() { delete mState; }

TqResult TqDecompressionFilter::Execute(const TqBuffer *aIn, TqBuffer *aOut)
{
    if (!aIn || !aOut || aIn == aOut) return TqResult(TQ_INVALID_PARAMETER);
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    TqMemoryRef hold;
    uint32_t rc = CompressedBytes(aIn, data, size, hold);
    if (rc != TQ_OK) return TqResult(rc);
    Krv1Header hd;
    rc = Krv1ParseHeader(data, size, hd);
    if (rc != TQ_OK) return TqResult(rc);
    if (SharesMemory(aOut, data, hd.totalBytes)) return TqResult(TQ_INVALID_PARAMETER);
    if (aOut->GetPayloadType() != TqPayloadTypeImage) aOut->Reset(TqPayloadTypeImage);

    DestGeometry g;
    g.width = hd.image.width; g.height = hd.image.height;
    g.offsetX = hd.image.offsetX; g.offsetY = hd.image.offsetY;
    g.type = hd.image.pixelType;
    g.paddingX = hd.image.paddingX; g.paddingY = hd.image.paddingY;
    g.exactPadding = true;
    g.blockID = hd.image.blockID; g.timestamp = hd.image.timestamp;
    std::lock_guard<std::mutex> lock(mState->mutex);
    DestAccess dst;
    rc = PrepareDest(aOut, g, hd.stride - hd.image.paddingX, true, dst);
    if (rc != TQ_OK) return TqResult(rc);
    if (dst.stride != hd.stride) return TqResult(TQ_GENERIC_ERROR);
    rc = Krv1Decompress(data, size, hd, dst.data, hd.imageBytes, &mState->pool);
    if (rc != TQ_OK) {
        // Never leave a partly decoded image that could pass for the real one.
        std::memset(dst.data, 0, hd.imageBytes);
        return TqResult(rc);
    }
    return TqResult();
}

TqResult TqDecompressionFilter::SetThreadCount(uint32_t aCount)
{
    if (aCount < 1 || aCount > kMaxDecompressionThreads) return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (!mState->pool.SetThreadCount(aCount)) return TqResult(TQ_NOT_ENOUGH_MEMORY);
    return TqResult();
}

uint32_t TqDecompressionFilter::GetThreadCount() const { return mState->pool.GetThreadCount(); }

TqResult TqDecompressionFilter::GetThreadsPriority(uint32_t &aPriority) const
{
    aPriority = mState->priority;
    return TqResult();
}

TqResult TqDecompressionFilter::SetThreadsPriority(uint32_t aPriority)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    TqResult r = TqThreads::ToResult(mState->pool.SetPriority(aPriority));
    if (r.IsOK()) mState->priority = aPriority;
    return r;
}

bool TqDecompressionFilter::IsCompressed(const TqBuffer *aBuffer)
{
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    TqMemoryRef hold;
    if (CompressedBytes(aBuffer, data, size, hold) != TQ_OK) return false;
    Krv1Header hd;
    return Krv1ParseHeader(data, size, hd) == TQ_OK;
}

TqResult TqDecompressionFilter::GetOutputFormatFor(const TqBuffer *aIn, TqPixelType &aPixelType,
                                                   uint32_t &aWidth, uint32_t &aHeight)
{
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    TqMemoryRef hold;
    uint32_t rc = CompressedBytes(aIn, data, size, hold);
    if (rc != TQ_OK) return TqResult(rc);
    Krv1Header hd;
    rc = Krv1ParseHeader(data, size, hd);
    if (rc != TQ_OK) return TqResult(rc);
    aPixelType = static_cast<TqPixelType>(hd.image.pixelType);
    aWidth = hd.image.width;
    aHeight = hd.image.height;
    return TqResult();
}
