// The node base (access, checked value operations), the node map: adding and finishing nodes,
// the dependency graph, caching and change notification.
#include "NodeCommon.h"
#include "TqSinkCall.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace TqGenImpl
{

// Turns the name in aRef into a node pointer. An empty name is no error: mNode stays null, and
// ReadRef then uses the literal value.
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
    // Callers read the reference through GetInt or GetFloat, so a string or a command is refused
    // at load rather than at first use.
    if (!IsNumeric(n))
    {
        aError = "'" + aOwner->mName + "' refers to '" + aRef.mName + "', which has no number";
        return false;
    }
    aRef.mNode = n;
    return true;
}

// Borrows the integer version for lookup and checks; the literal in aRef.mValue is left alone.
bool ResolveFloatRef(NodeMap *aMap, const Node *aOwner, FloatRef &aRef, std::string &aError)
{
    IntRef r;
    r.mName = aRef.mName;
    if (!ResolveIntRef(aMap, aOwner, r, aError))
        return false;
    aRef.mNode = r.mNode;
    return true;
}

// Drops the cache of a node and of every node it reads, so that the next read reaches the device.
void DropChain(Node *aNode, int aDepth)
{
    // The depth limit is what ends the recursion on a reference loop, as visited nodes are not
    // marked. A node reached by two paths is dropped twice.
    if (!aNode || aDepth > kMaxEvalDepth)
        return;
    aNode->DropCache();
    std::vector<Node *> reads;
    aNode->Reads(reads);
    for (Node *n : reads)
        DropChain(n, aDepth + 1);
}

TqResult Fail(uint32_t aCode, const std::string &aText)
{
    return TqResult(aCode, TqString(aText.c_str()));
}

// ---------------------------------------------------------------- Op and Depth

Op::Op(NodeMap *aMap) : mMap(aMap)
{
    // The counter is changed under the lock and lets the destructor recognise the outermost
    // operation.
    mMap->mMutex.lock();
    ++mMap->mOpDepth;
}

// Destructors are noexcept by default, so without noexcept(false) an exception rethrown by
// FireNotifications would end the program.
Op::~Op() noexcept(false)
{
    // Notifications wait for the outermost operation, so sinks are told after a nested chain of
    // writes is complete, not in the middle of it.
    if (--mMap->mOpDepth == 0 && !mMap->mPending.empty())
    {
        try
        {
            mMap->FireNotifications();
        }
        catch (...)
        {
            // The unlock at the end is not reached when an exception passes, and the map would
            // stay locked.
            mMap->mMutex.unlock();
            throw;
        }
    }
    mMap->mMutex.unlock();
}

// Counts nested evaluations over the whole map, not per node: level 100 passes, level 101 is
// refused. The count rises even when refused, since the destructor lowers it either way.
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

// A lock that cannot be read counts as open, whereas an unreadable mIsAvailable or mIsImplemented
// counts as false in RefTrue.
bool Node::IsLocked()
{
    return mIsLocked.mNode && [&] {
        int64_t v = 0;
        return mIsLocked.mNode->GetInt(v).IsOK() && v != 0;
    }();
}

// Narrows the mode step by step: implemented, available, the node's own access, the imposed mode,
// and last the lock. These conditions are nodes that are read in turn, so a loop among them is
// caught by Depth and gives not available.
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
    // Combine keeps what both sides allow: read-write with read-only gives read-only, while
    // read-only with write-only gives not available.
    if (mImposed != TqGenAccessModeUndefined)
        m = Combine(m, mImposed);
    // A lock turns read-write into read-only: whether the node can be read does not depend on
    // it, so a read check spares the lock's own register access.
    bool readCheck = mMap->mReadCheck == this && m == TqGenAccessModeReadWrite;
    // IsLocked comes last in the condition, so the lock is not read for a node that could not be
    // written anyway. A locked write-only node has no access left.
    if (Writable(m) && !readCheck && IsLocked())
        m = m == TqGenAccessModeReadWrite ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    return m;
}

TqResult Node::CheckRead()
{
    // Names this node as the one being checked, so that Access can skip its lock. Access may read
    // other nodes, which run their own CheckRead, so the outer node is remembered and restored on
    // leaving.
    struct ReadCheck
    {
        NodeMap *map;
        Node *outer;
        ReadCheck(NodeMap *aMap, Node *aNode) : map(aMap), outer(aMap->mReadCheck) { map->mReadCheck = aNode; }
        ~ReadCheck() { map->mReadCheck = outer; }
    } check(mMap, this);
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    if (!Readable(m))
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not readable");
    return Ok();
}

