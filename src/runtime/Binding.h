// The declarative binding layer. A flat function is a small struct that names its Python name,
// method-table flag, docstring and SDK operation; the templates here unpack the arguments,
// convert them by the parameter types of the operation, call the SDK without the interpreter
// lock, check for a director error, and build the result. See README.md in this folder.
#pragma once

#include "runtime/Runtime.h"

#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <algorithm>
#include <array>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelo
{
namespace bind
{
template <class T>
struct TypeOf; // TypeOf<T>::id: the type-table slot of T *
} // namespace bind
} // namespace kelo

#define KELO_TYPE_OF(T, ID)                                                                                          \
    namespace kelo                                                                                                   \
    {                                                                                                                \
    namespace bind                                                                                                   \
    {                                                                                                                \
    template <>                                                                                                      \
    struct TypeOf<T>                                                                                                 \
    {                                                                                                                \
        static constexpr ty::Id id = ty::ID;                                                                         \
    };                                                                                                               \
    }                                                                                                                \
    }
#include "runtime/TypeOf.inc"
#undef KELO_TYPE_OF

namespace kelo
{
namespace bind
{
// ---------------------------------------------------------------------------------------------
// Basics

template <class T, class = void>
struct HasTypeOf : std::false_type
{
};
template <class T>
struct HasTypeOf<T, std::void_t<decltype(TypeOf<T>::id)>> : std::true_type
{
};

template <class T>
inline swig_type_info *TypeFor()
{
    return Type(TypeOf<std::remove_cv_t<T>>::id);
}

// The spelling of a type-table entry in error texts: the first readable name without " *".
std::string EntryBase(ty::Id aId);
// "T *", "T const *", "T &", "T const &"
std::string EntrySpelling(ty::Id aId, bool aConst, bool aRef);
// The enumeration's name for an enum type.
template <class E>
struct EnumName;
#define KELO_ENUM_NAME(E)                                                                                            \
    template <>                                                                                                      \
    struct EnumName<E>                                                                                               \
    {                                                                                                                \
        static constexpr const char *text = #E;                                                                      \
    };
TQ_ENUMS(KELO_ENUM_NAME)
#undef KELO_ENUM_NAME

// What a converter knows of its argument while it converts.
struct ArgInfo
{
    const char *fname; // the flat function's Python name
    int argnum;        // "argument N" of the error texts
    int pypos;         // position in the Python argument tuple, from 1 ("Argument N: ...")
    const char *spell; // type text of the error texts, or null for the converter's default
};

inline const char *SpellOr(const ArgInfo &aInfo, const std::string &aDefault, std::string &aStore)
{
    if (aInfo.spell) return aInfo.spell;
    aStore = aDefault;
    return aStore.c_str();
}

inline int ArgFail(int aCode, const ArgInfo &aInfo, const std::string &aDefault)
{
    std::string s;
    SetArgError(aCode, aInfo.fname, aInfo.argnum, SpellOr(aInfo, aDefault, s));
    return -1;
}

inline int NullRefFail(const ArgInfo &aInfo, const std::string &aDefault)
{
    std::string s;
    SetNullRefError(aInfo.fname, aInfo.argnum, SpellOr(aInfo, aDefault, s));
    return -1;
}

// Result builders.
PyObject *NewResult(const TqResult &aResult);        // owned TqResult proxy of a copy
PyObject *NewStringCopy(const TqString &aString);    // owned TqString proxy of a copy
PyObject *WideOut(const TqString &aString);          // str of the wide form, None for null
PyObject *BorrowedStringOf(const TqString *aString); // borrowed TqString proxy

// ---------------------------------------------------------------------------------------------
// Marker types: used as parameter types of a free-function operation where the C++ type alone
// does not say how the argument crosses.

// Argument 1 of a method: the object (refused when None).
template <class T>
struct Self
{
    T *p;
    operator T *() const { return p; }
    T *operator->() const { return p; }
    T &operator*() const { return *p; }
};

// An out-value that is not a Python argument; appended to the result.
enum class OnFail
{
    None, // the slot is None when the call's TqResult is not OK
    Keep, // the value is returned whatever the result
};
template <class T, OnFail F = OnFail::None>
struct Out
{
    T *p;
    operator T &() const { return *p; }
    T &operator*() const { return *p; }
    T *operator->() const { return p; }
};

// A pointer argument of any type-table entry (None gives null).
template <class T>
struct Ptr
{
    T *p;
    operator T *() const { return p; }
    T *operator->() const { return p; }
};
// A reference argument taken from a wrapper only (None is the null-reference ValueError).
template <class T>
struct Ref
{
    T *p;
    operator T &() const { return *p; }
    T &get() const { return *p; }
};
// A pointer argument converted with release of ownership (the wrapper's own flag is cleared).
template <class T>
struct Disown
{
    T *p;
    operator T *() const { return p; }
};
// The Python object itself, borrowed, for operations that work on Python values.
struct Obj
{
    PyObject *o;
    operator PyObject *() const { return o; }
};
// A TqString const & argument by crossing 1 (the default for const TqString &).
struct Str
{
    const TqString *p;
    operator const TqString &() const { return *p; }
};

// ---------------------------------------------------------------------------------------------
// Parameter converters: Param<T> for each parameter type T of an operation.
//   kPy        the parameter takes a Python argument
//   Holder     Convert(PyObject *, ArgInfo) -> 0, or -1 with the error set; Get() -> the value
//              passed to the operation; out-values add Out(bool ok) -> new reference or null
//   Check(o)   the test of overload dispatchers
//   Spelling() the default type text of the error messages

template <class T, class = void>
struct Param
{
    static_assert(sizeof(T) == 0, "no converter for this parameter type: use a marker type of Binding.h");
};

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// Integers.
template <class T>
struct IntTraits
{
    static constexpr bool kSigned = std::is_signed<T>::value;
    static int Read(PyObject *aObject, T *aValue)
    {
        if (kSigned) {
            if (sizeof(T) == 8) {
                long long v;
                int r = SWIG_AsVal_long_SS_long(aObject, &v);
                if (SWIG_IsOK(r) && aValue) *aValue = static_cast<T>(v);
                return r;
            }
            long v;
            int r = SWIG_AsVal_long(aObject, &v);
            if (!SWIG_IsOK(r)) return r;
            if (v < static_cast<long>(std::numeric_limits<T>::min()) || v > static_cast<long>(std::numeric_limits<T>::max()))
                return SWIG_OverflowError;
            if (aValue) *aValue = static_cast<T>(v);
            return SWIG_OK;
        }
        if (sizeof(T) == 8) {
            unsigned long long v;
            int r = SWIG_AsVal_unsigned_SS_long_SS_long(aObject, &v);
            if (SWIG_IsOK(r) && aValue) *aValue = static_cast<T>(v);
            return r;
        }
        unsigned long v;
        int r = SWIG_AsVal_unsigned_SS_long(aObject, &v);
        if (!SWIG_IsOK(r)) return r;
        if (v > static_cast<unsigned long>(std::numeric_limits<T>::max())) return SWIG_OverflowError;
        if (aValue) *aValue = static_cast<T>(v);
        return SWIG_OK;
    }
};

template <class T>
struct IntName
{
    static const char *get()
    {
        if (std::is_signed<T>::value) {
            switch (sizeof(T)) {
            case 1: return "int8_t";
            case 2: return "int16_t";
            case 4: return "int32_t";
            default: return "int64_t";
            }
        }
        switch (sizeof(T)) {
        case 1: return "uint8_t";
        case 2: return "uint16_t";
        case 4: return "uint32_t";
        default: return "uint64_t";
        }
    }
};

template <class T>
struct Param<T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value && !std::is_same<T, char>::value && !std::is_same<T, wchar_t>::value>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return IntName<T>::get(); }
    static int Check(PyObject *aObject) { return SWIG_IsOK(IntTraits<T>::Read(aObject, nullptr)); }
    struct Holder
    {
        T v{};
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = IntTraits<T>::Read(aObject, &v);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        T Get() { return v; }
    };
};

