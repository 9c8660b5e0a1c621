// The pipeline: a pool of buffers kept queued in a stream by a buffer-handling thread, an output
// queue of filled buffers, and the sink notifications.
#include "StreamCore.h"
#include "TqPipeline.h"
#include "TqPipelineEventSink.h"
#include "TqSinkCall.h"
#include "TqThreads.h"

#include <algorithm>
#include <set>
#include <thread>

// Keeps a stream supplied with buffers and hands the filled ones to the application. Start makes
// the pool and runs Loop on its own thread, which queues free buffers and moves finished ones to
// output. RetrieveNextBuffer moves them on to held, and ReleaseBuffer gives them back to the
// stream. A pool buffer in neither output nor held counts as free, which QueueFree relies on. The
// mutex is released before sinks are called or buffers queued. Stop and Reset go through
// StopThread, which joins the thread and drains the stream.
class TqPipelineCore
{
public:
    TqPipeline *self = nullptr;
    // Not owned; TqPipelineStreamGone sets it to null.
    TqStream *stream = nullptr;
    TqSinkSet<TqPipelineEventSink> sinks;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<TqBuffer *> pool;         // every buffer of the pipeline
    std::deque<TqBuffer *> output;        // filled, waiting for RetrieveNextBuffer
    std::set<TqBuffer *> held;            // handed to the application
    // With size 0, new buffers get no memory from MakePool; the branch for too small buffers in
    // Loop then allocates what a block needs.
    uint32_t count = 16, size = 0;
    TqThreads::PriorityHandle priority = TqThreads::MakePriority();   // the buffer-handling thread's
    bool handleTooSmall = true;
    bool started = false, stopping = false, resetting = false;
    std::thread thread;

    void Notify(void (TqPipelineEventSink::*aOp)(TqPipeline *))
    {
        sinks.ForEach([&](TqPipelineEventSink *s) { (s->*aOp)(self); });
    }
    void MakePool()
    {
        // Only missing buffers are made, so a restart keeps the pool of the run before.
        while (pool.size() < count)
        {
            TqBuffer *b = new TqBuffer;
            {
                std::lock_guard<std::mutex> l(mutex);
                pool.push_back(b);
            }
            sinks.ForEach([&](TqPipelineEventSink *s) { s->OnBufferCreated(self, b); });
            if (size > 0)
                b->Alloc(size);
        }
    }

    void DeletePool()
    {
        // The lists are emptied under the lock and the buffers deleted outside it, so a sink may
        // query the pipeline from OnBufferDeleted. Buffers in held are deleted too, which ends the
        // pointers the application got from RetrieveNextBuffer.
        std::vector<TqBuffer *> all;
        {
            std::lock_guard<std::mutex> l(mutex);
            all.swap(pool);
            output.clear();
            held.clear();
        }
        for (TqBuffer *b : all)
        {
            sinks.ForEach([&](TqPipelineEventSink *s) { s->OnBufferDeleted(self, b); });
            delete b;
        }
    }

    void QueueFree()
    {
        // This also picks up buffers that were released while the pipeline was stopped and those
        // that came back aborted.
        std::vector<TqBuffer *> free;
        {
            std::lock_guard<std::mutex> l(mutex);
            for (TqBuffer *b : pool)
                if (!held.count(b) && std::find(output.begin(), output.end(), b) == output.end())
                    free.push_back(b);
        }
        for (TqBuffer *b : free)
            stream->QueueBuffer(b);   // already queued ones are refused, which is fine
    }

