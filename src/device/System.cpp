// TqSystem, TqInterface and its two kinds, and the records TqSessionInfo and IPConfig.
#include "device/Kinds.h"

#include "IPConfig.h"
#include "TqSessionInfo.h"
#include "TqSystem.h"

namespace
{
using namespace kelo::bind;
using kelo::device::InfoPick;
using kelo::device::InterfacePick;

// Turns one SDK operation into a wrapper struct. NAME is both the struct's name and the name given
// to KELO_FN, so it has to be spelled in full with its class prefix. An OP or DOC with a comma
// outside parentheses and quotes would be split into two macro arguments.
#define KELO_OP(NAME, FLAGS, OP, DOC)                                                                                \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }
// Same as KELO_OP with an added result type, which states how a returned pointer is wrapped. It is
// used for the look-ups that hand out interfaces and device records belonging to the system.
#define KELO_OP_AS(NAME, FLAGS, OP, RESULT, DOC)                                                                     \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
        using result = RESULT;                                                                                       \
    }

// ---- TqSystem -------------------------------------------------------------------------------

struct new_TqSystem : Ctor
{
    KELO_FN(new_TqSystem, METH_NOARGS, "Creates a system, the starting point of device discovery.\n\n:rtype: TqSystem");
    static constexpr auto op = &Construct<TqSystem>;
};
struct delete_TqSystem : Dtor<TqSystem>
{
    // Interfaces and device records obtained from the system go with it, so pointers to them must
    // not be used afterwards. A script that needs an interface for longer takes a TqInterface_Copy
    // first.
    KELO_FN(delete_TqSystem, METH_O, "Destroys the system and everything it found.");
};

KELO_OP(TqSystem_Find, METH_O, &TqSystem::Find,
        "Finds the devices on every interface; blocks for the detection timeout.\n\n:rtype: TqResult\n"
        ":return: TQ_OK on success.");

// Adapts the output parameter of FindDevice. The caller passes a place for a device pointer, the
// SDK writes the found record's address there, and the Python call returns just the TqResult.
TqResult FindDeviceOp(Self<TqSystem> aSystem, const TqString &aDevice, Ptr<TqDeviceInfo *> aFound)
{
    // C++ does not convert a pointer to TqDeviceInfo* into a pointer to const TqDeviceInfo* by
    // itself, so the cast is needed. It changes the type alone; the SDK writes to the same
    // location.
    return aSystem->FindDevice(aDevice, const_cast<const TqDeviceInfo **>(aFound.p));
}
struct TqSystem_FindDevice : Fn
{
    KELO_FN(TqSystem_FindDevice, METH_VARARGS,
            "Finds one device by MAC address, IP address or device name; the device is added to the\n"
            "system's interfaces.\n\n:type aDeviceToFind: TqString\n:param aDeviceToFind: MAC address, IP "
            "address or name.\n:type aDeviceInfo: TqDeviceInfo\n:param aDeviceInfo: The device found.\n"
            ":rtype: TqResult\n:return: TQ_OK, TQ_NOT_FOUND or TQ_INVALID_PARAMETER.");
    static constexpr auto op = &FindDeviceOp;
    // Overrides how argument 3 is spelled. The C++ parameter above has no const, while the SDK
    // method has it. Counting starts at the system: system 1, device string 2, device record 3.
    static constexpr ArgSpell spell[] = {{3, "TqDeviceInfo const **"}};
};

// The value goes straight to the SDK with no range check in this wrapper. By the bounds in the
// docstring, a request for 50 would be taken as 100 and one for 90000 as 60000.
// GetDetectionTimeout reads the setting back.
KELO_OP(TqSystem_SetDetectionTimeout, METH_VARARGS, &TqSystem::SetDetectionTimeout,
        "Sets how long Find waits for answers.\n\n:type aTimeout: int\n:param aTimeout: Milliseconds, default "
        "1500; values outside 100 to 60000 are clamped to those bounds.");
