// The software device's register model: register descriptions, registers, the register map,
// the register factory used while the device starts, and the user-set store.
#include "softdevice/Common.h"

#include "runtime/Numpy.h"

#include "ITqRegister.h"

namespace
{
using namespace kelo::bind;

// ---- ITqRegisterInfo ---------------------------------------------------------------------------

struct ITqRegisterInfo_GetName : Fn
{
    // METH_O suits operations whose only argument is the object itself. Operations with further
    // arguments, and each Dispatch struct, use METH_VARARGS. The flag must agree with the member
    // behind op: giving GetName a parameter would also mean changing the flag.
    KELO_FN(ITqRegisterInfo_GetName, METH_O, "The register's name, for logs and user interfaces.");
    // The type of op is deduced from the member, so parameters and return type are stated only in
    // the class. This works while the member has one signature; an overloaded one needs a cast to
    // pick the version meant.
    static constexpr auto op = &ITqRegisterInfo::GetName;
};
struct ITqRegisterInfo_GetAddress : Fn
{
    KELO_FN(ITqRegisterInfo_GetAddress, METH_O, "The register's address.");
    static constexpr auto op = &ITqRegisterInfo::GetAddress;
};
struct ITqRegisterInfo_GetLength : Fn
{
    KELO_FN(ITqRegisterInfo_GetLength, METH_O, "The register's length in bytes.");
    static constexpr auto op = &ITqRegisterInfo::GetLength;
};
struct ContextForm : Fn
{
    // GetContext is overloaded, so its bare address would be ambiguous. The cast names the
    // signature and thereby selects the version callable on a non-const object.
    static constexpr auto op = static_cast<void *(ITqRegisterInfo::*)()>(&ITqRegisterInfo::GetContext);
};
struct ContextConstForm : Fn
{
    static constexpr auto op = static_cast<void *(ITqRegisterInfo::*)()>(&ITqRegisterInfo::GetContext);
};
struct ITqRegisterInfo_GetContext : Dispatch
{
    KELO_FN(ITqRegisterInfo_GetContext, METH_VARARGS,
            "The context given when the register was created, as a void * pointer object; None for none.");
    using candidates = Candidates<ContextForm, ContextConstForm>;
    static constexpr const char *prototypes = "    ITqRegisterInfo::GetContext() const\n"
                                              "    ITqRegisterInfo::GetContext()\n";
};
// The answer concerns access by the controller only. It does not mean that ITqRegister_Write will
// fail: writability is enforced for the controller, and the device's own code may update a
// register that the controller can only read.
struct ITqRegisterInfo_IsWritable : Fn
{
    KELO_FN(ITqRegisterInfo_IsWritable, METH_O, "True when the controller may write the register.");
    static constexpr auto op = &ITqRegisterInfo::IsWritable;
};
struct ITqRegisterInfo_IsReadable : Fn
{
    KELO_FN(ITqRegisterInfo_IsReadable, METH_O, "True when the controller may read the register.");
    static constexpr auto op = &ITqRegisterInfo::IsReadable;
};
// Separates registers made with AddByteArray from the 4- or 8-byte numeric ones made with
// AddRegister. Code that walks the map can use it to choose between ReadBytes or ReadString and
// the numeric reads.
struct ITqRegisterInfo_IsArrayOfBytes : Fn
{
    KELO_FN(ITqRegisterInfo_IsArrayOfBytes, METH_O, "True for a byte-array register.");
    static constexpr auto op = &ITqRegisterInfo::IsArrayOfBytes;
};
struct delete_ITqRegisterInfo : SdDtor<ITqRegisterInfo>
{
    KELO_FN(delete_ITqRegisterInfo, METH_O, nullptr);
};

// ---- ITqRegister ---------------------------------------------------------------------------------

constexpr const char *kReadBytesName = "ITqRegister_ReadBytes";
// The signatures are those of the C++ member, with the buffer as a parameter. Python callers pass
// no buffer: they give the length and optionally the offset, and the array is made for them.
constexpr const char *kReadBytesProtos = "    ITqRegister::ReadBytes(uint8_t *,uint32_t,uint32_t)\n"
                                         "    ITqRegister::ReadBytes(uint8_t *,uint32_t)\n";

// [TqResult, new uint8 array of the length]: the array is returned whatever the result.
PyObject *ReadBytes(PyObject *, PyObject *aArgs)
{
    // One slot each for the register, the length and the optional offset. They begin as null, and
    // the references are borrowed from the argument tuple, so none of them is released here.
    PyObject *objs[3] = {nullptr, nullptr, nullptr};
    // The minimum is 0 so that a call with too few arguments gets past the unpacking and ends in
    // the overload message below. On success the SWIG function returns the argument count plus
    // one, which keeps 0 free to mean failure.
    Py_ssize_t argc = SWIG_Python_UnpackTuple(aArgs, kReadBytesName, 0, 3, objs);
    // Shared exit for calls that match neither signature. SWIG's helper adds the text to a
    // TypeError that is already pending, such as one from unpacking too many arguments, and
    // otherwise raises a new one.
    auto overload = [] {
        SWIG_Python_RaiseOrModifyTypeError(OverloadText(kReadBytesName, kReadBytesProtos).c_str());
        return nullptr;
    };
    if (!argc) return overload();
    // Takes off the extra one: ReadBytes(reg, 16) unpacks as 3 and becomes 2, and ReadBytes(reg,
    // 16, 4) unpacks as 4 and becomes 3. An empty call becomes 0 and is turned away by the next
    // test.
    --argc;
    if (argc != 2 && argc != 3) return overload();
    void *self = nullptr;
    // Only tests whether the first argument is a register, hence the null destination. A wrong
    // type means that no signature fits, so the error lists the signatures instead of naming an
    // argument.
    if (SWIG_ConvertPtr(objs[0], nullptr, kelo::Type(kelo::ty::p_ITqRegister), 0) != SWIG_OK) return overload();
    // A bad offset also counts as a mismatch of signatures. The length is left out of this test on
    // purpose: a wrong length falls through to the more precise messages further down.
    if (argc == 3 && !SWIG_IsOK(IntTraits<uint32_t>::Read(objs[2], nullptr))) return overload();
    // Converts again, this time keeping the pointer. None passes the type test above, because SWIG
    // converts it to a null pointer, so the null check that follows is what keeps it from being
    // dereferenced.
    int r = SWIG_ConvertPtr(objs[0], &self, kelo::Type(kelo::ty::p_ITqRegister), 0);
    if (!SWIG_IsOK(r) || !self) {
        // For None the conversion itself succeeded and r holds no error code, so SWIG_TypeError is
        // put in its place. Other failures keep their own code.
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, kReadBytesName, 1, "ITqRegister *");
        return nullptr;
    }
    // Accepts int and its subclasses only. A float is refused, and so is a NumPy integer scalar
    // such as numpy.int64(16), which is not a subclass of int in Python 3; callers convert it with
    // int() first.
    if (!PyLong_Check(objs[1])) {
        PyErr_Format(PyExc_TypeError, "Int dimension expected.  '%s' given.", pytype_string(objs[1]));
        return nullptr;
    }
    // The length is a 32-bit count: anything outside is refused rather than wrapped around.
    uint32_t length = 0;
    r = IntTraits<uint32_t>::Read(objs[1], &length);
    if (!SWIG_IsOK(r)) {
        // The length is Python argument 2 but is reported as 3, because the numbering follows the
        // C++ signature: register 1, buffer 2, length 3, offset 4.
        kelo::SetArgError(r, kReadBytesName, 3, "uint32_t");
        return nullptr;
    }
    // Stays 0 when the caller gives no offset, so the two-argument call reads from the start of
    // the register.
    uint32_t offset = 0;
    if (argc == 3) {
        r = IntTraits<uint32_t>::Read(objs[2], &offset);
        if (!SWIG_IsOK(r)) {
            kelo::SetArgError(r, kReadBytesName, 4, "uint32_t");
            return nullptr;
        }
    }
    // NumPy dimensions are signed and as wide as a pointer, so on a 64-bit platform each 32-bit
    // length fits without turning negative. A length of 0 gives an empty array, and the register
    // is still asked.
    npy_intp dims[1] = {static_cast<npy_intp>(length)};
    // The array starts out zeroed because it is returned even when the read fails. The caller then
    // sees zeros in the places not written, never leftover memory.
    PyObject *array = PyArray_ZEROS(1, dims, NPY_UINT8, 0);
    if (!array) return nullptr;
    auto *reg = static_cast<ITqRegister *>(self);
    // The pointer stays valid for as long as this function holds its reference to the array. No
    // other code has seen the array yet, so nothing can resize or read it during the transfer.
    auto *data = static_cast<uint8_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array)));
    // The lambda touches plain C++ values only: the register, the raw buffer and two integers.
    // Keep Python objects out of it, since code run through Unlocked must not count on holding the
    // interpreter lock.
    TqResult result = Unlocked([&] { return reg->ReadBytes(data, length, offset); });
    // Has to be tested before the result is used. Returning null tells Python that an exception is
    // pending, so the result code is dropped and the array, still owned here, is released first.
    if (DirectorFailed()) {
        Py_DECREF(array);
        return nullptr;
    }
    PyObject *out = NewResult(result);
    // Building the result object can fail as well. The array has not been handed over at this
    // point, so it must be released on this path too.
    if (!out) {
        Py_DECREF(array);
        return nullptr;
    }
    // Joins the two into the list [result, array]. SWIG's helper takes over the array's reference,
    // so a Py_DECREF after this call would release it twice.
    return SWIG_Python_AppendOutput(out, array);
}
struct ITqRegister_ReadBytes : Fn
{
    KELO_FN(ITqRegister_ReadBytes, METH_VARARGS,
            "Reads bytes of the register from an offset into a new uint8 array.\n\n"
            ":rtype: [TqResult, numpy.ndarray]");
    // The operation supplies a complete Python function through raw instead of an op, as it has to
    // create the array, pass its memory as the buffer and return it next to the result.
    static constexpr PyCFunction raw = &ReadBytes;
};