    void Loop()
    {
        // Start and Reset hold the mutex until the thread object is stored, so this first step
        // waits for them.
        QueueFree();
        while (true)
        {
            {
                std::lock_guard<std::mutex> l(mutex);
                if (stopping)
                    break;
            }
            TqBuffer *b = nullptr;
            TqResult op;
            // The 50 ms limit bounds how long a stop request stays unseen when no block arrives.
            TqResult r = stream->RetrieveBuffer(&b, &op, 50);
            if (!r.IsOK() || b == nullptr)
            {
                // The stream gives this answer at once when it holds no buffer, so without the 20
                // ms wait below the loop would spin. StopThread notifies changed and so cuts that
                // wait short.
                if (r.GetCode() == TQ_NO_MORE_ITEM)
                {
                    // Everything is out: recycle the oldest unread buffer.
                    TqBuffer *oldest = nullptr;
                    {
                        std::unique_lock<std::mutex> l(mutex);
                        if (!output.empty())
                        {
                            oldest = output.front();
                            output.pop_front();
                        }
                        else
                            changed.wait_for(l, std::chrono::milliseconds(20));
                    }
                    if (oldest)
                    {
                        ++stream->GetCore()->mPipelineImagesDropped;
                        stream->QueueBuffer(oldest);
                    }
                }
                continue;
            }
            // An aborted buffer is not queued again here; it stays in the pool until the next
            // QueueFree finds it.
            if (op.GetCode() == TQ_ABORTED)
                continue;
            if (op.GetCode() == TQ_BUFFER_TOO_SMALL && handleTooSmall)
            {
                // With no sink registered both stay false, and only this buffer grows. The default
                // handler of TqPipelineEventSink sets both to true, and among several sinks the
                // last one to write decides.
                bool reallocAll = false, resetStats = false;
                sinks.ForEach([&](TqPipelineEventSink *s) { s->OnBufferTooSmall(self, &reallocAll, &resetStats); });
                // With size 1000 and a block that needs 1500, need is 1500; a block that needs 800
                // still gives 1000, so no buffer is allocated below the common size.
                const uint32_t need = std::max(b->GetRequiredSize(), size);
                if (reallocAll)
                {
                    {
                        std::lock_guard<std::mutex> l(mutex);
                        size = std::max(size, need);
                    }
                    // Buffers must leave the stream before their memory changes. The abort
                    // completes them, and the retrievals with zero timeout collect them, along
                    // with filled ones not yet seen, which are not delivered. Buffers in output or
                    // held keep their old memory and pass through this branch later if they prove
                    // too small.
                    stream->AbortQueuedBuffers();
                    TqBuffer *x = nullptr;
                    TqResult xo;
                    while (stream->RetrieveBuffer(&x, &xo, 0).IsOK())
                        x->Alloc(size);
                    // This buffer was retrieved before the drain, so the loop above did not reach
                    // it.
                    b->Alloc(size);
                    if (resetStats)
                        stream->GetCore()->ResetStatistics();
                    QueueFree();
                }
                else
                {
                    b->Alloc(need);
                    stream->QueueBuffer(b);
                }
                continue;
            }
            // Keep a buffer in the stream when possible: if none is queued any more, the oldest
            // unread one goes back.
            TqBuffer *recycle = nullptr;
            {
                std::lock_guard<std::mutex> l(mutex);
                // Blocks with other errors, such as missing packets, are passed on too; the
                // application sees this in the operation result.
                output.push_back(b);
                // At least two must wait, so the buffer just added is never the one recycled: with
                // A and B unread and C added, A goes back while B and C stay. The count locks the
                // stream core inside this mutex, so the core must not call the pipeline while
                // holding its own lock.
                if (stream->GetQueuedBufferCount() == 0 && output.size() > 1)
                {
                    recycle = output.front();
                    output.pop_front();
                }
                changed.notify_all();
            }
            if (recycle)
            {
                ++stream->GetCore()->mPipelineImagesDropped;
                stream->QueueBuffer(recycle);
            }
            // Sent after the mutex is released, so a sink can call RetrieveNextBuffer from here.
            sinks.ForEach([&](TqPipelineEventSink *s) { s->OnBufferReady(self); });
        }
    }

