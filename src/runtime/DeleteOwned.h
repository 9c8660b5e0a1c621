// Delete functions that free only what their wrapper owns.
//
// The argument of such a delete function is converted with release of ownership (the wrapper's
// own flag is cleared), remembering whether the wrapper owned the object. Only an owned object is
// deleted: objects that the SDK hands out (images, sections, chunk data, a device's registers and
// factories, borrowed buffers) are never freed through a wrapper.
//
//   struct delete_TqImage : DeleteOwned<TqImage> { KELO_FN(delete_TqImage, METH_O, "..."); };
#pragma once

#include "runtime/Binding.h"

namespace kelo
{
namespace bind
{
template <class T>
struct DisownOwned
{
    T *p;
    bool owned;
};
template <class T>
struct Param<DisownOwned<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder
    {
        DisownOwned<T> v{nullptr, false};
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
        DisownOwned<T> Get() { return v; }
    };
};

template <class T>
void DeleteIfOwned(DisownOwned<T> aObject)
{
    if (aObject.owned) delete aObject.p;
}
template <class T>
struct DeleteOwned : Fn
{
    static constexpr auto op = &DeleteIfOwned<T>;
};
} // namespace bind
} // namespace kelo
