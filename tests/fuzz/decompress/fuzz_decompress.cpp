// libFuzzer target for the decompression filter. The first byte chooses what the rest is:
//   even: the bytes of a compressed buffer, as received;
//   odd:  a small image that is compressed, then damaged at positions the input gives (with the
//         header checksum made good again, so that the damage reaches the stripes), then
//         decompressed.
// Nothing may crash, read out of bounds or hand back a wrong image as a success.
#include "apputils/Krv1.h"

#include "TqBuffer.h"
#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"
#include "TqImage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Decompress(const uint8_t *data, size_t size, const std::vector<uint8_t> *original,
                const TqImage *originalImage)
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
    if (r.IsOK() && original) {
        // Damage the checks cannot tell from a deliberately rewritten header (a changed size or
        // type with the checksum made good) is not a fault; anything else must decode to the
        // original pixels or fail.
        const TqImage *im = out.GetImage();
        if (!im) std::abort();
        const TqImage *o = originalImage;
        if (im->GetWidth() == o->GetWidth() && im->GetHeight() == o->GetHeight() &&
            im->GetPixelType() == o->GetPixelType() && im->GetPaddingX() == o->GetPaddingX() &&
            im->GetPaddingY() == o->GetPaddingY() &&
            (im->GetImageSize() != original->size() ||
             std::memcmp(out.GetDataPointer(), original->data(), original->size()) != 0))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        Decompress(data + 1, size - 1, nullptr, nullptr);
        return 0;
    }
    if (size < 5) return 0;
    // Image: width 1..64 from data[1], type from data[2]; pixels from the rest (cycled).
    static const TqPixelType types[] = {TqPixelMono8, TqPixelMono16, TqPixelRGB8, TqPixelBayerRG12p,
                                        TqPixelYUV422_8, TqPixelBGRa8};
    const TqPixelType type = types[data[2] % (sizeof(types) / sizeof(types[0]))];
    const uint32_t w = 1 + data[1] % 64, h = 1 + (data[3] % 32);
    TqBuffer img, packed;
    if (!img.GetImage()->Alloc(w, h, type, data[1] % 3, data[3] % 5).IsOK()) return 0;
    const uint32_t n = img.GetImage()->GetImageSize();
    for (uint32_t i = 0; i < n; ++i) img.GetDataPointer()[i] = data[4 + i % (size - 4)] ^ uint8_t(i);
    std::vector<uint8_t> original(img.GetDataPointer(), img.GetDataPointer() + n);
    static TqCompressionFilter comp;
    if (!comp.Execute(&img, &packed).IsOK()) std::abort();
    std::vector<uint8_t> bytes(packed.GetDataPointer(), packed.GetDataPointer() + packed.GetSize());
    // Damage: pairs (position, xor) from the end of the input.
    size_t edits = 0;
    for (size_t i = size - 1; i >= 6 && edits < 8; i -= 2, ++edits) {
        size_t pos = (size_t(data[i]) << 8 | data[i - 1]) % bytes.size();
        bytes[pos] ^= data[i - 2] | 1;
    }
    if (data[1] & 0x80) tq_apputils::Krv1RefreshHeaderChecksum(bytes.data(), bytes.size());
    Decompress(bytes.data(), bytes.size() - (data[3] & 0x80 ? data[3] & 0x7F : 0), &original, img.GetImage());
    return 0;
}
