// Session descriptions of RTP streams, and the RTP stream opened from one: parsed here, or heard
// announced (SAP) by the system's session discovery. Runs inside a private network namespace.
#include "ITqH264AccessUnit.h"
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqPixelHelpers.h"
#include "TqSessionInfoSDP.h"
#include "TqStreamRTP.h"
#include "TqSystem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
const char *kRawMulticast = "v=0\r\n"
                            "o=- 1 1 IN IP4 127.0.0.1\r\n"
                            "s=Camera one\r\n"
                            "c=IN IP4 127.0.0.9\r\n"
                            "t=0 0\r\n"
                            "m=audio 5000 RTP/AVP 0\r\n"
                            "c=IN IP4 127.0.0.8\r\n"
                            "m=video 41000 RTP/AVP 97 98\r\n"
                            "c=IN IP4 239.255.42.1/1\r\n"
                            "a=rtpmap:98 H264/90000\r\n"
                            "a=rtpmap:97 raw/90000\r\n"
                            "a=fmtp:97 sampling=RGB; width=16; height=4; depth=8; colorimetry=BT601-5\r\n"
                            "m=video 42000 RTP/AVP 96\r\n";

// One input with the values the getters must give afterwards. Rows with valid false expect empty
// strings, zeros and TqPixelUndefined, so a refused description leaves no half-parsed values
// behind.
struct Parsed
{
    const char *sdp;
    bool valid;
    const char *address;
    uint16_t port;
    int payloadType;
    const char *encoding;
    TqPixelType pixel;
};

// Each row goes through a fresh TqSessionInfoSDP, so no row can pass on values left by the one
// before. The refused rows are a zero port, a missing address, an IPv6 address, a description
// without video, and an empty text.
TEST(SessionInfoSDP, ReadsTheFirstVideoStream)
{
    const Parsed cases[] = {
        {kRawMulticast, true, "239.255.42.1", 41000, 97, "raw", TqPixelRGB8},
        // Session-level address; no format attributes.
        {"v=0\ns=x\nc=IN IP4 127.0.0.5\nm=video 6000 RTP/AVP 96\na=rtpmap:96 H264/90000\n", true, "127.0.0.5", 6000,
         96, "H264", TqPixelUndefined},
        // Formats without a sampling of RFC 4175 go by their name.
        {"v=0\nc=IN IP4 127.0.0.5\nm=video 6000 RTP/AVP 96\na=rtpmap:96 raw/90000\n"
         "a=fmtp:96 sampling=BayerRG8;width=8;height=2;depth=8\n",
         true, "127.0.0.5", 6000, 96, "raw", TqPixelBayerRG8},
        {"v=0\nc=IN IP4 127.0.0.5\nm=video 6000 RTP/AVP 96\na=rtpmap:96 raw/90000\n"
         "a=fmtp:96 sampling=YCbCr-4:2:0; width=8; height=2; depth=8\n",
         true, "127.0.0.5", 6000, 96, "raw", TqPixelUndefined},
        {"v=0\nc=IN IP4 127.0.0.5\nm=video 0 RTP/AVP 96\n", false, "", 0, 0, "", TqPixelUndefined},
        {"v=0\nm=video 6000 RTP/AVP 96\n", false, "", 0, 0, "", TqPixelUndefined},
        {"v=0\nc=IN IP6 ::1\nm=video 6000 RTP/AVP 96\n", false, "", 0, 0, "", TqPixelUndefined},
        {"v=0\nc=IN IP4 127.0.0.5\nm=audio 6000 RTP/AVP 0\n", false, "", 0, 0, "", TqPixelUndefined},
        {"", false, "", 0, 0, "", TqPixelUndefined},
    };
    for (const Parsed &c : cases)
    {
        TqSessionInfoSDP s;
        EXPECT_EQ(s.Parse(TqString(c.sdp)).IsOK(), c.valid) << c.sdp;
        // The state kept in the object has to agree with the result that Parse returned.
        EXPECT_EQ(s.IsValid(), c.valid);
        EXPECT_EQ(s.GetAddress().ToUtf8(), c.address) << c.sdp;
        EXPECT_EQ(s.GetPort(), c.port) << c.sdp;
        EXPECT_EQ(s.GetPayloadType(), c.payloadType) << c.sdp;
        EXPECT_EQ(s.GetEncodingName().ToUtf8(), c.encoding) << c.sdp;
        EXPECT_EQ(s.GetPixelType(), c.pixel) << c.sdp;
    }
    // The getters that the table has no column for are checked on the full description.
    TqSessionInfoSDP s;
    ASSERT_TRUE(s.Parse(TqString(kRawMulticast)).IsOK());
    EXPECT_EQ(s.GetName().ToUtf8(), "Camera one");
    EXPECT_TRUE(s.IsMulticast());
    EXPECT_EQ(s.GetClockRate(), 90000u);
    EXPECT_EQ(s.GetWidth(), 16u);
    EXPECT_EQ(s.GetHeight(), 4u);
    // The copy must carry the source text unchanged, CRLF line ends included, and not a text
    // rebuilt from the parsed values.
    TqSessionInfoSDP copy(s);
    EXPECT_EQ(copy.GetSDP().ToUtf8(), kRawMulticast);
}

