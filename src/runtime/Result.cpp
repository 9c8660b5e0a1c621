// The TqResult class: constructor dispatcher, destructor, comparisons, in-place or, accessors
// and predicates.
#include "runtime/Binding.h"

namespace
{
namespace kb = kelo::bind;
using kb::Self;

// Constructors, in the dispatcher's try order.
struct NewDefault : kb::Ctor
{
    // The first template argument of Construct is the class to build and the rest are the
    // constructor's parameter types, so this bare form covers the call without arguments.
    static constexpr auto op = &kb::Construct<TqResult>;
};
// Shares its argument count of one with NewCode, so the argument's type has to tell the two apart:
// a wrapped result here, an integer there.
struct NewCopy : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqResult, kb::Ref<const TqResult>>;
};
struct NewCode : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqResult, uint32_t>;
};
// Takes two arguments, as NewCodeOSCode does. The second one decides: a string selects this form,
// an integer the other.
struct NewCodeDescription : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqResult, uint32_t, kb::Ref<const TqString>>;
};
struct NewCodeOSCode : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqResult, uint32_t, uint32_t>;
};
struct NewCodeOSCodeDescription : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqResult, uint32_t, uint32_t, kb::Ref<const TqString>>;
};

// Ties the six constructor forms to one Python-callable name. A new form needs its own Ctor
// struct, a place in candidates and a line in prototypes.
struct new_TqResult : kb::Dispatch
{
    // The overload numbers in this help text are not the try order: the copy is Overload 6 here
    // but the second entry of candidates.
    KELO_FN(new_TqResult, METH_VARARGS,
            "Creates a result.\n\n"
            "*Overload 1:*\nA result with the default code.\n\n"
            "*Overload 2:*\nA result with the given code.\n\n:type aCode: int\n:param aCode: the result code\n\n"
            "*Overload 3:*\nA result with a code and an operating-system code.\n\n"
            "*Overload 4:*\nA result with a code and a description.\n\n"
            "*Overload 5:*\nA result with a code, an operating-system code and a description.\n\n"
            "*Overload 6:*\nA copy of another result.");
    using candidates = kb::Candidates<NewDefault, NewCopy, NewCode, NewCodeDescription, NewCodeOSCode, NewCodeOSCodeDescription>;
    static constexpr const char *prototypes = "    TqResult::TqResult()\n"
                                              "    TqResult::TqResult(uint32_t)\n"
                                              "    TqResult::TqResult(uint32_t,uint32_t)\n"
                                              "    TqResult::TqResult(uint32_t,TqString const &)\n"
                                              "    TqResult::TqResult(uint32_t,uint32_t,TqString const &)\n"
                                              "    TqResult::TqResult(TqResult const &)\n";
};

struct delete_TqResult : kb::Dtor<TqResult>
{
    // METH_O makes Python pass the single argument itself instead of a tuple, which suits
    // functions that take just the result.
    KELO_FN(delete_TqResult, METH_O, "Deletes the result.");
    // Freeing a value object neither blocks nor calls back: releasing the interpreter lock
    // around it would cost more than the deletion itself (every result ends here).
    static constexpr bool keep_gil = true;
};

// The operators are wrapped in free functions, one for each right-hand type, so that every form
// below can name a function with exactly one signature. The left operand becomes the explicit
// first parameter.
bool EqResult(Self<const TqResult> aSelf, kb::Ref<const TqResult> aOther) { return *aSelf == aOther.get(); }
bool EqCode(Self<const TqResult> aSelf, uint32_t aCode) { return *aSelf == aCode; }
bool NeResult(Self<const TqResult> aSelf, kb::Ref<const TqResult> aOther) { return *aSelf != aOther.get(); }
bool NeCode(Self<const TqResult> aSelf, uint32_t aCode) { return *aSelf != aCode; }
struct EqResultForm : kb::Fn { static constexpr auto op = &EqResult; };
struct EqCodeForm : kb::Fn { static constexpr auto op = &EqCode; };
struct NeResultForm : kb::Fn { static constexpr auto op = &NeResult; };
struct NeCodeForm : kb::Fn { static constexpr auto op = &NeCode; };

