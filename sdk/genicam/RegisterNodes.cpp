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
    if (!mPort)
        return TqGenAccessModeNotAvailable;
    return Combine(mAccessMode, mPort->Access());
}

bool RegisterNode::IsCached()
{
    return mCache != TqGenCacheNone && mCacheValid;
}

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
        a += static_cast<uint64_t>(idx) * static_cast<uint64_t>(off);
    }
    aAddress = a;
    return Ok();
}

namespace
{
const int64_t kMaxCachedLength = 65536;
}

TqResult RegisterNode::ReadBytes(uint8_t *aData, uint32_t aLength)
{
    if (!mPort)
        return Fail(TQ_NOT_CONNECTED, "'" + mName + "' has no port");
    uint64_t addr = 0;
    TqResult r = Address(addr);
    if (!r.IsOK())
        return r;
    bool cacheable = mCache != TqGenCacheNone && mLength <= kMaxCachedLength;
    if (cacheable && mCacheValid && mCacheAddress == addr && mCacheBytes.size() >= aLength)
    {
        std::memcpy(aData, mCacheBytes.data(), aLength);
        return Ok();
    }
    if (!cacheable)
        return mPort->Read(addr, aData, aLength);
    mCacheBytes.resize(static_cast<size_t>(mLength));
    r = mPort->Read(addr, mCacheBytes.data(), static_cast<uint32_t>(mLength));
    if (!r.IsOK())
    {
        mCacheValid = false;
        return r;
    }
    mCacheValid = true;
    mCacheAddress = addr;
    std::memcpy(aData, mCacheBytes.data(), aLength);
    return Ok();
}

TqResult RegisterNode::WriteBytes(const uint8_t *aData, uint32_t aLength)
{
    if (!mPort)
        return Fail(TQ_NOT_CONNECTED, "'" + mName + "' has no port");
    uint64_t addr = 0;
    TqResult r = Address(addr);
    if (!r.IsOK())
        return r;
    r = mPort->Write(addr, aData, aLength);
    if (r.IsOK() && mCache == TqGenCacheWriteThrough && aLength == mLength && mLength <= kMaxCachedLength)
    {
        mCacheBytes.assign(aData, aData + aLength);
        mCacheAddress = addr;
        mCacheValid = true;
    }
    else if (r.IsOK() && mCacheValid && mCache == TqGenCacheWriteThrough && mCacheAddress == addr &&
             aLength <= mCacheBytes.size())
        std::memcpy(mCacheBytes.data(), aData, aLength);   // a partial write keeps the rest
    else
        mCacheValid = false;
    return r;
}

void RegisterNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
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
}

bool RegisterNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    mAddressNodes.clear();
    for (const std::string &name : mAddressNames)
    {
        IntRef r;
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
    if (mLength <= 0 || mLength > (16 << 20))
    {
        aError = "'" + mName + "' has a bad length";
        return false;
    }
    if (!mPort)
    {
        Node *p = mPortName.empty() ? nullptr : mMap->Find(mPortName);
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

void Encode(uint64_t aValue, uint8_t *aData, int64_t aLength, bool aBigEndian)
{
    for (int64_t i = 0; i < aLength; ++i)
    {
        int64_t k = aBigEndian ? aLength - 1 - i : i;
        aData[k] = static_cast<uint8_t>(aValue & 0xFF);
        aValue >>= 8;
    }
}

int64_t SignExtend(uint64_t aValue, int aBits)
{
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

uint64_t Mask(int aBits) { return aBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << aBits) - 1; }

} // namespace

TqResult IntRegNode::DoGetInt(int64_t &aValue)
{
    uint8_t buf[8];
    TqResult r = ReadBytes(buf, static_cast<uint32_t>(mLength));
    if (!r.IsOK())
        return r;
    uint64_t raw = Decode(buf, mLength, mBigEndian);
    int bits = Bits();
    uint64_t field = (raw >> mLsb) & Mask(bits);
    if (mSigned)
        aValue = SignExtend(field, bits);
    else
    {
        int64_t v;
        std::memcpy(&v, &field, sizeof v);
        aValue = v;
    }
    return Ok();
}

TqResult IntRegNode::DoSetInt(int64_t aValue)
{
    int64_t lo, hi;
    GetIntMin(lo);
    GetIntMax(hi);
    int bits = Bits();
    bool fullUnsigned64 = !mSigned && bits >= 64;
    if (!fullUnsigned64 && (aValue < lo || aValue > hi))
        return Fail(TQ_INVALID_PARAMETER, "value " + std::to_string(aValue) + " of '" + mName + "' is outside [" +
                                              std::to_string(lo) + ", " + std::to_string(hi) + "]");
    uint8_t buf[8] = {0};
    uint64_t raw = 0;
    if (mMasked)
    {
        TqResult r = ReadBytes(buf, static_cast<uint32_t>(mLength));
        if (!r.IsOK())
            return r;
        raw = Decode(buf, mLength, mBigEndian);
    }
    uint64_t field = static_cast<uint64_t>(aValue) & Mask(bits);
    raw = (raw & ~(Mask(bits) << mLsb)) | (field << mLsb);
    Encode(raw, buf, mLength, mBigEndian);
    return WriteBytes(buf, static_cast<uint32_t>(mLength));
}

TqResult IntRegNode::GetIntMin(int64_t &aValue)
{
    int bits = Bits();
    aValue = mSigned ? (bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (bits - 1))) : 0;
    return Ok();
}

