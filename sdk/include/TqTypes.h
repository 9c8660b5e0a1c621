// SDK enumerations and pixel-type masks.
//
// Every enumeration is written once as an X-macro list, TQ_ENUM_<Name>(X), whose entries are
// X(MemberName, value) in the order the module installs them. The C++ enumerations below, the
// module's constants and enumeration dictionaries, and the SDK's pixel helpers (names, bit counts)
// are all expanded from these lists, so they cannot drift apart.
#pragma once

#include <cstdint>

// Pixel-type masks. A pixel type is <colour flag> | <bits per pixel> << 16 | <identifier>.
#define TQPIXELMONO            0x01000000
// The same value as TQPIXELCOLOR: a test of the colour byte cannot tell the two apart, and every
// pixel type with this flag matches both, including the YUV and multi-coordinate ones.
#define TQPIXELRGB             0x02000000
#define TQPIXELCOLOR           0x02000000
// The literal does not fit a signed 32-bit integer; the cast brings it to the type of the
// enumerations, where it is negative. Widened to 64 bits it is sign-extended to
// 0xFFFFFFFF80000000, so cast to uint32_t first when a 64-bit value is needed.
#define TQPIXELCUSTOM          ((int32_t)0x80000000u)
// Selects the top byte, the custom flag included. For TqPixelRGB8, 0x02180014 & 0xFF000000 gives
// 0x02000000, which equals TQPIXELCOLOR. Compare the masked result for equality: a custom type
// keeps its top bit set and so equals neither the mono nor the colour flag alone.
#define TQPIXELCOLORMASK       ((int32_t)0xFF000000u)
// This and the sizes below are the bit count moved up 16 places, ready to be combined with a
// colour flag and an identifier: 1 << 16 is 0x00010000.
#define TQPIXEL1BIT            0x00010000
#define TQPIXEL2BIT            0x00020000
#define TQPIXEL4BIT            0x00040000
#define TQPIXEL8BIT            0x00080000
// The count is written in hexadecimal: 0x0A is 10, just as 0x24 below is 36 and 0x60 is 96.
#define TQPIXEL10BIT           0x000A0000
#define TQPIXEL12BIT           0x000C0000
#define TQPIXEL14BIT           0x000E0000
#define TQPIXEL16BIT           0x00100000
#define TQPIXEL20BIT           0x00140000
#define TQPIXEL24BIT           0x00180000
#define TQPIXEL30BIT           0x001E0000
#define TQPIXEL32BIT           0x00200000
#define TQPIXEL36BIT           0x00240000
#define TQPIXEL40BIT           0x00280000
#define TQPIXEL48BIT           0x00300000
#define TQPIXEL64BIT           0x00400000
#define TQPIXEL96BIT           0x00600000
// Mask first, then shift down by 16 to get the number: for TqPixelMono12p, 0x010C0047 gives
// 0x000C0000 and then 12. This is the space a pixel takes, not its significant bits: TqPixelMono10
// (0x01100003) gives 16, while TqPixelMono10p (0x010A0046) gives 10.
#define TQBITSPERPIXELMASK     0x00FF0000
// The identifier alone does not name a pixel type: TqPixelRGB10p (0x021E0052) and
// TqPixelBayerBG10p (0x010A0052) both give 0x0052. Compare whole values to tell types apart.
#define TQPIXELIDMASK          0x0000FFFF

// The mask constants in installation order: X(Name)
#define TQ_PIXEL_MASKS(X) \
    X(TQPIXELMONO) \
    X(TQPIXELRGB) \
    X(TQPIXELCOLOR) \
    X(TQPIXELCUSTOM) \
    X(TQPIXELCOLORMASK) \
    X(TQPIXEL1BIT) \
    X(TQPIXEL2BIT) \
    X(TQPIXEL4BIT) \
    X(TQPIXEL8BIT) \
    X(TQPIXEL10BIT) \
    X(TQPIXEL12BIT) \
    X(TQPIXEL14BIT) \
    X(TQPIXEL16BIT) \
    X(TQPIXEL20BIT) \
    X(TQPIXEL24BIT) \
    X(TQPIXEL30BIT) \
    X(TQPIXEL32BIT) \
    X(TQPIXEL36BIT) \
    X(TQPIXEL40BIT) \
    X(TQPIXEL48BIT) \
    X(TQPIXEL64BIT) \
    X(TQPIXEL96BIT) \
    X(TQBITSPERPIXELMASK) \
    X(TQPIXELIDMASK)

// The values are not in order of severity: Error is 2, Warning 3, and Debug, at 5, lies above
// Critical at 4. A filter of the form "level >= threshold" would therefore pick the wrong
// messages; compare with the members by name.
#define TQ_ENUM_TqLogLevelEnum(X) \
    X(TqLogLevelUnknown, 0) \
    X(TqLogLevelInfo, 1) \
    X(TqLogLevelError, 2) \
    X(TqLogLevelWarning, 3) \
    X(TqLogLevelCritical, 4) \
    X(TqLogLevelDebug, 5)

