// The SDK's result value: a code, an operating-system code, an internal code and an optional
// description.
#pragma once

#include "TqBase.h"
#include "TqString.h"

class TQ_API TqResult
{
public:
    TqResult();
    TqResult(uint32_t aCode);
    TqResult(uint32_t aCode, uint32_t aOSCode);
    TqResult(uint32_t aCode, const TqString &aDescription);
    TqResult(uint32_t aCode, uint32_t aOSCode, const TqString &aDescription);
    TqResult(const TqResult &aOther);
    virtual ~TqResult();

    TqResult &operator=(const TqResult &aOther);
    bool operator==(const TqResult &aOther) const;
    bool operator==(uint32_t aCode) const;
    bool operator!=(const TqResult &aOther) const;
    bool operator!=(uint32_t aCode) const;
    // Keeps this result when it already is a failure, else takes the other one.
    TqResult &operator|=(const TqResult &aOther);

    void SetCode(uint32_t aCode);
    uint32_t GetCode() const;
    TqString GetCodeString() const;
    TqString GetDescription() const;
    void SetDescription(const TqString &aDescription);
    bool HasDescription() const;
    bool IsFailure() const;
    bool IsOK() const;
    bool IsPending() const;
    bool IsSuccess() const;
    uint32_t GetInternalCode() const;
    uint32_t GetOSCode() const;

    // For the SDK's own code: the internal code.
    void SetInternalCode(uint32_t aCode) { mInternalCode = aCode; }

private:
    uint32_t mCode;
    uint32_t mOSCode;
    uint32_t mInternalCode;
    bool mHasDescription;
    TqString mDescription;
};
