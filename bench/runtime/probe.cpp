// Functions of the benchmark and probe module _kelo_bench_runtime.
//
// ref_*: hand-written CPython functions doing the same argument work as the declared flat
// functions (find the wrapper through "this", check its type, convert, release the lock around
// the SDK call, build the result), the baseline of the per-call benchmark.
// probe_*: one declared function per converter and result form of the binding layer.
#include "runtime/Binding.h"
#include "runtime/Numpy.h"

#include "TqResult.h"
#include "TqString.h"

#include <cstring>
#include <stdexcept>

namespace kelo
{
// Gives Python two groups of functions for timing and checking the binding layer. The first is
// written straight against the CPython API: RefSelf finds the C++ object behind the argument, the
// function converts what else it needs, calls the object without the interpreter lock and builds
// the result itself. The second consists of structs that name a C++ operation in op, or a complete
// C function in raw, and leave the argument and result work to the layer under test. Operations
// that touch Python objects themselves set keep_gil or take the lock on their own. Tables at the
// end register both groups.
int InterpreterCounter();
}

namespace
{
namespace kb = kelo::bind;
using kb::Self;

// ---- references ----------------------------------------------------------------------------

PyObject *gThis = nullptr;

// Returns a borrowed pointer, or null with no Python exception left set, so each caller raises its
// own TypeError. The reference to the wrapper is dropped before returning; the argument has to
// keep the object alive while the pointer is used.
TqResult *RefSelf(PyObject *aObject)
{
    if (!gThis) gThis = PyUnicode_InternFromString("this");
    PyObject *o = aObject;
    PyObject *held = nullptr;
    // The limit ends a "this" chain that leads back to itself. A proxy normally takes two passes:
    // the first sees the proxy, the second the wrapper held in its "this".
    for (int depth = 0; depth < 8; ++depth) {
        // The type is compared by name, so a wrapper type of the same name from another extension
        // module is accepted as well.
        if (strcmp(Py_TYPE(o)->tp_name, "SwigPyObject") == 0) {
            SwigPyObject *w = reinterpret_cast<SwigPyObject *>(o);
            // Only an exact match of the type name counts. No casts are tried, so a wrapper of any
            // other type gives null.
            TqResult *p = (w->ty && strcmp(w->ty->name, "_p_TqResult") == 0) ? static_cast<TqResult *>(w->ptr) : nullptr;
            Py_XDECREF(held);
            return p;
        }
        PyObject *next = PyObject_GetAttr(o, gThis);
        // Drop the old reference only after the look-up, because o is that same object from the
        // second pass on.
        Py_XDECREF(held);
        if (!next) {
            PyErr_Clear();
            return nullptr;
        }
        // held owns the reference and o merely borrows it.
        held = next;
        o = next;
    }
    Py_XDECREF(held);
    return nullptr;
}

PyObject *ref_IsOK(PyObject *, PyObject *aArg)
{
    TqResult *r = RefSelf(aArg);
    if (!r) {
        PyErr_SetString(PyExc_TypeError, "in method 'ref_IsOK', argument 1 of type 'TqResult const *'");
        return nullptr;
    }
    bool v;
    // The macros open and close a block, so v has to be declared before them. No Python call may
    // stand between them.
    Py_BEGIN_ALLOW_THREADS v = r->IsOK();
    // Back under the lock, an exception set on this thread during the call must win: returning a
    // value with an error set breaks CPython's calling rules.
    Py_END_ALLOW_THREADS if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(v);
}

PyObject *ref_GetCode(PyObject *, PyObject *aArg)
{
    TqResult *r = RefSelf(aArg);
    if (!r) {
        PyErr_SetString(PyExc_TypeError, "in method 'ref_GetCode', argument 1 of type 'TqResult const *'");
        return nullptr;
    }
    uint32_t v;
    Py_BEGIN_ALLOW_THREADS v = r->GetCode();
    Py_END_ALLOW_THREADS if (PyErr_Occurred()) return nullptr;
    // The unsigned conversion keeps large codes positive: 0xFFFFFFFF becomes 4294967295, not -1.
    return PyLong_FromUnsignedLong(v);
}

PyObject *ref_SetCode(PyObject *, PyObject *aArgs)
{
    // The size check has to come first, as PyTuple_GET_ITEM checks neither type nor bounds. The
    // items it gives are borrowed.
    if (!PyTuple_Check(aArgs) || PyTuple_GET_SIZE(aArgs) != 2) {
        PyErr_SetString(PyExc_TypeError, "ref_SetCode expected 2 arguments");
        return nullptr;
    }
    TqResult *r = RefSelf(PyTuple_GET_ITEM(aArgs, 0));
    if (!r) {
        PyErr_SetString(PyExc_TypeError, "in method 'ref_SetCode', argument 1 of type 'TqResult *'");
        return nullptr;
    }
    PyObject *c = PyTuple_GET_ITEM(aArgs, 1);
    // No conversion is attempted: a float is refused, while a bool passes because it is a subclass
    // of int.
    if (!PyLong_Check(c)) {
        PyErr_SetString(PyExc_TypeError, "in method 'ref_SetCode', argument 2 of type 'uint32_t'");
        return nullptr;
    }
    unsigned long v = PyLong_AsUnsignedLong(c);
    // The value -1 marks an error but is also a valid bit pattern, hence the second question to
    // PyErr_Occurred. The range test matters where unsigned long has 64 bits: 0x100000000 converts
    // without error yet does not fit. Negative and oversized numbers both end as OverflowError.
    if ((v == static_cast<unsigned long>(-1) && PyErr_Occurred()) || v > 0xFFFFFFFFul) {
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, "in method 'ref_SetCode', argument 2 of type 'uint32_t'");
        return nullptr;
    }
    Py_BEGIN_ALLOW_THREADS r->SetCode(static_cast<uint32_t>(v));
    Py_END_ALLOW_THREADS if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject *ref_new(PyObject *, PyObject *)
{
    TqResult *r;
    Py_BEGIN_ALLOW_THREADS r = new TqResult();
    // The own flag hands the new object to the wrapper, which becomes responsible for deleting it.
    // The result is the bare wrapper, not a proxy instance.
    Py_END_ALLOW_THREADS return SwigPyObject_New(r, kelo::Type(kelo::ty::p_TqResult), SWIG_POINTER_OWN);
}

// A new TqResult proxy instance, as every SDK call's result is made.
PyObject *ref_result(PyObject *, PyObject *) { return kb::NewResult(TqResult()); }

// ---- probes --------------------------------------------------------------------------------

template <class T>
T Echo(T aValue)
{
    return aValue;
}

// Argument and result share the type T, so one call exercises its conversion in both directions. A
// new use also has to be listed in the table at the end.
#define PROBE_ECHO(NAME, T)                                                                                          \
    struct NAME : kb::Fn                                                                                             \
    {                                                                                                                \
        KELO_FN(NAME, METH_O, "echo");                                                                               \
        static constexpr auto op = &Echo<T>;                                                                         \
    };
PROBE_ECHO(probe_bool, bool)
PROBE_ECHO(probe_u8, uint8_t)
PROBE_ECHO(probe_u16, uint16_t)
PROBE_ECHO(probe_u32, uint32_t)
PROBE_ECHO(probe_u64, uint64_t)
PROBE_ECHO(probe_i32, int32_t)
PROBE_ECHO(probe_i64, int64_t)
PROBE_ECHO(probe_double, double)
PROBE_ECHO(probe_float, float)
PROBE_ECHO(probe_enum, TqPixelType)

// The bytes that reach the SDK for a char const * argument, as a list of ints (None for null).
PyObject *CBytes(kb::Obj aObject)
{
    // The holder stays in scope until the list is filled, so the text behind p is copied before
    // the holder is destroyed.
    kb::Param<const char *>::Holder h;
    kb::ArgInfo info{"probe_cbytes", 1, 1, nullptr};
    if (h.Convert(aObject, info) < 0) return nullptr;
    const char *p = h.Get();
    if (!p) Py_RETURN_NONE;
    // The terminator is included: "ab" gives [97, 98, 0].
    size_t n = strlen(p) + 1;
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(n));
    // PyList_SET_ITEM takes over the reference to each new int. The cast to unsigned char makes
    // byte 0xE9 appear as 233 instead of a negative number.
    for (size_t i = 0; list && i < n; ++i)
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyLong_FromLong(static_cast<unsigned char>(p[i])));
    return list;
}
PyObject *probe_cbytes_raw(PyObject *, PyObject *aArg) { return CBytes(kb::Obj{aArg}); }
struct probe_cbytes : kb::Fn
{
    KELO_FN(probe_cbytes, METH_O, "bytes of a char const * argument");
    // raw replaces op here: the function receives the Python object itself and runs the converter
    // by hand.
    static constexpr PyCFunction raw = &probe_cbytes_raw;
};