KELO_OP(TqSystem_GetDetectionTimeout, METH_O, &TqSystem::GetDetectionTimeout,
        "Returns how long Find waits for answers.\n\n:rtype: int\n:return: Milliseconds.");
KELO_OP(TqSystem_SetSubnetBroadcastEnabled, METH_VARARGS, &TqSystem::SetSubnetBroadcastEnabled,
        "Enables discovery through each adapter's subnet broadcast address as well.\n\n:type aEnabled: bool\n"
        ":param aEnabled: True to enable.");
KELO_OP(TqSystem_GetSubnetBroadcastEnabled, METH_O, &TqSystem::GetSubnetBroadcastEnabled,
        "Tells whether subnet broadcasts are used by discovery.\n\n:rtype: bool");
// To split the number, shift right by 16 for the major part and mask with 0xFFFF for the minor
// part: 131073 is 0x00020001, which reads as 2.1. The USB3 Vision version below has the same
// layout.
KELO_OP(TqSystem_GetGEVSupportedVersion, METH_O, &TqSystem::GetGEVSupportedVersion,
        "Returns the GigE Vision version supported.\n\n:rtype: int\n:return: Major version in the high 16 bits, "
        "minor in the low 16 bits.");
KELO_OP(TqSystem_GetU3VSupportedVersion, METH_O, &TqSystem::GetU3VSupportedVersion,
        "Returns the USB3 Vision version supported.\n\n:rtype: int\n:return: Major version in the high 16 bits, "
        "minor in the low 16 bits.");
// Takes a tuple because two objects arrive, the system and the sink. A sink registered here is
// tied to this one system, and the same pair is passed to unregister it.
KELO_OP(TqSystem_RegisterEventSink, METH_VARARGS, &TqSystem::RegisterEventSink,
        "Registers a sink told of each device found.\n\n:type aEventSink: TqSystemEventSink\n:rtype: TqResult\n"
        ":return: TQ_OK, TQ_INVALID_PARAMETER or TQ_GENERIC_ERROR.");
KELO_OP(TqSystem_UnregisterEventSink, METH_VARARGS, &TqSystem::UnregisterEventSink,
        "Unregisters a sink.\n\n:type aEventSink: TqSystemEventSink\n:rtype: TqResult\n:return: TQ_OK or "
        "TQ_NOT_FOUND.");
KELO_OP(TqSystem_GetInterfaceCount, METH_O, &TqSystem::GetInterfaceCount,
        "Returns the number of interfaces.\n\n:rtype: int");
// The returned interface stays the property of the system, so the wrapper is a borrowed one and
// must not delete it. InterfacePick takes part in choosing the Python type under which the
// interface appears.
KELO_OP_AS(TqSystem_GetInterface, METH_VARARGS, &TqSystem::GetInterface, BorrowedAs<InterfacePick>,
           "Returns an interface.\n\n:type aIndex: int\n:param aIndex: Index from 0.\n:rtype: TqInterface\n"
           ":return: The interface, or None for an index out of bounds.");
KELO_OP(TqSystem_GetDeviceCount, METH_O, &TqSystem::GetDeviceCount,
        "Returns the number of devices on all interfaces.\n\n:rtype: int");
// This index runs over the devices of the whole system, from 0 to TqSystem_GetDeviceCount() - 1.
// It must not be mixed up with the index of TqInterface_GetDeviceInfo, which starts again at 0 on
// each interface.
KELO_OP_AS(TqSystem_GetDeviceInfo, METH_VARARGS, &TqSystem::GetDeviceInfo, BorrowedAs<InfoPick>,
           "Returns a device's information, counting over all interfaces.\n\n:type aIndex: int\n:param aIndex: "
           "Index from 0.\n:rtype: TqDeviceInfo\n:return: The device information, or None.");
