// Internal: the receiver behind an open RTP stream. It reads RTP packets from a UDP socket (one
// datagram, one packet) or from a TCP connection (RFC 4571: a 16-bit length before each packet),
// and reassembles the frames into the buffers lent to the stream.
#pragma once

#include "StreamCore.h"
#include "TqThreads.h"
#include "TqTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

enum class TqRtpPayload { Undefined, Raw, H264 };

// What the receiver expects.
struct TqRtpFormat
{
    TqRtpPayload payload = TqRtpPayload::Undefined;
    uint32_t width = 0, height = 0;       // raw video
    TqPixelType pixel = TqPixelUndefined;
    uint16_t padding = 0;
    int payloadType = -1;                 // the RTP payload type taken (-1: any)
};

enum class TqRtpTransport { Datagram, Stream };

class TqStreamRTPBackend : public TqStreamBackend
{
public:
    // Takes the socket (closed at Shutdown) and starts the receiving thread, at the priority
    // the stream keeps.
    TqStreamRTPBackend(TqStreamCore *aCore, int aFd, TqRtpTransport aTransport, const TqRtpFormat &aFormat,
                       TqThreads::PriorityHandle aPriority = nullptr);
    ~TqStreamRTPBackend() override;

    void Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity) override;
    void AbortAll() override;
    void Shutdown() override;

    // A TCP sender that closed the connection: nothing more arrives.
    bool PeerClosed() const { return mPeerClosed; }

private:
    struct Slot
    {
        uint64_t ticket;
        uint8_t *data;
        uint64_t capacity;
    };

    void Loop();
    bool ReadStream(std::vector<uint8_t> &aBuffer, size_t &aFill);
    void OnPacket(const uint8_t *p, size_t n);
    uint32_t ExtendSequence(uint16_t aSequence);
    void Put(uint64_t aOffset, const uint8_t *aData, size_t aLength);
    void RawPayload(const uint8_t *p, size_t n);
    void H264Payload(const uint8_t *p, size_t n);
    void AddNal(const uint8_t *aHeader, size_t aHeaderLength, const uint8_t *aData, size_t aLength);
    void FinishLocked(std::unique_lock<std::mutex> &l, bool aComplete);

    TqStreamCore *mCore;
    int mFd;
    TqRtpTransport mTransport;
    TqRtpFormat mFormat;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mPeerClosed{false};
    std::thread mThread;

    std::mutex mMutex;
    std::deque<Slot> mQueue;
    // The frame being received.
    Slot mCurrent{};
    bool mCurrentValid = false;
    uint32_t mTimestamp = 0;
    uint64_t mWritten = 0;
    bool mOverflow = false;
    uint32_t mFirstSequence = 0;          // extended sequence number of its first packet
    uint32_t mLost = 0, mOutOfOrder = 0;
    bool mFragment = false;               // an H.264 FU-A is open
    std::vector<std::pair<uint64_t, uint32_t>> mNals;
    // Sequence numbers across frames.
    bool mHaveSequence = false;
    uint32_t mHighest = 0;                // the highest extended sequence number seen
    // A frame that found no buffer: its other packets are passed over.
    bool mSkipping = false;
    uint32_t mSkipTimestamp = 0;
    uint64_t mBlockId = 0;
};
