// The node map behind TqGenParameterArray: nodes of every GenICam kind, their references,
// register caches, the dependency graph used for invalidation and change notification, and
// the lock that guards it all.
#pragma once

#include "Formula.h"
#include "TqGenArrayBuilder.h"
#include "TqGenParameter.h"
#include "TqGenParameterArray.h"
#include "TqGenPort.h"
#include "TqGenTyped.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace TqGenImpl
{

enum class Iface
{
    None, Integer, Float, Enum, Boolean, Command, String, Register, Port, Category, EnumEntry
};

class Node;
class NodeMap;
class PortNode;

// A value given either as a constant or as a reference to another node.
struct IntRef
{
    bool mPresent = false;
    int64_t mValue = 0;
    std::string mName;
    Node *mNode = nullptr;
};

struct FloatRef
{
    bool mPresent = false;
    double mValue = 0.0;
    std::string mName;
    Node *mNode = nullptr;
};

TqResult Fail(uint32_t aCode, const std::string &aText);

class Node
{
public:
    Node(NodeMap *aMap, Iface aIface) : mMap(aMap), mIface(aIface) {}
    virtual ~Node();

    Iface GetIface() const { return mIface; }
    TqGenType GetType() const;

    // Full access mode: implemented, available, locked and imposed, on top of the node's own.
    TqGenAccessMode Access();
    bool IsLocked();
    TqResult CheckRead();
    TqResult CheckWrite();

    // Checked value operations (these are what references use too).
    TqResult GetInt(int64_t &aValue);
    TqResult SetInt(int64_t aValue);
    TqResult GetFloat(double &aValue);
    TqResult SetFloat(double aValue);
    TqResult GetStr(std::string &aValue);
    TqResult SetStr(const std::string &aValue);
    TqResult GetBool(bool &aValue);
    TqResult SetBool(bool aValue);

    TqResult ToText(std::string &aText);
    TqResult FromText(const std::string &aText);

    // ---- per kind ----
    virtual TqGenAccessMode OwnAccess() { return TqGenAccessModeReadWrite; }
    virtual TqResult DoGetInt(int64_t &aValue);
    virtual TqResult DoSetInt(int64_t aValue);
    virtual TqResult DoGetFloat(double &aValue);
    virtual TqResult DoSetFloat(double aValue);
    virtual TqResult DoGetStr(std::string &aValue);
    virtual TqResult DoSetStr(const std::string &aValue);
    virtual TqResult GetIntMin(int64_t &aValue);
    virtual TqResult GetIntMax(int64_t &aValue);
    virtual TqResult GetIntInc(int64_t &aValue);
    virtual TqResult GetFloatMin(double &aValue);
    virtual TqResult GetFloatMax(double &aValue);
    virtual TqGenRepresentation GetRepresentation() { return TqGenRepresentationPureNumber; }
    virtual std::string GetUnit() { return std::string(); }
    // True when reading now would not touch a port.
    virtual bool IsCached() { return true; }
    // Drops the node's own cached bytes.
    virtual void DropCache() {}
    // The nodes whose values this node reads.
    virtual void Reads(std::vector<Node *> &aOut);
    // Resolves the names of references; false with aError for a missing one.
    virtual bool Resolve(std::string &aError);


    NodeMap *mMap;
    Iface mIface;
    std::string mName;
    std::string mToolTip;
    std::string mDescription;
    std::string mDisplayName;
    std::string mCategory;
    TqGenNameSpace mNameSpace = TqGenNameSpaceCustom;
    TqGenVisibility mVisibility = TqGenVisibilityBeginner;
    bool mStreamable = false;
    int64_t mPollingTime = 0;
    std::string mPolled;      // the value seen by the last Poll
    bool mHasPolled = false;
    TqGenAccessMode mImposed = TqGenAccessModeUndefined;
    IntRef mIsImplemented;   // only references are used
    IntRef mIsAvailable;
    IntRef mIsLocked;
    std::vector<std::string> mInvalidatorNames;
    std::vector<std::string> mSelectedNames;
    std::vector<Node *> mSelected;
    std::vector<Node *> mSelecting;
    std::vector<Node *> mDependents;

    // change notification
    std::vector<TqGenEventSink *> mSinks;
    bool mUpdatesEnabled = true;
    bool mPending = false;
    uint32_t mMark = 0;

    // the public object of this node (a feature, a category or an entry)
    TqGenParameter *mPublic = nullptr;
    TqGenCategory *mPublicCategory = nullptr;
    TqGenEnumEntry *mPublicEntry = nullptr;
};

// Integer, Float, Boolean, String, Enumeration and Command nodes of the description, and the
// SDK's own features (backed by C++ callbacks).
class IntegerNode : public Node
{
public:
    explicit IntegerNode(NodeMap *aMap) : Node(aMap, Iface::Integer) {}
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetInt(int64_t &aValue) override;
    TqResult DoSetInt(int64_t aValue) override;
    TqResult GetIntMin(int64_t &aValue) override;
    TqResult GetIntMax(int64_t &aValue) override;
    TqResult GetIntInc(int64_t &aValue) override;
    TqGenRepresentation GetRepresentation() override { return mRepresentation; }
    std::string GetUnit() override { return mUnit; }
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    IntRef *Current();   // the value reference for the current index

    IntRef mValue;
    std::vector<IntRef> mValueCopies;
    IntRef mIndex;
    std::map<int64_t, IntRef> mIndexed;
    IntRef mValueDefault;
    IntRef mMin, mMax, mInc;
    TqGenRepresentation mRepresentation = TqGenRepresentationPureNumber;
    std::string mUnit;
    TqGenArrayBuilder::IntGetter mGetter;
    TqGenArrayBuilder::IntSetter mSetter;
    bool mReadOnly = false;
};

class FloatNode : public Node
{
public:
    explicit FloatNode(NodeMap *aMap) : Node(aMap, Iface::Float) {}
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetFloat(double &aValue) override;
    TqResult DoSetFloat(double aValue) override;
    TqResult GetFloatMin(double &aValue) override;
    TqResult GetFloatMax(double &aValue) override;
    TqGenRepresentation GetRepresentation() override { return mRepresentation; }
    std::string GetUnit() override { return mUnit; }
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    FloatRef mValue;
    FloatRef mMin, mMax;
    TqGenRepresentation mRepresentation = TqGenRepresentationPureNumber;
    std::string mUnit;
    TqGenArrayBuilder::FloatGetter mGetter;
    TqGenArrayBuilder::FloatSetter mSetter;
    bool mReadOnly = false;
};

class EnumEntryNode;

class EnumNode : public Node
{
public:
    explicit EnumNode(NodeMap *aMap) : Node(aMap, Iface::Enum) {}
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetInt(int64_t &aValue) override;
    TqResult DoSetInt(int64_t aValue) override;
    TqResult DoGetStr(std::string &aValue) override;
    TqResult DoSetStr(const std::string &aValue) override;
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    EnumEntryNode *ByName(const std::string &aName);
    EnumEntryNode *ByValue(int64_t aValue);

    IntRef mValue;
    std::vector<EnumEntryNode *> mEntries;
    TqGenArrayBuilder::IntGetter mGetter;
    TqGenArrayBuilder::IntSetter mSetter;
    bool mReadOnly = false;
};

class EnumEntryNode : public Node
{
public:
    explicit EnumEntryNode(NodeMap *aMap) : Node(aMap, Iface::EnumEntry) {}
    bool Usable();   // implemented and available
    int64_t mValue = 0;
    std::string mSymbolic;
    EnumNode *mEnum = nullptr;
};

class BooleanNode : public Node
{
public:
    explicit BooleanNode(NodeMap *aMap) : Node(aMap, Iface::Boolean) {}
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetInt(int64_t &aValue) override;   // 1 or 0
    TqResult DoSetInt(int64_t aValue) override;    // non-zero: on
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    IntRef mValue;
    int64_t mOn = 1;
    int64_t mOff = 0;
    TqGenArrayBuilder::BoolGetter mGetter;
    TqGenArrayBuilder::BoolSetter mSetter;
    bool mReadOnly = false;
};

class StringNode : public Node
{
public:
    explicit StringNode(NodeMap *aMap) : Node(aMap, Iface::String) {}
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetStr(std::string &aValue) override;
    TqResult DoSetStr(const std::string &aValue) override;
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;
    TqResult MaxLength(int64_t &aLength);

    std::string mValue;
    std::string mRefName;
    Node *mRef = nullptr;
    int64_t mMaxLength = 0;   // 0: unlimited
    TqGenArrayBuilder::StringGetter mGetter;
    TqGenArrayBuilder::StringSetter mSetter;
    bool mReadOnly = false;
};

class CommandNode : public Node
{
public:
    explicit CommandNode(NodeMap *aMap) : Node(aMap, Iface::Command) {}
    TqGenAccessMode OwnAccess() override;
    TqResult Execute();
    TqResult IsDone(bool &aDone);
    bool IsCached() override { return true; }
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    IntRef mValue;
    IntRef mCommandValue;
    TqGenArrayBuilder::Action mExecute;
    TqGenArrayBuilder::DoneGetter mDone;
};

// A block of device memory reached through a port node; shared by every register kind.
class RegisterNode : public Node
{
public:
    RegisterNode(NodeMap *aMap, Iface aIface) : Node(aMap, aIface) {}
    TqGenAccessMode OwnAccess() override;
    bool IsCached() override;
    void DropCache() override { mCacheValid = false; }
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    TqResult Address(uint64_t &aAddress);
    // The register's length in bytes now: the Length element, or the value of the pLength node,
    // read at each access and checked against what the kind allows.
    TqResult GetLength(int64_t &aLength);
    // Null when a register of the kind may be aLength bytes long, else the rule it breaks.
    virtual const char *RefuseLength(int64_t aLength) const;
    // Read or write the first aLength bytes of the register, which is aFull (GetLength) long.
    TqResult ReadBytes(uint8_t *aData, uint32_t aLength, int64_t aFull);
    TqResult WriteBytes(const uint8_t *aData, uint32_t aLength, int64_t aFull);
    bool HasConstantAddress() const { return mAddressNames.empty() && mIndexes.empty() && mAddressFormulas.empty(); }

    struct Index
    {
        IntRef mIndex;
        IntRef mOffset;
    };

    int64_t mAddress = 0;                  // sum of the Address elements
    std::vector<std::string> mAddressNames;  // pAddress
    std::vector<Node *> mAddressNodes;
    std::vector<Index> mIndexes;           // pIndex with Offset or pOffset
    std::vector<std::unique_ptr<class FormulaNode>> mAddressFormulas;   // inline IntSwissKnife
    int64_t mLength = 4;
    IntRef mLengthRef;                     // pLength (takes the place of Length)
    TqGenAccessMode mAccessMode = TqGenAccessModeReadOnly;
    std::string mPortName;
    PortNode *mPort = nullptr;
    TqGenCache mCache = TqGenCacheWriteThrough;
    bool mBigEndian = false;

    std::vector<uint8_t> mCacheBytes;
    uint64_t mCacheAddress = 0;
    bool mCacheValid = false;
};

// IntReg, MaskedIntReg and StructEntry.
class IntRegNode : public RegisterNode
{
public:
    explicit IntRegNode(NodeMap *aMap) : RegisterNode(aMap, Iface::Integer) {}
    TqResult DoGetInt(int64_t &aValue) override;
    TqResult DoSetInt(int64_t aValue) override;
    TqResult GetIntMin(int64_t &aValue) override;
    TqResult GetIntMax(int64_t &aValue) override;
    TqResult GetIntInc(int64_t &aValue) override { aValue = 1; return TqResult(TQ_OK); }
    TqGenRepresentation GetRepresentation() override { return mRepresentation; }
    std::string GetUnit() override { return mUnit; }
    bool Resolve(std::string &aError) override;
    const char *RefuseLength(int64_t aLength) const override;
    // The register's length now and the field's bits in it (little-endian numbering).
    TqResult Layout(int64_t &aLength, int &aLsb, int &aMsb);

    bool mSigned = false;
    bool mMasked = false;
    int mLsbElement = -1, mMsbElement = -1;   // as written, in the register's bit numbering
    int mLsb = 0, mMsb = 31;                  // for a constant length: little-endian numbering, bit 0 least significant
    TqGenRepresentation mRepresentation = TqGenRepresentationPureNumber;
    std::string mUnit;

private:
    // The field's bits in a register of aLength bytes; false when one lies outside it.
    bool BitRange(int64_t aLength, int &aLsb, int &aMsb) const;
    void Limits(int aBits, int64_t &aMin, int64_t &aMax) const;
};

class FloatRegNode : public RegisterNode
{
public:
    explicit FloatRegNode(NodeMap *aMap) : RegisterNode(aMap, Iface::Float) {}
    TqResult DoGetFloat(double &aValue) override;
    TqResult DoSetFloat(double aValue) override;
    TqGenRepresentation GetRepresentation() override { return mRepresentation; }
    std::string GetUnit() override { return mUnit; }
    const char *RefuseLength(int64_t aLength) const override;

    TqGenRepresentation mRepresentation = TqGenRepresentationPureNumber;
    std::string mUnit;
};

class StringRegNode : public RegisterNode
{
public:
    explicit StringRegNode(NodeMap *aMap) : RegisterNode(aMap, Iface::String) {}
    TqResult DoGetStr(std::string &aValue) override;
    TqResult DoSetStr(const std::string &aValue) override;
};

class RawRegisterNode : public RegisterNode
{
public:
    explicit RawRegisterNode(NodeMap *aMap) : RegisterNode(aMap, Iface::Register) {}
};

// SwissKnife, IntSwissKnife, Converter and IntConverter.
class FormulaNode : public Node
{
public:
    FormulaNode(NodeMap *aMap, bool aInteger, bool aConverter)
        : Node(aMap, aInteger ? Iface::Integer : Iface::Float), mInteger(aInteger), mConverter(aConverter)
    {
    }
    TqGenAccessMode OwnAccess() override;
    TqResult DoGetInt(int64_t &aValue) override;
    TqResult DoSetInt(int64_t aValue) override;
    TqResult DoGetFloat(double &aValue) override;
    TqResult DoSetFloat(double aValue) override;
    TqResult GetIntMin(int64_t &aValue) override;
    TqResult GetIntMax(int64_t &aValue) override;
    TqResult GetFloatMin(double &aValue) override;
    TqResult GetFloatMax(double &aValue) override;
    TqGenRepresentation GetRepresentation() override { return mRepresentation; }
    std::string GetUnit() override { return mUnit; }
    bool IsCached() override;
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;

    TqResult Value(Num &aValue);
    TqResult Write(Num aValue);
    TqResult Range(bool aMax, Num &aValue);
    TqResult Var(int aIndex, Num &aValue);
    TqResult Eval(const Formula &aFormula, Num &aValue);

    struct Variable
    {
        std::string mName;
        std::string mNodeName;
        Node *mNode = nullptr;
        const Formula *mExpression = nullptr;   // a named Expression
        bool mConstant = false;
        bool mFrom = false;
        bool mTo = false;
        Num mValue;
    };

    bool mInteger;
    bool mConverter;
    std::vector<Variable> mVariables;
    std::vector<std::pair<std::string, std::string>> mExpressionTexts;
    std::vector<std::unique_ptr<Formula>> mExpressions;
    std::string mFormulaText, mFormulaToText, mFormulaFromText;
    Formula mFormula, mFormulaTo, mFormulaFrom;
    std::string mValueName;   // converters: pValue
    Node *mValue = nullptr;
    IntRef mMin, mMax;        // optional bounds (constants or references)
    TqGenRepresentation mRepresentation = TqGenRepresentationPureNumber;
    std::string mUnit;
    // during evaluation: FROM and TO
    Num mFrom, mTo;
};

class PortNode : public Node
{
public:
    explicit PortNode(NodeMap *aMap) : Node(aMap, Iface::Port) {}
    TqGenAccessMode OwnAccess() override;
    TqResult Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength);
    TqResult Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength);
    void Reads(std::vector<Node *> &aOut) override;
    bool Resolve(std::string &aError) override;
    bool IsChunkPort() const { return mChunkID >= 0 || mChunkIDRef.mPresent; }
    bool IsEventPort() const { return mEventID >= 0; }
    // The ID of the chunk the port reads now: ChunkID, or the value of the pChunkID node (read
    // at each access; it takes the place of ChunkID).
    TqResult ChunkID(int64_t &aID);

    int64_t mChunkID = -1;
    IntRef mChunkIDRef;
    int64_t mEventID = -1;
    bool mSwapEndianess = false;
    TqGenPort *mBound = nullptr;
};

