// The public feature classes: each operation takes the node map's lock and forwards to its node.
#include "NodeMap.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

using namespace TqGenImpl;

namespace
{

TqResult Ok() { return TqResult(TQ_OK); }

TqString Str(const std::string &aText) { return TqString(aText.c_str(), static_cast<unsigned int>(aText.size())); }

std::string Std(const TqString &aText) { return aText.ToUtf8(); }

TqResult NotFound(const TqString &aName)
{
    return Fail(TQ_NOT_FOUND, "no feature '" + Std(aName) + "' of this kind");
}

} // namespace

// ---------------------------------------------------------------- sinks and ports

void TqGenEventSink::OnParameterUpdate(TqGenParameter *) {}
TqGenEventSink::~TqGenEventSink() = default;

TqGenPort::~TqGenPort() = default;

TqGenMemoryPort::TqGenMemoryPort(uint32_t aSize)
    : mData(new uint8_t[aSize ? aSize : 1]()), mSize(aSize), mAccessMode(TqGenAccessModeReadWrite), mReads(0), mWrites(0)
{
}

TqGenMemoryPort::~TqGenMemoryPort()
{
    delete[] mData;
}

TqResult TqGenMemoryPort::Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    ++mReads;
    if (!aData || aAddress > mSize || aLength > mSize - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "memory access out of bounds");
    std::memcpy(aData, mData + aAddress, aLength);
    return Ok();
}

TqResult TqGenMemoryPort::Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength)
{
    ++mWrites;
    if (!aData || aAddress > mSize || aLength > mSize - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "memory access out of bounds");
    std::memcpy(mData + aAddress, aData, aLength);
    return Ok();
}

// ---------------------------------------------------------------- TqGenParameter

TqGenParameter::~TqGenParameter() = default;

TqResult TqGenParameter::GetName(TqString &aName) const { aName = Str(mNode->mName); return Ok(); }
TqResult TqGenParameter::GetType(TqGenType &aType) const { aType = mNode->GetType(); return Ok(); }
TqResult TqGenParameter::GetCategory(TqString &aCategory) const { aCategory = Str(mNode->mCategory); return Ok(); }
TqResult TqGenParameter::GetToolTip(TqString &aToolTip) const { aToolTip = Str(mNode->mToolTip); return Ok(); }
TqResult TqGenParameter::GetDescription(TqString &aDescription) const
{
    aDescription = Str(mNode->mDescription);
    return Ok();
}
TqResult TqGenParameter::GetDisplayName(TqString &aDisplayName) const
{
    aDisplayName = Str(mNode->mDisplayName.empty() ? mNode->mName : mNode->mDisplayName);
    return Ok();
}
TqResult TqGenParameter::GetNameSpace(TqGenNameSpace &aNameSpace) const { aNameSpace = mNode->mNameSpace; return Ok(); }

TqResult TqGenParameter::IsValueCached(bool &aCached) const
{
    Op op(mNode->mMap);
    aCached = mNode->IsCached();
    return Ok();
}

TqResult TqGenParameter::IsPersistent(bool &aPersistent) const
{
    Op op(mNode->mMap);
    aPersistent = mNode->mStreamable && mNode->Access() == TqGenAccessModeReadWrite;
    return Ok();
}

TqResult TqGenParameter::IsImplemented(bool &aImplemented) const
{
    Op op(mNode->mMap);
    aImplemented = mNode->Access() != TqGenAccessModeNotImplemented;
    return Ok();
}

TqResult TqGenParameter::IsAvailable(bool &aAvailable) const
{
    Op op(mNode->mMap);
    TqGenAccessMode m = mNode->Access();
    aAvailable = m != TqGenAccessModeNotImplemented && m != TqGenAccessModeNotAvailable;
    return Ok();
}

TqResult TqGenParameter::IsWritable(bool &aWritable) const
{
    Op op(mNode->mMap);
    TqGenAccessMode m = mNode->Access();
    aWritable = m == TqGenAccessModeReadWrite || m == TqGenAccessModeWriteOnly;
    return Ok();
}

TqResult TqGenParameter::IsReadable(bool &aReadable) const
{
    Op op(mNode->mMap);
    TqGenAccessMode m = mNode->Access();
    aReadable = m == TqGenAccessModeReadWrite || m == TqGenAccessModeReadOnly;
    return Ok();
}

