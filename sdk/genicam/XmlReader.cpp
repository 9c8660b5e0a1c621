// Reads a GenICam description (GenApi schema 1.0 or 1.1, plain or zipped) into a node map.
//
// What each node kind understands is data: a rule names an element (and the p-element that
// names a node instead, where the schema has one), the node field it fills, and how its text is
// read. A kind is its node class with the rule sets it takes; adding an element is one line.
// Elements that no rule names are skipped.
#include "NodeMap.h"

#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace TqGenImpl
{

namespace
{

// Carries a complaint out of any depth of the recursive reading. It does not derive from
// std::exception, so LoadDescription needs a catch clause of its own for it and adds the common
// prefix of the message there.
struct ReadError
{
    std::string mText;
};

const char *LocalName(const pugi::xml_node &aNode)
{
    const char *n = aNode.name();
    // pugixml keeps a namespace prefix as part of the name, so it is cut off here: "ga:Integer"
    // gives "Integer". The result points into the document's own string and is valid only as long
    // as the document is.
    const char *colon = std::strrchr(n, ':');
    return colon ? colon + 1 : n;
}

bool Is(const pugi::xml_node &aNode, const char *aName) { return std::strcmp(LocalName(aNode), aName) == 0; }

std::string Trim(const char *aText)
{
    // A null text counts as empty, and text of blanks alone comes back empty too. Otherwise "  ab
    // " has b = 2 and e = 3, and substr(2, 2) gives "ab".
    std::string t(aText ? aText : "");
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
}

// child_value gives the first text or CDATA piece below the element, with entities already decoded
// by the parser, so the text of child elements is not part of it.
std::string Text(const pugi::xml_node &aNode) { return Trim(aNode.child_value()); }

// ---------------------------------------------------------------- words of the schema

template <class T>
struct Word
{
    // The schema's spelling. Words() compares it exactly, so case matters.
    const char *mText;
    T mValue;
};

const Word<TqGenVisibility> kVisibilityWords[] = {{"Beginner", TqGenVisibilityBeginner},
                                                  {"Expert", TqGenVisibilityExpert},
                                                  {"Guru", TqGenVisibilityGuru},
                                                  {"Invisible", TqGenVisibilityInvisible}};
const Word<TqGenAccessMode> kAccessWords[] = {
    {"RO", TqGenAccessModeReadOnly}, {"WO", TqGenAccessModeWriteOnly}, {"RW", TqGenAccessModeReadWrite}};
const Word<TqGenRepresentation> kRepresentationWords[] = {
    {"Linear", TqGenRepresentationLinear},       {"Logarithmic", TqGenRepresentationLogarithmic},
    {"Boolean", TqGenRepresentationBoolean},     {"PureNumber", TqGenRepresentationPureNumber},
    {"HexNumber", TqGenRepresentationHexNumber}, {"IPV4Address", TqGenRepresentationIPV4Address},
    {"MACAddress", TqGenRepresentationMACAddress}};
const Word<TqGenCache> kCacheWords[] = {
    {"NoCache", TqGenCacheNone}, {"WriteThrough", TqGenCacheWriteThrough}, {"WriteAround", TqGenCacheWriteAround}};
// Every spelling accepted for a yes/no element is listed here. A text outside the list is an
// error, not false.
const Word<bool> kYesNoWords[] = {{"Yes", true}, {"true", true}, {"1", true}, {"No", false}, {"false", false}, {"0", false}};
const Word<bool> kSignWords[] = {{"Signed", true}, {"Unsigned", false}};
const Word<bool> kByteOrderWords[] = {{"BigEndian", true}, {"LittleEndian", false}};

// ---------------------------------------------------------------- parse kinds

// How the text of an element becomes the value of a field. Most field types take one kind; the
// others name theirs in the rule.
enum class Parse
{
    Text,        // std::string: the trimmed text
    RawText,     // std::string: the text as written (values, formulas)
    Names,       // std::vector<std::string>: one more node name
    Int,         // int64_t: a number
    Sum,         // int64_t: a number added to the field (addresses given in parts)
    HexId,       // int64_t: a 32-bit ID in hex, with or without 0x
    Bit,         // int: a bit number, 0 to 63
    YesNo,       // bool
    Sign,        // bool: Signed or Unsigned
    ByteOrder,   // bool: BigEndian or LittleEndian
    Word,        // an enumeration of the schema (visibility, access mode, representation, cache)
    Ref,         // IntRef or FloatRef (the value element, or the p-link naming a node); one more
                 // reference for a list, one indexed value for a map (the Index attribute)
    Index,       // a register's pIndex with its Offset or pOffset attribute
    Formula,     // an inline IntSwissKnife (an address part)
    Variable,    // a formula's pVariable (Name attribute, the node's name)
    Constant,    // a formula's Constant (Name attribute, a number)
    Named,       // a named Expression
    Entries,     // the EnumEntry nodes of an enumeration
};

// Has no general definition on purpose: a rule for a field type that is not listed below does not
// compile. A new field type needs a KELO_PARSES line and a Reader::Field overload.
template <class T>
struct ParseOf;
// Default is the kind a rule gets when it names none, and the rest are the other kinds the type
// takes. For int64_t, Takes is true for Int, Sum and HexId and false for Bit. Type is a single
// macro argument, so a type with a comma in it, such as the map or the vector of pairs, has to
// come in through an alias.
#define KELO_PARSES(Type, Default, ...)                                                                     \
    template <>                                                                                             \
    struct ParseOf<Type>                                                                                    \
    {                                                                                                       \
        static constexpr Parse kDefault = Parse::Default;                                                   \
        static constexpr bool Takes(Parse aParse)                                                           \
        {                                                                                                   \
            for (Parse p : {Parse::Default, ##__VA_ARGS__})                                                 \
                if (p == aParse)                                                                            \
                    return true;                                                                            \
            return false;                                                                                   \
        }                                                                                                   \
    };
using Expressions = std::vector<std::pair<std::string, std::string>>;
using AddressFormulas = std::vector<std::unique_ptr<FormulaNode>>;
using IndexedValues = std::map<int64_t, IntRef>;
KELO_PARSES(std::string, Text, Parse::RawText)
KELO_PARSES(std::vector<std::string>, Names)
KELO_PARSES(int64_t, Int, Parse::Sum, Parse::HexId)
KELO_PARSES(int, Bit)
KELO_PARSES(bool, YesNo, Parse::Sign, Parse::ByteOrder)
KELO_PARSES(TqGenVisibility, Word)
KELO_PARSES(TqGenAccessMode, Word)
KELO_PARSES(TqGenRepresentation, Word)
KELO_PARSES(TqGenCache, Word)
KELO_PARSES(IntRef, Ref)
KELO_PARSES(FloatRef, Ref)
KELO_PARSES(std::vector<IntRef>, Ref)
KELO_PARSES(IndexedValues, Ref)
KELO_PARSES(std::vector<RegisterNode::Index>, Index)
KELO_PARSES(AddressFormulas, Formula)
KELO_PARSES(std::vector<FormulaNode::Variable>, Variable, Parse::Constant)
KELO_PARSES(Expressions, Named)
KELO_PARSES(std::vector<EnumEntryNode *>, Entries)
#undef KELO_PARSES

template <class>
struct MemberOf;
// Splits the type of a member pointer, so &IntegerNode::mMin gives the class and the field type.
// For an inherited field, C is the base that declares it, not the class written in the rule, which
// is why the checks further down ask for "is a base of".
template <class C, class T>
struct MemberOf<T C::*>
{
    using Class = C;
    using Type = T;
};

class Reader;

// One element a node kind understands.
struct Rule
{
    const char *mElement;   // the element carrying the value, or null
    const char *mLink;      // the p-element naming a node instead, or null
    // Points to one instance of Apply, which has the field and the parse kind built in. That lets
    // rules for fields of any type share one plain struct. aLink is true when the element matched
    // mLink instead of mElement.
    void (*mApply)(Reader &, Node &, const pugi::xml_node &, bool aLink);
};

// The rules of the fields of node class N (or of its bases).
template <class N>
struct RuleSet
{
    // The second half of each pair is a null pointer that is never read. Only its type matters: it
    // carries the class that declares the field, for the check below.
    template <class... C>
    RuleSet(const std::pair<Rule, C *> &... aRules) : mRules{aRules.first...}
    {
        // Apply casts the node without a runtime check, so this is what keeps a rule from writing
        // to a node that lacks the field.
        static_assert((std::is_base_of<C, N>::value && ...), "a rule for a field of another node class");
    }
    std::vector<Rule> mRules;
};

// A node kind: the element that makes it, how it is made, the rule sets it takes and the
// elements it cannot do without.
struct Kind
{
    using Make = Node *(*)(NodeMap *);
    using Read = void (Reader::*)(const Kind &, const pugi::xml_node &);

    const char *mElement = nullptr;
    Make mMake = nullptr;
    std::vector<const std::vector<Rule> *> mSets;
    // Alternatives separated by '|', groups by ' ' ("FormulaTo FormulaFrom", "Value|pValue").
    const char *mNeeds = nullptr;
    // Goes to Bad() as the reason, so it has to be set whenever mNeeds is. Needs() sets the two
    // together.
    const char *mMissing = nullptr;   // the complaint when they are missing
    Read mRead = nullptr;             // how a node of the kind is read (default: one node)

    // element name -> (rule, matched by its p-link)
    std::unordered_map<std::string_view, std::vector<std::pair<const Rule *, bool>>> mIndex;

    // Turns the rule sets into a lookup by element name. One name may collect several rules, and
    // they run in the order of the sets and of the rules in them. The keys are views of the string
    // literals in the rules, and the values point into the rule sets, so both must outlive the
    // kind.
    void BuildIndex()
    {
        for (const std::vector<Rule> *set : mSets)
            for (const Rule &r : *set)
            {
                if (r.mElement)
                    mIndex[r.mElement].emplace_back(&r, false);
                if (r.mLink)
                    mIndex[r.mLink].emplace_back(&r, true);
            }
    }
};

template <class N>
Node *MakeNode(NodeMap *aMap)
{
    return new N(aMap);
}

// A kind of node class N taking the rule sets of N or of its bases; its nodes are made by N's
// constructor where N has one taking the map alone (else see MadeBy).
template <class N, class... B>
Kind MakeKind(const char *aElement, const RuleSet<B> &... aSets)
{
    // Together with the check in RuleSet this closes the chain: the field's class is a base of the
    // set's class, which is a base of the class of the nodes made.
    static_assert((std::is_base_of<B, N>::value && ...), "a rule set of another node class");
    Kind k;
    k.mElement = aElement;
    // Without such a constructor mMake stays null. The kind then has to pass through MadeBy,
    // because OneNode calls mMake without looking.
    if constexpr (std::is_constructible<N, NodeMap *>::value)
        k.mMake = &MakeNode<N>;
    // Keeps addresses, not copies, so the sets passed in must live as long as the kind.
    // Namespace-scope constants do; a temporary would leave dangling pointers.
    k.mSets = {&aSets.mRules...};
    return k;
}

// ---------------------------------------------------------------- the reader

class Reader
{
public:
    explicit Reader(NodeMap &aMap) : mMap(aMap) {}

    // aDepth counts the Groups around aParent, and the root is read with 0.
    void Nodes(const pugi::xml_node &aParent, int aDepth);

    // Reads aElement's children into aNode by aKind's rules.
    void Children(Node &aNode, const Kind &aKind, const pugi::xml_node &aElement);

    // A kind's own reading: one node, or the entries of a StructReg.
    void OneNode(const Kind &aKind, const pugi::xml_node &aElement);
    // Uses the kind for its rules only and makes the nodes itself, so the kind's mMake plays no
    // part here.
    void StructReg(const Kind &aKind, const pugi::xml_node &aElement);

    // ---- fields, by type
    void Field(Node &, std::string &aField, Parse aParse, const pugi::xml_node &c, bool)
    {
        // Apply picks among these overloads by the type of the field. The parse kind matters only
        // where one type can be read in several ways, as here: RawText keeps leading and trailing
        // blanks that may belong to a string value.
        aField = aParse == Parse::RawText ? std::string(c.child_value()) : Text(c);
    }

    void Field(Node &, std::vector<std::string> &aField, Parse, const pugi::xml_node &c, bool)
    {
        aField.push_back(Text(c));
    }

    void Field(Node &, int64_t &aField, Parse aParse, const pugi::xml_node &c, bool)
    {
        // Adds to what the field already holds, so Address elements of 0x100 and 0x20 raise it by
        // 0x120 in either order. The addition is done unsigned because signed overflow is
        // undefined, while the unsigned sum wraps.
        if (aParse == Parse::Sum)
            aField = static_cast<int64_t>(static_cast<uint64_t>(aField) + static_cast<uint64_t>(Int(c)));
        else if (aParse == Parse::HexId)
            aField = HexId(c);
        else
            aField = Int(c);
    }

    void Field(Node &, int &aField, Parse, const pugi::xml_node &c, bool)
    {
        int64_t v = Int(c);
        // Checked on the 64-bit value before the cast, so a huge number cannot be cut down to a
        // small one that looks valid.
        if (v < 0 || v > 63)
            Bad(c, "bit number out of range");
        aField = static_cast<int>(v);
    }

    void Field(Node &, bool &aField, Parse aParse, const pugi::xml_node &c, bool)
    {
        if (aParse == Parse::Sign)
            aField = Words(c, kSignWords, "sign");
        else if (aParse == Parse::ByteOrder)
            aField = Words(c, kByteOrderWords, "byte order");
        else
            aField = Words(c, kYesNoWords, "Yes/No value");
    }

    void Field(Node &, TqGenVisibility &aField, Parse, const pugi::xml_node &c, bool)
    {
        aField = Words(c, kVisibilityWords, "visibility");
    }
    void Field(Node &, TqGenAccessMode &aField, Parse, const pugi::xml_node &c, bool)
    {
        aField = Words(c, kAccessWords, "access mode");
    }
    void Field(Node &, TqGenRepresentation &aField, Parse, const pugi::xml_node &c, bool)
    {
        aField = Words(c, kRepresentationWords, "representation");
    }
    void Field(Node &, TqGenCache &aField, Parse, const pugi::xml_node &c, bool)
    {
        aField = Words(c, kCacheWords, "cache mode");
    }

    void Field(Node &, IntRef &aField, Parse, const pugi::xml_node &c, bool aLink) { SetIntRef(aField, c, aLink); }

    void Field(Node &, FloatRef &aField, Parse, const pugi::xml_node &c, bool aLink)
    {
        // Lets later code tell an element that was given from one that was left out, which a value
        // of 0 alone could not.
        aField.mPresent = true;
        if (aLink)
            aField.mName = Name(c);
        else
            aField.mValue = Dbl(c);
    }

    void Field(Node &, std::vector<IntRef> &aField, Parse, const pugi::xml_node &c, bool aLink)
    {
        // A fresh reference for each element, so a list keeps one item per element in document
        // order.
        IntRef r;
        SetIntRef(r, c, aLink);
        aField.push_back(r);
    }

    void Field(Node &, IndexedValues &aField, Parse, const pugi::xml_node &c, bool aLink)
    {
        int64_t idx = 0;
        if (!ParseInt(Trim(c.attribute("Index").value()), idx))
            Bad(c, "bad Index");
        // Makes the entry for a new index. If an Index value comes twice, the second element is
        // read into the same entry instead of adding one.
        SetIntRef(aField[idx], c, aLink);
    }

    void Field(Node &, std::vector<RegisterNode::Index> &aField, Parse, const pugi::xml_node &c, bool)
    {
        RegisterNode::Index i;
        i.mIndex.mPresent = true;
        i.mIndex.mName = Text(c);
        i.mOffset.mPresent = true;
        // A constant Offset is tried first, so pOffset counts only when there is no Offset
        // attribute.
        if (auto a = c.attribute("Offset"))
        {
            if (!ParseInt(Trim(a.value()), i.mOffset.mValue))
                Bad(c, "bad Offset");
        }
        else if (auto p = c.attribute("pOffset"))
            i.mOffset.mName = Trim(p.value());
        else
            i.mOffset.mValue = 1;
        aField.push_back(i);
    }

    void Field(Node &aNode, AddressFormulas &aField, Parse, const pugi::xml_node &c, bool);

    void Field(Node &, std::vector<FormulaNode::Variable> &aField, Parse aParse, const pugi::xml_node &c, bool)
    {
        FormulaNode::Variable v;
        v.mName = Trim(c.attribute("Name").value());
        if (aParse == Parse::Constant)
        {
            v.mConstant = true;
            int64_t i;
            // The integer reading has to come first. "5" would also pass as a double and lose its
            // integer type, and a double cannot hold every integer above 2^53. So "5" becomes an
            // integer constant and "0.5" falls through to Dbl, which complains if the text is no
            // number at all.
            if (ParseInt(Text(c), i))
                v.mValue = Num::Int(i);
            else
                v.mValue = Num::Dbl(Dbl(c));
            if (v.mName.empty())
                Bad(c, "a constant without a name");
        }
        else
        {
            v.mNodeName = Text(c);
            // Both halves are needed: the Name attribute is how the formula refers to the
            // variable, and the text says which node supplies it.
            if (v.mName.empty() || v.mNodeName.empty())
                Bad(c, "a variable without a name");
        }
        aField.push_back(v);
    }

    void Field(Node &, Expressions &aField, Parse, const pugi::xml_node &c, bool)
    {
        std::string name = Trim(c.attribute("Name").value());
        if (name.empty())
            Bad(c, "an expression without a name");
        // The expression text is kept as written and in document order, and no check is made here
        // that its name is new.
        aField.emplace_back(name, c.child_value());
    }

    void Field(Node &aNode, std::vector<EnumEntryNode *> &aField, Parse, const pugi::xml_node &c, bool);

    // Builds messages such as "element <Min> of 'Gain': 'abc' is no integer". The part with the
    // node's name is dropped while mNodeName is empty. Since it never returns, callers such as
    // Words can end with it and need no return value.
    [[noreturn]] void Bad(const pugi::xml_node &aElement, const std::string &aWhy)
    {
        throw ReadError{"element <" + std::string(LocalName(aElement)) + ">" +
                        (mNodeName.empty() ? std::string() : " of '" + mNodeName + "'") + ": " + aWhy};
    }

private:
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

    int64_t HexId(const pugi::xml_node &aElement)
    {
        std::string t = Text(aElement);
        // "1F" becomes "0x1F" and is read as 31, and "10" is read as 16, not 10. An ID that
        // already has 0x or 0X in front is left as it is.
        if (t.size() < 2 || (t[1] != 'x' && t[1] != 'X'))
            t = "0x" + t;   // chunk and event IDs are hex, with or without the prefix
        int64_t id = 0;
        // The ID is held in 64 bits but has to fit in 32, so 0xFFFFFFFF is the largest one
        // accepted.
        if (!ParseInt(t, id) || id < 0 || id > 0xFFFFFFFFLL)
            Bad(aElement, "bad ID '" + Text(aElement) + "'");
        return id;
    }

    // For links. A reference marked present but with an empty name could not be told from a
    // constant one, so an empty text ends the load.
    std::string Name(const pugi::xml_node &aElement)
    {
        std::string name = Text(aElement);
        if (name.empty())
            Bad(aElement, "empty reference");
        return name;
    }

    void SetIntRef(IntRef &aRef, const pugi::xml_node &aElement, bool aLink)
    {
        // The two branches fill different members and neither clears the other. If a node has both
        // Min and pMin, the one reference ends up with a value and a name.
        aRef.mPresent = true;
        if (aLink)
            aRef.mName = Name(aElement);
        else
            aRef.mValue = Int(aElement);
    }

    template <class T, size_t K>
    T Words(const pugi::xml_node &aElement, const Word<T> (&aWords)[K], const char *aWhat)
    {
        // The array size is deduced from the table, so a word added there needs no change here.
        // aWhat is used only in the message.
        std::string t = Text(aElement);
        for (const Word<T> &w : aWords)
            if (t == w.mText)
                return w.mValue;
        Bad(aElement, std::string("unknown ") + aWhat + " '" + t + "'");
    }

    // Has to run before Children: error messages take the node's name from mNodeName, and inline
    // address formulas build their names from mName. A NameSpace other than exactly "Standard", or
    // none, counts as custom.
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
        // Runs after the children are read, so a node enters the map only once its rules have been
        // applied and its needed elements found.
        if (!mMap.Add(aNode))
            Bad(aElement, "the name is used twice");
    }

    NodeMap &mMap;
    // The name put into error messages. Nodes clears it before each element, Start sets it, and
    // the reading of an enumeration entry replaces it for a while and then puts it back.
    std::string mNodeName;
};

template <auto M, Parse P>
void Apply(Reader &aReader, Node &aNode, const pugi::xml_node &aElement, bool aLink)
{
    // Casts to the class that declares the field. This holds because the kind's node is of a class
    // that the compile-time checks have tied to the rule.
    auto &node = static_cast<typename MemberOf<decltype(M)>::Class &>(aNode);
    aReader.Field(aNode, node.*M, P, aElement, aLink);
}

// A rule: the element, the optional p-link and the field; the parse kind follows the field's
// type unless given.
template <auto M, Parse P = ParseOf<typename MemberOf<decltype(M)>::Type>::kDefault>
std::pair<Rule, typename MemberOf<decltype(M)>::Class *> F(const char *aElement, const char *aLink = nullptr)
{
    // Stops a mismatch such as Parse::Bit on a string field at compile time. Without it the Field
    // overload would ignore a kind it does not know and read the text in its usual way.
    static_assert(ParseOf<typename MemberOf<decltype(M)>::Type>::Takes(P), "a parse kind the field cannot take");
    return {Rule{aElement, aLink, &Apply<M, P>}, nullptr};
}

// ---------------------------------------------------------------- the rules

// Every node.
const RuleSet<Node> kCommon{
    F<&Node::mToolTip>("ToolTip"),
    F<&Node::mDescription>("Description"),
    F<&Node::mDisplayName>("DisplayName"),
    F<&Node::mVisibility>("Visibility"),
    F<&Node::mIsImplemented>(nullptr, "pIsImplemented"),
    F<&Node::mIsAvailable>(nullptr, "pIsAvailable"),
    F<&Node::mIsLocked>(nullptr, "pIsLocked"),
    F<&Node::mImposed>("ImposedAccessMode"),
    F<&Node::mStreamable>("Streamable"),
    F<&Node::mInvalidatorNames>("pInvalidator"),
    F<&Node::mSelectedNames>("pSelected"),
    F<&Node::mPollingTime>("PollingTime"),
};

// Lists of names put the p-element in the element slot, not the link slot. The field stores plain
// names and its Field overload ignores aLink, so there is no constant form to tell apart.
const RuleSet<CategoryNode> kCategory{F<&CategoryNode::mFeatureNames>("pFeature")};

// With a pair of names both elements fill the same reference: <Min>3</Min> sets the value of mMin
// to 3, and <pMin> sets its node name. An entry with null first has the link form only.
const RuleSet<IntegerNode> kInteger{
    F<&IntegerNode::mValue>("Value", "pValue"),
    F<&IntegerNode::mValueCopies>(nullptr, "pValueCopy"),
    F<&IntegerNode::mIndex>(nullptr, "pIndex"),
    F<&IntegerNode::mIndexed>("ValueIndexed", "pValueIndexed"),
    F<&IntegerNode::mValueDefault>("ValueDefault", "pValueDefault"),
    F<&IntegerNode::mMin>("Min", "pMin"),
    F<&IntegerNode::mMax>("Max", "pMax"),
    F<&IntegerNode::mInc>("Inc", "pInc"),
    F<&IntegerNode::mUnit>("Unit"),
    F<&IntegerNode::mRepresentation>("Representation"),
};

const RuleSet<FloatNode> kFloat{
    F<&FloatNode::mValue>("Value", "pValue"),
    F<&FloatNode::mMin>("Min", "pMin"),
    F<&FloatNode::mMax>("Max", "pMax"),
    F<&FloatNode::mUnit>("Unit"),
    F<&FloatNode::mRepresentation>("Representation"),
};

// Every register kind.
const RuleSet<RegisterNode> kRegister{
    F<&RegisterNode::mAddress, Parse::Sum>("Address"),
    F<&RegisterNode::mAddressNames>("pAddress"),
    F<&RegisterNode::mAddressFormulas>("IntSwissKnife"),
    F<&RegisterNode::mIndexes>(nullptr, "pIndex"),
    F<&RegisterNode::mLength>("Length"),
    F<&RegisterNode::mLengthRef>(nullptr, "pLength"),
    F<&RegisterNode::mAccessMode>("AccessMode"),
    F<&RegisterNode::mPortName>("pPort"),
    F<&RegisterNode::mCache>("Cachable"),
    F<&RegisterNode::mCache>("Cacheable"),
    F<&RegisterNode::mBigEndian, Parse::ByteOrder>("Endianess"),
    F<&RegisterNode::mBigEndian, Parse::ByteOrder>("Endianness"),
};

// Bit stands in two rules, and both run for the one element: <Bit>5</Bit> sets LSB and MSB to 5, a
// field one bit wide.
const RuleSet<IntRegNode> kIntReg{
    F<&IntRegNode::mSigned, Parse::Sign>("Sign"),
    F<&IntRegNode::mLsbElement>("LSB"),
    F<&IntRegNode::mMsbElement>("MSB"),
    F<&IntRegNode::mLsbElement>("Bit"),
    F<&IntRegNode::mMsbElement>("Bit"),
    F<&IntRegNode::mUnit>("Unit"),
    F<&IntRegNode::mRepresentation>("Representation"),
};

const RuleSet<FloatRegNode> kFloatReg{
    F<&FloatRegNode::mUnit>("Unit"),
    F<&FloatRegNode::mRepresentation>("Representation"),
};

// Each EnumEntry is a node of its own. Its Field overload reads the whole element with the entry
// kind's rules before the next child of the enumeration is looked at.
const RuleSet<EnumNode> kEnumeration{
    F<&EnumNode::mValue>("Value", "pValue"),
    F<&EnumNode::mEntries>("EnumEntry"),
};

const RuleSet<EnumEntryNode> kEnumEntry{
    F<&EnumEntryNode::mValue>("Value"),
    F<&EnumEntryNode::mSymbolic>("Symbolic"),
};

const RuleSet<CommandNode> kCommand{
    F<&CommandNode::mValue>("Value", "pValue"),
    F<&CommandNode::mCommandValue>("CommandValue", "pCommandValue"),
};

const RuleSet<BooleanNode> kBoolean{
    F<&BooleanNode::mValue>("Value", "pValue"),
    F<&BooleanNode::mOn>("OnValue"),
    F<&BooleanNode::mOff>("OffValue"),
};

// The value is taken untrimmed, since blanks in a string are content. The link goes to a separate
// field because a plain string has no room for the value-or-name choice of IntRef.
const RuleSet<StringNode> kString{
    F<&StringNode::mValue, Parse::RawText>("Value"),
    F<&StringNode::mRefName>("pValue"),
};

// SwissKnife, IntSwissKnife, Converter and IntConverter.
const RuleSet<FormulaNode> kFormula{
    F<&FormulaNode::mVariables>("pVariable"),
    F<&FormulaNode::mVariables, Parse::Constant>("Constant"),
    F<&FormulaNode::mExpressionTexts>("Expression"),
    F<&FormulaNode::mFormulaText, Parse::RawText>("Formula"),
    F<&FormulaNode::mFormulaToText, Parse::RawText>("FormulaTo"),
    F<&FormulaNode::mFormulaFromText, Parse::RawText>("FormulaFrom"),
    F<&FormulaNode::mValueName>("pValue"),
    F<&FormulaNode::mMin>("Min", "pMin"),
    F<&FormulaNode::mMax>("Max", "pMax"),
    F<&FormulaNode::mUnit>("Unit"),
    F<&FormulaNode::mRepresentation>("Representation"),
};

// Two spellings of one element fill the same field. If both occur, the later one in the document
// wins.
const RuleSet<PortNode> kPort{
    F<&PortNode::mChunkID, Parse::HexId>("ChunkID"),
    F<&PortNode::mChunkIDRef>(nullptr, "pChunkID"),
    F<&PortNode::mEventID, Parse::HexId>("EventID"),
    F<&PortNode::mSwapEndianess>("SwapEndianess"),
    F<&PortNode::mSwapEndianess>("SwapEndianness"),
};

Node *MakeMaskedIntReg(NodeMap *aMap)
{
    // A masked register is the same class as a plain IntReg and differs in this flag alone, which
    // is why the two kinds share their rule sets.
    auto *n = new IntRegNode(aMap);
    n->mMasked = true;
    return n;
}

// Kind::Make takes the map alone, so the two switches are template arguments. Each combination
// becomes a function of its own whose address fits in a kind.
template <bool Integer, bool Converter>
Node *MakeFormula(NodeMap *aMap)
{
    return new FormulaNode(aMap, Integer, Converter);
}

// A kind whose nodes are made otherwise than by the node class's constructor.
Kind MadeBy(Kind aKind, Kind::Make aMake)
{
    // The kind comes in by value and goes back out, so MadeBy, Needs and ReadBy can be nested
    // inside the initializer list of Kinds.
    aKind.mMake = aMake;
    return aKind;
}

Kind Needs(Kind aKind, const char *aNeeds, const char *aMissing)
{
    aKind.mNeeds = aNeeds;
    aKind.mMissing = aMissing;
    return aKind;
}

Kind ReadBy(Kind aKind, Kind::Read aRead)
{
    aKind.mRead = aRead;
    return aKind;
}

Kind FormulaKind(const char *aElement, Kind::Make aMake, bool aConverter)
{
    Kind k = MadeBy(MakeKind<FormulaNode>(aElement, kFormula, kCommon), aMake);
    // A converter works in both directions and so needs both formulas; the blank between the names
    // makes them two separate demands. The other formula kinds need just Formula.
    return aConverter ? Needs(k, "FormulaTo FormulaFrom", "a formula is missing") : Needs(k, "Formula", "a formula is missing");
}

struct Kinds
{
    Kinds()
        : mList{
              MakeKind<CategoryNode>("Category", kCategory, kCommon),
              MakeKind<IntegerNode>("Integer", kInteger, kCommon),
              MakeKind<IntRegNode>("IntReg", kIntReg, kRegister, kCommon),
              MadeBy(MakeKind<IntRegNode>("MaskedIntReg", kIntReg, kRegister, kCommon), &MakeMaskedIntReg),
              // A StructReg makes one IntReg node per StructEntry, over one register.
              ReadBy(MakeKind<IntRegNode>("StructReg", kIntReg, kRegister, kCommon), &Reader::StructReg),
              MakeKind<FloatNode>("Float", kFloat, kCommon),
              MakeKind<FloatRegNode>("FloatReg", kFloatReg, kRegister, kCommon),
              MakeKind<StringRegNode>("StringReg", kRegister, kCommon),
              MakeKind<RawRegisterNode>("Register", kRegister, kCommon),
              MakeKind<EnumNode>("Enumeration", kEnumeration, kCommon),
              Needs(MakeKind<CommandNode>("Command", kCommand, kCommon), "Value|pValue", "a command without a value"),
              MakeKind<BooleanNode>("Boolean", kBoolean, kCommon),
              MakeKind<StringNode>("String", kString, kCommon),
              FormulaKind("SwissKnife", &MakeFormula<false, false>, false),
              FormulaKind("IntSwissKnife", &MakeFormula<true, false>, false),
              FormulaKind("Converter", &MakeFormula<false, true>, true),
              FormulaKind("IntConverter", &MakeFormula<true, true>, true),
              MakeKind<PortNode>("Port", kPort, kCommon),
              // Kinds understood as plain nodes.
              MakeKind<GenericNode>("Node", kCommon),
              MakeKind<GenericNode>("ConfRom", kCommon),
              MakeKind<GenericNode>("TextDesc", kCommon),
              MakeKind<GenericNode>("IntKey", kCommon),
              MakeKind<GenericNode>("AdvFeatureLock", kCommon),
              MakeKind<GenericNode>("SmartFeature", kCommon),
              MakeKind<GenericNode>("DcamLock", kCommon),
          },
          mEntry(MakeKind<EnumEntryNode>("EnumEntry", kEnumEntry, kCommon)),
          mAddressFormula(FormulaKind("IntSwissKnife", &MakeFormula<true, false>, false))
    {
        // Has to follow the filling of mList, because mByElement keeps pointers to its elements.
        // Adding to or reordering the list afterwards would break them.
        for (Kind &k : mList)
        {
            k.BuildIndex();
            mByElement.emplace(k.mElement, &k);
        }
        // These two get an index for their children but no place in mByElement. An EnumEntry found
        // directly under the root or a Group is therefore skipped, and a named IntSwissKnife there
        // uses the kind from mList.
        mEntry.BuildIndex();
        mAddressFormula.BuildIndex();
    }

    std::vector<Kind> mList;
    Kind mEntry;            // inside an Enumeration
    Kind mAddressFormula;   // inside a register: an unnamed part of the address
    std::unordered_map<std::string_view, const Kind *> mByElement;
};

const Kinds &AllKinds()
{
    // Built once, on the first call, and never copied. A copy would be wrong, as its mByElement
    // would still point into the list of the original.
    static const Kinds kinds;
    return kinds;
}

// ---------------------------------------------------------------- reading

void Reader::Nodes(const pugi::xml_node &aParent, int aDepth)
{
    // Bounds the recursion so that a deeply nested document cannot exhaust the stack. The root is
    // depth 0 and each Group adds one, so 16 nested Groups pass and the 17th throws.
    if (aDepth > 16)
        throw ReadError{"groups nested too deeply"};
    const Kinds &kinds = AllKinds();
    for (pugi::xml_node c = aParent.first_child(); c; c = c.next_sibling())
    {
        if (c.type() != pugi::node_element)
            continue;
        if (Is(c, "Group"))
        {
            // A Group only arranges the file: its nodes go into the same map as those outside it.
            Nodes(c, aDepth + 1);
            continue;
        }
        // Otherwise a complaint raised before the new name is known would carry the name of the
        // node before.
        mNodeName.clear();
        auto it = kinds.mByElement.find(LocalName(c));
        if (it != kinds.mByElement.end())   // other elements (extensions, comments) are skipped
            (this->*(it->second->mRead ? it->second->mRead : &Reader::OneNode))(*it->second, c);
    }
}

void Reader::Children(Node &aNode, const Kind &aKind, const pugi::xml_node &aElement)
{
    // Collects the names of the children that matched a rule, and only for kinds that need some.
    // An element listed in mNeeds must therefore also have a rule, or it would always count as
    // missing.
    std::vector<const char *> seen;
    for (pugi::xml_node c = aElement.first_child(); c; c = c.next_sibling())
    {
        if (c.type() != pugi::node_element)
            continue;
        auto it = aKind.mIndex.find(LocalName(c));
        if (it == aKind.mIndex.end())
            continue;
        // Rules run in document order of the elements, so for a single-valued field a repeated
        // element replaces the earlier value, while list fields grow.
        for (const auto &match : it->second)
            match.first->mApply(*this, aNode, c, match.second);
        if (aKind.mNeeds)
            seen.push_back(LocalName(c));
    }
    if (!aKind.mNeeds)
        return;
    // Each blank-separated group needs one of its '|'-separated names.
    std::string_view needs(aKind.mNeeds);
    // Traced for "FormulaTo FormulaFrom": the first group is "FormulaTo", and 10 characters are
    // removed with the blank, which leaves "FormulaFrom" as the second. "Value|pValue" is one
    // group whose two names are tried in turn. The min keeps the last step inside the string,
    // where no separator follows.
    while (!needs.empty())
    {
        std::string_view group = needs.substr(0, needs.find(' '));
        needs.remove_prefix(std::min(needs.size(), group.size() + 1));
        bool found = false;
        while (!group.empty() && !found)
        {
            std::string_view name = group.substr(0, group.find('|'));
            group.remove_prefix(std::min(group.size(), name.size() + 1));
            for (const char *s : seen)
                found = found || name == s;
        }
        if (!found)
            Bad(aElement, aKind.mMissing);
    }
}

void Reader::OneNode(const Kind &aKind, const pugi::xml_node &aElement)
{
    // Held by a unique_ptr because Start and Children may throw, and the half-read node is then
    // freed on the way out.
    std::unique_ptr<Node> node(aKind.mMake(&mMap));
    Start(node.get(), aElement);
    Children(*node, aKind, aElement);
    Finish(node.release(), aElement);
}

void Reader::StructReg(const Kind &aKind, const pugi::xml_node &aElement)
{
    // The register's settings, given to each of its entries.
    IntRegNode tmpl(&mMap);
    tmpl.mMasked = true;
    // The element itself makes no node, so its Comment serves as the name in error messages until
    // the first entry is started.
    mNodeName = Trim(aElement.attribute("Comment").value());
    // First pass: reads the shared settings. StructEntry has no rule, so the entries are passed
    // over here and picked up by the loop below.
    Children(tmpl, aKind, aElement);
    // The formulas are held by unique_ptr and cannot be copied to several entries as the other
    // settings are. Refusing them keeps an address part from being dropped unnoticed.
    if (!tmpl.mAddressFormulas.empty())
        Bad(aElement, "an inline address formula in a StructReg is not supported");
    std::vector<Node *> group;
    for (pugi::xml_node s = aElement.first_child(); s; s = s.next_sibling())
    {
        if (s.type() != pugi::node_element || !Is(s, "StructEntry"))
            continue;
        auto *n = new IntRegNode(&mMap);
        // Owns the entry while Start and Children may throw; n stays in use as the typed pointer.
        std::unique_ptr<Node> guard(n);
        // The copies must come before Children(*n), so that what an entry states itself is applied
        // on top of the shared settings. A new shared field has to be added to this list, or
        // entries will not receive it.
        n->mToolTip = tmpl.mToolTip;
        n->mDescription = tmpl.mDescription;
        n->mVisibility = tmpl.mVisibility;
        n->mStreamable = tmpl.mStreamable;
        n->mPollingTime = tmpl.mPollingTime;
        n->mImposed = tmpl.mImposed;
        n->mIsImplemented = tmpl.mIsImplemented;
        n->mIsAvailable = tmpl.mIsAvailable;
        n->mIsLocked = tmpl.mIsLocked;
        n->mInvalidatorNames = tmpl.mInvalidatorNames;
        n->mAddress = tmpl.mAddress;
        n->mAddressNames = tmpl.mAddressNames;
        n->mIndexes = tmpl.mIndexes;
        n->mLength = tmpl.mLength;
        n->mLengthRef = tmpl.mLengthRef;
        n->mAccessMode = tmpl.mAccessMode;
        n->mPortName = tmpl.mPortName;
        n->mCache = tmpl.mCache;
        n->mBigEndian = tmpl.mBigEndian;
        n->mSigned = tmpl.mSigned;
        n->mMasked = true;
        n->mRepresentation = tmpl.mRepresentation;
        n->mUnit = tmpl.mUnit;
        Start(n, s);
        // Reads the entry with the same rules as the register. A single value replaces the copied
        // one, names are appended to the copied lists, and an Address is added: 0x100 from the
        // register and 4 from the entry give 0x104.
        Children(*n, aKind, s);
        group.push_back(n);
        Finish(guard.release(), s);
    }
    // Records which nodes came from the same StructReg, in document order. The group holds plain
    // pointers, and each StructReg adds one, even without entries.
    mMap.mSiblings.push_back(group);
}

void Reader::Field(Node &aNode, AddressFormulas &aField, Parse, const pugi::xml_node &c, bool)
{
    // An unnamed formula whose value is part of the address.
    const Kind &kind = AllKinds().mAddressFormula;
    std::unique_ptr<FormulaNode> f(static_cast<FormulaNode *>(kind.mMake(&mMap)));
    // The number is the count of formulas read so far, so a register named "Gain" gets
    // "Gain.Address0" and then "Gain.Address1". mNodeName is left alone, so errors inside the
    // formula name the register.
    f->mName = aNode.mName + ".Address" + std::to_string(aField.size());
    Children(*f, kind, c);
    // The register owns the formula through this list. Unlike other nodes it is not added to the
    // map by name.
    aField.push_back(std::move(f));
}

void Reader::Field(Node &aNode, std::vector<EnumEntryNode *> &aField, Parse, const pugi::xml_node &c, bool)
{
    const Kind &kind = AllKinds().mEntry;
    // Start overwrites mNodeName with the entry's name. The enumeration's name is saved so that
    // complaints about its later children name the right node.
    std::string enumName = mNodeName;
    auto *entry = static_cast<EnumEntryNode *>(kind.mMake(&mMap));
    std::unique_ptr<Node> guard(entry);
    Start(entry, c);
    // The cast holds because the rule that leads here is for a field of EnumNode.
    entry->mEnum = static_cast<EnumNode *>(&aNode);
    Children(*entry, kind, c);
    // Compares with the entries of this enumeration only. It runs before the entry is stored
    // anywhere, so on a clash the guard still owns it and frees it.
    for (EnumEntryNode *other : aField)
        if (other->mName == entry->mName)
            Bad(c, "an entry name is used twice");
    mNodeName = enumName;
    aField.push_back(entry);
    mMap.Add(guard.release());
}

} // namespace

TqResult LoadDescription(NodeMap &aMap, const uint8_t *aData, size_t aSize)
{
    // Comes before every check, so a failed call does not leave the previous description in the
    // map.
    aMap.Clear();
    if (!aData || aSize == 0)
        return Fail(TQ_GENICAM_XML_ERROR, "empty GenICam description");
    std::vector<uint8_t> unpacked;
    // The four bytes that start a zip file's first local header. Anything else is handed to the
    // XML parser as it is.
    if (aSize >= 4 && aData[0] == 'P' && aData[1] == 'K' && aData[2] == 3 && aData[3] == 4)
    {
        std::string err;
        if (!Unzip(aData, aSize, unpacked, err))
            return Fail(TQ_GENICAM_XML_ERROR, "GenICam description: " + err);
        // From here aData points into unpacked, which therefore has to stay in scope, unchanged,
        // until the parser has taken the data.
        aData = unpacked.data();
        aSize = unpacked.size();
        if (aSize == 0)
            return Fail(TQ_GENICAM_XML_ERROR, "empty GenICam description");
    }
    pugi::xml_document doc;
    // The encoding is detected from the data itself, so the caller does not have to know it. A
    // parse failure is reported with its offset, which for a zipped description counts in the
    // unpacked text.
    pugi::xml_parse_result parsed = doc.load_buffer(aData, aSize, pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        return Fail(TQ_GENICAM_XML_ERROR, std::string("GenICam description: ") + parsed.description() + " at offset " +
                                               std::to_string(parsed.offset));
    pugi::xml_node root = doc.document_element();
    // Is() ignores a namespace prefix, so a root written with one is accepted too.
    if (!root || !Is(root, "RegisterDescription"))
        return Fail(TQ_GENICAM_XML_ERROR, "GenICam description: the root is not <RegisterDescription>");
    std::string error;
    try
    {
        // Stored under the full attribute name, prefix included, unlike element names, and before
        // any node is read.
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
            aMap.mRootAttributes[a.name()] = a.value();
        Reader reader(aMap);
        reader.Nodes(root, 0);
        // Has to wait until every node is read. Links are kept as names during reading, so a node
        // may refer to one that comes later in the document.
        if (!aMap.Finish(error))
            throw ReadError{error};
    }
    catch (const ReadError &e)
    {
        // Nodes read before the error are already in the map. Clearing it means that the caller
        // gets either a complete description or an empty map.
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
