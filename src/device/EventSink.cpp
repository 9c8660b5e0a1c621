// TqDeviceEventSink and its director SwigDirector_TqDeviceEventSink: a Python subclass receives
// a device's link, event, GenICam event and command-link notifications.
#include "runtime/DirectorBinding.h"
#include "runtime/Numpy.h"
#include "buffers/Views.h"

#include "TqDevice.h"
#include "TqDeviceEventSink.h"
#include "TqGenParameter.h"

#include <cstring>

namespace
{
// A uint8 view of SDK memory for a callback: one dimension, no copy. When the memory lies in a
// memory block of the SDK (event data), the view holds the block, so that it stays valid if the
// sink keeps it; other memory (what a command-link access reads or writes, which may live on the
// caller's stack) is valid only during the call, and a sink could keep the array: it gets a copy.
// With no memory behind a non-zero length the array is numpy's own, zero-filled, so that nothing
// uninitialised is shown. A negative length has no array: None is passed.
PyObject *DataView(const void *aData, int64_t aLength)
{
    // Only the command-link operations, whose length is an int64_t, can bring a negative value
    // here; OnEvent widens a uint32_t, so its length stays at zero or above. None is counted up
    // because the caller receives a reference it owns, as on the other paths.
    if (aLength < 0)
    {
        Py_INCREF(Py_None);
        return Py_None;
    }
    npy_intp n = static_cast<npy_intp>(aLength);
    if (!aData)
        return PyArray_ZEROS(1, &n, NPY_UBYTE, 0);
    if (n > 0)
    {
        // Locate hands back the block with a reference. If the block covers all n bytes, the
        // reference goes on to the view; with n = 16 and mAvailable = 12 a view would run past the
        // block's end, so none is made and the reference is released.
        kelo::buffers::ViewSpec spec = kelo::buffers::Locate(aData, kelo::buffers::FlatShape(static_cast<uint64_t>(n)));
        if (spec.mBlock && spec.mAvailable >= static_cast<uint64_t>(n))
            return kelo::buffers::MakeView(spec);
        if (spec.mBlock)
            spec.mBlock->Release();
    }
    PyObject *copy = PyArray_SimpleNew(1, &n, NPY_UBYTE);
    if (copy && n > 0)
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(copy)), aData, static_cast<size_t>(n));
    return copy;
}
} // namespace

// The director: six operations, in slot order.
class SwigDirector_TqDeviceEventSink : public kelo::DirectorBase<TqDeviceEventSink, 6>
{
public:
    // swig_connect runs in the body, when DirectorBase has already been built with the Python
    // object; the destructor makes the matching swig_disconnect.
    explicit SwigDirector_TqDeviceEventSink(PyObject *aSelf) : DirectorBase(aSelf) { swig_connect(); }
    // The devices must be left in this body and not later: once it ends, virtual calls go to the
    // base class, and a notification arriving then would miss the overrides below.
    ~SwigDirector_TqDeviceEventSink() override
    {
        // Off every device first, waiting for calls in flight on other threads: one of them may
        // be waiting for the interpreter lock, so it is let go meanwhile when this thread has it.
        PyThreadState *saved = nullptr;
        // The destructor may run without the interpreter lock, or after Python has shut down. The
        // lock state is asked for only once Python is known to be initialised, and saved stays
        // null when there is nothing to give back.
        if (Py_IsInitialized() && PyGILState_Check())
            saved = PyEval_SaveThread();
        StopReceiving();
        if (saved)
            PyEval_RestoreThread(saved);
        // Comes last, so that calls finishing inside StopReceiving still find the director
        // connected to its Python object.
        swig_disconnect();
    }

    void OnLinkDisconnected(TqDevice *aDevice) override
    {
        // The six overrides share one pattern: open the call with its slot number, add the
        // arguments in order, invoke. The call object has to come first, because the arguments are
        // Python objects and nothing else here takes the interpreter lock. Slots run from 0 to 5,
        // which fits the 6 given to DirectorBase.
        kelo::DirectorCall call(this, 0, "TqDeviceEventSink", "OnLinkDisconnected");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Invoke();
    }

    void OnLinkReconnected(TqDevice *aDevice) override
    {
        kelo::DirectorCall call(this, 1, "TqDeviceEventSink", "OnLinkReconnected");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Invoke();
    }

