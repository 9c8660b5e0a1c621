// The declarative binding layer, part 1: the type slots of C++ types, error-text helpers,
// result builders and the marker types of operation parameters. Include "runtime/Binding.h".
#pragma once

#include "runtime/Life.h"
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
// The same, refused once aLife ends (a string a callback passes: DirectorCall::Scope()).
PyObject *BorrowedStringOf(const TqString *aString, Life *aLife);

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
// Argument 1 of a delete function: converted with release of ownership, and from then on gone for
// Python (Life.h): the wrapper no longer points at the object, wrappers of what depends on it are
// refused, and calls that other threads have in flight on them have returned. p is the object
// to delete, null when there is nothing to delete now (None, a borrowed wrapper of a DeleteOwned
// class, or a deletion carried out later because a call of this thread is still on it).
template <class T>
struct Deleted
{
    T *p;
};
// The same for the classes whose objects are freed only when the wrapper owned them.
template <class T>
struct DeletedIfOwned
{
    T *p;
};

// Argument 1 of an operation that may wait long (a retrieval without limit): converted like
// Self<T>. Ended() tells, without the interpreter lock, that the object has been deleted or
// freed meanwhile (another thread waits for this call to return before it lets the object go),
// so that the wait can stop early; see WaitInSlices.
template <class T>
struct Watched
{
    T *p;
    Life *life;
    T *operator->() const { return p; }
    bool Ended() const { return life && life->Dead(); }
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

} // namespace bind
} // namespace kelo