// Enumerations: any int of the signed 32-bit range.
template <class E>
struct Param<E, std::enable_if_t<std::is_enum<E>::value>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return EnumName<E>::text; }
    static int Check(PyObject *aObject) { return SWIG_IsOK(IntTraits<int32_t>::Read(aObject, nullptr)); }
    struct Holder
    {
        int32_t v = 0;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = IntTraits<int32_t>::Read(aObject, &v);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        E Get() { return static_cast<E>(v); }
    };
};

template <>
struct Param<bool>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "bool"; }
    static int Check(PyObject *aObject) { return PyBool_Check(aObject); }
    struct Holder
    {
        bool v = false;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_AsVal_bool(aObject, &v);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        bool Get() { return v; }
    };
};

template <>
struct Param<double>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "double"; }
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsVal_double(aObject, nullptr)); }
    struct Holder
    {
        double v = 0;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_AsVal_double(aObject, &v);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        double Get() { return v; }
    };
};

template <>
struct Param<float>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "float"; }
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsVal_float(aObject, nullptr)); }
    struct Holder
    {
        float v = 0;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_AsVal_float(aObject, &v);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        float Get() { return v; }
    };
};

// char const *: a str as its UTF-8 copy, a char * wrapper, or None (null).
template <>
struct Param<const char *>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "char const *"; }
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsCharPtrAndSize(aObject, nullptr, nullptr, nullptr)); }
    struct Holder
    {
        char *buf = nullptr;
        int alloc = 0;
        ~Holder()
        {
            if (alloc == SWIG_NEWOBJ) delete[] buf;
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_AsCharPtrAndSize(aObject, &buf, nullptr, &alloc);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        const char *Get() { return buf; }
    };
};
template <>
struct Param<char *> : Param<const char *>
{
    static std::string Spelling() { return "char *"; }
};

