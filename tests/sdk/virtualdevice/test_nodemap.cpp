// The XML a started device serves loads into the SDK's own GenICam node map and names what was
// created, device features and factory features alike.
#include "TqSoftDeviceGEV.h"
#include "TqStreamingChannelSourceDefault.h"

#include "genicam/NodeMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A stream source that never delivers a frame: queued buffers are accepted without being kept, and
// each retrieve reports a timeout. That is enough for tests that only look at registers and XML.
// Its 32 by 16 size is the starting point for the width checks further down.
struct Source : TqStreamingChannelSourceDefault
{
    Source() : TqStreamingChannelSourceDefault(32, 16, TqPixelMono8, 2) {}
    TqResult QueueBuffer(TqBuffer *) override { return TqResult(TQ_OK); }
    TqResult RetrieveBuffer(TqBuffer **) override { return TqResult(TQ_TIMEOUT); }
};

struct Features : ITqSoftDeviceGEVEventSink
{
    // The address ranges must not overlap: Rate fills 0xC008 to 0xC00F, Label 0xC010 to 0xC01F,
    // and Flag starts right after at 0xC020. The feature callback finds the registers by these
    // same addresses, so change both together.
    void OnCreateCustomRegisters(ITqSoftDeviceGEV *, ITqRegisterFactory *f) override
    {
        f->AddRegister(TqString("Exposure"), 0xC000, 4, TqGenAccessModeReadWrite);
        f->AddRegister(TqString("Rate"), 0xC008, 8, TqGenAccessModeReadWrite);
        f->AddByteArray(TqString("Label"), 0xC010, 16, TqGenAccessModeReadWrite);
        f->AddRegister(TqString("Flag"), 0xC020, 4, TqGenAccessModeReadWrite);
    }
    // The factory is used as a state machine: SetName, SetCategory, AddEnumEntry and the like
    // describe a pending feature, and the Create call that follows finishes it. A Create call
    // moved ahead of its SetName would describe the wrong feature.
    void OnCreateCustomGenApiFeatures(ITqSoftDeviceGEV *dev, ITqGenApiFactory *f) override
    {
        ITqRegisterMap *m = dev->GetRegisterMap();
        f->SetName(TqString("ExposureRaw"));
        f->SetCategory(TqString("Custom"), TqString("Timing"));
        // The angle brackets and the ampersand are deliberate: they must be escaped in the
        // generated XML, or the document would not parse.
        f->SetDescription(TqString("Exposure <raw> & unscaled"));
        f->CreateInteger(m->GetRegisterByAddress(0xC000), 0, 100000, 10);
        f->SetName(TqString("FrameRateHz"));
        f->CreateFloat(m->GetRegisterByAddress(0xC008), 1, 1000);
        f->SetName(TqString("CameraLabel"));
        f->CreateString(m->GetRegisterByAddress(0xC010));
        f->SetName(TqString("FlagOn"));
        f->CreateBoolean(m->GetRegisterByAddress(0xC020));
        f->SetName(TqString("Mode"));
        f->AddEnumEntry(TqString("Slow"), 0);
        f->AddEnumEntry(TqString("Fast"), 1, TqString("Fast mode"));
        // FlagOn, Mode and Trigger all use the register at 0xC020, so one register backs a
        // boolean, an enumeration and a command.
        f->CreateEnum(m->GetRegisterByAddress(0xC020));
        f->SetName(TqString("ExposureMs"));
        // The formula can refer to ExposureRaw because it is added as a variable first. A raw
        // value of 2500 gives 2.5.
        f->AddVariable(TqString("ExposureRaw"));
        f->CreateFloatSwissKnife(TqString("ExposureRaw / 1000"));
        f->SetName(TqString("ExposureUs"));
        // Both formulas are a bare variable, so the converter applies no scaling in either
        // direction.
        f->CreateFloatConverter(TqString("ExposureRaw"), TqString("TO"), TqString("FROM"));
        f->SetName(TqString("Trigger"));
        f->CreateCommand(m->GetRegisterByAddress(0xC020));
        f->SetName(TqString("ChunkValue"));
        f->MapChunk(0x4B00, 0, 8);
        // No register is passed here, since the value is mapped to a chunk by the call before.
        f->CreateInteger();
    }
};

}  // namespace

