// The USB3 Vision stream. USB3 Vision cameras exist here only as the SDK's in-process simulated
// devices; their stream channel is not simulated yet, so an open names the device and answers
// TQ_NOT_FOUND for anything that is no USB3 Vision device and TQ_NOT_SUPPORTED otherwise.
#include "StreamCore.h"
#include "TqStreamU3V.h"

#include "TqDeviceInfoU3V.h"
#include "TqLogger.h"

struct TqStreamU3VState
{
    std::string guid;
};

TqStreamU3V::TqStreamU3V() : mState(new TqStreamU3VState) {}

TqStreamU3V::~TqStreamU3V()
{
    if (IsOpen())
        Close();
    delete mState;
}

TqStreamType TqStreamU3V::GetType() const { return TqStreamTypeU3V; }

TqResult TqStreamU3V::Open(const TqDeviceInfo *aDeviceInfo) { return Open(aDeviceInfo, 0); }
TqResult TqStreamU3V::Open(const TqString &aInfo) { return Open(aInfo, 0); }

TqResult TqStreamU3V::Open(const TqDeviceInfo *aDeviceInfo, uint16_t aChannel, uint32_t aBuffersCapacity,
                           uint32_t aSmallImageThreshold, uint32_t aMaximumNumberOfPendingURB)
{
    const auto *u3v = dynamic_cast<const TqDeviceInfoU3V *>(aDeviceInfo);
    if (u3v == nullptr)
        return TqResult(TQ_NOT_FOUND, TqString("Not the information of a USB3 Vision device"));
    return Open(u3v->GetUniqueID(), aChannel, aBuffersCapacity, aSmallImageThreshold, aMaximumNumberOfPendingURB);
}

TqResult TqStreamU3V::Open(const TqString &aInfo, uint16_t, uint32_t, uint32_t, uint32_t)
{
    if (IsOpen())
        return TqResult(TQ_BUSY, TqString("The stream is already open"));
    if (aInfo.ToUtf8().empty())
        return TqResult(TQ_NOT_FOUND, TqString("No USB3 Vision device named"));
    return TqResult(TQ_NOT_FOUND, TqString("No USB3 Vision device with a stream channel is attached"));
}

TqString TqStreamU3V::GetGUID()
{
    return TqString(mState->guid.c_str());
}
