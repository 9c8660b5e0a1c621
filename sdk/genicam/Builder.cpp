// Feature arrays of the SDK's own, built in code rather than read from a description.
#include "NodeMap.h"

using namespace TqGenImpl;

namespace
{

// Copies the fields that every kind of feature shares. The unit is left out because only
// AddInteger and AddFloat set one. It has to run before AddNode, which reads mName to decide
// whether the node can be added.
void Describe(Node *aNode, const TqGenFeatureInfo &aInfo)
{
    aNode->mName = aInfo.mName;
    aNode->mToolTip = aInfo.mToolTip;
    aNode->mDescription = aInfo.mDescription;
    aNode->mDisplayName = aInfo.mDisplayName;
    aNode->mVisibility = aInfo.mVisibility;
    aNode->mStreamable = aInfo.mStreamable;
    aNode->mNameSpace = TqGenNameSpaceCustom;
}

} // namespace

TqGenArrayBuilder::TqGenArrayBuilder(TqGenParameterArray *aArray) : mArray(aArray) {}

// Applies to features added after this call, and earlier ones stay where they are. An empty name
// or "Root" puts features directly under Root.
void TqGenArrayBuilder::SetCategory(const std::string &aName)
{
    mCategory = aName;
}

namespace
{

// Adds aNode under aCategory (made under "Root" when missing); null when the name is taken.
Node *AddNode(TqGenParameterArray *aArray, Node *aNode, const std::string &aCategory)
{
    NodeMap *map = aArray->GetImpl();
    Op op(map);
    // Owns the node during the checks, so each early return before release() also deletes it.
    std::unique_ptr<Node> guard(aNode);
    // Tested before any category is made, so a refused name leaves the map as it was.
    if (aNode->mName.empty() || map->Find(aNode->mName))
        return nullptr;
    CategoryNode *root = nullptr;
    // A "Root" that is not a category leaves root null. The code below then tries to add a Root
    // category and gives up if the map refuses it.
    if (Node *r = map->Find("Root"))
        root = r->mIface == Iface::Category ? static_cast<CategoryNode *>(r) : nullptr;
    if (!root)
    {
        root = new CategoryNode(map);
        root->mName = "Root";
        root->mNameSpace = TqGenNameSpaceStandard;
        if (!map->Add(root))
            return nullptr;
    }
    CategoryNode *cat = root;
    if (!aCategory.empty() && aCategory != "Root")
    {
        Node *c = map->Find(aCategory);
        // A feature's name cannot double as a category, and the static_cast below relies on this
        // check.
        if (c && c->mIface != Iface::Category)
            return nullptr;
        if (!c)
        {
            auto *nc = new CategoryNode(map);
            nc->mName = aCategory;
            if (!map->Add(nc))
                return nullptr;
            // Name and pointer are pushed together so the two lists stay parallel. A new category
            // hangs directly under Root, since the whole of aCategory is taken as one name.
            root->mFeatureNames.push_back(aCategory);
            root->mFeatures.push_back(nc);
            c = nc;
        }
        cat = static_cast<CategoryNode *>(c);
    }
    // The guard lets go here because the map takes over the node. The raw pointer is still needed
    // for the category lists and the result.
    Node *n = guard.release();
    if (!map->Add(n))
        return nullptr;
    cat->mFeatureNames.push_back(n->mName);
    cat->mFeatures.push_back(n);
    std::string err;
    // Runs once for each added feature, after the node has been linked into its category.
    if (!map->Finish(err))
        return nullptr;
    return n;
}

} // namespace

