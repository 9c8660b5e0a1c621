// A minimal GigE Vision camera built on the protocol layer alone (GVCP server + GVSP sender),
// for interoperability tests with an independent GigE Vision client. Mono8 frames whose pixel
// (x, y) of block b is (x + y + b) mod 256.
//
//   gev-test-device --ip 127.0.0.5 [--serial S] [--width W] [--height H] [--fps F]
//                   [--zip] [--link-mbps M (default 1000, 0 = unpaced)] [--duration SECONDS]
// Prints "ready <ip>" once it serves, then runs until the duration ends or SIGTERM/SIGINT.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gev/GvcpServer.h"
#include "gev/GvspSender.h"

using namespace kelo::gev;

namespace {

// Set by the signal handler or when the duration ends, and polled by the main loop and the
// streamer thread. The handler does nothing but store the flag, which keeps it fit to run at any
// point of the program.
std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

// Shared by makeXml and the register setup in main, so the addresses a client reads from the XML
// are the ones the server answers on. Each register takes 4 bytes.
constexpr uint32_t kWidth = 0xA000, kHeight = 0xA004, kPixelFormat = 0xA008, kPayloadSize = 0xA00C;
constexpr uint32_t kAcqMode = 0xA010, kAcqStart = 0xA014, kAcqStop = 0xA018, kOffsetX = 0xA01C;
constexpr uint32_t kOffsetY = 0xA020, kFrameCount = 0xA024;

// Builds the GenICam description from pairs of nodes: a feature such as Width refers by name to
// WidthReg, which holds address 0xA000. The names must match exactly, since the text links them
// and the compiler cannot check it.
std::string makeXml() {
    // Describes a 4-byte unsigned register, big-endian as GigE Vision registers are. snprintf cuts
    // text that exceeds the 512-byte buffer, so names have to stay short.
    auto intReg = [](const char* name, uint32_t addr, const char* access) {
        char b[512];
        snprintf(b, sizeof b,
                 "  <IntReg Name=\"%s\">\n    <Address>0x%X</Address>\n    <Length>4</Length>\n"
                 "    <AccessMode>%s</AccessMode>\n    <pPort>Device</pPort>\n    <Sign>Unsigned</Sign>\n"
                 "    <Endianess>BigEndian</Endianess>\n  </IntReg>\n",
                 name, addr, access);
        return std::string(b);
    };
    // A null min leaves out Min, Max and Inc together; max is read only when min is given, so pass
    // both or neither.
    auto integer = [](const char* name, const char* reg, const char* min, const char* max) {
        std::string s = std::string("  <Integer Name=\"") + name + "\" NameSpace=\"Standard\">\n    <pValue>" + reg + "</pValue>\n";
        if (min) s += std::string("    <Min>") + min + "</Min>\n    <Max>" + max + "</Max>\n    <Inc>1</Inc>\n";
        return s + "  </Integer>\n";
    };
    // The three string features read the standard bootstrap registers for manufacturer, model and
    // serial number, so they need no register of their own in main.
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"TestDevice\" VendorName=\"Kelo\" ToolTip=\"Protocol test device\" "
        "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"1\" "
        "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
        "ProductGuid=\"7a6d4a8e-1b1c-4a55-9a3e-2f61c5f0a001\" VersionGuid=\"7a6d4a8e-1b1c-4a55-9a3e-2f61c5f0a002\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_0 GenApiSchema.xsd\">\n"
        "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceControl</pFeature>\n    <pFeature>ImageFormatControl</pFeature>\n"
        "    <pFeature>AcquisitionControl</pFeature>\n  </Category>\n"
        "  <Category Name=\"DeviceControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceVendorName</pFeature>\n    <pFeature>DeviceModelName</pFeature>\n"
        "    <pFeature>DeviceID</pFeature>\n  </Category>\n"
        "  <Category Name=\"ImageFormatControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>Width</pFeature>\n    <pFeature>Height</pFeature>\n    <pFeature>OffsetX</pFeature>\n"
        "    <pFeature>OffsetY</pFeature>\n    <pFeature>PixelFormat</pFeature>\n  </Category>\n"
        "  <Category Name=\"AcquisitionControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>AcquisitionMode</pFeature>\n    <pFeature>AcquisitionStart</pFeature>\n"
        "    <pFeature>AcquisitionStop</pFeature>\n    <pFeature>PayloadSize</pFeature>\n"
        "    <pFeature>FrameCount</pFeature>\n  </Category>\n"
        "  <StringReg Name=\"DeviceVendorName\" NameSpace=\"Standard\">\n    <Address>0x48</Address>\n"
        "    <Length>32</Length>\n    <AccessMode>RO</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n"
        "  <StringReg Name=\"DeviceModelName\" NameSpace=\"Standard\">\n    <Address>0x68</Address>\n"
        "    <Length>32</Length>\n    <AccessMode>RO</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n"
        "  <StringReg Name=\"DeviceID\" NameSpace=\"Standard\">\n    <Address>0xD8</Address>\n"
        "    <Length>16</Length>\n    <AccessMode>RO</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
    // These limits repeat the ones tested by the write callbacks in main. Change both together, or
    // a client will offer values that the device refuses.
    x += integer("Width", "WidthReg", "16", "4096") + intReg("WidthReg", kWidth, "RW");
    x += integer("Height", "HeightReg", "1", "4096") + intReg("HeightReg", kHeight, "RW");
    // A range of 0 to 0 tells clients that the offset is fixed, matching the callbacks that reject
    // other values.
    x += integer("OffsetX", "OffsetXReg", "0", "0") + intReg("OffsetXReg", kOffsetX, "RW");
    x += integer("OffsetY", "OffsetYReg", "0", "0") + intReg("OffsetYReg", kOffsetY, "RW");
    x += integer("PayloadSize", "PayloadSizeReg", nullptr, nullptr) + intReg("PayloadSizeReg", kPayloadSize, "RO");
    x += integer("FrameCount", "FrameCountReg", nullptr, nullptr) + intReg("FrameCountReg", kFrameCount, "RO");
    // 17301505 is 0x01080001, the standard Mono8 code; main accepts kPixelMono8 and refuses the
    // rest.
    x += "  <Enumeration Name=\"PixelFormat\" NameSpace=\"Standard\">\n"
         "    <EnumEntry Name=\"Mono8\" NameSpace=\"Standard\">\n      <Value>17301505</Value>\n    </EnumEntry>\n"
         "    <pValue>PixelFormatReg</pValue>\n  </Enumeration>\n";
    x += intReg("PixelFormatReg", kPixelFormat, "RW");
    x += "  <Enumeration Name=\"AcquisitionMode\" NameSpace=\"Standard\">\n"
         "    <EnumEntry Name=\"Continuous\" NameSpace=\"Standard\">\n      <Value>0</Value>\n    </EnumEntry>\n"
         "    <pValue>AcquisitionModeReg</pValue>\n  </Enumeration>\n";
    x += intReg("AcquisitionModeReg", kAcqMode, "RW");
    // Clients execute the command by writing 1. The callback in main ignores the value, so another
    // value has the same effect.
    x += "  <Command Name=\"AcquisitionStart\" NameSpace=\"Standard\">\n    <pValue>AcquisitionStartReg</pValue>\n"
         "    <CommandValue>1</CommandValue>\n  </Command>\n";
    x += intReg("AcquisitionStartReg", kAcqStart, "WO");
    x += "  <Command Name=\"AcquisitionStop\" NameSpace=\"Standard\">\n    <pValue>AcquisitionStopReg</pValue>\n"
         "    <CommandValue>1</CommandValue>\n  </Command>\n";
    x += intReg("AcquisitionStopReg", kAcqStop, "WO");
    // The port name must equal the pPort text used in the register nodes, since that is how they
    // reach the device.
    x += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return x;
}

}  // namespace

