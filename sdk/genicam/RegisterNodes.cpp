// Register-backed nodes: the register base with its cache, IntReg, MaskedIntReg, StructEntry,
// FloatReg, StringReg and Register.
#include "NodeCommon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace TqGenImpl
{

// ---------------------------------------------------------------- Registers

TqGenAccessMode RegisterNode::OwnAccess()
{
    // Without a port nothing can be reached, so the declared mode does not matter then; otherwise
    // it is narrowed by what the port reports at this moment.
    if (!mPort)
        return TqGenAccessModeNotAvailable;
    return Combine(mAccessMode, mPort->Access());
}

// The length node has to be cached as well, because the length read from it decides whether the
// held bytes still fit.
bool RegisterNode::IsCached()
{
    return mCache != TqGenCacheNone && mCacheValid && RefCached(mLengthRef.mNode);
}

// Sums the fixed address, the address nodes, the formulas and the index products, reading them
// anew on each call, so a changed selector moves the register. The sum is unsigned and wraps,
// which makes negative parts work: 0x1000 plus a node value of -4 gives 0xFFC. The output is
// written after the last part has been read, so a failure leaves it alone.
TqResult RegisterNode::Address(uint64_t &aAddress)
{
    uint64_t a = static_cast<uint64_t>(mAddress);
    for (Node *n : mAddressNodes)
    {
        int64_t v = 0;
        TqResult r = n->GetInt(v);
        if (!r.IsOK())
            return r;
        a += static_cast<uint64_t>(v);
    }
    for (auto &f : mAddressFormulas)
    {
        int64_t v = 0;
        TqResult r = f->DoGetInt(v);
        if (!r.IsOK())
            return r;
        a += static_cast<uint64_t>(v);
    }
    for (Index &i : mIndexes)
    {
        int64_t idx = 0, off = 0;
        TqResult r = ReadRef(i.mIndex, idx);
        if (r.IsOK())
            r = ReadRef(i.mOffset, off);
        if (!r.IsOK())
            return r;
        // An index of 3 with an offset of 0x10 adds 0x30.
        a += static_cast<uint64_t>(idx) * static_cast<uint64_t>(off);
    }
    aAddress = a;
    return Ok();
}

namespace
{
// In bytes. A longer register bypasses the cache, so ReadBytes goes to the port each time.
const int64_t kMaxCachedLength = 65536;
// In bytes, 16777216. The bound also keeps the callers' casts of a length to uint32_t lossless.
const int64_t kMaxLength = 16 << 20;
}

// A length that comes from a node can change between accesses, so it is checked here on each call,
// while Resolve checks a fixed one once.
TqResult RegisterNode::GetLength(int64_t &aLength)
{
    if (!mLengthRef.mNode)
    {
        aLength = mLength;
        return Ok();
    }
    int64_t length = 0;
    TqResult r = mLengthRef.mNode->GetInt(length);
    if (!r.IsOK())
        return r;
    if (const char *why = RefuseLength(length))
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' is " + std::to_string(length) + " bytes long by '" +
                                              mLengthRef.mName + "', " + why);
    aLength = length;
    return Ok();
}

// Returns null for an acceptable length, otherwise the phrase that GetLength and Resolve put into
// their error text. The integer and float registers define tighter bounds.
const char *RegisterNode::RefuseLength(int64_t aLength) const
{
    return aLength >= 1 && aLength <= kMaxLength ? nullptr : "not 1 byte to 16 MiB";
}