// An integer without an offset is written at offset 0. The offset is stated explicitly, so this
// form and WriteIntAt reach the same member and cannot differ in anything else.
TqResult WriteInt(Self<ITqRegister> aReg, uint32_t aValue)
{
    return aReg->Write(aValue, 0u);
}
TqResult WriteIntAt(Self<ITqRegister> aReg, uint32_t aValue, uint32_t aOffset)
{
    return aReg->Write(aValue, aOffset);
}
// One Python argument supplies two C++ ones: SdBytes carries the data pointer and the byte count
// together. The length therefore always comes from the data, and the caller cannot state one that
// disagrees with it.
TqResult WriteBytes(Self<ITqRegister> aReg, SdBytes aData)
{
    return aReg->Write(aData.p, aData.n, 0u);
}
TqResult WriteBytesAt(Self<ITqRegister> aReg, SdBytes aData, uint32_t aOffset)
{
    return aReg->Write(aData.p, aData.n, aOffset);
}
TqResult WriteText(Self<ITqRegister> aReg, SdStr aText)
{
    // The cast picks the TqString version among the overloads of Write. That version has no
    // offset, which is why there is no text form with one.
    return aReg->Write(static_cast<const TqString &>(aText));
}
struct WriteIntForm : Fn { static constexpr auto op = &WriteInt; };
struct WriteIntAtForm : Fn { static constexpr auto op = &WriteIntAt; };
struct WriteBytesForm : Fn { static constexpr auto op = &WriteBytes; };
struct WriteBytesAtForm : Fn
{
    static constexpr auto op = &WriteBytesAt;
    // Corrects an argument number for error messages. The offset is the third argument in Python
    // but the fourth in C++, where the bytes take up two places: register 1, pointer 2, length 3,
    // offset 4. WriteIntAt needs no such entry, as its numbers agree on both sides.
    static constexpr ArgNum numbers[] = {{3, 4}};
};
struct WriteTextForm : Fn { static constexpr auto op = &WriteText; };
// Two forms have an offset and three have none. Within each group the argument count is the same,
// so only the type of the second argument decides: Write(reg, 5) writes an integer, Write(reg,
// b"ab") two bytes and Write(reg, "ab") a string.
struct ITqRegister_Write : Dispatch
{
    KELO_FN(ITqRegister_Write, METH_VARARGS,
            "Writes the register: a 4-byte unsigned integer or bytes at an offset, or a string.\n\n"
            ":rtype: TqResult");
    using candidates = Candidates<WriteIntForm, WriteBytesForm, WriteTextForm, WriteIntAtForm, WriteBytesAtForm>;
    static constexpr const char *prototypes = "    ITqRegister::Write(uint8_t const *,uint32_t,uint32_t)\n"
                                              "    ITqRegister::Write(uint8_t const *,uint32_t)\n"
                                              "    ITqRegister::Write(uint32_t,uint32_t)\n"
                                              "    ITqRegister::Write(uint32_t)\n"
                                              "    ITqRegister::Write(TqString const &)\n";
};

