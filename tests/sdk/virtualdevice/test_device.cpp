// The software device end to end on loopback: state machine, creation callbacks, GVCP access
// through the protocol layer's client, messaging, user sets and the streaming buffer cycle.
// Runs inside a private network namespace (the test scripts make one).
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqSoftDeviceGEV.h"
#include "TqStreamingChannelSourceDefault.h"

#include "QueueSource.h"

#include "gev/Constants.h"
#include "gev/GvcpClient.h"
#include "gev/GvcpCodec.h"
#include "gev/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelo;

namespace {

// The hardware address of the Linux loopback interface, by which Start selects it.
constexpr const char *kLoopbackMac = "00:00:00:00:00:00";

// Each test serves on its own loopback address.
uint32_t UseAddress(int aIndex)
{
    std::string ip = "127.0.66." + std::to_string(aIndex);
    // Has to be set before Start. The environment belongs to the whole process, so tests that use
    // different addresses cannot run at the same time in one process.
    setenv("KELO_SOFTDEVICE_ADDRESS", ip.c_str(), 1);
    uint32_t v = 0;
    gev::parseIPv4(ip, v);
    return v;
}

// Logs the device's callbacks by name and, in the creation callbacks, tries calls whose results
// the tests check later. The mutex covers calls and connectIp, which callbacks may write while a
// test reads them. The creation results are plain fields, read after Start has returned.
struct Recorder : ITqSoftDeviceGEVEventSink
{
    std::mutex m;
    std::vector<std::string> calls;
    bool infoLiveInCallback = false;
    uint32_t versionResult = 0, guidResult = 0, badGuidResult = 0;
    std::vector<uint32_t> factoryCodes;
    // Both factories are kept beyond their callback on purpose, so that a test can show that late
    // use is refused.
    ITqRegisterFactory *keptFactory = nullptr;
    ITqGenApiFactory *keptFeatures = nullptr;
    bool throwInRegisters = false;
    std::string connectIp;
    // -1 means that no application has connected yet.
    std::atomic<int> connectType{-1};