// wchar_t const *: a str as its wide copy, a wchar_t * wrapper, or None (null).
template <>
struct Param<const wchar_t *>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "wchar_t const *"; }
    static int Check(PyObject *aObject)
    {
        wchar_t *p = nullptr;
        int alloc = 0;
        int r = SWIG_AsWCharPtrAndSize(aObject, PyUnicode_Check(aObject) ? nullptr : &p, &alloc);
        return SWIG_IsOK(r);
    }
    struct Holder
    {
        wchar_t *buf = nullptr;
        int alloc = 0;
        ~Holder()
        {
            if (alloc == SWIG_NEWOBJ) delete[] buf;
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_AsWCharPtrAndSize(aObject, &buf, &alloc);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        const wchar_t *Get() { return buf; }
    };
};

// std::string const &: a str (all its UTF-8 bytes); None is the null-reference error.
template <>
struct Param<const std::string &>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "std::string const &"; }
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsPtr_std_string(aObject, nullptr)) && aObject != Py_None; }
    struct Holder
    {
        std::string *p = nullptr;
        int res = 0;
        ~Holder()
        {
            if (res == SWIG_NEWOBJ) delete p;
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            res = SWIG_AsPtr_std_string(aObject, &p);
            if (!SWIG_IsOK(res)) return ArgFail(res, aInfo, Spelling());
            if (!p) return NullRefFail(aInfo, Spelling());
            return 0;
        }
        const std::string &Get() { return *p; }
    };
};
template <>
struct Param<std::string> : Param<const std::string &>
{
    static std::string Spelling() { return "std::string"; }
};

// The TqString check of overload dispatchers.
int TqStringCheck(PyObject *aObject);
// Crossing 1: a TqString wrapper as it is, a str or wchar_t * through the wide constructor, a
// char * through the narrow one; anything else, None included, is refused.
struct StringIn
{
    TqString local;
    const TqString *p = nullptr;
    int Convert(PyObject *aObject, int aPyPos);
};

template <>
struct Param<const TqString &>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "TqString const &"; }
    static int Check(PyObject *aObject) { return TqStringCheck(aObject); }
    struct Holder
    {
        StringIn s;
        int Convert(PyObject *aObject, const ArgInfo &aInfo) { return s.Convert(aObject, aInfo.pypos); }
        const TqString &Get() { return *s.p; }
    };
};
template <>
struct Param<Str> : Param<const TqString &>
{
    struct Holder : Param<const TqString &>::Holder
    {
        Str Get() { return Str{s.p}; }
    };
};

// Crossing 2: a TqString & out-value, a str when the call's result is OK, else None.
template <>
struct Param<TqString &>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "TqString &"; }
    struct Holder
    {
        TqString v;
        TqString &Get() { return v; }
        PyObject *Out(bool aOk)
        {
            if (!aOk) Py_RETURN_NONE;
            return WideOut(v);
        }
    };
};

// Pointers and references of type-table entries.
template <class T>
struct PtrParam
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return EntrySpelling(TypeOf<std::remove_cv_t<T>>::id, std::is_const<T>::value, false); }
    static int Check(PyObject *aObject) { return SWIG_ConvertPtr(aObject, nullptr, TypeFor<T>(), 0) == SWIG_OK; }
    struct Holder
    {
        T *p = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *v = nullptr;
            int r = SWIG_ConvertPtr(aObject, &v, TypeFor<T>(), 0);
            if (!SWIG_IsOK(r)) return ArgFail(r, aInfo, Spelling());
            p = static_cast<T *>(v);
            return 0;
        }
        T *Get() { return p; }
    };
};

template <class T>
struct RefParam
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return EntrySpelling(TypeOf<std::remove_cv_t<T>>::id, std::is_const<T>::value, true); }
    static int Check(PyObject *aObject) { return SWIG_ConvertPtr(aObject, nullptr, TypeFor<T>(), SWIG_POINTER_NO_NULL) == SWIG_OK; }
    struct Holder
    {
        T *p = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *v = nullptr;
            int r = SWIG_ConvertPtr(aObject, &v, TypeFor<T>(), 0);
            if (!SWIG_IsOK(r)) return ArgFail(r, aInfo, Spelling());
            if (!v) return NullRefFail(aInfo, Spelling());
            p = static_cast<T *>(v);
            return 0;
        }
        T &Get() { return *p; }
    };
};

