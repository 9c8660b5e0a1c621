// The flat functions of director classes, for the declarative layer of Binding.h: the
// constructor, destructor and release functions (DirectorFns), the argument-1 marker of their
// method wrappers (DirSelf) and the catch of director errors inside a method wrapper
// (DirectorMethod). See DIRECTORS.md.
#pragma once

#include "runtime/Binding.h"
#include "runtime/Director.h"

namespace kelo
{
namespace bind
{
// Argument 1 of a method wrapper of a director class: converted like Self<T> (None refused), and
// keeping the Python object as given, for the upcall test.
template <class T>
struct DirSelf
{
    T *p;
    PyObject *obj;
    T *operator->() const { return p; }
    operator T *() const { return p; }
    // True when the object is a director whose Python self is the argument itself: the
    // interface's own body must run (or, for a pure operation, the pure-virtual error).
    bool Upcall() const { return IsUpcall(p, obj); }
};

template <class T>
struct IsSelfParam<DirSelf<T>> : std::true_type
{
};

template <class T>
struct Param<DirSelf<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return Param<Self<T>>::Spelling(); }
    static int Check(PyObject *aObject) { return Param<Self<T>>::Check(aObject); }
    struct Holder
    {
        typename Param<Self<T>>::Holder self;
        PyObject *obj = nullptr;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            obj = aObject;
            if (self.Convert(aObject, aInfo) != 0) return -1;
            // An upcall runs the SDK's own body of the callback, which never needs the objects it
            // is passed: one whose object has gone meanwhile (a pipeline being deleted while its
            // thread tells a sink) is passed as null rather than refused.
            if (IsUpcall(self.Get().p, obj)) tCallState.lenient = true;
            return 0;
        }
        DirSelf<T> Get() { return DirSelf<T>{self.Get().p, obj}; }
    };
};

// The abstract and concrete kinds of director interfaces: what new_<Class>(None) does.
enum class NoneGives
{
    Error,     // RuntimeError "accessing abstract class or protected constructor"
    PlainSink, // the SDK's own object of the interface
};

// new_/delete_/disown_ operations of director class Dir over interface Iface. Extra constructor
// arguments (after the Python object) are forwarded to Dir's constructor.
template <class Iface, class Dir, NoneGives None>
struct DirectorFns
{
    // new_<Class>(obj): runs without the interpreter lock (only compares obj with None).
    static Iface *New(Obj aSelf)
    {
        if (aSelf.o == Py_None)
        {
            if constexpr (None == NoneGives::Error)
            {
                SWIG_Python_SetErrorMsg(PyExc_RuntimeError, "accessing abstract class or protected constructor");
                return nullptr;
            }
            else
            {
                return new Iface();
            }
        }
        return new Dir(aSelf.o);
    }
    // delete_<Class>(obj): the wrapper's ownership is released; null deletes nothing.
    static void Delete(Deleted<Iface> aObject) { delete aObject.p; }
    // disown_<Class>(obj): keeps the interpreter lock (changes a reference count).
    static void Release(Ptr<Iface> aObject)
    {
        if (auto d = dynamic_cast<const Swig::Director *>(aObject.p))
            d->swig_disown();
    }
};

// Declarations of the three functions, for a table: KELO_DIRECTOR_FNS(TqLogSink, Fns) declares
// new_TqLogSink, delete_TqLogSink and disown_TqLogSink (flag 0x8, docstrings given).
#define KELO_DIRECTOR_FNS(CLASS, FNS, NEW_DOC, DELETE_DOC, DISOWN_DOC)                                               \
    struct new_##CLASS : ::kelo::bind::Fn                                                                            \
    {                                                                                                                \
        KELO_FN(new_##CLASS, METH_O, NEW_DOC);                                                                       \
        static constexpr auto op = &FNS::New;                                                                        \
        using result = ::kelo::bind::NewBare;                                                                        \
    };                                                                                                               \
    struct delete_##CLASS : ::kelo::bind::Fn                                                                         \
    {                                                                                                                \
        KELO_FN(delete_##CLASS, METH_O, DELETE_DOC);                                                                 \
        static constexpr auto op = &FNS::Delete;                                                                     \
    };                                                                                                               \
    struct disown_##CLASS : ::kelo::bind::Fn                                                                         \
    {                                                                                                                \
        KELO_FN(disown_##CLASS, METH_O, DISOWN_DOC);                                                                 \
        static constexpr auto op = &FNS::Release;                                                                    \
        static constexpr bool keep_gil = true;                                                                       \
    }
} // namespace bind

// Argument of a director call: an SDK object as a new borrowed wrapper of its declared class
// (no downcast; None for null). For DirectorCall::Arg.
template <class T>
PyObject *DirectorArg(T *aObject)
{
    return SWIG_Python_NewPointerObj(const_cast<void *>(static_cast<const void *>(aObject)),
                                     bind::TypeFor<std::remove_cv_t<T>>(), NewForm::Borrowed);
}

// An argument of a director call that is valid only until the call returns (a list of updated
// features, a register being accessed, a buffer slot): its wrapper is refused afterwards.
template <class T>
PyObject *DirectorScopedArg(DirectorCall &aCall, T *aObject)
{
    TieScope tie(aCall.Scope());
    return DirectorArg(aObject);
}

// An argument of a director call that is about to go (a buffer the pipeline deletes once told):
// a wrapper of its own, valid until the call returns, even though the object's other wrappers
// have ended already.
template <class T>
PyObject *DirectorLastArg(DirectorCall &aCall, T *aObject)
{
    TieScope tie(aCall.Scope(), true);
    return DirectorArg(aObject);
}

// An argument of a director call that belongs to another SDK object (a buffer of the pipeline
// calling): its wrapper is refused once that owner is gone.
template <class T>
PyObject *DirectorPartArg(T *aObject, const void *aOwner)
{
    Life *owner = aOwner ? MakeLife(aOwner, nullptr) : nullptr;
    TieScope tie(owner);
    PyObject *o = DirectorArg(aObject);
    if (owner) owner->Unref();
    return o;
}

// Runs the body of a director-class method wrapper (which keeps the interpreter lock): a
// director error is caught, its Python error stays set and the flat function fails with it.
// The value answered then is R{} and is never used.
template <class R = void, class F>
R DirectorMethod(F &&aBody)
{
    if constexpr (std::is_void<R>::value)
    {
        RunDirectorMethod(std::forward<F>(aBody));
    }
    else
    {
        R value{};
        RunDirectorMethod([&] { value = aBody(); });
        return value;
    }
}
} // namespace kelo
