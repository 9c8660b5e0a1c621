/*
 * Packs an image buffer into a self-contained compressed stream and restores it byte for byte.
 * Compress cuts the rows into stripes, replaces samples with differences to earlier ones, and
 * compresses each stripe as its own zstd frame; a table after the header holds each stripe's sizes
 * and checksum, and metadata chunks may follow the last frame. Reading takes two steps:
 * Krv1ParseHeader checks the header, table and chunk section and fills a Krv1Header, which
 * Krv1Decompress then needs together with the same bytes. Both sides derive stripe bounds and
 * predictor from the same helpers, so changing one of those changes the format. The two refresh
 * functions recompute checksums after a stream was edited in place.
 */
#include "Krv1.h"

#include "PixelFormats.h"
#include "TqBase.h"
#include "TqChunkLayout.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace tq_apputils {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'R', 'V', '1'};
// Each entry is 4 bytes of compressed size, 4 of raw size and 8 of checksum; the table starts
// right after the fixed header.
constexpr size_t kTableEntry = 16;       // compressed size, raw size, checksum
constexpr uint32_t kMaxStripes = 1024;
constexpr uint64_t kStripeTarget = 128 * 1024;

// These values are stored in header byte 60, so renumbering them would make existing streams
// unreadable.
enum Predictor : uint8_t { kNone = 0, kDelta8 = 1, kDelta16 = 2 };

// The Put and Get helpers store integers little-endian byte by byte, so fields need no alignment
// and do not depend on the host's byte order.
void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t *p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p) { uint32_t v = 0; for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i); return v; }
uint64_t Get64(const uint8_t *p) { uint64_t v = 0; for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i); return v; }
// Used on chunk tags, whose ID and length are big-endian, unlike the rest of the stream.
uint32_t GetBE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A fast 64-bit checksum over four independent lanes (corruption detection, not security).
uint64_t Checksum(const uint8_t *p, uint64_t n)
{
    constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
    // The length seeds the fourth lane, so inputs of different lengths start from different states
    // even if their bytes are all zero.
    uint64_t h[4] = {k1, k2, k1 ^ k2, n * k1};
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; ++l) {
            uint64_t w;
            // memcpy permits a load from any address; stripe data and chunk sections have no
            // alignment guarantee.
            std::memcpy(&w, p + i + 8 * l, 8);
            h[l] = ((h[l] ^ w) * k2);
            h[l] = (h[l] << 31) | (h[l] >> 33);
        }
    uint64_t r = h[0] ^ (h[1] * 3) ^ (h[2] * 5) ^ (h[3] * 7);
    // The up to 31 bytes left after the last full block are mixed in one at a time.
    for (; i < n; ++i) r = (r ^ p[i]) * k1;
    r ^= r >> 29; r *= k2; r ^= r >> 32;
    return r;
}

// Sample step of the predictor: the distance to the previous sample of the same colour.
void ChoosePredictor(int32_t aType, uint64_t aLineBytes, uint8_t &aPredictor, uint8_t &aStep)
{
    // The parser runs this again and rejects a stream whose stored predictor or step differs, so a
    // changed choice here makes existing streams of that pixel type fail. Known formats that are
    // neither U8 nor U16 get no predictor.
    Format f = LookupSource(aType);
    aPredictor = kNone; aStep = 1;
    if (f.valid() && f.pack == Pack::U8) {
        aPredictor = kDelta8;
        // In a Bayer row the colours alternate, so the nearest sample of the same colour is two
        // positions back.
        if (f.kind == Kind::Bayer) aStep = 2;
        else if (f.kind == Kind::Rgb) aStep = f.channels;
        else if (f.kind != Kind::Mono) aStep = f.groupBytes;
    } else if (f.valid() && f.pack == Pack::U16 && aLineBytes % 2 == 0) {
        // The even line length is required because this predictor splits the line into two equal
        // byte planes. The step counts samples here, whereas for kDelta8 it counts bytes.
        aPredictor = kDelta16;
        aStep = f.kind == Kind::Bayer ? 2 : (f.kind == Kind::Rgb ? f.channels : 1);
    } else if (!f.valid()) {
        // Types the lookup does not know still get a byte delta if a pixel is 1 to 8 whole bytes;
        // a 32-bit pixel, for instance, is compared with the bytes 4 positions earlier.
        uint32_t bits = BitsPerPixel(aType);
        if (bits >= 8 && bits % 8 == 0 && bits <= 64) {
            aPredictor = kDelta8;
            aStep = static_cast<uint8_t>(bits / 8);
        }
    }
}

