// The converter against the reference of reference.h: every supported pair on random images of
// awkward sizes (borders, odd sizes, widths that use and skip the wide kernels), both Bayer
// filters, flipping and the RGB filter; then the buffer-level rules of TqBufferConverter.
#include "reference.h"

#include "apputils/ConvertKernels.h"

#include "TqBuffer.h"
#include "TqBufferConverter.h"
#include "TqImage.h"
#include "TqMemoryBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tq_apputils;

namespace {

// The enumeration's own list macro is expanded with a helper that pushes each name and drops its
// value, so a pixel type added to that list reaches every test that loops over this vector without
// an edit here.
std::vector<TqPixelType> AllTypes()
{
    std::vector<TqPixelType> v;
#define TQ_TEST_TYPE_(name, value) v.push_back(name);
    TQ_ENUM_TqPixelType(TQ_TEST_TYPE_)
#undef TQ_TEST_TYPE_
    return v;
}

// The support matrix test expects a readable source to convert to these eight and to its own type,
// and the comparison tests loop over them, so a new target has to be added here to be covered.
const TqPixelType kDests[] = {TqPixelMono8, TqPixelMono16, TqPixelRGB8, TqPixelBGR8,
                              TqPixelRGBa8, TqPixelBGRa8, TqPixelRGB16, TqPixelBGR16};

// The converted lines, without the destination's padding of aPadX bytes a line (which must
// stay as it was).
std::vector<uint8_t> RunKernel(const ref::Image &im, TqPixelType dst, const ConvertOptions &o,
                               uint32_t bands = 1, uint32_t aPadX = 0)
{
    // An identity keeps the source's packing, so its line is the bits rounded up to whole bytes:
    // 13 pixels of 12 bits are 156 bits, (156 + 7) / 8 = 20 bytes. The 64-bit cast comes before
    // the multiplication to keep the product from wrapping.
    const uint64_t line = im.type == dst ? (uint64_t(im.w) * TqGetPixelBitCount(im.type) + 7) / 8
                                         : DestLineBytes(dst, im.w);
    const uint64_t stride = line + aPadX;
    // One byte more than the image needs serves as a guard behind the last line. Everything starts
    // as 0xA5, so a changed guard or padding byte shows a write outside the lines.
    std::vector<uint8_t> out(stride * im.h + 1, 0xA5);
    SrcImage s;
    s.data = im.bytes.data(); s.width = im.w; s.height = im.h; s.stride = im.stride; s.type = im.type;
    DstImage d;
    d.data = out.data(); d.stride = stride; d.type = dst;
    ConvertPlan plan;
    // A gtest ASSERT needs a function returning void, so this helper that returns the bytes
    // records its failures with EXPECT.
    EXPECT_TRUE(plan.Prepare(s, d, o));
    // The plan is prepared once and then run band by band, as several threads would share it. Each
    // band starts at the line where the one before ended, so no line is skipped or converted
    // twice: 7 lines in 2 bands give 0 to 3 and 3 to 7.
    for (uint32_t b = 0; b < bands; ++b) plan.Run(b * im.h / bands, (b + 1) * im.h / bands);
    EXPECT_EQ(out.back(), 0xA5) << "wrote past the destination";
    std::vector<uint8_t> lines;
    for (uint32_t y = 0; y < im.h; ++y) {
        const uint8_t *row = out.data() + y * stride;
        lines.insert(lines.end(), row, row + line);
        // The loop stops at the first changed byte, which keeps a bad line to one failure message
        // instead of one for each padding byte.
        for (uint64_t i = line; i < stride; ++i)
            if (row[i] != 0xA5) {
                ADD_FAILURE() << "wrote into the padding of line " << y;
                break;
            }
    }
    return lines;
}

} // namespace

