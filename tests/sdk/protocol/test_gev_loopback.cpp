// The protocol layer end to end on loopback: our client against our server, our sender against
// our receiver. Runs inside a private network namespace; each test uses its own 127.0.77.x
// address so suites may run in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "gev/Bytes.h"
#include "gev/GvcpClient.h"
#include "gev/GvcpServer.h"
#include "gev/GvspReceiver.h"
#include "gev/GvspSender.h"
#include "loopback.h"

using namespace kelo::gev;
using namespace kelo::gev::testing;
using namespace std::chrono_literals;

// Queries one device twice, first by its own address and then by broadcast. The unicast answer
// must be the only one, and its sender must be the address and port that were asked. The broadcast
// part cannot insist on a count.
TEST(GvcpLoopback, DiscoveryUnicastAndBroadcast) {
    Device d(config(10));
    DiscoveryOptions o;
    o.target = addr(10);
    o.timeoutMs = 200;
    auto found = discover(o);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].identity.serial, "SN10");
    EXPECT_EQ(found[0].identity.model, "Model");
    EXPECT_EQ(found[0].identity.ip, addr(10));
    EXPECT_EQ(found[0].from, (Endpoint{addr(10), kGvcpPort}));   // answered from its own socket

    o.target = 0xFFFFFFFF;
    o.localIp = 0x7F000001;
    found = discover(o);
    // Devices of suites running in parallel may answer a broadcast too, so the test looks for its
    // own serial number instead of checking how many were found. The count is only printed on
    // failure.
    bool seen = false;
    for (auto& f : found) seen = seen || f.identity.serial == "SN10";
    EXPECT_TRUE(seen) << "devices found by broadcast: " << found.size();
}

TEST(GvcpLoopback, RegistersMemoryAndXml) {
    // Device and client live inside the loop body, so both are gone before the next round binds
    // the same address again with the other XML form.
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zipped" : "plain");
        ServerConfig c = config(11);
        c.zipXml = zip;
        Device d(c);
        GvcpClient cl;
        ASSERT_TRUE(cl.open(addr(11)).ok());
        uint32_t v = 0;
        ASSERT_TRUE(cl.readRegister(reg::kVersion, v).ok());
        EXPECT_EQ(v, 0x00020000u);
        ASSERT_TRUE(cl.readRegister(reg::kGvcpCapability, v).ok());
        EXPECT_TRUE(v & cap::kConcatenation);
        EXPECT_FALSE(v & cap::kHeartbeatDisable);
        std::vector<uint32_t> vals;
        ASSERT_TRUE(cl.readRegisters({reg::kNumStreamChannels, reg::kHeartbeatTimeout, reg::scps(0)}, vals).ok());
        // The values come back in the order in which the addresses were asked for, not in address
        // order.
        EXPECT_EQ(vals, (std::vector<uint32_t>{1, 3000, 1400}));
        ASSERT_TRUE(cl.writeRegisters({{0xA000, 11}, {0xA004, 22}}).ok());
        // Two registers of 4 bytes fill 0xA000 to 0xA007 and this string fills 0xA008 to 0xA00F.
        // The 16-byte read below therefore covers both ways of writing: the first register is at
        // mem + 0 and the text at mem + 8.
        ASSERT_TRUE(cl.writeMemory(0xA008, "abcdefgh", 8).ok());
        char mem[16] = {};
        ASSERT_TRUE(cl.readMemory(0xA000, mem, 16).ok());
        EXPECT_EQ(load32(reinterpret_cast<uint8_t*>(mem)), 11u);
        EXPECT_EQ(std::string(mem + 8, 8), "abcdefgh");
        std::string s;
        ASSERT_TRUE(cl.readString(reg::kSerialNumber, 16, s).ok());
        EXPECT_EQ(s, "SN11");
        std::string xml, name, url;
        ASSERT_TRUE(cl.fetchXml(xml, &name, &url).ok());
        EXPECT_EQ(xml, kXml);
        EXPECT_EQ(name, "model.xml");
        // rfind with start position 0 can match only at the very beginning, so this is a "starts
        // with" test. The part of the URL after the second semicolon is left open and shown on
        // failure.
        EXPECT_EQ(url.rfind(zip ? "Local:model.zip;100000;" : "Local:model.xml;100000;", 0), 0u) << url;
        // An unaligned or oversized request is refused locally.
        EXPECT_EQ(cl.readMemory(0xA002, mem, 4).code, kBadArgument);
        // Addresses and lengths have to be multiples of 4. 0xA002 leaves a remainder of 2, and a
        // count of 3 is not a full register.
        EXPECT_EQ(cl.writeMemory(0xA000, mem, 3).code, kBadArgument);
        // A lower bound, because the number of READMEM commands that a string or the XML takes
        // depends on how the client splits the transfer.
        EXPECT_GE(d.server.counters().readMems.load(), 2u);
    }
}

// Sends hand-made packets with rawCommand, because GvcpClient refuses some of these requests
// before they reach the network. Each case must get the acknowledge that belongs to its command,
// with the status that names the one thing wrong with it. A normal read at the end shows that none
// of them stopped the server.
TEST(GvcpLoopback, EveryCommandGetsAnAnswerWithTheRightStatus) {
    Device d(config(12));
    Bytes rr, wr, rm, trunc;
    // Address 2 is not a multiple of 4. The same payload also serves the truncated case, which
    // must be refused for its header before the address matters.
    encodeReadRegPayload(rr, {0x0002});
    Bytes unmapped;
    encodeReadRegPayload(unmapped, {0x12345678});
    encodeWriteRegPayload(wr, {{reg::kVersion, 1}});
    // 600 is a multiple of 4, so only the length can be the reason for the refusal. The 30 used
    // below is short enough but leaves a remainder of 2, which tests the other rule alone.
    encodeReadMemPayload(rm, {0x0000, 600});
    Bytes odd;
    encodeReadMemPayload(odd, {0x0000, 30});
    trunc = makeCommand(kReadRegCmd, kFlagAckRequired, 9, rr);
    // Bytes 4 and 5 of a GVCP header hold the payload length, high byte first. Changing the low
    // byte is enough for a value as small as 8.
    trunc[5] = 8;   // announces 8 bytes, carries 4
    struct Case { const char* name; Bytes pkt; uint16_t ack; uint16_t status; };
    // The request ids differ from case to case. A server that recognises repeated commands by
    // their id must not take one case for a retry of another and answer it with the earlier
    // result. The acknowledge code of an unknown command is the command plus one: 0x0FF0 gives
    // 0x0FF1.
    const Case cases[] = {
        {"unknown command", makeCommand(0x0FF0, kFlagAckRequired, 1, {}), 0x0FF1, kNotImplemented},
        {"EVENT to a device", makeCommand(kEventCmd, kFlagAckRequired, 2, Bytes(16, 0)), kEventAck, kNotImplemented},
        {"unaligned register", makeCommand(kReadRegCmd, kFlagAckRequired, 3, rr), kReadRegAck, kBadAlignment},
        {"unmapped register", makeCommand(kReadRegCmd, kFlagAckRequired, 4, unmapped), kReadRegAck, kInvalidAddress},
        {"read-only register", makeCommand(kWriteRegCmd, kFlagAckRequired, 5, wr), kWriteRegAck, kWriteProtect},
        {"READMEM too long", makeCommand(kReadMemCmd, kFlagAckRequired, 6, rm), kReadMemAck, kInvalidParameter},
        {"READMEM odd count", makeCommand(kReadMemCmd, kFlagAckRequired, 7, odd), kReadMemAck, kInvalidParameter},
        {"READREG empty", makeCommand(kReadRegCmd, kFlagAckRequired, 8, {}), kReadRegAck, kInvalidParameter},
        {"truncated payload", trunc, kReadRegAck, kInvalidHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AckHeader h = rawCommand(addr(12), c.pkt);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.ack, c.ack);
    }
    // The server is still serving.
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(12)).ok());
    uint32_t v;
    EXPECT_TRUE(cl.readRegister(reg::kVersion, v).ok());
}