void PredictLine(uint8_t aPredictor, uint8_t aStep, const uint8_t *in, uint64_t n, uint8_t *out)
{
    // The first aStep samples have no predecessor and are stored as they are. Differences wrap
    // modulo 256: with step 1 the bytes 10 12 15 3 become 10 2 3 244, and adding them up modulo
    // 256 gives the input back.
    if (aPredictor == kDelta8) {
        uint64_t s = std::min<uint64_t>(aStep, n);
        for (uint64_t i = 0; i < s; ++i) out[i] = in[i];
        for (uint64_t i = s; i < n; ++i) out[i] = uint8_t(in[i] - in[i - s]);
    } else if (aPredictor == kDelta16) {
        // Low bytes of all differences go to the first half of the line and high bytes to the
        // second, which groups the mostly small high bytes for zstd. With step 1 the samples
        // 0x0102 0x0105 give differences 0x0102 0x0003, stored as 02 03 01 00.
        const uint64_t m = n / 2;
        uint8_t *lo = out, *hi = out + m;
        for (uint64_t i = 0; i < m; ++i) {
            uint16_t v = uint16_t(in[2 * i] | (in[2 * i + 1] << 8));
            uint16_t p = i >= aStep ? uint16_t(in[2 * (i - aStep)] | (in[2 * (i - aStep) + 1] << 8)) : 0;
            uint16_t d = uint16_t(v - p);
            lo[i] = uint8_t(d); hi[i] = uint8_t(d >> 8);
        }
    } else {
        std::memcpy(out, in, n);
    }
}

// Running sums with the carries kept in registers (one per interleaved sample).
template <class T, unsigned S>
void PrefixSums(T *v, uint64_t n)
{
    // The first S values are already final, so they only seed the accumulators; a line shorter
    // than S is left unchanged. With S = 1, the values 10 2 3 0 become 10 12 15 15.
    T acc[S];
    for (unsigned k = 0; k < S; ++k) acc[k] = k < n ? v[k] : T(0);
    uint64_t i = S;
    for (; i + S <= n; i += S)
        for (unsigned k = 0; k < S; ++k) {
            acc[k] = T(acc[k] + v[i + k]);
            v[i + k] = acc[k];
        }
    // The main loop stops at a multiple of S, so the tail starts again at accumulator 0 and ends
    // before k can reach S.
    for (unsigned k = 0; i < n; ++i, ++k) {
        acc[k] = T(acc[k] + v[i]);
        v[i] = acc[k];
    }
}

template <class T>
void PrefixSumsStep(T *v, uint64_t n, unsigned step)
{
    // The common steps get a loop with a compile-time stride; the default gives the same result by
    // reading the value already restored step positions earlier.
    switch (step) {
    case 1: PrefixSums<T, 1>(v, n); break;
    case 2: PrefixSums<T, 2>(v, n); break;
    case 3: PrefixSums<T, 3>(v, n); break;
    case 4: PrefixSums<T, 4>(v, n); break;
    default:
        for (uint64_t i = step; i < n; ++i) v[i] = T(v[i] + v[i - step]);
        break;
    }
}

void UnpredictLine(uint8_t aPredictor, uint8_t aStep, uint8_t *b, uint64_t n, uint16_t *tmp)
{
    // Exact inverse of PredictLine, working in place on b. kNone leaves the line as it is.
    if (aPredictor == kDelta8) {
        PrefixSumsStep<uint8_t>(b, n, aStep);
    } else if (aPredictor == kDelta16) {
        const uint64_t m = n / 2;
        const uint8_t *lo = b, *hi = b + m;
        // The two planes are joined in tmp first, since writing interleaved samples straight into
        // b would overwrite plane bytes not yet read. tmp must hold n / 2 values and is not
        // touched for other predictors.
        for (uint64_t i = 0; i < m; ++i) tmp[i] = uint16_t(lo[i] | (hi[i] << 8));
        PrefixSumsStep<uint16_t>(tmp, m, aStep);
        for (uint64_t i = 0; i < m; ++i) {
            b[2 * i] = uint8_t(tmp[i]);
            b[2 * i + 1] = uint8_t(tmp[i] >> 8);
        }
    }
}