// Access folds several causes into one mode, so after a refusal the conditions are read again to
// report the one that applies.
TqResult Node::CheckWrite()
{
    TqGenAccessMode m = Access();
    if (m == TqGenAccessModeNotImplemented)
        return Fail(TQ_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (Writable(m))
        return Ok();
    if (mIsAvailable.mNode && !RefTrue(mIsAvailable))
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    // Must come before the test for not available: a locked write-only node has that mode too and
    // would otherwise be reported with the wrong cause.
    if (IsLocked())
        return Fail(TQ_STATE_ERROR, "'" + mName + "' is locked");
    if (m == TqGenAccessModeNotAvailable)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not available");
    return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
}

// The public way to read: depth, then access, then the DoGet method that fits the node's kind,
// with conversion if needed.
TqResult Node::GetInt(int64_t &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    TqResult r = CheckRead();
    if (!r.IsOK())
        return r;
    // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3. Values
    // beyond int64 saturate.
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
    // Only a successful write is announced, so a refused one leaves dependent caches and sinks
    // alone.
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
        // Must precede RoundToInt, which would turn NaN into 0. A float node gets the value
        // unchecked and decides in its own DoSetFloat.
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

// Goes through GetInt, so a float node is rounded first: 0.4 reads as false and 0.5 as true.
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

// Defaults for node kinds that lack a value of the given type; a kind overrides the ones it
// supports.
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

// The access conditions count as reads, so a change of a lock also notifies the sinks of the node
// it locks.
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

// ---------------------------------------------------------------- Category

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

// Resetting the token in the body makes this happen before any member is destroyed.
NodeMap::~NodeMap()
{
    mAlive.reset();
}

// The new generation tells a running FireNotifications that its node pointers are void. The lists
// of raw pointers and the public objects go before mOwned, which destroys the nodes.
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

// Takes ownership at once: when it returns false for an empty or duplicate name, the node is
// already deleted and the caller must not use it.
bool NodeMap::Add(Node *aNode)
{
    std::unique_ptr<Node> owned(aNode);
    // Enum entries are owned but not entered by name, so two enums may have entries of the same
    // name, and Find does not return them.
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

// Reverses the reads into mDependents, the edges that Changed follows. The graph is built from
// scratch, because nodes added later may read or invalidate earlier ones.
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
        // If A reads B, then A becomes a dependent of B, and a write to B drops the cache of A.
        for (Node *r : reads)
            if (r != n)
                r->mDependents.push_back(n);
        for (const std::string &name : n->mInvalidatorNames)
            if (Node *x = Find(name))
                if (x != n)
                    x->mDependents.push_back(n);
        // A selected feature depends on its selector, because switching the selector changes which
        // value the feature shows.
        for (const std::string &name : n->mSelectedNames)
            if (Node *x = Find(name))
                if (x != n)
                {
                    n->mSelected.push_back(x);
                    x->mSelecting.push_back(n);
                    n->mDependents.push_back(x);
                }
        // A computed address can change at run time, so only registers with a constant one are
        // grouped, by port and start address.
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
    // Linking joins each pair both ways, 4032 edges for 64 registers. The limit keeps this
    // quadratic growth in check; larger groups stay unlinked.
    for (auto &kv : byAddress)
        if (kv.second.size() > 1 && kv.second.size() <= 64)
            link(kv.second);
    for (auto &group : mSiblings)
        if (group.size() <= 64)
            link(group);
    // The same pair can be joined by a read, an invalidator and a selector at once. Sorting by
    // pointer serves just to bring duplicates together for unique.
    for (auto &owned : mOwned)
    {
        auto &d = owned->mDependents;
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    }
}

// Can be called again after more nodes were added: mFinished marks where the new ones begin. Only
// those are resolved and given public objects, while the graph and the port lists are rebuilt for
// all.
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
    // A feature listed in several categories keeps the first one, in the order the categories were
    // added.
    for (Node *c : mCategories)
        for (Node *f : static_cast<CategoryNode *>(c)->mFeatures)
            if (f->mCategory.empty())
                f->mCategory = c->mName;
    for (size_t i = mFinished; i < mOwned.size(); ++i)
    {
        Node *n = mOwned[i].get();
        // The node holds a plain pointer to its public object; the map's lists own it. Categories
        // and enum entries have pointers and lists of their own.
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

// Walks the dependents of aNode with an explicit stack, dropping caches and queueing nodes that
// have sinks. The cache of aNode itself is kept, and it is not added to aReached. Sinks are not
// called here but when the outermost Op ends.
void NodeMap::Changed(Node *aNode, std::vector<Node *> *aReached)
{
    // A fresh stamp makes all old marks stale without clearing them. When the counter wraps to 0
    // the marks are reset, or one from a much earlier walk could match and its node would be
    // skipped.
    if (++mStamp == 0)
    {
        for (auto &n : mOwned)
            n->mMark = 0;
        mStamp = 1;
    }
    std::vector<Node *> stack{aNode};
    aNode->mMark = mStamp;
    // The flag keeps a node from being queued twice, so several changes within one operation give
    // one notification.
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
                // Marking before pushing ends the walk on cycles, such as two registers at one
                // address that depend on each other.
                d->mMark = mStamp;
                d->DropCache();
                queue(d);
                stack.push_back(d);
                if (aReached)
                    aReached->push_back(d);
            }
    }
}

// Visits the nodes directly, as nothing needs to be followed when all caches go.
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
    // A sink that writes a feature ends an Op of its own and comes back here. It returns at once,
    // and the loop already running picks up the new changes in its next round.
    if (mFiring)
        return;
    mFiring = true;
    struct Reset
    {
        bool &mFlag;
        ~Reset() { mFlag = false; }
    } reset{mFiring};
    // Limits sinks that keep changing features in answer to updates; what is still pending after
    // 16 rounds is discarded below.
    for (int round = 0; round < 16 && !mPending.empty(); ++round)
    {
        std::vector<Node *> list;
        // Sinks may add to mPending while the list is walked, hence the swap. Clearing the flags
        // before the calls lets a node changed by a sink be queued again.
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
            // Walks a copy, because a sink that registers or unregisters during the call would
            // invalidate iterators into mSinks.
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
                    // When called from the end of an Op the map's mutex is still held, so a sink
                    // must not wait for another thread that needs this map.
                    s->OnParameterUpdate(n->mPublic);
                }
                catch (...)
                {
                    // An ordinary exception is swallowed so that the remaining sinks are still
                    // told; the forced unwind of an ending thread has to go on.
                    if (TqIsForeignException())
                        throw;
                }
            }
        }
    }
    // The flags must go along with the list: a node left marked as pending would not be queued by
    // later changes.
    for (Node *n : mPending)
        n->mPending = false;
    mPending.clear();
}

} // namespace TqGenImpl