// Walks two clients through the control states: no controller, plain control held by a, released,
// then exclusive control held by b. Each state is checked by what the other client may still do.
TEST(GvcpLoopback, ControlPrivilegeIsEnforced) {
    Device d(config(13));
    std::vector<ControlEvent> events;
    std::mutex mu;
    // The hook is called by the server while the test goes on in its own thread, so the list of
    // events is guarded by a mutex.
    d.server.onControl([&](ControlEvent e, const Endpoint&) { std::lock_guard<std::mutex> l(mu); events.push_back(e); });
    GvcpClient a, b;
    ASSERT_TRUE(a.open(addr(13)).ok());
    ASSERT_TRUE(b.open(addr(13)).ok());
    // Without a controller, only the controller's writes set destinations.
    EXPECT_EQ(b.writeRegister(reg::scda(0), 0x7F000001).code, kAccessDenied);
    ASSERT_TRUE(a.requestControl().ok());
    EXPECT_TRUE(d.server.hasController());
    // While a holds control, b is refused register writes, memory writes and control itself. These
    // refusals must leave no trace in the list of events checked at the end.
    EXPECT_EQ(b.writeRegister(0xA000, 1).code, kAccessDenied);
    EXPECT_EQ(b.requestControl().code, kAccessDenied);
    EXPECT_EQ(b.writeMemory(0xA000, "abcd", 4).code, kAccessDenied);
    uint32_t v;
    EXPECT_TRUE(b.readRegister(0xA000, v).ok());   // plain control: others may still read
    EXPECT_TRUE(a.writeRegister(reg::scda(0), 0x7F000001).ok());
    EXPECT_TRUE(a.writeRegister(0xA000, 5).ok());
    ASSERT_TRUE(a.releaseControl().ok());
    EXPECT_FALSE(d.server.hasController());
    EXPECT_EQ(d.server.registers().get32(reg::scp(0)), 0u);
    // The argument true asks for exclusive access. It can succeed only because a has released
    // control just before.
    EXPECT_TRUE(b.requestControl(true).ok());
    // Exclusive: the other application cannot even read.
    EXPECT_EQ(a.readRegister(0xA000, v).code, kAccessDenied);
    // Control is released before the mutex is taken, since the hook needs the same mutex to record
    // the last event.
    b.releaseControl();
    std::lock_guard<std::mutex> l(mu);
    // Two pairs, a's and then b's. The refused requestControl of b in between adds no event.
    EXPECT_EQ(events, (std::vector<ControlEvent>{ControlEvent::kAcquired, ControlEvent::kReleased,
                                                 ControlEvent::kAcquired, ControlEvent::kReleased}));
}

// Covers both ends of the heartbeat. The device drops a controller that has gone quiet, and the
// client notices a device that has gone quiet. The flag lost is shared by the two clients, so it
// is checked to be false before b starts its own heartbeat.
TEST(GvcpLoopback, HeartbeatKeepsControlAndItsAbsenceReleasesIt) {
    Device d(config(14));
    std::atomic<int> expired{0};
    d.server.onControl([&](ControlEvent e, const Endpoint&) { if (e == ControlEvent::kHeartbeatExpired) expired++; });
    GvcpClient a, b;
    ASSERT_TRUE(a.open(addr(14)).ok());
    ASSERT_TRUE(b.open(addr(14)).ok());
    ASSERT_TRUE(a.requestControl().ok());
    ASSERT_TRUE(a.writeRegister(reg::kHeartbeatTimeout, 100).ok());
    uint32_t t;
    ASSERT_TRUE(a.readRegister(reg::kHeartbeatTimeout, t).ok());
    EXPECT_EQ(t, 500u);   // raised to the smallest time-out allowed
    std::atomic<bool> lost{false};
    a.startHeartbeat(100, [&] { lost = true; });
    // 800 ms is longer than the 500 ms time-out in force and a sends no other command meanwhile,
    // so only the heartbeat can have kept control when b asks.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(b.requestControl().code, kAccessDenied);
    // Stopping the heartbeat does not give up control. The device has to find out by itself, and
    // 1500 ms leaves it three times its time-out to do so.
    a.stopHeartbeat();
    EXPECT_TRUE(waitFor([&] { return !d.server.hasController(); }, 1500ms));
    EXPECT_EQ(expired.load(), 1);
    EXPECT_EQ(d.server.counters().heartbeatFailures.load(), 1u);
    EXPECT_TRUE(b.requestControl().ok());
    // A heartbeat that was stopped on purpose is not a lost device, so a's callback must not have
    // run.
    EXPECT_FALSE(lost.load());

    // The heartbeat reports a device that stops answering.
    b.setTimeout(50);
    // With a time-out of 50 ms and a single retry, a heartbeat command to the stopped server fails
    // quickly, well inside the 2000 ms allowed below.
    b.setRetries(1);
    b.startHeartbeat(50, [&] { lost = true; });
    d.server.stop();
    EXPECT_TRUE(waitFor([&] { return lost.load(); }, 2000ms));
    EXPECT_FALSE(b.hasControl());
}

TEST(GvcpLoopback, RetriedCommandRunsOnce) {
    Device d(config(15));
    std::atomic<int> calls{0};
    // The write hook counts how often the command is carried out, which the acknowledge alone
    // cannot show. The null argument leaves the register without a read hook.
    d.server.registers().addRegister(0xB000, 0, kReadWrite, nullptr, [&](uint32_t, uint32_t, const RequestContext&) -> uint16_t {
        calls++;
        return kSuccess;
    });
    Bytes p;
    encodeWriteRegPayload(p, {{0xB000, 1}});
    Bytes pkt = makeCommand(kWriteRegCmd, kFlagAckRequired, 77, p);
    // Both copies have to leave from one socket. A second socket would have another source port,
    // and the server could then see a new sender with the same request id 77 instead of a retry.
    UdpSocket s;
    ASSERT_TRUE(s.open(0x7F000001, 0));
    EXPECT_EQ(rawCommand(addr(15), pkt, nullptr, &s).status, kSuccess);
    // The repeated packet still gets the successful answer although the hook does not run again. A
    // client whose first acknowledge was lost therefore learns the result without a second effect
    // on the device.
    EXPECT_EQ(rawCommand(addr(15), pkt, nullptr, &s).status, kSuccess);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(d.server.counters().retries.load(), 1u);
}