    void Add(const std::string &s)
    {
        std::lock_guard<std::mutex> l(m);
        calls.push_back(s);
    }
    void OnApplicationConnect(ITqSoftDeviceGEV *, const TqString &ip, uint16_t, TqAccessType t) override
    {
        {
            std::lock_guard<std::mutex> l(m);
            connectIp = ip.ToUtf8();
        }
        // Set after the address, so a test that waits for a type of 0 or more can then read
        // connectIp.
        connectType = int(t);
        Add("connect");
    }
    void OnApplicationDisconnect(ITqSoftDeviceGEV *) override { Add("disconnect"); }
    void OnControlChannelStart(ITqSoftDeviceGEV *, const TqString &, const TqString &, const TqString &,
                               const TqString &, uint16_t) override { Add("controlstart"); }
    void OnControlChannelStop(ITqSoftDeviceGEV *) override { Add("controlstop"); }
    void OnDeviceResetFull(ITqSoftDeviceGEV *) override { Add("resetfull"); }
    void OnDeviceResetNetwork(ITqSoftDeviceGEV *) override { Add("resetnetwork"); }
    // Runs while Start is building the register map. It records whether the device's parts can be
    // reached already, sets the XML's version and identifiers, and offers the factory good and bad
    // registers.
    void OnCreateCustomRegisters(ITqSoftDeviceGEV *dev, ITqRegisterFactory *f) override
    {
        Add("registers");
        // Thrown after the call is logged, so the log shows that the callback was reached and that
        // nothing followed it.
        if (throwInRegisters)
            throw std::runtime_error("callback failed");
        infoLiveInCallback = dev->GetInfo() != nullptr && dev->GetRegisterMap() != nullptr;
        if (ITqSoftDeviceGEVInfo *info = dev->GetInfo())
        {
            // This is the time when the version can be set; after Start the same call gives
            // TQ_STATE_ERROR.
            versionResult = info->SetGenICamXMLVersion(3, 4, 5).GetCode();
            // The malformed pair comes first and the good one second, so a refused call must not
            // prevent a later valid one.
            badGuidResult = info->SetGenICamXMLGUIDs(TqString("nope"), TqString("nope")).GetCode();
            guidResult = info->SetGenICamXMLGUIDs(TqString("11111111-2222-3333-4444-555555555555"),
                                                  TqString("11111111-2222-3333-4444-555555555556")).GetCode();
        }
        struct Case { const char *name; uint32_t address, length; TqGenAccessMode mode; bool array; };
        // The first four are accepted and the last five refused. Overlap has a valid shape and
        // fails just because CustomRO already holds 0xC104, so the order of the rows matters.
        const Case cases[] = {
            {"Custom", 0xC100, 4, TqGenAccessModeReadWrite, false},
            {"CustomRO", 0xC104, 4, TqGenAccessModeReadOnly, false},
            {"Guarded", 0xC108, 4, TqGenAccessModeReadWrite, false},
            {"Blob", 0xC110, 16, TqGenAccessModeReadWrite, true},
            {"Short", 0xC200, 3, TqGenAccessModeReadWrite, false},       // length 3
            {"Overlap", 0xC104, 4, TqGenAccessModeReadWrite, false},     // overlaps CustomRO
            {"Bootstrap", 0x0A00, 4, TqGenAccessModeReadWrite, false},   // CCP
            {"OddArray", 0xC300, 6, TqGenAccessModeReadWrite, true},
            {"BadMode", 0xC400, 4, TqGenAccessModeNotAvailable, false},
        };
        // Codes are stored in table order, and a refused entry does not end the loop. The creation
        // test compares the whole list.
        for (const Case &c : cases)
            factoryCodes.push_back(c.array ? f->AddByteArray(TqString(c.name), c.address, c.length, c.mode).GetCode()
                                           : f->AddRegister(TqString(c.name), c.address, c.length, c.mode).GetCode());
        keptFactory = f;
    }
    void OnCreateCustomGenApiFeatures(ITqSoftDeviceGEV *dev, ITqGenApiFactory *f) override
    {
        Add("features");
        ITqRegisterMap *map = dev->GetRegisterMap();
        // Name and description are set on the factory first and then taken by the feature that the
        // Create call makes. The ampersand is there to test the escaping in the XML.
        f->SetName(TqString("CustomValue"));
        f->SetDescription(TqString("A & B"));
        // The register at 0xC100 exists by now because the register callback runs before this one.
        // The feature's range is 0 to 1000.
        f->CreateInteger(map->GetRegisterByAddress(0xC100), 0, 1000);
        keptFeatures = f;
    }
};

// Writes the source's creation callbacks into the sink's log, so that one list shows how the two
// interleave. log has to be set before Start, as the callbacks use it without a check.
struct SourceRecorder : QueueSource
{
    Recorder *log = nullptr;
    void CreateRegisters(ITqRegisterMap *, ITqRegisterFactory *) override { log->Add("source-registers"); }
    void CreateGenApiFeatures(ITqRegisterMap *, ITqGenApiFactory *) override { log->Add("source-features"); }
};

// Attached to a register to refuse values above refuseAbove and, on the value 99, to call Stop
// from inside a write callback.
struct Guard : ITqRegisterEventSink
{
    uint32_t refuseAbove = 100;
    ITqSoftDeviceGEV *device = nullptr;
    std::atomic<uint32_t> stopResult{0};
    TqResult PreWrite(ITqRegister *r) override
    {
        uint32_t v = 0;
        // The register already reads as the new value at this point, so the decision is made on
        // what is being written: 50 passes, 500 is refused, and after a refusal the old value is
        // back.
        r->ReadInt(v);
        return v > refuseAbove ? TqResult(TQ_INVALID_PARAMETER) : TqResult(TQ_OK);
    }
    void PostWrite(ITqRegister *r) override
    {
        uint32_t v = 0;
        r->ReadInt(v);
        // 99 lies below the limit of 100, so PreWrite lets it through and this callback is
        // reached. stopResult stays 0 until Stop has returned.
        if (v == 99 && device)
            stopResult = device->Stop().GetCode();   // from the control channel's thread
    }
};

// Polls every 5 ms until the condition holds or the time is up. The condition is evaluated many
// times, so it must be cheap and must take the locks it needs itself.
bool WaitFor(const std::function<bool()> &aDone, int aMs = 2000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (aDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look catches a condition that came true during the final sleep.
    return aDone();
}

}  // namespace

// Walks one device through stopped, running, stopped and running again, and checks which calls
// each state accepts. The source and the sink are declared before the device, so the device, still
// running at the end, is destroyed while both exist.
TEST(SoftDevice, StateMachineAndDocumentedCodes)
{
    UseAddress(1);
    QueueSource src;
    Recorder sink;
    TqString xml;
    TqSoftDeviceGEV dev;
    // Before the first Start the device has no parts to hand out: the getters return null, and
    // calls that need a run give a state error.
    EXPECT_EQ(dev.GetInfo(), nullptr);
    EXPECT_EQ(dev.GetRegisterMap(), nullptr);
    EXPECT_EQ(dev.GetStatistics(), nullptr);
    EXPECT_EQ(dev.GetMessagingChannel(), nullptr);
    EXPECT_EQ(dev.GetGenICamXMLFile(xml).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.Stop().GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.AddStream(nullptr).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // The count may be 0 to 256. The accepted calls test both ends, and the last one leaves the
    // device without extra user sets.
    EXPECT_EQ(dev.SetUserSetCount(300).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(dev.SetUserSetCount(256).IsOK());
    EXPECT_TRUE(dev.SetUserSetCount(0).IsOK());
    EXPECT_EQ(dev.RegisterEventSink(nullptr).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(dev.RegisterEventSink(&sink).IsOK());
    // A sink can be registered once; the second attempt is refused and does not add it twice.
    EXPECT_EQ(dev.RegisterEventSink(&sink).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(dev.SetActionHandler(nullptr).IsOK());
    EXPECT_TRUE(dev.SetStreamTimestamping(false).IsOK());
    ASSERT_TRUE(dev.AddStream(&src).IsOK());

    struct Mac { const char *text; uint32_t code; };
    // Malformed addresses, mixed separators among them, are told apart from a well-formed one that
    // no interface has.
    for (Mac m : {Mac{"not-a-mac", TQ_INVALID_PARAMETER}, Mac{"00:00:00:00:00", TQ_INVALID_PARAMETER},
                  Mac{"00:00:00:00:00:0g", TQ_INVALID_PARAMETER}, Mac{"00:00-00:00:00:00", TQ_INVALID_PARAMETER},
                  Mac{"02:00:00:00:00:01", TQ_NOT_FOUND}})
    {
        EXPECT_EQ(dev.Start(TqString(m.text)).GetCode(), m.code) << m.text;
        // A refused Start must not leave a half-built device behind.
        EXPECT_EQ(dev.GetInfo(), nullptr) << m.text;
    }
    // Dashes are accepted as long as they are used throughout. This first run checks that streams,
    // sinks and user sets cannot be changed while the device is running.
    ASSERT_TRUE(dev.Start(TqString("00-00-00-00-00-00")).IsOK());
    EXPECT_EQ(dev.Start(TqString(kLoopbackMac)).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.AddStream(&src).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.SetUserSetCount(1).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.UnregisterEventSink(&sink).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_NE(dev.GetInfo(), nullptr);
    EXPECT_NE(dev.GetRegisterMap(), nullptr);
    EXPECT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    // The source's six buffers are allocated during Start, before any streaming, and are released
    // by Stop.
    EXPECT_EQ(src.allocs.load(), 6);
    ASSERT_TRUE(dev.Stop().IsOK());
    EXPECT_EQ(src.frees.load(), 6);
    EXPECT_EQ(dev.GetInfo(), nullptr);
    EXPECT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());   // kept after Stop
    EXPECT_TRUE(dev.UnregisterEventSink(&sink).IsOK());
    // The sink is gone after the first removal, so a second one is an invalid parameter and no
    // longer a state error.
    EXPECT_EQ(dev.UnregisterEventSink(&sink).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // A second run works the same way; registers handed out by the first stay usable.
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    // The counter is never reset: six from each run.
    EXPECT_EQ(src.allocs.load(), 12);
    // Taken from the second run and used after the third has begun.
    ITqRegister *oldWidth = dev.GetRegisterMap()->GetRegisterByAddress(0xB000);
    ASSERT_TRUE(dev.Stop().IsOK());
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    uint32_t w = 0;
    EXPECT_TRUE(oldWidth->ReadInt(w).IsOK());
    EXPECT_EQ(w, src.GetWidth());
    // The old register still accepts a write, although the current map has another object for this
    // address.
    EXPECT_TRUE(oldWidth->Write(uint32_t(20)).IsOK());
    // The pointers can be compared because the old register still exists; a freed one might have
    // had its address used again.
    EXPECT_NE(dev.GetRegisterMap()->GetRegisterByAddress(0xB000), oldWidth);
}

TEST(SoftDevice, CreationCallbacksRunInOrderWithLiveParts)
{
    UseAddress(2);
    SourceRecorder src;
    Recorder sink;
    // Has to happen before Start, which runs the source's callbacks.
    src.log = &sink;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    // The sink comes before the source in both phases, and all registers exist before the first
    // feature is made, since features refer to registers. The control channel starts last.
    std::vector<std::string> expected = {"registers", "source-registers", "features", "source-features", "controlstart"};
    EXPECT_EQ(sink.calls, expected);
    EXPECT_TRUE(sink.infoLiveInCallback);
    EXPECT_EQ(sink.versionResult, uint32_t(TQ_OK));
    EXPECT_EQ(sink.guidResult, uint32_t(TQ_OK));
    EXPECT_EQ(sink.badGuidResult, uint32_t(TQ_INVALID_PARAMETER));
    // One code for each row of the table in OnCreateCustomRegisters: four accepted, five refused.
    std::vector<uint32_t> codes = {TQ_OK, TQ_OK, TQ_OK, TQ_OK, TQ_INVALID_PARAMETER, TQ_INVALID_PARAMETER,
                                   TQ_INVALID_PARAMETER, TQ_INVALID_PARAMETER, TQ_INVALID_PARAMETER};
    EXPECT_EQ(sink.factoryCodes, codes);

    // The factories serve only their callback; the version is fixed once the XML exists.
    EXPECT_EQ(sink.keptFactory->AddRegister(TqString("Late"), 0xC500, 4, TqGenAccessModeReadWrite).GetCode(),
              uint32_t(TQ_STATE_ERROR));
    // SetName is called after the callback has ended and must do no harm; the state error comes
    // from the Create call, even with a null register.
    sink.keptFeatures->SetName(TqString("Late"));
    EXPECT_EQ(sink.keptFeatures->CreateInteger(nullptr).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(dev.GetInfo()->SetGenICamXMLVersion(1, 0, 0).GetCode(), uint32_t(TQ_STATE_ERROR));

    TqString xml;
    ASSERT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    std::string text = xml.ToUtf8();
    // The version and identifiers given in the register callback must appear in the finished XML.
    // The malformed identifiers were refused, so the valid ones are found.
    EXPECT_NE(text.find("MajorVersion=\"3\" MinorVersion=\"4\" SubMinorVersion=\"5\""), std::string::npos);
    EXPECT_NE(text.find("11111111-2222-3333-4444-555555555555"), std::string::npos);
    EXPECT_NE(text.find("<Integer Name=\"CustomValue\""), std::string::npos);
    // The description "A & B" has to be escaped, or the XML would not be well formed.
    EXPECT_NE(text.find("A &amp; B"), std::string::npos);
    // The quotes are part of the search text, so a longer name that merely contains Width does not
    // count as a match.
    for (const char *name : {"\"Width\"", "\"Height\"", "\"PixelFormat\"", "\"PayloadSize\"", "\"AcquisitionStart\"",
                             "\"AcquisitionStop\"", "\"DeviceSerialNumber\"", "\"TLParamsLocked\""})
        EXPECT_NE(text.find(name), std::string::npos) << name;

    // The identity setters keep their limits and reach the bootstrap registers.
    ITqSoftDeviceGEVInfo *info = dev.GetInfo();
    // The limit is 15 characters: 16 are refused and 15 are stored in full.
    EXPECT_EQ(info->SetSerialNumber(TqString("0123456789ABCDEF")).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(info->SetSerialNumber(TqString("0123456789ABCDE")).IsOK());
    EXPECT_EQ(info->GetSerialNumber().ToUtf8(), "0123456789ABCDE");
    TqString serial;
    // Reading the register by its address shows that the setter changed what a controller would
    // see, not just the value the getter returns.
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0x00D8)->ReadString(serial).IsOK());
    EXPECT_EQ(serial.ToUtf8(), "0123456789ABCDE");

    ASSERT_TRUE(dev.Stop().IsOK());
    EXPECT_EQ(sink.calls.back(), "controlstop");
}

// An exception from a callback must come out of Start as a failed result, not as an exception, and
// must leave the device stopped and able to start again.
TEST(SoftDevice, FailingCreationCallbackFailsStart)
{
    UseAddress(3);
    QueueSource src;
    Recorder sink;
    sink.throwInRegisters = true;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    TqResult r = dev.Start(TqString(kLoopbackMac));
    EXPECT_FALSE(r.IsOK());
    EXPECT_EQ(dev.GetInfo(), nullptr);
    EXPECT_EQ(dev.Stop().GetCode(), uint32_t(TQ_STATE_ERROR));
    // The features callback and the control channel would each have left an entry, so a single one
    // shows that Start ended at the failure.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"registers"});   // nothing after the failure
    sink.throwInRegisters = false;
    // The same device, sink and source are used again after the callback has stopped throwing.
    EXPECT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
}

// Start builds the XML before it opens the control port. With the port taken the start fails late,
// and the XML made by then can still be read although the rest of the device is gone.
TEST(SoftDevice, FailureAfterTheXmlKeepsTheXml)
{
    uint32_t ip = UseAddress(9);
    // Bound to the same address and port that the device is going to use.
    gev::UdpSocket blocker;   // the GVCP port is taken
    ASSERT_TRUE(blocker.open(ip, gev::kGvcpPort));
    QueueSource src;
    Recorder sink;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    EXPECT_EQ(dev.Start(TqString(kLoopbackMac)).GetCode(), uint32_t(TQ_NETWORK_ERROR));
    EXPECT_EQ(dev.GetInfo(), nullptr);
    TqString xml;
    EXPECT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    // The custom feature shows that this is the complete text with the callbacks' additions.
    EXPECT_NE(xml.ToUtf8().find("CustomValue"), std::string::npos);
    // Compared with each other and not with a number, so the check holds whether or not Start had
    // come as far as allocating buffers.
    EXPECT_EQ(src.frees.load(), src.allocs.load());
    // With the port free again the same device can start.
    blocker.close();
    EXPECT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
}

// Uses the device from both sides: a GVCP client on the network and the application through the
// register map. Many steps depend on earlier ones, such as the values left in registers and the
// last entry in the log.
TEST(SoftDevice, ControlChannelRegistersAndStatistics)
{
    uint32_t ip = UseAddress(4);
    QueueSource src;
    Recorder sink;
    Guard guard;
    TqSoftDeviceGEV dev;
    // Guard needs the device for its Stop call and has to be given it before 99 is written.
    guard.device = &dev;
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    ITqRegister *custom = dev.GetRegisterMap()->GetRegisterByAddress(0xC108);
    ASSERT_NE(custom, nullptr);
    // Event sinks can be added to a register after the device has started.
    custom->AddEventSink(&guard);

    // A FORCEIP that keeps the address resets the network side (only without a controller).
    gev::ForceIpCommand force;
    ASSERT_TRUE(gev::forceIp(0x7F000001, force, ip).ok());
    // The callback need not have run when the command is answered, so the test waits for it. The
    // log is not empty at this point, because Start has already made entries.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(sink.m);
        return sink.calls.back() == "resetnetwork";
    }));

    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    // The XML through the first URL.
    char url[512] = {};
    ASSERT_TRUE(client.readMemory(gev::reg::kFirstUrl, url, sizeof url).ok());
    // rfind from position 0 finds the text just when the URL begins with it.
    EXPECT_EQ(std::string(url).rfind("Local:", 0), 0u) << url;
    std::string xml;
    // The result is not checked; the comparison with the device's own XML decides.
    gev::Result fetched = client.fetchXml(xml);
    (void)fetched;
    TqString own;
    dev.GetGenICamXMLFile(own);
    EXPECT_EQ(xml, own.ToUtf8());

    // The writes below need control; the reads above were made without it.
    ASSERT_TRUE(client.requestControl().ok());
    EXPECT_TRUE(WaitFor([&] { return sink.connectType >= 0; }));
    EXPECT_EQ(sink.connectType.load(), int(TqAccessControl));
    {
        std::lock_guard<std::mutex> l(sink.m);
        EXPECT_EQ(sink.connectIp, "127.0.0.1");
    }

    // A value written over the network must be visible to the application at once.
    ASSERT_TRUE(client.writeRegister(0xC100, 42).ok());
    uint32_t v = 0;
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0xC100)->ReadInt(v).IsOK());
    EXPECT_EQ(v, 42u);
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0xC104)->Write(uint32_t(7)).IsOK());   // the app may
    EXPECT_FALSE(client.writeRegister(0xC104, 8).ok());                                           // the controller not
    ASSERT_TRUE(client.readRegister(0xC104, v).ok());
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(client.writeRegister(0xC108, 50).ok());
    // 500 is above Guard's limit of 100, so the 50 written before must remain.
    EXPECT_FALSE(client.writeRegister(0xC108, 500).ok());   // refused by PreWrite: the old value stays
    ASSERT_TRUE(client.readRegister(0xC108, v).ok());
    EXPECT_EQ(v, 50u);
    ASSERT_TRUE(client.readRegister(0xB000, v).ok());   // Width, from the source
    EXPECT_EQ(v, 64u);
    // A width the source cannot take is refused, while 32 below is accepted and reaches the
    // source.
    EXPECT_FALSE(client.writeRegister(0xB000, 100000).ok());
    ASSERT_TRUE(client.writeRegister(0xB000, 32).ok());
    EXPECT_EQ(src.GetWidth(), 32u);

    ASSERT_TRUE(client.writeRegister(0xA000, 1).ok());   // DeviceReset
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(sink.m);
        return sink.calls.back() == "resetfull";
    }));

    // While the application holds the map lock, control accesses are answered busy.
    ASSERT_TRUE(dev.GetRegisterMap()->Lock().IsOK());
    client.setTimeout(1500);
    // Without retries the first busy answer is the one returned.
    client.setRetries(0);
    gev::Result busy = client.readRegister(0xC100, v);
    // Released before the result is checked, so the map is free whatever the check finds.
    dev.GetRegisterMap()->Release();
    EXPECT_EQ(busy.code, uint32_t(gev::kBusy));
    ASSERT_TRUE(client.readRegister(0xC100, v).ok());

    // Stop from a device thread is refused instead of waiting for itself.
    client.writeRegister(0xC108, 99);
    EXPECT_TRUE(WaitFor([&] { return guard.stopResult.load() != 0; }));
    EXPECT_EQ(guard.stopResult.load(), uint32_t(TQ_STATE_ERROR));

    ITqSoftDeviceGEVStatistics *stats = dev.GetStatistics();
    // Lower bounds, because the client may send more requests than the test makes itself. The
    // session count is exact: control was requested once.
    EXPECT_GE(stats->GetReadRegsReceived(), 2u);
    EXPECT_GE(stats->GetWriteRegsReceived(), 5u);
    EXPECT_GE(stats->GetReadMemsReceived(), 1u);
    EXPECT_EQ(stats->GetSessionsOpened(), 1u);
    // The test sends no write between the reset and the check.
    stats->Reset();
    EXPECT_EQ(stats->GetWriteRegsReceived(), 0u);

    client.releaseControl();
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(sink.m);
        return sink.calls.back() == "disconnect";
    }));
    ASSERT_TRUE(dev.Stop().IsOK());
}

