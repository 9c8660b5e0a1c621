/*
 * Collects feature definitions through a factory and turns them, together with the device's own
 * features, into a GenApi XML description. The setters fill one pending attribute set in mNext; a
 * Create call consumes it, checks it and appends the result to mFeatures, or joins it to the
 * same-named feature of another channel source. Overrides for device features are kept apart,
 * keyed by feature name. GenerateXml then checks names across both lists, merges features that
 * came from several sources into one feature driven by SourceSelector, builds the category tree
 * and writes the nodes through Writer. Attributes must therefore be set before the Create call
 * they belong to.
 */
#include "GenApiFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace kelo::vd {

// The text is rewritten character by character, so an ampersand produced by one replacement is not
// escaped again: a<b gives a&lt;b. Both quote kinds are replaced as well, which lets the same
// result serve as element text and as an attribute value.
std::string XmlEscape(const std::string &aText)
{
    std::string out;
    out.reserve(aText.size());
    for (char c : aText)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // The cast to unsigned char matters where plain char is signed: the bytes of a multi-byte
        // UTF-8 character are 0x80 and above, would compare as negative, and would each turn into
        // a space.
        default:
            // Control characters other than tab, newline and return are not allowed in XML.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// Accepts 1 to 255 characters, the first an ASCII letter, the rest ASCII letters, digits or
// underscores. The ranges are spelled out so that the locale has no influence. Feature, category
// and enumeration entry names are all held to this rule, and names that pass need no XML escaping.
bool IsValidFeatureName(const std::string &aName)
{
    if (aName.empty() || aName.size() > 255)
        return false;
    if (!((aName[0] >= 'A' && aName[0] <= 'Z') || (aName[0] >= 'a' && aName[0] <= 'z')))
        return false;
    for (char c : aName)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

namespace {
std::string U8(const TqString &s) { return s.ToUtf8(); }
}

// mNames starts as a copy of the device's names and grows with each feature created, so a new
// feature cannot take a device name. mDeviceFeatures stays as given, because the override methods
// accept device features alone.
GenApiFactory::GenApiFactory(const std::set<std::string> &aDeviceFeatures)
    : mDeviceFeatures(aDeviceFeatures), mNames(aDeviceFeatures)
{
}

// Puts the pending attributes back to their defaults. Each Create path ends up here, also on
// failure, so that attributes of a refused feature do not leak into the next one.
void GenApiFactory::Reset() { mNext = PendingAttributes(); }

// hasName records that the setter was called at all; Create refuses both a missing call and an
// empty name.
void GenApiFactory::SetName(const TqString &a) { mNext.def.name = U8(a); mNext.hasName = true; }
void GenApiFactory::SetDisplayName(const TqString &a) { mNext.def.displayName = U8(a); }
namespace {
// "Outer\\Inner" gives the levels Outer and Inner.
std::vector<std::string> CategoryLevels(const std::string &aPath)
{
    // Splits at each backslash and keeps empty pieces: an empty path gives one empty level, and a
    // trailing backslash gives an empty last one. Create later rejects such levels as an invalid
    // category.
    std::vector<std::string> levels;
    size_t start = 0;
    for (;;)
    {
        size_t end = aPath.find('\\', start);
        levels.push_back(aPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return levels;
}
}  // namespace

void GenApiFactory::SetCategory(const TqString &a) { mNext.def.category = CategoryLevels(U8(a)); }
void GenApiFactory::SetCategory(const TqString &a, const TqString &b)
{
    // The second string is taken as further levels below the first.
    mNext.def.category = CategoryLevels(U8(a));
    // An empty second string has to be skipped, since CategoryLevels would return one empty level
    // for it and Create would then refuse the whole feature.
    if (!U8(b).empty())
        for (const std::string &level : CategoryLevels(U8(b)))
            mNext.def.category.push_back(level);
}
void GenApiFactory::SetDescription(const TqString &a) { mNext.def.description = U8(a); }
void GenApiFactory::SetToolTip(const TqString &a) { mNext.def.toolTip = U8(a); }
void GenApiFactory::SetAccessMode(TqGenAccessMode a) { mNext.def.accessMode = a; }
void GenApiFactory::SetRepresentation(TqGenRepresentation a) { mNext.def.representation = a; }
void GenApiFactory::SetVisibility(TqGenVisibility a) { mNext.def.visibility = a; }
void GenApiFactory::SetCachable(TqGenCache a) { mNext.def.cachable = a; }
void GenApiFactory::SetPollingTime(uint32_t a) { mNext.def.pollingTime = a; }
void GenApiFactory::SetNameSpace(TqGenNameSpace a) { mNext.def.nameSpace = a; }
void GenApiFactory::SetTLLocked(bool a) { mNext.def.tlLocked = a; }
void GenApiFactory::SetStreamable(bool a) { mNext.def.streamable = a; }
void GenApiFactory::SetUnit(const TqString &a) { mNext.def.unit = U8(a); }
void GenApiFactory::SetPValue(const TqString &a) { mNext.def.pValue = U8(a); }
void GenApiFactory::SetPIsAvailable(const TqString &a) { mNext.def.pIsAvailable = U8(a); }
void GenApiFactory::SetPIsLocked(const TqString &a) { mNext.def.pIsLocked = U8(a); }
void GenApiFactory::SetPMin(const TqString &a) { mNext.def.pMin = U8(a); }
void GenApiFactory::SetPMax(const TqString &a) { mNext.def.pMax = U8(a); }
void GenApiFactory::SetPInc(const TqString &a) { mNext.def.pInc = U8(a); }
void GenApiFactory::AddSelected(const TqString &a) { mNext.def.selected.push_back(U8(a)); }
void GenApiFactory::AddInvalidator(const TqString &a) { mNext.def.invalidators.push_back(U8(a)); }
void GenApiFactory::AddVariable(const TqString &a) { mNext.def.variables.push_back(U8(a)); }

// Describes a value found in chunk data instead of in a register object. The mapping is used by
// Create when no register is passed and the kind is not Command. Chunk and event mapping exclude
// each other, so the last of the two calls wins.
void GenApiFactory::MapChunk(uint32_t aChunkID, uint32_t aAddress, size_t aLength,
                             TqGenEndianness aEndianness)
{
    mNext.chunkMapped = true;
    mNext.eventMapped = false;
    mNext.mapId = aChunkID;
    mNext.mapAddress = aAddress;
    mNext.mapLength = aLength;
    mNext.mapEndianness = aEndianness;
}

void GenApiFactory::MapEvent(uint32_t aEventID, uint32_t aAddress, size_t aLength,
                             TqGenEndianness aEndianness, bool aAdjustAddress)
{
    mNext.eventMapped = true;
    mNext.chunkMapped = false;
    mNext.mapId = aEventID;
    mNext.mapAddress = aAddress;
    mNext.mapLength = aLength;
    mNext.mapEndianness = aEndianness;
    mNext.mapAdjust = aAdjustAddress;
}

// Entries gather in call order and are written in that order. Their names are checked in Create,
// not here, so a bad name shows up as a failure of the later CreateEnum call. Kinds other than
// Enumeration drop them.
void GenApiFactory::AddEnumEntry(const TqString &aName, uint32_t aValue)
{
    EnumEntryDef e;
    e.name = U8(aName);
    e.value = aValue;
    mNext.def.entries.push_back(e);
}

void GenApiFactory::AddEnumEntry(const TqString &aName, uint32_t aValue, const TqString &aDisplayName,
                                 TqGenNameSpace aNameSpace)
{
    EnumEntryDef e;
    e.name = U8(aName);
    e.value = aValue;
    e.displayName = U8(aDisplayName);
    e.nameSpace = aNameSpace;
    mNext.def.entries.push_back(e);
}

// Common end of the Create methods: takes the pending attributes, validates them, resolves where
// the value comes from and stores the definition. aNeedsValue demands a register, a chunk or event
// mapping, or a pValue; formula and converter kinds pass false because their callers have checked
// their inputs already.
TqResult GenApiFactory::Create(FeatureKind aKind, ITqRegister *aRegister, bool aNeedsValue)
{
    if (mClosed)
    {
        Reset();
        return TqResult(TQ_STATE_ERROR, TqString("the feature factory is only usable during its callback"));
    }
    // The pending set is copied and cleared before the checks, so each return below leaves a fresh
    // set for the next feature.
    PendingAttributes next = mNext;
    Reset();
    FeatureDef def = next.def;
    def.kind = aKind;
    if (!next.hasName || def.name.empty())
        return TqResult(TQ_NOT_INITIALIZED, TqString("no feature name was set"));
    if (!IsValidFeatureName(def.name))
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid feature name"));
    def.source = mSource;
    // A name may repeat when it comes from another channel source. Both sources must be 0 or
    // higher; a feature with a negative source belongs to no stream and cannot be joined. The
    // pointer refers into mFeatures, so nothing may be appended to that vector while it is in use.
    FeatureDef *sibling = nullptr;
    if (mSource >= 0)
        for (FeatureDef &f : mFeatures)
            if (f.name == def.name && f.source >= 0 && f.source != mSource)
                sibling = &f;
    // Without a sibling, a known name is a plain duplicate: a device feature, one made outside a
    // source, or one made earlier by the same source.
    if (mNames.count(def.name) && sibling == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("a feature of this name exists already"));
    for (const EnumEntryDef &e : def.entries)
        if (!IsValidFeatureName(e.name))
            return TqResult(TQ_INVALID_PARAMETER, TqString("invalid enumeration entry name"));
    // Categories and features share one name space in the document, so a level may not equal a
    // name known so far. A feature created later under a category's name passes here and is caught
    // in GenerateXml.
    for (const std::string &level : def.category)
        if (!IsValidFeatureName(level) || mNames.count(level))
            return TqResult(TQ_INVALID_PARAMETER, TqString("invalid category"));
    if (aKind == FeatureKind::Enumeration && def.entries.empty())
        return TqResult(TQ_INVALID_PARAMETER, TqString("an enumeration needs entries"));
    // Setters may be called in any combination before the kind is known, so entries and, below,
    // variables that do not suit the kind are discarded quietly instead of causing an error.
    if (aKind != FeatureKind::Enumeration)
        def.entries.clear();
    if (aKind != FeatureKind::IntSwissKnife && aKind != FeatureKind::FloatSwissKnife &&
        aKind != FeatureKind::IntConverter && aKind != FeatureKind::FloatConverter)
        def.variables.clear();
    // Read-only while streaming: locked by the transport-layer lock.
    if (def.tlLocked && def.pIsLocked.empty())
        def.pIsLocked = "TLParamsLocked";
    // A register object takes precedence over a mapping, and its access mode follows from its two
    // flags. A register that reports neither readable nor writable ends up as read-only.
    if (aRegister != nullptr)
    {
        def.hasRegister = true;
        def.address = aRegister->GetAddress();
        def.length = uint32_t(aRegister->GetLength());
        bool r = aRegister->IsReadable(), w = aRegister->IsWritable();
        def.registerMode = r && w ? TqGenAccessModeReadWrite
                                  : (w ? TqGenAccessModeWriteOnly : TqGenAccessModeReadOnly);
    }
    else if ((next.chunkMapped || next.eventMapped) && aKind != FeatureKind::Command)
    {
        // The length is kept in 32 bits. Checking the upper bound before the cast keeps a length
        // such as 0x100000004 from being stored as 4.
        if (next.mapLength == 0 || next.mapLength > 0xFFFFFFFFu)
            return TqResult(TQ_INVALID_PARAMETER, TqString("invalid mapped length"));
        def.hasRegister = true;
        def.address = next.mapAddress;
        def.length = uint32_t(next.mapLength);
        def.registerMode = TqGenAccessModeReadOnly;
        def.littleEndian = next.mapEndianness != TqGenEndiannessBig;
        // The port name is built from the mapping type and the ID in hexadecimal: chunk ID 26
        // gives ChunkPort_1A. The longest result has 18 characters, well within the buffer.
        // Features that share an ID share the port, which is why it is added to mPorts only once.
        char port[40];
        std::snprintf(port, sizeof port, "%sPort_%X", next.chunkMapped ? "Chunk" : "Event", next.mapId);
        def.port = port;
        bool known = false;
        for (const PortDef &p : mPorts)
            known = known || p.name == def.port;
        if (!known)
            mPorts.push_back(PortDef{def.port, next.chunkMapped, next.mapId});
    }
    else if (aNeedsValue && def.pValue.empty())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the feature has neither a register nor a pValue"));
    if (def.hasRegister)
    {
        // Kinds backed by an integer register need 1, 2, 4 or 8 bytes and floats need 4 or 8.
        // Strings and raw registers may have any length, so they keep the initial true.
        bool lengthOk = true;
        switch (aKind)
        {
        case FeatureKind::Integer: case FeatureKind::Boolean: case FeatureKind::Command:
        case FeatureKind::Enumeration:
            lengthOk = def.length == 1 || def.length == 2 || def.length == 4 || def.length == 8;
            break;
        case FeatureKind::Float:
            lengthOk = def.length == 4 || def.length == 8;
            break;
        default:
            break;
        }
        if (!lengthOk)
            return TqResult(TQ_INVALID_PARAMETER, TqString("the register length does not suit the feature"));
    }
    if (sibling != nullptr)
    {
        // The same feature of another stream: one feature, picked by SourceSelector.
        if (sibling->kind != def.kind)
        {
            // The text is kept in mConflict as well as returned, so the clash remains known even
            // if the caller ignores this result.
            mConflict = "the channel sources made features named '" + def.name + "' of different kinds";
            return TqResult(TQ_INVALID_PARAMETER, TqString(mConflict.c_str()));
        }
        // The first stream's definition becomes variant 0 as soon as a second one arrives. The
        // list is therefore either empty or holds at least two items once this branch succeeds,
        // which GenerateXml relies on when it decides whether to merge.
        if (sibling->variants.empty())
            sibling->variants.push_back(*sibling);
        // The sibling search compares just the first variant's source. With sources 0 and 1
        // present, a second attempt by source 1 still finds the sibling and has to be stopped
        // here.
        for (const FeatureDef &v : sibling->variants)
            if (v.source == def.source)
                return TqResult(TQ_INVALID_PARAMETER, TqString("a feature of this name exists already"));
        sibling->variants.push_back(def);
        return TqResult(TQ_OK);
    }
    mNames.insert(def.name);
    mFeatures.push_back(def);
    return TqResult(TQ_OK);
}

// Stores fixed limits and a step along with the other pending attributes, then lets Create do the
// rest. The range may be a single value, but the step must be positive. On a bad range Create is
// not reached, so the pending attributes are cleared here.
TqResult GenApiFactory::CreateInteger(ITqRegister *aRegister, int64_t aMin, int64_t aMax, int64_t aInc)
{
    if (aMin > aMax || aInc <= 0)
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid range"));
    }
    PendingAttributes saved = mNext;
    saved.def.hasMin = saved.def.hasMax = saved.def.hasInc = true;
    saved.def.intMin = aMin;
    saved.def.intMax = aMax;
    saved.def.intInc = aInc;
    mNext = saved;
    return Create(FeatureKind::Integer, aRegister, true);
}

// Leaves the limits unset, so no Min, Max or Inc is written unless pMin, pMax or pInc names a
// feature for it.
TqResult GenApiFactory::CreateInteger(ITqRegister *aRegister)
{
    return Create(FeatureKind::Integer, aRegister, true);
}

TqResult GenApiFactory::CreateFloat(ITqRegister *aRegister, double aMin, double aMax)
{
    // Written as a negated comparison so that a NaN limit is refused too: a comparison with NaN is
    // false, whereas aMin > aMax would let it through.
    if (!(aMin <= aMax))
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid range"));
    }
    mNext.def.hasMin = mNext.def.hasMax = true;
    mNext.def.floatMin = aMin;
    mNext.def.floatMax = aMax;
    return Create(FeatureKind::Float, aRegister, true);
}

TqResult GenApiFactory::CreateFloat(ITqRegister *aRegister) { return Create(FeatureKind::Float, aRegister, true); }
TqResult GenApiFactory::CreateString(ITqRegister *aRegister) { return Create(FeatureKind::String, aRegister, true); }
TqResult GenApiFactory::CreateRegister(ITqRegister *aRegister) { return Create(FeatureKind::Register, aRegister, true); }
TqResult GenApiFactory::CreateBoolean(ITqRegister *aRegister) { return Create(FeatureKind::Boolean, aRegister, true); }
TqResult GenApiFactory::CreateCommand(ITqRegister *aRegister) { return Create(FeatureKind::Command, aRegister, true); }
TqResult GenApiFactory::CreateEnum(ITqRegister *aRegister) { return Create(FeatureKind::Enumeration, aRegister, true); }

// A formula feature computes its value and has no register. The names given through AddVariable
// are the features the formula may refer to, and they must be added before this call.
TqResult GenApiFactory::CreateIntSwissKnife(const TqString &aFormula)
{
    if (aFormula.ToUtf8().empty())
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("empty formula"));
    }
    mNext.def.formula = aFormula.ToUtf8();
    return Create(FeatureKind::IntSwissKnife, nullptr, false);
}

