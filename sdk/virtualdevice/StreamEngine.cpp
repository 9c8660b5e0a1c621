#include "StreamEngine.h"
#include "TqSinkCall.h"

#include "TqBuffer.h"
#include "TqBufferTransfer.h"
#include "TqImage.h"
#include "TqThreads.h"
#include "gev/Socket.h"

#include <cxxabi.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace kelo::vd {

namespace {

// Calls into the source: whatever it throws stays here (the forced unwind of a thread that the
// interpreter ends passes through).
template <typename T, typename F>
T Safely(T aFallback, F &&aCall)
{
    return TqCallSinkOr(aFallback, std::forward<F>(aCall));
}

template <typename F>
void Safely(F &&aCall)
{
    TqCallSink(std::forward<F>(aCall));
}

// Calls into the source through the device's hold: nothing is called once it is gone.
template <typename T, typename F>
T Call(const HoldPtr &aHold, T aFallback, F &&aCall)
{
    InCall in(aHold);
    if (!in)
        return aFallback;
    return TqCallSinkOr(aFallback, std::forward<F>(aCall));
}

template <typename F>
void Call(const HoldPtr &aHold, F &&aCall)
{
    InCall in(aHold);
    if (in)
        TqCallSink(std::forward<F>(aCall));
}

}  // namespace

StreamEngine::StreamEngine(unsigned aChannel, ITqStreamingChannelSource *aSource, HoldPtr aHold)
    : mChannel(aChannel), mSource(aSource), mHold(std::move(aHold))
{
    mSender.setChannel(uint16_t(aChannel));
    // The resend window points into the source's buffers: it empties when the source goes,
    // once resends in flight have left them.
    if (mHold)
        mHold->OnGone([this] { mSender.dropResendWindow(); });
}

StreamEngine::~StreamEngine()
{
    if (mHold)
        mHold->OnGone(nullptr);
    StopThread();
}

int StreamEngine::IndexOf(TqBuffer *aBuffer) const
{
    if (aBuffer == nullptr)
        return -1;
    auto it = std::find(mBuffers.begin(), mBuffers.end(), aBuffer);
    return it == mBuffers.end() ? -1 : int(it - mBuffers.begin());
}

void StreamEngine::AllocateBuffers()
{
    while (mBuffers.size() < kMaxBuffers)
    {
        TqBuffer *b = Call<TqBuffer *>(mHold, nullptr, [&] { return mSource->AllocBuffer(); });
        if (b == nullptr)
            break;
        // A buffer handed out twice would be queued twice: stop asking.
        if (IndexOf(b) >= 0)
            break;
        mBuffers.push_back(b);
    }
    mQueued.assign(mBuffers.size(), 0);
    ReleaseHeld();
    mWindow = unsigned(std::min<size_t>(4, mBuffers.size() / 2));
    mSender.setResendWindow(mWindow);
}

void StreamEngine::ReleaseHeld()
{
    // A held buffer goes back to the source only once the resend window no longer reads it.
    for (int index : mHeld)
        if (size_t(index) < mBuffers.size())
            mSender.release(mBuffers[size_t(index)]);
    mHeld.clear();
}

void StreamEngine::FreeBuffers()
{
    ReleaseHeld();
    std::vector<TqBuffer *> buffers;
    buffers.swap(mBuffers);
    mQueued.clear();
    for (TqBuffer *b : buffers)
        Call(mHold, [&] { mSource->FreeBuffer(b); });
}

void StreamEngine::StartThread(std::function<uint64_t()> aClock, std::function<bool()> aTimestamping)
{
    mClock = std::move(aClock);
    mTimestamping = std::move(aTimestamping);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = false;
    }
    mThread = TqThreads::Start("tq-gvsp-send", [this] { Run(); });
}

void StreamEngine::StopThread()
{
    StopAcquisition();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
    }
    mCv.notify_all();
    if (mThread.joinable())
    {
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
}

void StreamEngine::StartAcquisition()
{
    // No lock of ours is held while the source is called.
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mAcquiring || mStarting)
            return;
        // A previous acquisition (a single frame ends one by itself) finishes draining first,
        // so that its drain cannot take the new acquisition's frames.
        if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
            mCv.wait_for(lock, std::chrono::seconds(5), [&] { return mDrained || mQuit; });
        mStarting = true;
    }
    Call(mHold, [&] { mSource->OnStreamingStart(); });
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStarting = false;
        mDrained = false;
        mStopping = false;
        mAcquiring = true;
    }
    mCv.notify_all();
}

