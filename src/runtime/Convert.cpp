// Argument unpacking, value conversions, result lists and the fixed error texts.
#include "runtime/Runtime.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace
{
// Entries looked up once per process (a null answer included). Not a guarded function-local
// static: the query may run Python code, and another thread waiting on such a guard while it
// holds the interpreter lock would never let the first one finish.
struct QueryCache
{
    swig_type_info *type;
    bool done;
};
QueryCache gCharType = {nullptr, false};
QueryCache gWCharType = {nullptr, false};
QueryCache gStdStringType = {nullptr, false};

swig_type_info *CachedQuery(QueryCache &aCache, const char *aName)
{
    if (!aCache.done) {
        aCache.type = SWIG_Python_TypeQuery(aName);
        // Set after the query, not before. If Python code run by the query leads back here, the
        // inner call repeats the lookup instead of taking an unfinished null for the answer. Once
        // set, a null answer stays, so a type registered later is not noticed.
        aCache.done = true;
    }
    return aCache.type;
}
} // namespace

// Maps a conversion code to a borrowed exception class. Codes without a case of their own become
// RuntimeError.
PyObject *SWIG_Python_ErrorType(int aCode)
{
    switch (aCode) {
    case SWIG_MemoryError: return PyExc_MemoryError;
    case SWIG_AttributeError: return PyExc_AttributeError;
    case SWIG_SystemError: return PyExc_SystemError;
    case SWIG_ValueError: return PyExc_ValueError;
    case SWIG_SyntaxError: return PyExc_SyntaxError;
    case SWIG_OverflowError: return PyExc_OverflowError;
    case SWIG_DivisionByZero: return PyExc_ZeroDivisionError;
    case SWIG_TypeError: return PyExc_TypeError;
    case SWIG_IndexError: return PyExc_IndexError;
    case SWIG_RuntimeError: return PyExc_RuntimeError;
    case SWIG_IOError: return PyExc_IOError;
    default: return PyExc_RuntimeError;
    }
}

void SWIG_Python_SetErrorMsg(PyObject *aType, const char *aText)
{
    // Makes the call possible from a thread that does not hold the interpreter lock. It is
    // harmless when the lock is already held, since Ensure and Release nest.
    PyGILState_STATE state = PyGILState_Ensure();
    PyErr_SetString(aType, aText);
    PyGILState_Release(state);
}

// Keeps the detail of an earlier TypeError by putting aText below it. A pending "bad value"
// becomes "bad value", the line "Additional information:" and then aText. An exception of another
// type is replaced.
void SWIG_Python_RaiseOrModifyTypeError(const char *aText)
{
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        // Fetch also clears the error indicator, which is needed because the %S below may run
        // Python code to format the old value.
        PyErr_Fetch(&type, &value, &tb);
        PyObject *newValue = PyUnicode_FromFormat("%S\nAdditional information:\n%s", value ? value : Py_None, aText);
        if (newValue) {
            // Restore takes over the references to type, newValue and tb, so only the replaced
            // value has to be released here.
            Py_XDECREF(value);
            PyErr_Restore(type, newValue, tb);
        } else {
            // Formatting failed and left an error of its own. Restoring puts the original
            // exception back in its place.
            PyErr_Restore(type, value, tb);
        }
    } else {
        PyErr_SetString(PyExc_TypeError, aText);
    }
}

// Returns the argument count plus one, so that 0 can mean failure with an exception set: an empty
// tuple gives 1 and two arguments give 3. aObjs needs room for aMax entries and receives borrowed
// references, valid while aArgs lives.
Py_ssize_t SWIG_Python_UnpackTuple(PyObject *aArgs, const char *aName, Py_ssize_t aMin, Py_ssize_t aMax, PyObject **aObjs)
{
    if (!aArgs) {
        if (!aMin && !aMax) return 1;
        PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got none", aName, (aMin == aMax ? "" : "at least "),
                     static_cast<int>(aMin));
        return 0;
    }
    if (!PyTuple_Check(aArgs)) {
        // A bare object counts as a single argument, if the limits allow one, hence the result 2.
        if (aMin <= 1 && aMax >= 1) {
            aObjs[0] = aArgs;
            for (Py_ssize_t i = 1; i < aMax; ++i)
                aObjs[i] = nullptr;
            return 2;
        }
        PyErr_SetString(PyExc_SystemError, "UnpackTuple() argument list is not a tuple");
        return 0;
    }
    Py_ssize_t l = PyTuple_GET_SIZE(aArgs);
    if (l < aMin) {
        PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", aName, (aMin == aMax ? "" : "at least "),
                     static_cast<int>(aMin), static_cast<int>(l));
        return 0;
    }
    if (l > aMax) {
        PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", aName, (aMin == aMax ? "" : "at most "),
                     static_cast<int>(aMax), static_cast<int>(l));
        return 0;
    }
    Py_ssize_t i;
    for (i = 0; i < l; ++i)
        aObjs[i] = PyTuple_GET_ITEM(aArgs, i);
    // Unused slots are cleared so that a caller can recognise an omitted optional argument by its
    // null.
    for (; i < aMax; ++i)
        aObjs[i] = nullptr;
    return l + 1;
}

