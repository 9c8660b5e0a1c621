// TqDeviceSerialPort: a device's serial port opened through a device adapter; bytes cross as
// numpy uint8 arrays.
#include "runtime/Binding.h"
#include "runtime/Numpy.h"

#include "TqDeviceAdapter.h"
#include "TqDeviceSerialPort.h"

#include <cstdint>

namespace
{
namespace kb = kelo::bind;
using kb::Out;
using kb::Self;
using Keep = Out<uint32_t, kb::OnFail::Keep>;

// The bytes to write: a one-dimensional uint8 array (converted, copying when needed).
struct SerialBytes
{
    // Points straight into the numpy array's memory and owns nothing. It is valid while the Holder
    // that produced it is alive, so the write must not keep the pointer beyond the call.
    const uint8_t *data;
    uint32_t size;
};
} // namespace

// Teaches the binding layer to take a SerialBytes argument. Convert has to succeed before Get is
// called, since Get reads the array without a null check. The specialization must stand ahead of
// the wrappers, because the signature of Write below makes use of it.
template <>
struct kelo::bind::Param<SerialBytes>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "uint8_t const *"; }
    // Accepts whatever object comes in. The real test is in Convert, which can say what is wrong
    // with the argument by raising a Python error.
    static int Check(PyObject *) { return 1; }
    struct Holder
    {
        PyArrayObject *array = nullptr;
        // Tells a new array made by the conversion (1) from the caller's own array used in place
        // (0). The destructor drops a reference in the first case alone; in the second the
        // reference is borrowed, and dropping it would free the caller's array too early.
        int isNew = 0;
        ~Holder()
        {
            if (isNew && array)
                Py_DECREF(array);
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            // A contiguous uint8 array is used as it is. A list such as [1, 2, 3] becomes a new
            // three-byte array and sets isNew to 1.
            array = obj_to_array_contiguous_allow_conversion(aObject, NPY_UBYTE, &isNew);
            // Needs no clean-up on failure: if a copy was made and has the wrong number of
            // dimensions, the destructor still releases it.
            if (!array || !require_dimensions(array, 1))
                return -1;
            // The comparison is made in 64 bits, before the count is narrowed in Get. Narrowed
            // unchecked, a block of 4294967297 bytes would turn into a size of 1.
            if (static_cast<uint64_t>(PyArray_DIM(array, 0)) > UINT32_MAX)
            {
                // The count crosses as 32 bits: a longer block would be cut short silently.
                PyErr_Format(PyExc_OverflowError, "in method '%s', argument %d is longer than 2**32 - 1 bytes",
                             aInfo.fname, aInfo.argnum);
                return -1;
            }
            return 0;
        }
        SerialBytes Get()
        {
            return SerialBytes{static_cast<const uint8_t *>(PyArray_DATA(array)),
                               static_cast<uint32_t>(PyArray_DIM(array, 0))};
        }
    };
};