// The converter reads exactly the types the reference describes, and writes the eight targets.
TEST(Convert, SupportMatrixMatchesTheReadableTypes)
{
    int sources = 0;
    for (TqPixelType s : AllTypes()) {
        const bool readable = ref::Describe(s).kind != ref::Desc::None;
        // The bool adds 0 or 1, so this counts the readable types for the floor checked after the
        // loops.
        sources += readable;
        for (TqPixelType d : AllTypes()) {
            bool target = false;
            for (TqPixelType k : kDests) target |= k == d;
            // The identity is allowed for every readable type, also one that is no target: a Bayer
            // type converts onto itself but not onto another Bayer type.
            const bool want = readable && (target || s == d);
            ASSERT_EQ(TqBufferConverter::IsConversionSupported(s, d), want)
                << TqPixel::GetName(s) << " -> " << TqPixel::GetName(d);
        }
    }
    // The loop only shows that converter and reference agree. This floor also catches types that
    // both of them have lost, which the comparison above would accept.
    EXPECT_GE(sources, 78);
    // The outlying value is tried once as source and once as destination, each time beside a type
    // that is valid in the other role, so the refusal can only come from the outlying value.
    EXPECT_FALSE(TqBufferConverter::IsConversionSupported(TqPixelType(-1), TqPixelRGB8));
    EXPECT_FALSE(TqBufferConverter::IsConversionSupported(TqPixelMono8, TqPixelType(0x7FFFFFFF)));
}

// Every supported pair against the reference, on sizes that exercise the borders, the wide and
// narrow vector kernels and the plain tails after them, at every kernel level.
TEST(Convert, EveryPairMatchesTheReference)
{
    // The fixed seed makes a failure repeatable. All images draw from this one generator in loop
    // order, so adding a size or a type changes the random content of the images after it.
    std::mt19937 rng(1234);
    struct Size { uint32_t w, h, padX; };
    const Size sizes[] = {{1, 1, 0}, {2, 3, 1}, {5, 2, 0}, {37, 9, 3}, {60, 4, 0}, {70, 6, 0}, {97, 3, 0}};
    struct Variant { KernelLevel level; bool flip; };
    // Level and flipping are paired rather than fully crossed to limit the run time of the nested
    // loops; Best is the one level run both ways.
    const Variant variants[] = {{KernelLevel::Best, false}, {KernelLevel::Best, true}, {KernelLevel::Avx2, true},
                                {KernelLevel::Ssse3, false}, {KernelLevel::Plain, true}};
    int checked = 0;
    for (TqPixelType s : AllTypes()) {
        const ref::Desc desc = ref::Describe(s);
        if (desc.kind == ref::Desc::None) continue;
        for (const Size &z : sizes) {
            const ref::Image im = ref::Random(s, z.w, z.h, z.padX, rng);
            for (TqPixelType d : kDests) {
                if (s == d) continue;  // identities are checked below
                // The numbers are those of the reference's bayer option: 1 goes with the simple
                // filter and 2 with the bilinear one. A source without a mosaic does not depend on
                // the filter, so it runs once, with 2.
                for (int bayer : {1, 2}) {
                    if (bayer == 1 && desc.kind != ref::Desc::Bayer) continue;
                    for (const Variant &v : variants) {
                        // The level is a global that the kernels take their choice from, so it is
                        // set before the plan is prepared. It goes back to Best before the first
                        // ASSERT below, since a failing ASSERT leaves the test at once and would
                        // otherwise carry the level into later tests.
                        gKernelLevel = v.level;
                        ConvertOptions o;
                        o.demosaic = bayer == 1 ? Demosaic::Simple : Demosaic::Bilinear;
                        o.flipY = v.flip;
                        ref::Options ro;
                        ro.bayer = bayer;
                        // Images of more than two lines go through three bands. Nine lines are cut
                        // at 3 and 6, so a filter that needs neighbouring lines has to look across
                        // the cut to match the reference, which converts the image in one call.
                        std::vector<uint8_t> got = RunKernel(im, d, o, z.h > 2 ? 3 : 1);
                        gKernelLevel = KernelLevel::Best;
                        std::vector<uint8_t> want = ref::Convert(im, d, ro, v.flip);
                        ASSERT_EQ(got.size(), want.size());
                        // YUV decoding may round differently by one step in a byte; every other
                        // kind of source has to match exactly.
                        const int tol = desc.kind == ref::Desc::Yuv ? 1 : 0;
                        for (size_t i = 0; i < got.size(); ++i)
                            ASSERT_LE(std::abs(int(got[i]) - int(want[i])), tol)
                                << TqPixel::GetName(s) << " -> " << TqPixel::GetName(d) << " " << z.w << "x"
                                << z.h << " bayer " << bayer << " level " << int(v.level) << " byte " << i;
                        ++checked;
                    }
                }
            }
        }
    }
    // A pair adds 7 sizes times 5 variants, 35 checks, or 70 for a Bayer source. The floor fails
    // the test if the continue statements above come to skip most of the work.
    EXPECT_GT(checked, 5000);
}

