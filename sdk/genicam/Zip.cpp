// Unpacks the one XML file of a zip archive (stored or deflated), checking every offset and
// size against the archive's bounds.
#include "NodeMap.h"

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace TqGenImpl
{

namespace
{

// 64 MiB, or 67108864 bytes. It is compared with the size the directory declares before the output
// is allocated, so a tiny archive claiming nearly 4 GiB costs no memory.
const size_t kMaxUnpacked = 64u << 20;

// Bytes are combined one by one, so neither alignment nor the host's byte order matters. Neither
// helper checks bounds: the caller must have 2 or 4 bytes left. For example, 50 4B 01 02 reads as
// 0x02014b50.
uint32_t U16(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t U32(const uint8_t *p) { return U16(p) | (U16(p + 2) << 16); }

// Filled from the central directory rather than the local header, whose sizes and CRC may be zero
// when the archive was written as a stream.
struct Entry
{
    uint32_t mMethod, mCompressed, mUncompressed, mCrc, mLocalOffset;
    std::string mName;
};

bool EndsWithXml(const std::string &aName)
{
    if (aName.size() < 4)
        return false;
    std::string t = aName.substr(aName.size() - 4);
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == ".xml";
}

} // namespace

// On success aOut holds exactly the unpacked entry. A failure sets aError, and once the output has
// been sized aOut may hold zeros or partial data, so callers must use it only after true.
bool Unzip(const uint8_t *aData, size_t aSize, std::vector<uint8_t> &aOut, std::string &aError)
{
    // The end-of-central-directory record, searched backwards over the comment.
    if (aSize < 22)
    {
        aError = "zip archive too short";
        return false;
    }
    size_t eocd = SIZE_MAX;
    // The record has 22 fixed bytes and a comment of at most 65535. For a 100000-byte archive the
    // search stops at offset 34443.
    size_t lowest = aSize > 22 + 65535 ? aSize - 22 - 65535 : 0;
    // The decrement happens inside the test, so the first offset tried is aSize - 22 and the last
    // is lowest, even when that is 0, without the unsigned index wrapping.
    for (size_t i = aSize - 22 + 1; i-- > lowest;)
        if (U32(aData + i) == 0x06054b50)
        {
            eocd = i;
            break;
        }
    if (eocd == SIZE_MAX)
    {
        aError = "zip archive without a central directory";
        return false;
    }
    uint32_t count = U16(aData + eocd + 10);
    uint32_t cdSize = U32(aData + eocd + 12);
    uint32_t cdOffset = U32(aData + eocd + 16);
    // The first comparison must come first, as it keeps the subtraction in the second from
    // wrapping.
    if (cdOffset > eocd || cdSize > eocd - cdOffset)
    {
        aError = "zip central directory out of bounds";
        return false;
    }
    std::vector<Entry> entries;
    size_t p = cdOffset, end = cdOffset + cdSize;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (end - p < 46 || U32(aData + p) != 0x02014b50)
        {
            aError = "bad zip directory entry";
            return false;
        }
        Entry e;
        e.mMethod = U16(aData + p + 10);
        e.mCrc = U32(aData + p + 16);
        e.mCompressed = U32(aData + p + 20);
        e.mUncompressed = U32(aData + p + 24);
        uint32_t nameLen = U16(aData + p + 28), extraLen = U16(aData + p + 30), commentLen = U16(aData + p + 32);
        e.mLocalOffset = U32(aData + p + 42);
        // The check above has already secured the 46 fixed bytes. Passing this one means the step
        // to the next entry stays within the directory.
        if (end - p - 46 < size_t(nameLen) + extraLen + commentLen)
        {
            aError = "bad zip directory entry";
            return false;
        }
        e.mName.assign(reinterpret_cast<const char *>(aData + p + 46), nameLen);
        p += 46 + size_t(nameLen) + extraLen + commentLen;
        entries.push_back(e);
    }
    // The first .xml name wins, and without one the first entry is taken. The pointer stays valid
    // because entries no longer grows.
    const Entry *pick = nullptr;
    for (const Entry &e : entries)
        if (EndsWithXml(e.mName))
        {
            pick = &e;
            break;
        }
    if (!pick && !entries.empty())
        pick = &entries[0];
    if (!pick)
    {
        aError = "empty zip archive";
        return false;
    }
    size_t lh = pick->mLocalOffset;
    if (lh > aSize || aSize - lh < 30 || U32(aData + lh) != 0x04034b50)
    {
        aError = "bad zip local header";
        return false;
    }
    // The local header's own name and extra lengths are used, since its extra field may differ
    // from the directory's. With a header at 0, a name of 8 and an extra field of 28, the data
    // starts at 66.
    size_t dataStart = lh + 30 + size_t(U16(aData + lh + 26)) + U16(aData + lh + 28);
    if (dataStart > aSize || pick->mCompressed > aSize - dataStart)
    {
        aError = "zip data out of bounds";
        return false;
    }
    if (pick->mUncompressed > kMaxUnpacked)
    {
        aError = "zip content too large";
        return false;
    }
    const uint8_t *src = aData + dataStart;
    aOut.assign(pick->mUncompressed, 0);
    if (pick->mMethod == 0)
    {
        if (pick->mCompressed != pick->mUncompressed)
        {
            aError = "bad stored zip entry";
            return false;
        }
        if (pick->mUncompressed)
            std::memcpy(aOut.data(), src, pick->mUncompressed);
    }
    else if (pick->mMethod == 8)
    {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Negative window bits select raw deflate, because zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        {
            aError = "cannot start inflating";
            return false;
        }
        // inflate rejects a null output pointer, so an empty entry needs some address. With
        // avail_out at 0 nothing is written to it.
        uint8_t dummy = 0;
        z.next_in = const_cast<Bytef *>(src);
        z.avail_in = pick->mCompressed;
        z.next_out = aOut.empty() ? &dummy : aOut.data();
        z.avail_out = static_cast<uInt>(aOut.size());
        int rc = inflate(&z, Z_FINISH);
        size_t produced = aOut.size() - z.avail_out;
        inflateEnd(&z);
        // A stream longer than declared runs out of output before Z_STREAM_END, and a shorter one
        // ends with produced below the declared size.
        if (rc != Z_STREAM_END || produced != aOut.size())
        {
            aError = "corrupt deflated zip entry";
            return false;
        }
    }
    else
    {
        aError = "unsupported zip compression method";
        return false;
    }
    // For an empty entry crc32 returns 0, so the directory must also give 0.
    uint32_t crc = static_cast<uint32_t>(crc32(0L, aOut.empty() ? Z_NULL : aOut.data(), static_cast<uInt>(aOut.size())));
    if (crc != pick->mCrc)
    {
        aError = "zip checksum mismatch";
        return false;
    }
    return true;
}

} // namespace TqGenImpl