// Events can be sent just while a controller has given the channel a destination. The test fires
// before it opens, while it is open, and after its address is moved away from loopback.
TEST(SoftDevice, MessagingChannel)
{
    uint32_t ip = UseAddress(5);
    QueueSource src;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    ITqMessageChannel *channel = dev.GetMessagingChannel();
    EXPECT_FALSE(channel->IsOpened());
    EXPECT_EQ(channel->FireEvent(0x9001).GetCode(), uint32_t(TQ_STATE_ERROR));

    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    std::mutex m;
    std::vector<gev::EventMessage> events;
    ASSERT_TRUE(client.openMessageChannel(0x7F000001, 0, [&](const gev::EventMessage &e) {
        // The callback may run on a thread of the client, so each access to events takes this
        // lock.
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    }).ok());
    EXPECT_TRUE(WaitFor([&] { return channel->IsOpened(); }));
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case { uint8_t *data; uint32_t length; uint32_t code; };
    // Three bytes, no bytes and a null pointer are refused. Nothing of them may be sent, which the
    // exact count of two events below confirms.
    for (Case c : {Case{data, 3, TQ_INVALID_PARAMETER}, Case{data, 0, TQ_INVALID_PARAMETER}, Case{nullptr, 4, TQ_INVALID_PARAMETER}})
        EXPECT_EQ(channel->FireEvent(0x9002, c.data, c.length).GetCode(), c.code) << c.length;
    EXPECT_TRUE(channel->FireEvent(0x9001, 7, 0).IsOK());
    EXPECT_TRUE(channel->FireEvent(0x9002, data, 8, 9, 0).IsOK());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(m);
        return events.size() == 2;
    }));
    // Events arrive in the order they were fired.
    EXPECT_EQ(events[0].eventId, 0x9001);
    EXPECT_EQ(events[0].blockId, 7u);
    EXPECT_EQ(events[1].eventId, 0x9002);
    EXPECT_EQ(events[1].data, std::vector<uint8_t>(data, data + 8));
    // Events with and without data have separate counters, so each stands at one; the refused
    // calls appear in neither.
    EXPECT_EQ(dev.GetStatistics()->GetEventsIssued(), 1u);
    EXPECT_EQ(dev.GetStatistics()->GetEventDatasIssued(), 1u);
    // Events go to loopback only.
    ASSERT_TRUE(client.writeRegister(gev::reg::kMcda, 0x0A000001).ok());
    EXPECT_FALSE(channel->IsOpened());
    EXPECT_EQ(channel->FireEvent(0x9001).GetCode(), uint32_t(TQ_STATE_ERROR));
    // events and its mutex are declared after the client and so are destroyed before it; closing
    // here ends the callback's use of them first.
    client.close();
    ASSERT_TRUE(dev.Stop().IsOK());
}

