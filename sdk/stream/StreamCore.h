// Internal: the state every stream kind shares. A kind hands its receiver to the core as a
// Backend; the core keeps the queue of buffers lent to the receiver (in queue order), the output
// queue of filled ones, the statistics array, and removes a queued buffer that the application
// deletes.
#pragma once

#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqGenParameterArray.h"
#include "TqResult.h"
#include "TqStream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class TqPipelineCore;
// Called for each pipeline over a stream that is being deleted: the pipeline stops and forgets
// the stream (defined with the pipeline).
void TqPipelineStreamGone(TqPipelineCore *aPipeline);

// What the core asks of a receiver.
class TqStreamBackend
{
public:
    virtual ~TqStreamBackend() = default;
    // Lends the memory of a queued buffer to the receiver (aTicket identifies it in Complete).
    virtual void Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity) = 0;
    // Takes back every lent memory the receiver has not finished with (they become aborted).
    virtual void AbortAll() = 0;
    // Stops and releases the receiver; no Complete call happens afterwards.
    virtual void Shutdown() = 0;
};

class TqStreamCore
{
public:
    TqStreamCore();
    ~TqStreamCore();

    // Statistics that the receivers update. Every block received into a buffer counts in
    // mBlocksReceived (CountBlock), and the incomplete and too small ones are among them.
    std::atomic<uint64_t> mBlocksReceived{0}, mBlocksIncomplete{0}, mBlocksDropped{0}, mBlocksTooSmall{0};
    std::atomic<uint64_t> mBlocksAborted{0}, mPipelineImagesDropped{0};
    // Counts one block received into a buffer with its operation result.
    void CountBlock(const TqResult &aResult);

    // Open / close bookkeeping for the kinds.
    void SetOpen(TqStreamBackend *aBackend, uint32_t aMaximum, uint16_t aChannel);
    // Aborts the queued buffers, shuts the backend down and marks the stream closed.
    TqResult Close();
    bool IsOpen() const;
    uint16_t Channel() const;

    TqResult Queue(TqBuffer *aBuffer);
    TqResult Retrieve(TqBuffer **aBuffer, TqResult *aOperationResult, uint32_t aTimeout);
    TqResult Abort();
    uint32_t Count() const;
    uint32_t Maximum() const;

    // For the receivers: the buffer behind a ticket is being filled (null: it was deleted or
    // aborted meanwhile; nothing to do). End() hands it to the output queue.
    TqBuffer *Begin(uint64_t aTicket);
    void End(uint64_t aTicket);
    // False once the buffer behind a ticket was deleted or finished.
    bool IsLive(uint64_t aTicket);
    // A ticket whose memory the receiver gives back unused (aborted).
    void Aborted(uint64_t aTicket);

    // Pipelines built over the stream; a stream being deleted stops and detaches them first.
    void AddUser(TqPipelineCore *aPipeline);
    void RemoveUser(TqPipelineCore *aPipeline);
    void DetachUsers();

    TqGenParameterArray *Parameters();
    void ResetStatistics();
    TqStreamBackend *Backend() const { return mBackend; }

private:
    struct Entry
    {
        uint64_t ticket = 0;
        TqBuffer *buffer = nullptr;     // null once the application deleted it
        TqMemoryRef hold;               // keeps the lent memory valid while the receiver has it
        bool filling = false;
        bool done = false;
    };
    size_t LiveLocked() const;
    static void OnBufferDeleted(TqBuffer *aBuffer, void *aContext);
    std::list<Entry>::iterator FindTicket(uint64_t aTicket);
    void FinishLocked(std::list<Entry>::iterator aIt, const TqResult *aForce);

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::list<Entry> mPending;          // lent to the receiver, in queue order
    std::deque<TqBuffer *> mOutput;     // filled or aborted, waiting to be retrieved
    uint64_t mNextTicket = 1;
    bool mOpen = false;
    uint32_t mMaximum = 0;
    uint16_t mChannel = 0;
    TqStreamBackend *mBackend = nullptr;
    std::unique_ptr<TqGenParameterArray> mParams;
    std::mutex mUsersMutex;
    std::set<TqPipelineCore *> mUsers;
};

// Current time in nanoseconds (for reception times).
uint64_t TqStreamNowNs();
