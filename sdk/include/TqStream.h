// The stream receiver: receives the blocks (images, raw data) that a transmitter sends into
// buffers that the application queues, and hands them back filled.
//
//   TqResult r;
//   TqStream *s = TqStream::CreateAndOpen(TqString("127.0.0.5"), &r);   // or a TqDeviceInfo
//   s->QueueBuffer(&buffer);                       // TQ_PENDING: queued
//   TqBuffer *b = nullptr; TqResult op;
//   s->RetrieveBuffer(&b, &op, 1000);              // call result, then the block's own result
//   s->Close(); TqStream::Free(s);
//
// Buffers stay the application's; a queued buffer that is deleted leaves the stream's queue.
// Retrieve answers TQ_NO_MORE_ITEM at once when nothing is queued, TQ_TIMEOUT when nothing was
// filled in time; aborted and closed-on buffers come back with an OK call result and TQ_ABORTED
// as their operation result.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

class TqBuffer;
class TqDeviceInfo;
class TqGenParameterArray;
class TqStreamCore;

// Receives the stream's own notifications (nothing is sent to it yet).
class TQ_API TqStreamEventSink
{
public:
    virtual ~TqStreamEventSink();
};

class TQ_API TqStream
{
public:
    virtual ~TqStream();

    virtual TqResult Open(const TqDeviceInfo *aDeviceInfo) = 0;
    virtual TqResult Open(const TqString &aInfo) = 0;
    virtual TqStreamType GetType() const = 0;

    // Makes the stream that fits the device (GigE Vision for an IP address, USB3 Vision for a
    // GUID) and opens it; null on failure with the reason in aResult.
    static TqStream *CreateAndOpen(const TqDeviceInfo *aDeviceInfo, TqResult *aResult);
    static TqStream *CreateAndOpen(const TqString &aInfo, TqResult *aResult);
    // Ends a stream made by CreateAndOpen (null does nothing).
    static void Free(TqStream *aStream);

    TqResult Close();
    TqResult AbortQueuedBuffers();
    TqResult QueueBuffer(TqBuffer *aBuffer);
    TqResult RetrieveBuffer(TqBuffer **aBuffer, TqResult *aOperationResult, uint32_t aTimeout = 0xFFFFFFFF);
    TqResult RegisterEventSink(TqStreamEventSink *aEventSink);
    TqResult UnregisterEventSink(TqStreamEventSink *aEventSink);

    uint32_t GetQueuedBufferCount() const;
    uint32_t GetQueuedBufferMaximum() const;
    uint16_t GetChannel();
    bool IsOpen() const;
    // The stream's statistics and settings; belongs to the stream.
    TqGenParameterArray *GetParameters();

    TqStreamCore *GetCore() const { return mCore; }

    TqStream(const TqStream &) = delete;
    TqStream &operator=(const TqStream &) = delete;

protected:
    TqStream();
    TqStreamCore *mCore;
};
