// Objects of the application that leave the software device while it holds them: a source or
// sink that called StopReceiving is never called again (also when it is deleted while the device
// runs), and deleting a running device survives a callback that ends its thread.
// Runs inside a private network namespace (the test scripts make one).
#include "TqBuffer.h"
#include "TqSoftDeviceGEV.h"
#include "TqStreamingChannelSourceDefault.h"

#include "gev/GvcpClient.h"
#include "gev/Socket.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kelo;

namespace {

constexpr const char *kLoopbackMac = "00:00:00:00:00:00";

uint32_t UseAddress(int aIndex)
{
    std::string ip = "127.0.67." + std::to_string(aIndex);
    setenv("KELO_SOFTDEVICE_ADDRESS", ip.c_str(), 1);
    uint32_t v = 0;
    gev::parseIPv4(ip, v);
    return v;
}

bool WaitFor(const std::function<bool()> &aDone, int aMs = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (aDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return aDone();
}

// Counts every call the device makes to it.
class CountingSource : public TqStreamingChannelSourceDefault
{
public:
    CountingSource() : TqStreamingChannelSourceDefault(64, 8, TqPixelMono8, 6) {}
    ~CountingSource() override { StopReceiving(); }   // before this class's members go

    std::atomic<int> calls{0}, retrieved{0};
    std::mutex m;
    std::deque<TqBuffer *> queue;

    uint32_t GetWidth() const override
    {
        ++const_cast<CountingSource *>(this)->calls;
        return TqStreamingChannelSourceDefault::GetWidth();
    }
    TqBuffer *AllocBuffer() override
    {
        ++calls;
        return TqStreamingChannelSourceDefault::AllocBuffer();
    }
    TqResult QueueBuffer(TqBuffer *b) override
    {
        ++calls;
        std::lock_guard<std::mutex> l(m);
        queue.push_back(b);
        return TqResult(TQ_OK);
    }
    TqResult RetrieveBuffer(TqBuffer **out) override
    {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        TqBuffer *b = nullptr;
        {
            std::lock_guard<std::mutex> l(m);
            if (queue.empty())
                return TqResult(TQ_TIMEOUT);
            b = queue.front();
            queue.pop_front();
        }
        *out = b;
        ++retrieved;
        return FillTestPattern(b, uint64_t(retrieved.load()));
    }
    void AbortQueuedBuffers() override { ++calls; }
};

struct CountingSink : ITqSoftDeviceGEVEventSink
{
    std::atomic<int> calls{0};
    std::function<void(ITqRegisterFactory *)> onRegisters;
    void OnControlChannelStart(ITqSoftDeviceGEV *, const TqString &, const TqString &, const TqString &,
                               const TqString &, uint16_t) override { ++calls; }
    void OnControlChannelStop(ITqSoftDeviceGEV *) override { ++calls; }
    void OnCreateCustomRegisters(ITqSoftDeviceGEV *, ITqRegisterFactory *f) override
    {
        ++calls;
        if (onRegisters)
            onRegisters(f);
    }
};

struct CountingNotify : ITqUserSetNotify
{
    std::atomic<int> calls{0};
    TqResult UserSetStateNotify(TqUserSetState, uint32_t) override
    {
        ++calls;
        return TqResult(TQ_OK);
    }
};

struct CountingRegisterSink : ITqRegisterEventSink
{
    std::atomic<int> calls{0};
    TqResult PreRead(ITqRegister *) override
    {
        ++calls;
        return TqResult(TQ_OK);
    }
    TqResult PreWrite(ITqRegister *) override
    {
        ++calls;
        return TqResult(TQ_OK);
    }
};

}  // namespace

TEST(SoftDeviceLifetime, ObjectsThatStoppedReceivingAreNeverCalled)
{
    // Of each kind: one object that stopped receiving and stays (its count must stay 0), and
    // one that stopped receiving and is deleted (the sanitizer build catches a call to it).
    uint32_t ip = UseAddress(1);
    TqSoftDeviceGEV dev;
    ASSERT_TRUE(dev.SetUserSetCount(1).IsOK());

    CountingSource keptSource;
    auto *goneSource = new CountingSource;
    ASSERT_TRUE(dev.AddStream(&keptSource).IsOK());
    ASSERT_TRUE(dev.AddStream(goneSource).IsOK());
    CountingSink keptSink;
    auto *goneSink = new CountingSink;
    ASSERT_TRUE(dev.RegisterEventSink(&keptSink).IsOK());
    ASSERT_TRUE(dev.RegisterEventSink(goneSink).IsOK());
    CountingNotify keptNotify;
    ASSERT_TRUE(dev.SetUserSetNotify(&keptNotify).IsOK());

    // The register sinks are added while the device starts, by a sink that stays registered.
    CountingRegisterSink keptRegisterSink, liveRegisterSink;
    auto *goneRegisterSink = new CountingRegisterSink;
    CountingSink creator;
    creator.onRegisters = [&](ITqRegisterFactory *f) {
        EXPECT_TRUE(f->AddRegister(TqString("Kept"), 0xC000, 4, TqGenAccessModeReadWrite, &keptRegisterSink).IsOK());
        EXPECT_TRUE(f->AddRegister(TqString("Gone"), 0xC004, 4, TqGenAccessModeReadWrite, goneRegisterSink).IsOK());
        EXPECT_TRUE(f->AddRegister(TqString("Live"), 0xC008, 4, TqGenAccessModeReadWrite, &liveRegisterSink).IsOK());
    };
    ASSERT_TRUE(dev.RegisterEventSink(&creator).IsOK());

    keptSource.StopReceiving();
    delete goneSource;   // its destructor stops receiving
    keptSink.StopReceiving();
    goneSink->StopReceiving();
    delete goneSink;
    keptNotify.StopReceiving();
    // A stopped source or sink may be added again as a new one; a gone one left the lists.
    EXPECT_TRUE(dev.RegisterEventSink(&keptSink).IsOK());
    keptSink.StopReceiving();

    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    keptRegisterSink.StopReceiving();
    const int keptRegisterCalls = keptRegisterSink.calls.load();   // the start may read it
    goneRegisterSink->StopReceiving();
    delete goneRegisterSink;

    ITqRegisterMap *map = dev.GetRegisterMap();
    ASSERT_NE(map, nullptr);
    uint32_t v = 0;
    for (uint32_t address : {0xC000u, 0xC004u, 0xC008u})
    {
        ITqRegister *r = map->GetRegisterByAddress(address);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->Write(uint32_t(7)).IsOK());
        EXPECT_TRUE(r->ReadInt(v).IsOK());
        EXPECT_EQ(v, 7u);   // a register whose sink is gone is a plain register
    }
    // Through the control channel too, and a user-set save (notifications).
    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    EXPECT_TRUE(client.readRegister(0xC004, v).ok());
    EXPECT_TRUE(client.writeRegister(0xA010, 1).ok());
    EXPECT_TRUE(client.writeRegister(0xA018, 1).ok());
    // No stream is left: the device started without the stopped sources.
    EXPECT_FALSE(client.readRegister(0xB000, v).ok() && v == 64);
    client.close();
    ASSERT_TRUE(dev.Stop().IsOK());