    void StopThread()
    {
        {
            std::lock_guard<std::mutex> l(mutex);
            stopping = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
        if (stream && stream->IsOpen())
        {
            // Takes the buffers out of the stream while stopping is still set, which keeps
            // ReleaseBuffer from queuing more. The output list is left alone, so images filled
            // before a stop can still be retrieved.
            stream->AbortQueuedBuffers();
            TqBuffer *x = nullptr;
            TqResult xo;
            while (stream->RetrieveBuffer(&x, &xo, 0).IsOK())
            {
            }
        }
        std::lock_guard<std::mutex> l(mutex);
        stopping = false;
        started = false;
        // Wakes a RetrieveNextBuffer that waits without limit; it gives up once started is false.
        changed.notify_all();
    }
};

namespace
{
// Guards the list through which a sink finds the pipelines it must leave. A pipeline erases itself
// under this lock before it is destroyed, so a core in the list is still alive.
std::mutex gPipelinesMutex;
std::set<TqPipelineCore *> gPipelines;
}

void TqPipelineStreamGone(TqPipelineCore *aPipeline)
{
    if (aPipeline->thread.joinable() && aPipeline->thread.get_id() != std::this_thread::get_id())
        aPipeline->StopThread();
    std::lock_guard<std::mutex> l(aPipeline->mutex);
    // Cleared after StopThread, which needs the pointer to abort and drain the stream.
    aPipeline->stream = nullptr;
    aPipeline->started = false;
    aPipeline->changed.notify_all();
}

TqPipeline::TqPipeline(TqStream *aStream) : mCore(new TqPipelineCore)
{
    mCore->self = this;
    mCore->stream = aStream;
    // From here on the stream can reach this core through DetachUsers. A null stream is accepted,
    // but Start then answers TQ_STATE_ERROR.
    if (aStream)
        aStream->GetCore()->AddUser(mCore);
    std::lock_guard<std::mutex> l(gPipelinesMutex);
    gPipelines.insert(mCore);
}

TqPipeline::~TqPipeline()
{
    {
        std::lock_guard<std::mutex> l(gPipelinesMutex);
        gPipelines.erase(mCore);
    }
    if (mCore->thread.joinable() && mCore->thread.get_id() != std::this_thread::get_id())
        mCore->StopThread();
    else if (mCore->thread.joinable())
        mCore->thread.detach();
    TqStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        stream = mCore->stream;
    }
    if (stream)
        stream->GetCore()->RemoveUser(mCore);
    // The sinks are still registered, so they hear OnBufferDeleted for each buffer during
    // destruction.
    mCore->DeletePool();
    delete mCore;
}

TqResult TqPipeline::Start()
{
    if (mCore->stream == nullptr || !mCore->stream->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        if (mCore->started)
            return TqResult(TQ_OK);
    }
    bool ok = true;
    mCore->sinks.ForEach([&](TqPipelineEventSink *s) {
        // Once one sink has failed, the remaining ones are not called; OnStop and OnReset are sent
        // in the same way.
        if (ok)
            ok = TqCallSink([&] { s->OnStart(this); });
    });
    if (!ok)
        return TqResult(TQ_GENERIC_ERROR, TqString("A sink failed in OnStart"));
    // Runs before the lock below because MakePool locks the mutex itself and calls sinks.
    mCore->MakePool();
    std::lock_guard<std::mutex> l(mCore->mutex);
    mCore->started = true;
    try
    {
        mCore->thread = TqThreads::Start("tq-pipeline", mCore->priority, [this] { mCore->Loop(); });
    }
    catch (...)
    {
        mCore->started = false;
        return TqResult(TQ_THREAD_ERROR, TqString("Cannot start the buffer-handling thread"));
    }
    return TqResult(TQ_OK);
}