TqResult TqGenParameter::IsStreamable(bool &aStreamable) const { aStreamable = mNode->mStreamable; return Ok(); }
TqResult TqGenParameter::GetVisibility(TqGenVisibility &aVisibility) const { aVisibility = mNode->mVisibility; return Ok(); }

TqResult TqGenParameter::IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const
{
    aVisible = static_cast<int32_t>(mNode->mVisibility) <= static_cast<int32_t>(aCurrentVisibility);
    return Ok();
}

TqResult TqGenParameter::IsSelector(bool &aSelector) const
{
    Op op(mNode->mMap);
    aSelector = !mNode->mSelected.empty();
    return Ok();
}

TqResult TqGenParameter::GetSelectedParameters(TqGenParameterList &aList) const
{
    Op op(mNode->mMap);
    for (Node *n : mNode->mSelected)
        if (n->mPublic)
            aList.Add(n->mPublic);
    return Ok();
}

TqResult TqGenParameter::GetSelectingParameters(TqGenParameterList &aList) const
{
    Op op(mNode->mMap);
    for (Node *n : mNode->mSelecting)
        if (n->mPublic)
            aList.Add(n->mPublic);
    return Ok();
}

TqResult TqGenParameter::RegisterEventSink(TqGenEventSink *aEventSink)
{
    if (!aEventSink)
        return Fail(TQ_INVALID_PARAMETER, "no event sink given");
    Op op(mNode->mMap);
    auto &s = mNode->mSinks;
    if (std::find(s.begin(), s.end(), aEventSink) == s.end())
        s.push_back(aEventSink);
    return Ok();
}

TqResult TqGenParameter::UnregisterEventSink(TqGenEventSink *aEventSink)
{
    if (!aEventSink)
        return Fail(TQ_INVALID_PARAMETER, "no event sink given");
    Op op(mNode->mMap);
    auto &s = mNode->mSinks;
    auto it = std::find(s.begin(), s.end(), aEventSink);
    if (it == s.end())
        return Fail(TQ_NOT_FOUND, "this sink is not registered");
    s.erase(it);
    return Ok();
}

TqResult TqGenParameter::ToString(TqString &aValue) const
{
    Op op(mNode->mMap);
    std::string t;
    TqResult r = mNode->ToText(t);
    if (r.IsOK())
        aValue = Str(t);
    return r;
}

TqResult TqGenParameter::FromString(const TqString &aValue)
{
    Op op(mNode->mMap);
    return mNode->FromText(Std(aValue));
}

TQ_GENAPI_NS::INode *TqGenParameter::GetNode()
{
    return reinterpret_cast<TQ_GENAPI_NS::INode *>(mNode);
}

bool TqGenParameter::GetUpdatesEnabled()
{
    Op op(mNode->mMap);
    return mNode->mUpdatesEnabled;
}

void TqGenParameter::SetUpdatesEnabled(bool aEnabled)
{
    Op op(mNode->mMap);
    mNode->mUpdatesEnabled = aEnabled;
}

// ---------------------------------------------------------------- TqGenCategory

TqResult TqGenCategory::GetName(TqString &aName) const { aName = Str(mNode->mName); return Ok(); }
TqResult TqGenCategory::GetToolTip(TqString &aToolTip) const { aToolTip = Str(mNode->mToolTip); return Ok(); }
TqResult TqGenCategory::GetDescription(TqString &aDescription) const
{
    aDescription = Str(mNode->mDescription);
    return Ok();
}
TqResult TqGenCategory::GetDisplayName(TqString &aDisplayName) const
{
    aDisplayName = Str(mNode->mDisplayName.empty() ? mNode->mName : mNode->mDisplayName);
    return Ok();
}
TqResult TqGenCategory::GetNameSpace(TqGenNameSpace &aNameSpace) const { aNameSpace = mNode->mNameSpace; return Ok(); }
TqResult TqGenCategory::GetVisibility(TqGenVisibility &aVisibility) const { aVisibility = mNode->mVisibility; return Ok(); }

TqResult TqGenCategory::IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const
{
    aVisible = static_cast<int32_t>(mNode->mVisibility) <= static_cast<int32_t>(aCurrentVisibility);
    return Ok();
}

TqResult TqGenCategory::IsImplemented(bool &aImplemented) const
{
    Op op(mNode->mMap);
    aImplemented = mNode->Access() != TqGenAccessModeNotImplemented;
    return Ok();
}

TQ_GENAPI_NS::INode *TqGenCategory::GetNode()
{
    return reinterpret_cast<TQ_GENAPI_NS::INode *>(mNode);
}

