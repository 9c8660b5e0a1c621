// Reads a GenICam description (GenApi schema 1.0 or 1.1, plain or zipped) into a node map.
#include "NodeMap.h"

#include <pugixml.hpp>

#include <cstring>

namespace TqGenImpl
{

namespace
{

struct ReadError
{
    std::string mText;
};

const char *LocalName(const pugi::xml_node &aNode)
{
    const char *n = aNode.name();
    const char *colon = std::strrchr(n, ':');
    return colon ? colon + 1 : n;
}

bool Is(const pugi::xml_node &aNode, const char *aName) { return std::strcmp(LocalName(aNode), aName) == 0; }

std::string Trim(const char *aText)
{
    std::string t(aText ? aText : "");
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
}

std::string Text(const pugi::xml_node &aNode) { return Trim(aNode.child_value()); }

class Reader
{
public:
    explicit Reader(NodeMap &aMap) : mMap(aMap) {}

    void Nodes(const pugi::xml_node &aParent, int aDepth)
    {
        if (aDepth > 16)
            throw ReadError{"groups nested too deeply"};
        for (pugi::xml_node c = aParent.first_child(); c; c = c.next_sibling())
        {
            if (c.type() != pugi::node_element)
                continue;
            if (Is(c, "Group"))
                Nodes(c, aDepth + 1);
            else
                One(c);
        }
    }

private:
    [[noreturn]] void Bad(const pugi::xml_node &aElement, const std::string &aWhy)
    {
        throw ReadError{"element <" + std::string(LocalName(aElement)) + ">" +
                        (mNodeName.empty() ? std::string() : " of '" + mNodeName + "'") + ": " + aWhy};
    }

    int64_t Int(const pugi::xml_node &aElement)
    {
        int64_t v = 0;
        if (!ParseInt(Text(aElement), v))
            Bad(aElement, "'" + Text(aElement) + "' is no integer");
        return v;
    }

    double Dbl(const pugi::xml_node &aElement)
    {
        double v = 0;
        if (!ParseDouble(Text(aElement), v))
            Bad(aElement, "'" + Text(aElement) + "' is no number");
        return v;
    }

    bool YesNo(const pugi::xml_node &aElement)
    {
        std::string t = Text(aElement);
        if (t == "Yes" || t == "true" || t == "1")
            return true;
        if (t == "No" || t == "false" || t == "0")
            return false;
        Bad(aElement, "expected Yes or No");
    }

    void SetIntRef(IntRef &aRef, const pugi::xml_node &aElement, bool aIsRef)
    {
        aRef.mPresent = true;
        if (aIsRef)
        {
            aRef.mName = Text(aElement);
            if (aRef.mName.empty())
                Bad(aElement, "empty reference");
        }
        else
            aRef.mValue = Int(aElement);
    }

    void SetFloatRef(FloatRef &aRef, const pugi::xml_node &aElement, bool aIsRef)
    {
        aRef.mPresent = true;
        if (aIsRef)
        {
            aRef.mName = Text(aElement);
            if (aRef.mName.empty())
                Bad(aElement, "empty reference");
        }
        else
            aRef.mValue = Dbl(aElement);
    }

    TqGenRepresentation Representation(const pugi::xml_node &aElement)
    {
        static const std::pair<const char *, TqGenRepresentation> kNames[] = {
            {"Linear", TqGenRepresentationLinear},
            {"Logarithmic", TqGenRepresentationLogarithmic},
            {"Boolean", TqGenRepresentationBoolean},
            {"PureNumber", TqGenRepresentationPureNumber},
            {"HexNumber", TqGenRepresentationHexNumber},
            {"IPV4Address", TqGenRepresentationIPV4Address},
            {"MACAddress", TqGenRepresentationMACAddress},
        };
        std::string t = Text(aElement);
        for (auto &k : kNames)
            if (t == k.first)
                return k.second;
        Bad(aElement, "unknown representation '" + t + "'");
    }

    TqGenAccessMode AccessMode(const pugi::xml_node &aElement)
    {
        std::string t = Text(aElement);
        if (t == "RO")
            return TqGenAccessModeReadOnly;
        if (t == "WO")
            return TqGenAccessModeWriteOnly;
        if (t == "RW")
            return TqGenAccessModeReadWrite;
        Bad(aElement, "unknown access mode '" + t + "'");
    }

