// The pipeline: a buffer-handling thread over one open stream. It keeps a pool of buffers of
// its own queued in the stream, takes them back as they are filled and puts them into an output
// queue; the application takes them with RetrieveNextBuffer and gives each back with
// ReleaseBuffer. When the output queue is full, the oldest buffer in it is queued again (counted
// in the stream parameter PipelineImagesDropped).
//
// Sinks are called without any lock of the pipeline held: OnStart, OnStop and OnReset on the
// thread that called Start, Stop or Reset; OnBufferReady and OnBufferTooSmall on the
// buffer-handling thread. A sink raising in OnStart, OnStop or OnReset makes the call fail
// (TQ_GENERIC_ERROR; Start then does not start). Stop called from the buffer-handling thread
// (a sink) answers TQ_THREAD_ERROR.
#pragma once

#include "TqBase.h"
#include "TqResult.h"

#include <cstdint>

class TqBuffer;
class TqStream;
class TqPipelineEventSink;
class TqPipelineCore;

class TQ_API TqPipeline
{
public:
    explicit TqPipeline(TqStream *aStream);
    virtual ~TqPipeline();

    TqResult Start();
    TqResult Stop();
    // Aborts the stream, waits until every buffer has left it, empties the output queue and
    // queues the buffers again. TQ_STATE_ERROR when not started or while another reset runs.
    TqResult Reset();
    bool IsStarted();

    uint32_t GetBufferCount() const;
    TqResult SetBufferCount(uint32_t aBufferCount);
    // The payload size given to new buffers (0: buffers start without memory and grow when a
    // block does not fit, if buffer-too-small handling is on).
    uint32_t GetBufferSize() const;
    void SetBufferSize(uint32_t aSize);
    uint32_t GetOutputQueueSize() const;
    bool GetHandleBufferTooSmall() const;
    void SetHandleBufferTooSmall(bool aHandle);
    uint32_t GetBufferHandlingThreadPriority() const;
    // 0: the normal scheduler; 1..99: SCHED_FIFO (TqThreads.h), applied at once and when the
    // thread starts (TQ_THREAD_ERROR when the system refuses; the setting then stays).
    TqResult SetBufferHandlingThreadPriority(uint32_t aPriority);

    TqResult RegisterEventSink(TqPipelineEventSink *aEventSink);
    TqResult UnregisterEventSink(TqPipelineEventSink *aEventSink);

    TqResult RetrieveNextBuffer(TqBuffer **aBuffer, uint32_t aTimeout = 0xFFFFFFFF,
                                TqResult *aOperationResult = nullptr);
    TqResult ReleaseBuffer(TqBuffer *aBuffer);

    TqPipeline(const TqPipeline &) = delete;
    TqPipeline &operator=(const TqPipeline &) = delete;

private:
    TqPipelineCore *mCore;
};
