// RTP packets of the software device and the SAP announcements of its RTP streams.
//
// Raw video (RFC 4175): after the 12-byte RTP header, the high 16 bits of the extended sequence
// number, then one 6-byte header per line segment (length in bytes; field bit and line number;
// continuation bit and offset in pixels), then the segments' bytes. Segments hold whole pixel
// groups (the smallest run of pixels that fills whole bytes; two pixels for the 4:2:2 formats),
// a packet holds as many as fit, and the last packet of a frame has the marker bit.
// H.264 (RFC 6184, packetization mode 1): a NAL unit that fits goes in one packet, a larger one
// in FU-A fragments; the last packet of the access unit has the marker bit.
#include "RtpSender.h"

#include "TqPixelHelpers.h"
#include "TqSessionInfoSDP.h"
#include "TqThreads.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

namespace kelo::vd {

namespace {

// 20 bytes of IPv4 header without options plus 8 of UDP. Packet sizes here count whole IP
// datagrams, so this comes off before any payload is fitted.
constexpr size_t kIpUdpHeaders = 28;
constexpr size_t kRtpHeader = 12;
// The largest UDP payload over IPv4: 65535 - 28.
constexpr size_t kMaxDatagram = 65507;
constexpr size_t kMinDatagram = 576;       // what every IPv4 host takes
// Bounds the fixed array in SendImage; with very short lines a packet is closed at this count even
// when bytes are left.
constexpr size_t kMaxSegments = 64;        // line segments in one packet

// Appends big-endian and drops anything above 16 bits. Callers rely on that: Put32 passes the
// whole word for its low half.
void Put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v);
}

bool Is422(TqPixelType aPixel) { return aPixel == TqPixelYUV422_8_UYVY || aPixel == TqPixelYUV422_8; }

bool IsMulticast(uint32_t aIp) { return (aIp >> 28) == 0xE; }

uint32_t RandomWord()
{
    std::random_device r;
    return (uint32_t(r()) << 16) ^ uint32_t(r());
}

}  // namespace

// The height limit is one higher than the width limit because rows count from 0: 0x8000 lines end
// at row 0x7FFF, which still leaves the top bit of its field free.
bool RtpCanSend(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixel)
{
    TqString sampling;
    uint32_t depth = 0;
    return aWidth > 0 && aHeight > 0 && aWidth <= 0x7FFF && aHeight <= 0x8000 &&
           TqSessionInfoSDP::GetSampling(aPixel, sampling, depth);
}

// For raw video the facts should already have passed RtpCanSend, since sampling and depth are
// taken from the pixel type without another check. A new aVersion under the same aSessionId marks
// a changed description of the same session.
std::string DescribeRtpStream(const RtpStreamFacts &aFacts, uint32_t aDeviceIp, const std::string &aName,
                              uint32_t aSessionId, uint32_t aVersion)
{
    const std::string pt = std::to_string(RtpSender::kPayloadType);
    std::string sdp = "v=0\r\n";
    sdp += "o=- " + std::to_string(aSessionId) + " " + std::to_string(aVersion) + " IN IP4 " +
           gev::formatIPv4(aDeviceIp) + "\r\n";
    sdp += "s=" + (aName.empty() ? std::string("RTP stream") : aName) + "\r\n";
    // A multicast address carries its TTL, which must agree with the one set in Open; a unicast
    // address takes no suffix.
    sdp += "c=IN IP4 " + gev::formatIPv4(aFacts.destination.ip) + (IsMulticast(aFacts.destination.ip) ? "/1" : "") +
           "\r\n";
    sdp += "t=0 0\r\n";
    sdp += "m=video " + std::to_string(aFacts.destination.port) + " RTP/AVP " + pt + "\r\n";
    if (aFacts.h264)
    {
        sdp += "a=rtpmap:" + pt + " H264/90000\r\n";
        sdp += "a=fmtp:" + pt + " packetization-mode=1\r\n";
        return sdp;
    }
    TqString sampling;
    uint32_t depth = 0;
    TqSessionInfoSDP::GetSampling(aFacts.pixel, sampling, depth);
    sdp += "a=rtpmap:" + pt + " raw/90000\r\n";
    sdp += "a=fmtp:" + pt + " sampling=" + sampling.ToUtf8() + "; width=" + std::to_string(aFacts.width) +
           "; height=" + std::to_string(aFacts.height) + "; depth=" + std::to_string(depth) +
           "; colorimetry=BT601-5\r\n";
    return sdp;
}

// ---- RTP -----------------------------------------------------------------------------------------

RtpSender::RtpSender() : mSequence(RandomWord() & 0xFFFF), mSsrc(RandomWord()), mTimestampOffset(RandomWord()) {}

