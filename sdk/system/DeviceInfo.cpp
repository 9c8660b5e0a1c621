/*
 * Gives read access to the description of a device, with one class per kind of device. The base
 * class holds a single mFields record that has room for all kinds, and the subclasses add no data
 * here but expose different parts of that record. The values are put in from outside through
 * TqSystemLib::Access; the getters hand them out as stored, apart from testing bit masks or
 * spelling them out as text. Clone duplicates an object with its concrete type, and Copy builds on
 * it to give a caller an object of its own.
 */
#include "SystemAccess.h"

#include <string>

namespace
{
// Bootstrap IP configuration bits.
constexpr uint32_t kPersistent = 1u << 0, kDHCP = 1u << 1, kLLA = 1u << 2, kPG = 1u << 30, kPR = 1u << 31;

// Tests the bits in a fixed order that differs from their numeric order, so equal masks give equal
// text. A mask of 6, which is kDHCP plus kLLA, becomes "LLA DHCP"; 0 gives an empty string, and
// bits without a name here are dropped silently.
TqString MethodsText(uint32_t aBits)
{
    std::string s;
    auto add = [&](const char *w) {
        // The blank goes in front of each word but the first, which leaves none at either end.
        if (!s.empty())
            s += ' ';
        s += w;
    };
    if (aBits & kLLA) add("LLA");
    if (aBits & kDHCP) add("DHCP");
    if (aBits & kPersistent) add("Persistent_IP");
    if (aBits & kPR) add("PAUSE_reception");
    if (aBits & kPG) add("PAUSE_generation");
    return TqString(s.c_str());
}
}

// ---- TqDeviceInfo ----

TqDeviceInfo::TqDeviceInfo(TqDeviceInfoType aType) { mFields.mType = aType; }
TqDeviceInfo::~TqDeviceInfo() {}

TqDeviceInfoType TqDeviceInfo::GetType() const { return mFields.mType; }
TqDeviceClass TqDeviceInfo::GetClass() const { return mFields.mClass; }
TqString TqDeviceInfo::GetVendorName() const { return mFields.mVendorName; }
TqString TqDeviceInfo::GetModelName() const { return mFields.mModelName; }
TqString TqDeviceInfo::GetVersion() const { return mFields.mVersion; }
TqString TqDeviceInfo::GetManufacturerInfo() const { return mFields.mManufacturerInfo; }
TqString TqDeviceInfo::GetSerialNumber() const { return mFields.mSerialNumber; }
TqString TqDeviceInfo::GetUserDefinedName() const { return mFields.mUserDefinedName; }
TqString TqDeviceInfo::GetDisplayID() const { return mFields.mDisplayID; }
TqString TqDeviceInfo::GetUniqueID() const { return mFields.mUniqueID; }
TqString TqDeviceInfo::GetConnectionID() const { return mFields.mConnectionID; }
// A stored flag, set by whoever fills the record; nothing is checked at the time of the call.
bool TqDeviceInfo::IsConfigurationValid() const { return mFields.mConfigurationValid; }
// A plain pointer that this object does not own. It is null on the result of Copy, and TqInterface
// points it at itself on the devices it duplicates, so it must not be used after that interface is
// deleted.
const TqInterface *TqDeviceInfo::GetInterface() const { return mFields.mInterface; }

// Goes through Clone so that the concrete type survives although the caller only has the base
// class. The result is allocated with new and belongs to the caller.
TqDeviceInfo *TqDeviceInfo::Copy() const
{
    TqDeviceInfo *c = Clone();
    // Clone has copied the interface pointer with all other fields. Left in place, it would dangle
    // as soon as the original interface is destroyed.
    c->mFields.mInterface = nullptr;   // detached from the system
    return c;
}

// ---- TqDeviceInfoGEV ----

TqDeviceInfoGEV::TqDeviceInfoGEV() : TqDeviceInfo(TqDeviceInfoTypeGEV) {}
TqDeviceInfoGEV::~TqDeviceInfoGEV() {}
// Unlike Copy, this keeps the interface pointer of the source, because the copy constructor takes
// over the whole record.
TqDeviceInfo *TqDeviceInfoGEV::Clone() const { return new TqDeviceInfoGEV(*this); }

