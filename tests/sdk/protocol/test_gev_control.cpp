// Control security on loopback: only the controlling application and the stream's receiver have
// packets sent again, and a heartbeat time-out a host planted does not outlive control. The
// stranger speaks from a second loopback address. Devices on 127.77.0.38 and up.
#include <gtest/gtest.h>

#include <vector>

#include "gev/GvcpClient.h"
#include "gev/GvcpServer.h"
#include "gev/GvspSender.h"
#include "loopback.h"

using namespace kelo::gev;
using namespace kelo::gev::testing;
using namespace std::chrono_literals;

namespace {

// Packet ids of the GVSP packets of block `id` that reach `s` within `ms` (not those that only
// report an error status).
std::vector<uint32_t> packetsOf(UdpSocket& s, uint64_t id, int ms = 150) {
    std::vector<uint32_t> got;
    uint8_t buf[2048];
    Endpoint from;
    long n;
    while ((n = s.receiveFrom(buf, sizeof buf, from, ms)) > 0) {
        GvspHeader h;
        if (decodeGvspHeader(buf, size_t(n), h) && h.blockId == id && !(h.status & 0x8000)) got.push_back(h.packetId);
    }
    return got;
}

void askResend(uint32_t fromIp, const Endpoint& device, uint64_t block, uint32_t first, uint32_t last) {
    UdpSocket s;
    ASSERT_TRUE(s.open(fromIp, 0));
    Bytes p;
    encodePacketResendPayload(p, PacketResendCommand{0, block, first, last, false});
    Bytes pkt = makeCommand(kPacketResendCmd, 0, 7, p);
    s.sendTo(device, pkt.data(), pkt.size());
}

}  // namespace

// A host that neither holds control nor receives the stream cannot have packets sent again, and a
// range past the block's end is cut at its trailer.
TEST(GvcpControl, PacketResendServesOnlyTheControllerAndTheReceiverWithinTheBlock) {
    const uint32_t controllerIp = 0x7F000001, receiverIp = 0x7F000002, strangerIp = 0x7F000009;
    Device d(config(38));
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(38)));
    d.server.attachStreamSender(0, &tx);
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(38), kGvcpPort, controllerIp).ok());
    ASSERT_TRUE(cl.requestControl().ok());
    UdpSocket rx;
    ASSERT_TRUE(rx.open(receiverIp, 0));
    ASSERT_TRUE(cl.writeRegister(reg::scda(0), receiverIp).ok());
    ASSERT_TRUE(cl.writeRegister(reg::scp(0), rx.local().port).ok());
    std::vector<uint8_t> data = pattern(10 * payloadPerPacket(1400, false), 5);   // 10 data packets
    SendBlock blk;
    blk.leader.payloadType = kPayloadImage;
    blk.leader.sizeX = uint32_t(data.size());
    blk.leader.sizeY = 1;
    blk.data = data.data();
    blk.size = data.size();
    uint64_t id = 0;
    ASSERT_TRUE(tx.sendBlock(blk, &id));
    ASSERT_EQ(packetsOf(rx, id).size(), 12u);   // leader, 10 data packets, trailer
    const Endpoint device = d.server.controlEndpoint();

    struct Case { const char* who; uint32_t ip; uint32_t first, last; std::vector<uint32_t> expect; };
    const Case cases[] = {
        {"stranger", strangerIp, 2, 4, {}},
        {"receiver", receiverIp, 2, 4, {2, 3, 4}},
        {"controller's host", controllerIp, 5, 5, {5}},
        {"range past the end", receiverIp, 9, 0xFFFFFF, {9, 10, 11}},
        {"range wholly past the end", receiverIp, 40, 50, {}},
        {"stranger, whole block", strangerIp, 0, 0xFFFFFF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        askResend(c.ip, device, id, c.first, c.last);
        EXPECT_EQ(packetsOf(rx, id), c.expect);
    }
    EXPECT_EQ(d.server.counters().resendsRefused.load(), 2u);
    EXPECT_EQ(d.server.counters().packetResends.load(), 6u);
}

// A heartbeat time-out that a host left on the device lasts only until control ends: released
// or expired, the device goes back to its default; a controller writes its own when it takes
// control. Nobody holding control, any host may write it (the open access of the standard).
TEST(GvcpControl, HeartbeatTimeoutGoesBackToTheDefaultWhenControlEnds) {
    Device d(config(20));
    GvcpClient stranger, ours;
    ASSERT_TRUE(stranger.open(addr(20), kGvcpPort, 0x7F000009).ok());
    ASSERT_TRUE(ours.open(addr(20), kGvcpPort, 0x7F000001).ok());
    auto timeout = [&] { return d.server.registers().get32(reg::kHeartbeatTimeout); };
    ASSERT_TRUE(stranger.writeRegister(reg::kHeartbeatTimeout, 0xFFFFFFFF).ok());
    EXPECT_EQ(timeout(), 0xFFFFFFFFu);
    ours.setHeartbeatTimeout(4000);
    ASSERT_TRUE(ours.requestControl().ok());
    EXPECT_EQ(timeout(), 4000u);
    EXPECT_EQ(ours.heartbeatTimeout(), 4000u);
    EXPECT_EQ(stranger.writeRegister(reg::kHeartbeatTimeout, 0xFFFFFFFF).code, kAccessDenied);
    ASSERT_TRUE(ours.releaseControl().ok());
    EXPECT_EQ(timeout(), 3000u);

    // A controller that plants a long time-out and vanishes: once the time-out it wrote runs
    // out, the device is free again with its default.
    stranger.setHeartbeatTimeout(600);
    ASSERT_TRUE(stranger.requestControl().ok());
    EXPECT_EQ(timeout(), 600u);
    EXPECT_TRUE(waitFor([&] { return !d.server.hasController(); }, 2000ms));
    EXPECT_EQ(timeout(), 3000u);
    EXPECT_EQ(d.server.counters().heartbeatFailures.load(), 1u);

    // The device's own setting (an access of the device itself) is the default from then on.
    RequestContext local;
    local.local = true;
    ASSERT_EQ(d.server.registers().writeRegister(reg::kHeartbeatTimeout, 7000, local), kSuccess);
    ours.setHeartbeatTimeout(0);   // take the device's value
    ASSERT_TRUE(ours.requestControl().ok());
    EXPECT_EQ(ours.heartbeatTimeout(), 7000u);
    ASSERT_TRUE(ours.writeRegister(reg::kHeartbeatTimeout, 9000).ok());
    ASSERT_TRUE(ours.releaseControl().ok());
    EXPECT_EQ(timeout(), 7000u);
}
