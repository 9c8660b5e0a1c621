// Internal to the SDK libraries: fills and reads the objects of the system library.
#pragma once

#include "TqDeviceInfo.h"
#include "TqDeviceInfoDravonProtocol.h"
#include "TqDeviceInfoGEV.h"
#include "TqDeviceInfoU3V.h"
#include "TqDeviceInfoUSB.h"
#include "TqInterface.h"
#include "TqNetworkAdapter.h"
#include "TqUSBHostController.h"

#include <string>
#include <vector>

namespace TqSystemLib
{

// These functions hold no state and take no lock. Each works directly on the object passed to it,
// so the caller must keep that object alive and guard it against other threads.
class Access
{
public:
    // The return type is deduced from mFields, so callers get a live reference: writing through it
    // changes aInfo itself, and it is valid only as long as aInfo is.
    static auto &FieldsOf(TqDeviceInfo &aInfo) { return aInfo.mFields; }
    static const auto &FieldsOf(const TqDeviceInfo &aInfo) { return aInfo.mFields; }
    // This is the interface's own list, not a copy. Adding or erasing entries here changes the
    // interface and can invalidate iterators held elsewhere.
    static std::vector<TqDeviceInfo *> &Devices(TqInterface &aIf) { return aIf.mDevices; }
    static std::vector<TqDeviceInfo *> &Retired(TqInterface &aIf) { return aIf.mRetired; }
    static void SetIdentity(TqInterface &aIf, const std::string &aName, const std::string &aDisplay,
                            const std::string &aUnique, const std::string &aCompare,
                            const std::string &aDriverVersion)
    {
        // Only a character pointer is passed on, so a text with an embedded zero is cut at that
        // zero.
        aIf.mName = aName.c_str();
        aIf.mDisplayID = aDisplay.c_str();
        aIf.mUniqueID = aUnique.c_str();
        aIf.mCompareID = aCompare.c_str();
        aIf.mDriverVersion = aDriverVersion.c_str();
    }
    static void SetAdapter(TqNetworkAdapter &aA, const std::string &aMAC, const std::string &aDescription,
                           const std::vector<std::string> &aIPs, const std::vector<std::string> &aMasks,
                           const std::string &aGateway, bool aDriver)
    {
        aA.mMACAddress = aMAC.c_str();
        aA.mDescription = aDescription.c_str();
        // Both lists are emptied first, so filling the same adapter again replaces its addresses
        // instead of appending to them.
        aA.mIPAddresses.clear();
        aA.mSubnetMasks.clear();
        for (auto &s : aIPs) aA.mIPAddresses.push_back(TqString(s.c_str()));
        for (auto &s : aMasks) aA.mSubnetMasks.push_back(TqString(s.c_str()));
        aA.mDefaultGateway = aGateway.c_str();
        aA.mDravonDriverInstalled = aDriver;
    }
    static void SetController(TqUSBHostController &aC, uint32_t aVendor, uint32_t aDevice, uint32_t aSubsystem,
                              uint32_t aRevision, TqUSBSpeed aSpeed)
    {
        aC.mVendorID = aVendor;
        aC.mDeviceID = aDevice;
        aC.mSubsystemID = aSubsystem;
        aC.mRevision = aRevision;
        aC.mSpeed = aSpeed;
    }
};
}
