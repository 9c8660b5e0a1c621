// The stream base: queue, retrieve, abort and close over the core, the statistics array, and
// the factory that picks the kind for a device.
#include "StreamCore.h"

#include "TqDeviceInfo.h"
#include "TqGenArrayBuilder.h"
#include "TqStreamGEV.h"
#include "TqStreamU3V.h"

#include <chrono>
#include <cstring>

// Tracks the buffers lent to a stream and passes them to and from a receiver backend. Queue gives
// a buffer a ticket, lists it in mPending and submits its memory. The receiver brackets the
// filling with Begin and End, or gives up with Aborted; FinishLocked then moves the buffer to
// mOutput, where Retrieve collects it. mMutex guards both lists and is released before the backend
// is called, since Begin, End and Aborted lock it again. TqStream forwards to this core, and its
// factories choose the kind of stream.
uint64_t TqStreamNowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

TqStreamEventSink::~TqStreamEventSink() = default;

// ---- Core ------------------------------------------------------------------------------------

TqStreamCore::TqStreamCore() : mParams(new TqGenParameterArray)
{
    TqGenArrayBuilder b(mParams.get());
    b.SetCategory("Statistics");
    // The value is loaded at each query through a pointer into this core, so the parameters must
    // not be read after the core is gone.
    auto counter = [&](const char *aName, const char *aTip, std::atomic<uint64_t> *aValue) {
        b.AddInteger({aName, aTip},
                     [aValue](int64_t &v) { v = int64_t(aValue->load()); return TqResult(TQ_OK); }, nullptr, 0,
                     INT64_MAX);
    };
    counter("BlocksReceived", "Blocks received into a buffer, complete or not", &mBlocksReceived);
    counter("BlocksIncomplete", "Blocks received with missing packets or inconsistent data", &mBlocksIncomplete);
    counter("BlocksDropped", "Blocks lost because no buffer was queued", &mBlocksDropped);
    counter("BlocksTooSmall", "Blocks that did not fit their buffer", &mBlocksTooSmall);
    counter("BlocksAborted", "Buffers aborted", &mBlocksAborted);
    counter("PipelineImagesDropped", "Buffers a pipeline queued again without handing them out",
            &mPipelineImagesDropped);
    b.AddCommand({"ResetStatistics", "Sets the statistics to zero"}, [this] {
        ResetStatistics();
        return TqResult(TQ_OK);
    });
    b.SetCategory("Connection");
    // Channel() locks mMutex, so this parameter must not be read by code that already holds it.
    b.AddInteger({"Channel", "The transmitter's stream channel"},
                 [this](int64_t &v) { v = Channel(); return TqResult(TQ_OK); }, nullptr, 0, 65535);
}

TqStreamCore::~TqStreamCore()
{
    // Buffers still known keep no hook pointing at the dead core.
    std::lock_guard<std::mutex> lock(mMutex);
    for (Entry &e : mPending)
        if (e.buffer)
            TqBufferTransfer::SetDeletionHook(e.buffer, nullptr, nullptr);
    for (TqBuffer *b : mOutput)
        TqBufferTransfer::SetDeletionHook(b, nullptr, nullptr);
}

void TqStreamCore::ResetStatistics()
{
    // The counters are cleared one after another, so a block counted meanwhile may survive in one
    // and not in another.
    for (auto *c : {&mBlocksReceived, &mBlocksIncomplete, &mBlocksDropped, &mBlocksTooSmall, &mBlocksAborted,
                    &mPipelineImagesDropped})
        c->store(0);
}

void TqStreamCore::CountBlock(const TqResult &aResult)
{
    // Each block counts here and in at most one of the other two: ten blocks, one too small and
    // two with other errors, give 10, 1 and 2.
    ++mBlocksReceived;
    if (aResult.GetCode() == TQ_BUFFER_TOO_SMALL)
        ++mBlocksTooSmall;
    else if (!aResult.IsOK())
        ++mBlocksIncomplete;
}

TqGenParameterArray *TqStreamCore::Parameters() { return mParams.get(); }

void TqStreamCore::AddUser(TqPipelineCore *aPipeline)
{
    std::lock_guard<std::mutex> lock(mUsersMutex);
    mUsers.insert(aPipeline);
}

void TqStreamCore::RemoveUser(TqPipelineCore *aPipeline)
{
    std::lock_guard<std::mutex> lock(mUsersMutex);
    mUsers.erase(aPipeline);
}

