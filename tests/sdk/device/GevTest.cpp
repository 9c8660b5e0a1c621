// GigE Vision discovery and control against the independent peer's fake camera, each test on
// its own loopback address. Skipped outside a private network namespace.
#include "Helpers.h"


#include "TqDeviceEventSink.h"
#include "TqDeviceGEV.h"
#include "TqDeviceInfoGEV.h"
#include "TqGenParameterArray.h"
#include "TqNetworkAdapter.h"
#include "TqSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
// Exercises discovery, connection, register access and link loss against a fake camera that runs
// as a child process. The fixture gives the camera its own loopback address, waits until it
// accepts a connection and can then pick it out of a TqSystem search by that address. Ending the
// child process is how the lost-camera test breaks the link. Two tests need no camera: one checks
// that bad arguments are refused, the other sends session announcements from a thread of its own
// while TqSystem listens.
const char *kFake = "/usr/bin/arv-fake-gv-camera-0.8";

struct FakeCamera : ::testing::Test
{
    devtest::Child fake;
    std::string ip;

    void Start(const char *aIp, const char *aSerial)
    {
        if (!devtest::PrivateNamespace())
            GTEST_SKIP() << "needs a private network namespace";
        if (!devtest::HaveProgram(kFake))
            GTEST_SKIP() << "the fake camera is not installed";
        ip = aIp;
        // The fake camera serves only an address the interface has.
        std::string add = std::string("ip addr add ") + aIp + "/8 dev lo 2>/dev/null";
        if (std::system(add.c_str()) != 0) {}
        // True only means that the fork worked. A program that fails to execute shows up later,
        // when the probes below get no answer.
        ASSERT_TRUE(fake.Start({kFake, "-i", aIp, "-s", aSerial}));
        // Ready once it answers a direct connection.
        for (int i = 0; i < 50; ++i)
        {
            // A new device for each attempt, destroyed before Start returns, so the probe holds no
            // connection when the test makes its own.
            TqDeviceGEV probe;
            if (probe.Connect(TqString(aIp), TqAccessOpen).IsOK())
                return;
            // Fifty pauses of 100 ms allow at least 5 s for the camera to come up.
            usleep(100000);
        }
        FAIL() << "fake camera did not come up";
    }

    // Returns the entry whose address was given to Start, or null. Matching by address keeps other
    // devices in the list from being taken for the camera.
    const TqDeviceInfoGEV *FindOurs(TqSystem &aSystem)
    {
        aSystem.SetDetectionTimeout(400);
        EXPECT_TRUE(aSystem.Find().IsOK());
        for (uint32_t i = 0; i < aSystem.GetDeviceCount(); ++i)
        {
            auto *g = dynamic_cast<const TqDeviceInfoGEV *>(aSystem.GetDeviceInfo(i));
            if (g && ip == g->GetIPAddress().GetAscii())
                return g;
        }
        return nullptr;
    }
};

struct Counter : TqDeviceEventSink
{
    // Atomic because a lost link is reported from another thread while the test polls.
    std::atomic<int> reads{0}, writes{0}, lost{0};
    void OnCmdLinkRead(const void *, int64_t, int64_t) override { ++reads; }
    void OnCmdLinkWrite(const void *, int64_t, int64_t) override { ++writes; }
    void OnLinkDisconnected(TqDevice *) override { ++lost; }
};
}

TEST_F(FakeCamera, DiscoveryReportsWhatTheCameraAnnounces)
{
    Start("127.0.7.1", "G7DISC");
    TqSystem s;
    const TqDeviceInfoGEV *info = FindOurs(s);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetVendorName().GetAscii(), "Aravis");
    EXPECT_STREQ(info->GetModelName().GetAscii(), "Fake");
    EXPECT_STREQ(info->GetSerialNumber().GetAscii(), "G7DISC");
    EXPECT_STREQ(info->GetConnectionID().GetAscii(), "127.0.7.1");
    EXPECT_STREQ(info->GetMACAddress().GetAscii(), "00:00:00:00:00:00");
    EXPECT_TRUE(info->IsConfigurationValid());
    auto *na = dynamic_cast<const TqNetworkAdapter *>(info->GetInterface());
    ASSERT_NE(na, nullptr);
    // The adapter reports the first address of the loopback interface, not the one added for the
    // camera.
    EXPECT_STREQ(na->GetIPAddress(0).GetAscii(), "127.0.0.1");

    const TqDeviceInfo *found = nullptr;
    // The serial number alone is enough to look a device up.
    EXPECT_TRUE(s.FindDevice("G7DISC", &found).IsOK());
    EXPECT_EQ(found->GetType(), TqDeviceInfoTypeGEV);
}