// No client is involved. Writes made through the register map have to take effect like those of a
// controller, opening the stream and the message channel.
TEST(SoftDevice, TheApplicationCanPlayTheControllerThroughBootstrapRegisters)
{
    UseAddress(8);
    QueueSource src;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    ITqRegisterMap *map = dev.GetRegisterMap();
    // The address is written before the port, because it is the port that opens the channel and
    // the destination must be known by then.
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::scda(0))->Write(uint32_t(0x7F000001)).IsOK());
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::scp(0))->Write(uint32_t(40000)).IsOK());
    // The source learns of the opening with some delay, so this is waited for. Nothing has to
    // listen on the port, as no images are sent.
    EXPECT_TRUE(WaitFor([&] { return src.opens.load() == 1; }));
    EXPECT_EQ(src.openedPort.load(), 40000);
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::kMcda)->Write(uint32_t(0x7F000001)).IsOK());
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::kMcp)->Write(uint32_t(40001)).IsOK());
    // Unlike the stream, the message channel is open as soon as the write returns.
    EXPECT_TRUE(dev.GetMessagingChannel()->IsOpened());
    uint32_t v = 0;
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::kMcp)->ReadInt(v).IsOK());
    EXPECT_EQ(v, 40001u);
    TqString vendor;
    // The name read from the register must be the same as the one in the device's info.
    ASSERT_TRUE(map->GetRegisterByAddress(gev::reg::kManufacturerName)->ReadString(vendor).IsOK());
    EXPECT_EQ(vendor.ToUtf8(), dev.GetInfo()->GetManufacturerName().ToUtf8());
    ASSERT_TRUE(dev.Stop().IsOK());
}

