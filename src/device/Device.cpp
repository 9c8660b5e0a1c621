// TqDevice, TqDeviceU3V, TqDeviceGEV and TqDeviceDravonProtocol.
#include "device/Kinds.h"
#include "runtime/Numpy.h"

#include "TqDeviceEventSink.h"
#include "TqDeviceInfo.h"
#include "TqGenParameterArray.h"

#include <climits>

namespace
{
using namespace kelo::bind;

// NAME is the complete public name here, class prefix included, so one macro covers TqDevice and
// TqDeviceU3V. It sets no form and no result_life; functions that need either are written as
// structs. Each use adds the final semicolon.
#define KELO_OP(NAME, FLAGS, OP, DOC)                                                                                \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }

// The device member of the factory's tuple: the most-derived bound class of what the SDK
// returned, None for no device, whatever the result says.
struct DeviceOut
{
    // Points at the variable inside Param<DeviceOut>::Holder. A struct of its own, instead of a
    // bare TqDevice **, gives the specialisation below a distinct type to attach to.
    TqDevice **p;
};
} // namespace

namespace kelo
{
namespace bind
{
// A specialisation must be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again afterwards. It also has to come before the first
// function with a DeviceOut parameter is bound, or the general Param would be used for it.
template <>
struct Param<DeviceOut>
{
    // The parameter is not a Python argument: CreateFromInfo has two parameters, yet a script
    // passes only the device information.
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder
    {
        // Starts as null, so a call that never stores a device ends in None. The holder has to
        // outlive the call, because Get hands out the address of this member and Out reads it
        // afterwards.
        TqDevice *v = nullptr;
        DeviceOut Get() { return DeviceOut{&v}; }
        // The bool is unnamed and ignored on purpose: a device that the factory returned together
        // with a failing result still reaches Python and can be freed there.
        PyObject *Out(bool) { return kelo::device::DeviceObject(v); }
    };
};
} // namespace bind
} // namespace kelo

