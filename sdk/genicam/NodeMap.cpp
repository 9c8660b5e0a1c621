// Evaluation of the node kinds, the dependency graph, caching and change notification.
#include "NodeMap.h"

#include <cxxabi.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace TqGenImpl
{

namespace
{

const int kMaxEvalDepth = 100;

bool Readable(TqGenAccessMode aMode) { return aMode == TqGenAccessModeReadOnly || aMode == TqGenAccessModeReadWrite; }
bool Writable(TqGenAccessMode aMode) { return aMode == TqGenAccessModeWriteOnly || aMode == TqGenAccessModeReadWrite; }

TqGenAccessMode Combine(TqGenAccessMode a, TqGenAccessMode b)
{
    if (a == TqGenAccessModeNotImplemented || b == TqGenAccessModeNotImplemented)
        return TqGenAccessModeNotImplemented;
    if (a == TqGenAccessModeNotAvailable || b == TqGenAccessModeNotAvailable)
        return TqGenAccessModeNotAvailable;
    if (a == TqGenAccessModeUndefined)
        return b;
    if (b == TqGenAccessModeUndefined)
        return a;
    bool r = Readable(a) && Readable(b), w = Writable(a) && Writable(b);
    if (r && w)
        return TqGenAccessModeReadWrite;
    if (r)
        return TqGenAccessModeReadOnly;
    if (w)
        return TqGenAccessModeWriteOnly;
    return TqGenAccessModeNotAvailable;
}

TqResult Ok() { return TqResult(TQ_OK); }

TqResult LoopError(const Node *aNode)
{
    return Fail(TQ_GENERIC_ERROR, "reference loop or nesting too deep at '" + aNode->mName + "'");
}

TqResult NotOfKind(const Node *aNode)
{
    return Fail(TQ_NOT_SUPPORTED, "'" + aNode->mName + "' has no value of this kind");
}

int64_t RoundToInt(double aValue) { return SaturatingInt(std::round(aValue)); }

// Runs SDK code behind a feature (a callback, a port) so that an exception from it comes back
// as a failure instead of leaving the node map; the forced unwind of an ending thread passes.
template <typename F>
TqResult Guarded(F &&aCall)
{
    try
    {
        return aCall();
    }
    catch (abi::__forced_unwind &)
    {
        throw;
    }
    catch (const std::exception &e)
    {
        return Fail(TQ_GENERIC_ERROR, std::string("feature code failed: ") + e.what());
    }
    catch (...)
    {
        return Fail(TQ_GENERIC_ERROR, "feature code failed");
    }
}


// Access of a value feature: code-backed ones by their getter and setter, read-only ones by
// their description, others by the node they read through (read-write for a plain value).
template <class N, class Source>
TqGenAccessMode ValueAccess(const N &aNode, Source *aSource)
{
    if (aNode.mGetter)
        return aNode.mSetter ? TqGenAccessModeReadWrite : TqGenAccessModeReadOnly;
    if (aNode.mReadOnly)
        return TqGenAccessModeReadOnly;
    return aSource ? aSource->Access() : TqGenAccessModeReadWrite;
}

bool IsNumeric(const Node *aNode)
{
    Iface i = aNode->GetIface();
    return i == Iface::Integer || i == Iface::Float || i == Iface::Enum || i == Iface::Boolean;
}

bool ResolveIntRef(NodeMap *aMap, const Node *aOwner, IntRef &aRef, std::string &aError)
{
    aRef.mNode = nullptr;
    if (aRef.mName.empty())
        return true;
    Node *n = aMap->Find(aRef.mName);
    if (!n)
    {
        aError = "'" + aOwner->mName + "' refers to the unknown node '" + aRef.mName + "'";
        return false;
    }
    if (!IsNumeric(n))
    {
        aError = "'" + aOwner->mName + "' refers to '" + aRef.mName + "', which has no number";
        return false;
    }
    aRef.mNode = n;
    return true;
}

bool ResolveFloatRef(NodeMap *aMap, const Node *aOwner, FloatRef &aRef, std::string &aError)
{
    IntRef r;
    r.mName = aRef.mName;
    if (!ResolveIntRef(aMap, aOwner, r, aError))
        return false;
    aRef.mNode = r.mNode;
    return true;
}

TqResult ReadRef(const IntRef &aRef, int64_t &aValue)
{
    if (aRef.mNode)
        return aRef.mNode->GetInt(aValue);
    aValue = aRef.mValue;
    return Ok();
}

TqResult ReadRef(const FloatRef &aRef, double &aValue)
{
    if (aRef.mNode)
        return aRef.mNode->GetFloat(aValue);
    aValue = aRef.mValue;
    return Ok();
}

bool RefTrue(const IntRef &aRef)
{
    if (!aRef.mNode)
        return true;
    int64_t v = 0;
    return aRef.mNode->GetInt(v).IsOK() && v != 0;
}

// Drops the cache of a node and of every node it reads, so that the next read reaches the device.
void DropChain(Node *aNode, int aDepth)
{
    if (!aNode || aDepth > kMaxEvalDepth)
        return;
    aNode->DropCache();
    std::vector<Node *> reads;
    aNode->Reads(reads);
    for (Node *n : reads)
        DropChain(n, aDepth + 1);
}

} // namespace

TqResult Fail(uint32_t aCode, const std::string &aText)
{
    return TqResult(aCode, TqString(aText.c_str()));
}

// ---------------------------------------------------------------- Op and Depth

Op::Op(NodeMap *aMap) : mMap(aMap)
{
    mMap->mMutex.lock();
    ++mMap->mOpDepth;
}

Op::~Op() noexcept(false)
{
    if (--mMap->mOpDepth == 0 && !mMap->mPending.empty())
    {
        try
        {
            mMap->FireNotifications();
        }
        catch (...)
        {
            mMap->mMutex.unlock();
            throw;
        }
    }
    mMap->mMutex.unlock();
}

Depth::Depth(NodeMap *aMap) : mMap(aMap)
{
    mOk = ++mMap->mEvalDepth <= kMaxEvalDepth;
}

Depth::~Depth()
{
    --mMap->mEvalDepth;
}

// ---------------------------------------------------------------- Node

Node::~Node() = default;

TqGenType Node::GetType() const
{
    switch (mIface)
    {
    case Iface::Integer: return TqGenTypeInteger;
    case Iface::Float: return TqGenTypeFloat;
    case Iface::Enum: return TqGenTypeEnum;
    case Iface::Boolean: return TqGenTypeBoolean;
    case Iface::Command: return TqGenTypeCommand;
    case Iface::String: return TqGenTypeString;
    case Iface::Register: return TqGenTypeRegister;
    default: return TqGenTypeUndefined;
    }
}

bool Node::IsLocked()
{
    return mIsLocked.mNode && [&] {
        int64_t v = 0;
        return mIsLocked.mNode->GetInt(v).IsOK() && v != 0;
    }();
}

TqGenAccessMode Node::Access()
{
    Depth d(mMap);
    if (!d.Ok())
        return TqGenAccessModeNotAvailable;
    if (mIsImplemented.mNode && !RefTrue(mIsImplemented))
        return TqGenAccessModeNotImplemented;
    if (mIsAvailable.mNode && !RefTrue(mIsAvailable))
        return TqGenAccessModeNotAvailable;
    TqGenAccessMode m = OwnAccess();
    if (mImposed != TqGenAccessModeUndefined)
        m = Combine(m, mImposed);
    if (Writable(m) && IsLocked())
        m = m == TqGenAccessModeReadWrite ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    return m;
}

TqResult Node::CheckRead()
{
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    if (!Readable(m))
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not readable");
    return Ok();
}

TqResult Node::CheckWrite()
{
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (Writable(m))
        return Ok();
    if (mIsAvailable.mNode && !RefTrue(mIsAvailable))
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    if (IsLocked())
        return Fail(TQ_STATE_ERROR, "'" + mName + "' is locked");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
}

TqResult Node::GetInt(int64_t &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckRead();
    if (!r.IsOK())
        return r;
    if (mIface == Iface::Float)
    {
        double v = 0;
        r = DoGetFloat(v);
        if (r.IsOK())
            aValue = RoundToInt(v);
        return r;
    }
    return DoGetInt(aValue);
}

TqResult Node::SetInt(int64_t aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckWrite();
    if (!r.IsOK())
        return r;
    r = mIface == Iface::Float ? DoSetFloat(static_cast<double>(aValue)) : DoSetInt(aValue);
    if (r.IsOK())
        mMap->Changed(this);
    return r;
}

TqResult Node::GetFloat(double &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckRead();
    if (!r.IsOK())
        return r;
    if (mIface == Iface::Float)
        return DoGetFloat(aValue);
    int64_t v = 0;
    r = DoGetInt(v);
    if (r.IsOK())
        aValue = static_cast<double>(v);
    return r;
}

TqResult Node::SetFloat(double aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckWrite();
    if (!r.IsOK())
        return r;
    if (mIface == Iface::Float)
        r = DoSetFloat(aValue);
    else
    {
        if (!std::isfinite(aValue))
            return Fail(TQ_INVALID_PARAMETER, "not a finite number");
        r = DoSetInt(RoundToInt(aValue));
    }
    if (r.IsOK())
        mMap->Changed(this);
    return r;
}

TqResult Node::GetStr(std::string &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckRead();
    if (!r.IsOK())
        return r;
    return DoGetStr(aValue);
}

TqResult Node::SetStr(const std::string &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckWrite();
    if (!r.IsOK())
        return r;
    r = DoSetStr(aValue);
    if (r.IsOK())
        mMap->Changed(this);
    return r;
}

TqResult Node::GetBool(bool &aValue)
{
    int64_t v = 0;
    TqResult r = GetInt(v);
    if (r.IsOK())
        aValue = v != 0;
    return r;
}

TqResult Node::SetBool(bool aValue)
{
    return SetInt(aValue ? 1 : 0);
}

TqResult Node::DoGetInt(int64_t &) { return NotOfKind(this); }
TqResult Node::DoSetInt(int64_t) { return NotOfKind(this); }
TqResult Node::DoGetFloat(double &) { return NotOfKind(this); }
TqResult Node::DoSetFloat(double) { return NotOfKind(this); }
TqResult Node::DoGetStr(std::string &) { return NotOfKind(this); }
TqResult Node::DoSetStr(const std::string &) { return NotOfKind(this); }
TqResult Node::GetIntMin(int64_t &aValue) { aValue = std::numeric_limits<int64_t>::min(); return Ok(); }
TqResult Node::GetIntMax(int64_t &aValue) { aValue = std::numeric_limits<int64_t>::max(); return Ok(); }
TqResult Node::GetIntInc(int64_t &aValue) { aValue = 1; return Ok(); }
TqResult Node::GetFloatMin(double &aValue) { aValue = -DBL_MAX; return Ok(); }
TqResult Node::GetFloatMax(double &aValue) { aValue = DBL_MAX; return Ok(); }

void Node::Reads(std::vector<Node *> &aOut)
{
    if (mIsImplemented.mNode)
        aOut.push_back(mIsImplemented.mNode);
    if (mIsAvailable.mNode)
        aOut.push_back(mIsAvailable.mNode);
    if (mIsLocked.mNode)
        aOut.push_back(mIsLocked.mNode);
}

bool Node::Resolve(std::string &aError)
{
    return ResolveIntRef(mMap, this, mIsImplemented, aError) && ResolveIntRef(mMap, this, mIsAvailable, aError) &&
           ResolveIntRef(mMap, this, mIsLocked, aError);
}

// ---------------------------------------------------------------- Integer

IntRef *IntegerNode::Current()
{
    if (!mIndex.mNode)
        return &mValue;
    int64_t idx = 0;
    if (mIndex.mNode->GetInt(idx).IsOK())
    {
        auto it = mIndexed.find(idx);
        if (it != mIndexed.end())
            return &it->second;
    }
    return mValueDefault.mPresent ? &mValueDefault : nullptr;
}

TqGenAccessMode IntegerNode::OwnAccess()
{
    if (mGetter)
        return mSetter ? TqGenAccessModeReadWrite : TqGenAccessModeReadOnly;
    if (mReadOnly)
        return TqGenAccessModeReadOnly;
    IntRef *ref = Current();
    if (!ref)
        return TqGenAccessModeNotAvailable;
    return ref->mNode ? ref->mNode->Access() : TqGenAccessModeReadWrite;
}

TqResult IntegerNode::DoGetInt(int64_t &aValue)
{
    if (mGetter)
        return Guarded([&] { return mGetter(aValue); });
    IntRef *ref = Current();
    if (!ref)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no value for the selected index");
    return ReadRef(*ref, aValue);
}

TqResult IntegerNode::DoSetInt(int64_t aValue)
{
    int64_t lo, hi, inc;
    TqResult r = GetIntMin(lo);
    if (r.IsOK())
        r = GetIntMax(hi);
    if (r.IsOK())
        r = GetIntInc(inc);
    if (!r.IsOK())
        return r;
    if (aValue < lo || aValue > hi)
        return Fail(TQ_INVALID_PARAMETER, "value " + std::to_string(aValue) + " of '" + mName + "' is outside [" +
                                              std::to_string(lo) + ", " + std::to_string(hi) + "]");
    if (inc > 1 && (static_cast<uint64_t>(aValue) - static_cast<uint64_t>(lo)) % static_cast<uint64_t>(inc) != 0)
        return Fail(TQ_INVALID_PARAMETER, "value " + std::to_string(aValue) + " of '" + mName +
                                              "' is off the increment " + std::to_string(inc));
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    IntRef *ref = Current();
    if (!ref)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no value for the selected index");
    if (ref->mNode)
        r = ref->mNode->SetInt(aValue);
    else
        ref->mValue = aValue;
    if (!r.IsOK())
        return r;
    for (IntRef &copy : mValueCopies)
        if (copy.mNode)
            r |= copy.mNode->SetInt(aValue);
    return r;
}

TqResult IntegerNode::GetIntMin(int64_t &aValue)
{
    if (!mMin.mPresent)
        return Node::GetIntMin(aValue);
    return ReadRef(mMin, aValue);
}

TqResult IntegerNode::GetIntMax(int64_t &aValue)
{
    if (!mMax.mPresent)
        return Node::GetIntMax(aValue);
    return ReadRef(mMax, aValue);
}

TqResult IntegerNode::GetIntInc(int64_t &aValue)
{
    if (!mInc.mPresent)
        return Node::GetIntInc(aValue);
    TqResult r = ReadRef(mInc, aValue);
    if (r.IsOK() && aValue < 1)
        aValue = 1;
    return r;
}

bool IntegerNode::IsCached()
{
    if (mGetter)
        return false;
    IntRef *ref = Current();
    return !ref || !ref->mNode || ref->mNode->IsCached();
}

void IntegerNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    for (IntRef *r : {&mValue, &mIndex, &mValueDefault, &mMin, &mMax, &mInc})
        if (r->mNode)
            aOut.push_back(r->mNode);
    for (auto &kv : mIndexed)
        if (kv.second.mNode)
            aOut.push_back(kv.second.mNode);
}

