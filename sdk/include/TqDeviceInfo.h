// What discovery reports of one device. The base holds what every kind has; the kinds
// (TqDeviceInfoGEV, TqDeviceInfoU3V, TqDeviceInfoUSB, TqDeviceInfoDravonProtocol) add getters
// for facts of their transport. Objects handed out by a TqSystem belong to it; Copy() makes a
// detached copy of the same kind that the caller frees.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

class TqInterface;
namespace TqSystemLib { class Access; }

class TQ_API TqDeviceInfo
{
public:
    virtual ~TqDeviceInfo();

    TqDeviceInfoType GetType() const;
    TqDeviceClass GetClass() const;
    TqString GetVendorName() const;
    TqString GetModelName() const;
    // The device's firmware version.
    TqString GetVersion() const;
    TqString GetManufacturerInfo() const;
    TqString GetSerialNumber() const;
    // Empty when the device has no such name.
    TqString GetUserDefinedName() const;
    TqString GetDisplayID() const;
    // Opaque, for matching within one run only.
    TqString GetUniqueID() const;
    // A string from which the connect and open factories of devices and streams can work.
    TqString GetConnectionID() const;
    // Whether the device can be reached as currently configured.
    bool IsConfigurationValid() const;
    // Null for an object that belongs to no system.
    const TqInterface *GetInterface() const;
    // A detached copy of the same kind; the caller frees it.
    TqDeviceInfo *Copy() const;

protected:
    explicit TqDeviceInfo(TqDeviceInfoType aType);
    TqDeviceInfo(const TqDeviceInfo &aOther) = default;
    TqDeviceInfo &operator=(const TqDeviceInfo &) = default;
    virtual TqDeviceInfo *Clone() const = 0;

    // Every fact of every kind; each kind exposes its own part.
    struct Fields
    {
        TqDeviceInfoType mType = TqDeviceInfoTypeUnknown;
        TqDeviceClass mClass = TqDeviceClassUnknown;
        TqString mVendorName, mModelName, mVersion, mManufacturerInfo, mSerialNumber;
        TqString mUserDefinedName, mDisplayID, mUniqueID, mConnectionID;
        bool mConfigurationValid = false;
        const TqInterface *mInterface = nullptr;

        // GigE Vision and Dravon protocol
        TqString mMACAddress, mIPAddress, mSubnetMask, mDefaultGateway;
        uint32_t mGEVVersion = 0;
        uint32_t mIPConfigOptions = 0;   // bootstrap bits: 0 persistent, 1 DHCP, 2 LLA, 30 PG, 31 PR
        uint32_t mIPConfigCurrent = 0;
        TqString mLocalAddress;          // address of the adapter the device answered on
        uint8_t mDeviceID = 0, mModuleID = 0, mSubID = 0, mVendorID = 0;
        uint8_t mSoftwareMajor = 0, mSoftwareMinor = 0;

        // USB and USB3 Vision
        TqUSBStatus mUSBStatus = TqUSBStatusNotInitialized;
        uint32_t mGenCPVersion = 0, mU3VVersion = 0;
        TqString mDeviceGUID, mFamilyName, mU3VSerialNumber, mDevicePath, mDeviceKey;
        TqString mSpeedMessage, mPowerMessage;
        TqUSBSpeed mSpeed = TqUSBSpeedUnknown;
        uint32_t mSpeedsSupported = 0;   // bit n set: TqUSBSpeed n supported
        bool mCurrentSpeedSupported = false;
        uint32_t mMaxPower = 0, mMaxPacketSize = 0;
        bool mDravonDriverInstalled = false, mInitializedCapabilities = false;
    } mFields;

    friend class TqSystemLib::Access;
};
