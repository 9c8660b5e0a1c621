/*
 * Checks a source image against the memory that really backs it, and brings a destination buffer
 * to a requested geometry before pixels are written. Both sides compute the bytes the geometry
 * needs, look up the registered memory block around the data pointer and refuse when the block is
 * shorter. The reference taken in that lookup goes out in the hold member, so the pointers handed
 * out stay valid as long as the caller keeps the access struct.
 */
#include "BufferAccess.h"

#include "PixelFormats.h"
#include "TqBufferTransfer.h"
#include "TqImage.h"

namespace tq_apputils {

uint32_t AccessSource(const ITqImage *aImage, bool aNeedAll, SourceAccess &a)
{
    a = SourceAccess();
    if (!aImage) return TQ_INVALID_PARAMETER;
    a.data = aImage->GetDataPointer();
    a.type = aImage->GetPixelType();
    a.width = aImage->GetWidth();
    a.height = aImage->GetHeight();
    a.offsetX = aImage->GetOffsetX();
    a.offsetY = aImage->GetOffsetY();
    a.paddingX = aImage->GetPaddingX();
    a.paddingY = aImage->GetPaddingY();
    a.blockID = aImage->GetBlockID();
    a.timestamp = aImage->GetTimestamp();
    const uint32_t bits = BitsPerPixel(a.type);
    if (!a.data || a.width == 0 || a.height == 0 || bits == 0) return TQ_INVALID_PARAMETER;
    const uint64_t line = LineBytes(a.width, bits);
    a.stride = line + a.paddingX;
    // Without aNeedAll the last row counts without its padding: 100-byte lines, padding 4 and 10
    // rows need 104 * 9 + 100 = 1036 bytes, not 1040. The zero-height check above keeps height - 1
    // from wrapping.
    uint64_t need = 0;
    if (!(aNeedAll ? MulAdd(a.stride, a.height, a.paddingY, need) : MulAdd(a.stride, a.height - 1, line, need)))
        return TQ_INVALID_PARAMETER;
    // The memory block that holds the pixels bounds what may be read; an image whose memory is
    // not a registered block is bounded by its own image size.
    uint64_t avail = 0;
    a.hold = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(a.data, avail));
    if (!a.hold) avail = aImage->GetImageSize();
    a.available = avail;
    if (need > avail) return TQ_INVALID_PARAMETER;
    return TQ_OK;
}

bool SharesMemory(const TqBuffer *aBuffer, const void *aData, uint64_t aSize)
{
    if (!aBuffer || !aData) return false;
    const uint8_t *base = aBuffer->GetDataPointer();
    const uint64_t size = aBuffer->GetSize();
    if (!base || size == 0) return false;
    const uint8_t *p = static_cast<const uint8_t *>(aData);
    // Half-open ranges: a source that starts exactly where the buffer ends does not overlap it.
    return p < base + size && base < p + aSize;
}

namespace {

// Re-describes the image of aBuffer without touching its memory.
uint32_t Redescribe(TqBuffer *aBuffer, const DestGeometry &g, uint64_t aNeed)
{
    TqBlockLeaderInfo leader;
    leader.mPayloadType = TqPayloadTypeImage;
    leader.mBlockID = g.blockID;
    leader.mTimestamp = g.timestamp;
    leader.mPixelType = static_cast<TqPixelType>(g.type);
    leader.mWidth = g.width;
    leader.mHeight = g.height;
    leader.mOffsetX = g.offsetX;
    leader.mOffsetY = g.offsetY;
    leader.mPaddingX = g.paddingX;
    leader.mPaddingY = g.paddingY;
    TqResult r = TqBufferTransfer::BeginReception(aBuffer, leader);
    if (!r.IsOK()) return r.GetCode();
    TqBlockTrailerInfo trailer;
    TqBlockReceptionInfo reception;
    // PrepareDest has already refused sizes above UINT32_MAX, so the cast loses nothing.
    reception.mAcquiredSize = static_cast<uint32_t>(aNeed);
    TqBufferTransfer::EndReception(aBuffer, trailer, reception);
    return TQ_OK;
}

} // namespace

uint32_t PrepareDest(TqBuffer *aBuffer, const DestGeometry &g, uint64_t aLineBytes, bool aRealloc,
                     DestAccess &aOut)
{
    aOut = DestAccess();
    if (!aBuffer) return TQ_INVALID_PARAMETER;
    TqImage *img = aBuffer->GetImage();
    if (!img || g.width == 0 || g.height == 0 || aLineBytes == 0) return TQ_INVALID_PARAMETER;

    uint64_t stride = 0, need = 0;
    // Offsets, block ID and timestamp are left out of the comparison because they are rewritten
    // below in every case.
    const bool same = img->GetWidth() == g.width && img->GetHeight() == g.height &&
                      img->GetPixelType() == g.type &&
                      (!g.exactPadding ||
                       (img->GetPaddingX() == g.paddingX && img->GetPaddingY() == g.paddingY));
    bool ready = false;
    if (same) {
        // A reused image keeps its own padding X, so the stride can differ from the requested one:
        // 300-byte lines with an existing padding of 4 give 304 even when g.paddingX is 0. Callers
        // must step by aOut.stride.
        stride = aLineBytes + img->GetPaddingX();
        const bool fits = g.exactPadding ? MulAdd(stride, g.height, g.paddingY, need)
                                         : MulAdd(stride, g.height - 1, aLineBytes, need);
        ready = fits && aBuffer->GetDataPointer() != nullptr && aBuffer->GetSize() >= need;
    }
    if (!ready) {
        stride = aLineBytes + g.paddingX;
        if (!MulAdd(stride, g.height, g.paddingY, need) || need > UINT32_MAX) return TQ_INVALID_PARAMETER;
        const bool fits = aBuffer->GetDataPointer() != nullptr && aBuffer->GetSize() >= need;
        uint32_t rc;
        // Attached memory is only ever re-described. The buffer's own memory goes through Alloc
        // whenever aRealloc is set, even if it is already large enough, and is re-described
        // otherwise.
        if (fits && (aBuffer->IsAttached() || !aRealloc)) {
            rc = Redescribe(aBuffer, g, need);
        } else if (fits || (aRealloc && !aBuffer->IsAttached())) {
            TqResult r = img->Alloc(g.width, g.height, static_cast<TqPixelType>(g.type), g.paddingX,
                                    g.paddingY, 0);
            rc = r.GetCode();
        } else {
            // Nothing has been written to the buffer up to here, so the caller gets it back
            // unchanged.
            return TQ_BUFFER_TOO_SMALL;
        }
        if (rc != TQ_OK) return rc;
        img = aBuffer->GetImage();
        if (!img) return TQ_GENERIC_ERROR;
    }
    img->SetOffsetX(g.offsetX);
    img->SetOffsetY(g.offsetY);
    aBuffer->SetBlockID(g.blockID);
    aBuffer->SetTimestamp(g.timestamp);

    // Read only now, since Alloc may have moved the memory.
    aOut.data = aBuffer->GetDataPointer();
    aOut.stride = stride;
    uint64_t avail = 0;
    aOut.hold = TqMemoryRef::Adopt(TqMemoryBlock::AcquireContaining(aOut.data, avail));
    if (!aOut.hold) avail = aBuffer->GetSize();
    // need belongs to whichever path was taken, the reused layout or the new one.
    if (!aOut.data || avail < need) return TQ_GENERIC_ERROR;
    return TQ_OK;
}

} // namespace tq_apputils
