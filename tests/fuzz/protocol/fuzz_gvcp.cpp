// Fuzzes every GVCP decoder, the XML URL parser, the zip reader and the GVCP server's command
// handling (register map included) with arbitrary datagrams.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gev/GenicamUrl.h"
#include "gev/GvcpCodec.h"
#include "gev/GvcpServer.h"

using namespace kelo::gev;

// Builds the server on the first call and keeps it for the whole process. Its state therefore
// carries over between inputs, and a result can depend on datagrams processed earlier.
static GvcpServer& server() {
    static GvcpServer* s = [] {
        auto* srv = new GvcpServer;
        ServerConfig c;
        c.xml = "<RegisterDescription/>";
        c.streamChannels = 2;
        srv->configure(c);
        // Gives register and memory commands a 256-byte range at 0xA000 that they may both read
        // and write.
        srv->registers().addRegion(0xA000, 0x100, kReadWrite);
        return srv;
    }();
    return *s;
}

// Each input is tried as a command, an acknowledge, a URL, a zip archive and a server datagram,
// with no attempt excluding another. Within a command, the payload decoders run whatever command
// the header names, so each also meets payloads laid out for the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CommandView cmd;
    if (decodeCommand(data, size, cmd)) {
        const uint8_t* p = cmd.payload;
        size_t n = cmd.payloadSize;
        // The header's flag is passed to the resend and event decoders, so both ID layouts are
        // reached.
        bool ext = (cmd.header.flags & kFlagExtendedIds) != 0;
        DeviceIdentity id;
        decodeDiscoveryPayload(p, n, id);
        ForceIpCommand f;
        decodeForceIpPayload(p, n, f);
        PacketResendCommand r;
        decodePacketResendPayload(p, n, ext, r);
        std::vector<uint32_t> words;
        decodeReadRegPayload(p, n, words);
        std::vector<RegisterWrite> writes;
        decodeWriteRegPayload(p, n, writes);
        ReadMemCommand rm;
        decodeReadMemPayload(p, n, rm);
        uint32_t a;
        const uint8_t* d;
        size_t dn;
        decodeWriteMemPayload(p, n, a, d, dn);
        std::vector<EventRecord> events;
        decodeEventPayload(p, n, ext, events);
        EventRecord e;
        // d and dn are shared with the write-memory decoder above, so they are read only after
        // success here. Reading the last byte checks the far end of the view, and the test of dn
        // keeps dn - 1 from wrapping at 0.
        if (decodeEventDataPayload(p, n, ext, e, d, dn) && dn) {
            volatile uint8_t last = d[dn - 1];
            (void)last;
        }
        ActionCommand ac;
        decodeActionPayload(p, n, (cmd.header.flags & kFlagScheduledAction) != 0, ac);
    }
    AckView ack;
    if (decodeAck(data, size, ack)) {
        uint16_t v;
        decodePendingAckPayload(ack.payload, ack.payloadSize, v);
        decodeIndexAckPayload(ack.payload, ack.payloadSize, v);
        uint32_t a;
        const uint8_t* d;
        size_t dn;
        if (decodeReadMemAckPayload(ack.payload, ack.payloadSize, a, d, dn) && dn) {
            volatile uint8_t last = d[dn - 1];
            (void)last;
        }
        std::vector<uint32_t> values;
        decodeReadRegAckPayload(ack.payload, ack.payloadSize, values);
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    parseXmlUrl(text);
    std::string out;
    unzipSingleFile(text, out, nullptr, 1 << 20);
    // The server must answer or drop anything without harm (it is not started: no sockets).
    server().processDatagram(data, size, Endpoint{0x7F000001, 40000});
    return 0;
}