namespace
{
// ---- TqDevice -------------------------------------------------------------------------------

TqResult CreateFromInfo(const TqDeviceInfo *aInfo, DeviceOut aDevice)
{
    // The SDK returns the device and writes the result through a pointer; the binding wants the
    // reverse, the result as return value and the device as output. The two are exchanged here,
    // and r is read only after the factory has run.
    TqResult r;
    *aDevice.p = TqDevice::CreateAndConnect(aInfo, &r);
    return r;
}
// Same exchange as in CreateFromInfo. A separate function is needed because the factory is
// overloaded and each candidate must name one parameter type.
TqResult CreateFromString(const TqString &aInfo, DeviceOut aDevice)
{
    TqResult r;
    *aDevice.p = TqDevice::CreateAndConnect(aInfo, &r);
    return r;
}
struct CreateAndConnect_Info : Fn
{
    // Both candidates carry the public name of the dispatcher, which is possible because KELO_FN
    // works inside each struct. The doc string is null here, as the text for users sits in
    // TqDevice_CreateAndConnect.
    KELO_FN(TqDevice_CreateAndConnect, METH_VARARGS, nullptr);
    static constexpr auto op = &CreateFromInfo;
    static constexpr Form form = Form::Tuple;
};
struct CreateAndConnect_String : Fn
{
    KELO_FN(TqDevice_CreateAndConnect, METH_VARARGS, nullptr);
    static constexpr auto op = &CreateFromString;
    static constexpr Form form = Form::Tuple;
};
// The device information is tried before the string. The dispatcher is what the table lists; the
// two candidates are not entered there.
struct TqDevice_CreateAndConnect : Dispatch
{
    KELO_FN(TqDevice_CreateAndConnect, METH_VARARGS,
            "*Overload 1:*\nCreates the device of the right kind for a device information object and connects "
            "it.\n\n:type aDeviceInfo: TqDeviceInfo\n:param aDeviceInfo: A device found by discovery.\n:rtype: "
            "tuple\n:return: The TqResult and the connected device (None when no device could be connected).\n\n"
            "|\n\n*Overload 2:*\nCreates and connects the device named by a MAC address, an IP address or a "
            "device name.\n\n:type aInfo: TqString\n:param aInfo: The device's MAC address, IP address or "
            "name.\n:rtype: tuple\n:return: The TqResult and the connected device, or None.");
    using candidates = Candidates<CreateAndConnect_Info, CreateAndConnect_String>;
    static constexpr const char *prototypes = "    TqDevice::CreateAndConnect(TqDeviceInfo const *,TqResult *)\n"
                                              "    TqDevice::CreateAndConnect(TqString const &,TqResult *)\n";
};

// Releases a device made by TqDevice_CreateAndConnect. The wrapper given no longer points at the
// device afterwards, and neither do the other wrappers of the device or of what was taken from it
// (feature arrays and features): their later use raises the argument error instead of reaching
// freed memory. Calls that other threads have in flight on them return first; a Free asked for
// from inside such a call on this thread (a sink of the device) is carried out when that call
// returns. The factory's wrappers are borrowed; an owned wrapper is left as it is (the SDK does
// not release what its factory did not make).
PyObject *FreeRaw(PyObject *, PyObject *aArg)
{
    void *p = nullptr;
    int own = 0;
    // Cleared so that kelo::LastConverted() further down can only report the wrapper of this very
    // conversion and not one left over from an earlier call.
    kelo::tCallState.lastConverted = nullptr;
    // Beyond the address, this form of the conversion reports in own whether the wrapper owns the
    // object. That flag decides below which way the release goes.
    int r = SWIG_Python_ConvertPtrAndOwn(aArg, &p, kelo::Type(kelo::ty::p_TqDevice), 0, &own);
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqDevice_Free", 1, "TqDevice *");
        return nullptr;
    }
    auto *device = static_cast<TqDevice *>(p);
    try {
        // A null device or an owned wrapper skips the Ending altogether: the wrapper keeps its
        // pointer, and nobody is waited for.
        if (!device || own) {
            Unlocked([&] { TqDevice::Free(device); });
            Py_RETURN_NONE;
        }
        // The address stored in the wrapper can differ from p, since the conversion to TqDevice *
        // may have moved it to a base sub-object. The Ending is therefore given w->ptr, the value
        // other wrappers are known by, and p serves only when no wrapper was recorded.
        SwigPyObject *w = kelo::LastConverted();
        kelo::Ending ending(w ? w->ptr : p, w);
        // Must come before the release: another thread may still be inside a call on this device,
        // and freeing it first would pull the object away under that call.
        ending.WaitForOthers();
        // Exactly one of two things happens. If Defer accepts the work, the release runs later,
        // after this function has returned, so its lambda copies the pointer. If Defer returns
        // false, the device is freed at once, and capturing by reference is fine because the
        // lambda finishes before this scope ends.
        if (!ending.Defer([device] { TqDevice::Free(device); })) Unlocked([&] { TqDevice::Free(device); });
    } catch (...) {
        // A C++ exception must not travel through the Python interpreter, which is C code, so it
        // becomes a Python exception here.
        return TranslateException();
    }
    Py_RETURN_NONE;
}
struct TqDevice_Free : Fn
{
    KELO_FN(TqDevice_Free, METH_O,
            "Releases a device made by CreateAndConnect.\n\n:type aDevice: TqDevice\n:param aDevice: The device "
            "to release; it must not be used afterwards.");
    // raw replaces op: the function gets the Python object itself, as it must inspect the
    // ownership flag and the wrapper, which an ordinary converted argument would not show.
    static constexpr PyCFunction raw = &FreeRaw;
};

using kelo::device::Reconnect;
// Takes Reconnect<T> where most operations take Self. Connecting replaces the device's feature
// tree, so features taken earlier through GetParameters must not be used past this point. The
// template lets TqDevice and TqDeviceU3V share the code, each checking for its own class.
template <class T>
TqResult ConnectInfo(Reconnect<T> aDevice, const TqDeviceInfo *aInfo)
{
    return aDevice->Connect(aInfo);
}
template <class T>
TqResult ConnectString(Reconnect<T> aDevice, const TqString &aInfo)
{
    return aDevice->Connect(aInfo);
}
// Uses Reconnect for the same reason as the Connect templates: the features handed out by
// GetParameters end with the connection.
TqResult Disconnect(Reconnect<TqDevice> aDevice) { return aDevice->Disconnect(); }

