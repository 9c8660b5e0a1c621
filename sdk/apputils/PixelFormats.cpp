/*
 * Turns a pixel-type code into the description the kernels work from. LookupSource picks the case
 * for a known code and hands packing, depth and colour order to a small builder for its family;
 * Bayer, Rgb and Yuv start from what Mono fills in, then overwrite the kind and add their own
 * fields. A code without a case yields a default Format, whose valid() is false. LookupDest is a
 * separate, shorter table of output types. Results depend on the arguments alone, so there is no
 * shared state and no order of calls to keep.
 */
#include "PixelFormats.h"

namespace tq_apputils {
namespace {

// The pixel size is read from the code (bits 16 to 23), while the depth has to be passed in
// because the code does not carry it. Mono10 is 0x01100003, so bits is 0x10 = 16 with depth 10;
// Mono10p is 0x010A0046, so both are 10.
Format Mono(int32_t t, Pack p, uint8_t depth)
{
    Format f;
    f.type = t; f.kind = Kind::Mono; f.pack = p; f.depth = depth;
    f.bits = static_cast<uint8_t>(BitsPerPixel(t));
    return f;
}

// aPattern: 0 RG, 1 GR, 2 GB, 3 BG (colours of row 0).
Format Bayer(int32_t t, Pack p, uint8_t depth, int aPattern)
{
    Format f = Mono(t, p, depth);
    f.kind = Kind::Bayer;
    // Only row 0 is described. Pattern 2 (GB) gives colour 2 and green on even columns, so the row
    // reads G B G B. Readers derive odd rows by taking 2 - bayerColour0 and flipping the green
    // columns, as WhiteBalance does.
    f.bayerColour0 = (aPattern == 0 || aPattern == 1) ? 0 : 2;
    f.bayerGreenEven0 = (aPattern == 1 || aPattern == 2);
    return f;
}

// channels counts the stored samples of a pixel, alpha included, so it is also the step from one
// pixel to the next in a decoded row.
Format Rgb(int32_t t, Pack p, uint8_t depth, uint8_t channels, bool bgr)
{
    Format f = Mono(t, p, depth);
    f.kind = Kind::Rgb; f.channels = channels; f.bgr = bgr;
    return f;
}

Format Yuv(int32_t t, Kind k, Matrix m, const char *aLayout)
{
    // aLayout names the bytes of one group: U, V or Y.
    Format f = Mono(t, Pack::U8, 8);
    f.kind = k; f.matrix = m;
    uint8_t n = 0, y = 0;
    // n is the byte position and y counts the Y bytes seen. "UYVY" gives uPos 0, yPos 1 and 3,
    // vPos 2; "UYYVYY" gives uPos 0, vPos 3 and yPos 1, 2, 4, 5. yPos has four entries, so a
    // layout must not name more than four Y.
    for (const char *c = aLayout; *c; ++c, ++n) {
        if (*c == 'U') f.uPos = n;
        else if (*c == 'V') f.vPos = n;
        else f.yPos[y++] = n;
    }
    f.groupBytes = n;
    // Each pixel has its own Y while U and V are shared by the group, so the Y count is the pixel
    // count: 2 pixels in 4 bytes for "UYVY", 4 in 6 for "UYYVYY".
    f.groupPixels = y;
    return f;
}

} // namespace

Format LookupSource(int32_t t)
{
    using namespace px;
    switch (t) {
    case Mono8: return Mono(t, Pack::U8, 8);
    case Mono10: return Mono(t, Pack::U16, 10);
    case Mono12: return Mono(t, Pack::U16, 12);
    case Mono14: return Mono(t, Pack::U16, 14);
    case Mono16: return Mono(t, Pack::U16, 16);
    // The packing cannot be derived from the code's pixel size: Mono12Packed and Mono12p both say
    // 12 bits but order them differently, so each case has to name it.
    case Mono10Packed: return Mono(t, Pack::Legacy10, 10);
    case Mono12Packed: return Mono(t, Pack::Legacy12, 12);
    case Mono10p: return Mono(t, Pack::Lsb, 10);
    case Mono12p: return Mono(t, Pack::Lsb, 12);
    case Mono14p: return Mono(t, Pack::Lsb, 14);

    // The last argument must agree with the two letters in the name. A wrong number still gives a
    // valid Format, but with red, green and blue taken from the wrong pixels.
    case BayerRG8: return Bayer(t, Pack::U8, 8, 0);
    case BayerGR8: return Bayer(t, Pack::U8, 8, 1);
    case BayerGB8: return Bayer(t, Pack::U8, 8, 2);
    case BayerBG8: return Bayer(t, Pack::U8, 8, 3);
    case BayerRG10: return Bayer(t, Pack::U16, 10, 0);
    case BayerGR10: return Bayer(t, Pack::U16, 10, 1);
    case BayerGB10: return Bayer(t, Pack::U16, 10, 2);
    case BayerBG10: return Bayer(t, Pack::U16, 10, 3);
    case BayerRG12: return Bayer(t, Pack::U16, 12, 0);
    case BayerGR12: return Bayer(t, Pack::U16, 12, 1);
    case BayerGB12: return Bayer(t, Pack::U16, 12, 2);
    case BayerBG12: return Bayer(t, Pack::U16, 12, 3);
    case BayerRG14: return Bayer(t, Pack::U16, 14, 0);
    case BayerGR14: return Bayer(t, Pack::U16, 14, 1);
    case BayerGB14: return Bayer(t, Pack::U16, 14, 2);
    case BayerBG14: return Bayer(t, Pack::U16, 14, 3);
    case BayerRG16: return Bayer(t, Pack::U16, 16, 0);
    case BayerGR16: return Bayer(t, Pack::U16, 16, 1);
    case BayerGB16: return Bayer(t, Pack::U16, 16, 2);
    case BayerBG16: return Bayer(t, Pack::U16, 16, 3);
    case BayerRG10Packed: return Bayer(t, Pack::Legacy10, 10, 0);
    case BayerGR10Packed: return Bayer(t, Pack::Legacy10, 10, 1);
    case BayerGB10Packed: return Bayer(t, Pack::Legacy10, 10, 2);
    case BayerBG10Packed: return Bayer(t, Pack::Legacy10, 10, 3);
    case BayerRG12Packed: return Bayer(t, Pack::Legacy12, 12, 0);
    case BayerGR12Packed: return Bayer(t, Pack::Legacy12, 12, 1);
    case BayerGB12Packed: return Bayer(t, Pack::Legacy12, 12, 2);
    case BayerBG12Packed: return Bayer(t, Pack::Legacy12, 12, 3);
    case BayerRG10p: return Bayer(t, Pack::Lsb, 10, 0);
    case BayerGR10p: return Bayer(t, Pack::Lsb, 10, 1);
    case BayerGB10p: return Bayer(t, Pack::Lsb, 10, 2);
    case BayerBG10p: return Bayer(t, Pack::Lsb, 10, 3);
    case BayerRG12p: return Bayer(t, Pack::Lsb, 12, 0);
    case BayerGR12p: return Bayer(t, Pack::Lsb, 12, 1);
    case BayerGB12p: return Bayer(t, Pack::Lsb, 12, 2);
    case BayerBG12p: return Bayer(t, Pack::Lsb, 12, 3);
    case BayerRG14p: return Bayer(t, Pack::Lsb, 14, 0);
    case BayerGR14p: return Bayer(t, Pack::Lsb, 14, 1);
    case BayerGB14p: return Bayer(t, Pack::Lsb, 14, 2);
    case BayerBG14p: return Bayer(t, Pack::Lsb, 14, 3);

    case RGB8: return Rgb(t, Pack::U8, 8, 3, false);
    case BGR8: return Rgb(t, Pack::U8, 8, 3, true);
    case RGBa8: return Rgb(t, Pack::U8, 8, 4, false);
    case BGRa8: return Rgb(t, Pack::U8, 8, 4, true);
    case RGB10: return Rgb(t, Pack::U16, 10, 3, false);
    case BGR10: return Rgb(t, Pack::U16, 10, 3, true);
    case RGB12: return Rgb(t, Pack::U16, 12, 3, false);
    case BGR12: return Rgb(t, Pack::U16, 12, 3, true);
    case RGB14: return Rgb(t, Pack::U16, 14, 3, false);
    case BGR14: return Rgb(t, Pack::U16, 14, 3, true);
    case RGB16: return Rgb(t, Pack::U16, 16, 3, false);
    case BGR16: return Rgb(t, Pack::U16, 16, 3, true);

    // Several codes share one byte layout and differ only in the matrix: names with 601 or 709 get
    // the limited matrices, the others Full601.
    case YUV422_8_UYVY: return Yuv(t, Kind::Yuv422, Matrix::Full601, "UYVY");
    case YCbCr422_8_CbYCrY: return Yuv(t, Kind::Yuv422, Matrix::Full601, "UYVY");
    case YCbCr601_422_8_CbYCrY: return Yuv(t, Kind::Yuv422, Matrix::Limited601, "UYVY");
    case YCbCr709_422_8_CbYCrY: return Yuv(t, Kind::Yuv422, Matrix::Limited709, "UYVY");
    case YUV422_8: return Yuv(t, Kind::Yuv422, Matrix::Full601, "YUYV");
    case YCbCr422_8: return Yuv(t, Kind::Yuv422, Matrix::Full601, "YUYV");
    case YCbCr601_422_8: return Yuv(t, Kind::Yuv422, Matrix::Limited601, "YUYV");
    case YCbCr709_422_8: return Yuv(t, Kind::Yuv422, Matrix::Limited709, "YUYV");
    case YUV411_8_UYYVYY: return Yuv(t, Kind::Yuv411, Matrix::Full601, "UYYVYY");
    case YCbCr411_8_CbYYCrYY: return Yuv(t, Kind::Yuv411, Matrix::Full601, "UYYVYY");
    case YCbCr601_411_8_CbYYCrYY: return Yuv(t, Kind::Yuv411, Matrix::Limited601, "UYYVYY");
    case YCbCr709_411_8_CbYYCrYY: return Yuv(t, Kind::Yuv411, Matrix::Limited709, "UYYVYY");
    case YUV8_UYV: return Yuv(t, Kind::Yuv444, Matrix::Full601, "UYV");
    case YCbCr8_CbYCr: return Yuv(t, Kind::Yuv444, Matrix::Full601, "UYV");
    case YCbCr601_8_CbYCr: return Yuv(t, Kind::Yuv444, Matrix::Limited601, "UYV");
    case YCbCr709_8_CbYCr: return Yuv(t, Kind::Yuv444, Matrix::Limited709, "UYV");
    default: return Format();
    }
}

DestKind LookupDest(int32_t t)
{
    using namespace px;
    switch (t) {
    case Mono8: return DestKind::Mono8;
    case Mono16: return DestKind::Mono16;
    case RGB8: return DestKind::RGB8;
    case BGR8: return DestKind::BGR8;
    case RGBa8: return DestKind::RGBa8;
    case BGRa8: return DestKind::BGRa8;
    case RGB16: return DestKind::RGB16;
    case BGR16: return DestKind::BGR16;
    default: return DestKind::None;
    }
}

} // namespace tq_apputils