TqResult TqPipeline::Stop()
{
    // Sink callbacks such as OnBufferReady run on that thread, and a thread that joins itself
    // cannot finish.
    if (mCore->thread.joinable() && mCore->thread.get_id() == std::this_thread::get_id())
        return TqResult(TQ_THREAD_ERROR, TqString("Stop cannot be called from the pipeline's own thread"));
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        if (!mCore->started)
            return TqResult(TQ_OK);
    }
    mCore->StopThread();
    // The pipeline has already stopped here, so a failing sink changes only the result.
    bool ok = true;
    mCore->sinks.ForEach([&](TqPipelineEventSink *s) {
        if (ok)
            ok = TqCallSink([&] { s->OnStop(this); });
    });
    return ok ? TqResult(TQ_OK) : TqResult(TQ_GENERIC_ERROR, TqString("A sink failed in OnStop"));
}

TqResult TqPipeline::Reset()
{
    if (mCore->thread.joinable() && mCore->thread.get_id() == std::this_thread::get_id())
        return TqResult(TQ_THREAD_ERROR, TqString("Reset cannot be called from the pipeline's own thread"));
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        if (!mCore->started || mCore->resetting)
            return TqResult(TQ_STATE_ERROR, TqString("The pipeline is not started, or a reset runs"));
        // Turns away a second Reset while StopThread runs without the lock.
        mCore->resetting = true;
    }
    mCore->StopThread();
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        // Unread images are dropped, which frees their buffers for QueueFree in the new thread.
        // Buffers the application holds stay with it.
        mCore->output.clear();
        mCore->started = true;
        mCore->thread = TqThreads::Start("tq-pipeline", mCore->priority, [this] { mCore->Loop(); });
        mCore->resetting = false;
    }
    bool ok = true;
    mCore->sinks.ForEach([&](TqPipelineEventSink *s) {
        if (ok)
            ok = TqCallSink([&] { s->OnReset(this); });
    });
    return ok ? TqResult(TQ_OK) : TqResult(TQ_GENERIC_ERROR, TqString("A sink failed in OnReset"));
}

bool TqPipeline::IsStarted()
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    return mCore->started;
}

uint32_t TqPipeline::GetBufferCount() const
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    return mCore->count;
}

TqResult TqPipeline::SetBufferCount(uint32_t aBufferCount)
{
    if (aBufferCount == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("A pipeline needs at least one buffer"));
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        if (mCore->started)
            return TqResult(TQ_STATE_ERROR, TqString("Set the buffer count while the pipeline is stopped"));
        if (mCore->count == aBufferCount)
            return TqResult(TQ_OK);
        mCore->count = aBufferCount;
    }
    // The whole pool goes, including unread images and buffers the application still holds; the
    // next Start builds a new one with the new count.
    mCore->DeletePool();
    return TqResult(TQ_OK);
}

uint32_t TqPipeline::GetBufferSize() const
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    return mCore->size;
}

void TqPipeline::SetBufferSize(uint32_t aSize)
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    // Buffers already in the pool keep their memory. The value applies to buffers made later and
    // as the lower limit when Loop enlarges one.
    mCore->size = aSize;
}

uint32_t TqPipeline::GetOutputQueueSize() const
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    return uint32_t(mCore->output.size());
}

bool TqPipeline::GetHandleBufferTooSmall() const
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    return mCore->handleTooSmall;
}

void TqPipeline::SetHandleBufferTooSmall(bool aHandle)
{
    std::lock_guard<std::mutex> l(mCore->mutex);
    mCore->handleTooSmall = aHandle;
}

uint32_t TqPipeline::GetBufferHandlingThreadPriority() const
{
    // Start and Reset pass the same priority object to each thread, so the setting belongs to the
    // pipeline and not to one run.
    return mCore->priority->Get();
}

TqResult TqPipeline::SetBufferHandlingThreadPriority(uint32_t aPriority)
{
    return TqThreads::ToResult(mCore->priority->Set(aPriority));
}

