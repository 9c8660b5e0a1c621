// The formula language of GenICam SwissKnife and Converter nodes: compiled once into a small
// expression tree, evaluated on demand with integer or floating-point numbers.
#pragma once

#include "TqResult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TqGenImpl
{

// A number of a formula: an integer or a double.
struct Num
{
    bool mIsInt = true;
    int64_t mInt = 0;
    double mDouble = 0.0;

    static Num Int(int64_t aValue) { Num n; n.mIsInt = true; n.mInt = aValue; return n; }
    static Num Dbl(double aValue) { Num n; n.mIsInt = false; n.mDouble = aValue; return n; }
    double AsDouble() const { return mIsInt ? static_cast<double>(mInt) : mDouble; }
    // Truncates toward zero, saturating at the int64 limits (NaN gives 0).
    int64_t AsInt() const;
};

// Converts a double to int64 by truncation, saturating; NaN gives 0.
int64_t SaturatingInt(double aValue);

class Formula
{
public:
    // Resolves an identifier to a variable index (>= 0), or -1 when it is none.
    using Resolver = std::function<int(const std::string &)>;
    // Gives the value of variable aIndex.
    using Getter = std::function<TqResult(int aIndex, Num &aValue)>;

    // Compiles aText. With aFloatDivision, '/' always divides as doubles (float formulas);
    // otherwise two integers divide as integers. False with aError set on a syntax error.
    bool Compile(const std::string &aText, const Resolver &aResolve, bool aFloatDivision,
                 std::string &aError);
    TqResult Evaluate(const Getter &aGet, Num &aResult) const;
    bool IsCompiled() const { return !mNodes.empty(); }
    // The variable indices the formula uses.
    std::vector<int> Variables() const;

private:
    enum Op : uint8_t
    {
        kConst, kVar, kNeg, kPlus, kNot, kPow, kMul, kDiv, kMod, kAdd, kSub, kShl, kShr, kLt, kGt,
        kLe, kGe, kEq, kNe, kAnd, kXor, kOr, kLAnd, kLOr, kCond, kFunc
    };
    struct Expr
    {
        Op mOp;
        uint8_t mFunc;
        int32_t mA, mB, mC;
        int32_t mVar;
        Num mValue;
    };
    TqResult Eval(int32_t aIndex, const Getter &aGet, Num &aOut, int aDepth) const;

    std::vector<Expr> mNodes;
    int32_t mRoot = -1;
    bool mFloatDivision = false;
    friend class FormulaParser;
};

} // namespace TqGenImpl
