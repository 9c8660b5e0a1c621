// TqGenParameterList (features in order, with a cursor), TqGenStateStack (sets features and
// restores them when deleted) and TqGenEventSink (told of feature updates).
#include "features/Features.h"
#include "runtime/DeleteOwned.h"

namespace
{
namespace kb = kelo::bind;
namespace kf = kelo::features;
using kb::Fn;
using kb::Out;
using kb::Self;

// ---- TqGenParameterList ----------------------------------------------------------------------
using L = TqGenParameterList;

struct new_TqGenParameterList : kb::Ctor
{
    KELO_FN(new_TqGenParameterList, METH_NOARGS, "Makes an empty list of features.\n\n:rtype: TqGenParameterList");
    static constexpr auto op = &kb::Construct<L>;
};

// Deletes a list that the wrapper owns. A borrowed list (the SDK's, handed to a callback) is
// left alone: deleting it would free what the SDK still uses.
struct delete_TqGenParameterList : kb::DeleteOwned<L>
{
    KELO_FN(delete_TqGenParameterList, METH_O, "Deletes a list made by new_TqGenParameterList or a selection call.");
};

// A null feature would silently end a GetFirst/GetNext walk: None is refused.
void ListAdd(Self<L> aList, Self<TqGenParameter> aFeature) { aList->Add(aFeature.p); }
struct TqGenParameterList_Add : Fn
{
    KELO_FN(TqGenParameterList_Add, METH_VARARGS,
            "Appends a feature and resets the cursor.\n\n:type aParameter: TqGenParameter\n:param aParameter: Any "
            "feature.");
    static constexpr auto op = &ListAdd;
    static constexpr kb::ArgSpell spell[] = {{2, "TqGenParameter *"}};
};
KELO_FEATURE_OP(TqGenParameterList_Clear, METH_O, &L::Clear, "Removes every item.");
KELO_FEATURE_OP(TqGenParameterList_GetSize, METH_O, &L::GetSize, "Returns the number of items.\n\n:rtype: int");

struct TqGenParameterList_GetFirst : Fn
{
    KELO_FN(TqGenParameterList_GetFirst, METH_O,
            "Moves the cursor to the first item and returns it.\n\n:rtype: TqGenParameter\n:return: The item as its "
            "own feature kind, or None for an empty list.");
    static constexpr auto op = &L::GetFirst;
    using result = kf::MostDerived;
    static constexpr kb::Tie tie = kb::Tie::SelfParent;   // the features belong to their array, not to the list
};
struct TqGenParameterList_GetNext : Fn
{
    KELO_FN(TqGenParameterList_GetNext, METH_O,
            "Moves the cursor on and returns the item there (the first one before any GetFirst).\n\n:rtype: "
            "TqGenParameter\n:return: The item as its own feature kind, or None past the end.");
    static constexpr auto op = &L::GetNext;
    using result = kf::MostDerived;
    static constexpr kb::Tie tie = kb::Tie::SelfParent;   // the features belong to their array, not to the list
};
struct TqGenParameterList_GetItem : Fn
{
    KELO_FN(TqGenParameterList_GetItem, METH_VARARGS,
            "Returns the item at a position.\n\n:type aIndex: int\n:rtype: TqGenParameter\n:return: The item as its "
            "own feature kind, or None at or past the size.");
    static constexpr auto op = &L::GetItem;
    using result = kf::MostDerived;
    static constexpr kb::Tie tie = kb::Tie::SelfParent;   // the features belong to their array, not to the list
};
struct TqGenParameterList___getitem__ : Fn
{
    KELO_FN(TqGenParameterList___getitem__, METH_VARARGS,
            "Returns the item at a position; None (never IndexError) at or past the size.\n\n:type aIndex: "
            "int\n:rtype: TqGenParameter");
    static constexpr auto op = &L::operator[];
    using result = kf::MostDerived;
    static constexpr kb::Tie tie = kb::Tie::SelfParent;   // the features belong to their array, not to the list
};

// ---- TqGenStateStack -------------------------------------------------------------------------
using S = TqGenStateStack;

// The array must be given (None is refused); the caller keeps it alive while the stack lives.
TqGenStateStack *MakeStack(Self<TqGenParameterArray> aArray) { return new S(aArray.p); }
struct new_TqGenStateStack : kb::Ctor
{
    KELO_FN(new_TqGenStateStack, METH_O,
            "Makes a state stack over a feature array; deleting it restores every value set through it, the last "
            "one first.\n\n:type aParameters: TqGenParameterArray\n:param aParameters: The array; it must outlive "
            "the stack.\n:rtype: TqGenStateStack");
    static constexpr auto op = &MakeStack;
};
struct delete_TqGenStateStack : kb::Dtor<S>
{
    KELO_FN(delete_TqGenStateStack, METH_O, "Deletes the stack, restoring the values set through it.");
};

#define STACK_DOC(WHAT, T)                                                                                          \
    "Sets a " WHAT " feature by name, recording its value to restore.\n\n:type aName: TqString\n:type aValue: " T   \
    "\n:rtype: TqResult\n:return: TQ_NOT_FOUND for an unknown feature."
KELO_FEATURE_OP(TqGenStateStack_SetIntegerValue, METH_VARARGS, &S::SetIntegerValue, STACK_DOC("integer", "int"));
KELO_FEATURE_OP(TqGenStateStack_SetFloatValue, METH_VARARGS, &S::SetFloatValue, STACK_DOC("float", "float"));
KELO_FEATURE_OP(TqGenStateStack_SetBooleanValue, METH_VARARGS, &S::SetBooleanValue, STACK_DOC("boolean", "bool"));

// The string setters echo the text that was passed (None when the result is not OK).
TqResult StackString(Self<S> aStack, const TqString &aName, const TqString &aValue, Out<TqString> aEcho)
{
    TqResult r = aStack->SetStringValue(aName, aValue);
    *aEcho = aValue;
    return r;
}
TqResult StackEnumString(Self<S> aStack, const TqString &aName, const TqString &aValue, Out<TqString> aEcho)
{
    TqResult r = aStack->SetEnumValue(aName, aValue);
    *aEcho = aValue;
    return r;
}
struct TqGenStateStack_SetStringValue : Fn
{
    KELO_FN(TqGenStateStack_SetStringValue, METH_VARARGS,
            "Sets a string feature by name, recording its value to restore.\n\n:type aName: TqString\n:type aValue: "
            "TqString\n:rtype: list\n:return: The TqResult and the text passed (None when the result is not OK).");
    static constexpr auto op = &StackString;
};
struct StackEnum_Int : Fn
{
    KELO_FN(TqGenStateStack_SetEnumValue, METH_VARARGS, nullptr);
    static constexpr auto op = static_cast<TqResult (S::*)(const TqString &, int64_t)>(&S::SetEnumValue);
};
struct StackEnum_String : Fn
{
    KELO_FN(TqGenStateStack_SetEnumValue, METH_VARARGS, nullptr);
    static constexpr auto op = &StackEnumString;
};
struct TqGenStateStack_SetEnumValue : kb::Dispatch
{
    KELO_FN(TqGenStateStack_SetEnumValue, METH_VARARGS,
            "*Overload 1:*\nSets an enumeration feature by entry name, recording its value to restore.\n\n:type "
            "aName: TqString\n:type aValue: TqString\n:rtype: list\n:return: The TqResult and the name passed (None "
            "when not OK).\n\n|\n\n*Overload 2:*\nSets an enumeration feature by entry value.\n\n:type aName: "
            "TqString\n:type aValue: int\n:rtype: TqResult");
    using candidates = kb::Candidates<StackEnum_Int, StackEnum_String>;
    static constexpr const char *prototypes = "    TqGenStateStack::SetEnumValue(TqString const &,TqString const &)\n"
                                              "    TqGenStateStack::SetEnumValue(TqString const &,int64_t)\n";
};

// ---- TqGenEventSink --------------------------------------------------------------------------
// The sink's own handling in the SDK runs (through the virtual table); no Python code does.
void SinkUpdate(Self<TqGenEventSink> aSink, Self<TqGenParameter> aFeature) { aSink->OnParameterUpdate(aFeature.p); }
struct TqGenEventSink_OnParameterUpdate : Fn
{
    KELO_FN(TqGenEventSink_OnParameterUpdate, METH_VARARGS,
            "Tells the sink that a feature's value was updated.\n\n:type aParameter: TqGenParameter");
    static constexpr auto op = &SinkUpdate;
    static constexpr kb::ArgSpell spell[] = {{1, "TqGenEventSink *"}, {2, "TqGenParameter *"}};
};

// A sink is always a part of a larger object (a device adapter) that this class never owns:
// freeing the part would free memory in the middle of that object. Nothing is freed, and the
// wrapper's ownership of the whole object is left as it is.
void ReleaseSink(kb::Ptr<TqGenEventSink>) {}
struct delete_TqGenEventSink : Fn
{
    KELO_FN(delete_TqGenEventSink, METH_O,
            "Frees nothing: a sink belongs to the object it is part of (a device adapter), which its own wrapper "
            "releases.");
    static constexpr auto op = &ReleaseSink;
};

KELO_TABLE(kelo::kAreaFeatures + 10, new_TqGenParameterList, delete_TqGenParameterList, TqGenParameterList_Add,
           TqGenParameterList_Clear, TqGenParameterList_GetSize, TqGenParameterList_GetFirst,
           TqGenParameterList_GetNext, TqGenParameterList_GetItem, TqGenParameterList___getitem__,
           new_TqGenStateStack, delete_TqGenStateStack, TqGenStateStack_SetIntegerValue,
           TqGenStateStack_SetFloatValue, TqGenStateStack_SetBooleanValue, TqGenStateStack_SetStringValue,
           TqGenStateStack_SetEnumValue, TqGenEventSink_OnParameterUpdate, delete_TqGenEventSink);
} // namespace
