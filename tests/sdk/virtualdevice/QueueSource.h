// A channel source for the software device tests: it keeps the buffers queued to it and hands
// them back filled with the default pattern, counting the calls the device makes.
#pragma once

#include "TqBuffer.h"
#include "TqStreamingChannelSourceDefault.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// A source with a queue: buffers are filled with the default pattern when retrieved.
class QueueSource : public TqStreamingChannelSourceDefault
{
public:
    // The last argument of the base class is the number of buffers, which the device tests expect
    // to find in allocs after one start. The default image is 64 x 8 bytes, 512 in all.
    QueueSource(uint32_t aWidth = 64, uint32_t aHeight = 8, TqPixelType aPixel = TqPixelMono8)
        : TqStreamingChannelSourceDefault(aWidth, aHeight, aPixel, 6)
    {
    }

    // Guards queue, abort, frame and openedIp. The counters are atomic, so tests can poll them
    // without it.
    std::mutex m;
    std::condition_variable cv;
    std::deque<TqBuffer *> queue;
    bool abort = false;
    uint64_t frame = 0;
    std::atomic<int> allocs{0}, frees{0}, opens{0}, closes{0}, starts{0}, stops{0}, aborts{0};
    std::string openedIp;                 // written before opens is counted
    std::atomic<uint16_t> openedPort{0};

    TqBuffer *AllocBuffer() override
    {
        TqBuffer *b = TqStreamingChannelSourceDefault::AllocBuffer();
        // A failed allocation is not counted, so allocs and frees can be compared once the device
        // has stopped.
        if (b)
            ++allocs;
        return b;
    }
    void FreeBuffer(TqBuffer *b) override { ++frees; TqStreamingChannelSourceDefault::FreeBuffer(b); }
    void OnOpen(const TqString &ip, uint16_t port) override
    {
        {
            std::lock_guard<std::mutex> l(m);
            openedIp = ip.ToUtf8();
        }
        openedPort = port;
        // Counted last: a test that sees opens rise finds the address and port already written.
        ++opens;
    }
    void OnClose() override { ++closes; }
    void OnStreamingStart() override
    {
        TqStreamingChannelSourceDefault::OnStreamingStart();
        std::lock_guard<std::mutex> l(m);
        // Without this a second start would still hand back every buffer as aborted.
        abort = false;
        ++starts;
    }
    void OnStreamingStop() override { TqStreamingChannelSourceDefault::OnStreamingStop(); ++stops; }
    TqResult QueueBuffer(TqBuffer *b) override
    {
        std::lock_guard<std::mutex> l(m);
        queue.push_back(b);
        cv.notify_all();
        return TqResult(TQ_OK);
    }
    void AbortQueuedBuffers() override
    {
        std::lock_guard<std::mutex> l(m);
        // The buffers stay in the queue. RetrieveBuffer returns them one per call with TQ_ABORTED
        // until the queue is empty.
        abort = true;
        ++aborts;
        cv.notify_all();
    }
    TqResult RetrieveBuffer(TqBuffer **out) override
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::milliseconds(20), [&] { return !queue.empty() || abort; });
        // Emptiness is tested before abort, so an aborted queue is still drained.
        if (queue.empty())
            return TqResult(TQ_TIMEOUT);
        TqBuffer *b = queue.front();
        queue.pop_front();
        *out = b;
        if (abort)
            return TqResult(TQ_ABORTED);
        uint64_t f = frame++;
        // Released before the delay, so that queueing and aborting are not held up. The delay
        // limits the source to about 500 frames a second.
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return FillTestPattern(b, f);
    }
};