// The value is an output: C++ writes it through the reference that *aValue yields, and Python
// receives it in the returned pair instead of passing it in.
TqResult ReadInt(Self<ITqRegister> aReg, Out<uint32_t> aValue)
{
    return aReg->ReadInt(*aValue, 0u);
}
// As the output takes no Python argument, ReadInt(reg, 4) means offset 4. Since a read covers 4
// bytes, that is the upper half of an 8-byte register.
TqResult ReadIntAt(Self<ITqRegister> aReg, Out<uint32_t> aValue, uint32_t aOffset)
{
    return aReg->ReadInt(*aValue, aOffset);
}
struct ReadIntForm : Fn
{
    static constexpr auto op = &ReadInt;
    // Asks for a tuple of result and value, unlike ReadBytes, which returns a list. Check the
    // TqResult first, because the second item is there even when the read failed.
    static constexpr Form form = Form::Tuple;
};
struct ReadIntAtForm : Fn
{
    static constexpr auto op = &ReadIntAt;
    static constexpr Form form = Form::Tuple;
};
struct ITqRegister_ReadInt : Dispatch
{
    KELO_FN(ITqRegister_ReadInt, METH_VARARGS,
            "Reads a 4-byte unsigned integer of the register at an offset.\n\n:rtype: (TqResult, int)");
    using candidates = Candidates<ReadIntForm, ReadIntAtForm>;
    static constexpr const char *prototypes = "    ITqRegister::ReadInt(uint32_t &,uint32_t)\n"
                                              "    ITqRegister::ReadInt(uint32_t &)\n";
};