template <class T>
struct Param<T *, std::enable_if_t<HasTypeOf<std::remove_cv_t<T>>::value && !std::is_pointer<T>::value && !std::is_same<std::remove_cv_t<T>, char>::value && !std::is_same<std::remove_cv_t<T>, wchar_t>::value>>
    : PtrParam<T>
{
};

// const T & of a class entry: a wrapper, None refused.
template <class T>
struct Param<const T &, std::enable_if_t<std::is_class<T>::value && HasTypeOf<T>::value && !std::is_same<T, TqString>::value && !std::is_same<T, std::string>::value>>
    : RefParam<const T>
{
};

// T & of a class entry other than TqString: a wrapper, None refused.
template <class T>
struct Param<T &, std::enable_if_t<std::is_class<T>::value && HasTypeOf<T>::value && !std::is_same<T, TqString>::value>>
    : RefParam<T>
{
};

// Scalar out-values: T & of a number, a bool or an enumeration.
template <class T>
PyObject *FromValue(const T &aValue)
{
    if constexpr (std::is_same<T, bool>::value) {
        return PyBool_FromLong(aValue);
    } else if constexpr (std::is_enum<T>::value) {
        return PyLong_FromLong(static_cast<long>(static_cast<int32_t>(aValue)));
    } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
        return PyLong_FromLongLong(static_cast<long long>(aValue));
    } else if constexpr (std::is_integral<T>::value) {
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(aValue));
    } else if constexpr (std::is_floating_point<T>::value) {
        return PyFloat_FromDouble(static_cast<double>(aValue));
    } else if constexpr (std::is_same<T, TqString>::value) {
        return WideOut(aValue);
    } else if constexpr (std::is_same<T, TqResult>::value) {
        return NewResult(aValue);
    } else if constexpr (std::is_same<T, std::string>::value) {
        return PyUnicode_DecodeUTF8(aValue.data(), static_cast<Py_ssize_t>(aValue.size()), "surrogateescape");
    } else if constexpr (std::is_pointer<T>::value) {
        return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aValue)),
                                         TypeFor<std::remove_pointer_t<T>>(), NewForm::Borrowed);
    } else {
        static_assert(sizeof(T) == 0, "no Python form for this out-value type");
    }
}

template <class T, OnFail F>
struct OutHolder
{
    T v{};
    PyObject *Out(bool aOk)
    {
        if (!aOk && F == OnFail::None) Py_RETURN_NONE;
        return FromValue<T>(v);
    }
};

template <class T>
struct Param<T &, std::enable_if_t<(std::is_arithmetic<T>::value || std::is_enum<T>::value) && !std::is_const<T>::value>>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder : OutHolder<T, OnFail::None>
    {
        T &Get() { return this->v; }
    };
};

// const T & of a number, a bool or an enumeration: the value itself.
template <class T>
struct Param<const T &, std::enable_if_t<std::is_arithmetic<T>::value || std::is_enum<T>::value>> : Param<T>
{
};

// std::string & out-value: a str (all bytes, surrogateescape) when the result is OK, else None.
template <>
struct Param<std::string &>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "std::string &"; }
    struct Holder : OutHolder<std::string, OnFail::None>
    {
        std::string &Get() { return this->v; }
    };
};

// T ** of a class entry: a borrowed wrapper of what the SDK stored.
template <class T>
struct Param<T **, std::enable_if_t<HasTypeOf<std::remove_cv_t<T>>::value>>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder : OutHolder<T *, OnFail::None>
    {
        T **Get() { return &this->v; }
    };
};

// TqResult * out-value: always an owned TqResult of what the SDK stored.
template <>
struct Param<TqResult *>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "TqResult *"; }
    struct Holder : OutHolder<TqResult, OnFail::Keep>
    {
        TqResult *Get() { return &this->v; }
    };
};

// Markers.
template <class T>
struct Param<Self<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder
    {
        T *p = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *v = nullptr;
            int r = SWIG_ConvertPtr(aObject, &v, TypeFor<T>(), 0);
            if (!SWIG_IsOK(r) || !v) return ArgFail(SWIG_IsOK(r) ? SWIG_TypeError : r, aInfo, Spelling());
            p = static_cast<T *>(v);
            return 0;
        }
        Self<T> Get() { return Self<T>{p}; }
    };
};

template <class T, OnFail F>
struct Param<Out<T, F>>
{
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder : OutHolder<T, F>
    {
        Out<T, F> Get() { return Out<T, F>{&this->v}; }
    };
};

template <class T>
struct Param<Ptr<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder : PtrParam<T>::Holder
    {
        Ptr<T> Get() { return Ptr<T>{this->p}; }
    };
};

template <class T>
struct Param<Ref<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return RefParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return RefParam<T>::Check(aObject); }
    struct Holder : RefParam<T>::Holder
    {
        Ref<T> Get() { return Ref<T>{this->p}; }
    };
};

