// An interface through which devices are reached: a network adapter or a USB host controller.
// Interfaces are made and owned by a TqSystem; Copy() makes a detached copy the caller frees.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <vector>

class TqDeviceInfo;
class TqSystem;
namespace TqSystemLib { class Access; }

class TQ_API TqInterface
{
public:
    virtual ~TqInterface();

    TqInterfaceType GetType() const;
    // The operating system's description of the interface.
    TqString GetName() const;
    TqString GetDisplayID() const;
    // Opaque, valid for matching within one run.
    TqString GetUniqueID() const;
    // A sorting key.
    TqString GetCompareID() const;
    // Dotted version of the maker's driver on this interface; empty when it is not installed.
    TqString GetDravonDriverVersion() const;

    uint32_t GetDeviceCount() const;
    // Null for an index out of bounds.
    const TqDeviceInfo *GetDeviceInfo(uint32_t aIndex) const;

    // A copy detached from the system, with copies of its device information; the caller frees it.
    TqInterface *Copy() const;

    // True when the first interface's compare ID sorts before the second's, character by
    // character, a shorter equal prefix first. Null sorts before everything.
    static bool Compare(const TqInterface *aFirst, const TqInterface *aSecond);

protected:
    explicit TqInterface(TqInterfaceType aType);
    TqInterface(const TqInterface &aOther);
    TqInterface &operator=(const TqInterface &) = delete;

    virtual TqInterface *Clone() const;

    TqInterfaceType mType;
    TqString mName;
    TqString mDisplayID;
    TqString mUniqueID;
    TqString mCompareID;
    TqString mDriverVersion;
    std::vector<TqDeviceInfo *> mDevices;   // owned
    std::vector<TqDeviceInfo *> mRetired;   // removed by a later Find, freed with the interface

    friend class TqSystemLib::Access;
};
