// Pixel-type helpers over the whole pixel-type list, and values outside it.
#include "TqImage.h"
#include "TqPixelHelpers.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

// Checks the pixel-type helpers against the numeric values and names of the types themselves. The
// enum's list macro is expanded into a table, so a newly listed type is covered without writing a
// new case. Further tables hold depths that have to be stated by hand and numbers that are no
// listed type, and the last checks push the size calculations past their range.
TEST(Pixels, EveryListedTypeIsConsistent)
{
    // One table row per listed type, checked in one loop: expanding the checks once per type
    // makes a function that takes minutes to compile under the sanitizers.
    struct Row { TqPixelType type; uint32_t value; const char *name; };
// Turns each list entry into one row: the enumerator, its number, and its spelling as a string.
#define TQ_PIXEL_ROW_(name, value) {name, uint32_t(value), #name},
    static const Row rows[] = {TQ_ENUM_TqPixelType(TQ_PIXEL_ROW_)};
#undef TQ_PIXEL_ROW_
    for (const Row &r : rows)
    {
        const TqPixelType t = r.type;
        // Bits 16 to 23 of the value hold the bits per pixel: 0x01080064, for example, gives 0x08,
        // that is 8.
        EXPECT_EQ(TqGetPixelBitCount(t), (r.value >> 16) & 0xFF) << r.name;
        EXPECT_EQ(TqImage::GetPixelSize(t), TqGetPixelBitCount(t)) << r.name;
        EXPECT_EQ(TqImage::IsPixelColor(t), (r.value & 0x02000000u) != 0) << r.name;
        // The offset of 7 skips the prefix "TqPixel", so TqPixelMono8 must print as "Mono8".
        EXPECT_STREQ(TqImage::PixelTypeToString(t).GetAscii(), r.name + 7) << r.name;
        EXPECT_TRUE(TqPixel::IsKnown(t)) << r.name;
        EXPECT_LE(TqImage::GetBitsPerComponent(t), 32u) << r.name;
        if (t != TqPixelUndefined)
        {
            EXPECT_GE(TqImage::GetBitsPerComponent(t), 1u) << r.name;
        }
    }
    // Guards the length of the list. Adding or removing a type means changing this number too.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), 241u);
}

TEST(Pixels, ComponentDepthFromTheNames)
{
    struct Case { TqPixelType type; uint32_t bits; bool highRes; };
    // The depth is per component, not per pixel, and where components differ the widest counts:
    // RGB565p gives 6. High resolution holds for the depths 10 to 16 here, but not for 8 and
    // below, nor for 32.
    const Case cases[] = {
        {TqPixelMono8, 8, false}, {TqPixelRGBa8, 8, false}, {TqPixelMono16, 16, true}, {TqPixelRGB16, 16, true},
        {TqPixelMono10Packed, 10, true}, {TqPixelMono12p, 12, true}, {TqPixelRGB565p, 6, false},
        {TqPixelYCbCr601_422_10p_CbYCrY, 10, true}, {TqPixelYUV411_8_UYYVYY, 8, false},
        {TqPixelYCbCr709_12_CbYCr, 12, true}, {TqPixelCoord3D_A32f, 32, false}, {TqPixelCoord3D_ABC8_Planar, 8, false},
        {TqPixelSCF1WBWG14, 14, true}, {TqPixelConfidence1, 1, false}, {TqPixelMono1p, 1, false},
        {TqPixelRGB10V1Packed, 10, true}, {TqPixelBiColorRGBG12p, 12, true}, {TqPixelBayerBG4p, 4, false},
        {TqPixelMono32, 32, false},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(TqImage::GetBitsPerComponent(c.type), c.bits) << TqPixel::GetName(c.type);
        EXPECT_EQ(TqImage::IsPixelHighRes(c.type), c.highRes) << TqPixel::GetName(c.type);
    }
}

TEST(Pixels, ValuesOutsideTheList)
{
    const int32_t values[] = {INT32_MIN, INT32_MAX, -1, 0x01080064, 0x7F7F7F7F, 1};
    for (int32_t v : values)
    {
        const TqPixelType t = TqPixelType(v);
        EXPECT_FALSE(TqPixel::IsKnown(t));
        EXPECT_STREQ(TqImage::PixelTypeToString(t).GetAscii(), "Unknown");
        // The bit count is taken from the value even when the type is unknown, so -1 gives 255 and
        // 1 gives 0. A nonzero count is therefore no proof of a listed type.
        EXPECT_EQ(TqGetPixelBitCount(t), (uint32_t(v) >> 16) & 0xFF);
        EXPECT_FALSE(TqImage::IsPixelHighRes(t));
    }
    EXPECT_STREQ(TqImage::PixelTypeToString(TqPixelUndefined).GetAscii(), "Undefined");
}

TEST(Pixels, SizesSaturateInsteadOfWrapping)
{
    // The 4 padding bytes belong to each line and the 10 to the image as a whole: 1284 * 480 + 10
    // = 616330.
    EXPECT_EQ(TqPixel::GetImageSize(640, 480, TqPixelMono16, 4, 10), (640u * 2 + 4) * 480u + 10);
    EXPECT_EQ(TqPixel::GetEffectiveImageSize(7, 3, TqPixelMono12Packed), 32u);  // ceil(7*3*12/8)
    EXPECT_GT(TqPixel::GetImageSize(0xFFFFFFFFu, 0xFFFFFFFFu, TqPixelRGBa16, 0xFFFF, 0xFFFF), 0xFFFFFFFFull);
    // About 2^64 pixels of 12 bytes each do not fit into 64 bits. The result stays at the maximum,
    // so a comparison with a real buffer size still fails as it should.
    EXPECT_EQ(TqPixel::GetRequiredSize(0xFFFFFFFFu, 0xFFFFFFFFu, TqPixelCoord3D_ABC32f, 0, 0, 100), UINT64_MAX);
}