TqResult GenApiFactory::CreateFloatSwissKnife(const TqString &aFormula)
{
    if (aFormula.ToUtf8().empty())
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("empty formula"));
    }
    mNext.def.formula = aFormula.ToUtf8();
    return Create(FeatureKind::FloatSwissKnife, nullptr, false);
}

// aValue replaces a pValue set earlier, since a converter is defined by the feature it converts.
// FormulaFrom turns that feature's value into the converter's value, and FormulaTo is the way back
// for writing.
TqResult GenApiFactory::CreateIntConverter(const TqString &aValue, const TqString &aFrom, const TqString &aTo)
{
    if (aValue.ToUtf8().empty() || aFrom.ToUtf8().empty() || aTo.ToUtf8().empty())
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("a converter needs a value feature and two formulas"));
    }
    mNext.def.pValue = aValue.ToUtf8();
    mNext.def.formulaFrom = aFrom.ToUtf8();
    mNext.def.formulaTo = aTo.ToUtf8();
    return Create(FeatureKind::IntConverter, nullptr, false);
}

TqResult GenApiFactory::CreateFloatConverter(const TqString &aValue, const TqString &aFrom, const TqString &aTo)
{
    if (aValue.ToUtf8().empty() || aFrom.ToUtf8().empty() || aTo.ToUtf8().empty())
    {
        Reset();
        return TqResult(TQ_INVALID_PARAMETER, TqString("a converter needs a value feature and two formulas"));
    }
    mNext.def.pValue = aValue.ToUtf8();
    mNext.def.formulaFrom = aFrom.ToUtf8();
    mNext.def.formulaTo = aTo.ToUtf8();
    return Create(FeatureKind::FloatConverter, nullptr, false);
}