struct Connect_Info : Fn
{
    KELO_FN(TqDevice_Connect, METH_VARARGS, nullptr);
    static constexpr auto op = &ConnectInfo<TqDevice>;
};
struct Connect_String : Fn
{
    KELO_FN(TqDevice_Connect, METH_VARARGS, nullptr);
    static constexpr auto op = &ConnectString<TqDevice>;
};
// Both forms return the bare result, so no tuple form is set. For None as the argument, the order
// of the candidates matters, with the device information first.
struct TqDevice_Connect : Dispatch
{
    KELO_FN(TqDevice_Connect, METH_VARARGS,
            "*Overload 1:*\nConnects to a device found by discovery.\n\n:type aDeviceInfo: TqDeviceInfo\n:rtype: "
            "TqResult\n\n|\n\n*Overload 2:*\nConnects to the device named by a MAC address, an IP address or a "
            "name.\n\n:type aInfo: TqString\n:rtype: TqResult");
    using candidates = Candidates<Connect_Info, Connect_String>;
    static constexpr const char *prototypes = "    TqDevice::Connect(TqDeviceInfo const *)\n"
                                              "    TqDevice::Connect(TqString const &)\n";
};

KELO_OP(TqDevice_Disconnect, METH_O, &Disconnect,
        "Disconnects the device.\n\n:rtype: TqResult\n:return: TQ_OK, or TQ_NOT_CONNECTED.");
KELO_OP(TqDevice_IsConnected, METH_O, &TqDevice::IsConnected, "Tells whether the device is connected.\n\n:rtype: bool");
KELO_OP(TqDevice_IsDravonPowered, METH_O, &TqDevice::IsDravonPowered,
        "Tells whether the device is powered through the maker's cable.\n\n:rtype: bool");
KELO_OP(TqDevice_GetType, METH_O, &TqDevice::GetType, "Returns the kind of device.\n\n:rtype: int\n:return: A TqDeviceType.");
KELO_OP(TqDevice_GetPayloadSize, METH_O, &TqDevice::GetPayloadSize,
        "Returns the size of one block of data from the device.\n\n:rtype: int\n:return: Bytes; 0 when not "
        "connected.");
// The features taken from this array go when the device disconnects (see Reconnect).
struct TqDevice_GetParameters : Fn
{
    KELO_FN(TqDevice_GetParameters, METH_O,
            "Returns the device's GenICam features.\n\n:rtype: TqGenParameterArray\n:return: The features, or None "
            "when not connected.");
    // Bound directly, so a null array from the SDK is what gives the documented None.
    static constexpr auto op = &TqDevice::GetParameters;
    // Ties the returned array to the lifetime that the Reconnect parameter of Connect and
    // Disconnect ends. GetCommunicationParameters sets no such value, as those settings belong to
    // the link and not to the feature tree.
    static constexpr uint32_t result_life = kelo::Life::kNodeMap;
};
KELO_OP(TqDevice_GetCommunicationParameters, METH_O, &TqDevice::GetCommunicationParameters,
        "Returns the settings of the SDK's link to the device.\n\n:rtype: TqGenParameterArray");