// aLength is what the caller wants and aFull the length of the whole register; aLength must not
// exceed aFull, since it is copied out of a buffer of aFull bytes. A cacheable register is fetched
// whole even for a short read, so that later reads can be served from the copy.
TqResult RegisterNode::ReadBytes(uint8_t *aData, uint32_t aLength, int64_t aFull)
{
    if (!mPort)
        return Fail(TQ_NOT_CONNECTED, "'" + mName + "' has no port");
    uint64_t addr = 0;
    TqResult r = Address(addr);
    if (!r.IsOK())
        return r;
    bool cacheable = mCache != TqGenCacheNone && aFull <= kMaxCachedLength;
    // Address and size are compared as well as the flag, because a selector or length node may
    // have moved or resized the register since the bytes were read.
    if (cacheable && mCacheValid && mCacheAddress == addr && static_cast<int64_t>(mCacheBytes.size()) == aFull)
    {
        std::memcpy(aData, mCacheBytes.data(), aLength);
        return Ok();
    }
    if (!cacheable)
        return mPort->Read(addr, aData, aLength);
    mCacheBytes.resize(static_cast<size_t>(aFull));
    r = mPort->Read(addr, mCacheBytes.data(), static_cast<uint32_t>(aFull));
    if (!r.IsOK())
    {
        // The resize and the failed read may have changed the held bytes, so the earlier copy can
        // no longer be served.
        mCacheValid = false;
        return r;
    }
    mCacheValid = true;
    mCacheAddress = addr;
    std::memcpy(aData, mCacheBytes.data(), aLength);
    return Ok();
}

// Writes to the port first and then brings the cache in line with the outcome. The address is
// worked out before the write, so a failing address node leaves both port and cache untouched.
TqResult RegisterNode::WriteBytes(const uint8_t *aData, uint32_t aLength, int64_t aFull)
{
    if (!mPort)
        return Fail(TQ_NOT_CONNECTED, "'" + mName + "' has no port");
    uint64_t addr = 0;
    TqResult r = Address(addr);
    if (!r.IsOK())
        return r;
    r = mPort->Write(addr, aData, aLength);
    // A successful full write in write-through mode becomes the new cached copy without reading
    // back. A shorter one patches the front of a copy that matches in address and size: 2 bytes
    // written to an 8-byte register replace bytes 0 and 1 and keep 2 to 7. In the remaining cases,
    // a failed write among them, the copy is dropped and the next read goes to the port.
    if (r.IsOK() && mCache == TqGenCacheWriteThrough && aLength == aFull && aFull <= kMaxCachedLength)
    {
        mCacheBytes.assign(aData, aData + aLength);
        mCacheAddress = addr;
        mCacheValid = true;
    }
    else if (r.IsOK() && mCacheValid && mCache == TqGenCacheWriteThrough && mCacheAddress == addr &&
             static_cast<int64_t>(mCacheBytes.size()) == aFull)
        std::memcpy(mCacheBytes.data(), aData, aLength);   // a partial write keeps the rest
    else
        mCacheValid = false;
    return r;
}

void RegisterNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    // A formula contributes its own inputs, whereas an address node is listed itself.
    for (auto &f : mAddressFormulas)
        f->Reads(aOut);
    for (Node *n : mAddressNodes)
        aOut.push_back(n);
    for (Index &i : mIndexes)
    {
        if (i.mIndex.mNode)
            aOut.push_back(i.mIndex.mNode);
        if (i.mOffset.mNode)
            aOut.push_back(i.mOffset.mNode);
    }
    if (mLengthRef.mNode)
        aOut.push_back(mLengthRef.mNode);
    if (mPort && mPort->mChunkIDRef.mNode)
        aOut.push_back(mPort);   // the chunk it reads follows a node
}

// Turns the stored names into node pointers and checks what can be checked before the first
// access. It stops at the first problem and leaves its description in aError.
bool RegisterNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    // Cleared first, since a second resolve would otherwise list the nodes twice and Address would
    // add them twice.
    mAddressNodes.clear();
    for (const std::string &name : mAddressNames)
    {
        IntRef r;
        // A temporary reference lets the lookup be shared with the other integer references; just
        // its node is kept.
        r.mName = name;
        if (!ResolveIntRef(mMap, this, r, aError))
            return false;
        mAddressNodes.push_back(r.mNode);
    }
    for (Index &i : mIndexes)
        if (!ResolveIntRef(mMap, this, i.mIndex, aError) || !ResolveIntRef(mMap, this, i.mOffset, aError))
            return false;
    for (auto &f : mAddressFormulas)
        if (!f->Resolve(aError))
            return false;
    if (mLengthRef.mPresent)
    {
        if (!ResolveIntRef(mMap, this, mLengthRef, aError))
            return false;
    }
    else if (const char *why = RefuseLength(mLength))
    {
        aError = "'" + mName + "' has a bad length (" + std::to_string(mLength) + ": " + why + ")";
        return false;
    }
    // A port that was set beforehand is kept, and the name is then not looked up.
    if (!mPort)
    {
        Node *p = mPortName.empty() ? nullptr : mMap->Find(mPortName);
        // The cast relies on the interface check before it, so a node of another kind ends as null
        // and is reported below.
        mPort = p && p->GetIface() == Iface::Port ? static_cast<PortNode *>(p) : nullptr;
        if (!mPort)
        {
            aError = "'" + mName + "' has no port (pPort '" + mPortName + "')";
            return false;
        }
    }
    return true;
}