// Shared body of the SetP...For methods; the member pointer selects which string of the Overrides
// entry is set. The first name must be a device feature, while the second is checked for form
// only, so it may name a feature that is created afterwards. A repeated call replaces the earlier
// name.
TqResult GenApiFactory::Override(const TqString &aStandard, const TqString &aOther,
                                 std::string Overrides::*aField)
{
    if (mClosed)
        return TqResult(TQ_STATE_ERROR);
    std::string standard = aStandard.ToUtf8(), other = aOther.ToUtf8();
    if (!IsValidFeatureName(other))
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid feature name"));
    if (!mDeviceFeatures.count(standard))
        return TqResult(TQ_NOT_FOUND, TqString("the device has no feature of this name"));
    mOverrides[standard].*aField = other;
    return TqResult(TQ_OK);
}

TqResult GenApiFactory::AddInvalidatorTo(const TqString &aStandard, const TqString &aInvalidator)
{
    if (mClosed)
        return TqResult(TQ_STATE_ERROR);
    std::string standard = aStandard.ToUtf8(), other = aInvalidator.ToUtf8();
    if (!IsValidFeatureName(other))
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid feature name"));
    if (!mDeviceFeatures.count(standard))
        return TqResult(TQ_NOT_FOUND, TqString("the device has no feature of this name"));
    // Invalidators add up, unlike the single-valued overrides. RegisterBody writes them after the
    // feature's own ones.
    mOverrides[standard].invalidators.push_back(other);
    return TqResult(TQ_OK);
}

