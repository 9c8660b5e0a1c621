// Messaging-channel events and link loss of a GigE Vision device, against the protocol layer's
// own device side running in this process on a loopback address of its own.
#include "Helpers.h"

#include "TqDeviceEventSink.h"
#include "TqDeviceGEV.h"
#include "TqGenParameter.h"
#include "TqGenParameterArray.h"

#include "gev/GvcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Connects a TqDeviceGEV to a GvcpServer in the same process and watches what reaches a registered
// sink. The fixture starts the server, the test registers the sink and then makes the server send
// events or stop. The sink records its calls on the device's threads while the test polls with a
// time limit, so the records are shared between threads. The XML ties the data of event 9001
// (hexadecimal) to a feature through an event port, and has no port for the second event sent.
const char *kXml = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="EventModel" VendorName="Kelo" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1" MajorVersion="1"
    MinorVersion="0" SubMinorVersion="0" ProductGuid="0" VersionGuid="0"
    xmlns="http://www.genicam.org/GenApi/Version_1_0">
  <Category Name="Root"><pFeature>Test</pFeature><pFeature>EventTestCounter</pFeature></Category>
  <Integer Name="Test"><Value>1</Value></Integer>
  <Integer Name="EventTestCounter"><pValue>EventTestCounterReg</pValue></Integer>
  <IntReg Name="EventTestCounterReg">
    <Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>EventTestPort</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Port Name="EventTestPort"><EventID>9001</EventID></Port>
  <Port Name="Device"/>
</RegisterDescription>)";

struct Seen
{
    uint16_t id;
    uint64_t block;
    std::vector<uint8_t> data;
    // An empty vector cannot show whether the callback got a null pointer or an empty buffer, so
    // this is kept separately.
    bool nullData;
    std::thread::id thread;
};

// Callbacks fill the vectors under the mutex; the counters are atomic so that the test can poll
// them without it.
struct Sink : TqDeviceEventSink
{
    std::mutex m;
    std::vector<Seen> events;
    std::atomic<int> genicam{0}, lost{0};
    std::vector<std::pair<uint16_t, int64_t>> mapped;   // event ID, counter (-1: no list)
    TqDevice *disconnectOnLoss = nullptr;
    // Overwritten by each OnEvent call, so the test sees the result from the last event.
    TqResult idleInside;

    void OnEvent(TqDevice *d, uint16_t id, uint16_t, uint64_t block, uint64_t, const void *data, uint32_t n) override
    {
        idleInside = d->WaitForMessagingChannelIdle(5000);   // on the queue thread: returns at once
        std::lock_guard<std::mutex> lock(m);
        // Copies the bytes so that they can be checked after the callback has returned. With null
        // data and a size of 0 the range is empty.
        events.push_back({id, block, std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + n),
                          data == nullptr, std::this_thread::get_id()});
    }
    void OnEventGenICam(TqDevice *d, uint16_t id, uint16_t, uint64_t, uint64_t, TqGenParameterList *list) override
    {
        ++genicam;
        int64_t counter = -1;
        // A null list and an empty one are treated alike: both leave the counter at -1.
        if (list && list->GetSize() > 0)
            d->GetParameters()->GetIntegerValue("EventTestCounter", counter);
        std::lock_guard<std::mutex> lock(m);
        mapped.push_back({id, counter});
    }
    void OnLinkDisconnected(TqDevice *d) override
    {
        // Counted before disconnecting, so a test that sees the count may still be ahead of the
        // Disconnect below.
        ++lost;
        if (disconnectOnLoss)
            disconnectOnLoss->Disconnect();   // from the heartbeat thread itself
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return events.size();
    }
};

