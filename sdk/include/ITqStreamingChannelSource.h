// The application's image source for one stream of a software device. The device asks it for
// geometry and formats when it starts, lets it create registers and features, and runs its
// buffer cycle while streaming: AllocBuffer at start, QueueBuffer / RetrieveBuffer while
// acquiring, AbortQueuedBuffers at acquisition stop, FreeBuffer when the device stops.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

class TqBuffer;
class ITqRegisterMap;
class ITqRegisterFactory;
class ITqGenApiFactory;

class TQ_API ITqStreamingChannelSource
{
public:
    virtual ~ITqStreamingChannelSource() {}

    virtual uint32_t GetWidth() const = 0;
    virtual uint32_t GetHeight() const = 0;
    virtual uint32_t GetOffsetX() const = 0;
    virtual uint32_t GetOffsetY() const = 0;
    virtual TqPixelType GetPixelType() const = 0;
    virtual void GetWidthInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const = 0;
    virtual void GetHeightInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const = 0;
    virtual uint32_t GetChunksSize() const = 0;
    // 0 lets the device compute it from the geometry, the pixel type and the chunks size.
    virtual uint32_t GetPayloadSize() const = 0;
    virtual TqScanType GetScanType() const = 0;
    virtual bool GetChunkModeActive() const = 0;
    virtual bool GetChunkEnable(uint32_t aChunkID) const = 0;
    virtual TqResult GetSupportedPixelType(int aIndex, TqPixelType &aPixelType) const = 0;
    virtual TqResult GetSupportedChunk(int aIndex, uint32_t &aID, TqString &aName) const = 0;
    virtual TqResult SetWidth(uint32_t aWidth) = 0;
    virtual TqResult SetHeight(uint32_t aHeight) = 0;
    virtual TqResult SetOffsetX(uint32_t aOffsetX) = 0;
    virtual TqResult SetOffsetY(uint32_t aOffsetY) = 0;
    virtual TqResult SetPixelType(TqPixelType aPixelType) = 0;
    virtual TqResult SetChunkModeActive(bool aEnabled) = 0;
    virtual TqResult SetChunkEnable(uint32_t aChunkID, bool aEnabled) = 0;
    virtual void OnOpen(const TqString &aDestIP, uint16_t aDestPort) = 0;
    virtual void OnClose() = 0;
    virtual void OnStreamingStart() = 0;
    virtual void OnStreamingStop() = 0;
    virtual TqBuffer *AllocBuffer() = 0;
    virtual void FreeBuffer(TqBuffer *aBuffer) = 0;
    virtual TqResult QueueBuffer(TqBuffer *aBuffer) = 0;
    virtual bool PreQueueBufferProc() { return true; }
    virtual void PostRetrieveBufferProc() {}
    virtual TqResult RetrieveBuffer(TqBuffer **aBuffer) = 0;
    virtual void AbortQueuedBuffers() = 0;
    virtual void CreateRegisters(ITqRegisterMap *aRegisterMap, ITqRegisterFactory *aFactory) {}
    virtual void CreateGenApiFeatures(ITqRegisterMap *aRegisterMap, ITqGenApiFactory *aFactory) {}
    virtual bool IsPayloadTypeSupported(TqPayloadType aPayloadType) { return false; }
    virtual void SetMultiPartAllowed(bool aAllowed) {}
    virtual void SetLargeLeaderTrailerEnabled(bool aEnabled, uint32_t aMaxMultiPartCount) {}
    virtual TqResult SetTestPayloadFormatMode(TqPayloadType aPayloadType)
    {
        return TqResult(TQ_NOT_SUPPORTED);
    }

    // Leaves every device that streams from it: no call starts afterwards, and calls in flight
    // on other threads are waited for (never one on this thread). The channel stops streaming.
    // Call it before the source is destroyed while a device may still hold it.
    void StopReceiving();
};
