// TqGenParameterArray: the features of one node map, looked up by position or name, read and
// written by name, and fed with chunk data.
#include "features/Features.h"
#include "runtime/Numpy.h"

#include <mutex>
#include <unordered_map>

namespace
{
namespace kb = kelo::bind;
namespace kf = kelo::features;
using kb::Fn;
using kb::Out;
using kb::Self;
using A = TqGenParameterArray;

// ---- Attached chunk data ---------------------------------------------------------------------
// For each SDK array (by address: several wrappers may stand for one array) the numpy arrays
// whose memory the SDK may read through its chunk features: the block of the last attach the SDK
// accepted and, after a refused attach, that refused block as well (an SDK may keep reading the
// earlier block when it refuses a new one, or have taken part of the refused one). A later
// accepted attach, a detach or the array's deletion releases both. The table is read and changed
// with the interpreter lock held; the lock below orders an SDK attach or detach with its table
// update, so that two threads working on one array leave the table holding the block the SDK
// kept.
struct HeldChunks
{
    // Holds one owned reference, or null when no attach of this array has been accepted yet.
    PyObject *accepted = nullptr;
    // Holds one owned reference to the block of the latest refused attach, or null. It is cleared
    // by the next accepted attach.
    PyObject *refused = nullptr;
};
std::unordered_map<const A *, HeldChunks> &ChunkTable()
{
    // Allocated once and not deleted, so no destructor runs on it at process exit while another
    // thread may still be using an array.
    static auto *table = new std::unordered_map<const A *, HeldChunks>;
    return *table;
}
// The lock is recursive because an SDK call made under it may call back into Python on the same
// thread, and that code may attach or detach again. A plain mutex would block the thread on
// itself.
std::recursive_mutex &ChunkLock()
{
    static auto *lock = new std::recursive_mutex;
    return *lock;
}
// Records the block of an attach (a reference is taken), or with aBlock null forgets every block
// of the array. Gives back the references to drop, which the caller releases once the chunk lock
// is free (releasing may run arbitrary code).
HeldChunks UpdateChunks(const A *aArray, PyObject *aBlock, bool aAccepted)
{
    auto &table = ChunkTable();
    HeldChunks drop;
    auto it = table.find(aArray);
    if (!aBlock) {
        // An array without an entry is normal here, for example when detach is called before an
        // attach. The returned pair is then null and Release does nothing.
        if (it != table.end()) {
            drop = it->second;
            table.erase(it);
        }
        return drop;
    }
    // The reference is taken before an older one is given up. Attaching the same block twice
    // therefore cannot bring its count to zero in between.
    Py_INCREF(aBlock);
    // Finds the array's entry or creates one with both fields null. A first attach that is refused
    // thus gets an entry too, with accepted left null.
    HeldChunks &held = it != table.end() ? it->second : table.emplace(aArray, HeldChunks{}).first->second;
    // Example: A accepted gives {A, null}. B refused gives {A, B} and drops nothing. C refused
    // gives {A, C} and drops B. D accepted gives {D, null} and drops A and C.
    if (aAccepted) {
        drop = held;
        held.accepted = aBlock;
        held.refused = nullptr;
    } else {
        drop.refused = held.refused;
        held.refused = aBlock;
    }
    return drop;
}
// Needs the interpreter lock. Null fields are allowed, which lets callers pass on whatever
// UpdateChunks returned without looking at it.
void Release(const HeldChunks &aDrop)
{
    Py_XDECREF(aDrop.accepted);
    Py_XDECREF(aDrop.refused);
}

// Shared argument check for attach and detach. On failure it returns null with a Python error
// already set, so the caller just returns null in turn. Unlike deletion, it treats None as an
// error.
A *ArrayArg(PyObject *aObject, const char *aName)
{
    void *p = nullptr;
    int r = SWIG_ConvertPtr(aObject, &p, kelo::Type(kelo::ty::p_TqGenParameterArray), 0);
    if (!SWIG_IsOK(r) || !p) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, aName, 1, "TqGenParameterArray *");
        return nullptr;
    }
    return static_cast<A *>(p);
}

