// Integer, Float, Enumeration, Boolean, String and Command nodes.
#include "NodeCommon.h"

#include <cmath>

namespace TqGenImpl
{

// ---------------------------------------------------------------- Integer

IntRef *IntegerNode::Current()
{
    // Picks the reference that holds the value right now. Once there is an index node, mValue is
    // passed over in favour of the entry for the index, then the default. Null means that neither
    // exists, and the callers have to handle it.
    if (!mIndex.mNode)
        return &mValue;
    int64_t idx = 0;
    // An index that cannot be read is treated like one without an entry: the default is used and
    // no error is raised here.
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
    // With a getter, the callbacks alone decide the mode, and the references are not consulted.
    if (mGetter)
        return mSetter ? TqGenAccessModeReadWrite : TqGenAccessModeReadOnly;
    if (mReadOnly)
        return TqGenAccessModeReadOnly;
    IntRef *ref = Current();
    if (!ref)
        return TqGenAccessModeNotAvailable;
    // A reference without a node is a number kept in this object, so it can be read and written.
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

// Checks the limits and the increment before anything is written, then stores through the setter,
// the current reference and the copies, in that order.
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
    // Steps count from the minimum, not from zero: with a minimum of 8 and an increment of 4, 20
    // passes but 18 leaves 2 and is refused. The unsigned subtraction holds even if the signed
    // distance would overflow, and the check above ensures the value is not below the minimum.
    if (inc > 1 && (static_cast<uint64_t>(aValue) - static_cast<uint64_t>(lo)) % static_cast<uint64_t>(inc) != 0)
        return Fail(TQ_INVALID_PARAMETER, "value " + std::to_string(aValue) + " of '" + mName +
                                              "' is off the increment " + std::to_string(inc));
    // A getter means the value lives behind the callbacks, so neither the references nor the
    // copies are written.
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    // Without a getter the setter acts as a first step that can refuse the value. If it succeeds,
    // the value is stored below as well, where later reads find it.
    if (mSetter)
    {
        r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    IntRef *ref = Current();
    if (!ref)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no value for the selected index");
    // With a selector, the slot stored into is that of the selected index, so other indexes keep
    // their numbers.
    if (ref->mNode)
        r = ref->mNode->SetInt(aValue);
    else
        ref->mValue = aValue;
    if (!r.IsOK())
        return r;
    // Written after the main value has succeeded. A failing copy does not end the loop; its result
    // is merged into r, so the caller may get an error although the main value was stored.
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
    // A step below 1 makes no sense as a divisor or a distance, so callers get 1.
    if (r.IsOK() && aValue < 1)
        aValue = 1;
    return r;
}

// A value behind a getter is fetched by callback on each read and does not count as cached. If the
// index selects nothing there is no node to read, and the answer is true.
bool IntegerNode::IsCached()
{
    if (mGetter)
        return false;
    IntRef *ref = Current();
    return !ref || RefCached(ref->mNode);
}

void IntegerNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    for (IntRef *r : {&mValue, &mIndex, &mValueDefault, &mMin, &mMax, &mInc})
        if (r->mNode)
            aOut.push_back(r->mNode);
    // The targets for the other indexes are listed too, since a change of the selector can make
    // them current. The value copies are left out because they are written but not read.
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
    // Tested after the references are resolved, as mIndex.mNode is set there. An index node alone
    // is enough, even without a default, and an index lacking an entry then fails at access.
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
    // The getter takes precedence over the stored value or node.
    if (mGetter)
        return Guarded([&] { return mGetter(aValue); });
    return ReadRef(mValue, aValue);
}

TqResult FloatNode::DoSetFloat(double aValue)
{
    // Not-a-number compares false with both limits and would slip through the range check below.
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
    // Without a getter the setter runs first and may refuse; the value is then also written to the
    // node or kept here for later reads.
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

// The limit may be a number or another node, so it is read anew on each call; without one the base
// supplies it.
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

// Looks at the value's node and leaves out those of the limits.
bool FloatNode::IsCached()
{
    if (mGetter)
        return false;
    return RefCached(mValue.mNode);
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
    // A getter can stand in for a value, but one of the two is required.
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
    // An entry counts as usable in the remaining modes, whether it can be read or written: its
    // mode serves to say if the choice exists at present.
    TqGenAccessMode m = Access();
    return m != TqGenAccessModeNotImplemented && m != TqGenAccessModeNotAvailable;
}

// Goes through the entries twice, so a match on mName in a later entry wins over a match on
// mSymbolic in an earlier one. Entries with an empty mSymbolic are passed over in the second
// round.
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
    // If two entries share a value, the first in the list is returned.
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
    // The number is passed on without looking for its entry, so a value that names none can still
    // be read as an integer, while DoGetStr fails on it.
    return ReadRef(mValue, aValue);
}

TqResult EnumNode::DoSetInt(int64_t aValue)
{
    // Checked ahead of the callbacks too, so a setter is not called with a value that has no
    // usable entry.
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
    // The result is mName even if the entry was chosen by its mSymbolic text.
    aValue = e->mName;
    return Ok();
}

TqResult EnumNode::DoSetStr(const std::string &aValue)
{
    EnumEntryNode *e = ByName(aValue);
    if (!e)
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' has no entry '" + aValue + "'");
    // Goes through the integer path, which brings the usability check and the callbacks with it.
    return DoSetInt(e->mValue);
}

bool EnumNode::IsCached()
{
    if (mGetter)
        return false;
    return RefCached(mValue.mNode);
}

void EnumNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    if (mValue.mNode)
        aOut.push_back(mValue.mNode);
    // The entries' inputs belong here because they can change which values DoSetInt accepts.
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

// Reports 1 or 0, whatever raw numbers stand for on and off underneath.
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
    // A raw value other than mOn counts as off, not just mOff: with mOn 1 and mOff 0, a raw 2
    // reads as 0.
    if (r.IsOK())
        aValue = raw == mOn ? 1 : 0;
    return r;
}

