// The SDK's default channel source: geometry, pixel types, chunks and buffers, and the moving
// test pattern. Nothing here blocks or waits for a device thread.
#include "TqStreamingChannelSourceDefault.h"

#include "TqBuffer.h"
#include "TqImage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Applies only in the constructor, where a requested 20000 becomes 16384. Later size changes are
// checked against maxWidth and maxHeight instead.
constexpr uint32_t kMaxDimension = 16384;
constexpr size_t kMaxBuffers = 64;
constexpr uint32_t kChunkFrameInfo = 0x4B00;   // frame index and timestamp, 16 bytes
constexpr uint32_t kChunkFrameInfoSize = 16;

// Takes bits 16 to 23 of the pixel code as bits per pixel and divides by 8, rounding down. A value
// of 0x18 there gives 3 bytes, while 4 would give 0 and is raised to 1, so row sizes never become
// zero.
uint32_t BytesPerPixel(uint32_t aPixel)
{
    return std::max<uint32_t>(1, ((aPixel >> 16) & 0xFF) / 8);
}

// Offered after the type given to the constructor, in this order.
const TqPixelType kAnnounced[] = {TqPixelMono8, TqPixelMono16, TqPixelBayerRG8, TqPixelRGB8};

}  // namespace

// State shared by the source's methods. The mutex guards everything below it. MakeRow does not
// lock, so its caller must already hold the mutex.
class TqStreamingChannelSourceDefault::Impl
{
public:
    mutable std::mutex mutex;
    uint32_t width, height, offsetX = 0, offsetY = 0;
    uint32_t maxWidth, maxHeight;
    TqPixelType pixel;
    // Upper limit on buffers alive at one time. With 0, AllocBuffer returns null on every call.
    size_t bufferCount;
    // The constructor's pixel type comes first, without duplicates. SetPixelType accepts only what
    // is listed here.
    std::vector<TqPixelType> pixels;
    bool chunkMode = false;
    bool frameInfoEnabled = true;
    bool open = false, streaming = false;
    // Buffers handed out by AllocBuffer and still owned by this source. FreeBuffer or the
    // destructor deletes them.
    std::vector<TqBuffer *> buffers;
    std::vector<uint8_t> row;                  // one row of the pattern, 256 pixels longer
    // Width and pixel type the cached row was built for. A mismatch with the current settings
    // makes MakeRow build it again.
    uint32_t rowWidth = 0, rowPixel = 0;

    void MakeRow()
    {
        uint32_t bpp = BytesPerPixel(uint32_t(pixel));
        if (rowWidth == width && rowPixel == uint32_t(pixel) && !row.empty())
            return;
        // The start moves by up to 255 pixels, so the row needs that many pixels beyond the width.
        // A width of 640 at 1 byte per pixel takes 896 bytes.
        row.resize(size_t(width + 256) * bpp);
        for (uint32_t x = 0; x < width + 256; ++x)
            for (uint32_t k = 0; k < bpp; ++k)
                row[size_t(x) * bpp + k] = TqStreamingChannelSourceDefault::PatternByte(x, 0, k, 0);
        rowWidth = width;
        rowPixel = uint32_t(pixel);
    }
};

// Clamps the size to 1 through 16384 and fixes the largest size the setters will accept. That
// maximum is at least 4096: a start width of 640 can grow to 4096, while a start width of 8000
// gives a maximum of 8000.
TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t aWidth, uint32_t aHeight,
                                                                 TqPixelType aPixelType, size_t aBufferCount)
    : mImpl(new Impl)
{
    mImpl->width = std::min(std::max<uint32_t>(aWidth, 1), kMaxDimension);
    mImpl->height = std::min(std::max<uint32_t>(aHeight, 1), kMaxDimension);
    mImpl->maxWidth = std::max<uint32_t>(mImpl->width, 4096);
    mImpl->maxHeight = std::max<uint32_t>(mImpl->height, 4096);
    mImpl->pixel = aPixelType;
    mImpl->bufferCount = std::min(aBufferCount, kMaxBuffers);
    mImpl->pixels.push_back(aPixelType);
    for (TqPixelType p : kAnnounced)
        if (p != aPixelType)
            mImpl->pixels.push_back(p);
}

