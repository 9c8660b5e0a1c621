// The device information family: the base TqDeviceInfo and its four kinds. Every getter is a
// plain forwarder of the SDK operation of the same name.
#include "device/Kinds.h"

#include "TqDeviceInfoDravonProtocol.h"
#include "TqDeviceInfoU3V.h"

namespace
{
using namespace kelo::bind;
using kelo::device::InterfacePick;

// Makes one binding entry from one SDK getter: class and operation are pasted into a struct name,
// and the member's address becomes op. KELO_INFO_GET(TqDeviceInfo, GetType, ...) gives struct
// TqDeviceInfo_GetType with op = &TqDeviceInfo::GetType. METH_O means that Python passes a single
// argument, the device information itself, so the macro suits getters without parameters. Because
// op is deduced with auto, an overloaded operation would not compile here and needs a hand-written
// struct. The semicolon that ends the struct comes from the line that uses the macro.
#define KELO_INFO_GET(CLASS, OP, DOC)                                                                                \
    struct CLASS##_##OP : Fn                                                                                         \
    {                                                                                                                \
        KELO_FN(CLASS##_##OP, METH_O, DOC);                                                                          \
        static constexpr auto op = &CLASS::OP;                                                                       \
    }

// ---- TqDeviceInfo ----
struct delete_TqDeviceInfo : Dtor<TqDeviceInfo>
{
    // No op is given for a destroy entry: the class to delete comes from the template argument of
    // Dtor, which has to match the class in the entry's name.
    KELO_FN(delete_TqDeviceInfo, METH_O, "Destroys the device information.");
};
KELO_INFO_GET(TqDeviceInfo, GetType, "The kind of device information.\n\n:rtype: int, a TqDeviceInfoType");
KELO_INFO_GET(TqDeviceInfo, GetClass, "The device's class.\n\n:rtype: int, a TqDeviceClass");
KELO_INFO_GET(TqDeviceInfo, GetVendorName, "The vendor's name.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetModelName, "The model's name.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetVersion, "The device's firmware version.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetManufacturerInfo, "The manufacturer's information.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetSerialNumber, "The serial number.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetUserDefinedName, "The user-defined name; empty when the device has none.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetDisplayID, "A name to show to users.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetUniqueID, "An opaque identifier, for matching within one run only.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, GetConnectionID, "A string from which the connect and open factories of devices and streams can work.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfo, IsConfigurationValid, "Whether the device can be reached as currently configured.\n\n:rtype: bool");
struct TqDeviceInfo_GetInterface : Fn
{
    // Written out instead of using KELO_INFO_GET because the macro has no place for a result
    // alias, and this getter needs one to choose the wrapper class at run time.
    KELO_FN(TqDeviceInfo_GetInterface, METH_O, "The interface the device was found on.\n\n:rtype: TqInterface\n:return: The interface, or None.");
    // The static return type does not tell the kind of interface, so InterfacePick tests the
    // object with dynamic_cast, network adapter first. For a USB host controller the first test
    // gives null, the second succeeds, and the wrapper type is p_TqUSBHostController; an object
    // that matches neither is wrapped as TqInterface. The result is borrowed, so Python must not
    // free it.
    static constexpr auto op = &TqDeviceInfo::GetInterface;
    using result = BorrowedAs<InterfacePick>;
};
// Copy hands Python an object it must free, unlike GetInterface, whose result stays with its
// owner. It is written out because the macro leaves tie at Fn's default, and this entry has to
// change it.
struct TqDeviceInfo_Copy : Fn
{
    KELO_FN(TqDeviceInfo_Copy, METH_O, "Makes a copy detached from the system; the caller frees it with delete_TqDeviceInfo.\n\n:rtype: TqDeviceInfo");
    static constexpr auto op = &TqDeviceInfo::Copy;
    static constexpr Tie tie = Tie::None;   // the copy lives on its own
};
// ---- TqDeviceInfoGEV ----
struct new_TqDeviceInfoGEV : Ctor
{
    KELO_FN(new_TqDeviceInfoGEV, METH_NOARGS, "Creates an empty GigE Vision device information that belongs to no system.\n\n:rtype: TqDeviceInfoGEV");
    // A C++ constructor has no address, so op points to the Construct function template
    // instantiated for the class. The three other constructor entries below work the same way.
    static constexpr auto op = &Construct<TqDeviceInfoGEV>;
};
struct delete_TqDeviceInfoGEV : Dtor<TqDeviceInfoGEV>
{
    KELO_FN(delete_TqDeviceInfoGEV, METH_O, "Destroys the device information.");
};
// The getters of this group take their address from TqDeviceInfoGEV, so the argument has to be a
// GigE Vision information. InfoPick in Kinds.h gives such an object its own wrapper class, while
// the other kinds are wrapped as plain TqDeviceInfo.
KELO_INFO_GET(TqDeviceInfoGEV, GetMACAddress, "The MAC address: six lowercase hexadecimal pairs joined by colons.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoGEV, GetIPAddress, "The device's current IP address, dotted decimal.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoGEV, GetSubnetMask, "The subnet mask, dotted decimal.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoGEV, GetDefaultGateway, "The default gateway, dotted decimal.\n\n:rtype: TqString");
// The packed number is forwarded unchanged, so the caller splits it: 65538 is 0x00010002, where
// value >> 16 gives major 1 and value & 0xFFFF gives minor 2. Packed values also compare in
// version order, as 1.2 (65538) is less than 2.0 (131072).
KELO_INFO_GET(TqDeviceInfoGEV, GetGEVVersion, "The GigE Vision version: major in the high 16 bits, minor in the low 16 bits.\n\n:rtype: int");
// The five names match the five Available getters below, in the order LLA, DHCP, Persistent, PR
// and PG; those getters spare a caller from searching this string.
KELO_INFO_GET(TqDeviceInfoGEV, GetIPConfigOptionsString, "The IP configuration methods the device offers, among LLA, DHCP, Persistent_IP, PAUSE_reception and PAUSE_generation.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoGEV, GetIPConfigCurrentString, "The IP configuration methods currently set.\n\n:rtype: TqString");
// Offered and enabled are separate questions: a device that supports DHCP but has it switched off
// answers true to IsDHCPAvailable and false to IsDHCPEnabled. Code that needs the present setup
// has to use the Enabled group.
KELO_INFO_GET(TqDeviceInfoGEV, IsLLAAvailable, "Whether the device offers link-local addressing.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsDHCPAvailable, "Whether the device offers DHCP.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPersistentAvailable, "Whether the device offers a persistent IP address.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPRAvailable, "Whether the device offers pause reception.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPGAvailable, "Whether the device offers pause generation.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsLLAEnabled, "Whether link-local addressing is in the current configuration.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsDHCPEnabled, "Whether DHCP is in the current configuration.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPersistentEnabled, "Whether a persistent IP address is in the current configuration.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPREnabled, "Whether pause reception is in the current configuration.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoGEV, IsPGEnabled, "Whether pause generation is in the current configuration.\n\n:rtype: bool");
// ---- TqDeviceInfoDravonProtocol ----
struct new_TqDeviceInfoDravonProtocol : Ctor
{
    KELO_FN(new_TqDeviceInfoDravonProtocol, METH_NOARGS, "Creates an empty Dravon-protocol device information that belongs to no system.\n\n:rtype: TqDeviceInfoDravonProtocol");
    static constexpr auto op = &Construct<TqDeviceInfoDravonProtocol>;
};
struct delete_TqDeviceInfoDravonProtocol : Dtor<TqDeviceInfoDravonProtocol>
{
    KELO_FN(delete_TqDeviceInfoDravonProtocol, METH_O, "Destroys the device information.");
};
// Four operations here share their names with the GigE Vision class. The class name in the pasted
// struct name keeps the entries apart, for example TqDeviceInfoGEV_GetIPAddress and
// TqDeviceInfoDravonProtocol_GetIPAddress.
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetMACAddress, "The MAC address: six lowercase hexadecimal pairs joined by colons.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetIPAddress, "The IP address, dotted decimal.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetSubnetMask, "The subnet mask.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetDefaultGateway, "The default gateway.\n\n:rtype: TqString");
// From here to GetSoftwareMinor the results are small numbers delivered as separate Python ints.
// Unlike GetGEVVersion, the software version is not packed, so major and minor need two calls.
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetDeviceID, "The device ID (0 to 255).\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetModuleID, "The module ID (0 to 255).\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetSubID, "The sub ID (0 to 255).\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetVendorID, "The vendor ID (0 to 255).\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetSoftwareMajor, "The firmware's major version (0 to 255).\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoDravonProtocol, GetSoftwareMinor, "The firmware's minor version (0 to 255).\n\n:rtype: int");
// ---- TqDeviceInfoUSB ----
struct new_TqDeviceInfoUSB : Ctor
{
    KELO_FN(new_TqDeviceInfoUSB, METH_NOARGS, "Creates an empty USB device information that belongs to no system.\n\n:rtype: TqDeviceInfoUSB");
    static constexpr auto op = &Construct<TqDeviceInfoUSB>;
};
struct delete_TqDeviceInfoUSB : Dtor<TqDeviceInfoUSB>
{
    KELO_FN(delete_TqDeviceInfoUSB, METH_O, "Destroys the device information.");
};
KELO_INFO_GET(TqDeviceInfoUSB, GetStatus, "The device's enumeration status.\n\n:rtype: int, a TqUSBStatus");
// ---- TqDeviceInfoU3V ----
struct new_TqDeviceInfoU3V : Ctor
{
    KELO_FN(new_TqDeviceInfoU3V, METH_NOARGS, "Creates an empty USB3 Vision device information that belongs to no system.\n\n:rtype: TqDeviceInfoU3V");
    static constexpr auto op = &Construct<TqDeviceInfoU3V>;
};
struct delete_TqDeviceInfoU3V : Dtor<TqDeviceInfoU3V>
{
    KELO_FN(delete_TqDeviceInfoU3V, METH_O, "Destroys the device information.");
};
KELO_INFO_GET(TqDeviceInfoU3V, GetGenCPVersion, "The GenCP version: major in the high 16 bits, minor in the low 16 bits.\n\n:rtype: int");
// GenCP and USB3 Vision versions use the packing of GetGEVVersion but are independent numbers;
// 65536 splits into major 1 and minor 0.
KELO_INFO_GET(TqDeviceInfoU3V, GetU3VVersion, "The USB3 Vision version: major in the high 16 bits, minor in the low 16 bits.\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoU3V, GetDeviceGUID, "The device's GUID.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetFamilyName, "The family name.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetU3VSerialNumber, "The USB3 Vision serial number.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetDevicePath, "The operating system's path of the device.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetDeviceKey, "The device key.\n\n:rtype: TqString");
// The string can hold an error text in place of a speed, so a program should branch on GetSpeed
// and keep this one for display.
KELO_INFO_GET(TqDeviceInfoU3V, GetSpeedMessage, "The negotiated speed as a word, or an error message.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetPowerMessage, "Whether the device seems properly powered, or an error message.\n\n:rtype: TqString");
KELO_INFO_GET(TqDeviceInfoU3V, GetSpeed, "The speed in effect.\n\n:rtype: int, a TqUSBSpeed");
// The supported speeds come as one yes-or-no entry for each speed, not as a bit mask, so finding
// the fastest one means asking from super speed downwards.
KELO_INFO_GET(TqDeviceInfoU3V, IsLowSpeedSupported, "Whether the device supports low speed.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoU3V, IsFullSpeedSupported, "Whether the device supports full speed.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoU3V, IsHighSpeedSupported, "Whether the device supports high speed.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoU3V, IsSuperSpeedSupported, "Whether the device supports super speed.\n\n:rtype: bool");
// This one asks about the host controller's side, whereas the four getters above it describe the
// device.
KELO_INFO_GET(TqDeviceInfoU3V, IsCurrentSpeedSupported, "Whether the host controller supports the device's current speed.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoU3V, GetMaxPower, "The maximum power, in milliamperes.\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoU3V, GetMaxPacketSize, "The maximum packet size, in bytes.\n\n:rtype: int");
KELO_INFO_GET(TqDeviceInfoU3V, IsDravonDriverInstalled, "Whether the maker's driver is the one selected for the device.\n\n:rtype: bool");
KELO_INFO_GET(TqDeviceInfoU3V, IsInitializedCapabilities, "Whether the device's USB3 Vision capabilities were read.\n\n:rtype: bool");

} // namespace

// Publishes the entries under kAreaDevice + 2. The structs live in an unnamed namespace, so other
// source files cannot name them and this list is how they get out. A new getter therefore takes
// two edits, the KELO_INFO_GET line and its struct name here: a name without a struct fails to
// compile, but a struct missing from the list compiles silently and is not published.
KELO_TABLE(kelo::kAreaDevice + 2, delete_TqDeviceInfo, TqDeviceInfo_GetType, TqDeviceInfo_GetClass, TqDeviceInfo_GetVendorName, TqDeviceInfo_GetModelName, TqDeviceInfo_GetVersion, TqDeviceInfo_GetManufacturerInfo, TqDeviceInfo_GetSerialNumber, TqDeviceInfo_GetUserDefinedName, TqDeviceInfo_GetDisplayID, TqDeviceInfo_GetUniqueID, TqDeviceInfo_GetConnectionID, TqDeviceInfo_IsConfigurationValid, TqDeviceInfo_GetInterface, TqDeviceInfo_Copy, new_TqDeviceInfoGEV, delete_TqDeviceInfoGEV, TqDeviceInfoGEV_GetMACAddress, TqDeviceInfoGEV_GetIPAddress, TqDeviceInfoGEV_GetSubnetMask, TqDeviceInfoGEV_GetDefaultGateway, TqDeviceInfoGEV_GetGEVVersion, TqDeviceInfoGEV_GetIPConfigOptionsString, TqDeviceInfoGEV_GetIPConfigCurrentString, TqDeviceInfoGEV_IsLLAAvailable, TqDeviceInfoGEV_IsDHCPAvailable, TqDeviceInfoGEV_IsPersistentAvailable, TqDeviceInfoGEV_IsPRAvailable, TqDeviceInfoGEV_IsPGAvailable, TqDeviceInfoGEV_IsLLAEnabled, TqDeviceInfoGEV_IsDHCPEnabled, TqDeviceInfoGEV_IsPersistentEnabled, TqDeviceInfoGEV_IsPREnabled, TqDeviceInfoGEV_IsPGEnabled, new_TqDeviceInfoDravonProtocol, delete_TqDeviceInfoDravonProtocol, TqDeviceInfoDravonProtocol_GetMACAddress, TqDeviceInfoDravonProtocol_GetIPAddress, TqDeviceInfoDravonProtocol_GetSubnetMask, TqDeviceInfoDravonProtocol_GetDefaultGateway, TqDeviceInfoDravonProtocol_GetDeviceID, TqDeviceInfoDravonProtocol_GetModuleID, TqDeviceInfoDravonProtocol_GetSubID, TqDeviceInfoDravonProtocol_GetVendorID, TqDeviceInfoDravonProtocol_GetSoftwareMajor, TqDeviceInfoDravonProtocol_GetSoftwareMinor, new_TqDeviceInfoUSB, delete_TqDeviceInfoUSB, TqDeviceInfoUSB_GetStatus, new_TqDeviceInfoU3V, delete_TqDeviceInfoU3V, TqDeviceInfoU3V_GetGenCPVersion, TqDeviceInfoU3V_GetU3VVersion, TqDeviceInfoU3V_GetDeviceGUID, TqDeviceInfoU3V_GetFamilyName, TqDeviceInfoU3V_GetU3VSerialNumber, TqDeviceInfoU3V_GetDevicePath, TqDeviceInfoU3V_GetDeviceKey, TqDeviceInfoU3V_GetSpeedMessage, TqDeviceInfoU3V_GetPowerMessage, TqDeviceInfoU3V_GetSpeed, TqDeviceInfoU3V_IsLowSpeedSupported, TqDeviceInfoU3V_IsFullSpeedSupported, TqDeviceInfoU3V_IsHighSpeedSupported, TqDeviceInfoU3V_IsSuperSpeedSupported, TqDeviceInfoU3V_IsCurrentSpeedSupported, TqDeviceInfoU3V_GetMaxPower, TqDeviceInfoU3V_GetMaxPacketSize, TqDeviceInfoU3V_IsDravonDriverInstalled, TqDeviceInfoU3V_IsInitializedCapabilities);