// Each value carries its own layout: TqPixelRGB8, 0x02180014, is colour, 0x18 = 24 bits a pixel,
// identifier 0x14. Planar types give the sum over their planes (TqPixelRGB8_Planar is 24 too), and
// subsampled ones the average: 12 for TqPixelYUV411_8_UYYVYY, six bytes for four pixels. A line of
// 640 pixels in TqPixelMono12p takes 640 * 12 / 8 = 960 bytes. TqPixelUndefined has zero bits, so
// check for it before dividing by the bit count. Identifiers have gaps, so new entries need an
// explicit value. A // comment inside the list would swallow the entries after it, because the
// backslashes join the lines first.
#define TQ_ENUM_TqPixelType(X) \
    X(TqPixelUndefined, 0) \
    X(TqPixelMono8, 0x01080001) \
    X(TqPixelMono8s, 0x01080002) \
    X(TqPixelMono10, 0x01100003) \
    X(TqPixelMono10Packed, 0x010C0004) \
    X(TqPixelMono12, 0x01100005) \
    X(TqPixelMono12Packed, 0x010C0006) \
    X(TqPixelMono16, 0x01100007) \
    X(TqPixelBayerGR8, 0x01080008) \
    X(TqPixelBayerRG8, 0x01080009) \
    X(TqPixelBayerGB8, 0x0108000A) \
    X(TqPixelBayerBG8, 0x0108000B) \
    X(TqPixelBayerGR10, 0x0110000C) \
    X(TqPixelBayerRG10, 0x0110000D) \
    X(TqPixelBayerGB10, 0x0110000E) \
    X(TqPixelBayerBG10, 0x0110000F) \
    X(TqPixelBayerGR12, 0x01100010) \
    X(TqPixelBayerRG12, 0x01100011) \
    X(TqPixelBayerGB12, 0x01100012) \
    X(TqPixelBayerBG12, 0x01100013) \
    X(TqPixelRGB8, 0x02180014) \
    X(TqPixelBGR8, 0x02180015) \
    X(TqPixelRGBa8, 0x02200016) \
    X(TqPixelBGRa8, 0x02200017) \
    X(TqPixelRGB10, 0x02300018) \
    X(TqPixelBGR10, 0x02300019) \
    X(TqPixelRGB12, 0x0230001A) \
    X(TqPixelBGR12, 0x0230001B) \
    X(TqPixelRGB10V1Packed, 0x0220001C) \
    X(TqPixelRGB10p32, 0x0220001D) \
    X(TqPixelYUV411_8_UYYVYY, 0x020C001E) \
    X(TqPixelYUV422_8_UYVY, 0x0210001F) \
    X(TqPixelYUV8_UYV, 0x02180020) \
    X(TqPixelRGB8_Planar, 0x02180021) \
    X(TqPixelRGB10_Planar, 0x02300022) \
    X(TqPixelRGB12_Planar, 0x02300023) \
    X(TqPixelRGB16_Planar, 0x02300024) \
    X(TqPixelMono14, 0x01100025) \
    X(TqPixelBayerGR10Packed, 0x010C0026) \
    X(TqPixelBayerRG10Packed, 0x010C0027) \
    X(TqPixelBayerGB10Packed, 0x010C0028) \
    X(TqPixelBayerBG10Packed, 0x010C0029) \
    X(TqPixelBayerGR12Packed, 0x010C002A) \
    X(TqPixelBayerRG12Packed, 0x010C002B) \
    X(TqPixelBayerGB12Packed, 0x010C002C) \
    X(TqPixelBayerBG12Packed, 0x010C002D) \
    X(TqPixelBayerGR16, 0x0110002E) \
    X(TqPixelBayerRG16, 0x0110002F) \
    X(TqPixelBayerGB16, 0x01100030) \
    X(TqPixelBayerBG16, 0x01100031) \
    X(TqPixelYUV422_8, 0x02100032) \
    X(TqPixelRGB16, 0x02300033) \
    X(TqPixelRGB12V1Packed, 0x02240034) \
    X(TqPixelRGB565p, 0x02100035) \
    X(TqPixelBGR565p, 0x02100036) \
    X(TqPixelMono1p, 0x01010037) \
    X(TqPixelMono2p, 0x01020038) \
    X(TqPixelMono4p, 0x01040039) \
    X(TqPixelYCbCr8_CbYCr, 0x0218003A) \
    X(TqPixelYCbCr422_8, 0x0210003B) \
    X(TqPixelYCbCr411_8_CbYYCrYY, 0x020C003C) \
    X(TqPixelYCbCr601_8_CbYCr, 0x0218003D) \
    X(TqPixelYCbCr601_422_8, 0x0210003E) \
    X(TqPixelYCbCr601_411_8_CbYYCrYY, 0x020C003F) \
    X(TqPixelYCbCr709_8_CbYCr, 0x02180040) \
    X(TqPixelYCbCr709_422_8, 0x02100041) \
    X(TqPixelYCbCr709_411_8_CbYYCrYY, 0x020C0042) \
    X(TqPixelYCbCr422_8_CbYCrY, 0x02100043) \
    X(TqPixelYCbCr601_422_8_CbYCrY, 0x02100044) \
    X(TqPixelYCbCr709_422_8_CbYCrY, 0x02100045) \
    X(TqPixelMono10p, 0x010A0046) \
    X(TqPixelMono12p, 0x010C0047) \
    X(TqPixelBGR10p, 0x021E0048) \
    X(TqPixelBGR12p, 0x02240049) \
    X(TqPixelBGR14, 0x0230004A) \
    X(TqPixelBGR16, 0x0230004B) \
    X(TqPixelBGRa10, 0x0240004C) \
    X(TqPixelBGRa10p, 0x0228004D) \
    X(TqPixelBGRa12, 0x0240004E) \
    X(TqPixelBGRa12p, 0x0230004F) \
    X(TqPixelBGRa14, 0x02400050) \
    X(TqPixelBGRa16, 0x02400051) \
    X(TqPixelRGB10p, 0x021E0052) \
    X(TqPixelBayerBG10p, 0x010A0052) \
    X(TqPixelBayerBG12p, 0x010C0053) \
    X(TqPixelBayerGB10p, 0x010A0054) \
    X(TqPixelBayerGB12p, 0x010C0055) \
    X(TqPixelBayerGR10p, 0x010A0056) \
    X(TqPixelBayerGR12p, 0x010C0057) \
    X(TqPixelBayerRG10p, 0x010A0058) \
    X(TqPixelBayerRG12p, 0x010C0059) \
    X(TqPixelYCbCr411_8, 0x020C005A) \
    X(TqPixelYCbCr8, 0x0218005B) \
    X(TqPixelRGB12p, 0x0224005C) \
    X(TqPixelRGB14, 0x0230005D) \
    X(TqPixelRGBa10, 0x0240005E) \
    X(TqPixelRGBa10p, 0x0228005F) \
    X(TqPixelRGBa12, 0x02400060) \
    X(TqPixelRGBa12p, 0x02300061) \
    X(TqPixelRGBa14, 0x02400062) \
    X(TqPixelRGBa16, 0x02400063) \
    X(TqPixelYCbCr422_10, 0x02200065) \
    X(TqPixelYCbCr422_12, 0x02200066) \
    X(TqPixelSCF1WBWG8, 0x01080067) \
    X(TqPixelSCF1WBWG10, 0x01100068) \
    X(TqPixelSCF1WBWG10p, 0x010A0069) \
    X(TqPixelSCF1WBWG12, 0x0110006A) \
    X(TqPixelSCF1WBWG12p, 0x010C006B) \
    X(TqPixelSCF1WBWG14, 0x0110006C) \
    X(TqPixelSCF1WBWG16, 0x0110006D) \
    X(TqPixelSCF1WGWB8, 0x0108006E) \
    X(TqPixelSCF1WGWB10, 0x0110006F) \
    X(TqPixelSCF1WGWB10p, 0x010A0070) \
    X(TqPixelSCF1WGWB12, 0x01100071) \
    X(TqPixelSCF1WGWB12p, 0x010C0072) \
    X(TqPixelSCF1WGWB14, 0x01100073) \
    X(TqPixelSCF1WGWB16, 0x01100074) \
    X(TqPixelSCF1WGWR8, 0x01080075) \
    X(TqPixelSCF1WGWR10, 0x01100076) \
    X(TqPixelSCF1WGWR10p, 0x010A0077) \
    X(TqPixelSCF1WGWR12, 0x01100078) \
    X(TqPixelSCF1WGWR12p, 0x010C0079) \
    X(TqPixelSCF1WGWR14, 0x0110007A) \
    X(TqPixelSCF1WGWR16, 0x0110007B) \
    X(TqPixelSCF1WRWG8, 0x0108007C) \
    X(TqPixelSCF1WRWG10, 0x0110007D) \
    X(TqPixelSCF1WRWG10p, 0x010A007E) \
    X(TqPixelSCF1WRWG12, 0x0110007F) \
    X(TqPixelSCF1WRWG12p, 0x010C0080) \
    X(TqPixelSCF1WRWG14, 0x01100081) \
    X(TqPixelSCF1WRWG16, 0x01100082) \
    X(TqPixelYCbCr10_CbYCr, 0x02300083) \
    X(TqPixelYCbCr10p_CbYCr, 0x021E0084) \
    X(TqPixelYCbCr12_CbYCr, 0x02300085) \
    X(TqPixelYCbCr12p_CbYCr, 0x02240086) \
    X(TqPixelYCbCr422_10p, 0x02140087) \
    X(TqPixelYCbCr422_12p, 0x02180088) \
    X(TqPixelYCbCr601_10_CbYCr, 0x02300089) \
    X(TqPixelYCbCr601_10p_CbYCr, 0x021E008A) \
    X(TqPixelYCbCr601_12_CbYCr, 0x0230008B) \
    X(TqPixelYCbCr601_12p_CbYCr, 0x0224008C) \
    X(TqPixelYCbCr601_422_10, 0x0220008D) \
    X(TqPixelYCbCr601_422_10p, 0x0214008E) \
    X(TqPixelYCbCr601_422_12, 0x0220008F) \
    X(TqPixelYCbCr601_422_12p, 0x02180090) \
    X(TqPixelYCbCr709_10_CbYCr, 0x02300091) \
    X(TqPixelYCbCr709_10p_CbYCr, 0x021E0092) \
    X(TqPixelYCbCr709_12_CbYCr, 0x02300093) \
    X(TqPixelYCbCr709_12p_CbYCr, 0x02240094) \
    X(TqPixelYCbCr709_422_10, 0x02200095) \
    X(TqPixelYCbCr709_422_10p, 0x02140096) \
    X(TqPixelYCbCr709_422_12, 0x02200097) \
    X(TqPixelYCbCr709_422_12p, 0x02180098) \
    X(TqPixelYCbCr422_10_CbYCrY, 0x02200099) \
    X(TqPixelYCbCr422_10p_CbYCrY, 0x0214009A) \
    X(TqPixelYCbCr422_12_CbYCrY, 0x0220009B) \
    X(TqPixelYCbCr422_12p_CbYCrY, 0x0218009C) \
    X(TqPixelYCbCr601_422_10_CbYCrY, 0x0220009D) \
    X(TqPixelYCbCr601_422_10p_CbYCrY, 0x0214009E) \
    X(TqPixelYCbCr601_422_12_CbYCrY, 0x0220009F) \
    X(TqPixelYCbCr601_422_12p_CbYCrY, 0x021800A0) \
    X(TqPixelYCbCr709_422_10_CbYCrY, 0x022000A1) \
    X(TqPixelYCbCr709_422_10p_CbYCrY, 0x021400A2) \
    X(TqPixelYCbCr709_422_12_CbYCrY, 0x022000A3) \
    X(TqPixelYCbCr709_422_12p_CbYCrY, 0x021800A4) \
    X(TqPixelBiColorRGBG8, 0x021000A5) \
    X(TqPixelBiColorBGRG8, 0x021000A6) \
    X(TqPixelBiColorRGBG10, 0x022000A7) \
    X(TqPixelBiColorRGBG10p, 0x021400A8) \
    X(TqPixelBiColorBGRG10, 0x022000A9) \
    X(TqPixelBiColorBGRG10p, 0x021400AA) \
    X(TqPixelBiColorRGBG12, 0x022000AB) \
    X(TqPixelBiColorRGBG12p, 0x021800AC) \
    X(TqPixelBiColorBGRG12, 0x022000AD) \
    X(TqPixelBiColorBGRG12p, 0x021800AE) \
    X(TqPixelCoord3D_A8, 0x010800AF) \
    X(TqPixelCoord3D_B8, 0x010800B0) \
    X(TqPixelCoord3D_C8, 0x010800B1) \
    X(TqPixelCoord3D_ABC8, 0x021800B2) \
    X(TqPixelCoord3D_ABC8_Planar, 0x021800B3) \
    X(TqPixelCoord3D_AC8, 0x021000B4) \
    X(TqPixelCoord3D_AC8_Planar, 0x021000B5) \
    X(TqPixelCoord3D_A16, 0x011000B6) \
    X(TqPixelCoord3D_B16, 0x011000B7) \
    X(TqPixelCoord3D_C16, 0x011000B8) \
    X(TqPixelCoord3D_ABC16, 0x023000B9) \
    X(TqPixelCoord3D_ABC16_Planar, 0x023000BA) \
    X(TqPixelCoord3D_AC16, 0x022000BB) \
    X(TqPixelCoord3D_AC16_Planar, 0x022000BC) \
    X(TqPixelCoord3D_A32f, 0x012000BD) \
    X(TqPixelCoord3D_B32f, 0x012000BE) \
    X(TqPixelCoord3D_C32f, 0x012000BF) \
    X(TqPixelCoord3D_ABC32f, 0x026000C0) \
    X(TqPixelCoord3D_ABC32f_Planar, 0x026000C1) \
    X(TqPixelCoord3D_AC32f, 0x024000C2) \
    X(TqPixelCoord3D_AC32f_Planar, 0x024000C3) \
    X(TqPixelConfidence1, 0x010800C4) \
    X(TqPixelConfidence1p, 0x010100C5) \
    X(TqPixelConfidence8, 0x010800C6) \
    X(TqPixelConfidence16, 0x011000C7) \
    X(TqPixelConfidence32f, 0x012000C8) \
    X(TqPixelR8, 0x010800C9) \
    X(TqPixelR10, 0x010A00CA) \
    X(TqPixelR12, 0x010C00CB) \
    X(TqPixelR16, 0x011000CC) \
    X(TqPixelG8, 0x010800CD) \
    X(TqPixelG10, 0x010A00CE) \
    X(TqPixelG12, 0x010C00CF) \
    X(TqPixelG16, 0x011000D0) \
    X(TqPixelB8, 0x010800D1) \
    X(TqPixelB10, 0x010A00D2) \
    X(TqPixelB12, 0x010C00D3) \
    X(TqPixelB16, 0x011000D4) \
    X(TqPixelCoord3D_A10p, 0x010A00D5) \
    X(TqPixelCoord3D_B10p, 0x010A00D6) \
    X(TqPixelCoord3D_C10p, 0x010A00D7) \
    X(TqPixelCoord3D_A12p, 0x010C00D8) \
    X(TqPixelCoord3D_B12p, 0x010C00D9) \
    X(TqPixelCoord3D_C12p, 0x010C00DA) \
    X(TqPixelCoord3D_ABC10p, 0x021E00DB) \
    X(TqPixelCoord3D_ABC10p_Planar, 0x021E00DC) \
    X(TqPixelCoord3D_ABC12p, 0x022400DE) \
    X(TqPixelCoord3D_ABC12p_Planar, 0x022400DF) \
    X(TqPixelCoord3D_AC10p, 0x021400F0) \
    X(TqPixelCoord3D_AC10p_Planar, 0x021400F1) \
    X(TqPixelCoord3D_AC12p, 0x021800F2) \
    X(TqPixelCoord3D_AC12p_Planar, 0x021800F3) \
    X(TqPixelMono14p, 0x010E0104) \
    X(TqPixelBayerGR14p, 0x010E0105) \
    X(TqPixelBayerRG14p, 0x010E0106) \
    X(TqPixelBayerGB14p, 0x010E0107) \
    X(TqPixelBayerBG14p, 0x010E0108) \
    X(TqPixelBayerGR14, 0x01100109) \
    X(TqPixelBayerRG14, 0x0110010A) \
    X(TqPixelBayerGB14, 0x0110010B) \
    X(TqPixelBayerBG14, 0x0110010C) \
    X(TqPixelBayerGR4p, 0x0104010D) \
    X(TqPixelBayerRG4p, 0x0104010E) \
    X(TqPixelBayerGB4p, 0x0104010F) \
    X(TqPixelBayerBG4p, 0x01040110) \
    X(TqPixelMono32, 0x01200111)

