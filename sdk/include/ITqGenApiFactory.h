// Creates the GenICam features of a software device while it starts. The Set/Add operations
// give attributes of the next feature; a Create operation makes the feature from them and
// clears them. The ...For operations change features the device makes itself.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstddef>
#include <cstdint>

class ITqRegister;

// Calls build up one pending feature, for example SetName, SetCategory, then CreateInteger. An
// attribute given after the Create call therefore lands on the following feature. The attribute
// operations return nothing, so the Create call is the first that can report a failure to the
// caller.
class TQ_API ITqGenApiFactory
{
public:
    virtual ~ITqGenApiFactory() {}

    virtual void SetName(const TqString &aName) = 0;
    virtual void SetDisplayName(const TqString &aDisplayName) = 0;
    virtual void SetCategory(const TqString &aCategory) = 0;
    virtual void SetCategory(const TqString &aCategory, const TqString &aSubCategory) = 0;
    virtual void SetDescription(const TqString &aDescription) = 0;
    virtual void SetToolTip(const TqString &aToolTip) = 0;
    virtual void SetAccessMode(TqGenAccessMode aAccessMode) = 0;
    virtual void SetRepresentation(TqGenRepresentation aRepresentation) = 0;
    virtual void SetVisibility(TqGenVisibility aVisibility) = 0;
    virtual void SetCachable(TqGenCache aCache) = 0;
    // GenICam counts polling time in milliseconds.
    virtual void SetPollingTime(uint32_t aPollingTime) = 0;
    virtual void SetNameSpace(TqGenNameSpace aNameSpace) = 0;
    virtual void SetTLLocked(bool aLocked) = 0;
    virtual void SetStreamable(bool aStreamable) = 0;
    virtual void SetUnit(const TqString &aUnit) = 0;
    // In GenICam terms, the pending feature takes its value from the named feature instead of
    // holding its own.
    virtual void SetPValue(const TqString &aFeatureName) = 0;
    // The named feature acts as a condition: the pending feature is available while that one is
    // non-zero.
    virtual void SetPIsAvailable(const TqString &aFeatureName) = 0;
    // Locking blocks writing only; a locked feature can still be read, unlike one that is not
    // available.
    virtual void SetPIsLocked(const TqString &aFeatureName) = 0;
    // The default is little-endian, whereas ITqRegister keeps its values big-endian, so chunk data
    // laid out like a register needs the endianness passed explicitly.
    virtual void MapChunk(uint32_t aChunkID, uint32_t aAddress, size_t aLength,
                          TqGenEndianness aEndianness = TqGenEndiannessLittle) = 0;
    // aAdjustAddress follows the endianness, so passing false for it means spelling out the
    // endianness too.
    virtual void MapEvent(uint32_t aEventID, uint32_t aAddress, size_t aLength,
                          TqGenEndianness aEndianness = TqGenEndiannessLittle,
                          bool aAdjustAddress = true) = 0;
    // Makes the pending feature a selector: the named feature's value then depends on the
    // selector's current setting.
    virtual void AddSelected(const TqString &aFeatureName) = 0;
    // A change of the named feature makes the pending feature's cached value stale, so it is read
    // again.
    virtual void AddInvalidator(const TqString &aFeatureName) = 0;
    // Entries collect on the pending feature, so add them before CreateEnum: for example Off with
    // 0, On with 1, then CreateEnum with the register.
    virtual void AddEnumEntry(const TqString &aName, uint32_t aValue) = 0;
    virtual void AddEnumEntry(const TqString &aName, uint32_t aValue, const TqString &aDisplayName,
                              TqGenNameSpace aNameSpace = TqGenNameSpaceCustom) = 0;
    // Makes the named feature's value usable in the formula, so it has to precede the Create call
    // that takes that formula.
    virtual void AddVariable(const TqString &aFeatureName) = 0;

    // Valid values are counted from the minimum, not from zero: a minimum of 1, maximum of 10 and
    // increment of 3 allow 1, 4, 7 and 10.
    virtual TqResult CreateInteger(ITqRegister *aRegister, int64_t aMin, int64_t aMax,
                                   int64_t aInc = 1) = 0;
    // Without a register the value has to come from elsewhere, such as SetPValue, MapChunk or
    // MapEvent.
    virtual TqResult CreateInteger(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateFloat(ITqRegister *aRegister, double aMin, double aMax) = 0;
    virtual TqResult CreateFloat(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateString(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateRegister(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateBoolean(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateCommand(ITqRegister *aRegister = nullptr) = 0;
    virtual TqResult CreateEnum(ITqRegister *aRegister = nullptr) = 0;
    // The value is computed from the formula at each evaluation and cannot be written, which is
    // why no register is taken.
    virtual TqResult CreateIntSwissKnife(const TqString &aFormula) = 0;
    virtual TqResult CreateFloatSwissKnife(const TqString &aFormula) = 0;
    // A converter works in both directions: the from-formula turns the stored value into the one
    // shown, and the to-formula turns a written value back. If 5 is stored and shown as 50,
    // writing 50 must store 5 again, so the formulas have to be inverses.
    virtual TqResult CreateIntConverter(const TqString &aValueFeatureName,
                                        const TqString &aFromFormula,
                                        const TqString &aToFormula) = 0;
    virtual TqResult CreateFloatConverter(const TqString &aValueFeatureName,
                                          const TqString &aFromFormula,
                                          const TqString &aToFormula) = 0;

    // The target feature comes first and the one it refers to second. Both are plain strings, so a
    // swapped pair still compiles; check the returned result.
    virtual TqResult AddInvalidatorTo(const TqString &aStandardFeatureName,
                                      const TqString &aInvalidatorFeatureName) = 0;
    virtual TqResult SetPIsAvailableFor(const TqString &aStandardFeatureName,
                                        const TqString &aPIsAvailableFeatureName) = 0;
    // Limits a single entry, leaving the other entries of the enumeration as they were.
    virtual TqResult SetPIsAvailableForEnumEntry(const TqString &aStandardFeatureName,
                                                 const TqString &aEnumEntryName,
                                                 const TqString &aPIsAvailableFeatureName) = 0;
    virtual TqResult SetPIsLockedFor(const TqString &aStandardFeatureName,
                                     const TqString &aPIsLockedFeatureName) = 0;
    virtual TqResult SetPValueFor(const TqString &aStandardFeatureName,
                                  const TqString &aPValueFeatureName) = 0;
    // The limit follows another feature's value at run time, unlike the constants passed to
    // CreateInteger.
    virtual TqResult SetPMinFor(const TqString &aStandardFeatureName,
                                const TqString &aPMinFeatureName) = 0;
    virtual TqResult SetPMaxFor(const TqString &aStandardFeatureName,
                                const TqString &aPMaxFeatureName) = 0;
    virtual TqResult SetPIncFor(const TqString &aStandardFeatureName,
                                const TqString &aPIncFeatureName) = 0;

    // These three act on the pending feature, so they must precede its Create call, while the For
    // variants name an existing one. Virtual table layout depends on declaration order, so
    // inserting methods above would break applications already built against this header.
    virtual void SetPMin(const TqString &aFeatureName) = 0;
    virtual void SetPMax(const TqString &aFeatureName) = 0;
    virtual void SetPInc(const TqString &aFeatureName) = 0;
};