// The integer conversions tell a value out of range without raising (a dispatcher whose int
// candidate does not fit goes on to the next one).
int SWIG_AsVal_long(PyObject *aObject, long *aValue)
{
    // Accepts int and its subclasses, bool included. A float is refused even when whole, so 3.0 is
    // never quietly turned into 3.
    if (!PyLong_Check(aObject)) return SWIG_TypeError;
    int overflow = 0;
    // Reports a value that is too large or too small through the flag and raises nothing.
    long v = PyLong_AsLongAndOverflow(aObject, &overflow);
    if (overflow) return SWIG_OverflowError;
    // -1 is a legal value as well as the error mark, so only a pending exception tells them apart.
    // An exception left over from earlier work would make a real -1 look like a failure, so none
    // should be pending on entry.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return SWIG_OverflowError;
    }
    if (aValue) *aValue = v;
    return SWIG_OK;
}

namespace
{
// True when a non-negative int has at most aBits bits (checked without raising).
bool FitsUnsigned(PyObject *aObject, size_t aBits)
{
    // The sign must be tested separately, because the bit count is that of the absolute value: -5
    // has three bits and would pass.
    if (_PyLong_Sign(aObject) < 0) return false;
    size_t bits = _PyLong_NumBits(aObject);
    // The count itself did not fit a size_t, so the number is far too large. The exception it
    // raised is dropped.
    if (bits == static_cast<size_t>(-1)) {
        PyErr_Clear();
        return false;
    }
    // For 64 bits, 2^64 - 1 needs exactly 64 and fits, while 2^64 needs 65 and does not.
    return bits <= aBits;
}
} // namespace

int SWIG_AsVal_unsigned_SS_long(PyObject *aObject, unsigned long *aValue)
{
    if (!PyLong_Check(aObject)) return SWIG_TypeError;
    // Tested beforehand because PyLong_AsUnsignedLong raises on a negative or oversized int, and a
    // dispatcher's test must leave no exception behind.
    if (!FitsUnsigned(aObject, sizeof(unsigned long) * 8)) return SWIG_OverflowError;
    unsigned long v = PyLong_AsUnsignedLong(aObject);
    if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return SWIG_OverflowError;
    }
    if (aValue) *aValue = v;
    return SWIG_OK;
}

int SWIG_AsVal_long_SS_long(PyObject *aObject, long long *aValue)
{
    if (!PyLong_Check(aObject)) return SWIG_TypeError;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(aObject, &overflow);
    if (overflow) return SWIG_OverflowError;
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return SWIG_OverflowError;
    }
    if (aValue) *aValue = v;
    return SWIG_OK;
}

int SWIG_AsVal_unsigned_SS_long_SS_long(PyObject *aObject, unsigned long long *aValue)
{
    if (!PyLong_Check(aObject)) return SWIG_TypeError;
    // The same advance test as for unsigned long, with the width of the larger type.
    if (!FitsUnsigned(aObject, sizeof(unsigned long long) * 8)) return SWIG_OverflowError;
    unsigned long long v = PyLong_AsUnsignedLongLong(aObject);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return SWIG_OverflowError;
    }
    if (aValue) *aValue = v;
    return SWIG_OK;
}

int SWIG_AsVal_double(PyObject *aObject, double *aValue)
{
    if (PyFloat_Check(aObject)) {
        if (aValue) *aValue = PyFloat_AsDouble(aObject);
        return SWIG_OK;
    }
    if (PyLong_Check(aObject)) {
        // Large ints are rounded to the nearest double: 9007199254740993, which is 2^53 + 1,
        // becomes 9007199254740992. An int beyond the range of double raises, and is reported
        // below as a type mismatch, not as an overflow.
        double v = PyLong_AsDouble(aObject);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return SWIG_TypeError;
        }
        if (aValue) *aValue = v;
        return SWIG_OK;
    }
    return SWIG_TypeError;
}

int SWIG_AsVal_float(PyObject *aObject, float *aValue)
{
    double v;
    int res = SWIG_AsVal_double(aObject, &v);
    if (!SWIG_IsOK(res)) return res;
    // Infinity and NaN have float forms and pass. A finite value beyond FLT_MAX, such as 1e39, is
    // refused. Lost precision is accepted, so 0.1 is simply rounded.
    if (std::isfinite(v) && (v < -FLT_MAX || v > FLT_MAX)) return SWIG_OverflowError;
    if (aValue) *aValue = static_cast<float>(v);
    return SWIG_OK;
}

