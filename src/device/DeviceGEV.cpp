// TqDeviceGEV and TqDeviceDravonProtocol.
#include "device/Kinds.h"

#include "TqDeviceInfo.h"

namespace
{
using namespace kelo::bind;

// Binds one function under one Python name. `auto` keeps the exact pointer type of OP, so OP must
// name a single function: the address of an overloaded member cannot be deduced here, and such
// members go through small free functions instead. The closing semicolon is left to the place of
// use.
#define KELO_OP(NAME, FLAGS, OP, DOC)                                                                                \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }
// One candidate of a dispatcher: the Python name of the dispatcher and the operation.
#define KELO_CANDIDATE(STRUCT, NAME, OP)                                                                             \
    struct STRUCT : Fn                                                                                               \
    {                                                                                                                \
        KELO_FN(NAME, METH_VARARGS, nullptr);                                                                        \
        static constexpr auto op = OP;                                                                               \
    }

// Construction takes no Python arguments, so the object starts without a connection and Connect
// has to follow before there is a device to talk to.
struct new_TqDeviceGEV : Ctor
{
    KELO_FN(new_TqDeviceGEV, METH_NOARGS, "Creates an unconnected GigE Vision device.\n\n:rtype: TqDeviceGEV");
    static constexpr auto op = &Construct<TqDeviceGEV>;
};
// The destructor comes from the shared Dtor template. The Dravon protocol class has its own delete
// function at the end of the file, because its objects are released as TqDevice.
struct delete_TqDeviceGEV : Dtor<TqDeviceGEV>
{
    KELO_FN(delete_TqDeviceGEV, METH_O, "Destroys a GigE Vision device.");
};

// ---- Connect --------------------------------------------------------------------------------

// Connecting again clears the node map of the device's feature array (see Reconnect).
using kelo::device::Reconnect;
// Connect is overloaded, so each form gets a free function whose parameter types pick the
// overload. The two forms without an access type leave that default to Connect itself, so it is
// not spelled out here.
TqResult ConnectInfo(Reconnect<TqDeviceGEV> aDevice, const TqDeviceInfo *aInfo) { return aDevice->Connect(aInfo); }
TqResult ConnectString(Reconnect<TqDeviceGEV> aDevice, const TqString &aInfo) { return aDevice->Connect(aInfo); }
// The access value is handed on unchanged; what the device grants shows in the returned TqResult.
TqResult ConnectInfoAccess(Reconnect<TqDeviceGEV> aDevice, const TqDeviceInfo *aInfo, TqAccessType aAccess)
{
    return aDevice->Connect(aInfo, aAccess);
}
TqResult ConnectStringAccess(Reconnect<TqDeviceGEV> aDevice, const TqString &aInfo, TqAccessType aAccess)
{
    return aDevice->Connect(aInfo, aAccess);
}
// The candidates stand before their dispatcher because its Candidates list needs their types
// declared. All four carry the dispatcher's Python name, not their own struct name.
KELO_CANDIDATE(GevConnect_Info, TqDeviceGEV_Connect, &ConnectInfo);
KELO_CANDIDATE(GevConnect_String, TqDeviceGEV_Connect, &ConnectString);
KELO_CANDIDATE(GevConnect_InfoAccess, TqDeviceGEV_Connect, &ConnectInfoAccess);
KELO_CANDIDATE(GevConnect_StringAccess, TqDeviceGEV_Connect, &ConnectStringAccess);
// The forms differ in two ways: TqDeviceInfo or string, and with or without an access type. A
// device, a string and an access value, for example, have the shape of GevConnect_StringAccess.
struct TqDeviceGEV_Connect : Dispatch
{
    KELO_FN(TqDeviceGEV_Connect, METH_VARARGS,
            "*Overload 1:*\nConnects to a device found by discovery, with control access.\n\n:type aDeviceInfo: "
            "TqDeviceInfo\n:rtype: TqResult\n\n|\n\n*Overload 2:*\nConnects to a device found by discovery.\n\n"
            ":type aDeviceInfo: TqDeviceInfo\n:type aAccessType: int\n:param aAccessType: A TqAccessType.\n"
            ":rtype: TqResult\n\n|\n\n*Overload 3:*\nConnects to the device at an IP address, or named by its MAC "
            "address or name, with control access.\n\n:type aInfo: TqString\n:rtype: TqResult\n\n|\n\n*Overload 4:*"
            "\nConnects to the device at an IP address, or named by its MAC address or name.\n\n:type aInfo: "
            "TqString\n:type aAccessType: int\n:param aAccessType: A TqAccessType.\n:rtype: TqResult");
    using candidates = Candidates<GevConnect_Info, GevConnect_String, GevConnect_InfoAccess, GevConnect_StringAccess>;
    // Plain text that the compiler does not compare with the candidates. A new overload has to be
    // added in three places: the candidate list, the docstring and here.
    static constexpr const char *prototypes = "    TqDeviceGEV::Connect(TqDeviceInfo const *)\n"
                                              "    TqDeviceGEV::Connect(TqDeviceInfo const *,TqAccessType)\n"
                                              "    TqDeviceGEV::Connect(TqString const &)\n"
                                              "    TqDeviceGEV::Connect(TqString const &,TqAccessType)\n";
};

// ---- Plain operations -----------------------------------------------------------------------

KELO_OP(TqDeviceGEV_GetMACAddress, METH_O, &TqDeviceGEV::GetMACAddress,
        "Returns the connected device's MAC address.\n\n:rtype: TqString\n:return: The address; empty when not "
        "connected.");
// The member pointer serves directly as the operation, since this getter has one form and no
// argument to fill in.
KELO_OP(TqDeviceGEV_GetIPAddress, METH_O, &TqDeviceGEV::GetIPAddress,
        "Returns the connected device's IP address.\n\n:rtype: TqString\n:return: The address; empty when not "
        "connected.");
KELO_OP(TqDeviceGEV_GetClass, METH_O, &TqDeviceGEV::GetClass,
        "Returns the device's class.\n\n:rtype: int\n:return: A TqDeviceClass.");

// GetAccessType has a member form and a static form, so its address alone would be ambiguous. This
// wrapper settles on the member form by calling it without arguments.
TqAccessType AccessOfDevice(Self<const TqDeviceGEV> aDevice) { return aDevice->GetAccessType(); }
KELO_CANDIDATE(GevAccess_Device, TqDeviceGEV_GetAccessType, &AccessOfDevice);
// The static form writes through a TqAccessType pointer object (never None).
TqResult AccessOfAddress(const TqString &aIP, Ref<TqAccessType> aAccess)
{
    // No device object is involved: the address selects the device. The access type comes back
    // through aAccess, while the returned TqResult tells how the query itself went.
    return TqDeviceGEV::GetAccessType(aIP, aAccess.get());
}
KELO_CANDIDATE(GevAccess_Address, TqDeviceGEV_GetAccessType, &AccessOfAddress);
// One Python name covers two different questions. A device alone asks about this connection; an
// address string plus a TqAccessType pointer object asks about a device that need not be connected
// here.
struct TqDeviceGEV_GetAccessType : Dispatch
{
    KELO_FN(TqDeviceGEV_GetAccessType, METH_VARARGS,
            "*Overload 1:*\nReturns the access this connection has.\n\n:rtype: int\n:return: A TqAccessType.\n\n"
            "|\n\n*Overload 2:*\nAsks the device at an IP address which access another application holds.\n\n"
            ":type aIPAddress: TqString\n:type aAccessType: TqAccessType\n:rtype: TqResult");
    using candidates = Candidates<GevAccess_Device, GevAccess_Address>;
    static constexpr const char *prototypes = "    TqDeviceGEV::GetAccessType() const\n"
                                              "    TqDeviceGEV::GetAccessType(TqString const &,TqAccessType &)\n";
};

// Written out instead of using KELO_OP because that macro has no place for the extra `form`
// member.
struct TqDeviceGEV_ReadRegister : Fn
{
    KELO_FN(TqDeviceGEV_ReadRegister, METH_VARARGS,
            "Reads a 32-bit device register.\n\n:type aAddress: int\n:param aAddress: Register address.\n:rtype: "
            "tuple\n:return: The TqResult and the value (None when the result is not OK).");
    static constexpr auto op = &TqDeviceGEV::ReadRegister;
    // Python has no output parameters, so the register value is returned beside the TqResult.
    // Callers must unpack two items even when the read fails; the second is then None.
    static constexpr Form form = Form::Tuple;
};

// A function pointer carries no default arguments, so the short form needs its own function to
// supply the flag. Writing value 5 to address 256 becomes WriteRegister(256, 5, true), which waits
// for the acknowledge. A changed default must be changed in the docstring too.
TqResult WriteRegisterAck(Self<TqDeviceGEV> aDevice, int64_t aAddress, uint32_t aValue)
{
    return aDevice->WriteRegister(aAddress, aValue, true);
}
// The full form can use the member directly, since all three arguments come from the caller.
KELO_CANDIDATE(GevWrite_Flag, TqDeviceGEV_WriteRegister, &TqDeviceGEV::WriteRegister);
KELO_CANDIDATE(GevWrite_Ack, TqDeviceGEV_WriteRegister, &WriteRegisterAck);
struct TqDeviceGEV_WriteRegister : Dispatch
{
    KELO_FN(TqDeviceGEV_WriteRegister, METH_VARARGS,
            "Writes a 32-bit device register.\n\n:type aAddress: int\n:param aAddress: Register address.\n:type "
            "aValue: int\n:param aValue: The value.\n:type aAcknowledge: bool\n:param aAcknowledge: Whether to wait "
            "for the device's acknowledge (default True).\n:rtype: TqResult");
    using candidates = Candidates<GevWrite_Flag, GevWrite_Ack>;
    static constexpr const char *prototypes = "    TqDeviceGEV::WriteRegister(int64_t,uint32_t,bool)\n"
                                              "    TqDeviceGEV::WriteRegister(int64_t,uint32_t)\n";
};

// ---- Stream channels ------------------------------------------------------------------------

TqResult DestinationDefault(Self<TqDeviceGEV> aDevice, const TqString &aIP, uint16_t aPort)
{
    // Channel 0 is filled in here, matching the docstring. A call with an address and port 5000
    // becomes SetStreamDestination(address, 5000, 0).
    return aDevice->SetStreamDestination(aIP, aPort, 0);
}
KELO_CANDIDATE(GevDest_Channel, TqDeviceGEV_SetStreamDestination, &TqDeviceGEV::SetStreamDestination);
KELO_CANDIDATE(GevDest_Default, TqDeviceGEV_SetStreamDestination, &DestinationDefault);
// The port is a uint16_t, so 65535 is the largest value the signature can carry. The channel is a
// separate uint32_t and comes last.
struct TqDeviceGEV_SetStreamDestination : Dispatch
{
    KELO_FN(TqDeviceGEV_SetStreamDestination, METH_VARARGS,
            "Directs a stream channel to a receiver.\n\n:type aIPAddress: TqString\n:param aIPAddress: Receiver "
            "address (unicast or multicast).\n:type aPort: int\n:param aPort: Receiver port.\n:type aChannel: int\n"
            ":param aChannel: Stream channel, 0 when omitted.\n:rtype: TqResult");
    using candidates = Candidates<GevDest_Channel, GevDest_Default>;
    static constexpr const char *prototypes = "    TqDeviceGEV::SetStreamDestination(TqString const &,uint16_t,uint32_t)\n"
                                              "    TqDeviceGEV::SetStreamDestination(TqString const &,uint16_t)\n";
};

// Without an argument just channel 0 is reset, not all channels; a script that opened others has
// to reset each by its number.
TqResult ResetDefault(Self<TqDeviceGEV> aDevice) { return aDevice->ResetStreamDestination(0); }
KELO_CANDIDATE(GevReset_Channel, TqDeviceGEV_ResetStreamDestination, &TqDeviceGEV::ResetStreamDestination);
KELO_CANDIDATE(GevReset_Default, TqDeviceGEV_ResetStreamDestination, &ResetDefault);
struct TqDeviceGEV_ResetStreamDestination : Dispatch
{
    KELO_FN(TqDeviceGEV_ResetStreamDestination, METH_VARARGS,
            "Closes a stream channel's destination.\n\n:type aChannel: int\n:param aChannel: Stream channel, 0 "
            "when omitted.\n:rtype: TqResult");
    using candidates = Candidates<GevReset_Channel, GevReset_Default>;
    static constexpr const char *prototypes = "    TqDeviceGEV::ResetStreamDestination(uint32_t)\n"
                                              "    TqDeviceGEV::ResetStreamDestination()\n";
};

// A lone number is the packet size, not the channel: 1500 becomes SetPacketSize(1500, 0). The
// range given in the docstring is not tested in this wrapper; the size goes on as it came.
TqResult PacketSizeDefault(Self<TqDeviceGEV> aDevice, uint32_t aSize) { return aDevice->SetPacketSize(aSize, 0); }
KELO_CANDIDATE(GevPacket_Channel, TqDeviceGEV_SetPacketSize, &TqDeviceGEV::SetPacketSize);
KELO_CANDIDATE(GevPacket_Default, TqDeviceGEV_SetPacketSize, &PacketSizeDefault);
struct TqDeviceGEV_SetPacketSize : Dispatch
{
    KELO_FN(TqDeviceGEV_SetPacketSize, METH_VARARGS,
            "Sets the packet size of a stream channel.\n\n:type aPacketSize: int\n:param aPacketSize: Bytes, "
            "576 to 65535.\n:type aChannel: int\n:param aChannel: Stream channel, 0 when omitted.\n:rtype: "
            "TqResult");
    using candidates = Candidates<GevPacket_Channel, GevPacket_Default>;
    static constexpr const char *prototypes = "    TqDeviceGEV::SetPacketSize(uint32_t,uint32_t)\n"
                                              "    TqDeviceGEV::SetPacketSize(uint32_t)\n";
};

// The argument order is the reverse of SetPacketSize: here the channel comes first. A lone 1
// therefore means channel 1 and becomes NegotiatePacketSize(1, 0), where the 0 asks to keep the
// current size if negotiation fails.
TqResult NegotiateChannel(Self<TqDeviceGEV> aDevice, uint32_t aChannel) { return aDevice->NegotiatePacketSize(aChannel, 0); }
// The two zeros mean different things: the first is the channel, the second the fallback size.
TqResult NegotiateDefault(Self<TqDeviceGEV> aDevice) { return aDevice->NegotiatePacketSize(0, 0); }
KELO_CANDIDATE(GevNegotiate_Both, TqDeviceGEV_NegotiatePacketSize, &TqDeviceGEV::NegotiatePacketSize);
KELO_CANDIDATE(GevNegotiate_Channel, TqDeviceGEV_NegotiatePacketSize, &NegotiateChannel);
KELO_CANDIDATE(GevNegotiate_Default, TqDeviceGEV_NegotiatePacketSize, &NegotiateDefault);
// The three forms differ only in argument count: the device alone, with a channel, or with a
// channel and a fallback size. A fallback size cannot be given without naming the channel.
struct TqDeviceGEV_NegotiatePacketSize : Dispatch
{
    KELO_FN(TqDeviceGEV_NegotiatePacketSize, METH_VARARGS,
            "Finds the largest packet size that reaches this host and sets it.\n\n:type aChannel: int\n:param "
            "aChannel: Stream channel, 0 when omitted.\n:type aDefaultPacketSize: int\n:param aDefaultPacketSize: "
            "The size used when negotiation fails (0, the default: keep the current size).\n:rtype: TqResult");
    using candidates = Candidates<GevNegotiate_Default, GevNegotiate_Channel, GevNegotiate_Both>;
    static constexpr const char *prototypes = "    TqDeviceGEV::NegotiatePacketSize(uint32_t,uint32_t)\n"
                                              "    TqDeviceGEV::NegotiatePacketSize(uint32_t)\n"
                                              "    TqDeviceGEV::NegotiatePacketSize()\n";
};

// ---- IP configuration -----------------------------------------------------------------------
// Two, three or four strings; the SDK always gets four: mask "255.255.255.0" and gateway
// "0.0.0.0" where they are left out.

template <class C>
TqResult IPConfig4(const TqString &aMAC, const TqString &aIP, const TqString &aMask, const TqString &aGateway)
{
    // C is the device class whose static SetIPConfiguration is called, so no device object is
    // needed. All four parameters have the same type, so the compiler would not notice swapped
    // strings; the order is MAC, IP, mask, gateway.
    return C::SetIPConfiguration(aMAC, aIP, aMask, aGateway);
}
template <class C>
TqResult IPConfig3(const TqString &aMAC, const TqString &aIP, const TqString &aMask)
{
    // The third string is taken as the mask, so a gateway cannot be given without a mask. The
    // temporary TqString lives until the call returns, long enough for a reference parameter.
    return C::SetIPConfiguration(aMAC, aIP, aMask, TqString("0.0.0.0"));
}
template <class C>
TqResult IPConfig2(const TqString &aMAC, const TqString &aIP)
{
    // Both defaults are repeated as literals here and in the docstrings of the two dispatchers, so
    // a change has to reach all of them. The gateway literal also stands in IPConfig3.
    return C::SetIPConfiguration(aMAC, aIP, TqString("255.255.255.0"), TqString("0.0.0.0"));
}

// The template argument must be written out: taking the address gives the compiler no call from
// which to deduce C.
KELO_CANDIDATE(GevIP_4, TqDeviceGEV_SetIPConfiguration, &IPConfig4<TqDeviceGEV>);
KELO_CANDIDATE(GevIP_3, TqDeviceGEV_SetIPConfiguration, &IPConfig3<TqDeviceGEV>);
KELO_CANDIDATE(GevIP_2, TqDeviceGEV_SetIPConfiguration, &IPConfig2<TqDeviceGEV>);
// None of the candidates takes a device as first argument, so the call is told apart by the number
// of strings alone.
struct TqDeviceGEV_SetIPConfiguration : Dispatch
{
    KELO_FN(TqDeviceGEV_SetIPConfiguration, METH_VARARGS,
            "Sets a GigE Vision device's IP configuration by its MAC address. The device must not be "
            "connected.\n\n:type aMACAddress: TqString\n:param aMACAddress: e.g. \"00:11:22:33:44:5F\".\n:type "
            "aIPAddress: TqString\n:param aIPAddress: e.g. \"192.168.1.114\".\n:type aSubnetMask: TqString\n"
            ":param aSubnetMask: Default \"255.255.255.0\".\n:type aGateway: TqString\n:param aGateway: Default "
            "\"0.0.0.0\".\n:rtype: TqResult");
    using candidates = Candidates<GevIP_4, GevIP_3, GevIP_2>;
    static constexpr const char *prototypes =
        "    TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &,TqString const &,TqString const &)\n"
        "    TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &,TqString const &)\n"
        "    TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &)\n";
};

// The same three templates, instantiated for the other class, so both classes share their defaults
// and argument order.
KELO_CANDIDATE(DravonIP_4, TqDeviceDravonProtocol_SetIPConfiguration, &IPConfig4<TqDeviceDravonProtocol>);
KELO_CANDIDATE(DravonIP_3, TqDeviceDravonProtocol_SetIPConfiguration, &IPConfig3<TqDeviceDravonProtocol>);
KELO_CANDIDATE(DravonIP_2, TqDeviceDravonProtocol_SetIPConfiguration, &IPConfig2<TqDeviceDravonProtocol>);
struct TqDeviceDravonProtocol_SetIPConfiguration : Dispatch
{
    KELO_FN(TqDeviceDravonProtocol_SetIPConfiguration, METH_VARARGS,
            "Sets a Dravon-protocol device's IP configuration by its MAC address.\n\n:type aMACAddress: TqString\n"
            ":type aIPAddress: TqString\n:type aSubnetMask: TqString\n:param aSubnetMask: Default "
            "\"255.255.255.0\".\n:type aGateway: TqString\n:param aGateway: Default \"0.0.0.0\".\n:rtype: TqResult");
    using candidates = Candidates<DravonIP_4, DravonIP_3, DravonIP_2>;
    static constexpr const char *prototypes =
        "    TqDeviceDravonProtocol::SetIPConfiguration(TqString const &,TqString const &,TqString const &,TqString const &)\n"
        "    TqDeviceDravonProtocol::SetIPConfiguration(TqString const &,TqString const &,TqString const &)\n"
        "    TqDeviceDravonProtocol::SetIPConfiguration(TqString const &,TqString const &)\n";
};

// The module never makes an owned TqDeviceDravonProtocol: a borrowed wrapper (a device of the
// factory) frees nothing here. A wrapper whose own flag a caller set releases its device the
// way the factory's devices are released (the protocol class sits at the device's address).
PyObject *DeleteDravonRaw(PyObject *, PyObject *aArg)
{
    void *p = nullptr;
    // Receives the wrapper's own flag as it stood before the conversion; 0 means the wrapper only
    // borrows the device.
    int own = 0;
    // Cleared first so that LastConverted() below cannot return a wrapper left over from an
    // earlier conversion.
    kelo::tCallState.lastConverted = nullptr;
    // SWIG_POINTER_DISOWN clears the wrapper's own flag while `own` reports the old value. A first
    // delete of an owning wrapper sees 1 and releases the device; a second sees 0 and releases
    // nothing.
    int r = SWIG_Python_ConvertPtrAndOwn(aArg, &p, kelo::Type(kelo::ty::p_TqDeviceDravonProtocol), SWIG_POINTER_DISOWN,
                                         &own);
    // A wrong argument type ends here with a Python error set, before anything has been released.
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "delete_TqDeviceDravonProtocol", 1, "TqDeviceDravonProtocol *");
        return nullptr;
    }
    // None converts successfully to a null pointer, so it passes the check above and is skipped
    // here, as is a borrowed wrapper.
    if (p && own) {
        try {
            // reinterpret_cast does not adjust the pointer, so this holds only while the protocol
            // part sits at the very start of the device. If that layout changed, Free would get a
            // wrong address.
            auto *device = reinterpret_cast<TqDevice *>(p);
            SwigPyObject *w = kelo::LastConverted();
            // The wrapper's stored pointer is preferred to p because SWIG may adjust p when it
            // casts to the requested type. Without a recorded wrapper, p has to do.
            kelo::Ending ending(w ? w->ptr : p, w);
            // Must come before both ways of freeing below, so that the device still exists during
            // the wait.
            ending.WaitForOthers();
            // Exactly one path frees the device: if Defer accepts the work, the release is left to
            // it; if it returns false, the device is freed right here. The deferred lambda copies
            // the pointer, so it does not depend on this function's locals.
            if (!ending.Defer([device] { TqDevice::Free(device); })) Unlocked([&] { TqDevice::Free(device); });
        } catch (...) {
            // The caller is the interpreter's C code, which a C++ exception must not unwind
            // through, so it is turned into a Python error.
            return TranslateException();
        }
    }
    // Reached after a release, a deferred release, a borrowed wrapper and None alike, so the
    // return value does not tell whether anything was freed.
    Py_RETURN_NONE;
}
// Supplies `raw`, a complete PyCFunction, in place of `op`, because the conversion needs the
// disown flag and the ownership result handled by hand.
struct delete_TqDeviceDravonProtocol : Fn
{
    KELO_FN(delete_TqDeviceDravonProtocol, METH_O, "Destroys a Dravon-protocol device object.");
    static constexpr PyCFunction raw = &DeleteDravonRaw;
};

} // namespace

// Lists what Python can call: dispatchers appear, their candidates do not. A new binding struct
// must be added here as well as defined above. The Dravon class has a delete entry but no new
// entry, since the module does not create such objects.
KELO_TABLE(kelo::kAreaDevice + 11, TqDeviceGEV_Connect, TqDeviceGEV_GetMACAddress, TqDeviceGEV_GetIPAddress,
           TqDeviceGEV_GetClass, TqDeviceGEV_GetAccessType, TqDeviceGEV_SetIPConfiguration,
           TqDeviceGEV_SetStreamDestination, TqDeviceGEV_ResetStreamDestination, TqDeviceGEV_SetPacketSize,
           TqDeviceGEV_NegotiatePacketSize, TqDeviceGEV_ReadRegister, TqDeviceGEV_WriteRegister, new_TqDeviceGEV,
           delete_TqDeviceGEV, TqDeviceDravonProtocol_SetIPConfiguration, delete_TqDeviceDravonProtocol);
