// The RTP receiver. Uncompressed video (RFC 4175): each packet carries line headers (length,
// line number, offset) and the pixels they describe, written to their place in the buffer.
// H.264 (RFC 6184): single NAL units, STAP-A aggregates and FU-A fragments, each NAL unit stored
// after a start code (the access unit's NAL units exclude it). A frame is the packets of one RTP
// timestamp; the packet with the marker bit ends it. Sequence numbers tell lost packets: a frame
// that misses some is handed back with TQ_MISSING_PACKETS.
#include "StreamRTPReceiver.h"

#include "TqPixelHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr size_t kStreamBufferSize = 1 << 20;   // TCP: room for many packets of 64 KiB at most

uint16_t Be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
}

TqStreamRTPBackend::TqStreamRTPBackend(TqStreamCore *aCore, int aFd, TqRtpTransport aTransport,
                                       const TqRtpFormat &aFormat, TqThreads::PriorityHandle aPriority)
    : mCore(aCore), mFd(aFd), mTransport(aTransport), mFormat(aFormat)
{
    mThread = TqThreads::Start("tq-rtp-rx", std::move(aPriority), [this] { Loop(); });
}

TqStreamRTPBackend::~TqStreamRTPBackend() { Shutdown(); }

void TqStreamRTPBackend::Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity)
{
    std::lock_guard<std::mutex> l(mMutex);
    mQueue.push_back({aTicket, aData, aCapacity});
}

void TqStreamRTPBackend::AbortAll()
{
    std::deque<Slot> q;
    {
        std::lock_guard<std::mutex> l(mMutex);
        q.swap(mQueue);
        mCurrentValid = false;
    }
    for (const Slot &s : q)
        mCore->Aborted(s.ticket);
}

void TqStreamRTPBackend::Shutdown()
{
    mStop = true;
    if (mThread.joinable())
        mThread.join();
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    AbortAll();
}

