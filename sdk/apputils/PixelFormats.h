// Pixel layouts that the converter and the compressor understand, described by what the kernels
// need: how a line is packed, how many bits a component has, and where colours sit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq_apputils {

// GigE Vision pixel-format codes used here (the full enumeration lives in TqTypes.h; the kernels
// only need these values and must not depend on the public headers).
namespace px {
constexpr int32_t Mono8 = 0x01080001, Mono10 = 0x01100003, Mono10Packed = 0x010C0004,
                  Mono12 = 0x01100005, Mono12Packed = 0x010C0006, Mono16 = 0x01100007,
                  Mono14 = 0x01100025, Mono10p = 0x010A0046, Mono12p = 0x010C0047,
                  Mono14p = 0x010E0104;
constexpr int32_t BayerGR8 = 0x01080008, BayerRG8 = 0x01080009, BayerGB8 = 0x0108000A,
                  BayerBG8 = 0x0108000B;
constexpr int32_t BayerGR10 = 0x0110000C, BayerRG10 = 0x0110000D, BayerGB10 = 0x0110000E,
                  BayerBG10 = 0x0110000F;
constexpr int32_t BayerGR12 = 0x01100010, BayerRG12 = 0x01100011, BayerGB12 = 0x01100012,
                  BayerBG12 = 0x01100013;
constexpr int32_t BayerGR10Packed = 0x010C0026, BayerRG10Packed = 0x010C0027,
                  BayerGB10Packed = 0x010C0028, BayerBG10Packed = 0x010C0029;
constexpr int32_t BayerGR12Packed = 0x010C002A, BayerRG12Packed = 0x010C002B,
                  BayerGB12Packed = 0x010C002C, BayerBG12Packed = 0x010C002D;
constexpr int32_t BayerGR16 = 0x0110002E, BayerRG16 = 0x0110002F, BayerGB16 = 0x01100030,
                  BayerBG16 = 0x01100031;
constexpr int32_t BayerBG10p = 0x010A0052, BayerBG12p = 0x010C0053, BayerGB10p = 0x010A0054,
                  BayerGB12p = 0x010C0055, BayerGR10p = 0x010A0056, BayerGR12p = 0x010C0057,
                  BayerRG10p = 0x010A0058, BayerRG12p = 0x010C0059;
constexpr int32_t BayerGR14p = 0x010E0105, BayerRG14p = 0x010E0106, BayerGB14p = 0x010E0107,
                  BayerBG14p = 0x010E0108;
constexpr int32_t BayerGR14 = 0x01100109, BayerRG14 = 0x0110010A, BayerGB14 = 0x0110010B,
                  BayerBG14 = 0x0110010C;
constexpr int32_t RGB8 = 0x02180014, BGR8 = 0x02180015, RGBa8 = 0x02200016, BGRa8 = 0x02200017,
                  RGB10 = 0x02300018, BGR10 = 0x02300019, RGB12 = 0x0230001A,
                  BGR12 = 0x0230001B, RGB16 = 0x02300033, BGR14 = 0x0230004A,
                  BGR16 = 0x0230004B, RGB14 = 0x0230005D;
constexpr int32_t YUV411_8_UYYVYY = 0x020C001E, YUV422_8_UYVY = 0x0210001F,
                  YUV8_UYV = 0x02180020, YUV422_8 = 0x02100032;
constexpr int32_t YCbCr8_CbYCr = 0x0218003A, YCbCr422_8 = 0x0210003B,
                  YCbCr411_8_CbYYCrYY = 0x020C003C, YCbCr601_8_CbYCr = 0x0218003D,
                  YCbCr601_422_8 = 0x0210003E, YCbCr601_411_8_CbYYCrYY = 0x020C003F,
                  YCbCr709_8_CbYCr = 0x02180040, YCbCr709_422_8 = 0x02100041,
                  YCbCr709_411_8_CbYYCrYY = 0x020C0042, YCbCr422_8_CbYCrY = 0x02100043,
                  YCbCr601_422_8_CbYCrY = 0x02100044, YCbCr709_422_8_CbYCrY = 0x02100045;
} // namespace px

enum class Kind : uint8_t { None, Mono, Bayer, Rgb, Yuv444, Yuv422, Yuv411 };

// How the samples of one line are stored.
enum class Pack : uint8_t {
    U8,        // one byte a sample
    U16,       // little-endian 16-bit words, value in the low bits
    Legacy10,  // GigE Vision "Packed": two 10-bit samples in three bytes
    Legacy12,  // GigE Vision "Packed": two 12-bit samples in three bytes
    Lsb,       // naming-convention "p": samples of `depth` bits packed LSB first
};

// Colour matrix of a YUV / YCbCr layout.
enum class Matrix : uint8_t { Full601, Limited601, Limited709 };

struct Format {
    int32_t type = 0;
    Kind kind = Kind::None;
    Pack pack = Pack::U8;
    uint8_t depth = 0;     // bits of one component (8 to 16)
    uint8_t bits = 0;      // bits of one pixel
    uint8_t channels = 1;  // for Rgb: 3 or 4
    bool bgr = false;      // for Rgb: blue first
    // Bayer: the colour (0 red, 2 blue) that is not green on row 0, and whether green sits on
    // the even columns of row 0.
    uint8_t bayerColour0 = 0;
    bool bayerGreenEven0 = false;
    // YUV: byte positions of Y (up to four), U and V inside one group, and the group's size
    // in pixels and bytes.
    uint8_t yPos[4] = {0, 0, 0, 0};
    uint8_t uPos = 0, vPos = 0, groupPixels = 1, groupBytes = 1;
    Matrix matrix = Matrix::Full601;

    bool valid() const { return kind != Kind::None; }
};

// The description of a source pixel type the converter reads; kind None when unknown.
Format LookupSource(int32_t aType);

// Destination pixel types the converter writes.
enum class DestKind : uint8_t { None, Mono8, Mono16, RGB8, BGR8, RGBa8, BGRa8, RGB16, BGR16 };
DestKind LookupDest(int32_t aType);

inline uint32_t BitsPerPixel(int32_t aType) { return (static_cast<uint32_t>(aType) >> 16) & 0xFF; }

// Bytes of one line without padding: ceil(width * bits / 8), in 64 bits.
inline uint64_t LineBytes(uint32_t aWidth, uint32_t aBits)
{
    return (static_cast<uint64_t>(aWidth) * aBits + 7) / 8;
}

// a * b + c, false when it does not fit in 64 bits (geometry read from the network can be
// absurd).
inline bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t &aOut)
{
    uint64_t m;
    if (__builtin_mul_overflow(a, b, &m)) return false;
    return !__builtin_add_overflow(m, c, &aOut);
}

} // namespace tq_apputils