// The special value tells a null pointer from an empty text, whose length is 0. The count is in
// wchar_t units, so a character beyond 0xFFFF counts twice where wchar_t has 16 bits.
uint32_t WideLength(const wchar_t *aText) { return aText ? static_cast<uint32_t>(wcslen(aText)) : 0xFFFFFFFFu; }
struct probe_wlen : kb::Fn
{
    KELO_FN(probe_wlen, METH_O, "length of a wchar_t const * argument");
    static constexpr auto op = &WideLength;
};
// Counts bytes, including any zero bytes inside the string, where a C string would end.
uint64_t StdSize(const std::string &aText) { return aText.size(); }
struct probe_stdsize : kb::Fn
{
    KELO_FN(probe_stdsize, METH_O, "size of a std::string argument");
    static constexpr auto op = &StdSize;
};
// The result refers to the argument itself, so it must be converted while the argument's storage
// still exists. The unused number only moves the text to position 2.
const TqString &StrEcho(uint32_t, const TqString &aText) { return aText; }
struct probe_string : kb::Fn
{
    KELO_FN(probe_string, METH_VARARGS, "a TqString argument at position 2, echoed");
    static constexpr auto op = &StrEcho;
};

// Out-values: [TqResult, uint32, str] or the tuple form.
TqResult Outs(uint32_t aCode, uint32_t &aValue, TqString &aText)
{
    // Both out-values are written whatever aCode is, so the caller's code alone decides whether
    // they accompany a good or a failed result.
    aValue = 42;
    aText = TqString(L"text");
    return TqResult(aCode);
}
struct probe_outs : kb::Fn
{
    KELO_FN(probe_outs, METH_O, "out-values as a list");
    static constexpr auto op = &Outs;
};
struct probe_outs_tuple : kb::Fn
{
    KELO_FN(probe_outs_tuple, METH_O, "out-values as a tuple");
    static constexpr auto op = &Outs;
    // The operation is the one used by probe_outs, so any difference between the two results comes
    // from this member.
    static constexpr kb::Form form = kb::Form::Tuple;
};
// The handling on failure is chosen in the parameter type, not in the struct. The flag is set for
// every code.
TqResult Keep(uint32_t aCode, kb::Out<bool, kb::OnFail::Keep> aFlag)
{
    *aFlag = true;
    return TqResult(aCode);
}
struct probe_keep : kb::Fn
{
    KELO_FN(probe_keep, METH_O, "a value kept when the result is not OK");
    static constexpr auto op = &Keep;
};
// The addition is unsigned: 0xFFFFFFFF wraps to 0.
void VoidOut(uint32_t aIn, uint32_t &aOut) { aOut = aIn + 1; }
struct probe_voidout : kb::Fn
{
    KELO_FN(probe_voidout, METH_O, "a void operation with one out-value");
    static constexpr auto op = &VoidOut;
};
// An out-value that cannot become a str: the call must fail, not return a value with an error.
TqResult BadOut(uint32_t, TqString &aText)
{
    // One above the highest Unicode code point, 0x10FFFF. This relies on a 32-bit wchar_t, since a
    // 16-bit one would keep only the low half, which is 0.
    const wchar_t bad[] = {static_cast<wchar_t>(0x110000), 0};
    aText = TqString(bad);
    return TqResult();
}
struct probe_badout : kb::Fn
{
    KELO_FN(probe_badout, METH_O, "an out-value that fails to convert");
    static constexpr auto op = &BadOut;
};