    // Elements every node may carry; true when handled.
    bool Common(Node *aNode, const pugi::xml_node &c)
    {
        const char *n = LocalName(c);
        if (!std::strcmp(n, "ToolTip"))
            aNode->mToolTip = Text(c);
        else if (!std::strcmp(n, "Description"))
            aNode->mDescription = Text(c);
        else if (!std::strcmp(n, "DisplayName"))
            aNode->mDisplayName = Text(c);
        else if (!std::strcmp(n, "Visibility"))
        {
            std::string t = Text(c);
            if (t == "Beginner")
                aNode->mVisibility = TqGenVisibilityBeginner;
            else if (t == "Expert")
                aNode->mVisibility = TqGenVisibilityExpert;
            else if (t == "Guru")
                aNode->mVisibility = TqGenVisibilityGuru;
            else if (t == "Invisible")
                aNode->mVisibility = TqGenVisibilityInvisible;
            else
                Bad(c, "unknown visibility '" + t + "'");
        }
        else if (!std::strcmp(n, "pIsImplemented"))
            SetIntRef(aNode->mIsImplemented, c, true);
        else if (!std::strcmp(n, "pIsAvailable"))
            SetIntRef(aNode->mIsAvailable, c, true);
        else if (!std::strcmp(n, "pIsLocked"))
            SetIntRef(aNode->mIsLocked, c, true);
        else if (!std::strcmp(n, "ImposedAccessMode"))
            aNode->mImposed = AccessMode(c);
        else if (!std::strcmp(n, "Streamable"))
            aNode->mStreamable = YesNo(c);
        else if (!std::strcmp(n, "pInvalidator"))
            aNode->mInvalidatorNames.push_back(Text(c));
        else if (!std::strcmp(n, "pSelected"))
            aNode->mSelectedNames.push_back(Text(c));
        else if (!std::strcmp(n, "PollingTime"))
            aNode->mPollingTime = Int(c);
        else if (!std::strcmp(n, "EventID") || !std::strcmp(n, "pBlockPolling") || !std::strcmp(n, "pError") ||
                 !std::strcmp(n, "pAlias") || !std::strcmp(n, "pCastAlias") || !std::strcmp(n, "IsDeprecated") ||
                 !std::strcmp(n, "DocuURL") || !std::strcmp(n, "Extension") || !std::strcmp(n, "MergePriority") ||
                 !std::strcmp(n, "ExposeStatic"))
            ;   // understood, not used
        else
            return false;
        return true;
    }

    void Start(Node *aNode, const pugi::xml_node &aElement)
    {
        mNodeName = Trim(aElement.attribute("Name").value());
        aNode->mName = mNodeName;
        std::string ns = aElement.attribute("NameSpace").value();
        aNode->mNameSpace = ns == "Standard" ? TqGenNameSpaceStandard : TqGenNameSpaceCustom;
        if (aNode->mName.empty())
            Bad(aElement, "a node without a name");
    }

    void Finish(Node *aNode, const pugi::xml_node &aElement)
    {
        if (!mMap.Add(aNode))
            Bad(aElement, "the name is used twice");
    }

    bool Register(RegisterNode *r, const pugi::xml_node &c)
    {
        const char *n = LocalName(c);
        if (!std::strcmp(n, "Address"))
            r->mAddress = static_cast<int64_t>(static_cast<uint64_t>(r->mAddress) + static_cast<uint64_t>(Int(c)));
        else if (!std::strcmp(n, "pAddress"))
            r->mAddressNames.push_back(Text(c));
        else if (!std::strcmp(n, "pIndex"))
        {
            RegisterNode::Index i;
            i.mIndex.mPresent = true;
            i.mIndex.mName = Text(c);
            i.mOffset.mPresent = true;
            if (auto a = c.attribute("Offset"))
            {
                if (!ParseInt(Trim(a.value()), i.mOffset.mValue))
                    Bad(c, "bad Offset");
            }
            else if (auto p = c.attribute("pOffset"))
                i.mOffset.mName = Trim(p.value());
            else
                i.mOffset.mValue = 1;
            r->mIndexes.push_back(i);
        }
        else if (!std::strcmp(n, "Length"))
            r->mLength = Int(c);
        else if (!std::strcmp(n, "AccessMode"))
            r->mAccessMode = AccessMode(c);
        else if (!std::strcmp(n, "pPort"))
            r->mPortName = Text(c);
        else if (!std::strcmp(n, "Cachable") || !std::strcmp(n, "Cacheable"))
        {
            std::string t = Text(c);
            if (t == "NoCache")
                r->mCache = TqGenCacheNone;
            else if (t == "WriteThrough")
                r->mCache = TqGenCacheWriteThrough;
            else if (t == "WriteAround")
                r->mCache = TqGenCacheWriteAround;
            else
                Bad(c, "unknown cache mode '" + t + "'");
        }
        else if (!std::strcmp(n, "Endianess") || !std::strcmp(n, "Endianness"))
        {
            std::string t = Text(c);
            if (t == "BigEndian")
                r->mBigEndian = true;
            else if (t == "LittleEndian")
                r->mBigEndian = false;
            else
                Bad(c, "unknown byte order '" + t + "'");
        }
        else if (!std::strcmp(n, "pLength"))
            Bad(c, "pLength is not supported");
        else if (!std::strcmp(n, "IntSwissKnife"))
        {
            // An unnamed formula whose value is part of the address.
            std::unique_ptr<FormulaNode> f(new FormulaNode(&mMap, true, false));
            f->mName = r->mName + ".Address" + std::to_string(r->mAddressFormulas.size());
            if (!FormulaChildren(f.get(), c, false))
                Bad(c, "a formula is missing");
            r->mAddressFormulas.push_back(std::move(f));
        }
        else
            return Common(r, c);
        return true;
    }