// Undefined (-1) and None (0) are separate answers, so a test for zero does not catch an undefined
// type. The values run without a gap up to 10 and then jump to 0x8000, so they cannot index a
// table. TqPayloadTypeDravonCompressed lies in the device-specific range, at the base plus 0xE7.
// Both high values are positive in 32 bits but would turn negative in a signed 16-bit variable.
#define TQ_ENUM_TqPayloadType(X) \
    X(TqPayloadTypeUndefined, -1) \
    X(TqPayloadTypeNone, 0) \
    X(TqPayloadTypeImage, 1) \
    X(TqPayloadTypeRawData, 2) \
    X(TqPayloadTypeFile, 3) \
    X(TqPayloadTypeChunkData, 4) \
    X(TqPayloadTypeExtendedChunkData, 5) \
    X(TqPayloadTypeJPEG, 6) \
    X(TqPayloadTypeJPEG2000, 7) \
    X(TqPayloadTypeH264, 8) \
    X(TqPayloadTypeMultiZoneImage, 9) \
    X(TqPayloadTypeMultiPart, 10) \
    X(TqPayloadTypeDeviceSpecificBase, 0x8000) \
    X(TqPayloadTypeDravonCompressed, 0x80E7)

// Within 1 to 4 (2D) and 5 to 8 (3D) the position gives the number of planes:
// TqMultiPart2DPlaneOfTriPlanar is 3, and TqMultiPart3DPlaneOfTriPlanar is 7, or 7 - 4 = 3.
// Inserting a value in either group would break that relation. The invalid member is 0 here, not
// -1 as in several lists below.
#define TQ_ENUM_TqMultiPartDataType(X) \
    X(TqMultiPartInvalid, 0) \
    X(TqMultiPart2DImage, 1) \
    X(TqMultiPart2DPlaneOfBiPlanar, 2) \
    X(TqMultiPart2DPlaneOfTriPlanar, 3) \
    X(TqMultiPart2DPlaneOfQuadPlanar, 4) \
    X(TqMultiPart3DImage, 5) \
    X(TqMultiPart3DPlaneOfBiPlanar, 6) \
    X(TqMultiPart3DPlaneOfTriPlanar, 7) \
    X(TqMultiPart3DPlaneOfQuadPlanar, 8) \
    X(TqMultiPartConfidenceMap, 9) \
    X(TqMultiPartChunkData, 10) \
    X(TqMultiPartJPEGImage, 11) \
    X(TqMultiPartJPEG2000Image, 12)