// The read takes 400 ms and the client waits only 150 ms, so the read can succeed only if the
// server reports after 40 ms that the answer is still pending and the client prolongs its wait.
TEST(GvcpLoopback, PendingAckExtendsTheClientsWait) {
    ServerConfig c = config(16);
    c.pendingAckAfterMs = 40;
    Device d(c);
    // The hook leaves the value it was handed untouched, so the read returns the 42 given at
    // registration.
    d.server.registers().addRegister(0xB000, 42, kReadable, [](uint32_t, uint32_t&, const RequestContext&) -> uint16_t {
        std::this_thread::sleep_for(400ms);
        return kSuccess;
    });
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(16)).ok());
    // Taking control asks the device for PENDING_ACK, which it offers.
    ASSERT_TRUE(cl.requestControl().ok());
    uint32_t config = 0;
    ASSERT_TRUE(cl.readRegister(reg::kGvcpConfig, config).ok());
    EXPECT_TRUE(config & kGvcpCfgPendingAck);
    cl.setTimeout(150);
    // Without retries the success cannot come from a second attempt that finds the answer ready.
    cl.setRetries(0);
    uint32_t v = 0;
    EXPECT_TRUE(cl.readRegister(0xB000, v).ok());
    EXPECT_EQ(v, 42u);
    EXPECT_GE(d.server.counters().pendingAcks.load(), 1u);
}

// Follows the message channel from closed to open, then to a host that does not answer. sendEvent
// reports the outcome as its return value: kNotOpen without a channel, kSuccess with an
// acknowledge and kTimeout after the last retry.
TEST(GvcpLoopback, MessageChannelDeliversEventsAndRetries) {
    Device d(config(17));
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(17)).ok());
    EXPECT_EQ(d.server.sendEvent(0x9000, 0, 1, 2), uint32_t(kNotOpen));
    ASSERT_TRUE(cl.requestControl().ok());
    std::mutex mu;
    std::vector<EventMessage> got;
    // Port 0 lets the system choose a free port. The handler runs outside the test's thread, hence
    // the mutex around the list it fills.
    ASSERT_TRUE(cl.openMessageChannel(0x7F000001, 0, [&](const EventMessage& m) {
        std::lock_guard<std::mutex> l(mu);
        got.push_back(m);
    }).ok());
    // 65535 is the largest 16-bit block id, and the timestamp needs more than 32 bits, so a cut in
    // either field would show in the checks below.
    EXPECT_EQ(d.server.sendEvent(0x9000, 0, 65535, 0x1122334455ull), uint32_t(kSuccess));
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(d.server.sendEventData(0x9001, 1, 7, 99, data, 6), uint32_t(kSuccess));
    // An event may be acknowledged before the handler has stored it, so the test waits for both
    // before it looks at the list.
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(mu); return got.size() == 2; }, 1000ms));
    {
        std::lock_guard<std::mutex> l(mu);
        EXPECT_EQ(got[0].eventId, 0x9000);
        EXPECT_EQ(got[0].blockId, 65535u);
        EXPECT_EQ(got[0].timestamp, 0x1122334455ull);
        EXPECT_FALSE(got[0].hasData);
        EXPECT_EQ(got[1].eventId, 0x9001);
        EXPECT_EQ(got[1].channel, 1);
        EXPECT_EQ(got[1].data, std::vector<uint8_t>(data, data + 6));
    }
    cl.closeMessageChannel();
    // A host that never acknowledges: the event is sent 1 + MCRC times, then given up.
    UdpSocket silent;
    ASSERT_TRUE(silent.open(0x7F000001, 0));
    ASSERT_TRUE(cl.writeRegister(reg::kMcda, 0x7F000001).ok());
    ASSERT_TRUE(cl.writeRegister(reg::kMctt, 30).ok());
    ASSERT_TRUE(cl.writeRegister(reg::kMcrc, 2).ok());
    // The port goes in last, when address, time-out and retry count are already set, because a
    // port other than 0 is what opens the channel.
    ASSERT_TRUE(cl.writeRegister(reg::kMcp, silent.local().port).ok());
    EXPECT_EQ(d.server.sendEvent(0x9002, 0, 1, 1), uint32_t(kTimeout));
    // sendEvent has returned, so each copy is already waiting in the socket. The loop counts them
    // until nothing arrives for 50 ms. With a retry count of 2 that makes 1 + 2 = 3 copies, of
    // which two are retries.
    int copies = 0;
    uint8_t buf[256];
    Endpoint from;
    while (silent.receiveFrom(buf, sizeof buf, from, 50) > 0) ++copies;
    EXPECT_EQ(copies, 3);
    EXPECT_EQ(d.server.counters().eventRetries.load(), 2u);
}

TEST(GvcpLoopback, ForceIpAndAction) {
    Device d(config(18));
    std::atomic<int> actions{0};
    d.server.onAction([&](const ActionCommand&, const Endpoint&) { actions++; });
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(18)).ok());
    ASSERT_TRUE(cl.requestControl().ok());
    ASSERT_TRUE(cl.writeRegister(reg::kActionDeviceKey, 0x1234).ok());
    ASSERT_TRUE(cl.writeRegister(reg::kActionGroupKey0, 0x10).ok());
    // The register after the group key holds the group mask. An action fires when the device key
    // and group key match and the two masks share a bit: 0x2 & 0x3 is 0x2 and fires, while 0x4 &
    // 0x3 is 0 and does not.
    ASSERT_TRUE(cl.writeRegister(reg::kActionGroupKey0 + 4, 0x3).ok());
    uint32_t v;
    EXPECT_EQ(cl.readRegister(reg::kActionDeviceKey, v).code, kAccessDenied);   // write-only
    EXPECT_TRUE(sendAction(0x7F000001, addr(18), {0x1234, 0x10, 0x2}, true).ok());
    // A device that is not meant by an action keeps silent, so a mismatch shows up as a time-out
    // at the sender. The time-out is set to 200 ms to keep these cases short.
    EXPECT_EQ(sendAction(0x7F000001, addr(18), {0x9999, 0x10, 0x2}, true, 200).code, kTimeout);
    EXPECT_EQ(sendAction(0x7F000001, addr(18), {0x1234, 0x10, 0x4}, true, 200).code, kTimeout);
    EXPECT_EQ(actions.load(), 1);
    // A scheduled action is refused: the device has no time reference to schedule it by.
    EXPECT_EQ(sendAction(0x7F000001, addr(18), {0x1234, 0x10, 0x2, true, 1000}, true, 200).code, kNotImplemented);
    EXPECT_EQ(actions.load(), 1);
    // ForceIP is refused while an application holds control, then moves the device.
    ForceIpCommand f{{0x02, 0, 0, 0, 0, 18}, addr(19), 0xFF000000, 0};
    EXPECT_EQ(forceIp(0x7F000001, f, addr(18)).code, kAccessDenied);
    cl.releaseControl();
    // Without a controller the device takes no action (and gives no answer).
    EXPECT_EQ(sendAction(0x7F000001, addr(18), {0x1234, 0x10, 0x2}, true, 200).code, kTimeout);
    EXPECT_EQ(actions.load(), 1);
    // This counter counts the action commands that arrived, not those carried out: one that fired,
    // two with wrong keys or mask, one scheduled and one without a controller make 5, while the
    // hook ran once.
    EXPECT_EQ(d.server.counters().actions.load(), 5u);
    EXPECT_TRUE(forceIp(0x7F000001, f, addr(18)).ok());
    GvcpClient moved;
    ASSERT_TRUE(moved.open(addr(19)).ok());
    ASSERT_TRUE(moved.readRegister(reg::kCurrentIp, v).ok());
    EXPECT_EQ(v, addr(19));
}