    bool IntRegElement(IntRegNode *r, const pugi::xml_node &c)
    {
        const char *n = LocalName(c);
        if (!std::strcmp(n, "Sign"))
        {
            std::string t = Text(c);
            if (t == "Signed")
                r->mSigned = true;
            else if (t == "Unsigned")
                r->mSigned = false;
            else
                Bad(c, "unknown sign '" + t + "'");
        }
        else if (!std::strcmp(n, "LSB") || !std::strcmp(n, "MSB") || !std::strcmp(n, "Bit"))
        {
            int64_t v = Int(c);
            if (v < 0 || v > 63)
                Bad(c, "bit number out of range");
            if (n[0] == 'B')
                r->mLsbElement = r->mMsbElement = static_cast<int>(v);
            else if (n[0] == 'L')
                r->mLsbElement = static_cast<int>(v);
            else
                r->mMsbElement = static_cast<int>(v);
        }
        else if (!std::strcmp(n, "Unit"))
            r->mUnit = Text(c);
        else if (!std::strcmp(n, "Representation"))
            r->mRepresentation = Representation(c);
        else
            return Register(r, c);
        return true;
    }

    // The register settings of a StructReg, given to each of its entries.
    static void CopyRegister(IntRegNode &aTo, const IntRegNode &aFrom)
    {
        aTo.mToolTip = aFrom.mToolTip;
        aTo.mDescription = aFrom.mDescription;
        aTo.mVisibility = aFrom.mVisibility;
        aTo.mStreamable = aFrom.mStreamable;
        aTo.mPollingTime = aFrom.mPollingTime;
        aTo.mImposed = aFrom.mImposed;
        aTo.mIsImplemented = aFrom.mIsImplemented;
        aTo.mIsAvailable = aFrom.mIsAvailable;
        aTo.mIsLocked = aFrom.mIsLocked;
        aTo.mInvalidatorNames = aFrom.mInvalidatorNames;
        aTo.mAddress = aFrom.mAddress;
        aTo.mAddressNames = aFrom.mAddressNames;
        aTo.mIndexes = aFrom.mIndexes;
        aTo.mLength = aFrom.mLength;
        aTo.mAccessMode = aFrom.mAccessMode;
        aTo.mPortName = aFrom.mPortName;
        aTo.mCache = aFrom.mCache;
        aTo.mBigEndian = aFrom.mBigEndian;
        aTo.mSigned = aFrom.mSigned;
        aTo.mMasked = true;
        aTo.mRepresentation = aFrom.mRepresentation;
        aTo.mUnit = aFrom.mUnit;
    }

