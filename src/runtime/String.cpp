// The TqString class: constructor dispatcher, destructor, in-place concatenation, comparisons
// and the text accessors.
#include "runtime/Binding.h"

namespace
{
namespace kb = kelo::bind;
using kb::Self;

// Describes a C++ string class to the binding layer through small structs that hold no state of
// their own. An op member names the C++ function to run, and KELO_FN adds the Python-side name,
// calling convention and docstring. Where one Python call stands for several C++ signatures, a
// Dispatch struct lists the forms as candidates, and control passes to the op of the form that
// fits the arguments. The table at the end gathers the structs that have a Python name.
struct NewEmpty : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqString>;
};
struct NewWide : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqString, const wchar_t *>;
};
struct NewNarrow : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqString, const char *>;
};
struct NewCopy : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqString, const TqString &>;
};
// The one constructor form with two arguments, so the argument count alone tells it from the
// others.
struct NewNarrowCount : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqString, const char *, unsigned int>;
    // Argument numbers start at 1: with two parameters, 2 refers to the count and not to the text.
    static constexpr kb::ArgSpell spell[] = {{2, "unsigned int"}};
};

// The wide, narrow and copy forms each take one argument and differ by its type alone, so a
// further one-argument form has to be told apart from all three.
struct new_TqString : kb::Dispatch
{
    KELO_FN(new_TqString, METH_VARARGS,
            "Creates a string.\n\n"
            "*Overload 1:*\nAn empty string.\n\n"
            "*Overload 2:*\nA copy of another string.\n\n"
            "*Overload 3:*\nA string from narrow text.\n\n"
            "*Overload 4:*\nA string from narrow text, resized to the given size.\n\n"
            ":type aSize: int\n:param aSize: the size to resize the string to\n\n"
            "*Overload 5:*\nA string from wide text.");
    using candidates = kb::Candidates<NewEmpty, NewWide, NewNarrow, NewCopy, NewNarrowCount>;
    // One line for each candidate, but in the order of the docstring's overloads: the wide form is
    // second in the candidates list and last here.
    static constexpr const char *prototypes = "    TqString::TqString()\n"
                                              "    TqString::TqString(TqString const &)\n"
                                              "    TqString::TqString(char const *)\n"
                                              "    TqString::TqString(char const *,unsigned int)\n"
                                              "    TqString::TqString(wchar_t const *)\n";
};

struct delete_TqString : kb::Dtor<TqString>
{
    KELO_FN(delete_TqString, METH_O, "Deletes the string.");
    // Freeing a value object neither blocks nor calls back: releasing the interpreter lock
    // around it would cost more than the deletion itself (every result ends here).
    static constexpr bool keep_gil = true;
};

// The concatenation appends to the left operand's object, whose wrapper keeps its ownership.
const TqString &Append(Self<TqString> aSelf, const TqString &aOther) { return *aSelf += aOther; }
// The left operand changes in place, so other Python names bound to the same object see the longer
// text: with a holding "ab", after b = a and a += "cd", b reads "abcd" too.
struct TqString___iadd__ : kb::Fn
{
    KELO_FN(TqString___iadd__, METH_VARARGS,
            "Appends another string.\n\n:type aString: TqString\n:param aString: the text to append\n\n"
            ":rtype: str\n:return: the whole text");
    static constexpr auto op = &Append;
};

// An overloaded operator has no single address to store in op. Each of these functions fixes one
// right-hand type and so gives its form an unambiguous target.
bool EqWide(Self<const TqString> aSelf, const wchar_t *aText) { return *aSelf == aText; }
bool EqNarrow(Self<const TqString> aSelf, const char *aText) { return *aSelf == aText; }
bool EqString(Self<const TqString> aSelf, const TqString &aOther) { return *aSelf == aOther; }
bool NeWide(Self<const TqString> aSelf, const wchar_t *aText) { return *aSelf != aText; }
bool NeNarrow(Self<const TqString> aSelf, const char *aText) { return *aSelf != aText; }
bool NeString(Self<const TqString> aSelf, const TqString &aOther) { return *aSelf != aOther; }
struct EqWideForm : kb::Fn { static constexpr auto op = &EqWide; };
struct EqNarrowForm : kb::Fn { static constexpr auto op = &EqNarrow; };
struct EqStringForm : kb::Fn { static constexpr auto op = &EqString; };
struct NeWideForm : kb::Fn { static constexpr auto op = &NeWide; };
struct NeNarrowForm : kb::Fn { static constexpr auto op = &NeNarrow; };
struct NeStringForm : kb::Fn { static constexpr auto op = &NeString; };

struct TqString___eq__ : kb::Dispatch
{
    KELO_FN(TqString___eq__, METH_VARARGS,
            "Tells whether the string equals another text (case sensitive).\n\n:rtype: boolean\n:return: true when equal");
    using candidates = kb::Candidates<EqWideForm, EqNarrowForm, EqStringForm>;
    static constexpr const char *prototypes = "    TqString::operator ==(wchar_t const *) const\n"
                                              "    TqString::operator ==(char const *) const\n"
                                              "    TqString::operator ==(TqString const &) const\n";
    // Python can call a comparison with any right operand, as in s == 5, where no text form need
    // fit. The flag sets the comparison dispatchers apart from new_TqString, which does not define
    // it.
    static constexpr bool operator_form = true;
};
struct TqString___ne__ : kb::Dispatch
{
    KELO_FN(TqString___ne__, METH_VARARGS,
            "Tells whether the string differs from another text (case sensitive).\n\n:rtype: boolean\n:return: true when different");
    using candidates = kb::Candidates<NeWideForm, NeNarrowForm, NeStringForm>;
    static constexpr const char *prototypes = "    TqString::operator !=(wchar_t const *) const\n"
                                              "    TqString::operator !=(char const *) const\n"
                                              "    TqString::operator !=(TqString const &) const\n";
    static constexpr bool operator_form = true;
};

struct TqString_GetAscii : kb::Fn
{
    KELO_FN(TqString_GetAscii, METH_O, "Gets the narrow form of the text.\n\n:rtype: str\n:return: the narrow text");
    static constexpr auto op = &TqString::GetAscii;
};
struct TqString_GetUnicode : kb::Fn
{
    KELO_FN(TqString_GetUnicode, METH_O, "Gets the wide form of the text.\n\n:rtype: str\n:return: the text");
    static constexpr auto op = &TqString::GetUnicode;
};
struct TqString_GetLength : kb::Fn
{
    KELO_FN(TqString_GetLength, METH_O, "Gets the number of characters.\n\n:rtype: int\n:return: the length");
    static constexpr auto op = &TqString::GetLength;
};
// Makes str() give the same wide text as GetUnicode.
const wchar_t *Str(Self<TqString> aSelf) { return aSelf->GetUnicode(); }
struct TqString___str__ : kb::Fn
{
    KELO_FN(TqString___str__, METH_O, nullptr);
    static constexpr auto op = &Str;
};

// A new struct with a KELO_FN has to be listed here by hand. The constructor and comparison forms
// stay out because their dispatchers refer to them.
KELO_TABLE(kelo::kAreaRuntime + 20, new_TqString, delete_TqString, TqString___iadd__, TqString___eq__, TqString___ne__,
           TqString_GetAscii, TqString_GetUnicode, TqString_GetLength, TqString___str__);
} // namespace
