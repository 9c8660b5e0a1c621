// The typed features: TqGenInteger, TqGenFloat, TqGenEnum with its entries TqGenEnumEntry,
// TqGenString, TqGenBoolean, TqGenCommand and TqGenRegister.
#include "features/Features.h"

#include <climits>

namespace
{
namespace kb = kelo::bind;
namespace kf = kelo::features;
using kb::Fn;
using kb::Out;
using kb::Self;

#define TEXT_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and the text (None when the result is not OK)."
#define INT_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and an int (None when the result is not OK)."
#define FLOAT_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and a float (None when the result is not OK)."
// Takes no argument because integer and float features share the whole text.
#define REPR_DOC                                                                                                    \
    "Returns how the value is best shown.\n\n:rtype: list\n:return: The TqResult and a TqGenRepresentation value."
// None here means that no entry was found, not that the result was not OK. WHAT may end in ":type"
// lines of its own, which then come before the ":rtype:" added here.
#define ENTRY_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and the TqGenEnumEntry, or None when none was found."

// ---- TqGenInteger ----------------------------------------------------------------------------
using I = TqGenInteger;
// With minimum 0, maximum 100 and increment 8, the value 96 fits, 12 is off the increment and 104
// is outside the range. GetMin, GetMax and GetIncrement below give these limits.
KELO_FEATURE_OP(TqGenInteger_SetValue, METH_VARARGS, &I::SetValue,
                "Sets the value.\n\n:type aValue: int\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER outside the "
                "range or off the increment.");
KELO_FEATURE_OP(TqGenInteger_GetValue, METH_O, &I::GetValue, INT_DOC("Returns the value."));
KELO_FEATURE_OP(TqGenInteger_GetMin, METH_O, &I::GetMin, INT_DOC("Returns the smallest value allowed."));
KELO_FEATURE_OP(TqGenInteger_GetMax, METH_O, &I::GetMax, INT_DOC("Returns the largest value allowed."));
KELO_FEATURE_OP(TqGenInteger_GetIncrement, METH_O, &I::GetIncrement, INT_DOC("Returns the step between values."));
KELO_FEATURE_OP(TqGenInteger_GetRepresentation, METH_O, &I::GetRepresentation, REPR_DOC);
KELO_FEATURE_OP(TqGenInteger_GetUnit, METH_O, &I::GetUnit, TEXT_DOC("Returns the unit of the value."));

// ---- TqGenFloat ------------------------------------------------------------------------------
using F = TqGenFloat;
// Only the range counts for a float: no increment operation is bound for this type.
KELO_FEATURE_OP(TqGenFloat_SetValue, METH_VARARGS, &F::SetValue,
                "Sets the value.\n\n:type aValue: float\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER outside "
                "the range.");
KELO_FEATURE_OP(TqGenFloat_GetValue, METH_O, &F::GetValue, FLOAT_DOC("Returns the value."));
KELO_FEATURE_OP(TqGenFloat_GetMin, METH_O, &F::GetMin, FLOAT_DOC("Returns the smallest value allowed."));
KELO_FEATURE_OP(TqGenFloat_GetMax, METH_O, &F::GetMax, FLOAT_DOC("Returns the largest value allowed."));
KELO_FEATURE_OP(TqGenFloat_GetRepresentation, METH_O, &F::GetRepresentation, REPR_DOC);
KELO_FEATURE_OP(TqGenFloat_GetUnit, METH_O, &F::GetUnit, TEXT_DOC("Returns the unit of the value."));

// ---- TqGenEnum -------------------------------------------------------------------------------
using E = TqGenEnum;
// One overload of SetValue, reached through the dispatcher below. It is not in the table at the
// end of the file.
struct EnumSet_Int : Fn
{
    // The name is that of the dispatcher, not of this struct, so that error texts show the
    // function the caller used. The doc text is null because the dispatcher carries the text for
    // both overloads.
    KELO_FN(TqGenEnum_SetValue, METH_VARARGS, nullptr);
    // SetValue is overloaded, so its address alone is ambiguous and auto could not deduce a type;
    // the cast picks the int64_t version.
    static constexpr auto op = static_cast<TqResult (E::*)(int64_t)>(&E::SetValue);
};
struct EnumSet_String : Fn
{
    KELO_FN(TqGenEnum_SetValue, METH_VARARGS, nullptr);
    // The cast picks the overload that takes the entry's name.
    static constexpr auto op = static_cast<TqResult (E::*)(const TqString &)>(&E::SetValue);
};
// The one Python function for both overloads. The candidates, the prototypes and the numbered
// overloads of the doc text all list the integer first and the text second; keep the three in step
// when an overload is added.
struct TqGenEnum_SetValue : kb::Dispatch
{
    KELO_FN(TqGenEnum_SetValue, METH_VARARGS,
            "*Overload 1:*\nSets the value by the entry's integer value.\n\n:type aValue: int\n:rtype: "
            "TqResult\n\n|\n\n*Overload 2:*\nSets the value by the entry's name.\n\n:type aValue: TqString\n:rtype: "
            "TqResult");
    using candidates = kb::Candidates<EnumSet_Int, EnumSet_String>;
    // Plain text that the compiler does not check against the SDK, so a changed signature has to
    // be changed here by hand.
    static constexpr const char *prototypes = "    TqGenEnum::SetValue(int64_t)\n"
                                              "    TqGenEnum::SetValue(TqString const &)\n";
};
KELO_FEATURE_OP(TqGenEnum_GetEntriesCount, METH_O, &E::GetEntriesCount, INT_DOC("Returns the number of entries."));

// The entry comes back whatever the result: the SDK may hand one out beside a failure.
using EntryOut = Out<const TqGenEnumEntry *, kb::OnFail::Keep>;
// EntryOut holds a pointer to an entry pointer, so aEntry.p is the address the SDK writes the
// entry's address to. The three wrappers exist to put the Keep policy into the parameter type.
TqResult EntryByName(Self<const E> aSelf, const TqString &aName, EntryOut aEntry) { return aSelf->GetEntryByName(aName, aEntry.p); }
TqResult EntryByIndex(Self<const E> aSelf, int64_t aIndex, EntryOut aEntry) { return aSelf->GetEntryByIndex(aIndex, aEntry.p); }
// Has the same parameter types as EntryByIndex, so mixing up the two compiles. They differ in
// meaning: the entry at position 1 may well have the value 20.
TqResult EntryByValue(Self<const E> aSelf, int64_t aValue, EntryOut aEntry) { return aSelf->GetEntryByValue(aValue, aEntry.p); }
KELO_FEATURE_OP(TqGenEnum_GetEntryByName, METH_VARARGS, &EntryByName,
                ENTRY_DOC("Finds an entry by its name.\n\n:type aName: TqString"));
KELO_FEATURE_OP(TqGenEnum_GetEntryByIndex, METH_VARARGS, &EntryByIndex,
                ENTRY_DOC("Returns the entry at a position of the entry list.\n\n:type aIndex: int"));
KELO_FEATURE_OP(TqGenEnum_GetEntryByValue, METH_VARARGS, &EntryByValue,
                ENTRY_DOC("Finds an entry by its integer value.\n\n:type aValue: int"));
// GetValue is overloaded on its out-parameter alone. A Python call passes just the feature, which
// leaves nothing to choose an overload by, so each version gets a Python name of its own and a
// cast to select it.
KELO_FEATURE_OP_AS(TqGenEnum_GetValueString, METH_O, static_cast<TqResult (E::*)(TqString &) const>(&E::GetValue),
                   "TqGenEnum *", TEXT_DOC("Returns the name of the present entry."));
KELO_FEATURE_OP_AS(TqGenEnum_GetValueInt, METH_O, static_cast<TqResult (E::*)(int64_t &) const>(&E::GetValue),
                   "TqGenEnum *", INT_DOC("Returns the integer value of the present entry."));

// ---- TqGenEnumEntry --------------------------------------------------------------------------
using N = TqGenEnumEntry;
KELO_FEATURE_OP(TqGenEnumEntry_GetValue, METH_O, &N::GetValue, INT_DOC("Returns the entry's integer value."));
KELO_FEATURE_OP(TqGenEnumEntry_GetName, METH_O, &N::GetName, TEXT_DOC("Returns the entry's name."));
KELO_FEATURE_OP(TqGenEnumEntry_GetToolTip, METH_O, &N::GetToolTip, TEXT_DOC("Returns the entry's short help text."));
KELO_FEATURE_OP(TqGenEnumEntry_GetDescription, METH_O, &N::GetDescription, TEXT_DOC("Returns the entry's description."));
KELO_FEATURE_OP(TqGenEnumEntry_GetVisibility, METH_O, &N::GetVisibility,
                "Returns the user level at which the entry is shown.\n\n:rtype: list\n:return: The TqResult and a "
                "TqGenVisibility value.");
KELO_FEATURE_OP(TqGenEnumEntry_GetDisplayName, METH_O, &N::GetDisplayName, TEXT_DOC("Returns the name to show to users."));
KELO_FEATURE_OP(TqGenEnumEntry_GetNameSpace, METH_O, &N::GetNameSpace,
                "Returns whether the entry is a standard or a custom one.\n\n:rtype: list\n:return: The TqResult and "
                "a TqGenNameSpace value.");
KELO_FEATURE_OP(TqGenEnumEntry_IsVisible, METH_VARARGS, &kf::VisibleAt<N>,
                "Tells whether the entry is shown at a user level.\n\n:type aCurrentVisibility: int\n:rtype: "
                "list\n:return: The TqResult and a bool.");
// The parentheses keep the comma of the template arguments from splitting the macro's argument.
KELO_FEATURE_OP(TqGenEnumEntry_IsAvailable, METH_O, (&kf::Flag<N, &N::IsAvailable>),
                "Tells whether the entry can be chosen now.\n\n:rtype: list\n:return: The TqResult and a bool.");

// ---- TqGenString, TqGenBoolean, TqGenCommand -------------------------------------------------
KELO_FEATURE_OP(TqGenString_SetValue, METH_VARARGS, &TqGenString::SetValue,
                "Sets the text.\n\n:type aValue: TqString\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER when "
                "longer than the maximum length.");
KELO_FEATURE_OP(TqGenString_GetValue, METH_O, &TqGenString::GetValue, TEXT_DOC("Returns the text."));
// The limit counts bytes, not characters, so text with characters of several bytes reaches it
// sooner.
KELO_FEATURE_OP(TqGenString_GetMaxLength, METH_O, &TqGenString::GetMaxLength,
                INT_DOC("Returns the longest text allowed, in bytes."));
KELO_FEATURE_OP(TqGenBoolean_SetValue, METH_VARARGS, &TqGenBoolean::SetValue,
                "Sets the value.\n\n:type aValue: bool\n:rtype: TqResult");
// Bound through Flag, so a failed read gives False, where the GetValue operations of the integer,
// float and string features give None. The TqResult tells a real False from a failed read.
KELO_FEATURE_OP(TqGenBoolean_GetValue, METH_O, (&kf::Flag<TqGenBoolean, &TqGenBoolean::GetValue>),
                "Returns the value.\n\n:rtype: list\n:return: The TqResult and a bool (False unless the SDK set it).");
// The TqResult is all that comes back; whether the device has finished is asked separately with
// IsDone.
KELO_FEATURE_OP(TqGenCommand_Execute, METH_O, &TqGenCommand::Execute, "Executes the command.\n\n:rtype: TqResult");
// Keep returns the bool beside a failed result as well, so a caller that polls must check the
// TqResult before trusting the bool.
TqResult CommandDone(Self<TqGenCommand> aSelf, Out<bool, kb::OnFail::Keep> aDone) { return aSelf->IsDone(*aDone); }
KELO_FEATURE_OP(TqGenCommand_IsDone, METH_O, &CommandDone,
                "Tells whether the device has finished the command.\n\n:rtype: list\n:return: The TqResult and a "
                "bool.");

// ---- TqGenRegister ---------------------------------------------------------------------------
// The data is a uint8_t * pointer object, whose memory the caller vouches for, or an object with
// the buffer interface (bytes, bytearray, a numpy array; writable for Get). For a buffer the
// length is checked against its size before the SDK is called, so neither call reads or writes
// past the memory given.
PyObject *RegisterMove(PyObject *aArgs, bool aWrite)
{
    // Both register functions share this body. aWrite picks the name in error texts, the kind of
    // buffer access asked for and the SDK call.
    const char *name = aWrite ? "TqGenRegister_Set" : "TqGenRegister_Get";
    PyObject *objs[3];
    // Exactly three arguments: register, data and length. The entries of objs are borrowed from
    // the tuple, so there is nothing to release on the way out.
    if (!SWIG_Python_UnpackTuple(aArgs, name, 3, 3, objs)) return nullptr;
    void *self = nullptr;
    int r = SWIG_ConvertPtr(objs[0], &self, kelo::Type(kelo::ty::p_TqGenRegister), 0);
    // None converts successfully to a null pointer, hence the separate test of self.
    if (!SWIG_IsOK(r) || !self) {
        // For None, r holds a success code, which would make no sense as an error, so a type error
        // is put in its place.
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, name, 1, aWrite ? "TqGenRegister *" : "TqGenRegister const *");
        return nullptr;
    }
    const char *dataType = aWrite ? "uint8_t const *" : "uint8_t *";
    void *data = nullptr;
    Py_buffer view;
    // view is uninitialised until PyObject_GetBuffer succeeds; this flag says whether it may be
    // read or released.
    bool haveView = false;
    // No long long is greater than this, so the length check further down lets every length pass
    // for a pointer object.
    long long limit = LLONG_MAX;   // unknown for a pointer object
    // A wrapped pointer is tried first; the buffer interface is asked only when that fails.
    r = SWIG_ConvertPtr(objs[1], &data, kelo::Type(kelo::ty::p_unsigned_char), 0);
    if (!SWIG_IsOK(r) && objs[1] != Py_None && PyObject_CheckBuffer(objs[1])) {
        // Get needs writable memory, so a bytes object is refused here for reading a register but
        // accepted for Set. Neither flag asks for strides, so an exporter has to offer one
        // contiguous block or fail.
        if (PyObject_GetBuffer(objs[1], &view, aWrite ? PyBUF_SIMPLE : PyBUF_WRITABLE) == 0) {
            haveView = true;
            data = view.buf;
            // Counted in bytes, not items: a numpy array of four 32-bit values gives 16.
            limit = view.len;
            r = SWIG_OK;
        } else {
            // r still holds the failed pointer conversion, so the block below raises the usual
            // argument error. The exporter's own exception must not stay set beside it.
            PyErr_Clear();
        }
    }
    // None and null pointer objects are refused: no null buffer reaches the SDK.
    if (!SWIG_IsOK(r) || (!data && !haveView)) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, name, 2, dataType);
        // No view can be held at this point, because taking one sets r to SWIG_OK and haveView to
        // true. That is why the guard can come after this return.
        return nullptr;
    }
    // Releases the view on every return from here on. It also outlives the SDK call, so the
    // exporter has to keep the memory in place meanwhile; a bytearray, for instance, refuses to be
    // resized while a view is held.
    struct Release
    {
        Py_buffer *v;
        ~Release()
        {
            // Null for a pointer object, which has no view to release.
            if (v) PyBuffer_Release(v);
        }
    } release{haveView ? &view : nullptr};
    long long length = 0;
    r = SWIG_AsVal_long_SS_long(objs[2], &length);
    if (!SWIG_IsOK(r)) {
        // r is passed on unchanged, so the error raised follows the reason the conversion failed.
        kelo::SetArgError(r, name, 3, "int64_t");
        return nullptr;
    }
    // Equal is allowed: 8 bytes of an 8-byte buffer pass, while 8 bytes of a 4-byte buffer raise
    // ValueError before the SDK is called.
    if (length > limit) {
        PyErr_Format(PyExc_ValueError, "in method '%s', argument 3: %lld bytes asked of a buffer of %lld bytes", name,
                     length, limit);
        return nullptr;
    }
    auto *reg = static_cast<TqGenRegister *>(self);
    // An empty buffer object may have no memory at all; the SDK still never sees a null buffer
    // (it refuses the length, which is at most 0 here).
    static uint8_t nothing[1];
    // data can be null only for a buffer object, since null pointer objects were refused above.
    // For Set the memory may belong to an immutable bytes object, so nothing here may write
    // through this pointer.
    uint8_t *bytes = data ? static_cast<uint8_t *>(data) : nothing;
    // All Python objects have been converted by now, and the lambda uses only the register, the
    // address and the length. Keep it free of Python calls. Capturing by reference is fine because
    // it runs before this statement ends.
    TqResult result = kb::Unlocked([&] {
        return aWrite ? reg->Set(bytes, static_cast<int64_t>(length)) : reg->Get(bytes, static_cast<int64_t>(length));
    });
    // Checked before a result is built: a null return tells CPython that an exception is set, and
    // the TqResult is then dropped.
    if (kb::DirectorFailed()) return nullptr;
    // The proxy owns a copy, so it does not depend on the local result.
    return kb::NewResult(result);
}
// The first parameter is the one CPython passes to every such function and is not used; the tuple
// holds all three arguments, as METH_VARARGS promises.
PyObject *RegisterSetRaw(PyObject *, PyObject *aArgs) { return RegisterMove(aArgs, true); }
PyObject *RegisterGetRaw(PyObject *, PyObject *aArgs) { return RegisterMove(aArgs, false); }
// Uses raw instead of op because the arguments cannot be converted one by one: the size of the
// buffer in argument 2 limits the length in argument 3.
struct TqGenRegister_Set : Fn
{
    KELO_FN(TqGenRegister_Set, METH_VARARGS,
            "Writes the first bytes of the register.\n\nPartial writes are allowed at the GenICam level; GigE Vision "
            "devices want lengths that are multiples of 4.\n\n:type aBuffer: uint8_t *, or a buffer object\n:param "
            "aBuffer: The bytes to write; a buffer object must hold at least aLength bytes.\n:type aLength: int\n"
            ":param aLength: Bytes to write.\n:rtype: TqResult");
    static constexpr PyCFunction raw = &RegisterSetRaw;
};
// With a bytearray of 8 bytes and a length of 4, the SDK is asked for 4 bytes, to be placed at the
// start of the bytearray.
struct TqGenRegister_Get : Fn
{
    KELO_FN(TqGenRegister_Get, METH_VARARGS,
            "Reads the first bytes of the register.\n\nPartial reads are allowed at the GenICam level; GigE Vision "
            "devices want lengths that are multiples of 4.\n\n:type aBuffer: uint8_t *, or a writable buffer "
            "object\n:param aBuffer: Where the bytes go; a buffer object must hold at least aLength bytes.\n:type "
            "aLength: int\n:param aLength: Bytes to read.\n:rtype: TqResult");
    static constexpr PyCFunction raw = &RegisterGetRaw;
};
// An ordinary operation again, with no buffer involved. Its value is what a caller needs to size a
// buffer for reading the whole register.
KELO_FEATURE_OP(TqGenRegister_GetLength, METH_O, &TqGenRegister::GetLength,
                INT_DOC("Returns the register's length in bytes."));

