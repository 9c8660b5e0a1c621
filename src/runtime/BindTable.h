// The declarative binding layer, part 5: overload dispatchers and the method tables.
#pragma once

#include "runtime/BindCall.h"

namespace kelo
{
namespace bind
{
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

    // The first candidate whose tests the arguments pass, or -1. The tests share one memo: a
    // dispatcher whose candidates all take the same object first finds its wrapper once.
    template <int I, class First, class... Rest>
    static int Choose(PyObject **aObjs, Py_ssize_t aCount)
    {
        if (Impl<First>::Fits(aObjs, aCount)) return I;
        if constexpr (sizeof...(Rest) > 0) return Choose<I + 1, Rest...>(aObjs, aCount);
        else return -1;
    }
    template <int I, class First, class... Rest>
    static PyObject *RunAt(int aIndex, PyObject **aObjs)
    {
        if (aIndex == I) return Impl<First>::Run(D::name, aObjs);
        if constexpr (sizeof...(Rest) > 0) return RunAt<I + 1, Rest...>(aIndex, aObjs);
        else return nullptr;
    }
    static PyObject *Try(PyObject **aObjs, Py_ssize_t aCount, bool &aChosen)
    {
        int index;
        {
            DispatchMemo memo;
            index = Choose<0, C...>(aObjs, aCount);
        }
        if (index < 0) return nullptr;
        // The chosen candidate runs without the memo (what it calls may dispatch again).
        aChosen = true;
        return RunAt<0, C...>(index, aObjs);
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
            PyObject *res = Try(objs, argc, chosen);
            if (chosen) {
                if (!res && D::operator_form) return Refuse();
                return res;
            }
            if (D::operator_form) return Refuse();
            SWIG_Python_RaiseOrModifyTypeError(OverloadText(D::name, D::prototypes).c_str());
            return nullptr;
        } catch (...) {
            if (ForeignException()) throw;
            if (D::operator_form) return Refuse();
            return TranslateException();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Method tables

// What kind of declaration D is: a plain one with `op`, a dispatcher with `candidates`, or a
// hand-written function with `raw`. (Told apart by a value rather than by two partial
// specializations on void_t, which some compilers take for the same one.)
enum class EntryKind
{
    Plain,
    Dispatcher,
    Raw,
};
template <class D, class = void>
struct IsDispatcher : std::false_type
{
};
template <class D>
struct IsDispatcher<D, std::void_t<typename D::candidates>> : std::true_type
{
};
template <class D, class = void>
struct IsRaw : std::false_type
{
};
template <class D>
struct IsRaw<D, std::void_t<decltype(D::raw)>> : std::true_type
{
};
template <class D>
constexpr EntryKind KindOf()
{
    return IsRaw<D>::value ? EntryKind::Raw : IsDispatcher<D>::value ? EntryKind::Dispatcher : EntryKind::Plain;
}

template <class D, EntryKind K = KindOf<D>()>
struct EntryOf
{
    static PyMethodDef Make() { return {D::name, Impl<D>::Entry, D::flags, D::doc}; }
};
template <class D>
struct EntryOf<D, EntryKind::Dispatcher>
{
    static PyMethodDef Make() { return {D::name, DispatchImpl<D, typename D::candidates>::Entry, D::flags, D::doc}; }
};

// A hand-written flat function (the rare one no declaration fits): a declaration with
// `static constexpr PyCFunction raw = &MyFunction;` instead of `op`.
template <class D>
struct EntryOf<D, EntryKind::Raw>
{
    // The hand-written function still never lets a C++ exception reach the interpreter.
    static PyObject *Entry(PyObject *aSelf, PyObject *aArgs)
    {
        try {
            KeepAliveScope keep;
            Untied untied;   // a hand-written function ties its borrowed results itself
            return D::raw(aSelf, aArgs);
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