int SWIG_AsVal_bool(PyObject *aObject, bool *aValue)
{
    // Truthiness is not consulted: 1, 0 and None are type errors here.
    if (!PyBool_Check(aObject)) return SWIG_TypeError;
    if (aValue) *aValue = aObject == Py_True;
    return SWIG_OK;
}

// Gives the text of a str or a char * wrapper. Each output may be null, and with all of them null
// this is a pure test. *aAlloc tells the caller whether to delete[] the buffer, SWIG_NEWOBJ, or to
// leave it, SWIG_OK.
int SWIG_AsCharPtrAndSize(PyObject *aObject, char **aBuffer, size_t *aSize, int *aAlloc)
{
    if (PyUnicode_Check(aObject)) {
        // A str always needs a fresh copy, and without aAlloc the caller could not learn that it
        // has to free it.
        if (aBuffer && !aAlloc) return SWIG_RuntimeError;
        Py_ssize_t len = 0;
        // The UTF-8 bytes are cached inside the str and vanish with it, which is why a copy is
        // handed out below. Text with a lone surrogate has no UTF-8 form and ends as a type error.
        const char *utf8 = PyUnicode_AsUTF8AndSize(aObject, &len);
        if (!utf8) {
            PyErr_Clear();
            return SWIG_TypeError;
        }
        if (aBuffer) {
            char *copy = new (std::nothrow) char[static_cast<size_t>(len) + 1];
            if (!copy) return SWIG_MemoryError;
            // The extra byte is the terminator, which the cached buffer already has.
            memcpy(copy, utf8, static_cast<size_t>(len) + 1);
            *aBuffer = copy;
            *aAlloc = SWIG_NEWOBJ;
        }
        // The size includes the terminator, so "abc" gives 4. The wrapper branch below counts the
        // same way, and uses 0 for a null pointer.
        if (aSize) *aSize = static_cast<size_t>(len) + 1;
        return SWIG_OK;
    }
    swig_type_info *pchar = CachedQuery(gCharType, "_p_char");
    if (pchar) {
        void *vptr = nullptr;
        if (SWIG_ConvertPtr(aObject, &vptr, pchar, 0) == SWIG_OK) {
            if (aBuffer) *aBuffer = static_cast<char *>(vptr);
            if (aSize) *aSize = vptr ? strlen(static_cast<char *>(vptr)) + 1 : 0;
            if (aAlloc) *aAlloc = SWIG_OK;
            return SWIG_OK;
        }
    }
    return SWIG_TypeError;
}

int SWIG_AsWCharPtrAndSize(PyObject *aObject, wchar_t **aBuffer, int *aAlloc)
{
    if (PyUnicode_Check(aObject)) {
        // Answers a pure test without looking at the characters, so success here does not promise
        // that the copy will succeed.
        if (!aBuffer) return SWIG_OK;
        Py_ssize_t len = PyUnicode_GetLength(aObject);
        if (len < 0) {
            PyErr_Clear();
            return SWIG_TypeError;
        }
        // The trailing parentheses zero the array. Only len characters are copied into it, so the
        // last element remains the terminator.
        wchar_t *copy = new (std::nothrow) wchar_t[static_cast<size_t>(len) + 1]();
        if (!copy) return SWIG_MemoryError;
        if (PyUnicode_AsWideChar(aObject, copy, len) < 0) {
            PyErr_Clear();
            delete[] copy;
            return SWIG_TypeError;
        }
        *aBuffer = copy;
        if (aAlloc) *aAlloc = SWIG_NEWOBJ;
        return SWIG_OK;
    }
    swig_type_info *pwchar = CachedQuery(gWCharType, "_p_wchar_t");
    if (pwchar) {
        void *vptr = nullptr;
        if (SWIG_ConvertPtr(aObject, &vptr, pwchar, 0) == SWIG_OK) {
            if (aBuffer) *aBuffer = static_cast<wchar_t *>(vptr);
            if (aAlloc) *aAlloc = SWIG_OK;
            return SWIG_OK;
        }
    }
    return SWIG_TypeError;
}

