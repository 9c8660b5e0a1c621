// GenICam XML named by a File URL: which paths are read (absolute, no "..", .xml or .zip, a
// regular file of at most 32 MiB inside the open directories, links followed) and which are
// refused, and a device whose first URL names a file on this host. The device tests run only
// inside a private network namespace (the test command makes one and sets KELO_PRIVATE_NET=1).
#include "TqDeviceGEV.h"
#include "TqGenParameterArray.h"
#include "gev/GenicamUrl.h"
#include "gev/GvcpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kelo::gev;

namespace
{

// Checks XML reading at two levels. The first two tests pass URLs to parseXmlUrl and readXmlFile
// against a temporary tree that holds one open and one closed directory. The device tests add a
// GvcpServer on loopback, overwrite its first-URL register and let TqDeviceGEV connect, so the
// same rules must show up in the connect result. The directories a device may use come from
// KELO_GENICAM_XML_DIRS, which belongs to the whole process, so each piece of code that changes it
// saves the old setting first and puts it back afterwards.
const char *kXml = "<?xml version=\"1.0\"?>\n"
                   "<RegisterDescription ModelName=\"FileCam\" VendorName=\"Kelo\" StandardNameSpace=\"None\" "
                   "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
                   "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\" "
                   "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
                   "<Port Name=\"Device\"/>\n"
                   "<Integer Name=\"Answer\"><Value>42</Value></Integer>\n"
                   "</RegisterDescription>\n";

// A path that cannot be opened gives an empty string, not an error. ReadsTheFileItsFirstUrlNames
// counts on this to fall back to kXml.
std::string ReadAll(const std::string &aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before the next line runs.
void WriteAll(const std::string &aPath, const std::string &aContent)
{
    std::ofstream(aPath, std::ios::binary) << aContent;
}

// A directory open to File URLs and one that is not, filled with what a device might name.
struct Files : ::testing::Test
{
    // An ASSERT that fails here returns at once; gtest then leaves out the test body but still
    // calls TearDown.
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so these must be writable arrays and not pointers
        // to literals.
        char open[] = "/tmp/kelo-xml-open-XXXXXX", closed[] = "/tmp/kelo-xml-closed-XXXXXX";
        ASSERT_NE(mkdtemp(open), nullptr);
        ASSERT_NE(mkdtemp(closed), nullptr);
        mOpen = open;
        mClosed = closed;
        ASSERT_EQ(mkdir((mOpen + "/sub").c_str(), 0755), 0);
        // The name passes the extension rule, so only a check of the file type can refuse it.
        ASSERT_EQ(mkdir((mOpen + "/dir.xml").c_str(), 0755), 0);
        WriteAll(mOpen + "/cam.xml", kXml);
        // The upper-case extension must count as .zip, and the name reported later is that of the
        // entry inside, inner.xml.
        WriteAll(mOpen + "/Cam.ZIP", zipSingleFile("inner.xml", kXml));
        // Starts with the signature of a zip entry but holds no archive, so the refusal has to
        // come from unpacking.
        WriteAll(mOpen + "/bad.zip", "PK\x03\x04 not really");
        WriteAll(mOpen + "/sub/deep.xml", kXml);
        WriteAll(mOpen + "/cam.txt", kXml);
        WriteAll(mOpen + "/empty.xml", "");
        WriteAll(mClosed + "/secret.xml", kXml);
        // Opening a pipe for reading normally blocks until a writer comes, and none ever does
        // here, so a reader that simply opened it would hang the test.
        ASSERT_EQ(mkfifo((mOpen + "/pipe.xml").c_str(), 0644), 0);
        // The link's own path lies in the open directory and only its target does not, so a check
        // of the unresolved path would let it through.
        ASSERT_EQ(symlink((mClosed + "/secret.xml").c_str(), (mOpen + "/out.xml").c_str()), 0);
        ASSERT_EQ(symlink((mOpen + "/sub/deep.xml").c_str(), (mOpen + "/in.xml").c_str()), 0);
        // This target never reaches an end of file. The tests list /dev as open, so the refusal
        // must rest on the file type and not on the directory.
        ASSERT_EQ(symlink("/dev/zero", (mOpen + "/zero.xml").c_str()), 0);
        ASSERT_EQ(symlink("/proc/self/environ", (mOpen + "/environ.xml").c_str()), 0);
        std::ofstream big(mOpen + "/big.xml", std::ios::binary);
        // Seeking past the end and writing one byte makes a sparse file of 33554432 + 1 + 1 =
        // 33554434 bytes, two over the limit, without writing 32 MiB of data.
        big.seekp((32 << 20) + 1);
        big.put('\n');
    }

    void TearDown() override
    {
        // rm does not follow the links it meets, so /dev/zero and the other targets stay
        // untouched. The paths come from the fixed templates above and hold no quote that could
        // end the quoting.
        std::string cmd = "rm -rf '" + mOpen + "' '" + mClosed + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Reads the file a URL names with the open directory (and /dev) as the only open ones.
    bool Read(const std::string &aUrl, std::string &aXml, std::string &aName, std::string &aWhy)
    {
        XmlUrl u = parseXmlUrl(aUrl);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(u.kind, XmlUrl::kFile) << aUrl;
        return readXmlFile(u, {mOpen, "/dev", "/proc"}, aXml, aName, aWhy);
    }

    // Absolute paths without a trailing slash; the URLs built below and the setting in FileDevice
    // depend on that form.
    std::string mOpen, mClosed;
};

// Different spellings must reach the same bytes: no host, an empty host, localhost, a lower-case
// scheme with a query, an escaped letter, and "." or doubled slashes in the path. The reported
// name is the last part of the URL's path, so the link in.xml keeps its own name although it leads
// to deep.xml; for a zip it is the entry's name.
TEST_F(Files, ReadsFilesInTheOpenDirectories)
{
    struct Case
    {
        std::string mUrl;
        std::string mName;
    } cases[] = {
        {"File:" + mOpen + "/cam.xml", "cam.xml"},
        {"File://" + mOpen + "/cam.xml", "cam.xml"},
        {"file:///" + mOpen.substr(1) + "/cam.xml?SchemaVersion=1.1.0", "cam.xml"},
        {"File://localhost" + mOpen + "/sub/deep.xml", "deep.xml"},
        {"File:" + mOpen + "/c%61m.xml", "cam.xml"},
        {"File:" + mOpen + "/Cam.ZIP", "inner.xml"},
        {"File:" + mOpen + "/in.xml", "in.xml"},   // a link that stays inside
        {"File:" + mOpen + "/./sub//deep.xml", "deep.xml"},
    };
    for (const Case &c : cases)
    {
        std::string xml, name, why;
        EXPECT_TRUE(Read(c.mUrl, xml, name, why)) << c.mUrl << ": " << why;
        EXPECT_EQ(xml, kXml) << c.mUrl;
        EXPECT_EQ(name, c.mName) << c.mUrl;
    }
}

// Each case pins the reason as well as the refusal, so a URL turned away by the wrong rule fails
// the test. A null mWhy marks a URL that parseXmlUrl itself must reject; the others go on to
// readXmlFile.
TEST_F(Files, RefusesWhatADeviceMustNotReach)
{
    struct Case
    {
        std::string mUrl;
        const char *mWhy;   // a part of the refusal
    } cases[] = {
        {"File:cam.xml", "relative path"},
        {"File:sub/deep.xml", "relative path"},
        {"File:" + mOpen + "/sub/../cam.xml", "\"..\""},
        {"File:" + mOpen + "/sub/%2e%2e/cam.xml", "\"..\""},
        {"File:" + mOpen + "/..", "\"..\""},
        {"File:" + mOpen + "/cam.txt", "no .xml or .zip file"},
        {"File:" + mOpen + "/cam.xml%00.txt", nullptr},   // not even a URL
        {"File://camera.example/" + mOpen + "/cam.xml", "another host"},
        {"File:", "names no file"},
        {"File:" + mOpen + "/missing.xml", "cannot be found"},
        {"File:" + mClosed + "/secret.xml", "lies outside"},
        {"File:" + mOpen + "/out.xml", "lies outside"},   // a link that leaves
        {"File:" + mOpen + "/dir.xml", "is a directory"},
        {"File:" + mOpen + "/pipe.xml", "is a pipe"},
        {"File:" + mOpen + "/zero.xml", "is a device"},
        {"File:" + mOpen + "/environ.xml", "is empty"},   // a file of the kernel's, which tells no size
        {"File:" + mOpen + "/empty.xml", "is empty"},
        {"File:" + mOpen + "/big.xml", "larger than 32 MiB"},
        {"File:" + mOpen + "/bad.zip", "cannot be unpacked"},
    };
    for (const Case &c : cases)
    {
        XmlUrl u = parseXmlUrl(c.mUrl);
        if (!c.mWhy)
        {
            EXPECT_EQ(u.kind, XmlUrl::kInvalid) << c.mUrl;
            continue;
        }
        // Marker values that show whether a refused read wrote to its outputs; both must come back
        // unchanged.
        std::string xml = "untouched", name = "untouched", why;
        EXPECT_FALSE(readXmlFile(u, {mOpen, "/dev", "/proc"}, xml, name, why)) << c.mUrl;
        EXPECT_NE(why.find(c.mWhy), std::string::npos) << c.mUrl << ": " << why;
        EXPECT_EQ(xml, "untouched") << c.mUrl;
        EXPECT_EQ(name, "untouched") << c.mUrl;
    }
    std::string xml, name, why;
    // The same file is readable in the test above. With an empty directory list nothing is open,
    // so even this one is refused.
    EXPECT_FALSE(readXmlFile(parseXmlUrl("File:" + mOpen + "/cam.xml"), {}, xml, name, why));
    EXPECT_NE(why.find("no directory is open"), std::string::npos) << why;
}

// A device on loopback whose first URL names a file of this host.
struct FileDevice : Files
{
    // The skip comes before anything is created or changed, and TearDown tests the same variable
    // because gtest calls it after a skip too.
    void SetUp() override
    {
        if (!std::getenv("KELO_PRIVATE_NET"))
            GTEST_SKIP() << "needs the private network namespace of its test command";
        Files::SetUp();
        const char *saved = std::getenv("KELO_GENICAM_XML_DIRS");
        // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
        mSaved = saved ? saved : "";
        // Unset and empty are different settings: unset means the built-in directories, empty
        // means none. mSaved alone could not tell them apart.
        mHadSetting = saved != nullptr;
        setenv("KELO_GENICAM_XML_DIRS", mOpen.c_str(), 1);
        ServerConfig cfg;
        // Must stay the address that the Connect calls in the tests use.
        cfg.ip = 0x7F000A15;   // 127.0.10.21
        cfg.listenBroadcast = false;
        cfg.xml = "<RegisterDescription/>";   // what a Local URL would give; the test names a file instead
        cfg.xmlFileName = "local.xml";
        cfg.identity.serial = "FILEURL";
        mServer.configure(cfg);
        ASSERT_TRUE(mServer.start());
    }

    void TearDown() override
    {
        if (!std::getenv("KELO_PRIVATE_NET"))
            return;
        mServer.stop();
        if (mHadSetting)
            setenv("KELO_GENICAM_XML_DIRS", mSaved.c_str(), 1);
        else
            unsetenv("KELO_GENICAM_XML_DIRS");
        Files::TearDown();
    }

    // Changes the register of the running server, so one server can offer a new URL to each
    // Connect that follows.
    void SetUrl(const std::string &aUrl) { mServer.registers().setString(reg::kFirstUrl, reg::kUrlSize, aUrl); }

    GvcpServer mServer;
    std::string mSaved;
    bool mHadSetting = false;
};

TEST_F(FileDevice, ReadsTheFileItsFirstUrlNames)
{
    // The peer's fake-camera description as the file, where it was extracted.
    std::string xml = ReadAll(KELO_FAKE_XML), name = "arv-fake-camera.xml";
    if (xml.empty())
    {
        xml = kXml;
        name = "cam.xml";
    }
    WriteAll(mOpen + "/" + name, xml);
    TqGenParameterArray local;
    // A reference copy parsed straight from memory with no port, to compare feature counts with
    // what the device loaded.
    ASSERT_TRUE(local.LoadXml(xml.data(), xml.size(), nullptr).IsOK());
    for (const std::string &url : {"File://" + mOpen + "/" + name, "file:" + mOpen + "/" + name + "?SchemaVersion=1.0.0"})
    {
        SetUrl(url);
        // A new device for each URL, so nothing loaded in one round can satisfy the next.
        TqDeviceGEV dev;
        TqResult r = dev.Connect(TqString("127.0.10.21"));
        ASSERT_TRUE(r.IsOK()) << url << ": " << (r.HasDescription() ? r.GetDescription().GetAscii() : "");
        TqString fileName;
        ASSERT_TRUE(dev.GetDefaultGenICamXMLFilename(fileName).IsOK());
        // The bare file name, without the directory or the ?SchemaVersion part.
        EXPECT_EQ(fileName.ToUtf8(), name);
        ASSERT_NE(dev.GetParameters(), nullptr);
        EXPECT_EQ(dev.GetParameters()->GetCount(), local.GetCount());
        // Without this, two empty arrays would pass the comparison above.
        EXPECT_GT(dev.GetParameters()->GetCount(), 0u);
        dev.Disconnect();
    }
}

// In the third case substr(5) cuts "/tmp/" off mClosed, so the path climbs from the open directory
// to a file that really exists. The refusal is therefore due to the ".." and not to a file that
// cannot be found.
TEST_F(FileDevice, RefusesWhatItMustNotRead)
{
    struct Case
    {
        std::string mUrl;
        const char *mWhy;
    } cases[] = {
        {"File:" + mClosed + "/secret.xml", "lies outside"},
        {"File:" + mOpen + "/dir.xml", "is a directory"},
        {"File:" + mOpen + "/../" + mClosed.substr(5) + "/secret.xml", "\"..\""},
        {"File:relative.xml", "relative path"},
    };
    for (const Case &c : cases)
    {
        SetUrl(c.mUrl);
        TqDeviceGEV dev;
        TqResult r = dev.Connect(TqString("127.0.10.21"));
        EXPECT_EQ(r.GetCode(), uint32_t(TQ_GENICAM_XML_ERROR)) << c.mUrl;
        std::string text = r.HasDescription() ? r.GetDescription().ToUtf8() : std::string();
        EXPECT_NE(text.find(c.mWhy), std::string::npos) << c.mUrl << ": " << text;
        // The error text must also carry the URL, so that a user sees which name the device gave.
        EXPECT_NE(text.find(c.mUrl), std::string::npos) << c.mUrl << ": " << text;
        EXPECT_FALSE(dev.IsConnected());
    }
}

// Entries are split at colons and keep their order; the relative and the empty entry are dropped,
// which leaves two of the four. The checks are EXPECT, so a failure still reaches the lines that
// restore the setting.
TEST(FileDirectories, ComeFromTheSetting)
{
    const char *saved = std::getenv("KELO_GENICAM_XML_DIRS");
    std::string keep = saved ? saved : "";
    unsetenv("KELO_GENICAM_XML_DIRS");
    EXPECT_EQ(xmlFileDirectories(), (std::vector<std::string>{"/usr/share", "/usr/local/share", "/opt"}));
    setenv("KELO_GENICAM_XML_DIRS", "/srv/xml:relative/dir::/opt/cams", 1);
    EXPECT_EQ(xmlFileDirectories(), (std::vector<std::string>{"/srv/xml", "/opt/cams"}));
    setenv("KELO_GENICAM_XML_DIRS", "", 1);
    EXPECT_TRUE(xmlFileDirectories().empty());
    if (saved)
        setenv("KELO_GENICAM_XML_DIRS", keep.c_str(), 1);
    else
        unsetenv("KELO_GENICAM_XML_DIRS");
}

} // namespace