struct ITqRegister_ReadString : Fn
{
    KELO_FN(ITqRegister_ReadString, METH_O, "Reads the register as a string.\n\n:rtype: (TqResult, str)");
    static constexpr auto op = &ITqRegister::ReadString;
    static constexpr Form form = Form::Tuple;
};
// A plain member pointer is enough here: the float calls have no offset and a single signature.
// Width matters, since this reads 4 bytes and ReadDouble reads 8, so the call has to match the
// length given to AddRegister.
struct ITqRegister_ReadFloat : Fn
{
    KELO_FN(ITqRegister_ReadFloat, METH_O, "Reads the register as a 4-byte float.\n\n:rtype: (TqResult, float)");
    static constexpr auto op = &ITqRegister::ReadFloat;
    static constexpr Form form = Form::Tuple;
};
struct ITqRegister_WriteFloat : Fn
{
    KELO_FN(ITqRegister_WriteFloat, METH_VARARGS, "Writes the register as a 4-byte float.\n\n:rtype: TqResult");
    static constexpr auto op = &ITqRegister::WriteFloat;
};
// Python has one float type of double precision, so a value passes through ReadDouble and
// WriteDouble unchanged, while WriteFloat rounds it to single precision: 0.1 comes back from
// ReadFloat as about 0.10000000149.
struct ITqRegister_ReadDouble : Fn
{
    KELO_FN(ITqRegister_ReadDouble, METH_O, "Reads the register as an 8-byte double.\n\n:rtype: (TqResult, float)");
    static constexpr auto op = &ITqRegister::ReadDouble;
    static constexpr Form form = Form::Tuple;
};
struct ITqRegister_WriteDouble : Fn
{
    KELO_FN(ITqRegister_WriteDouble, METH_VARARGS, "Writes the register as an 8-byte double.\n\n:rtype: TqResult");
    static constexpr auto op = &ITqRegister::WriteDouble;
};
struct ITqRegister_AddEventSink : Fn
{
    KELO_FN(ITqRegister_AddEventSink, METH_VARARGS,
            "Adds a register event sink.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for a null "
            "or already registered sink.");
    static constexpr auto op = &ITqRegister::AddEventSink;
};
// Removal must be given the sink that was added. A second removal of the same sink reports
// TQ_INVALID_PARAMETER, so additions and removals have to be paired.
struct ITqRegister_RemoveEventSink : Fn
{
    KELO_FN(ITqRegister_RemoveEventSink, METH_VARARGS,
            "Removes a register event sink.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for a null "
            "or unregistered sink.");
    static constexpr auto op = &ITqRegister::RemoveEventSink;
};
struct delete_ITqRegister : SdDtor<ITqRegister>
{
    KELO_FN(delete_ITqRegister, METH_O, nullptr);
};

// ---- ITqRegisterMap ------------------------------------------------------------------------------