// The two session operations pass a null docstring, so there is no help text to keep in step with
// them.
KELO_OP(TqSystem_DiscoverSessions, METH_O, &TqSystem::DiscoverSessions, nullptr);
KELO_OP(TqSystem_GetSessionInfo, METH_VARARGS, &TqSystem::GetSessionInfo, nullptr);

// ---- TqInterface ----------------------------------------------------------------------------

struct delete_TqInterface : Dtor<TqInterface>
{
    // There is no matching constructor in the tables below: a TqInterface reaches Python from a
    // system or from TqInterface_Copy. The copies are the ones this destructor is meant for.
    KELO_FN(delete_TqInterface, METH_O, "Destroys an interface copy.");
};
KELO_OP(TqInterface_GetType, METH_O, &TqInterface::GetType,
        "Returns the kind of interface.\n\n:rtype: int\n:return: A TqInterfaceType.");
KELO_OP(TqInterface_GetName, METH_O, &TqInterface::GetName,
        "Returns the operating system's description of the interface.\n\n:rtype: TqString");
KELO_OP(TqInterface_GetDisplayID, METH_O, &TqInterface::GetDisplayID,
        "Returns a name to show to users.\n\n:rtype: TqString");
KELO_OP(TqInterface_GetUniqueID, METH_O, &TqInterface::GetUniqueID,
        "Returns an opaque identifier, valid for matching within one run.\n\n:rtype: TqString");
KELO_OP(TqInterface_GetCompareID, METH_O, &TqInterface::GetCompareID,
        "Returns a key for sorting interfaces.\n\n:rtype: TqString");
KELO_OP(TqInterface_GetDravonDriverVersion, METH_O, &TqInterface::GetDravonDriverVersion,
        "Returns the dotted version of the maker's driver on this interface.\n\n:rtype: TqString\n:return: The "
        "version, or an empty string when the driver is not installed.");
KELO_OP(TqInterface_GetDeviceCount, METH_O, &TqInterface::GetDeviceCount,
        "Returns the number of devices found on the interface.\n\n:rtype: int");
// The record belongs to the interface's system and is handed out as a borrowed pointer, in the
// same way as in TqSystem_GetDeviceInfo. The valid positions run from 0 to
// TqInterface_GetDeviceCount() - 1.
KELO_OP_AS(TqInterface_GetDeviceInfo, METH_VARARGS, &TqInterface::GetDeviceInfo, BorrowedAs<InfoPick>,
           "Returns a device's information.\n\n:type aIndex: int\n:param aIndex: Index from 0.\n:rtype: "
           "TqDeviceInfo\n:return: The device information, or None for an index out of bounds.");
struct TqInterface_Copy : Fn
{
    KELO_FN(TqInterface_Copy, METH_O,
            "Makes a copy detached from the system; the caller frees it with delete_TqInterface.\n\n:rtype: "
            "TqInterface");
    // The SDK's Copy is bound directly, so the object it returns is what Python receives. Unlike
    // GetInterface, no borrowed result policy is named here, because the caller is the one who
    // must free it.
    static constexpr auto op = &TqInterface::Copy;
    static constexpr Tie tie = Tie::None;   // the copy lives on its own
};
// By the documented order "ab" sorts before "abc" and "abc" before "abd". Two equal IDs give False
// in both directions, as a less-than test should when used for sorting.
KELO_OP(TqInterface_Compare, METH_VARARGS, &TqInterface::Compare,
        "Compares the IDs of two interfaces.\n\n:type aFirst: TqInterface\n:type aSecond: TqInterface\n:rtype: "
        "bool\n:return: True when the first sorts before the second, character by character, a shorter equal "
        "prefix first.");

// ---- TqNetworkAdapter -----------------------------------------------------------------------