void StreamEngine::StopAcquisition()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mAcquiring)
            return;
        mAcquiring = false;
        mStopping = true;
    }
    mCv.notify_all();
    Call(mHold, [&] { mSource->OnStreamingStop(); });
    // From this thread, not the streaming one, which may be waiting inside RetrieveBuffer.
    Call(mHold, [&] { mSource->AbortQueuedBuffers(); });
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mCv.wait_for(lock, std::chrono::seconds(5), [&] { return mDrained || mQuit; });
    }
}

void StreamEngine::SetDestination(uint32_t aIp, uint16_t aPort)
{
    std::string ip = gev::formatIPv4(aIp);
    if (aPort == 0)
    {
        Close();
        return;
    }
    mOpen = true;
    Call(mHold, [&] { mSource->OnOpen(TqString(ip.c_str()), aPort); });
    Announce(nullptr);
}

void StreamEngine::Close()
{
    if (!mOpen.exchange(false))
        return;
    Call(mHold, [&] { mSource->OnClose(); });
    Announce(nullptr);
}

void StreamEngine::Run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            // A stop that came before this thread saw its acquisition start still waits for
            // a drain: it runs at once, with nothing queued.
            mCv.wait(lock, [&] { return mQuit || mAcquiring || mStopping; });
            if (mQuit && !mAcquiring)
                return;
        }
        Acquire();
        Drain();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDrained = true;
            mStopping = false;
        }
        mCv.notify_all();
    }
}