namespace
{

// Takes the most significant byte first, so the bytes 12 34 (hex) give 0x1234 in big-endian order
// and 0x3412 in little-endian order. The length must be at most 8, or the first bytes are shifted
// out.
uint64_t Decode(const uint8_t *aData, int64_t aLength, bool aBigEndian)
{
    uint64_t v = 0;
    for (int64_t i = 0; i < aLength; ++i)
    {
        int64_t k = aBigEndian ? i : aLength - 1 - i;
        v = (v << 8) | aData[k];
    }
    return v;
}

// The reverse of Decode, working from the lowest byte up: 0x1234 in 2 big-endian bytes puts 0x34
// at index 1, then 0x12 at index 0. Bits above the given length are dropped.
void Encode(uint64_t aValue, uint8_t *aData, int64_t aLength, bool aBigEndian)
{
    for (int64_t i = 0; i < aLength; ++i)
    {
        int64_t k = aBigEndian ? aLength - 1 - i : i;
        aData[k] = static_cast<uint8_t>(aValue & 0xFF);
        aValue >>= 8;
    }
}

// Needs at least one bit. With 4 bits, 0xE has its sign bit 3 set, so the bits above are filled
// with ones and the result is -2.
int64_t SignExtend(uint64_t aValue, int aBits)
{
    // A shift by 64 is undefined in C++, so the full width is handled apart and its bits are
    // copied as they are.
    if (aBits >= 64)
    {
        int64_t r;
        std::memcpy(&r, &aValue, sizeof r);
        return r;
    }
    uint64_t mask = (uint64_t(1) << aBits) - 1;
    aValue &= mask;
    if (aValue & (uint64_t(1) << (aBits - 1)))
        aValue |= ~mask;
    int64_t r;
    std::memcpy(&r, &aValue, sizeof r);
    return r;
}

// The low aBits bits set, 0xFFF for 12; the full width avoids the undefined shift by 64.
uint64_t Mask(int aBits) { return aBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << aBits) - 1; }

} // namespace

// Converts the configured bit numbers into shift positions counted from the least significant bit.
// It returns false if a bit lies beyond the given length.
bool IntRegNode::BitRange(int64_t aLength, int &aLsb, int &aMsb) const
{
    int top = static_cast<int>(aLength * 8 - 1);
    if (!mMasked)
    {
        aLsb = 0;
        aMsb = top;
        return true;
    }
    // A negative element means not given; the other one then serves for both ends and the field is
    // one bit wide. Resolve refuses the case where both are negative.
    int a = mLsbElement < 0 ? mMsbElement : mLsbElement;
    int b = mMsbElement < 0 ? mLsbElement : mMsbElement;
    if (a > top || b > top)
        return false;
    // Big-endian bit numbers count from the most significant end and are mirrored here. In a
    // 16-bit register top is 15, so elements 0 and 3 become 15 and 12, a field from bit 12 to bit
    // 15.
    if (mBigEndian)
    {
        a = top - a;
        b = top - b;
    }
    aLsb = std::min(a, b);
    aMsb = std::max(a, b);
    return true;
}

// With a fixed length the bits placed by Resolve are reused. With a length node they are placed
// again, and a length that has shrunk below a configured bit is an error.
TqResult IntRegNode::Layout(int64_t &aLength, int &aLsb, int &aMsb)
{
    if (!mLengthRef.mNode)
    {
        aLength = mLength;
        aLsb = mLsb;
        aMsb = mMsb;
        return Ok();
    }
    TqResult r = GetLength(aLength);
    if (r.IsOK() && !BitRange(aLength, aLsb, aMsb))
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' has a bit outside its register of " + std::to_string(aLength) +
                                              " bytes");
    return r;
}