class CategoryNode : public Node
{
public:
    explicit CategoryNode(NodeMap *aMap) : Node(aMap, Iface::Category) {}
    bool Resolve(std::string &aError) override;
    std::vector<std::string> mFeatureNames;
    std::vector<Node *> mFeatures;
};

class GenericNode : public Node
{
public:
    explicit GenericNode(NodeMap *aMap) : Node(aMap, Iface::None) {}
};

// Holds the lock for one public operation and, when the outermost operation of the thread
// ends, tells the sinks of the nodes that changed.
class Op
{
public:
    explicit Op(NodeMap *aMap);
    ~Op() noexcept(false);

private:
    NodeMap *mMap;
};

// Counts nested evaluation so that a reference loop in a description ends in an error.
class Depth
{
public:
    explicit Depth(NodeMap *aMap);
    ~Depth();
    bool Ok() const { return mOk; }

private:
    NodeMap *mMap;
    bool mOk;
};

class NodeMap
{
public:
    NodeMap();
    ~NodeMap();

    void Clear();
    Node *Find(const std::string &aName) const;
    // Adds a node (the map owns it); false when the name is taken.
    bool Add(Node *aNode);
    // After every node is added: resolves references, compiles formulas, builds the
    // dependency graph and the public objects. False with aError on a bad description.
    bool Finish(std::string &aError);
    // Rebuilds the dependency graph of every node.
    void BuildGraph();

