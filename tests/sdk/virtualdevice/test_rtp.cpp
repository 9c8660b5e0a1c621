// The software device's RTP side: the packetizer against the SDK's RTP stream (raw video of odd
// pixel groups, lines split and lines shared, H.264 fragmented), and a device whose RTP stream
// is announced, found by session discovery and received from its description. Runs inside a
// private network namespace.
#include "ITqH264AccessUnit.h"
#include "RtpSender.h"
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqPixelHelpers.h"
#include "TqSessionInfoSDP.h"
#include "TqSoftDeviceGEV.h"
#include "TqStreamRTP.h"
#include "TqStreamingChannelSourceDefault.h"
#include "TqSystem.h"

#include "QueueSource.h"

#include "gev/Constants.h"
#include "gev/GvcpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace kelo;

namespace {

struct Case
{
    uint32_t width, height;
    TqPixelType pixel;
    uint16_t padding;
    uint32_t packetSize;
};

TEST(RtpSender, RawVideoArrivesWholeWhateverThePixelGroupAndPacketSize)
{
    const Case cases[] = {
        {33, 5, TqPixelYUV422_8_UYVY, 0, 600},    // two-pixel groups, an odd width
        {40, 6, TqPixelMono10Packed, 2, 576},     // three-byte groups, padded lines
        {700, 3, TqPixelRGB8, 0, 1400},           // lines split over packets
        {8, 40, TqPixelMono8, 0, 1400},           // many lines in one packet
        {5, 4, TqPixelRGB16, 0, 9000},
    };
    vd::RtpSender tx;
    ASSERT_TRUE(tx.Open(0x7F000001));
    uint64_t time = 1000000;
    for (const Case &c : cases)
    {
        TqStreamRTP rx;
        ASSERT_TRUE(rx.PrepareFor(c.width, c.height, c.pixel, c.padding).IsOK());
        ASSERT_TRUE(rx.Open(TqString("127.0.0.1"), uint16_t(0)).IsOK());
        const uint64_t size = TqPixel::GetImageSize(c.width, c.height, c.pixel, c.padding, 0);
        const uint64_t line = TqPixel::GetLineSize(c.width, c.pixel, 0);
        std::vector<uint8_t> image(size);
        for (size_t i = 0; i < size; ++i)
            image[i] = uint8_t(i * 7 + 3);
        TqBuffer b;
        ASSERT_TRUE(b.Alloc(uint32_t(size)).IsOK());
        std::fill(b.GetDataPointer(), b.GetDataPointer() + size, 0);
        rx.QueueBuffer(&b);
        ASSERT_TRUE(tx.SendImage(gev::Endpoint{0x7F000001, rx.GetLocalPort()}, c.packetSize, image.data(), c.width,
                                 c.height, c.pixel, c.padding, time += 40000000));
        TqBuffer *got = nullptr;
        TqResult op;
        ASSERT_TRUE(rx.RetrieveBuffer(&got, &op, 3000).IsOK());
        ASSERT_TRUE(op.IsOK()) << c.width << " " << op.GetCodeString().ToUtf8();
        // Every line's pixels; the padding is not sent.
        for (uint32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(0, std::memcmp(got->GetDataPointer() + y * (line + c.padding), image.data() + y * (line + c.padding),
                                     line))
                << c.width << " line " << y;
    }
    EXPECT_FALSE(tx.SendImage(gev::Endpoint{0x7F000001, 9}, 1400, nullptr, 4, 4, TqPixelMono8, 0, 0));
    std::vector<uint8_t> wide(40000);
    EXPECT_FALSE(tx.SendImage(gev::Endpoint{0x7F000001, 9}, 1400, wide.data(), 40000, 1, TqPixelMono8, 0, 0));
}

TEST(RtpSender, H264UnitsAreSentWholeOrInFragments)
{
    vd::RtpSender tx;
    ASSERT_TRUE(tx.Open(0x7F000001));
    TqStreamRTP rx;
    ASSERT_TRUE(rx.PrepareForH264().IsOK());
    ASSERT_TRUE(rx.Open(TqString("127.0.0.1"), uint16_t(0)).IsOK());
    TqBuffer b;
    b.Alloc(8192);
    rx.QueueBuffer(&b);
    std::vector<std::vector<uint8_t>> units = {{0x67, 1, 2, 3}, {0x68, 4}, std::vector<uint8_t>(3000, 0x11)};
    units[2][0] = 0x65;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < units.size(); ++i)
    {
        // Four- and three-byte start codes, and trailing zero bytes that belong to neither unit.
        const std::vector<uint8_t> start = i == 1 ? std::vector<uint8_t>{0, 0, 1} : std::vector<uint8_t>{0, 0, 0, 1};
        stream.insert(stream.end(), start.begin(), start.end());
        stream.insert(stream.end(), units[i].begin(), units[i].end());
    }
    stream.push_back(0);
    ASSERT_TRUE(tx.SendH264(gev::Endpoint{0x7F000001, rx.GetLocalPort()}, 1000, stream.data(), stream.size(), 5));
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(rx.RetrieveBuffer(&got, &op, 3000).IsOK());
    ASSERT_TRUE(op.IsOK()) << op.GetCodeString().ToUtf8();
    const ITqH264AccessUnit *au = got->GetH264AccessUnit();
    ASSERT_NE(au, nullptr);
    ASSERT_EQ(au->GetNALUnitCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint32_t length = 0;
        const uint8_t *nal = au->GetNALUnit(i, length);
        EXPECT_EQ(std::vector<uint8_t>(nal, nal + length), units[i]) << i;
    }
}

TEST(SoftDeviceRtp, TheAnnouncedStreamIsReceivedFromItsDescription)
{
    setenv("KELO_SOFTDEVICE_ADDRESS", "127.0.66.40", 1);
    const uint32_t ip = 0x7F004228, group = 0xEFFF4201;   // 127.0.66.40, 239.255.66.1
    const uint16_t port = 46900;
    QueueSource src(32, 8, TqPixelRGB8);
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    ASSERT_TRUE(dev.SetRTPProtocolEnabled(true).IsOK());
    ASSERT_TRUE(dev.Start(TqString("00:00:00:00:00:00")).IsOK());
    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    EXPECT_EQ(client.writeRegister(0xB048, 2).code, gev::kInvalidParameter);    // GVSP 0 or RTP 1
    ASSERT_TRUE(client.writeRegister(0xB048, 1).ok());
    ASSERT_TRUE(client.writeRegister(gev::reg::scda(0), group).ok());
    ASSERT_TRUE(client.writeRegister(gev::reg::scp(0), port).ok());

    // The device's session among those announced in the namespace (other tests may announce).
    TqSystem system;
    system.SetDetectionTimeout(1500);
    auto find = [&](TqSessionInfoSDP &aSession) {
        const uint32_t count = system.DiscoverSessions();
        for (uint32_t i = 0; i < count; ++i)
            if (system.GetSessionInfoSDP(i, aSession).IsOK() && aSession.GetAddress().ToUtf8() == "239.255.66.1")
                return true;
        return false;
    };
    TqSessionInfoSDP session;
    ASSERT_TRUE(find(session));
    EXPECT_EQ(session.GetPort(), port);
    EXPECT_EQ(session.GetPixelType(), TqPixelRGB8);
    EXPECT_EQ(session.GetWidth(), 32u);
    EXPECT_EQ(session.GetHeight(), 8u);

    TqStreamRTP rx;
    ASSERT_TRUE(rx.Open(&session, TqString()).IsOK());
    std::vector<TqBuffer> buffers(4);
    for (TqBuffer &b : buffers)
    {
        b.Alloc(32 * 8 * 3);
        rx.QueueBuffer(&b);
    }
    ASSERT_TRUE(client.writeRegister(0xB01C, 1).ok());   // AcquisitionStart
    for (int i = 0; i < 3; ++i)
    {
        TqBuffer *got = nullptr;
        TqResult op;
        ASSERT_TRUE(rx.RetrieveBuffer(&got, &op, 3000).IsOK());
        ASSERT_TRUE(op.IsOK()) << op.GetCodeString().ToUtf8();
        // byte k of pixel (x, y) of frame f is (x + y + f + 64 k) mod 256
        const uint8_t *p = got->GetImage()->GetDataPointer();
        const uint8_t f = p[0];
        EXPECT_EQ(p[(3 * 32 + 5) * 3 + 2], uint8_t(5 + 3 + f + 128));
        rx.QueueBuffer(got);
    }
    EXPECT_EQ(client.writeRegister(0xB048, 0).code, gev::kAccessDenied);    // locked while streaming
    ASSERT_TRUE(client.writeRegister(0xB020, 1).ok());   // AcquisitionStop
    client.close();
    ASSERT_TRUE(dev.Stop().IsOK());
    // Stopped: the announcement was withdrawn.
    EXPECT_FALSE(find(session));
}

}  // namespace
