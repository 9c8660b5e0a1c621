// Throughput of the converter and the compression filters on camera-sized frames.
//   bench_convert demosaic THREADS [FRAMES] [simple]  1920x1080 BayerRG8 -> RGB8
//   bench_convert convert IN.raw W H OUT.raw          BayerRG8 -> RGB8 of a given frame (bilinear)
//   bench_convert compress RAWFILE [THREADS]           a camera-like Mono8 frame: writes it to
//                                                      RAWFILE, prints ratio and throughput
#include "TqBuffer.h"
#include "TqBufferConverter.h"
#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Times image conversions and a compression round trip, and prints one line per measurement. main
// picks a mode from the first argument. The timed modes fill their source images from fixed-seed
// generators before the clock starts, then repeat the work on the same buffers and keep the
// fastest round, so one disturbed round does not spoil the figure. The compress mode prints its
// figures only if the decompressed pixels equal the source. The convert mode times nothing: it
// turns one raw frame on disk into another. Modes return 0 or 1, and main returns 2 when no mode
// matches.
double Seconds()
{
    // A steady clock is not moved by system time changes. Its zero point is arbitrary, so only
    // differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A frame that looks like a camera picture: smooth shading, a few hard edges and sensor noise.
void CameraLike(uint8_t *p, uint32_t w, uint32_t h, uint32_t seed)
{
    // The same seed gives the same frame in one build; the normal distribution's algorithm is left
    // to the standard library, so pixels may differ between libraries.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Without noise this runs from about -20 to 198: 60, plus or minus 80, plus a ramp
            // reaching 57.6 at x = 1919.
            double v = 60 + 80 * std::sin(x * 0.004) * std::cos(y * 0.006) + 0.03 * x;
            // Integer division makes 160x120 tiles. Tile (2, 3) sums to 5 and is brightened by 50,
            // tile (2, 2) is not.
            if ((x / 160 + y / 120) % 5 == 0) v += 50;
            // A disc of radius 200 replaces the shading. The double constants matter: x is
            // unsigned, so x - 900 in integers would wrap left of the centre.
            if ((x - 900.0) * (x - 900.0) + (y - 500.0) * (y - 500.0) < 200.0 * 200.0) v = 210 - 0.1 * y;
            v += noise(rng);
            // Clamp before the cast, because converting an out-of-range double to uint8_t is
            // undefined.
            p[size_t(y) * w + x] = uint8_t(std::min(255.0, std::max(0.0, v)));
        }
}

int Demosaic(int threads, int frames, bool simple)
{
    const uint32_t W = 1920, H = 1080;
    TqBuffer src, dst;
    src.GetImage()->Alloc(W, H, TqPixelBayerRG8);
    std::mt19937 rng(1);
    // BayerRG8 takes one byte per pixel, so W * H bytes fill the image. The cast keeps the low 8
    // bits of each random number.
    for (uint32_t i = 0; i < W * H; ++i) src.GetDataPointer()[i] = uint8_t(rng());
    dst.GetImage()->Alloc(W, H, TqPixelRGB8);
    // Built once, outside the timed loops, so its construction is not counted.
    TqBufferConverter conv(threads);
    if (simple) conv.SetBayerFilter(TqBayerFilterSimple);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        double t0 = Seconds();
        for (int i = 0; i < frames; ++i)
            if (!conv.Convert(&src, &dst).IsOK()) { std::puts("conversion failed"); return 1; }
        // Each round yields a mean per frame, and the smallest of the five means is kept.
        best = std::min(best, (Seconds() - t0) / frames);
    }
    // best is in seconds: 0.001 prints as ms=1.000 and, for 2,073,600 pixels, gpix_s=2.07.
    std::printf("ours %s threads=%d ms=%.3f gpix_s=%.2f\n", simple ? "simple" : "bilinear", threads,
                best * 1e3, W * H / best / 1e9);
    return 0;
}

