// SwissKnife, IntSwissKnife, Converter and IntConverter.
#include "NodeCommon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace TqGenImpl
{

// ---------------------------------------------------------------- Formulas

TqGenAccessMode FormulaNode::OwnAccess()
{
    // Without a target node there is nothing to write to, which matches the refusal in Write.
    if (!mConverter)
        return TqGenAccessModeReadOnly;
    // A converter is as accessible as the node behind it, so a locked pValue makes it read-only
    // too.
    return mValue ? mValue->Access() : TqGenAccessModeNotAvailable;
}

// Supplies one variable to a running formula, by the index that the resolver in Resolve returned
// when the formula was compiled.
TqResult FormulaNode::Var(int aIndex, Num &aValue)
{
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= mVariables.size())
        return Fail(TQ_GENERIC_ERROR, "bad variable in '" + mName + "'");
    Variable &v = mVariables[static_cast<size_t>(aIndex)];
    if (v.mConstant)
    {
        aValue = v.mValue;
        return Ok();
    }
    if (v.mFrom)
    {
        aValue = mFrom;
        return Ok();
    }
    if (v.mTo)
    {
        aValue = mTo;
        return Ok();
    }
    // Nothing is kept between uses: the expression is evaluated anew, and going through Eval
    // counts its nesting against the depth limit.
    if (v.mExpression)
        return Eval(*v.mExpression, aValue);
    if (!v.mNode)
        return Fail(TQ_GENERIC_ERROR, "unresolved variable '" + v.mName + "' in '" + mName + "'");
    // The node's kind picks the number type. GetInt on a float node would round, so a 2.5 would
    // enter the formula as 3.
    if (v.mNode->GetIface() == Iface::Float)
    {
        double d = 0;
        TqResult r = v.mNode->GetFloat(d);
        if (r.IsOK())
            aValue = Num::Dbl(d);
        return r;
    }
    int64_t i = 0;
    TqResult r = v.mNode->GetInt(i);
    if (r.IsOK())
        aValue = Num::Int(i);
    return r;
}

// Var can come back here for a named expression, or reach other nodes whose formulas lead back to
// this one. Depth ends such a loop with an error instead of exhausting the stack.
TqResult FormulaNode::Eval(const Formula &aFormula, Num &aValue)
{
    Depth d(mMap);
    if (!d.Ok())
        return LoopError(this);
    return aFormula.Evaluate([this](int aIndex, Num &aOut) { return Var(aIndex, aOut); }, aValue);
}

// A converter is read backwards through its chain: the value of pValue becomes TO, and FormulaFrom
// turns it into the converter's own value.
TqResult FormulaNode::Value(Num &aValue)
{
    if (!mConverter)
        return Eval(mFormula, aValue);
    if (!mValue)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no pValue");
    TqResult r;
    if (mValue->GetIface() == Iface::Float)
    {
        double d = 0;
        r = mValue->GetFloat(d);
        mTo = Num::Dbl(d);
    }
    else
    {
        int64_t i = 0;
        r = mValue->GetInt(i);
        mTo = Num::Int(i);
    }
    // mTo may hold just the initial zero after a failed read, so the formula must not run on it.
    if (!r.IsOK())
        return r;
    return Eval(mFormulaFrom, aValue);
}

// The opposite way to Value: aValue becomes FROM, and the result of FormulaTo goes to pValue. With
// a FormulaTo of FROM * 10, writing 2.5 to an integer pValue sets 25.
TqResult FormulaNode::Write(Num aValue)
{
    if (!mConverter)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' is not writable");
    if (!mValue)
        return Fail(TQ_GENERIC_ERROR, "'" + mName + "' has no pValue");
    mFrom = aValue;
    Num to;
    TqResult r = Eval(mFormulaTo, to);
    if (!r.IsOK())
        return r;
    if (mValue->GetIface() == Iface::Float)
        return mValue->SetFloat(to.AsDouble());
    // RoundToInt would turn NaN into 0 and infinity into an int64 limit, and that number would be
    // written as if it were meant.
    if (!to.mIsInt && !std::isfinite(to.mDouble))
        return Fail(TQ_INVALID_PARAMETER, "'" + mName + "' cannot convert this value");
    return mValue->SetInt(to.mIsInt ? to.mInt : RoundToInt(to.mDouble));
}