PyObject *AttachRaw(PyObject *, PyObject *aArgs)
{
    PyObject *objs[2];
    if (!SWIG_Python_UnpackTuple(aArgs, "TqGenParameterArray_AttachDataChunks", 2, 2, objs)) return nullptr;
    A *array = ArrayArg(objs[0], "TqGenParameterArray_AttachDataChunks");
    if (!array) return nullptr;
    int isNew = 0;
    PyArrayObject *data = obj_to_array_contiguous_allow_conversion(objs[1], NPY_UBYTE, &isNew);
    // A size of -1 stands for a dimension of whatever length, so an empty block gets past this
    // check and the SDK decides on it.
    npy_intp anySize[1] = {-1};
    if (!data || !require_dimensions(data, 1) || !require_size(data, anySize, 1)) {
        // The Drop guard does not exist yet at this point, so a copy made by the conversion has to
        // be released by hand.
        if (data && isNew) Py_DECREF(data);
        return nullptr;
    }
    // Gives up this call's own reference to a converted copy on each later way out. UpdateChunks
    // takes a separate reference, so the copy lives on after the call when it has been attached.
    struct Drop
    {
        PyArrayObject *a;
        int isNew;
        ~Drop()
        {
            if (isNew) Py_DECREF(a);
        }
    } drop{data, isNew};
    npy_intp size = PyArray_DIM(data, 0);
    // Tested before the cast to uint32_t below. A block of 4294967295 bytes is the largest that
    // passes; one byte more would have been attached with length 0.
    if (static_cast<unsigned long long>(size) > 0xFFFFFFFFull) {
        // The length crosses as 32 bits: a larger block would be cut short silently.
        PyErr_SetString(PyExc_OverflowError,
                        "in method 'TqGenParameterArray_AttachDataChunks', argument 2 is larger than 2**32 - 1 bytes");
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(PyArray_DATA(data));
    // Created unlocked and outside the lambda, so that it can be taken inside and is still held
    // after the lambda returns. The SDK call and the table update then form one step for other
    // threads that attach or detach.
    std::unique_lock<std::recursive_mutex> lock(ChunkLock(), std::defer_lock);
    TqResult result = kb::Unlocked([&] {
        // Taken after the interpreter lock has been released. A thread that waited here with the
        // interpreter lock would stop the current holder, which needs that lock back before it can
        // update the table and unlock.
        lock.lock();
        return array->AttachDataChunks(bytes, static_cast<uint32_t>(size));
    });
    // The new block is held whatever the result; the earlier one is let go only when the SDK
    // accepted the new one.
    HeldChunks released = UpdateChunks(array, reinterpret_cast<PyObject *>(data), result.IsOK());
    lock.unlock();
    // Dropping a reference may free an array and run Python code, which could call into this
    // module again. The table is already up to date and the chunk lock is free by then.
    Release(released);
    // Checked after the table update, so the block is recorded even when a callback failed during
    // the attach. The null return then passes the Python error on.
    if (kb::DirectorFailed()) return nullptr;
    return kb::NewResult(result);
}
struct TqGenParameterArray_AttachDataChunks : Fn
{
    KELO_FN(TqGenParameterArray_AttachDataChunks, METH_VARARGS,
            "Attaches chunk data, from which the chunk features then read their values.\n\nThe array is read in "
            "place when it is a contiguous one-dimensional uint8 array, else a contiguous copy is made; the module "
            "keeps it until DetachDataChunks, a further attach or the array's deletion.\n\n:type aBuffer: "
            "numpy.ndarray\n:param aBuffer: The chunk data (GigE Vision layout).\n:rtype: TqResult\n:return: "
            "TQ_INVALID_PARAMETER for an empty block.");
    static constexpr PyCFunction raw = &AttachRaw;
};

PyObject *DetachRaw(PyObject *, PyObject *aArg)
{
    A *array = ArrayArg(aArg, "TqGenParameterArray_DetachDataChunks");
    if (!array) return nullptr;
    // Uses the same locking order as the attach: release the interpreter lock, take the chunk
    // lock, call the SDK, and come back to the table with both held.
    std::unique_lock<std::recursive_mutex> lock(ChunkLock(), std::defer_lock);
    TqResult result = kb::Unlocked([&] {
        lock.lock();
        return array->DetachDataChunks();
    });
    // The entry is removed whatever the SDK's result is, which is why the result is not looked at.
    // The last argument has no effect when the block is null.
    HeldChunks released = UpdateChunks(array, nullptr, false);
    lock.unlock();
    Release(released);
    if (kb::DirectorFailed()) return nullptr;
    return kb::NewResult(result);
}
struct TqGenParameterArray_DetachDataChunks : Fn
{
    KELO_FN(TqGenParameterArray_DetachDataChunks, METH_O,
            "Detaches the chunk data; the chunk features are no longer available.\n\n:rtype: TqResult");
    static constexpr PyCFunction raw = &DetachRaw;
};

// Deletes an array that the wrapper owns, then releases its chunk data. A borrowed array (a
// device's or a stream's) is left alone: deleting it would leave its owner with a freed array.
PyObject *DeleteRaw(PyObject *, PyObject *aArg)
{
    void *p = nullptr;
    int own = 0;
    // Cleared first so that LastConverted further down cannot return a wrapper left over from an
    // earlier conversion.
    kelo::tCallState.lastConverted = nullptr;
    // own reports whether the wrapper owned the array before the call, and the DISOWN flag takes
    // that ownership away. The wrapper's own clean-up will then not delete the array again, and a
    // second call finds own at 0.
    int r = SWIG_Python_ConvertPtrAndOwn(aArg, &p, kelo::Type(kelo::ty::p_TqGenParameterArray), SWIG_POINTER_DISOWN, &own);
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "delete_TqGenParameterArray", 1, "TqGenParameterArray *");
        return nullptr;
    }
    // None, a borrowed array and an array already deleted through this wrapper all end here
    // without an error.
    if (!p || !own) Py_RETURN_NONE;
    auto *array = static_cast<A *>(p);
    // The array's features go with it; calls that other threads have in flight on them return
    // first, and one of this thread (a callback deleting the array) is waited for.
    SwigPyObject *w = kelo::LastConverted();
    // Uses the pointer stored in the wrapper when there is one, since the converted p may have
    // been adjusted to another type. Without a wrapper p itself is used.
    kelo::Ending ending(w ? w->ptr : p, w);
    // Must come before the deletion, because a call still running in another thread would
    // otherwise go on working with a freed array.
    ending.WaitForOthers();
    auto destroy = [array] {
        // Holding the chunk lock keeps an attach or detach in another thread from running while
        // the array is being destroyed.
        std::unique_lock<std::recursive_mutex> lock(ChunkLock());
        delete array;
    };
    auto forget = [array] {
        // With the interpreter lock: the chunk data the array held.
        HeldChunks released;
        {
            std::lock_guard<std::recursive_mutex> lock(ChunkLock());
            released = UpdateChunks(array, nullptr, false);
        }
        Release(released);
    };
    try {
        // A deletion carried out later runs without the interpreter lock, which the chunk data
        // needs.
        if (ending.Defer([destroy, forget] {
                // The lambdas are captured by value because this function has returned by the time
                // a deferred deletion runs. The array goes first and its chunk blocks after it, so
                // the memory stays valid for as long as the SDK object exists.
                destroy();
                PyGILState_STATE state = PyGILState_Ensure();
                forget();
                PyGILState_Release(state);
            }))
            Py_RETURN_NONE;
        // The usual case, with nothing to wait for. The interpreter lock is released around the
        // destructor and is held again for the chunk data afterwards.
        kb::Unlocked(destroy);
    } catch (...) {
        return kb::TranslateException();
    }
    forget();
    Py_RETURN_NONE;
}
struct delete_TqGenParameterArray : Fn
{
    KELO_FN(delete_TqGenParameterArray, METH_O, "Deletes an array made by new_TqGenParameterArray.");
    static constexpr PyCFunction raw = &DeleteRaw;
};