const char *IntRegNode::RefuseLength(int64_t aLength) const
{
    // Eight bytes is what the local buffers and the 64-bit raw value can hold.
    return aLength >= 1 && aLength <= 8 ? nullptr : "not 1 to 8 bytes";
}

TqResult IntRegNode::DoGetInt(int64_t &aValue)
{
    int64_t length = mLength;
    int lsb = mLsb, msb = mMsb;
    if (mLengthRef.mNode)
    {
        TqResult r = Layout(length, lsb, msb);
        if (!r.IsOK())
            return r;
    }
    uint8_t buf[8];
    TqResult r = ReadBytes(buf, static_cast<uint32_t>(length), length);
    if (!r.IsOK())
        return r;
    uint64_t raw = Decode(buf, length, mBigEndian);
    int bits = msb - lsb + 1;
    // For raw 0xABCD with bits 4 to 11, the shift gives 0xABC and the 8-bit mask leaves 0xBC.
    uint64_t field = (raw >> lsb) & Mask(bits);
    if (mSigned)
        aValue = SignExtend(field, bits);
    else
    {
        // The bits are copied, not clamped, so an unsigned 64-bit field with its top bit set comes
        // out negative.
        int64_t v;
        std::memcpy(&v, &field, sizeof v);
        aValue = v;
    }
    return Ok();
}

TqResult IntRegNode::DoSetInt(int64_t aValue)
{
    int64_t length;
    int lsb, msb;
    TqResult r = Layout(length, lsb, msb);
    if (!r.IsOK())
        return r;
    int bits = msb - lsb + 1;
    int64_t lo, hi;
    Limits(bits, lo, hi);
    // Such a field travels in a signed integer, where negative values stand for its upper half.
    // Limits reports 0 as the minimum, so the range check has to be skipped or these values could
    // not be written.
    bool fullUnsigned64 = !mSigned && bits >= 64;
    if (!fullUnsigned64 && (aValue < lo || aValue > hi))
        return Fail(TQ_INVALID_PARAMETER, "value " + std::to_string(aValue) + " of '" + mName + "' is outside [" +
                                              std::to_string(lo) + ", " + std::to_string(hi) + "]");
    uint8_t buf[8] = {0};
    uint64_t raw = 0;
    // A masked field shares its register with other bits, so the present content is read first and
    // written back around it.
    if (mMasked)
    {
        r = ReadBytes(buf, static_cast<uint32_t>(length), length);
        if (!r.IsOK())
            return r;
        raw = Decode(buf, length, mBigEndian);
    }
    uint64_t field = static_cast<uint64_t>(aValue) & Mask(bits);
    // Writing -2 to a signed 4-bit field at bit 4 of 0x1234: the field is 0xE, the cleared raw
    // value 0x1204, the result 0x12E4.
    raw = (raw & ~(Mask(bits) << lsb)) | (field << lsb);
    Encode(raw, buf, length, mBigEndian);
    return WriteBytes(buf, static_cast<uint32_t>(length), length);
}

// The range of a field of aBits bits, by its sign.
void IntRegNode::Limits(int aBits, int64_t &aMin, int64_t &aMax) const
{
    // A signed 8-bit field gives -128 to 127; 64 bits are taken from the type's limits because the
    // shift would overflow.
    if (mSigned)
    {
        aMin = aBits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (aBits - 1));
        aMax = aBits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (aBits - 1)) - 1;
    }
    else
    {
        aMin = 0;
        // 12 bits give 4095. From 63 bits on the shift would overflow, and the largest int64_t is
        // also the most the interface can express.
        aMax = aBits >= 63 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << aBits) - 1;
    }
}

// The width is taken from Layout on each call, since it may follow a length node; on failure the
// output stays unset.
TqResult IntRegNode::GetIntMin(int64_t &aValue)
{
    int64_t length, hi;
    int lsb, msb;
    TqResult r = Layout(length, lsb, msb);
    if (r.IsOK())
        Limits(msb - lsb + 1, aValue, hi);
    return r;
}