// ---- GVSP ---------------------------------------------------------------------------------------

TEST(GvspLoopback, BlocksArriveIntactForEveryKind) {
    // Packet size, id format and payload type vary together, so that the table covers small and
    // jumbo packets, both header forms and each way of laying out the data.
    struct Case { const char* name; uint32_t packet; bool ext; uint16_t type; };
    const Case cases[] = {
        {"image 1400", 1400, false, kPayloadImage},
        {"image 9000", 9000, false, kPayloadImage},
        {"image 16000 extended ids", 16000, true, kPayloadImage},
        {"raw", 1500, false, kPayloadRaw},
        {"chunk", 4000, false, kPayloadChunk},
        {"image with chunks", 8000, true, kPayloadImage | kPayloadChunksAppended},
        {"multi-part", 9000, true, kPayloadMultiPart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GvspSender tx;
        ASSERT_TRUE(tx.open(addr(30)));
        tx.setPacketSize(c.packet);
        tx.setExtendedIds(c.ext);
        Collector col;
        GvspReceiver rx;
        ReceiverConfig rc;
        rc.localIp = 0x7F000001;
        rc.packetSize = c.packet;
        ASSERT_TRUE(rx.open(rc, col.callback()));
        ASSERT_TRUE(rx.start());
        // The receiver listens on a port the system picks when it opens, so the sender can be
        // aimed only after that.
        tx.setDestination({0x7F000001, rx.port()});
        const uint32_t w = 640, h = 480;
        std::vector<std::vector<uint8_t>> sent, bufs(3, std::vector<uint8_t>(w * h + 5000));
        // Each buffer carries its own address as user value, by which the test later proves that
        // buffers are filled in the order they were queued. With 640 * 480 + 5000 bytes they are
        // larger than the largest block of 640 * 480 + 100.
        for (auto& b : bufs) rx.queueBuffer({b.data(), b.size(), &b});
        for (unsigned i = 0; i < 3; ++i) {
            SendBlock blk;
            blk.leader.payloadType = c.type;
            blk.leader.timestamp = 1000 + i;
            blk.leader.sizeX = w;
            blk.leader.sizeY = h;
            blk.leader.payloadSize = w * h;
            // Every type but the plain image carries 100 bytes more than width times height, the
            // same length that the trailer gives for the chunks.
            std::vector<uint8_t> data = pattern(w * h + (c.type != kPayloadImage ? 100 : 0), i);
            if (c.type == kPayloadMultiPart) {
                PartInfo p1, p2;
                p1.length = 1000;
                p2.length = data.size() - 1000;
                p1.pixelFormat = p2.pixelFormat = kPixelMono8;
                blk.leader.parts = {p1, p2};
                // The two parts point into one array, 1000 bytes and the remaining 306300, so the
                // received buffer can be compared with the array in one go. The receiver has to
                // put the second part at offset 1000, right behind the first.
                blk.parts = {{data.data(), 1000}, {data.data() + 1000, data.size() - 1000}};
            } else {
                blk.data = data.data();
                blk.size = data.size();
            }
            blk.trailer.chunkLength = 100;
            ASSERT_TRUE(tx.sendBlock(blk));
            sent.push_back(std::move(data));
        }
        ASSERT_TRUE(col.wait(3));
        std::lock_guard<std::mutex> l(col.mu);
        for (unsigned i = 0; i < 3; ++i) {
            const ReceivedBlock& b = col.blocks[i];
            EXPECT_EQ(b.status, BlockStatus::kComplete);
            EXPECT_EQ(b.blockId, i + 1);
            EXPECT_EQ(b.leader.payloadType, c.type);
            EXPECT_EQ(b.leader.timestamp, 1000u + i);
            EXPECT_EQ(b.dataSize, sent[i].size());
            EXPECT_EQ(b.buffer.user, &bufs[i]);
            EXPECT_EQ(0, std::memcmp(b.buffer.data, sent[i].data(), sent[i].size()));
            EXPECT_TRUE(b.missing.empty());
            if (c.type == kPayloadMultiPart) {
                EXPECT_EQ(b.partOffsets, (std::vector<uint64_t>{0, 1000}));
            }
        }
        if (c.type != kPayloadMultiPart) {   // multi-part packets never span two parts
            size_t per = payloadPerPacket(c.packet, c.ext);
            // Division rounded up. A packet size of 1400 leaves 1364 bytes of data per packet, so
            // 307200 bytes give (307200 + 1363) / 1364 = 226 packets, the last one partly filled.
            EXPECT_EQ(col.blocks[0].packetsExpected, (sent[0].size() + per - 1) / per);
        }
    }
}

TEST(GvspLoopback, BlockIdsWrapAndSmallBuffersAreReported) {
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(31)));
    Collector col;
    GvspReceiver rx;
    ReceiverConfig rc;
    rc.localIp = 0x7F000001;
    ASSERT_TRUE(rx.open(rc, col.callback()));
    ASSERT_TRUE(rx.start());
    tx.setDestination({0x7F000001, rx.port()});
    // Starts two steps before the end of the 16-bit range. After 65535 the id goes on with 1 and
    // not with 0, so four blocks get 65534, 65535, 1 and 2.
    tx.setNextBlockId(65534);
    std::vector<uint8_t> data = pattern(100000, 1);
    std::vector<std::vector<uint8_t>> bufs(4, std::vector<uint8_t>(data.size()));
    // Shrunk before it is queued, because the size is passed along with the pointer. Buffers are
    // used in queue order, so the fourth block of 100000 bytes meets the one with room for 50000.
    bufs[3].resize(50000);
    for (auto& b : bufs) rx.queueBuffer({b.data(), b.size(), nullptr});
    for (int i = 0; i < 4; ++i) {
        SendBlock blk;
        blk.leader.payloadType = kPayloadRaw;
        blk.leader.payloadSize = data.size();
        blk.data = data.data();
        blk.size = data.size();
        uint64_t id;
        ASSERT_TRUE(tx.sendBlock(blk, &id));
    }
    ASSERT_TRUE(col.wait(4));
    std::lock_guard<std::mutex> l(col.mu);
    std::vector<uint64_t> ids;
    for (auto& b : col.blocks) ids.push_back(b.blockId);
    EXPECT_EQ(ids, (std::vector<uint64_t>{65534, 65535, 1, 2}));
    EXPECT_EQ(col.blocks[2].status, BlockStatus::kComplete);
    EXPECT_EQ(col.blocks[3].status, BlockStatus::kBufferTooSmall);
    EXPECT_EQ(0, std::memcmp(bufs[3].data(), data.data(), 50000));   // what fits is intact
}