TqResult TqGenCategory::GetFeatures(TqGenParameterList &aList) const
{
    Op op(mNode->mMap);
    for (Node *n : static_cast<CategoryNode *>(mNode)->mFeatures)
        if (n->mPublic)
            aList.Add(n->mPublic);
    return Ok();
}

// ---------------------------------------------------------------- TqGenParameterList

TqGenParameterList::TqGenParameterList() : mCursor(-1) {}
TqGenParameterList::~TqGenParameterList() = default;

void TqGenParameterList::Add(TqGenParameter *aParameter)
{
    if (aParameter)
        mItems.push_back(aParameter);
    mCursor = -1;
}

void TqGenParameterList::Clear()
{
    mItems.clear();
    mCursor = -1;
}

uint32_t TqGenParameterList::GetSize() const { return static_cast<uint32_t>(mItems.size()); }

TqGenParameter *TqGenParameterList::GetFirst()
{
    mCursor = 0;
    return mItems.empty() ? nullptr : mItems[0];
}

TqGenParameter *TqGenParameterList::GetNext()
{
    if (mCursor < static_cast<int64_t>(mItems.size()))
        ++mCursor;
    return mCursor < static_cast<int64_t>(mItems.size()) ? mItems[static_cast<size_t>(mCursor)] : nullptr;
}

TqGenParameter *TqGenParameterList::GetItem(uint32_t aIndex)
{
    return aIndex < mItems.size() ? mItems[aIndex] : nullptr;
}

TqGenParameter *TqGenParameterList::operator[](uint32_t aIndex) { return GetItem(aIndex); }

// ---------------------------------------------------------------- typed features

TqResult TqGenInteger::SetValue(int64_t aValue) { Op op(mNode->mMap); return mNode->SetInt(aValue); }
TqResult TqGenInteger::GetValue(int64_t &aValue) const { Op op(mNode->mMap); return mNode->GetInt(aValue); }
TqResult TqGenInteger::GetMin(int64_t &aMin) const { Op op(mNode->mMap); return mNode->GetIntMin(aMin); }
TqResult TqGenInteger::GetMax(int64_t &aMax) const { Op op(mNode->mMap); return mNode->GetIntMax(aMax); }
TqResult TqGenInteger::GetIncrement(int64_t &aIncrement) const { Op op(mNode->mMap); return mNode->GetIntInc(aIncrement); }
TqResult TqGenInteger::GetRepresentation(TqGenRepresentation &aRepresentation) const
{
    aRepresentation = mNode->GetRepresentation();
    return Ok();
}
TqResult TqGenInteger::GetUnit(TqString &aUnit) const { aUnit = Str(mNode->GetUnit()); return Ok(); }

TqResult TqGenFloat::SetValue(double aValue) { Op op(mNode->mMap); return mNode->SetFloat(aValue); }
TqResult TqGenFloat::GetValue(double &aValue) const { Op op(mNode->mMap); return mNode->GetFloat(aValue); }
TqResult TqGenFloat::GetMin(double &aMin) const { Op op(mNode->mMap); return mNode->GetFloatMin(aMin); }
TqResult TqGenFloat::GetMax(double &aMax) const { Op op(mNode->mMap); return mNode->GetFloatMax(aMax); }
TqResult TqGenFloat::GetRepresentation(TqGenRepresentation &aRepresentation) const
{
    aRepresentation = mNode->GetRepresentation();
    return Ok();
}
TqResult TqGenFloat::GetUnit(TqString &aUnit) const { aUnit = Str(mNode->GetUnit()); return Ok(); }

TqResult TqGenEnum::SetValue(int64_t aValue) { Op op(mNode->mMap); return mNode->SetInt(aValue); }
TqResult TqGenEnum::SetValue(const TqString &aValue) { Op op(mNode->mMap); return mNode->SetStr(Std(aValue)); }

TqResult TqGenEnum::GetValue(TqString &aValue) const
{
    Op op(mNode->mMap);
    std::string t;
    TqResult r = mNode->GetStr(t);
    if (r.IsOK())
        aValue = Str(t);
    return r;
}

TqResult TqGenEnum::GetValue(int64_t &aValue) const { Op op(mNode->mMap); return mNode->GetInt(aValue); }

TqResult TqGenEnum::GetEntriesCount(int64_t &aCount) const
{
    aCount = static_cast<int64_t>(static_cast<EnumNode *>(mNode)->mEntries.size());
    return Ok();
}