// Zero is the undefined member, so a zero-initialised variable starts out undefined; the values
// are dense from 0 to 9.
#define TQ_ENUM_TqComponentType(X) \
    X(TqComponentUndefined, 0) \
    X(TqComponentIntensity, 1) \
    X(TqComponentInfrared, 2) \
    X(TqComponentUltraviolet, 3) \
    X(TqComponentRange, 4) \
    X(TqComponentReflectance, 5) \
    X(TqComponentConfidence, 6) \
    X(TqComponentScatter, 7) \
    X(TqComponentDisparity, 8) \
    X(TqComponentMultispectral, 9)

// Zero is a real encoding and only -1 means unknown, so a zero-initialised variable reads as
// TqEncodingKRV1. Set the unknown member explicitly.
#define TQ_ENUM_TqEncodingEnum(X) \
    X(TqEncodingUnknown, -1) \
    X(TqEncodingKRV1, 0)

// Numbering starts at 1, and no member stands for "none": a zero-initialised variable holds no
// member of this list.
#define TQ_ENUM_TqBayerFilterType(X) \
    X(TqBayerFilterSimple, 1) \
    X(TqBayerFilter3X3, 2)

// The first four values rise from the most widely shown to the hidden, so "visibility <= chosen
// level" selects what a user at that level sees: with Expert (1) chosen, 0 and 1 pass and Guru (2)
// does not. Undefined, at 999, fails such a test for each of the four levels.
#define TQ_ENUM_TqGenVisibility(X) \
    X(TqGenVisibilityBeginner, 0) \
    X(TqGenVisibilityExpert, 1) \
    X(TqGenVisibilityGuru, 2) \
    X(TqGenVisibilityInvisible, 3) \
    X(TqGenVisibilityUndefined, 999)

