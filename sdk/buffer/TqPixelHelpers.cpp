// Pixel-type helpers, built from the one pixel-type list of TqTypes.h.
#include "TqPixelHelpers.h"
#include "TqChunkLayout.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One entry per listed pixel type; Table() fills the first two fields from the list and derives
// the third from the name.
struct PixelInfo
{
    int32_t mValue;
    const char *mName;        // without the "TqPixel" prefix
    uint32_t mBitsPerComponent;
};

// Bits of one component, read from the naming-convention name: the first number of the name,
// after the prefixes whose digits are not a depth ("Coord3D_", "SCF1", the YCbCr colour-space
// numbers) and after a chroma-subsampling token ("422_", "411_"). The 5-6-5 formats count 6.
uint32_t ComponentBits(const char *aName)
{
    // Traced for "YCbCr601_422_8": the prefix goes, leaving "422_8"; the token "422_" sets start
    // to 4, and the number read there is 8.
    std::string name(aName);
    if (name == "RGB565p" || name == "BGR565p")
        return 6;
    for (const char *prefix : {"Coord3D_", "SCF1", "YCbCr601_", "YCbCr709_"})
    {
        const size_t length = std::strlen(prefix);
        if (name.compare(0, length, prefix) == 0)
        {
            name = name.substr(length);
            break;
        }
    }
    size_t start = 0;
    for (const char *token : {"422_", "411_"})
    {
        const size_t at = name.find(token);
        if (at != std::string::npos)
        {
            start = at + std::strlen(token);
            break;
        }
    }
    // Skips letters up to the first digit and then reads a single run of digits, so "Mono10p"
    // gives 10. A name without digits gives 0.
    size_t i = start;
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    uint32_t bits = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        bits = bits * 10 + uint32_t(name[i++] - '0');
    return bits;
}

const std::vector<PixelInfo> &Table()
{
    // Built once, on first use, with the thread-safe initialisation of a local static, and only
    // read afterwards.
    static const std::vector<PixelInfo> sTable = [] {
        std::vector<PixelInfo> table;
// Index 7 steps over the seven characters of "TqPixel", so each listed name must start with that
// prefix. The pointer leads into a string literal and stays valid for the whole run.
#define TQ_PIXEL_ENTRY_(name, value) table.push_back(PixelInfo{int32_t(value), &(#name)[7], 0});
        TQ_ENUM_TqPixelType(TQ_PIXEL_ENTRY_)
#undef TQ_PIXEL_ENTRY_
        for (PixelInfo &info : table)
            info.mBitsPerComponent = ComponentBits(info.mName);
        // Find() does a binary search and needs this same signed order; a value with its top bit
        // set counts as negative in both places.
        std::sort(table.begin(), table.end(),
                  [](const PixelInfo &a, const PixelInfo &b) { return a.mValue < b.mValue; });
        return table;
    }();
    return sTable;
}

const PixelInfo *Find(TqPixelType aPixelType)
{
    const std::vector<PixelInfo> &table = Table();
    auto it = std::lower_bound(table.begin(), table.end(), int32_t(aPixelType),
                               [](const PixelInfo &a, int32_t v) { return a.mValue < v; });
    return it != table.end() && it->mValue == int32_t(aPixelType) ? &*it : nullptr;
}
}

uint32_t TqGetPixelBitCount(TqPixelType aPixelType)
{
    // The depth is part of the type's value, so this also works for types outside the table: a
    // masked value of 0x000C0000 gives 12.
    return (uint32_t(aPixelType) & uint32_t(TQBITSPERPIXELMASK)) >> 16;
}

namespace TqPixel
{
bool IsKnown(TqPixelType aPixelType)
{
    return Find(aPixelType) != nullptr;
}

uint32_t GetBitsPerComponent(TqPixelType aPixelType)
{
    const PixelInfo *info = Find(aPixelType);
    // For an unlisted type the bits of the whole pixel stand in, which is the total over its
    // components.
    return info != nullptr ? info->mBitsPerComponent : TqGetPixelBitCount(aPixelType);
}

const char *GetName(TqPixelType aPixelType)
{
    const PixelInfo *info = Find(aPixelType);
    return info != nullptr ? info->mName : "Unknown";
}

bool IsColor(TqPixelType aPixelType)
{
    return (uint32_t(aPixelType) & uint32_t(TQPIXELCOLOR)) != 0;
}

bool IsMono(TqPixelType aPixelType)
{
    return (uint32_t(aPixelType) & uint32_t(TQPIXELMONO)) != 0;
}

uint64_t GetLineSize(uint32_t aWidth, TqPixelType aPixelType, uint16_t aPaddingX)
{
    // Rounds a partial last byte up, then adds the padding in bytes: 5 pixels of 12 bits are 60
    // bits, so 8 bytes, or 10 with a padding of 2. Widening before the multiplication keeps the
    // product from wrapping at 32 bits.
    return (uint64_t(aWidth) * TqGetPixelBitCount(aPixelType) + 7) / 8 + aPaddingX;
}

// Sizes beyond 64 bits saturate; every caller refuses anything above 32 bits anyway.
static uint64_t Saturate(unsigned __int128 aValue)
{
    return aValue > (unsigned __int128)UINT64_MAX ? UINT64_MAX : uint64_t(aValue);
}

uint64_t GetImageSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, uint16_t aPaddingX,
                      uint16_t aPaddingY)
{
    // aPaddingY is added once, in bytes, not per line: 4 lines of 10 bytes with a padding of 3
    // make 43.
    return Saturate((unsigned __int128)GetLineSize(aWidth, aPixelType, aPaddingX) * aHeight + aPaddingY);
}

uint64_t GetEffectiveImageSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType)
{
    // Rounds once for the whole image, without line padding: 5 x 3 pixels of 12 bits take 23
    // bytes, where rounding each line would give 24.
    return Saturate(((unsigned __int128)aWidth * aHeight * TqGetPixelBitCount(aPixelType) + 7) / 8);
}

uint64_t GetRequiredSize(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, uint16_t aPaddingX,
                         uint16_t aPaddingY, uint32_t aMaximumChunkLength)
{
    const uint64_t image = GetImageSize(aWidth, aHeight, aPixelType, aPaddingX, aPaddingY);
    // The margin of 2^33 leaves room for any 32-bit chunk length plus the tag, so the sum below
    // cannot wrap; a saturated image size stays saturated.
    if (image > UINT64_MAX - (uint64_t(1) << 33))
        return UINT64_MAX;
    return image + (aMaximumChunkLength > 0 ? uint64_t(TQ_CHUNK_TAG_SIZE) + uint64_t(aMaximumChunkLength) : 0);
}
}