TqResult IntRegNode::GetIntMax(int64_t &aValue)
{
    int bits = Bits();
    if (mSigned)
        aValue = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
    else
        aValue = bits >= 63 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << bits) - 1;
    return Ok();
}

bool IntRegNode::Resolve(std::string &aError)
{
    if (mLength < 1 || mLength > 8)
    {
        aError = "'" + mName + "' has a length other than 1 to 8";
        return false;
    }
    if (!RegisterNode::Resolve(aError))
        return false;
    int top = static_cast<int>(mLength * 8 - 1);
    if (!mMasked)
    {
        mLsb = 0;
        mMsb = top;
        return true;
    }
    int a = mLsbElement, b = mMsbElement;
    if (a < 0 && b < 0)
    {
        aError = "'" + mName + "' has no bit range";
        return false;
    }
    if (a < 0)
        a = b;
    if (b < 0)
        b = a;
    if (a > top || b > top)
    {
        aError = "'" + mName + "' has a bit outside its register";
        return false;
    }
    if (mBigEndian)
    {
        a = top - a;
        b = top - b;
    }
    mLsb = std::min(a, b);
    mMsb = std::max(a, b);
    return true;
}

TqResult FloatRegNode::DoGetFloat(double &aValue)
{
    uint8_t buf[8];
    TqResult r = ReadBytes(buf, static_cast<uint32_t>(mLength));
    if (!r.IsOK())
        return r;
    uint64_t raw = Decode(buf, mLength, mBigEndian);
    if (mLength == 4)
    {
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
    if (!std::isfinite(aValue))
        return Fail(TQ_INVALID_PARAMETER, "not a finite number");
    uint64_t raw;
    if (mLength == 4)
    {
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
    Encode(raw, buf, mLength, mBigEndian);
    return WriteBytes(buf, static_cast<uint32_t>(mLength));
}

bool FloatRegNode::Resolve(std::string &aError)
{
    if (mLength != 4 && mLength != 8)
    {
        aError = "'" + mName + "' has a length other than 4 or 8";
        return false;
    }
    return RegisterNode::Resolve(aError);
}

TqResult StringRegNode::DoGetStr(std::string &aValue)
{
    std::vector<uint8_t> buf(static_cast<size_t>(mLength));
    TqResult r = ReadBytes(buf.data(), static_cast<uint32_t>(mLength));
    if (!r.IsOK())
        return r;
    size_t n = 0;
    while (n < buf.size() && buf[n] != 0)
        ++n;
    aValue.assign(reinterpret_cast<const char *>(buf.data()), n);
    return Ok();
}

TqResult StringRegNode::DoSetStr(const std::string &aValue)
{
    if (static_cast<int64_t>(aValue.size()) > mLength)
        return Fail(TQ_INVALID_PARAMETER, "the text is longer than the " + std::to_string(mLength) + " bytes of '" +
                                              mName + "'");
    std::vector<uint8_t> buf(static_cast<size_t>(mLength), 0);
    std::memcpy(buf.data(), aValue.data(), aValue.size());
    return WriteBytes(buf.data(), static_cast<uint32_t>(mLength));
}

} // namespace TqGenImpl
