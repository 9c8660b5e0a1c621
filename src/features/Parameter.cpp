// TqGenParameter, the feature base, and TqGenCategory, a feature category.
#include "features/Features.h"

namespace
{
namespace kb = kelo::bind;
namespace kf = kelo::features;
using kb::Self;

// The list that a selection operation fills: made once argument 1 has converted, handed back as
// an owned TqGenParameterList whatever the result.
struct ListOut
{
    // Borrowed from the Holder below, which decides who frees the list. An operation only fills it
    // and must not delete it or keep the pointer after the call.
    TqGenParameterList *p;
};
} // namespace

namespace kelo
{
namespace bind
{
// The unnamed namespace is closed around this block because a specialization of a kelo::bind
// template cannot be declared inside it. It has to stand before the operations that use ListOut,
// since they need it when their parameters are worked out.
template <>
struct Param<ListOut>
{
    // The list is not taken from Python: Selected and Selecting are METH_O, so the feature is the
    // one argument a caller passes.
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder
    {
        // Non-null exactly while this holder owns the list: null before Get() and null again once
        // a proxy has taken it over.
        TqGenParameterList *v = nullptr;
        // Frees the list when no proxy took it, for example when the call is left early or the
        // proxy could not be made. Otherwise v is null and the delete does nothing.
        ~Holder() { delete v; }
        ListOut Get()
        {
            // A repeated Get() hands out the same list, so nothing that was filled in is lost or
            // leaked.
            if (!v) v = new TqGenParameterList;
            return ListOut{v};
        }
        // The bool is left unnamed because it changes nothing: the list goes back to Python beside
        // a failed TqResult too.
        PyObject *Out(bool)
        {
            // Without a Get() there is no list, and None stands in for it.
            if (!v) Py_RETURN_NONE;
            PyObject *o = SWIG_Python_NewPointerObj(v, Type(ty::p_TqGenParameterList), NewForm::Owned);
            // Ownership moves only once the proxy exists. If v were cleared before the test, a
            // failed proxy would leak the list; if it were never cleared, the destructor would
            // delete a list that Python owns.
            if (o) v = nullptr;
            return o;
        }
    };
};
} // namespace bind
} // namespace kelo