// Both operands arrive in the argument tuple. With a wrapped result on the right EqResultForm
// applies, and with a plain number, as in result == 5, EqCodeForm does.
struct TqResult___eq__ : kb::Dispatch
{
    KELO_FN(TqResult___eq__, METH_VARARGS,
            "Tells whether two results have the same code, or whether the result has the given code.\n\n"
            ":rtype: boolean\n:return: true when the codes are equal");
    using candidates = kb::Candidates<EqResultForm, EqCodeForm>;
    static constexpr const char *prototypes = "    TqResult::operator ==(TqResult const &) const\n"
                                              "    TqResult::operator ==(uint32_t) const\n";
    static constexpr bool operator_form = true;
};
struct TqResult___ne__ : kb::Dispatch
{
    KELO_FN(TqResult___ne__, METH_VARARGS,
            "Tells whether two results have different codes, or whether the result has another code.\n\n"
            ":rtype: boolean\n:return: true when the codes differ");
    using candidates = kb::Candidates<NeResultForm, NeCodeForm>;
    static constexpr const char *prototypes = "    TqResult::operator !=(TqResult const &) const\n"
                                              "    TqResult::operator !=(uint32_t) const\n";
    static constexpr bool operator_form = true;
};

// The in-place or updates the left operand's object and answers the left operand itself, so
// ownership stays where it was: no second owner, and no alias left pointing at a deleted object.
PyObject *IOr(PyObject *, PyObject *aArgs)
{
    // Must be opened before the conversions below: it marks where this call's records start, and
    // its destructor releases whatever was recorded after that mark. Being a local object, it also
    // closes on each early return.
    kelo::KeepAliveScope keep;
    PyObject *objs[2];
    // Exactly two arguments are accepted. The call answers the count plus one, so 3 here, or 0
    // with the exception already set.
    if (!SWIG_Python_UnpackTuple(aArgs, "TqResult___ior__", 2, 2, objs)) return nullptr;
    void *left = nullptr;
    void *right = nullptr;
    // Flags of 0 leave ownership with the wrapper and do not refuse None, so an OK status can
    // still come with a null pointer. Both operands therefore need a null test besides the status
    // test.
    int r = SWIG_ConvertPtr(objs[0], &left, kelo::Type(kelo::ty::p_TqResult), 0);
    // A null left operand has an OK status and no error code of its own, so SWIG_TypeError is put
    // in its place; a failed conversion keeps its own code.
    if (!SWIG_IsOK(r) || !left) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, "TqResult___ior__", 1, "TqResult *");
        return nullptr;
    }
    r = SWIG_ConvertPtr(objs[1], &right, kelo::Type(kelo::ty::p_TqResult), 0);
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqResult___ior__", 2, "TqResult const &");
        return nullptr;
    }
    // Tested apart from the status because the error differs: a null right operand raises
    // ValueError for an invalid null reference, not the argument error of a failed conversion.
    if (!right) {
        kelo::SetNullRefError("TqResult___ior__", 2, "TqResult const &");
        return nullptr;
    }
    // The lambda touches just the two C++ objects. Work on Python objects has to stay outside it,
    // since the interpreter lock is not held while it runs.
    kb::Unlocked([&] { *static_cast<TqResult *>(left) |= *static_cast<const TqResult *>(right); });
    // The Python error is already set at this point. Leaving before the reference is taken avoids
    // a leak, but a change already made to the left object is not undone.
    if (kb::DirectorFailed()) return nullptr;
    // The tuple only lends objs[0], while Python expects a new reference as the result. Without
    // this the caller would drop a reference it never received. After a |= b, a is still the same
    // Python object.
    Py_INCREF(objs[0]);
    return objs[0];
}
struct TqResult___ior__ : kb::Fn
{
    KELO_FN(TqResult___ior__, METH_VARARGS,
            "Combines another result into this one: a failure already held is kept, else the other result is taken.\n\n"
            ":type aRHS: TqResult\n:param aRHS: the other result\n\n:rtype: TqResult\n:return: this result");
    // Uses raw instead of op because the result must be the very Python object passed in, which a
    // converted C++ return value would not give.
    static constexpr PyCFunction raw = &IOr;
};

