// Notifications of a TqPipeline (see TqPipeline.h for the threads they arrive on).
#pragma once

#include "TqBase.h"

class TqBuffer;
class TqPipeline;

class TQ_API TqPipelineEventSink
{
public:
    TqPipelineEventSink();
    virtual ~TqPipelineEventSink();

    // Right after the pipeline made a buffer, before its memory is allocated.
    virtual void OnBufferCreated(TqPipeline *aPipeline, TqBuffer *aBuffer);
    // Right before the pipeline deletes a buffer.
    virtual void OnBufferDeleted(TqPipeline *aPipeline, TqBuffer *aBuffer);
    virtual void OnStart(TqPipeline *aPipeline);
    virtual void OnStop(TqPipeline *aPipeline);
    virtual void OnReset(TqPipeline *aPipeline);
    // A buffer came back too small. Setting *aReallocAll makes the pipeline re-allocate every
    // buffer now (otherwise only this one); *aResetStats then also resets the stream
    // statistics. The default sets both.
    virtual void OnBufferTooSmall(TqPipeline *aPipeline, bool *aReallocAll, bool *aResetStats);
    virtual void OnBufferReady(TqPipeline *aPipeline);

    // Leaves every pipeline it is registered with, waiting for calls in flight on other threads.
    void StopReceiving();
};