// Fills the node completely before AddNode, because AddNode also finishes the map. aInitial is not
// compared with aMin and aMax here. Gives null when AddNode refuses the feature.
TqGenInteger *TqGenArrayBuilder::AddInteger(const TqGenFeatureInfo &aInfo, IntGetter aGet, IntSetter aSet, int64_t aMin,
                                            int64_t aMax, int64_t aInc, int64_t aInitial,
                                            TqGenRepresentation aRepresentation)
{
    auto *n = new IntegerNode(mArray->GetImpl());
    Describe(n, aInfo);
    n->mUnit = aInfo.mUnit;
    n->mGetter = std::move(aGet);
    n->mSetter = std::move(aSet);
    n->mValue.mPresent = true;
    n->mValue.mValue = aInitial;
    n->mMin.mPresent = n->mMax.mPresent = n->mInc.mPresent = true;
    n->mMin.mValue = aMin;
    n->mMax.mValue = aMax;
    // An increment below 1 becomes 1: 0 and -4 both give 1, while 5 stays 5.
    n->mInc.mValue = aInc < 1 ? 1 : aInc;
    n->mRepresentation = aRepresentation;
    Node *added = AddNode(mArray, n, mCategory);
    // The cast is unchecked and relies on the node having been created as an IntegerNode above.
    return added ? static_cast<TqGenInteger *>(added->mPublic) : nullptr;
}

// Works like AddInteger, but sets no increment and no representation.
TqGenFloat *TqGenArrayBuilder::AddFloat(const TqGenFeatureInfo &aInfo, FloatGetter aGet, FloatSetter aSet, double aMin,
                                        double aMax, double aInitial)
{
    auto *n = new FloatNode(mArray->GetImpl());
    Describe(n, aInfo);
    n->mUnit = aInfo.mUnit;
    n->mGetter = std::move(aGet);
    n->mSetter = std::move(aSet);
    n->mValue.mPresent = true;
    n->mValue.mValue = aInitial;
    n->mMin.mPresent = n->mMax.mPresent = true;
    n->mMin.mValue = aMin;
    n->mMax.mValue = aMax;
    Node *added = AddNode(mArray, n, mCategory);
    return added ? static_cast<TqGenFloat *>(added->mPublic) : nullptr;
}

// Builds the enum and one node per entry, and touches the map only once all entries and the name
// have passed. A refused list therefore adds nothing.
TqGenEnum *TqGenArrayBuilder::AddEnum(const TqGenFeatureInfo &aInfo,
                                      const std::vector<std::pair<std::string, int64_t>> &aEntries, IntGetter aGet,
                                      IntSetter aSet, int64_t aInitial)
{
    NodeMap *map = mArray->GetImpl();
    // AddNode opens another Op on the same map while this one is alive, so an Op has to be able to
    // nest.
    Op op(map);
    auto *n = new EnumNode(map);
    Describe(n, aInfo);
    n->mGetter = std::move(aGet);
    n->mSetter = std::move(aSet);
    n->mValue.mPresent = true;
    n->mValue.mValue = aInitial;
    // Owns the entries until the map takes them; n->mEntries holds plain pointers to the same
    // nodes.
    std::vector<std::unique_ptr<Node>> entries;
    for (auto &e : aEntries)
    {
        // Names and values must both be unique. With {"A", 1}, {"B", 1} the second entry matches
        // on the value and the whole enum is refused.
        for (EnumEntryNode *other : n->mEntries)
            if (other->mName == e.first || other->mValue == e.second)
            {
                delete n;
                return nullptr;
            }
        auto *entry = new EnumEntryNode(map);
        entry->mName = e.first;
        entry->mValue = e.second;
        entry->mEnum = n;
        entry->mNameSpace = TqGenNameSpaceCustom;
        n->mEntries.push_back(entry);
        entries.emplace_back(entry);
    }
    // AddNode makes the same test, but too late for this method: the entries would already be in
    // the map, pointing to an enum that gets deleted.
    if (aInfo.mName.empty() || map->Find(aInfo.mName))
    {
        delete n;   // and the entries with `entries`
        return nullptr;
    }
    // Entries go in ahead of the enum so that they are present when AddNode finishes the map.
    for (auto &e : entries)
        map->Add(e.release());
    Node *added = AddNode(mArray, n, mCategory);
    return added ? static_cast<TqGenEnum *>(added->mPublic) : nullptr;
}