bool IntegerNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    for (IntRef *r : {&mValue, &mIndex, &mValueDefault, &mMin, &mMax, &mInc})
        if (!ResolveIntRef(mMap, this, *r, aError))
            return false;
    for (auto &kv : mIndexed)
        if (!ResolveIntRef(mMap, this, kv.second, aError))
            return false;
    for (IntRef &c : mValueCopies)
        if (!ResolveIntRef(mMap, this, c, aError))
            return false;
    if (!mGetter && !mValue.mPresent && !mIndex.mNode)
    {
        aError = "'" + mName + "' has no value";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Float

TqGenAccessMode FloatNode::OwnAccess() { return ValueAccess(*this, mValue.mNode); }

TqResult FloatNode::DoGetFloat(double &aValue)
{
    if (mGetter)
        return Guarded([&] { return mGetter(aValue); });
    return ReadRef(mValue, aValue);
}

TqResult FloatNode::DoSetFloat(double aValue)
{
    if (!std::isfinite(aValue))
        return Fail(TQ_INVALID_PARAMETER, "not a finite number");
    double lo, hi;
    TqResult r = GetFloatMin(lo);
    if (r.IsOK())
        r = GetFloatMax(hi);
    if (!r.IsOK())
        return r;
    if (aValue < lo || aValue > hi)
        return Fail(TQ_INVALID_PARAMETER, "value of '" + mName + "' is outside [" + std::to_string(lo) + ", " +
                                              std::to_string(hi) + "]");
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    if (mValue.mNode)
        return mValue.mNode->SetFloat(aValue);
    mValue.mValue = aValue;
    return Ok();
}

TqResult FloatNode::GetFloatMin(double &aValue)
{
    if (!mMin.mPresent)
        return Node::GetFloatMin(aValue);
    return ReadRef(mMin, aValue);
}

TqResult FloatNode::GetFloatMax(double &aValue)
{
    if (!mMax.mPresent)
        return Node::GetFloatMax(aValue);
    return ReadRef(mMax, aValue);
}

bool FloatNode::IsCached()
{
    if (mGetter)
        return false;
    return !mValue.mNode || mValue.mNode->IsCached();
}

void FloatNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    for (FloatRef *r : {&mValue, &mMin, &mMax})
        if (r->mNode)
            aOut.push_back(r->mNode);
}