// Zero is Integer; the undefined member is 999. Zeroed memory thus reads as a valid type, and a
// table indexed by value has to exclude 999 first.
#define TQ_ENUM_TqGenType(X) \
    X(TqGenTypeInteger, 0) \
    X(TqGenTypeEnum, 1) \
    X(TqGenTypeBoolean, 2) \
    X(TqGenTypeString, 3) \
    X(TqGenTypeCommand, 4) \
    X(TqGenTypeFloat, 5) \
    X(TqGenTypeRegister, 6) \
    X(TqGenTypeUndefined, 999)

// As with the feature types, zero is an ordinary member (Linear) and 999 marks a missing value.
#define TQ_ENUM_TqGenRepresentation(X) \
    X(TqGenRepresentationLinear, 0) \
    X(TqGenRepresentationLogarithmic, 1) \
    X(TqGenRepresentationBoolean, 2) \
    X(TqGenRepresentationPureNumber, 3) \
    X(TqGenRepresentationHexNumber, 4) \
    X(TqGenRepresentationIPV4Address, 5) \
    X(TqGenRepresentationMACAddress, 6) \
    X(TqGenRepresentationUndefined, 999)

#define TQ_ENUM_TqGenNameSpace(X) \
    X(TqGenNameSpaceStandard, 0) \
    X(TqGenNameSpaceCustom, 1) \
    X(TqGenNameSpaceUndefined, 999)