// A str gives a new string that the caller must delete, marked by SWIG_NEWOBJ; a wrapper gives a
// borrowed pointer. With a null aValue the code for a str is still SWIG_NEWOBJ although nothing
// was created, so a caller that only tests must not act on it as ownership.
int SWIG_AsPtr_std_string(PyObject *aObject, std::string **aValue)
{
    if (PyUnicode_Check(aObject)) {
        Py_ssize_t len = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(aObject, &len);
        if (!utf8) {
            PyErr_Clear();
            return SWIG_TypeError;
        }
        if (aValue) {
            *aValue = new (std::nothrow) std::string(utf8, static_cast<size_t>(len));
            if (!*aValue) return SWIG_MemoryError;
        }
        return SWIG_NEWOBJ;
    }
    // Success with a null pointer: a caller that needs a real string has to test for it.
    if (aObject == Py_None) {
        if (aValue) *aValue = nullptr;
        return SWIG_OK;
    }
    swig_type_info *descriptor = CachedQuery(gStdStringType, "std::string *");
    if (descriptor) {
        std::string *vptr = nullptr;
        int res = SWIG_ConvertPtr(aObject, reinterpret_cast<void **>(&vptr), descriptor, 0);
        if (SWIG_IsOK(res) && aValue) *aValue = vptr;
        return res;
    }
    return SWIG_ERROR;
}

PyObject *SWIG_FromCharPtr(const char *aText)
{
    if (!aText) Py_RETURN_NONE;
    // Bytes that are not valid UTF-8 do not raise but become lone surrogates: 0xFF turns into
    // U+DCFF. Such a str is refused by the strict conversions above when it is passed back in.
    return PyUnicode_DecodeUTF8(aText, static_cast<Py_ssize_t>(strlen(aText)), "surrogateescape");
}

PyObject *SWIG_FromWCharPtr(const wchar_t *aText)
{
    if (!aText) Py_RETURN_NONE;
    // The length comes from the first null, so text after an embedded null is not carried over.
    return PyUnicode_FromWideChar(aText, static_cast<Py_ssize_t>(wcslen(aText)));
}

// Adds one more output to a call's result and takes over both references, on failure too. None
// plus a gives a, a plus b gives [a, b], and adding c gives [a, b, c]. A first result that is
// itself a list is extended in place, not nested.
PyObject *SWIG_Python_AppendOutput(PyObject *aResult, PyObject *aValue)
{
    // A null value means that building it failed, so the outputs gathered so far are released and
    // the failure is passed on.
    if (!aValue) {
        Py_XDECREF(aResult);
        return nullptr;
    }
    if (!aResult) return aValue;
    if (aResult == Py_None) {
        Py_DECREF(aResult);
        return aValue;
    }
    if (!PyList_Check(aResult)) {
        PyObject *list = PyList_New(1);
        if (!list) {
            Py_DECREF(aResult);
            Py_DECREF(aValue);
            return nullptr;
        }
        // SET_ITEM takes over the reference to the old result, so it is not released here.
        PyList_SET_ITEM(list, 0, aResult);
        aResult = list;
    }
    if (PyList_Append(aResult, aValue) < 0) {
        Py_DECREF(aResult);
        Py_DECREF(aValue);
        return nullptr;
    }
    // Append took a reference of its own, unlike SET_ITEM, so the one passed in is released.
    Py_DECREF(aValue);
    return aResult;
}

namespace kelo
{
// Builds the shared middle of the argument errors, for example: in method 'F', argument 2 of type
// 'int32_t'.
std::string ArgText(const char *aName, int aArgNum, const char *aType)
{
    std::string t = "in method '";
    t += aName;
    t += "', argument ";
    t += std::to_string(aArgNum);
    t += " of type '";
    t += aType;
    t += "'";
    return t;
}

void SetArgError(int aCode, const char *aName, int aArgNum, const char *aType)
{
    // SWIG_ArgError turns the general SWIG_ERROR into a type error, so a failure without a precise
    // reason is raised as TypeError.
    SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(SWIG_ArgError(aCode)), ArgText(aName, aArgNum, aType).c_str());
}

void SetNullRefError(const char *aName, int aArgNum, const char *aType)
{
    std::string t = "invalid null reference " + ArgText(aName, aArgNum, aType);
    SWIG_Python_SetErrorMsg(PyExc_ValueError, t.c_str());
}

void SetStringArgError(int aCode, int aPyPos)
{
    std::string t = "Argument " + std::to_string(aPyPos) + ": failed to create TqString from Python string";
    SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(SWIG_ArgError(aCode)), t.c_str());
}

// Expects aGot to lie outside the limits, because anything not below aMin is worded as too many.
// With limits 1 and 3, no arguments give "at least 1" and four give "at most 3"; with equal limits
// the number stands alone.
void SetCountError(const char *aName, Py_ssize_t aMin, Py_ssize_t aMax, Py_ssize_t aGot)
{
    const char *middle = "";
    Py_ssize_t n = aMin;
    if (aGot < aMin) {
        middle = aMin == aMax ? "" : "at least ";
    } else {
        middle = aMin == aMax ? "" : "at most ";
        n = aMax;
    }
    PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", aName, middle, static_cast<int>(n),
                 static_cast<int>(aGot));
}
} // namespace kelo