TqResult GenApiFactory::SetPIsAvailableFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pIsAvailable); }
TqResult GenApiFactory::SetPIsLockedFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pIsLocked); }
TqResult GenApiFactory::SetPValueFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pValue); }
TqResult GenApiFactory::SetPMinFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pMin); }
TqResult GenApiFactory::SetPMaxFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pMax); }
TqResult GenApiFactory::SetPIncFor(const TqString &a, const TqString &b) { return Override(a, b, &Overrides::pInc); }

TqResult GenApiFactory::SetPIsAvailableForEnumEntry(const TqString &aStandard, const TqString &aEntry,
                                                    const TqString &aFeature)
{
    if (mClosed)
        return TqResult(TQ_STATE_ERROR);
    std::string standard = aStandard.ToUtf8(), entry = aEntry.ToUtf8(), other = aFeature.ToUtf8();
    if (!IsValidFeatureName(other) || !IsValidFeatureName(entry))
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid feature name"));
    if (!mDeviceFeatures.count(standard))
        return TqResult(TQ_NOT_FOUND, TqString("the device has no feature of this name"));
    // Keyed by entry name within the feature, so each entry can have its own availability feature
    // and a second call for the same entry replaces the first. WriteFeature looks the name up
    // while writing the entries.
    mOverrides[standard].entryAvailable[entry] = other;
    return TqResult(TQ_OK);
}

// ---- XML ------------------------------------------------------------------------------------

namespace {

// Thin layer over a string stream that takes care of indentation and escaping. Tags and name
// spaces are written as they are, so they must come from fixed strings; names and texts are
// escaped. Nothing checks nesting, so each Open needs a Close with the same tag.
class Writer
{
public:
    std::ostringstream out;