// Looks for a bound in three places: an explicit minimum or maximum, then the converted bounds of
// pValue, then the full range of the number type.
TqResult FormulaNode::Range(bool aMax, Num &aValue)
{
    IntRef &bound = aMax ? mMax : mMin;
    if (bound.mPresent)
    {
        if (bound.mNode)
        {
            // The bound may come from a float node even though the reference is an IntRef. Reading
            // it as a double keeps a limit of 0.5 from being rounded to 1.
            if (bound.mNode->GetIface() == Iface::Float)
            {
                double d = 0;
                TqResult r = bound.mNode->GetFloat(d);
                aValue = Num::Dbl(d);
                return r;
            }
            int64_t i = 0;
            TqResult r = bound.mNode->GetInt(i);
            aValue = Num::Int(i);
            return r;
        }
        aValue = Num::Int(bound.mValue);
        return Ok();
    }
    if (mConverter && mValue)
    {
        // The bounds of the converted value, through FormulaFrom, whichever way it slopes.
        Num a, b;
        TqResult r;
        // The trial evaluations below borrow mTo, the same member that Value fills, so it is put
        // back afterwards.
        Num saveTo = mTo;
        if (mValue->GetIface() == Iface::Float)
        {
            double lo = 0, hi = 0;
            r = mValue->GetFloatMin(lo);
            r |= mValue->GetFloatMax(hi);
            if (r.IsOK())
            {
                mTo = Num::Dbl(lo);
                r = Eval(mFormulaFrom, a);
                mTo = Num::Dbl(hi);
                r |= Eval(mFormulaFrom, b);
            }
        }
        else
        {
            int64_t lo = 0, hi = 0;
            r = mValue->GetIntMin(lo);
            r |= mValue->GetIntMax(hi);
            if (r.IsOK())
            {
                mTo = Num::Int(lo);
                r = Eval(mFormulaFrom, a);
                mTo = Num::Int(hi);
                r |= Eval(mFormulaFrom, b);
            }
        }
        mTo = saveTo;
        // A failure here is not reported; the code falls through to the full range of the type.
        if (r.IsOK())
        {
            double x = a.AsDouble(), y = b.AsDouble();
            if (std::isfinite(x) && std::isfinite(y))
            {
                // For a monotonic formula the two ends suffice. With pValue from 0 to 100 and a
                // FormulaFrom of 10 - TO they give 10 and -90, so the minimum is -90 and the
                // maximum 10.
                aValue = Num::Dbl(aMax ? std::max(x, y) : std::min(x, y));
                // Integers are compared again as int64, because a double cannot hold them all
                // above 2^53: 9007199254740993 would become 9007199254740992.
                if (a.mIsInt && b.mIsInt)
                    aValue = Num::Int(aMax ? std::max(a.mInt, b.mInt) : std::min(a.mInt, b.mInt));
                return Ok();
            }
        }
    }
    if (mInteger)
        aValue = Num::Int(aMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
    else
        aValue = Num::Dbl(aMax ? DBL_MAX : -DBL_MAX);
    return Ok();
}

TqResult FormulaNode::DoGetInt(int64_t &aValue)
{
    Num n;
    TqResult r = Value(n);
    if (!r.IsOK())
        return r;
    // Without this check AsInt would pass NaN off as 0 and infinity as an int64 limit. Finite
    // results are truncated, so 2.9 reads as 2.
    if (!n.mIsInt && !std::isfinite(n.mDouble))
        return Fail(TQ_GENERIC_ERROR, "the formula of '" + mName + "' gives no finite number");
    aValue = n.AsInt();
    return Ok();
}

TqResult FormulaNode::DoSetInt(int64_t aValue)
{
    return Write(Num::Int(aValue));
}

TqResult FormulaNode::DoGetFloat(double &aValue)
{
    Num n;
    TqResult r = Value(n);
    if (r.IsOK())
        aValue = n.AsDouble();
    return r;
}

TqResult FormulaNode::DoSetFloat(double aValue)
{
    if (!std::isfinite(aValue))
        return Fail(TQ_INVALID_PARAMETER, "not a finite number");
    return Write(Num::Dbl(aValue));
}

// AsInt truncates and saturates, so a bound of DBL_MAX becomes the largest int64. Unlike the value
// getters, the four bound getters overwrite aValue even on failure.
TqResult FormulaNode::GetIntMin(int64_t &aValue)
{
    Num n;
    TqResult r = Range(false, n);
    aValue = n.AsInt();
    return r;
}

TqResult FormulaNode::GetIntMax(int64_t &aValue)
{
    Num n;
    TqResult r = Range(true, n);
    aValue = n.AsInt();
    return r;
}

TqResult FormulaNode::GetFloatMin(double &aValue)
{
    Num n;
    TqResult r = Range(false, n);
    aValue = n.AsDouble();
    return r;
}

TqResult FormulaNode::GetFloatMax(double &aValue)
{
    Num n;
    TqResult r = Range(true, n);
    aValue = n.AsDouble();
    return r;
}

// Constants, FROM, TO and named expressions have no node and count as cached. The nodes an
// expression uses are variables themselves, so the loop covers them.
bool FormulaNode::IsCached()
{
    for (Variable &v : mVariables)
        if (!RefCached(v.mNode))
            return false;
    return RefCached(mValue);
}

// BuildGraph turns this list into change propagation and DropChain follows it, so a node left out
// here would leave stale values behind.
void FormulaNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    for (Variable &v : mVariables)
        if (v.mNode)
            aOut.push_back(v.mNode);
    if (mValue)
        aOut.push_back(mValue);
    if (mMin.mNode)
        aOut.push_back(mMin.mNode);
    if (mMax.mNode)
        aOut.push_back(mMax.mNode);
}