TqResult TqGenEnum::GetEntryByName(const TqString &aName, const TqGenEnumEntry **aEntry) const
{
    if (!aEntry)
        return Fail(TQ_INVALID_PARAMETER, "no entry pointer given");
    EnumEntryNode *e = static_cast<EnumNode *>(mNode)->ByName(Std(aName));
    if (!e)
        return Fail(TQ_NOT_FOUND, "'" + mNode->mName + "' has no entry '" + Std(aName) + "'");
    *aEntry = e->mPublicEntry;
    return Ok();
}

TqResult TqGenEnum::GetEntryByIndex(int64_t aIndex, const TqGenEnumEntry **aEntry) const
{
    if (!aEntry)
        return Fail(TQ_INVALID_PARAMETER, "no entry pointer given");
    auto &entries = static_cast<EnumNode *>(mNode)->mEntries;
    if (aIndex < 0 || aIndex >= static_cast<int64_t>(entries.size()))
        return Fail(TQ_INVALID_PARAMETER, "entry index out of range");
    *aEntry = entries[static_cast<size_t>(aIndex)]->mPublicEntry;
    return Ok();
}

TqResult TqGenEnum::GetEntryByValue(int64_t aValue, const TqGenEnumEntry **aEntry) const
{
    if (!aEntry)
        return Fail(TQ_INVALID_PARAMETER, "no entry pointer given");
    EnumEntryNode *e = static_cast<EnumNode *>(mNode)->ByValue(aValue);
    if (!e)
        return Fail(TQ_NOT_FOUND, "'" + mNode->mName + "' has no entry of value " + std::to_string(aValue));
    *aEntry = e->mPublicEntry;
    return Ok();
}

TqResult TqGenEnumEntry::GetValue(int64_t &aValue) const { aValue = static_cast<EnumEntryNode *>(mNode)->mValue; return Ok(); }
TqResult TqGenEnumEntry::GetName(TqString &aName) const { aName = Str(mNode->mName); return Ok(); }
TqResult TqGenEnumEntry::GetToolTip(TqString &aToolTip) const { aToolTip = Str(mNode->mToolTip); return Ok(); }
TqResult TqGenEnumEntry::GetDescription(TqString &aDescription) const
{
    aDescription = Str(mNode->mDescription);
    return Ok();
}
TqResult TqGenEnumEntry::GetVisibility(TqGenVisibility &aVisibility) const { aVisibility = mNode->mVisibility; return Ok(); }
TqResult TqGenEnumEntry::GetDisplayName(TqString &aDisplayName) const
{
    aDisplayName = Str(mNode->mDisplayName.empty() ? mNode->mName : mNode->mDisplayName);
    return Ok();
}
TqResult TqGenEnumEntry::GetNameSpace(TqGenNameSpace &aNameSpace) const { aNameSpace = mNode->mNameSpace; return Ok(); }
TqResult TqGenEnumEntry::IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const
{
    aVisible = static_cast<int32_t>(mNode->mVisibility) <= static_cast<int32_t>(aCurrentVisibility);
    return Ok();
}
TqResult TqGenEnumEntry::IsAvailable(bool &aAvailable) const
{
    Op op(mNode->mMap);
    aAvailable = static_cast<EnumEntryNode *>(mNode)->Usable();
    return Ok();
}

TqResult TqGenString::SetValue(const TqString &aValue) { Op op(mNode->mMap); return mNode->SetStr(Std(aValue)); }

TqResult TqGenString::GetValue(TqString &aValue) const
{
    Op op(mNode->mMap);
    std::string t;
    TqResult r = mNode->GetStr(t);
    if (r.IsOK())
        aValue = Str(t);
    return r;
}

TqResult TqGenString::GetMaxLength(int64_t &aMaxLength) const
{
    Op op(mNode->mMap);
    Depth d(mNode->mMap);
    int64_t length = 0;
    TqResult r = dynamic_cast<StringNode *>(mNode) ? static_cast<StringNode *>(mNode)->MaxLength(length)
                                                  : static_cast<RegisterNode *>(mNode)->GetLength(length);
    if (r.IsOK())
        aMaxLength = length;
    return r;
}

TqResult TqGenBoolean::SetValue(bool aValue) { Op op(mNode->mMap); return mNode->SetBool(aValue); }
TqResult TqGenBoolean::GetValue(bool &aValue) const { Op op(mNode->mMap); return mNode->GetBool(aValue); }

