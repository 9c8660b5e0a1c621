// The system, interface and device information classes, and the simulated device kinds.
#include "TqDevice.h"
#include "TqDeviceDravonProtocol.h"
#include "TqDeviceEventSink.h"
#include "TqDeviceGEV.h"
#include "TqDeviceInfoDravonProtocol.h"
#include "TqDeviceInfoGEV.h"
#include "TqDeviceInfoU3V.h"
#include "TqDeviceU3V.h"
#include "TqGenParameterArray.h"
#include "TqNetworkAdapter.h"
#include "TqSystem.h"
#include "TqUSBHostController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <sstream>
#include <vector>

namespace
{
// GoogleTest calls SetUp before the test body and TearDown after it, even when an ASSERT has ended
// the body early. The variable is therefore set before a test makes its first TqSystem or device,
// and it does not leak into plain TEST cases. The list gives two U3V cameras, one plain USB device
// and one Dravon device, and the tests below count on these numbers. The last argument of setenv
// overwrites a value inherited from the shell.
struct SimEnv : ::testing::Test
{
    void SetUp() override { setenv("KELO_SIM_DEVICES", "u3v:2,usb:1,dravon:1", 1); }
    void TearDown() override { unsetenv("KELO_SIM_DEVICES"); }

    // Finds devices with the shortest detection timeout and returns the simulated ones of a kind.
    static std::vector<const TqDeviceInfo *> Found(TqSystem &aSystem, TqDeviceInfoType aType)
    {
        aSystem.SetDetectionTimeout(100);
        // EXPECT is used because ASSERT may only stand in a function returning void. After a
        // failed Find the loop still runs over whatever the system lists.
        EXPECT_TRUE(aSystem.Find().IsOK());
        std::vector<const TqDeviceInfo *> out;
        for (uint32_t i = 0; i < aSystem.GetDeviceCount(); ++i)
            if (aSystem.GetDeviceInfo(i)->GetType() == aType)
                out.push_back(aSystem.GetDeviceInfo(i));
        // The pointers are borrowed from aSystem and must not be used after it is destroyed. A
        // caller that needs a description for longer takes a Copy, as
        // CopiesAreDetachedAndOfTheSameKind does.
        return out;
    }
};

// Keeps the address and bytes of each access it is told of. The bytes are copied into vectors, so
// a test can compare them after the callback has returned and its buffer has changed. There is no
// lock, because these callbacks are expected on the thread that makes the access.
struct Recorder : TqDeviceEventSink
{
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> reads, writes;
    void OnCmdLinkRead(const void *b, int64_t a, int64_t n) override
    {
        reads.push_back({a, std::vector<uint8_t>((const uint8_t *)b, (const uint8_t *)b + n)});
    }
    void OnCmdLinkWrite(const void *b, int64_t a, int64_t n) override
    {
        writes.push_back({a, std::vector<uint8_t>((const uint8_t *)b, (const uint8_t *)b + n)});
    }
};
}