// Rows [first, end) of stripe i out of s over h rows.
inline uint32_t StripeRow(uint32_t i, uint32_t s, uint32_t h)
{
    // The 64-bit product avoids overflow, and i == s yields exactly h, so the stripes cover all
    // rows without gap or overlap. For 1080 rows in 16 stripes the bounds start 0, 67, 135, so
    // stripe sizes may differ by one row.
    return static_cast<uint32_t>(uint64_t(i) * h / s);
}

uint64_t StripeRawBytes(const Krv1Header &hd, uint32_t i)
{
    const auto &im = hd.image;
    uint64_t rows = StripeRow(i + 1, hd.stripes, im.height) - StripeRow(i, hd.stripes, im.height);
    uint64_t n = rows * hd.stride;
    // The padding after the last row belongs to the last stripe, which makes the raw sizes add up
    // to imageBytes.
    if (i + 1 == hd.stripes) n += im.paddingY;
    return n;
}

// Ties a decompression context to the lifetime of its thread, so it is freed when the thread ends.
struct DCtxHolder {
    ZSTD_DCtx *ctx = nullptr;
    ~DCtxHolder() { if (ctx) ZSTD_freeDCtx(ctx); }
};

// Returns one context per thread, reused across stripes and calls, so parallel stripes never share
// one. If creation fails the result is null and the next call on that thread tries again.
ZSTD_DCtx *ThreadDCtx()
{
    thread_local DCtxHolder holder;
    if (!holder.ctx) holder.ctx = ZSTD_createDCtx();
    return holder.ctx;
}

} // namespace

// A failed creation leaves mContext null, which Compress reports as TQ_NOT_ENOUGH_MEMORY. The
// context and mScratch are reused by every Compress call, so one encoder must not run on two
// threads at the same time.
Krv1Encoder::Krv1Encoder() : mContext(ZSTD_createCCtx()) {}
Krv1Encoder::~Krv1Encoder() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(mContext)); }

