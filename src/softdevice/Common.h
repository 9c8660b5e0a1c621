// Argument converters shared by the software device and channel source bindings.
#pragma once

#include "runtime/Binding.h"
#include "runtime/DeleteOwned.h"

namespace kelo
{
namespace bind
{
// Delete functions of device-owned objects free only what their wrapper owns, so that the
// objects a device hands out (its info, map, registers, factories) are never freed through a
// borrowed wrapper.
template <class T>
using SdDtor = DeleteOwned<T>;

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