bool FloatNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    for (FloatRef *r : {&mValue, &mMin, &mMax})
        if (!ResolveFloatRef(mMap, this, *r, aError))
            return false;
    if (!mGetter && !mValue.mPresent)
    {
        aError = "'" + mName + "' has no value";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Enumeration

bool EnumEntryNode::Usable()
{
    TqGenAccessMode m = Access();
    return m != TqGenAccessModeNotImplemented && m != TqGenAccessModeNotAvailable;
}

EnumEntryNode *EnumNode::ByName(const std::string &aName)
{
    for (EnumEntryNode *e : mEntries)
        if (e->mName == aName)
            return e;
    for (EnumEntryNode *e : mEntries)
        if (!e->mSymbolic.empty() && e->mSymbolic == aName)
            return e;
    return nullptr;
}

EnumEntryNode *EnumNode::ByValue(int64_t aValue)
{
    for (EnumEntryNode *e : mEntries)
        if (e->mValue == aValue)
            return e;
    return nullptr;
}

TqGenAccessMode EnumNode::OwnAccess() { return ValueAccess(*this, mValue.mNode); }

TqResult EnumNode::DoGetInt(int64_t &aValue)
{
    if (mGetter)
        return Guarded([&] { return mGetter(aValue); });
    return ReadRef(mValue, aValue);
}

TqResult EnumNode::DoSetInt(int64_t aValue)
{
    EnumEntryNode *e = ByValue(aValue);
    if (!e || !e->Usable())
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' has no usable entry of value " + std::to_string(aValue));
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        TqResult r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    if (mValue.mNode)
        return mValue.mNode->SetInt(aValue);
    mValue.mValue = aValue;
    return Ok();
}

TqResult EnumNode::DoGetStr(std::string &aValue)
{
    int64_t v = 0;
    TqResult r = DoGetInt(v);
    if (!r.IsOK())
        return r;
    EnumEntryNode *e = ByValue(v);
    if (!e)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' holds " + std::to_string(v) + ", which names no entry");
    aValue = e->mName;
    return Ok();
}

TqResult EnumNode::DoSetStr(const std::string &aValue)
{
    EnumEntryNode *e = ByName(aValue);
    if (!e)
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' has no entry '" + aValue + "'");
    return DoSetInt(e->mValue);
}

bool EnumNode::IsCached()
{
    if (mGetter)
        return false;
    return !mValue.mNode || mValue.mNode->IsCached();
}

void EnumNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    if (mValue.mNode)
        aOut.push_back(mValue.mNode);
    for (EnumEntryNode *e : mEntries)
        e->Reads(aOut);
}