// Device memory: ReadMemory(address, count) gives [TqResult, array]; the array always comes
// back, zeros where nothing was read.
PyObject *ReadMemoryRaw(PyObject *, PyObject *aArgs)
{
    PyObject *objs[3];
    // Minimum and maximum are both 3, so the entries of objs are all filled once this succeeds:
    // device, address and count. They are borrowed from the argument tuple and must not be
    // released here.
    if (!SWIG_Python_UnpackTuple(aArgs, "TqDevice_ReadMemory", 3, 3, objs)) return nullptr;
    void *p = nullptr;
    int r = SWIG_ConvertPtr(objs[0], &p, kelo::Type(kelo::ty::p_TqDevice), 0);
    // None converts successfully to a null pointer, so the pointer is tested as well. In that case
    // r holds no error code, and SWIG_TypeError is put in its place.
    if (!SWIG_IsOK(r) || !p) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, "TqDevice_ReadMemory", 1, "TqDevice *");
        return nullptr;
    }
    long long address = 0;
    r = SWIG_AsVal_long_SS_long(objs[1], &address);
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqDevice_ReadMemory", 2, "int64_t");
        return nullptr;
    }
    // Accepts int and its subclasses only. A float such as 16.0 is refused, and so is a NumPy
    // integer scalar, which is not a Python int; callers wrap it in int().
    if (!PyLong_Check(objs[2])) {
        PyErr_Format(PyExc_TypeError, "Int dimension expected.  '%s' given.", pytype_string(objs[2]));
        return nullptr;
    }
    // Only the low 32 bits of the count are used, as a signed value; an int beyond 64 bits is
    // refused cleanly.
    long long wide = PyLong_AsLongLong(objs[2]);
    // -1 is both the error value and a valid conversion, so only a pending exception tells them
    // apart.
    if (wide == -1 && PyErr_Occurred()) return nullptr;
    // Going through unsigned types keeps the low 32 bits, which are then read as signed. A count
    // of 4294967297, or 2**32 + 1, becomes 1. A count of 2147483648 becomes -2147483648.
    npy_intp n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(wide)));
    // A negative n makes NumPy refuse the array and set an exception, so the null test below also
    // ends calls with a negative count before the device is touched. A count of 0 gives an empty
    // array and still reaches the device.
    PyObject *array = PyArray_ZEROS(1, &n, NPY_UBYTE, 0);
    if (!array) return nullptr;
    auto *dev = static_cast<TqDevice *>(p);
    auto *data = static_cast<uint8_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array)));
    TqResult result;
    try {
        // The lambda uses plain C++ values only; the Python objects were read before it. The array
        // cannot vanish meanwhile, as this function holds its reference.
        result = Unlocked([&] { return dev->ReadMemory(address, data, n); });
    } catch (...) {
        Py_DECREF(array);
        return TranslateException();
    }
    // The call itself may succeed while a Python callback run during it raised. That exception is
    // already pending, so the array is released and null returned to let it through.
    if (DirectorFailed()) {
        Py_DECREF(array);
        return nullptr;
    }
    // SWIG_Python_AppendOutput takes over the reference to the array, which is why there is no
    // Py_DECREF here as there is on the failure paths.
    PyObject *out = SWIG_Python_AppendOutput(NewResult(result), array);
    return out;
}
struct TqDevice_ReadMemory : Fn
{
    KELO_FN(TqDevice_ReadMemory, METH_VARARGS,
            "Reads device memory.\n\n:type aAddress: int\n:param aAddress: Device address.\n:type aByteCount: int\n"
            ":param aByteCount: Bytes to read.\n:rtype: list\n:return: The TqResult and a uint8 array of the bytes "
            "read.");
    static constexpr PyCFunction raw = &ReadMemoryRaw;
};