TqResult TqGenCommand::Execute() { Op op(mNode->mMap); return static_cast<CommandNode *>(mNode)->Execute(); }
TqResult TqGenCommand::IsDone(bool &aDone) { Op op(mNode->mMap); return static_cast<CommandNode *>(mNode)->IsDone(aDone); }

TqResult TqGenRegister::Set(const uint8_t *aBuffer, int64_t aLength)
{
    Op op(mNode->mMap);
    auto *reg = static_cast<RegisterNode *>(mNode);
    Depth d(mNode->mMap);
    int64_t length = 0;
    TqResult r = reg->GetLength(length);
    if (!r.IsOK())
        return r;
    if (!aBuffer || aLength <= 0 || aLength > length)
        return Fail(TQ_INVALID_PARAMETER, "a register write needs a buffer and 1 to " + std::to_string(length) + " bytes");
    r = mNode->CheckWrite();
    if (!r.IsOK())
        return r;
    r = reg->WriteBytes(aBuffer, static_cast<uint32_t>(aLength), length);
    if (r.IsOK())
        mNode->mMap->Changed(mNode);
    return r;
}

TqResult TqGenRegister::Get(uint8_t *aBuffer, int64_t aLength) const
{
    Op op(mNode->mMap);
    auto *reg = static_cast<RegisterNode *>(mNode);
    Depth d(mNode->mMap);
    int64_t length = 0;
    TqResult r = reg->GetLength(length);
    if (!r.IsOK())
        return r;
    if (!aBuffer || aLength <= 0 || aLength > length)
        return Fail(TQ_INVALID_PARAMETER, "a register read needs a buffer and 1 to " + std::to_string(length) + " bytes");
    r = mNode->CheckRead();
    if (!r.IsOK())
        return r;
    return reg->ReadBytes(aBuffer, static_cast<uint32_t>(aLength), length);
}

TqResult TqGenRegister::GetLength(int64_t &aLength) const
{
    Op op(mNode->mMap);
    Depth d(mNode->mMap);
    int64_t length = 0;
    TqResult r = static_cast<RegisterNode *>(mNode)->GetLength(length);
    if (r.IsOK())
        aLength = length;
    return r;
}

// ---------------------------------------------------------------- TqGenParameterArray

TqGenParameterArray::TqGenParameterArray() : mMap(new NodeMap) {}

TqGenParameterArray::~TqGenParameterArray()
{
    delete mMap;
}

uint32_t TqGenParameterArray::GetCount() const
{
    Op op(mMap);
    return static_cast<uint32_t>(mMap->mFeatures.size());
}

TqGenParameter *TqGenParameterArray::Get(uint32_t aIndex)
{
    Op op(mMap);
    return aIndex < mMap->mFeatures.size() ? mMap->mFeatures[aIndex]->mPublic : nullptr;
}

TqGenParameter *TqGenParameterArray::Get(const TqString &aName)
{
    Op op(mMap);
    Node *n = mMap->Find(Std(aName));
    return n ? n->mPublic : nullptr;
}

TqGenParameter *TqGenParameterArray::operator[](uint32_t aIndex) { return Get(aIndex); }
TqGenParameter *TqGenParameterArray::operator[](const TqString &aName) { return Get(aName); }

namespace
{

Node *Typed(NodeMap *aMap, const TqString &aName, Iface aIface)
{
    Node *n = aMap->Find(aName.ToUtf8());
    return n && n->mIface == aIface && n->mPublic ? n : nullptr;
}

} // namespace

#define TQ_TYPED_GETTER(Method, Class, Kind)                                                                          \
    Class *TqGenParameterArray::Method(const TqString &aName)                                                        \
    {                                                                                                                 \
        Op op(mMap);                                                                                                  \
        Node *n = Typed(mMap, aName, Iface::Kind);                                                                    \
        return n ? static_cast<Class *>(n->mPublic) : nullptr;                                                        \
    }

TQ_TYPED_GETTER(GetInteger, TqGenInteger, Integer)
TQ_TYPED_GETTER(GetFloat, TqGenFloat, Float)
TQ_TYPED_GETTER(GetEnum, TqGenEnum, Enum)
TQ_TYPED_GETTER(GetBoolean, TqGenBoolean, Boolean)
TQ_TYPED_GETTER(GetCommand, TqGenCommand, Command)
TQ_TYPED_GETTER(GetString, TqGenString, String)
TQ_TYPED_GETTER(GetRegister, TqGenRegister, Register)