// These are alternatives, not flags: ReadWrite (1) is not ReadOnly (0) combined with WriteOnly
// (2). Readable means 0 or 1, and writable means 1 or 2; a bit test would give wrong answers,
// since ReadOnly has no bit set.
#define TQ_ENUM_TqGenAccessMode(X) \
    X(TqGenAccessModeReadOnly, 0) \
    X(TqGenAccessModeReadWrite, 1) \
    X(TqGenAccessModeWriteOnly, 2) \
    X(TqGenAccessModeNotImplemented, 3) \
    X(TqGenAccessModeNotAvailable, 4) \
    X(TqGenAccessModeUndefined, 999)

// TqGenCacheNone is a definite mode, no caching, and is distinct from Undefined (999), where the
// mode is not known. Zero means WriteThrough.
#define TQ_ENUM_TqGenCache(X) \
    X(TqGenCacheWriteThrough, 0) \
    X(TqGenCacheWriteAround, 1) \
    X(TqGenCacheNone, 2) \
    X(TqGenCacheUndefined, 999)

// From here on several lists mark a missing value with -1 instead of 999, so a check for one
// marker cannot be reused for the other. Zero is Polling.
#define TQ_ENUM_TqGenRefresh(X) \
    X(TqGenRefreshInvalid, -1) \
    X(TqGenRefreshPolling, 0) \
    X(TqGenRefreshAuto, 1) \
    X(TqGenRefreshManual, 2)

#define TQ_ENUM_TqGenEndianness(X) \
    X(TqGenEndiannessInvalid, -1) \
    X(TqGenEndiannessLittle, 0) \
    X(TqGenEndiannessBig, 1)

// Compare with the member by name: a plain truth test is true for Undefined (-1) as well as for
// Signed (1).
#define TQ_ENUM_TqGenSign(X) \
    X(TqGenSignUndefined, -1) \
    X(TqGenSignUnsigned, 0) \
    X(TqGenSignSigned, 1)

// The values do not rank the rights: ReadOnly (4) comes after Exclusive (3), so "access >=
// TqAccessControl" would also let read-only access through.
#define TQ_ENUM_TqAccessType(X) \
    X(TqAccessUnknown, 0) \
    X(TqAccessOpen, 1) \
    X(TqAccessControl, 2) \
    X(TqAccessExclusive, 3) \
    X(TqAccessReadOnly, 4)

// Only OK is zero, so any nonzero member reports a problem. There is no unknown member: a
// zero-initialised status already reads as success.
#define TQ_ENUM_TqActionAckStatusEnum(X) \
    X(TqActionAckStatusOK, 0) \
    X(TqActionAckStatusLate, 1) \
    X(TqActionAckStatusOverflow, 2) \
    X(TqActionAckStatusNoRefTime, 3)

// Start states are even and the matching completed state is one higher: Save is 0 and 1, Load 2
// and 3. No member stands for a failed or idle state.
#define TQ_ENUM_TqUserSetState(X) \
    X(TqUserSetStateSaveStart, 0) \
    X(TqUserSetStateSaveCompleted, 1) \
    X(TqUserSetStateLoadStart, 2) \
    X(TqUserSetStateLoadCompleted, 3)

#define TQ_ENUM_TqScanType(X) \
    X(TqScanTypeInvalid, -1) \
    X(TqScanTypeArea, 0) \
    X(TqScanTypeLine, 1) \
    X(TqScanTypeArea3D, 2) \
    X(TqScanTypeLine3D, 3)

// Transceiver is a member of its own, so a test for equality with Transmitter or Receiver does not
// match it. Unknown is 0 here, where the interface and device lists below use -1.
#define TQ_ENUM_TqDeviceClass(X) \
    X(TqDeviceClassUnknown, 0) \
    X(TqDeviceClassTransmitter, 1) \
    X(TqDeviceClassReceiver, 2) \
    X(TqDeviceClassTransceiver, 3) \
    X(TqDeviceClassPeripheral, 4)

// Zero means connected, so a zeroed variable claims a working connection; NotInitialized (-1) is
// the value to start from. A nonzero status is not necessarily a failure: Enumerating (8) and
// Reset (9) follow the error members.
#define TQ_ENUM_TqUSBStatus(X) \
    X(TqUSBStatusNotInitialized, -1) \
    X(TqUSBStatusConnected, 0) \
    X(TqUSBStatusFailedEnumeration, 1) \
    X(TqUSBStatusGeneralFailure, 2) \
    X(TqUSBStatusCausedOvercurrent, 3) \
    X(TqUSBStatusNotEnoughPower, 4) \
    X(TqUSBStatusNotEnoughBandwidth, 5) \
    X(TqUSBStatusHubNestedTooDeeply, 6) \
    X(TqUSBStatusInLegacyHub, 7) \
    X(TqUSBStatusEnumerating, 8) \
    X(TqUSBStatusReset, 9)