PyObject *WriteMemoryRaw(PyObject *, PyObject *aArgs)
{
    PyObject *objs[3];
    if (!SWIG_Python_UnpackTuple(aArgs, "TqDevice_WriteMemory", 3, 3, objs)) return nullptr;
    void *p = nullptr;
    int r = SWIG_ConvertPtr(objs[0], &p, kelo::Type(kelo::ty::p_TqDevice), 0);
    // Same null check as in ReadMemoryRaw, done before the data is converted, so that a bad device
    // costs no array copy.
    if (!SWIG_IsOK(r) || !p) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, "TqDevice_WriteMemory", 1, "TqDevice *");
        return nullptr;
    }
    long long address = 0;
    r = SWIG_AsVal_long_SS_long(objs[1], &address);
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqDevice_WriteMemory", 2, "int64_t");
        return nullptr;
    }
    int isNew = 0;
    // Uses a contiguous uint8 array as it is and makes a converted one for anything else, such as
    // a list. isNew records which happened: a new array is ours to release, an existing one is
    // only borrowed from the arguments. Each exit below depends on that flag.
    PyArrayObject *array = obj_to_array_contiguous_allow_conversion(objs[2], NPY_UBYTE, &isNew);
    // Both helpers set the Python exception themselves. An array of the wrong rank may already be
    // a new copy, so it is released first.
    if (!array || !require_dimensions(array, 1)) {
        if (array && isNew) Py_DECREF(array);
        return nullptr;
    }
    npy_intp size = PyArray_DIM(array, 0);
    // 2147483647 bytes still pass; one more is refused. The check makes the cast to int32_t in the
    // call below lossless.
    if (size > INT32_MAX) {
        // The count crosses as a 32-bit value: larger blocks would be cut short silently.
        if (isNew) Py_DECREF(array);
        PyErr_SetString(PyExc_OverflowError, "in method 'TqDevice_WriteMemory', argument 3 is larger than 2**31 - 1 bytes");
        return nullptr;
    }
    auto *dev = static_cast<TqDevice *>(p);
    auto *data = static_cast<const uint8_t *>(PyArray_DATA(array));
    TqResult result;
    try {
        // data points into the array, so the array may be released only after this call. Until
        // then the argument tuple or our own reference keeps it alive.
        result = Unlocked([&] { return dev->WriteMemory(address, data, static_cast<int32_t>(size)); });
    } catch (...) {
        if (isNew) Py_DECREF(array);
        return TranslateException();
    }
    // When a callback raised, no result object is built, because a value must not be returned with
    // an exception pending. Either way the temporary array is released next.
    PyObject *out = DirectorFailed() ? nullptr : NewResult(result);
    if (isNew) Py_DECREF(array);
    return out;
}
struct TqDevice_WriteMemory : Fn
{
    KELO_FN(TqDevice_WriteMemory, METH_VARARGS,
            "Writes device memory.\n\n:type aAddress: int\n:param aAddress: Device address.\n:type aData: "
            "numpy.ndarray\n:param aData: The bytes to write (one dimension).\n:rtype: TqResult");
    static constexpr PyCFunction raw = &WriteMemoryRaw;
};

// Passes channel 0 explicitly. A default argument is not part of a function's type and is lost
// once the address of the function is taken, so the short form needs a function of its own.
TqResult StreamEnableDefault(Self<TqDevice> aDevice) { return aDevice->StreamEnable(0); }
TqResult StreamDisableDefault(Self<TqDevice> aDevice) { return aDevice->StreamDisable(0); }
struct StreamEnable_Channel : Fn
{
    KELO_FN(TqDevice_StreamEnable, METH_VARARGS, nullptr);
    static constexpr auto op = &TqDevice::StreamEnable;
};
// Takes the device alone, while StreamEnable_Channel also wants a number; the argument count
// therefore settles which of the two fits.
struct StreamEnable_Default : Fn
{
    KELO_FN(TqDevice_StreamEnable, METH_VARARGS, nullptr);
    static constexpr auto op = &StreamEnableDefault;
};
struct TqDevice_StreamEnable : Dispatch
{
    KELO_FN(TqDevice_StreamEnable, METH_VARARGS,
            "Enables streaming on a channel.\n\n:type aChannel: int\n:param aChannel: The stream channel, 0 when "
            "omitted.\n:rtype: TqResult");
    using candidates = Candidates<StreamEnable_Default, StreamEnable_Channel>;
    static constexpr const char *prototypes = "    TqDevice::StreamEnable(uint32_t)\n"
                                              "    TqDevice::StreamEnable()\n";
};
struct StreamDisable_Channel : Fn
{
    KELO_FN(TqDevice_StreamDisable, METH_VARARGS, nullptr);
    static constexpr auto op = &TqDevice::StreamDisable;
};
struct StreamDisable_Default : Fn
{
    KELO_FN(TqDevice_StreamDisable, METH_VARARGS, nullptr);
    static constexpr auto op = &StreamDisableDefault;
};
// Built like TqDevice_StreamEnable. Keep the default channel the same in both, so that an enable
// and a disable without arguments act on the same stream.
struct TqDevice_StreamDisable : Dispatch
{
    KELO_FN(TqDevice_StreamDisable, METH_VARARGS,
            "Disables streaming on a channel.\n\n:type aChannel: int\n:param aChannel: The stream channel, 0 when "
            "omitted.\n:rtype: TqResult");
    using candidates = Candidates<StreamDisable_Default, StreamDisable_Channel>;
    static constexpr const char *prototypes = "    TqDevice::StreamDisable(uint32_t)\n"
                                              "    TqDevice::StreamDisable()\n";
};