uint32_t Krv1Encoder::Compress(const Krv1Image &aImage, const uint8_t *aData, uint64_t aBytes,
                               std::vector<uint8_t> &aOut, const Krv1Chunks *aChunks, int aLevel)
{
    ZSTD_CCtx *cctx = static_cast<ZSTD_CCtx *>(mContext);
    if (!cctx) return TQ_NOT_ENOUGH_MEMORY;
    const uint32_t bits = BitsPerPixel(aImage.pixelType);
    if (!aData || aImage.width == 0 || aImage.height == 0 || bits == 0) return TQ_INVALID_PARAMETER;
    const uint64_t line = LineBytes(aImage.width, bits);
    const uint64_t stride = line + aImage.paddingX;
    uint64_t imageBytes = 0;
    // The header stores the image size in 32 bits, hence the upper limit; aData may be larger than
    // the image, and the excess is ignored.
    if (!MulAdd(stride, aImage.height, aImage.paddingY, imageBytes) || imageBytes > aBytes ||
        imageBytes > UINT32_MAX)
        return TQ_INVALID_PARAMETER;

    Krv1Header hd;
    hd.image = aImage;
    hd.imageBytes = static_cast<uint32_t>(imageBytes);
    hd.stride = static_cast<uint32_t>(stride);
    // Rounds up to stripes of about 128 KiB, then limits the count to the rows available, so that
    // no stripe is empty. A 1920 x 1080 image with 8 bits per pixel and no padding has 2073600
    // bytes, which gives 16 stripes.
    uint64_t s = (imageBytes + kStripeTarget - 1) / kStripeTarget;
    hd.stripes = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>({s, aImage.height, kMaxStripes})));
    uint8_t predictor, step;
    ChoosePredictor(aImage.pixelType, line, predictor, step);

    // Reserves the worst case for all frames up front, so aOut does not move while out and table
    // point into it.
    uint64_t bound = kKrv1HeaderBytes + kTableEntry * hd.stripes;
    uint64_t maxRaw = 0;
    for (uint32_t i = 0; i < hd.stripes; ++i) {
        uint64_t raw = StripeRawBytes(hd, i);
        maxRaw = std::max(maxRaw, raw);
        bound += ZSTD_compressBound(raw);
    }
    try {
        aOut.resize(bound);
        if (mScratch.size() < maxRaw) mScratch.resize(maxRaw);
    } catch (const std::bad_alloc &) {
        return TQ_NOT_ENOUGH_MEMORY;
    }

    // The context is reused, so settings and any unfinished frame from an earlier call are dropped
    // first.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, aLevel);
    // The decoder compares the content size in each frame with the table and rejects a frame
    // without it.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    // The table already carries a checksum for each stripe, so zstd's own would be redundant.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);

    uint8_t *out = aOut.data();
    uint8_t *table = out + kKrv1HeaderBytes;
    uint64_t pos = kKrv1HeaderBytes + kTableEntry * hd.stripes;
    for (uint32_t i = 0; i < hd.stripes; ++i) {
        uint32_t r0 = StripeRow(i, hd.stripes, aImage.height), r1 = StripeRow(i + 1, hd.stripes, aImage.height);
        uint8_t *raw = mScratch.data();
        uint64_t n = 0;
        for (uint32_t r = r0; r < r1; ++r) {
            const uint8_t *src = aData + uint64_t(r) * stride;
            PredictLine(predictor, step, src, line, raw + n);
            // Line padding is copied unpredicted, since it holds no samples; the decoder likewise
            // restores only the first line bytes of each row.
            std::memcpy(raw + n + line, src + line, aImage.paddingX);
            n += stride;
        }
        if (i + 1 == hd.stripes) {
            std::memcpy(raw + n, aData + uint64_t(aImage.height) * stride, aImage.paddingY);
            n += aImage.paddingY;
        }
        size_t c = ZSTD_compress2(cctx, out + pos, aOut.size() - pos, raw, n);
        if (ZSTD_isError(c)) return TQ_GENERIC_ERROR;
        Put32(table + kTableEntry * i, static_cast<uint32_t>(c));
        Put32(table + kTableEntry * i + 4, static_cast<uint32_t>(n));
        // The checksum covers the predicted bytes, not the original pixels, so the decoder has to
        // verify it before undoing the prediction.
        Put64(table + kTableEntry * i + 8, Checksum(raw, n));
        pos += c;
    }
    aOut.resize(pos);

    // A missing or empty chunk list produces a version 1 stream with no chunk section at all.
    const bool chunks = aChunks && !aChunks->chunks.empty();
    uint64_t section = 0;
    if (chunks) {
        uint64_t bytes = 0;
        for (const Krv1Chunk &k : aChunks->chunks) {
            if (!k.data && k.length > 0) return TQ_INVALID_PARAMETER;
            bytes += uint64_t(k.length) + TQ_CHUNK_TAG_SIZE;
        }
        section = kKrv1ChunkDescriptorBytes + TQ_CHUNK_TAG_SIZE + bytes;
        // The section size and the offset in the main tag are 32-bit fields, so the whole stream
        // has to fit in 32 bits once chunks are present.
        if (aChunks->chunks.size() > kKrv1MaxChunks || pos + section > UINT32_MAX) return TQ_INVALID_PARAMETER;
        try {
            // Growing may move the buffer, so out and table are not used past this point and later
            // code fetches aOut.data() again.
            aOut.resize(pos + section);
        } catch (const std::bad_alloc &) {
            return TQ_NOT_ENOUGH_MEMORY;
        }
        // Descriptor: checksum, layout ID, count; then the main tag and the chunks verbatim.
        uint8_t *d = aOut.data() + pos;
        Put32(d + 8, aChunks->layoutID);
        Put32(d + 12, static_cast<uint32_t>(aChunks->chunks.size()));
        uint8_t *at = d + kKrv1ChunkDescriptorBytes;
        // Tags follow the data they describe. This one, with ID 0, declares everything from the
        // stream start to the end of the descriptor as the first chunk, so the stream can be
        // walked backwards from its end by tags.
        TqWriteChunkTag(at, 0, static_cast<uint32_t>(pos + kKrv1ChunkDescriptorBytes));
        at += TQ_CHUNK_TAG_SIZE;
        for (const Krv1Chunk &k : aChunks->chunks) {
            if (k.length > 0) std::memcpy(at, k.data, k.length);
            TqWriteChunkTag(at + k.length, k.id, k.length);
            at += uint64_t(k.length) + TQ_CHUNK_TAG_SIZE;
        }
        // Written last because it covers everything in the section after its own 8 bytes.
        Put64(d, Checksum(d + 8, section - 8));
    }

    uint8_t *h = aOut.data();
    // The header is filled in last, when the section size is known. Clearing it leaves bytes 62 to
    // 67 zero in a version 1 stream.
    std::memset(h, 0, kKrv1HeaderBytes);
    std::memcpy(h, kMagic, 4);
    Put16(h + 4, chunks ? kKrv1VersionChunks : kKrv1Version);
    Put16(h + 6, 0);
    Put32(h + 8, static_cast<uint32_t>(aImage.pixelType));
    Put32(h + 12, aImage.width);
    Put32(h + 16, aImage.height);
    Put32(h + 20, aImage.offsetX);
    Put32(h + 24, aImage.offsetY);
    Put16(h + 28, aImage.paddingX);
    Put16(h + 30, aImage.paddingY);
    Put64(h + 32, aImage.blockID);
    Put64(h + 40, aImage.timestamp);
    Put32(h + 48, hd.imageBytes);
    Put32(h + 52, hd.stride);
    Put32(h + 56, hd.stripes);
    h[60] = predictor;
    h[61] = step;
    if (chunks) {
        Put16(h + 62, kKrv1FlagChunks);
        Put32(h + 64, static_cast<uint32_t>(section));
    }
    // The header checksum also covers the stripe table.
    Put32(h + 68, static_cast<uint32_t>(Checksum(h, 68) ^ Checksum(h + kKrv1HeaderBytes, kTableEntry * hd.stripes)));
    return TQ_OK;
}

