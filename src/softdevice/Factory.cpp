// The feature factory of the software device: attributes of the next feature, the Create
// operations that add it to the GenICam description, and overrides of the device's own features.
#include "softdevice/Common.h"

#include "ITqGenApiFactory.h"
#include "ITqRegister.h"

namespace
{
using namespace kelo::bind;
using F = ITqGenApiFactory;

// Gives each operation of the feature factory a binding struct. This macro serves members with a
// single signature: auto cannot deduce op from the name of an overloaded member, so operations
// with several call lengths go through numbered wrapper functions, a Form struct for each, and a
// Dispatch struct listing the forms. Attribute calls collect in the ITqGenApiFactory object until
// a Create operation turns them into a feature and resets them, so SetName and the other
// attributes must come first. The operations ending in For or To take the device's feature by name
// instead. A table at the end gathers the structs.
#define FAC_FN(OP, MEMBER, DOC)                                                                                      \
    struct ITqGenApiFactory_##OP : Fn                                                                                \
    {                                                                                                                \
        KELO_FN(ITqGenApiFactory_##OP, METH_VARARGS, DOC);                                                           \
        static constexpr auto op = MEMBER;                                                                           \
    };

// ---- attributes of the next feature ------------------------------------------------------------

FAC_FN(SetName, &F::SetName,
       "The name of the next feature: letters, digits and underscores only, beginning with a letter. Mandatory "
       "before every Create operation.")
FAC_FN(SetDisplayName, &F::SetDisplayName,
       "The name shown by GenApi browsers; need not be unique and may contain spaces. Without it one is generated "
       "from the name by adding spaces and dropping the prefix that repeats the last sub-category.")
FAC_FN(SetDescription, &F::SetDescription, "The description of the next feature.")
FAC_FN(SetToolTip, &F::SetToolTip, "The tooltip of the next feature.")
FAC_FN(SetAccessMode, &F::SetAccessMode,
       "The access mode of the next feature; it may differ from the access mode of the register behind it.")
FAC_FN(SetRepresentation, &F::SetRepresentation, "The numeric representation of the next feature.")
FAC_FN(SetVisibility, &F::SetVisibility, "The visibility of the next feature.")
FAC_FN(SetCachable, &F::SetCachable,
       "The cache behaviour of the next feature: TqGenCacheWriteThrough, TqGenCacheWriteAround or TqGenCacheNone.")
FAC_FN(SetPollingTime, &F::SetPollingTime,
       "Polling time in milliseconds: a hint of how often GenApi browsers refresh a feature that is not cached.")
FAC_FN(SetNameSpace, &F::SetNameSpace,
       "TqGenNameSpaceStandard for GenICam SFNC features, TqGenNameSpaceCustom for custom features.")
FAC_FN(SetTLLocked, &F::SetTLLocked, "True makes the next feature read-only while the device streams.")
FAC_FN(SetStreamable, &F::SetStreamable,
       "True makes the next feature part of a persistence file of the device's GenApi interface.")
FAC_FN(SetUnit, &F::SetUnit, "The unit text of an integer or float feature, SwissKnife or Converter (display only).")
FAC_FN(SetPValue, &F::SetPValue,
       "GenICam pValue: the next feature's value is that of the named feature; its Create operation gets no "
       "register.")
FAC_FN(SetPIsAvailable, &F::SetPIsAvailable,
       "GenICam pIsAvailable: the named feature decides whether the next feature is available.")
FAC_FN(SetPIsLocked, &F::SetPIsLocked, nullptr)
FAC_FN(AddSelected, &F::AddSelected,
       "Names a selector of the next feature: the named feature selects which instance is accessed. Each call adds "
       "one.")
FAC_FN(AddInvalidator, &F::AddInvalidator,
       "The named feature invalidates the next feature's cached value when written. Each call adds one.")
FAC_FN(AddVariable, &F::AddVariable,
       "Declares the named feature as a variable of the next SwissKnife or Converter formula.")
FAC_FN(SetPMin, &F::SetPMin, "GenICam pMin: the named node gives the next feature's minimum.")
FAC_FN(SetPMax, &F::SetPMax, "GenICam pMax: the named node gives the next feature's maximum.")
FAC_FN(SetPInc, &F::SetPInc, "GenICam pInc: the named node gives the next integer feature's increment.")

void SetCategory2(Self<F> aF, SdStr aCategory, SdStr aSecond)
{
    // Both strings go on in the order given. The wrapper itself checks neither the level syntax
    // nor an empty string, so the factory decides what happens to a malformed category.
    aF->SetCategory(aCategory, aSecond);
}
// The one-string call is a wrapper of its own, so that the second string is left out altogether
// rather than passed on as empty text. What applies without it is then the factory's own choice.
void SetCategory1(Self<F> aF, SdStr aCategory)
{
    aF->SetCategory(aCategory);
}
// A form wraps one free function, whose Self parameter stands for the factory object. Free
// functions are used because a member pointer carries no default arguments: one pointer could not
// serve both the short and the long call.
struct Category1Form : Fn { static constexpr auto op = &SetCategory1; };
struct Category2Form : Fn { static constexpr auto op = &SetCategory2; };
// SetCategory accepts one or two strings, so it has a candidate for each length. The candidates
// differ in argument count alone, which means a new form with one or two strings would be
// ambiguous with those already here.
struct ITqGenApiFactory_SetCategory : Dispatch
{
    KELO_FN(ITqGenApiFactory_SetCategory, METH_VARARGS,
            "The category of the next feature: levels of letters, digits and underscores beginning with a letter, "
            "separated by one backslash. A feature without a category is not visible in a GenApi browser.");
    using candidates = Candidates<Category1Form, Category2Form>;
    // Plain text showing the C++ signatures, one to a line, indented by four spaces and ended by a
    // newline. The compiler does not compare it with the candidates, so a form added or removed
    // above has to be added or removed here by hand.
    static constexpr const char *prototypes = "    ITqGenApiFactory::SetCategory(TqString const &)\n"
                                              "    ITqGenApiFactory::SetCategory(TqString const &,TqString const &)\n";
};

// The shortest entry: name and value only. The value is an unsigned 32-bit number, so an entry can
// lie between 0 and 4294967295 and a negative enumeration value cannot be expressed.
void Enum2(Self<F> aF, SdStr aName, uint32_t aValue)
{
    aF->AddEnumEntry(aName, aValue);
}
void Enum3(Self<F> aF, SdStr aName, uint32_t aValue, SdStr aDisplay)
{
    // The namespace is spelled out because the caller gave none: an entry with a display name but
    // no namespace counts as custom. A standard SFNC entry therefore needs the four-argument call.
    aF->AddEnumEntry(aName, aValue, aDisplay, TqGenNameSpaceCustom);
}
void Enum4(Self<F> aF, SdStr aName, uint32_t aValue, SdStr aDisplay, TqGenNameSpace aNameSpace)
{
    // Nothing is filled in here. To choose the namespace and still have a display name generated,
    // the caller passes an empty string as the third argument, since the arguments are positional.
    aF->AddEnumEntry(aName, aValue, aDisplay, aNameSpace);
}
// The digit in a form's name counts the arguments after the factory object. For example,
// AddEnumEntry("On", 1) belongs to Enum2, AddEnumEntry("On", 1, "Switched on") to Enum3, which
// adds TqGenNameSpaceCustom, and a fourth argument leads to Enum4.
struct Enum2Form : Fn { static constexpr auto op = &Enum2; };
struct Enum3Form : Fn { static constexpr auto op = &Enum3; };
struct Enum4Form : Fn { static constexpr auto op = &Enum4; };
// Entries pile up over repeated calls until CreateEnum uses and resets them. A two-state feature
// is built by SetName, AddEnumEntry("Off", 0), AddEnumEntry("On", 1), then CreateEnum. Entries for
// a second enumeration must be added after that, and CreateEnum refuses to work with none.
struct ITqGenApiFactory_AddEnumEntry : Dispatch
{
    KELO_FN(ITqGenApiFactory_AddEnumEntry, METH_VARARGS,
            "Adds one entry (name, value, optional display name and namespace) to the enumeration that the next "
            "CreateEnum creates. An empty display name lets one be generated.");
    using candidates = Candidates<Enum2Form, Enum3Form, Enum4Form>;
    static constexpr const char *prototypes =
        "    ITqGenApiFactory::AddEnumEntry(TqString const &,uint32_t)\n"
        "    ITqGenApiFactory::AddEnumEntry(TqString const &,uint32_t,TqString const &,TqGenNameSpace)\n"
        "    ITqGenApiFactory::AddEnumEntry(TqString const &,uint32_t,TqString const &)\n";
};

// Without an endianness the chunk data are taken as little-endian. MapChunk(id, 8, 4) thus
// describes the four bytes at offsets 8 to 11 of the chunk, lowest byte first.
void Chunk3(Self<F> aF, uint32_t aId, uint32_t aAddress, size_t aLength)
{
    aF->MapChunk(aId, aAddress, aLength, TqGenEndiannessLittle);
}
// Needed for big-endian data. The wrapper does not compare offset and length with the size of any
// chunk, so a range reaching past the chunk's end is not noticed at this point.
void Chunk4(Self<F> aF, uint32_t aId, uint32_t aAddress, size_t aLength, TqGenEndianness aEndianness)
{
    aF->MapChunk(aId, aAddress, aLength, aEndianness);
}
struct Chunk3Form : Fn { static constexpr auto op = &Chunk3; };
struct Chunk4Form : Fn { static constexpr auto op = &Chunk4; };
// The mapping takes the place of a register: after MapChunk the matching Create operation can be
// called without one. Like the other attributes it concerns only the next feature, so each feature
// read from the same chunk needs its own call.
struct ITqGenApiFactory_MapChunk : Dispatch
{
    KELO_FN(ITqGenApiFactory_MapChunk, METH_VARARGS,
            "The next feature's data lie in the chunk with the given ID: offset within the chunk and size in bytes, "
            "and the data's endianness.");
    using candidates = Candidates<Chunk3Form, Chunk4Form>;
    static constexpr const char *prototypes = "    ITqGenApiFactory::MapChunk(uint32_t,uint32_t,size_t,TqGenEndianness)\n"
                                              "    ITqGenApiFactory::MapChunk(uint32_t,uint32_t,size_t)\n";
};

// Two values are filled in here: little-endian order and true for the address adjustment.
// MapEvent(id, 4, 8) therefore reaches the factory as id, 4, 8, TqGenEndiannessLittle, true.
void Event3(Self<F> aF, uint32_t aId, uint32_t aAddress, size_t aLength)
{
    aF->MapEvent(aId, aAddress, aLength, TqGenEndiannessLittle, true);
}
// Endianness comes before the adjustment flag in the argument list, so a caller can change the
// byte order alone and still get the adjustment.
void Event4(Self<F> aF, uint32_t aId, uint32_t aAddress, size_t aLength, TqGenEndianness aEndianness)
{
    aF->MapEvent(aId, aAddress, aLength, aEndianness, true);
}
// The only form that can switch the address adjustment off. The caller must then also state the
// endianness, even when it is little, because the flag is the last positional argument.
void Event5(Self<F> aF, uint32_t aId, uint32_t aAddress, size_t aLength, TqGenEndianness aEndianness, bool aAdjust)
{
    aF->MapEvent(aId, aAddress, aLength, aEndianness, aAdjust);
}
struct Event3Form : Fn { static constexpr auto op = &Event3; };
struct Event4Form : Fn { static constexpr auto op = &Event4; };
struct Event5Form : Fn { static constexpr auto op = &Event5; };
// The three lengths, three to five arguments after the factory, do not overlap, so the count alone
// tells the forms apart. Event3 and Event4 must keep filling in the same flag value, or adding an
// endianness to a call would also change how its address is treated.
struct ITqGenApiFactory_MapEvent : Dispatch
{
    KELO_FN(ITqGenApiFactory_MapEvent, METH_VARARGS,
            "The next feature's data lie in the data of the messaging-channel event with the given ID: offset and "
            "size in bytes, endianness, and whether an offset is applied to the address.");
    using candidates = Candidates<Event3Form, Event4Form, Event5Form>;
    static constexpr const char *prototypes =
        "    ITqGenApiFactory::MapEvent(uint32_t,uint32_t,size_t,TqGenEndianness,bool)\n"
        "    ITqGenApiFactory::MapEvent(uint32_t,uint32_t,size_t,TqGenEndianness)\n"
        "    ITqGenApiFactory::MapEvent(uint32_t,uint32_t,size_t)\n";
};

// ---- Create operations ------------------------------------------------------------------------

TqResult Int0(Self<F> aF) { return aF->CreateInteger(nullptr); }
// Passes the register without limits, leaving the range to the factory. Int0 makes the same call
// with a null register, for a feature whose value comes from a pValue, a chunk or an event set
// beforehand.
TqResult Int1(Self<F> aF, ITqRegister *aR) { return aF->CreateInteger(aR); }
// A range without an increment gets a step of 1: CreateInteger(reg, 0, 100) arrives as 0, 100, 1.
// The limits are signed 64-bit numbers, so a maximum above 9223372036854775807 cannot be given.
TqResult Int3(Self<F> aF, ITqRegister *aR, int64_t aMin, int64_t aMax) { return aF->CreateInteger(aR, aMin, aMax, 1); }
// The increment is passed on as it is, zero and negative values included. In GenICam the valid
// values count up from the minimum, so 0, 100, 4 allows 0, 4, 8 and so on up to 100.
TqResult Int4(Self<F> aF, ITqRegister *aR, int64_t aMin, int64_t aMax, int64_t aInc)
{
    return aF->CreateInteger(aR, aMin, aMax, aInc);
}
// There is deliberately a gap at two arguments: a minimum without a maximum matches no form, so
// CreateInteger(reg, 0) is not a valid call. Limits come in pairs or not at all.
struct Int0Form : Fn { static constexpr auto op = &Int0; };
struct Int1Form : Fn { static constexpr auto op = &Int1; };
struct Int3Form : Fn { static constexpr auto op = &Int3; };
struct Int4Form : Fn { static constexpr auto op = &Int4; };
struct ITqGenApiFactory_CreateInteger : Dispatch
{
    KELO_FN(ITqGenApiFactory_CreateInteger, METH_VARARGS, nullptr);
    using candidates = Candidates<Int0Form, Int1Form, Int3Form, Int4Form>;
    // Longest signature first, the reverse of the candidate list. The order matters only to the
    // reader, as this is text and selects nothing.
    static constexpr const char *prototypes =
        "    ITqGenApiFactory::CreateInteger(ITqRegister *,int64_t,int64_t,int64_t)\n"
        "    ITqGenApiFactory::CreateInteger(ITqRegister *,int64_t,int64_t)\n"
        "    ITqGenApiFactory::CreateInteger(ITqRegister *)\n"
        "    ITqGenApiFactory::CreateInteger()\n";
};

// As with integers, a null register stands for data described by earlier attribute calls.
// SetPValue, MapChunk or MapEvent has to run before this call, because Create uses up the
// attributes.
TqResult Float0(Self<F> aF) { return aF->CreateFloat(nullptr); }
TqResult Float1(Self<F> aF, ITqRegister *aR) { return aF->CreateFloat(aR); }
// Minimum and maximum are given together, and there is no increment, so the longest float call is
// one argument shorter than the longest integer call. SetPMin and SetPMax name nodes for limits
// that are not fixed numbers.
TqResult Float3(Self<F> aF, ITqRegister *aR, double aMin, double aMax) { return aF->CreateFloat(aR, aMin, aMax); }
struct Float0Form : Fn { static constexpr auto op = &Float0; };
struct Float1Form : Fn { static constexpr auto op = &Float1; };
struct Float3Form : Fn { static constexpr auto op = &Float3; };
struct ITqGenApiFactory_CreateFloat : Dispatch
{
    KELO_FN(ITqGenApiFactory_CreateFloat, METH_VARARGS, nullptr);
    using candidates = Candidates<Float0Form, Float1Form, Float3Form>;
    static constexpr const char *prototypes = "    ITqGenApiFactory::CreateFloat(ITqRegister *,double,double)\n"
                                              "    ITqGenApiFactory::CreateFloat(ITqRegister *)\n"
                                              "    ITqGenApiFactory::CreateFloat()\n";
};

// Writes out the whole pattern for Create operations that take at most a register. For
// CreateString it defines CreateString0, which passes a null register, CreateString1, which passes
// the caller's, a form for each, and the struct ITqGenApiFactory_CreateString that lists both. The
// operation's name also goes into the prototype text through #OP, so it cannot drift from the
// member called. The macro ends with its own semicolon, which is why its uses have none.
#define FAC_CREATE(OP, DOC)                                                                                          \
    TqResult OP##0(Self<F> aF) { return aF->OP(nullptr); }                                                           \
    TqResult OP##1(Self<F> aF, ITqRegister *aR) { return aF->OP(aR); }                                               \
    struct OP##0Form : Fn { static constexpr auto op = &OP##0; };                                                    \
    struct OP##1Form : Fn { static constexpr auto op = &OP##1; };                                                    \
    struct ITqGenApiFactory_##OP : Dispatch                                                                          \
    {                                                                                                                \
        KELO_FN(ITqGenApiFactory_##OP, METH_VARARGS, DOC);                                                           \
        using candidates = Candidates<OP##0Form, OP##1Form>;                                                         \
        static constexpr const char *prototypes = "    ITqGenApiFactory::" #OP "(ITqRegister *)\n"                    \
                                                  "    ITqGenApiFactory::" #OP "()\n";                               \
    };
// W has to be a string literal, since it is joined to its neighbours by literal concatenation. The
// text fits only operations that accept a chunk, an event or a pValue in place of a register.
// Commands and enumerations have other failure conditions and therefore spell out their own text
// below.
#define FAC_DOC_REG(W)                                                                                               \
    "Creates a " W " feature from the attributes set and resets them.\n\n:rtype: TqResult\n:return: TQ_OK, "          \
    "TQ_INVALID_PARAMETER when the register is null and no chunk, event or pValue was defined, TQ_NOT_INITIALIZED " \
    "without SetName."
// Expands to a documentation text that begins "Creates a string feature" and to the forms for
// CreateString() and CreateString(reg). The call with no argument succeeds only when a chunk,
// event or pValue was set first; otherwise the result is TQ_INVALID_PARAMETER.
FAC_CREATE(CreateString, FAC_DOC_REG("string"))
FAC_CREATE(CreateRegister, nullptr)
FAC_CREATE(CreateBoolean, FAC_DOC_REG("Boolean"))
FAC_CREATE(CreateCommand,
           "Creates a command feature from the attributes set and resets them.\n\n:rtype: TqResult\n:return: TQ_OK, "
           "TQ_INVALID_PARAMETER when the register is null and no pValue was defined, TQ_NOT_INITIALIZED without "
           "SetName.")
FAC_CREATE(CreateEnum,
           "Creates an enumeration feature from the attributes and entries set and resets them.\n\n:rtype: "
           "TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when the register is null and no chunk, event or pValue "
           "was defined, or when no entry was added; TQ_NOT_INITIALIZED without SetName.")

FAC_FN(CreateIntSwissKnife, &F::CreateIntSwissKnife,
       "Creates a read-only integer feature whose formula is evaluated at every read, over the variables declared "
       "with AddVariable.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for an empty formula, "
       "TQ_NOT_INITIALIZED without SetName.")
FAC_FN(CreateFloatSwissKnife, &F::CreateFloatSwissKnife,
       "Creates a read-only float feature whose formula is evaluated at every read.\n\n:rtype: TqResult\n"
       ":return: TQ_OK, TQ_INVALID_PARAMETER for an empty formula, TQ_NOT_INITIALIZED without SetName.")
FAC_FN(CreateIntConverter, &F::CreateIntConverter,
       "Creates a read-write integer feature over a value feature: reads evaluate the from formula over TO, writes "
       "the to formula over FROM.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER when a name or formula "
       "is empty, TQ_NOT_INITIALIZED without SetName.")
FAC_FN(CreateFloatConverter, &F::CreateFloatConverter,
       "Creates a read-write float feature over a value feature.\n\n:rtype: TqResult\n:return: TQ_OK, "
       "TQ_INVALID_PARAMETER when a name or formula is empty, TQ_NOT_INITIALIZED without SetName.")

// ---- overrides of the device's own features ------------------------------------------------

FAC_FN(AddInvalidatorTo, &F::AddInvalidatorTo,
       "Adds the second feature to the invalidators of a feature the device manages.\n\n:rtype: TqResult")
FAC_FN(SetPIsAvailableFor, &F::SetPIsAvailableFor,
       "A feature the device manages is available only while the second feature is non-zero.\n\n:rtype: TqResult")
FAC_FN(SetPIsAvailableForEnumEntry, &F::SetPIsAvailableForEnumEntry,
       "The same for one entry of an enumeration the device manages.\n\n:rtype: TqResult")
FAC_FN(SetPIsLockedFor, &F::SetPIsLockedFor, nullptr)
FAC_FN(SetPValueFor, &F::SetPValueFor,
       "The second feature provides the value of a feature the device manages.\n\n:rtype: TqResult")
FAC_FN(SetPMinFor, &F::SetPMinFor,
       "The second feature provides the minimum of a feature the device manages.\n\n:rtype: TqResult")
FAC_FN(SetPMaxFor, &F::SetPMaxFor,
       "The second feature provides the maximum of a feature the device manages.\n\n:rtype: TqResult")
FAC_FN(SetPIncFor, &F::SetPIncFor,
       "The second feature provides the increment of an integer feature the device manages.\n\n:rtype: TqResult")

struct delete_ITqGenApiFactory : SdDtor<ITqGenApiFactory>
{
    // METH_O hands over the one argument directly, here the factory object, so there is no tuple
    // to unpack. The operations above use METH_VARARGS because they can take further arguments.
    KELO_FN(delete_ITqGenApiFactory, METH_O, " Virtual destructor.");
};
} // namespace

// The structs sit in an unnamed namespace, so no other source file can name them and this table is
// their only user. A new operation needs its struct above and an entry here; without the entry it
// compiles but stays unused. An operation with several forms is entered once, under its Dispatch
// struct, and its Form structs are not listed.
KELO_TABLE(kelo::kAreaSoftDevice + 40, delete_ITqGenApiFactory, ITqGenApiFactory_SetName,
           ITqGenApiFactory_SetDisplayName, ITqGenApiFactory_SetCategory, ITqGenApiFactory_SetDescription,
           ITqGenApiFactory_SetToolTip, ITqGenApiFactory_SetAccessMode, ITqGenApiFactory_SetRepresentation,
           ITqGenApiFactory_SetVisibility, ITqGenApiFactory_SetCachable, ITqGenApiFactory_SetPollingTime,
           ITqGenApiFactory_SetNameSpace, ITqGenApiFactory_SetTLLocked, ITqGenApiFactory_SetStreamable,
           ITqGenApiFactory_SetUnit, ITqGenApiFactory_SetPValue, ITqGenApiFactory_SetPIsAvailable,
           ITqGenApiFactory_SetPIsLocked, ITqGenApiFactory_MapChunk, ITqGenApiFactory_MapEvent,
           ITqGenApiFactory_AddSelected, ITqGenApiFactory_AddInvalidator, ITqGenApiFactory_AddEnumEntry,
           ITqGenApiFactory_AddVariable, ITqGenApiFactory_CreateInteger, ITqGenApiFactory_CreateFloat,
           ITqGenApiFactory_CreateString, ITqGenApiFactory_CreateRegister, ITqGenApiFactory_CreateBoolean,
           ITqGenApiFactory_CreateCommand, ITqGenApiFactory_CreateEnum, ITqGenApiFactory_CreateIntSwissKnife,
           ITqGenApiFactory_CreateFloatSwissKnife, ITqGenApiFactory_CreateIntConverter,
           ITqGenApiFactory_CreateFloatConverter, ITqGenApiFactory_AddInvalidatorTo,
           ITqGenApiFactory_SetPIsAvailableFor, ITqGenApiFactory_SetPIsAvailableForEnumEntry,
           ITqGenApiFactory_SetPIsLockedFor, ITqGenApiFactory_SetPValueFor, ITqGenApiFactory_SetPMinFor,
           ITqGenApiFactory_SetPMaxFor, ITqGenApiFactory_SetPIncFor, ITqGenApiFactory_SetPMin,
           ITqGenApiFactory_SetPMax, ITqGenApiFactory_SetPInc);