    // The children of a SwissKnife or Converter; false when its formula is missing.
    bool FormulaChildren(FormulaNode *n, const pugi::xml_node &e, bool conv)
    {
        bool hasFormula = false, hasTo = false, hasFrom = false;
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
        {
            if (c.type() != pugi::node_element || Common(n, c))
                continue;
            const char *k = LocalName(c);
            if (!std::strcmp(k, "pVariable"))
            {
                FormulaNode::Variable v;
                v.mName = Trim(c.attribute("Name").value());
                v.mNodeName = Text(c);
                if (v.mName.empty() || v.mNodeName.empty())
                    Bad(c, "a variable without a name");
                n->mVariables.push_back(v);
            }
            else if (!std::strcmp(k, "Constant"))
            {
                FormulaNode::Variable v;
                v.mName = Trim(c.attribute("Name").value());
                v.mConstant = true;
                int64_t i;
                if (ParseInt(Text(c), i))
                    v.mValue = Num::Int(i);
                else
                    v.mValue = Num::Dbl(Dbl(c));
                if (v.mName.empty())
                    Bad(c, "a constant without a name");
                n->mVariables.push_back(v);
            }
            else if (!std::strcmp(k, "Expression"))
            {
                std::string name = Trim(c.attribute("Name").value());
                if (name.empty())
                    Bad(c, "an expression without a name");
                n->mExpressionTexts.emplace_back(name, c.child_value());
            }
            else if (!std::strcmp(k, "Formula"))
            {
                n->mFormulaText = c.child_value();
                hasFormula = true;
            }
            else if (!std::strcmp(k, "FormulaTo"))
            {
                n->mFormulaToText = c.child_value();
                hasTo = true;
            }
            else if (!std::strcmp(k, "FormulaFrom"))
            {
                n->mFormulaFromText = c.child_value();
                hasFrom = true;
            }
            else if (!std::strcmp(k, "pValue"))
                n->mValueName = Text(c);
            else if (!std::strcmp(k, "Min") || !std::strcmp(k, "pMin"))
                SetIntRef(n->mMin, c, k[0] == 'p');
            else if (!std::strcmp(k, "Max") || !std::strcmp(k, "pMax"))
                SetIntRef(n->mMax, c, k[0] == 'p');
            else if (!std::strcmp(k, "Unit"))
                n->mUnit = Text(c);
            else if (!std::strcmp(k, "Representation"))
                n->mRepresentation = Representation(c);
        }
        return conv ? (hasTo && hasFrom) : hasFormula;
    }

