// TqDeviceAdapter: a connected device through the SDK's device-adapter interface (features by
// name, registers, memory, messaging channel, identity). Its wrapper also converts to the
// device event sink and the feature event sink, at their base sub-objects.
#include "runtime/Binding.h"

#include "TqDevice.h"
#include "TqDeviceAdapter.h"

namespace
{
namespace kb = kelo::bind;
using kb::Ptr;
using kb::Ref;
using kb::Self;

// The casts of the type table move the address to the base sub-object.
const bool kCastsInstalled = [] {
    // Each hook casts in two steps. A void pointer carries no type, so it must first become the
    // adapter again; only then can the compiler add the offset of the base. If a base lay 16 bytes
    // into the object, an adapter at 0x1000 would give 0x1010, while a direct cast from void *
    // would wrongly keep 0x1000. Both hooks have the same signature, so swapping them would still
    // compile: the device event sink comes first, the feature event sink second.
    kelo::SetAdapterCastHooks(
        [](void *p) -> void * { return static_cast<TqDeviceEventSink *>(static_cast<TqDeviceAdapter *>(p)); },
        [](void *p) -> void * { return static_cast<TqGenEventSink *>(static_cast<TqDeviceAdapter *>(p)); });
    // The value has no meaning of its own. It gives the constant an initialiser, and running that
    // initialiser during static initialisation is what installs the hooks.
    return true;
}();

struct new_TqDeviceAdapter : kb::Ctor
{
    // METH_O, since the device is the only argument. The adapter is built on a plain TqDevice
    // pointer, so keeping the device alive is the caller's duty: drop the adapter first, then free
    // the device.
    KELO_FN(new_TqDeviceAdapter, METH_O,
            "Creates an adapter for a device; the device must outlive it.\n\n:type aDevice: TqDevice\n"
            ":rtype: TqDeviceAdapter");
    // The parameter type is the base class TqDevice, so one constructor serves the USB3 Vision and
    // GigE Vision device classes alike.
    static constexpr auto op = &kb::Construct<TqDeviceAdapter, TqDevice *>;
};

// Concerns the adapter only. The device it was made for belongs to someone else and is released
// separately, through TqDevice_Free if the factory made it.
struct delete_TqDeviceAdapter : kb::Dtor<TqDeviceAdapter>
{
    KELO_FN(delete_TqDeviceAdapter, METH_O, "Destroys the adapter.");
};

// OP is a parameter of its own because it can be either a member of TqDeviceAdapter or one of the
// free functions below. Those carry the same short names, which does not clash: the structs have
// the TqDeviceAdapter_ prefix. The closing semicolon is left to each use.
#define KELO_ADAPTER_OP(NAME, FLAGS, OP, DOC)                                                                        \
    struct TqDeviceAdapter_##NAME : kb::Fn                                                                           \
    {                                                                                                                \
        KELO_FN(TqDeviceAdapter_##NAME, FLAGS, DOC);                                                                 \
        static constexpr auto op = OP;                                                                               \
    }

// Operations whose arguments are SDK references or raw pointers: accepted only as pointer
// objects of their own type (or None for the pointers).
TqResult GetGenIntegerValue(Self<TqDeviceAdapter> a, const TqString &aName, Ref<int64_t> aValue)
{
    // The name is an ordinary input, while aValue must be an object that already points at an
    // int64_t. The SDK stores the number there, and the caller reads it from that object once the
    // returned result says that the call succeeded.
    return a->GetGenIntegerValue(aName, aValue.get());
}
TqResult GetGenEnumEntriesAvailable(Self<TqDeviceAdapter> a, const TqString &aName, TqStringList &aList)
{
    // The list is a wrapped class and not a plain number, so an ordinary reference parameter does
    // the job and the SDK fills the caller's own list object.
    return a->GetGenEnumEntriesAvailable(aName, aList);
}
TqResult GetGenEnumValue(Self<TqDeviceAdapter> a, const TqString &aName, Ref<TqString> aEntry)
{
    // Both texts are TqStrings but play different roles: aName is only read, so it is a const
    // reference, whereas aEntry is written and therefore has to be a Ref to the caller's own
    // object. A temporary converted from a Python str would lose the answer.
    return a->GetGenEnumValue(aName, aEntry.get());
}
TqResult GetGenBooleanValue(Self<TqDeviceAdapter> a, const TqString &aName, Ref<bool> aValue)
{
    // Ref<bool> asks for a pointer to a bool. A Python True or False is a value with nowhere to
    // write to, so it cannot serve here, though SetGenBooleanValue takes one.
    return a->GetGenBooleanValue(aName, aValue.get());
}
TqResult GetGenStringValue(Self<TqDeviceAdapter> a, const TqString &aName, Ref<TqString> aValue)
{
    return a->GetGenStringValue(aName, aValue.get());
}
// Call this before GetGenRegisterData to learn how many bytes the buffer must hold.
TqResult GetGenRegisterLength(Self<TqDeviceAdapter> a, const TqString &aName, Ref<int64_t> aLength)
{
    return a->GetGenRegisterLength(aName, aLength.get());
}
TqResult GetGenRegisterData(Self<TqDeviceAdapter> a, const TqString &aName, Ptr<uint8_t> aData, int64_t aCount)
{
    // Only an address and a count cross here; the pointer does not tell how large its memory is.
    // The caller must provide at least aCount writable bytes, for example as many as
    // GetGenRegisterLength reported.
    return a->GetGenRegisterData(aName, aData, aCount);
}
// Ptr<const uint8_t> marks the bytes as input, which the SDK only reads. They must stay valid
// until the call returns, and aCount must not exceed what the pointer covers.
TqResult SetGenRegisterData(Self<TqDeviceAdapter> a, const TqString &aName, Ptr<const uint8_t> aData, int64_t aCount)
{
    return a->SetGenRegisterData(aName, aData, aCount);
}
// The buffer comes before the address in this interface, the other way round from
// TqDevice_WriteMemory, where the address comes first. Address and length are both int64_t, so
// exchanging them compiles without a warning.
TqResult WriteMemory(Self<TqDeviceAdapter> a, Ptr<const uint8_t> aData, int64_t aAddress, int64_t aLength)
{
    return a->WriteMemory(aData, aAddress, aLength);
}
// The data pointer is the destination, with room for aLength bytes. Unlike TqDevice_ReadMemory,
// which makes and returns an array, this form fills memory the caller owns and returns the status
// alone.
TqResult ReadMemory(Self<TqDeviceAdapter> a, Ptr<uint8_t> aData, int64_t aAddress, int64_t aLength)
{
    return a->ReadMemory(aData, aAddress, aLength);
}

// The questions about a feature return a plain bool and take only names as input, so the SDK
// members are bound directly with no free function between.
KELO_ADAPTER_OP(IsGenIntegerInNodeMap, METH_VARARGS, &TqDeviceAdapter::IsGenIntegerInNodeMap,
                "True when the device has an integer feature of this name.\n\n:type aParameterName: TqString\n:rtype: bool");
KELO_ADAPTER_OP(IsGenEnumInNodeMap, METH_VARARGS, &TqDeviceAdapter::IsGenEnumInNodeMap,
                "True when the device has an enumeration feature of this name.\n\n:type aParameterName: TqString\n"
                ":rtype: bool");
KELO_ADAPTER_OP(IsGenBooleanInNodeMap, METH_VARARGS, &TqDeviceAdapter::IsGenBooleanInNodeMap,
                "True when the device has a boolean feature of this name.\n\n:type aParameterName: TqString\n:rtype: bool");
KELO_ADAPTER_OP(IsGenRegisterInNodeMap, METH_VARARGS, &TqDeviceAdapter::IsGenRegisterInNodeMap,
                "True when the device has a register feature of this name.\n\n:type aParameterName: TqString\n"
                ":rtype: bool");
KELO_ADAPTER_OP(IsGenReadable, METH_VARARGS, &TqDeviceAdapter::IsGenReadable,
                "True when the feature can be read now.\n\n:type aParameterName: TqString\n:rtype: bool");
KELO_ADAPTER_OP(IsGenWritable, METH_VARARGS, &TqDeviceAdapter::IsGenWritable,
                "True when the feature can be written now.\n\n:type aParameterName: TqString\n:rtype: bool");
KELO_ADAPTER_OP(IsGenEnumEntryAvailable, METH_VARARGS, &TqDeviceAdapter::IsGenEnumEntryAvailable,
                "True when the enumeration offers this entry now.\n\n:type aParameterName: TqString\n"
                ":type aEntryName: TqString\n:rtype: bool");
// &GetGenIntegerValue without a class name is the free function above, which takes the Ref.
// Writing &TqDeviceAdapter::GetGenIntegerValue instead would bind the member and bypass that
// parameter type.
KELO_ADAPTER_OP(GetGenIntegerValue, METH_VARARGS, &GetGenIntegerValue,
                "Reads an integer feature.\n\n:type aParameterName: TqString\n:type aValue: int64_t\n:rtype: TqResult");
KELO_ADAPTER_OP(GetGenEnumEntriesAvailable, METH_VARARGS, &GetGenEnumEntriesAvailable,
                "Lists the available entries of an enumeration.\n\n:type aParameterName: TqString\n"
                ":type aList: TqStringList\n:rtype: TqResult");
KELO_ADAPTER_OP(GetGenEnumValue, METH_VARARGS, &GetGenEnumValue,
                "Reads an enumeration's entry into the TqString given.\n\n:type aParameterName: TqString\n"
                ":type aEntryName: TqString\n:rtype: TqResult");
// The setters only read their arguments, so unlike the matching getters they need no adapter
// function.
KELO_ADAPTER_OP(SetGenEnumValue, METH_VARARGS, &TqDeviceAdapter::SetGenEnumValue,
                "Sets an enumeration by entry name.\n\n:type aParameterName: TqString\n:type aEntryName: TqString\n"
                ":rtype: TqResult");
KELO_ADAPTER_OP(GetGenBooleanValue, METH_VARARGS, &GetGenBooleanValue,
                "Reads a boolean feature.\n\n:type aParameterName: TqString\n:type aValue: bool\n:rtype: TqResult");
KELO_ADAPTER_OP(SetGenBooleanValue, METH_VARARGS, &TqDeviceAdapter::SetGenBooleanValue,
                "Sets a boolean feature.\n\n:type aParameterName: TqString\n:type aValue: bool\n:rtype: TqResult");
KELO_ADAPTER_OP(GetGenStringValue, METH_VARARGS, &GetGenStringValue,
                "Reads a string feature into the TqString given.\n\n:type aParameterName: TqString\n"
                ":type aValue: TqString\n:rtype: TqResult");
KELO_ADAPTER_OP(GetGenRegisterLength, METH_VARARGS, &GetGenRegisterLength,
                "Reads a register feature's length in bytes.\n\n:type aParameterName: TqString\n:type aLength: int64_t\n"
                ":rtype: TqResult");
KELO_ADAPTER_OP(GetGenRegisterData, METH_VARARGS, &GetGenRegisterData,
                "Reads a register feature's bytes.\n\n:type aParameterName: TqString\n:type aData: uint8_t\n"
                ":type aByteCount: int\n:rtype: TqResult");
KELO_ADAPTER_OP(SetGenRegisterData, METH_VARARGS, &SetGenRegisterData,
                "Writes a register feature's bytes.\n\n:type aParameterName: TqString\n:type aData: uint8_t\n"
                ":type aByteCount: int\n:rtype: TqResult");
KELO_ADAPTER_OP(RegisterGenInvalidator, METH_VARARGS, &TqDeviceAdapter::RegisterGenInvalidator,
                "Watches a feature for changes.\n\n:type aParameterName: TqString\n:rtype: TqResult");
KELO_ADAPTER_OP(UnregisterGenInvalidator, METH_VARARGS, &TqDeviceAdapter::UnregisterGenInvalidator,
                "Stops watching a feature.\n\n:type aParameterName: TqString\n:rtype: TqResult");
KELO_ADAPTER_OP(WriteRegister, METH_VARARGS, &TqDeviceAdapter::WriteRegister,
                "Writes a 32-bit register.\n\n:type aAddress: int\n:type aValue: int\n:rtype: TqResult");

// Written out because KELO_ADAPTER_OP has no place for the form member. The value comes back
// inside the tuple, so no pointer object is needed here, in contrast to GetGenIntegerValue.
struct TqDeviceAdapter_ReadRegister : kb::Fn
{
    KELO_FN(TqDeviceAdapter_ReadRegister, METH_VARARGS,
            "Reads a 32-bit register.\n\n:type aAddress: int\n:rtype: tuple\n:return: The TqResult and the value "
            "(None when the read failed).");
    static constexpr auto op = &TqDeviceAdapter::ReadRegister;
    static constexpr kb::Form form = kb::Form::Tuple;
};

KELO_ADAPTER_OP(WriteMemory, METH_VARARGS, &WriteMemory,
                "Writes device memory.\n\n:type aBuffer: uint8_t\n:type aAddress: int\n:type aLength: int\n"
                ":rtype: TqResult");
KELO_ADAPTER_OP(ReadMemory, METH_VARARGS, &ReadMemory,
                "Reads device memory.\n\n:type aBuffer: uint8_t\n:type aAddress: int\n:type aLength: int\n"
                ":rtype: TqResult");
// The full timeout goes to the SDK in a single call. TqDevice_WaitForMessagingChannelIdle in
// Device.cpp divides its wait into slices instead, so the two react differently when the device is
// freed meanwhile.
KELO_ADAPTER_OP(WaitForMessagingChannelIdle, METH_VARARGS, &TqDeviceAdapter::WaitForMessagingChannelIdle,
                "Waits until every queued event was handed to the sinks.\n\n:type aTimeout: int\n"
                ":param aTimeout: Milliseconds.\n:rtype: TqResult");
KELO_ADAPTER_OP(IsConnected, METH_O, &TqDeviceAdapter::IsConnected, "True when the device is connected.\n\n:rtype: bool");
KELO_ADAPTER_OP(IsDravonPowered, METH_O, &TqDeviceAdapter::IsDravonPowered,
                "True when the device is powered through its cable.\n\n:rtype: bool");
KELO_ADAPTER_OP(IsGigEVision, METH_O, &TqDeviceAdapter::IsGigEVision, "True for a GigE Vision device.\n\n:rtype: bool");
KELO_ADAPTER_OP(IsUSB3Vision, METH_O, &TqDeviceAdapter::IsUSB3Vision, "True for a USB3 Vision device.\n\n:rtype: bool");
// Expects an ITqDeviceEventSink, which is a different type from the TqDeviceEventSink that the
// first cast hook produces. Keep the sink object alive for as long as it is registered.
KELO_ADAPTER_OP(RegisterEventSink, METH_VARARGS, &TqDeviceAdapter::RegisterEventSink,
                "Registers a sink of the adapter interface.\n\n:type aEventSink: ITqDeviceEventSink\n:rtype: TqResult");
KELO_ADAPTER_OP(UnregisterEventSink, METH_VARARGS, &TqDeviceAdapter::UnregisterEventSink,
                "Unregisters a sink of the adapter interface.\n\n:type aEventSink: ITqDeviceEventSink\n:rtype: TqResult");

// Takes the adapter alone and returns the identifier as the second tuple member, so like
// ReadRegister it is spelled out to set the form.
struct TqDeviceAdapter_GetUniqueID : kb::Fn
{
    KELO_FN(TqDeviceAdapter_GetUniqueID, METH_O,
            "The device's unique identifier.\n\n:rtype: tuple\n:return: The TqResult and the identifier (None when "
            "it failed).");
    static constexpr auto op = &TqDeviceAdapter::GetUniqueID;
    static constexpr kb::Form form = kb::Form::Tuple;
};
#undef KELO_ADAPTER_OP
} // namespace

// Stands after the closing brace of the unnamed namespace, whose members stay visible in the rest
// of this source file. Every KELO_ADAPTER_OP use needs its prefixed name here. The offset 21 must
// not collide with the 10 that Device.cpp uses in the same area.
KELO_TABLE(kelo::kAreaDevice + 21, new_TqDeviceAdapter, delete_TqDeviceAdapter, TqDeviceAdapter_IsGenIntegerInNodeMap,
           TqDeviceAdapter_IsGenEnumInNodeMap, TqDeviceAdapter_IsGenBooleanInNodeMap,
           TqDeviceAdapter_IsGenRegisterInNodeMap, TqDeviceAdapter_IsGenReadable, TqDeviceAdapter_IsGenWritable,
           TqDeviceAdapter_IsGenEnumEntryAvailable, TqDeviceAdapter_GetGenIntegerValue,
           TqDeviceAdapter_GetGenEnumEntriesAvailable, TqDeviceAdapter_GetGenEnumValue, TqDeviceAdapter_SetGenEnumValue,
           TqDeviceAdapter_GetGenBooleanValue, TqDeviceAdapter_SetGenBooleanValue, TqDeviceAdapter_GetGenStringValue,
           TqDeviceAdapter_GetGenRegisterLength, TqDeviceAdapter_GetGenRegisterData, TqDeviceAdapter_SetGenRegisterData,
           TqDeviceAdapter_RegisterGenInvalidator, TqDeviceAdapter_UnregisterGenInvalidator,
           TqDeviceAdapter_WriteRegister, TqDeviceAdapter_ReadRegister, TqDeviceAdapter_WriteMemory,
           TqDeviceAdapter_ReadMemory, TqDeviceAdapter_WaitForMessagingChannelIdle, TqDeviceAdapter_IsConnected,
           TqDeviceAdapter_IsDravonPowered, TqDeviceAdapter_IsGigEVision, TqDeviceAdapter_IsUSB3Vision,
           TqDeviceAdapter_RegisterEventSink, TqDeviceAdapter_UnregisterEventSink, TqDeviceAdapter_GetUniqueID);