TqString TqDeviceInfoGEV::GetMACAddress() const { return mFields.mMACAddress; }
TqString TqDeviceInfoGEV::GetIPAddress() const { return mFields.mIPAddress; }
TqString TqDeviceInfoGEV::GetSubnetMask() const { return mFields.mSubnetMask; }
TqString TqDeviceInfoGEV::GetDefaultGateway() const { return mFields.mDefaultGateway; }
uint32_t TqDeviceInfoGEV::GetGEVVersion() const { return mFields.mGEVVersion; }
// Options and current settings use the same bit layout, so one text routine serves both. Options
// tell what the device offers, current what is switched on.
TqString TqDeviceInfoGEV::GetIPConfigOptionsString() const { return MethodsText(mFields.mIPConfigOptions); }
TqString TqDeviceInfoGEV::GetIPConfigCurrentString() const { return MethodsText(mFields.mIPConfigCurrent); }
// The conversion to bool turns any non-zero result into true, so the tests below also work for the
// top bits 30 and 31 without a shift.
bool TqDeviceInfoGEV::IsLLAAvailable() const { return mFields.mIPConfigOptions & kLLA; }
bool TqDeviceInfoGEV::IsDHCPAvailable() const { return mFields.mIPConfigOptions & kDHCP; }
bool TqDeviceInfoGEV::IsPersistentAvailable() const { return mFields.mIPConfigOptions & kPersistent; }
bool TqDeviceInfoGEV::IsPRAvailable() const { return mFields.mIPConfigOptions & kPR; }
bool TqDeviceInfoGEV::IsPGAvailable() const { return mFields.mIPConfigOptions & kPG; }
// The enabled tests read only the current mask; they do not check that the same method is also
// marked as available.
bool TqDeviceInfoGEV::IsLLAEnabled() const { return mFields.mIPConfigCurrent & kLLA; }
bool TqDeviceInfoGEV::IsDHCPEnabled() const { return mFields.mIPConfigCurrent & kDHCP; }
bool TqDeviceInfoGEV::IsPersistentEnabled() const { return mFields.mIPConfigCurrent & kPersistent; }
bool TqDeviceInfoGEV::IsPREnabled() const { return mFields.mIPConfigCurrent & kPR; }
bool TqDeviceInfoGEV::IsPGEnabled() const { return mFields.mIPConfigCurrent & kPG; }

// ---- TqDeviceInfoDravonProtocol ----

TqDeviceInfoDravonProtocol::TqDeviceInfoDravonProtocol() : TqDeviceInfo(TqDeviceInfoTypeDravonProtocol) {}
TqDeviceInfoDravonProtocol::~TqDeviceInfoDravonProtocol() {}
TqDeviceInfo *TqDeviceInfoDravonProtocol::Clone() const { return new TqDeviceInfoDravonProtocol(*this); }

// The address fields are the same members of mFields that the GEV class returns, so code that
// fills them need not know which of the two classes it has.
TqString TqDeviceInfoDravonProtocol::GetMACAddress() const { return mFields.mMACAddress; }
TqString TqDeviceInfoDravonProtocol::GetIPAddress() const { return mFields.mIPAddress; }
TqString TqDeviceInfoDravonProtocol::GetSubnetMask() const { return mFields.mSubnetMask; }
TqString TqDeviceInfoDravonProtocol::GetDefaultGateway() const { return mFields.mDefaultGateway; }
uint8_t TqDeviceInfoDravonProtocol::GetDeviceID() const { return mFields.mDeviceID; }
uint8_t TqDeviceInfoDravonProtocol::GetModuleID() const { return mFields.mModuleID; }
uint8_t TqDeviceInfoDravonProtocol::GetSubID() const { return mFields.mSubID; }
uint8_t TqDeviceInfoDravonProtocol::GetVendorID() const { return mFields.mVendorID; }
uint8_t TqDeviceInfoDravonProtocol::GetSoftwareMajor() const { return mFields.mSoftwareMajor; }
uint8_t TqDeviceInfoDravonProtocol::GetSoftwareMinor() const { return mFields.mSoftwareMinor; }