bool Krv1RefreshHeaderChecksum(uint8_t *p, uint64_t aSize)
{
    // Needed after any edit to the first 68 bytes or the table, because Krv1ParseHeader compares
    // this sum before it reads other fields. Only the size and stripe count are checked here, not
    // the magic or version.
    if (!p || aSize < kKrv1HeaderBytes) return false;
    uint64_t stripes = Get32(p + 56);
    if (stripes > kMaxStripes || kKrv1HeaderBytes + kTableEntry * stripes > aSize) return false;
    Put32(p + 68, static_cast<uint32_t>(Checksum(p, 68) ^ Checksum(p + kKrv1HeaderBytes, kTableEntry * stripes)));
    return true;
}

bool Krv1RefreshChunkChecksum(uint8_t *p, uint64_t aSize)
{
    if (!p || aSize < kKrv1HeaderBytes || Get16(p + 4) != kKrv1VersionChunks || !(Get16(p + 62) & kKrv1FlagChunks))
        return false;
    uint64_t stripes = Get32(p + 56);
    uint64_t at = kKrv1HeaderBytes + kTableEntry * stripes;
    if (stripes > kMaxStripes || at > aSize) return false;
    // The section has no stored offset; it begins where the compressed frames end, so their sizes
    // are added up to find it.
    for (uint64_t i = 0; i < stripes; ++i) at += Get32(p + kKrv1HeaderBytes + kTableEntry * i);
    const uint64_t section = Get32(p + 64);
    // Subtracting only after at <= aSize is known keeps the comparison from wrapping, and the
    // minimum length keeps section - 8 from going below zero.
    if (section < kKrv1ChunkDescriptorBytes || at > aSize || section > aSize - at) return false;
    // This sum lies outside the range of the header checksum, so an edit to chunk contents alone
    // needs no header refresh.
    Put64(p + at, Checksum(p + at + 8, section - 8));
    return true;
}