// GetSampling and GetPixelType have to be inverses: a pixel type turned into a sampling name and
// depth must come back as itself. Two types that shared one name and depth would fail here, since
// the way back can yield just one of them.
TEST(SessionInfoSDP, SamplingAndPixelTypeRoundTrip)
{
    // The list is expanded from the enumeration's own macro, so a pixel type added there is tested
    // without a change here.
    const TqPixelType all[] = {
#define PIXEL_(name, value) name,
        TQ_ENUM_TqPixelType(PIXEL_)
#undef PIXEL_
    };
    for (TqPixelType p : all)
    {
        TqString sampling;
        uint32_t depth = 0;
        // A type without a sampling is tolerated for TqPixelUndefined alone; any other type that
        // GetSampling refuses fails the test.
        if (!TqSessionInfoSDP::GetSampling(p, sampling, depth))
        {
            EXPECT_EQ(p, TqPixelUndefined);
            continue;
        }
        EXPECT_EQ(TqSessionInfoSDP::GetPixelType(sampling, depth), p) << sampling.ToUtf8();
    }
    TqString sampling;
    uint32_t depth = 0;
    // The loop would also accept a wrong name used in both directions, so one mapping is pinned to
    // its literal value.
    ASSERT_TRUE(TqSessionInfoSDP::GetSampling(TqPixelYUV422_8_UYVY, sampling, depth));
    EXPECT_EQ(sampling.ToUtf8(), "YCbCr-4:2:2");
    EXPECT_EQ(depth, 8u);
    // The name alone does not decide the type: RGB at a depth of 16 has no pixel type here, while
    // depth 8 gives TqPixelRGB8.
    EXPECT_EQ(TqSessionInfoSDP::GetPixelType(TqString("RGB"), 16), TqPixelUndefined);
}

// Sends RFC 4175 packets of a 16x4 RGB frame, one line each.
struct Sender
{
    // The socket belongs to the struct and is closed with it. It is never bound, so the system
    // picks the source port at the first send.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~Sender() { ::close(fd); }

