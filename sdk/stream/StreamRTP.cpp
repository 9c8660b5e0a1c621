// The RTP stream: a UDP receiver of RTP packets. Uncompressed video (RFC 4175): each packet
// carries line headers (length, line number, offset) and the pixels they describe, written to
// their place in the buffer. H.264 (RFC 6184): single NAL units and FU-A fragments, each NAL
// unit stored after a start code (the access unit's NAL units exclude it). The packet with the
// marker bit ends a frame.
#include "StreamCore.h"
#include "TqStreamRTP.h"

#include "TqPixelHelpers.h"
#include "TqThreads.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
bool ParseIp(const TqString &aText, uint32_t &aIp)
{
    in_addr a{};
    if (inet_pton(AF_INET, aText.ToUtf8().c_str(), &a) != 1)
        return false;
    aIp = ntohl(a.s_addr);
    return true;
}
std::string FormatIp(uint32_t aIp)
{
    in_addr a{};
    a.s_addr = htonl(aIp);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
enum class Payload { Undefined, Raw, H264 };
}

class TqStreamRTPBackend : public TqStreamBackend
{
public:
    struct Slot { uint64_t ticket; uint8_t *data; uint64_t capacity; };

    TqStreamRTPBackend(TqStreamCore *aCore, int aFd, Payload aPayload, uint32_t aWidth, uint32_t aHeight,
                       TqPixelType aPixel, uint16_t aPadding, TqThreads::PriorityHandle aPriority = nullptr)
        : mCore(aCore), mFd(aFd), mPayload(aPayload), mWidth(aWidth), mHeight(aHeight), mPixel(aPixel),
          mPadding(aPadding)
    {
        mThread = TqThreads::Start("tq-rtp-rx", std::move(aPriority), [this] { Loop(); });
    }
    ~TqStreamRTPBackend() override { Shutdown(); }

    void Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity) override
    {
        std::lock_guard<std::mutex> l(mMutex);
        mQueue.push_back({aTicket, aData, aCapacity});
    }
    void AbortAll() override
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
    void Shutdown() override
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
        AbortAll();
    }