TqResult TqGenParameterArray::GetIntegerValue(const TqString &aName, int64_t &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Integer);
    return n ? n->GetInt(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::GetFloatValue(const TqString &aName, double &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Float);
    return n ? n->GetFloat(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::GetBooleanValue(const TqString &aName, bool &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Boolean);
    return n ? n->GetBool(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::GetStringValue(const TqString &aName, TqString &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::String);
    if (!n)
        return NotFound(aName);
    std::string t;
    TqResult r = n->GetStr(t);
    if (r.IsOK())
        aValue = Str(t);
    return r;
}

TqResult TqGenParameterArray::GetEnumValue(const TqString &aName, int64_t &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Enum);
    return n ? n->GetInt(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::GetEnumValue(const TqString &aName, TqString &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Enum);
    if (!n)
        return NotFound(aName);
    std::string t;
    TqResult r = n->GetStr(t);
    if (r.IsOK())
        aValue = Str(t);
    return r;
}

TqResult TqGenParameterArray::GetIntegerRange(const TqString &aName, int64_t &aMin, int64_t &aMax)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Integer);
    if (!n)
        return NotFound(aName);
    int64_t lo = 0, hi = 0;
    TqResult r = n->GetIntMin(lo);
    if (r.IsOK())
        r = n->GetIntMax(hi);
    if (r.IsOK())
    {
        aMin = lo;
        aMax = hi;
    }
    return r;
}

TqResult TqGenParameterArray::GetFloatRange(const TqString &aName, double &aMin, double &aMax)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Float);
    if (!n)
        return NotFound(aName);
    double lo = 0, hi = 0;
    TqResult r = n->GetFloatMin(lo);
    if (r.IsOK())
        r = n->GetFloatMax(hi);
    if (r.IsOK())
    {
        aMin = lo;
        aMax = hi;
    }
    return r;
}

TqResult TqGenParameterArray::SetIntegerValue(const TqString &aName, int64_t aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Integer);
    return n ? n->SetInt(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::SetFloatValue(const TqString &aName, double aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Float);
    return n ? n->SetFloat(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::SetBooleanValue(const TqString &aName, bool aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Boolean);
    return n ? n->SetBool(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::SetStringValue(const TqString &aName, const TqString &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::String);
    return n ? n->SetStr(Std(aValue)) : NotFound(aName);
}

TqResult TqGenParameterArray::SetEnumValue(const TqString &aName, int64_t aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Enum);
    return n ? n->SetInt(aValue) : NotFound(aName);
}

TqResult TqGenParameterArray::SetEnumValue(const TqString &aName, const TqString &aValue)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Enum);
    return n ? n->SetStr(Std(aValue)) : NotFound(aName);
}

TqResult TqGenParameterArray::ExecuteCommand(const TqString &aName)
{
    Op op(mMap);
    Node *n = Typed(mMap, aName, Iface::Command);
    return n ? static_cast<CommandNode *>(n)->Execute() : NotFound(aName);
}

uint32_t TqGenParameterArray::GetCategoryCount() const
{
    Op op(mMap);
    return static_cast<uint32_t>(mMap->mCategories.size());
}

TqGenCategory *TqGenParameterArray::GetCategory(uint32_t aIndex)
{
    Op op(mMap);
    return aIndex < mMap->mCategories.size() ? mMap->mCategories[aIndex]->mPublicCategory : nullptr;
}

TqGenCategory *TqGenParameterArray::GetCategory(const TqString &aName)
{
    Op op(mMap);
    Node *n = mMap->Find(Std(aName));
    return n ? n->mPublicCategory : nullptr;
}

TqResult TqGenParameterArray::InvalidateCache()
{
    Op op(mMap);
    mMap->InvalidateAll();
    return Ok();
}

TqResult TqGenParameterArray::Poll()
{
    Op op(mMap);
    TqResult result;
    for (auto &owned : mMap->mOwned)
    {
        Node *n = owned.get();
        if (n->mPollingTime <= 0)
            continue;
        std::string before, after;
        bool hadBefore = n->mHasPolled;
        if (hadBefore)
            before = n->mPolled;
        else
            hadBefore = n->ToText(before).IsOK();
        n->DropCache();
        bool hasAfter = n->ToText(after).IsOK();
        n->mHasPolled = hasAfter;
        n->mPolled = after;
        if (hadBefore != hasAfter || before != after)
            mMap->Changed(n);
    }
    return result;
}