// Runs the whole resend loop. The sender drops packets, the receiver asks the device's control
// port for them, and the server passes the request to the attached sender. The stream is set up
// through registers as an application would do it, and the checks on tx show that the writes reach
// the sender.
TEST(GvspLoopback, ResendThroughTheServerRecoversLostPackets) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended ids" : "standard ids");
        ServerConfig c = config(32);
        Device d(c);
        GvspSender tx;
        ASSERT_TRUE(tx.open(addr(32)));
        d.server.attachStreamSender(0, &tx);
        // Drop about 1 % of the packets, the leader of block 2 and the trailer of block 3.
        tx.setDropFilter([](uint64_t block, uint32_t pid) {
            // Each block has packets 0 to 32: the leader, 31 data packets and the trailer. Within
            // that range pid % 97 == 13 hits only packet 13, so every block loses at least one
            // data packet.
            return pid % 97 == 13 || (block == 2 && pid == 0) || (block == 3 && pid == 32);
        });
        GvcpClient cl;
        ASSERT_TRUE(cl.open(addr(32)).ok());
        ASSERT_TRUE(cl.requestControl().ok());
        Collector col;
        GvspReceiver rx;
        ReceiverConfig rc;
        rc.localIp = 0x7F000001;
        // Resend requests go to this endpoint. It comes from the running server, which therefore
        // has to exist before the receiver is opened.
        rc.device = d.server.controlEndpoint();
        rc.resendTimeoutMs = 10;
        rc.packetSize = 9000;
        ASSERT_TRUE(rx.open(rc, col.callback()));
        ASSERT_TRUE(rx.start());
        uint32_t scsp = 0;
        ASSERT_TRUE(cl.readRegister(reg::scsp(0), scsp).ok());
        EXPECT_EQ(scsp, tx.sourcePort());
        ASSERT_TRUE(cl.writeRegister(reg::scps(0), 9000).ok());
        if (extended) {
            ASSERT_TRUE(cl.writeRegister(reg::kGvspConfig, kGvspCfg64BitBlockId).ok());
            EXPECT_TRUE(tx.extendedIds());
        }
        ASSERT_TRUE(cl.writeRegister(reg::scda(0), 0x7F000001).ok());
        // Writing the port completes the destination and opens the stream, so packet size, id
        // format and address are written before it.
        ASSERT_TRUE(cl.writeRegister(reg::scp(0), rx.port()).ok());
        EXPECT_EQ(tx.destination(), (Endpoint{0x7F000001, rx.port()}));
        EXPECT_EQ(tx.packetSize(), 9000u);
        const int frames = 10;
        // Ten bytes short of 31 full packets still rounds up to 31, so the trailer gets id 32 in
        // both id formats, as the drop filter expects.
        std::vector<uint8_t> data = pattern(31 * payloadPerPacket(9000, extended) - 10, 3);   // 31 data packets
        std::vector<std::vector<uint8_t>> bufs(frames, std::vector<uint8_t>(data.size()));
        for (auto& b : bufs) rx.queueBuffer({b.data(), b.size(), nullptr});
        for (int i = 0; i < frames; ++i) {
            SendBlock blk;
            blk.leader.payloadType = kPayloadImage;
            blk.leader.sizeX = uint32_t(data.size());
            blk.leader.sizeY = 1;
            blk.data = data.data();
            blk.size = data.size();
            ASSERT_TRUE(tx.sendBlock(blk));
            // The pause spreads the blocks out, so that the requests for one block are worked off
            // while the next ones are being sent.
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(col.wait(frames));
        std::lock_guard<std::mutex> l(col.mu);
        for (auto& b : col.blocks) {
            EXPECT_EQ(b.status, BlockStatus::kComplete) << "block " << b.blockId << " missing " << b.missing.size()
                                                        << " first " << (b.missing.empty() ? 0 : b.missing[0].first)
                                                        << " requests " << b.resendRequests;
            EXPECT_EQ(0, std::memcmp(b.buffer.data, data.data(), data.size()));
        }
        EXPECT_TRUE(col.blocks[1].leaderSeen);
        EXPECT_GT(rx.stats().resentPackets.load(), 0u);
        EXPECT_GT(d.server.counters().packetResends.load(), 0u);
        // Releasing control closes the stream channel.
        cl.releaseControl();
        EXPECT_EQ(tx.destination().port, 0);
    }
}

// The leader is what lists the lengths of the parts. Here block 1 loses it together with data
// packet 3, so the receiver starts on a block whose layout it has not been told and has to get
// both packets by resend.
TEST(GvspLoopback, MultiPartBlockWithoutItsLeaderIsRecovered) {
    Device d(config(37));
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(37)));
    tx.setExtendedIds(true);
    tx.setPacketSize(1500);
    d.server.attachStreamSender(0, &tx);
    tx.setDropFilter([](uint64_t block, uint32_t pid) { return block == 1 && (pid == 0 || pid == 3); });
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(37)).ok());
    ASSERT_TRUE(cl.requestControl().ok());
    Collector col;
    GvspReceiver rx;
    ReceiverConfig rc;
    rc.localIp = 0x7F000001;
    rc.device = d.server.controlEndpoint();
    rc.resendTimeoutMs = 10;
    ASSERT_TRUE(rx.open(rc, col.callback()));
    ASSERT_TRUE(rx.start());
    ASSERT_TRUE(cl.writeRegister(reg::kGvspConfig, kGvspCfg64BitBlockId).ok());
    ASSERT_TRUE(cl.writeRegister(reg::scps(0), 1500).ok());
    ASSERT_TRUE(cl.writeRegister(reg::scda(0), 0x7F000001).ok());
    ASSERT_TRUE(cl.writeRegister(reg::scp(0), rx.port()).ok());
    std::vector<uint8_t> data = pattern(20000, 5), buf(data.size());
    rx.queueBuffer({buf.data(), buf.size(), nullptr});
    SendBlock blk;
    blk.leader.payloadType = kPayloadMultiPart;
    PartInfo p1, p2;
    p1.length = 7000;
    p2.length = 13000;
    blk.leader.parts = {p1, p2};
    // The parts of 7000 and 13000 bytes lie next to each other in data, so one comparison over all
    // 20000 bytes at the end covers both.
    blk.parts = {{data.data(), 7000}, {data.data() + 7000, 13000}};
    ASSERT_TRUE(tx.sendBlock(blk));
    ASSERT_TRUE(col.wait(1));
    std::lock_guard<std::mutex> l(col.mu);
    EXPECT_EQ(col.blocks[0].status, BlockStatus::kComplete);
    EXPECT_TRUE(col.blocks[0].leaderSeen);
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
}