// A director failing on this thread while the SDK call runs without the lock.
TqResult DirectorRaises(uint32_t aHow)
{
    // The operation runs without the lock, so it has to be taken before any Python error can be
    // set. The error stays in this thread's state after the release and is there for the caller to
    // find.
    PyGILState_STATE s = PyGILState_Ensure();
    if (aHow == 0) PyErr_SetString(PyExc_RuntimeError, "SWIG director method error. In method 'OnEvent': ValueError: bad");
    PyGILState_Release(s);
    // The second way to report a failure sets no Python exception here and needs no lock at this
    // point. Values other than 0 and 1 return normally.
    if (aHow == 1) kelo::MarkDirectorError();
    return TqResult();
}
struct probe_director : kb::Fn
{
    KELO_FN(probe_director, METH_O, "a director error during the call");
    static constexpr auto op = &DirectorRaises;
};
uint32_t Throws(uint32_t aKind)
{
    if (aKind == 0) throw std::runtime_error("boom");
    // bad_alloc also derives from std::exception, so a handler that treats it specially must come
    // before the general one.
    if (aKind == 1) throw std::bad_alloc();
    // An int is no std::exception; only a handler for int or a catch-all stops it.
    if (aKind == 2) throw 7;
    return aKind;
}
struct probe_throw : kb::Fn
{
    KELO_FN(probe_throw, METH_O, "a C++ exception during the call");
    static constexpr auto op = &Throws;
};