// ---- TqDeviceInfoUSB / TqDeviceInfoU3V ----

TqDeviceInfoUSB::TqDeviceInfoUSB() : TqDeviceInfo(TqDeviceInfoTypeUSB) {}
// Lets a derived class pass its own type to the base. Without it, GetType of a U3V device would
// report plain USB.
TqDeviceInfoUSB::TqDeviceInfoUSB(TqDeviceInfoType aType) : TqDeviceInfo(aType) {}
TqDeviceInfoUSB::~TqDeviceInfoUSB() {}
TqDeviceInfo *TqDeviceInfoUSB::Clone() const { return new TqDeviceInfoUSB(*this); }
TqUSBStatus TqDeviceInfoUSB::GetStatus() const { return mFields.mUSBStatus; }

TqDeviceInfoU3V::TqDeviceInfoU3V() : TqDeviceInfoUSB(TqDeviceInfoTypeU3V) {}
TqDeviceInfoU3V::~TqDeviceInfoU3V() {}
// A class derived from another concrete class needs its own Clone. With the inherited one, Copy
// would build a TqDeviceInfoUSB and lose the U3V type and getters.
TqDeviceInfo *TqDeviceInfoU3V::Clone() const { return new TqDeviceInfoU3V(*this); }

uint32_t TqDeviceInfoU3V::GetGenCPVersion() const { return mFields.mGenCPVersion; }
uint32_t TqDeviceInfoU3V::GetU3VVersion() const { return mFields.mU3VVersion; }
TqString TqDeviceInfoU3V::GetDeviceGUID() const { return mFields.mDeviceGUID; }
TqString TqDeviceInfoU3V::GetFamilyName() const { return mFields.mFamilyName; }
TqString TqDeviceInfoU3V::GetU3VSerialNumber() const { return mFields.mU3VSerialNumber; }
TqString TqDeviceInfoU3V::GetDevicePath() const { return mFields.mDevicePath; }
TqString TqDeviceInfoU3V::GetDeviceKey() const { return mFields.mDeviceKey; }
TqString TqDeviceInfoU3V::GetSpeedMessage() const { return mFields.mSpeedMessage; }
TqString TqDeviceInfoU3V::GetPowerMessage() const { return mFields.mPowerMessage; }
TqUSBSpeed TqDeviceInfoU3V::GetSpeed() const { return mFields.mSpeed; }
// mSpeedsSupported has one bit for each speed, at the position given by the TqUSBSpeed value. A
// mask built from TqUSBSpeedHigh and TqUSBSpeedSuper, for example, answers true for those two and
// false for low and full speed.
bool TqDeviceInfoU3V::IsLowSpeedSupported() const { return mFields.mSpeedsSupported & (1u << TqUSBSpeedLow); }
bool TqDeviceInfoU3V::IsFullSpeedSupported() const { return mFields.mSpeedsSupported & (1u << TqUSBSpeedFull); }
bool TqDeviceInfoU3V::IsHighSpeedSupported() const { return mFields.mSpeedsSupported & (1u << TqUSBSpeedHigh); }
bool TqDeviceInfoU3V::IsSuperSpeedSupported() const { return mFields.mSpeedsSupported & (1u << TqUSBSpeedSuper); }
// Comes from a flag of its own and is not derived from GetSpeed and the mask, so code that changes
// the speed has to update it as well.
bool TqDeviceInfoU3V::IsCurrentSpeedSupported() const { return mFields.mCurrentSpeedSupported; }
uint32_t TqDeviceInfoU3V::GetMaxPower() const { return mFields.mMaxPower; }
uint32_t TqDeviceInfoU3V::GetMaxPacketSize() const { return mFields.mMaxPacketSize; }
bool TqDeviceInfoU3V::IsDravonDriverInstalled() const { return mFields.mDravonDriverInstalled; }
bool TqDeviceInfoU3V::IsInitializedCapabilities() const { return mFields.mInitializedCapabilities; }