TEST(GvspLoopback, MissingPacketsAreReportedWithoutResend) {
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(33)));
    tx.setDropFilter([](uint64_t, uint32_t pid) { return pid == 3 || pid == 4 || pid == 9; });
    Collector col;
    GvspReceiver rx;
    ReceiverConfig rc;
    rc.localIp = 0x7F000001;
    rc.resendEnabled = false;
    rc.resendTimeoutMs = 10;
    ASSERT_TRUE(rx.open(rc, col.callback()));
    ASSERT_TRUE(rx.start());
    tx.setDestination({0x7F000001, rx.port()});
    std::vector<uint8_t> data = pattern(20 * 1364, 4), buf(data.size());
    // 20 full packets of 1364 bytes get the ids 1 to 20, since 0 is the leader. Losing 3, 4 and 9
    // leaves 17 of the 20 data packets; leader and trailer are not in these counts.
    rx.queueBuffer({buf.data(), buf.size(), nullptr});
    SendBlock blk;
    blk.leader.payloadType = kPayloadRaw;
    blk.leader.payloadSize = data.size();
    blk.data = data.data();
    blk.size = data.size();
    ASSERT_TRUE(tx.sendBlock(blk));
    ASSERT_TRUE(col.wait(1));
    std::lock_guard<std::mutex> l(col.mu);
    const ReceivedBlock& b = col.blocks[0];
    EXPECT_EQ(b.status, BlockStatus::kMissingPackets);
    // Missing packets are reported as inclusive ranges. Neighbours are joined, so 3 and 4 make one
    // range, and a single packet has the same first and last id.
    EXPECT_EQ(b.missing, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 4}, {9, 9}}));
    EXPECT_EQ(b.packetsExpected, 20u);
    EXPECT_EQ(b.packetsReceived, 17u);
    // Only packets 1 and 2 come before the first gap, so only their 2 * 1364 bytes are compared.
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 2 * 1364));
}

TEST(GvspLoopback, PacketSocketRingReceivesTheSameBlocks) {
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended ids" : "standard ids");
        GvspSender tx;
        ASSERT_TRUE(tx.open(addr(34)));
        tx.setPacketSize(9000);
        tx.setExtendedIds(ext);
        tx.setDropFilter([](uint64_t block, uint32_t pid) { return block == 2 && pid == 5; });
        Collector col;
        GvspReceiver rx;
        ReceiverConfig rc;
        rc.localIp = 0x7F000001;
        rc.packetSize = 9000;
        rc.usePacketSocket = true;
        // With resends off, packet 5 of block 2 stays lost, which shows that gaps are found on
        // this receive path too.
        rc.resendEnabled = false;
        rc.resendTimeoutMs = 10;
        // The device address tells the receiver whose packets belong to the stream. The stranger
        // further down sends from another address and must be told apart by that.
        rc.device = {addr(34), kGvcpPort};
        ASSERT_TRUE(rx.open(rc, col.callback()));
        // Opening succeeds even without the right to a packet socket, so the test has to ask which
        // path is in use. Going on would only test the ordinary socket again.
        if (!rx.usingPacketSocket()) GTEST_SKIP() << "no packet socket here (needs CAP_NET_RAW)";
        ASSERT_TRUE(rx.start());
        tx.setDestination({0x7F000001, rx.port()});
        std::vector<uint8_t> data = pattern(640 * 480, 9);
        std::vector<std::vector<uint8_t>> bufs(3, std::vector<uint8_t>(data.size()));
        for (auto& b : bufs) rx.queueBuffer({b.data(), b.size(), nullptr});
        // Traffic from another source to the same port is ignored.
        UdpSocket stranger;
        ASSERT_TRUE(stranger.open(addr(35), 0));
        uint8_t junk[64] = {0, 0, 0, 1, 1, 0, 0, 0};
        stranger.sendTo({0x7F000001, rx.port()}, junk, sizeof junk);
        for (int i = 0; i < 3; ++i) {
            SendBlock blk;
            blk.leader.sizeX = 640;
            blk.leader.sizeY = 480;
            blk.data = data.data();
            blk.size = data.size();
            ASSERT_TRUE(tx.sendBlock(blk));
        }
        ASSERT_TRUE(col.wait(3));
        std::lock_guard<std::mutex> l(col.mu);
        // The incomplete block is handed over last, when its wait for the lost packet ends.
        std::sort(col.blocks.begin(), col.blocks.end(),
                  [](const ReceivedBlock& a, const ReceivedBlock& b) { return a.blockId < b.blockId; });
        // After the sort, index and block id go together: blocks[0] is block 1, blocks[1] is block
        // 2 and blocks[2] is block 3.
        EXPECT_EQ(col.blocks[0].status, BlockStatus::kComplete);
        EXPECT_EQ(col.blocks[1].status, BlockStatus::kMissingPackets);
        EXPECT_EQ(col.blocks[1].missing, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 5}}));
        EXPECT_EQ(col.blocks[2].status, BlockStatus::kComplete);
        for (int i : {0, 2}) EXPECT_EQ(0, std::memcmp(col.blocks[i].buffer.data, data.data(), data.size()));
        EXPECT_GE(rx.stats().ignoredPackets.load(), 1u);
    }
}

TEST(GvspLoopback, StopFromTheirOwnThreadsDoesNotWaitForItself) {
    // The receiver stopped from its block callback, the server from one of its hooks.
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(36)));
    GvspReceiver rx;
    ReceiverConfig rc;
    rc.localIp = 0x7F000001;
    std::atomic<int> calls{0};
    // The callback runs on the receiver's own thread, and a thread cannot join itself. stop may
    // therefore only end the loop here, and the join is left to close, called from the test's
    // thread.
    ASSERT_TRUE(rx.open(rc, [&](ReceivedBlock&&) {
        calls++;
        rx.stop();
    }));
    ASSERT_TRUE(rx.start());
    tx.setDestination({0x7F000001, rx.port()});
    std::vector<uint8_t> data(5000, 1), buf(5000);
    rx.queueBuffer({buf.data(), buf.size(), nullptr});
    SendBlock blk;
    blk.leader.payloadType = kPayloadRaw;
    blk.leader.payloadSize = data.size();
    blk.data = data.data();
    blk.size = data.size();
    ASSERT_TRUE(tx.sendBlock(blk));
    EXPECT_TRUE(waitFor([&] { return calls.load() == 1; }, 2000ms));
    rx.close();   // joins the thread that ended itself

    Device d(config(36));
    // The same situation on the server side: the write hook runs while the server is handling the
    // command, so stop is called from inside the service it ends.
    d.server.registers().addRegister(0xB000, 0, kReadWrite, nullptr, [&](uint32_t, uint32_t, const RequestContext&) -> uint16_t {
        d.server.stop();
        return kSuccess;
    });
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(36)).ok());
    EXPECT_TRUE(cl.writeRegister(0xB000, 1).ok());   // answered, then the service ends
    cl.setRetries(0);
    cl.setTimeout(100);
    uint32_t v;
    // The server may take a moment to wind down after its last answer, so the read is repeated
    // until it times out. A single attempt of 100 ms keeps each probe short.
    EXPECT_TRUE(waitFor([&] { return cl.readRegister(reg::kVersion, v).code == kTimeout; }, 2000ms));
    // Called again from outside the server's thread, where waiting for the end is possible, so
    // running() has to be false afterwards.
    d.server.stop();
    EXPECT_FALSE(d.server.running());
}