// Saves a set, changes the values and loads the set again. One value belongs to the source (the
// width) and one to a custom register, so both ways of keeping values are covered.
TEST(SoftDevice, UserSetsSaveAndLoadThroughTheirRegisters)
{
    UseAddress(6);
    QueueSource src;
    // Keeps the state changes in order, together with the number of the user set they concern.
    struct Notify : ITqUserSetNotify
    {
        std::vector<std::pair<int, uint32_t>> seen;
        TqResult UserSetStateNotify(TqUserSetState s, uint32_t i) override
        {
            seen.emplace_back(int(s), i);
            return TqResult(TQ_OK);
        }
    } notify;
    // One object serves as device sink and register sink: it creates the register and passes
    // itself along to be asked when that register is saved or loaded.
    struct Persisting : ITqSoftDeviceGEVEventSink, ITqRegisterEventSink
    {
        int persists = 0;
        void OnCreateCustomRegisters(ITqSoftDeviceGEV *, ITqRegisterFactory *f) override
        {
            f->AddRegister(TqString("Kept"), 0xC100, 4, TqGenAccessModeReadWrite, this);
        }
        TqResult Persist(ITqRegister *r, ITqRegisterStore *store) override
        {
            ++persists;
            // The same call serves both directions, so the suffix used for loading matches the one
            // used for saving.
            return store->Persist(r, TqString("_mine"));
        }
    } sink;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    // A count of 2 makes sets 1 and 2 available beside the default set 0, which is why selecting 3
    // fails further down.
    dev.SetUserSetCount(2);
    dev.SetUserSetNotify(&notify);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    ITqRegisterMap *map = dev.GetRegisterMap();
    ITqRegister *width = map->GetRegisterByAddress(0xB000);
    ITqRegister *kept = map->GetRegisterByAddress(0xC100);
    ITqRegister *selector = map->GetRegisterByAddress(0xA010);
    ITqRegister *load = map->GetRegisterByAddress(0xA014);
    ITqRegister *save = map->GetRegisterByAddress(0xA018);
    ASSERT_TRUE(width && kept && selector && load && save);

    // 48 and 5 go into set 1, then 16 and 6 replace them. Finding 48 and 5 after the load shows
    // that they came from the set and not from the registers' last values.
    ASSERT_TRUE(width->Write(uint32_t(48)).IsOK());
    ASSERT_TRUE(kept->Write(uint32_t(5)).IsOK());
    // The selector applies to saving and loading alike, so it has to be written first; it still
    // holds 1 when load is written.
    ASSERT_TRUE(selector->Write(uint32_t(1)).IsOK());
    ASSERT_TRUE(save->Write(uint32_t(1)).IsOK());
    ASSERT_TRUE(width->Write(uint32_t(16)).IsOK());
    ASSERT_TRUE(kept->Write(uint32_t(6)).IsOK());
    ASSERT_TRUE(load->Write(uint32_t(1)).IsOK());
    EXPECT_EQ(src.GetWidth(), 48u);
    uint32_t v = 0;
    kept->ReadInt(v);
    EXPECT_EQ(v, 5u);
    // One call for the save and one for the load.
    EXPECT_EQ(sink.persists, 2);
    std::vector<std::pair<int, uint32_t>> expected = {{TqUserSetStateSaveStart, 1}, {TqUserSetStateSaveCompleted, 1},
                                                      {TqUserSetStateLoadStart, 1}, {TqUserSetStateLoadCompleted, 1}};
    // Compared before the default set is used, since that load could add entries of its own.
    EXPECT_EQ(notify.seen, expected);

    // The default set cannot be overwritten; loading it restores the start values.
    ASSERT_TRUE(selector->Write(uint32_t(0)).IsOK());
    EXPECT_FALSE(save->Write(uint32_t(1)).IsOK());
    ASSERT_TRUE(load->Write(uint32_t(1)).IsOK());
    // 64 is the source's width at the start, not the 48 of set 1 that was in use.
    EXPECT_EQ(src.GetWidth(), 64u);
    EXPECT_FALSE(selector->Write(uint32_t(3)).IsOK());
    ASSERT_TRUE(dev.Stop().IsOK());
}