    // Sends four packets with consecutive sequence numbers from aFirstSequence on. aFill sets the
    // pixel values and also the timestamp, so frames sent with different fills have different
    // timestamps. aTo and aPort are in host byte order.
    void Frame(uint32_t aTo, uint16_t aPort, uint8_t aPayloadType, uint16_t aFirstSequence, uint8_t aFill)
    {
        in_addr iface{};
        // 127.0.0.1. Multicast has to leave through the loopback, where the stream joins the
        // group; for a unicast target the option changes nothing.
        iface.s_addr = htonl(0x7F000001);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(aPort);
        to.sin_addr.s_addr = htonl(aTo);
        for (uint16_t row = 0; row < 4; ++row)
        {
            // The cast keeps the sum within 16 bits, so the numbering wraps from 65535 to 0 as RTP
            // sequence numbers do.
            uint16_t seq = uint16_t(aFirstSequence + row);
            // Twelve bytes of RTP header, then eight of payload header. The top bit of the second
            // byte is the marker, set on row 3 to end the frame. The timestamp is 0x1000 + aFill,
            // so a fill of 20 gives 4116. After the source identifier 9 come the extended sequence
            // (0), the line length 48, the line number and the pixel offset 0.
            std::vector<uint8_t> p = {0x80, uint8_t((row == 3 ? 0x80 : 0) | aPayloadType), uint8_t(seq >> 8),
                                      uint8_t(seq), 0, 0, 0x10, aFill, 0, 0, 0, 9, 0, 0, 0, 48, 0, uint8_t(row), 0, 0};
            // 16 pixels of 3 bytes make the 48 announced above. Row 0 holds aFill itself, which is
            // the byte Receive hands back; the other rows hold aFill + row.
            p.insert(p.end(), 48, uint8_t(aFill + row));
            ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
    }
};

// Folds two results into one: the call can fail, for instance by running into the timeout, and a
// retrieved buffer has its own result in op. aFirst is written just when both are good and the
// buffer holds an image; otherwise the caller's value stays.
TqResult Receive(TqStreamRTP &aStream, TqBuffer &aBuffer, uint8_t &aFirst)
{
    TqBuffer *got = nullptr;
    TqResult op;
    TqResult r = aStream.RetrieveBuffer(&got, &op, 3000);
    if (!r.IsOK())
        return r;
    // The stream must return the very buffer that was queued, not one of its own.
    EXPECT_EQ(got, &aBuffer);
    if (op.IsOK() && got->GetImage())
        aFirst = got->GetImage()->GetDataPointer()[0];
    return op;
}

// One stream object goes through the whole test: three refused opens, then a multicast and a
// unicast session. A refused Open must therefore leave the stream usable, and Close must allow
// another Open.
TEST(RtpStream, OpensFromASessionDescription)
{
    TqStreamRTP s;
    EXPECT_EQ(s.Open(static_cast<const TqSessionInfoSDP *>(nullptr), TqString()).GetCode(),
              uint32_t(TQ_INVALID_PARAMETER));
    // Never parsed, so it is not valid; it is refused with the same code as a null pointer.
    TqSessionInfoSDP empty;
    EXPECT_EQ(s.Open(&empty, TqString()).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // This description parses well, but the stream has no support for its encoding, hence a code
    // that differs from the one for an invalid session.
    TqSessionInfoSDP other;
    ASSERT_TRUE(other.Parse(TqString("v=0\nc=IN IP4 127.0.0.1\nm=video 6000 RTP/AVP 96\na=rtpmap:96 JPEG/90000\n")).IsOK());
    EXPECT_EQ(s.Open(&other, TqString()).GetCode(), uint32_t(TQ_NOT_SUPPORTED));

    // Multicast, joined on the loopback; only the session's payload type is taken.
    TqSessionInfoSDP session;
    ASSERT_TRUE(session.Parse(TqString(kRawMulticast)).IsOK());
    TqResult open = s.Open(&session, TqString("127.0.0.1"));
    // A network error is taken as a missing multicast route and skips the test. Every other
    // failure is a real one and is caught by the assertion after it.
    if (open.GetCode() == TQ_NETWORK_ERROR)
        GTEST_SKIP() << "no multicast on this loopback";
    ASSERT_TRUE(open.IsOK()) << open.GetDescription().ToUtf8();
    EXPECT_EQ(s.GetMulticastIPAddress().ToUtf8(), "239.255.42.1");
    EXPECT_EQ(s.GetLocalPort(), 41000);
    TqBuffer b;
    // 192 bytes, exactly one RGB frame of 16 by 4 pixels. It is queued before the first packet is
    // sent so that the frame finds a buffer waiting.
    b.Alloc(16 * 4 * 3);
    s.QueueBuffer(&b);
    Sender tx;
    // 0xEFFF2A01 is 239.255.42.1. If this frame were not passed over, it would fill the one queued
    // buffer and the first byte would be 10 instead of 20.
    tx.Frame(0xEFFF2A01, 41000, 96, 1, 10);     // another payload type: passed over
    tx.Frame(0xEFFF2A01, 41000, 97, 5, 20);
    uint8_t first = 0;
    ASSERT_TRUE(Receive(s, b, first).IsOK());
    EXPECT_EQ(first, 20);
    EXPECT_EQ(b.GetImage()->GetPixelType(), TqPixelRGB8);
    EXPECT_EQ(b.GetImage()->GetWidth(), 16u);
    // Needed before the next Open on the same object. The buffer has already been retrieved, so it
    // can be queued again.
    s.Close();

    // Unicast, on another local port than the session's.
    TqSessionInfoSDP unicast;
    ASSERT_TRUE(unicast.Parse(TqString("v=0\nc=IN IP4 127.0.0.1\nm=video 41002 RTP/AVP 96\na=rtpmap:96 raw/90000\n"
                                       "a=fmtp:96 sampling=RGB; width=16; height=4; depth=8\n"))
                    .IsOK());
    // The third argument takes the place of the session's port 41002. The packets below go to
    // 41004, so a stream listening on the session's port would receive nothing.
    ASSERT_TRUE(s.Open(&unicast, TqString(), 41004).IsOK());
    EXPECT_EQ(s.GetLocalPort(), 41004);
    s.QueueBuffer(&b);
    tx.Frame(0x7F000001, 41004, 96, 100, 30);
    ASSERT_TRUE(Receive(s, b, first).IsOK());
    EXPECT_EQ(first, 30);
}

// Packets are written by hand here to control order and gaps. A frame counts as complete by its
// sequence numbers, not by order of arrival, and a gap is reported in the buffer's result while
// the retrieval itself succeeds.
TEST(RtpStream, LostPacketsMakeAFrameIncomplete)
{
    TqStreamRTP s;
    // Without a session description the stream has to be told the size and pixel type of the
    // frames.
    ASSERT_TRUE(s.PrepareFor(16, 4, TqPixelRGB8).IsOK());
    // Port 0 lets the system choose a free port, which is read back through GetLocalPort for the
    // sender.
    ASSERT_TRUE(s.Open(TqString("127.0.0.1"), uint16_t(0)).IsOK());
    TqBuffer a, b;
    a.Alloc(192);
    b.Alloc(192);
    s.QueueBuffer(&a);
    s.QueueBuffer(&b);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.GetLocalPort());
    to.sin_addr.s_addr = htonl(0x7F000001);
    // Sends one row under the given sequence number. ts is the low byte of the timestamp and ties
    // rows to a frame; row 3 carries the marker bit.
    auto line = [&](uint16_t seq, uint8_t ts, uint16_t row) {
        std::vector<uint8_t> p = {0x80, uint8_t((row == 3 ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, ts,
                                  0, 0, 0, 9, 0, 0, 0, 48, 0, uint8_t(row), 0, 0};
        p.insert(p.end(), 48, uint8_t(row));
        ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    // Frame 1 across the sequence wrap, its second line late: complete.
    line(65535, 1, 0), line(1, 1, 2), line(0, 1, 1), line(2, 1, 3);
    // Frame 2 loses its third line.
    line(3, 2, 0), line(4, 2, 1), line(6, 2, 3);
    // Frame 1 holds the numbers 65535, 0, 1 and 2 for rows 0 to 3, sent as 65535, 1, 0, 2. Frame 2
    // holds 3, 4 and 6, so number 5 and with it row 2 is missing although the marker packet
    // arrives.
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(s.RetrieveBuffer(&got, &op, 3000).IsOK());
    EXPECT_TRUE(op.IsOK()) << op.GetCodeString().ToUtf8();
    ASSERT_TRUE(s.RetrieveBuffer(&got, &op, 3000).IsOK());
    EXPECT_EQ(op.GetCode(), uint32_t(TQ_MISSING_PACKETS));
    ::close(fd);
}

// A SAP announcement (RFC 2974) of an SDP description.
std::vector<uint8_t> Sap(const std::string &aSdp)
{
    // The first byte is SAP version 1 with its flags clear, followed by an authentication length
    // of 0, the message hash 0x1234 and the originating address 127.0.0.1.
    std::vector<uint8_t> p = {0x20, 0, 0x12, 0x34, 127, 0, 0, 1};
    const std::string type = "application/sdp";
    p.insert(p.end(), type.begin(), type.end());
    // The zero byte ends the payload type; without it the description would be read as part of the
    // type.
    p.push_back(0);
    p.insert(p.end(), aSdp.begin(), aSdp.end());
    return p;
}

TEST(RtpStream, OpensFromASessionFoundByDiscovery)
{
    const std::string sdp = "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=Announced\r\nc=IN IP4 239.255.42.2/1\r\nt=0 0\r\n"
                            "m=video 41010 RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n"
                            "a=fmtp:96 sampling=RGB; width=16; height=4; depth=8\r\n";
    // Shared between the two threads, hence atomic.
    std::atomic<bool> done{false};
    // The announcement is repeated because discovery hears nothing that was sent before it started
    // to listen.
    std::thread announcer([&] {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        in_addr iface{};
        iface.s_addr = htonl(0x7F000001);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9875);
        to.sin_addr.s_addr = htonl(0xE0027FFE);
        std::vector<uint8_t> p = Sap(sdp);
        while (!done)
        {
            ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            // With a detection time of 400 ms this leaves room for about eight announcements, so a
            // single lost one does not matter.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
    });
    TqSystem system;
    system.SetDetectionTimeout(400);
    uint32_t found = system.DiscoverSessions();
    // The flag has to be set before the join, or the announcer would loop forever. Both come
    // before the skip below, since destroying a thread that is still joinable ends the process.
    done = true;
    announcer.join();
    if (found == 0)
        GTEST_SKIP() << "no multicast on this loopback";
    // Other tests of the namespace may announce sessions of their own meanwhile.
    TqSessionInfoSDP session;
    uint32_t index = 0;
    // An entry that cannot be read and one with another name are both stepped over. If nothing
    // matches, index ends at found and the assertion below fails.
    while (index < found && (!system.GetSessionInfoSDP(index, session).IsOK() || session.GetName().ToUtf8() != "Announced"))
        ++index;
    ASSERT_LT(index, found);
    // The valid indexes end at found - 1.
    EXPECT_EQ(system.GetSessionInfoSDP(found, session).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // Read again, because the refused call above was given the same object.
    ASSERT_TRUE(system.GetSessionInfoSDP(index, session).IsOK());
    EXPECT_EQ(session.GetLocalAddress().ToUtf8(), "127.0.0.1");

    TqStreamRTP s;
    // No interface is named here; the description came from discovery and carries a local address
    // of its own.
    ASSERT_TRUE(s.Open(&session, TqString()).IsOK());
    TqBuffer b;
    b.Alloc(192);
    s.QueueBuffer(&b);
    Sender tx;
    tx.Frame(0xEFFF2A02, 41010, 96, 1, 40);
    uint8_t first = 0;
    ASSERT_TRUE(Receive(s, b, first).IsOK());
    EXPECT_EQ(first, 40);
}
}  // namespace