TEST(GvcpLoopback, StopAndSettingsWhileOtherThreadsAreInTransactions) {
    // Events in flight towards a host that never acknowledges while the server stops: stop
    // closes the message socket only once they have left it, and they end early with a
    // failure. Meanwhile a client's time-out and retries change while another thread reads.
    for (int round = 0; round < 3; ++round) {
        Device d(config(40));
        GvcpClient cl;
        ASSERT_TRUE(cl.open(addr(40)).ok());
        ASSERT_TRUE(cl.requestControl().ok());
        UdpSocket silent;
        ASSERT_TRUE(silent.open(0x7F000001, 0));
        ASSERT_TRUE(cl.writeRegister(reg::kMcda, 0x7F000001).ok());
        ASSERT_TRUE(cl.writeRegister(reg::kMctt, 200).ok());
        // With 200 ms per attempt and 10 retries an event nobody acknowledges would take 11 * 200
        // = 2200 ms. That is longer than the 2000 ms wait after stop, so events have to be cut
        // short.
        ASSERT_TRUE(cl.writeRegister(reg::kMcrc, 10).ok());
        ASSERT_TRUE(cl.writeRegister(reg::kMcp, silent.local().port).ok());

        std::atomic<bool> quit{false};
        std::atomic<int> readsOk{0}, eventsDone{0};
        // From here until the threads are joined the test uses EXPECT and not ASSERT. An ASSERT
        // that fails leaves the function at once, and destroying a std::thread that has not been
        // joined ends the whole program.
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                while (!quit) {
                    uint32_t r = d.server.sendEvent(0x9000, 0, 1, 1);
                    // kTimeout is the outcome for an event caught in flight by the stop, kNotOpen
                    // the one for an event begun after it. No other result is possible while the
                    // host stays silent.
                    EXPECT_TRUE(r == kTimeout || r == kNotOpen) << r;
                    ++eventsDone;
                }
            });
        threads.emplace_back([&] {
            uint32_t v;
            while (!quit)
                if (cl.readRegister(reg::kVersion, v).ok()) ++readsOk;
        });
        threads.emplace_back([&] {
            for (int i = 0; !quit; ++i) {
                // Moves through time-outs of 100 to 149 ms and 0 to 3 retries without a pause, so
                // the values change while the reading thread is in the middle of a command.
                cl.setTimeout(100 + i % 50);
                cl.setRetries(i % 4);
            }
        });
        // Long enough for reads to succeed, which readsOk checks at the end, and shorter than the
        // 200 ms of one event attempt, so the events are still waiting when stop is called.
        std::this_thread::sleep_for(50ms);
        d.server.stop();
        // Every event thread gets past stop: their next transactions find no channel.
        int before = eventsDone;
        EXPECT_TRUE(waitFor([&] { return eventsDone.load() >= before + 3; }, 2000ms));
        quit = true;
        // The threads use this round's locals by reference, so they must have ended before the
        // loop body does.
        for (auto& t : threads) t.join();
        EXPECT_GT(readsOk.load(), 0);
        EXPECT_FALSE(d.server.running());
    }
}

namespace {
// A device (GVCP server with its GVSP sender) streaming to a receiver on loopback.
struct ResendRig {
    Device device;
    GvspSender tx;
    GvcpClient cl;
    Collector col;
    // Declared after col, and so destroyed before it: the receiver's callback writes into the
    // collector for as long as the receiver runs.
    GvspReceiver rx;
    // The caller's settings for time-outs are kept, while local address and device endpoint are
    // always replaced, as they depend on the rig. A constructor cannot use ASSERT, which needs a
    // function returning void, so a failed step is recorded and the setup goes on.
    explicit ResendRig(unsigned last, ReceiverConfig rc = {}) : device(config(last)) {
        EXPECT_TRUE(tx.open(addr(last)));
        tx.setPacketSize(1400);
        device.server.attachStreamSender(0, &tx);
        EXPECT_TRUE(cl.open(addr(last)).ok());
        EXPECT_TRUE(cl.requestControl().ok());
        rc.localIp = 0x7F000001;
        rc.device = device.server.controlEndpoint();
        EXPECT_TRUE(rx.open(rc, col.callback()));
        EXPECT_TRUE(rx.start());
        EXPECT_TRUE(cl.writeRegister(reg::scps(0), 1400).ok());
        EXPECT_TRUE(cl.writeRegister(reg::scda(0), 0x7F000001).ok());
        EXPECT_TRUE(cl.writeRegister(reg::scp(0), rx.port()).ok());
    }
    void send(const std::vector<uint8_t>& data, const void* lender = nullptr) {
        SendBlock blk;
        blk.leader.payloadType = kPayloadRaw;
        blk.leader.payloadSize = data.size();
        blk.data = data.data();
        blk.size = data.size();
        blk.lender = lender;
        EXPECT_TRUE(tx.sendBlock(blk));
    }
};
}  // namespace