// The order matters: formulas are compiled to indices into mVariables, so nodes, FROM and TO must
// be listed before the expressions, and those before the main formulas. Entries are only appended,
// which keeps earlier indices valid.
bool FormulaNode::Resolve(std::string &aError)
{
    if (!Node::Resolve(aError) || !ResolveIntRef(mMap, this, mMin, aError) || !ResolveIntRef(mMap, this, mMax, aError))
        return false;
    for (Variable &v : mVariables)
    {
        if (v.mNodeName.empty())
            continue;
        // A temporary IntRef borrows the lookup and the check for a numeric node.
        IntRef r;
        r.mName = v.mNodeName;
        if (!ResolveIntRef(mMap, this, r, aError))
            return false;
        v.mNode = r.mNode;
    }
    if (mConverter)
    {
        Node *n = mMap->Find(mValueName);
        if (!n || !IsNumeric(n))
        {
            aError = "converter '" + mName + "' has no numeric pValue";
            return false;
        }
        mValue = n;
        Variable from, to;
        from.mName = "FROM";
        from.mFrom = true;
        to.mName = "TO";
        to.mTo = true;
        mVariables.push_back(from);
        mVariables.push_back(to);
    }
    // Named expressions may use the variables, the constants and the expressions before them.
    mExpressions.clear();
    // The first match wins, so a variable hides a later expression of the same name.
    auto resolver = [this](const std::string &aName) -> int {
        for (size_t i = 0; i < mVariables.size(); ++i)
            if (mVariables[i].mName == aName)
                return static_cast<int>(i);
        return -1;
    };
    // An integer node computes 7 / 2 as 3, a float node as 3.5.
    bool floatDivision = !mInteger;
    for (auto &e : mExpressionTexts)
    {
        std::unique_ptr<Formula> f(new Formula);
        std::string err;
        if (!f->Compile(e.second, resolver, floatDivision, err))
        {
            aError = "expression '" + e.first + "' of '" + mName + "': " + err;
            return false;
        }
        // Listed only after compiling, so an expression cannot name itself or a later one, which
        // rules out cycles among them. The raw pointer stays valid when mExpressions grows, since
        // only the unique_ptr moves.
        Variable v;
        v.mName = e.first;
        v.mExpression = f.get();
        mExpressions.push_back(std::move(f));
        mVariables.push_back(v);
    }
    std::string err;
    if (mConverter)
    {
        if (!mFormulaTo.Compile(mFormulaToText, resolver, floatDivision, err))
        {
            aError = "FormulaTo of '" + mName + "': " + err;
            return false;
        }
        if (!mFormulaFrom.Compile(mFormulaFromText, resolver, floatDivision, err))
        {
            aError = "FormulaFrom of '" + mName + "': " + err;
            return false;
        }
    }
    else if (!mFormula.Compile(mFormulaText, resolver, floatDivision, err))
    {
        aError = "formula of '" + mName + "': " + err;
        return false;
    }
    return true;
}

} // namespace TqGenImpl