void StreamEngine::Acquire()
{
    unsigned idle = 0;
    ReleaseHeld();
    while (mAcquiring)
    {
        // One cycle (queue, retrieve, send the buffer) is one call in flight: a source that
        // stops receiving waits until its buffer is no longer read. Once it is gone, the
        // acquisition ends from the device's side.
        InCall cycle(mHold);
        if (!cycle)
        {
            mAcquiring = false;
            break;
        }
        for (size_t i = 0; i < mBuffers.size() && mAcquiring; ++i)
        {
            if (mQueued[i] || std::find(mHeld.begin(), mHeld.end(), int(i)) != mHeld.end())
                continue;
            if (!Call(mHold, false, [&] { return mSource->PreQueueBufferProc(); }))
                break;
            TqResult r = Call(mHold, TqResult(TQ_GENERIC_ERROR), [&] { return mSource->QueueBuffer(mBuffers[i]); });
            if (!r.IsOK())
                break;
            mQueued[i] = 1;
        }
        mSlot = nullptr;
        TqResult r = Call(mHold, TqResult(TQ_GENERIC_ERROR), [&] { return mSource->RetrieveBuffer(&mSlot); });
        int index = IndexOf(mSlot);
        if (index >= 0)
            mQueued[index] = 0;
        if (r.IsOK() && index >= 0)
        {
            idle = 0;
            if (!mAcquiring)
                break;
            // A source that hands back a buffer still held: its earlier block leaves the window
            // before the buffer is sent again.
            auto held = std::find(mHeld.begin(), mHeld.end(), index);
            if (held != mHeld.end())
            {
                mSender.release(mSlot);
                mHeld.erase(held);
            }
            bool referenced = false;
            Send(mSlot, referenced);
            if (referenced)
            {
                mHeld.push_back(index);
                while (mHeld.size() > mWindow)
                {
                    mSender.release(mBuffers[size_t(mHeld.front())]);
                    mHeld.pop_front();
                }
            }
            Call(mHold, [&] { mSource->PostRetrieveBufferProc(); });
            if (mSingleFrame)
            {
                // A single frame ends the acquisition from the device's side.
                mAcquiring = false;
                Call(mHold, [&] { mSource->OnStreamingStop(); });
                Call(mHold, [&] { mSource->AbortQueuedBuffers(); });
            }
        }
        else if (index < 0)
        {
            // Nothing came back: do not spin on a source that answers at once.
            if (++idle > 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void StreamEngine::Drain()
{
    // Every queued buffer comes back before the next acquisition; bounded in count and time,
    // so that a source that never returns its buffers cannot hold the device.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t attempts = 0;
    while (!(mHold && mHold->Gone()) && std::count(mQueued.begin(), mQueued.end(), 1) > 0 && attempts < 4 * mBuffers.size() + 16 &&
           std::chrono::steady_clock::now() < deadline)
    {
        ++attempts;
        mSlot = nullptr;
        Call(mHold, TqResult(TQ_GENERIC_ERROR), [&] { return mSource->RetrieveBuffer(&mSlot); });
        int index = IndexOf(mSlot);
        if (index >= 0)
            mQueued[index] = 0;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fill(mQueued.begin(), mQueued.end(), 0);
    ReleaseHeld();
}

bool StreamEngine::Send(TqBuffer *aBuffer, bool &aReferenced)
{
    aReferenced = false;
    if (mTimestamping && mTimestamping() && mClock)
        Safely([&] { aBuffer->SetTimestamp(mClock()); });
    if (mRtpOn)
        return SendRtp(aBuffer);

    gev::SendBlock block;
    block.blockId = 0;   // the sender numbers the blocks (16-bit ids wrap to 1)
    uint64_t timestamp = Safely<uint64_t>(0, [&] { return aBuffer->GetTimestamp(); });
    block.leader.timestamp = timestamp;
    bool chunks = Safely(false, [&] { return aBuffer->HasChunks(); });

    const uint8_t *data = nullptr;
    size_t size = 0;
    if (aBuffer->GetPayloadType() == TqPayloadTypeImage)
    {
        TqImage *image = aBuffer->GetImage();
        if (image == nullptr)
            return false;
        block.leader.payloadType = gev::kPayloadImage;
        block.leader.pixelFormat = uint32_t(image->GetPixelType());
        block.leader.sizeX = image->GetWidth();
        block.leader.sizeY = image->GetHeight();
        block.leader.offsetX = image->GetOffsetX();
        block.leader.offsetY = image->GetOffsetY();
        block.leader.paddingX = image->GetPaddingX();
        block.leader.paddingY = image->GetPaddingY();
        data = image->GetDataPointer();
        size = image->GetImageSize();
        block.trailer.payloadType = gev::kPayloadImage;
        block.trailer.sizeY = image->GetHeight();
    }
    else
    {
        block.leader.payloadType = gev::kPayloadRaw;
        data = aBuffer->GetDataPointer();
        size = aBuffer->GetPayloadSize() ? aBuffer->GetPayloadSize() : aBuffer->GetSize();
        block.leader.payloadSize = size;
        block.trailer.payloadType = gev::kPayloadRaw;
    }
    if (data == nullptr)
        size = 0;

    if (chunks)
    {
        // The buffer's own layout: the main data, its chunk tag (id and length, big-endian), then
        // each chunk followed by its tag, so that a receiver reading backwards from the end of
        // the payload finds every chunk and ends on the main data's tag.
        TqBlockSendLayout layout;
        if (!TqBufferTransfer::DescribeForSending(aBuffer, layout).IsOK())
            return false;
        mScratch.clear();
        mScratch.reserve(layout.mPayloadLength);
        for (const TqPayloadSpan &span : layout.mSpans)
            mScratch.insert(mScratch.end(), span.mData, span.mData + span.mLength);
        block.leader.payloadType |= gev::kPayloadChunksAppended;
        block.trailer.payloadType = block.leader.payloadType;
        block.trailer.chunkLayoutId = aBuffer->GetChunkLayoutID();
        block.trailer.chunkLength = uint32_t(mScratch.size() > size ? mScratch.size() - size : 0);
        data = mScratch.data();
        size = mScratch.size();
    }
    block.data = data;
    block.size = size;
    if (!chunks && mWindow > 0)
    {
        // The buffer itself backs the resend window: it is held back from the source until the
        // window lets go of it (ReleaseHeld).
        block.lender = aBuffer;
        aReferenced = true;
    }
    uint64_t blockId = 0;
    bool ok = mSender.sendBlock(block, &blockId);
    Safely([&] { aBuffer->SetBlockID(blockId); });
    if (ok)
        ++mFramesSent;
    return ok;
}

}  // namespace kelo::vd