    void OnEvent(TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID, uint64_t aTimestamp,
                 const void *aData, uint32_t aDataLength) override
    {
        kelo::DirectorCall call(this, 2, "TqDeviceEventSink", "OnEvent");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Arg(PyLong_FromUnsignedLong(aEventID));
        call.Arg(PyLong_FromUnsignedLong(aChannel));
        // Block ID and timestamp are 64-bit, and unsigned long has 32 bits on Windows, so they
        // need the long long conversion; the two 16-bit values above fit either way.
        call.Arg(PyLong_FromUnsignedLongLong(aBlockID));
        call.Arg(PyLong_FromUnsignedLongLong(aTimestamp));
        call.Arg(DataView(aData, aDataLength));
        call.Invoke();
    }

    void OnEventGenICam(TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel, uint64_t aBlockID,
                        uint64_t aTimestamp, TqGenParameterList *aData) override
    {
        kelo::DirectorCall call(this, 3, "TqDeviceEventSink", "OnEventGenICam");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Arg(PyLong_FromUnsignedLong(aEventID));
        call.Arg(PyLong_FromUnsignedLong(aChannel));
        call.Arg(PyLong_FromUnsignedLongLong(aBlockID));
        call.Arg(PyLong_FromUnsignedLongLong(aTimestamp));
        call.Arg(kelo::DirectorArg(aData));
        call.Invoke();
    }

    void OnCmdLinkRead(const void *aBuffer, int64_t aAddress, int64_t aLength) override
    {
        kelo::DirectorCall call(this, 4, "TqDeviceEventSink", "OnCmdLinkRead");
        // The override receives one tuple, not two arguments. The length is not sent by itself,
        // since the array carries it.
        call.Arg(CmdLinkArg(aBuffer, aAddress, aLength));
        call.Invoke();
    }

    void OnCmdLinkWrite(const void *aBuffer, int64_t aAddress, int64_t aLength) override
    {
        kelo::DirectorCall call(this, 5, "TqDeviceEventSink", "OnCmdLinkWrite");
        call.Arg(CmdLinkArg(aBuffer, aAddress, aLength));
        call.Invoke();
    }

private:
    // The one argument of the command-link operations: (data, address).
    static PyObject *CmdLinkArg(const void *aBuffer, int64_t aAddress, int64_t aLength)
    {
        // Each object made here is owned until the tuple takes it, so every failure path releases
        // what was built before it and returns null with the Python error still set.
        PyObject *data = DataView(aBuffer, aLength);
        if (!data)
            return nullptr;
        PyObject *address = PyLong_FromLongLong(aAddress);
        if (!address)
        {
            Py_DECREF(data);
            return nullptr;
        }
        PyObject *pair = PyTuple_New(2);
        if (!pair)
        {
            Py_DECREF(data);
            Py_DECREF(address);
            return nullptr;
        }
        // PyTuple_SET_ITEM takes over the references, so neither object is released afterwards.
        // The order, data then address, is the one Param<CmdLinkData> reads back, so an override
        // can pass a received (array, address) tuple on to the default body.
        PyTuple_SET_ITEM(pair, 0, data);
        PyTuple_SET_ITEM(pair, 1, address);
        return pair;
    }
};

namespace
{
namespace kb = kelo::bind;
using kb::DirSelf;

// OnEvent's data: a one-dimensional uint8 array (converted, copying when needed).
struct EventData
{
    const void *data;
    uint32_t size;
};

// The tuple argument of the command-link upcalls: (array, address).
struct CmdLinkData
{
    const void *data;
    int64_t address;
    int32_t length;
};
} // namespace

// Check accepts any object, so a wrong argument is refused by Convert with its own message.
// Convert stores the array in the Holder, and Get then lends its memory to the call, so the
// pointer is valid while the Holder lives.
template <>
struct kelo::bind::Param<EventData>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "void const *"; }
    static int Check(PyObject *) { return 1; }
    struct Holder
    {
        PyArrayObject *array = nullptr;
        // Set to 1 when the conversion had to make an array: a list [1, 2, 3] gives a new one
        // owned here, while a contiguous uint8 array is used as it is. Releasing that second kind
        // would drop a reference that was never taken.
        int isNew = 0;
        ~Holder()
        {
            if (isNew && array)
                Py_DECREF(array);
        }
        int Convert(PyObject *aObject, const ArgInfo &)
        {
            // The memory must be contiguous because the SDK sees just a pointer and a size: a
            // slice such as a[::2] over 10 bytes is first copied into 5 adjacent ones. If the
            // dimension check fails after such a copy, the destructor still releases it.
            array = obj_to_array_contiguous_allow_conversion(aObject, NPY_UBYTE, &isNew);
            if (!array || !require_dimensions(array, 1))
                return -1;
            return 0;
        }
        EventData Get()
        {
            return EventData{PyArray_DATA(array), static_cast<uint32_t>(PyArray_DIM(array, 0))};
        }
    };
};