namespace
{
using P = TqGenParameter;
using C = TqGenCategory;

// The wrapper gives the list parameter the type ListOut, which is what picks the Param
// specialization above. The dereference is sound because Get() never yields null: a failed new
// throws.
TqResult Selected(Self<const P> aSelf, ListOut aList) { return aSelf->GetSelectedParameters(*aList.p); }
// The reverse direction of Selected: if feature A selects B, then Selected on A lists B and
// Selecting on B lists A.
TqResult Selecting(Self<const P> aSelf, ListOut aList) { return aSelf->GetSelectingParameters(*aList.p); }

// These macros join adjacent string literals, so WHAT, and E in ENUM_DOC, must be literals and not
// variables.
#define TEXT_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and the text (None when the result is not OK)."
#define ENUM_DOC(WHAT, E) WHAT "\n\n:rtype: list\n:return: The TqResult and a " E " value (None when the result is not OK)."
// Unlike the two texts above, this one promises a bool even when the call fails. False can
// therefore mean "no" or "not known", and a caller has to look at the TqResult first.
#define FLAG_DOC(WHAT) WHAT "\n\n:rtype: list\n:return: The TqResult and a bool (False unless the SDK set it)."

// The calling convention follows the number of Python arguments: METH_O where the object is the
// only one, METH_VARARGS as soon as there is another, such as a level, a sink or a text. Changing
// an operation's parameters may mean changing this flag too.
KELO_FEATURE_OP(TqGenParameter_GetName, METH_O, &P::GetName, TEXT_DOC("Returns the feature's name."));
KELO_FEATURE_OP(TqGenParameter_GetType, METH_O, &P::GetType, ENUM_DOC("Returns the feature's type.", "TqGenType"));
KELO_FEATURE_OP(TqGenParameter_GetCategory, METH_O, &P::GetCategory,
                TEXT_DOC("Returns the name of the category that lists the feature."));
KELO_FEATURE_OP(TqGenParameter_GetToolTip, METH_O, &P::GetToolTip, TEXT_DOC("Returns the feature's short help text."));
KELO_FEATURE_OP(TqGenParameter_GetDescription, METH_O, &P::GetDescription, TEXT_DOC("Returns the feature's description."));
KELO_FEATURE_OP(TqGenParameter_GetDisplayName, METH_O, &P::GetDisplayName, TEXT_DOC("Returns the name to show to users."));
KELO_FEATURE_OP(TqGenParameter_GetNameSpace, METH_O, &P::GetNameSpace,
                ENUM_DOC("Returns whether the feature is a standard or a custom one.", "TqGenNameSpace"));
// The extra parentheses are needed: without them the preprocessor would take the comma between the
// template arguments as the end of a macro argument. The same holds for the other Flag lines.
KELO_FEATURE_OP(TqGenParameter_IsValueCached, METH_O, (&kf::Flag<P, &P::IsValueCached>),
                FLAG_DOC("Tells whether reading the value now would not touch the device."));
KELO_FEATURE_OP(TqGenParameter_IsPersistent, METH_O, (&kf::Flag<P, &P::IsPersistent>),
                FLAG_DOC("Tells whether the feature belongs to a saved configuration."));
KELO_FEATURE_OP(TqGenParameter_IsImplemented, METH_O, (&kf::Flag<P, &P::IsImplemented>),
                FLAG_DOC("Tells whether the device implements the feature."));
KELO_FEATURE_OP(TqGenParameter_IsAvailable, METH_O, (&kf::Flag<P, &P::IsAvailable>),
                FLAG_DOC("Tells whether the feature is available in the device's present state."));
KELO_FEATURE_OP(TqGenParameter_IsWritable, METH_O, (&kf::Flag<P, &P::IsWritable>),
                FLAG_DOC("Tells whether the feature can be written now."));
KELO_FEATURE_OP(TqGenParameter_IsReadable, METH_O, (&kf::Flag<P, &P::IsReadable>),
                FLAG_DOC("Tells whether the feature can be read now."));
KELO_FEATURE_OP(TqGenParameter_IsStreamable, METH_O, (&kf::Flag<P, &P::IsStreamable>),
                FLAG_DOC("Tells whether the feature is saved and restored with the device's configuration."));
KELO_FEATURE_OP(TqGenParameter_GetVisibility, METH_O, &P::GetVisibility,
                ENUM_DOC("Returns the user level at which the feature is shown.", "TqGenVisibility"));
// VisibleAt<P> has a single template argument, so it needs no parentheses. The level comes from
// the caller and not from the feature; GetVisibility is the operation that reports the feature's
// own level.
KELO_FEATURE_OP(TqGenParameter_IsVisible, METH_VARARGS, &kf::VisibleAt<P>,
                "Tells whether the feature is shown at a user level.\n\n:type aCurrentVisibility: int\n:param "
                "aCurrentVisibility: A TqGenVisibility level.\n:rtype: list\n:return: The TqResult and a bool.");
KELO_FEATURE_OP(TqGenParameter_IsSelector, METH_O, (&kf::Flag<P, &P::IsSelector>),
                FLAG_DOC("Tells whether the feature selects other features."));
KELO_FEATURE_OP(TqGenParameter_GetSelectedParameters, METH_O, &Selected,
                "Returns the features that this selector selects.\n\n:rtype: list\n:return: The TqResult and a new "
                "TqGenParameterList (always there, empty when nothing is selected).");
KELO_FEATURE_OP(TqGenParameter_GetSelectingParameters, METH_O, &Selecting,
                "Returns the selectors that select this feature.\n\n:rtype: list\n:return: The TqResult and a new "
                "TqGenParameterList (always there).");
KELO_FEATURE_OP(TqGenParameter_RegisterEventSink, METH_VARARGS, &P::RegisterEventSink,
                "Registers a sink told of every update of the feature's value.\n\nThe sink stays registered until "
                "it is unregistered or the feature is destroyed; the caller keeps it alive meanwhile.\n\n:type "
                "aEventSink: TqGenEventSink\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER for no sink.");
KELO_FEATURE_OP(TqGenParameter_UnregisterEventSink, METH_VARARGS, &P::UnregisterEventSink,
                "Unregisters a sink.\n\n:type aEventSink: TqGenEventSink\n:rtype: TqResult");
KELO_FEATURE_OP(TqGenParameter_ToString, METH_O, &P::ToString, TEXT_DOC("Returns the feature's value as text."));
KELO_FEATURE_OP(TqGenParameter_FromString, METH_VARARGS, &P::FromString,
                "Sets the feature's value from text.\n\n:type aValue: TqString\n:rtype: TqResult");
// This operation and GetUpdatesEnabled have no TqResult to report, so Python gets the bare value
// and not a list.
KELO_FEATURE_OP(TqGenParameter_GetNode, METH_O, &P::GetNode,
                "Returns the feature's GenApi node, for callers with a GenApi binding of their own.\n\n:rtype: "
                "TQ_GENAPI_NS::INode *\n:return: The node, or None.");
KELO_FEATURE_OP(TqGenParameter_GetUpdatesEnabled, METH_O, &P::GetUpdatesEnabled,
                "Tells whether the feature's sinks are told of updates.\n\n:rtype: bool");
KELO_FEATURE_OP(TqGenParameter_SetUpdatesEnabled, METH_VARARGS, &P::SetUpdatesEnabled,
                "Switches the telling of the feature's sinks on or off.\n\n:type aEnabled: bool");

// The category operations follow the same pattern as those of the feature, with C in place of P.
// They are separate bindings, so a change to a text or a convention above has to be repeated here.
KELO_FEATURE_OP(TqGenCategory_GetName, METH_O, &C::GetName, TEXT_DOC("Returns the category's name."));
KELO_FEATURE_OP(TqGenCategory_GetToolTip, METH_O, &C::GetToolTip, TEXT_DOC("Returns the category's short help text."));
KELO_FEATURE_OP(TqGenCategory_GetDescription, METH_O, &C::GetDescription, TEXT_DOC("Returns the category's description."));
KELO_FEATURE_OP(TqGenCategory_GetDisplayName, METH_O, &C::GetDisplayName, TEXT_DOC("Returns the name to show to users."));
KELO_FEATURE_OP(TqGenCategory_GetNameSpace, METH_O, &C::GetNameSpace,
                ENUM_DOC("Returns whether the category is a standard or a custom one.", "TqGenNameSpace"));
KELO_FEATURE_OP(TqGenCategory_GetVisibility, METH_O, &C::GetVisibility,
                ENUM_DOC("Returns the user level at which the category is shown.", "TqGenVisibility"));
KELO_FEATURE_OP(TqGenCategory_IsVisible, METH_VARARGS, &kf::VisibleAt<C>,
                "Tells whether the category is shown at a user level.\n\n:type aCurrentVisibility: int\n:rtype: "
                "list\n:return: The TqResult and a bool.");
// Flag takes the class as well as the member, which lets one template serve both classes; the two
// must agree.
KELO_FEATURE_OP(TqGenCategory_IsImplemented, METH_O, (&kf::Flag<C, &C::IsImplemented>),
                FLAG_DOC("Tells whether the device implements the category."));
KELO_FEATURE_OP(TqGenCategory_GetNode, METH_O, &C::GetNode,
                "Returns the category's GenApi node.\n\n:rtype: TQ_GENAPI_NS::INode *\n:return: The node, or None.");

// Every operation declared above is named here, and a new one has to be added too. The list must
// stay in this file because the operations live in its unnamed namespace. The offset, 20, differs
// from the 30 used in Typed.cpp, which keeps the two tables apart.
KELO_TABLE(kelo::kAreaFeatures + 20, TqGenParameter_GetName, TqGenParameter_GetType, TqGenParameter_GetCategory,
           TqGenParameter_GetToolTip, TqGenParameter_GetDescription, TqGenParameter_GetDisplayName,
           TqGenParameter_GetNameSpace, TqGenParameter_IsValueCached, TqGenParameter_IsPersistent,
           TqGenParameter_IsImplemented, TqGenParameter_IsAvailable, TqGenParameter_IsWritable,
           TqGenParameter_IsReadable, TqGenParameter_IsStreamable, TqGenParameter_GetVisibility,
           TqGenParameter_IsVisible, TqGenParameter_IsSelector, TqGenParameter_GetSelectedParameters,
           TqGenParameter_GetSelectingParameters, TqGenParameter_RegisterEventSink,
           TqGenParameter_UnregisterEventSink, TqGenParameter_ToString, TqGenParameter_FromString,
           TqGenParameter_GetNode, TqGenParameter_GetUpdatesEnabled, TqGenParameter_SetUpdatesEnabled,
           TqGenCategory_GetName, TqGenCategory_GetToolTip, TqGenCategory_GetDescription,
           TqGenCategory_GetDisplayName, TqGenCategory_GetNameSpace, TqGenCategory_GetVisibility,
           TqGenCategory_IsVisible, TqGenCategory_IsImplemented, TqGenCategory_GetNode);
} // namespace
