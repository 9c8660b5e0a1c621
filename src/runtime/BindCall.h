// The declarative binding layer, part 4: result policies, the declaration bases and the call
// machinery that converts, calls the SDK without the interpreter lock and builds the result.
#pragma once

#include "runtime/BindPointers.h"

namespace kelo
{
namespace bind
{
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

// What borrowed wrappers in a result depend on (Life.h).
enum class Tie
{
    Auto,  // the object a method was called on (argument 1 as a Self<T>), else nothing
    First,      // the object of argument 1, whatever its marker (a record's member accessors)
    SelfParent, // what the object of argument 1 depends on (the items of a list of features)
    None,       // nothing: what the result points at lives on its own (a copy, a buffer Python owns)
};

// The base of every flat-function declaration: the defaults of the optional fields.
struct Fn
{
    static constexpr bool keep_gil = false;     // director-class methods keep the lock
    static constexpr Form form = Form::List;
    using result = ByType;
    static constexpr Tie tie = Tie::Auto;
    static constexpr uint32_t result_life = 0;  // Life flags given to the life of the result's object
    static constexpr ArgSpell spell[] = {{0, nullptr}};
    static constexpr ArgNum numbers[] = {{0, 0}};
};

#define KELO_FN(NAME, FLAGS, DOC)                                                                                    \
    [[maybe_unused]] static constexpr const char *name = #NAME;                                                      \
    [[maybe_unused]] static constexpr int flags = FLAGS;                                                             \
    [[maybe_unused]] static constexpr const char *doc = DOC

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
// (through its virtual destructor) with the lock released; None deletes nothing. The wrapper no
// longer points at the object afterwards (see Deleted<T>).
template <class T>
void DeleteObject(Deleted<T> aObject)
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

// A wait of aTimeout milliseconds (0xFFFFFFFF: without limit), made in slices so that it stops
// early when the object it waits on ends (Watched<T>::Ended): aTry(slice) makes one SDK wait of at
// most `slice` milliseconds and answers its TqResult; a slice that ends with TQ_TIMEOUT is
// followed by the next one until the time is up, or, for a wait without limit, while
// aWaitsOn() holds (what makes the SDK's own unlimited wait return). A wait stopped early
// answers TQ_ABORTED. Runs without the interpreter lock.
template <class W, class F, class G>
TqResult WaitInSlices(const W &aWatched, uint32_t aTimeout, F &&aTry, G &&aWaitsOn)
{
    constexpr uint32_t kSlice = 50;
    const bool forever = aTimeout == 0xFFFFFFFFu;
    if (!forever && aTimeout <= kSlice) return aTry(aTimeout);
    if (forever && !aWaitsOn()) return aTry(0);
    uint64_t left = aTimeout;
    for (;;) {
        uint32_t slice = forever || left > kSlice ? kSlice : static_cast<uint32_t>(left);
        TqResult r = aTry(slice);
        if (r.GetCode() != TQ_TIMEOUT) return r;
        if (!forever) {
            left -= slice;
            if (left == 0) return r;
        } else if (!aWaitsOn()) {
            return r;
        }
        if (aWatched.Ended()) return TqResult(TQ_ABORTED, TqString("The object was deleted while the call waited"));
    }
}
template <class W, class F>
TqResult WaitInSlices(const W &aWatched, uint32_t aTimeout, F &&aTry)
{
    return WaitInSlices(aWatched, aTimeout, std::forward<F>(aTry), [] { return true; });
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

// Turns a C++ exception into the Python error (none may cross into the interpreter). Called in
// a catch handler; an exception that is no C++ exception (the forced unwind of a thread that is
// ending) is rethrown, since it must pass.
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

// Parameters that are the object a method is called on.
template <class T>
struct IsSelfParam : std::false_type
{
};
template <class T>
struct IsSelfParam<Self<T>> : std::true_type
{
};
template <class T>
struct IsSelfParam<Watched<T>> : std::true_type
{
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

    template <class Ps, class = void>
    struct FirstIsSelf : std::false_type
    {
    };
    template <class P0, class... Ps>
    struct FirstIsSelf<std::tuple<P0, Ps...>> : IsSelfParam<P0>
    {
    };
    // Borrowed wrappers of the result depend on the object of argument 1.
    static constexpr bool kTiesSelf = (D::tie == Tie::Auto && FirstIsSelf<Params>::value) ||
                                      ((D::tie == Tie::First || D::tie == Tie::SelfParent) && List::kCount > 0);
    static Life *ParentOf(SwigPyObject *aSelf)
    {
        Life *l = aSelf ? EnsureLife(aSelf) : nullptr;
        return l ? l->Parent() : nullptr;
    }

    struct NoTie
    {
        NoTie(SwigPyObject *, Life *) {}
    };
    static constexpr bool kNoWrapperResult =
        List::kCount == kPy && (std::is_void<R>::value || std::is_arithmetic<Bare<R>>::value ||
                                std::is_enum<Bare<R>>::value || std::is_same<Bare<R>, TqResult>::value) &&
        std::is_same<typename D::result, ByType>::value;

    // Converts every parameter; false with the error set at the first failure. aSelf receives the
    // wrapper of argument 1 when the result is tied to it.
    template <size_t... I>
    static bool ConvertAll([[maybe_unused]] const char *aName, [[maybe_unused]] PyObject **aObjs,
                           [[maybe_unused]] typename List::Holders &aHolders, SwigPyObject *&aSelf, std::index_sequence<I...>)
    {
        [[maybe_unused]] constexpr auto pos = List::PyPositions();
        bool ok = true;
        ((ok = ok && ConvertOne<I>(aName, aObjs, std::get<I>(aHolders), pos[I], aSelf)), ...);
        return ok;
    }
    template <size_t I, class H>
    static bool ConvertOne(const char *aName, PyObject **aObjs, H &aHolder, int aPyPos, [[maybe_unused]] SwigPyObject *&aSelf)
    {
        if constexpr (Param<P<I>>::kPy) {
            ArgInfo info{aName, NumberOf<D>(static_cast<int>(I) + 1), aPyPos, SpellOf<D>(static_cast<int>(I) + 1)};
            if constexpr (I == 0 && kTiesSelf) {
                tCallState.lastConverted = nullptr;
                bool ok = aHolder.Convert(aObjs[aPyPos - 1], info) == 0;
                aSelf = LastConverted();
                return ok;
            }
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
    static PyObject *MakePrimaryValue(V &&aValue)
    {
        using Policy = typename D::result;
        if constexpr (std::is_same<Policy, ByType>::value) {
            if constexpr (std::is_same<Bare<R>, TqResult>::value) return NewResult(aValue);
            else return Ret<R>::Make(std::forward<V>(aValue));
        } else {
            return Policy::Make(aValue);
        }
    }
    template <class V>
    static PyObject *MakePrimary(V &&aValue)
    {
        PyObject *primary = MakePrimaryValue(std::forward<V>(aValue));
        if constexpr (D::result_life != 0) {
            if (primary && primary != Py_None)
                if (SwigPyObject *w = SWIG_Python_GetSwigThis(primary))
                    if (Life *l = EnsureLife(w)) l->SetFlags(D::result_life);
        }
        return primary;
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
        SwigPyObject *self = nullptr;
        if (!ConvertAll(aName, aObjs, holders, self, std::make_index_sequence<List::kCount>())) return nullptr;
        auto call = [&]() -> R { return Invoke(holders, std::make_index_sequence<List::kCount>()); };
        // Borrowed wrappers of the result depend on argument 1's object (or on what it depends
        // on), or on nothing.
        const bool parent = D::tie == Tie::SelfParent;
        // A call whose only result is a number, a flag or a TqResult makes no borrowed wrapper:
        // it needs no tie (a director it reaches opens calls of its own, with their own ties).
        using TieOrNone = std::conditional_t<kNoWrapperResult, NoTie, TieScope>;
        TieOrNone tie(parent ? nullptr : self, parent ? ParentOf(self) : nullptr);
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
        } catch (...) {
            return TranslateException();
        }
    }
};

} // namespace bind
} // namespace kelo