uint32_t Krv1ParseHeader(const uint8_t *p, uint64_t aSize, Krv1Header &hd)
{
    // hd is cleared first but may be partly filled on failure, so its fields are meaningful only
    // after TQ_OK. A short buffer or wrong magic gives TQ_NOT_SUPPORTED, while damage to a
    // recognised stream gives TQ_CORRUPTED_DATA.
    hd = Krv1Header();
    if (!p || aSize < kKrv1HeaderBytes || std::memcmp(p, kMagic, 4) != 0) return TQ_NOT_SUPPORTED;
    // The stripe count is bounded before the checksum is tested, because it decides how many table
    // bytes the checksum reads.
    uint32_t stripes = Get32(p + 56);
    if (stripes == 0 || stripes > kMaxStripes) return TQ_CORRUPTED_DATA;
    uint64_t tableEnd = kKrv1HeaderBytes + kTableEntry * uint64_t(stripes);
    if (tableEnd > aSize) return TQ_CORRUPTED_DATA;
    if (Get32(p + 68) != static_cast<uint32_t>(Checksum(p, 68) ^ Checksum(p + kKrv1HeaderBytes, kTableEntry * stripes)))
        return TQ_CORRUPTED_DATA;
    hd.version = Get16(p + 4);
    hd.encoding = static_cast<int16_t>(Get16(p + 6));
    if ((hd.version != kKrv1Version && hd.version != kKrv1VersionChunks) || hd.encoding != 0) return TQ_NOT_SUPPORTED;
    if (hd.version == kKrv1VersionChunks) {
        // Version 1 never looked at these bytes; version 2 knows one flag and nothing else.
        hd.flags = Get16(p + 62);
        if (hd.flags & ~kKrv1FlagChunks) return TQ_NOT_SUPPORTED;
        hd.chunkSectionBytes = Get32(p + 64);
        // With the flag set, the section must at least hold the descriptor and the main tag;
        // without it, the size must be zero.
        const uint64_t least = (hd.flags & kKrv1FlagChunks) ? kKrv1ChunkDescriptorBytes + TQ_CHUNK_TAG_SIZE : 0;
        if (hd.chunkSectionBytes < least || (least == 0 && hd.chunkSectionBytes != 0)) return TQ_CORRUPTED_DATA;
    }
    auto &im = hd.image;
    im.pixelType = static_cast<int32_t>(Get32(p + 8));
    im.width = Get32(p + 12);
    im.height = Get32(p + 16);
    im.offsetX = Get32(p + 20);
    im.offsetY = Get32(p + 24);
    im.paddingX = Get16(p + 28);
    im.paddingY = Get16(p + 30);
    im.blockID = Get64(p + 32);
    im.timestamp = Get64(p + 40);
    hd.imageBytes = Get32(p + 48);
    hd.stride = Get32(p + 52);
    hd.stripes = stripes;
    hd.predictor = p[60];
    const uint8_t step = p[61];
    const uint32_t bits = BitsPerPixel(im.pixelType);
    if (im.width == 0 || im.height == 0 || bits == 0 || stripes > im.height) return TQ_CORRUPTED_DATA;
    const uint64_t line = LineBytes(im.width, bits);
    // Stride, image size, predictor and step are all recomputed and compared, so later code can
    // use the stored values for offsets without checking them again.
    if (hd.stride != line + im.paddingX) return TQ_CORRUPTED_DATA;
    if (uint64_t(hd.stride) * im.height + im.paddingY != hd.imageBytes) return TQ_CORRUPTED_DATA;
    uint8_t wantPredictor, wantStep;
    ChoosePredictor(im.pixelType, line, wantPredictor, wantStep);
    if (hd.predictor != wantPredictor || step != wantStep) return TQ_CORRUPTED_DATA;
    uint64_t total = tableEnd;
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint8_t *e = p + kKrv1HeaderBytes + kTableEntry * i;
        // Raw sizes must match the computed stripe layout exactly, since Krv1Decompress places its
        // output by that layout.
        if (Get32(e + 4) != StripeRawBytes(hd, i)) return TQ_CORRUPTED_DATA;
        total += Get32(e);
    }
    // Bytes after the stream are accepted; totalBytes tells the caller where it ends.
    if (total > aSize) return TQ_CORRUPTED_DATA;
    if (hd.chunkSectionBytes > 0) {
        const uint64_t section = hd.chunkSectionBytes;
        if (section > aSize - total) return TQ_CORRUPTED_DATA;
        const uint8_t *d = p + total;
        if (Get64(d) != Checksum(d + 8, section - 8)) return TQ_CORRUPTED_DATA;
        hd.chunkLayoutID = Get32(d + 8);
        hd.chunkCount = Get32(d + 12);
        const uint8_t *tag = d + kKrv1ChunkDescriptorBytes;
        // The main tag must carry ID 0 and the length from the stream start to the end of the
        // descriptor, exactly as Compress writes it.
        if (hd.chunkCount > kKrv1MaxChunks || GetBE32(tag) != 0 || GetBE32(tag + 4) != total + kKrv1ChunkDescriptorBytes)
            return TQ_CORRUPTED_DATA;
        hd.chunkOffset = total + kKrv1ChunkDescriptorBytes + TQ_CHUNK_TAG_SIZE;
        hd.chunkBytes = static_cast<uint32_t>(section - kKrv1ChunkDescriptorBytes - TQ_CHUNK_TAG_SIZE);
        // The chunks must be exactly the count the descriptor gives, filling the section.
        std::vector<TqChunkEntry> entries;
        try {
            if (!TqParseChunks(p + hd.chunkOffset, hd.chunkBytes, false, entries, nullptr, kKrv1MaxChunks) ||
                entries.size() != hd.chunkCount)
                return TQ_CORRUPTED_DATA;
        } catch (const std::bad_alloc &) {
            return TQ_NOT_ENOUGH_MEMORY;
        }
        total += section;
    }
    hd.totalBytes = total;
    return TQ_OK;
}