void TqStreamCore::DetachUsers()
{
    std::set<TqPipelineCore *> users;
    {
        std::lock_guard<std::mutex> lock(mUsersMutex);
        // The set is swapped out so that no lock is held while TqPipelineStreamGone joins a
        // pipeline thread. A pipeline that calls RemoveUser meanwhile is not blocked and finds
        // nothing to erase.
        users.swap(mUsers);
    }
    for (TqPipelineCore *p : users)
        TqPipelineStreamGone(p);
}

void TqStreamCore::SetOpen(TqStreamBackend *aBackend, uint32_t aMaximum, uint16_t aChannel)
{
    // Backend, limit and open flag change under one lock, so Queue cannot pair an open stream with
    // an outdated backend.
    std::lock_guard<std::mutex> lock(mMutex);
    mBackend = aBackend;
    mMaximum = aMaximum;
    mChannel = aChannel;
    mOpen = true;
}

bool TqStreamCore::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
}

uint16_t TqStreamCore::Channel() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mChannel;
}

uint32_t TqStreamCore::Count() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Filled buffers count until they are retrieved, so a pipeline that sees 0 knows that nothing
    // is left to fill or to collect.
    return uint32_t(LiveLocked() + mOutput.size());
}

// The caller holds mMutex. Entries with a null buffer are skipped: their buffer was deleted, and
// they remain only for the memory the receiver still uses.
size_t TqStreamCore::LiveLocked() const
{
    size_t n = 0;
    for (const Entry &e : mPending)
        if (e.buffer)
            ++n;
    return n;
}

bool TqStreamCore::IsLive(uint64_t aTicket)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = FindTicket(aTicket);
    return it != mPending.end() && it->buffer != nullptr;
}

uint32_t TqStreamCore::Maximum() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMaximum;
}

// The caller holds mMutex. Each Queue call gives a new ticket, so a late call for an earlier round
// of the same buffer finds nothing, which a search by buffer pointer could not ensure.
std::list<TqStreamCore::Entry>::iterator TqStreamCore::FindTicket(uint64_t aTicket)
{
    for (auto it = mPending.begin(); it != mPending.end(); ++it)
        if (it->ticket == aTicket)
            return it;
    return mPending.end();
}

// Queue installs this as the buffer's deletion hook, with the core as aContext. Retrieve removes
// it, so it concerns only buffers the stream still holds.
void TqStreamCore::OnBufferDeleted(TqBuffer *aBuffer, void *aContext)
{
    auto *self = static_cast<TqStreamCore *>(aContext);
    std::unique_lock<std::mutex> lock(self->mMutex);
    for (auto it = self->mPending.begin(); it != self->mPending.end();)
    {
        if (it->buffer != aBuffer)
        {
            ++it;
            continue;
        }
        self->mChanged.wait(lock, [&] { return !it->filling; });
        it->buffer = nullptr;   // the entry stays until the receiver gives the memory back
        ++it;
    }
    for (auto it = self->mOutput.begin(); it != self->mOutput.end();)
        it = (*it == aBuffer) ? self->mOutput.erase(it) : it + 1;
    // Losing the last live buffer ends the wait in Retrieve, which then answers TQ_NO_MORE_ITEM.
    self->mChanged.notify_all();
}

TqResult TqStreamCore::Queue(TqBuffer *aBuffer)
{
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No buffer given"));
    uint64_t ticket = 0;
    TqReceptionArea area;
    TqStreamBackend *backend = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mOpen || mBackend == nullptr)
            return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
        // Both lists are searched because a filled buffer that nobody has retrieved still belongs
        // to the stream. QueueFree in the pipeline counts on this refusal.
        for (const Entry &e : mPending)
            if (e.buffer == aBuffer)
                return TqResult(TQ_BUSY, TqString("The buffer is already queued"));
        for (TqBuffer *b : mOutput)
            if (b == aBuffer)
                return TqResult(TQ_BUSY, TqString("The buffer is already queued"));
        // Unread filled buffers use up the limit as well: with a maximum of 4, three pending and
        // one filled, the next is refused until a buffer is retrieved.
        const uint32_t count = uint32_t(LiveLocked() + mOutput.size());
        if (count >= mMaximum)
            return TqResult(TQ_ERR_OVERFLOW, TqString("The stream holds its maximum number of buffers"));
        area = TqBufferTransfer::AcquireReceptionArea(aBuffer);
        Entry e;
        e.ticket = ticket = mNextTicket++;
        e.buffer = aBuffer;
        // Keeps the memory alive for the receiver even if the application deletes the buffer
        // first.
        e.hold = area.mHold;
        mPending.push_back(std::move(e));
        TqBufferTransfer::SetOperationResult(aBuffer, TqResult(TQ_PENDING));
        TqBufferTransfer::SetDeletionHook(aBuffer, &TqStreamCore::OnBufferDeleted, this);
        backend = mBackend;
    }
    // Called without mMutex, so the receiver may report back from inside Submit. A buffer without
    // memory is submitted with capacity 0.
    backend->Submit(ticket, area.mData, area.mData ? area.mCapacity : 0);
    return TqResult(TQ_PENDING);
}