// The vector kernels give the plain kernels' bytes exactly (the reference allows the YUV
// decoding a rounding step), at widths around each vector group, with rows that follow each
// other (converted as one long row) and rows with padding in the source or the destination,
// into every target.
TEST(Convert, VectorKernelsGiveThePlainResultExactly)
{
    std::mt19937 rng(99);
    const uint32_t widths[] = {15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 129};
    int checked = 0;
    for (TqPixelType s : AllTypes()) {
        const ref::Desc desc = ref::Describe(s);
        if (desc.kind == ref::Desc::None) continue;
        for (uint32_t w : widths) {
            // The width also selects the padding. Multiples of 3, such as 15 and 63, pad the
            // source, 17 and 65 pad the destination, 33 and 129 pad both, and 16, 31, 32, 47, 64
            // and 95 pad neither, so their rows follow each other in memory.
            const ref::Image im = ref::Random(s, w, 3, w % 3 == 0 ? 5 : 0, rng);
            for (TqPixelType d : kDests) {
                if (s == d) continue;
                for (Demosaic m : {Demosaic::Simple, Demosaic::Bilinear}) {
                    if (m == Demosaic::Simple && desc.kind != ref::Desc::Bayer) continue;
                    ConvertOptions o;
                    o.demosaic = m;
                    const uint32_t dstPad = w % 4 == 1 ? 6 : 0;
                    gKernelLevel = KernelLevel::Plain;
                    // The plain result is made in one band and becomes the expected value for the
                    // three vector levels, so no tolerance is needed here, not even for YUV.
                    const std::vector<uint8_t> plain = RunKernel(im, d, o, 1, dstPad);
                    for (KernelLevel level : {KernelLevel::Ssse3, KernelLevel::Avx2, KernelLevel::Best}) {
                        gKernelLevel = level;
                        // Two bands cut the three lines into 0 to 1 and 1 to 3. The second still
                        // holds two rows, so joining rows into one long run is exercised beside a
                        // band that starts inside the image.
                        ASSERT_EQ(RunKernel(im, d, o, 2, dstPad), plain)
                            << TqPixel::GetName(s) << " -> " << TqPixel::GetName(d) << " width " << w
                            << " level " << int(level) << " method " << int(m);
                        ++checked;
                    }
                    gKernelLevel = KernelLevel::Best;
                }
            }
        }
    }
    // Each pair adds 13 widths times 3 levels, 39 checks, and twice that for a Bayer source, so
    // the floor is only reached when a large share of the types took part.
    EXPECT_GT(checked, 15000);
}

// A source converted onto its own type is copied line by line without its padding.
TEST(Convert, IdentityCopiesTheLines)
{
    std::mt19937 rng(5);
    for (TqPixelType s : {TqPixelMono12p, TqPixelBayerGB8, TqPixelRGB8, TqPixelYUV422_8, TqPixelBGR16}) {
        // The width of 13 ends the 12-bit packed type in the middle of a byte, and the source has
        // padding that must not turn up in the result.
        const ref::Image im = ref::Random(s, 13, 4, 2, rng);
        std::vector<uint8_t> got = RunKernel(im, s, ConvertOptions());
        // For 12 bits a pixel this is 20 bytes, the last one half used. The comparison covers that
        // byte whole, so the copy has to carry its spare bits too.
        const size_t line = (13 * TqGetPixelBitCount(s) + 7) / 8;
        // The result holds its lines without gaps, so line y starts at y * line, while Row(y)
        // finds the same line in the padded source.
        for (uint32_t y = 0; y < 4; ++y)
            ASSERT_EQ(0, std::memcmp(got.data() + y * line, im.Row(y), line)) << TqPixel::GetName(s);
    }
}

