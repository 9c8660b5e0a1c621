// How the GVCP client waits for an answer: datagrams that are not the answer (another request's
// id, another host) are skipped without stretching the time-out, and the answer that follows
// them is taken. The device is a bare socket on 127.77.0.41 that answers as each case says.
#include <gtest/gtest.h>

#include <thread>

#include "gev/GvcpClient.h"
#include "gev/GvcpCodec.h"
#include "gev/Socket.h"
#include "loopback.h"

using namespace kelo::gev;
using namespace kelo::gev::testing;
using namespace std::chrono_literals;

namespace {

Bytes readAck(uint16_t id, uint32_t value) {
    Bytes p;
    encodeReadRegAckPayload(p, {value});
    return makeAck(kReadRegAck, kSuccess, id, p);
}

}  // namespace

TEST(GvcpClientWait, DatagramsThatAreNotTheAnswerNeitherEndNorStretchTheWait) {
    struct Case {
        const char* name;
        bool strangerFirst;          // a host other than the device sends the right ack first
        std::chrono::milliseconds decoyAfter, answerAfter;   // from the command's arrival
        bool answered;
    };
    // Time-out 200 ms, no retry: an answer at 40 ms is taken after its decoy; one at 300 ms is
    // too late, even though a decoy came at 150 ms (a wait that started again there would
    // take it).
    const Case cases[] = {
        {"wrong id, then the answer", false, 10ms, 40ms, true},
        {"another host, then the answer", true, 10ms, 40ms, true},
        {"wrong id, then a late answer", false, 150ms, 300ms, false},
        {"another host, then a late answer", true, 150ms, 300ms, false},
    };
    UdpSocket device, stranger;
    ASSERT_TRUE(device.open(addr(41), kGvcpPort));
    ASSERT_TRUE(stranger.open(addr(42), 0));
    GvcpClient cl;
    ASSERT_TRUE(cl.open(addr(41), kGvcpPort, 0x7F000001).ok());
    cl.setTimeout(200);
    cl.setRetries(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread answer([&] {
            uint8_t buf[600];
            Endpoint from;
            long n = device.receiveFrom(buf, sizeof buf, from, 2000);
            CommandView cmd;
            ASSERT_GT(n, 0);
            ASSERT_TRUE(decodeCommand(buf, size_t(n), cmd));
            const uint16_t id = cmd.header.requestId;
            const auto start = std::chrono::steady_clock::now();
            Bytes decoy = c.strangerFirst ? readAck(id, 7) : readAck(uint16_t(id + 1), 7);
            std::this_thread::sleep_until(start + c.decoyAfter);
            (c.strangerFirst ? stranger : device).sendTo(from, decoy.data(), decoy.size());
            std::this_thread::sleep_until(start + c.answerAfter);
            Bytes ack = readAck(id, 42);
            device.sendTo(from, ack.data(), ack.size());
        });
        uint32_t v = 0;
        Result r = cl.readRegister(0x0938, v);
        answer.join();
        EXPECT_EQ(r.ok(), c.answered) << resultName(r.code);
        if (c.answered) {
            EXPECT_EQ(v, 42u);
        } else {
            EXPECT_EQ(r.code, kTimeout);
            // The late answer must not be taken for the next request.
            std::this_thread::sleep_for(200ms);
        }
    }
}
