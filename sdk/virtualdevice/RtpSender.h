// The RTP side of the software device: a stream channel's images sent as raw video (RFC 4175)
// and its H.264 payloads as RFC 6184, and the announcements of the RTP streams: SAP (RFC 2974)
// packets carrying each stream's SDP description, sent to 224.2.127.254:9875 as DEF STAN 00-82
// asks.
#pragma once

#include "TqTypes.h"
#include "gev/Socket.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo::vd {

// What the description of a stream says.
struct RtpStreamFacts
{
    bool h264 = false;
    uint32_t width = 0, height = 0;                // raw video
    TqPixelType pixel = TqPixelUndefined;
    gev::Endpoint destination;

    bool operator==(const RtpStreamFacts &o) const
    {
        return h264 == o.h264 && width == o.width && height == o.height && pixel == o.pixel &&
               destination == o.destination;
    }
    bool operator!=(const RtpStreamFacts &o) const { return !(*this == o); }
};

// Whether raw video of this geometry and pixel type can be sent: the pixel type has a sampling
// (TqSessionInfoSDP.h) and the lines and line numbers fit their 15-bit fields.
bool RtpCanSend(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixel);

// The SDP description of a stream of the device (the dynamic payload type 96, 90 kHz).
std::string DescribeRtpStream(const RtpStreamFacts &aFacts, uint32_t aDeviceIp, const std::string &aName,
                              uint32_t aSessionId, uint32_t aVersion);

class RtpSender
{
public:
    static constexpr uint8_t kPayloadType = 96;

    RtpSender();

    // A socket on the device's address; multicast leaves through that address's interface and
    // stays on the link (TTL 1).
    bool Open(uint32_t aLocalIp);
    void Close();

    // One frame, in packets (IP datagrams) of at most aPacketSize bytes; aTimeNs gives its RTP
    // timestamp. False when nothing could be sent (no destination, a format that cannot be).
    bool SendImage(const gev::Endpoint &aTo, uint32_t aPacketSize, const uint8_t *aData, uint32_t aWidth,
                   uint32_t aHeight, TqPixelType aPixel, uint16_t aPaddingX, uint64_t aTimeNs);
    // One access unit given as an H.264 byte stream (NAL units after start codes).
    bool SendH264(const gev::Endpoint &aTo, uint32_t aPacketSize, const uint8_t *aData, size_t aSize,
                  uint64_t aTimeNs);

    uint32_t Ssrc() const { return mSsrc; }

private:
    uint32_t NextTimestamp(uint64_t aTimeNs);
    size_t Budget(uint32_t aPacketSize) const;
    void Header(bool aMarker, uint32_t aTimestamp);
    bool Emit(const gev::Endpoint &aTo);

    gev::UdpSocket mSocket;
    uint32_t mSequence;                // extended (32-bit) sequence number of the next packet
    uint32_t mSsrc, mTimestampOffset;
    uint32_t mLastTimestamp = 0;
    bool mHaveTimestamp = false;
    std::vector<uint8_t> mPacket;
};

class SapAnnouncer
{
public:
    static constexpr uint32_t kGroup = 0xE0027FFE;     // 224.2.127.254
    static constexpr uint16_t kPort = 9875;
    static constexpr unsigned kIntervalMs = 1000;

    SapAnnouncer() = default;
    ~SapAnnouncer();

    // Announces from the device's address (TTL 1), every second and at once on a change.
    bool Start(uint32_t aLocalIp);
    // Withdraws every announcement (SAP deletion packets), then stops.
    void Stop();
    // The description of a channel's stream; an empty one withdraws it. Ignored when stopped.
    void Set(unsigned aChannel, const std::string &aSdp);

private:
    struct Entry
    {
        std::string sdp;
        bool fresh = true;             // not sent yet
    };
    void Loop();
    void Send(const std::string &aSdp, bool aDeletion);

    std::mutex mMutex;
    std::condition_variable mWake;
    std::map<unsigned, Entry> mEntries;
    bool mRunning = false, mQuit = false;
    uint32_t mIp = 0;
    gev::UdpSocket mSocket;
    std::thread mThread;
};

}  // namespace kelo::vd
