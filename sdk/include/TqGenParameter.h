// One GenICam feature (TqGenParameter), a feature category (TqGenCategory) and an ordered
// list of features with a cursor (TqGenParameterList).
#pragma once

#include "TqGenTypes.h"
#include "TqGenEventSink.h"

#include <vector>

class TQ_API TqGenParameter
{
public:
    virtual ~TqGenParameter();

    TqResult GetName(TqString &aName) const;
    TqResult GetType(TqGenType &aType) const;
    // The name of the category that lists this feature (the first one in the description).
    TqResult GetCategory(TqString &aCategory) const;
    TqResult GetToolTip(TqString &aToolTip) const;
    TqResult GetDescription(TqString &aDescription) const;
    TqResult GetDisplayName(TqString &aDisplayName) const;
    TqResult GetNameSpace(TqGenNameSpace &aNameSpace) const;
    // True when reading the value now would not touch the device.
    TqResult IsValueCached(bool &aCached) const;
    TqResult IsPersistent(bool &aPersistent) const;
    TqResult IsImplemented(bool &aImplemented) const;
    TqResult IsAvailable(bool &aAvailable) const;
    TqResult IsWritable(bool &aWritable) const;
    TqResult IsReadable(bool &aReadable) const;
    TqResult IsStreamable(bool &aStreamable) const;
    TqResult GetVisibility(TqGenVisibility &aVisibility) const;
    TqResult IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const;
    TqResult IsSelector(bool &aSelector) const;
    // Fill aList (appending) with the features this selector selects, or that select this one.
    TqResult GetSelectedParameters(TqGenParameterList &aList) const;
    TqResult GetSelectingParameters(TqGenParameterList &aList) const;
    // A sink stays registered until unregistered or until the feature is destroyed. A null
    // sink gives TQ_INVALID_PARAMETER; registering a sink twice keeps one registration.
    TqResult RegisterEventSink(TqGenEventSink *aEventSink);
    TqResult UnregisterEventSink(TqGenEventSink *aEventSink);
    TqResult ToString(TqString &aValue) const;
    TqResult FromString(const TqString &aValue);
    TQ_GENAPI_NS::INode *GetNode();
    bool GetUpdatesEnabled();
    void SetUpdatesEnabled(bool aEnabled);

    // For the SDK's own code.
    TqGenImpl::Node *GetImpl() const { return mNode; }

protected:
    explicit TqGenParameter(TqGenImpl::Node *aNode) : mNode(aNode) {}
    TqGenParameter(const TqGenParameter &) = delete;
    TqGenParameter &operator=(const TqGenParameter &) = delete;

    TqGenImpl::Node *mNode;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenCategory
{
public:
    TqResult GetName(TqString &aName) const;
    TqResult GetToolTip(TqString &aToolTip) const;
    TqResult GetDescription(TqString &aDescription) const;
    TqResult GetDisplayName(TqString &aDisplayName) const;
    TqResult GetNameSpace(TqGenNameSpace &aNameSpace) const;
    TqResult GetVisibility(TqGenVisibility &aVisibility) const;
    TqResult IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const;
    TqResult IsImplemented(bool &aImplemented) const;
    TQ_GENAPI_NS::INode *GetNode();

    ~TqGenCategory() = default;

    // For the SDK's own code: the features and sub-categories this category lists.
    TqResult GetFeatures(TqGenParameterList &aList) const;
    TqGenImpl::Node *GetImpl() const { return mNode; }

private:
    explicit TqGenCategory(TqGenImpl::Node *aNode) : mNode(aNode) {}
    TqGenCategory(const TqGenCategory &) = delete;
    TqGenCategory &operator=(const TqGenCategory &) = delete;

    TqGenImpl::Node *mNode;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenParameterList
{
public:
    TqGenParameterList();
    ~TqGenParameterList();

    // Appends a feature (a null one is ignored) and resets the cursor.
    void Add(TqGenParameter *aParameter);
    void Clear();
    uint32_t GetSize() const;
    // The first item (or null), moving the cursor onto it.
    TqGenParameter *GetFirst();
    // The item after the cursor (the first one while the cursor is unset), or null past the end.
    TqGenParameter *GetNext();
    // The item at aIndex, or null at or past the size.
    TqGenParameter *GetItem(uint32_t aIndex);
    TqGenParameter *operator[](uint32_t aIndex);

private:
    std::vector<TqGenParameter *> mItems;
    int64_t mCursor;   // -1: unset
};