TqResult IntRegNode::GetIntMax(int64_t &aValue)
{
    int64_t length, lo;
    int lsb, msb;
    TqResult r = Layout(length, lsb, msb);
    if (r.IsOK())
        Limits(msb - lsb + 1, lo, aValue);
    return r;
}

bool IntRegNode::Resolve(std::string &aError)
{
    if (!RegisterNode::Resolve(aError))
        return false;
    // BitRange would otherwise carry on with -1 as a bit number.
    if (mMasked && mLsbElement < 0 && mMsbElement < 0)
    {
        aError = "'" + mName + "' has no bit range";
        return false;
    }
    if (mLengthRef.mNode)
        return true;   // the bits are placed at each access
    // Stores the bit positions that DoGetInt and Layout later use without checking them again.
    if (!BitRange(mLength, mLsb, mMsb))
    {
        aError = "'" + mName + "' has a bit outside its register";
        return false;
    }
    return true;
}

const char *FloatRegNode::RefuseLength(int64_t aLength) const
{
    return aLength == 4 || aLength == 8 ? nullptr : "not 4 or 8 bytes";
}

TqResult FloatRegNode::DoGetFloat(double &aValue)
{
    int64_t length;
    TqResult r = GetLength(length);
    if (!r.IsOK())
        return r;
    uint8_t buf[8];
    r = ReadBytes(buf, static_cast<uint32_t>(length), length);
    if (!r.IsOK())
        return r;
    uint64_t raw = Decode(buf, length, mBigEndian);
    if (length == 4)
    {
        // The low 32 bits are reinterpreted as a float, and widening that to double is exact.
        uint32_t w = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &w, sizeof f);
        aValue = f;
    }
    else
        std::memcpy(&aValue, &raw, sizeof aValue);
    return Ok();
}

TqResult FloatRegNode::DoSetFloat(double aValue)
{
    // Refused before the length is looked up, so a bad value causes no register access.
    if (!std::isfinite(aValue))
        return Fail(TQ_INVALID_PARAMETER, "not a finite number");
    int64_t length;
    TqResult r = GetLength(length);
    if (!r.IsOK())
        return r;
    uint64_t raw;
    if (length == 4)
    {
        // Tested before the cast, because converting a double outside the float range is
        // undefined. Within the range the value is rounded to float, so 0.1 reads back slightly
        // different.
        if (std::fabs(aValue) > FLT_MAX)
            return Fail(TQ_INVALID_PARAMETER, "value too large for '" + mName + "'");
        float f = static_cast<float>(aValue);
        uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        raw = w;
    }
    else
        std::memcpy(&raw, &aValue, sizeof raw);
    uint8_t buf[8];
    Encode(raw, buf, length, mBigEndian);
    return WriteBytes(buf, static_cast<uint32_t>(length), length);
}

TqResult StringRegNode::DoGetStr(std::string &aValue)
{
    int64_t length;
    TqResult r = GetLength(length);
    if (!r.IsOK())
        return r;
    std::vector<uint8_t> buf(static_cast<size_t>(length));
    r = ReadBytes(buf.data(), static_cast<uint32_t>(length), length);
    if (!r.IsOK())
        return r;
    // The text ends at the first zero byte, or at the end of the register if it holds none.
    size_t n = 0;
    while (n < buf.size() && buf[n] != 0)
        ++n;
    aValue.assign(reinterpret_cast<const char *>(buf.data()), n);
    return Ok();
}

TqResult StringRegNode::DoSetStr(const std::string &aValue)
{
    int64_t length;
    TqResult r = GetLength(length);
    if (!r.IsOK())
        return r;
    // Text that fills the register exactly is accepted and stored without a terminator, which
    // DoGetStr can read back.
    if (static_cast<int64_t>(aValue.size()) > length)
        return Fail(TQ_INVALID_PARAMETER, "the text is longer than the " + std::to_string(length) + " bytes of '" +
                                              mName + "'");
    // The zero fill wipes the tail of a longer earlier text: "abc" in an 8-byte register is
    // followed by five zeros.
    std::vector<uint8_t> buf(static_cast<size_t>(length), 0);
    std::memcpy(buf.data(), aValue.data(), aValue.size());
    return WriteBytes(buf.data(), static_cast<uint32_t>(length), length);
}

} // namespace TqGenImpl