// The array made here is owned by its wrapper, which is what lets delete_TqGenParameterArray
// really delete it. Arrays obtained from a device or a stream are borrowed and are left alone
// there.
struct new_TqGenParameterArray : kb::Ctor
{
    KELO_FN(new_TqGenParameterArray, METH_NOARGS, "Makes an empty feature array.\n\n:rtype: TqGenParameterArray");
    static constexpr auto op = &kb::Construct<A>;
};

// ---- Counts and plain operations ---------------------------------------------------------------
KELO_FEATURE_OP(TqGenParameterArray_GetCount, METH_O, &A::GetCount, "Returns the number of features.\n\n:rtype: int");
KELO_FEATURE_OP(TqGenParameterArray_GetCategoryCount, METH_O, &A::GetCategoryCount,
                "Returns the number of categories.\n\n:rtype: int");
KELO_FEATURE_OP(TqGenParameterArray_GetAccessMode, METH_O, &A::GetAccessMode,
                "Returns the access mode of the node map's device port.\n\n:rtype: int\n:return: A TqGenAccessMode "
                "value.");
KELO_FEATURE_OP(TqGenParameterArray_GetNodeMap, METH_O, &A::GetNodeMap,
                "Returns the GenApi node map, for callers with a GenApi binding of their own.\n\n:rtype: "
                "TQ_GENAPI_NS::INodeMap *\n:return: The node map, or None.");