#define TQ_ENUM_TqInterfaceType(X) \
    X(TqInterfaceTypeUnknown, -1) \
    X(TqInterfaceTypeUSBHostController, 0) \
    X(TqInterfaceTypeNetworkAdapter, 1)

// The numbers differ from those of TqDeviceType: U3V is 3 here but 1 there. Convert between the
// two by member, not by cast. Dravon and plain USB devices have no counterpart in that list.
#define TQ_ENUM_TqDeviceInfoType(X) \
    X(TqDeviceInfoTypeUnknown, -1) \
    X(TqDeviceInfoTypeGEV, 0) \
    X(TqDeviceInfoTypeDravonProtocol, 1) \
    X(TqDeviceInfoTypeUSB, 2) \
    X(TqDeviceInfoTypeU3V, 3)

// Unsupported (-1) and Unknown (0) are different answers. From Low (1) to Super (4) the values
// rise with the speed, so "speed >= TqUSBSpeedHigh" holds for High and Super, and for neither of
// the two special members.
#define TQ_ENUM_TqUSBSpeed(X) \
    X(TqUSBSpeedUnsupported, -1) \
    X(TqUSBSpeedUnknown, 0) \
    X(TqUSBSpeedLow, 1) \
    X(TqUSBSpeedFull, 2) \
    X(TqUSBSpeedHigh, 3) \
    X(TqUSBSpeedSuper, 4)

#define TQ_ENUM_TqDeviceType(X) \
    X(TqDeviceTypeUnknown, -1) \
    X(TqDeviceTypeGEV, 0) \
    X(TqDeviceTypeU3V, 1)

// GEV and U3V have the same numbers as in TqDeviceType, but RTP (2) has no device type to go with
// it.
#define TQ_ENUM_TqStreamType(X) \
    X(TqStreamTypeUnknown, -1) \
    X(TqStreamTypeGEV, 0) \
    X(TqStreamTypeU3V, 1) \
    X(TqStreamTypeRTP, 2)

// Zero is the driver receiver, not the user-mode one, so a variable left at zero does not describe
// a user-mode socket receiver.
#define TQ_ENUM_TqDataReceiverType(X) \
    X(TqDataReceiverTypeUnknown, -1) \
    X(TqDataReceiverTypeKeloDriver, 0) \
    X(TqDataReceiverTypeUserMode, 1) \
    X(TqDataReceiverTypeTCP, 2)

// The bulk ports follow the two serial ports, so bulk port n has the value n + 2:
// TqDeviceSerialBulk3 is 5. Values 2 to 9 are the bulk ports; Invalid (-1) falls below both
// groups.
#define TQ_ENUM_TqDeviceSerial(X) \
    X(TqDeviceSerialInvalid, -1) \
    X(TqDeviceSerial0, 0) \
    X(TqDeviceSerial1, 1) \
    X(TqDeviceSerialBulk0, 2) \
    X(TqDeviceSerialBulk1, 3) \
    X(TqDeviceSerialBulk2, 4) \
    X(TqDeviceSerialBulk3, 5) \
    X(TqDeviceSerialBulk4, 6) \
    X(TqDeviceSerialBulk5, 7) \
    X(TqDeviceSerialBulk6, 8) \
    X(TqDeviceSerialBulk7, 9)

// Every enumeration in installation order: X(EnumName). TqLogLevelEnum and TqPixelType come first;
// the module installs the pixel masks between them.
#define TQ_ENUMS(X) \
    X(TqLogLevelEnum) \
    X(TqPixelType) \
    X(TqPayloadType) \
    X(TqMultiPartDataType) \
    X(TqComponentType) \
    X(TqEncodingEnum) \
    X(TqBayerFilterType) \
    X(TqGenVisibility) \
    X(TqGenType) \
    X(TqGenRepresentation) \
    X(TqGenNameSpace) \
    X(TqGenAccessMode) \
    X(TqGenCache) \
    X(TqGenRefresh) \
    X(TqGenEndianness) \
    X(TqGenSign) \
    X(TqAccessType) \
    X(TqActionAckStatusEnum) \
    X(TqUserSetState) \
    X(TqScanType) \
    X(TqDeviceClass) \
    X(TqUSBStatus) \
    X(TqInterfaceType) \
    X(TqDeviceInfoType) \
    X(TqUSBSpeed) \
    X(TqDeviceType) \
    X(TqStreamType) \
    X(TqDataReceiverType) \
    X(TqDeviceSerial)

// Turns one list entry into one enumerator, with its comma: X(TqPixelMono8, 0x01080001) becomes
// TqPixelMono8 = (int32_t)(0x01080001),. The cast lets an entry above 0x7FFFFFFF compile, which
// would otherwise be a narrowing error for an int32_t enumeration. It is undefined again after the
// last enumeration, so code including this header does not see it.
#define TQ_ENUM_MEMBER_(name, value) name = (int32_t)(value),
// The fixed int32_t base gives each enumeration here the same size and sign on every compiler, so
// -1 stays -1. The enumerations are unscoped: their members land in the enclosing scope, so every
// member name must be unique across all the lists.
enum TqLogLevelEnum : int32_t
{
    // The list macro calls the macro it is handed once for each entry, so a member added to the
    // list appears here without an edit. The trailing comma it leaves is allowed in an
    // enumeration.
    TQ_ENUM_TqLogLevelEnum(TQ_ENUM_MEMBER_)
};