// Follows images from the source to the wire: a controller opens the stream to a local socket,
// starts acquisition, counts the blocks that arrive, and stops. After that every buffer must have
// come back.
TEST(SoftDevice, StreamingRunsTheBufferCycleIntoGvsp)
{
    uint32_t ip = UseAddress(7);
    QueueSource src;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    gev::UdpSocket rx;
    // The system picks the port, which is then written to the device as the stream's destination.
    ASSERT_TRUE(rx.open(0x7F000001, 0));

    // A destination outside loopback is not honoured.
    client.writeRegister(gev::reg::scda(0), 0x0A000001);
    client.writeRegister(gev::reg::scp(0), rx.local().port);
    // Something that must not happen cannot be waited for, so the test gives it a fixed time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(src.opens.load(), 0);

    ASSERT_TRUE(client.writeRegister(gev::reg::scda(0), 0x7F000001).ok());
    // Port 0 closes the channel first, so that writing the real port is a change and opens it
    // towards the new address.
    ASSERT_TRUE(client.writeRegister(gev::reg::scp(0), 0).ok());
    ASSERT_TRUE(client.writeRegister(gev::reg::scp(0), rx.local().port).ok());
    ASSERT_TRUE(WaitFor([&] { return src.opens.load() > 0; }));
    {
        // openedIp is a plain string written by a device thread, so it is read under the source's
        // lock.
        std::lock_guard<std::mutex> l(src.m);
        EXPECT_EQ(src.openedIp, "127.0.0.1");
    }
    EXPECT_EQ(src.openedPort.load(), rx.local().port);

    ASSERT_TRUE(client.writeRegister(0xB01C, 1).ok());   // AcquisitionStart
    // Leaders and trailers of consecutive blocks; the payload is the pattern.
    int leaders = 0, trailers = 0;
    uint64_t lastBlock = 0;
    // The source's image has 64 pixels of one byte in a row. In a data packet, behind the 8-byte
    // header, row 0 starts at byte 8 and row 1 at byte 72, so both rows need 8 + 128 bytes. The
    // differences are taken as uint8_t so that a ramp going from 255 to 0 still counts as a step
    // of one.
    bool increasing = true, patternOk = true;
    // Larger than any UDP datagram, so nothing is cut off.
    std::vector<uint8_t> buf(70000);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Five finished blocks end the loop early; the time limit keeps a silent device from hanging
    // the test.
    while (trailers < 5 && std::chrono::steady_clock::now() < end)
    {
        gev::Endpoint from;
        long n = rx.receiveFrom(buf.data(), buf.size(), from, 200);
        // Covers a timeout as well as a packet too short for the header fields read below.
        if (n < 8)
            continue;
        // The block number is 16 bits with the high byte first: 0x01 0x02 gives 258.
        uint64_t block = (uint64_t(buf[2]) << 8) | buf[3];
        // The packet's format is in the low four bits; the high ones are masked off.
        uint8_t format = buf[4] & 0x0F;
        if (format == gev::kFormatLeader)
        {
            ++leaders;
            // Since lastBlock begins at 0, the first block must be numbered 1 or higher. Gaps are
            // allowed, repeated and falling numbers are not.
            increasing = increasing && block > lastBlock;
            lastBlock = block;
        }
        else if (format == gev::kFormatTrailer)
            ++trailers;
        else if (format == gev::kFormatPayload && ((uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7]) == 1))
        {
            // First data packet: row 0 then row 1 are the same ramp shifted by one.
            patternOk = patternOk && n >= 8 + 128 && uint8_t(buf[8 + 1] - buf[8]) == 1 &&
                        uint8_t(buf[8 + 64] - buf[8]) == 1;
        }
    }
    EXPECT_GE(leaders, 5);
    EXPECT_GE(trailers, 5);
    EXPECT_TRUE(increasing);
    EXPECT_TRUE(patternOk);
    // However many blocks were sent, streaming was started once.
    EXPECT_EQ(src.starts.load(), 1);

    // TL parameters are locked while streaming.
    EXPECT_FALSE(client.writeRegister(0xB000, 32).ok());
    ASSERT_TRUE(client.writeRegister(0xB020, 1).ok());   // AcquisitionStop
    // Read without waiting: the stop is complete by the time the write is answered.
    EXPECT_EQ(src.stops.load(), 1);
    EXPECT_EQ(src.aborts.load(), 1);
    {
        // An aborted buffer has to be fetched from the source too, so a device that stopped
        // without retrieving the rest would leave entries here.
        std::lock_guard<std::mutex> l(src.m);
        EXPECT_TRUE(src.queue.empty());   // every queued buffer came back
    }
    // The same write that was refused during streaming is accepted again.
    EXPECT_TRUE(client.writeRegister(0xB000, 32).ok());
    client.close();
    ASSERT_TRUE(dev.Stop().IsOK());
    // Stop has released every buffer that was allocated, those that went through streaming
    // included.
    EXPECT_EQ(src.frees.load(), src.allocs.load());
    EXPECT_GE(src.closes.load(), 1);
}