bool EnumNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError) || !ResolveIntRef(mMap, this, mValue, aError))
        return false;
    for (EnumEntryNode *e : mEntries)
        if (!e->Resolve(aError))
            return false;
    if (!mGetter && !mValue.mPresent)
    {
        aError = "'" + mName + "' has no value";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Boolean

TqGenAccessMode BooleanNode::OwnAccess() { return ValueAccess(*this, mValue.mNode); }

TqResult BooleanNode::DoGetInt(int64_t &aValue)
{
    if (mGetter)
    {
        bool b = false;
        TqResult r = Guarded([&] { return mGetter(b); });
        if (r.IsOK())
            aValue = b ? 1 : 0;
        return r;
    }
    int64_t raw = 0;
    TqResult r = ReadRef(mValue, raw);
    if (r.IsOK())
        aValue = raw == mOn ? 1 : 0;
    return r;
}

TqResult BooleanNode::DoSetInt(int64_t aValue)
{
    bool on = aValue != 0;
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(on); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        TqResult r = Guarded([&] { return mSetter(on); });
        if (!r.IsOK())
            return r;
    }
    int64_t raw = on ? mOn : mOff;
    if (mValue.mNode)
        return mValue.mNode->SetInt(raw);
    mValue.mValue = raw;
    return Ok();
}

bool BooleanNode::IsCached()
{
    if (mGetter)
        return false;
    return !mValue.mNode || mValue.mNode->IsCached();
}

void BooleanNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    if (mValue.mNode)
        aOut.push_back(mValue.mNode);
}

bool BooleanNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError) || !ResolveIntRef(mMap, this, mValue, aError))
        return false;
    if (!mGetter && !mValue.mPresent)
    {
        aError = "'" + mName + "' has no value";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- String

TqGenAccessMode StringNode::OwnAccess() { return ValueAccess(*this, mRef); }

int64_t StringNode::MaxLength()
{
    if (mMaxLength > 0)
        return mMaxLength;
    if (mRef)
    {
        if (auto *reg = dynamic_cast<RegisterNode *>(mRef))
            return reg->Length();
        if (auto *str = dynamic_cast<StringNode *>(mRef))
            return str->MaxLength();
    }
    return 65535;
}

TqResult StringNode::DoGetStr(std::string &aValue)
{
    if (mGetter)
        return Guarded([&] { return mGetter(aValue); });
    if (mRef)
        return mRef->GetStr(aValue);
    aValue = mValue;
    return Ok();
}

TqResult StringNode::DoSetStr(const std::string &aValue)
{
    if (static_cast<int64_t>(aValue.size()) > MaxLength())
        return Fail(TQ_INVALID_PARAMETER, "the text is longer than the " + std::to_string(MaxLength()) +
                                              " bytes of '" + mName + "'");
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        TqResult r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    if (mRef)
        return mRef->SetStr(aValue);
    mValue = aValue;
    return Ok();
}

bool StringNode::IsCached()
{
    if (mGetter)
        return false;
    return !mRef || mRef->IsCached();
}

void StringNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    if (mRef)
        aOut.push_back(mRef);
}

bool StringNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    mRef = nullptr;
    if (!mRefName.empty())
    {
        mRef = mMap->Find(mRefName);
        if (!mRef || mRef->GetIface() != Iface::String)
        {
            aError = "'" + mName + "' refers to '" + mRefName + "', which is no string";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Command

TqGenAccessMode CommandNode::OwnAccess()
{
    if (mExecute)
        return TqGenAccessModeWriteOnly;
    return mValue.mNode ? mValue.mNode->Access() : TqGenAccessModeWriteOnly;
}

TqResult CommandNode::Execute()
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckWrite();
    if (!r.IsOK())
        return r;
    if (mExecute)
        r = Guarded([&] { return mExecute(); });
    else
    {
        int64_t cv = 1;
        if (mCommandValue.mPresent)
            r = ReadRef(mCommandValue, cv);
        if (r.IsOK())
        {
            if (mValue.mNode)
                r = mValue.mNode->SetInt(cv);
            else
                mValue.mValue = cv;
        }
    }
    if (r.IsOK())
        mMap->Changed(this);
    return r;
}

TqResult CommandNode::IsDone(bool &aDone)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    if (mExecute)
    {
        bool done = true;
        TqResult r = Guarded([&] {
            done = mDone ? mDone() : true;
            return Ok();
        });
        if (r.IsOK())
            aDone = done;
        return r;
    }
    if (!mValue.mNode || !Readable(mValue.mNode->Access()))
    {
        aDone = true;
        return Ok();
    }
    int64_t cv = 1, v = 0;
    TqResult r;
    if (mCommandValue.mPresent)
        r = ReadRef(mCommandValue, cv);
    if (!r.IsOK())
        return r;
    DropChain(mValue.mNode, 0);
    r = mValue.mNode->GetInt(v);
    if (r.IsOK())
        aDone = v != cv;
    return r;
}

void CommandNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    if (mValue.mNode)
        aOut.push_back(mValue.mNode);
    if (mCommandValue.mNode)
        aOut.push_back(mCommandValue.mNode);
}

bool CommandNode::Resolve(std::string &aError)
{
    return Node::Resolve(aError) && ResolveIntRef(mMap, this, mValue, aError) &&
           ResolveIntRef(mMap, this, mCommandValue, aError);
}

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

// ---------------------------------------------------------------- Formulas

TqGenAccessMode FormulaNode::OwnAccess()
{
    if (!mConverter)
        return TqGenAccessModeReadOnly;
    return mValue ? mValue->Access() : TqGenAccessModeNotAvailable;
}

TqResult FormulaNode::Var(int aIndex, Num &aValue)
{
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= mVariables.size())
        return Fail(TQ_GENERIC_ERROR, "bad variable in '" + mName + "'");
    Variable &v = mVariables[static_cast<size_t>(aIndex)];
    if (v.mConstant)
    {
        aValue = v.mValue;
        return Ok();
    }
    if (v.mFrom)
    {
        aValue = mFrom;
        return Ok();
    }
    if (v.mTo)
    {
        aValue = mTo;
        return Ok();
    }
    if (v.mExpression)
        return Eval(*v.mExpression, aValue);
    if (!v.mNode)
        return Fail(TQ_GENERIC_ERROR, "unresolved variable '" + v.mName + "' in '" + mName + "'");
    if (v.mNode->GetIface() == Iface::Float)
    {
        double d = 0;
        TqResult r = v.mNode->GetFloat(d);
        if (r.IsOK())
            aValue = Num::Dbl(d);
        return r;
    }
    int64_t i = 0;
    TqResult r = v.mNode->GetInt(i);
    if (r.IsOK())
        aValue = Num::Int(i);
    return r;
}

TqResult FormulaNode::Eval(const Formula &aFormula, Num &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    return aFormula.Evaluate([this](int aIndex, Num &aOut) { return Var(aIndex, aOut); }, aValue);
}

TqResult FormulaNode::Value(Num &aValue)
{
    if (!mConverter)
        return Eval(mFormula, aValue);
    if (!mValue)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no pValue");
    TqResult r;
    if (mValue->GetIface() == Iface::Float)
    {
        double d = 0;
        r = mValue->GetFloat(d);
        mTo = Num::Dbl(d);
    }
    else
    {
        int64_t i = 0;
        r = mValue->GetInt(i);
        mTo = Num::Int(i);
    }
    if (!r.IsOK())
        return r;
    return Eval(mFormulaFrom, aValue);
}