void TqStreamRTPBackend::Loop()
{
    std::vector<uint8_t> buffer(mTransport == TqRtpTransport::Stream ? kStreamBufferSize : 65536);
    size_t fill = 0;
    while (!mStop)
    {
        // A closed connection is not polled again: the thread only waits for the stream's close.
        pollfd p{mPeerClosed ? -1 : mFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0 || mPeerClosed)
            continue;
        if (mTransport == TqRtpTransport::Datagram)
        {
            ssize_t n = ::recv(mFd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                OnPacket(buffer.data(), size_t(n));
        }
        else if (!ReadStream(buffer, fill))
        {
            mPeerClosed = true;
            std::unique_lock<std::mutex> l(mMutex);
            if (mCurrentValid)
                FinishLocked(l, false);           // its end never comes
        }
    }
}

bool TqStreamRTPBackend::ReadStream(std::vector<uint8_t> &aBuffer, size_t &aFill)
{
    ssize_t n = ::recv(mFd, aBuffer.data() + aFill, aBuffer.size() - aFill, 0);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    aFill += size_t(n);
    // RFC 4571: each packet follows its 16-bit length. A length of 0 carries nothing.
    size_t pos = 0;
    while (aFill - pos >= 2)
    {
        size_t length = Be16(aBuffer.data() + pos);
        if (aFill - pos - 2 < length)
            break;
        if (length > 0)
            OnPacket(aBuffer.data() + pos + 2, length);
        pos += 2 + length;
    }
    if (pos > 0)
    {
        std::memmove(aBuffer.data(), aBuffer.data() + pos, aFill - pos);
        aFill -= pos;
    }
    return true;
}

uint32_t TqStreamRTPBackend::ExtendSequence(uint16_t aSequence)
{
    // Relative to the highest number seen, so that the count goes on across the 16-bit wrap;
    // the first packet starts well above 0 so that an earlier one still has a number.
    if (!mHaveSequence)
        return 0x10000u + aSequence;
    int16_t delta = int16_t(uint16_t(aSequence - uint16_t(mHighest)));
    return uint32_t(int64_t(mHighest) + delta);
}

void TqStreamRTPBackend::OnPacket(const uint8_t *p, size_t n)
{
    if (n < 12 || (p[0] >> 6) != 2)
        return;                                   // not RTP version 2
    size_t cc = p[0] & 0x0F;
    size_t header = 12 + 4 * cc;
    if (n < header)
        return;
    if (p[0] & 0x10)
    {
        if (n < header + 4)
            return;
        header += 4 + 4 * size_t(Be16(p + header + 2));
    }
    if (n < header)
        return;
    size_t end = n;
    if (p[0] & 0x20)
    {
        uint8_t pad = p[n - 1];
        if (pad > end - header)
            return;
        end -= pad;
    }
    const int payloadType = p[1] & 0x7F;
    if (payloadType >= 72 && payloadType <= 76)
        return;                                   // RTCP sharing the port (RFC 5761)
    if (mFormat.payloadType >= 0 && payloadType != mFormat.payloadType)
        return;
    const bool marker = (p[1] & 0x80) != 0;
    const uint32_t timestamp = Be32(p + 4);

    std::unique_lock<std::mutex> l(mMutex);
    const uint32_t sequence = ExtendSequence(Be16(p + 2));
    if (mCurrentValid && timestamp != mTimestamp && sequence < mFirstSequence)
    {
        ++mOutOfOrder;                            // a late packet of a frame already handed back
        return;
    }
    const bool start = !mCurrentValid || timestamp != mTimestamp;
    if (start)
    {
        if (mCurrentValid)
            FinishLocked(l, false);               // the previous frame lost its end
        while (!mQueue.empty() && !mCore->IsLive(mQueue.front().ticket))
        {
            mCore->End(mQueue.front().ticket);   // deleted by the application: let it go
            mQueue.pop_front();
        }
    }
    // Lost and reordered packets, from the sequence numbers.
    uint32_t lost = 0;
    bool late = false;
    if (mHaveSequence && sequence > mHighest + 1)
        lost = sequence - mHighest - 1;
    else if (mHaveSequence && sequence <= mHighest)
        late = true;
    mHighest = mHaveSequence ? std::max(mHighest, sequence) : sequence;
    mHaveSequence = true;
    if (start)
    {
        if (mSkipping && timestamp == mSkipTimestamp)
            return;                               // the rest of a frame that found no buffer
        mSkipping = false;
        if (mQueue.empty())
        {
            ++mCore->mBlocksDropped;
            mSkipping = true;
            mSkipTimestamp = timestamp;
            return;
        }
        mCurrent = mQueue.front();
        mQueue.pop_front();
        mCurrentValid = true;
        mTimestamp = timestamp;
        mWritten = 0;
        mOverflow = false;
        mFirstSequence = sequence;
        mLost = lost;                             // at the start of this frame (or the end of the last)
        mOutOfOrder = 0;
        mFragment = false;
        mNals.clear();
    }
    else if (late)
    {
        ++mOutOfOrder;
        if (mLost > 0)
            --mLost;                              // it fills a gap counted before
    }
    else
        mLost += lost;
    if (mFormat.payload == TqRtpPayload::Raw)
        RawPayload(p + header, end - header);
    else if (mFormat.payload == TqRtpPayload::H264)
        H264Payload(p + header, end - header);
    if (marker)
        FinishLocked(l, true);
}

void TqStreamRTPBackend::Put(uint64_t aOffset, const uint8_t *aData, size_t aLength)
{
    if (aOffset > mCurrent.capacity || aLength > mCurrent.capacity - aOffset || mCurrent.data == nullptr)
    {
        mOverflow = true;
        return;
    }
    std::memcpy(mCurrent.data + aOffset, aData, aLength);
    mWritten = std::max<uint64_t>(mWritten, aOffset + aLength);
}

void TqStreamRTPBackend::RawPayload(const uint8_t *p, size_t n)
{
    // Extended sequence number, then 6-byte line headers while the continuation bit is set.
    if (n < 2)
        return;
    size_t pos = 2;
    struct Line
    {
        uint32_t length, row, offset;
    };
    Line lines[256];
    size_t count = 0;
    for (;;)
    {
        if (pos + 6 > n || count == 256)
            return;
        lines[count++] = Line{Be16(p + pos), uint32_t(Be16(p + pos + 2) & 0x7FFF), uint32_t(Be16(p + pos + 4) & 0x7FFF)};
        const bool more = (p[pos + 4] & 0x80) != 0;
        pos += 6;
        if (!more)
            break;
    }
    const uint32_t bits = TqGetPixelBitCount(mFormat.pixel);
    const uint64_t lineBytes = (uint64_t(mFormat.width) * bits + 7) / 8;
    const uint64_t stride = lineBytes + mFormat.padding;
    for (size_t i = 0; i < count; ++i)
    {
        const Line &ln = lines[i];
        if (pos + ln.length > n)
            return;
        const uint64_t at = (uint64_t(ln.offset) * bits) / 8;
        // A segment stays on its line: one that claims more is cut at the line's end.
        if (ln.row < mFormat.height && at < lineBytes)
            Put(uint64_t(ln.row) * stride + at, p + pos, size_t(std::min<uint64_t>(ln.length, lineBytes - at)));
        pos += ln.length;
    }
}

void TqStreamRTPBackend::AddNal(const uint8_t *aHeader, size_t aHeaderLength, const uint8_t *aData, size_t aLength)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    mNals.push_back({mWritten + 4, uint32_t(aHeaderLength + aLength)});
    Put(mWritten, kStart, 4);
    if (aHeaderLength)
        Put(mWritten, aHeader, aHeaderLength);
    Put(mWritten, aData, aLength);
}