KELO_OP(TqDevice_GetHeartbeatThreadPriority, METH_O, &TqDevice::GetHeartbeatThreadPriority,
        "Returns the priority of the heartbeat thread.\n\n:rtype: int");
KELO_OP(TqDevice_SetHeartbeatThreadPriority, METH_VARARGS, &TqDevice::SetHeartbeatThreadPriority,
        "Sets the priority of the heartbeat thread.\n\n:type aPriority: int\n:param aPriority: 0 to 99.\n"
        ":rtype: TqResult");
KELO_OP(TqDevice_GetInterruptLinkThreadPriority, METH_O, &TqDevice::GetInterruptLinkThreadPriority,
        "Returns the priority of the interrupt-link thread.\n\n:rtype: int");
KELO_OP(TqDevice_SetInterruptLinkThreadPriority, METH_VARARGS, &TqDevice::SetInterruptLinkThreadPriority,
        "Sets the priority of the interrupt-link thread.\n\n:type aPriority: int\n:param aPriority: 0 to 99.\n"
        ":rtype: TqResult");
KELO_OP(TqDevice_GetInterruptQueueThreadPriority, METH_O, &TqDevice::GetInterruptQueueThreadPriority,
        "Returns the priority of the interrupt-queue thread.\n\n:rtype: int");
KELO_OP(TqDevice_SetInterruptQueueThreadPriority, METH_VARARGS, &TqDevice::SetInterruptQueueThreadPriority,
        "Sets the priority of the interrupt-queue thread.\n\n:type aPriority: int\n:param aPriority: 0 to 99.\n"
        ":rtype: TqResult");
// A long wait stops early when the device is freed meanwhile (by another thread, which waits for
// this call to return).
TqResult WaitIdle(Watched<TqDevice> aDevice, uint32_t aTimeout)
{
    return WaitInSlices(aDevice, aTimeout, [&](uint32_t aSlice) { return aDevice->WaitForMessagingChannelIdle(aSlice); });
}
KELO_OP(TqDevice_WaitForMessagingChannelIdle, METH_VARARGS, &WaitIdle,
        "Waits until every queued event has been handed to the sinks.\n\n:type aTimeout: int\n:param aTimeout: "
        "Milliseconds.\n:rtype: TqResult\n:return: TQ_OK, or TQ_TIMEOUT.");
// The SDK receives the bare address of the sink. Dropping the last Python reference to a
// registered sink would leave the device calling a destroyed object, so unregister first.
KELO_OP(TqDevice_RegisterEventSink, METH_VARARGS, &TqDevice::RegisterEventSink,
        "Registers a sink for the device's notifications; it must stay alive until it is unregistered.\n\n"
        ":type aEventSink: TqDeviceEventSink\n:rtype: TqResult");
KELO_OP(TqDevice_UnregisterEventSink, METH_VARARGS, &TqDevice::UnregisterEventSink,
        "Unregisters a sink.\n\n:type aEventSink: TqDeviceEventSink\n:rtype: TqResult");
KELO_OP(TqDevice_DumpGenICamXML, METH_VARARGS, &TqDevice::DumpGenICamXML,
        "Writes the device's GenICam XML file.\n\n:type aFileName: TqString\n:param aFileName: Path of the file "
        "(its folder must exist).\n:rtype: TqResult");

// The identifier is an output of the SDK call and needs the tuple form, which KELO_OP cannot set.
struct TqDevice_GetUniqueID : Fn
{
    KELO_FN(TqDevice_GetUniqueID, METH_O,
            "Returns an identifier of the connected device.\n\n:rtype: tuple\n:return: The TqResult and the ID "
            "(None when the result is not OK).");
    static constexpr auto op = &TqDevice::GetUniqueID;
    static constexpr Form form = Form::Tuple;
};
struct TqDevice_GetDefaultGenICamXMLFilename : Fn
{
    KELO_FN(TqDevice_GetDefaultGenICamXMLFilename, METH_O,
            "Returns the file name of the device's GenICam XML.\n\n:rtype: tuple\n:return: The TqResult and the "
            "name (None when the result is not OK).");
    static constexpr auto op = &TqDevice::GetDefaultGenICamXMLFilename;
    static constexpr Form form = Form::Tuple;
};

