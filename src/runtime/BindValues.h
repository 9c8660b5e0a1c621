// The declarative binding layer, part 2: the converters of numbers, booleans and strings.
#pragma once

#include "runtime/BindBase.h"

namespace kelo
{
namespace bind
{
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
    // The condition depends on T, so it is evaluated only when this primary template is
    // instantiated, which happens when no specialization matches the parameter type. A plain false
    // could stop the build even where the template is never used.
    static_assert(sizeof(T) == 0, "no converter for this parameter type: use a marker type of Binding.h");
};

// The reference goes first because const on the referred type is out of reach while the reference
// is there: const TqString & becomes const TqString, then TqString.
template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// Integers.
template <class T>
struct IntTraits
{
    static constexpr bool kSigned = std::is_signed<T>::value;
    // Reads through the widest matching converter, then narrows. A null aValue asks only whether
    // the object would fit, which is how the Check functions use it. On failure *aValue keeps its
    // old content, and no path here raises: the caller gets a code to turn into an error.
    static int Read(PyObject *aObject, T *aValue)
    {
        // These are ordinary ifs on constants, so both branches must compile for each T, signed or
        // unsigned. The casts on the limits below keep that possible.
        if (kSigned) {
            // An 8-byte type has the same range as the converter's own type, so the converter's
            // overflow answer is enough and no second range test follows.
            if (sizeof(T) == 8) {
                long long v;
                int r = SWIG_AsVal_long_SS_long(aObject, &v);
                if (SWIG_IsOK(r) && aValue) *aValue = static_cast<T>(v);
                return r;
            }
            long v;
            int r = SWIG_AsVal_long(aObject, &v);
            if (!SWIG_IsOK(r)) return r;
            // The value fits a long but perhaps not T. For int16_t, 40000 is above 32767 and gives
            // SWIG_OverflowError instead of being cut to a negative number.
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
        // Only the upper bound needs a test, since the converter has already refused negatives.
        // For uint8_t, 255 passes and 300 is an overflow.
        if (v > static_cast<unsigned long>(std::numeric_limits<T>::max())) return SWIG_OverflowError;
        if (aValue) *aValue = static_cast<T>(v);
        return SWIG_OK;
    }
};

// Names the type by sign and width, not by its C++ keyword, so long and long long both read
// "int64_t" where both have eight bytes. The default cases serve that width.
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

// The numbers proper. bool has its own rules below, and char and wchar_t are kept out so that a
// character type is not silently taken as a small integer. A Python bool is a subclass of int and
// passes Check here, so an overload taking bool has to stand before one taking an integer to
// receive True.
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
        // Read as a signed 32-bit number whatever the enum's underlying type: 2147483648 is
        // refused even for an unsigned enum. Get casts without comparing against the enumerators,
        // so the operation can receive a value that has no name.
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
    // Only True and False pass. The numbers 0 and 1 are refused, which leaves them to an integer
    // candidate of the same dispatcher.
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
    // An int passes as well as a float, so with candidates for both double and int32_t, the
    // argument 3 goes to whichever is listed first.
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
    // The test includes the range: 1e39 is a good double but beyond the largest float, so a
    // dispatcher moves on to its next candidate.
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
    // With no buffer to fill, a str is tested for convertible text but not copied, so there is
    // nothing to free afterwards.
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsCharPtrAndSize(aObject, nullptr, nullptr, nullptr)); }
    struct Holder
    {
        char *buf = nullptr;
        // Says who owns buf. SWIG_NEWOBJ marks a copy made for this argument, which the destructor
        // frees; for a wrapper buf points at memory held elsewhere and must be left alone. The
        // pointer from Get is therefore good only while the Holder lives, and a Holder must not be
        // copied, or two destructors would free one buffer.
        int alloc = 0;
        ~Holder()
        {
            if (alloc == SWIG_NEWOBJ) delete[] buf;
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            // alloc has to be passed here: for a str, the converter refuses to fill a buffer when
            // it cannot report the new allocation.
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
        // A null buffer makes the converter accept a str at once, without allocating the wide copy
        // that a mere test would have to free. The other objects yield a borrowed pointer, so p
        // needs no release.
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
    // The converter accepts None and reports it as a null pointer. A reference cannot be null, so
    // None is excluded here and a dispatcher can try another candidate.
    static int Check(PyObject *aObject) { return SWIG_IsOK(SWIG_AsPtr_std_string(aObject, nullptr)) && aObject != Py_None; }
    struct Holder
    {
        std::string *p = nullptr;
        // Kept beyond Convert because it also records ownership: SWIG_NEWOBJ means p was allocated
        // from a str and is deleted with the Holder, while a wrapper's string is only borrowed.
        int res = 0;
        ~Holder()
        {
            if (res == SWIG_NEWOBJ) delete p;
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            res = SWIG_AsPtr_std_string(aObject, &p);
            if (!SWIG_IsOK(res)) return ArgFail(res, aInfo, Spelling());
            // Reached with a successful code and no string, as for None. It must stop here, since
            // Get dereferences p without a test.
            if (!p) return NullRefFail(aInfo, Spelling());
            return 0;
        }
        const std::string &Get() { return *p; }
    };
};
// The inherited Get hands out a reference, and the by-value parameter of the operation makes its
// own copy from it.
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
    // Storage for text that has to be converted. It stays unused when the argument is a TqString
    // wrapper.
    TqString local;
    // Points either into the wrapper or at local of this same object. Copying or moving a StringIn
    // after Convert would leave p aimed at the old object's local. It is null until Convert
    // succeeds, and the Get functions below rely on that success.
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
        // Passes the address instead of a reference, with the same lifetime limit: it may point
        // into this Holder.
        Str Get() { return Str{s.p}; }
    };
};

// Crossing 2: a TqString & out-value, a str when the call's result is OK, else None.
template <>
struct Param<TqString &>
{
    // No Python argument stands for this parameter. The operation writes into v, and Out turns it
    // into a result after the call.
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

} // namespace bind
} // namespace kelo