// After the stop the buffers belong to the source, which may overwrite them. A resend request for
// a block sent earlier must then be answered as unavailable, not with whatever the buffer holds
// now.
TEST(SoftDevice, BuffersBackWithTheSourceAreNeverSentAgain)
{
    uint32_t ip = UseAddress(8);
    QueueSource src;
    TqSoftDeviceGEV dev;
    dev.AddStream(&src);
    ASSERT_TRUE(dev.Start(TqString(kLoopbackMac)).IsOK());
    gev::GvcpClient client;
    ASSERT_TRUE(client.open(ip).ok());
    ASSERT_TRUE(client.requestControl().ok());
    gev::UdpSocket rx;
    ASSERT_TRUE(rx.open(0x7F000001, 0));
    ASSERT_TRUE(client.writeRegister(gev::reg::scda(0), 0x7F000001).ok());
    ASSERT_TRUE(client.writeRegister(gev::reg::scp(0), rx.local().port).ok());
    ASSERT_TRUE(client.writeRegister(0xB01C, 1).ok());   // AcquisitionStart
    std::vector<uint8_t> buf(70000);
    uint64_t last = 0;
    int trailers = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (trailers < 3 && std::chrono::steady_clock::now() < end)
    {
        gev::Endpoint from;
        long n = rx.receiveFrom(buf.data(), buf.size(), from, 200);
        // The length is tested first, because the format is read from the packet's fifth byte.
        if (n >= 8 && (buf[4] & 0x0F) == gev::kFormatTrailer)
        {
            ++trailers;
            // Remembers the latest block received in full, the one most likely to be still on hand
            // if the device kept any.
            last = (uint64_t(buf[2]) << 8) | buf[3];
        }
    }
    ASSERT_EQ(trailers, 3);
    // Stopped: every buffer is back with the source, which may fill it again.
    ASSERT_TRUE(client.writeRegister(0xB020, 1).ok());   // AcquisitionStop
    gev::Endpoint from;
    // Packets sent before the stop may still be waiting in the socket and would be mistaken for
    // the answer. The loop ends after 100 ms without one.
    while (rx.receiveFrom(buf.data(), buf.size(), from, 100) > 0)
    {
    }
    gev::PacketResendCommand req;
    // Asks for packet 1, the first with image data, of a block that was really sent, so an unknown
    // block number cannot be the reason for the refusal.
    req.blockId = last;
    req.firstPacket = 1;
    req.lastPacket = 1;
    gev::Bytes payload;
    gev::encodePacketResendPayload(payload, req);
    gev::Bytes cmd = gev::makeCommand(gev::kPacketResendCmd, 0, 77, payload);
    // rx is both the stream's destination and the sender of the request, so the answer arrives
    // here whichever of the two it is sent to.
    ASSERT_TRUE(rx.sendTo({ip, gev::kGvcpPort}, cmd.data(), cmd.size()));
    long n = rx.receiveFrom(buf.data(), buf.size(), from, 1000);
    ASSERT_EQ(n, long(gev::kGvspHeaderSize));   // the answer carries no data
    // The status is in the first two bytes and the block number in the next two, both with the
    // high byte first. The answer has to name the block that was asked for.
    EXPECT_EQ((uint16_t(buf[0]) << 8) | buf[1], gev::kPacketUnavailable);
    EXPECT_EQ((uint64_t(buf[2]) << 8) | buf[3], last);
    // Exactly one answer: no data packet may follow within 200 ms.
    EXPECT_EQ(rx.receiveFrom(buf.data(), buf.size(), from, 200), 0);
    client.close();
    ASSERT_TRUE(dev.Stop().IsOK());
}