TqResult BooleanNode::DoSetInt(int64_t aValue)
{
    // Nonzero input means on, so writing 7 has the same effect as writing 1.
    bool on = aValue != 0;
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(on); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        TqResult r = Guarded([&] { return mSetter(on); });
        if (!r.IsOK())
            return r;
    }
    // The setter above gets the plain flag, while the node or the stored value gets the raw
    // number. With mOn 5, writing 1 stores 5, and DoGetInt turns that back into 1.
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
    return RefCached(mValue.mNode);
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

// Looks in order at the node's own limit, the length of a referenced register, the limit of a
// referenced string node, and last a fixed 65535. A limit of zero or less counts as not set.
TqResult StringNode::MaxLength(int64_t &aLength)
{
    if (mMaxLength > 0)
    {
        aLength = mMaxLength;
        return Ok();
    }
    if (auto *reg = dynamic_cast<RegisterNode *>(mRef))
        return reg->GetLength(aLength);
    if (auto *str = dynamic_cast<StringNode *>(mRef))
    {
        // Two string nodes that refer to each other would recurse without end; the guard turns
        // that into a loop error.
        Depth d(mMap);
        return d.Ok() ? str->MaxLength(aLength) : LoopError(this);
    }
    aLength = 65535;
    return Ok();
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
    int64_t maxLength = 0;
    TqResult r = MaxLength(maxLength);
    if (!r.IsOK())
        return r;
    // The size is in bytes, so one character outside ASCII can take several in UTF-8. The check
    // comes before the callbacks, so the setter does not see overlong text.
    if (static_cast<int64_t>(aValue.size()) > maxLength)
        return Fail(TQ_INVALID_PARAMETER, "the text is longer than the " + std::to_string(maxLength) +
                                              " bytes of '" + mName + "'");
    if (mGetter)
        return mSetter ? Guarded([&] { return mSetter(aValue); }) : Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (mSetter)
    {
        r = Guarded([&] { return mSetter(aValue); });
        if (!r.IsOK())
            return r;
    }
    // The referenced node applies its own checks on top of the length test made here.
    if (mRef)
        return mRef->SetStr(aValue);
    mValue = aValue;
    return Ok();
}

bool StringNode::IsCached()
{
    if (mGetter)
        return false;
    return RefCached(mRef);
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
    // Reset so that a repeated resolve with an empty name does not keep an earlier target.
    mRef = nullptr;
    if (!mRefName.empty())
    {
        mRef = mMap->Find(mRefName);
        // The check is on the interface, not the class, so a register that holds text is accepted
        // as well as a string node.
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
    // An executing callback offers nothing to read. A command with neither callback nor node stays
    // writable as well, and Execute then just stores its number.
    if (mExecute)
        return TqGenAccessModeWriteOnly;
    return mValue.mNode ? mValue.mNode->Access() : TqGenAccessModeWriteOnly;
}

// Starts the command and returns without waiting for it to end; IsDone is there for polling.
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
        // 1 is written if no command value was given. IsDone starts from the same default, so the
        // two have to stay in step.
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
    // The map is told after success only, so a refused command does not count as a change.
    if (r.IsOK())
        mMap->Changed(this);
    return r;
}

// Reports whether the command has finished, by asking the callback or by reading back the node
// that Execute wrote to. On failure aDone is left as it was.
TqResult CommandNode::IsDone(bool &aDone)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    // Asks just whether the command exists at present, not whether it can be read, since commands
    // may be write-only.
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    if (mExecute)
    {
        bool done = true;
        TqResult r = Guarded([&] {
            // A command without mDone counts as finished as soon as it is asked. The wrapper
            // exists because mDone returns a bool, while Guarded is given a function that returns
            // a result.
            done = mDone ? mDone() : true;
            return Ok();
        });
        if (r.IsOK())
            aDone = done;
        return r;
    }
    // A target that cannot be read back offers no way to watch progress, so the command is
    // reported as done.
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
    // Has to come before the read: after Execute a write-through register holds the command value
    // in its cache, and reading that copy would make the command look unfinished.
    DropChain(mValue.mNode, 0);
    r = mValue.mNode->GetInt(v);
    // The command is over once the node no longer holds the value written: with a command value of
    // 1, reading 1 means still running and 0 means done.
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
    // The chain stops at the first failure, which keeps that error text. A missing value is no
    // error here, unlike in the other value nodes, because a command can run from its callback or
    // its own stored number.
    return Node::Resolve(aError) && ResolveIntRef(mMap, this, mValue, aError) &&
           ResolveIntRef(mMap, this, mCommandValue, aError);
}

} // namespace TqGenImpl