// Not the way to release what CreateAndConnect returned: those wrappers are borrowed, and
// TqDevice_Free hands such a device back to the SDK.
struct delete_TqDevice : Dtor<TqDevice>
{
    KELO_FN(delete_TqDevice, METH_O, "Destroys a device.");
};

// ---- TqDeviceU3V ----------------------------------------------------------------------------

struct new_TqDeviceU3V : Ctor
{
    KELO_FN(new_TqDeviceU3V, METH_NOARGS, "Creates an unconnected USB3 Vision device.\n\n:rtype: TqDeviceU3V");
    // The device is made by its constructor and not by the factory, so it ends through
    // delete_TqDeviceU3V. TqDevice_Free leaves such an owned wrapper as it is.
    static constexpr auto op = &Construct<TqDeviceU3V>;
};
struct delete_TqDeviceU3V : Dtor<TqDeviceU3V>
{
    KELO_FN(delete_TqDeviceU3V, METH_O, "Destroys a USB3 Vision device.");
};
// Instantiates the shared template with TqDeviceU3V, so the first argument must be a USB3 Vision
// device and the call goes to that class's own Connect.
struct U3VConnect_Info : Fn
{
    KELO_FN(TqDeviceU3V_Connect, METH_VARARGS, nullptr);
    static constexpr auto op = &ConnectInfo<TqDeviceU3V>;
};
struct U3VConnect_String : Fn
{
    KELO_FN(TqDeviceU3V_Connect, METH_VARARGS, nullptr);
    static constexpr auto op = &ConnectString<TqDeviceU3V>;
};
// The device information is tried first, although the doc string and the prototypes name the
// string form first. Those texts have no influence on the choice.
struct TqDeviceU3V_Connect : Dispatch
{
    KELO_FN(TqDeviceU3V_Connect, METH_VARARGS,
            "*Overload 1:*\nConnects to the USB3 Vision device named by its GUID, serial number or name.\n\n:type "
            "aInfo: TqString\n:rtype: TqResult\n\n|\n\n*Overload 2:*\nConnects to a USB3 Vision device found by "
            "discovery.\n\n:type aDeviceInfo: TqDeviceInfo\n:rtype: TqResult");
    using candidates = Candidates<U3VConnect_Info, U3VConnect_String>;
    static constexpr const char *prototypes = "    TqDeviceU3V::Connect(TqString const &)\n"
                                              "    TqDeviceU3V::Connect(TqDeviceInfo const *)\n";
};
// An empty string is the only sign of a missing connection, as no TqResult comes with it.
KELO_OP(TqDeviceU3V_GetGUID, METH_O, &TqDeviceU3V::GetGUID,
        "Returns the connected device's GUID.\n\n:rtype: TqString\n:return: The GUID; empty when not connected.");

} // namespace

// Lists the public names only. Structs such as Connect_Info or StreamEnable_Default are left out,
// since their dispatchers call them. A function defined above but not entered here would not be
// part of this table.
KELO_TABLE(kelo::kAreaDevice + 10, TqDevice_CreateAndConnect, TqDevice_Free, TqDevice_Connect, TqDevice_Disconnect,
           TqDevice_IsConnected, TqDevice_IsDravonPowered, TqDevice_GetType, TqDevice_GetPayloadSize,
           TqDevice_GetParameters, TqDevice_GetCommunicationParameters, TqDevice_ReadMemory, TqDevice_WriteMemory,
           TqDevice_StreamEnable, TqDevice_StreamDisable, TqDevice_GetHeartbeatThreadPriority,
           TqDevice_SetHeartbeatThreadPriority, TqDevice_GetInterruptLinkThreadPriority,
           TqDevice_SetInterruptLinkThreadPriority, TqDevice_GetInterruptQueueThreadPriority,
           TqDevice_SetInterruptQueueThreadPriority, TqDevice_WaitForMessagingChannelIdle,
           TqDevice_RegisterEventSink, TqDevice_UnregisterEventSink, TqDevice_DumpGenICamXML, TqDevice_GetUniqueID,
           TqDevice_GetDefaultGenICamXMLFilename, delete_TqDevice, new_TqDeviceU3V, delete_TqDeviceU3V,
           TqDeviceU3V_Connect, TqDeviceU3V_GetGUID);
