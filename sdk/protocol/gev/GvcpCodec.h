// GVCP packet codecs: one encoder and one bounds-checked decoder per command and acknowledge.
// Decoders take the whole UDP payload (header included) or, for the payload decoders, the bytes
// after the 8-byte header as located by decodeCommandHeader/decodeAckHeader. A decoder returns
// false for a malformed or truncated packet and never reads past the given size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gev/Constants.h"

namespace kelo::gev {

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;

struct CommandHeader {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;       // payload bytes after the header
    uint16_t requestId = 0;
};

struct AckHeader {
    uint16_t status = 0;
    uint16_t ack = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;
};

// A decoded header plus the payload it announces (pointing into the caller's buffer).
struct CommandView { CommandHeader header; const uint8_t* payload = nullptr; size_t payloadSize = 0; };
struct AckView { AckHeader header; const uint8_t* payload = nullptr; size_t payloadSize = 0; };

// Header codecs. The decoders check the key byte (commands) and that the announced length fits
// in the datagram; bytes beyond the announced length are ignored.
void encodeCommandHeader(Bytes& out, const CommandHeader& h);
void encodeAckHeader(Bytes& out, const AckHeader& h);
bool decodeCommand(const uint8_t* data, size_t size, CommandView& out);
bool decodeAck(const uint8_t* data, size_t size, AckView& out);

// The device identity carried by DISCOVERY_ACK: the bootstrap image 0x0000..0x00F7.
struct DeviceIdentity {
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 0;
    uint32_t deviceMode = 0x80000001;   // big-endian, transmitter, UTF-8
    MacAddress mac{};
    uint32_t supportedIpConfig = 0x7;
    uint32_t currentIpConfig = 0x1;
    uint32_t ip = 0;                    // host order (127.0.0.1 = 0x7F000001)
    uint32_t subnet = 0;
    uint32_t gateway = 0;
    std::string manufacturer;           // 32
    std::string model;                  // 32
    std::string deviceVersion;          // 32
    std::string manufacturerInfo;       // 48
    std::string serial;                 // 16
    std::string userName;               // 16
};
constexpr size_t kDiscoveryAckPayload = 248;
void encodeDiscoveryPayload(Bytes& out, const DeviceIdentity& id);
bool decodeDiscoveryPayload(const uint8_t* p, size_t n, DeviceIdentity& id);

struct ForceIpCommand { MacAddress mac{}; uint32_t ip = 0, subnet = 0, gateway = 0; };
constexpr size_t kForceIpPayload = 56;
void encodeForceIpPayload(Bytes& out, const ForceIpCommand& c);
bool decodeForceIpPayload(const uint8_t* p, size_t n, ForceIpCommand& c);

// PACKETRESEND: standard form (16-bit block id, 24-bit packet ids) or, with kFlagExtendedIds,
// 64-bit block id and 32-bit packet ids. The flag comes from the command header.
struct PacketResendCommand {
    uint16_t channel = 0;
    uint64_t blockId = 0;
    uint32_t firstPacket = 0;
    uint32_t lastPacket = 0;
    bool extended = false;
};
void encodePacketResendPayload(Bytes& out, const PacketResendCommand& c);
bool decodePacketResendPayload(const uint8_t* p, size_t n, bool extended, PacketResendCommand& c);

// READREG: N addresses; ack: N values. The decoders refuse empty lists and lengths that are not
// a multiple of 4.
void encodeReadRegPayload(Bytes& out, const std::vector<uint32_t>& addresses);
bool decodeReadRegPayload(const uint8_t* p, size_t n, std::vector<uint32_t>& addresses);
void encodeReadRegAckPayload(Bytes& out, const std::vector<uint32_t>& values);
bool decodeReadRegAckPayload(const uint8_t* p, size_t n, std::vector<uint32_t>& values);

// WRITEREG: N (address, value) pairs; ack: reserved(2) + index(2) = number written.
struct RegisterWrite { uint32_t address = 0; uint32_t value = 0; };
void encodeWriteRegPayload(Bytes& out, const std::vector<RegisterWrite>& writes);
bool decodeWriteRegPayload(const uint8_t* p, size_t n, std::vector<RegisterWrite>& writes);
void encodeIndexAckPayload(Bytes& out, uint16_t index);              // WRITEREG / WRITEMEM ack
bool decodeIndexAckPayload(const uint8_t* p, size_t n, uint16_t& index);

// READMEM: address(4), reserved(2), count(2); ack: address(4) + data.
struct ReadMemCommand { uint32_t address = 0; uint16_t count = 0; };
void encodeReadMemPayload(Bytes& out, const ReadMemCommand& c);
bool decodeReadMemPayload(const uint8_t* p, size_t n, ReadMemCommand& c);
void encodeReadMemAckPayload(Bytes& out, uint32_t address, const uint8_t* data, size_t count);
// data/dataSize point into p.
bool decodeReadMemAckPayload(const uint8_t* p, size_t n, uint32_t& address, const uint8_t*& data,
                             size_t& dataSize);

// WRITEMEM: address(4) + data (non-empty); data points into p.
void encodeWriteMemPayload(Bytes& out, uint32_t address, const uint8_t* data, size_t count);
bool decodeWriteMemPayload(const uint8_t* p, size_t n, uint32_t& address, const uint8_t*& data,
                           size_t& dataSize);

// PENDING_ACK: reserved(2) + time to completion in ms(2).
void encodePendingAckPayload(Bytes& out, uint16_t timeMs);
bool decodePendingAckPayload(const uint8_t* p, size_t n, uint16_t& timeMs);

// EVENT (one or more records) and EVENTDATA (one record + data). Standard records are 16 bytes
// (16-bit block id); with kFlagExtendedIds they are 24 bytes (64-bit block id) and EVENTDATA's
// first two bytes carry the event size including the 24-byte header.
struct EventRecord {
    uint16_t eventId = 0;
    uint16_t channel = 0xFFFF;
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
};
void encodeEventPayload(Bytes& out, const std::vector<EventRecord>& events, bool extended);
bool decodeEventPayload(const uint8_t* p, size_t n, bool extended, std::vector<EventRecord>& events);
void encodeEventDataPayload(Bytes& out, const EventRecord& e, const uint8_t* data, size_t size,
                            bool extended);
bool decodeEventDataPayload(const uint8_t* p, size_t n, bool extended, EventRecord& e,
                            const uint8_t*& data, size_t& dataSize);

// ACTION: device key, group key, group mask, and with kFlagScheduledAction an action time.
struct ActionCommand {
    uint32_t deviceKey = 0, groupKey = 0, groupMask = 0;
    bool scheduled = false;
    uint64_t actionTime = 0;
};
void encodeActionPayload(Bytes& out, const ActionCommand& c);
bool decodeActionPayload(const uint8_t* p, size_t n, bool scheduled, ActionCommand& c);

// Whole-packet helpers: header + payload in one buffer.
Bytes makeCommand(uint16_t command, uint8_t flags, uint16_t requestId, const Bytes& payload);
Bytes makeAck(uint16_t ack, uint16_t status, uint16_t requestId, const Bytes& payload);

// Name of a status code ("SUCCESS", "ACCESS_DENIED", ...), for logs and error texts.
const char* statusName(uint16_t status);

}  // namespace kelo::gev