struct ITqRegisterMap_GetRegisterCount : Fn
{
    KELO_FN(ITqRegisterMap_GetRegisterCount, METH_O, "The count of registers; indexes run from 0 to the count less one.");
    static constexpr auto op = &ITqRegisterMap::GetRegisterCount;
};
// An index is valid only for the map as it stood when the count was taken. Hold the lock from
// GetRegisterCount through the last lookup, and test each result for None.
struct ITqRegisterMap_GetRegisterByIndex : Fn
{
    KELO_FN(ITqRegisterMap_GetRegisterByIndex, METH_VARARGS, "The register of an index; None on failure.");
    static constexpr auto op = &ITqRegisterMap::GetRegisterByIndex;
    // Argument numbers start with the object itself, so 2 is the index, for which the type text
    // size_t is given.
    static constexpr ArgSpell spell[] = {{2, "size_t"}};
};
struct ITqRegisterMap_GetRegisterByAddress : Fn
{
    KELO_FN(ITqRegisterMap_GetRegisterByAddress, METH_VARARGS, "The register of an address; None on failure.");
    static constexpr auto op = &ITqRegisterMap::GetRegisterByAddress;
};
// Lock has two signatures, so each form casts to the one it means. Without the cast, auto could
// not deduce the type of op.
struct LockForm : Fn { static constexpr auto op = static_cast<TqResult (ITqRegisterMap::*)()>(&ITqRegisterMap::Lock); };
struct LockTimedForm : Fn
{
    static constexpr auto op = static_cast<TqResult (ITqRegisterMap::*)(uint32_t)>(&ITqRegisterMap::Lock);
};
// After any result other than TQ_OK the lock is not held, so Release must not be called. With a
// timeout, TQ_TIMEOUT is an ordinary outcome that callers have to handle before they touch the
// map.
struct ITqRegisterMap_Lock : Dispatch
{
    KELO_FN(ITqRegisterMap_Lock, METH_VARARGS,
            "Locks the map against changes, without a time limit or for a timeout in milliseconds; call "
            "Release once after success.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_STATE_ERROR when the device is "
            "not running, TQ_TIMEOUT when not acquired in time.");
    using candidates = Candidates<LockForm, LockTimedForm>;
    static constexpr const char *prototypes = "    ITqRegisterMap::Lock()\n"
                                              "    ITqRegisterMap::Lock(uint32_t)\n";
};
struct ITqRegisterMap_Release : Fn
{
    KELO_FN(ITqRegisterMap_Release, METH_O, "Releases the lock taken by Lock.");
    static constexpr auto op = &ITqRegisterMap::Release;
};
struct delete_ITqRegisterMap : SdDtor<ITqRegisterMap>
{
    KELO_FN(delete_ITqRegisterMap, METH_O, nullptr);
};

// ---- ITqRegisterFactory ----------------------------------------------------------------------

