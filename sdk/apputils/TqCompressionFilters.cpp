#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"

#include "BufferAccess.h"
#include "Krv1.h"
#include "PixelFormats.h"
#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqChunkLayout.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"
#include "TqThreads.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

using namespace tq_apputils;

// ------------------------------------------------------------------------------- both

namespace {

// Makes aOut's memory hold at least aNeed bytes: its own memory is re-allocated when too small
// (with some room to spare when aSpare, so that a sequence of frames does not re-allocate every
// time); attached memory that is too small gives TQ_BUFFER_TOO_SMALL and stays as it is.
uint32_t Reserve(TqBuffer *aOut, uint64_t aNeed, bool aSpare)
{
    if (aNeed > UINT32_MAX) return TQ_INVALID_PARAMETER;
    if (aOut->GetDataPointer() && aOut->GetSize() >= aNeed) return TQ_OK;
    if (aOut->IsAttached()) return TQ_BUFFER_TOO_SMALL;
    const uint64_t size = aSpare ? std::min<uint64_t>(UINT32_MAX, aNeed + aNeed / 16 + 4096) : aNeed;
    return aOut->Alloc(static_cast<uint32_t>(size)).GetCode();
}

// Describes aOut as holding a block of aLeader's kind of aBytes bytes, as a received block is
// described (its chunks, when the leader says they are appended, read back from the end of the
// payload with layout aLayoutID), and gives the memory to write it into, held meanwhile.
uint32_t BeginBlock(TqBuffer *aOut, TqBlockLeaderInfo aLeader, uint64_t aBytes, TqReceptionArea &aArea)
{
    aLeader.mPayloadSize = aBytes;
    TqResult r = TqBufferTransfer::BeginReception(aOut, aLeader);
    if (!r.IsOK()) return r.GetCode();
    aArea = TqBufferTransfer::AcquireReceptionArea(aOut);
    return aArea.mData && aArea.mCapacity >= aBytes ? TQ_OK : TQ_GENERIC_ERROR;
}

void EndBlock(TqBuffer *aOut, uint64_t aBytes, uint32_t aLayoutID, uint32_t aResult = TQ_OK)
{
    TqBlockTrailerInfo trailer;
    trailer.mChunkLayoutID = aLayoutID;
    TqBlockReceptionInfo reception;
    reception.mAcquiredSize = static_cast<uint32_t>(aBytes);
    reception.mResult = TqResult(aResult);
    TqBufferTransfer::EndReception(aOut, trailer, reception);
}

// The chunks of aIn, first in memory first, with references that keep their memory valid.
// TQ_INVALID_PARAMETER for a chunk whose bytes the memory holding it does not have.
uint32_t SourceChunks(const TqBuffer *aIn, Krv1Chunks &aChunks, std::vector<TqMemoryRef> &aHold)
{
    // The chunk readers only parse the chunk area (and cache what they found).
    TqBuffer *in = const_cast<TqBuffer *>(aIn);
    if (!in->HasChunks()) return TQ_OK;
    aChunks.layoutID = in->GetChunkLayoutID();
    const uint32_t n = in->GetChunkCount();
    for (uint32_t i = n; i-- > 0;) {   // index 0 is the chunk last in memory
        Krv1Chunk k;
        if (!in->GetChunkIDByIndex(i, k.id).IsOK()) return TQ_INVALID_PARAMETER;
        k.length = in->GetChunkSizeByIndex(i);
        k.data = in->GetChunkRawDataByIndex(i);
        if (k.length > 0) {
            if (!k.data) return TQ_INVALID_PARAMETER;
            uint64_t avail = 0;
            TqMemoryRef hold = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(k.data, avail));
            if (hold && avail < k.length) return TQ_INVALID_PARAMETER;
            if (hold) aHold.push_back(std::move(hold));
        }
        aChunks.chunks.push_back(k);
    }
    return TQ_OK;
}

} // namespace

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
    Krv1Chunks chunks;
    std::vector<TqMemoryRef> chunkHold;
    rc = SourceChunks(aIn, chunks, chunkHold);
    if (rc != TQ_OK) return TqResult(rc);

    std::lock_guard<std::mutex> lock(mState->mutex);
    Krv1Image im;
    im.pixelType = src.type;
    im.width = src.width; im.height = src.height;
    im.offsetX = src.offsetX; im.offsetY = src.offsetY;
    im.paddingX = src.paddingX; im.paddingY = src.paddingY;
    im.blockID = src.blockID; im.timestamp = src.timestamp;
    rc = mState->encoder.Compress(im, src.data, bytes, mState->out, &chunks);
    if (rc != TQ_OK) return TqResult(rc);
    const uint64_t need = mState->out.size();
    rc = Reserve(aOut, need, true);
    if (rc != TQ_OK) return TqResult(rc);

    // The output reads like a received compressed block: its payload is the compressed data,
    // which ends with the source's chunks when it had any.
    TqBlockLeaderInfo leader;
    leader.mPayloadType = TqPayloadTypeDravonCompressed;
    leader.mChunksAppended = !chunks.chunks.empty();
    leader.mBlockID = src.blockID;
    leader.mTimestamp = src.timestamp;
    TqReceptionArea area;
    rc = BeginBlock(aOut, leader, need, area);
    if (rc != TQ_OK) return TqResult(rc);
    std::memcpy(area.mData, mState->out.data(), need);
    EndBlock(aOut, need, chunks.layoutID);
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

    // The image, then (when the source had chunks) its main chunk's tag and the chunks as they
    // were: the output reads like the received image it was made from.
    const bool chunks = hd.chunkSectionBytes > 0;
    const uint64_t need = uint64_t(hd.imageBytes) + (chunks ? TQ_CHUNK_TAG_SIZE + uint64_t(hd.chunkBytes) : 0);
    TqBlockLeaderInfo leader;
    leader.mPayloadType = TqPayloadTypeImage;
    leader.mChunksAppended = chunks;
    leader.mBlockID = hd.image.blockID;
    leader.mTimestamp = hd.image.timestamp;
    leader.mPixelType = static_cast<TqPixelType>(hd.image.pixelType);
    leader.mWidth = hd.image.width;
    leader.mHeight = hd.image.height;
    leader.mOffsetX = hd.image.offsetX;
    leader.mOffsetY = hd.image.offsetY;
    leader.mPaddingX = hd.image.paddingX;
    leader.mPaddingY = hd.image.paddingY;

    std::lock_guard<std::mutex> lock(mState->mutex);
    rc = Reserve(aOut, need, false);
    if (rc != TQ_OK) return TqResult(rc);
    TqReceptionArea area;
    rc = BeginBlock(aOut, leader, need, area);
    if (rc != TQ_OK) return TqResult(rc);
    rc = Krv1Decompress(data, size, hd, area.mData, hd.imageBytes, &mState->pool);
    if (rc != TQ_OK) {
        // Never leave a partly decoded image that could pass for the real one, nor its chunks.
        std::memset(area.mData, 0, hd.imageBytes);
        leader.mChunksAppended = false;
        if (BeginBlock(aOut, leader, hd.imageBytes, area) == TQ_OK) EndBlock(aOut, hd.imageBytes, 0, rc);
        return TqResult(rc);
    }
    if (chunks) {
        TqWriteChunkTag(area.mData + hd.imageBytes, 0, hd.imageBytes);
        std::memcpy(area.mData + hd.imageBytes + TQ_CHUNK_TAG_SIZE, data + hd.chunkOffset, hd.chunkBytes);
    }
    EndBlock(aOut, need, hd.chunkLayoutID);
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
