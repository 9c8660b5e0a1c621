// The SDK's string: a wide form (wchar_t, 32 bits a character) and a narrow (UTF-8) form kept
// in step.
#pragma once

#include "TqBase.h"
#include <string>
#include <vector>

class TQ_API TqString
{
public:
    TqString();
    TqString(const TqString &aOther);
    TqString(const char *aText);
    TqString(const char *aText, unsigned int aSize);
    TqString(const wchar_t *aText);
    virtual ~TqString();

    TqString &operator=(const TqString &aOther);
    TqString &operator+=(const TqString &aOther);

    bool operator==(const wchar_t *aText) const;
    bool operator==(const char *aText) const;
    bool operator==(const TqString &aOther) const;
    bool operator!=(const wchar_t *aText) const;
    bool operator!=(const char *aText) const;
    bool operator!=(const TqString &aOther) const;

    // The wide and narrow forms; a default-constructed string has both as empty texts.
    const wchar_t *GetUnicode() const;
    const char *GetAscii() const;
    uint32_t GetLength() const;

    // Convenience for the SDK's own code (not part of the bound surface).
    std::string ToUtf8() const { return mNarrow; }
    static TqString FromUtf8(const std::string &aText) { return TqString(aText.c_str()); }

private:
    void SyncFromNarrow();
    void SyncFromWide();

    std::wstring mWide;
    std::string mNarrow;
};