TqGenBoolean *TqGenArrayBuilder::AddBoolean(const TqGenFeatureInfo &aInfo, BoolGetter aGet, BoolSetter aSet,
                                            bool aInitial)
{
    auto *n = new BooleanNode(mArray->GetImpl());
    Describe(n, aInfo);
    n->mGetter = std::move(aGet);
    n->mSetter = std::move(aSet);
    n->mValue.mPresent = true;
    // The initial value is held as an integer, 1 for true and 0 for false.
    n->mValue.mValue = aInitial ? 1 : 0;
    Node *added = AddNode(mArray, n, mCategory);
    return added ? static_cast<TqGenBoolean *>(added->mPublic) : nullptr;
}

TqGenString *TqGenArrayBuilder::AddString(const TqGenFeatureInfo &aInfo, StringGetter aGet, StringSetter aSet,
                                          int64_t aMaxLength, const std::string &aInitial)
{
    auto *n = new StringNode(mArray->GetImpl());
    Describe(n, aInfo);
    n->mGetter = std::move(aGet);
    n->mSetter = std::move(aSet);
    n->mValue = aInitial;
    // Zero or a negative length selects 256. aInitial is not measured against the limit here.
    n->mMaxLength = aMaxLength > 0 ? aMaxLength : 256;
    Node *added = AddNode(mArray, n, mCategory);
    return added ? static_cast<TqGenString *>(added->mPublic) : nullptr;
}

TqGenCommand *TqGenArrayBuilder::AddCommand(const TqGenFeatureInfo &aInfo, Action aExecute, DoneGetter aIsDone)
{
    auto *n = new CommandNode(mArray->GetImpl());
    Describe(n, aInfo);
    n->mExecute = aExecute ? std::move(aExecute) : Action([] { return TqResult(TQ_OK); });
    n->mDone = std::move(aIsDone);
    Node *added = AddNode(mArray, n, mCategory);
    return added ? static_cast<TqGenCommand *>(added->mPublic) : nullptr;
}

// Makes aName a selector of aSelected. Both must have been added before. Each call appends, so one
// selector can cover several features, and BuildGraph then works the new name into the graph.
TqResult TqGenArrayBuilder::SetSelected(const std::string &aName, const std::string &aSelected)
{
    NodeMap *map = mArray->GetImpl();
    Op op(map);
    Node *a = map->Find(aName), *b = map->Find(aSelected);
    if (!a || !b)
        return Fail(TQ_NOT_FOUND, "unknown feature");
    a->mSelectedNames.push_back(aSelected);
    map->BuildGraph();
    return TqResult(TQ_OK);
}

// Both features must exist already. Kinds listed in the test cannot serve as a lock, and a feature
// cannot lock itself. A later call for the same feature replaces its lock, because there is only
// one mIsLocked.
TqResult TqGenArrayBuilder::SetLockedBy(const std::string &aName, const std::string &aLock)
{
    NodeMap *map = mArray->GetImpl();
    Op op(map);
    Node *a = map->Find(aName), *b = map->Find(aLock);
    if (!a || !b || b->mIface == Iface::Category || b->mIface == Iface::Port || b->mIface == Iface::String ||
        b->mIface == Iface::Command || b->mIface == Iface::Register || a == b)
        return Fail(TQ_NOT_FOUND, "unknown feature or lock");
    a->mIsLocked.mPresent = true;
    a->mIsLocked.mName = aLock;
    a->mIsLocked.mNode = b;
    map->BuildGraph();
    return TqResult(TQ_OK);
}

// For a value that changed behind its getter: passes the name on to the array's Invalidate. aArray
// must not be null.
TqResult TqGenArrayBuilder::NotifyChanged(TqGenParameterArray *aArray, const std::string &aName)
{
    return aArray->Invalidate(TqString(aName.c_str()));
}
