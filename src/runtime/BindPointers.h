// The declarative binding layer, part 3: the converters of pointers, references, out-values and
// marker types.
#pragma once

#include "runtime/BindValues.h"

namespace kelo
{
namespace bind
{
// The candidate test of a pointer or reference parameter. A dispatcher tests its candidates one
// after the other, most with the same object first: within one dispatch (see DispatchMemo) the
// last answer is reused for the same object, entry and flags.
struct CheckMemo
{
    bool active;
    PyObject *object;
    swig_type_info *type;
    int flags;
    int fits;
};
extern __thread CheckMemo tCheckMemo __attribute__((tls_model("initial-exec")));
inline int CheckPointer(PyObject *aObject, swig_type_info *aType, int aFlags)
{
    CheckMemo &memo = tCheckMemo;
    if (memo.active && memo.object == aObject && memo.type == aType && memo.flags == aFlags) return memo.fits;
    int fits = SWIG_ConvertPtr(aObject, nullptr, aType, aFlags) == SWIG_OK;
    if (memo.active) memo = {true, aObject, aType, aFlags, fits};
    return fits;
}
// Open while a dispatcher chooses its candidate (the arguments it tests are held by its
// argument tuple meanwhile); dispatchers nest through directors, each with a memo of its own.
class DispatchMemo
{
public:
    DispatchMemo() : mSaved(tCheckMemo) { tCheckMemo = {true, nullptr, nullptr, 0, 0}; }
    ~DispatchMemo() { tCheckMemo = mSaved; }
    DispatchMemo(const DispatchMemo &) = delete;
    DispatchMemo &operator=(const DispatchMemo &) = delete;

private:
    CheckMemo mSaved;
};

// Pointers and references of type-table entries.
template <class T>
struct PtrParam
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return EntrySpelling(TypeOf<std::remove_cv_t<T>>::id, std::is_const<T>::value, false); }
    static int Check(PyObject *aObject) { return CheckPointer(aObject, TypeFor<T>(), 0); }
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
    static int Check(PyObject *aObject) { return CheckPointer(aObject, TypeFor<T>(), SWIG_POINTER_NO_NULL); }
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

template <class T>
struct Param<Watched<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return Param<Self<T>>::Spelling(); }
    static int Check(PyObject *aObject) { return Param<Self<T>>::Check(aObject); }
    struct Holder
    {
        typename Param<Self<T>>::Holder self;
        Life *life = nullptr;
        Holder() = default;
        Holder(const Holder &) = delete;
        ~Holder()
        {
            if (life) life->Unref();
        }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            tCallState.lastConverted = nullptr;
            if (self.Convert(aObject, aInfo) != 0) return -1;
            if (SwigPyObject *w = LastConverted())
                if ((life = EnsureLife(w))) life->Ref();
            return 0;
        }
        Watched<T> Get() { return Watched<T>{self.Get().p, life}; }
    };
};

// How the deletion of a T meets the calls other threads have in flight on it. An area
// specializes it for its classes:
//   kSelfGuarded  the SDK object itself makes its deletion wait for its own operations (only
//                 the calls on what depends on it are waited for here);
//   Wake(p)       makes calls in flight on the object return (runs without the interpreter lock,
//                 now and then while they are waited for; it must free nothing).
template <class T, class = void>
struct DeletePolicy
{
    static constexpr bool kSelfGuarded = false;
    static constexpr void (*kWake)(T *) = nullptr;
};

// The argument of a delete function (Deleted<T>, DeletedIfOwned<T>).
template <class T, bool IfOwned>
struct DeleteParam
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return PtrParam<T>::Spelling(); }
    static int Check(PyObject *aObject) { return PtrParam<T>::Check(aObject); }
    struct Holder
    {
        T *p = nullptr;
        std::unique_ptr<Ending> ending;   // finished when the call's holders go, after the deletion
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            void *v = nullptr;
            int own = 0;
            tCallState.lastConverted = nullptr;
            int r = SWIG_Python_ConvertPtrAndOwn(aObject, &v, TypeFor<T>(), SWIG_POINTER_DISOWN, &own);
            if (!SWIG_IsOK(r)) return ArgFail(r, aInfo, Spelling());
            if (!v || (IfOwned && !(own & SWIG_POINTER_OWN))) return 0;
            SwigPyObject *w = LastConverted();
            T *object = static_cast<T *>(v);
            // Most objects (results, strings) have no life and no call in flight but this one:
            // the wrapper lets go of the address, and the object is deleted at once.
            if (w && !WrapperLife(w) && w->calls == 1 && !LifeOf(w->ptr)) {
                Forget(w);
                p = object;
                return 0;
            }
            ending.reset(new Ending(w ? w->ptr : v, w));
            if (DeletePolicy<T>::kWake)
                ending->WaitForOthers(DeletePolicy<T>::kSelfGuarded, [object] { DeletePolicy<T>::kWake(object); });
            else
                ending->WaitForOthers(DeletePolicy<T>::kSelfGuarded);
            if (!ending->Defer([object] { delete object; })) p = object;
            return 0;
        }
    };
};
template <class T>
struct Param<Deleted<T>> : DeleteParam<T, false>
{
    struct Holder : DeleteParam<T, false>::Holder
    {
        Deleted<T> Get() { return Deleted<T>{this->p}; }
    };
};
template <class T>
struct Param<DeletedIfOwned<T>> : DeleteParam<T, true>
{
    struct Holder : DeleteParam<T, true>::Holder
    {
        DeletedIfOwned<T> Get() { return DeletedIfOwned<T>{this->p}; }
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

} // namespace bind
} // namespace kelo