template <>
struct kelo::bind::Param<CmdLinkData>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "void const *"; }
    static int Check(PyObject *) { return 1; }
    struct Holder
    {
        PyArrayObject *array = nullptr;
        int isNew = 0;
        long long address = 0;
        ~Holder()
        {
            if (isNew && array)
                Py_DECREF(array);
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            if (!PyTuple_Check(aObject))
                return Fail(aInfo, "requires tuple argument");
            // This must come before PyTuple_GET_ITEM, which checks no bounds. Elements beyond the
            // second are ignored.
            if (PyTuple_GET_SIZE(aObject) < 2)
                return Fail(aInfo, "requires a tuple with two elements as an argument");
            PyObject *item0 = PyTuple_GET_ITEM(aObject, 0);
            PyObject *item1 = PyTuple_GET_ITEM(aObject, 1);
            if (!PyLong_Check(item1))
                return Fail(aInfo, "requires an integer as the second tuple element");
            int overflow = 0;
            address = PyLong_AsLongLongAndOverflow(item1, &overflow);
            // -1 is both a valid value and the error return, so it counts as a failure only with
            // an error pending. A value such as 2**63 does not fit and is reported through
            // overflow.
            if (overflow || (address == -1 && PyErr_Occurred()))
            {
                PyErr_Clear();
                return Fail(aInfo, "requires an integer as the second tuple element");
            }
            // The array is converted last, so an earlier refusal leaves it null and gives the
            // destructor nothing to release.
            array = obj_to_array_contiguous_allow_conversion(item0, NPY_UBYTE, &isNew);
            if (!array || PyArray_NDIM(array) < 1)
            {
                PyErr_Clear();
                return Fail(aInfo, "requires a numpy array as the first tuple element");
            }
            return 0;
        }
        CmdLinkData Get()
        {
            return CmdLinkData{PyArray_DATA(array), address, static_cast<int32_t>(PyArray_DIM(array, 0))};
        }

    private:
        static int Fail(const ArgInfo &aInfo, const char *aWhat)
        {
            PyErr_Format(PyExc_TypeError, "Error: %s %s", aInfo.fname, aWhat);
            return -1;
        }
    };
};

namespace
{
using SinkFns = kb::DirectorFns<TqDeviceEventSink, SwigDirector_TqDeviceEventSink, kb::NoneGives::PlainSink>;
KELO_DIRECTOR_FNS(TqDeviceEventSink, SinkFns,
                  "Creates a device event sink; subclass it and override the notifications you need.\n\n"
                  ":rtype: TqDeviceEventSink",
                  "Destroys a device event sink.", "Hands the sink's ownership to the SDK side.");

// The upcall wrappers: on the sink's own Python object they run the SDK's default body,
// otherwise the virtual operation.
void LinkDisconnected(DirSelf<TqDeviceEventSink> aSink, TqDevice *aDevice)
{
    kelo::DirectorMethod([&] {
        // An upcall is a Python override calling its base. The qualified name switches off virtual
        // dispatch; a virtual call would reach the director, which would call the same Python
        // override again, without end. In the other case the call stays virtual, so that an
        // override runs.
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnLinkDisconnected(aDevice);
        else
            aSink->OnLinkDisconnected(aDevice);
    });
}
struct TqDeviceEventSink_OnLinkDisconnected : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnLinkDisconnected, METH_VARARGS,
            "Called on the device's heartbeat thread when the device stops answering.\n\n"
            ":type aDevice: TqDevice\n:param aDevice: The device.");
    static constexpr auto op = &LinkDisconnected;
    // The interpreter lock stays held across op, whose virtual branch can lead straight back into
    // Python code on this thread.
    static constexpr bool keep_gil = true;
};

void LinkReconnected(DirSelf<TqDeviceEventSink> aSink, TqDevice *aDevice)
{
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnLinkReconnected(aDevice);
        else
            aSink->OnLinkReconnected(aDevice);
    });
}
struct TqDeviceEventSink_OnLinkReconnected : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnLinkReconnected, METH_VARARGS,
            "No longer used: never called.\n\n:type aDevice: TqDevice\n:param aDevice: The device.");
    static constexpr auto op = &LinkReconnected;
    static constexpr bool keep_gil = true;
};