template <class T>
struct Param<Disown<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder
    {
        T *p = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *v = nullptr;
            int r = SWIG_ConvertPtr(aObject, &v, TypeFor<T>(), SWIG_POINTER_DISOWN);
            if (!SWIG_IsOK(r)) return ArgFail(r, aInfo, Spelling());
            p = static_cast<T *>(v);
            return 0;
        }
        Disown<T> Get() { return Disown<T>{p}; }
    };
};

template <>
struct Param<Obj>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "PyObject *"; }
    static int Check(PyObject *) { return 1; }
    struct Holder
    {
        PyObject *o = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &) { o = aObject; return 0; }
        Obj Get() { return Obj{o}; }
    };
};

// ---------------------------------------------------------------------------------------------
// Results

// The default Python form of an operation's return value.
template <class R, class = void>
struct Ret
{
    static PyObject *Make(R aValue) { return FromValue<Bare<R>>(aValue); }
};
template <>
struct Ret<TqString>
{
    static PyObject *Make(const TqString &aValue) { return NewStringCopy(aValue); }
};
template <>
struct Ret<const TqString &>
{
    static PyObject *Make(const TqString &aValue) { return WideOut(aValue); }
};
template <>
struct Ret<const char *>
{
    static PyObject *Make(const char *aValue) { return SWIG_FromCharPtr(aValue); }
};
template <>
struct Ret<const wchar_t *>
{
    static PyObject *Make(const wchar_t *aValue) { return SWIG_FromWCharPtr(aValue); }
};

// Result policies for `using result = ...;` in a declaration.
// A pointer as a borrowed proxy of its static type (the default for class pointers).
struct Borrowed
{
    template <class P>
    static PyObject *Make(P *aValue)
    {
        return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aValue)), TypeFor<P>(), NewForm::Borrowed);
    }
};
// A pointer as a borrowed proxy of the type the picker chooses:
//   struct Pick { static swig_type_info *Type(const TqInterface *p); };
template <class Picker>
struct BorrowedAs
{
    template <class P>
    static PyObject *Make(P *aValue)
    {
        return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aValue)), Picker::Type(aValue), NewForm::Borrowed);
    }
};
// A new heap object as an owned proxy.
struct Owned
{
    template <class P>
    static PyObject *Make(P *aValue)
    {
        return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aValue)), TypeFor<P>(), NewForm::Owned);
    }
};
// A new heap object as an owned bare wrapper (constructors).
struct NewBare
{
    template <class P>
    static PyObject *Make(P *aValue)
    {
        return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aValue)), TypeFor<P>(), NewForm::OwnedBare);
    }
};
// The default: by the return type.
struct ByType
{
};

enum class Form
{
    List,  // the result, then each out-value appended (a lone value when there is nothing else)
    Tuple, // a tuple of the result and every out-value
};

// ---------------------------------------------------------------------------------------------
// Declarations

// Per-argument overrides of a declaration: the type text of argument N, or its number.
struct ArgSpell
{
    int param; // the operation's parameter, from 1 (self of a member operation is 1)
    const char *text;
};
struct ArgNum
{
    int param;
    int number;
};

// The base of every flat-function declaration: the defaults of the optional fields.
struct Fn
{
    static constexpr bool keep_gil = false;     // director-class methods keep the lock
    static constexpr Form form = Form::List;
    using result = ByType;
    static constexpr ArgSpell spell[] = {{0, nullptr}};
    static constexpr ArgNum numbers[] = {{0, 0}};
};

#define KELO_FN(NAME, FLAGS, DOC)                                                                                    \
    static constexpr const char *name = #NAME;                                                                       \
    static constexpr int flags = FLAGS;                                                                              \
    static constexpr const char *doc = DOC

// Makes a new heap object with the interpreter lock released: the operation of a constructor.
template <class T, class... A>
T *Construct(A... aArgs)
{
    return new T(std::forward<A>(aArgs)...);
}

// A constructor: `static constexpr auto op = &Construct<TqSystem>;` (or a function returning a
// new T *); the result is the owned bare wrapper that <Class>_swiginit attaches.
struct Ctor : Fn
{
    using result = NewBare;
};

// A destructor function delete_<Class>: converts with release of ownership, deletes the object
// (through its virtual destructor) with the lock released; None deletes nothing.
template <class T>
void DeleteObject(Disown<T> aObject)
{
    delete aObject.p;
}
template <class T>
struct Dtor : Fn
{
    static constexpr auto op = &DeleteObject<T>;
};

// ---------------------------------------------------------------------------------------------
// The call machinery