TEST(SoftDeviceXml, LoadsIntoTheNodeMap)
{
    // Each test in this file takes a loopback address of its own and sets it before the device is
    // created.
    setenv("KELO_SOFTDEVICE_ADDRESS", "127.0.66.20", 1);
    // The source and the sink are declared before the device, so they are destroyed after it and
    // the pointers it was given stay valid for its whole life.
    Source src;
    Features sink;
    TqSoftDeviceGEV dev;
    dev.SetUserSetCount(1);
    dev.AddStream(&src);
    dev.RegisterEventSink(&sink);
    ASSERT_TRUE(dev.Start(TqString("00:00:00:00:00:00")).IsOK());
    TqString xml;
    ASSERT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    std::string text = xml.ToUtf8();

    TqGenImpl::NodeMap map;
    // The loader gets a pointer into text, which is declared before the map and so outlives it.
    TqResult r = TqGenImpl::LoadDescription(map, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().ToUtf8();
    // The list mixes stream, device, user set and chunk features with those of the sink. Custom
    // and Timing are its category names, which must be nodes too.
    for (const char *name : {"Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "PayloadSize", "AcquisitionMode",
                             "AcquisitionStart", "AcquisitionStop", "TLParamsLocked", "DeviceVendorName",
                             "DeviceModelName", "DeviceSerialNumber", "DeviceUserID", "UserSetSelector",
                             "UserSetLoad", "UserSetSave", "ChunkModeActive", "ChunkSelector", "ChunkEnable",
                             "ExposureRaw", "FrameRateHz", "CameraLabel", "FlagOn", "Mode", "ExposureMs",
                             "ExposureUs", "Trigger", "ChunkValue", "Custom", "Timing"})
        EXPECT_NE(map.Find(name), nullptr) << name;
    dev.Stop();
}

TEST(SoftDeviceXml, SeveralStreamsShareTheirFeaturesThroughSourceSelector)
{
    setenv("KELO_SOFTDEVICE_ADDRESS", "127.0.66.21", 1);
    Source a, b;
    // A width other than the default 32 lets the reads below tell the two sources apart.
    b.SetWidth(24);
    TqSoftDeviceGEV dev;
    dev.AddStream(&a);
    dev.AddStream(&b);
    ASSERT_TRUE(dev.Start(TqString("00:00:00:00:00:00")).IsOK());
    uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0xB000)->ReadInt(w0).IsOK());
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0xB100)->ReadInt(w1).IsOK());
    EXPECT_EQ(w0, 32u);
    EXPECT_EQ(w1, 24u);
    // The write must reach only the second source: its width goes from 24 to 20 while the first
    // stays at 32.
    ASSERT_TRUE(dev.GetRegisterMap()->GetRegisterByAddress(0xB100)->Write(uint32_t(20)).IsOK());
    EXPECT_EQ(b.GetWidth(), 20u);
    EXPECT_EQ(a.GetWidth(), 32u);

    TqString xml;
    ASSERT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    std::string text = xml.ToUtf8();
    EXPECT_NE(text.find("<Enumeration Name=\"SourceSelector\""), std::string::npos);
    // The index offset equals the distance between the two register blocks: selector 1 turns
    // 0xB000 into 0xB100.
    EXPECT_NE(text.find("<pIndex Offset=\"0x100\">SourceSelector</pIndex>"), std::string::npos);
    EXPECT_EQ(text.find("Name=\"Width\"", text.find("Name=\"Width\"") + 1), std::string::npos);   // one node
    TqGenImpl::NodeMap map;
    TqResult r = TqGenImpl::LoadDescription(map, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    EXPECT_TRUE(r.IsOK()) << r.GetDescription().ToUtf8();
    dev.Stop();
}

namespace {

// A stream source that makes its own registers and features, at an address of its own.
struct FeatureSource : Source
{
    // Temperature lives at this address and the mode register 4 bytes above it.
    uint32_t base;
    int64_t max;
    // Changes only the kind of the Temperature feature; its register stays the same. Set it before
    // the device starts.
    bool asFloat = false;
    // The position in the list becomes the enum value: for Slow, Burst they are 0 and 1.
    std::vector<std::string> modes;
    FeatureSource(uint32_t aBase, int64_t aMax, std::vector<std::string> aModes)
        : base(aBase), max(aMax), modes(std::move(aModes)) {}
    void CreateRegisters(ITqRegisterMap *, ITqRegisterFactory *f) override
    {
        f->AddRegister(TqString("Temp"), base, 4, TqGenAccessModeReadWrite);
        f->AddRegister(TqString("ModeReg"), base + 4, 4, TqGenAccessModeReadWrite);
    }
    // Feature names are the same for every instance, unlike addresses and limits, so two such
    // sources make the device merge their features or refuse them.
    void CreateGenApiFeatures(ITqRegisterMap *m, ITqGenApiFactory *f) override
    {
        f->SetName(TqString("Temperature"));
        f->SetCategory(TqString("SourceControl"));
        if (asFloat)
            f->CreateFloat(m->GetRegisterByAddress(base), 0, double(max));
        else
            f->CreateInteger(m->GetRegisterByAddress(base), 0, max);
        f->SetName(TqString("SourceMode"));
        f->SetCategory(TqString("SourceControl"));
        uint32_t value = 0;
        for (const std::string &mode : modes)
            f->AddEnumEntry(TqString(mode.c_str()), value++);
        f->CreateEnum(m->GetRegisterByAddress(base + 4));
    }
};

}  // namespace