TEST(System, DetectionTimeoutIsClampedAndVersionsAreSplit)
{
    TqSystem s;
    EXPECT_EQ(s.GetDetectionTimeout(), 1500u);
    // Values are pulled to the nearest end of the range 100 to 60000 instead of being refused: 50
    // becomes 100, 100000 becomes 60000, and 2500 stays. Zero has no special meaning such as "do
    // not wait"; it is raised to 100 as well.
    struct { uint32_t set, get; } cases[] = {{50, 100}, {100000, 60000}, {2500, 2500}, {0, 100}};
    for (auto c : cases)
    {
        s.SetDetectionTimeout(c.set);
        EXPECT_EQ(s.GetDetectionTimeout(), c.get) << c.set;
    }
    EXPECT_FALSE(s.GetSubnetBroadcastEnabled());
    s.SetSubnetBroadcastEnabled(true);
    EXPECT_TRUE(s.GetSubnetBroadcastEnabled());
    // The major version sits in the upper 16 bits, so the shift leaves 2 for GigE Vision and 1 for
    // USB3 Vision. The lower half is not checked.
    EXPECT_EQ(s.GetGEVSupportedVersion() >> 16, 2u);
    EXPECT_EQ(s.GetU3VSupportedVersion() >> 16, 1u);
    // Find has not run yet, so both lists are empty and index 0 is already past their end. Such an
    // index gives null.
    EXPECT_EQ(s.GetInterface(0), nullptr);
    EXPECT_EQ(s.GetDeviceInfo(0), nullptr);
    // A null sink is a bad argument when registering, but when unregistering it is merely a sink
    // that is not in the list, hence the two different codes.
    EXPECT_EQ(s.RegisterEventSink(nullptr).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_EQ(s.UnregisterEventSink(nullptr).GetCode(), (uint32_t)TQ_NOT_FOUND);
    TqSessionInfo rec{};
    EXPECT_FALSE(s.GetSessionInfo(0, rec).IsOK());
}

TEST(System, ConstructedObjectsBelongToNoSystem)
{
    TqNetworkAdapter a;
    TqUSBHostController c;
    TqDeviceInfoU3V u;
    EXPECT_EQ(a.GetType(), TqInterfaceTypeNetworkAdapter);
    EXPECT_EQ(c.GetType(), TqInterfaceTypeUSBHostController);
    EXPECT_EQ(a.GetIPAddressCount(), 0u);
    // With no addresses, index 3 is out of range. The getter still returns a string object that
    // can be read, so callers need no null check here.
    EXPECT_STREQ(a.GetIPAddress(3).GetAscii(), "");
    EXPECT_EQ(a.GetDeviceInfo(0), nullptr);
    EXPECT_EQ(u.GetType(), TqDeviceInfoTypeU3V);
    EXPECT_EQ(u.GetInterface(), nullptr);
    EXPECT_FALSE(u.IsConfigurationValid());
    // Compare acts as a strict "comes before": an object does not come before itself, and null
    // comes before an object. A sort needs the first property, since an order that puts an element
    // before itself is undefined behaviour for std::sort.
    EXPECT_FALSE(TqInterface::Compare(&a, &a));
    EXPECT_TRUE(TqInterface::Compare(nullptr, &a));
}

TEST_F(SimEnv, SimulatedKindsAreFoundOnTheirInterfaces)
{
    TqSystem s;
    auto u3v = Found(s, TqDeviceInfoTypeU3V);
    // Each call of Found runs Find again on the same system, so the pointers in u3v have to stay
    // valid through the next two searches. They do because Find keeps the objects it already has,
    // which the end of this test checks directly.
    auto usb = Found(s, TqDeviceInfoTypeUSB);
    auto drv = Found(s, TqDeviceInfoTypeDravonProtocol);
    ASSERT_EQ(u3v.size(), 2u);
    ASSERT_EQ(usb.size(), 1u);
    ASSERT_EQ(drv.size(), 1u);

    auto *hc = dynamic_cast<const TqUSBHostController *>(u3v[0]->GetInterface());
    ASSERT_NE(hc, nullptr);
    // The two U3V cameras and the plain USB device share one host controller, which makes three.
    // The Dravon device is not among them, as it hangs on a network adapter.
    EXPECT_EQ(hc->GetDeviceCount(), 3u);
    EXPECT_EQ(hc->GetSpeed(), TqUSBSpeedSuper);
    // This compares pointers, so both kinds must refer to the very same controller object and not
    // to two equal ones.
    EXPECT_EQ(usb[0]->GetInterface(), hc);
    auto *na = dynamic_cast<const TqNetworkAdapter *>(drv[0]->GetInterface());
    ASSERT_NE(na, nullptr);
    EXPECT_TRUE(na->IsDravonDriverInstalled());
    EXPECT_STRNE(na->GetDravonDriverVersion().GetAscii(), "");

    auto *u = dynamic_cast<const TqDeviceInfoU3V *>(u3v[1]);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->GetSerialNumber().GetAscii(), "U3V0002");
    // For a U3V camera the connection ID is its device GUID, so either text names the same camera.
    EXPECT_STREQ(u->GetConnectionID().GetAscii(), u->GetDeviceGUID().GetAscii());
    EXPECT_TRUE(u->IsSuperSpeedSupported());
    EXPECT_FALSE(u->IsLowSpeedSupported());
    EXPECT_EQ(u->GetStatus(), TqUSBStatusConnected);
    // The plain USB device reports a different status from the U3V cameras on the same controller,
    // so the status belongs to the device and not to its interface.
    EXPECT_EQ(dynamic_cast<const TqDeviceInfoUSB *>(usb[0])->GetStatus(), TqUSBStatusNotEnoughPower);
    auto *d = dynamic_cast<const TqDeviceInfoDravonProtocol *>(drv[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDeviceID(), 1);
    EXPECT_STREQ(d->GetMACAddress().GetAscii(), "00:11:22:33:55:01");

    // A second Find keeps the objects of devices already known.
    const TqDeviceInfo *before = u3v[0];
    EXPECT_EQ(Found(s, TqDeviceInfoTypeU3V)[0], before);
}

TEST_F(SimEnv, CopiesAreDetachedAndOfTheSameKind)
{
    // Both are declared outside the inner block so that they outlive the system made in it.
    std::unique_ptr<TqDeviceInfo> info;
    std::unique_ptr<TqInterface> iface;
    {
        TqSystem s;
        auto u3v = Found(s, TqDeviceInfoTypeU3V);
        ASSERT_FALSE(u3v.empty());
        info.reset(u3v[0]->Copy());
        iface.reset(u3v[0]->GetInterface()->Copy());
    }
    // The system is gone; the copies live on.
    EXPECT_EQ(info->GetType(), TqDeviceInfoTypeU3V);
    EXPECT_NE(dynamic_cast<TqDeviceInfoU3V *>(info.get()), nullptr);
    // The copied description has no interface, because the original's interface belonged to the
    // system. Keeping the pointer would leave it dangling here.
    EXPECT_EQ(info->GetInterface(), nullptr);
    EXPECT_STREQ(info->GetSerialNumber().GetAscii(), "U3V0001");
    ASSERT_NE(dynamic_cast<TqUSBHostController *>(iface.get()), nullptr);
    // Copying an interface is deep: the copy brings its own three device descriptions, and these
    // point back to the copy instead of the destroyed original. Index 3 is one past the last and
    // gives null.
    ASSERT_EQ(iface->GetDeviceCount(), 3u);
    EXPECT_EQ(iface->GetDeviceInfo(0)->GetInterface(), iface.get());
    EXPECT_EQ(iface->GetDeviceInfo(3), nullptr);
}

TEST_F(SimEnv, FindDeviceMatchesNamesInAnyCase)
{
    TqSystem s;
    // No Find is called in this test, yet the first lookup succeeds, so FindDevice does the
    // detection itself. The short timeout keeps the repeated lookups quick.
    s.SetDetectionTimeout(100);
    const TqDeviceInfo *found = nullptr;
    // One text argument serves for different kinds of name: a device GUID written in lower case, a
    // MAC address and a serial number. A name that matches nothing gives TQ_NOT_FOUND.
    struct { const char *text; uint32_t code; } cases[] = {
        {"kelo-u3v-00001002", TQ_OK}, {"00:11:22:33:55:01", TQ_OK}, {"USB0001", TQ_OK},
        {"nope", TQ_NOT_FOUND}, {"", TQ_INVALID_PARAMETER}};
    for (auto c : cases)
        EXPECT_EQ(s.FindDevice(c.text, &found).GetCode(), c.code) << c.text;
    // The output pointer may be null when the caller only wants to know whether the device is
    // there.
    EXPECT_EQ(s.FindDevice("kelo-u3v-00001002", nullptr).GetCode(), (uint32_t)TQ_OK);
    ASSERT_TRUE(s.FindDevice("U3V0002", &found).IsOK());
    EXPECT_STREQ(found->GetSerialNumber().GetAscii(), "U3V0002");
}

TEST_F(SimEnv, U3VDeviceConnectsAndAccessesMemory)
{
    TqSystem s;
    auto u3v = Found(s, TqDeviceInfoTypeU3V);
    ASSERT_FALSE(u3v.empty());
    TqResult r;
    // The factory picks the class from the description, so a U3V description yields a TqDeviceU3V
    // behind the base pointer. The object must be given back with TqDevice::Free.
    TqDevice *dev = TqDevice::CreateAndConnect(u3v[0], &r);
    ASSERT_TRUE(r.IsOK());
    ASSERT_NE(dynamic_cast<TqDeviceU3V *>(dev), nullptr);
    EXPECT_EQ(dev->GetType(), TqDeviceTypeU3V);
    EXPECT_TRUE(dev->IsConnected());
    EXPECT_STREQ(static_cast<TqDeviceU3V *>(dev)->GetGUID().GetAscii(), "KELO-U3V-00001001");

    // Neither the address 0x30002 nor the length 6 is a multiple of four, so this shows that
    // memory access needs no 4-byte alignment.
    uint8_t data[6] = {1, 2, 3, 4, 5, 6}, back[6] = {};
    EXPECT_TRUE(dev->WriteMemory(0x30002, data, 6).IsOK());
    EXPECT_TRUE(dev->ReadMemory(0x30002, back, 6).IsOK());
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(data, data + 6));
    // A read at an address the camera does not have, a negative count and a negative address are
    // parameter errors, while a count of zero succeeds. Writing at 0x0004 fails with the generic
    // code instead. The last row starts at 0x30FFE and would end at 0x31002, so it crosses 0x31000
    // and is refused.
    struct { int64_t address, count; bool write; uint32_t code; } cases[] = {
        {0x12345678, 4, false, TQ_INVALID_PARAMETER}, {0x0004, 4, true, TQ_GENERIC_ERROR},
        {0x30000, 0, false, TQ_OK}, {0x30000, -1, false, TQ_INVALID_PARAMETER},
        {-8, 4, false, TQ_INVALID_PARAMETER}, {0x30FFE, 4, true, TQ_INVALID_PARAMETER}};
    for (auto c : cases)
    {
        // Eight bytes are more than the largest count in the table, so the rows that reach the
        // camera stay inside the buffer.
        uint8_t buf[8] = {};
        TqResult cr = c.write ? dev->WriteMemory(c.address, buf, c.count) : dev->ReadMemory(c.address, buf, c.count);
        EXPECT_EQ(cr.GetCode(), c.code) << std::hex << c.address;
    }
    EXPECT_EQ(dev->ReadMemory(0x30000, nullptr, 4).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);

    // The same camera cannot be taken twice.
    TqResult r2;
    // On failure the factory returns null, so the result argument is the only place that tells
    // why. The first connection is not disturbed, as the GetUniqueID call on dev below still
    // succeeds.
    EXPECT_EQ(TqDevice::CreateAndConnect(u3v[0], &r2), nullptr);
    EXPECT_EQ(r2.GetCode(), (uint32_t)TQ_BUSY);

    TqString id;
    EXPECT_TRUE(dev->GetUniqueID(id).IsOK());
    EXPECT_TRUE(dev->Disconnect().IsOK());
    // Disconnect ends the link but keeps the object. Calls on it then answer TQ_NOT_CONNECTED, a
    // second Disconnect included, and the GUID is forgotten. The object itself still has to be
    // released with Free.
    EXPECT_EQ(dev->Disconnect().GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    EXPECT_EQ(dev->GetUniqueID(id).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    EXPECT_EQ(dev->ReadMemory(0x30000, back, 4).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    EXPECT_STREQ(static_cast<TqDeviceU3V *>(dev)->GetGUID().GetAscii(), "");
    TqDevice::Free(dev);
}

TEST_F(SimEnv, ParametersComeFromTheDeviceDescription)
{
    TqDeviceU3V dev;
    // Before a connection there is no description to build parameters from, so the array is null
    // and the payload size is zero.
    EXPECT_EQ(dev.GetParameters(), nullptr);
    EXPECT_EQ(dev.GetPayloadSize(), 0u);
    ASSERT_TRUE(dev.Connect(TqString("U3V0002")).IsOK());
    TqGenParameterArray *p = dev.GetParameters();
    ASSERT_NE(p, nullptr);
    // Repeated calls return the same array, so a caller may hold on to the pointer while
    // connected.
    EXPECT_EQ(p, dev.GetParameters());
    int64_t w = 0;
    EXPECT_TRUE(p->GetIntegerValue("Width", w).IsOK());
    EXPECT_EQ(w, 640);
    // The payload size follows the current parameter values at one byte per pixel: 640 * 480 =
    // 307200 at first, then 640 * 100 = 64000 once Height is set to 100.
    EXPECT_EQ(dev.GetPayloadSize(), 640u * 480u);
    EXPECT_TRUE(p->SetIntegerValue("Height", 100).IsOK());
    EXPECT_EQ(dev.GetPayloadSize(), 640u * 100u);
    ASSERT_NE(dev.GetCommunicationParameters(), nullptr);
    int64_t timeout = 0;
    EXPECT_TRUE(dev.GetCommunicationParameters()->GetIntegerValue("AnswerTimeout", timeout).IsOK());

    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The unique directory keeps parallel runs apart.
    char dir[] = "/tmp/kelo-dev-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/d.xml";
    EXPECT_TRUE(dev.DumpGenICamXML(file.c_str()).IsOK());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Finding the root element in plain text shows that the dump is readable XML and not a
    // compressed file.
    EXPECT_NE(text.str().find("<RegisterDescription"), std::string::npos);
    // The directory "none" does not exist, and the dump does not create it.
    EXPECT_EQ(dev.DumpGenICamXML((std::string(dir) + "/none/d.xml").c_str()).GetCode(), (uint32_t)TQ_CANNOT_OPEN_FILE);
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(file.c_str());
    rmdir(dir);
    TqString name;
    EXPECT_TRUE(dev.GetDefaultGenICamXMLFilename(name).IsOK());
    EXPECT_STREQ(name.GetAscii(), "Kelo_SimU3V_1_0.xml");
    dev.Disconnect();
}

TEST_F(SimEnv, CommandLinkAccessesAreReportedOnTheCallingThread)
{
    TqDeviceU3V dev;
    ASSERT_TRUE(dev.Connect(TqString("U3V0001")).IsOK());
    // The sink is on the heap so that it can be destroyed in the middle of the test while the
    // device lives on.
    auto sink = std::make_unique<Recorder>();
    EXPECT_TRUE(dev.RegisterEventSink(sink.get()).IsOK());
    // A sink can be registered once only; the repeat is refused. If it were taken, the single
    // write below would be recorded twice.
    EXPECT_EQ(dev.RegisterEventSink(sink.get()).GetCode(), (uint32_t)TQ_GENERIC_ERROR);
    uint8_t data[3] = {9, 8, 7}, back[3];
    dev.WriteMemory(0x30010, data, 3);
    dev.ReadMemory(0x30010, back, 3);
    dev.ReadMemory(0x50000, back, 3);   // failed accesses are not reported
    // Three calls follow the write, but only one read is recorded, because the one at 0x50000
    // fails. ASSERT guards the index 0 used next.
    ASSERT_EQ(sink->writes.size(), 1u);
    ASSERT_EQ(sink->reads.size(), 1u);
    EXPECT_EQ(sink->reads[0].first, 0x30010);
    EXPECT_EQ(sink->reads[0].second, std::vector<uint8_t>({9, 8, 7}));
    // A sink destroyed while registered leaves the device.
    sink.reset();
    // This read would call into freed memory if destroying the sink had not taken it off the
    // device.
    EXPECT_TRUE(dev.ReadMemory(0x30010, back, 3).IsOK());
    EXPECT_EQ(dev.WaitForMessagingChannelIdle(100).GetCode(), (uint32_t)TQ_OK);
    EXPECT_EQ(dev.RegisterEventSink(nullptr).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    Recorder other;
    EXPECT_EQ(dev.UnregisterEventSink(&other).GetCode(), (uint32_t)TQ_NOT_FOUND);
}

TEST_F(SimEnv, DravonDeviceIsAlsoOfTheProtocolClassAtTheSameAddress)
{
    TqResult r;
    TqDevice *dev = TqDevice::CreateAndConnect(TqString("00:11:22:33:55:01"), &r);
    ASSERT_TRUE(r.IsOK());
    auto *p = dynamic_cast<TqDeviceDravonProtocol *>(dev);
    ASSERT_NE(p, nullptr);
    // Both pointers hold the same address, so a TqDevice pointer that has passed through a void
    // pointer can still be used as the protocol class. A change to the order of base classes could
    // break this without a compile error.
    EXPECT_EQ(static_cast<void *>(p), static_cast<void *>(dev));
    EXPECT_EQ(dynamic_cast<TqDeviceGEV *>(dev), nullptr);
    EXPECT_EQ(dynamic_cast<TqDeviceU3V *>(dev), nullptr);

    // No IP configuration while connected; afterwards a Find shows the new address.
    EXPECT_EQ(TqDeviceDravonProtocol::SetIPConfiguration("00:11:22:33:55:01", "192.168.100.50", "255.255.0.0", "0.0.0.0")
                  .GetCode(),
              (uint32_t)TQ_STATE_ERROR);
    // Only after Free has ended the connection does the same SetIPConfiguration call succeed. The
    // function is static and picks the camera by its MAC address, so it needs no device object.
    TqDevice::Free(dev);
    EXPECT_TRUE(TqDeviceDravonProtocol::SetIPConfiguration("00:11:22:33:55:01", "192.168.100.50", "255.255.0.0", "0.0.0.0")
                    .IsOK());
    TqSystem s;
    auto drv = Found(s, TqDeviceInfoTypeDravonProtocol);
    ASSERT_EQ(drv.size(), 1u);
    auto *d = static_cast<const TqDeviceInfoDravonProtocol *>(drv[0]);
    EXPECT_STREQ(d->GetIPAddress().GetAscii(), "192.168.100.50");
    EXPECT_STREQ(d->GetSubnetMask().GetAscii(), "255.255.0.0");
    // A well-formed MAC address that no camera has gives TQ_NOT_FOUND. A MAC address with three
    // bytes, or an IP address with three parts for a known camera, is a parameter error.
    struct { const char *mac, *ip; uint32_t code; } cases[] = {
        {"00:11:22:33:55:09", "192.168.100.51", TQ_NOT_FOUND}, {"00:11:22", "192.168.100.51", TQ_INVALID_PARAMETER},
        {"00:11:22:33:55:01", "192.168.100", TQ_INVALID_PARAMETER}};
    for (auto c : cases)
        EXPECT_EQ(TqDeviceDravonProtocol::SetIPConfiguration(c.mac, c.ip, "255.255.255.0", "0.0.0.0").GetCode(), c.code)
            << c.mac << " " << c.ip;
    TqDeviceDravonProtocol::SetIPConfiguration("00:11:22:33:55:01", "192.168.100.101", "255.255.255.0", "0.0.0.0");
}

TEST_F(SimEnv, FactoryRefusesWhatCannotBeConnected)
{
    TqSystem s;
    auto usb = Found(s, TqDeviceInfoTypeUSB);
    ASSERT_EQ(usb.size(), 1u);
    TqResult r;
    // Find lists a plain USB device, but the factory has no device class to offer for it, so being
    // listed does not mean being connectable.
    EXPECT_EQ(TqDevice::CreateAndConnect(usb[0], &r), nullptr);
    EXPECT_EQ(r.GetCode(), (uint32_t)TQ_NOT_SUPPORTED);
    // The cast selects the overload for a description; CreateAndConnect also takes a TqString.
    EXPECT_EQ(TqDevice::CreateAndConnect(static_cast<const TqDeviceInfo *>(nullptr), &r), nullptr);
    EXPECT_EQ(r.GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    // This description was made by hand and names no camera, so only failure is required and not a
    // particular code.
    TqDeviceInfoGEV empty;
    EXPECT_EQ(TqDevice::CreateAndConnect(&empty, &r), nullptr);
    EXPECT_FALSE(r.IsOK());

    // A U3V description does not connect a GigE Vision device, nor the other way round.
    auto u3v = Found(s, TqDeviceInfoTypeU3V);
    TqDeviceGEV gev;
    // Each device class checks the kind of description itself, so the mismatch is caught even
    // without the factory.
    EXPECT_EQ(gev.Connect(u3v[0]).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    TqDeviceU3V u;
    EXPECT_EQ(u.Connect(&empty).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_STREQ(gev.GetMACAddress().GetAscii(), "");
    EXPECT_EQ(gev.GetAccessType(), TqAccessUnknown);

    // Free leaves alone what the factory did not make.
    TqDevice::Free(nullptr);
    TqDevice::Free(&gev);
    // gev lives on the stack, so a Free that deleted it would be undefined behaviour. An answer
    // from it shows that the object was left whole.
    EXPECT_EQ(gev.GetType(), TqDeviceTypeGEV);
}

// This uses plain TEST because the device is never connected: priorities can be set beforehand,
// while streaming and waiting on the messaging channel need a connection.
TEST(Device, PrioritiesAreStoredWithinTheirRange)
{
    TqDeviceU3V dev;
    EXPECT_TRUE(dev.SetHeartbeatThreadPriority(10).IsOK());
    EXPECT_EQ(dev.GetHeartbeatThreadPriority(), 10u);
    // 99 is accepted below and 100 is refused here. The refusal leaves the stored value at 0
    // instead of clamping it, unlike the detection timeout.
    EXPECT_EQ(dev.SetInterruptLinkThreadPriority(100).GetCode(), (uint32_t)TQ_INVALID_PARAMETER);
    EXPECT_EQ(dev.GetInterruptLinkThreadPriority(), 0u);
    EXPECT_TRUE(dev.SetInterruptQueueThreadPriority(99).IsOK());
    EXPECT_EQ(dev.GetInterruptQueueThreadPriority(), 99u);
    EXPECT_EQ(dev.StreamEnable(0).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
    EXPECT_EQ(dev.WaitForMessagingChannelIdle(10).GetCode(), (uint32_t)TQ_NOT_CONNECTED);
}

namespace
{
// The callbacks run on threads of the device while the test thread waits, hence the mutex around
// events and the atomics. The test reads events without the mutex, so it must first let
// WaitForMessagingChannelIdle return.
struct EventRecorder : TqDeviceEventSink
{
    std::mutex m;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> events;
    std::atomic<int> lost{0};
    std::atomic<bool> otherThread{false};
    // Set when the object is constructed, so the recorder has to be made on the test's own thread
    // for the comparison in OnLinkDisconnected to mean anything.
    std::thread::id caller = std::this_thread::get_id();
    // When set, the link callback calls Disconnect from inside the notification, which the device
    // has to bear without waiting for its own thread.
    TqDevice *disconnect = nullptr;
    void OnEvent(TqDevice *, uint16_t id, uint16_t, uint64_t, uint64_t, const void *d, uint32_t n) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back({id, std::vector<uint8_t>((const uint8_t *)d, (const uint8_t *)d + n)});
    }
    void OnLinkDisconnected(TqDevice *) override
    {
        // Stored before lost is raised, because the test polls lost and then reads this flag.
        otherThread = std::this_thread::get_id() != caller;
        ++lost;
        if (disconnect)
            disconnect->Disconnect();
    }
};
}

TEST_F(SimEnv, SimulationControlsSendEventsAndDropTheLink)
{
    TqDeviceU3V dev;
    ASSERT_TRUE(dev.Connect(TqString("U3V0001")).IsOK());
    EventRecorder sink;
    sink.disconnect = &dev;
    dev.RegisterEventSink(&sink);
    uint8_t data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(dev.WriteMemory(0x30F00, data, 16).IsOK());
    // The event id is little-endian: 01 90 is 0x9001 and 02 10 is 0x1002. Writing it to 0x2001C
    // makes the camera send that event. The first arrives with the 16 bytes just stored at
    // 0x30F00, the second with none.
    uint8_t withData[4] = {0x01, 0x90, 0, 0}, without[4] = {0x02, 0x10, 0, 0};
    ASSERT_TRUE(dev.WriteMemory(0x2001C, withData, 4).IsOK());
    ASSERT_TRUE(dev.WriteMemory(0x2001C, without, 4).IsOK());
    // Events are delivered on another thread, so counting them before the channel is idle would be
    // a race.
    EXPECT_TRUE(dev.WaitForMessagingChannelIdle(1000).IsOK());
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].first, 0x9001);
    EXPECT_EQ(sink.events[0].second, std::vector<uint8_t>(data, data + 16));
    EXPECT_EQ(sink.events[1].first, 0x1002);
    EXPECT_TRUE(sink.events[1].second.empty());

    uint8_t one[4] = {1, 0, 0, 0};
    // Writing 1 to 0x20018 makes the simulated camera drop the link. The loop then waits up to 100
    // * 10 ms, one second, for the notification.
    ASSERT_TRUE(dev.WriteMemory(0x20018, one, 4).IsOK());
    for (int i = 0; i < 100 && sink.lost.load() == 0; ++i)
        usleep(10000);
    // The extra 50 ms give a wrong second notification time to arrive, and let the Disconnect made
    // inside the callback finish.
    usleep(50000);
    EXPECT_EQ(sink.lost.load(), 1);
    EXPECT_TRUE(sink.otherThread.load());
    EXPECT_FALSE(dev.IsConnected());
    // The camera can be taken again.
    EXPECT_TRUE(dev.Connect(TqString("U3V0001")).IsOK());
    uint32_t back = 0;
    EXPECT_TRUE(dev.ReadMemory(0x20018, reinterpret_cast<uint8_t *>(&back), 4).IsOK());
    // The control register reads zero after reconnecting, so the earlier request to drop the link
    // does not linger.
    EXPECT_EQ(back, 0u);
    // sink is declared after dev and is therefore destroyed first, so it is taken off while both
    // still exist.
    dev.UnregisterEventSink(&sink);
    dev.Disconnect();
}

TEST_F(SimEnv, UnregisterWaitsForACallInFlight)
{
    struct Slow : TqDeviceEventSink
    {
        // started marks that the callback is running, and finished is set only after its 200 ms
        // sleep. Between the two, the call is in flight.
        std::atomic<bool> started{false}, finished{false};
        void OnEvent(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
        {
            started = true;
            usleep(200000);
            finished = true;
        }
    };
    TqDeviceU3V dev;
    ASSERT_TRUE(dev.Connect(TqString("U3V0002")).IsOK());
    auto sink = std::make_unique<Slow>();
    dev.RegisterEventSink(sink.get());
    uint8_t id[4] = {0x05, 0x00, 0, 0};
    ASSERT_TRUE(dev.WriteMemory(0x2001C, id, 4).IsOK());
    // Waits until the callback has really begun. Unregistering earlier might find no call in
    // flight, and the test would prove nothing.
    for (int i = 0; i < 200 && !sink->started; ++i)
        usleep(1000);
    ASSERT_TRUE(sink->started.load());
    // Called while OnEvent still sleeps. If it returned without waiting, finished would still be
    // false on the next line and the caller could destroy a sink in use.
    EXPECT_TRUE(dev.UnregisterEventSink(sink.get()).IsOK());
    EXPECT_TRUE(sink->finished.load());   // the sink may be destroyed now
    sink.reset();
    dev.Disconnect();
}

TEST_F(SimEnv, SinkMayFreeTheDeviceFromTheDevicesOwnThreads)
{
    struct Freer : TqDeviceEventSink
    {
        std::atomic<int> calls{0};
        std::atomic<bool> freeOnEvent{false};
        // Set once the test's own call into the device has returned: a device may not be freed
        // while another thread is still calling into it, and the event may come first.
        std::atomic<bool> callerOut{false};
        TqDevice *device = nullptr;
        // Waits at most 5000 * 1 ms, five seconds, so a test that never sets callerOut does not
        // hang here for good.
        void Free(TqDevice *d)
        {
            for (int i = 0; i < 5000 && !callerOut; ++i)
                usleep(1000);
            TqDevice::Free(d);
        }
        void OnEvent(TqDevice *d, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
        {
            // Counted before Free, so the test's polling loop sees the call even while Free is
            // still at work.
            ++calls;
            if (freeOnEvent)
                Free(d);
        }
        // Counted too, so that a GenICam delivery of the same event after OnEvent has freed the
        // device would raise the count to 2 and fail the test.
        void OnEventGenICam(TqDevice *, uint16_t, uint16_t, uint64_t, uint64_t, TqGenParameterList *) override { ++calls; }
        void OnLinkDisconnected(TqDevice *d) override
        {
            ++calls;
            Free(d);
        }
    };
    // The first row frees the device from inside OnEvent, the second from inside
    // OnLinkDisconnected, so both kinds of device thread are covered.
    struct { const char *serial; bool onEvent; } cases[] = {{"U3V0001", true}, {"U3V0002", false}};
    for (auto c : cases)
    {
        TqResult r;
        TqDevice *dev = TqDevice::CreateAndConnect(TqString(c.serial), &r);
        ASSERT_TRUE(r.IsOK());
        Freer sink;
        sink.freeOnEvent = c.onEvent;
        dev->RegisterEventSink(&sink);
        // The same bytes suit both registers: at 0x2001C they ask for an event with id 1, at
        // 0x20018 they drop the link.
        uint8_t control[4] = {1, 0, 0, 0};
        dev->WriteMemory(c.onEvent ? 0x2001C : 0x20018, control, 4);
        // From here on dev may be gone at any moment, so the test must not touch it again.
        sink.callerOut = true;
        for (int i = 0; i < 200 && sink.calls.load() == 0; ++i)
            usleep(1000);
        // Leaves time for Free to finish inside the callback and for any stray further call to
        // show up in the count.
        usleep(100000);
        // Freed from the queue or link thread: nothing more reaches the sink, and the camera is
        // free to be taken again.
        EXPECT_EQ(sink.calls.load(), 1) << c.serial;
        // A camera still held would answer TQ_BUSY, so a successful Connect shows that freeing
        // from the callback released it.
        TqDeviceU3V again;
        EXPECT_TRUE(again.Connect(TqString(c.serial)).IsOK()) << c.serial;
        again.Disconnect();
    }
}