#define SD_FACTORY_FORMS(OP)                                                                                         \
    TqResult OP##4(Self<ITqRegisterFactory> aF, SdStr aName, uint32_t aAddress, uint32_t aLength,                     \
                   TqGenAccessMode aMode)                                                                            \
    {                                                                                                                \
        return aF->OP(aName, aAddress, aLength, aMode, nullptr, nullptr);                                            \
    }                                                                                                                \
    TqResult OP##5(Self<ITqRegisterFactory> aF, SdStr aName, uint32_t aAddress, uint32_t aLength,                     \
                   TqGenAccessMode aMode, ITqRegisterEventSink *aSink)                                               \
    {                                                                                                                \
        return aF->OP(aName, aAddress, aLength, aMode, aSink, nullptr);                                              \
    }                                                                                                                \
    TqResult OP##6(Self<ITqRegisterFactory> aF, SdStr aName, uint32_t aAddress, uint32_t aLength,                     \
                   TqGenAccessMode aMode, ITqRegisterEventSink *aSink, SdContext aContext)                           \
    {                                                                                                                \
        return aF->OP(aName, aAddress, aLength, aMode, aSink, aContext.p);                                           \
    }                                                                                                                \
    struct OP##4Form : Fn { static constexpr auto op = &OP##4; };                                                    \
    struct OP##5Form : Fn { static constexpr auto op = &OP##5; };                                                    \
    struct OP##6Form : Fn { static constexpr auto op = &OP##6; };                                                    \
    struct ITqRegisterFactory_##OP : Dispatch                                                                        \
    {                                                                                                                \
        KELO_FN(ITqRegisterFactory_##OP, METH_VARARGS, SD_FACTORY_DOC_##OP);                                         \
        using candidates = Candidates<OP##4Form, OP##5Form, OP##6Form>;                                              \
        static constexpr const char *prototypes =                                                                    \
            "    ITqRegisterFactory::" #OP "(TqString const &,uint32_t,uint32_t,TqGenAccessMode,ITqRegisterEventSink *,void *)\n" \
            "    ITqRegisterFactory::" #OP "(TqString const &,uint32_t,uint32_t,TqGenAccessMode,ITqRegisterEventSink *)\n" \
            "    ITqRegisterFactory::" #OP "(TqString const &,uint32_t,uint32_t,TqGenAccessMode)\n";                 \
    }
// SD_FACTORY_FORMS finds this text by pasting the operation's name onto SD_FACTORY_DOC_, so the
// ending must match the member name exactly. It may stand after that macro because the name is
// looked up only where the macro is used; it does have to come before that use.
#define SD_FACTORY_DOC_AddRegister                                                                                   \
    "Adds an integer or float register of 4 or 8 bytes: name, unique address whose span overlaps no other, "        \
    "length, access mode (TqGenAccessModeReadOnly, ReadWrite, WriteOnly), optional event sink and context. "        \
    "Writability is enforced only for the controller.\n\n:rtype: TqResult"
#define SD_FACTORY_DOC_AddByteArray                                                                                  \
    "Adds a byte-array register (strings, raw data) whose length is a multiple of 4: name, unique address, "        \
    "length, access mode, optional event sink and context.\n\n:rtype: TqResult"
// Defines AddRegister4, AddRegister5 and AddRegister6, numbered by their arguments after the
// factory. The short forms pass null for the sink and the context. A context without a sink needs
// the six-argument form with an empty sink. The semicolon here is required, because the macro's
// text ends at the struct's closing brace.
SD_FACTORY_FORMS(AddRegister);
// Takes the same arguments in the same order, but the length rule differs: 12 or 64 bytes are fine
// here, while AddRegister allows only 4 or 8.
SD_FACTORY_FORMS(AddByteArray);
struct delete_ITqRegisterFactory : SdDtor<ITqRegisterFactory>
{
    KELO_FN(delete_ITqRegisterFactory, METH_O, nullptr);
};

// ---- ITqRegisterStore ------------------------------------------------------------------------

struct ITqRegisterStore_Persist : Fn
{
    KELO_FN(ITqRegisterStore_Persist, METH_VARARGS,
            "Saves the register's content to the store under the register's feature name and the suffix when a "
            "user set is saved, and loads it when one is loaded; for the Persist callback of a register event "
            "sink, once per selector combination.\n\n:rtype: TqResult");
    // One call serves both directions, saving and loading, so a Persist callback needs no branch
    // of its own. The suffix must differ for each selector combination, or the combinations would
    // share one stored entry.
    static constexpr auto op = &ITqRegisterStore::Persist;
};
struct delete_ITqRegisterStore : SdDtor<ITqRegisterStore>
{
    KELO_FN(delete_ITqRegisterStore, METH_O, nullptr);
};
} // namespace

// The only place that refers to the structs above, as their unnamed namespace hides them from
// other source files. ReadBytes is entered like the rest although it brings its own function. The
// forms are reached through their Dispatch structs and are not entered themselves.
KELO_TABLE(kelo::kAreaSoftDevice + 20, ITqRegisterInfo_GetName, ITqRegisterInfo_GetAddress, ITqRegisterInfo_GetLength,
           ITqRegisterInfo_GetContext, ITqRegisterInfo_IsWritable, ITqRegisterInfo_IsReadable,
           ITqRegisterInfo_IsArrayOfBytes, delete_ITqRegisterInfo, ITqRegister_ReadBytes, ITqRegister_Write,
           ITqRegister_ReadInt, ITqRegister_ReadString, ITqRegister_ReadFloat, ITqRegister_WriteFloat,
           ITqRegister_ReadDouble, ITqRegister_WriteDouble, ITqRegister_AddEventSink, ITqRegister_RemoveEventSink,
           delete_ITqRegister, ITqRegisterMap_GetRegisterCount, ITqRegisterMap_GetRegisterByIndex,
           ITqRegisterMap_GetRegisterByAddress, ITqRegisterMap_Lock, ITqRegisterMap_Release, delete_ITqRegisterMap,
           ITqRegisterFactory_AddRegister, ITqRegisterFactory_AddByteArray, delete_ITqRegisterFactory,
           ITqRegisterStore_Persist, delete_ITqRegisterStore);