// A null return tells the receiver not to write a result into a buffer, for instance because it
// was deleted or aborted meanwhile.
TqBuffer *TqStreamCore::Begin(uint64_t aTicket)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = FindTicket(aTicket);
    if (it == mPending.end() || it->buffer == nullptr || it->done)
        return nullptr;
    // While this is set, OnBufferDeleted makes the deleting thread wait, as the receiver works
    // with the returned pointer outside the lock.
    it->filling = true;
    return it->buffer;
}

// The caller holds mMutex, and aIt is invalid afterwards. aForce replaces the operation result;
// null keeps the one already set on the buffer. For a deleted buffer nothing goes to mOutput and
// only its memory is let go.
void TqStreamCore::FinishLocked(std::list<Entry>::iterator aIt, const TqResult *aForce)
{
    if (aIt->buffer)
    {
        if (aForce)
            TqBufferTransfer::SetOperationResult(aIt->buffer, *aForce);
        mOutput.push_back(aIt->buffer);
    }
    TqMemoryRef hold = std::move(aIt->hold);
    mPending.erase(aIt);
    mChanged.notify_all();
    (void)hold;   // released here, after the entry is gone
}

void TqStreamCore::End(uint64_t aTicket)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = FindTicket(aTicket);
    // The entry may be gone already, as Abort and Close finish what is pending themselves.
    if (it == mPending.end())
        return;
    it->filling = false;
    FinishLocked(it, nullptr);
}

void TqStreamCore::Aborted(uint64_t aTicket)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = FindTicket(aTicket);
    if (it == mPending.end())
        return;
    ++mBlocksAborted;
    const TqResult aborted(TQ_ABORTED);
    FinishLocked(it, &aborted);
}

TqResult TqStreamCore::Abort()
{
    TqStreamBackend *backend = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mOpen)
            return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
        backend = mBackend;
    }
    // The lock is not held here because the receiver hands tickets back through Aborted, which
    // takes it.
    if (backend)
        backend->AbortAll();
    // Whatever the receiver did not hand back is aborted too.
    std::lock_guard<std::mutex> lock(mMutex);
    const TqResult aborted(TQ_ABORTED);
    // If five are pending and the receiver returns three through Aborted, this loop finishes the
    // other two and mBlocksAborted grows by 5. The buffers land in mOutput with TQ_ABORTED, behind
    // any filled ones, and still have to be retrieved.
    while (!mPending.empty())
    {
        ++mBlocksAborted;
        FinishLocked(mPending.begin(), &aborted);
    }
    return TqResult(TQ_OK);
}

TqResult TqStreamCore::Close()
{
    TqStreamBackend *backend = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mOpen)
            return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
        backend = mBackend;
    }
    // The receiver is shut down before the remaining entries are finished below, and without the
    // lock, so that it can still report while it ends.
    if (backend)
        backend->Shutdown();
    std::lock_guard<std::mutex> lock(mMutex);
    const TqResult aborted(TQ_ABORTED);
    while (!mPending.empty())
    {
        ++mBlocksAborted;
        FinishLocked(mPending.begin(), &aborted);
    }
    // mOutput is kept, and Retrieve does not test this flag, so filled and aborted buffers can be
    // collected after Close.
    mOpen = false;
    mBackend = nullptr;
    mChanged.notify_all();
    return TqResult(TQ_OK);
}

