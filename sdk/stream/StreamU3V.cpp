// The USB3 Vision stream. USB3 Vision cameras exist here as the SDK's in-process simulated
// devices (KELO_SIM_DEVICES, see TqSystem.h); while a simulated camera's acquisition register is
// set, this stream receives its frames: images of the camera's Width, Height and PixelFormat
// holding the moving test pattern (x + y + frame + 64 * byte) & 0xFF, about 100 a second.
#include "StreamCore.h"
#include "TqStreamU3V.h"

#include "TqDeviceInfoU3V.h"
#include "TqPixelHelpers.h"
#include "TqThreads.h"
#include "system/Simulated.h"

#include <chrono>
#include <thread>

// A thread makes a frame at each tick and writes it into the oldest live buffer in the queue.
// mMutex guards mQueue and mStop; the pixels are written without it, so Submit and AbortAll do not
// wait for a frame to be filled.
class TqStreamU3VBackend : public TqStreamBackend
{
public:
    TqStreamU3VBackend(TqStreamCore *aCore, TqSystemLib::SimDevice *aDevice) : mCore(aCore), mDevice(aDevice)
    {
        // Started in the body, once all the members are constructed, because Loop uses them at
        // once.
        mThread = TqThreads::Start("tq-u3v-rx", [this] { Loop(); });
    }
    // The thread must be joined before its std::thread is destroyed, or the program terminates. A
    // second Shutdown finds nothing to join.
    ~TqStreamU3VBackend() override { Shutdown(); }

    void Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity) override
    {
        std::lock_guard<std::mutex> l(mMutex);
        mQueue.push_back({aTicket, aData, aCapacity});
        // Wakes Loop, but its wait tests mStop alone, so a new buffer is still filled at the next
        // tick and not before.
        mChanged.notify_all();
    }
    void AbortAll() override
    {
        // The queue is emptied under the lock and the core is told after it is released. A buffer
        // Loop has already taken is not in the queue, so it is completed as usual.
        std::deque<Slot> q;
        {
            std::lock_guard<std::mutex> l(mMutex);
            q.swap(mQueue);
        }
        for (const Slot &s : q)
            mCore->Aborted(s.ticket);
    }
    void Shutdown() override
    {
        {
            // Set under the lock so that Loop cannot miss the wake-up between testing mStop and
            // going to sleep.
            std::lock_guard<std::mutex> l(mMutex);
            mStop = true;
            mChanged.notify_all();
        }
        if (mThread.joinable())
            mThread.join();
        // After the join, since until then Loop could still take buffers from the queue.
        AbortAll();
    }

private:
    struct Slot { uint64_t ticket; uint8_t *data; uint64_t capacity; };

    void Loop()
    {
        using namespace TqSystemLib;
        auto next = std::chrono::steady_clock::now();
        while (true)
        {
            {
                std::unique_lock<std::mutex> l(mMutex);
                // Returns the value of mStop: true ends the thread, false means the tick has come.
                // The first tick is immediate.
                if (mChanged.wait_until(l, next, [&] { return mStop; }))
                    return;
            }
            // Counted from the last tick and not from now, so the time spent on a frame does not
            // slow the rate: if filling takes 4 ms, the next wait lasts 6. Ticks that were overrun
            // follow at once until the schedule is caught up.
            next += std::chrono::milliseconds(10);
            if (mDevice->Reg(SimMap::kAcquisition) == 0)
                continue;
            // Read anew for each frame, so a change of the registers shows in the next one.
            const uint32_t w = mDevice->Reg(SimMap::kWidth), h = mDevice->Reg(SimMap::kHeight);
            const TqPixelType pixel = TqPixelType(int32_t(mDevice->Reg(SimMap::kPixelFormat)));
            // Whole bytes per pixel, rounded up: 12 bits give (12 + 7) / 8 = 2, so such pixels are
            // written unpacked.
            const uint32_t bpp = (TqGetPixelBitCount(pixel) + 7) / 8;
            // Counted before a buffer is looked for, so a dropped frame leaves a gap in the block
            // IDs: if frame 2 finds none, the application sees 1, then 3.
            const uint64_t frame = ++mFrame;
            Slot s{};
            {
                std::lock_guard<std::mutex> l(mMutex);
                // Buffers that are no longer live are ended and passed over, so they do not cost a
                // frame while a live one waits behind them.
                while (!mQueue.empty() && !mCore->IsLive(mQueue.front().ticket))
                {
                    mCore->End(mQueue.front().ticket);
                    mQueue.pop_front();
                }
                if (mQueue.empty())
                {
                    ++mCore->mBlocksDropped;
                    continue;
                }
                s = mQueue.front();
                mQueue.pop_front();
            }
            // The buffer may have gone since IsLive was asked, as the lock was released in
            // between. The ticket is ended in that case too.
            TqBuffer *b = mCore->Begin(s.ticket);
            if (b == nullptr)
            {
                mCore->End(s.ticket);
                continue;
            }
            TqBlockLeaderInfo leader;
            leader.mBlockID = frame;
            leader.mTimestamp = TqStreamNowNs();
            leader.mPixelType = pixel;
            leader.mWidth = w;
            leader.mHeight = h;
            TqResult r = TqBufferTransfer::BeginReception(b, leader);
            // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the
            // capacity test below.
            const uint64_t size = uint64_t(w) * h * bpp;
            TqBlockReceptionInfo rx;
            // A buffer that is too small gets no pixels, but it is still handed back, with the
            // error as its result.
            if (r.GetCode() == TQ_BUFFER_TOO_SMALL || s.data == nullptr || s.capacity < size)
                rx.mResult = TqResult(TQ_BUFFER_TOO_SMALL);
            else
            {
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        for (uint32_t k = 0; k < bpp; ++k)
                            s.data[(uint64_t(y) * w + x) * bpp + k] = uint8_t(x + y + frame + 64 * k);
                rx.mAcquiredSize = uint32_t(size);
            }
            mCore->CountBlock(rx.mResult);
            rx.mReceptionTime = TqStreamNowNs();
            TqBufferTransfer::EndReception(b, TqBlockTrailerInfo(), rx);
            mCore->End(s.ticket);
        }
    }

    TqStreamCore *mCore;
    // Not owned: it comes from the registry and must outlive the thread.
    TqSystemLib::SimDevice *mDevice;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Slot> mQueue;
    bool mStop = false;
    // Touched by Loop alone, so it needs no lock.
    uint64_t mFrame = 0;
    std::thread mThread;
};