// Single-thread throughput of the conversions users meet most.
int Pairs(int threads)
{
    const uint32_t W = 1920, H = 1080;
    struct Pair { const char *name; TqPixelType from, to; bool simple; };
    const Pair pairs[] = {
        {"BayerRG8 -> RGB8 (3x3)", TqPixelBayerRG8, TqPixelRGB8, false},
        {"BayerRG8 -> RGB8 (simple)", TqPixelBayerRG8, TqPixelRGB8, true},
        {"BayerRG8 -> BGRa8 (3x3)", TqPixelBayerRG8, TqPixelBGRa8, false},
        {"BayerRG8 -> Mono8 (3x3)", TqPixelBayerRG8, TqPixelMono8, false},
        {"BayerGB12 -> RGB8 (3x3)", TqPixelBayerGB12, TqPixelRGB8, false},
        {"BayerGB12p -> RGB16 (3x3)", TqPixelBayerGB12p, TqPixelRGB16, false},
        {"Mono8 -> RGB8", TqPixelMono8, TqPixelRGB8, false},
        {"Mono12 -> Mono8", TqPixelMono12, TqPixelMono8, false},
        {"Mono12p -> Mono8", TqPixelMono12p, TqPixelMono8, false},
        {"Mono16 -> Mono8", TqPixelMono16, TqPixelMono8, false},
        {"RGB8 -> BGR8", TqPixelRGB8, TqPixelBGR8, false},
        {"RGB8 -> Mono8", TqPixelRGB8, TqPixelMono8, false},
        {"YUV422_8_UYVY -> RGB8", TqPixelYUV422_8_UYVY, TqPixelRGB8, false},
        {"YUV411_8_UYYVYY -> BGR8", TqPixelYUV411_8_UYYVYY, TqPixelBGR8, false},
        {"Mono8 -> Mono8 (copy)", TqPixelMono8, TqPixelMono8, false},
    };
    // One converter serves all rows, so a setting made for one row would carry over to the next.
    TqBufferConverter conv(threads);
    for (const Pair &p : pairs) {
        TqBuffer src, dst;
        src.GetImage()->Alloc(W, H, p.from);
        std::mt19937 rng(2);
        // The loop runs over the image size in bytes, not W * H, because the formats differ in
        // bytes per pixel.
        for (uint32_t i = 0; i < src.GetImage()->GetImageSize(); ++i) src.GetDataPointer()[i] = uint8_t(rng());
        dst.GetImage()->Alloc(W, H, p.to);
        // Set for every row, so a simple row does not change the filter of the rows after it.
        conv.SetBayerFilter(p.simple ? TqBayerFilterSimple : TqBayerFilter3X3);
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            double t0 = Seconds();
            for (int i = 0; i < 10; ++i)
                if (!conv.Convert(&src, &dst).IsOK()) { std::printf("%s failed\n", p.name); return 1; }
            best = std::min(best, (Seconds() - t0) / 10);
        }
        std::printf("%-28s threads=%d ms=%7.3f mpix_s=%6.0f\n", p.name, threads, best * 1e3, W * H / best / 1e6);
    }
    return 0;
}

int ConvertFile(const char *in, uint32_t W, uint32_t H, const char *out)
{
    TqBuffer src, dst;
    src.GetImage()->Alloc(W, H, TqPixelBayerRG8);
    FILE *f = std::fopen(in, "rb");
    // The input has no header. A file shorter than W * H bytes is a failure; bytes beyond that are
    // not read.
    if (!f || std::fread(src.GetDataPointer(), 1, size_t(W) * H, f) != size_t(W) * H) return 1;
    std::fclose(f);
    dst.GetImage()->Alloc(W, H, TqPixelRGB8);
    TqBufferConverter conv(1);
    if (!conv.Convert(&src, &dst).IsOK()) return 1;
    f = std::fopen(out, "wb");
    std::fwrite(dst.GetDataPointer(), 1, size_t(W) * H * 3, f);
    std::fclose(f);
    return 0;
}

int Compress(const char *path, int threads)
{
    const uint32_t W = 1920, H = 1080;
    TqBuffer src, packed, out;
    src.GetImage()->Alloc(W, H, TqPixelMono8);
    CameraLike(src.GetDataPointer(), W, H, 7);
    FILE *f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fwrite(src.GetDataPointer(), 1, size_t(W) * H, f);
    std::fclose(f);
    TqCompressionFilter comp;
    TqDecompressionFilter dec;
    // Zero, which main passes when the argument is absent, leaves the filter's own thread count in
    // place.
    if (threads > 0) dec.SetThreadCount(uint32_t(threads));
    double bc = 1e9, bd = 1e9;
    for (int round = 0; round < 7; ++round) {
        double t0 = Seconds();
        if (!comp.Execute(&src, &packed).IsOK()) return 1;
        double t1 = Seconds();
        if (!dec.Execute(&packed, &out).IsOK()) return 1;
        double t2 = Seconds();
        // The two minimums are kept apart, so they may come from different rounds.
        bc = std::min(bc, t1 - t0);
        bd = std::min(bd, t2 - t1);
    }
    // Checks the output of the last round, outside the timed section.
    if (std::memcmp(out.GetDataPointer(), src.GetDataPointer(), size_t(W) * H) != 0) {
        std::puts("round trip differs");
        return 1;
    }
    const double raw = double(W) * H;
    // Both rates are relative to the raw size, in units of 1e6 bytes. A frame packed to 1,036,800
    // bytes gives ratio=2.000.
    std::printf("ours krv1 ratio=%.3f compress_mb_s=%.0f decompress_mb_s=%.0f decompress_threads=%u\n",
                raw / packed.GetDravonCompressed()->mCompressedSize, raw / bc / 1e6, raw / bd / 1e6,
                dec.GetThreadCount());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    // The word simple counts only as the fourth argument, so FRAMES must be given with it.
    if (mode == "demosaic" && argc > 2)
        return Demosaic(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 50,
                        argc > 4 && std::string(argv[4]) == "simple");
    if (mode == "pairs") return Pairs(argc > 2 ? std::atoi(argv[2]) : 1);
    if (mode == "convert" && argc > 5)
        return ConvertFile(argv[2], uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])), argv[5]);
    if (mode == "compress" && argc > 2) return Compress(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
    std::fprintf(stderr, "usage: bench_convert demosaic THREADS [FRAMES] [simple] | convert IN W H OUT | compress RAWFILE [THREADS]\n");
    return 2;
}
