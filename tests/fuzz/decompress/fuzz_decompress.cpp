// libFuzzer target for the decompression filter. The first byte chooses what the rest is:
//   even: the bytes of a compressed buffer, as received;
//   odd:  a small image, with up to three chunks, that is compressed, then damaged at positions
//         the input gives (with the header checksum, or the chunk section's checksum, made good
//         again, so that the damage reaches the stripes or the chunk layout), then decompressed.
// Nothing may crash, read out of bounds or hand back a wrong image or wrong chunks as a success.
#include "apputils/Krv1.h"

#include "TqBuffer.h"
#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"
#include "TqImage.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Chunks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

Chunks ChunksOf(TqBuffer &b)
{
    Chunks v;
    for (uint32_t i = 0, n = b.GetChunkCount(); i < n; ++i) {
        uint32_t id = 0;
        b.GetChunkIDByIndex(i, id);
        const uint8_t *p = b.GetChunkRawDataByIndex(i);
        const uint32_t len = b.GetChunkSizeByIndex(i);
        if (len > 0 && !p) std::abort();
        v.emplace_back(id, std::vector<uint8_t>(p, p + len));
    }
    return v;
}

// What an odd input made: the pixels and chunks, and which checksums it made good again.
struct Original {
    std::vector<uint8_t> pixels;
    const TqImage *image;
    Chunks chunks;
    bool headerRewritten, chunksRewritten;
};

void Decompress(const uint8_t *data, size_t size, const Original *original)
{
    TqBuffer in, out;
    if (size > 0 && !in.Alloc(uint32_t(size)).IsOK()) return;
    in.Reset(TqPayloadTypeDravonCompressed);
    if (size > 0) std::memcpy(in.GetDataPointer(), data, size);
    TqPixelType t;
    uint32_t w, h;
    TqDecompressionFilter::GetOutputFormatFor(&in, t, w, h);
    TqDecompressionFilter::IsCompressed(&in);
    static TqDecompressionFilter dec;
    TqResult r = dec.Execute(&in, &out);
    if (!r.IsOK()) {
        // A refused input leaves no chunks behind that could pass for the real ones.
        if (out.GetChunkCount() != 0) std::abort();
        return;
    }
    // Read every chunk: a chunk view past the memory is a fault the sanitizers see.
    Chunks got = ChunksOf(out);
    if (!original) return;
    // Damage the checks cannot tell from a deliberately rewritten header (a changed size or
    // type with the checksum made good) is not a fault; anything else must decode to the
    // original pixels or fail.
    const TqImage *im = out.GetImage();
    if (!im) std::abort();
    const TqImage *o = original->image;
    if (im->GetWidth() == o->GetWidth() && im->GetHeight() == o->GetHeight() &&
        im->GetPixelType() == o->GetPixelType() && im->GetPaddingX() == o->GetPaddingX() &&
        im->GetPaddingY() == o->GetPaddingY() &&
        (im->GetImageSize() != original->pixels.size() ||
         std::memcmp(out.GetDataPointer(), original->pixels.data(), original->pixels.size()) != 0))
        std::abort();
    // The same for the chunks: unless their checksum was made good again they come back as they
    // were, or not at all when a rewritten header dropped the chunk section.
    if (!original->chunksRewritten && got != original->chunks &&
        !(got.empty() && original->headerRewritten))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        Decompress(data + 1, size - 1, nullptr);
        return 0;
    }
    if (size < 5) return 0;
    // Image: width 1..64 from data[1], type from data[2]; pixels from the rest (cycled).
    static const TqPixelType types[] = {TqPixelMono8, TqPixelMono16, TqPixelRGB8, TqPixelBayerRG12p,
                                        TqPixelYUV422_8, TqPixelBGRa8};
    const TqPixelType type = types[data[2] % (sizeof(types) / sizeof(types[0]))];
    const uint32_t w = 1 + data[1] % 64, h = 1 + (data[3] % 32);
    TqBuffer img, packed;
    if (!img.GetImage()->Alloc(w, h, type, data[1] % 3, data[3] % 5, 128).IsOK()) return 0;
    const uint32_t n = img.GetImage()->GetImageSize();
    for (uint32_t i = 0; i < n; ++i) img.GetDataPointer()[i] = data[4 + i % (size - 4)] ^ uint8_t(i);
    // Chunks: count from data[2] bits 4-5, lengths and bytes from the input.
    img.SetChunkLayoutID(data[size - 1]);
    for (uint32_t c = 0; c < ((data[2] >> 4) & 3u); ++c) {
        uint8_t bytes[20];
        const uint32_t len = data[(5 + c) % size] % sizeof(bytes);
        for (uint32_t i = 0; i < len; ++i) bytes[i] = data[(7 + 3 * c + i) % size];
        if (!img.AddChunk(0x4B00 + c * data[0], bytes, len).IsOK()) std::abort();
    }
    Original original{std::vector<uint8_t>(img.GetDataPointer(), img.GetDataPointer() + n), img.GetImage(),
                      ChunksOf(img), (data[1] & 0x80) != 0, (data[2] & 0x08) != 0};
    static TqCompressionFilter comp;
    if (!comp.Execute(&img, &packed).IsOK()) std::abort();
    if (ChunksOf(packed) != original.chunks) std::abort();
    std::vector<uint8_t> bytes(packed.GetDataPointer(), packed.GetDataPointer() + packed.GetSize());
    // Damage: pairs (position, xor) from the end of the input.
    size_t edits = 0;
    for (size_t i = size - 1; i >= 6 && edits < 8; i -= 2, ++edits) {
        size_t pos = (size_t(data[i]) << 8 | data[i - 1]) % bytes.size();
        bytes[pos] ^= data[i - 2] | 1;
    }
    if (original.headerRewritten) tq_apputils::Krv1RefreshHeaderChecksum(bytes.data(), bytes.size());
    if (original.chunksRewritten) tq_apputils::Krv1RefreshChunkChecksum(bytes.data(), bytes.size());
    Decompress(bytes.data(), bytes.size() - (data[3] & 0x80 ? data[3] & 0x7F : 0), &original);
    return 0;
}