struct TqStreamU3VState
{
    std::mutex mutex;
    std::string guid;
    std::unique_ptr<TqStreamU3VBackend> backend;
};

TqStreamU3V::TqStreamU3V() : mState(new TqStreamU3VState) {}

// Closed before the state is deleted, because the core holds a raw pointer to the backend the
// state owns.
TqStreamU3V::~TqStreamU3V()
{
    mCore->DetachUsers();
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
    // The cast gives null both for a null pointer and for another kind of device, so both end as
    // TQ_NOT_FOUND.
    const auto *u3v = dynamic_cast<const TqDeviceInfoU3V *>(aDeviceInfo);
    if (u3v == nullptr)
        return TqResult(TQ_NOT_FOUND, TqString("Not the information of a USB3 Vision device"));
    return Open(u3v->GetUniqueID(), aChannel, aBuffersCapacity, aSmallImageThreshold, aMaximumNumberOfPendingURB);
}

// The last two parameters are accepted without effect. The state is changed after all checks have
// passed, so a refused open leaves the earlier GUID in place.
TqResult TqStreamU3V::Open(const TqString &aInfo, uint16_t aChannel, uint32_t aBuffersCapacity, uint32_t, uint32_t)
{
    using namespace TqSystemLib;
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_BUSY, TqString("The stream is already open"));
    SimDevice *dev = nullptr;
    const std::string text = aInfo.ToUtf8();
    if (!text.empty())
    {
        SimRegistry::Get().Current();    // makes the devices the environment asks for
        dev = SimRegistry::Get().Match(text);
        if (dev == nullptr)
            dev = SimRegistry::Get().ByUniqueID(text);
    }
    // An empty text, an unknown one and a device of another kind all end here.
    if (dev == nullptr || dev->kind != SimKind::U3V)
        return TqResult(TQ_NOT_FOUND, TqString("No USB3 Vision device with this GUID"));
    if (aChannel != 0)
        return TqResult(TQ_NOT_FOUND, TqString("The device has one stream channel, 0"));
    if (aBuffersCapacity == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("The buffer capacity must be at least 1"));
    // The text as given, which may be one that Match accepts rather than the unique ID itself.
    mState->guid = text;
    mState->backend = std::make_unique<TqStreamU3VBackend>(mCore, dev);
    mCore->SetOpen(mState->backend.get(), aBuffersCapacity, aChannel);
    return TqResult(TQ_OK);
}

// There is no test for an open stream: after a close this is still the text of the last successful
// open, and it is empty before the first.
TqString TqStreamU3V::GetGUID()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return TqString(mState->guid.c_str());
}
