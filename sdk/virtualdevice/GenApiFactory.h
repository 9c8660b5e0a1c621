// The feature factory and the GenICam XML of a software device. The factory collects the
// attributes of the next feature; each Create turns them into a feature record and clears
// them. The XML generator writes the device's own features and the recorded ones.
#pragma once

#include "ITqGenApiFactory.h"
#include "RegisterMap.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelo::vd {

// Escapes a text for XML element content and attribute values.
std::string XmlEscape(const std::string &aText);
// Letters, digits and '_', starting with a letter.
bool IsValidFeatureName(const std::string &aName);

enum class FeatureKind
{
    Integer, Float, String, Register, Boolean, Command, Enumeration,
    IntSwissKnife, FloatSwissKnife, IntConverter, FloatConverter
};

struct EnumEntryDef
{
    std::string name;
    uint32_t value = 0;
    std::string displayName;
    TqGenNameSpace nameSpace = TqGenNameSpaceCustom;
    std::string pIsAvailable;
};

// Everything that can be said about one feature, by the factory or by the device itself.
struct FeatureDef
{
    FeatureKind kind = FeatureKind::Integer;
    std::string name;
    std::string displayName, description, toolTip, unit;
    std::vector<std::string> category;   // outermost first
    TqGenAccessMode accessMode = TqGenAccessModeUndefined;
    TqGenRepresentation representation = TqGenRepresentationUndefined;
    TqGenVisibility visibility = TqGenVisibilityUndefined;
    TqGenCache cachable = TqGenCacheUndefined;
    uint32_t pollingTime = 0;
    TqGenNameSpace nameSpace = TqGenNameSpaceCustom;
    bool tlLocked = false;
    bool streamable = false;
    std::string pValue, pIsAvailable, pIsLocked, pMin, pMax, pInc;
    std::vector<std::string> selected, invalidators, variables;
    std::vector<EnumEntryDef> entries;

    // The register behind the feature (address space of the device, or of a chunk/event port).
    bool hasRegister = false;
    uint32_t address = 0;
    uint32_t length = 0;
    TqGenAccessMode registerMode = TqGenAccessModeReadWrite;
    bool littleEndian = false;
    std::string port = "Device";
    // Selector-indexed register: address + offset * value of the selector.
    std::string indexSelector;
    uint32_t indexOffset = 0;

    bool hasMin = false, hasMax = false, hasInc = false;
    int64_t intMin = 0, intMax = 0, intInc = 1;
    double floatMin = 0, floatMax = 0;
    std::string formula, formulaTo, formulaFrom;
    int64_t commandValue = 1;
    bool signedValue = false;
    std::string pAddress;                // register address from another node

    // Made by the channel source of this index (-1: device-wide). Features of one name made
    // by several sources hold one variant per source and become one feature selected by
    // SourceSelector.
    int source = -1;
    std::vector<FeatureDef> variants;
};

// A chunk or event port made by MapChunk / MapEvent.
struct PortDef
{
    std::string name;
    bool chunk = true;
    uint32_t id = 0;
};

// The attributes of the next feature.
struct PendingAttributes
{
    FeatureDef def;
    bool chunkMapped = false, eventMapped = false;
    uint32_t mapId = 0, mapAddress = 0;
    size_t mapLength = 0;
    TqGenEndianness mapEndianness = TqGenEndiannessLittle;
    bool mapAdjust = true;
    bool hasName = false;
};

struct Overrides
{
    std::vector<std::string> invalidators;
    std::string pIsAvailable, pIsLocked, pValue, pMin, pMax, pInc;
    std::map<std::string, std::string> entryAvailable;
};

class GenApiFactory : public ITqGenApiFactory
{
public:
    explicit GenApiFactory(const std::set<std::string> &aDeviceFeatures);

    void SetName(const TqString &aName) override;
    void SetDisplayName(const TqString &aDisplayName) override;
    void SetCategory(const TqString &aCategory) override;
    void SetCategory(const TqString &aCategory, const TqString &aSubCategory) override;
    void SetDescription(const TqString &aDescription) override;
    void SetToolTip(const TqString &aToolTip) override;
    void SetAccessMode(TqGenAccessMode aAccessMode) override;
    void SetRepresentation(TqGenRepresentation aRepresentation) override;
    void SetVisibility(TqGenVisibility aVisibility) override;
    void SetCachable(TqGenCache aCache) override;
    void SetPollingTime(uint32_t aPollingTime) override;
    void SetNameSpace(TqGenNameSpace aNameSpace) override;
    void SetTLLocked(bool aLocked) override;
    void SetStreamable(bool aStreamable) override;
    void SetUnit(const TqString &aUnit) override;
    void SetPValue(const TqString &aFeatureName) override;
    void SetPIsAvailable(const TqString &aFeatureName) override;
    void SetPIsLocked(const TqString &aFeatureName) override;
    void MapChunk(uint32_t aChunkID, uint32_t aAddress, size_t aLength,
                  TqGenEndianness aEndianness = TqGenEndiannessLittle) override;
    void MapEvent(uint32_t aEventID, uint32_t aAddress, size_t aLength,
                  TqGenEndianness aEndianness = TqGenEndiannessLittle,
                  bool aAdjustAddress = true) override;
    void AddSelected(const TqString &aFeatureName) override;
    void AddInvalidator(const TqString &aFeatureName) override;
    void AddEnumEntry(const TqString &aName, uint32_t aValue) override;
    void AddEnumEntry(const TqString &aName, uint32_t aValue, const TqString &aDisplayName,
                      TqGenNameSpace aNameSpace = TqGenNameSpaceCustom) override;
    void AddVariable(const TqString &aFeatureName) override;