TqGenAccessMode TqGenParameterArray::GetAccessMode() const
{
    Op op(mMap);
    if (mMap->mPort)
        return mMap->mPort->GetAccessMode();
    for (Node *n : mMap->mFeatures)
        if (n->mIface == Iface::Port)
            return TqGenAccessModeNotAvailable;   // a description with no device behind it
    return mMap->mFeatures.empty() ? TqGenAccessModeNotAvailable : TqGenAccessModeReadWrite;
}

TQ_GENAPI_NS::INodeMap *TqGenParameterArray::GetNodeMap()
{
    Op op(mMap);
    return mMap->mLoaded ? reinterpret_cast<TQ_GENAPI_NS::INodeMap *>(mMap) : nullptr;
}

TqResult TqGenParameterArray::AttachDataChunks(uint8_t *aBuffer, uint32_t aLength)
{
    Op op(mMap);
    return mMap->AttachChunks(aBuffer, aLength);
}

TqResult TqGenParameterArray::DetachDataChunks()
{
    Op op(mMap);
    mMap->DetachChunks();
    return Ok();
}

TqResult TqGenParameterArray::LoadXml(const void *aData, size_t aSize, TqGenPort *aPort)
{
    Op op(mMap);
    mMap->mPort = aPort;
    return LoadDescription(*mMap, static_cast<const uint8_t *>(aData), aSize);
}

TqResult TqGenParameterArray::LoadXml(const TqString &aText, TqGenPort *aPort)
{
    std::string t = Std(aText);
    return LoadXml(t.data(), t.size(), aPort);
}

TqResult TqGenParameterArray::LoadXmlFile(const TqString &aPath, TqGenPort *aPort)
{
    std::ifstream in(Std(aPath), std::ios::binary);
    if (!in)
        return Fail(TQ_CANNOT_OPEN_FILE, "cannot open '" + Std(aPath) + "'");
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadXml(data.data(), data.size(), aPort);
}

void TqGenParameterArray::SetPort(TqGenPort *aPort)
{
    Op op(mMap);
    mMap->mPort = aPort;
    mMap->InvalidateAll();
}

TqResult TqGenParameterArray::SetPort(const TqString &aPortName, TqGenPort *aPort)
{
    Op op(mMap);
    Node *n = mMap->Find(Std(aPortName));
    if (!n || n->mIface != Iface::Port)
        return Fail(TQ_NOT_FOUND, "no port '" + Std(aPortName) + "'");
    static_cast<PortNode *>(n)->mBound = aPort;
    mMap->InvalidateAll();
    return Ok();
}

TqResult TqGenParameterArray::AttachChunk(uint64_t aChunkID, const uint8_t *aData, uint32_t aLength)
{
    Op op(mMap);
    if (!aData && aLength)
        return Fail(TQ_INVALID_PARAMETER, "no chunk data given");
    mMap->mChunks[static_cast<int64_t>(aChunkID)] = std::make_pair(aData, aLength);
    mMap->ChunksChanged();
    return Ok();
}

TqResult TqGenParameterArray::AttachEventData(uint64_t aEventID, const uint8_t *aData, uint32_t aLength,
                                              TqGenParameterList *aUpdated)
{
    Op op(mMap);
    if (!aData && aLength)
        return Fail(TQ_INVALID_PARAMETER, "no event data given");
    auto it = mMap->mEventNodes.find(static_cast<int64_t>(aEventID));
    bool hasPort = it != mMap->mEventNodes.end();
    if (!hasPort)
        for (auto &owned : mMap->mOwned)
            if (owned->mIface == Iface::Port && static_cast<PortNode *>(owned.get())->mEventID == int64_t(aEventID))
                hasPort = true;
    if (!hasPort)
        return Fail(TQ_NOT_FOUND, "no port for event " + std::to_string(aEventID));
    mMap->mEvents[static_cast<int64_t>(aEventID)].assign(aData, aData + aLength);
    if (it == mMap->mEventNodes.end())
        return Ok();
    std::vector<Node *> reached;
    for (Node *n : it->second)
    {
        n->DropCache();
        reached.push_back(n);
        mMap->Changed(n, &reached);
    }
    if (aUpdated)
    {
        std::sort(reached.begin(), reached.end());
        reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
        for (Node *f : mMap->mFeatures)   // in the description's order
            if (f->mPublic && std::binary_search(reached.begin(), reached.end(), f))
                aUpdated->Add(f->mPublic);
    }
    return Ok();
}

