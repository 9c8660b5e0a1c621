// Fixtures of the protocol layer's loopback tests: a device on its own 127.77.0.x address, raw
// commands, waiting, a block collector and test data.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gev/Bytes.h"
#include "gev/GvcpCodec.h"
#include "gev/GvcpServer.h"
#include "gev/GvspReceiver.h"
#include "gev/Socket.h"

namespace kelo::gev::testing {

using namespace std::chrono_literals;

// addr(41) is 0x7F4D0029, that is 127.77.0.41. Keep last at 255 or below, since a larger value
// would be ORed into the third octet.
inline uint32_t addr(unsigned last) { return 0x7F4D0000u | last; }   // 127.77.0.x

inline const char* kXml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Model\" VendorName=\"Maker\">"
                   "<!-- test device --></RegisterDescription>\n";

inline ServerConfig config(unsigned last) {
    ServerConfig c;
    c.ip = addr(last);
    c.identity.manufacturer = "Maker";
    c.identity.model = "Model";
    c.identity.serial = "SN" + std::to_string(last);
    c.identity.mac = {0x02, 0, 0, 0, 0, uint8_t(last)};
    c.xml = kXml;
    c.xmlFileName = "model.xml";
    return c;
}

// The extra region is added before start(), so it is there as soon as the server answers. With
// start = false a test can change the server first and start it itself.
struct Device {
    GvcpServer server;
    explicit Device(const ServerConfig& c, bool start = true) {
        server.configure(c);
        server.registers().addRegion(0xA000, 0x100, kReadWrite, "custom");
        if (start) {
            EXPECT_TRUE(server.start());
        }
    }
};

// Sends one raw command and returns the decoded ack (status 0xFFFF when none came).
inline AckHeader rawCommand(uint32_t device, const Bytes& pkt, Bytes* payload = nullptr, UdpSocket* via = nullptr) {
    UdpSocket own;
    UdpSocket& s = via ? *via : own;
    if (!via) {
        EXPECT_TRUE(s.open(0x7F000001, 0));
    }
    // A socket passed as via must already be open. One datagram is read back, whatever its request
    // id, so via must hold no unread answer from an earlier command.
    s.sendTo({device, kGvcpPort}, pkt.data(), pkt.size());
    uint8_t buf[1024];
    Endpoint from;
    long n = s.receiveFrom(buf, sizeof buf, from, 500);
    AckView v;
    if (n <= 0 || !decodeAck(buf, size_t(n), v)) {
        AckHeader none;
        none.status = 0xFFFF;
        return none;
    }
    if (payload) payload->assign(v.payload, v.payload + v.payloadSize);
    return v.header;
}

template <class F>
bool waitFor(F f, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the limit catches a condition that came true during the last 5 ms sleep.
    return f();
}

// callback() captures this, so the collector must outlive whatever holds the callback. wait()
// counts the blocks since construction, not since the previous call.
struct Collector {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ReceivedBlock> blocks;
    BlockCallback callback() {
        return [this](ReceivedBlock&& b) {
            std::lock_guard<std::mutex> l(mu);
            blocks.push_back(std::move(b));
            cv.notify_all();
        };
    }
    bool wait(size_t n, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return blocks.size() >= n; });
    }
};

// Without the i >> 11 term the bytes would repeat every 256: with seed 5, byte 0 is 65 and byte
// 2048 is 66, so data shifted by 2048 bytes is noticed.
inline std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + seed * 13 + (i >> 11)) & 0xFF);
    return v;
}

}  // namespace kelo::gev::testing