// The RGB filter: gains, offsets, saturation at both ends, and no undefined behaviour for NaN
// and infinite gains.
TEST(Convert, RgbFilterMatchesTheReference)
{
    std::mt19937 rng(77);
    struct Case { double g[3]; int off[3]; };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With an 8-bit RGB source and target, the offset 300 takes every blue to 255 and -70000 every
    // red to 0, as 1.37 * 255 is only about 349. An infinite gain on a zero sample gives NaN, and
    // C++ leaves turning NaN into an integer undefined, so the kernels have to settle such values
    // before the cast.
    const Case cases[] = {{{2.0, 1.0, 0.5}, {0, 0, 0}},
                          {{1.0, 1.0, 1.0}, {-5, 3, 300}},
                          {{inf, -inf, nan}, {0, 0, 0}},
                          {{1.37, 0.81, 1e9}, {-70000, 12, 1}}};
    // The combinations are laid out in a flat list first, which keeps the nesting of the checking
    // loops down: 6 sources, 2 widths and 2 levels make 24 runs.
    struct Run { TqPixelType source; uint32_t width; KernelLevel level; };
    std::vector<Run> runs;
    for (TqPixelType t : {TqPixelBayerRG8, TqPixelBayerGB12p, TqPixelRGB8, TqPixelBGRa8, TqPixelRGB12,
                          TqPixelYUV422_8_UYVY})
        for (uint32_t w : {41u, 70u})
            for (KernelLevel level : {KernelLevel::Best, KernelLevel::Plain}) runs.push_back({t, w, level});
    for (const Run &run : runs) {
        const TqPixelType s = run.source;
        const ref::Image im = ref::Random(s, run.width, 7, 0, rng);
        for (const Case &c : cases)
            for (TqPixelType d : {TqPixelRGB8, TqPixelBGRa8, TqPixelRGB16, TqPixelMono8}) {
                RgbFilterParams f;
                ref::Options ro;
                ro.filter = true;
                for (int k = 0; k < 3; ++k) {
                    // Both sides get their parameters from the same table entry, so a difference
                    // in the output comes from the arithmetic and not from the setup.
                    f.gain[k] = ro.gain[k] = c.g[k];
                    f.offset[k] = ro.offset[k] = c.off[k];
                }
                if (d == s) continue;  // a filtered identity keeps the source's alpha
                ConvertOptions o;
                // The options hold a pointer to the parameters, so f has to stay alive until
                // RunKernel has returned.
                o.filter = &f;
                gKernelLevel = run.level;
                std::vector<uint8_t> got = RunKernel(im, d, o, 2);
                gKernelLevel = KernelLevel::Best;
                std::vector<uint8_t> want = ref::Convert(im, d, ro, false);
                // The UYVY type is the one YUV source in the list and gets the same one-step
                // allowance as in the pair test.
                const int tol = s == TqPixelYUV422_8_UYVY ? 1 : 0;
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_LE(std::abs(int(got[i]) - int(want[i])), tol)
                        << TqPixel::GetName(s) << " -> " << TqPixel::GetName(d) << " width " << run.width
                        << " level " << int(run.level) << " byte " << i;
            }
    }
}

// A uniform colour scene seen through each of the four mosaics comes back as that exact colour
// everywhere, borders included, with both filters.
TEST(Convert, UniformMosaicGivesTheExactColourEverywhere)
{
    // The three values differ from each other, so a swapped channel or a neighbour of the wrong
    // colour cannot go unnoticed.
    const uint8_t R = 200, G = 90, B = 17;
    for (TqPixelType t : {TqPixelBayerRG8, TqPixelBayerGR8, TqPixelBayerGB8, TqPixelBayerBG8}) {
        const ref::Desc d = ref::Describe(t);
        // The width and height of 2 give the smallest image with a whole mosaic tile, one red, two
        // green and one blue sample, where every pixel lies on a border. Odd sizes end in a
        // partial tile.
        for (uint32_t w : {1u, 2u, 7u, 64u})
            for (uint32_t h : {1u, 2u, 5u}) {
                ref::Image im;
                im.w = w; im.h = h; im.stride = w; im.type = t;
                im.bytes.resize(w * h);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        // The reference names the colour the mosaic has at this position, so one
                        // loop builds all four layouts. Any letter other than R and G is taken as
                        // blue.
                        char s = ref::Site(d, x, y);
                        im.bytes[y * w + x] = s == 'R' ? R : s == 'G' ? G : B;
                    }
                if (w == 1 || h == 1) continue;  // a single line or column lacks a colour
                for (Demosaic m : {Demosaic::Simple, Demosaic::Bilinear}) {
                    ConvertOptions o;
                    o.demosaic = m;
                    std::vector<uint8_t> got = RunKernel(im, TqPixelRGB8, o);
                    for (size_t i = 0; i < got.size(); i += 3)
                        ASSERT_TRUE(got[i] == R && got[i + 1] == G && got[i + 2] == B)
                            << TqPixel::GetName(t) << " " << w << "x" << h << " pixel " << i / 3;
                }
            }
    }
}