void TqStreamRTPBackend::H264Payload(const uint8_t *p, size_t n)
{
    if (n < 1)
        return;
    const uint8_t type = p[0] & 0x1F;
    if (type != 28)
        mFragment = false;
    if (type >= 1 && type <= 23)
        AddNal(nullptr, 0, p, n);
    else if (type == 24)                          // STAP-A: 16-bit size before each NAL unit
    {
        size_t pos = 1;
        while (pos + 2 <= n)
        {
            size_t size = Be16(p + pos);
            pos += 2;
            if (size > n - pos)
                break;
            if (size > 0)
                AddNal(nullptr, 0, p + pos, size);
            pos += size;
        }
    }
    else if (type == 28 && n >= 2)                // FU-A
    {
        const bool first = (p[1] & 0x80) != 0, last = (p[1] & 0x40) != 0;
        if (first)
        {
            const uint8_t nal = uint8_t((p[0] & 0xE0) | (p[1] & 0x1F));
            AddNal(&nal, 1, p + 2, n - 2);
            mFragment = !last;
        }
        else if (mFragment && !mNals.empty())
        {
            mNals.back().second += uint32_t(n - 2);
            Put(mWritten, p + 2, n - 2);
            mFragment = !last;
        }
        // A fragment whose start was lost is left out (the frame is incomplete anyway).
    }
}

void TqStreamRTPBackend::FinishLocked(std::unique_lock<std::mutex> &l, bool aComplete)
{
    Slot s = mCurrent;
    mCurrentValid = false;
    const uint64_t written = mWritten;
    const bool overflow = mOverflow;
    const uint32_t timestamp = mTimestamp;
    const uint32_t lost = mLost, outOfOrder = mOutOfOrder;
    auto nals = std::move(mNals);
    mNals.clear();
    l.unlock();
    TqBuffer *b = mCore->Begin(s.ticket);
    if (b)
    {
        TqBlockLeaderInfo leader;
        leader.mBlockID = ++mBlockId;
        leader.mTimestamp = timestamp;
        if (mFormat.payload == TqRtpPayload::Raw)
        {
            leader.mPayloadType = TqPayloadTypeImage;
            leader.mPixelType = mFormat.pixel;
            leader.mWidth = mFormat.width;
            leader.mHeight = mFormat.height;
            leader.mPaddingX = mFormat.padding;
        }
        else
        {
            leader.mPayloadType = TqPayloadTypeH264;
            leader.mPayloadSize = written;
        }
        TqResult begin = TqBufferTransfer::BeginReception(b, leader);
        if (mFormat.payload == TqRtpPayload::H264 && !overflow)
            for (const auto &nal : nals)
                TqBufferTransfer::AddNALUnit(b, nal.first, nal.second);
        TqBlockTrailerInfo trailer;
        trailer.mValid = aComplete;
        TqBlockReceptionInfo rx;
        rx.mAcquiredSize = uint32_t(std::min<uint64_t>(written, 0xFFFFFFFFu));
        rx.mReceptionTime = TqStreamNowNs();
        rx.mLostPackets = lost;
        rx.mPacketsOutOfOrder = outOfOrder;
        if (overflow || begin.GetCode() == TQ_BUFFER_TOO_SMALL)
            rx.mResult = TqResult(TQ_BUFFER_TOO_SMALL);
        else if (!aComplete || lost > 0)
            rx.mResult = TqResult(TQ_MISSING_PACKETS);
        mCore->CountBlock(rx.mResult);
        TqBufferTransfer::EndReception(b, trailer, rx);
    }
    mCore->End(s.ticket);
    l.lock();
}
