// fair_*: the hand-written references of the call benchmark, one per call shape. Each does what a
// careful C-API author would: the "this" name interned once, the attribute looked up without
// raising where there is none, wrapper types and type entries compared by identity (both taken
// once from objects of the extension module by fair_setup), the interpreter lock released around
// the SDK call, and the same checks and result objects as the flat function it is measured
// against.
#include "runtime/Binding.h"

#include "TqBuffer.h"
#include "TqGenParameterArray.h"
#include "TqResult.h"
#include "TqString.h"

namespace
{
namespace kb = kelo::bind;

PyObject *gThis = nullptr;
PyTypeObject *gWrapperType = nullptr;   // the extension module's wrapper type
swig_type_info *gResultEntry = nullptr, *gArrayEntry = nullptr, *gBufferEntry = nullptr;

// The wrapper behind an object: itself, or through its "this" chain.
void *Unwrap(PyObject *aObject, swig_type_info *aEntry)
{
    PyObject *o = aObject;
    PyObject *held = nullptr;
    void *found = nullptr;
    for (int depth = 0; depth < 8; ++depth) {
        if (Py_TYPE(o) == gWrapperType) {
            SwigPyObject *w = reinterpret_cast<SwigPyObject *>(o);
            if (w->ty == aEntry) found = w->ptr;
            break;
        }
        PyObject *next = nullptr;
        if (_PyObject_LookupAttr(o, gThis, &next) <= 0) {
            PyErr_Clear();
            break;
        }
        Py_XDECREF(held);
        held = next;
        o = next;
    }
    Py_XDECREF(held);
    return found;
}

bool AsU32(PyObject *aObject, uint32_t *aValue)
{
    if (!PyLong_Check(aObject)) return false;
    unsigned long v = PyLong_AsUnsignedLong(aObject);
    if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (v > 0xFFFFFFFFul) return false;
    *aValue = static_cast<uint32_t>(v);
    return true;
}

// A TqString of a str, as the flat functions make it (the wide form).
bool AsString(PyObject *aObject, TqString &aOut)
{
    if (!PyUnicode_Check(aObject)) return false;
    wchar_t *w = PyUnicode_AsWideCharString(aObject, nullptr);
    if (!w) {
        PyErr_Clear();
        return false;
    }
    aOut = TqString(w);
    PyMem_Free(w);
    return true;
}

PyObject *ArgError(const char *aText)
{
    PyErr_SetString(PyExc_TypeError, aText);
    return nullptr;
}

PyObject *fair_setup(PyObject *, PyObject *aArgs)
{
    PyObject *result, *array, *buffer;
    if (!PyArg_ParseTuple(aArgs, "OOO", &result, &array, &buffer)) return nullptr;
    if (!gThis) gThis = PyUnicode_InternFromString("this");
    PyObject *w = PyObject_GetAttr(result, gThis);
    if (!w) return nullptr;
    gWrapperType = Py_TYPE(w);
    gResultEntry = reinterpret_cast<SwigPyObject *>(w)->ty;
    Py_DECREF(w);
    for (auto pair : {std::make_pair(array, &gArrayEntry), std::make_pair(buffer, &gBufferEntry)}) {
        PyObject *x = PyObject_GetAttr(pair.first, gThis);
        if (!x) return nullptr;
        *pair.second = reinterpret_cast<SwigPyObject *>(x)->ty;
        Py_DECREF(x);
    }
    Py_RETURN_NONE;
}

// A no-argument getter.
PyObject *fair_IsOK(PyObject *, PyObject *aArg)
{
    auto *r = static_cast<TqResult *>(Unwrap(aArg, gResultEntry));
    if (!r) return ArgError("in method 'fair_IsOK', argument 1 of type 'TqResult const *'");
    bool v;
    Py_BEGIN_ALLOW_THREADS v = r->IsOK();
    Py_END_ALLOW_THREADS return PyBool_FromLong(v);
}

// An (object, int) setter.
PyObject *fair_SetCode(PyObject *, PyObject *aArgs)
{
    if (PyTuple_GET_SIZE(aArgs) != 2) return ArgError("fair_SetCode expected 2 arguments");
    auto *r = static_cast<TqResult *>(Unwrap(PyTuple_GET_ITEM(aArgs, 0), gResultEntry));
    if (!r) return ArgError("in method 'fair_SetCode', argument 1 of type 'TqResult *'");
    uint32_t code;
    if (!AsU32(PyTuple_GET_ITEM(aArgs, 1), &code)) return ArgError("in method 'fair_SetCode', argument 2 of type 'uint32_t'");
    Py_BEGIN_ALLOW_THREADS r->SetCode(code);
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

// The constructor dispatcher given one int: the copy candidate is tried first, then the code.
PyObject *fair_new(PyObject *, PyObject *aArgs)
{
    const Py_ssize_t n = PyTuple_GET_SIZE(aArgs);
    TqResult *made = nullptr;
    if (n == 0) {
        Py_BEGIN_ALLOW_THREADS made = new TqResult();
        Py_END_ALLOW_THREADS
    } else if (n == 1) {
        PyObject *a = PyTuple_GET_ITEM(aArgs, 0);
        uint32_t code;
        if (auto *other = static_cast<TqResult *>(Unwrap(a, gResultEntry))) {
            Py_BEGIN_ALLOW_THREADS made = new TqResult(*other);
            Py_END_ALLOW_THREADS
        } else if (AsU32(a, &code)) {
            Py_BEGIN_ALLOW_THREADS made = new TqResult(code);
            Py_END_ALLOW_THREADS
        }
    }
    if (!made) return ArgError("Wrong number or type of arguments for overloaded function 'fair_new'.");
    return SwigPyObject_New(made, gResultEntry, SWIG_POINTER_OWN);
}

// The look-up dispatcher given a str: the index candidate is tried first, then the name.
PyObject *fair_Get(PyObject *, PyObject *aArgs)
{
    if (PyTuple_GET_SIZE(aArgs) != 2) return ArgError("fair_Get expected 2 arguments");
    auto *array = static_cast<TqGenParameterArray *>(Unwrap(PyTuple_GET_ITEM(aArgs, 0), gArrayEntry));
    PyObject *key = PyTuple_GET_ITEM(aArgs, 1);
    TqGenParameter *p = nullptr;
    uint32_t index;
    TqString name;
    if (array && AsU32(key, &index)) {
        Py_BEGIN_ALLOW_THREADS p = array->Get(index);
        Py_END_ALLOW_THREADS
    } else if (array && AsString(key, name)) {
        Py_BEGIN_ALLOW_THREADS p = array->Get(name);
        Py_END_ALLOW_THREADS
    } else {
        return ArgError("Wrong number or type of arguments for overloaded function 'fair_Get'.");
    }
    if (!p) Py_RETURN_NONE;
    return ArgError("fair_Get measures the empty array only");
}

// A [TqResult, value] result.
PyObject *fair_MissingCount(PyObject *, PyObject *aArg)
{
    auto *b = static_cast<TqBuffer *>(Unwrap(aArg, gBufferEntry));
    if (!b) return ArgError("in method 'fair_MissingCount', argument 1 of type 'TqBuffer *'");
    uint32_t count = 0;
    TqResult r;
    Py_BEGIN_ALLOW_THREADS r = b->GetMissingPacketIdsCount(count);
    Py_END_ALLOW_THREADS PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    PyObject *res = kb::NewResult(r);
    PyObject *value = r.IsOK() ? PyLong_FromUnsignedLong(count) : (Py_INCREF(Py_None), Py_None);
    if (!res || !value || PyList_Append(list, res) < 0 || PyList_Append(list, value) < 0) Py_CLEAR(list);
    Py_XDECREF(res);
    Py_XDECREF(value);
    return list;
}

// A feature read by name: [TqResult, value or None].
PyObject *fair_GetIntegerValue(PyObject *, PyObject *aArgs)
{
    if (PyTuple_GET_SIZE(aArgs) != 2) return ArgError("fair_GetIntegerValue expected 2 arguments");
    auto *array = static_cast<TqGenParameterArray *>(Unwrap(PyTuple_GET_ITEM(aArgs, 0), gArrayEntry));
    if (!array) return ArgError("in method 'fair_GetIntegerValue', argument 1 of type 'TqGenParameterArray *'");
    TqString name;
    if (!AsString(PyTuple_GET_ITEM(aArgs, 1), name)) return ArgError("Argument 2: failed to create TqString from Python string");
    int64_t v = 0;
    TqResult r;
    Py_BEGIN_ALLOW_THREADS r = array->GetIntegerValue(name, v);
    Py_END_ALLOW_THREADS PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    PyObject *res = kb::NewResult(r);
    PyObject *value = r.IsOK() ? PyLong_FromLongLong(v) : (Py_INCREF(Py_None), Py_None);
    if (!res || !value || PyList_Append(list, res) < 0 || PyList_Append(list, value) < 0) Py_CLEAR(list);
    Py_XDECREF(res);
    Py_XDECREF(value);
    return list;
}

const PyMethodDef kFair[] = {
    {"fair_setup", fair_setup, METH_VARARGS, "takes the wrapper type and the entries from objects of the module"},
    {"fair_IsOK", fair_IsOK, METH_O, "reference"},
    {"fair_SetCode", fair_SetCode, METH_VARARGS, "reference"},
    {"fair_new", fair_new, METH_VARARGS, "reference"},
    {"fair_Get", fair_Get, METH_VARARGS, "reference"},
    {"fair_MissingCount", fair_MissingCount, METH_O, "reference"},
    {"fair_GetIntegerValue", fair_GetIntegerValue, METH_VARARGS, "reference"},
};
const kelo::MethodTableRegistrar gFair(41, kFair, sizeof kFair / sizeof kFair[0], __FILE__);
} // namespace