// Runs the SDK call without the interpreter lock. A C++ exception takes the lock back before it
// leaves.
template <class F>
decltype(auto) Unlocked(F &&aCall)
{
    struct Relock
    {
        PyThreadState *ts;
        ~Relock() { PyEval_RestoreThread(ts); }
    } relock{PyEval_SaveThread()};
    return aCall();
}

// After the SDK call, with the lock held: true when a director failed on this thread, and the
// flat function must fail with the pending Python error.
inline bool DirectorFailed()
{
    bool marked = TakeDirectorError();
    if (PyErr_Occurred()) return true;
    if (marked) {
        PyErr_SetString(PyExc_RuntimeError, "SWIG director method error.");
        return true;
    }
    return false;
}

// Turns a C++ exception into the Python error (none may cross into the interpreter).
PyObject *TranslateException();

template <class Sig>
struct OpTraits;
template <class R, class... P>
struct OpTraits<R (*)(P...)>
{
    using result = R;
    using params = std::tuple<P...>;
    static constexpr bool member = false;
    template <auto Op, class... V>
    static R Call(V &&...aValues)
    {
        return Op(std::forward<V>(aValues)...);
    }
};
template <class R, class C, class... P>
struct OpTraits<R (C::*)(P...)>
{
    using result = R;
    using params = std::tuple<Self<C>, P...>;
    static constexpr bool member = true;
    template <auto Op, class S, class... V>
    static R Call(S aSelf, V &&...aValues)
    {
        return (aSelf.p->*Op)(std::forward<V>(aValues)...);
    }
};
template <class R, class C, class... P>
struct OpTraits<R (C::*)(P...) const>
{
    using result = R;
    using params = std::tuple<Self<const C>, P...>;
    static constexpr bool member = true;
    template <auto Op, class S, class... V>
    static R Call(S aSelf, V &&...aValues)
    {
        return (aSelf.p->*Op)(std::forward<V>(aValues)...);
    }
};

template <class Tuple>
struct ParamList;
template <class... P>
struct ParamList<std::tuple<P...>>
{
    static constexpr int kCount = sizeof...(P);
    static constexpr int kPyCount = (0 + ... + (Param<P>::kPy ? 1 : 0));
    using Holders = std::tuple<typename Param<P>::Holder...>;
    // Python position (from 1) of each parameter, 0 for out-values.
    static constexpr std::array<int, sizeof...(P) + 1> PyPositions()
    {
        std::array<int, sizeof...(P) + 1> a{};
        bool py[] = {Param<P>::kPy..., false};
        int n = 0;
        for (size_t i = 0; i < sizeof...(P); ++i)
            a[i] = py[i] ? ++n : 0;
        return a;
    }
};

template <class D>
constexpr const char *SpellOf(int aParam)
{
    for (const ArgSpell &s : D::spell)
        if (s.param == aParam) return s.text;
    return nullptr;
}
template <class D>
constexpr int NumberOf(int aParam)
{
    for (const ArgNum &s : D::numbers)
        if (s.param == aParam) return s.number;
    return aParam;
}

template <class D>
struct Impl
{
    using Op = std::remove_cv_t<decltype(D::op)>;
    using Traits = OpTraits<Op>;
    using Params = typename Traits::params;
    using List = ParamList<Params>;
    using R = typename Traits::result;
    static constexpr int kPy = List::kPyCount;

    template <size_t I>
    using P = std::tuple_element_t<I, Params>;

    // Converts every parameter; false with the error set at the first failure.
    template <size_t... I>
    static bool ConvertAll([[maybe_unused]] const char *aName, [[maybe_unused]] PyObject **aObjs,
                           [[maybe_unused]] typename List::Holders &aHolders, std::index_sequence<I...>)
    {
        [[maybe_unused]] constexpr auto pos = List::PyPositions();
        bool ok = true;
        ((ok = ok && ConvertOne<I>(aName, aObjs, std::get<I>(aHolders), pos[I])), ...);
        return ok;
    }
    template <size_t I, class H>
    static bool ConvertOne(const char *aName, PyObject **aObjs, H &aHolder, int aPyPos)
    {
        if constexpr (Param<P<I>>::kPy) {
            ArgInfo info{aName, NumberOf<D>(static_cast<int>(I) + 1), aPyPos, SpellOf<D>(static_cast<int>(I) + 1)};
            return aHolder.Convert(aObjs[aPyPos - 1], info) == 0;
        } else {
            (void)aName, (void)aObjs, (void)aHolder, (void)aPyPos;
            return true;
        }
    }

    template <size_t... I>
    static bool FitsAll([[maybe_unused]] PyObject **aObjs, std::index_sequence<I...>)
    {
        [[maybe_unused]] constexpr auto pos = List::PyPositions();
        return (FitsOne<I>(aObjs, pos[I]) && ...);
    }
    template <size_t I>
    static bool FitsOne(PyObject **aObjs, int aPyPos)
    {
        if constexpr (Param<P<I>>::kPy) return Param<P<I>>::Check(aObjs[aPyPos - 1]) != 0;
        else return (void)aObjs, (void)aPyPos, true;
    }

