// Streams N blocks from a running kelo-virtual-camera with the protocol layer's GVCP client and
// GVSP receiver and prints "fps MB/s complete incomplete". Arguments: ip packet-size frames
// width height. Register addresses are the virtual camera's own layout.
#include <cstddef>

#include "gev/Constants.h"
#include "gev/GvcpClient.h"
#include "gev/GvspReceiver.h"
#include "gev/Socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

using namespace kelo::gev;

namespace {
constexpr uint32_t kWidth = 0xB000, kHeight = 0xB004, kPixelFormat = 0xB010, kStart = 0xB01C, kStop = 0xB020;
constexpr uint32_t kFrameRate = 0xC000;   // 8-byte big-endian double
}

int main(int argc, char **argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: %s ip packet-size frames width height\n", argv[0]);
        return 2;
    }
    uint32_t ip = 0;
    if (!parseIPv4(argv[1], ip))
        return 2;
    uint32_t packet = uint32_t(std::atoi(argv[2])), frames = uint32_t(std::atoi(argv[3]));
    uint32_t width = uint32_t(std::atoi(argv[4])), height = uint32_t(std::atoi(argv[5]));

    GvcpClient client;
    if (!client.open(ip).ok() || !client.requestControl().ok())
    {
        std::fprintf(stderr, "cannot take control of %s\n", argv[1]);
        return 1;
    }
    client.startHeartbeat(1000, [] {});
    client.writeRegister(kWidth, width);
    client.writeRegister(kHeight, height);
    client.writeRegister(kPixelFormat, kPixelMono8);
    double rate = 100000.0;
    uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    uint8_t be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = uint8_t(bits >> (56 - 8 * i));
    client.writeMemory(kFrameRate, be, 8);
    client.writeRegister(reg::scps(0), packet);

    size_t payload = size_t(width) * height;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<uint32_t> complete{0}, incomplete{0};
    std::chrono::steady_clock::time_point first, last;
    GvspReceiver rx;
    ReceiverConfig cfg;
    cfg.device = client.device();
    cfg.packetSize = packet;
    std::vector<std::vector<uint8_t>> buffers(16, std::vector<uint8_t>(payload + 4096));
    if (!rx.open(cfg, [&](ReceivedBlock &&b) {
            auto now = std::chrono::steady_clock::now();
            if (b.status == BlockStatus::kComplete)
            {
                if (complete++ == 0)
                    first = now;
                last = now;
            }
            else if (b.status != BlockStatus::kAborted)
                ++incomplete;
            rx.queueBuffer(b.buffer);
            cv.notify_all();
        }))
        return 1;
    for (auto &b : buffers)
        rx.queueBuffer(RxBuffer{b.data(), b.size(), nullptr});
    rx.start();
    client.writeRegister(reg::scda(0), 0x7F000001);
    client.writeRegister(reg::scp(0), rx.port());
    client.writeRegister(kStart, 1);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return complete + incomplete >= frames; });
    }
    client.writeRegister(kStop, 1);
    client.writeRegister(reg::scp(0), 0);
    rx.stop();
    double seconds = std::chrono::duration<double>(last - first).count();
    uint32_t n = complete.load();
    double fps = n > 1 && seconds > 0 ? (n - 1) / seconds : 0;
    std::printf("%.1f fps %.1f MB/s complete=%u incomplete=%u\n", fps, fps * payload / 1e6, n, incomplete.load());
    client.close();
    return 0;
}