// Sets up the register map and stream sender, starts the server, then leaves frame production to a
// streamer thread while this thread waits for the end. The two sides meet in the acquiring flag,
// which register writes and control events change and the streamer polls.
int main(int argc, char** argv) {
    std::string ip = "127.0.0.5", serial = "TD01";
    uint32_t width = 640, height = 480;
    // A duration of 0 runs until a signal arrives, and an fps of 0 sends without pacing between
    // frames.
    double fps = 100, duration = 0, linkMbps = 1000;
    bool zip = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--ip") ip = next();
        else if (a == "--serial") serial = next();
        else if (a == "--width") width = uint32_t(std::atoi(next().c_str()));
        else if (a == "--height") height = uint32_t(std::atoi(next().c_str()));
        else if (a == "--fps") fps = std::atof(next().c_str());
        else if (a == "--duration") duration = std::atof(next().c_str());
        else if (a == "--zip") zip = true;
        else if (a == "--link-mbps") linkMbps = std::atof(next().c_str());
        else { fprintf(stderr, "unknown option %s\n", a.c_str()); return 2; }
    }
    uint32_t ipv4;
    if (!parseIPv4(ip, ipv4) || (ipv4 >> 24) != 127) { fprintf(stderr, "a loopback address is required\n"); return 2; }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    ServerConfig cfg;
    cfg.ip = ipv4;
    cfg.identity.manufacturer = "Kelo";
    cfg.identity.model = "TestDevice";
    cfg.identity.deviceVersion = "1.0";
    cfg.identity.serial = serial;
    cfg.identity.mac = {0x02, 0x4B, 0x45, uint8_t(ipv4 >> 16), uint8_t(ipv4 >> 8), uint8_t(ipv4)};
    cfg.xml = makeXml();
    cfg.xmlFileName = "TestDevice.xml";
    cfg.zipXml = zip;
    GvcpServer server;
    server.configure(cfg);
    RegisterMap& m = server.registers();
    std::atomic<bool> acquiring{false};
    std::mutex mu;
    std::condition_variable cv;
    // Mono8 takes one byte per pixel, so 640 x 480 gives 307200. The largest size accepted by the
    // callbacks, 4096 x 4096, is 16777216 and fits 32 bits.
    auto payload = [&m] { return m.get32(kWidth) * m.get32(kHeight); };
    // Refused during acquisition as well as out of range, so the frame size cannot be changed by a
    // client while frames are being sent.
    m.addRegister(kWidth, width, kReadWrite, nullptr, [&](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        return (v < 16 || v > 4096 || acquiring) ? uint16_t(kInvalidParameter) : uint16_t(kSuccess);
    });
    m.addRegister(kHeight, height, kReadWrite, nullptr, [&](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        return (v < 1 || v > 4096 || acquiring) ? uint16_t(kInvalidParameter) : uint16_t(kSuccess);
    });
    m.addRegister(kOffsetX, 0, kReadWrite, nullptr, [](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        return v ? uint16_t(kInvalidParameter) : uint16_t(kSuccess);
    });
    m.addRegister(kOffsetY, 0, kReadWrite, nullptr, [](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        return v ? uint16_t(kInvalidParameter) : uint16_t(kSuccess);
    });
    m.addRegister(kPixelFormat, kPixelMono8, kReadWrite, nullptr, [](uint32_t, uint32_t v, const RequestContext&) -> uint16_t {
        return v == kPixelMono8 ? uint16_t(kSuccess) : uint16_t(kInvalidParameter);
    });
    // Worked out at each read, so it follows Width and Height without having to be updated when
    // they are written.
    m.addRegister(kPayloadSize, 0, kReadable, [&](uint32_t, uint32_t& v, const RequestContext&) -> uint16_t {
        v = payload();
        return kSuccess;
    });
    m.addRegister(kFrameCount, 0, kReadable);
    m.addRegister(kAcqMode, 0, kReadWrite);
    // Lets the controlling client through, and also other clients as long as nobody holds control.
    auto onlyController = [&server](const RequestContext& ctx) { return ctx.controller || !server.hasController(); };
    // The write is an action: it sets the flag and wakes the streamer so that the first frame does
    // not wait for the idle timeout.
    m.addRegister(kAcqStart, 0, kWritable, nullptr, [&](uint32_t, uint32_t, const RequestContext& ctx) -> uint16_t {
        if (!onlyController(ctx)) return kAccessDenied;
        acquiring = true;
        cv.notify_all();
        return kHandled;
    });
    m.addRegister(kAcqStop, 0, kWritable, nullptr, [&](uint32_t, uint32_t, const RequestContext& ctx) -> uint16_t {
        if (!onlyController(ctx)) return kAccessDenied;
        acquiring = false;
        return kHandled;
    });
    // Events other than gaining control end the acquisition. A client that goes away thus does not
    // leave the camera streaming, and Width and Height can be written again.
    server.onControl([&](ControlEvent e, const Endpoint&) {
        if (e != ControlEvent::kAcquired) acquiring = false;
    });

    GvspSender sender;
    if (!sender.open(ipv4, 0)) { fprintf(stderr, "cannot open the stream socket\n"); return 1; }
    sender.setResendWindow(8);
    // Converts megabits to bits per second: 1000 becomes 1000000000.
    sender.setLinkSpeed(uint64_t(linkMbps * 1e6));
    server.attachStreamSender(0, &sender);
    // Registers, callbacks and the stream sender are in place before this call, because requests
    // can arrive as soon as the server runs.
    if (!server.start()) { fprintf(stderr, "cannot bind %s:3956\n", ip.c_str()); return 1; }
    printf("ready %s\n", ip.c_str());
    // Output to a pipe is buffered, so without the flush a test script waiting for the ready line
    // would not see it.
    fflush(stdout);

    std::thread streamer([&] {
        // Holds 0 to 255 twice, so 256 bytes can be copied from any start between 0 and 255
        // without wrapping; the highest index used is 510.
        uint8_t ramp[512];
        for (int i = 0; i < 512; ++i) ramp[i] = uint8_t(i);
        auto period = std::chrono::nanoseconds(fps > 0 ? int64_t(1e9 / fps) : 0);
        auto next = std::chrono::steady_clock::now();
        uint32_t frames = 0;
        while (!gStop) {
            // Frames need both a started acquisition and a destination port set by the client, in
            // whichever order these arrive.
            if (!acquiring || sender.destination().port == 0) {
                std::unique_lock<std::mutex> l(mu);
                // The short timeout covers a wake-up sent just before the wait begins, and lets
                // gStop and the port be looked at again. Resetting next keeps idle time from being
                // made up with a burst of frames.
                cv.wait_for(l, std::chrono::milliseconds(5));
                next = std::chrono::steady_clock::now();
                continue;
            }
            uint32_t w = m.get32(kWidth), h = m.get32(kHeight);
            uint64_t id = sender.nextBlockId();
            auto frame = std::make_shared<std::vector<uint8_t>>(size_t(w) * h);
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* row = frame->data() + size_t(y) * w;
                // Fills the row in pieces of up to 256 bytes; a width of 640 takes 256, 256 and
                // 128. At x 256, y 3 and block 5 the sum is 264, so the copy starts at ramp[8].
                for (uint32_t x = 0; x < w; x += 256) {
                    uint32_t n = std::min<uint32_t>(256, w - x);
                    std::memcpy(row + x, ramp + ((x + y + id) & 0xFF), n);
                }
            }
            SendBlock b;
            b.blockId = id;
            b.leader.payloadType = kPayloadImage;
            b.leader.timestamp = server.timestamp();
            b.leader.pixelFormat = kPixelMono8;
            b.leader.sizeX = w;
            b.leader.sizeY = h;
            b.data = frame->data();
            b.size = frame->size();
            // data is a raw pointer into the vector. Sharing ownership keeps the pixels valid for
            // as long as the sender holds the block, beyond this pass of the loop. Each frame has
            // its own vector, so a later one does not overwrite it.
            b.keepAlive = frame;
            // The following id depends on the id mode: 16-bit ids go from 65535 to 1, while
            // extended ids keep counting.
            sender.setNextBlockId(nextBlockId(id, sender.extendedIds()));
            sender.sendBlock(b);
            // Counts from program start and is not reset when acquisition restarts.
            m.set32(kFrameCount, ++frames);
            if (period.count()) {
                // Adding the period to the previous target, not to the current time, keeps the
                // average rate free of drift. At 100 fps the step is 10000000 ns; after a late
                // frame the sleep returns at once until the schedule is caught up.
                next += period;
                std::this_thread::sleep_until(next);
            }
        }
    });

    auto start = std::chrono::steady_clock::now();
    // Looks at the clock every 20 ms, so the duration is met to about that precision. It is
    // measured from after the ready line.
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (duration > 0 && std::chrono::steady_clock::now() - start > std::chrono::duration<double>(duration)) gStop = true;
    }
    // The streamer uses the server's clock and registers, so it has to finish before the server
    // stops. It leaves its loop once it sees gStop.
    streamer.join();
    server.stop();
    // Goes to stderr, which leaves the ready line alone on stdout for a script that reads it.
    fprintf(stderr, "device: %llu blocks, %llu packets, %llu resend requests, %llu resent\n",
            (unsigned long long)sender.stats().blocks.load(), (unsigned long long)sender.stats().packets.load(),
            (unsigned long long)sender.stats().resendRequests.load(), (unsigned long long)sender.stats().resentPackets.load());
    return 0;
}