namespace
{
struct new_TqDeviceSerialPort : kb::Ctor
{
    KELO_FN(new_TqDeviceSerialPort, METH_NOARGS, "Creates a closed serial port.\n\n:rtype: TqDeviceSerialPort");
    static constexpr auto op = &kb::Construct<TqDeviceSerialPort>;
};

struct delete_TqDeviceSerialPort : kb::Dtor<TqDeviceSerialPort>
{
    KELO_FN(delete_TqDeviceSerialPort, METH_O, "Closes and destroys the serial port.");
};

// Declares one wrapper struct whose name is NAME behind the class prefix, so Close gives
// TqDeviceSerialPort_Close. OP may be a member function of the port or one of the free functions
// below. The prefix keeps a struct from clashing with a free function such as Write.
#define KELO_SERIAL_OP(NAME, FLAGS, OP, DOC)                                                                         \
    struct TqDeviceSerialPort_##NAME : kb::Fn                                                                        \
    {                                                                                                                \
        KELO_FN(TqDeviceSerialPort_##NAME, FLAGS, DOC);                                                              \
        static constexpr auto op = OP;                                                                               \
    }

// Splits the single Python argument into the pointer and size that the port expects. The count is
// a Keep output, so it is handed back beside the result even when the write did not succeed.
TqResult Write(Self<TqDeviceSerialPort> aPort, SerialBytes aData, Keep aWritten)
{
    return aPort->Write(aData.data, aData.size, *aWritten);
}
// The order of the two outputs is the order in the Python list: bytes sent first, then the total.
TqResult GetWriteProgress(Self<TqDeviceSerialPort> aPort, Keep aWritten, Keep aTotal)
{
    return aPort->GetWriteProgress(*aWritten, *aTotal);
}
TqResult GetRxBytesReady(Self<TqDeviceSerialPort> aPort, Keep aBytes)
{
    return aPort->GetRxBytesReady(*aBytes);
}
TqResult GetRxBufferSize(Self<TqDeviceSerialPort> aPort, Keep aSize)
{
    return aPort->GetRxBufferSize(*aSize);
}
// Asks the class, not a port object, so a script can test for a port before it creates or opens
// one.
bool IsSupported(ITqDeviceAdapter *aAdapter, TqDeviceSerial aPort)
{
    return TqDeviceSerialPort::IsSupported(aAdapter, aPort);
}
TqResult RegisterEchoSink(TqDeviceSerialPortEchoSink *aSink)
{
    return TqDeviceSerialPort::RegisterEchoSink(aSink);
}
TqResult UnregisterEchoSink(TqDeviceSerialPortEchoSink *aSink)
{
    return TqDeviceSerialPort::UnregisterEchoSink(aSink);
}

// Read(size, timeout) -> [TqResult, array of size bytes, bytes read]. The array is zero-filled,
// so that bytes past those read never show stale memory; a size outside 0 .. 2**32 - 1 is
// refused before anything is allocated.
PyObject *ReadRaw(PyObject *, PyObject *aArgs)
{
    const char *name = "TqDeviceSerialPort_Read";
    PyObject *objs[3];
    // Exactly three objects are required: the port, the size and the time-out. The references
    // placed in objs are borrowed and need no release.
    if (!SWIG_Python_UnpackTuple(aArgs, name, 3, 3, objs))
        return nullptr;
    void *p = nullptr;
    int r = SWIG_ConvertPtr(objs[0], &p, kelo::Type(kelo::ty::p_TqDeviceSerialPort), 0);
    // None converts successfully to a null pointer, so the pointer is tested as well and None is
    // reported as a type error.
    if (!SWIG_IsOK(r) || !p)
    {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, name, 1, "TqDeviceSerialPort *");
        return nullptr;
    }
    // Refuses floats and numpy integer scalars, which are not Python ints, before any conversion
    // is tried.
    if (!PyLong_Check(objs[1]))
    {
        PyErr_Format(PyExc_TypeError, "Int dimension expected.  '%s' given.", pytype_string(objs[1]));
        return nullptr;
    }
    unsigned long long size = 0;
    r = SWIG_AsVal_unsigned_SS_long_SS_long(objs[1], &size);
    // A negative size fails the conversion and ends in the same overflow error as one that is too
    // large. 4294967295 passes, 4294967296 does not.
    if (!SWIG_IsOK(r) || size > UINT32_MAX)
    {
        kelo::SetArgError(SWIG_OverflowError, name, 3, "uint32_t");
        return nullptr;
    }
    unsigned long long timeout = 0;
    r = SWIG_AsVal_unsigned_SS_long_SS_long(objs[2], &timeout);
    if (!SWIG_IsOK(r) || timeout > UINT32_MAX)
    {
        // The argument numbers follow the C++ parameter list with the port as 1: data 2, size 3,
        // count 4, time-out 5. They are not the positions in the Python call.
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_OverflowError : r, name, 5, "uint32_t");
        return nullptr;
    }
    npy_intp n = static_cast<npy_intp>(size);
    // Allocated before the interpreter lock is given up, because creating an array needs that
    // lock. A size of 0 gives an empty array and the read still takes place.
    PyObject *array = PyArray_ZEROS(1, &n, NPY_UBYTE, 0);
    if (!array)
        return nullptr;
    auto *port = static_cast<TqDeviceSerialPort *>(p);
    auto *data = static_cast<uint8_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array)));
    // Starts at 0 so that the returned count is defined even if the read fails without setting it.
    uint32_t got = 0;
    TqResult result;
    try
    {
        // The read may wait for the whole time-out, so other Python threads run meanwhile. The
        // lambda works on plain C++ values and touches no Python object; the reference held in
        // array keeps the memory alive.
        result = kb::Unlocked(
            [&] { return port->Read(data, static_cast<uint32_t>(size), got, static_cast<uint32_t>(timeout)); });
    }
    catch (...)
    {
        // The array has not been handed to anyone yet, so it must be dropped here. The exception
        // is turned into a Python error because it must not travel through the interpreter's C
        // code.
        Py_DECREF(array);
        return kb::TranslateException();
    }
    if (kb::DirectorFailed())
    {
        Py_DECREF(array);
        return nullptr;
    }
    // AppendOutput takes over the references it is given, which is why array is not released after
    // this point. The list grows from the result to result and array, and then gains the count.
    PyObject *out = SWIG_Python_AppendOutput(kb::NewResult(result), array);
    if (!out)
        return nullptr;
    return SWIG_Python_AppendOutput(out, PyLong_FromUnsignedLong(got));
}
struct TqDeviceSerialPort_Read : kb::Fn
{
    KELO_FN(TqDeviceSerialPort_Read, METH_VARARGS,
            "Reads received bytes, waiting for them up to the time-out.\n\n:type aSize: int\n:param aSize: Bytes "
            "wanted.\n:type aTimeout: int\n:param aTimeout: Milliseconds (default 0).\n:rtype: list\n:return: The "
            "TqResult, a uint8 array of aSize bytes (the first ones received) and the count read.");
    // Supplies a finished Python function instead of an op. Read needs this because its size
    // argument also decides how large an output array to allocate.
    static constexpr PyCFunction raw = &ReadRaw;
};

