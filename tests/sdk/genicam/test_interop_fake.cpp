// End to end over GVCP: the node map reads and writes the independent peer's fake camera through
// our GVCP client, and the peer's own tool sees the same values. Runs only inside a private
// network namespace (the test command makes one and sets KELO_PRIVATE_NET=1).
#include "TqGenParameterArray.h"
#include "TqGenPort.h"
#include "gev/GvcpClient.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Starts the peer's fake camera as a child process, waits until it answers, and loads its XML into
// a TqGenParameterArray. Register access then runs from the array through GvcpPort to the
// fixture's GvcpClient, while PeerControl asks the same camera through the peer's command line
// tool and parses what it prints. The test compares both views before and after writes from each
// side. Our client has to take control before it writes and give it up before the peer writes.
extern char **environ;

namespace
{

// The node map's port over the GVCP client: memory access in the 4-byte units GigE Vision wants.
class GvcpPort : public TqGenPort
{
public:
    // Only a reference is kept, so the client must outlive the port.
    explicit GvcpPort(kelo::gev::GvcpClient &aClient) : mClient(aClient) {}

    // Widens the range to whole 4-byte words and copies out the part asked for. For 3 bytes at
    // 0x102 it reads 0x100 to 0x108, 8 bytes, and copies from offset 2.
    TqResult Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength) override
    {
        uint64_t start = aAddress & ~uint64_t(3), end = (aAddress + aLength + 3) & ~uint64_t(3);
        // The client takes 32-bit addresses. The end is exclusive, so a range that reaches exactly
        // 2^32 is refused too.
        if (end > 0xFFFFFFFFull)
            return TqResult(TQ_INVALID_PARAMETER);
        std::vector<uint8_t> buf(end - start);
        if (!mClient.readMemory(uint32_t(start), buf.data(), buf.size()).ok())
            return TqResult(TQ_TIMEOUT);
        std::memcpy(aData, buf.data() + (aAddress - start), aLength);
        return TqResult(TQ_OK);
    }

    // A range that does not fill whole words is read first, changed and written back. For 2 bytes
    // at 0x106 the word at 0x104 is read and its last two bytes are replaced; without the read its
    // first two bytes would be overwritten with zeros. A range of whole words skips the read.
    TqResult Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength) override
    {
        uint64_t start = aAddress & ~uint64_t(3), end = (aAddress + aLength + 3) & ~uint64_t(3);
        if (end > 0xFFFFFFFFull)
            return TqResult(TQ_INVALID_PARAMETER);
        std::vector<uint8_t> buf(end - start);
        if ((start != aAddress || end - start != aLength) &&
            !mClient.readMemory(uint32_t(start), buf.data(), buf.size()).ok())
            return TqResult(TQ_TIMEOUT);
        std::memcpy(buf.data() + (aAddress - start), aData, aLength);
        if (!mClient.writeMemory(uint32_t(start), buf.data(), buf.size()).ok())
            return TqResult(TQ_TIMEOUT);
        return TqResult(TQ_OK);
    }

private:
    kelo::gev::GvcpClient &mClient;
};

// "Name = value ..." lines of the peer's tool.
std::map<std::string, std::string> PeerControl(const std::string &aArgs)
{
    std::map<std::string, std::string> values;
    // aArgs reaches the shell unquoted, so its spaces separate the arguments. Error output joins
    // the same stream, where lines without " = " are skipped.
    std::string cmd = "arv-tool-0.8 -a 127.0.0.1 control " + aArgs + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return values;
    char line[1024];
    while (std::fgets(line, sizeof line, p))
    {
        std::string l(line);
        size_t eq = l.find(" = ");
        if (eq == std::string::npos)
            continue;
        std::string name = l.substr(0, eq);
        name.erase(0, name.find_first_not_of(" \t"));
        std::string value = l.substr(eq + 3);
        // Cuts at the first blank: a line "  Width = 640 more" gives the name "Width" and the
        // value "640".
        value = value.substr(0, value.find_first_of(" \t\r\n"));
        values[name] = value;
    }
    // Waits for the tool to exit, so a write passed in aArgs is over when the caller goes on.
    pclose(p);
    return values;
}

class FakeCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("KELO_PRIVATE_NET"))
            GTEST_SKIP() << "needs the private network namespace of its test command";
        if (std::system("command -v arv-fake-gv-camera-0.8 >/dev/null && command -v arv-tool-0.8 >/dev/null") != 0)
            GTEST_SKIP() << "the peer's tools are not installed";
        // The list must end with a null pointer. posix_spawnp looks the name up in PATH and
        // returns the error number itself, 0 on success.
        const char *argv[] = {"arv-fake-gv-camera-0.8", "-i", "127.0.0.1", nullptr};
        ASSERT_EQ(posix_spawnp(&mPid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        uint32_t ip = 0x7F000001;
        // A successful open does not prove that the camera is up, since GVCP runs over UDP; only
        // an answered register read does. A failed try closes the client again, so after 100 of
        // them isOpen is false and the ASSERT below fails.
        for (int i = 0; i < 100; ++i)
        {
            if (mClient.open(ip).ok())
            {
                uint32_t v = 0;
                mClient.setTimeout(100);
                if (mClient.readRegister(0x0938, v).ok())
                    break;
                mClient.close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(mClient.isOpen());
        mClient.setTimeout(300);
    }

    void TearDown() override
    {
        mClient.close();
        // TearDown also runs after a skip, when mPid is still -1, and kill with -1 would signal
        // every process it may reach.
        if (mPid > 0)
        {
            kill(mPid, SIGTERM);
            int status = 0;
            // Collects the child, so no zombie stays behind and the camera is gone before the
            // fixture ends.
            waitpid(mPid, &status, 0);
        }
    }

    pid_t mPid = -1;
    kelo::gev::GvcpClient mClient;
};

TEST_F(FakeCamera, NodeMapAgreesWithThePeersTool)
{
    std::string xml;
    ASSERT_TRUE(mClient.fetchXml(xml).ok());
    // Declared before params, so it is destroyed after the array that uses it.
    GvcpPort port(mClient);
    TqGenParameterArray params;
    TqResult r = params.LoadXml(xml.data(), xml.size(), &port);
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().GetAscii();

    const char *names = "Width Height PixelFormat PayloadSize DeviceVendorName DeviceModelName GainRaw";
    std::map<std::string, std::string> peer = PeerControl(names);
    // One value for each name asked. If the tool failed, the map would be empty and the loop below
    // would check nothing.
    ASSERT_EQ(peer.size(), 7u);
    for (auto &kv : peer)
    {
        TqGenParameter *p = params.Get(kv.first.c_str());
        ASSERT_NE(p, nullptr) << kv.first;
        TqString ours;
        ASSERT_TRUE(p->ToString(ours).IsOK()) << kv.first;
        EXPECT_EQ(std::string(ours.GetAscii()), kv.second) << kv.first;
    }

    // Our writes (with control) are what the peer then reads.
    ASSERT_TRUE(mClient.requestControl().ok());
    ASSERT_TRUE(params.SetIntegerValue("Width", 640).IsOK());
    ASSERT_TRUE(params.SetIntegerValue("Height", 480).IsOK());
    ASSERT_TRUE(params.SetEnumValue("PixelFormat", "Mono16").IsOK());
    int64_t payload = 0;
    ASSERT_TRUE(params.GetIntegerValue("PayloadSize", payload).IsOK());
    // Mono16 takes two bytes per pixel, so this is 614400. The loop above already read
    // PayloadSize, so a value kept from then would fail here.
    EXPECT_EQ(payload, 640 * 480 * 2);
    // Only one application can hold control of a GigE Vision device, so the peer's write of Width
    // below needs ours released.
    ASSERT_TRUE(mClient.releaseControl().ok());
    peer = PeerControl("Width Height PixelFormat PayloadSize");
    EXPECT_EQ(peer["Width"], "640");
    EXPECT_EQ(peer["Height"], "480");
    EXPECT_EQ(peer["PixelFormat"], "Mono16");
    EXPECT_EQ(peer["PayloadSize"], std::to_string(payload));

    // The peer's writes are seen once our cache is dropped.
    PeerControl("Width=320");
    int64_t w = 0;
    ASSERT_TRUE(params.GetIntegerValue("Width", w).IsOK());
    EXPECT_EQ(w, 640);   // still the cached value
    params.InvalidateCache();
    ASSERT_TRUE(params.GetIntegerValue("Width", w).IsOK());
    EXPECT_EQ(w, 320);
}

} // namespace