TqResult TqPipeline::RegisterEventSink(TqPipelineEventSink *aEventSink)
{
    if (aEventSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No sink given"));
    return mCore->sinks.Add(aEventSink) ? TqResult(TQ_OK) : TqResult(TQ_NOT_ENOUGH_MEMORY);
}

TqResult TqPipeline::UnregisterEventSink(TqPipelineEventSink *aEventSink)
{
    if (aEventSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No sink given"));
    mCore->sinks.Remove(aEventSink);
    return TqResult(TQ_OK);
}

TqResult TqPipeline::RetrieveNextBuffer(TqBuffer **aBuffer, uint32_t aTimeout, TqResult *aOperationResult)
{
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No buffer slot given"));
    *aBuffer = nullptr;
    std::unique_lock<std::mutex> l(mCore->mutex);
    auto ready = [&] { return !mCore->output.empty(); };
    // The value 0xFFFFFFFF waits until a buffer is there or the pipeline stops, and a stop without
    // output also ends in TQ_TIMEOUT. A finite wait looks only at the output list, so on a
    // stopped, empty pipeline it lasts its full time.
    bool got = aTimeout == 0xFFFFFFFFu ? (mCore->changed.wait(l, [&] { return ready() || !mCore->started; }), ready())
                                       : mCore->changed.wait_for(l, std::chrono::milliseconds(aTimeout), ready);
    if (!got)
    {
        if (aOperationResult)
            *aOperationResult = TqResult(TQ_TIMEOUT);
        return TqResult(TQ_TIMEOUT, TqString("No buffer is ready"));
    }
    TqBuffer *b = mCore->output.front();
    mCore->output.pop_front();
    mCore->held.insert(b);
    *aBuffer = b;
    if (aOperationResult)
        *aOperationResult = b->GetOperationResult();
    return TqResult(TQ_OK);
}

TqResult TqPipeline::ReleaseBuffer(TqBuffer *aBuffer)
{
    bool started = false;
    {
        std::lock_guard<std::mutex> l(mCore->mutex);
        // Erasing from held doubles as the ownership test: a second release of the same buffer
        // finds nothing and is refused.
        if (aBuffer == nullptr || mCore->held.erase(aBuffer) == 0)
            return TqResult(TQ_INVALID_PARAMETER, TqString("Not a buffer retrieved from this pipeline"));
        // When the pipeline is stopped or stopping, the buffer just becomes free, and QueueFree
        // queues it at the next start.
        started = mCore->started && !mCore->stopping;
    }
    if (started)
        mCore->stream->QueueBuffer(aBuffer);
    return TqResult(TQ_OK);
}

// ---- Sink ------------------------------------------------------------------------------------

TqPipelineEventSink::TqPipelineEventSink() = default;
TqPipelineEventSink::~TqPipelineEventSink()
{
    // By now the derived part of the sink is destroyed, so a derived class whose callbacks use its
    // own members has to call StopReceiving in its own destructor.
    StopReceiving();
}
void TqPipelineEventSink::OnBufferCreated(TqPipeline *, TqBuffer *) {}
void TqPipelineEventSink::OnBufferDeleted(TqPipeline *, TqBuffer *) {}
void TqPipelineEventSink::OnStart(TqPipeline *) {}
void TqPipelineEventSink::OnStop(TqPipeline *) {}
void TqPipelineEventSink::OnReset(TqPipeline *) {}
void TqPipelineEventSink::OnBufferTooSmall(TqPipeline *, bool *aReallocAll, bool *aResetStats)
{
    // A sink that does not override this has all buffers in the stream enlarged and the statistics
    // restarted.
    if (aReallocAll)
        *aReallocAll = true;
    if (aResetStats)
        *aResetStats = true;
}
void TqPipelineEventSink::OnBufferReady(TqPipeline *) {}

void TqPipelineEventSink::StopReceiving()
{
    std::lock_guard<std::mutex> l(gPipelinesMutex);
    for (TqPipelineCore *c : gPipelines)
        c->sinks.Remove(this);
}