struct new_TqNetworkAdapter : Ctor
{
    KELO_FN(new_TqNetworkAdapter, METH_NOARGS, "Creates a network adapter that belongs to no system.\n\n:rtype: "
                                               "TqNetworkAdapter");
    static constexpr auto op = &Construct<TqNetworkAdapter>;
};
struct delete_TqNetworkAdapter : Dtor<TqNetworkAdapter>
{
    // The destructor is instantiated for TqNetworkAdapter itself, so an adapter made by
    // new_TqNetworkAdapter is paired with this call and not with delete_TqInterface.
    KELO_FN(delete_TqNetworkAdapter, METH_O, "Destroys a network adapter.");
};
KELO_OP(TqNetworkAdapter_GetMACAddress, METH_O, &TqNetworkAdapter::GetMACAddress,
        "Returns the adapter's MAC address.\n\n:rtype: TqString\n:return: Six lowercase hexadecimal pairs "
        "joined by colons.");
KELO_OP(TqNetworkAdapter_GetDescription, METH_O, &TqNetworkAdapter::GetDescription,
        "Returns the adapter's description.\n\n:rtype: TqString");
KELO_OP(TqNetworkAdapter_GetIPAddressCount, METH_O, &TqNetworkAdapter::GetIPAddressCount,
        "Returns the number of IPv4 addresses of the adapter.\n\n:rtype: int");
// The index is passed on without a check in this wrapper. With two addresses the valid values are
// 0 and 1, so a script should ask for the count first.
KELO_OP(TqNetworkAdapter_GetIPAddress, METH_VARARGS, &TqNetworkAdapter::GetIPAddress,
        "Returns one of the adapter's addresses.\n\n:type aIndex: int\n:param aIndex: 0 to GetIPAddressCount() "
        "- 1.\n:rtype: TqString");
// Shares its index with GetIPAddress: to describe address 1, read GetIPAddress(1) and
// GetSubnetMask(1). The gateway below takes no index, because there is one for the whole adapter.
KELO_OP(TqNetworkAdapter_GetSubnetMask, METH_VARARGS, &TqNetworkAdapter::GetSubnetMask,
        "Returns the subnet mask of one of the adapter's addresses.\n\n:type aIndex: int\n:param aIndex: 0 to "
        "GetIPAddressCount() - 1; mask i belongs to address i.\n:rtype: TqString");
KELO_OP(TqNetworkAdapter_GetDefaultGateway, METH_O, &TqNetworkAdapter::GetDefaultGateway,
        "Returns the adapter's default gateway.\n\n:rtype: TqString");
KELO_OP(TqNetworkAdapter_IsDravonDriverInstalled, METH_O, &TqNetworkAdapter::IsDravonDriverInstalled,
        "Tells whether the maker's driver is installed on the adapter.\n\n:rtype: bool");

// ---- TqUSBHostController --------------------------------------------------------------------

struct new_TqUSBHostController : Ctor
{
    KELO_FN(new_TqUSBHostController, METH_NOARGS,
            "Creates a USB host controller that belongs to no system.\n\n:rtype: TqUSBHostController");
    static constexpr auto op = &Construct<TqUSBHostController>;
};
struct delete_TqUSBHostController : Dtor<TqUSBHostController>
{
    // Pairs with new_TqUSBHostController, as the network adapter has its own pair above. A
    // controller that came from a system is freed by that system.
    KELO_FN(delete_TqUSBHostController, METH_O, "Destroys a USB host controller.");
};
KELO_OP(TqUSBHostController_GetVendorID, METH_O, &TqUSBHostController::GetVendorID,
        "Returns the controller's vendor ID.\n\n:rtype: int");
KELO_OP(TqUSBHostController_GetDeviceID, METH_O, &TqUSBHostController::GetDeviceID,
        "Returns the controller's device ID.\n\n:rtype: int");
KELO_OP(TqUSBHostController_GetSubsystemID, METH_O, &TqUSBHostController::GetSubsystemID,
        "Returns the controller's subsystem ID.\n\n:rtype: int");
KELO_OP(TqUSBHostController_GetRevision, METH_O, &TqUSBHostController::GetRevision,
        "Returns the controller's revision.\n\n:rtype: int");