KELO_FEATURE_OP(TqGenParameterArray_InvalidateCache, METH_O, &A::InvalidateCache,
                "Drops every cached value.\n\n:rtype: TqResult");
KELO_FEATURE_OP(TqGenParameterArray_Poll, METH_O, &A::Poll, "Reads the polled features again.\n\n:rtype: TqResult");

// ---- Look-ups by index or name -----------------------------------------------------------------
#define LOOKUP(NAME, OPNAME, RESULT, DOC, PROTO_INDEX, PROTO_NAME)                                                  \
    struct NAME##_Index : Fn                                                                                         \
    {                                                                                                                \
        KELO_FN(NAME, METH_VARARGS, nullptr);                                                                        \
        static constexpr auto op = static_cast<RESULT *(A::*)(uint32_t)>(&A::OPNAME);                                \
        using result = Policy;                                                                                       \
    };                                                                                                               \
    struct NAME##_Name : Fn                                                                                          \
    {                                                                                                                \
        KELO_FN(NAME, METH_VARARGS, nullptr);                                                                        \
        static constexpr auto op = static_cast<RESULT *(A::*)(const TqString &)>(&A::OPNAME);                        \
        using result = Policy;                                                                                       \
    };                                                                                                               \
    struct NAME : kb::Dispatch                                                                                       \
    {                                                                                                                \
        KELO_FN(NAME, METH_VARARGS, DOC);                                                                            \
        using candidates = kb::Candidates<NAME##_Index, NAME##_Name>;                                                \
        static constexpr const char *prototypes = PROTO_INDEX PROTO_NAME;                                            \
    }

using Policy = kf::MostDerived;
// The macro expands to an index candidate, a name candidate and the dispatcher, and all three
// carry the same Python name. The dispatcher alone is entered in the table. The static_casts in
// the macro pick the matching overload of Get.
LOOKUP(TqGenParameterArray_Get, Get, TqGenParameter,
       "*Overload 1:*\nReturns the feature at a position.\n\n:type aIndex: int\n:rtype: TqGenParameter\n:return: The "
       "feature as its own kind, or None at or past the count.\n\n|\n\n*Overload 2:*\nReturns the feature of a "
       "name.\n\n:type aName: TqString\n:rtype: TqGenParameter\n:return: The feature as its own kind, or None.",
       "    TqGenParameterArray::Get(uint32_t)\n", "    TqGenParameterArray::Get(TqString const &)\n");