private:
    void Loop()
    {
        std::vector<uint8_t> packet(65536);
        while (!mStop)
        {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(mFd, packet.data(), packet.size(), 0);
            if (n > 0)
                OnPacket(packet.data(), size_t(n));
        }
    }

    void OnPacket(const uint8_t *p, size_t n)
    {
        if (n < 12 || (p[0] >> 6) != 2)
            return;                                   // not RTP version 2
        size_t cc = p[0] & 0x0F;
        size_t header = 12 + 4 * cc;
        if (p[0] & 0x10)
        {
            if (n < header + 4)
                return;
            header += 4 + 4 * size_t((p[header + 2] << 8) | p[header + 3]);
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
        const bool marker = (p[1] & 0x80) != 0;
        const uint32_t timestamp = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
        std::unique_lock<std::mutex> l(mMutex);
        if (!mCurrentValid || timestamp != mTimestamp)
        {
            if (mCurrentValid)
                FinishLocked(l, false);               // the previous frame lost its end
            while (!mQueue.empty() && !mCore->IsLive(mQueue.front().ticket))
            {
                mCore->End(mQueue.front().ticket);   // deleted by the application: let it go
                mQueue.pop_front();
            }
            if (mQueue.empty())
            {
                ++mCore->mBlocksDropped;
                return;
            }
            mCurrent = mQueue.front();
            mQueue.pop_front();
            mCurrentValid = true;
            mTimestamp = timestamp;
            mWritten = 0;
            mOverflow = false;
            mNals.clear();
        }
        if (mPayload == Payload::Raw)
            RawPayload(p + header, end - header);
        else if (mPayload == Payload::H264)
            H264Payload(p + header, end - header);
        if (marker)
            FinishLocked(l, true);
    }

    void Put(uint64_t aOffset, const uint8_t *aData, size_t aLength)
    {
        if (aOffset > mCurrent.capacity || aLength > mCurrent.capacity - aOffset || mCurrent.data == nullptr)
        {
            mOverflow = true;
            return;
        }
        std::memcpy(mCurrent.data + aOffset, aData, aLength);
        mWritten = std::max<uint64_t>(mWritten, aOffset + aLength);
    }

    void RawPayload(const uint8_t *p, size_t n)
    {
        // Extended sequence number, then 6-byte line headers while the continuation bit is set.
        if (n < 2)
            return;
        size_t pos = 2;
        struct Line { uint32_t length, row, offset; };
        std::vector<Line> lines;
        for (;;)
        {
            if (pos + 6 > n)
                return;
            Line ln{uint32_t((p[pos] << 8) | p[pos + 1]), uint32_t(((p[pos + 2] & 0x7F) << 8) | p[pos + 3]),
                    uint32_t(((p[pos + 4] & 0x7F) << 8) | p[pos + 5])};
            const bool more = (p[pos + 4] & 0x80) != 0;
            lines.push_back(ln);
            pos += 6;
            if (!more)
                break;
        }
        const uint32_t bits = TqGetPixelBitCount(mPixel);
        const uint64_t stride = (uint64_t(mWidth) * bits + 7) / 8 + mPadding;
        for (const Line &ln : lines)
        {
            if (pos + ln.length > n)
                return;
            if (ln.row < mHeight && ln.offset < mWidth)
                Put(uint64_t(ln.row) * stride + (uint64_t(ln.offset) * bits) / 8, p + pos, ln.length);
            pos += ln.length;
        }
    }

    void H264Payload(const uint8_t *p, size_t n)
    {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (n < 1)
            return;
        const uint8_t type = p[0] & 0x1F;
        if (type >= 1 && type <= 23)
        {
            mNals.push_back({mWritten + 4, uint32_t(n)});
            Put(mWritten, kStart, 4);
            Put(mWritten, p, n);
        }
        else if (type == 28 && n >= 2)                 // FU-A
        {
            const bool start = (p[1] & 0x80) != 0;
            if (start)
            {
                const uint8_t nal = uint8_t((p[0] & 0xE0) | (p[1] & 0x1F));
                mNals.push_back({mWritten + 4, uint32_t(n - 1)});   // the header and this fragment
                Put(mWritten, kStart, 4);
                Put(mWritten, &nal, 1);
            }
            else if (!mNals.empty())
                mNals.back().second += uint32_t(n - 2);
            Put(mWritten, p + 2, n - 2);
        }
    }

    void FinishLocked(std::unique_lock<std::mutex> &l, bool aComplete)
    {
        Slot s = mCurrent;
        mCurrentValid = false;
        const uint64_t written = mWritten;
        const bool overflow = mOverflow;
        const uint32_t timestamp = mTimestamp;
        auto nals = std::move(mNals);
        mNals.clear();
        l.unlock();
        TqBuffer *b = mCore->Begin(s.ticket);
        if (b)
        {
            TqBlockLeaderInfo leader;
            leader.mBlockID = ++mBlockId;
            leader.mTimestamp = timestamp;
            if (mPayload == Payload::Raw)
            {
                leader.mPayloadType = TqPayloadTypeImage;
                leader.mPixelType = mPixel;
                leader.mWidth = mWidth;
                leader.mHeight = mHeight;
                leader.mPaddingX = mPadding;
            }
            else
            {
                leader.mPayloadType = TqPayloadTypeH264;
                leader.mPayloadSize = written;
            }
            TqResult begin = TqBufferTransfer::BeginReception(b, leader);
            if (mPayload == Payload::H264)
                for (const auto &nal : nals)
                    TqBufferTransfer::AddNALUnit(b, nal.first, nal.second);
            TqBlockTrailerInfo trailer;
            trailer.mValid = aComplete;
            TqBlockReceptionInfo rx;
            rx.mAcquiredSize = uint32_t(std::min<uint64_t>(written, 0xFFFFFFFFu));
            rx.mReceptionTime = TqStreamNowNs();
            if (overflow || begin.GetCode() == TQ_BUFFER_TOO_SMALL)
                rx.mResult = TqResult(TQ_BUFFER_TOO_SMALL);
            else if (!aComplete)
                rx.mResult = TqResult(TQ_MISSING_PACKETS);
            if (rx.mResult.IsOK())
                ++mCore->mBlocksReceived;
            else
                ++mCore->mBlocksIncomplete;
            TqBufferTransfer::EndReception(b, trailer, rx);
            mCore->End(s.ticket);
        }
        else
            mCore->End(s.ticket);
        l.lock();
    }

    TqStreamCore *mCore;
    int mFd;
    Payload mPayload;
    uint32_t mWidth, mHeight;
    TqPixelType mPixel;
    uint16_t mPadding;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::mutex mMutex;
    std::deque<Slot> mQueue;
    Slot mCurrent{};
    bool mCurrentValid = false;
    uint32_t mTimestamp = 0;
    uint64_t mWritten = 0;
    bool mOverflow = false;
    std::vector<std::pair<uint64_t, uint32_t>> mNals;
    uint64_t mBlockId = 0;
};

struct TqStreamRTPState
{
    std::mutex mutex;
    std::unique_ptr<TqStreamRTPBackend> backend;
    Payload payload = Payload::Undefined;
    uint32_t width = 0, height = 0;
    TqPixelType pixel = TqPixelUndefined;
    uint16_t padding = 0;
    TqThreads::PriorityHandle priority = TqThreads::MakePriority();   // the receiving thread's
    uint32_t localIp = 0, groupIp = 0;
    uint16_t localPort = 0;
};