TqResult FormulaNode::Write(Num aValue)
{
    if (!mConverter)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (!mValue)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no pValue");
    mFrom = aValue;
    Num to;
    TqResult r = Eval(mFormulaTo, to);
    if (!r.IsOK())
        return r;
    if (mValue->GetIface() == Iface::Float)
        return mValue->SetFloat(to.AsDouble());
    if (!to.mIsInt && !std::isfinite(to.mDouble))
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' cannot convert this value");
    return mValue->SetInt(to.mIsInt ? to.mInt : RoundToInt(to.mDouble));
}

TqResult FormulaNode::Range(bool aMax, Num &aValue)
{
    IntRef &bound = aMax ? mMax : mMin;
    if (bound.mPresent)
    {
        if (bound.mNode)
        {
            if (bound.mNode->GetIface() == Iface::Float)
            {
                double d = 0;
                TqResult r = bound.mNode->GetFloat(d);
                aValue = Num::Dbl(d);
                return r;
            }
            int64_t i = 0;
            TqResult r = bound.mNode->GetInt(i);
            aValue = Num::Int(i);
            return r;
        }
        aValue = Num::Int(bound.mValue);
        return Ok();
    }
    if (mConverter && mValue)
    {
        // The bounds of the converted value, through FormulaFrom, whichever way it slopes.
        Num a, b;
        TqResult r;
        Num saveTo = mTo;
        if (mValue->GetIface() == Iface::Float)
        {
            double lo = 0, hi = 0;
            r = mValue->GetFloatMin(lo);
            r |= mValue->GetFloatMax(hi);
            if (r.IsOK())
            {
                mTo = Num::Dbl(lo);
                r = Eval(mFormulaFrom, a);
                mTo = Num::Dbl(hi);
                r |= Eval(mFormulaFrom, b);
            }
        }
        else
        {
            int64_t lo = 0, hi = 0;
            r = mValue->GetIntMin(lo);
            r |= mValue->GetIntMax(hi);
            if (r.IsOK())
            {
                mTo = Num::Int(lo);
                r = Eval(mFormulaFrom, a);
                mTo = Num::Int(hi);
                r |= Eval(mFormulaFrom, b);
            }
        }
        mTo = saveTo;
        if (r.IsOK())
        {
            double x = a.AsDouble(), y = b.AsDouble();
            if (std::isfinite(x) && std::isfinite(y))
            {
                aValue = Num::Dbl(aMax ? std::max(x, y) : std::min(x, y));
                if (a.mIsInt && b.mIsInt)
                    aValue = Num::Int(aMax ? std::max(a.mInt, b.mInt) : std::min(a.mInt, b.mInt));
                return Ok();
            }
        }
    }
    if (mInteger)
        aValue = Num::Int(aMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
    else
        aValue = Num::Dbl(aMax ? DBL_MAX : -DBL_MAX);
    return Ok();
}

TqResult FormulaNode::DoGetInt(int64_t &aValue)
{
    Num n;
    TqResult r = Value(n);
    if (!r.IsOK())
        return r;
    if (!n.mIsInt && !std::isfinite(n.mDouble))
        return Fail(TQ_GENERIC_ERROR, "the formula of '" + mName + "' gives no finite number");
    aValue = n.AsInt();
    return Ok();
}

TqResult FormulaNode::DoSetInt(int64_t aValue)
{
    return Write(Num::Int(aValue));
}

TqResult FormulaNode::DoGetFloat(double &aValue)
{
    Num n;
    TqResult r = Value(n);
    if (r.IsOK())
        aValue = n.AsDouble();
    return r;
}

TqResult FormulaNode::DoSetFloat(double aValue)
{
    if (!std::isfinite(aValue))
        return Fail(TQ_INVALID_PARAMETER, "not a finite number");
    return Write(Num::Dbl(aValue));
}

TqResult FormulaNode::GetIntMin(int64_t &aValue)
{
    Num n;
    TqResult r = Range(false, n);
    aValue = n.AsInt();
    return r;
}

TqResult FormulaNode::GetIntMax(int64_t &aValue)
{
    Num n;
    TqResult r = Range(true, n);
    aValue = n.AsInt();
    return r;
}

TqResult FormulaNode::GetFloatMin(double &aValue)
{
    Num n;
    TqResult r = Range(false, n);
    aValue = n.AsDouble();
    return r;
}

TqResult FormulaNode::GetFloatMax(double &aValue)
{
    Num n;
    TqResult r = Range(true, n);
    aValue = n.AsDouble();
    return r;
}

bool FormulaNode::IsCached()
{
    for (Variable &v : mVariables)
        if (v.mNode && !v.mNode->IsCached())
            return false;
    return !mValue || mValue->IsCached();
}

void FormulaNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    for (Variable &v : mVariables)
        if (v.mNode)
            aOut.push_back(v.mNode);
    if (mValue)
        aOut.push_back(mValue);
    if (mMin.mNode)
        aOut.push_back(mMin.mNode);
    if (mMax.mNode)
        aOut.push_back(mMax.mNode);
}

bool FormulaNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError) || !ResolveIntRef(mMap, this, mMin, aError) || !ResolveIntRef(mMap, this, mMax, aError))
        return false;
    for (Variable &v : mVariables)
    {
        if (v.mNodeName.empty())
            continue;
        IntRef r;
        r.mName = v.mNodeName;
        if (!ResolveIntRef(mMap, this, r, aError))
            return false;
        v.mNode = r.mNode;
    }
    if (mConverter)
    {
        Node *n = mMap->Find(mValueName);
        if (!n || !IsNumeric(n))
        {
            aError = "converter '" + mName + "' has no numeric pValue";
            return false;
        }
        mValue = n;
        Variable from, to;
        from.mName = "FROM";
        from.mFrom = true;
        to.mName = "TO";
        to.mTo = true;
        mVariables.push_back(from);
        mVariables.push_back(to);
    }
    // Named expressions may use the variables, the constants and the expressions before them.
    mExpressions.clear();
    auto resolver = [this](const std::string &aName) -> int {
        for (size_t i = 0; i < mVariables.size(); ++i)
            if (mVariables[i].mName == aName)
                return static_cast<int>(i);
        return -1;
    };
    bool floatDivision = !mInteger;
    for (auto &e : mExpressionTexts)
    {
        std::unique_ptr<Formula> f(new Formula);
        std::string err;
        if (!f->Compile(e.second, resolver, floatDivision, err))
        {
            aError = "expression '" + e.first + "' of '" + mName + "': " + err;
            return false;
        }
        Variable v;
        v.mName = e.first;
        v.mExpression = f.get();
        mExpressions.push_back(std::move(f));
        mVariables.push_back(v);
    }
    std::string err;
    if (mConverter)
    {
        if (!mFormulaTo.Compile(mFormulaToText, resolver, floatDivision, err))
        {
            aError = "FormulaTo of '" + mName + "': " + err;
            return false;
        }
        if (!mFormulaFrom.Compile(mFormulaFromText, resolver, floatDivision, err))
        {
            aError = "FormulaFrom of '" + mName + "': " + err;
            return false;
        }
    }
    else if (!mFormula.Compile(mFormulaText, resolver, floatDivision, err))
    {
        aError = "formula of '" + mName + "': " + err;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- Port, category

TqGenAccessMode PortNode::OwnAccess()
{
    if (IsEventPort())
        return mMap->mEvents.count(mEventID) ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    if (IsChunkPort())
        return mMap->mChunks.count(mChunkID) ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    return p ? p->GetAccessMode() : TqGenAccessModeNotAvailable;
}

TqResult PortNode::Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    if (IsEventPort())
        return mMap->EventRead(mEventID, aAddress, aData, aLength);
    if (IsChunkPort())
        return mMap->ChunkRead(mChunkID, aAddress, aData, aLength);
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    if (!p)
        return Fail(TQ_NOT_CONNECTED, "port '" + mName + "' is not connected");
    return Guarded([&] { return p->Read(aAddress, aData, aLength); });
}

