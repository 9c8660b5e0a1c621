// The formula language: every operator and function, precedence, integer and float arithmetic
// and the refusal of bad formulas.
#include "genicam/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using TqGenImpl::Formula;
using TqGenImpl::Num;

namespace
{

// Variables: X = 10 (int), Y = 2.5 (double), W = -3 (int).
int Resolve(const std::string &aName)
{
    // The returned index is what Get receives during evaluation, so the numbering of the two
    // functions must stay the same. Names match by exact case.
    if (aName == "X")
        return 0;
    if (aName == "Y")
        return 1;
    if (aName == "W")
        return 2;
    // Marks an unknown name; the case "UNKNOWN + 1" needs it to make Compile fail.
    return -1;
}

TqResult Get(int aIndex, Num &aValue)
{
    if (aIndex == 0)
        aValue = Num::Int(10);
    else if (aIndex == 1)
        aValue = Num::Dbl(2.5);
    else
        aValue = Num::Int(-3);
    return TqResult(TQ_OK);
}

// Compiles and evaluates in one go. A failure is recorded with EXPECT, as ASSERT cannot be used in
// a function that returns a value. With aFloatDivision "7 / 2" gives 3.5, without it 3.
Num Calc(const std::string &aText, bool aFloatDivision = false)
{
    Formula f;
    std::string err;
    EXPECT_TRUE(f.Compile(aText, Resolve, aFloatDivision, err)) << aText << ": " << err;
    Num n;
    EXPECT_TRUE(f.Evaluate(Get, n).IsOK()) << aText;
    return n;
}

struct IntCase
{
    const char *mText;
    int64_t mExpected;
};

// The operands are chosen so that a wrong grouping changes the result: "2 ** 3 ** 2" would be 64
// from the left, "1 << 4 + 1" would be 17 if the shift came first, and "2 | 1 & 0" would be 0 if |
// came first. Division cuts toward zero, so -7 / 2 is -3, while the shift of -3 by one rounds down
// to -2.
TEST(Formula, IntegerOperatorsAndPrecedence)
{
    const IntCase cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 / 2", 3},
        {"-7 / 2", -3},
        {"7 % 3", 1},
        {"2 ** 10", 1024},
        {"2 ** 3 ** 2", 512},          // right associative
        {"-2 ** 2", 4},                // unary minus binds tighter than **
        {"0x10 + 0XfF", 271},
        {"1 << 4 + 1", 32},            // + before <<
        {"256 >> 4", 16},
        {"W >> 1", -2},                // arithmetic shift
        {"3 < 4", 1}, {"3 > 4", 0}, {"4 <= 4", 1}, {"5 >= 6", 0},
        {"3 = 3", 1}, {"3 == 4", 0}, {"3 <> 4", 1}, {"3 != 3", 0},
        {"1 + 1 = 2", 1},              // comparison below arithmetic
        {"6 & 3", 2}, {"6 | 3", 7}, {"6 ^ 3", 5},
        {"2 | 1 & 0", 2},              // & before ^ before |
        {"~0", -1},
        {"~1 | 2", -4},                // '~' binds looser than '|': ~(1|2)
        {"5 & ~1", 4},                 // but applies to the operand after a binary operator
        {"1 && 0", 0}, {"1 || 0", 1}, {"0 || 0", 0}, {"2 && 3", 1},
        {"X > 5 ? 100 : 200", 100},
        {"X < 5 ? 1 : X < 20 ? 2 : 3", 2},  // right associative
        {"X * X - W", 103},
        {"((0x01080001 >> 16) & 0xFF)", 8},
        {"SGN(W)", -1}, {"NEG(X)", -10}, {"ABS(W)", 3},
        {"TRUNC(X)", 10},
        {"9223372036854775807 + 1", INT64_MIN},   // wraps, no undefined behaviour
        {"1 << 64", 0},
    };
    for (const IntCase &c : cases)
    {
        Num n = Calc(c.mText);
        // An integer formula must stay an integer all the way; comparing AsInt alone could hide a
        // detour through double.
        EXPECT_TRUE(n.mIsInt) << c.mText;
        EXPECT_EQ(n.AsInt(), c.mExpected) << c.mText;
    }
}