// Type table access.
PyObject *TypeQuery(const char *aName)
{
    swig_type_info *t = SWIG_Python_TypeQuery(aName);
    if (!t) Py_RETURN_NONE;
    return PyUnicode_FromString(t->name);
}
struct probe_query : kb::Fn
{
    KELO_FN(probe_query, METH_O, "the mangled name the type query finds");
    // The operation creates Python objects, so the lock must stay held throughout the call.
    static constexpr bool keep_gil = true;
    static constexpr auto op = &TypeQuery;
    // Passes the operation's PyObject on unchanged. The operation must therefore return a new
    // reference, or null with an exception set. Other probes that build their own result share
    // this struct.
    struct Same
    {
        template <class P>
        static PyObject *Make(P aValue)
        {
            return aValue;
        }
    };
    using result = Same;
};
// A borrowed bare wrapper of any entry and address (tests only).
PyObject *MakeWrapper(const char *aName, uint64_t aAddress)
{
    swig_type_info *t = SWIG_Python_TypeQuery(aName);
    if (!t) Py_RETURN_NONE;
    // Flags of 0 mean the wrapper does not own the address, so it is not deleted with the wrapper.
    // The number need not point to a real object as long as nobody dereferences it.
    return SwigPyObject_New(reinterpret_cast<void *>(aAddress), t, 0);
}
struct probe_wrap : kb::Fn
{
    KELO_FN(probe_wrap, METH_VARARGS, "a borrowed wrapper of an entry and an address");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &MakeWrapper;
    using result = probe_query::Same;
};
// The address a wrapper converts to for a wanted entry, or None when it does not convert.
PyObject *ConvertTo(kb::Obj aObject, const char *aName)
{
    void *p = nullptr;
    swig_type_info *t = SWIG_Python_TypeQuery(aName);
    if (SWIG_ConvertPtr(aObject, &p, t, 0) != SWIG_OK) Py_RETURN_NONE;
    // This is the address after any cast. It can differ from the wrapped one when a base class
    // lies at an offset inside the derived object.
    return PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(p));
}
struct probe_convert : kb::Fn
{
    KELO_FN(probe_convert, METH_VARARGS, "the converted address");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &ConvertTo;
    using result = probe_query::Same;
};
// The source names of an entry's cast list, head first.
PyObject *CastList(const char *aName)
{
    swig_type_info *t = SWIG_Python_TypeQuery(aName);
    PyObject *list = PyList_New(0);
    // An unknown name gives an empty list, just like an entry without casts.
    for (swig_cast_info *c = t ? t->cast : nullptr; c && list; c = c->next) {
        PyObject *s = PyUnicode_FromString(c->type->name);
        // PyList_Append takes its own reference, so the one held by s is released afterwards.
        PyList_Append(list, s);
        Py_XDECREF(s);
    }
    return list;
}
struct probe_casts : kb::Fn
{
    KELO_FN(probe_casts, METH_O, "the cast list of an entry");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &CastList;
    using result = probe_query::Same;
};
uint32_t Counter() { return static_cast<uint32_t>(kelo::InterpreterCounter()); }
struct probe_counter : kb::Fn
{
    KELO_FN(probe_counter, METH_NOARGS, "interpreters holding this module's capsule");
    static constexpr auto op = &Counter;
};