TqResult PortNode::Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength)
{
    if (IsChunkPort() || IsEventPort())
        return Fail(TQ_NOT_SUPPORTED, "chunk and event data are read-only");
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    if (!p)
        return Fail(TQ_NOT_CONNECTED, "port '" + mName + "' is not connected");
    return Guarded([&] { return p->Write(aAddress, aData, aLength); });
}

bool CategoryNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError))
        return false;
    mFeatures.clear();
    for (const std::string &name : mFeatureNames)
        if (Node *n = mMap->Find(name))   // a feature that is not there is skipped
            if (n != this)
                mFeatures.push_back(n);
    return true;
}

// ---------------------------------------------------------------- NodeMap

NodeMap::NodeMap() : mAlive(std::make_shared<int>(0)) {}

NodeMap::~NodeMap()
{
    mAlive.reset();
}

void NodeMap::Clear()
{
    ++mGeneration;
    mByName.clear();
    mFeatures.clear();
    mCategories.clear();
    mPending.clear();
    mChunkNodes.clear();
    mSiblings.clear();
    mRootAttributes.clear();
    mChunks.clear();
    mPublics.clear();
    mPublicCategories.clear();
    mPublicEntries.clear();
    mOwned.clear();
    mFinished = 0;
    mLoaded = false;
}

Node *NodeMap::Find(const std::string &aName) const
{
    auto it = mByName.find(aName);
    return it == mByName.end() ? nullptr : it->second;
}

bool NodeMap::Add(Node *aNode)
{
    std::unique_ptr<Node> owned(aNode);
    if (aNode->mIface != Iface::EnumEntry)
    {
        if (aNode->mName.empty() || !mByName.emplace(aNode->mName, aNode).second)
            return false;
        if (aNode->mIface == Iface::Category)
            mCategories.push_back(aNode);
        else
            mFeatures.push_back(aNode);
    }
    mOwned.push_back(std::move(owned));
    return true;
}

void NodeMap::BuildGraph()
{
    for (auto &n : mOwned)
    {
        n->mDependents.clear();
        n->mSelected.clear();
        n->mSelecting.clear();
    }
    std::vector<Node *> reads;
    std::map<std::pair<PortNode *, int64_t>, std::vector<Node *>> byAddress;
    for (auto &owned : mOwned)
    {
        Node *n = owned.get();
        reads.clear();
        n->Reads(reads);
        for (Node *r : reads)
            if (r != n)
                r->mDependents.push_back(n);
        for (const std::string &name : n->mInvalidatorNames)
            if (Node *x = Find(name))
                if (x != n)
                    x->mDependents.push_back(n);
        for (const std::string &name : n->mSelectedNames)
            if (Node *x = Find(name))
                if (x != n)
                {
                    n->mSelected.push_back(x);
                    x->mSelecting.push_back(n);
                    n->mDependents.push_back(x);
                }
        if (auto *reg = dynamic_cast<RegisterNode *>(n))
            if (reg->HasConstantAddress() && reg->mPort)
                byAddress[{reg->mPort, reg->mAddress}].push_back(n);
    }
    // Registers over the same memory see each other's writes.
    auto link = [](const std::vector<Node *> &aGroup) {
        for (Node *a : aGroup)
            for (Node *b : aGroup)
                if (a != b)
                    a->mDependents.push_back(b);
    };
    for (auto &kv : byAddress)
        if (kv.second.size() > 1 && kv.second.size() <= 64)
            link(kv.second);
    for (auto &group : mSiblings)
        if (group.size() <= 64)
            link(group);
    for (auto &owned : mOwned)
    {
        auto &d = owned->mDependents;
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    }
}

bool NodeMap::Finish(std::string &aError)
{
    for (size_t i = mFinished; i < mOwned.size(); ++i)
        if (!mOwned[i]->Resolve(aError))
            return false;
    BuildGraph();
    mChunkNodes.clear();
    mEventNodes.clear();
    for (auto &owned : mOwned)
        if (auto *reg = dynamic_cast<RegisterNode *>(owned.get()))
        {
            if (reg->mPort && reg->mPort->IsChunkPort())
                mChunkNodes.push_back(reg);
            if (reg->mPort && reg->mPort->IsEventPort())
                mEventNodes[reg->mPort->mEventID].push_back(reg);
        }
    for (Node *c : mCategories)
        for (Node *f : static_cast<CategoryNode *>(c)->mFeatures)
            if (f->mCategory.empty())
                f->mCategory = c->mName;
    for (size_t i = mFinished; i < mOwned.size(); ++i)
    {
        Node *n = mOwned[i].get();
        switch (n->mIface)
        {
        case Iface::Integer: n->mPublic = new TqGenInteger(n); break;
        case Iface::Float: n->mPublic = new TqGenFloat(n); break;
        case Iface::Enum: n->mPublic = new TqGenEnum(n); break;
        case Iface::Boolean: n->mPublic = new TqGenBoolean(n); break;
        case Iface::Command: n->mPublic = new TqGenCommand(n); break;
        case Iface::String: n->mPublic = new TqGenString(n); break;
        case Iface::Register: n->mPublic = new TqGenRegister(n); break;
        case Iface::Category:
            n->mPublicCategory = new TqGenCategory(n);
            mPublicCategories.emplace_back(n->mPublicCategory);
            break;
        case Iface::EnumEntry:
            n->mPublicEntry = new TqGenEnumEntry(n);
            mPublicEntries.emplace_back(n->mPublicEntry);
            break;
        default: n->mPublic = new TqGenParameter(n); break;
        }
        if (n->mPublic)
            mPublics.emplace_back(n->mPublic);
    }
    mFinished = mOwned.size();
    mLoaded = true;
    return true;
}