    void One(const pugi::xml_node &e)
    {
        mNodeName.clear();
        const char *kind = LocalName(e);
        if (!std::strcmp(kind, "Category"))
        {
            auto *n = new CategoryNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element && !Common(n, c) && Is(c, "pFeature"))
                    n->mFeatureNames.push_back(Text(c));
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Integer"))
        {
            auto *n = new IntegerNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                const char *k = LocalName(c);
                if (!std::strcmp(k, "Value"))
                    SetIntRef(n->mValue, c, false);
                else if (!std::strcmp(k, "pValue"))
                    SetIntRef(n->mValue, c, true);
                else if (!std::strcmp(k, "pValueCopy"))
                {
                    IntRef r;
                    SetIntRef(r, c, true);
                    n->mValueCopies.push_back(r);
                }
                else if (!std::strcmp(k, "pIndex"))
                    SetIntRef(n->mIndex, c, true);
                else if (!std::strcmp(k, "ValueIndexed") || !std::strcmp(k, "pValueIndexed"))
                {
                    int64_t idx = 0;
                    if (!ParseInt(Trim(c.attribute("Index").value()), idx))
                        Bad(c, "bad Index");
                    SetIntRef(n->mIndexed[idx], c, k[0] == 'p');
                }
                else if (!std::strcmp(k, "ValueDefault"))
                    SetIntRef(n->mValueDefault, c, false);
                else if (!std::strcmp(k, "pValueDefault"))
                    SetIntRef(n->mValueDefault, c, true);
                else if (!std::strcmp(k, "Min") || !std::strcmp(k, "pMin"))
                    SetIntRef(n->mMin, c, k[0] == 'p');
                else if (!std::strcmp(k, "Max") || !std::strcmp(k, "pMax"))
                    SetIntRef(n->mMax, c, k[0] == 'p');
                else if (!std::strcmp(k, "Inc") || !std::strcmp(k, "pInc"))
                    SetIntRef(n->mInc, c, k[0] == 'p');
                else if (!std::strcmp(k, "Unit"))
                    n->mUnit = Text(c);
                else if (!std::strcmp(k, "Representation"))
                    n->mRepresentation = Representation(c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "IntReg") || !std::strcmp(kind, "MaskedIntReg"))
        {
            auto *n = new IntRegNode(&mMap);
            std::unique_ptr<Node> guard(n);
            n->mMasked = kind[0] == 'M';
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element)
                    IntRegElement(n, c);
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "StructReg"))
        {
            IntRegNode tmpl(&mMap);
            tmpl.mMasked = true;
            mNodeName = Trim(e.attribute("Comment").value());
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element && !Is(c, "StructEntry"))
                    IntRegElement(&tmpl, c);
            if (!tmpl.mAddressFormulas.empty())
                Bad(e, "an inline address formula in a StructReg is not supported");
            std::vector<Node *> group;
            for (pugi::xml_node s = e.first_child(); s; s = s.next_sibling())
            {
                if (s.type() != pugi::node_element || !Is(s, "StructEntry"))
                    continue;
                auto *n = new IntRegNode(&mMap);
                std::unique_ptr<Node> guard(n);
                CopyRegister(*n, tmpl);
                Start(n, s);
                for (pugi::xml_node c = s.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element)
                        IntRegElement(n, c);
                group.push_back(n);
                Finish(guard.release(), s);
            }
            mMap.mSiblings.push_back(group);
        }
        else if (!std::strcmp(kind, "Float"))
        {
            auto *n = new FloatNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                const char *k = LocalName(c);
                if (!std::strcmp(k, "Value") || !std::strcmp(k, "pValue"))
                    SetFloatRef(n->mValue, c, k[0] == 'p');
                else if (!std::strcmp(k, "Min") || !std::strcmp(k, "pMin"))
                    SetFloatRef(n->mMin, c, k[0] == 'p');
                else if (!std::strcmp(k, "Max") || !std::strcmp(k, "pMax"))
                    SetFloatRef(n->mMax, c, k[0] == 'p');
                else if (!std::strcmp(k, "Unit"))
                    n->mUnit = Text(c);
                else if (!std::strcmp(k, "Representation"))
                    n->mRepresentation = Representation(c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "FloatReg"))
        {
            auto *n = new FloatRegNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element)
                    continue;
                if (Is(c, "Unit"))
                    n->mUnit = Text(c);
                else if (Is(c, "Representation"))
                    n->mRepresentation = Representation(c);
                else
                    Register(n, c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "StringReg") || !std::strcmp(kind, "Register"))
        {
            RegisterNode *n = kind[0] == 'S' ? static_cast<RegisterNode *>(new StringRegNode(&mMap))
                                             : static_cast<RegisterNode *>(new RawRegisterNode(&mMap));
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element)
                    Register(n, c);
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Enumeration"))
        {
            auto *n = new EnumNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            std::string enumName = n->mName;
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                if (Is(c, "Value") || Is(c, "pValue"))
                    SetIntRef(n->mValue, c, LocalName(c)[0] == 'p');
                else if (Is(c, "EnumEntry"))
                {
                    auto *entry = new EnumEntryNode(&mMap);
                    std::unique_ptr<Node> eguard(entry);
                    Start(entry, c);
                    entry->mEnum = n;
                    for (pugi::xml_node x = c.first_child(); x; x = x.next_sibling())
                    {
                        if (x.type() != pugi::node_element || Common(entry, x))
                            continue;
                        if (Is(x, "Value"))
                            entry->mValue = Int(x);
                        else if (Is(x, "Symbolic"))
                            entry->mSymbolic = Text(x);
                    }
                    for (EnumEntryNode *other : n->mEntries)
                        if (other->mName == entry->mName)
                            Bad(c, "an entry name is used twice");
                    mNodeName = enumName;
                    n->mEntries.push_back(entry);
                    mMap.Add(eguard.release());
                }
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Command"))
        {
            auto *n = new CommandNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                if (Is(c, "Value") || Is(c, "pValue"))
                    SetIntRef(n->mValue, c, LocalName(c)[0] == 'p');
                else if (Is(c, "CommandValue") || Is(c, "pCommandValue"))
                    SetIntRef(n->mCommandValue, c, LocalName(c)[0] == 'p');
            }
            if (!n->mValue.mPresent)
                Bad(e, "a command without a value");
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Boolean"))
        {
            auto *n = new BooleanNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                if (Is(c, "Value") || Is(c, "pValue"))
                    SetIntRef(n->mValue, c, LocalName(c)[0] == 'p');
                else if (Is(c, "OnValue"))
                    n->mOn = Int(c);
                else if (Is(c, "OffValue"))
                    n->mOff = Int(c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "String"))
        {
            auto *n = new StringNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || Common(n, c))
                    continue;
                if (Is(c, "Value"))
                    n->mValue = c.child_value();
                else if (Is(c, "pValue"))
                    n->mRefName = Text(c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Converter") || !std::strcmp(kind, "IntConverter") ||
                 !std::strcmp(kind, "SwissKnife") || !std::strcmp(kind, "IntSwissKnife"))
        {
            bool isInt = kind[0] == 'I';
            bool conv = std::strstr(kind, "Converter") != nullptr;
            auto *n = new FormulaNode(&mMap, isInt, conv);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            bool complete = FormulaChildren(n, e, conv);
            if (!complete)
                Bad(e, "a formula is missing");
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Port"))
        {
            auto *n = new PortNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            {
                if (c.type() != pugi::node_element || (!Is(c, "EventID") && Common(n, c)))
                    continue;
                if (Is(c, "ChunkID"))
                {
                    std::string t = Text(c);
                    if (t.size() < 2 || (t[1] != 'x' && t[1] != 'X'))
                        t = "0x" + t;   // chunk IDs are hex, with or without the prefix
                    int64_t id = 0;
                    if (!ParseInt(t, id) || id < 0 || id > 0xFFFFFFFFLL)
                        Bad(c, "bad chunk ID");
                    n->mChunkID = id;
                }
                else if (Is(c, "EventID"))
                {
                    std::string t = Text(c);
                    if (t.size() < 2 || (t[1] != 'x' && t[1] != 'X'))
                        t = "0x" + t;   // event IDs are hex, with or without the prefix
                    int64_t id = 0;
                    if (!ParseInt(t, id) || id < 0 || id > 0xFFFFFFFFLL)
                        Bad(c, "bad event ID");
                    n->mEventID = id;
                }
                else if (Is(c, "SwapEndianess") || Is(c, "SwapEndianness"))
                    n->mSwapEndianess = YesNo(c);
            }
            Finish(guard.release(), e);
        }
        else if (!std::strcmp(kind, "Node") || !std::strcmp(kind, "ConfRom") || !std::strcmp(kind, "TextDesc") ||
                 !std::strcmp(kind, "IntKey") || !std::strcmp(kind, "AdvFeatureLock") ||
                 !std::strcmp(kind, "SmartFeature") || !std::strcmp(kind, "DcamLock"))
        {
            auto *n = new GenericNode(&mMap);
            std::unique_ptr<Node> guard(n);
            Start(n, e);
            for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element)
                    Common(n, c);
            Finish(guard.release(), e);
        }
        // other elements (comments in element form, extensions) are skipped
    }

    NodeMap &mMap;
    std::string mNodeName;
};

} // namespace