    EXPECT_EQ(keptSource.calls.load(), 0);
    EXPECT_EQ(keptSink.calls.load(), 0);
    EXPECT_EQ(keptNotify.calls.load(), 0);
    EXPECT_EQ(keptRegisterSink.calls.load(), keptRegisterCalls);
    EXPECT_GE(liveRegisterSink.calls.load(), 2);
    EXPECT_GE(creator.calls.load(), 3);   // registers, control channel start and stop
}

TEST(SoftDeviceLifetime, SourceLeavingWhileStreamingStopsItsChannel)
{
    uint32_t ip = UseAddress(2);
    auto *src = new CountingSource;
    TqSoftDeviceGEV dev;
    ASSERT_TRUE(dev.AddStream(src).IsOK());
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    gev::UdpSocket rx;
    ASSERT_TRUE(rx.open(0x7F000001, 0));
    ASSERT_TRUE(client.writeRegister(gev::reg::scda(0), 0x7F000001).ok());
    ASSERT_TRUE(client.writeRegister(gev::reg::scp(0), rx.local().port).ok());
    ASSERT_TRUE(client.writeRegister(0xB01C, 1).ok());   // AcquisitionStart
    ASSERT_TRUE(WaitFor([&] { return src->retrieved.load() >= 5; }));

    // From another thread than the streaming one, with the cycle running: it returns once the
    // device no longer touches the source or its buffers.
    src->StopReceiving();
    int calls = src->calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(src->calls.load(), calls);
    delete src;   // frees the buffers the device sent from

    // Registers still answer; acquisition commands change nothing for the gone source.
    uint32_t v = 0;
    EXPECT_TRUE(client.readRegister(0xB000, v).ok());
    EXPECT_TRUE(client.writeRegister(0xB020, 1).ok());   // AcquisitionStop
    EXPECT_TRUE(client.readRegister(0xA004, v).ok());    // TLParamsLocked follows the stop
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(client.writeRegister(0xB01C, 1).ok());   // a new start streams nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client.writeRegister(0xB020, 1).ok());
    EXPECT_TRUE(client.readRegister(0xA004, v).ok());
    EXPECT_EQ(v, 0u);
    client.close();
    EXPECT_TRUE(dev.Stop().IsOK());
}

TEST(SoftDeviceLifetimeDeathTest, DeletingARunningDeviceSurvivesACallbackThatEndsItsThread)
{
    // A callback that ends the thread it runs on (as a runtime ending its threads at exit does)
    // while the running device is deleted: the stop runs on a helper thread, so the forced
    // unwind ends that helper and the deleting thread goes on.
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker of the sanitizer build reports every handler that catches
    // the forced unwind by reference (it has no exception object), so the unwind cannot pass.
    GTEST_SKIP() << "a forced unwind cannot pass the sanitizer build's handlers";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UseAddress(3);
            struct Ending : ITqSoftDeviceGEVEventSink
            {
                void OnControlChannelStop(ITqSoftDeviceGEV *) override { pthread_exit(nullptr); }
            } sink;
            auto *dev = new TqSoftDeviceGEV;
            dev->RegisterEventSink(&sink);
            if (!dev->Start(TqString(kLoopbackMac)).IsOK())
                _exit(3);
            delete dev;
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