void NodeMap::Changed(Node *aNode, std::vector<Node *> *aReached)
{
    if (++mStamp == 0)
    {
        for (auto &n : mOwned)
            n->mMark = 0;
        mStamp = 1;
    }
    std::vector<Node *> stack{aNode};
    aNode->mMark = mStamp;
    auto queue = [this](Node *n) {
        if (!n->mPending && !n->mSinks.empty())
        {
            n->mPending = true;
            mPending.push_back(n);
        }
    };
    queue(aNode);
    while (!stack.empty())
    {
        Node *x = stack.back();
        stack.pop_back();
        for (Node *d : x->mDependents)
            if (d->mMark != mStamp)
            {
                d->mMark = mStamp;
                d->DropCache();
                queue(d);
                stack.push_back(d);
                if (aReached)
                    aReached->push_back(d);
            }
    }
}

void NodeMap::InvalidateAll()
{
    for (auto &n : mOwned)
    {
        n->DropCache();
        if (!n->mPending && !n->mSinks.empty())
        {
            n->mPending = true;
            mPending.push_back(n.get());
        }
    }
}

void NodeMap::FireNotifications()
{
    if (mFiring)
        return;
    mFiring = true;
    struct Reset
    {
        bool &mFlag;
        ~Reset() { mFlag = false; }
    } reset{mFiring};
    for (int round = 0; round < 16 && !mPending.empty(); ++round)
    {
        std::vector<Node *> list;
        list.swap(mPending);
        for (Node *n : list)
            n->mPending = false;
        uint64_t generation = mGeneration;
        for (Node *n : list)
        {
            if (generation != mGeneration)
                return;   // a sink replaced the content: the rest of the list is gone
            if (!n->mUpdatesEnabled || !n->mPublic)
                continue;
            std::vector<TqGenEventSink *> sinks = n->mSinks;
            for (TqGenEventSink *s : sinks)
            {
                // A sink may unregister another one while being told, or replace the content.
                if (generation != mGeneration)
                    return;
                if (std::find(n->mSinks.begin(), n->mSinks.end(), s) == n->mSinks.end())
                    continue;
                try
                {
                    s->OnParameterUpdate(n->mPublic);
                }
                catch (abi::__forced_unwind &)
                {
                    throw;
                }
                catch (...)
                {
                }
            }
        }
    }
    for (Node *n : mPending)
        n->mPending = false;
    mPending.clear();
}

TqResult NodeMap::ChunkRead(int64_t aChunkID, uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    auto it = mChunks.find(aChunkID);
    if (it == mChunks.end())
        return Fail(TQ_NO_AVAILABLE_DATA, "no chunk data attached for this chunk");
    uint32_t size = it->second.second;
    if (aAddress > size || aLength > size - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "the feature lies outside its chunk");
    std::memcpy(aData, it->second.first + aAddress, aLength);
    return Ok();
}

TqResult NodeMap::EventRead(int64_t aEventID, uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    auto it = mEvents.find(aEventID);
    if (it == mEvents.end())
        return Fail(TQ_NO_AVAILABLE_DATA, "no data of this event yet");
    uint64_t size = it->second.size();
    if (aAddress > size || aLength > size - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "the feature lies outside its event data");
    if (aLength)
        std::memcpy(aData, it->second.data() + aAddress, aLength);
    return Ok();
}

void NodeMap::ChunksChanged()
{
    for (Node *n : mChunkNodes)
    {
        n->DropCache();
        Changed(n);
    }
}

TqResult NodeMap::AttachChunks(const uint8_t *aBuffer, uint32_t aLength)
{
    bool had = !mChunks.empty();
    mChunks.clear();
    if (!aBuffer || aLength == 0)
    {
        if (had)
            ChunksChanged();
        return Fail(TQ_INVALID_PARAMETER, "no chunk data given");
    }
    std::unordered_map<int64_t, std::pair<const uint8_t *, uint32_t>> found;
    uint32_t pos = aLength;
    while (pos > 0)
    {
        if (pos < 8)
        {
            if (had)
                ChunksChanged();
            return Fail(TQ_INVALID_DATA_FORMAT, "chunk data ends in a partial tag");
        }
        const uint8_t *tag = aBuffer + pos - 8;
        uint32_t id = (uint32_t(tag[0]) << 24) | (uint32_t(tag[1]) << 16) | (uint32_t(tag[2]) << 8) | tag[3];
        uint32_t len = (uint32_t(tag[4]) << 24) | (uint32_t(tag[5]) << 16) | (uint32_t(tag[6]) << 8) | tag[7];
        if (len > pos - 8)
        {
            if (had)
                ChunksChanged();
            return Fail(TQ_INVALID_DATA_FORMAT, "a chunk length runs past the start of the data");
        }
        pos -= 8 + len;
        found.emplace(static_cast<int64_t>(id), std::make_pair(aBuffer + pos, len));
    }
    mChunks.swap(found);
    ChunksChanged();
    return Ok();
}

void NodeMap::DetachChunks()
{
    bool had = !mChunks.empty();
    mChunks.clear();
    if (had)
        ChunksChanged();
}

// ---------------------------------------------------------------- text forms