TqResult LoadDescription(NodeMap &aMap, const uint8_t *aData, size_t aSize)
{
    aMap.Clear();
    if (!aData || aSize == 0)
        return Fail(TQ_GENICAM_XML_ERROR, "empty GenICam description");
    std::vector<uint8_t> unpacked;
    if (aSize >= 4 && aData[0] == 'P' && aData[1] == 'K' && aData[2] == 3 && aData[3] == 4)
    {
        std::string err;
        if (!Unzip(aData, aSize, unpacked, err))
            return Fail(TQ_GENICAM_XML_ERROR, "GenICam description: " + err);
        aData = unpacked.data();
        aSize = unpacked.size();
        if (aSize == 0)
            return Fail(TQ_GENICAM_XML_ERROR, "empty GenICam description");
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(aData, aSize, pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        return Fail(TQ_GENICAM_XML_ERROR, std::string("GenICam description: ") + parsed.description() + " at offset " +
                                               std::to_string(parsed.offset));
    pugi::xml_node root = doc.document_element();
    if (!root || !Is(root, "RegisterDescription"))
        return Fail(TQ_GENICAM_XML_ERROR, "GenICam description: the root is not <RegisterDescription>");
    std::string error;
    try
    {
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
            aMap.mRootAttributes[a.name()] = a.value();
        Reader reader(aMap);
        reader.Nodes(root, 0);
        if (!aMap.Finish(error))
            throw ReadError{error};
    }
    catch (const ReadError &e)
    {
        aMap.Clear();
        return Fail(TQ_GENICAM_XML_ERROR, "GenICam description: " + e.mText);
    }
    catch (const std::exception &e)
    {
        aMap.Clear();
        return Fail(TQ_GENICAM_XML_ERROR, std::string("GenICam description: ") + e.what());
    }
    return TqResult(TQ_OK);
}

} // namespace TqGenImpl
