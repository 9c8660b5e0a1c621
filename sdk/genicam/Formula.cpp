// Tokenizer, precedence-climbing parser and evaluator of GenICam formulas.
#include "Formula.h"

#include "TqBase.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace TqGenImpl
{

// Drops the fraction and clamps, since casting a double outside the int64_t range is undefined.
// 2.9 gives 2, -2.9 gives -2, 1e30 gives the largest int64_t and NaN gives 0.
int64_t SaturatingInt(double aValue)
{
    if (std::isnan(aValue))
        return 0;
    // The literal is not representable as a double and rounds up to 2^63, the first value that no
    // longer fits. That is why the test is >= and not >.
    if (aValue >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (aValue <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(aValue);
}

int64_t Num::AsInt() const
{
    return mIsInt ? mInt : SaturatingInt(mDouble);
}

namespace
{

// The values are stored in a node's mFunc as a uint8_t and cast back in Eval, which needs a case
// for each of them.
enum Func : uint8_t
{
    fSGN, fNEG, fATAN, fCOS, fSIN, fTAN, fABS, fEXP, fLN, fLG, fSQRT, fTRUNC, fFLOOR, fCEIL,
    fROUND, fASIN, fACOS
};

struct FuncName
{
    const char *mName;
    Func mFunc;
};

// Names must be upper case here, because the parser folds the written name with Upper before
// comparing. LN is the natural logarithm and LG the one to base 10.
const FuncName kFuncs[] = {
    {"SGN", fSGN},     {"NEG", fNEG},     {"ATAN", fATAN},   {"COS", fCOS},   {"SIN", fSIN},
    {"TAN", fTAN},     {"ABS", fABS},     {"EXP", fEXP},     {"LN", fLN},     {"LG", fLG},
    {"SQRT", fSQRT},   {"TRUNC", fTRUNC}, {"FLOOR", fFLOOR}, {"CEIL", fCEIL}, {"ROUND", fROUND},
    {"ASIN", fASIN},   {"ACOS", fACOS},
};

std::string Upper(const std::string &aText)
{
    std::string r(aText);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char &c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

enum TokKind
{
    tEnd, tNum, tIdent, tOp, tLParen, tRParen, tComma
};

// A fresh token has kind tEnd, which is how Next reports the end of the text. mValue counts only
// for tNum; mText serves operator matching and error messages.
struct Token
{
    TokKind mKind = tEnd;
    std::string mText;
    Num mValue;
};

// Integer wrap-around arithmetic without undefined behaviour.
int64_t Wrap(uint64_t aValue) { int64_t r; std::memcpy(&r, &aValue, sizeof r); return r; }
// Unsigned arithmetic wraps modulo 2^64, so the largest int64_t plus 1 gives the smallest one.
int64_t AddI(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t SubI(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t MulI(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Counts parser calls, not parentheses. One pair of parentheses passes through ParseCond, twelve
// ParseBinary calls, ParsePow, ParseUnary and ParsePrimary, 16 steps in all. So 11 nested pairs
// fit into 200 (16 * 12 = 192) and a twelfth is refused.
const int kMaxDepth = 200;
const size_t kMaxNodes = 100000;

} // namespace

// Recursive descent with one token of lookahead in mTok. Each Parse method returns the index of
// its subtree's top node in mF.mNodes, or -1 after setting mError, and leaves mTok on the first
// token it did not use. Operands are added before their operator, so a child's index is lower than
// its parent's. The text and the resolver are held by reference and must outlive the parser.
class FormulaParser
{
public:
    FormulaParser(Formula &aFormula, const std::string &aText, const Formula::Resolver &aResolve)
        : mF(aFormula), mText(aText), mResolve(aResolve)
    {
    }

    // Loads the first token, parses one expression and publishes its root only if nothing follows.
    bool Run(std::string &aError)
    {
        if (!Next())
            return Fail(aError);
        // The methods take the depth by value, so each branch counts its own nesting and returning
        // needs no decrement.
        int depth = 0;
        int32_t root = ParseCond(depth);
        if (root < 0)
            return Fail(aError);
        // Catches text after a complete expression: "1 2" stops here with "unexpected '2'".
        if (mTok.mKind != tEnd)
        {
            mError = "unexpected '" + mTok.mText + "'";
            return Fail(aError);
        }
        mF.mRoot = root;
        return true;
    }

private:
    // Throws away the nodes built so far, so that a formula that failed to compile is reported by
    // Evaluate instead of being half run.
    bool Fail(std::string &aError)
    {
        aError = mError.empty() ? std::string("syntax error") : mError;
        mF.mNodes.clear();
        mF.mRoot = -1;
        return false;
    }

    // Reads the next token into mTok. Reaching the end is a success with kind tEnd; false means an
    // unknown character or a bad hex number.
    bool Next()
    {
        while (mPos < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPos])))
            ++mPos;
        mTok = Token();
        if (mPos >= mText.size())
            return true;
        char c = mText[mPos];
        // A dot starts a number only if a digit follows, so ".5" is accepted and a lone "." is an
        // unexpected character.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && mPos + 1 < mText.size() && std::isdigit(static_cast<unsigned char>(mText[mPos + 1]))))
            return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            // Dots are allowed after the first character, so a name such as "Gain.Max" stays one
            // identifier.
            size_t start = mPos;
            while (mPos < mText.size() &&
                   (std::isalnum(static_cast<unsigned char>(mText[mPos])) || mText[mPos] == '_' || mText[mPos] == '.'))
                ++mPos;
            mTok.mKind = tIdent;
            mTok.mText = mText.substr(start, mPos - start);
            return true;
        }
        if (c == '(') { mTok.mKind = tLParen; mTok.mText = "("; ++mPos; return true; }
        if (c == ')') { mTok.mKind = tRParen; mTok.mText = ")"; ++mPos; return true; }
        if (c == ',') { mTok.mKind = tComma; mTok.mText = ","; ++mPos; return true; }
        // Two-character operators come first because the first match wins. With "<" ahead of "<=",
        // the text "a<=b" would split into "<" and "=".
        static const char *const kOps[] = {"**", "<<", ">>", "<=", ">=", "<>", "==", "!=", "&&", "||",
                                           "*", "/", "%", "+", "-", "<", ">", "=", "&", "|", "^", "~",
                                           "?", ":"};
        for (const char *op : kOps)
        {
            size_t n = std::strlen(op);
            if (mText.compare(mPos, n, op) == 0)
            {
                mTok.mKind = tOp;
                mTok.mText = op;
                mPos += n;
                return true;
            }
        }
        mError = std::string("unexpected character '") + c + "'";
        return false;
    }

    // Expects mPos on a digit or on a dot followed by a digit. Whether the result is an integer or
    // a double matters later: 7/2 can divide as integers, while 7./2 cannot.
    bool Number()
    {
        size_t start = mPos;
        if (mText[mPos] == '0' && mPos + 1 < mText.size() && (mText[mPos + 1] == 'x' || mText[mPos + 1] == 'X'))
        {
            mPos += 2;
            uint64_t v = 0;
            size_t digits = 0;
            while (mPos < mText.size() && std::isxdigit(static_cast<unsigned char>(mText[mPos])))
            {
                char d = mText[mPos++];
                int x = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10);
                v = (v << 4) | static_cast<uint64_t>(x);
                // At most 16 digits, the 64 bits of the result. Leading zeros count too.
                if (++digits > 16)
                {
                    mError = "hex number too long";
                    return false;
                }
            }
            if (digits == 0)
            {
                mError = "bad hex number";
                return false;
            }
            mTok.mKind = tNum;
            // Hex digits give the bit pattern, not the magnitude, so 0xFFFFFFFFFFFFFFFF is -1.
            mTok.mValue = Num::Int(Wrap(v));
            mTok.mText = mText.substr(start, mPos - start);
            return true;
        }
        bool isFloat = false;
        while (mPos < mText.size() && std::isdigit(static_cast<unsigned char>(mText[mPos])))
            ++mPos;
        if (mPos < mText.size() && mText[mPos] == '.')
        {
            isFloat = true;
            ++mPos;
            while (mPos < mText.size() && std::isdigit(static_cast<unsigned char>(mText[mPos])))
                ++mPos;
        }
        // The exponent is taken only if a digit follows it, after an optional sign. "2e3" is the
        // double 2000; for "2e" the position goes back and "e" becomes the next token.
        if (mPos < mText.size() && (mText[mPos] == 'e' || mText[mPos] == 'E'))
        {
            size_t save = mPos;
            ++mPos;
            if (mPos < mText.size() && (mText[mPos] == '+' || mText[mPos] == '-'))
                ++mPos;
            if (mPos < mText.size() && std::isdigit(static_cast<unsigned char>(mText[mPos])))
            {
                isFloat = true;
                while (mPos < mText.size() && std::isdigit(static_cast<unsigned char>(mText[mPos])))
                    ++mPos;
            }
            else
                mPos = save;
        }
        std::string text = mText.substr(start, mPos - start);
        mTok.mKind = tNum;
        mTok.mText = text;
        if (!isFloat)
        {
            uint64_t v = 0;
            bool overflow = false;
            for (char d : text)
            {
                uint64_t nv = v * 10 + static_cast<uint64_t>(d - '0');
                // Tested on the value before this digit, since v * 10 + 9 must still fit. The flag
                // is needed because a wrapped v could look small enough below.
                if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10)
                    overflow = true;
                v = nv;
            }
            // An integer above the int64_t range falls through and becomes a double, so
            // 9223372036854775808 is no integer here.
            if (!overflow && v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            {
                mTok.mValue = Num::Int(static_cast<int64_t>(v));
                return true;
            }
        }
        mTok.mValue = Num::Dbl(std::strtod(text.c_str(), nullptr));
        return true;
    }

    // Appends a node and returns its index, with -1 marking an unused operand. Links are indexes
    // because push_back may move the nodes; for the same reason callers fill in further fields
    // through mNodes[n] afterwards.
    int32_t Add(Formula::Op aOp, int32_t a = -1, int32_t b = -1, int32_t c = -1)
    {
        if (mF.mNodes.size() >= kMaxNodes)
        {
            mError = "formula too large";
            return -1;
        }
        Formula::Expr e{};
        e.mOp = aOp;
        e.mA = a;
        e.mB = b;
        e.mC = c;
        e.mVar = -1;
        mF.mNodes.push_back(e);
        return static_cast<int32_t>(mF.mNodes.size() - 1);
    }

    bool IsOp(const char *aOp) const { return mTok.mKind == tOp && mTok.mText == aOp; }

    // Raises the caller's own copy of the depth, which the caller then passes down.
    bool Enter(int &aDepth)
    {
        if (++aDepth > kMaxDepth)
        {
            mError = "formula nested too deeply";
            return false;
        }
        return true;
    }

    // ternary, right associative
    int32_t ParseCond(int depth)
    {
        if (!Enter(depth))
            return -1;
        int32_t c = ParseBinary(0, depth);
        if (c < 0)
            return -1;
        if (IsOp("?"))
        {
            if (!Next())
                return -1;
            // Both branches are parsed by ParseCond, so "a ? b : c ? d : e" groups as "a ? b : (c
            // ? d : e)".
            int32_t a = ParseCond(depth);
            if (a < 0)
                return -1;
            if (!IsOp(":"))
            {
                mError = "expected ':'";
                return -1;
            }
            if (!Next())
                return -1;
            int32_t b = ParseCond(depth);
            if (b < 0)
                return -1;
            // Operand order that Eval relies on: condition, value if true, value if false.
            return Add(Formula::kCond, c, a, b);
        }
        return c;
    }

    // mCodes[i] belongs to mOps[i]. The operator list ends at the first null or after four
    // entries.
    struct Level
    {
        const char *mOps[4];
        Formula::Op mCodes[4];
    };

    // Binary levels from loosest to tightest, below the '~' level.
    int32_t ParseBinary(int aLevel, int depth)
    {
        // The row number is the level. Rows 2 and 3 are also addressed by number below, so a row
        // added above them means changing those numbers too.
        static const Level kLevels[] = {
            {{"||", nullptr, nullptr, nullptr}, {Formula::kLOr}},
            {{"&&", nullptr, nullptr, nullptr}, {Formula::kLAnd}},
            {{nullptr}, {}},   // the '~' level
            {{"|", nullptr, nullptr, nullptr}, {Formula::kOr}},
            {{"^", nullptr, nullptr, nullptr}, {Formula::kXor}},
            {{"&", nullptr, nullptr, nullptr}, {Formula::kAnd}},
            {{"=", "==", "<>", "!="}, {Formula::kEq, Formula::kEq, Formula::kNe, Formula::kNe}},
            {{"<=", ">=", "<", ">"}, {Formula::kLe, Formula::kGe, Formula::kLt, Formula::kGt}},
            {{"<<", ">>", nullptr, nullptr}, {Formula::kShl, Formula::kShr}},
            {{"+", "-", nullptr, nullptr}, {Formula::kAdd, Formula::kSub}},
            {{"*", "/", "%", nullptr}, {Formula::kMul, Formula::kDiv, Formula::kMod}},
        };
        const int kCount = sizeof kLevels / sizeof kLevels[0];
        if (!Enter(depth))
            return -1;
        // Past the last row (11 rows, levels 0 to 10) only powers, unary operators and operands
        // are left.
        if (aLevel >= kCount)
            return ParsePow(depth);
        if (aLevel == 2)
        {
            // A bitwise not binds looser than '|' here: "~A|B" is "~(A|B)".
            if (IsOp("~"))
            {
                if (!Next())
                    return -1;
                // Stays on level 2, so "~~A" works and the operand takes in everything tighter:
                // "~1+2" is ~(1+2) = -4.
                int32_t a = ParseBinary(2, depth);
                if (a < 0)
                    return -1;
                return Add(Formula::kNot, a);
            }
            return ParseBinary(3, depth);
        }
        int32_t left = ParseBinary(aLevel + 1, depth);
        if (left < 0)
            return -1;
        // Each operator in the loop makes the left subtree one deeper, and Eval recurses into it,
        // so the chain counts towards the limit as well. A top-level sum enters its level at depth
        // 11 and can thus hold 189 operators.
        int chain = depth;
        for (;;)
        {
            int found = -1;
            for (int i = 0; i < 4 && kLevels[aLevel].mOps[i]; ++i)
                if (IsOp(kLevels[aLevel].mOps[i]))
                    found = i;
            if (found < 0)
                return left;
            if (!Enter(chain))
                return -1;
            if (!Next())
                return -1;
            // The right side is parsed one level tighter, which leaves an equal operator to the
            // loop and groups to the left: 10-4-3 is (10-4)-3 = 3.
            int32_t right = ParseBinary(aLevel + 1, depth);
            if (right < 0)
                return -1;
            left = Add(kLevels[aLevel].mCodes[found], left, right);
            if (left < 0)
                return -1;
        }
    }

    // '**', right associative, above unary minus on its left operand.
    int32_t ParsePow(int depth)
    {
        if (!Enter(depth))
            return -1;
        int32_t base = ParseUnary(depth);
        if (base < 0)
            return -1;
        if (IsOp("**"))
        {
            if (!Next())
                return -1;
            // Recursing for the exponent groups to the right: 2**3**2 is 2**9 = 512. The base
            // comes from ParseUnary, so -2**2 is (-2)**2 = 4. A signed exponent such as 2**-1 is
            // accepted as well.
            int32_t exp = ParsePow(depth);
            if (exp < 0)
                return -1;
            return Add(Formula::kPow, base, exp);
        }
        return base;
    }

    // Handles signs, and a "~" that is not at the start of a level 2 expression. There it takes
    // only its own operand: "1+~2+3" is 1+(~2)+3 = 1.
    int32_t ParseUnary(int depth)
    {
        if (!Enter(depth))
            return -1;
        if (IsOp("-") || IsOp("+") || IsOp("~"))
        {
            // Copied because Next overwrites mTok.
            std::string op = mTok.mText;
            if (!Next())
                return -1;
            int32_t a = ParseUnary(depth);
            if (a < 0)
                return -1;
            if (op == "-")
                return Add(Formula::kNeg, a);
            if (op == "~")
                return Add(Formula::kNot, a);
            return Add(Formula::kPlus, a);
        }
        return ParsePrimary(depth);
    }

    // A number, a parenthesised expression, a function call, a variable or a constant; anything
    // else is an error.
    int32_t ParsePrimary(int depth)
    {
        if (!Enter(depth))
            return -1;
        if (mTok.mKind == tNum)
        {
            int32_t n = Add(Formula::kConst);
            if (n < 0)
                return -1;
            // Has to be stored before Next, which resets the token and its value.
            mF.mNodes[n].mValue = mTok.mValue;
            if (!Next())
                return -1;
            return n;
        }
        if (mTok.mKind == tLParen)
        {
            if (!Next())
                return -1;
            // Starts again at the loosest level. Parentheses leave no node of their own, because
            // the grouping is already in the tree.
            int32_t a = ParseCond(depth);
            if (a < 0)
                return -1;
            if (mTok.mKind != tRParen)
            {
                mError = "expected ')'";
                return -1;
            }
            if (!Next())
                return -1;
            return a;
        }
        if (mTok.mKind == tIdent)
        {
            // The name is kept because one more token is needed to tell a call from a plain name.
            // A name followed by "(" is looked up as a function only, even if the resolver knows
            // it.
            std::string name = mTok.mText;
            if (!Next())
                return -1;
            if (mTok.mKind == tLParen)
            {
                std::string up = Upper(name);
                int func = -1;
                for (const FuncName &f : kFuncs)
                    if (up == f.mName)
                        func = f.mFunc;
                if (func < 0)
                {
                    mError = "unknown function '" + name + "'";
                    return -1;
                }
                if (!Next())
                    return -1;
                // Functions take exactly one argument, so a comma after it ends in the "expected
                // ')'" error below.
                int32_t a = ParseCond(depth);
                if (a < 0)
                    return -1;
                if (mTok.mKind != tRParen)
                {
                    mError = "expected ')' after the argument of " + name;
                    return -1;
                }
                if (!Next())
                    return -1;
                int32_t n = Add(Formula::kFunc, a);
                if (n < 0)
                    return -1;
                mF.mNodes[n].mFunc = static_cast<uint8_t>(func);
                return n;
            }
            // The resolver is asked first, with the name as written, so a variable called E or PI
            // hides the constant. A negative index means the name is unknown to it.
            int var = mResolve ? mResolve(name) : -1;
            if (var >= 0)
            {
                int32_t n = Add(Formula::kVar);
                if (n < 0)
                    return -1;
                mF.mNodes[n].mVar = var;
                return n;
            }
            std::string up = Upper(name);
            if (up == "PI" || up == "E")
            {
                int32_t n = Add(Formula::kConst);
                if (n < 0)
                    return -1;
                mF.mNodes[n].mValue = Num::Dbl(up == "PI" ? 3.14159265358979323846 : 2.71828182845904523536);
                return n;
            }
            mError = "unknown name '" + name + "'";
            return -1;
        }
        mError = mTok.mKind == tEnd ? std::string("unexpected end of formula")
                                    : "unexpected '" + mTok.mText + "'";
        return -1;
    }

    Formula &mF;
    const std::string &mText;
    const Formula::Resolver &mResolve;
    size_t mPos = 0;
    Token mTok;
    std::string mError;
};

// Replaces whatever was compiled before; the old formula is gone even if the new one fails.
// aFloatDivision does not affect parsing and is read by Eval when it divides.
bool Formula::Compile(const std::string &aText, const Resolver &aResolve, bool aFloatDivision,
                      std::string &aError)
{
    mNodes.clear();
    mRoot = -1;
    mFloatDivision = aFloatDivision;
    FormulaParser p(*this, aText, aResolve);
    return p.Run(aError);
}

// Distinct indexes in ascending order. It lists variables from all branches, including those an
// evaluation may skip.
std::vector<int> Formula::Variables() const
{
    std::set<int> vars;
    for (const Expr &e : mNodes)
        if (e.mOp == kVar)
            vars.insert(e.mVar);
    return std::vector<int>(vars.begin(), vars.end());
}

// Changes nothing in the formula. aGet is called for each occurrence that is reached, so "A*A"
// asks for A twice.
TqResult Formula::Evaluate(const Getter &aGet, Num &aResult) const
{
    if (mRoot < 0)
        return TqResult(TQ_GENERIC_ERROR, TqString("formula not compiled"));
    return Eval(mRoot, aGet, aResult, 0);
}

// Walks the tree recursively, passing the first error up. It works in three stages: nodes that may
// skip an operand, then those with one operand, then those with two.
TqResult Formula::Eval(int32_t aIndex, const Getter &aGet, Num &aOut, int aDepth) const
{
    const Expr &e = mNodes[static_cast<size_t>(aIndex)];
    // A limit of its own, 800 levels, for the recursion of the evaluation.
    if (aDepth > 4 * kMaxDepth)
        return TqResult(TQ_GENERIC_ERROR, TqString("formula nested too deeply"));
    Num a, b;
    TqResult r;
    switch (e.mOp)
    {
    case kConst:
        aOut = e.mValue;
        return TqResult(TQ_OK);
    case kVar:
        return aGet(e.mVar, aOut);
    case kCond:
        r = Eval(e.mA, aGet, a, aDepth + 1);
        if (!r.IsOK())
            return r;
        // Only the chosen branch is evaluated, so "B ? A/B : 0" never divides by a zero B.
        return Eval((a.mIsInt ? a.mInt != 0 : a.mDouble != 0.0) ? e.mB : e.mC, aGet, aOut, aDepth + 1);
    case kLAnd:
    case kLOr:
    {
        r = Eval(e.mA, aGet, a, aDepth + 1);
        if (!r.IsOK())
            return r;
        bool ta = a.mIsInt ? a.mInt != 0 : a.mDouble != 0.0;
        // The right side is not evaluated once the left one decides, so neither its errors nor its
        // variable reads occur. The result is 0 or 1, not the operand's value.
        if (e.mOp == kLAnd && !ta)
        {
            aOut = Num::Int(0);
            return TqResult(TQ_OK);
        }
        if (e.mOp == kLOr && ta)
        {
            aOut = Num::Int(1);
            return TqResult(TQ_OK);
        }
        r = Eval(e.mB, aGet, b, aDepth + 1);
        if (!r.IsOK())
            return r;
        aOut = Num::Int((b.mIsInt ? b.mInt != 0 : b.mDouble != 0.0) ? 1 : 0);
        return TqResult(TQ_OK);
    }
    default:
        break;
    }
    // The remaining operators all need the first operand. Unary ones return before the second is
    // evaluated, as their mB is -1.
    r = Eval(e.mA, aGet, a, aDepth + 1);
    if (!r.IsOK())
        return r;
    switch (e.mOp)
    {
    case kNeg:
        // SubI avoids the overflow of negating the smallest int64_t, which comes out unchanged.
        aOut = a.mIsInt ? Num::Int(SubI(0, a.mInt)) : Num::Dbl(-a.mDouble);
        return TqResult(TQ_OK);
    case kPlus:
        aOut = a;
        return TqResult(TQ_OK);
    case kNot:
        // Bits need an integer, so a double is cut first: ~2.9 is ~2 = -3.
        aOut = Num::Int(~a.AsInt());
        return TqResult(TQ_OK);
    case kFunc:
    {
        double x = a.AsDouble();
        switch (static_cast<Func>(e.mFunc))
        {
        // An integer result even for a double argument; NaN compares false both ways and gives 0.
        case fSGN: aOut = Num::Int(x > 0 ? 1 : (x < 0 ? -1 : 0)); break;
        case fNEG: aOut = a.mIsInt ? Num::Int(SubI(0, a.mInt)) : Num::Dbl(-x); break;
        case fABS: aOut = a.mIsInt ? Num::Int(a.mInt < 0 ? SubI(0, a.mInt) : a.mInt) : Num::Dbl(std::fabs(x)); break;
        case fATAN: aOut = Num::Dbl(std::atan(x)); break;
        case fCOS: aOut = Num::Dbl(std::cos(x)); break;
        case fSIN: aOut = Num::Dbl(std::sin(x)); break;
        case fTAN: aOut = Num::Dbl(std::tan(x)); break;
        case fEXP: aOut = Num::Dbl(std::exp(x)); break;
        case fLN: aOut = Num::Dbl(std::log(x)); break;
        case fLG: aOut = Num::Dbl(std::log10(x)); break;
        case fSQRT: aOut = Num::Dbl(std::sqrt(x)); break;
        case fASIN: aOut = Num::Dbl(std::asin(x)); break;
        case fACOS: aOut = Num::Dbl(std::acos(x)); break;
        // Integers pass through these four unchanged, since a trip through double would lose
        // digits above 2^53. A double stays a double after rounding: ROUND(2.5) is 3.0, so
        // ROUND(2.5)/2 is 1.5.
        case fTRUNC: aOut = a.mIsInt ? a : Num::Dbl(std::trunc(x)); break;
        case fFLOOR: aOut = a.mIsInt ? a : Num::Dbl(std::floor(x)); break;
        case fCEIL: aOut = a.mIsInt ? a : Num::Dbl(std::ceil(x)); break;
        case fROUND: aOut = a.mIsInt ? a : Num::Dbl(std::round(x)); break;
        }
        return TqResult(TQ_OK);
    }
    default:
        break;
    }
    r = Eval(e.mB, aGet, b, aDepth + 1);
    if (!r.IsOK())
        return r;
    // One double operand moves the arithmetic and comparisons below to double.
    bool ints = a.mIsInt && b.mIsInt;
    switch (e.mOp)
    {
    case kAdd: aOut = ints ? Num::Int(AddI(a.mInt, b.mInt)) : Num::Dbl(a.AsDouble() + b.AsDouble()); break;
    case kSub: aOut = ints ? Num::Int(SubI(a.mInt, b.mInt)) : Num::Dbl(a.AsDouble() - b.AsDouble()); break;
    case kMul: aOut = ints ? Num::Int(MulI(a.mInt, b.mInt)) : Num::Dbl(a.AsDouble() * b.AsDouble()); break;
    case kDiv:
        // Integer division drops the fraction: 7/2 is 3 and -7/2 is -3. With mFloatDivision set,
        // 7/2 is 3.5 and a zero divisor follows floating-point rules instead of giving an error.
        if (ints && !mFloatDivision)
        {
            if (b.mInt == 0)
                return TqResult(TQ_GENERIC_ERROR, TqString("division by zero in a formula"));
            // Handled apart because the smallest int64_t divided by -1 overflows, which is
            // undefined; SubI wraps instead.
            if (b.mInt == -1)
                aOut = Num::Int(SubI(0, a.mInt));
            else
                aOut = Num::Int(a.mInt / b.mInt);
        }
        else
            aOut = Num::Dbl(a.AsDouble() / b.AsDouble());
        break;
    case kMod:
        if (ints)
        {
            if (b.mInt == 0)
                return TqResult(TQ_GENERIC_ERROR, TqString("division by zero in a formula"));
            // The remainder by -1 is 0 and is not computed, for the same overflow. The sign
            // follows the left operand: -7 % 3 is -1.
            aOut = Num::Int(b.mInt == -1 ? 0 : a.mInt % b.mInt);
        }
        else
            aOut = Num::Dbl(std::fmod(a.AsDouble(), b.AsDouble()));
        break;
    case kPow:
        // A negative exponent goes to std::pow even for integers, so 2**-1 is 0.5.
        if (ints && b.mInt >= 0)
        {
            uint64_t base = static_cast<uint64_t>(a.mInt), res = 1;
            int64_t n = b.mInt;
            // Squares the base for each bit of the exponent and multiplies it in where the bit is
            // set. For 3**5, res becomes 3, the base goes 9 then 81, and res ends at 3 * 81 = 243.
            // Large results wrap.
            while (n > 0)
            {
                if (n & 1)
                    res *= base;
                base *= base;
                n >>= 1;
            }
            aOut = Num::Int(Wrap(res));
        }
        else
            aOut = Num::Dbl(std::pow(a.AsDouble(), b.AsDouble()));
        break;
    case kShl:
    {
        int64_t s = b.AsInt();
        // Shifting a 64-bit value by a negative count or by more than 63 is undefined in C++, so
        // such counts give 0 here.
        aOut = Num::Int(s < 0 || s > 63 ? 0 : Wrap(static_cast<uint64_t>(a.AsInt()) << s));
        break;
    }
    case kShr:
    {
        int64_t s = b.AsInt();
        int64_t v = a.AsInt();
        // Past 63 only the sign is left: 8 >> 70 is 0 and -8 >> 70 is -1. A negative count gives
        // 0.
        aOut = Num::Int(s < 0 ? 0 : (s > 63 ? (v < 0 ? -1 : 0) : (v >> s)));
        break;
    }
    // The bitwise operators cut doubles to integers first: 6.9 & 3 is 6 & 3 = 2.
    case kAnd: aOut = Num::Int(a.AsInt() & b.AsInt()); break;
    case kOr: aOut = Num::Int(a.AsInt() | b.AsInt()); break;
    case kXor: aOut = Num::Int(a.AsInt() ^ b.AsInt()); break;
    // Two integers are compared exactly. In a mixed comparison the integer is converted to double,
    // so above 2^53 neighbouring integers can count as equal.
    case kLt: aOut = Num::Int(ints ? a.mInt < b.mInt : a.AsDouble() < b.AsDouble()); break;
    case kGt: aOut = Num::Int(ints ? a.mInt > b.mInt : a.AsDouble() > b.AsDouble()); break;
    case kLe: aOut = Num::Int(ints ? a.mInt <= b.mInt : a.AsDouble() <= b.AsDouble()); break;
    case kGe: aOut = Num::Int(ints ? a.mInt >= b.mInt : a.AsDouble() >= b.AsDouble()); break;
    case kEq: aOut = Num::Int(ints ? a.mInt == b.mInt : a.AsDouble() == b.AsDouble()); break;
    case kNe: aOut = Num::Int(ints ? a.mInt != b.mInt : a.AsDouble() != b.AsDouble()); break;
    default:
        return TqResult(TQ_GENERIC_ERROR, TqString("bad formula"));
    }
    return TqResult(TQ_OK);
}

} // namespace TqGenImpl