TqResult TqStreamCore::Retrieve(TqBuffer **aBuffer, TqResult *aOperationResult, uint32_t aTimeout)
{
    if (aBuffer == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No buffer slot given"));
    *aBuffer = nullptr;
    std::unique_lock<std::mutex> lock(mMutex);
    // Having no live buffer also ends the wait, since nothing could arrive any more and a wait
    // without limit would hang.
    auto ready = [&] { return !mOutput.empty() || LiveLocked() == 0; };
    if (aTimeout == 0xFFFFFFFFu)
        mChanged.wait(lock, ready);
    else if (!mChanged.wait_for(lock, std::chrono::milliseconds(aTimeout), ready))
    {
        if (aOperationResult)
            *aOperationResult = TqResult(TQ_TIMEOUT);
        return TqResult(TQ_TIMEOUT, TqString("No buffer was filled in time"));
    }
    if (mOutput.empty())
    {
        if (aOperationResult)
            *aOperationResult = TqResult(TQ_NO_MORE_ITEM);
        return TqResult(TQ_NO_MORE_ITEM, TqString("No buffer is queued"));
    }
    TqBuffer *b = mOutput.front();
    mOutput.pop_front();
    // The buffer leaves the stream's care here: the application may delete it without the core
    // being told, or queue it again.
    TqBufferTransfer::SetDeletionHook(b, nullptr, nullptr);
    *aBuffer = b;
    if (aOperationResult)
        *aOperationResult = b->GetOperationResult();
    return TqResult(TQ_OK);
}

// ---- TqStream --------------------------------------------------------------------------------

TqStream::TqStream() : mCore(new TqStreamCore) {}

TqStream::~TqStream()
{
    // The core's destructor takes its deletion hook off buffers the stream still holds, so they
    // can outlive the stream.
    delete mCore;
}

TqResult TqStream::Close() { return mCore->Close(); }
TqResult TqStream::AbortQueuedBuffers() { return mCore->Abort(); }
TqResult TqStream::QueueBuffer(TqBuffer *aBuffer) { return mCore->Queue(aBuffer); }
TqResult TqStream::RetrieveBuffer(TqBuffer **aBuffer, TqResult *aOperationResult, uint32_t aTimeout)
{
    return mCore->Retrieve(aBuffer, aOperationResult, aTimeout);
}
TqResult TqStream::RegisterEventSink(TqStreamEventSink *aEventSink)
{
    return aEventSink ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER, TqString("No sink given"));
}
TqResult TqStream::UnregisterEventSink(TqStreamEventSink *aEventSink)
{
    return aEventSink ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER, TqString("No sink given"));
}
uint32_t TqStream::GetQueuedBufferCount() const { return mCore->Count(); }
uint32_t TqStream::GetQueuedBufferMaximum() const { return mCore->Maximum(); }
uint16_t TqStream::GetChannel() { return mCore->Channel(); }
bool TqStream::IsOpen() const { return mCore->IsOpen(); }
TqGenParameterArray *TqStream::GetParameters() { return mCore->Parameters(); }

// The caller owns the returned stream and gives it back through Free. On failure the result is
// null, and aResult, if given, holds the reason.
TqStream *TqStream::CreateAndOpen(const TqDeviceInfo *aDeviceInfo, TqResult *aResult)
{
    TqResult r;
    TqStream *s = nullptr;
    if (aDeviceInfo == nullptr)
        r = TqResult(TQ_INVALID_PARAMETER, TqString("No device information given"));
    else
    {
        switch (aDeviceInfo->GetType())
        {
        case TqDeviceInfoTypeGEV: s = new TqStreamGEV; break;
        case TqDeviceInfoTypeU3V: s = new TqStreamU3V; break;
        default: r = TqResult(TQ_NOT_SUPPORTED, TqString("This kind of device has no stream")); break;
        }
        if (s)
        {
            r = s->Open(aDeviceInfo);
            if (!r.IsOK())
            {
                // A stream that failed to open is never handed out, so a returned pointer means an
                // open stream.
                delete s;
                s = nullptr;
            }
        }
    }
    if (aResult)
        *aResult = r;
    return s;
}

TqStream *TqStream::CreateAndOpen(const TqString &aInfo, TqResult *aResult)
{
    // A dotted IPv4 address names a GigE Vision device, anything else a USB3 Vision GUID.
    const std::string text = aInfo.ToUtf8();
    unsigned a, b, c, d;
    char tail;
    // The extra %c detects trailing text: four dotted numbers alone give 4, a further character
    // makes it 5, and three numbers give only 3. Just the first case is taken as an address.
    const bool ip = std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4;
    TqStream *s = ip ? static_cast<TqStream *>(new TqStreamGEV) : static_cast<TqStream *>(new TqStreamU3V);
    TqResult r = s->Open(aInfo);
    if (!r.IsOK())
    {
        delete s;
        s = nullptr;
    }
    if (aResult)
        *aResult = r;
    return s;
}

void TqStream::Free(TqStream *aStream)
{
    delete aStream;
}
