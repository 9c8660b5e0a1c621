// Helpers shared by the sources of the node kinds: access-mode arithmetic, result texts,
// reference reading and the guard around SDK code behind a feature.
#pragma once

#include "NodeMap.h"
#include "TqSinkCall.h"


#include <cmath>
#include <string>

namespace TqGenImpl
{

constexpr int kMaxEvalDepth = 100;

inline bool Readable(TqGenAccessMode aMode) { return aMode == TqGenAccessModeReadOnly || aMode == TqGenAccessModeReadWrite; }
inline bool Writable(TqGenAccessMode aMode) { return aMode == TqGenAccessModeWriteOnly || aMode == TqGenAccessModeReadWrite; }

inline TqGenAccessMode Combine(TqGenAccessMode a, TqGenAccessMode b)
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

inline TqResult Ok() { return TqResult(TQ_OK); }

inline TqResult LoopError(const Node *aNode)
{
    return Fail(TQ_GENERIC_ERROR, "reference loop or nesting too deep at '" + aNode->mName + "'");
}

inline TqResult NotOfKind(const Node *aNode)
{
    return Fail(TQ_NOT_SUPPORTED, "'" + aNode->mName + "' has no value of this kind");
}

inline int64_t RoundToInt(double aValue) { return SaturatingInt(std::round(aValue)); }

// Runs SDK code behind a feature (a callback, a port) so that an exception from it comes back
// as a failure instead of leaving the node map; the forced unwind of an ending thread passes.
template <typename F>
TqResult Guarded(F &&aCall)
{
    try
    {
        return aCall();
    }
    catch (const std::exception &e)
    {
        return Fail(TQ_GENERIC_ERROR, std::string("feature code failed: ") + e.what());
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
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

inline bool IsNumeric(const Node *aNode)
{
    Iface i = aNode->GetIface();
    return i == Iface::Integer || i == Iface::Float || i == Iface::Enum || i == Iface::Boolean;
}

inline TqResult ReadRef(const IntRef &aRef, int64_t &aValue)
{
    if (aRef.mNode)
        return aRef.mNode->GetInt(aValue);
    aValue = aRef.mValue;
    return Ok();
}

inline TqResult ReadRef(const FloatRef &aRef, double &aValue)
{
    if (aRef.mNode)
        return aRef.mNode->GetFloat(aValue);
    aValue = aRef.mValue;
    return Ok();
}

inline bool RefTrue(const IntRef &aRef)
{
    if (!aRef.mNode)
        return true;
    int64_t v = 0;
    return aRef.mNode->GetInt(v).IsOK() && v != 0;
}

// Whether reading aNode now would not touch a port (true without a node); a reference loop
// counts as not cached.
inline bool RefCached(Node *aNode)
{
    if (!aNode)
        return true;
    Depth d(aNode->mMap);
    return d.Ok() && aNode->IsCached();
}

bool ResolveIntRef(NodeMap *aMap, const Node *aOwner, IntRef &aRef, std::string &aError);
bool ResolveFloatRef(NodeMap *aMap, const Node *aOwner, FloatRef &aRef, std::string &aError);
// Drops the cache of a node and of every node it reads, so that the next read reaches the device.
void DropChain(Node *aNode, int aDepth);

} // namespace TqGenImpl