TqStreamRTP::TqStreamRTP() : mState(new TqStreamRTPState) {}

TqStreamRTP::~TqStreamRTP()
{
    mCore->DetachUsers();
    if (IsOpen())
        Close();
    delete mState;
}

TqStreamType TqStreamRTP::GetType() const { return TqStreamTypeRTP; }

TqResult TqStreamRTP::Open(const TqDeviceInfo *)
{
    return TqResult(TQ_NOT_SUPPORTED, TqString("An RTP stream is not opened from a device"));
}

TqResult TqStreamRTP::Open(const TqString &)
{
    return TqResult(TQ_NOT_SUPPORTED, TqString("An RTP stream is not opened from a device"));
}

TqResult TqStreamRTP::Open(const TqSessionInfoSDP *aSession, const TqString &, uint16_t)
{
    if (aSession == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No session description given"));
    return TqResult(TQ_NOT_SUPPORTED, TqString("Session descriptions are not read by this receiver"));
}

TqResult TqStreamRTP::Open(const TqString &aLocalIpAddress, uint16_t aLocalPort)
{
    return Open(TqString(), aLocalPort, aLocalIpAddress);
}

TqResult TqStreamRTP::Open(const TqString &aMulticastAddress, uint16_t aDataPort, const TqString &aLocalIpAddress)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is already open"));
    if (mState->payload == Payload::Undefined)
        return TqResult(TQ_STATE_ERROR, TqString("Call PrepareFor or PrepareForH264 first"));
    uint32_t local = 0, group = 0;
    if (!aLocalIpAddress.ToUtf8().empty() && !ParseIp(aLocalIpAddress, local))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The local address is not a dotted IPv4 address"));
    if (!aMulticastAddress.ToUtf8().empty() && (!ParseIp(aMulticastAddress, group) || (group >> 28) != 0xE))
        return TqResult(TQ_INVALID_PARAMETER, TqString("Not a multicast group address"));
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot make a socket"));
    int one = 1;
    if (group)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aDataPort);
    a.sin_addr.s_addr = htonl(group ? group : local);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot bind the RTP socket"));
    }
    if (group)
    {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(group);
        m.imr_interface.s_addr = htonl(local);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
        {
            ::close(fd);
            return TqResult(TQ_NETWORK_ERROR, TqString("Cannot join the multicast group"));
        }
    }
    sockaddr_in me{};
    socklen_t n = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &n);
    mState->localPort = ntohs(me.sin_port);
    mState->localIp = local;
    mState->groupIp = group;
    mState->backend = std::make_unique<TqStreamRTPBackend>(mCore, fd, mState->payload, mState->width,
                                                           mState->height, mState->pixel, mState->padding,
                                                           mState->priority);
    mCore->SetOpen(mState->backend.get(), 64, 0);
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::OpenTCP(const TqString &aServerIPAddress, uint16_t)
{
    uint32_t ip = 0;
    if (!ParseIp(aServerIPAddress, ip))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The server address is not a dotted IPv4 address"));
    return TqResult(TQ_NOT_SUPPORTED, TqString("RTP over TCP is not received by this receiver"));
}

TqResult TqStreamRTP::PrepareFor(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, uint16_t aPaddingX)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    if (aWidth == 0 || aHeight == 0 || TqGetPixelBitCount(aPixelType) == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No image of this geometry or pixel type"));
    mState->payload = Payload::Raw;
    mState->width = aWidth;
    mState->height = aHeight;
    mState->pixel = aPixelType;
    mState->padding = aPaddingX;
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::PrepareForH264()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    mState->payload = Payload::H264;
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::ResetPayloadType()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    mState->payload = Payload::Undefined;
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::SetThreadPriority(uint32_t aPriority)
{
    return TqThreads::ToResult(mState->priority->Set(aPriority));
}

uint32_t TqStreamRTP::GetThreadPriority() const { return mState->priority->Get(); }
uint16_t TqStreamRTP::GetLocalPort() const { return IsOpen() ? mState->localPort : 0; }
uint16_t TqStreamRTP::GetTCPServerPort() const { return 0; }
TqString TqStreamRTP::GetLocalIPAddress() const
{
    return IsOpen() ? TqString(FormatIp(mState->localIp).c_str()) : TqString();
}
TqString TqStreamRTP::GetMulticastIPAddress() const
{
    return IsOpen() && mState->groupIp ? TqString(FormatIp(mState->groupIp).c_str()) : TqString();
}
TqString TqStreamRTP::GetTCPServerIPAddress() const { return TqString(); }