bool ParseInt(const std::string &aText, int64_t &aValue)
{
    size_t b = 0, e = aText.size();
    while (b < e && std::isspace(static_cast<unsigned char>(aText[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(aText[e - 1])))
        --e;
    if (b == e)
        return false;
    bool neg = false;
    if (aText[b] == '-' || aText[b] == '+')
    {
        neg = aText[b] == '-';
        ++b;
    }
    if (b == e)
        return false;
    uint64_t v = 0;
    if (e - b > 2 && aText[b] == '0' && (aText[b + 1] == 'x' || aText[b + 1] == 'X'))
    {
        b += 2;
        if (e - b > 16)
            return false;
        for (size_t i = b; i < e; ++i)
        {
            char c = aText[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        int64_t s;
        std::memcpy(&s, &v, sizeof s);
        aValue = neg ? static_cast<int64_t>(0 - v) : s;
        return true;
    }
    for (size_t i = b; i < e; ++i)
    {
        char c = aText[i];
        if (c < '0' || c > '9')
            return false;
        if (v > (uint64_t(1) << 63) / 10 + 1)
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (neg)
    {
        if (v > (uint64_t(1) << 63))
            return false;
        aValue = v == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
        return true;
    }
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    aValue = static_cast<int64_t>(v);
    return true;
}

bool ParseDouble(const std::string &aText, double &aValue)
{
    std::string t(aText);
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    size_t e = t.find_last_not_of(" \t\r\n");
    t = t.substr(b, e - b + 1);
    int64_t i;
    if (t.size() > 2 && (t[1] == 'x' || t[1] == 'X') && ParseInt(t, i))
    {
        aValue = static_cast<double>(i);
        return true;
    }
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    aValue = v;
    return true;
}

namespace
{

std::string IntToText(int64_t aValue, TqGenRepresentation aRepresentation)
{
    char buf[64];
    uint64_t u = static_cast<uint64_t>(aValue);
    switch (aRepresentation)
    {
    case TqGenRepresentationHexNumber:
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(u));
        return buf;
    case TqGenRepresentationIPV4Address:
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                      unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
        return buf;
    case TqGenRepresentationMACAddress:
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned((u >> 40) & 0xFF),
                      unsigned((u >> 32) & 0xFF), unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                      unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
        return buf;
    default:
        return std::to_string(aValue);
    }
}

bool TextToInt(const std::string &aText, TqGenRepresentation aRepresentation, int64_t &aValue)
{
    if (aRepresentation == TqGenRepresentationIPV4Address && aText.find('.') != std::string::npos)
    {
        unsigned a[4];
        char tail;
        if (std::sscanf(aText.c_str(), " %u.%u.%u.%u %c", &a[0], &a[1], &a[2], &a[3], &tail) != 4)
            return false;
        for (unsigned x : a)
            if (x > 255)
                return false;
        aValue = (int64_t(a[0]) << 24) | (int64_t(a[1]) << 16) | (int64_t(a[2]) << 8) | a[3];
        return true;
    }
    if (aRepresentation == TqGenRepresentationMACAddress && aText.find(':') != std::string::npos)
    {
        unsigned a[6];
        char tail;
        if (std::sscanf(aText.c_str(), " %x:%x:%x:%x:%x:%x %c", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &tail) != 6)
            return false;
        int64_t v = 0;
        for (unsigned x : a)
        {
            if (x > 255)
                return false;
            v = (v << 8) | x;
        }
        aValue = v;
        return true;
    }
    return ParseInt(aText, aValue);
}

std::string Lower(std::string aText)
{
    for (char &c : aText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t b = aText.find_first_not_of(" \t\r\n");
    size_t e = aText.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : aText.substr(b, e - b + 1);
}

} // namespace

TqResult Node::ToText(std::string &aText)
{
    switch (mIface)
    {
    case Iface::Integer:
    {
        int64_t v = 0;
        TqResult r = GetInt(v);
        if (r.IsOK())
            aText = IntToText(v, GetRepresentation());
        return r;
    }
    case Iface::Float:
    {
        double v = 0;
        TqResult r = GetFloat(v);
        if (r.IsOK())
        {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", v);
            // the shortest text that reads back as the same value, in plain decimal notation
            // for ordinary magnitudes (30, not 3e+01)
            for (int p = 1; p <= 17; ++p)
            {
                char t[64];
                std::snprintf(t, sizeof t, "%.*g", p, v);
                if (std::strtod(t, nullptr) == v)
                {
                    std::strcpy(buf, t);
                    const double mag = std::fabs(v);
                    if (std::strchr(buf, 'e') != nullptr && mag >= 1e-4 && mag < 1e15)
                    {
                        const int decimals = std::max(0, p - 1 - int(std::floor(std::log10(mag))));
                        std::snprintf(t, sizeof t, "%.*f", decimals, v);
                        if (std::strtod(t, nullptr) == v)
                            std::strcpy(buf, t);
                    }
                    break;
                }
            }
            aText = buf;
        }
        return r;
    }
    case Iface::Enum:
    case Iface::String:
        return GetStr(aText);
    case Iface::Boolean:
    {
        bool b = false;
        TqResult r = GetBool(b);
        if (r.IsOK())
            aText = b ? "true" : "false";
        return r;
    }
    case Iface::Register:
    {
        auto *reg = static_cast<RegisterNode *>(this);
        Depth d(mMap);
        if (!d.Ok())
            return LoopError(this);
        TqResult r = CheckRead();
        if (!r.IsOK())
            return r;
        std::vector<uint8_t> buf(static_cast<size_t>(reg->Length()));
        r = reg->ReadBytes(buf.data(), static_cast<uint32_t>(buf.size()));
        if (!r.IsOK())
            return r;
        static const char kHex[] = "0123456789abcdef";
        aText.clear();
        for (uint8_t b : buf)
        {
            aText += kHex[b >> 4];
            aText += kHex[b & 15];
        }
        return r;
    }
    default:
        return Fail(TQ_NOT_SUPPORTED, "'" + mName + "' has no value as text");
    }
}

TqResult Node::FromText(const std::string &aText)
{
    switch (mIface)
    {
    case Iface::Integer:
    {
        int64_t v = 0;
        if (!TextToInt(aText, GetRepresentation(), v))
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no integer");
        return SetInt(v);
    }
    case Iface::Float:
    {
        double v = 0;
        if (!ParseDouble(aText, v))
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no number");
        return SetFloat(v);
    }
    case Iface::Enum:
    {
        auto *e = static_cast<EnumNode *>(this);
        int64_t v = 0;
        if (!e->ByName(aText) && ParseInt(aText, v))
            return SetInt(v);
        return SetStr(aText);
    }
    case Iface::String:
        return SetStr(aText);
    case Iface::Boolean:
    {
        std::string t = Lower(aText);
        if (t == "true" || t == "1" || t == "on" || t == "yes")
            return SetBool(true);
        if (t == "false" || t == "0" || t == "off" || t == "no")
            return SetBool(false);
        return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no boolean");
    }
    case Iface::Register:
    {
        std::string t = Lower(aText);
        if (t.size() >= 2 && t[0] == '0' && t[1] == 'x')
            t = t.substr(2);
        auto *reg = static_cast<RegisterNode *>(this);
        if (t.empty() || t.size() % 2 || static_cast<int64_t>(t.size() / 2) > reg->Length())
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no hex text of at most the register's length");
        std::vector<uint8_t> buf(t.size() / 2);
        for (size_t i = 0; i < buf.size(); ++i)
        {
            int hi = std::isxdigit(static_cast<unsigned char>(t[2 * i])) ? std::stoi(t.substr(2 * i, 1), nullptr, 16) : -1;
            int lo = std::isxdigit(static_cast<unsigned char>(t[2 * i + 1])) ? std::stoi(t.substr(2 * i + 1, 1), nullptr, 16) : -1;
            if (hi < 0 || lo < 0)
                return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no hex text");
            buf[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        Depth d(mMap);
        if (!d.Ok())
            return LoopError(this);
        TqResult r = CheckWrite();
        if (!r.IsOK())
            return r;
        r = reg->WriteBytes(buf.data(), static_cast<uint32_t>(buf.size()));
        if (r.IsOK())
            mMap->Changed(this);
        return r;
    }
    default:
        return Fail(TQ_NOT_SUPPORTED, "'" + mName + "' takes no value as text");
    }
}

} // namespace TqGenImpl
