/*
 * Carries the outcome of an operation as one 32-bit code, together with an OS code, an internal
 * code and an optional text. Success and failure are judged from the code alone; the other fields
 * travel along on copy and assignment but take no part in comparisons. Steps can be chained with
 * operator|=, which holds on to the first failure, and GetCodeString turns the code into text for
 * messages.
 */
#include "TqResult.h"

#include <cstdio>

namespace {
// Each name is the constant without its TQ_ prefix. The strings are literals, so the pointer stays
// valid for the life of the program.
const char *CodeName(uint32_t aCode)
{
    switch (aCode) {
    case TQ_OK: return "OK";
    case TQ_NOT_INITIALIZED: return "NOT_INITIALIZED";
    case TQ_NOT_FOUND: return "NOT_FOUND";
    case TQ_CANNOT_OPEN_FILE: return "CANNOT_OPEN_FILE";
    case TQ_NO_MORE_ITEM: return "NO_MORE_ITEM";
    case TQ_NOT_CONNECTED: return "NOT_CONNECTED";
    case TQ_STATE_ERROR: return "STATE_ERROR";
    case TQ_THREAD_ERROR: return "THREAD_ERROR";
    case TQ_INVALID_DATA_FORMAT: return "INVALID_DATA_FORMAT";
    case TQ_ABORTED: return "ABORTED";
    case TQ_NOT_ENOUGH_MEMORY: return "NOT_ENOUGH_MEMORY";
    case TQ_GENERIC_ERROR: return "GENERIC_ERROR";
    case TQ_INVALID_PARAMETER: return "INVALID_PARAMETER";
    case TQ_CANCEL: return "CANCEL";
    case TQ_PENDING: return "PENDING";
    case TQ_TIMEOUT: return "TIMEOUT";
    case TQ_GENICAM_XML_ERROR: return "GENICAM_XML_ERROR";
    case TQ_CANT_READ_MANIFEST: return "CANT_READ_MANIFEST";
    case TQ_NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case TQ_NOT_SUPPORTED: return "NOT_SUPPORTED";
    case TQ_FILE_ERROR: return "FILE_ERROR";
    case TQ_ERR_OVERFLOW: return "ERR_OVERFLOW";
    case TQ_IMAGE_ERROR: return "IMAGE_ERROR";
    case TQ_MISSING_PACKETS: return "MISSING_PACKETS";
    case TQ_BUFFER_TOO_SMALL: return "BUFFER_TOO_SMALL";
    case TQ_TOO_MANY_RESENDS: return "TOO_MANY_RESENDS";
    case TQ_RESENDS_FAILURE: return "RESENDS_FAILURE";
    case TQ_TOO_MANY_CONSECUTIVE_RESENDS: return "TOO_MANY_CONSECUTIVE_RESENDS";
    case TQ_AUTO_ABORTED: return "AUTO_ABORTED";
    case TQ_BAD_VERSION: return "BAD_VERSION";
    case TQ_NO_MORE_ENTRY: return "NO_MORE_ENTRY";
    case TQ_NO_AVAILABLE_DATA: return "NO_AVAILABLE_DATA";
    case TQ_NETWORK_ERROR: return "NETWORK_ERROR";
    case TQ_RESYNC: return "RESYNC";
    case TQ_BUSY: return "BUSY";
    case TQ_CORRUPTED_DATA: return "CORRUPTED_DATA";
    // An unknown code gives null rather than a placeholder, which lets GetCodeString fall back to
    // printing the number.
    default: return nullptr;
    }
}
} // namespace

TqResult::TqResult() : mCode(TQ_OK), mOSCode(0), mInternalCode(0), mHasDescription(false) {}
TqResult::TqResult(uint32_t aCode) : mCode(aCode), mOSCode(0), mInternalCode(0), mHasDescription(false) {}
TqResult::TqResult(uint32_t aCode, uint32_t aOSCode)
    : mCode(aCode), mOSCode(aOSCode), mInternalCode(0), mHasDescription(false) {}
TqResult::TqResult(uint32_t aCode, const TqString &aDescription)
    : mCode(aCode), mOSCode(0), mInternalCode(0), mHasDescription(true), mDescription(aDescription) {}
TqResult::TqResult(uint32_t aCode, uint32_t aOSCode, const TqString &aDescription)
    : mCode(aCode), mOSCode(aOSCode), mInternalCode(0), mHasDescription(true), mDescription(aDescription) {}
TqResult::TqResult(const TqResult &aOther) = default;
TqResult::~TqResult() {}
TqResult &TqResult::operator=(const TqResult &aOther) = default;

// Two results with the same code are equal even when their OS codes or descriptions differ.
bool TqResult::operator==(const TqResult &aOther) const { return mCode == aOther.mCode; }
bool TqResult::operator==(uint32_t aCode) const { return mCode == aCode; }
bool TqResult::operator!=(const TqResult &aOther) const { return mCode != aOther.mCode; }
bool TqResult::operator!=(uint32_t aCode) const { return mCode != aCode; }

// A success, pending included, is replaced by whatever comes next, so PENDING |= OK ends as OK. OK
// |= NOT_FOUND |= TIMEOUT, applied one after the other, ends as NOT_FOUND with its own description
// and OS code.
TqResult &TqResult::operator|=(const TqResult &aOther)
{
    if (!IsFailure() && this != &aOther)
        *this = aOther;
    return *this;
}

// Only the code changes; a description or OS code set earlier stays and then belongs to the new
// code.
void TqResult::SetCode(uint32_t aCode) { mCode = aCode; }
uint32_t TqResult::GetCode() const { return mCode; }

TqString TqResult::GetCodeString() const
{
    const char *name = CodeName(mCode);
    if (name) return TqString(name);
    char buf[32];
    // The text needs 11 bytes with its terminator, well within the buffer: code 0x1234 prints as
    // 0x00001234.
    snprintf(buf, sizeof buf, "0x%08X", mCode);
    return TqString(buf);
}

TqString TqResult::GetDescription() const { return mHasDescription ? mDescription : TqString(); }
void TqResult::SetDescription(const TqString &aDescription)
{
    mDescription = aDescription;
    mHasDescription = true;
}
// An empty text counts as no description, even though the constructors and SetDescription raise
// the flag for it.
bool TqResult::HasDescription() const { return mHasDescription && mDescription.GetLength() > 0; }
bool TqResult::IsFailure() const { return !IsSuccess(); }
bool TqResult::IsOK() const { return mCode == TQ_OK; }
bool TqResult::IsPending() const { return mCode == TQ_PENDING; }
// Pending counts as success, so a caller that needs the work to be finished has to test IsOK
// instead.
bool TqResult::IsSuccess() const { return mCode == TQ_OK || mCode == TQ_PENDING; }
uint32_t TqResult::GetInternalCode() const { return mInternalCode; }
uint32_t TqResult::GetOSCode() const { return mOSCode; }