// With a fixed base type a variable may hold any 32-bit value, also one that is not in the list,
// such as a type with the TQPIXELCUSTOM flag. A switch over pixel types therefore needs a default
// branch.
enum TqPixelType : int32_t
{
    TQ_ENUM_TqPixelType(TQ_ENUM_MEMBER_)
};

// Device-specific values that the list does not name, such as 0x8001, can be held here too; test
// for them by range rather than by member.
enum TqPayloadType : int32_t
{
    TQ_ENUM_TqPayloadType(TQ_ENUM_MEMBER_)
};

enum TqMultiPartDataType : int32_t
{
    TQ_ENUM_TqMultiPartDataType(TQ_ENUM_MEMBER_)
};

enum TqComponentType : int32_t
{
    TQ_ENUM_TqComponentType(TQ_ENUM_MEMBER_)
};

enum TqEncodingEnum : int32_t
{
    TQ_ENUM_TqEncodingEnum(TQ_ENUM_MEMBER_)
};

enum TqBayerFilterType : int32_t
{
    TQ_ENUM_TqBayerFilterType(TQ_ENUM_MEMBER_)
};

enum TqGenVisibility : int32_t
{
    TQ_ENUM_TqGenVisibility(TQ_ENUM_MEMBER_)
};

enum TqGenType : int32_t
{
    TQ_ENUM_TqGenType(TQ_ENUM_MEMBER_)
};

enum TqGenRepresentation : int32_t
{
    TQ_ENUM_TqGenRepresentation(TQ_ENUM_MEMBER_)
};

enum TqGenNameSpace : int32_t
{
    TQ_ENUM_TqGenNameSpace(TQ_ENUM_MEMBER_)
};

enum TqGenAccessMode : int32_t
{
    TQ_ENUM_TqGenAccessMode(TQ_ENUM_MEMBER_)
};

enum TqGenCache : int32_t
{
    TQ_ENUM_TqGenCache(TQ_ENUM_MEMBER_)
};

enum TqGenRefresh : int32_t
{
    TQ_ENUM_TqGenRefresh(TQ_ENUM_MEMBER_)
};

enum TqGenEndianness : int32_t
{
    TQ_ENUM_TqGenEndianness(TQ_ENUM_MEMBER_)
};

enum TqGenSign : int32_t
{
    TQ_ENUM_TqGenSign(TQ_ENUM_MEMBER_)
};

enum TqAccessType : int32_t
{
    TQ_ENUM_TqAccessType(TQ_ENUM_MEMBER_)
};

enum TqActionAckStatusEnum : int32_t
{
    TQ_ENUM_TqActionAckStatusEnum(TQ_ENUM_MEMBER_)
};

enum TqUserSetState : int32_t
{
    TQ_ENUM_TqUserSetState(TQ_ENUM_MEMBER_)
};

enum TqScanType : int32_t
{
    TQ_ENUM_TqScanType(TQ_ENUM_MEMBER_)
};

enum TqDeviceClass : int32_t
{
    TQ_ENUM_TqDeviceClass(TQ_ENUM_MEMBER_)
};

enum TqUSBStatus : int32_t
{
    TQ_ENUM_TqUSBStatus(TQ_ENUM_MEMBER_)
};

enum TqInterfaceType : int32_t
{
    TQ_ENUM_TqInterfaceType(TQ_ENUM_MEMBER_)
};

// Unscoped enumerations convert to integers silently, so a comparison with a TqDeviceType member
// can compile and still give the wrong answer: TqDeviceInfoTypeU3V == TqDeviceTypeU3V compares 3
// with 1.
enum TqDeviceInfoType : int32_t
{
    TQ_ENUM_TqDeviceInfoType(TQ_ENUM_MEMBER_)
};

enum TqUSBSpeed : int32_t
{
    TQ_ENUM_TqUSBSpeed(TQ_ENUM_MEMBER_)
};

enum TqDeviceType : int32_t
{
    TQ_ENUM_TqDeviceType(TQ_ENUM_MEMBER_)
};

enum TqStreamType : int32_t
{
    TQ_ENUM_TqStreamType(TQ_ENUM_MEMBER_)
};

enum TqDataReceiverType : int32_t
{
    TQ_ENUM_TqDataReceiverType(TQ_ENUM_MEMBER_)
};

enum TqDeviceSerial : int32_t
{
    TQ_ENUM_TqDeviceSerial(TQ_ENUM_MEMBER_)
};

#undef TQ_ENUM_MEMBER_

// Number of members of each enumeration: TQ_ENUM_COUNT(TqPixelType) == 241.
#define TQ_ENUM_COUNT_ONE_(name, value) +1
// Pastes E onto the list prefix and sums one per entry: TQ_ENUM_COUNT(TqEncodingEnum) becomes (0
// +1 +1), a compile-time constant 2. The leading 0 starts the sum, and the parentheses keep it
// whole inside a larger expression. It counts entries and is not a bound on the values:
// TqGenVisibility has 5 members but reaches 999, so an array of this size cannot be indexed by
// value in general.
#define TQ_ENUM_COUNT(E) (0 TQ_ENUM_##E(TQ_ENUM_COUNT_ONE_))
