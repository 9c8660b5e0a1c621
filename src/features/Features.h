// Shared helpers of the GenICam feature bindings: the most-derived wrapping of a returned
// feature, and getter helpers whose out-values follow the feature rules.
#pragma once

#include "runtime/Binding.h"

#include "TqGenParameterArray.h"
#include "TqGenTyped.h"

namespace kelo
{
namespace features
{
namespace kb = kelo::bind;

// The class of the borrowed wrapper of a feature: the first typed kind that matches, in the
// order Integer, Float, Enum, Boolean, Command, String, Register; TqGenParameter otherwise.
// The wrapper holds the address the SDK returned (the kinds sit at offset 0).
struct PickFeature
{
    static swig_type_info *Type(const TqGenParameter *aFeature)
    {
        using kelo::ty::Id;
        Id id = kelo::ty::p_TqGenParameter;
        if (!aFeature) id = kelo::ty::p_TqGenParameter;
        else if (dynamic_cast<const TqGenInteger *>(aFeature)) id = kelo::ty::p_TqGenInteger;
        else if (dynamic_cast<const TqGenFloat *>(aFeature)) id = kelo::ty::p_TqGenFloat;
        else if (dynamic_cast<const TqGenEnum *>(aFeature)) id = kelo::ty::p_TqGenEnum;
        else if (dynamic_cast<const TqGenBoolean *>(aFeature)) id = kelo::ty::p_TqGenBoolean;
        else if (dynamic_cast<const TqGenCommand *>(aFeature)) id = kelo::ty::p_TqGenCommand;
        else if (dynamic_cast<const TqGenString *>(aFeature)) id = kelo::ty::p_TqGenString;
        else if (dynamic_cast<const TqGenRegister *>(aFeature)) id = kelo::ty::p_TqGenRegister;
        return kelo::Type(id);
    }
};
using MostDerived = kb::BorrowedAs<PickFeature>;

// A flag getter: the bool comes back whatever the result (false unless the SDK set it).
template <class C, TqResult (C::*M)(bool &) const>
TqResult Flag(kb::Self<const C> aSelf, kb::Out<bool, kb::OnFail::Keep> aValue)
{
    return (aSelf.p->*M)(*aValue);
}
// A visibility test: a level in, a flag out (kept whatever the result).
template <class C>
TqResult VisibleAt(kb::Self<const C> aSelf, TqGenVisibility aLevel, kb::Out<bool, kb::OnFail::Keep> aValue)
{
    return aSelf.p->IsVisible(aLevel, *aValue);
}
} // namespace features
} // namespace kelo

// A declaration in one line: name, flag, SDK operation, docstring.
#define KELO_FEATURE_OP(NAME, FLAGS, OP, DOC)                                                                       \
    struct NAME : ::kelo::bind::Fn                                                                                   \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }
// The same with the type text of argument 1 given.
#define KELO_FEATURE_OP_AS(NAME, FLAGS, OP, SELF, DOC)                                                              \
    struct NAME : ::kelo::bind::Fn                                                                                   \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
        static constexpr ::kelo::bind::ArgSpell spell[] = {{1, SELF}};                                               \
    }
