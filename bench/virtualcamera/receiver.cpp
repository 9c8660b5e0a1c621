// Streams N blocks from a running kelo-virtual-camera through the SDK's own GigE Vision stream
// (TqDevice, TqStreamGEV: the path an application gets by default) and prints one JSON line:
// frames/s, complete and incomplete frames, the process's CPU per frame and the receiver path
// the stream chose (ReceiverPath: "PacketRing" or "Socket").
//   bench_virtualcamera_receiver ip packet-size frames width height frame-rate
#include "TqBuffer.h"
#include "TqDeviceGEV.h"
#include "TqGenParameterArray.h"
#include "TqStreamGEV.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}

int main(int argc, char **argv)
{
    if (argc != 7)
    {
        std::fprintf(stderr, "usage: %s ip packet-size frames width height frame-rate\n", argv[0]);
        return 2;
    }
    const TqString ip(argv[1]);
    const uint32_t packet = uint32_t(std::atoi(argv[2])), frames = uint32_t(std::atoi(argv[3]));
    const int64_t width = std::atoll(argv[4]), height = std::atoll(argv[5]);
    const double rate = std::atof(argv[6]);

    TqResult r;
    TqDevice *dev = TqDevice::CreateAndConnect(ip, &r);
    if (dev == nullptr)
    {
        std::fprintf(stderr, "cannot connect: %s\n", r.GetDescription().ToUtf8().c_str());
        return 1;
    }
    auto *gev = static_cast<TqDeviceGEV *>(dev);
    TqGenParameterArray *params = dev->GetParameters();
    params->SetIntegerValue(TqString("Width"), width);
    params->SetIntegerValue(TqString("Height"), height);
    params->SetFloatValue(TqString("AcquisitionFrameRate"), rate);
    TqStreamGEV stream;
    if (!stream.Open(ip, uint16_t(0)).IsOK() || !gev->SetPacketSize(packet).IsOK() ||
        !gev->SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK())
    {
        std::fprintf(stderr, "cannot open the stream\n");
        return 1;
    }
    TqString pathName;
    stream.GetParameters()->GetEnumValue(TqString("ReceiverPath"), pathName);
    const std::string path = pathName.ToUtf8();
    std::vector<std::unique_ptr<TqBuffer>> buffers;
    for (int i = 0; i < 16; ++i)
    {
        buffers.push_back(std::make_unique<TqBuffer>());
        buffers.back()->Alloc(uint32_t(width * height));
        stream.QueueBuffer(buffers.back().get());
    }
    params->ExecuteCommand(TqString("AcquisitionStart"));
    uint32_t complete = 0, incomplete = 0, counted = 0;
    double c0 = 0, c1 = 0;
    std::chrono::steady_clock::time_point t0, t1;
    while (complete + incomplete < frames)
    {
        TqBuffer *b = nullptr;
        TqResult op;
        if (!stream.RetrieveBuffer(&b, &op, 3000).IsOK() || b == nullptr)
            break;
        if (op.IsOK())
            ++complete;
        else
            ++incomplete;
        // Timed from the first frame on, so that connecting and starting do not count.
        if (complete + incomplete == 1)
        {
            t0 = std::chrono::steady_clock::now();
            c0 = CpuSeconds();
        }
        else
        {
            t1 = std::chrono::steady_clock::now();
            c1 = CpuSeconds();
            counted = complete + incomplete - 1;
        }
        stream.QueueBuffer(b);
    }
    params->ExecuteCommand(TqString("AcquisitionStop"));
    stream.Close();
    TqDevice::Free(dev);
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("{\"fps\": %.1f, \"complete\": %u, \"incomplete\": %u, \"cpu_ms_per_frame\": %.3f, \"path\": \"%s\"}\n",
                counted && seconds > 0 ? counted / seconds : 0.0, complete, incomplete,
                counted ? (c1 - c0) * 1000 / counted : 0.0, path.c_str());
    return 0;
}