KELO_SERIAL_OP(Open, METH_VARARGS, &TqDeviceSerialPort::Open,
               "Opens a port of the adapter's device.\n\n:type aDeviceAdapter: TqDeviceAdapter\n:type aPort: int\n"
               ":param aPort: TqDeviceSerial0, TqDeviceSerial1, TqDeviceSerialBulk0, ...\n:rtype: TqResult\n"
               ":return: TQ_OK, TQ_NOT_SUPPORTED or TQ_NOT_CONNECTED.");
KELO_SERIAL_OP(Close, METH_O, &TqDeviceSerialPort::Close,
               "Closes the port.\n\n:rtype: TqResult\n:return: TQ_OK, or TQ_NOT_CONNECTED when it was not open.");
KELO_SERIAL_OP(IsOpened, METH_O, &TqDeviceSerialPort::IsOpened, "True while the port is open.\n\n:rtype: bool");
// &Write names the free function above, which unpacks the byte array, not the member function of
// the port.
KELO_SERIAL_OP(Write, METH_VARARGS, &Write,
               "Sends bytes.\n\n:type aBuffer: numpy.ndarray\n:param aBuffer: uint8, one dimension.\n:rtype: list\n"
               ":return: The TqResult and the count sent.");
KELO_SERIAL_OP(GetWriteProgress, METH_O, &GetWriteProgress,
               "Progress of the current or last write.\n\n:rtype: list\n:return: The TqResult, bytes sent, bytes "
               "in all.");
KELO_SERIAL_OP(NotifyReadComplete, METH_O, &TqDeviceSerialPort::NotifyReadComplete,
               "Tells the echo sinks that a read is complete.\n\n:rtype: TqResult");
KELO_SERIAL_OP(FlushRxBuffer, METH_O, &TqDeviceSerialPort::FlushRxBuffer,
               "Drops every received byte.\n\n:rtype: TqResult");
KELO_SERIAL_OP(GetRxBytesReady, METH_O, &GetRxBytesReady,
               "Bytes received and not yet read.\n\n:rtype: list\n:return: The TqResult and the count.");
KELO_SERIAL_OP(GetRxBufferSize, METH_O, &GetRxBufferSize,
               "Capacity of the receive buffer.\n\n:rtype: list\n:return: The TqResult and the capacity in bytes.");
KELO_SERIAL_OP(SetRxBufferSize, METH_VARARGS, &TqDeviceSerialPort::SetRxBufferSize,
               "Sets the capacity of the receive buffer (default 65536 bytes).\n\n:type aSize: int\n:rtype: TqResult");
KELO_SERIAL_OP(IsSupported, METH_VARARGS, &IsSupported,
               "True when the adapter's device has this port.\n\n:type aDeviceAdapter: TqDeviceAdapter\n"
               ":type aPort: int\n:rtype: bool");
// The sink is the sole argument because registration goes through the class and not through a
// port. That is why METH_O fits here although there is no self.
KELO_SERIAL_OP(RegisterEchoSink, METH_O, &RegisterEchoSink,
               "Registers a process-wide observer of serial traffic.\n\n:type aSink: TqDeviceSerialPortEchoSink\n"
               ":rtype: TqResult\n:return: TQ_OK, or TQ_INVALID_PARAMETER for a null sink.");
KELO_SERIAL_OP(UnregisterEchoSink, METH_O, &UnregisterEchoSink,
               "Unregisters an observer of serial traffic.\n\n:type aSink: TqDeviceSerialPortEchoSink\n"
               ":rtype: TqResult");
KELO_SERIAL_OP(GetBytesSent, METH_O, &TqDeviceSerialPort::GetBytesSent, "Bytes sent since the last reset.\n\n:rtype: int");
KELO_SERIAL_OP(GetBytesReceived, METH_O, &TqDeviceSerialPort::GetBytesReceived,
               "Bytes received since the last reset.\n\n:rtype: int");
KELO_SERIAL_OP(ResetStatistics, METH_O, &TqDeviceSerialPort::ResetStatistics, "Resets the byte counters.");
#undef KELO_SERIAL_OP
} // namespace

// The structs live in the unnamed namespace but can be named here, since its members are visible
// in the rest of the file. A new wrapper has to be added to this list as well as declared above.
KELO_TABLE(kelo::kAreaDevice + 22, new_TqDeviceSerialPort, delete_TqDeviceSerialPort, TqDeviceSerialPort_Open,
           TqDeviceSerialPort_Close, TqDeviceSerialPort_IsOpened, TqDeviceSerialPort_Write,
           TqDeviceSerialPort_GetWriteProgress, TqDeviceSerialPort_Read, TqDeviceSerialPort_NotifyReadComplete,
           TqDeviceSerialPort_FlushRxBuffer, TqDeviceSerialPort_GetRxBytesReady, TqDeviceSerialPort_GetRxBufferSize,
           TqDeviceSerialPort_SetRxBufferSize, TqDeviceSerialPort_IsSupported, TqDeviceSerialPort_RegisterEchoSink,
           TqDeviceSerialPort_UnregisterEchoSink, TqDeviceSerialPort_GetBytesSent, TqDeviceSerialPort_GetBytesReceived,
           TqDeviceSerialPort_ResetStatistics);