    TqResult CreateInteger(ITqRegister *aRegister, int64_t aMin, int64_t aMax,
                           int64_t aInc = 1) override;
    TqResult CreateInteger(ITqRegister *aRegister = nullptr) override;
    TqResult CreateFloat(ITqRegister *aRegister, double aMin, double aMax) override;
    TqResult CreateFloat(ITqRegister *aRegister = nullptr) override;
    TqResult CreateString(ITqRegister *aRegister = nullptr) override;
    TqResult CreateRegister(ITqRegister *aRegister = nullptr) override;
    TqResult CreateBoolean(ITqRegister *aRegister = nullptr) override;
    TqResult CreateCommand(ITqRegister *aRegister = nullptr) override;
    TqResult CreateEnum(ITqRegister *aRegister = nullptr) override;
    TqResult CreateIntSwissKnife(const TqString &aFormula) override;
    TqResult CreateFloatSwissKnife(const TqString &aFormula) override;
    TqResult CreateIntConverter(const TqString &aValueFeatureName, const TqString &aFromFormula,
                                const TqString &aToFormula) override;
    TqResult CreateFloatConverter(const TqString &aValueFeatureName, const TqString &aFromFormula,
                                  const TqString &aToFormula) override;

    TqResult AddInvalidatorTo(const TqString &aStandardFeatureName,
                              const TqString &aInvalidatorFeatureName) override;
    TqResult SetPIsAvailableFor(const TqString &aStandardFeatureName,
                                const TqString &aPIsAvailableFeatureName) override;
    TqResult SetPIsAvailableForEnumEntry(const TqString &aStandardFeatureName,
                                         const TqString &aEnumEntryName,
                                         const TqString &aPIsAvailableFeatureName) override;
    TqResult SetPIsLockedFor(const TqString &aStandardFeatureName,
                             const TqString &aPIsLockedFeatureName) override;
    TqResult SetPValueFor(const TqString &aStandardFeatureName,
                          const TqString &aPValueFeatureName) override;
    TqResult SetPMinFor(const TqString &aStandardFeatureName, const TqString &aPMinFeatureName) override;
    TqResult SetPMaxFor(const TqString &aStandardFeatureName, const TqString &aPMaxFeatureName) override;
    TqResult SetPIncFor(const TqString &aStandardFeatureName, const TqString &aPIncFeatureName) override;

    void SetPMin(const TqString &aFeatureName) override;
    void SetPMax(const TqString &aFeatureName) override;
    void SetPInc(const TqString &aFeatureName) override;

    // Device side.
    void SetSource(int aSource) { mSource = aSource; }
    // Two sources made features of one name but different kinds: the description of it.
    const std::string &Conflict() const { return mConflict; }
    void Close() { mClosed = true; }
    bool IsClosed() const { return mClosed; }
    const std::vector<FeatureDef> &Features() const { return mFeatures; }
    const std::vector<PortDef> &Ports() const { return mPorts; }
    const std::map<std::string, Overrides> &OverridesByName() const { return mOverrides; }

private:
    TqResult Create(FeatureKind aKind, ITqRegister *aRegister, bool aNeedsValue);
    TqResult Override(const TqString &aStandard, const TqString &aOther,
                      std::string Overrides::*aField);
    void Reset();

    std::set<std::string> mDeviceFeatures;
    std::set<std::string> mNames;
    PendingAttributes mNext;
    std::vector<FeatureDef> mFeatures;
    std::vector<PortDef> mPorts;
    std::map<std::string, Overrides> mOverrides;
    bool mClosed = false;
    int mSource = -1;
    std::string mConflict;
};

// What the XML header says.
struct XmlHeader
{
    std::string modelName, vendorName, toolTip;
    uint16_t major = 1, minor = 0, subMinor = 0;
    std::string productGuid, versionGuid;
};

// Writes the whole description: the device's features (with the factory's overrides applied),
// then the factory's features, ports and categories. Fails with a described result when two
// features of different kinds share a name.
TqResult GenerateXml(const XmlHeader &aHeader, const std::vector<FeatureDef> &aDeviceFeatures,
                     const GenApiFactory *aFactory, std::string &aXml);

}  // namespace kelo::vd