bool RtpSender::Open(uint32_t aLocalIp)
{
    if (!mSocket.open(aLocalIp, 0))
        return false;
    // 8 MiB, because a frame is handed to the socket as one unpaced burst of packets.
    mSocket.setSendBuffer(8 << 20);
    in_addr iface{};
    iface.s_addr = htonl(aLocalIp);
    ::setsockopt(mSocket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    int ttl = 1;
    ::setsockopt(mSocket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    return true;
}

void RtpSender::Close() { mSocket.close(); }

// Splitting the time before multiplying by 9/100000 keeps large values from overflowing 64 bits
// without losing precision. 16666667 ns gives 166 * 9 + 66667 * 9 / 100000 = 1494 + 6 = 1500
// ticks, before the random offset.
uint32_t RtpSender::NextTimestamp(uint64_t aTimeNs)
{
    // The 90 kHz clock; two frames never share a timestamp (it is what tells frames apart).
    uint32_t ts = uint32_t(aTimeNs / 100000 * 9 + aTimeNs % 100000 * 9 / 100000) + mTimestampOffset;
    // The signed difference keeps the order right across the 32-bit wrap: after 0xFFFFFFFF, a
    // value of 5 counts as 6 ticks later. An equal or earlier time is moved to one tick past the
    // last.
    if (mHaveTimestamp && int32_t(ts - mLastTimestamp) <= 0)
        ts = mLastTimestamp + 1;
    mHaveTimestamp = true;
    mLastTimestamp = ts;
    return ts;
}

size_t RtpSender::Budget(uint32_t aPacketSize) const
{
    // 1500 gives 1472 bytes for RTP header and payload; 100 is raised to 576 and gives 548; 100000
    // is cut to 65507.
    return std::min<size_t>(std::max<size_t>(aPacketSize, kMinDatagram), kMaxDatagram + kIpUdpHeaders) - kIpUdpHeaders;
}

// Starts mPacket afresh; callers append the payload and then call Emit. The sequence number is
// read but not advanced here, so SendImage can still write the high half of the same number.
void RtpSender::Header(bool aMarker, uint32_t aTimestamp)
{
    mPacket.clear();
    mPacket.push_back(0x80);                                  // version 2
    mPacket.push_back(uint8_t((aMarker ? 0x80 : 0) | kPayloadType));
    Put16(mPacket, mSequence & 0xFFFF);
    Put32(mPacket, aTimestamp);
    Put32(mPacket, mSsrc);
}

bool RtpSender::Emit(const gev::Endpoint &aTo)
{
    // Advances even when the send fails, so the receiver sees a lost packet as a gap.
    ++mSequence;
    return mSocket.sendTo(aTo, mPacket.data(), mPacket.size());
}

bool RtpSender::SendImage(const gev::Endpoint &aTo, uint32_t aPacketSize, const uint8_t *aData, uint32_t aWidth,
                          uint32_t aHeight, TqPixelType aPixel, uint16_t aPaddingX, uint64_t aTimeNs)
{
    if (!mSocket.isOpen() || aTo.port == 0 || aData == nullptr || !RtpCanSend(aWidth, aHeight, aPixel))
        return false;
    const uint32_t bits = TqGetPixelBitCount(aPixel);
    // The fewest pixels that end on a byte boundary: 12 bits give 8 / 4 = 2 pixels in 3 bytes, 10
    // bits give 4 pixels in 5 bytes. 16 bits would give 1, which 4:2:2 raises to 2 because
    // neighbouring pixels share their chroma.
    uint32_t groupPixels = 8 / std::gcd(bits, 8u);
    if (Is422(aPixel))
        groupPixels = std::lcm(groupPixels, 2u);
    const uint32_t groupBytes = groupPixels * bits / 8;
    const uint64_t lineBytes = (uint64_t(aWidth) * bits + 7) / 8;
    const uint64_t stride = lineBytes + aPaddingX;
    // Room for at least one segment of one group, so each packet moves the image forward and the
    // loop below ends.
    const size_t budget = std::max<size_t>(Budget(aPacketSize), kRtpHeader + 2 + 6 + groupBytes);
    const uint32_t timestamp = NextTimestamp(aTimeNs);

    struct Segment
    {
        uint32_t row, column, bytes;
    };
    Segment segments[kMaxSegments];
    uint32_t row = 0, column = 0;                             // column in pixels
    while (row < aHeight)
    {
        // The 2 bytes are the high half of the sequence number. First the segments are planned,
        // then written, because all their headers come before the pixel data.
        size_t count = 0, used = kRtpHeader + 2;
        while (row < aHeight && count < kMaxSegments && used + 6 + groupBytes <= budget)
        {
            const size_t room = budget - used - 6;
            const uint64_t at = uint64_t(column) * bits / 8;
            const uint64_t left = lineBytes - at;
            // The rest of a line goes whole, even if it ends in a partial group; otherwise the cut
            // falls on a group boundary. For 1920 pixels of 16-bit 4:2:2 and a budget of 1472,
            // room is 1452: the 3840-byte line is sent as 1452, 1452 and 936 bytes, and the third
            // packet goes on with 508 bytes of the next line.
            const uint64_t take = left <= room ? left : room / groupBytes * groupBytes;
            segments[count++] = Segment{row, column, uint32_t(take)};
            used += 6 + take;
            if (take == left)
            {
                ++row;
                column = 0;
            }
            else
                column += uint32_t(take / groupBytes) * groupPixels;
        }
        // The plan has already moved row past this packet's lines, so reaching aHeight means this
        // is the last one.
        Header(row >= aHeight, timestamp);
        Put16(mPacket, mSequence >> 16);
        for (size_t i = 0; i < count; ++i)
        {
            Put16(mPacket, segments[i].bytes);
            Put16(mPacket, segments[i].row);
            // The top bit says another segment header follows; the last one leaves it clear, and
            // the data starts after it.
            Put16(mPacket, (i + 1 < count ? 0x8000u : 0u) | segments[i].column);
        }
        for (size_t i = 0; i < count; ++i)
        {
            // Source lines are a stride apart, so the padding is skipped and never sent.
            const uint8_t *src = aData + segments[i].row * stride + uint64_t(segments[i].column) * bits / 8;
            mPacket.insert(mPacket.end(), src, src + segments[i].bytes);
        }
        if (!Emit(aTo))
            return false;
    }
    return true;
}

bool RtpSender::SendH264(const gev::Endpoint &aTo, uint32_t aPacketSize, const uint8_t *aData, size_t aSize,
                         uint64_t aTimeNs)
{
    if (!mSocket.isOpen() || aTo.port == 0 || aData == nullptr || aSize == 0)
        return false;
    // The NAL units between the start codes (00 00 01, or 00 00 00 01: the leading zero, like
    // trailing zero bytes, is not part of the unit). Data without a start code is one unit.
    std::vector<std::pair<const uint8_t *, size_t>> units;
    size_t begin = SIZE_MAX;
    // Ends the current unit at aEnd, trimming zeros; a unit with nothing left, as between two
    // adjacent start codes, is dropped.
    auto close = [&](size_t aEnd) {
        while (aEnd > begin && aData[aEnd - 1] == 0)
            --aEnd;
        if (begin != SIZE_MAX && aEnd > begin)
            units.emplace_back(aData + begin, aEnd - begin);
    };
    for (size_t i = 0; i + 2 < aSize; ++i)
        if (aData[i] == 0 && aData[i + 1] == 0 && aData[i + 2] == 1)
        {
            if (begin != SIZE_MAX)
                close(i);
            // Bytes before the first start code belong to no unit and are left out.
            begin = i + 3;
            i += 2;
        }
    if (begin == SIZE_MAX)
        units.emplace_back(aData, aSize);
    else
        close(aSize);
    if (units.empty())
        return false;
    // At least one byte of data after the two FU-A bytes, so fragmenting makes progress.
    const size_t budget = std::max<size_t>(Budget(aPacketSize), kRtpHeader + 3);
    const uint32_t timestamp = NextTimestamp(aTimeNs);
    for (size_t u = 0; u < units.size(); ++u)
    {
        const uint8_t *nal = units[u].first;
        const size_t size = units[u].second;
        const bool lastUnit = u + 1 == units.size();
        if (kRtpHeader + size <= budget)
        {
            Header(lastUnit, timestamp);
            mPacket.insert(mPacket.end(), nal, nal + size);
            if (!Emit(aTo))
                return false;
            continue;
        }
        // FU-A: the indicator keeps the unit's F and NRI bits, the header its type.
        const size_t chunk = budget - kRtpHeader - 2;
        // Starts at 1 because the unit's first byte travels split over the indicator and FU
        // header. With a budget of 1472 a chunk is 1458, so a 3000-byte unit goes as 1458, 1458
        // and 83 bytes.
        for (size_t pos = 1; pos < size;)
        {
            const size_t take = std::min(chunk, size - pos);
            // Never both true: a unit that gets here is too big for one packet, so it makes at
            // least two fragments.
            const bool first = pos == 1, last = pos + take == size;
            Header(lastUnit && last, timestamp);
            mPacket.push_back(uint8_t((nal[0] & 0xE0) | 28));
            // Start bit, end bit and type. A unit beginning with 0x65 has indicator 0x7C and FU
            // headers 0x85, 0x05 and 0x45 for its first, middle and last fragments.
            mPacket.push_back(uint8_t((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F)));
            mPacket.insert(mPacket.end(), nal + pos, nal + pos + take);
            if (!Emit(aTo))
                return false;
            pos += take;
        }
    }
    return true;
}

// ---- SAP -----------------------------------------------------------------------------------------

SapAnnouncer::~SapAnnouncer() { Stop(); }

bool SapAnnouncer::Start(uint32_t aLocalIp)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning)
        return true;
    if (!mSocket.open(aLocalIp, 0))
        return false;
    in_addr iface{};
    iface.s_addr = htonl(aLocalIp);
    ::setsockopt(mSocket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    int ttl = 1;
    ::setsockopt(mSocket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    mIp = aLocalIp;
    mEntries.clear();
    mQuit = false;
    mRunning = true;
    // The new thread blocks on mMutex until Start returns, so it sees the finished state.
    mThread = TqThreads::Start("tq-sap", [this] { Loop(); });
    return true;
}

void SapAnnouncer::Stop()
{
    {
        // The lock is dropped before the join, since Loop must take it again to leave its wait.
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning)
            return;
        mQuit = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
    std::lock_guard<std::mutex> lock(mMutex);
    // The thread is gone, so nothing can announce an entry again after its deletion. Fresh entries
    // were never announced and need no withdrawal.
    for (const auto &e : mEntries)
        if (!e.second.fresh)
            Send(e.second.sdp, true);
    mEntries.clear();
    mSocket.close();
    mRunning = false;
}

void SapAnnouncer::Set(unsigned aChannel, const std::string &aSdp)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // mQuit also counts as stopped, so no entry is added while Stop waits for the thread.
    if (!mRunning || mQuit)
        return;
    auto it = mEntries.find(aChannel);
    if (aSdp.empty())
    {
        if (it != mEntries.end())
        {
            if (!it->second.fresh)
                Send(it->second.sdp, true);
            mEntries.erase(it);
        }
        return;
    }
    // Setting the same text again is no change and causes no extra packet.
    if (it != mEntries.end() && it->second.sdp == aSdp)
        return;
    if (it != mEntries.end() && !it->second.fresh)
        Send(it->second.sdp, true);                           // the old description goes
    // Only marks the entry; Loop does the sending, woken by the notify.
    mEntries[aChannel] = Entry{aSdp, true};
    mWake.notify_all();
}

void SapAnnouncer::Loop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Starting at the current time makes the first pass due immediately.
    auto next = std::chrono::steady_clock::now();
    while (!mQuit)
    {
        const auto now = std::chrono::steady_clock::now();
        // A due pass sends all entries, an early wake only the fresh ones. A stream set 300 ms
        // into an interval is sent then, and again with the others when the interval ends.
        const bool due = now >= next;
        for (auto &e : mEntries)
            if (due || e.second.fresh)
            {
                Send(e.second.sdp, false);
                e.second.fresh = false;
            }
        if (due)
            next = now + std::chrono::milliseconds(kIntervalMs);
        // Releases mMutex while waiting. The predicate covers a Set or Stop that came before the
        // wait began, and ignores spurious wakes.
        mWake.wait_until(lock, next, [&] {
            return mQuit || std::any_of(mEntries.begin(), mEntries.end(), [](const auto &e) { return e.second.fresh; });
        });
    }
}