TqStreamingChannelSourceDefault::~TqStreamingChannelSourceDefault()
{
    // A device still streaming from it lets go before the buffers go.
    StopReceiving();
    // Pointers from AllocBuffer that were not returned through FreeBuffer become invalid here.
    for (TqBuffer *b : mImpl->buffers)
        delete b;
    delete mImpl;
}

uint32_t TqStreamingChannelSourceDefault::GetWidth() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->width; }
uint32_t TqStreamingChannelSourceDefault::GetHeight() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->height; }
uint32_t TqStreamingChannelSourceDefault::GetOffsetX() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->offsetX; }
uint32_t TqStreamingChannelSourceDefault::GetOffsetY() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->offsetY; }
TqPixelType TqStreamingChannelSourceDefault::GetPixelType() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->pixel; }

void TqStreamingChannelSourceDefault::GetWidthInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    aMin = 1;
    aMax = mImpl->maxWidth;
    aInc = 1;
}

void TqStreamingChannelSourceDefault::GetHeightInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    aMin = 1;
    aMax = mImpl->maxHeight;
    aInc = 1;
}

// Gives 24 bytes while the frame info chunk is enabled and 0 otherwise. Chunk mode does not affect
// the result, so 24 is also reported while that mode is off.
uint32_t TqStreamingChannelSourceDefault::GetChunksSize() const
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    return mImpl->frameInfoEnabled ? kChunkFrameInfoSize + 8 : 0;
}

uint32_t TqStreamingChannelSourceDefault::GetPayloadSize() const { return 0; }
TqScanType TqStreamingChannelSourceDefault::GetScanType() const { return TqScanTypeArea; }
bool TqStreamingChannelSourceDefault::GetChunkModeActive() const { std::lock_guard<std::mutex> l(mImpl->mutex); return mImpl->chunkMode; }

bool TqStreamingChannelSourceDefault::GetChunkEnable(uint32_t aChunkID) const
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    return aChunkID == kChunkFrameInfo && mImpl->frameInfoEnabled;
}

// Callers count up from 0 until TQ_NO_MORE_ITEM. In that case, as for a negative index, aPixelType
// is left untouched.
TqResult TqStreamingChannelSourceDefault::GetSupportedPixelType(int aIndex, TqPixelType &aPixelType) const
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (aIndex < 0 || size_t(aIndex) >= mImpl->pixels.size())
        return TqResult(TQ_NO_MORE_ITEM);
    aPixelType = mImpl->pixels[size_t(aIndex)];
    return TqResult(TQ_OK);
}

// Index 0 is the only entry. For other indexes aID is set to 0 and aName keeps its old text.
TqResult TqStreamingChannelSourceDefault::GetSupportedChunk(int aIndex, uint32_t &aID, TqString &aName) const
{
    if (aIndex != 0)
    {
        aID = 0;
        return TqResult(TQ_NO_MORE_ITEM);
    }
    aID = kChunkFrameInfo;
    aName = TqString("FrameInfo");
    return TqResult(TQ_OK);
}

// While streaming, a different width is refused, but setting the current width again still
// succeeds. SetHeight follows the same rule.
TqResult TqStreamingChannelSourceDefault::SetWidth(uint32_t aWidth)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (aWidth < 1 || aWidth > mImpl->maxWidth || (mImpl->streaming && aWidth != mImpl->width))
        return TqResult(TQ_INVALID_PARAMETER);
    mImpl->width = aWidth;
    return TqResult(TQ_OK);
}

TqResult TqStreamingChannelSourceDefault::SetHeight(uint32_t aHeight)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (aHeight < 1 || aHeight > mImpl->maxHeight || (mImpl->streaming && aHeight != mImpl->height))
        return TqResult(TQ_INVALID_PARAMETER);
    mImpl->height = aHeight;
    return TqResult(TQ_OK);
}

TqResult TqStreamingChannelSourceDefault::SetOffsetX(uint32_t aOffsetX)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    // The width never exceeds maxWidth, so this unsigned subtraction cannot wrap. With a maximum
    // of 4096 and a width of 640 the largest offset is 3456. Offsets may change during streaming,
    // and FillTestPattern puts the current ones on the image.
    if (aOffsetX > mImpl->maxWidth - mImpl->width)
        return TqResult(TQ_INVALID_PARAMETER);
    mImpl->offsetX = aOffsetX;
    return TqResult(TQ_OK);
}

