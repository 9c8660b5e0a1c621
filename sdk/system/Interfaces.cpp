/*
 * Implements the interfaces through which devices are reached: a base class that owns a list of
 * device descriptions, and two subclasses that add the details of a network adapter or a USB host
 * controller. Copying an interface also copies its devices, so original and copy can be deleted in
 * any order. Clone picks the concrete class, its copy constructor runs the base one first, and
 * that one rebuilds the device list.
 */
#include "SystemAccess.h"

#include <cwchar>

// ---- TqInterface ----

TqInterface::TqInterface(TqInterfaceType aType) : mType(aType) {}

// Duplicates the current devices but not those in mRetired, so the new object starts with an empty
// retired list.
TqInterface::TqInterface(const TqInterface &aOther)
    : mType(aOther.mType), mName(aOther.mName), mDisplayID(aOther.mDisplayID), mUniqueID(aOther.mUniqueID),
      mCompareID(aOther.mCompareID), mDriverVersion(aOther.mDriverVersion)
{
    for (const TqDeviceInfo *d : aOther.mDevices)
    {
        TqDeviceInfo *c = d->Copy();
        // Copy returns a device without an interface; it is tied to the new owner here, so that
        // GetInterface does not lead back to aOther.
        TqSystemLib::Access::FieldsOf(*c).mInterface = this;
        mDevices.push_back(c);
    }
}

// Both lists own their devices. Pointers obtained from GetDeviceInfo end here.
TqInterface::~TqInterface()
{
    for (TqDeviceInfo *d : mDevices)
        delete d;
    for (TqDeviceInfo *d : mRetired)
        delete d;
}

TqInterface *TqInterface::Clone() const { return new TqInterface(*this); }

TqInterfaceType TqInterface::GetType() const { return mType; }
TqString TqInterface::GetName() const { return mName; }
TqString TqInterface::GetDisplayID() const { return mDisplayID; }
TqString TqInterface::GetUniqueID() const { return mUniqueID; }
TqString TqInterface::GetCompareID() const { return mCompareID; }
TqString TqInterface::GetDravonDriverVersion() const { return mDriverVersion; }
uint32_t TqInterface::GetDeviceCount() const { return static_cast<uint32_t>(mDevices.size()); }

// The interface keeps ownership of the result. An index past the end gives null.
const TqDeviceInfo *TqInterface::GetDeviceInfo(uint32_t aIndex) const
{
    return aIndex < mDevices.size() ? mDevices[aIndex] : nullptr;
}

// Needs no detaching step as in TqDeviceInfo, because the copy constructor already gives the
// result its own devices.
TqInterface *TqInterface::Copy() const { return Clone(); }

// A less-than test by compare ID that puts null before everything else. Checking aSecond first
// makes two nulls compare as false, as a strict ordering for sorting requires.
bool TqInterface::Compare(const TqInterface *aFirst, const TqInterface *aSecond)
{
    if (!aSecond)
        return false;
    if (!aFirst)
        return true;
    const wchar_t *a = aFirst->mCompareID.GetUnicode();
    const wchar_t *b = aSecond->mCompareID.GetUnicode();
    // wcscmp must not get a null pointer, so missing text counts as empty.
    return std::wcscmp(a ? a : L"", b ? b : L"") < 0;
}

// ---- TqNetworkAdapter ----

TqNetworkAdapter::TqNetworkAdapter() : TqInterface(TqInterfaceTypeNetworkAdapter), mDravonDriverInstalled(false) {}

// Written out by hand, so a new member has to be added here too or copies will lack it.
TqNetworkAdapter::TqNetworkAdapter(const TqNetworkAdapter &aOther)
    : TqInterface(aOther), mMACAddress(aOther.mMACAddress), mDescription(aOther.mDescription),
      mIPAddresses(aOther.mIPAddresses), mSubnetMasks(aOther.mSubnetMasks),
      mDefaultGateway(aOther.mDefaultGateway), mDravonDriverInstalled(aOther.mDravonDriverInstalled)
{
}

TqNetworkAdapter::~TqNetworkAdapter() {}

TqInterface *TqNetworkAdapter::Clone() const { return new TqNetworkAdapter(*this); }

TqString TqNetworkAdapter::GetMACAddress() const { return mMACAddress; }
TqString TqNetworkAdapter::GetDescription() const { return mDescription; }
uint32_t TqNetworkAdapter::GetIPAddressCount() const { return static_cast<uint32_t>(mIPAddresses.size()); }
// The addresses and masks are separate lists, each checked against its own size; an index past the
// end gives an empty string.
TqString TqNetworkAdapter::GetIPAddress(uint32_t i) const { return i < mIPAddresses.size() ? mIPAddresses[i] : TqString(); }
TqString TqNetworkAdapter::GetSubnetMask(uint32_t i) const { return i < mSubnetMasks.size() ? mSubnetMasks[i] : TqString(); }
TqString TqNetworkAdapter::GetDefaultGateway() const { return mDefaultGateway; }
bool TqNetworkAdapter::IsDravonDriverInstalled() const { return mDravonDriverInstalled; }

// ---- TqUSBHostController ----

TqUSBHostController::TqUSBHostController()
    : TqInterface(TqInterfaceTypeUSBHostController), mVendorID(0), mDeviceID(0), mSubsystemID(0), mRevision(0),
      mSpeed(TqUSBSpeedUnknown)
{
}

TqUSBHostController::TqUSBHostController(const TqUSBHostController &aOther)
    : TqInterface(aOther), mVendorID(aOther.mVendorID), mDeviceID(aOther.mDeviceID),
      mSubsystemID(aOther.mSubsystemID), mRevision(aOther.mRevision), mSpeed(aOther.mSpeed)
{
}

TqUSBHostController::~TqUSBHostController() {}

TqInterface *TqUSBHostController::Clone() const { return new TqUSBHostController(*this); }

uint32_t TqUSBHostController::GetVendorID() const { return mVendorID; }
uint32_t TqUSBHostController::GetDeviceID() const { return mDeviceID; }
uint32_t TqUSBHostController::GetSubsystemID() const { return mSubsystemID; }
uint32_t TqUSBHostController::GetRevision() const { return mRevision; }
TqUSBSpeed TqUSBHostController::GetSpeed() const { return mSpeed; }
