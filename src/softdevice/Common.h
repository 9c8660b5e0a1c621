// Argument converters shared by the software device and channel source bindings.
#pragma once

#include "runtime/Binding.h"

namespace kelo
{
namespace bind
{
// The argument of a delete function of a device-owned object: converted with release of
// ownership; only an object that the wrapper owned is deleted, so that the objects a device
// hands out (its info, map, registers, factories) are never freed through a borrowed wrapper.
template <class T>
struct SdOwned
{
    T *p;
    bool owned;
};
template <class T>
struct Param<SdOwned<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder
    {
        SdOwned<T> v{nullptr, false};
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *p = nullptr;
            int own = 0;
            int r = SWIG_Python_ConvertPtrAndOwn(aObject, &p, TypeFor<T>(), SWIG_POINTER_DISOWN, &own);
            if (!SWIG_IsOK(r)) return ArgFail(r, aInfo, Spelling());
            v.p = static_cast<T *>(p);
            v.owned = (own & SWIG_POINTER_OWN) != 0;
            return 0;
        }
        SdOwned<T> Get() { return v; }
    };
};
template <class T>
void SdDeleteIfOwned(SdOwned<T> aObject)
{
    if (aObject.owned) delete aObject.p;
}
template <class T>
struct SdDtor : Fn
{
    static constexpr auto op = &SdDeleteIfOwned<T>;
};

// A bytes object (or a subclass), lent for the call.
struct SdBytes
{
    const uint8_t *p;
    uint32_t n;
};
template <>
struct Param<SdBytes>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "uint8_t const *"; }
    static int Check(PyObject *aObject) { return PyBytes_Check(aObject); }
    struct Holder
    {
        SdBytes v{nullptr, 0};
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            if (!PyBytes_Check(aObject)) return ArgFail(SWIG_TypeError, aInfo, Spelling());
            v.p = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(aObject));
            v.n = static_cast<uint32_t>(PyBytes_GET_SIZE(aObject));
            return 0;
        }
        SdBytes Get() { return v; }
    };
};

// An opaque context pointer: any wrapper object (the address it holds) or None (null).
struct SdContext
{
    void *p;
};
template <>
struct Param<SdContext>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "void *"; }
    static int Check(PyObject *aObject) { return SWIG_ConvertPtr(aObject, nullptr, nullptr, 0) == SWIG_OK; }
    struct Holder
    {
        void *p = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            int r = SWIG_ConvertPtr(aObject, &p, nullptr, 0);
            return SWIG_IsOK(r) ? 0 : ArgFail(r, aInfo, Spelling());
        }
        SdContext Get() { return SdContext{p}; }
    };
};
} // namespace bind
} // namespace kelo

namespace kelo
{
namespace bind
{
// A TqString const & argument whose dispatcher test refuses None (a TqString wrapper, a str, a
// char * or wchar_t * pointer object pass).
struct SdStr
{
    const TqString *p;
    operator const TqString &() const { return *p; }
};
template <>
struct Param<SdStr> : Param<const TqString &>
{
    static int Check(PyObject *aObject) { return aObject != Py_None && TqStringCheck(aObject); }
    struct Holder : Param<const TqString &>::Holder
    {
        SdStr Get() { return SdStr{s.p}; }
    };
};
} // namespace bind
} // namespace kelo