// Called with mMutex held. The hash covers the full description for deletions too, so a deletion
// carries the same identifier as the announcement it withdraws.
void SapAnnouncer::Send(const std::string &aSdp, bool aDeletion)
{
    // The message identifier hash tells one version of a description from another.
    uint32_t hash = 2166136261u;
    for (unsigned char c : aSdp)
        hash = (hash ^ c) * 16777619u;
    // 0x20 is SAP version 1 with an IPv4 source, 0x04 marks a deletion, and the zero means no
    // authentication data. Only the low 16 bits of the hash fit.
    std::vector<uint8_t> p = {uint8_t(0x20 | (aDeletion ? 0x04 : 0)), 0, uint8_t(hash >> 8), uint8_t(hash)};
    Put32(p, mIp);
    static const char kType[] = "application/sdp";
    p.insert(p.end(), kType, kType + sizeof kType);           // with its terminating zero
    // A deletion names the session by its origin line alone.
    std::string body = aSdp;
    if (aDeletion)
    {
        // The + 2 keeps the line's CRLF in the body.
        size_t o = aSdp.find("o=");
        body = o == std::string::npos ? std::string() : aSdp.substr(o, aSdp.find("\r\n", o) + 2 - o);
    }
    p.insert(p.end(), body.begin(), body.end());
    mSocket.sendTo(gev::Endpoint{kGroup, kPort}, p.data(), p.size());
}

}  // namespace kelo::vd
