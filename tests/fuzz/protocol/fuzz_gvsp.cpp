// Fuzzes the GVSP decoders and the receiver's block reassembly. The input is split into
// datagrams (2-byte length prefixes) so that one run exercises a sequence of packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gev/GvspCodec.h"
#include "gev/GvspReceiver.h"

using namespace kelo::gev;

// Each piece goes to the stateless decoders first and then to one receiver, which lives for the
// whole input and so sees the pieces as a sequence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The sizes differ widely so that blocks meet buffers that are too small as well as roomy
    // ones.
    static std::vector<uint8_t> buffers[3] = {std::vector<uint8_t>(4096), std::vector<uint8_t>(100),
                                             std::vector<uint8_t>(1)};
    GvspReceiver rx;
    ReceiverConfig cfg;
    cfg.resendEnabled = false;
    cfg.maxInFlight = 2;
    size_t delivered = 0;
    rx.open(cfg, [&](ReceivedBlock&& b) {
        delivered++;
        // Handing the buffer back keeps three buffers enough for any number of blocks.
        rx.queueBuffer(b.buffer);
    });
    for (auto& b : buffers) rx.queueBuffer({b.data(), b.size(), nullptr});
    size_t at = 0;
    while (at + 2 <= size) {
        // The prefix is big-endian, so 01 02 means 258 bytes. A length beyond the input is cut to
        // what is left.
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* p = data + at;
        GvspHeader h;
        size_t hs = decodeGvspHeader(p, n, h);
        if (hs) {
            LeaderInfo l;
            if (decodeLeaderBody(p + hs, n - hs, l)) imageDataSize(l);
            TrailerInfo t;
            decodeTrailerBody(p + hs, n - hs, t);
            MultiPartPrefix m;
            decodeMultiPartPrefix(p + hs, n - hs, m);
        }
        // Pieces whose header was refused above are passed on too.
        rx.processDatagram(p, n);
        at += n;
    }
    rx.processTimers();
    rx.close();
    return 0;
}