void Event(DirSelf<TqDeviceEventSink> aSink, TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel,
           uint64_t aBlockID, uint64_t aTimestamp, EventData aData)
{
    // The data pointer leads into the array kept by the argument's Holder, so the memory is lent
    // for this call and no longer.
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnEvent(aDevice, aEventID, aChannel, aBlockID, aTimestamp, aData.data,
                                              aData.size);
        else
            aSink->OnEvent(aDevice, aEventID, aChannel, aBlockID, aTimestamp, aData.data, aData.size);
    });
}
struct TqDeviceEventSink_OnEvent : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnEvent, METH_VARARGS,
            "Called for each event of the messaging channel, before the GenICam layer sees it.\n\n"
            ":type aDevice: TqDevice\n:type aEventID: int\n:type aChannel: int\n:type aBlockID: int\n"
            ":type aTimestamp: int\n:type aData: numpy.ndarray\n:param aData: The event's data (uint8, valid "
            "only during the call).");
    static constexpr auto op = &Event;
    static constexpr bool keep_gil = true;
};

void EventGenICam(DirSelf<TqDeviceEventSink> aSink, TqDevice *aDevice, uint16_t aEventID, uint16_t aChannel,
                  uint64_t aBlockID, uint64_t aTimestamp, TqGenParameterList *aList)
{
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnEventGenICam(aDevice, aEventID, aChannel, aBlockID, aTimestamp, aList);
        else
            aSink->OnEventGenICam(aDevice, aEventID, aChannel, aBlockID, aTimestamp, aList);
    });
}
struct TqDeviceEventSink_OnEventGenICam : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnEventGenICam, METH_VARARGS,
            "Called for each event of the messaging channel with the features it updated.\n\n"
            ":type aDevice: TqDevice\n:type aEventID: int\n:type aChannel: int\n:type aBlockID: int\n"
            ":type aTimestamp: int\n:type aData: TqGenParameterList\n:param aData: The updated features, or None.");
    static constexpr auto op = &EventGenICam;
    static constexpr bool keep_gil = true;
};

void CmdLinkRead(DirSelf<TqDeviceEventSink> aSink, CmdLinkData aData)
{
    // The tuple is already split up by Param<CmdLinkData>: the SDK operation gets pointer, address
    // and length as separate values, and the int32_t length widens to int64_t.
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnCmdLinkRead(aData.data, aData.address, aData.length);
        else
            aSink->OnCmdLinkRead(aData.data, aData.address, aData.length);
    });
}
struct TqDeviceEventSink_OnCmdLinkRead : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnCmdLinkRead, METH_VARARGS,
            "Called after each successful read on the command link.\n\n:type aData: tuple\n"
            ":param aData: (uint8 array of the bytes read, address).");
    static constexpr auto op = &CmdLinkRead;
    static constexpr bool keep_gil = true;
};

void CmdLinkWrite(DirSelf<TqDeviceEventSink> aSink, CmdLinkData aData)
{
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->TqDeviceEventSink::OnCmdLinkWrite(aData.data, aData.address, aData.length);
        else
            aSink->OnCmdLinkWrite(aData.data, aData.address, aData.length);
    });
}
struct TqDeviceEventSink_OnCmdLinkWrite : kb::Fn
{
    KELO_FN(TqDeviceEventSink_OnCmdLinkWrite, METH_VARARGS,
            "Called after each successful write on the command link.\n\n:type aData: tuple\n"
            ":param aData: (uint8 array of the bytes written, address).");
    static constexpr auto op = &CmdLinkWrite;
    static constexpr bool keep_gil = true;
};
} // namespace

// Publishes the sink's entries under kAreaDevice + 20, apart from the device information table at
// + 2. The new_, delete_ and disown_ names come from KELO_DIRECTOR_FNS, the others from the
// structs above; a wrapper added there has to be listed here as well.
KELO_TABLE(kelo::kAreaDevice + 20, new_TqDeviceEventSink, delete_TqDeviceEventSink,
           TqDeviceEventSink_OnLinkDisconnected, TqDeviceEventSink_OnLinkReconnected, TqDeviceEventSink_OnEvent,
           TqDeviceEventSink_OnEventGenICam, TqDeviceEventSink_OnCmdLinkRead, TqDeviceEventSink_OnCmdLinkWrite,
           disown_TqDeviceEventSink);