    void Open(const std::string &aTag, const std::string &aName, const std::string &aNameSpace)
    {
        out << "  <" << aTag << " Name=\"" << XmlEscape(aName) << "\" NameSpace=\"" << aNameSpace << "\">\n";
    }
    void Close(const std::string &aTag) { out << "  </" << aTag << ">\n"; }
    void Elem(const std::string &aTag, const std::string &aText)
    {
        out << "    <" << aTag << ">" << XmlEscape(aText) << "</" << aTag << ">\n";
    }
    // Leaves the element out for an empty text, which is how attributes that were not set stay
    // absent from the document.
    void ElemIf(const std::string &aTag, const std::string &aText)
    {
        if (!aText.empty())
            Elem(aTag, aText);
    }
    void Var(const std::string &aName, const std::string &aFeature)
    {
        out << "    <pVariable Name=\"" << XmlEscape(aName) << "\">" << XmlEscape(aFeature) << "</pVariable>\n";
    }
};

const char *AccessText(TqGenAccessMode m)
{
    switch (m)
    {
    case TqGenAccessModeReadOnly: return "RO";
    case TqGenAccessModeWriteOnly: return "WO";
    default: return "RW";
    }
}

// Returns null for a value without a text of its own, and the caller then writes no element.
// RepresentationText and CacheText follow the same convention, so their results must be tested
// before use.
const char *VisibilityText(TqGenVisibility v)
{
    switch (v)
    {
    case TqGenVisibilityExpert: return "Expert";
    case TqGenVisibilityGuru: return "Guru";
    case TqGenVisibilityInvisible: return "Invisible";
    case TqGenVisibilityBeginner: return "Beginner";
    default: return nullptr;
    }
}

const char *RepresentationText(TqGenRepresentation r)
{
    switch (r)
    {
    case TqGenRepresentationLinear: return "Linear";
    case TqGenRepresentationLogarithmic: return "Logarithmic";
    case TqGenRepresentationBoolean: return "Boolean";
    case TqGenRepresentationPureNumber: return "PureNumber";
    case TqGenRepresentationHexNumber: return "HexNumber";
    case TqGenRepresentationIPV4Address: return "IPV4Address";
    case TqGenRepresentationMACAddress: return "MACAddress";
    default: return nullptr;
    }
}

const char *CacheText(TqGenCache c)
{
    switch (c)
    {
    case TqGenCacheWriteThrough: return "WriteThrough";
    case TqGenCacheWriteAround: return "WriteAround";
    case TqGenCacheNone: return "NoCache";
    default: return nullptr;
    }
}

std::string Hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

std::string Num(double v)
{
    // An unlimited range may be given as infinity, which printf would write as inf. The largest
    // finite double stands in for it. For other values 17 significant digits are enough to read
    // back the identical double.
    if (std::isinf(v))
        return v > 0 ? "1.7976931348623157e+308" : "-1.7976931348623157e+308";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

const char *NameSpaceText(TqGenNameSpace n) { return n == TqGenNameSpaceStandard ? "Standard" : "Custom"; }

// Writes the elements that all feature kinds share. An override beats the feature's own
// availability or lock feature, but an empty override string means not overridden, so an override
// cannot remove an existing link.
void Common(Writer &w, const FeatureDef &f, const Overrides *o)
{
    w.ElemIf("ToolTip", f.toolTip);
    w.ElemIf("Description", f.description);
    w.ElemIf("DisplayName", f.displayName);
    if (const char *v = VisibilityText(f.visibility))
        w.Elem("Visibility", v);
    std::string avail = o && !o->pIsAvailable.empty() ? o->pIsAvailable : f.pIsAvailable;
    std::string locked = o && !o->pIsLocked.empty() ? o->pIsLocked : f.pIsLocked;
    w.ElemIf("pIsAvailable", avail);
    w.ElemIf("pIsLocked", locked);
    // Only a restriction is imposed. For read-write nothing is written, which leaves the access
    // mode to the register or feature behind the node.
    if (f.accessMode == TqGenAccessModeReadOnly || f.accessMode == TqGenAccessModeWriteOnly)
        w.Elem("ImposedAccessMode", AccessText(f.accessMode));
}

std::string RegisterNodeName(const FeatureDef &f) { return f.name + "_Reg"; }

// Writes where and how the register is accessed. pAddress, set by MergeVariants when streams have
// different addresses, replaces the fixed address. With an index selector, its value times the
// offset is added: address 0x1000, offset 0x40 and selector 2 give 0x1080.
void RegisterBody(Writer &w, const FeatureDef &f, const Overrides *o)
{
    if (!f.pAddress.empty())
        w.Elem("pAddress", f.pAddress);
    else
        w.Elem("Address", Hex(f.address));
    if (!f.indexSelector.empty())
        w.out << "    <pIndex Offset=\"" << Hex(f.indexOffset) << "\">" << XmlEscape(f.indexSelector) << "</pIndex>\n";
    w.Elem("Length", std::to_string(f.length));
    w.Elem("AccessMode", AccessText(f.registerMode));
    w.Elem("pPort", f.port);
    const char *cache = CacheText(f.cachable);
    // An unspecified cache mode is written as NoCache, so the element is present in each register
    // node and a value is not cached unless that was asked for.
    w.Elem("Cachable", cache ? cache : "NoCache");
    if (f.pollingTime)
        w.Elem("PollingTime", std::to_string(f.pollingTime));
    for (const std::string &inv : f.invalidators)
        w.Elem("pInvalidator", inv);
    if (o)
        for (const std::string &inv : o->invalidators)
            w.Elem("pInvalidator", inv);
}

// Writes the register behind an integer, boolean, command or enumeration as a node of its own. It
// is invisible, so users see the feature and not its register.
void IntRegNode(Writer &w, const FeatureDef &f, const std::string &aName, const Overrides *o)
{
    w.Open("IntReg", aName, f.nameSpace == TqGenNameSpaceStandard ? "Standard" : "Custom");
    w.Elem("Visibility", "Invisible");
    RegisterBody(w, f, o);
    w.Elem("Sign", f.signedValue ? "Signed" : "Unsigned");
    // The element name with a single n in the middle is the spelling the GenApi schema uses;
    // correcting it would produce an unknown element.
    w.Elem("Endianess", f.littleEndian ? "LittleEndian" : "BigEndian");
    w.Close("IntReg");
}

void Selected(Writer &w, const FeatureDef &f)
{
    for (const std::string &s : f.selected)
        w.Elem("pSelected", s);
}

void WriteFeature(Writer &w, const FeatureDef &f, const Overrides *o)
{
    const char *ns = NameSpaceText(f.nameSpace);
    std::string pValue = o && !o->pValue.empty() ? o->pValue : f.pValue;
    std::string pMin = o && !o->pMin.empty() ? o->pMin : f.pMin;
    std::string pMax = o && !o->pMax.empty() ? o->pMax : f.pMax;
    std::string pInc = o && !o->pInc.empty() ? o->pInc : f.pInc;
    // Redirecting pValue also detaches the feature from its own register: viaReg becomes false,
    // the value points to the other feature and no register node is written for this one.
    bool overridden = o && !o->pValue.empty();
    bool viaReg = f.hasRegister && !overridden;
    std::string valueNode = viaReg ? RegisterNodeName(f) : pValue;
    switch (f.kind)
    {
    case FeatureKind::Integer:
        w.Open("Integer", f.name, ns);
        Common(w, f, o);
        w.ElemIf("pValue", valueNode);
        // A linked limit takes precedence over a fixed one, and at most one of the two is written.
        // MergeVariants depends on this: it fills pMin but leaves hasMin as it was.
        if (!pMin.empty()) w.Elem("pMin", pMin); else if (f.hasMin) w.Elem("Min", std::to_string(f.intMin));
        if (!pMax.empty()) w.Elem("pMax", pMax); else if (f.hasMax) w.Elem("Max", std::to_string(f.intMax));
        if (!pInc.empty()) w.Elem("pInc", pInc); else if (f.hasInc) w.Elem("Inc", std::to_string(f.intInc));
        w.ElemIf("Unit", f.unit);
        if (const char *r = RepresentationText(f.representation)) w.Elem("Representation", r);
        Selected(w, f);
        w.Close("Integer");
        if (viaReg)
            IntRegNode(w, f, RegisterNodeName(f), o);
        break;
    case FeatureKind::Float:
        w.Open("Float", f.name, ns);
        Common(w, f, o);
        w.ElemIf("pValue", valueNode);
        if (!pMin.empty()) w.Elem("pMin", pMin); else if (f.hasMin) w.Elem("Min", Num(f.floatMin));
        if (!pMax.empty()) w.Elem("pMax", pMax); else if (f.hasMax) w.Elem("Max", Num(f.floatMax));
        w.ElemIf("Unit", f.unit);
        if (const char *r = RepresentationText(f.representation)) w.Elem("Representation", r);
        Selected(w, f);
        w.Close("Float");
        if (viaReg)
        {
            w.Open("FloatReg", RegisterNodeName(f), ns);
            w.Elem("Visibility", "Invisible");
            RegisterBody(w, f, o);
            w.Elem("Endianess", f.littleEndian ? "LittleEndian" : "BigEndian");
            w.ElemIf("Unit", f.unit);
            w.Close("FloatReg");
        }
        break;
    case FeatureKind::String:
        // Strings need no separate register node, because StringReg is itself a complete feature.
        // The plain String form is used when the value comes from another feature.
        if (viaReg)
        {
            w.Open("StringReg", f.name, ns);
            Common(w, f, o);
            RegisterBody(w, f, o);
            w.Close("StringReg");
        }
        else
        {
            w.Open("String", f.name, ns);
            Common(w, f, o);
            w.Elem("pValue", pValue);
            w.Close("String");
        }
        break;
    case FeatureKind::Register:
        w.Open("Register", f.name, ns);
        Common(w, f, o);
        if (viaReg)
            RegisterBody(w, f, o);
        else
            w.Elem("pValue", pValue);
        w.Close("Register");
        break;
    case FeatureKind::Boolean:
        w.Open("Boolean", f.name, ns);
        Common(w, f, o);
        w.Elem("pValue", valueNode);
        w.Elem("OnValue", "1");
        w.Elem("OffValue", "0");
        Selected(w, f);
        w.Close("Boolean");
        if (viaReg)
            IntRegNode(w, f, RegisterNodeName(f), o);
        break;
    case FeatureKind::Command:
        w.Open("Command", f.name, ns);
        Common(w, f, o);
        w.Elem("pValue", valueNode);
        w.Elem("CommandValue", std::to_string(f.commandValue));
        w.Close("Command");
        if (viaReg)
            IntRegNode(w, f, RegisterNodeName(f), o);
        break;
    case FeatureKind::Enumeration:
        w.Open("Enumeration", f.name, ns);
        Common(w, f, o);
        for (const EnumEntryDef &e : f.entries)
        {
            w.out << "    <EnumEntry Name=\"" << XmlEscape(e.name) << "\" NameSpace=\""
                  << NameSpaceText(e.nameSpace) << "\">\n";
            if (!e.displayName.empty())
                w.out << "      <DisplayName>" << XmlEscape(e.displayName) << "</DisplayName>\n";
            // The entry's availability starts with its own link, possibly one added by
            // MergeVariants, and is replaced by an override for this entry name. With neither, the
            // element is left out.
            std::string avail = e.pIsAvailable;
            if (o)
            {
                auto it = o->entryAvailable.find(e.name);
                if (it != o->entryAvailable.end())
                    avail = it->second;
            }
            if (!avail.empty())
                w.out << "      <pIsAvailable>" << XmlEscape(avail) << "</pIsAvailable>\n";
            w.out << "      <Value>" << e.value << "</Value>\n";
            w.out << "    </EnumEntry>\n";
        }
        w.Elem("pValue", valueNode);
        Selected(w, f);
        w.Close("Enumeration");
        if (viaReg)
            IntRegNode(w, f, RegisterNodeName(f), o);
        break;
    case FeatureKind::IntSwissKnife:
    case FeatureKind::FloatSwissKnife:
    {
        const char *tag = f.kind == FeatureKind::IntSwissKnife ? "IntSwissKnife" : "SwissKnife";
        w.Open(tag, f.name, ns);
        Common(w, f, o);
        // Each variable carries the name of the feature it reads, so formulas can use feature
        // names directly.
        for (const std::string &v : f.variables)
            w.Var(v, v);
        w.Elem("Formula", f.formula);
        w.ElemIf("Unit", f.unit);
        if (const char *r = RepresentationText(f.representation)) w.Elem("Representation", r);
        w.Close(tag);
        break;
    }
    case FeatureKind::IntConverter:
    case FeatureKind::FloatConverter:
    {
        const char *tag = f.kind == FeatureKind::IntConverter ? "IntConverter" : "Converter";
        w.Open(tag, f.name, ns);
        Common(w, f, o);
        for (const std::string &v : f.variables)
            w.Var(v, v);
        // The order here is To before From, the reverse of the parameters of the Create methods.
        // Mixing up the two would invert the conversion.
        w.Elem("FormulaTo", f.formulaTo);
        w.Elem("FormulaFrom", f.formulaFrom);
        w.Elem("pValue", f.pValue);
        w.ElemIf("Unit", f.unit);
        if (const char *r = RepresentationText(f.representation)) w.Elem("Representation", r);
        if (f.kind == FeatureKind::FloatConverter)
            w.Elem("Slope", "Automatic");
        w.Close(tag);
        break;
    }
    }
}

const char *KindText(FeatureKind k)
{
    switch (k)
    {
    case FeatureKind::Integer: return "Integer";
    case FeatureKind::Float: return "Float";
    case FeatureKind::String: return "String";
    case FeatureKind::Register: return "Register";
    case FeatureKind::Boolean: return "Boolean";
    case FeatureKind::Command: return "Command";
    case FeatureKind::Enumeration: return "Enumeration";
    case FeatureKind::IntSwissKnife: return "IntSwissKnife";
    case FeatureKind::FloatSwissKnife: return "SwissKnife";
    case FeatureKind::IntConverter: return "IntConverter";
    case FeatureKind::FloatConverter: return "Converter";
    }
    return "Node";
}

// Builds the category nodes from the features' paths. Category names are global: a category stays
// under the parent it was first seen with, even if a later path puts it elsewhere. For the path A,
// B and feature X, Root lists A, A lists B and B lists X.
struct CategoryTree
{
    std::vector<std::string> order;                          // category names, first seen first
    std::map<std::string, std::vector<std::string>> members;  // features and sub-categories
    std::map<std::string, bool> standard;

    void Add(const std::vector<std::string> &aPath, const std::string &aFeature, bool aStandard)
    {
        std::string parent = "Root";
        for (const std::string &c : aPath)
        {
            if (!members.count(c))
            {
                order.push_back(c);
                // Creates the empty member list, which marks the category as known for the next
                // count check. The standard flag is set by the first feature that uses the
                // category.
                members[c];
                standard[c] = aStandard;
                members[parent].push_back(c);
            }
            parent = c;
        }
        members[parent].push_back(aFeature);
    }
};

// "(SEL = 0) ? a : ((SEL = 1) ? b : c)" over the variants' values.
template <typename T, typename F>
std::string SelectFormula(const std::vector<FeatureDef> &aVariants, F &&aValue)
{
    // The last variant's value is the innermost default and also applies when the selector matches
    // none of the others. The list must not be empty.
    std::string formula = aValue(aVariants.back());
    // Wraps the formula from the second-last variant to the first. Sources 0, 1, 2 with values 10,
    // 20, 30 start with 30, then give (SourceSelector = 1) ? 20 : (30), and finally
    // (SourceSelector = 0) ? 10 : ((SourceSelector = 1) ? 20 : (30)).
    for (size_t i = aVariants.size() - 1; i-- > 0;)
        formula = "(SourceSelector = " + std::to_string(aVariants[i].source) + ") ? " + aValue(aVariants[i]) + " : (" +
                  formula + ")";
    return formula;
}

// Makes an invisible formula node that depends on SourceSelector. It gets no category, so it is
// reached just through the features that refer to it.
FeatureDef Helper(const std::string &aName, bool aInteger, const std::string &aFormula)
{
    FeatureDef h;
    h.kind = aInteger ? FeatureKind::IntSwissKnife : FeatureKind::FloatSwissKnife;
    h.name = aName;
    h.visibility = TqGenVisibilityInvisible;
    h.variables = {"SourceSelector"};
    h.formula = aFormula;
    return h;
}

// One feature from the same feature of several streams: what differs between them is picked
// by SourceSelector through SwissKnife nodes.
FeatureDef MergeVariants(const FeatureDef &aFeature, std::vector<FeatureDef> &aHelpers)
{
    const std::vector<FeatureDef> &v = aFeature.variants;
    // The first variant is the base of the result. Properties not compared below, such as the
    // length, unit or description, are taken from it for all streams.
    FeatureDef out = v.front();
    out.variants.clear();
    auto differs = [&](auto aField) {
        for (const FeatureDef &x : v)
            if (aField(x) != aField(v.front()))
                return true;
        return false;
    };
    // Addresses of 4096 for source 0 and 8192 for source 1 give a helper with the formula
    // (SourceSelector = 0) ? 4096 : (8192). If the addresses agree, the fixed address stays and no
    // helper is needed.
    if (out.hasRegister && differs([](const FeatureDef &x) { return x.address; }))
    {
        out.pAddress = out.name + "_Address";
        aHelpers.push_back(Helper(out.pAddress, true, SelectFormula<uint32_t>(v, [](const FeatureDef &x) {
            return std::to_string(x.address);
        })));
    }
    bool integer = out.kind == FeatureKind::Integer;
    // A limit that is already linked to a feature is kept. Otherwise differing minimums move into
    // a helper, whose kind follows the feature: an integer formula for integers, a floating-point
    // one for floats. The maximum below works the same way.
    if ((integer || out.kind == FeatureKind::Float) && out.pMin.empty() &&
        differs([&](const FeatureDef &x) { return integer ? double(x.intMin) : x.floatMin; }))
    {
        out.pMin = out.name + "_Min";
        aHelpers.push_back(Helper(out.pMin, integer, SelectFormula<double>(v, [&](const FeatureDef &x) {
            return integer ? std::to_string(x.intMin) : Num(x.floatMin);
        })));
    }
    if ((integer || out.kind == FeatureKind::Float) && out.pMax.empty() &&
        differs([&](const FeatureDef &x) { return integer ? double(x.intMax) : x.floatMax; }))
    {
        out.pMax = out.name + "_Max";
        aHelpers.push_back(Helper(out.pMax, integer, SelectFormula<double>(v, [&](const FeatureDef &x) {
            return integer ? std::to_string(x.intMax) : Num(x.floatMax);
        })));
    }
    if (integer && out.pInc.empty() && differs([](const FeatureDef &x) { return x.intInc; }))
    {
        out.pInc = out.name + "_Inc";
        aHelpers.push_back(Helper(out.pInc, true, SelectFormula<int64_t>(v, [](const FeatureDef &x) {
            return std::to_string(x.intInc);
        })));
    }
    if (out.kind == FeatureKind::Enumeration)
    {
        // Every entry of any stream; one that some streams lack is available only for the others.
        std::vector<EnumEntryDef> entries;
        // Entries are matched by name and kept in the order first seen, so an entry shared by
        // several streams takes its value and display name from the first stream that has it.
        for (const FeatureDef &x : v)
            for (const EnumEntryDef &e : x.entries)
                if (std::none_of(entries.begin(), entries.end(), [&](const EnumEntryDef &y) { return y.name == e.name; }))
                    entries.push_back(e);
        for (EnumEntryDef &e : entries)
        {
            // Collects the sources that offer the entry. If sources 0 and 2 have it but 1 does
            // not, the formula is (SourceSelector = 0) || (SourceSelector = 2), which is nonzero
            // exactly for those two.
            std::string sources;
            bool everywhere = true;
            for (const FeatureDef &x : v)
            {
                bool has = std::any_of(x.entries.begin(), x.entries.end(), [&](const EnumEntryDef &y) { return y.name == e.name; });
                everywhere = everywhere && has;
                if (has)
                    sources += (sources.empty() ? "" : " || ") + std::string("(SourceSelector = ") + std::to_string(x.source) + ")";
            }
            // No helper is needed for an entry that all streams have, and an availability link
            // already on the entry is left in place.
            if (everywhere || !e.pIsAvailable.empty())
                continue;
            e.pIsAvailable = out.name + "_" + e.name + "_Available";
            aHelpers.push_back(Helper(e.pIsAvailable, true, sources));
        }
        out.entries = entries;
    }
    return out;
}

}  // namespace

// Builds the whole document, or reports the first name clash found. aFactory may be null, in which
// case just the device's features are written. aXml is assigned at the very end, so a failure
// leaves the caller's string unchanged.
TqResult GenerateXml(const XmlHeader &aHeader, const std::vector<FeatureDef> &aDeviceFeatures,
                     const GenApiFactory *aFactory, std::string &aXml)
{
    static const std::vector<FeatureDef> kNone;
    static const std::vector<PortDef> kNoPorts;
    const std::vector<FeatureDef> &custom = aFactory ? aFactory->Features() : kNone;
    const std::vector<PortDef> &ports = aFactory ? aFactory->Ports() : kNoPorts;

    // Names are unique across every node the document holds.
    std::map<std::string, FeatureKind> kinds;
    // Root and Device are taken by the root category and the device port that are written below,
    // so no feature may use them. The chunk and event ports are reserved next.
    std::set<std::string> names = {"Root", "Device"};
    for (const PortDef &p : ports)
        names.insert(p.name);
    for (const std::vector<FeatureDef> *list : {&aDeviceFeatures, &custom})
        for (const FeatureDef &f : *list)
        {
            auto it = kinds.find(f.name);
            // A clash may also be with a port or a reserved name. kinds holds features alone, so
            // the two kinds are added to the message just when both sides are features and differ.
            if (it != kinds.end() || names.count(f.name))
            {
                std::string text = "two features are named '" + f.name + "'";
                if (it != kinds.end() && it->second != f.kind)
                    text += std::string(" (") + KindText(it->second) + " and " + KindText(f.kind) + ")";
                return TqResult(TQ_GENICAM_XML_ERROR, TqString(text.c_str()));
            }
            kinds[f.name] = f.kind;
            names.insert(f.name);
        }

    // pSelected entries go on the selector: a feature that lists selectors through AddSelected
    // names the features it selects.
    std::vector<FeatureDef> device = aDeviceFeatures;
    std::vector<FeatureDef> mine;
    std::vector<FeatureDef> helpers;
    std::vector<std::string> merged;
    for (const FeatureDef &f : custom)
    {
        if (f.variants.size() < 2)
        {
            mine.push_back(f);
            continue;
        }
        mine.push_back(MergeVariants(f, helpers));
        merged.push_back(f.name);
    }
    // Helper names such as those ending in _Address or _Min are derived from feature names and
    // could match an existing feature. They are checked after all features are known, and against
    // each other through the insert.
    for (const FeatureDef &h : helpers)
    {
        if (names.count(h.name))
            return TqResult(TQ_GENICAM_XML_ERROR, TqString(("a feature is named '" + h.name + "'").c_str()));
        names.insert(h.name);
    }
    // Merged features change with the selector, so SourceSelector has to list them as selected.
    // This alters the feature, which is why device is a copy of the caller's list.
    for (FeatureDef &d : device)
        if (d.name == "SourceSelector")
            for (const std::string &m : merged)
                d.selected.push_back(m);
    mine.insert(mine.end(), helpers.begin(), helpers.end());
    CategoryTree tree;
    // Device features go in first, so a category used by both lists counts as standard. One
    // without a category falls under DeviceControl, unless it is invisible, in which case it is
    // left out of the tree.
    for (const FeatureDef &f : device)
        if (f.visibility != TqGenVisibilityInvisible || !f.category.empty())
            tree.Add(f.category.empty() ? std::vector<std::string>{"DeviceControl"} : f.category, f.name, true);
    // A feature without a category is in none: a private or support feature.
    for (const FeatureDef &f : mine)
        if (!f.category.empty())
            tree.Add(f.category, f.name, false);

    // This check has to wait until the tree is complete and names includes the helpers; Create
    // could compare a category just with the features known at that moment.
    for (const std::string &c : tree.order)
        if (names.count(c))
            return TqResult(TQ_GENICAM_XML_ERROR, TqString(("a category and a feature are named '" + c + "'").c_str()));

    Writer w;
    w.out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    w.out << "<RegisterDescription ModelName=\"" << XmlEscape(aHeader.modelName) << "\" VendorName=\""
          << XmlEscape(aHeader.vendorName) << "\" ToolTip=\"" << XmlEscape(aHeader.toolTip)
          << "\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\""
          << " SchemaSubMinorVersion=\"0\" MajorVersion=\"" << aHeader.major << "\" MinorVersion=\""
          << aHeader.minor << "\" SubMinorVersion=\"" << aHeader.subMinor << "\" ProductGuid=\""
          << XmlEscape(aHeader.productGuid) << "\" VersionGuid=\"" << XmlEscape(aHeader.versionGuid)
          << "\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""
          << " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
          << " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
             "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";

    std::vector<std::string> rootMembers = tree.members["Root"];
    w.Open("Category", "Root", "Standard");
    for (const std::string &m : rootMembers)
        w.Elem("pFeature", m);
    w.Close("Category");
    for (const std::string &c : tree.order)
    {
        w.Open("Category", c, tree.standard[c] ? "Standard" : "Custom");
        for (const std::string &m : tree.members[c])
            w.Elem("pFeature", m);
        w.Close("Category");
    }

    const std::map<std::string, Overrides> *overrides = aFactory ? &aFactory->OverridesByName() : nullptr;
    for (const FeatureDef &f : device)
    {
        const Overrides *o = nullptr;
        if (overrides)
        {
            auto it = overrides->find(f.name);
            if (it != overrides->end())
                o = &it->second;
        }
        WriteFeature(w, f, o);
    }
    // Features from the factory get no overrides, since the override methods accept names of
    // device features only. Their links are already part of their definitions.
    for (const FeatureDef &f : mine)
        WriteFeature(w, f, nullptr);

    w.out << "  <Port Name=\"Device\" NameSpace=\"Standard\">\n  </Port>\n";
    for (const PortDef &p : ports)
    {
        w.Open("Port", p.name, "Custom");
        char id[16];
        // The ID is written in hexadecimal without a prefix, the same digits that end the port's
        // name: ID 26 becomes 1A.
        std::snprintf(id, sizeof id, "%X", p.id);
        w.Elem(p.chunk ? "ChunkID" : "EventID", id);
        w.Close("Port");
    }
    w.out << "</RegisterDescription>\n";
    aXml = w.out.str();
    return TqResult(TQ_OK);
}

}  // namespace kelo::vd