KELO_OP(TqUSBHostController_GetSpeed, METH_O, &TqUSBHostController::GetSpeed,
        "Returns the controller's speed.\n\n:rtype: int\n:return: A TqUSBSpeed.");

// ---- TqSessionInfo and IPConfig -------------------------------------------------------------
// The accessors of a missing record (None as self) read and write nothing and return None.

struct new_TqSessionInfo : Ctor
{
    KELO_FN(new_TqSessionInfo, METH_NOARGS, nullptr);
    // The parentheses matter. With them, a record type that has no constructor of its own gets its
    // port set to 0; without them the port would hold whatever was in memory.
    static TqSessionInfo *Make() { return new TqSessionInfo(); }   // zero-filled
    // Names the local Make in place of the Construct helper used elsewhere, so that the record is
    // created by exactly the expression above.
    static constexpr auto op = &Make;
};
struct delete_TqSessionInfo : Dtor<TqSessionInfo>
{
    KELO_FN(delete_TqSessionInfo, METH_O, nullptr);
};

// The member is a template argument, so one function body serves the three string fields and the
// compiler produces a separate function for each.
template <TqString TqSessionInfo::*M>
TqString *SessionStringGet(Ptr<TqSessionInfo> aRecord)
{
    // Hands out the address of the string inside the record, not a copy. A string fetched earlier
    // therefore shows a value that is set later, and it must not outlive the record.
    return aRecord.p ? &(aRecord.p->*M) : nullptr;
}
template <TqString TqSessionInfo::*M>
void SessionStringSet(Ptr<TqSessionInfo> aRecord, Ref<TqString> aValue)
{
    // Assigns into the existing string object, so pointers handed out by SessionStringGet still
    // point at the member. With a null record the value is ignored and no error is raised.
    if (aRecord.p) aRecord.p->*M = aValue.get();
}
// Produces the setter and the getter of one string member. MEMBER is used both to build the Python
// names and to form the member pointer, so mName gives TqSessionInfo_mName_set and
// TqSessionInfo_mName_get.
#define KELO_SESSION_STRING(MEMBER)                                                                                  \
    struct TqSessionInfo_##MEMBER##_set : Fn                                                                         \
    {                                                                                                                \
        KELO_FN(TqSessionInfo_##MEMBER##_set, METH_VARARGS, nullptr);                                                \
        static constexpr auto op = &SessionStringSet<&TqSessionInfo::MEMBER>;                                       \
        static constexpr ArgSpell spell[] = {{2, "TqString *"}};                                                     \
    };                                                                                                               \
    struct TqSessionInfo_##MEMBER##_get : Fn                                                                         \
    {                                                                                                                \
        KELO_FN(TqSessionInfo_##MEMBER##_get, METH_O, nullptr);                                                      \
        static constexpr auto op = &SessionStringGet<&TqSessionInfo::MEMBER>;                                        \
        static constexpr Tie tie = Tie::First; /* the member goes with its record */                                 \
    }
KELO_SESSION_STRING(mName);
KELO_SESSION_STRING(mAddress);
KELO_SESSION_STRING(mLocalAddress);

// A missing record gives None.
PyObject *PortGetRaw(PyObject *, PyObject *aArg)
{
    void *p = nullptr;
    int r = SWIG_ConvertPtr(aArg, &p, kelo::Type(kelo::ty::p_TqSessionInfo), 0);
    // A wrong type is an error, whereas None converts successfully to a null pointer and is dealt
    // with just below. The two cases must stay apart, or None would raise instead of being
    // returned.
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqSessionInfo_mPort_get", 1, "TqSessionInfo *");
        return nullptr;
    }
    if (!p) Py_RETURN_NONE;
    // The port is copied into a local while the interpreter lock is released. The Python int is
    // built on the next line, once the lock is held again, as creating an object requires.
    uint16_t v = Unlocked([&] { return static_cast<TqSessionInfo *>(p)->mPort; });
    // A 16-bit port, 0 to 65535, fits a C long on each platform, so the conversion loses nothing.
    return PyLong_FromLong(v);
}
void PortSet(Ptr<TqSessionInfo> aRecord, uint16_t aPort)
{
    // The value is already a uint16_t when it gets here, so a number that does not fit has to be
    // dealt with by the argument conversion. A null record is skipped, as for the strings.
    if (aRecord.p) aRecord.p->mPort = aPort;
}
struct TqSessionInfo_mPort_set : Fn
{
    KELO_FN(TqSessionInfo_mPort_set, METH_VARARGS, nullptr);
    static constexpr auto op = &PortSet;
};
struct TqSessionInfo_mPort_get : Fn
{
    KELO_FN(TqSessionInfo_mPort_get, METH_O, nullptr);
    // The port getter is a raw function because a missing record must give None, and a plain
    // uint16_t return value has no way to express that.
    static constexpr PyCFunction raw = &PortGetRaw;
};

struct new_IPConfig : Ctor
{
    KELO_FN(new_IPConfig, METH_NOARGS, nullptr);
    static constexpr auto op = &Construct<TqSystemLib::IPConfig>;
};
struct delete_IPConfig : Dtor<TqSystemLib::IPConfig>
{
    KELO_FN(delete_IPConfig, METH_O, nullptr);
};

// One setter body for both string members, picked at compile time. The value arrives as a
// std::string and is assigned into the record, so the record keeps its own text.
template <std::string TqSystemLib::IPConfig::*M>
void ConfigSet(Ptr<TqSystemLib::IPConfig> aConfig, const std::string &aValue)
{
    if (aConfig.p) aConfig.p->*M = aValue;
}
// The member is copied after the lock is taken back and decoded as UTF-8 with surrogate
// escapes; a member too large for a str gives an empty str rather than a pointer into the copy.
template <std::string TqSystemLib::IPConfig::*M>
PyObject *ConfigGetRaw(PyObject *aArg, const char *aName)
{
    // The conversion does not take ownership: p points into an object that the Python wrapper, or
    // whoever owns it, goes on holding.
    void *p = nullptr;
    int r = SWIG_ConvertPtr(aArg, &p, kelo::Type(kelo::ty::p_TqSystemLib__IPConfig), 0);
    if (!SWIG_IsOK(r)) {
        // The method name is a parameter because this body is shared; without it, an error from
        // the subnet mask getter could not be told from one of the address getter.
        kelo::SetArgError(r, aName, 1, "TqSystemLib::IPConfig *");
        return nullptr;
    }
    if (!p) Py_RETURN_NONE;
    std::string copy = static_cast<TqSystemLib::IPConfig *>(p)->*M;
    // Clears the local copy, not the record. Without this test a huge size would turn negative
    // when cast to Py_ssize_t.
    if (copy.size() > static_cast<size_t>(PY_SSIZE_T_MAX)) copy.clear();
    // A byte that is not valid UTF-8 does not raise: 0xFF, for instance, comes out as the
    // character U+DCFF. Encoding the text with the same error handler gives the original byte
    // back.
    return PyUnicode_DecodeUTF8(copy.data(), static_cast<Py_ssize_t>(copy.size()), "surrogateescape");
}
// A Python function has a fixed signature with no room for the member or the name, so this thin
// function supplies both to the shared template. SubnetMaskGet does the same for the mask.
PyObject *IPAddressGet(PyObject *, PyObject *aArg)
{
    return ConfigGetRaw<&TqSystemLib::IPConfig::mIPAddress>(aArg, "IPConfig_mIPAddress_get");
}
PyObject *SubnetMaskGet(PyObject *, PyObject *aArg)
{
    return ConfigGetRaw<&TqSystemLib::IPConfig::mSubnetMask>(aArg, "IPConfig_mSubnetMask_get");
}
struct IPConfig_mIPAddress_set : Fn
{
    KELO_FN(IPConfig_mIPAddress_set, METH_VARARGS, nullptr);
    // The ordinary op route is enough for a setter, as it has no value to return. The getter below
    // takes the raw route because it builds the str itself.
    static constexpr auto op = &ConfigSet<&TqSystemLib::IPConfig::mIPAddress>;
};
struct IPConfig_mIPAddress_get : Fn
{
    KELO_FN(IPConfig_mIPAddress_get, METH_O, nullptr);
    static constexpr PyCFunction raw = &IPAddressGet;
};
struct IPConfig_mSubnetMask_set : Fn
{
    KELO_FN(IPConfig_mSubnetMask_set, METH_VARARGS, nullptr);
    static constexpr auto op = &ConfigSet<&TqSystemLib::IPConfig::mSubnetMask>;
};
struct IPConfig_mSubnetMask_get : Fn
{
    KELO_FN(IPConfig_mSubnetMask_get, METH_O, nullptr);
    static constexpr PyCFunction raw = &SubnetMaskGet;
};

} // namespace