struct ServerDevice : ::testing::Test
{
    kelo::gev::GvcpServer server;
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the bodies can rely on a
        // started server.
        if (!devtest::PrivateNamespace())
            GTEST_SKIP() << "needs a private network namespace";
        kelo::gev::ServerConfig cfg;
        cfg.ip = 0x7F000709;   // 127.0.7.9
        cfg.listenBroadcast = false;
        cfg.xml = kXml;
        cfg.xmlFileName = "event.xml";
        cfg.heartbeatTimeoutMs = 600;
        cfg.identity.serial = "G7EVT";
        server.configure(cfg);
        ASSERT_TRUE(server.start());
    }
};
}

TEST_F(ServerDevice, EventsReachTheSinksInOrderOnTheQueueThread)
{
    TqDeviceGEV dev;
    ASSERT_TRUE(dev.Connect(TqString("127.0.7.9")).IsOK());
    Sink sink;
    ASSERT_TRUE(dev.RegisterEventSink(&sink).IsOK());
    // Waits up to 50 x 20 ms = 1 s. The assertion after it stops the test if there is still no
    // channel to send events on.
    for (int i = 0; i < 50 && !server.messageChannelOpen(); ++i)
        usleep(20000);
    ASSERT_TRUE(server.messageChannelOpen());

    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(server.sendEventData(0x9001, 0, 0xFFFFFFFFFFFFFFFFull, 11, bytes, 16), 0u);
    EXPECT_EQ(server.sendEvent(0x9002, 0, 2, 12), 0u);
    for (int i = 0; i < 100 && sink.Count() < 2; ++i)
        usleep(10000);
    // Count covers OnEvent only. The OnEventGenICam call for the last event may still be due, so
    // the queue must run empty before its records are checked.
    EXPECT_TRUE(dev.WaitForMessagingChannelIdle(1000).IsOK());
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.events[0].id, 0x9001);
    EXPECT_EQ(sink.events[0].data, std::vector<uint8_t>(bytes, bytes + 16));
    EXPECT_EQ(sink.events[1].id, 0x9002);
    EXPECT_TRUE(sink.events[1].nullData);
    EXPECT_TRUE(sink.events[1].data.empty());
    EXPECT_NE(sink.events[0].thread, std::this_thread::get_id());
    // Both events come from one thread, and not from the caller's.
    EXPECT_EQ(sink.events[0].thread, sink.events[1].thread);
    EXPECT_EQ(sink.genicam.load(), 2);
    // Bytes 4..7 of the first event's data feed the feature on its event port.
    ASSERT_EQ(sink.mapped.size(), 2u);
    // Bytes 4 to 7 are 12, 15, 18 and 21, which is 0C 0F 12 15 in hexadecimal, read as big endian.
    EXPECT_EQ(sink.mapped[0], std::make_pair(uint16_t(0x9001), int64_t(0x0C0F1215)));
    EXPECT_EQ(sink.mapped[1], std::make_pair(uint16_t(0x9002), int64_t(-1)));
    EXPECT_TRUE(sink.idleInside.IsOK());
    EXPECT_TRUE(dev.UnregisterEventSink(&sink).IsOK());
    EXPECT_TRUE(dev.Disconnect().IsOK());
}

TEST_F(ServerDevice, LinkLossIsReportedOnceAndTheSinkMayDisconnect)
{
    TqDeviceGEV dev;
    ASSERT_TRUE(dev.Connect(TqString("127.0.7.9")).IsOK());
    Sink sink;
    // Set before registration, so the callback cannot run without it.
    sink.disconnectOnLoss = &dev;
    dev.RegisterEventSink(&sink);
    server.stop();
    for (int i = 0; i < 100 && sink.lost.load() == 0; ++i)
        usleep(50000);
    // Leaves time for the Disconnect inside the callback to finish, and for a wrongly repeated
    // report to show up in the count.
    usleep(300000);
    EXPECT_EQ(sink.lost.load(), 1);
    EXPECT_FALSE(dev.IsConnected());
    // The callback has already disconnected the device, so a second Disconnect finds nothing to
    // do.
    EXPECT_EQ(dev.Disconnect().GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    dev.UnregisterEventSink(&sink);
}