uint32_t Krv1Decompress(const uint8_t *p, uint64_t aSize, const Krv1Header &hd, uint8_t *aOut,
                        uint64_t aOutSize, WorkerPool *aPool)
{
    // hd must come from a successful Krv1ParseHeader on the same bytes, because the table and the
    // step are read from p again.
    if (!p || !aOut || aOutSize < hd.imageBytes || hd.totalBytes > aSize || hd.stripes == 0)
        return TQ_INVALID_PARAMETER;
    // Offsets of every stripe, from the (already checked) table.
    std::vector<uint64_t> at(hd.stripes + 1);
    std::vector<uint64_t> outAt(hd.stripes + 1);
    at[0] = kKrv1HeaderBytes + kTableEntry * uint64_t(hd.stripes);
    outAt[0] = 0;
    for (uint32_t i = 0; i < hd.stripes; ++i) {
        at[i + 1] = at[i] + Get32(p + kKrv1HeaderBytes + kTableEntry * i);
        outAt[i + 1] = outAt[i] + StripeRawBytes(hd, i);
    }
    const uint32_t bits = BitsPerPixel(hd.image.pixelType);
    const uint64_t line = LineBytes(hd.image.width, bits);
    const uint8_t step = p[61];
    // Stripes may finish on different threads. A failure does not stop the others, the last code
    // stored is the one returned, and aOut may then be partly written.
    std::atomic<uint32_t> failure{TQ_OK};
    auto one = [&](unsigned i) {
        const uint8_t *e = p + kKrv1HeaderBytes + kTableEntry * i;
        const uint64_t raw = Get32(e + 4);
        const uint64_t comp = at[i + 1] - at[i];
        uint8_t *dst = aOut + outAt[i];
        ZSTD_DCtx *dctx = ThreadDCtx();
        if (!dctx) { failure = TQ_NOT_ENOUGH_MEMORY; return; }
        // For an unknown size or a bad frame zstd returns values near the top of the 64-bit range,
        // which can never equal the 32-bit raw size.
        unsigned long long content = ZSTD_getFrameContentSize(p + at[i], comp);
        if (content != raw) { failure = TQ_CORRUPTED_DATA; return; }
        size_t n = ZSTD_decompressDCtx(dctx, dst, raw, p + at[i], comp);
        if (ZSTD_isError(n) || n != raw || Checksum(dst, raw) != Get64(e + 8)) {
            failure = TQ_CORRUPTED_DATA;
            return;
        }
        if (hd.predictor != kNone) {
            std::vector<uint16_t> tmp;
            try {
                // Only kDelta16 needs the buffer, one line of samples long; it is local to the
                // stripe, so threads do not share it.
                tmp.resize(hd.predictor == kDelta16 ? line / 2 : 0);
            } catch (const std::bad_alloc &) {
                failure = TQ_NOT_ENOUGH_MEMORY;
                return;
            }
            uint32_t rows = StripeRow(i + 1, hd.stripes, hd.image.height) - StripeRow(i, hd.stripes, hd.image.height);
            for (uint32_t r = 0; r < rows; ++r)
                UnpredictLine(hd.predictor, step, dst + uint64_t(r) * hd.stride, line, tmp.data());
        }
    };
    // Each stripe writes its own range of aOut, so order does not matter. The lambda refers to
    // locals of this function, so all stripes must be done before the result is read; without a
    // pool they run one after another on the calling thread.
    if (aPool) aPool->ParallelFor(hd.stripes, one);
    else for (uint32_t i = 0; i < hd.stripes; ++i) one(i);
    return failure.load();
}

} // namespace tq_apputils