TqResult TqStreamingChannelSourceDefault::SetOffsetY(uint32_t aOffsetY)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (aOffsetY > mImpl->maxHeight - mImpl->height)
        return TqResult(TQ_INVALID_PARAMETER);
    mImpl->offsetY = aOffsetY;
    return TqResult(TQ_OK);
}

// An unlisted type gives TQ_NOT_SUPPORTED whether or not the source is streaming. A listed type
// that differs from the current one gives TQ_STATE_ERROR during streaming.
TqResult TqStreamingChannelSourceDefault::SetPixelType(TqPixelType aPixelType)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (std::find(mImpl->pixels.begin(), mImpl->pixels.end(), aPixelType) == mImpl->pixels.end())
        return TqResult(TQ_NOT_SUPPORTED);
    if (mImpl->streaming && aPixelType != mImpl->pixel)
        return TqResult(TQ_STATE_ERROR);
    mImpl->pixel = aPixelType;
    return TqResult(TQ_OK);
}

// Allowed during streaming too, and takes effect the next time chunks are filled.
TqResult TqStreamingChannelSourceDefault::SetChunkModeActive(bool aEnabled)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    mImpl->chunkMode = aEnabled;
    return TqResult(TQ_OK);
}

TqResult TqStreamingChannelSourceDefault::SetChunkEnable(uint32_t aChunkID, bool aEnabled)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (aChunkID != kChunkFrameInfo)
        return TqResult(TQ_NOT_FOUND);
    mImpl->frameInfoEnabled = aEnabled;
    return TqResult(TQ_OK);
}

void TqStreamingChannelSourceDefault::OnOpen(const TqString &, uint16_t) { std::lock_guard<std::mutex> l(mImpl->mutex); mImpl->open = true; }
void TqStreamingChannelSourceDefault::OnClose() { std::lock_guard<std::mutex> l(mImpl->mutex); mImpl->open = false; }
void TqStreamingChannelSourceDefault::OnStreamingStart() { std::lock_guard<std::mutex> l(mImpl->mutex); mImpl->streaming = true; }
void TqStreamingChannelSourceDefault::OnStreamingStop() { std::lock_guard<std::mutex> l(mImpl->mutex); mImpl->streaming = false; }

// Returns null when the limit is reached or the image memory cannot be allocated. The source keeps
// ownership, so callers give the buffer back through FreeBuffer and do not delete it themselves.
TqBuffer *TqStreamingChannelSourceDefault::AllocBuffer()
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    if (mImpl->buffers.size() >= mImpl->bufferCount)
        return nullptr;
    TqBuffer *b = new TqBuffer(TqPayloadTypeImage);
    // Chunk room is reserved even while chunk mode is off, so switching the mode on later needs no
    // new allocation.
    if (!b->GetImage()->Alloc(mImpl->width, mImpl->height, mImpl->pixel, 0, 0, kChunkFrameInfoSize + 8).IsOK())
    {
        delete b;
        return nullptr;
    }
    mImpl->buffers.push_back(b);
    return b;
}

// Deletes only buffers found in the list. A null pointer, or one that AllocBuffer did not hand
// out, is ignored.
void TqStreamingChannelSourceDefault::FreeBuffer(TqBuffer *aBuffer)
{
    std::lock_guard<std::mutex> l(mImpl->mutex);
    auto it = std::find(mImpl->buffers.begin(), mImpl->buffers.end(), aBuffer);
    if (it == mImpl->buffers.end())
        return;
    mImpl->buffers.erase(it);
    delete aBuffer;
}

void TqStreamingChannelSourceDefault::AbortQueuedBuffers() {}
void TqStreamingChannelSourceDefault::CreateRegisters(ITqRegisterMap *, ITqRegisterFactory *) {}
void TqStreamingChannelSourceDefault::CreateGenApiFeatures(ITqRegisterMap *, ITqGenApiFactory *) {}

bool TqStreamingChannelSourceDefault::IsPayloadTypeSupported(TqPayloadType aPayloadType)
{
    return aPayloadType == TqPayloadTypeImage;
}

void TqStreamingChannelSourceDefault::SetMultiPartAllowed(bool) {}
void TqStreamingChannelSourceDefault::SetLargeLeaderTrailerEnabled(bool, uint32_t) {}

TqResult TqStreamingChannelSourceDefault::SetTestPayloadFormatMode(TqPayloadType)
{
    return TqResult(TQ_NOT_SUPPORTED);
}