// numpy helpers.
PyObject *Contiguous(kb::Obj aObject)
{
    int isNew = 0;
    PyArrayObject *a = obj_to_array_contiguous_allow_conversion(aObject, NPY_UBYTE, &isNew);
    if (!a) return nullptr;
    // The O format adds a reference for the tuple. Only then may the reference to a newly made
    // array be dropped, or the array could be freed too early.
    PyObject *res = Py_BuildValue("(Oi)", reinterpret_cast<PyObject *>(a), isNew);
    if (isNew) Py_DECREF(a);
    return res;
}
struct probe_contiguous : kb::Fn
{
    KELO_FN(probe_contiguous, METH_O, "(array, is-new)");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &Contiguous;
    using result = probe_query::Same;
};
PyObject *Dims(kb::Obj aObject, uint32_t aCount)
{
    int isNew = 0;
    PyArrayObject *a = obj_to_array_contiguous_allow_conversion(aObject, NPY_UBYTE, &isNew);
    if (!a) return nullptr;
    int ok;
    if (aCount == 1) {
        ok = require_dimensions(a, 1);
    } else {
        std::vector<int> counts;
        // Builds the accepted dimension counts starting at 2: aCount 3 allows 2, 3 or 4
        // dimensions. aCount 1 takes the other branch and demands exactly one.
        for (uint32_t i = 0; i < aCount; ++i)
            counts.push_back(static_cast<int>(i) + 2);
        ok = require_dimensions_n(a, counts.data(), static_cast<int>(aCount));
    }
    if (ok) {
        // -1 accepts any length. Shape (5, 3) passes and (5, 4) fails; a one-dimensional array is
        // checked against the first entry only, so any length passes.
        npy_intp want[] = {-1, 3};
        ok = require_size(a, want, PyArray_NDIM(a) >= 2 ? 2 : 1);
    }
    // Released before the early return, so a failed check does not leak the converted copy.
    if (isNew) Py_DECREF(a);
    if (!ok) return nullptr;
    Py_RETURN_TRUE;
}
struct probe_dims : kb::Fn
{
    KELO_FN(probe_dims, METH_VARARGS, "dimension checks");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &Dims;
    using result = probe_query::Same;
};
const char *TypeString(kb::Obj aObject) { return pytype_string(aObject); }
struct probe_pytype : kb::Fn
{
    KELO_FN(probe_pytype, METH_O, "pytype_string");
    static constexpr bool keep_gil = true;
    static constexpr auto op = &TypeString;
};

const PyMethodDef kRefs[] = {
    {"ref_IsOK", ref_IsOK, METH_O, "reference"},
    {"ref_GetCode", ref_GetCode, METH_O, "reference"},
    {"ref_SetCode", ref_SetCode, METH_VARARGS, "reference"},
    {"ref_new", ref_new, METH_NOARGS, "reference"},
    {"ref_result", ref_result, METH_NOARGS, "reference"},
};
// A probe struct gets into the method table only by being listed here; declaring it is not enough.
KELO_TABLE(50, probe_bool, probe_u8, probe_u16, probe_u32, probe_u64, probe_i32, probe_i64, probe_double, probe_float,
           probe_enum, probe_cbytes, probe_wlen, probe_stdsize, probe_string, probe_outs, probe_outs_tuple, probe_keep,
           probe_voidout, probe_badout, probe_director, probe_throw, probe_query, probe_wrap, probe_convert,
           probe_casts, probe_counter, probe_contiguous, probe_dims, probe_pytype);
// The entry count is passed explicitly, so kRefs needs no null entry at its end. The registrar is
// a namespace-scope object, so its constructor runs during static initialization.
const kelo::MethodTableRegistrar gRefs(40, kRefs, sizeof kRefs / sizeof kRefs[0], __FILE__);

} // namespace