// Python's bracket operator. Since a position past the end gives None and not IndexError, a plain
// for loop over the array would not stop by itself; loop over GetCount() instead.
LOOKUP(TqGenParameterArray___getitem__, operator[], TqGenParameter,
       "*Overload 1:*\nReturns the feature at a position; None (never IndexError) at or past the count.\n\n:type "
       "aIndex: int\n:rtype: TqGenParameter\n\n|\n\n*Overload 2:*\nReturns the feature of a name, or None.\n\n:type "
       "aName: TqString\n:rtype: TqGenParameter",
       "    TqGenParameterArray::operator [](uint32_t)\n", "    TqGenParameterArray::operator [](TqString const &)\n");
#undef Policy
}
namespace
{
using CategoryPolicy = kb::Borrowed;
// LOOKUP refers to the name Policy, which is already a type alias in this unnamed namespace and
// cannot be declared again with another type. A macro of that name redirects the next expansion to
// CategoryPolicy.
#define Policy CategoryPolicy
LOOKUP(TqGenParameterArray_GetCategory, GetCategory, TqGenCategory,
       "*Overload 1:*\nReturns the category at a position.\n\n:type aIndex: int\n:rtype: TqGenCategory\n:return: The "
       "category, or None.\n\n|\n\n*Overload 2:*\nReturns the category of a name.\n\n:type aName: TqString\n:rtype: "
       "TqGenCategory\n:return: The category, or None.",
       "    TqGenParameterArray::GetCategory(uint32_t)\n", "    TqGenParameterArray::GetCategory(TqString const &)\n");
#undef Policy

// KIND has to be a string literal, because it is joined to the neighbouring text of the docstring.
// "Integer" yields both "the Integer feature" and the return type TqGenInteger.
#define TYPED(NAME, OP, KIND)                                                                                       \
    KELO_FEATURE_OP(NAME, METH_VARARGS, &A::OP,                                                                      \
                    "Returns the " KIND " feature of a name.\n\n:type aName: TqString\n:rtype: TqGen" KIND           \
                    "\n:return: The feature, or None when there is none of that name and kind.")
// The typed look-ups take a name and have no index form, so they need no dispatcher. None can mean
// an unknown name or a feature of another kind; TqGenParameterArray_Get tells the two apart.
TYPED(TqGenParameterArray_GetInteger, GetInteger, "Integer");
TYPED(TqGenParameterArray_GetFloat, GetFloat, "Float");
TYPED(TqGenParameterArray_GetEnum, GetEnum, "Enum");
TYPED(TqGenParameterArray_GetBoolean, GetBoolean, "Boolean");
TYPED(TqGenParameterArray_GetCommand, GetCommand, "Command");
TYPED(TqGenParameterArray_GetString, GetString, "String");
TYPED(TqGenParameterArray_GetRegister, GetRegister, "Register");

// ---- Value shortcuts ---------------------------------------------------------------------------
#define GET_DOC(KIND)                                                                                               \
    "Reads a " KIND " feature by name.\n\n:type aName: TqString\n:rtype: list\n:return: The TqResult and the "    \
    "value (None when the result is not OK; TQ_NOT_FOUND for an unknown name or another kind)."
KELO_FEATURE_OP(TqGenParameterArray_GetIntegerValue, METH_VARARGS, &A::GetIntegerValue, GET_DOC("integer"));
KELO_FEATURE_OP(TqGenParameterArray_GetFloatValue, METH_VARARGS, &A::GetFloatValue, GET_DOC("float"));
// Exists to choose the Keep policy for the output. The other value getters bind the SDK method
// directly and give None on failure, while this one still gives a bool.
TqResult BooleanValue(Self<A> aArray, const TqString &aName, Out<bool, kb::OnFail::Keep> aValue)
{
    return aArray->GetBooleanValue(aName, *aValue);
}
KELO_FEATURE_OP(TqGenParameterArray_GetBooleanValue, METH_VARARGS, &BooleanValue,
                "Reads a boolean feature by name.\n\n:type aName: TqString\n:rtype: list\n:return: The TqResult and a "
                "bool (False unless the SDK set it).");
KELO_FEATURE_OP(TqGenParameterArray_GetStringValue, METH_VARARGS, &A::GetStringValue, GET_DOC("string"));
// GetEnumValue has two overloads that take the same input and differ in the output type. A
// dispatcher could not choose between them from the arguments, so each has a Python name of its
// own and the cast selects the overload.
KELO_FEATURE_OP(TqGenParameterArray_GetEnumValueInt, METH_VARARGS,
                static_cast<TqResult (A::*)(const TqString &, int64_t &)>(&A::GetEnumValue),
                GET_DOC("enumeration feature's integer value of a"));
KELO_FEATURE_OP(TqGenParameterArray_GetEnumValueString, METH_VARARGS,
                static_cast<TqResult (A::*)(const TqString &, TqString &)>(&A::GetEnumValue),
                GET_DOC("enumeration feature's entry name of a"));
struct TqGenParameterArray_GetIntegerRange : Fn
{
    KELO_FN(TqGenParameterArray_GetIntegerRange, METH_VARARGS,
            "Reads the range of an integer feature by name.\n\n:type aName: TqString\n:rtype: tuple\n:return: The "
            "TqResult, the minimum and the maximum (None and None when the result is not OK).");
    static constexpr auto op = &A::GetIntegerRange;
    // Returns a tuple of three, where the single value getters return a list. Scripts that unpack
    // the result work with both, but code that appends to it would not.
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct TqGenParameterArray_GetFloatRange : Fn
{
    KELO_FN(TqGenParameterArray_GetFloatRange, METH_VARARGS,
            "Reads the range of a float feature by name.\n\n:type aName: TqString\n:rtype: tuple\n:return: The "
            "TqResult, the minimum and the maximum (None and None when the result is not OK).");
    static constexpr auto op = &A::GetFloatRange;
    static constexpr kb::Form form = kb::Form::Tuple;
};
// Takes the Python type name as well as the kind, since the two may differ: a boolean feature is
// written with a bool, an integer feature with an int.
#define SET_DOC(KIND, T)                                                                                            \
    "Writes a " KIND " feature by name.\n\n:type aName: TqString\n:type aValue: " T "\n:rtype: TqResult\n:return: " \
    "TQ_NOT_FOUND for an unknown name or another kind."
KELO_FEATURE_OP(TqGenParameterArray_SetIntegerValue, METH_VARARGS, &A::SetIntegerValue, SET_DOC("integer", "int"));
KELO_FEATURE_OP(TqGenParameterArray_SetFloatValue, METH_VARARGS, &A::SetFloatValue, SET_DOC("float", "float"));
KELO_FEATURE_OP(TqGenParameterArray_SetBooleanValue, METH_VARARGS, &A::SetBooleanValue, SET_DOC("boolean", "bool"));

// The string setters echo the text that was passed (None when the result is not OK).
TqResult StringValue(Self<A> aArray, const TqString &aName, const TqString &aValue, Out<TqString> aEcho)
{
    // The echo below is assigned whether or not the write succeeded. Turning it into None on
    // failure is left to the Out type, which has no Keep policy here.
    TqResult r = aArray->SetStringValue(aName, aValue);
    *aEcho = aValue;
    return r;
}
// Same pattern as StringValue for the entry name of an enumeration. The echo is the text passed
// in, not a value read back from the feature.
TqResult EnumString(Self<A> aArray, const TqString &aName, const TqString &aValue, Out<TqString> aEcho)
{
    TqResult r = aArray->SetEnumValue(aName, aValue);
    *aEcho = aValue;
    return r;
}
KELO_FEATURE_OP(TqGenParameterArray_SetStringValue, METH_VARARGS, &StringValue,
                "Writes a string feature by name.\n\n:type aName: TqString\n:type aValue: TqString\n:rtype: "
                "list\n:return: The TqResult and the text passed (None when the result is not OK).");
// The candidate for an integer value. It has no echo, so it returns a bare TqResult, while the
// string candidate returns a list; a caller has to know which form was used.
struct ArrayEnum_Int : Fn
{
    // Carries the public name and not that of the struct, so that both candidates appear to Python
    // as SetEnumValue. Neither candidate is listed in the table.
    KELO_FN(TqGenParameterArray_SetEnumValue, METH_VARARGS, nullptr);
    static constexpr auto op = static_cast<TqResult (A::*)(const TqString &, int64_t)>(&A::SetEnumValue);
};
struct ArrayEnum_String : Fn
{
    KELO_FN(TqGenParameterArray_SetEnumValue, METH_VARARGS, nullptr);
    static constexpr auto op = &EnumString;
};
// The setters can share one name because their last argument differs in type, int or text. This is
// what sets them apart from the two enumeration getters above.
struct TqGenParameterArray_SetEnumValue : kb::Dispatch
{
    KELO_FN(TqGenParameterArray_SetEnumValue, METH_VARARGS,
            "*Overload 1:*\nWrites an enumeration feature by entry name.\n\n:type aName: TqString\n:type aValue: "
            "TqString\n:rtype: list\n:return: The TqResult and the name passed (None when not OK).\n\n|\n\n"
            "*Overload 2:*\nWrites an enumeration feature by entry value.\n\n:type aName: TqString\n:type aValue: "
            "int\n:rtype: TqResult");
    using candidates = kb::Candidates<ArrayEnum_Int, ArrayEnum_String>;
    // Kept by hand in the C++ spelling, so a change to the candidates has to be repeated here and
    // in the docstring.
    static constexpr const char *prototypes = "    TqGenParameterArray::SetEnumValue(TqString const &,TqString const &)\n"
                                              "    TqGenParameterArray::SetEnumValue(TqString const &,int64_t)\n";
};
KELO_FEATURE_OP(TqGenParameterArray_ExecuteCommand, METH_VARARGS, &A::ExecuteCommand,
                "Executes a command feature by name.\n\n:type aName: TqString\n:rtype: TqResult");

// For the overloaded operations the dispatcher is listed and its candidates are left out. An
// overload added to a Candidates list therefore needs no new entry, but a new Python name does.
KELO_TABLE(kelo::kAreaFeatures + 0, new_TqGenParameterArray, delete_TqGenParameterArray, TqGenParameterArray_GetCount,
           TqGenParameterArray_Get, TqGenParameterArray___getitem__, TqGenParameterArray_GetInteger,
           TqGenParameterArray_GetFloat, TqGenParameterArray_GetEnum, TqGenParameterArray_GetBoolean,
           TqGenParameterArray_GetCommand, TqGenParameterArray_GetString, TqGenParameterArray_GetRegister,
           TqGenParameterArray_GetIntegerValue, TqGenParameterArray_GetFloatValue,
           TqGenParameterArray_GetBooleanValue, TqGenParameterArray_GetStringValue,
           TqGenParameterArray_GetEnumValueInt, TqGenParameterArray_GetEnumValueString,
           TqGenParameterArray_GetIntegerRange, TqGenParameterArray_GetFloatRange,
           TqGenParameterArray_SetIntegerValue, TqGenParameterArray_SetFloatValue,
           TqGenParameterArray_SetBooleanValue, TqGenParameterArray_SetStringValue,
           TqGenParameterArray_SetEnumValue, TqGenParameterArray_ExecuteCommand, TqGenParameterArray_GetCategoryCount,
           TqGenParameterArray_GetCategory, TqGenParameterArray_InvalidateCache, TqGenParameterArray_Poll,
           TqGenParameterArray_GetAccessMode, TqGenParameterArray_GetNodeMap, TqGenParameterArray_AttachDataChunks,
           TqGenParameterArray_DetachDataChunks);
} // namespace
