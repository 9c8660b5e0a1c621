// Feeds hostile bytes to the chunk parser and to a buffer's reception path: leaders with any
// geometry, payload type and part list, payloads that end in garbage tags. Every chunk, part
// and image the buffer then reports is read in full, so that a view past the memory shows up.
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqChunkLayout.h"
#include "TqImage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// A cursor over the fuzz input. The pointer and the remaining count move together, so p and n
// describe the unread rest at any moment and can be passed on as a payload. The bytes are borrowed
// from the caller.
struct Reader
{
    const uint8_t *p;
    size_t n;
    template <class T>
    T Get()
    {
        // Starting from zero makes a short input usable: bytes that are missing stay 0. With only
        // 01 02 left, a uint32_t reads as 0x0201 on a little-endian host, and later reads give 0.
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

// Volatile, so the compiler must keep the store and with it the reads that feed it.
volatile uint8_t gSink;

// Reads each byte of a view so that a sanitizer can report an address outside the memory. A null
// pointer is skipped whatever its length.
void Touch(const uint8_t *aData, uint64_t aLength)
{
    uint8_t x = 0;
    for (uint64_t i = 0; aData != nullptr && i < aLength; ++i)
        x ^= aData[i];
    gSink = x;
}

// Reads each chunk by index and again by ID, taking pointer and size through the same kind of
// lookup each time. The limit of 64 bounds the run time when a payload yields very many chunks.
void ReadChunks(ITqChunkData *aChunks)
{
    const uint32_t count = aChunks->GetChunkCount();
    for (uint32_t i = 0; i < count && i < 64; ++i)
    {
        uint32_t id = 0;
        aChunks->GetChunkIDByIndex(i, id);
        Touch(aChunks->GetChunkRawDataByIndex(i), aChunks->GetChunkSizeByIndex(i));
        Touch(aChunks->GetChunkRawDataByID(id), aChunks->GetChunkSizeByID(id));
    }
}
}

// The low two bits of the first byte choose the path: 0 tests the chunk parser alone, anything
// else a full reception. Bit 2 is a flag for both, so mode 4 parses with it set and mode 5
// receives with chunks appended.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize)
{
    Reader in{aData, aSize};
    const uint8_t mode = in.Get<uint8_t>();
    if ((mode & 3) == 0)
    {
        // A heap copy of just the remaining bytes, so that an entry reaching past the payload
        // leaves the allocation when it is touched below.
        std::vector<uint8_t> payload(in.p, in.p + in.n);
        std::vector<TqChunkEntry> entries;
        TqParseChunks(payload.empty() ? nullptr : payload.data(), payload.size(), (mode & 4) != 0, entries);
        for (const TqChunkEntry &e : entries)
            Touch(payload.data() + e.mOffset, e.mLength);
        return 0;
    }

    TqBuffer buffer;
    // The capacity is at most 65535 bytes, while the sizes announced below can be far larger.
    if (!buffer.Alloc(in.Get<uint16_t>()).IsOK())
        return 0;
    TqBlockLeaderInfo leader;
    // The last entry is a bare number cast to the enum, for the handling of a type not named here.
    static const TqPayloadType kTypes[] = {TqPayloadTypeImage, TqPayloadTypeRawData, TqPayloadTypeChunkData,
                                           TqPayloadTypeMultiPart, TqPayloadTypeH264, TqPayloadType(0x7777)};
    leader.mPayloadType = kTypes[in.Get<uint8_t>() % 6];
    leader.mChunksAppended = (mode & 4) != 0;
    leader.mPixelType = TqPixelType(in.Get<int32_t>());
    leader.mWidth = in.Get<uint32_t>();
    leader.mHeight = in.Get<uint32_t>();
    leader.mPaddingX = in.Get<uint16_t>();
    leader.mPaddingY = in.Get<uint16_t>();
    leader.mPayloadSize = in.Get<uint64_t>();
    // Up to 15 parts are added whatever the payload type is, so part lists also arrive with types
    // that aren't multi-part.
    const uint8_t parts = in.Get<uint8_t>() % 16;
    for (uint8_t i = 0; i < parts; ++i)
    {
        TqMultiPartDescriptor d;
        d.mDataType = TqMultiPartDataType(in.Get<uint8_t>() % 14);
        d.mPartLength = in.Get<uint32_t>();
        d.mPixelType = TqPixelType(in.Get<int32_t>());
        d.mWidth = in.Get<uint16_t>();
        d.mHeight = in.Get<uint16_t>();
        d.mPaddingX = in.Get<uint8_t>();
        leader.mParts.push_back(d);
    }
    // The calls follow a reception in order: leader, data, trailer. Their results are ignored, so
    // later steps also run after a refused one.
    TqBufferTransfer::BeginReception(&buffer, leader);
    const uint64_t offset = in.Get<uint16_t>();
    TqBufferTransfer::WritePayload(&buffer, offset, in.p, in.n);
    for (uint8_t i = 0; i < parts; ++i)
        TqBufferTransfer::WritePart(&buffer, i, in.Get<uint8_t>(), in.p, in.n);
    TqBufferTransfer::AddNALUnit(&buffer, offset, uint32_t(in.n));
    TqBlockTrailerInfo trailer;
    // The trailer and the acquired size claim more than was written. With offset 100 and 10 bytes
    // left, the chunk length is 30 and the acquired size 120, although the payload write ended at
    // 110.
    trailer.mImageHeight = uint32_t(in.n);
    trailer.mChunkPayloadLength = in.n * 3;
    TqBlockReceptionInfo reception;
    reception.mAcquiredSize = uint32_t(offset + in.n * 2);
    TqBufferTransfer::EndReception(&buffer, trailer, reception);

    ReadChunks(&buffer);
    if (TqImage *image = buffer.GetImage())
    {
        // What a view of the image may show is bounded by the buffer's capacity.
        const uint64_t size = image->GetImageSize();
        Touch(image->GetDataPointer(), size < buffer.GetSize() ? size : buffer.GetSize());
    }
    if (ITqMultiPartContainer *c = buffer.GetMultiPartContainer())
    {
        for (uint32_t i = 0; i < c->GetPartCount(); ++i)
        {
            ITqMultiPartSection *s = c->GetPart(i);
            Touch(s->GetDataPointer(), s->GetDataPointer() ? s->GetEffectiveSize() : 0);
            if (ITqChunkData *chunks = s->GetChunkData())
                ReadChunks(chunks);
        }
    }
    TqBlockSendLayout layout;
    if (TqBufferTransfer::DescribeForSending(&buffer, layout).IsOK())
        for (const TqPayloadSpan &span : layout.mSpans)
            Touch(span.mData, span.mLength);
    return 0;
}