// The sum wraps at 256, giving diagonal stripes that move by one pixel per frame, with each
// channel 64 ahead of the one before. For x 250, y 10, channel 1 and frame 3 the sum is 327, so
// the byte is 71.
uint8_t TqStreamingChannelSourceDefault::PatternByte(uint32_t aX, uint32_t aY, uint32_t aChannel,
                                                     uint64_t aFrameIndex)
{
    return uint8_t(aX + aY + aFrameIndex + 64u * aChannel);
}

// Fits the buffer to the current geometry, copies the pattern row by row, then writes the chunks.
// The mutex is held throughout, so size and pixel type cannot change halfway through a frame.
TqResult TqStreamingChannelSourceDefault::FillTestPattern(TqBuffer *aBuffer, uint64_t aFrameIndex)
{
    if (aBuffer == nullptr || aBuffer->GetPayloadType() != TqPayloadTypeImage)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> l(mImpl->mutex);
    TqImage *image = aBuffer->GetImage();
    // A buffer allocated before a size or pixel type change is allocated again here, so callers
    // need not replace it.
    if (image->GetWidth() != mImpl->width || image->GetHeight() != mImpl->height ||
        image->GetPixelType() != mImpl->pixel || !image->IsAllocated())
    {
        TqResult r = image->Alloc(mImpl->width, mImpl->height, mImpl->pixel, 0, 0, kChunkFrameInfoSize + 8);
        if (!r.IsOK())
            return r;
    }
    image->SetOffsetX(mImpl->offsetX);
    image->SetOffsetY(mImpl->offsetY);
    mImpl->MakeRow();
    uint32_t bpp = BytesPerPixel(uint32_t(mImpl->pixel));
    size_t rowBytes = size_t(mImpl->width) * bpp;
    uint8_t *data = image->GetDataPointer();
    // Checked before the first copy, because the loop writes width times height pixels without
    // further tests.
    if (data == nullptr || image->GetImageSize() < rowBytes * mImpl->height)
        return TqResult(TQ_BUFFER_TOO_SMALL);
    for (uint32_t y = 0; y < mImpl->height; ++y)
    {
        // Starting the row later by y plus the frame index, modulo 256, gives the same bytes as
        // PatternByte. For y 200 and frame 100 the shift is 300 & 255 = 44, and the first pixel's
        // channel 0 byte is 44.
        uint32_t shift = uint32_t((y + aFrameIndex) & 0xFF);
        std::memcpy(data + size_t(y) * rowBytes, mImpl->row.data() + size_t(shift) * bpp, rowBytes);
    }
    // The mutex is already held and is not recursive, so calling FillChunks here would lock it
    // twice.
    return FillChunksLocked(aBuffer, aFrameIndex);
}

TqResult TqStreamingChannelSourceDefault::FillChunks(TqBuffer *aBuffer, uint64_t aFrameIndex)
{
    if (aBuffer == nullptr || aBuffer->GetPayloadType() != TqPayloadTypeImage)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> l(mImpl->mutex);
    return FillChunksLocked(aBuffer, aFrameIndex);
}

// The caller must hold the mutex. With chunk mode or the frame info chunk off, the result is TQ_OK
// and a buffer without chunks.
TqResult TqStreamingChannelSourceDefault::FillChunksLocked(TqBuffer *aBuffer, uint64_t aFrameIndex)
{
    // Clears what an earlier frame left, so a reused buffer does not collect old chunks.
    aBuffer->ResetChunks();
    if (mImpl->chunkMode && mImpl->frameInfoEnabled)
    {
        // Frame index and the buffer's timestamp, little-endian.
        uint8_t info[kChunkFrameInfoSize];
        uint64_t ts = aBuffer->GetTimestamp();
        for (int i = 0; i < 8; ++i)
        {
            // Shifting makes the byte order independent of the host. Frame index 0x0102 is stored
            // as 02 01 followed by six zero bytes.
            info[i] = uint8_t(aFrameIndex >> (8 * i));
            info[8 + i] = uint8_t(ts >> (8 * i));
        }
        TqResult r = aBuffer->AddChunk(kChunkFrameInfo, info, kChunkFrameInfoSize);
        if (!r.IsOK())
            return r;
    }
    return TqResult(TQ_OK);
}
