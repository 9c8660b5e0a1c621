/*
 * Keeps every text in two forms, wide and UTF-8, so that either can be handed out as a plain
 * pointer without converting on demand. Whichever form a constructor receives is stored first and
 * the other is derived from it by a Sync call; appending works on the wide form and then rebuilds
 * the narrow one. Any new code that changes one form must sync the other before returning.
 */
#include "TqString.h"

#include <cstring>

namespace {

// UTF-8 <-> UTF-32 without locale dependence. Invalid input bytes map to U+FFFD so that a
// narrow text always has a wide form.
std::wstring Utf8ToWide(const std::string &s)
{
    std::wstring out;
    // Each input byte yields at most one wide character, so this reservation is enough.
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        // The lead byte gives the sequence length and the top bits. For E2 82 AC, cp starts as 2,
        // becomes 0x82, then 0x20AC, the euro sign.
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        // A sequence cut off by the end of the text is replaced byte by byte: a trailing E2 82
        // gives two U+FFFD.
        if (i + len > n) { out.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Skip just the lead byte, so that a valid character right after it survives: C3 41
        // becomes U+FFFD and then A.
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::string WideToUtf8(const std::wstring &w)
{
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        // The cast makes a negative wchar_t a huge value, which falls through to the replacement
        // character below.
        uint32_t cp = static_cast<uint32_t>(wc);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Six bits go into each continuation byte: 0x20AC is written as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

} // namespace

TqString::TqString() {}
TqString::TqString(const TqString &aOther) : mWide(aOther.mWide), mNarrow(aOther.mNarrow) {}
TqString::TqString(const char *aText)
{
    // Null gives an empty string, as in the other pointer constructors.
    if (aText) mNarrow = aText;
    SyncFromNarrow();
}
TqString::TqString(const char *aText, unsigned int aSize)
{
    // The count is the size the text is resized to: longer texts are cut, shorter ones are
    // padded with NULs (which end the text for every reader).
    if (aText) {
        // Reading stops at the first NUL or after aSize bytes, so aText needs no terminator within
        // that size. The limit counts bytes: cutting a two-byte character in half leaves the lone
        // byte in the narrow form and U+FFFD in the wide one.
        size_t len = strnlen(aText, aSize);
        mNarrow.assign(aText, len);
    }
    SyncFromNarrow();
}
TqString::TqString(const wchar_t *aText)
{
    if (aText) mWide = aText;
    SyncFromWide();
}
TqString::~TqString() {}

TqString &TqString::operator=(const TqString &aOther)
{
    if (this != &aOther) {
        mWide = aOther.mWide;
        mNarrow = aOther.mNarrow;
    }
    return *this;
}

TqString &TqString::operator+=(const TqString &aOther)
{
    std::wstring w = aOther.mWide; // copy first: the operand may be this object
    mWide += w;
    // This rebuilds the whole narrow form, so invalid bytes it held until now turn into encoded
    // U+FFFD.
    SyncFromWide();
    return *this;
}

// A null pointer equals the empty string, here and in the narrow overload.
bool TqString::operator==(const wchar_t *aText) const { return aText ? mWide == aText : mWide.empty(); }
bool TqString::operator==(const char *aText) const { return aText ? mNarrow == aText : mNarrow.empty(); }
// The wide forms decide, so two texts whose narrow forms differ only in invalid bytes can compare
// equal here and still differ as char text.
bool TqString::operator==(const TqString &aOther) const { return mWide == aOther.mWide; }
bool TqString::operator!=(const wchar_t *aText) const { return !(*this == aText); }
bool TqString::operator!=(const char *aText) const { return !(*this == aText); }
bool TqString::operator!=(const TqString &aOther) const { return !(*this == aOther); }

// This pointer and the one from GetAscii belong to the object and go stale when it is assigned to,
// appended to or destroyed.
const wchar_t *TqString::GetUnicode() const { return mWide.c_str(); }
const char *TqString::GetAscii() const { return mNarrow.c_str(); }
// Counts wide characters, not UTF-8 bytes: a text holding just the euro sign has length 1 but
// takes three narrow bytes.
uint32_t TqString::GetLength() const { return static_cast<uint32_t>(mWide.size()); }

void TqString::SyncFromNarrow() { mWide = Utf8ToWide(mNarrow); }
void TqString::SyncFromWide() { mNarrow = WideToUtf8(mWide); }
