// Connecting to GigE Vision devices that cannot be used: a GenICam XML that cannot be fetched,
// unpacked or read fails the connection with its cause and gives the device back; an address
// where nothing answers fails with a result that names it.
#include "Helpers.h"

#include "TqDeviceGEV.h"
#include "TqGenParameterArray.h"

#include "gev/Constants.h"
#include "gev/GvcpServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// Runs an in-process GvcpServer on a loopback address, damages what it offers as its GenICam
// description, and connects to it with the SDK. Each damaged case must fail with the same result
// code, so the text of the result is what tells the causes apart. The server keeps running while
// its XML is put right, and a second connection then reads a feature from it. The other test uses
// an address with no server behind it and tries both the factory and a device object.
const char *kXml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\" "
                   "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\">"
                   "<Integer Name=\"Answer\"><Value>42</Value></Integer></RegisterDescription>\n";

// A plain substring search, so a case needs to give only the telling fragment of the description.
bool Contains(const TqResult &aResult, const std::string &aText)
{
    return aResult.GetDescription().ToUtf8().find(aText) != std::string::npos;
}
}

TEST(GevConnect, AnXmlThatCannotBeReadFailsTheConnectionWithItsCause)
{
    if (!devtest::PrivateNamespace())
        GTEST_SKIP() << "needs a private network namespace";
    struct Case
    {
        const char *name;
        // Runs between configure and start: it needs the registers that configure has filled in,
        // and the device must be spoiled before anyone connects.
        std::function<void(kelo::gev::GvcpServer &)> spoil;
        std::string cause;
    };
    const Case cases[] = {
        {"first URL pointing at memory the device does not have",
         [](kelo::gev::GvcpServer &s) {
             // The numbers in the URL are hexadecimal: length 400 is 0x400, hence the 1024 bytes
             // in the expected cause.
             s.registers().setString(kelo::gev::reg::kFirstUrl, 512, "Local:device.xml;7F000000;400");
         },
         "reading 1024 bytes at 0x7F000000 failed"},
        {"first URL that is no URL",
         [](kelo::gev::GvcpServer &s) { s.registers().setString(kelo::gev::reg::kFirstUrl, 512, "nonsense"); },
         "is not a URL"},
        {"zip archive that is none",
         [](kelo::gev::GvcpServer &s) {
             std::string text = s.registers().getString(kelo::gev::reg::kFirstUrl, 512);
             // Only the name in the URL changes, the bytes served stay plain XML. The search has
             // to succeed, because replace throws when given npos; the configured name device.xml
             // ensures that.
             text.replace(text.find(".xml"), 4, ".zip");
             s.registers().setString(kelo::gev::reg::kFirstUrl, 512, text);
         },
         "zip archive device.zip cannot be unpacked"},
        {"malformed XML",
         [](kelo::gev::GvcpServer &s) { s.setXml("<RegisterDescription><Integer Name=\"A\">", "device.xml", false); },
         "GenICam description"},
        {"empty XML", [](kelo::gev::GvcpServer &s) { s.setXml(std::string(16, '\0'), "device.xml", false); },
         "the file is empty"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        kelo::gev::GvcpServer server;
        kelo::gev::ServerConfig cfg;
        cfg.ip = 0x7F00070A;   // 127.0.7.10
        cfg.listenBroadcast = false;
        cfg.xml = kXml;
        cfg.xmlFileName = "device.xml";
        server.configure(cfg);
        c.spoil(server);
        ASSERT_TRUE(server.start());

        TqResult r;
        // A failed connection yields null, so there is no device to free here.
        TqDevice *dev = TqDevice::CreateAndConnect(TqString("127.0.7.10"), &r);
        EXPECT_EQ(dev, nullptr);
        EXPECT_EQ(r.GetCode(), uint32_t(TQ_GENICAM_XML_ERROR));
        EXPECT_TRUE(Contains(r, "127.0.7.10")) << r.GetDescription().ToUtf8();
        EXPECT_TRUE(Contains(r, c.cause)) << r.GetDescription().ToUtf8();
        // The device was given back: nobody holds control.
        EXPECT_FALSE(server.hasController());

        // Mended, the same device connects, and its features are there.
        server.setXml(kXml, "device.xml", false);
        // Three of the cases damaged only the URL register, so this connection also depends on
        // setXml having restored a usable URL.
        TqDeviceGEV again;
        ASSERT_TRUE(again.Connect(TqString("127.0.7.10")).IsOK());
        int64_t answer = 0;
        EXPECT_TRUE(again.GetParameters()->GetIntegerValue(TqString("Answer"), answer).IsOK());
        EXPECT_EQ(answer, 42);
        EXPECT_TRUE(again.Disconnect().IsOK());
        // The next case starts a new server on the same address, so this one has to let go of it
        // first.
        server.stop();
    }
}

TEST(GevConnect, NothingAnsweringNamesTheAddress)
{
    if (!devtest::PrivateNamespace())
        GTEST_SKIP() << "needs a private network namespace";
    TqResult r;
    EXPECT_EQ(TqDevice::CreateAndConnect(TqString("127.0.7.11"), &r), nullptr);
    EXPECT_EQ(r.GetCode(), uint32_t(TQ_TIMEOUT));
    EXPECT_TRUE(Contains(r, "127.0.7.11")) << r.GetDescription().ToUtf8();

    TqDeviceGEV dev;
    // Read-only access changes nothing about the outcome: silence is still a timeout.
    TqResult c = dev.Connect(TqString("127.0.7.11"), TqAccessReadOnly);
    EXPECT_EQ(c.GetCode(), uint32_t(TQ_TIMEOUT));
    EXPECT_TRUE(Contains(c, "No GigE Vision device answers at 127.0.7.11")) << c.GetDescription().ToUtf8();
    EXPECT_FALSE(dev.IsConnected());
}