    // Records that aNode's value changed: drops the caches of what depends on it and queues
    // the notifications.
    void Changed(Node *aNode, std::vector<Node *> *aReached = nullptr);
    // Drops every cache (and queues every feature with sinks).
    void InvalidateAll();
    void FireNotifications();

    TqResult ChunkRead(int64_t aChunkID, uint64_t aAddress, uint8_t *aData, uint32_t aLength);
    TqResult AttachChunks(const uint8_t *aBuffer, uint32_t aLength);
    void DetachChunks();
    void ChunksChanged();
    TqResult EventRead(int64_t aEventID, uint64_t aAddress, uint8_t *aData, uint32_t aLength);

    std::recursive_mutex mMutex;
    int mOpDepth = 0;
    int mEvalDepth = 0;
    Node *mReadCheck = nullptr; // the node whose readability is being judged (its lock is not read)
    bool mFiring = false;
    bool mLoaded = false;
    uint32_t mStamp = 0;
    uint64_t mGeneration = 0;   // counts Clear(): nodes of an earlier generation are gone

    std::vector<std::unique_ptr<Node>> mOwned;
    std::unordered_map<std::string, Node *> mByName;
    std::vector<Node *> mFeatures;     // every node but categories and entries, in order
    std::vector<Node *> mCategories;
    std::vector<Node *> mPending;
    std::vector<std::unique_ptr<TqGenParameter>> mPublics;
    std::vector<std::unique_ptr<TqGenCategory>> mPublicCategories;
    std::vector<std::unique_ptr<TqGenEnumEntry>> mPublicEntries;
    size_t mFinished = 0;   // nodes already finished (the builder adds in steps)

    TqGenPort *mPort = nullptr;
    std::unordered_map<int64_t, std::pair<const uint8_t *, uint32_t>> mChunks;
    std::vector<Node *> mChunkNodes;
    std::unordered_map<int64_t, std::vector<uint8_t>> mEvents;       // the last data of each event
    std::unordered_map<int64_t, std::vector<Node *>> mEventNodes;    // registers on event ports
    std::map<std::string, std::string> mRootAttributes;
    std::shared_ptr<int> mAlive;
    // the unnamed StructReg groups: entries of one register invalidate each other
    std::vector<std::vector<Node *>> mSiblings;
};

// Reads a GenICam description into aMap (which is cleared first).
TqResult LoadDescription(NodeMap &aMap, const uint8_t *aData, size_t aSize);
// Unpacks a zip archive holding one XML file.
bool Unzip(const uint8_t *aData, size_t aSize, std::vector<uint8_t> &aOut, std::string &aError);

// Number text helpers shared by the reader and the text conversions.
bool ParseInt(const std::string &aText, int64_t &aValue);
bool ParseDouble(const std::string &aText, double &aValue);

} // namespace TqGenImpl