    // True when the Python arguments pass every test of this candidate.
    static bool Fits(PyObject **aObjs, Py_ssize_t aCount)
    {
        return aCount == kPy && FitsAll(aObjs, std::make_index_sequence<List::kCount>());
    }

    template <size_t... I>
    static R Invoke([[maybe_unused]] typename List::Holders &aHolders, std::index_sequence<I...>)
    {
        return Traits::template Call<D::op>(std::get<I>(aHolders).Get()...);
    }

    template <size_t... I>
    static PyObject *AppendOuts(PyObject *aResult, [[maybe_unused]] bool aOk, [[maybe_unused]] typename List::Holders &aHolders,
                                std::index_sequence<I...>)
    {
        bool failed = !aResult;
        ((failed = failed || !AppendOne<I>(aResult, aOk, std::get<I>(aHolders))), ...);
        return failed ? nullptr : aResult;
    }
    template <size_t I, class H>
    static bool AppendOne(PyObject *&aResult, bool aOk, H &aHolder)
    {
        if constexpr (!Param<P<I>>::kPy) {
            if (D::form == Form::Tuple) {
                PyObject *v = aHolder.Out(aOk);
                if (!v) {
                    Py_CLEAR(aResult);
                    return false;
                }
                if (_PyTuple_Resize(&aResult, PyTuple_GET_SIZE(aResult) + 1) < 0) {
                    Py_DECREF(v);
                    return false;
                }
                PyTuple_SET_ITEM(aResult, PyTuple_GET_SIZE(aResult) - 1, v);
                return true;
            }
            aResult = SWIG_Python_AppendOutput(aResult, aHolder.Out(aOk));
            return aResult != nullptr;
        } else {
            (void)aOk, (void)aHolder;
            return true;
        }
    }

    template <class V>
    static PyObject *MakePrimary(V &&aValue)
    {
        using Policy = typename D::result;
        if constexpr (std::is_same<Policy, ByType>::value) {
            if constexpr (std::is_same<Bare<R>, TqResult>::value) return NewResult(aValue);
            else return Ret<R>::Make(std::forward<V>(aValue));
        } else {
            return Policy::Make(aValue);
        }
    }

    static PyObject *Finish(PyObject *aPrimary, bool aOk, typename List::Holders &aHolders)
    {
        if (!aPrimary) return nullptr;
        if constexpr (List::kCount == kPy) {
            (void)aOk, (void)aHolders;
            return aPrimary;
        } else {
            PyObject *result = aPrimary;
            if (D::form == Form::Tuple) {
                result = PyTuple_New(1);
                if (!result) {
                    Py_DECREF(aPrimary);
                    return nullptr;
                }
                PyTuple_SET_ITEM(result, 0, aPrimary);
            }
            return AppendOuts(result, aOk, aHolders, std::make_index_sequence<List::kCount>());
        }
    }

    // Converts, calls and builds the result, given the Python arguments in aObjs.
    static PyObject *Run(const char *aName, PyObject **aObjs)
    {
        typename List::Holders holders;
        if (!ConvertAll(aName, aObjs, holders, std::make_index_sequence<List::kCount>())) return nullptr;
        auto call = [&]() -> R { return Invoke(holders, std::make_index_sequence<List::kCount>()); };
        if constexpr (std::is_void<R>::value) {
            if (D::keep_gil) call();
            else Unlocked(call);
            if (DirectorFailed()) return nullptr;
            Py_INCREF(Py_None);
            return Finish(Py_None, true, holders);
        } else if constexpr (std::is_reference<R>::value) {
            std::remove_reference_t<R> *value = D::keep_gil ? &call() : &Unlocked(call);
            if (DirectorFailed()) return nullptr;
            return Finish(MakePrimary(*value), true, holders);
        } else if constexpr (std::is_same<Bare<R>, TqResult>::value) {
            TqResult value;
            if (D::keep_gil) value = call();
            else value = Unlocked(call);
            if (DirectorFailed()) return nullptr;
            bool ok = value.IsOK();
            return Finish(MakePrimary(value), ok, holders);
        } else {
            R value = D::keep_gil ? call() : Unlocked(call);
            if (DirectorFailed()) return nullptr;
            return Finish(MakePrimary(value), true, holders);
        }
    }