struct FloatCase
{
    const char *mText;
    double mExpected;
    bool mFloatDivision;
};

// Also shows that names ignore case (pi, abs), that ROUND takes 2.5 up to 3 and not to the even 2,
// and that TRUNC takes -2.5 toward zero.
TEST(Formula, FloatArithmeticAndFunctions)
{
    const double pi = 3.14159265358979323846;
    const FloatCase cases[] = {
        {"Y * 2", 5.0, false},
        {"7 / 2", 3.5, true},          // float formulas divide as doubles
        {"1000000 / X", 100000.0, true},
        {"1.5e3 + .5", 1500.5, false},
        {"PI", pi, false}, {"pi", pi, false}, {"E", std::exp(1.0), false},
        {"SIN(PI / 2)", 1.0, false}, {"COS(0)", 1.0, false}, {"TAN(0)", 0.0, false},
        {"ASIN(1)", pi / 2, false}, {"ACOS(1)", 0.0, false}, {"ATAN(1)", pi / 4, false},
        {"EXP(0)", 1.0, false}, {"LN(E)", 1.0, false}, {"LG(1000)", 3.0, false},
        {"SQRT(16)", 4.0, false},
        {"FLOOR(Y)", 2.0, false}, {"CEIL(Y)", 3.0, false}, {"ROUND(Y)", 3.0, false},
        {"TRUNC(-Y)", -2.0, false}, {"abs(-Y)", 2.5, false},
        {"2 ** 0.5", std::sqrt(2.0), false},
        {"Y % 1", 0.5, false},
        {"Y > 2 ? Y : 0", 2.5, false},
    };
    for (const FloatCase &c : cases)
    {
        Num n = Calc(c.mText, c.mFloatDivision);
        // Results of functions such as SIN and LN carry rounding errors, so exact equality would
        // be too strict.
        EXPECT_NEAR(n.AsDouble(), c.mExpected, 1e-12) << c.mText;
    }
}

// All of these must fail in Compile, before any value is asked for. The last number has 17 hex
// digits, 68 bits, and so does not fit into 64.
TEST(Formula, RefusesBadFormulas)
{
    const char *bad[] = {"", "1 +", "(1", "1)", "FOO(1)", "UNKNOWN + 1", "1 ? 2", "0x", "1 $ 2", "SIN(1, 2)",
                         "0x11112222333344445"};
    for (const char *text : bad)
    {
        Formula f;
        std::string err;
        EXPECT_FALSE(f.Compile(text, Resolve, false, err)) << text;
        // A refusal without a message would leave the user no hint.
        EXPECT_FALSE(err.empty()) << text;
    }
    // Deep nesting is refused instead of overflowing the stack.
    Formula f;
    std::string err;
    EXPECT_FALSE(f.Compile(std::string(5000, '(') + "1" + std::string(5000, ')'), Resolve, false, err));
    // A flat chain of 5000 additions has no brackets at all and must be refused as well, so a
    // limit on brackets alone is not enough.
    std::string longChain = "1";
    for (int i = 0; i < 5000; ++i)
        longChain += "+1";
    EXPECT_FALSE(f.Compile(longChain, Resolve, false, err));
}

// W + 3 is -3 + 3 = 0, so that divisor is known only at evaluation. Compile must accept both
// texts, even the literal zero, and Evaluate reports the error.
TEST(Formula, IntegerDivisionByZeroIsAnError)
{
    for (const char *text : {"X / 0", "X % (W + 3)"})
    {
        Formula f;
        std::string err;
        ASSERT_TRUE(f.Compile(text, Resolve, false, err));
        Num n;
        EXPECT_FALSE(f.Evaluate(Get, n).IsOK()) << text;
    }
    Num n = Calc("X / 0", true);   // as doubles: infinity, for the caller to judge
    EXPECT_TRUE(std::isinf(n.AsDouble()));
}

} // namespace
