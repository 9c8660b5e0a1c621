// Lifetimes between devices, their sinks and the adapters that borrow them: nothing of a device
// is touched once it is gone, and nothing of a sink once it is destroyed.
#include "TqDevice.h"
#include "TqDeviceAdapter.h"
#include "TqDeviceEventSink.h"
#include "TqDeviceU3V.h"
#include "TqGenParameterArray.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace
{
struct SimLifetime : ::testing::Test
{
    void SetUp() override { setenv("KELO_SIM_DEVICES", "u3v:2", 1); }
    void TearDown() override { unsetenv("KELO_SIM_DEVICES"); }
};

// Writes to the simulated device's event control: the interrupt-queue thread hands the event
// to the sinks.
void FireEvent(TqDevice &aDevice, uint16_t aId)
{
    uint8_t word[4] = {uint8_t(aId), uint8_t(aId >> 8), 0, 0};
    ASSERT_TRUE(aDevice.WriteMemory(0x2001C, word, 4).IsOK());
}

template <class P>
bool WaitFor(P aPred)
{
    for (int i = 0; i < 2000 && !aPred(); ++i)
        usleep(1000);
    return aPred();
}

struct Forward : ITqDeviceEventSink
{
    std::atomic<int> events{0};
    void OnEvent(uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override { ++events; }
};

TEST_F(SimLifetime, AdapterOutlivingItsDeviceAnswersNotConnectedAndLeavesItAlone)
{
    // The device goes through the factory's Free, or its own destruction; before that the
    // adapter registered itself (for a sink of its own), was registered by the application and
    // watches a feature, so its destructor would have things to undo on the device.
    for (bool viaFree : {true, false})
    {
        TqDevice *dev = nullptr;
        if (viaFree)
        {
            TqResult r;
            dev = TqDevice::CreateAndConnect(TqString("U3V0001"), &r);
            ASSERT_TRUE(r.IsOK());
        }
        else
        {
            dev = new TqDeviceU3V();
            ASSERT_TRUE(dev->Connect(TqString("U3V0001")).IsOK());
        }
        Forward forward;
        auto adapter = std::make_unique<TqDeviceAdapter>(dev);
        ASSERT_TRUE(adapter->RegisterEventSink(&forward).IsOK());
        EXPECT_FALSE(dev->RegisterEventSink(adapter.get()).IsOK());   // already there
        ASSERT_TRUE(adapter->RegisterGenInvalidator(TqString("Width")).IsOK());
        FireEvent(*dev, 7);
        EXPECT_TRUE(WaitFor([&] { return forward.events.load() == 1; }));
        EXPECT_EQ(adapter->GetDevice(), dev);

        if (viaFree)
            TqDevice::Free(dev);
        else
            delete dev;

        EXPECT_EQ(adapter->GetDevice(), nullptr);
        uint32_t value = 0;
        uint8_t byte = 0;
        int64_t n = 0;
        TqString text;
        EXPECT_EQ(adapter->ReadRegister(0x30000, value).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->WriteRegister(0x30000, 1).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->ReadMemory(&byte, 0x30000, 1).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->GetGenIntegerValue(TqString("Width"), n).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->GetUniqueID(text).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->WaitForMessagingChannelIdle(10).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->RegisterEventSink(&forward).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_EQ(adapter->RegisterGenInvalidator(TqString("Width")).GetCode(), TQ_NOT_CONNECTED);
        EXPECT_FALSE(adapter->IsConnected());
        EXPECT_FALSE(adapter->IsUSB3Vision());
        EXPECT_FALSE(adapter->IsGenIntegerInNodeMap(TqString("Width")));
        adapter.reset();   // touches nothing of the freed device
    }
}

// A sink whose call is slow; it reports its end through a flag outside itself, so that the test
// can read it after the sink is gone.
struct Slow : TqDeviceEventSink
{
    std::atomic<bool> *started;
    std::atomic<bool> *finished;
    std::atomic<int> *afterwards;
    Slow(std::atomic<bool> *s, std::atomic<bool> *f, std::atomic<int> *a) : started(s), finished(f), afterwards(a) {}
    ~Slow() override { StopReceiving(); }
    void OnEvent(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        *started = true;
        usleep(200000);
        *finished = true;
    }
    void OnEventGenICam(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, TqGenParameterList *) override
    {
        ++*afterwards;
    }
};

TEST_F(SimLifetime, DestroyingARegisteredSinkWaitsForItsCallInFlight)
{
    // Destroyed with a call in flight on the queue thread (the derived sink stops receiving
    // first, as a sink whose operations use its own members must): destruction waits for the
    // call, and the event's second half, due next on that thread, never reaches the sink.
    TqDeviceU3V dev;
    ASSERT_TRUE(dev.Connect(TqString("U3V0002")).IsOK());
    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> afterwards{0};
    TqDeviceEventSink *sink = new Slow(&started, &finished, &afterwards);
    ASSERT_TRUE(dev.RegisterEventSink(sink).IsOK());
    FireEvent(dev, 5);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    delete sink;
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(dev.WaitForMessagingChannelIdle(1000).IsOK());
    EXPECT_EQ(afterwards.load(), 0);
    // The device no longer knows the sink.
    EXPECT_EQ(dev.UnregisterEventSink(sink).GetCode(), TQ_NOT_FOUND);
    dev.Disconnect();
}

TEST_F(SimLifetime, SinkMayDestroyItselfFromItsOwnCallback)
{
    struct SelfDeleting : TqDeviceEventSink
    {
        std::atomic<int> *done;
        void OnEvent(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
        {
            std::atomic<int> *d = done;
            delete this;   // does not wait for itself
            ++*d;
        }
    };
    TqDeviceU3V dev;
    ASSERT_TRUE(dev.Connect(TqString("U3V0001")).IsOK());
    std::atomic<int> done{0};
    auto *sink = new SelfDeleting;
    sink->done = &done;
    ASSERT_TRUE(dev.RegisterEventSink(sink).IsOK());
    FireEvent(dev, 9);
    FireEvent(dev, 10);
    EXPECT_TRUE(WaitFor([&] { return done.load() == 1; }));
    EXPECT_TRUE(dev.WaitForMessagingChannelIdle(1000).IsOK());
    EXPECT_EQ(done.load(), 1);
    dev.Disconnect();
}

TEST_F(SimLifetime, SinkRegisteredWithAFreedDeviceIsDestroyedSafely)
{
    TqResult r;
    TqDevice *dev = TqDevice::CreateAndConnect(TqString("U3V0001"), &r);
    ASSERT_TRUE(r.IsOK());
    auto sink = std::make_unique<TqDeviceEventSink>();
    ASSERT_TRUE(dev->RegisterEventSink(sink.get()).IsOK());
    TqDevice::Free(dev);
    sink->StopReceiving();
    sink.reset();
}
}