// Names every operation of this file. For TqGenEnum_SetValue that is the dispatcher alone:
// EnumSet_Int and EnumSet_String carry the same Python name and are reached through it.
KELO_TABLE(kelo::kAreaFeatures + 30, TqGenInteger_SetValue, TqGenInteger_GetValue, TqGenInteger_GetMin,
           TqGenInteger_GetMax, TqGenInteger_GetIncrement, TqGenInteger_GetRepresentation, TqGenInteger_GetUnit,
           TqGenFloat_SetValue, TqGenFloat_GetValue, TqGenFloat_GetMin, TqGenFloat_GetMax,
           TqGenFloat_GetRepresentation, TqGenFloat_GetUnit, TqGenEnum_SetValue, TqGenEnum_GetEntriesCount,
           TqGenEnum_GetEntryByName, TqGenEnum_GetEntryByIndex, TqGenEnum_GetEntryByValue, TqGenEnum_GetValueString,
           TqGenEnum_GetValueInt, TqGenEnumEntry_GetValue, TqGenEnumEntry_GetName, TqGenEnumEntry_GetToolTip,
           TqGenEnumEntry_GetDescription, TqGenEnumEntry_GetVisibility, TqGenEnumEntry_GetDisplayName,
           TqGenEnumEntry_GetNameSpace, TqGenEnumEntry_IsVisible, TqGenEnumEntry_IsAvailable, TqGenString_SetValue,
           TqGenString_GetValue, TqGenString_GetMaxLength, TqGenBoolean_SetValue, TqGenBoolean_GetValue,
           TqGenCommand_Execute, TqGenCommand_IsDone, TqGenRegister_Set, TqGenRegister_Get, TqGenRegister_GetLength);
} // namespace