    // The method-table function.
    static PyObject *Entry(PyObject *, PyObject *aArgs)
    {
        try {
            KeepAliveScope keep;
            PyObject *objs[kPy > 0 ? kPy : 1] = {nullptr};
            if constexpr (D::flags == METH_NOARGS) {
                static_assert(kPy == 0, "a 0x4 function takes no argument");
            } else if constexpr (D::flags == METH_O) {
                static_assert(kPy == 1, "a 0x8 function takes exactly one argument");
                objs[0] = aArgs;
            } else {
                if (!PyTuple_Check(aArgs) || PyTuple_GET_SIZE(aArgs) != kPy) {
                    if (!SWIG_Python_UnpackTuple(aArgs, D::name, kPy, kPy, objs)) return nullptr;
                } else {
                    for (int i = 0; i < kPy; ++i)
                        objs[i] = PyTuple_GET_ITEM(aArgs, i);
                }
            }
            return Run(D::name, objs);
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            return TranslateException();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Overload dispatchers

template <class... C>
struct Candidates
{
};

// The base of a dispatcher declaration: `using candidates = Candidates<...>;` in try order,
// `static constexpr const char *prototypes` (one "    Class::Op(types)\n" line each, in the
// order of the overload text), and optionally `operator_form = true` for comparison operators.
struct Dispatch
{
    static constexpr bool operator_form = false;
};

std::string OverloadText(const char *aName, const char *aPrototypes);

template <class D, class List>
struct DispatchImpl;
template <class D, class... C>
struct DispatchImpl<D, Candidates<C...>>
{
    static constexpr int kMax = std::max({Impl<C>::kPy...});

    template <class First, class... Rest>
    static PyObject *Try(PyObject **aObjs, Py_ssize_t aCount, bool &aChosen)
    {
        if (Impl<First>::Fits(aObjs, aCount)) {
            aChosen = true;
            return Impl<First>::Run(D::name, aObjs);
        }
        if constexpr (sizeof...(Rest) > 0) return Try<Rest...>(aObjs, aCount, aChosen);
        else return nullptr;
    }

    static PyObject *Refuse()
    {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }

    static PyObject *Entry(PyObject *, PyObject *aArgs)
    {
        try {
            KeepAliveScope keep;
            PyObject *objs[kMax > 0 ? kMax : 1] = {nullptr};
            Py_ssize_t argc = 0;
            if (D::flags == METH_O) {
                objs[0] = aArgs;
                argc = 1;
            } else if (D::flags == METH_VARARGS) {
                argc = SWIG_Python_UnpackTuple(aArgs, D::name, 0, kMax, objs);
                if (!argc) {
                    if (D::operator_form) return Refuse();
                    SWIG_Python_RaiseOrModifyTypeError(OverloadText(D::name, D::prototypes).c_str());
                    return nullptr;
                }
                --argc;
            }
            bool chosen = false;
            PyObject *res = Try<C...>(objs, argc, chosen);
            if (chosen) {
                if (!res && D::operator_form) return Refuse();
                return res;
            }
            if (D::operator_form) return Refuse();
            SWIG_Python_RaiseOrModifyTypeError(OverloadText(D::name, D::prototypes).c_str());
            return nullptr;
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            if (D::operator_form) return Refuse();
            return TranslateException();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Method tables

template <class D, class = void>
struct EntryOf
{
    static PyMethodDef Make() { return {D::name, Impl<D>::Entry, D::flags, D::doc}; }
};
template <class D>
struct EntryOf<D, std::void_t<typename D::candidates>>
{
    static PyMethodDef Make() { return {D::name, DispatchImpl<D, typename D::candidates>::Entry, D::flags, D::doc}; }
};

// A hand-written flat function (the rare one no declaration fits): a declaration with
// `static constexpr PyCFunction raw = &MyFunction;` instead of `op`.
template <class D>
struct EntryOf<D, std::void_t<decltype(D::raw)>>
{
    // The hand-written function still never lets a C++ exception reach the interpreter.
    static PyObject *Entry(PyObject *aSelf, PyObject *aArgs)
    {
        try {
            KeepAliveScope keep;
            return D::raw(aSelf, aArgs);
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            return TranslateException();
        }
    }
    static PyMethodDef Make() { return {D::name, Entry, D::flags, D::doc}; }
};

// The table of one source file: KELO_TABLE(kAreaDevice + 10, TqSystem_Find, ...). The
// declarations are listed in method-table order.
template <class... D>
struct Table
{
    static const PyMethodDef *Defs()
    {
        static const PyMethodDef defs[] = {EntryOf<D>::Make()...};
        return defs;
    }
};

#define KELO_CAT2_(a, b) a##b
#define KELO_CAT_(a, b) KELO_CAT2_(a, b)
#define KELO_TABLE(KEY, ...)                                                                                         \
    static const ::kelo::MethodTableRegistrar KELO_CAT_(kelo_table_registrar_, __LINE__)(                            \
        KEY, ::kelo::bind::Table<__VA_ARGS__>::Defs(), std::tuple_size<std::tuple<__VA_ARGS__>>::value, __FILE__)

} // namespace bind
} // namespace kelo