TEST(SoftDeviceXml, SameFeatureOfSeveralSourcesIsOneFeatureOnSourceSelector)
{
    setenv("KELO_SOFTDEVICE_ADDRESS", "127.0.66.22", 1);
    // Register names are per source, so the second source's registers need names of their own.
    struct Second : FeatureSource
    {
        using FeatureSource::FeatureSource;
        void CreateRegisters(ITqRegisterMap *, ITqRegisterFactory *f) override
        {
            f->AddRegister(TqString("Temp1"), base, 4, TqGenAccessModeReadWrite);
            f->AddRegister(TqString("ModeReg1"), base + 4, 4, TqGenAccessModeReadWrite);
        }
    };
    FeatureSource a(0xD000, 100, {"Slow", "Fast"});
    // Differs from the first source in address, maximum and second mode, so each of these needs a
    // selector-dependent node in the merged XML.
    Second b(0xD100, 200, {"Slow", "Burst"});
    TqSoftDeviceGEV dev;
    dev.AddStream(&a);
    dev.AddStream(&b);
    ASSERT_TRUE(dev.Start(TqString("00:00:00:00:00:00")).IsOK());
    TqString xml;
    ASSERT_TRUE(dev.GetGenICamXMLFile(xml).IsOK());
    std::string text = xml.ToUtf8();
    EXPECT_EQ(text.find("<Integer Name=\"Temperature\"", text.find("<Integer Name=\"Temperature\"") + 1),
              std::string::npos);
    EXPECT_NE(text.find("<pAddress>Temperature_Address</pAddress>"), std::string::npos);
    // The decimal numbers are the two base addresses: 53248 is 0xD000 and 53504 is 0xD100.
    EXPECT_NE(text.find("(SourceSelector = 0) ? 53248 : (53504)"), std::string::npos) << text;
    EXPECT_NE(text.find("<pMax>Temperature_Max</pMax>"), std::string::npos);
    // Burst exists only in the second source, so its availability depends on the selector.
    EXPECT_NE(text.find("SourceMode_Burst_Available"), std::string::npos);
    EXPECT_EQ(text.find("SourceMode_Slow_Available"), std::string::npos);   // in both sources
    TqGenImpl::NodeMap map;
    TqResult r = TqGenImpl::LoadDescription(map, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    EXPECT_TRUE(r.IsOK()) << r.GetDescription().ToUtf8();
    EXPECT_NE(map.Find("Temperature_Address"), nullptr);
    dev.Stop();
}

TEST(SoftDeviceXml, SameNameOfDifferentKindsFailsStart)
{
    setenv("KELO_SOFTDEVICE_ADDRESS", "127.0.66.23", 1);
    FeatureSource a(0xD000, 100, {"Slow"});
    // Separate register names keep a register name clash from being the reason that the start
    // fails.
    struct Second : FeatureSource
    {
        using FeatureSource::FeatureSource;
        void CreateRegisters(ITqRegisterMap *, ITqRegisterFactory *f) override
        {
            f->AddRegister(TqString("Temp1"), base, 4, TqGenAccessModeReadWrite);
            f->AddRegister(TqString("ModeReg1"), base + 4, 4, TqGenAccessModeReadWrite);
        }
    } b(0xD100, 200, {"Slow"});
    // Temperature is now a float here and an integer in the first source, a pair that cannot
    // become one feature.
    b.asFloat = true;
    TqSoftDeviceGEV dev;
    dev.AddStream(&a);
    dev.AddStream(&b);
    TqResult r = dev.Start(TqString("00:00:00:00:00:00"));
    EXPECT_EQ(r.GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // The error has to name the conflicting feature, so that the user can find it.
    EXPECT_NE(r.GetDescription().ToUtf8().find("Temperature"), std::string::npos);
    EXPECT_EQ(dev.GetInfo(), nullptr);
}
