// The SDK's ready-made channel source: geometry, pixel types, chunk settings and buffers from
// the values given at construction. QueueBuffer and RetrieveBuffer stay for the application;
// FillTestPattern writes the SDK's moving test pattern (and chunk data when chunk mode is
// active) into a buffer this source allocated. No operation blocks.
#pragma once

#include "ITqStreamingChannelSource.h"

#include <cstddef>

class TQ_API TqStreamingChannelSourceDefault : public ITqStreamingChannelSource
{
public:
    TqStreamingChannelSourceDefault(uint32_t aWidth = 640, uint32_t aHeight = 480,
                                    TqPixelType aPixelType = TqPixelMono8,
                                    size_t aBufferCount = 16);
    virtual ~TqStreamingChannelSourceDefault();

    uint32_t GetWidth() const override;
    uint32_t GetHeight() const override;
    uint32_t GetOffsetX() const override;
    uint32_t GetOffsetY() const override;
    TqPixelType GetPixelType() const override;
    void GetWidthInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const override;
    void GetHeightInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const override;
    uint32_t GetChunksSize() const override;
    uint32_t GetPayloadSize() const override;
    TqScanType GetScanType() const override;
    bool GetChunkModeActive() const override;
    bool GetChunkEnable(uint32_t aChunkID) const override;
    TqResult GetSupportedPixelType(int aIndex, TqPixelType &aPixelType) const override;
    TqResult GetSupportedChunk(int aIndex, uint32_t &aID, TqString &aName) const override;
    TqResult SetWidth(uint32_t aWidth) override;
    TqResult SetHeight(uint32_t aHeight) override;
    TqResult SetOffsetX(uint32_t aOffsetX) override;
    TqResult SetOffsetY(uint32_t aOffsetY) override;
    TqResult SetPixelType(TqPixelType aPixelType) override;
    TqResult SetChunkModeActive(bool aEnabled) override;
    TqResult SetChunkEnable(uint32_t aChunkID, bool aEnabled) override;
    void OnOpen(const TqString &aDestIP, uint16_t aDestPort) override;
    void OnClose() override;
    void OnStreamingStart() override;
    void OnStreamingStop() override;
    TqBuffer *AllocBuffer() override;
    void FreeBuffer(TqBuffer *aBuffer) override;
    void AbortQueuedBuffers() override;
    void CreateRegisters(ITqRegisterMap *aRegisterMap, ITqRegisterFactory *aFactory) override;
    void CreateGenApiFeatures(ITqRegisterMap *aRegisterMap, ITqGenApiFactory *aFactory) override;
    bool IsPayloadTypeSupported(TqPayloadType aPayloadType) override;
    void SetMultiPartAllowed(bool aAllowed) override;
    void SetLargeLeaderTrailerEnabled(bool aEnabled, uint32_t aMaxMultiPartCount) override;
    TqResult SetTestPayloadFormatMode(TqPayloadType aPayloadType) override;

    // Not part of the interface: the test pattern of frame aFrameIndex, in the current
    // geometry and pixel type, written into aBuffer (resized when needed).
    TqResult FillTestPattern(TqBuffer *aBuffer, uint64_t aFrameIndex);
    // Only the chunk data of frame aFrameIndex (with the buffer's timestamp), or none when chunk
    // mode is off: for a buffer whose timestamp is set after its pattern was written.
    TqResult FillChunks(TqBuffer *aBuffer, uint64_t aFrameIndex);
    // The pattern's value of one byte: what a receiver compares against.
    static uint8_t PatternByte(uint32_t aX, uint32_t aY, uint32_t aChannel, uint64_t aFrameIndex);

    class Impl;

private:
    TqResult FillChunksLocked(TqBuffer *aBuffer, uint64_t aFrameIndex);
    TqStreamingChannelSourceDefault(const TqStreamingChannelSourceDefault &) = delete;
    TqStreamingChannelSourceDefault &operator=(const TqStreamingChannelSourceDefault &) = delete;

    Impl *mImpl;
};