// Two packets per block resist many resends and four need only one. This separates the counters
// for requests sent, packets named in them, packets recovered, and packets recovered at the first
// request. The totals of receiver, server and sender must then match.
TEST(GvspLoopback, ResendsGoOnUntilTheBlockTimeOutAndTheCountersAgree) {
    ReceiverConfig rc;
    rc.resendTimeoutMs = 10;
    rc.blockTimeoutMs = 1000;
    ResendRig rig(38, rc);
    // A window of 16 blocks holds all 6 blocks of the test, so no request can fail because its
    // block has already left the window.
    rig.tx.setResendWindow(16);
    // Two packets of every block are lost, and their first eleven resends with them; about 2 %
    // of the others once.
    std::mutex m;
    std::map<std::pair<uint64_t, uint32_t>, int> resends;
    rig.tx.setDropFilter([](uint64_t, uint32_t pid) { return pid == 7 || pid == 40 || pid % 53 == 11; });
    rig.tx.setResendDropFilter([&](uint64_t block, uint32_t pid) {
        std::lock_guard<std::mutex> l(m);
        // The && keeps other packets out of the count. The counter goes up before it is compared,
        // so resends 1 to 11 are dropped and the twelfth passes. At about 10 ms per request that
        // stays well within the block time-out of 1000 ms.
        return (pid == 7 || pid == 40) && ++resends[{block, pid}] <= 11;
    });
    const int frames = 6;
    // 200 full packets and 99 bytes more make 201 data packets, with ids 1 to 201 and the trailer
    // at 202. Of these, 11, 64, 117 and 170 leave 11 when divided by 53; the next would be 223.
    std::vector<uint8_t> data = pattern(200 * 1364 + 99, 6);
    std::vector<std::vector<uint8_t>> bufs(frames, std::vector<uint8_t>(data.size()));
    for (auto& b : bufs) rig.rx.queueBuffer({b.data(), b.size(), nullptr});
    for (int i = 0; i < frames; ++i) {
        rig.send(data);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(rig.col.wait(frames, 5000ms));
    std::lock_guard<std::mutex> l(rig.col.mu);
    uint64_t groups = 0, named = 0, recovered = 0;
    for (const ReceivedBlock& b : rig.col.blocks) {
        EXPECT_EQ(b.status, BlockStatus::kComplete) << "block " << b.blockId << " requests " << b.resendRequests;
        EXPECT_EQ(0, std::memcmp(b.buffer.data, data.data(), data.size()));
        // The twelfth resend of packet 7 is the first to get through, so at least twelve requests
        // were needed. Each names one packet or more, which gives the next check.
        EXPECT_GE(b.resendRequests, 12u);
        EXPECT_GE(b.resendPacketsRequested, b.resendRequests);
        // Counts packets that arrived by resend, not attempts, so the eleven lost resends of
        // packets 7 and 40 do not appear.
        EXPECT_EQ(b.packetsResent, 2u + 4u);   // packets 7, 40 and the four of pid % 53 == 11
        EXPECT_EQ(b.packetsResentSingle, 4u);
        EXPECT_TRUE(b.missing.empty());
        groups += b.resendRequests;
        named += b.resendPacketsRequested;
        recovered += b.packetsResent;
    }
    // What the receiver says it asked for is what the device was asked.
    EXPECT_TRUE(waitFor([&] { return rig.tx.stats().resendRequests.load() == groups; }, 1000ms));
    EXPECT_EQ(rig.device.server.counters().packetResends.load(), groups);
    EXPECT_EQ(rig.rx.stats().resendRequests.load(), groups);
    EXPECT_EQ(rig.rx.stats().resendPacketsRequested.load(), named);
    EXPECT_EQ(rig.rx.stats().resentPackets.load(), recovered);
    EXPECT_EQ(rig.rx.stats().blocksComplete.load(), uint64_t(frames));
    EXPECT_EQ(rig.rx.stats().blocksIncomplete.load(), 0u);
}

TEST(GvspLoopback, PacketsTheDeviceNoLongerHoldsEndTheBlockEarly) {
    ReceiverConfig rc;
    rc.resendTimeoutMs = 10;
    rc.blockTimeoutMs = 20000;   // far beyond the test: the device's answer ends the wait
    ResendRig rig(39, rc);
    // The sender keeps just one block for resends, so sending the second makes the first
    // unavailable.
    rig.tx.setResendWindow(1);
    rig.tx.setDropFilter([](uint64_t block, uint32_t pid) { return block == 1 && pid == 5; });
    // Nothing sent again reaches the receiver until the window has moved on.
    std::atomic<bool> blockResends{true};
    rig.tx.setResendDropFilter([&](uint64_t, uint32_t) { return blockResends.load(); });
    std::vector<uint8_t> data = pattern(30 * 1364, 7);
    std::vector<std::vector<uint8_t>> bufs(2, std::vector<uint8_t>(data.size()));
    for (auto& b : bufs) rig.rx.queueBuffer({b.data(), b.size(), nullptr});
    rig.send(data);
    // Three times the resend time-out, so the receiver has already begun asking for packet 5 while
    // its resends are held back.
    std::this_thread::sleep_for(30ms);
    rig.send(data);   // block 1 leaves the window
    // Lifted only after block 1 has left the window. Done earlier, a resend could still complete
    // the block, and the unavailable answer would not be seen.
    blockResends = false;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.col.wait(2, 3000ms));
    // The block time-out is 20000 ms, so ending within 2000 ms proves that the device's answer
    // closed the block and not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    std::lock_guard<std::mutex> l(rig.col.mu);
    // Looked up by id, because the complete block 2 may be handed over before block 1. The check
    // against end() has to stop the test, since the iterator is used right after it.
    auto first = std::find_if(rig.col.blocks.begin(), rig.col.blocks.end(), [](const ReceivedBlock& b) { return b.blockId == 1; });
    ASSERT_NE(first, rig.col.blocks.end());
    EXPECT_EQ(first->status, BlockStatus::kMissingPackets);
    EXPECT_EQ(first->missing, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 5}}));
    EXPECT_GE(rig.rx.stats().unavailableAnswers.load(), 1u);
    EXPECT_GE(rig.tx.stats().unavailable.load(), 1u);
}

TEST(GvspLoopback, ReleasedDataIsNeverSentAgain) {
    // The sender's window points into lent memory; once the owner takes it back, a request
    // for that block gets the packet-unavailable answer and none of its bytes.
    GvspSender tx;
    ASSERT_TRUE(tx.open(addr(40)));
    tx.setPacketSize(1400);
    // A plain socket takes the receiver's place, so the test sees the raw packets and asks for
    // resends itself, with nothing sent in between.
    UdpSocket host;
    ASSERT_TRUE(host.open(0x7F000001, 0));
    tx.setDestination(host.local());
    std::vector<uint8_t> lent = pattern(5000, 8);
    SendBlock blk;
    blk.leader.payloadType = kPayloadRaw;
    blk.leader.payloadSize = lent.size();
    blk.data = lent.data();
    blk.size = lent.size();
    // The address of the vector serves as the lender's key. release must be given the same pointer
    // to find the blocks that still refer to this memory.
    blk.lender = &lent;
    uint64_t id = 0;
    ASSERT_TRUE(tx.sendBlock(blk, &id));
    uint8_t buf[2048];
    Endpoint from;
    int packets = 0;
    while (host.receiveFrom(buf, sizeof buf, from, 100) > 0) ++packets;
    // 5000 bytes at 1364 per packet take three full packets and one of 908 bytes. The loop has
    // also emptied the socket, so whatever comes next is an answer to a resend.
    EXPECT_EQ(packets, 6);   // leader, four data packets, trailer
    PacketResendCommand req;
    req.blockId = id;
    req.firstPacket = 2;
    req.lastPacket = 2;
    EXPECT_EQ(tx.resend(req), 1u);   // lent data is read in place while the owner lends it
    long n = host.receiveFrom(buf, sizeof buf, from, 500);
    ASSERT_EQ(n, long(kGvspHeaderSize + 1364));
    GvspHeader h;
    ASSERT_EQ(decodeGvspHeader(buf, size_t(n), h), kGvspHeaderSize);
    EXPECT_EQ(h.status, kPacketResend);
    // Data packets count from 1, so packet 2 starts one full payload into the block and covers
    // bytes 1364 to 2727.
    EXPECT_EQ(0, std::memcmp(buf + kGvspHeaderSize, lent.data() + 1364, 1364));

    tx.release(&lent);
    // The new content makes a mistake visible: the sender must neither deliver these bytes nor
    // keep pointing at them once release has returned.
    std::fill(lent.begin(), lent.end(), 0xAB);   // the owner reuses its memory
    EXPECT_EQ(tx.resend(req), 0u);
    n = host.receiveFrom(buf, sizeof buf, from, 500);
    // The answer is a bare header without payload. It still names the block and packet asked for,
    // so a receiver can tell which packet to give up on.
    ASSERT_EQ(n, long(kGvspHeaderSize));
    ASSERT_EQ(decodeGvspHeader(buf, size_t(n), h), kGvspHeaderSize);
    EXPECT_EQ(h.status, kPacketUnavailable);
    EXPECT_EQ(h.blockId, id);
    EXPECT_EQ(h.packetId, 2u);
    EXPECT_EQ(host.receiveFrom(buf, sizeof buf, from, 100), 0);   // nothing else
    EXPECT_EQ(tx.stats().unavailable.load(), 1u);
}