struct TqResult_SetCode : kb::Fn
{
    KELO_FN(TqResult_SetCode, METH_VARARGS, "Sets the result code.\n\n:type aCode: int\n:param aCode: the new code");
    static constexpr auto op = &TqResult::SetCode;
};
struct TqResult_GetCode : kb::Fn
{
    KELO_FN(TqResult_GetCode, METH_O, "Gets the result code.\n\n:rtype: int\n:return: the code");
    static constexpr auto op = &TqResult::GetCode;
};
struct TqResult_GetCodeString : kb::Fn
{
    KELO_FN(TqResult_GetCodeString, METH_O, "Gets the result code as text.\n\n:rtype: TqString\n:return: the code's name");
    static constexpr auto op = &TqResult::GetCodeString;
};
struct TqResult_GetDescription : kb::Fn
{
    KELO_FN(TqResult_GetDescription, METH_O, "Gets the description of the result.\n\n:rtype: TqString\n:return: the description");
    static constexpr auto op = &TqResult::GetDescription;
};
// Has the same name as the member but does not recurse, since the call goes through aSelf. The
// text is handed on as the reference held by aText.
void SetDescription(Self<TqResult> aSelf, kb::Ref<const TqString> aText) { aSelf->SetDescription(aText.get()); }
struct TqResult_SetDescription : kb::Fn
{
    KELO_FN(TqResult_SetDescription, METH_VARARGS,
            "Sets the description of the result.\n\n:type aDescription: TqString\n:param aDescription: the description");
    static constexpr auto op = &SetDescription;
};
struct TqResult_HasDescription : kb::Fn
{
    KELO_FN(TqResult_HasDescription, METH_O, "Tells whether a description is set.\n\n:rtype: boolean\n:return: true with a description");
    static constexpr auto op = &TqResult::HasDescription;
};
struct TqResult_IsFailure : kb::Fn
{
    // By the help texts this is the opposite of IsSuccess, not of IsOK: a pending result is not
    // OK, yet it is no failure either.
    KELO_FN(TqResult_IsFailure, METH_O, "Tells whether the code is neither OK nor pending.\n\n:rtype: boolean\n:return: true for a failure");
    static constexpr auto op = &TqResult::IsFailure;
};
struct TqResult_IsOK : kb::Fn
{
    KELO_FN(TqResult_IsOK, METH_O, "Tells whether the code is TQ_OK.\n\n:rtype: boolean\n:return: true for TQ_OK");
    static constexpr auto op = &TqResult::IsOK;
};
struct TqResult_IsPending : kb::Fn
{
    KELO_FN(TqResult_IsPending, METH_O, "Tells whether the code is TQ_PENDING.\n\n:rtype: boolean\n:return: true for TQ_PENDING");
    static constexpr auto op = &TqResult::IsPending;
};
struct TqResult_IsSuccess : kb::Fn
{
    KELO_FN(TqResult_IsSuccess, METH_O, "Tells whether the code is TQ_OK or TQ_PENDING.\n\n:rtype: boolean\n:return: true for success");
    static constexpr auto op = &TqResult::IsSuccess;
};
struct TqResult_GetInternalCode : kb::Fn
{
    KELO_FN(TqResult_GetInternalCode, METH_O, "Gets the SDK's internal code.\n\n:rtype: int\n:return: the internal code");
    static constexpr auto op = &TqResult::GetInternalCode;
};
struct TqResult_GetOSCode : kb::Fn
{
    KELO_FN(TqResult_GetOSCode, METH_O, "Gets the operating-system code.\n\n:rtype: int\n:return: the operating-system code");
    static constexpr auto op = &TqResult::GetOSCode;
};

// The key is 100 + 10 = 110, and tables are joined in ascending key order, so this one comes ahead
// of the device area at 200. A function struct defined above must also be listed here to become
// part of the table.
KELO_TABLE(kelo::kAreaRuntime + 10, new_TqResult, delete_TqResult, TqResult___eq__, TqResult___ne__, TqResult___ior__,
           TqResult_SetCode, TqResult_GetCode, TqResult_GetCodeString, TqResult_GetDescription, TqResult_SetDescription,
           TqResult_HasDescription, TqResult_IsFailure, TqResult_IsOK, TqResult_IsPending, TqResult_IsSuccess,
           TqResult_GetInternalCode, TqResult_GetOSCode);
} // namespace