TqResult TqGenParameterArray::Invalidate(const TqString &aName)
{
    Op op(mMap);
    Node *n = mMap->Find(Std(aName));
    if (!n)
        return Fail(TQ_NOT_FOUND, "no feature '" + Std(aName) + "'");
    n->DropCache();
    mMap->Changed(n);
    return Ok();
}

TqString TqGenParameterArray::GetDescriptionAttribute(const TqString &aName) const
{
    Op op(mMap);
    auto it = mMap->mRootAttributes.find(Std(aName));
    return it == mMap->mRootAttributes.end() ? TqString() : Str(it->second);
}

void TqGenParameterArray::Clear()
{
    Op op(mMap);
    mMap->Clear();
}

// ---------------------------------------------------------------- TqGenStateStack

struct TqGenStateStack::Impl
{
    TqGenParameterArray *mArray;
    std::weak_ptr<int> mAlive;
    std::vector<std::function<void()>> mUndo;
};

TqGenStateStack::TqGenStateStack(TqGenParameterArray *aParameters) : mImpl(new Impl)
{
    mImpl->mArray = aParameters;
    if (aParameters)
        mImpl->mAlive = aParameters->GetImpl()->mAlive;
}

TqGenStateStack::~TqGenStateStack()
{
    for (auto it = mImpl->mUndo.rbegin(); it != mImpl->mUndo.rend(); ++it)
        if (!mImpl->mAlive.expired())
            (*it)();
    delete mImpl;
}

namespace
{

template <typename T, typename Get, typename Set>
TqResult StackSet(TqGenParameterArray *aArray, std::vector<std::function<void()>> &aUndo, const TqString &aName,
                  const T &aValue, Get aGet, Set aSet)
{
    if (!aArray)
        return Fail(TQ_INVALID_PARAMETER, "the state stack has no feature array");
    T before{};
    TqResult r = (aArray->*aGet)(aName, before);
    if (!r.IsOK())
        return r;
    r = (aArray->*aSet)(aName, aValue);
    if (r.IsOK())
    {
        TqString name(aName);
        aUndo.push_back([aArray, name, before, aSet] { (aArray->*aSet)(name, before); });
    }
    return r;
}

} // namespace

TqResult TqGenStateStack::SetIntegerValue(const TqString &aName, int64_t aValue)
{
    return StackSet<int64_t>(mImpl->mArray, mImpl->mUndo, aName, aValue,
                             static_cast<TqResult (TqGenParameterArray::*)(const TqString &, int64_t &)>(&TqGenParameterArray::GetIntegerValue),
                             static_cast<TqResult (TqGenParameterArray::*)(const TqString &, int64_t)>(&TqGenParameterArray::SetIntegerValue));
}

TqResult TqGenStateStack::SetFloatValue(const TqString &aName, double aValue)
{
    return StackSet<double>(mImpl->mArray, mImpl->mUndo, aName, aValue, &TqGenParameterArray::GetFloatValue,
                            &TqGenParameterArray::SetFloatValue);
}

TqResult TqGenStateStack::SetBooleanValue(const TqString &aName, bool aValue)
{
    return StackSet<bool>(mImpl->mArray, mImpl->mUndo, aName, aValue, &TqGenParameterArray::GetBooleanValue,
                          &TqGenParameterArray::SetBooleanValue);
}

TqResult TqGenStateStack::SetStringValue(const TqString &aName, const TqString &aValue)
{
    return StackSet<TqString>(mImpl->mArray, mImpl->mUndo, aName, aValue, &TqGenParameterArray::GetStringValue,
                              &TqGenParameterArray::SetStringValue);
}

TqResult TqGenStateStack::SetEnumValue(const TqString &aName, int64_t aValue)
{
    return StackSet<int64_t>(mImpl->mArray, mImpl->mUndo, aName, aValue,
                             static_cast<TqResult (TqGenParameterArray::*)(const TqString &, int64_t &)>(&TqGenParameterArray::GetEnumValue),
                             static_cast<TqResult (TqGenParameterArray::*)(const TqString &, int64_t)>(&TqGenParameterArray::SetEnumValue));
}

TqResult TqGenStateStack::SetEnumValue(const TqString &aName, const TqString &aValue)
{
    return StackSet<TqString>(mImpl->mArray, mImpl->mUndo, aName, aValue,
                              static_cast<TqResult (TqGenParameterArray::*)(const TqString &, TqString &)>(&TqGenParameterArray::GetEnumValue),
                              static_cast<TqResult (TqGenParameterArray::*)(const TqString &, const TqString &)>(&TqGenParameterArray::SetEnumValue));
}