// Lists the wrappers for the system, the interface and its two kinds. The session and address
// records have their own table below, under a different number, so a new wrapper goes into the
// table of its group.
KELO_TABLE(kelo::kAreaDevice + 1, new_TqSystem, delete_TqSystem, TqSystem_Find, TqSystem_FindDevice,
           TqSystem_SetDetectionTimeout, TqSystem_GetDetectionTimeout, TqSystem_SetSubnetBroadcastEnabled,
           TqSystem_GetSubnetBroadcastEnabled, TqSystem_GetGEVSupportedVersion, TqSystem_GetU3VSupportedVersion,
           TqSystem_RegisterEventSink, TqSystem_UnregisterEventSink, TqSystem_GetInterfaceCount,
           TqSystem_GetInterface, TqSystem_GetDeviceCount, TqSystem_GetDeviceInfo, TqSystem_DiscoverSessions,
           TqSystem_GetSessionInfo, delete_TqInterface, TqInterface_GetType, TqInterface_GetName,
           TqInterface_GetDisplayID, TqInterface_GetUniqueID, TqInterface_GetCompareID,
           TqInterface_GetDravonDriverVersion, TqInterface_GetDeviceCount, TqInterface_GetDeviceInfo,
           TqInterface_Copy, TqInterface_Compare, new_TqNetworkAdapter, delete_TqNetworkAdapter,
           TqNetworkAdapter_GetMACAddress, TqNetworkAdapter_GetDescription, TqNetworkAdapter_GetIPAddressCount,
           TqNetworkAdapter_GetIPAddress, TqNetworkAdapter_GetSubnetMask, TqNetworkAdapter_GetDefaultGateway,
           TqNetworkAdapter_IsDravonDriverInstalled, new_TqUSBHostController, delete_TqUSBHostController,
           TqUSBHostController_GetVendorID, TqUSBHostController_GetDeviceID, TqUSBHostController_GetSubsystemID,
           TqUSBHostController_GetRevision, TqUSBHostController_GetSpeed);

// The setter and getter of a field are separate entries. A new field made with KELO_SESSION_STRING
// therefore needs two names added here.
KELO_TABLE(kelo::kAreaDevice + 3, TqSessionInfo_mName_set, TqSessionInfo_mName_get, TqSessionInfo_mAddress_set,
           TqSessionInfo_mAddress_get, TqSessionInfo_mPort_set, TqSessionInfo_mPort_get,
           TqSessionInfo_mLocalAddress_set, TqSessionInfo_mLocalAddress_get, new_TqSessionInfo,
           delete_TqSessionInfo, IPConfig_mIPAddress_set, IPConfig_mIPAddress_get, IPConfig_mSubnetMask_set,
           IPConfig_mSubnetMask_get, new_IPConfig, delete_IPConfig);