// ------------------------------------------------------------------ the class over TqBuffer

namespace {

// A buffer with an allocated image full of noise. The seed is fixed for each frame, so a test sees
// the same bytes on every run, and noise makes a misplaced byte or line visible where a flat
// picture would hide it.
struct Frame {
    TqBuffer buffer;
    explicit Frame(TqPixelType t, uint32_t w, uint32_t h, uint32_t seed = 1)
    {
        // A fatal gtest assertion cannot be used in a constructor, so a failed allocation is
        // recorded with EXPECT.
        EXPECT_TRUE(buffer.GetImage()->Alloc(w, h, t).IsOK());
        std::mt19937 rng(seed);
        uint8_t *p = buffer.GetDataPointer();
        for (uint32_t i = 0; i < buffer.GetImage()->GetImageSize(); ++i) p[i] = uint8_t(rng());
    }
};

// Returns a copy, so a test can keep the content from before a call and compare it afterwards. The
// length is the image's size, not that of the buffer's memory.
std::vector<uint8_t> Bytes(const TqBuffer &b)
{
    const TqImage *im = b.GetImage();
    return std::vector<uint8_t>(b.GetDataPointer(), b.GetDataPointer() + im->GetImageSize());
}

} // namespace

TEST(BufferConverter, ConvertsIntoAFreshDestinationAndCopiesTheDescription)
{
    Frame src(TqPixelBayerBG8, 320, 240, 3);
    src.buffer.GetImage()->SetOffsetX(16);
    src.buffer.SetBlockID(77);
    src.buffer.SetTimestamp(123456);
    TqBuffer dst;
    // The destination's pixel type chooses the conversion, while its size is only a placeholder:
    // with the default arguments Convert grows the 1x1 image to 320x240.
    ASSERT_TRUE(dst.GetImage()->Alloc(1, 1, TqPixelRGB8).IsOK());
    TqBufferConverter conv(3);
    ASSERT_TRUE(conv.Convert(&src.buffer, &dst).IsOK());
    const TqImage *im = dst.GetImage();
    EXPECT_EQ(im->GetWidth(), 320u);
    EXPECT_EQ(im->GetHeight(), 240u);
    EXPECT_EQ(im->GetPixelType(), TqPixelRGB8);
    EXPECT_EQ(im->GetOffsetX(), 16u);
    EXPECT_EQ(dst.GetBlockID(), 77u);
    EXPECT_EQ(dst.GetTimestamp(), 123456u);

    // The same through the image overload, and with the other filter.
    TqBuffer dst2;
    dst2.GetImage()->Alloc(320, 240, TqPixelRGB8);
    // The cast selects the overload that takes an image instead of a buffer. Only the pixel bytes
    // are compared for it, not the block ID or timestamp.
    ASSERT_TRUE(conv.Convert(static_cast<const ITqImage *>(src.buffer.GetImage()), &dst2).IsOK());
    EXPECT_EQ(Bytes(dst), Bytes(dst2));
    ASSERT_TRUE(conv.SetBayerFilter(TqBayerFilterSimple).IsOK());
    EXPECT_EQ(conv.GetBayerFilter(), TqBayerFilterSimple);
    ASSERT_TRUE(conv.Convert(&src.buffer, &dst2).IsOK());
    // The result of the default filter is still in dst. The two filters differ here because the
    // frame is noise; on a uniform colour both give the same bytes.
    EXPECT_NE(Bytes(dst), Bytes(dst2));
    EXPECT_EQ(conv.SetBayerFilter(TqBayerFilterType(3)).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

TEST(BufferConverter, ResultsDoNotDependOnTheThreadCount)
{
    // Both sizes are odd, so the mosaic ends in a partial tile at the right and at the bottom, and
    // two threads cannot get equal shares of the 777 lines.
    Frame src(TqPixelBayerGR12, 1001, 777, 9);
    std::vector<uint8_t> first;
    for (int threads : {1, 2, 7, -1, 0}) {
        TqBufferConverter conv(threads);
        // The order matters: the first pass, one thread without flipping, fills the reference that
        // all later passes are compared with, so false has to come before true.
        for (bool flip : {false, true}) {
            TqBuffer dst;
            dst.GetImage()->Alloc(1, 1, TqPixelBGRa8);
            ASSERT_TRUE(conv.Convert(&src.buffer, &dst, true, flip).IsOK());
            std::vector<uint8_t> got = Bytes(dst);
            if (flip) {
                // Flipping reverses the lines of the unflipped result.
                const size_t line = 1001 * 4;
                for (uint32_t y = 0; y < 777; ++y)
                    ASSERT_EQ(0, std::memcmp(got.data() + y * line, first.data() + (776 - y) * line, line));
            } else if (first.empty()) {
                first = got;
            } else {
                ASSERT_EQ(got, first) << threads << " threads";
            }
        }
    }
}

// The destination rules: aliasing, a small destination without re-allocation, small attached
// memory, unsupported pairs and null arguments all fail and leave the destination as it was.
TEST(BufferConverter, RefusesWhatItCannotDoAndLeavesTheDestinationAlone)
{
    Frame src(TqPixelMono8, 64, 32);
    TqBufferConverter conv(2);

    TqBuffer small;
    small.GetImage()->Alloc(8, 8, TqPixelRGB8);
    std::vector<uint8_t> before = Bytes(small);
    // The result needs 64 * 32 * 3 = 6144 bytes and the 8x8 image has 192. With re-allocation
    // switched off this is an error, and size and content have to stay.
    EXPECT_EQ(conv.Convert(&src.buffer, &small, false).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_EQ(small.GetImage()->GetWidth(), 8u);
    EXPECT_EQ(Bytes(small), before);

    TqBuffer att2;
    std::vector<uint8_t> mem2(300);
    ASSERT_TRUE(att2.GetImage()->Attach(mem2.data(), 10, 10, TqPixelRGB8).IsOK());
    // Re-allocation is allowed here, yet attached memory belongs to the caller, so the converter
    // may not replace it with its own: 300 bytes for 6144 has to fail with the pointer still in
    // place.
    EXPECT_EQ(conv.Convert(&src.buffer, &att2, true).GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_TRUE(att2.IsAttached());
    EXPECT_EQ(att2.GetDataPointer(), mem2.data());

    // Large enough attached memory is used as it stands, re-described for the new size.
    std::vector<uint8_t> mem3(64 * 64 * 3);
    TqBuffer att3;
    ASSERT_TRUE(att3.GetImage()->Attach(mem3.data(), 64, 64, TqPixelRGB8).IsOK());
    ASSERT_TRUE(conv.Convert(&src.buffer, &att3, false).IsOK());
    EXPECT_EQ(att3.GetDataPointer(), mem3.data());
    EXPECT_EQ(att3.GetImage()->GetHeight(), 32u);
    // Byte 3 * 5 + 1 is the green of pixel 5 in the first line; a grey source gives each colour
    // channel its own value.
    EXPECT_EQ(mem3[3 * 5 + 1], src.buffer.GetDataPointer()[5]);

    EXPECT_EQ(conv.Convert(&src.buffer, &src.buffer).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    TqBuffer alias;
    // A second buffer object over the same memory. Type and size would fit, so the refusal shows
    // that the memory is compared and not just the addresses of the buffer objects.
    ASSERT_TRUE(alias.GetImage()->Attach(src.buffer.GetDataPointer(), 64, 32, TqPixelMono8).IsOK());
    EXPECT_EQ(conv.Convert(&src.buffer, &alias).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    TqBuffer odd;
    odd.GetImage()->Alloc(4, 4, TqPixelYUV422_8);
    EXPECT_EQ(conv.Convert(&src.buffer, &odd).GetCode(), uint32_t(TQ_NOT_SUPPORTED));
    // A bare nullptr would be ambiguous between the buffer and the image overload, so each cast
    // picks one.
    EXPECT_FALSE(conv.Convert(static_cast<const TqBuffer *>(nullptr), &odd).IsOK());
    EXPECT_FALSE(conv.Convert(static_cast<const ITqImage *>(nullptr), &odd).IsOK());
    EXPECT_FALSE(conv.Convert(&src.buffer, nullptr).IsOK());
    // A raw data buffer has no image part, so it is refused both as source and as destination.
    TqBuffer raw(TqPayloadTypeRawData);
    EXPECT_FALSE(conv.Convert(&raw, &odd).IsOK());
    EXPECT_FALSE(conv.Convert(&src.buffer, &raw).IsOK());
}

TEST(BufferConverter, RgbFilterIsCopiedAndReset)
{
    Frame src(TqPixelRGB8, 50, 20, 4);
    TqBufferConverter conv(1);
    TqBufferConverterRGBFilter f;
    f.SetGainR(2.0);
    f.SetOffsetB(-5);
    ASSERT_TRUE(conv.SetRGBFilter(f).IsOK());
    f.SetGainR(0.0);  // later changes of the object do not apply
    TqBuffer dst;
    // Source and destination have the same type on purpose: an active filter has to be applied
    // even where the conversion would otherwise be a plain copy.
    dst.GetImage()->Alloc(1, 1, TqPixelRGB8);
    ASSERT_TRUE(conv.Convert(&src.buffer, &dst).IsOK());
    const uint8_t *s = src.buffer.GetDataPointer(), *d = dst.GetDataPointer();
    for (int i = 0; i < 50 * 20; ++i) {
        // The gain doubles red and stops at 255, so 100 becomes 200 and 150 becomes 255. Blue
        // loses 5 and stops at 0, so 3 becomes 0, and green passes unchanged through the default
        // gain and offset.
        ASSERT_EQ(d[3 * i], std::min(255, 2 * s[3 * i]));
        ASSERT_EQ(d[3 * i + 1], s[3 * i + 1]);
        ASSERT_EQ(d[3 * i + 2], std::max(0, s[3 * i + 2] - 5));
    }
    ASSERT_TRUE(conv.ResetRGBFilter().IsOK());
    ASSERT_TRUE(conv.Convert(&src.buffer, &dst).IsOK());
    // After the reset the same pair is a plain copy again, so nothing of the filtered result may
    // remain in the reused destination.
    EXPECT_EQ(Bytes(dst), Bytes(src.buffer));
}

TEST(BufferConverter, WhiteBalanceSetsGainsFromTheChannelAverages)
{
    TqBufferConverterRGBFilter f;
    // A tinted RGB sample: averages 100, 50, 25.
    TqBuffer rgb;
    rgb.GetImage()->Alloc(4, 4, TqPixelRGB8);
    for (int i = 0; i < 16; ++i) {
        rgb.GetDataPointer()[3 * i] = 100; rgb.GetDataPointer()[3 * i + 1] = 50; rgb.GetDataPointer()[3 * i + 2] = 25;
    }
    ASSERT_TRUE(f.WhiteBalance(&rgb).IsOK());
    // Each gain is the highest channel average divided by the channel's own: 100 / 100, 100 / 50
    // and 100 / 25. The strongest channel keeps 1 and the others are raised to it.
    EXPECT_DOUBLE_EQ(f.GetGainR(), 1.0);
    EXPECT_DOUBLE_EQ(f.GetGainG(), 2.0);
    EXPECT_DOUBLE_EQ(f.GetGainB(), 4.0);

    // A Bayer sample uses the mean of each mosaic colour.
    TqBuffer bayer;
    bayer.GetImage()->Alloc(4, 4, TqPixelBayerRG8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bayer.GetDataPointer()[y * 4 + x] = (y % 2 == 0 && x % 2 == 0) ? 40 : (y % 2 == 1 && x % 2 == 1) ? 160 : 80;
    // Green is expected to be 2 for both samples, so without this reset its check could pass on
    // the value left by the RGB sample.
    f.Reset();
    ASSERT_TRUE(f.WhiteBalance(&bayer).IsOK());
    EXPECT_DOUBLE_EQ(f.GetGainR(), 4.0);
    EXPECT_DOUBLE_EQ(f.GetGainG(), 2.0);
    EXPECT_DOUBLE_EQ(f.GetGainB(), 1.0);

    // A channel without light, a mono sample and null leave the gains unchanged.
    for (int i = 0; i < 16; ++i) rgb.GetDataPointer()[3 * i + 2] = 0;
    TqBuffer mono;
    mono.GetImage()->Alloc(4, 4, TqPixelMono8);
    // Blue was just set to 0 in the RGB sample, and no finite gain can raise an average of 0. The
    // red gain of 4 from the Bayer sample shows that a refused call writes nothing.
    for (TqBuffer *b : {&rgb, &mono, static_cast<TqBuffer *>(nullptr)}) {
        EXPECT_EQ(f.WhiteBalance(b).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
        EXPECT_DOUBLE_EQ(f.GetGainR(), 4.0);
    }
    f.Reset();
    EXPECT_EQ(f.GetGainB(), 1.0);
    EXPECT_EQ(f.GetOffsetG(), 0);
}

TEST(BufferConverter, ThreadPriority)
{
    TqBufferConverter conv(2);
    EXPECT_EQ(conv.GetConversionThreadsPriority(), 0u);
    // An unknown priority is refused with an error code, while the value 0 that a new converter
    // reports can be set again.
    EXPECT_EQ(conv.SetConversionThreadsPriority(100).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(conv.SetConversionThreadsPriority(0).IsOK());
    EXPECT_EQ(conv.GetConversionThreadsPriority(), 0u);
}

// An image whose description does not match its memory (as a damaged or hostile block could
// describe itself) is refused before a byte is read. Memory of a registered block is bounded by
// the block, whatever the image claims; other memory by the image's own size.
TEST(BufferConverter, RefusesImagesLargerThanTheirMemory)
{
    // An image that reports whatever size it was given while only 64 bytes stand behind it. With
    // aRegistered those bytes are also made known as a memory block of their true length. Objects
    // must not be copied, as a copy would hold the same block pointer and release it a second
    // time.
    struct Lying : ITqImage {
        uint8_t bytes[64] = {};
        uint32_t w, h, size;
        TqPixelType type;
        TqMemoryBlock *block = nullptr;
        Lying(uint32_t aW, uint32_t aH, TqPixelType aT, uint32_t aSize, bool aRegistered)
            : w(aW), h(aH), size(aSize), type(aT)
        {
            if (aRegistered) block = TqMemoryBlock::CreateExternal(bytes, sizeof(bytes), nullptr, nullptr);
        }
        // The destructor's body runs before the members are destroyed, so the block is released
        // while the bytes it describes still exist.
        ~Lying() override { if (block) block->Release(); }
        const uint8_t *GetDataPointer() const override { return bytes; }
        uint8_t *GetDataPointer() override { return bytes; }
        uint32_t GetImageSize() const override { return size; }
        uint32_t GetWidth() const override { return w; }
        uint32_t GetHeight() const override { return h; }
        TqPixelType GetPixelType() const override { return type; }
        uint32_t GetBitsPerPixel() const override { return TqGetPixelBitCount(type); }
        uint32_t GetOffsetX() const override { return 0; }
        uint32_t GetOffsetY() const override { return 0; }
        // The padding alone makes the registered 8x8 case too large. Its pixels would fit exactly
        // into 64 bytes, but with 65535 bytes added to each line the second line already starts
        // far behind the block.
        uint16_t GetPaddingX() const override { return 0xFFFF; }
        uint16_t GetPaddingY() const override { return 0; }
        uint64_t GetBlockID() const override { return 0; }
        uint64_t GetTimestamp() const override { return 0; }
        uint64_t GetReceptionTime() const override { return 0; }
    };
    TqBufferConverter conv(2);
    // The first case needs about 1.1e20 bytes, more than 64 bits can count, so the size check must
    // not wrap to a small number. The third claims a huge size that only the registered block
    // contradicts, and the last has no pixels at all.
    const Lying cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu, TqPixelRGB16, 64, false},
                           {1000, 1000, TqPixelMono8, 64, false},
                           {8, 8, TqPixelBayerRG8, 0xFFFFFFFFu, true},
                           {0, 8, TqPixelMono8, 64, false}};
    for (const Lying &img : cases) {
        TqBuffer dst;
        dst.GetImage()->Alloc(1, 1, TqPixelRGB8);
        EXPECT_EQ(conv.Convert(&img, &dst).GetCode(), uint32_t(TQ_INVALID_PARAMETER)) << img.w << "x" << img.h;
        // The destination is still one pixel wide, so the source is checked before the destination
        // is resized.
        EXPECT_EQ(dst.GetImage()->GetWidth(), 1u);
    }
}