TEST_F(FakeCamera, ConnectReadsAndWritesRegistersAndMemory)
{
    Start("127.0.7.2", "G7CTRL");
    TqSystem s;
    const TqDeviceInfoGEV *info = FindOurs(s);
    ASSERT_NE(info, nullptr);
    TqResult r;
    TqDevice *dev = TqDevice::CreateAndConnect(info, &r);
    ASSERT_TRUE(r.IsOK()) << r.GetCode();
    auto *gev = dynamic_cast<TqDeviceGEV *>(dev);
    ASSERT_NE(gev, nullptr);
    // No access type was passed, so this is what the factory uses by default.
    EXPECT_EQ(gev->GetAccessType(), TqAccessControl);
    EXPECT_STREQ(gev->GetIPAddress().GetAscii(), "127.0.7.2");
    Counter sink;
    // Registered after connecting, so the traffic of the connection itself is not counted.
    dev->RegisterEventSink(&sink);

    // The node map comes from the camera's own XML.
    ASSERT_NE(dev->GetParameters(), nullptr);
    int64_t width = 0;
    EXPECT_TRUE(dev->GetParameters()->GetIntegerValue("Width", width).IsOK());
    EXPECT_EQ(width, 512);
    EXPECT_EQ(dev->GetPayloadSize(), 512u * 512u);
    TqString xmlName;
    EXPECT_TRUE(dev->GetDefaultGenICamXMLFilename(xmlName).IsOK());
    EXPECT_STREQ(xmlName.GetAscii(), "arv-fake-camera.xml");

    uint32_t v = 0;
    EXPECT_TRUE(gev->ReadRegister(0x0938, v).IsOK());
    EXPECT_EQ(v, 3000u);
    EXPECT_TRUE(gev->ReadRegister(0x0A00, v).IsOK());
    // Masked, so other bits in this register may be set without failing the test.
    EXPECT_EQ(v & 2u, 2u);
    EXPECT_TRUE(gev->WriteRegister(0x1F0, 0xDEADBEEF).IsOK());
    EXPECT_TRUE(gev->ReadRegister(0x1F0, v).IsOK());
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_TRUE(gev->WriteRegister(0x1F0, 7, false).IsOK());

    // Two bytes longer than the read and zeroed, so the six characters end in a terminator.
    char vendor[8] = {};
    EXPECT_TRUE(dev->ReadMemory(0x48, reinterpret_cast<uint8_t *>(vendor), 6).IsOK());   // unaligned size
    EXPECT_STREQ(vendor, "Aravis");
    uint8_t bytes[3] = {0x11, 0x22, 0x33}, back[3] = {};
    // Neither the address nor the length is a multiple of four: the bytes at 0x1F1 to 0x1F3 change
    // within one register.
    EXPECT_TRUE(dev->WriteMemory(0x1F1, bytes, 3).IsOK());
    EXPECT_TRUE(dev->ReadMemory(0x1F1, back, 3).IsOK());
    EXPECT_EQ(std::memcmp(bytes, back, 3), 0);
    // Lower bounds, since one call may take several commands. The writes are two registers and one
    // memory block, which makes three.
    EXPECT_GE(sink.reads.load(), 4);
    EXPECT_GE(sink.writes.load(), 3);

    // Stream destination and packet size land in the channel registers.
    EXPECT_TRUE(gev->SetStreamDestination("127.0.0.1", 1042).IsOK());
    EXPECT_TRUE(gev->ReadRegister(0x0D18, v).IsOK());
    // The first part of the address is in the highest byte: 7F 00 00 01 is 127.0.0.1.
    EXPECT_EQ(v, 0x7F000001u);
    EXPECT_TRUE(gev->ReadRegister(0x0D00, v).IsOK());
    // The port takes the low 16 bits, so the rest is masked off.
    EXPECT_EQ(v & 0xFFFF, 1042u);
    // An address with only three parts is refused.
    EXPECT_EQ(gev->SetStreamDestination("127.0.0", 1042).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_EQ(gev->SetStreamDestination("127.0.0.1", 1042, 5).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_TRUE(gev->SetPacketSize(8000).IsOK());
    EXPECT_TRUE(gev->ReadRegister(0x0D04, v).IsOK());
    EXPECT_EQ(v & 0xFFFF, 8000u);
    // The fake sends no test packets: negotiation falls back to the default given.
    EXPECT_TRUE(gev->NegotiatePacketSize(0, 1476).IsOK());
    EXPECT_TRUE(gev->ReadRegister(0x0D04, v).IsOK());
    // The register held 8000 before, so 1476 shows that the fallback was really written to the
    // device.
    EXPECT_EQ(v & 0xFFFF, 1476u);
    EXPECT_TRUE(gev->ResetStreamDestination().IsOK());

    TqString id;
    EXPECT_TRUE(dev->GetUniqueID(id).IsOK());
    // The identifier is built from the address, not from the serial number.
    EXPECT_STREQ(id.GetAscii(), "gev:127.0.7.2");
    EXPECT_TRUE(dev->Disconnect().IsOK());
    // A disconnect asked for by the application is not reported as a lost link.
    EXPECT_EQ(sink.lost.load(), 0);
    EXPECT_EQ(gev->ReadRegister(0x0938, v).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    // The sink has to be removed while the device still exists, as Free ends the device's life.
    dev->UnregisterEventSink(&sink);
    TqDevice::Free(dev);
}

TEST_F(FakeCamera, LostCameraIsReportedOnce)
{
    Start("127.0.7.3", "G7LOST");
    TqDeviceGEV dev;
    ASSERT_TRUE(dev.Connect(TqString("127.0.7.3")).IsOK());
    Counter sink;
    dev.RegisterEventSink(&sink);
    // Stop waits for the child to exit, so the camera is gone before polling starts. The loop then
    // allows about 10 s for the loss to be noticed.
    fake.Stop();
    for (int i = 0; i < 100 && sink.lost.load() == 0; ++i)
        usleep(100000);
    EXPECT_EQ(sink.lost.load(), 1);
    EXPECT_FALSE(dev.IsConnected());
    dev.UnregisterEventSink(&sink);
}

TEST(GevDevice, ArgumentsAreCheckedBeforeTheNetwork)
{
    TqAccessType a;
    EXPECT_EQ(TqDeviceGEV::GetAccessType("not an address", a).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    // Each row has one bad field: a MAC address with five groups, an address part above 255, a
    // mask that is no address, and an empty gateway.
    struct { const char *mac, *ip, *mask, *gw; } bad[] = {
        {"00:11:22:33:44", "127.0.0.9", "255.0.0.0", "0.0.0.0"},
        {"00:11:22:33:44:5F", "127.0.0.256", "255.0.0.0", "0.0.0.0"},
        {"00:11:22:33:44:5F", "127.0.0.9", "mask", "0.0.0.0"},
        {"00:11:22:33:44:5F", "127.0.0.9", "255.0.0.0", ""}};
    for (auto c : bad)
        EXPECT_EQ(TqDeviceGEV::SetIPConfiguration(c.mac, c.ip, c.mask, c.gw).GetCode(), (uint32_t)TQ_INVALID_PARAMETER)
            << c.mac << " " << c.ip;
    TqDeviceGEV dev;
    EXPECT_EQ(dev.Connect(TqString("")).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_EQ(dev.Connect(static_cast<const TqDeviceInfo *>(nullptr)).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    // The address is well formed here, so the refusal comes from the access type.
    EXPECT_EQ(dev.Connect(TqString("127.0.0.1"), static_cast<TqAccessType>(42)).GetCode(),
              (uint32_t)TQ_INVALID_PARAMETER);
    // The device was never connected, and that is what gets reported.
    EXPECT_EQ(dev.SetPacketSize(1500).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
}

TEST(Sessions, AnnouncementsAreListedWithTheirAddressAndPort)
{
    if (!devtest::PrivateNamespace())
        GTEST_SKIP() << "needs a private network namespace";
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        // Sends the multicast packets out through loopback instead of leaving the choice of
        // interface to the routing table.
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        const char sdp[] = "v=0\r\ns=G7Session\r\nc=IN IP4 239.255.7.1/32\r\nm=video 5004 RTP/AVP 96\r\n";
        // The length is given because the header contains zero bytes, at which a plain C string
        // would end.
        std::string pkt("\x20\x00\x12\x34\x7f\x00\x00\x01", 8);
        // The zero byte that ends the payload type is added as a character, since appending a
        // literal would drop it. The session text goes in without its own terminator.
        pkt += std::string("application/sdp") + '\0' + sdp;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9875);
        to.sin_addr.s_addr = htonl(0xE0027FFE);
        // A malformed announcement first: it is skipped.
        sendto(fd, "\x20\xff", 2, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        while (!stop)
        {
            // Repeated every 50 ms, because multicast packets sent before the listener has joined
            // the group are lost to it.
            sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            usleep(50000);
        }
        close(fd);
    });
    TqSystem s;
    s.SetDetectionTimeout(400);
    uint32_t n = s.DiscoverSessions();
    stop = true;
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    announcer.join();
    // Several copies of the announcement can arrive during discovery, yet they must count as one
    // session.
    ASSERT_EQ(n, 1u);
    TqSessionInfo rec{};
    ASSERT_TRUE(s.GetSessionInfo(0, rec).IsOK());
    EXPECT_STREQ(rec.mName.GetAscii(), "G7Session");
    // The /32 after the address in the session text is not part of the result.
    EXPECT_STREQ(rec.mAddress.GetAscii(), "239.255.7.1");
    EXPECT_EQ(rec.mPort, 5004);
    EXPECT_STREQ(rec.mLocalAddress.GetAscii(), "127.0.0.1");
    // With one session listed, index 1 is the first one out of range.
    EXPECT_EQ(s.GetSessionInfo(1, rec).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
}
