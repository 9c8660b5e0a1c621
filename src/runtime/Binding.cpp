// The non-template helpers of the declarative layer: spellings, string crossings, result
// builders, exception translation and the director-error slot.
#include "runtime/Binding.h"

#include <cstring>

namespace kelo
{
namespace bind
{
// Cuts a type's descriptive text down to the bare name. The text may hold several spellings
// separated by '|', of which the first counts: "A *|B *" gives "A *" and then "A". An absent type
// gives "?", so an error message can still be built.
std::string EntryBase(ty::Id aId)
{
    swig_type_info *t = Type(aId);
    if (!t) return "?";
    if (!t->str) return t->name;
    const char *s = t->str;
    const char *bar = strchr(s, '|');
    std::string first = bar ? std::string(s, bar) : std::string(s);
    // Removes one pointer level at most, and only when a space precedes the star, so "A **" stays
    // as it is.
    if (first.size() >= 2 && first.compare(first.size() - 2, 2, " *") == 0) first.resize(first.size() - 2);
    return first;
}

// Puts the qualifier after the name, as the other error texts do: base "A" with both flags set
// gives "A const &", with neither "A *".
std::string EntrySpelling(ty::Id aId, bool aConst, bool aRef)
{
    std::string s = EntryBase(aId);
    if (aConst) s += " const";
    s += aRef ? " &" : " *";
    return s;
}

PyObject *NewResult(const TqResult &aResult)
{
    // The wrapper can outlive the caller's value, so it gets a heap copy of its own and is created
    // as the owner.
    TqResult *copy = new TqResult(aResult);
    PyObject *o = SWIG_Python_NewPointerObj(copy, Type(ty::p_TqResult), NewForm::Owned);
    return o;
}

PyObject *NewStringCopy(const TqString &aString)
{
    TqString *copy = new TqString(aString);
    return SWIG_Python_NewPointerObj(copy, Type(ty::p_TqString), NewForm::Owned);
}

PyObject *WideOut(const TqString &aString) { return SWIG_FromWCharPtr(aString.GetUnicode()); }

PyObject *BorrowedStringOf(const TqString *aString)
{
    // No copy is made: the string must stay alive for as long as the wrapper is used. The
    // const_cast is needed because the wrapper takes an untyped, non-const pointer.
    return SWIG_Python_NewPointerObj(const_cast<TqString *>(aString), Type(ty::p_TqString), NewForm::Borrowed);
}

PyObject *BorrowedStringOf(const TqString *aString, Life *aLife)
{
    // Has to be a named local, so that the tie is in force while the wrapper is made. An unnamed
    // temporary would end before the next statement.
    TieScope tie(aLife);
    return BorrowedStringOf(aString);
}

// initial-exec gives each access a fixed offset from the thread pointer, without a lookup call. In
// a library loaded at run time this uses the loader's limited static thread storage, so the memo
// should stay small.
__thread CheckMemo tCheckMemo __attribute__((tls_model("initial-exec")));

int TqStringCheck(PyObject *aObject)
{
    // A str passes when its text converts (the most common argument, answered first; ASCII text
    // always does).
    if (PyUnicode_Check(aObject)) {
        // The ready test comes first because the ASCII flag means nothing on a str whose storage
        // is not yet settled.
        if (PyUnicode_IS_READY(aObject) && PyUnicode_IS_ASCII(aObject)) return 1;
        // Non-ASCII text can still fail, for example with a lone surrogate, which has no UTF-8
        // form. Such a str goes on to the wrapper tests.
        if (SWIG_IsOK(SWIG_AsCharPtrAndSize(aObject, nullptr, nullptr, nullptr))) return 1;
    }
    if (SWIG_ConvertPtr(aObject, nullptr, Type(ty::p_TqString), 0) == SWIG_OK) return 1;
    if (SWIG_IsOK(SWIG_AsCharPtrAndSize(aObject, nullptr, nullptr, nullptr))) return 1;
    if (aObject != Py_None && SWIG_ConvertPtr(aObject, nullptr, Type(ty::p_wchar_t), 0) == SWIG_OK) return 1;
    return 0;
}

int StringIn::Convert(PyObject *aObject, int aPyPos)
{
    // None goes first because the text converters below can accept it as a null pointer, and a
    // TqString would then be built from null.
    if (aObject == Py_None) {
        SetStringArgError(SWIG_TypeError, aPyPos);
        return -1;
    }
    void *vptr = nullptr;
    // A str itself has no "this": straight to its text.
    if (!PyUnicode_CheckExact(aObject) && SWIG_ConvertPtr(aObject, &vptr, Type(ty::p_TqString), 0) == SWIG_OK && vptr) {
        // The wrapper's own string is used in place, so p is valid only while that object lives.
        p = static_cast<const TqString *>(vptr);
        return 0;
    }
    if (PyUnicode_CheckExact(aObject)) {
        // A short text goes through a buffer on the stack: no allocation besides the TqString's.
        wchar_t buffer[64];
        Py_ssize_t len = PyUnicode_GetLength(aObject);
        // The buffer holds 63 characters and the terminator. Passing len + 1 below makes the copy
        // include that terminator, which the TqString constructor needs to find the end.
        if (len >= 0 && len < static_cast<Py_ssize_t>(sizeof buffer / sizeof buffer[0])) {
            if (PyUnicode_AsWideChar(aObject, buffer, len + 1) >= 0) {
                local = TqString(buffer);
                p = &local;
                return 0;
            }
        }
        // A failed length or copy may have left an exception. It is dropped so that the general
        // route can try again and decide the result.
        PyErr_Clear();
    }
    // Takes longer text, instances of str subclasses and wchar_t * wrappers. Only a fresh copy is
    // deleted; a wrapper's buffer belongs to others.
    wchar_t *wide = nullptr;
    int walloc = 0;
    if (SWIG_IsOK(SWIG_AsWCharPtrAndSize(aObject, &wide, &walloc))) {
        local = TqString(wide);
        if (walloc == SWIG_NEWOBJ) delete[] wide;
        p = &local;
        return 0;
    }
    char *narrow = nullptr;
    int nalloc = 0;
    // The last attempt, so its code is the one that picks the exception type when the argument is
    // refused.
    int r = SWIG_AsCharPtrAndSize(aObject, &narrow, nullptr, &nalloc);
    if (SWIG_IsOK(r)) {
        local = TqString(narrow);
        if (nalloc == SWIG_NEWOBJ) delete[] narrow;
        p = &local;
        return 0;
    }
    SetStringArgError(r, aPyPos);
    return -1;
}

// Works only inside a catch handler, because it rethrows the current exception to learn its type;
// without one the program would terminate. It returns null, so a caller can return its result
// directly as the failed call.
PyObject *TranslateException()
{
    // Stands outside the try block below, whose catch (...) would otherwise swallow the exception
    // that is meant to pass through.
    if (ForeignException()) throw;
    try {
        throw;
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to precede the general one to
        // yield a MemoryError.
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        // A director exception has set its Python error already (or found one pending).
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    return nullptr;
}

std::string OverloadText(const char *aName, const char *aPrototypes)
{
    std::string t = "Wrong number or type of arguments for overloaded function '";
    t += aName;
    t += "'.\n  Possible C/C++ prototypes are:\n";
    t += aPrototypes;
    return t;
}
} // namespace bind
} // namespace kelo
