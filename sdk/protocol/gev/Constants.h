// GigE Vision protocol constants: ports, GVCP commands and status codes, bootstrap register
// addresses, GVSP packet formats and payload types. All values are those of the GigE Vision
// standard; multi-byte fields on the wire are big-endian.
#pragma once

#include <cstdint>
#include <cstddef>

namespace kelo::gev {

constexpr uint16_t kGvcpPort = 3956;

// ---- GVCP header ---------------------------------------------------------------------------
constexpr uint8_t kGvcpKey = 0x42;          // first byte of every command
constexpr size_t kGvcpHeaderSize = 8;
constexpr size_t kGvcpMaxPacket = 548;      // largest GVCP UDP payload (576-byte IP datagram)
constexpr size_t kGvcpMaxPayload = kGvcpMaxPacket - kGvcpHeaderSize;
constexpr uint32_t kMaxMemoryChunk = 512;   // bytes per READMEM / WRITEMEM transaction

// Command flags (byte 1 of a command).
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x10;   // DISCOVERY, FORCEIP: allow a broadcast answer
constexpr uint8_t kFlagExtendedIds = 0x10;    // PACKETRESEND, EVENT, EVENTDATA: 64-bit block ids
constexpr uint8_t kFlagScheduledAction = 0x80;// ACTION: an action time follows

enum Command : uint16_t {
    kDiscoveryCmd = 0x0002, kDiscoveryAck = 0x0003,
    kForceIpCmd = 0x0004, kForceIpAck = 0x0005,
    kPacketResendCmd = 0x0040, kPacketResendAck = 0x0041,
    kReadRegCmd = 0x0080, kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082, kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084, kReadMemAck = 0x0085,
    kWriteMemCmd = 0x0086, kWriteMemAck = 0x0087,
    kPendingAck = 0x0089,
    kEventCmd = 0x00C0, kEventAck = 0x00C1,
    kEventDataCmd = 0x00C2, kEventDataAck = 0x00C3,
    kActionCmd = 0x0100, kActionAck = 0x0101,
};

// GVCP / GVSP status codes. Bit 15 set means an error.
enum Status : uint16_t {
    kSuccess = 0x0000,
    kPacketResend = 0x0100,             // GVSP status of a resent packet
    kNotImplemented = 0x8001,
    kInvalidParameter = 0x8002,
    kInvalidAddress = 0x8003,
    kWriteProtect = 0x8004,
    kBadAlignment = 0x8005,
    kAccessDenied = 0x8006,
    kBusy = 0x8007,
    kPacketUnavailable = 0x800C,
    kDataOverrun = 0x800D,
    kInvalidHeader = 0x800E,
    kPacketNotYetAvailable = 0x8010,
    kPacketAndPrevRemoved = 0x8011,
    kPacketRemovedFromMemory = 0x8012,
    kNoRefTime = 0x8013,
    kPacketTemporarilyUnavailable = 0x8014,
    kOverflow = 0x8015,
    kActionLate = 0x8016,
    kLeaderTrailerOverflow = 0x8017,
    kGenericError = 0x8FFF,
};

// Result of a protocol operation: a GVCP status from the device (kSuccess, kAccessDenied, ...) or
// one of the local codes below.
enum LocalStatus : uint32_t {
    kTimeout = 0x10001,       // no (valid) answer after all retries
    kSocketError = 0x10002,   // the socket could not be opened or used
    kBadAck = 0x10003,        // an answer that does not match the command
    kBadArgument = 0x10004,   // the request itself is invalid (count, alignment, size)
    kNotOpen = 0x10005,       // the client is not open
    kUnsupported = 0x10006,   // e.g. an XML URL that is not Local:
    kBadData = 0x10007,       // e.g. a corrupt zipped XML
};
struct Result {
    uint32_t code = kSuccess;
    Result() = default;
    Result(uint32_t c) : code(c) {}
    bool ok() const { return code == kSuccess; }
    explicit operator bool() const { return ok(); }
};

// ---- Bootstrap registers -------------------------------------------------------------------
namespace reg {
constexpr uint32_t kVersion = 0x0000;
constexpr uint32_t kDeviceMode = 0x0004;
constexpr uint32_t kMacHigh = 0x0008;
constexpr uint32_t kMacLow = 0x000C;
constexpr uint32_t kSupportedIpConfig = 0x0010;
constexpr uint32_t kCurrentIpConfig = 0x0014;
constexpr uint32_t kCurrentIp = 0x0024;
constexpr uint32_t kCurrentSubnet = 0x0034;
constexpr uint32_t kCurrentGateway = 0x0044;
constexpr uint32_t kManufacturerName = 0x0048;   // 32 bytes
constexpr uint32_t kModelName = 0x0068;          // 32 bytes
constexpr uint32_t kDeviceVersion = 0x0088;      // 32 bytes
constexpr uint32_t kManufacturerInfo = 0x00A8;   // 48 bytes
constexpr uint32_t kSerialNumber = 0x00D8;       // 16 bytes
constexpr uint32_t kUserName = 0x00E8;           // 16 bytes
constexpr uint32_t kDiscoveryDataSize = 0x00F8;  // the discovery ack carries 0x0000..0x00F7
constexpr uint32_t kFirstUrl = 0x0200;           // 512 bytes
constexpr uint32_t kSecondUrl = 0x0400;          // 512 bytes
constexpr uint32_t kUrlSize = 512;
constexpr uint32_t kNumInterfaces = 0x0600;
constexpr uint32_t kPersistentIp = 0x064C;
constexpr uint32_t kPersistentSubnet = 0x065C;
constexpr uint32_t kPersistentGateway = 0x066C;
constexpr uint32_t kLinkSpeed = 0x0670;
constexpr uint32_t kNumMessageChannels = 0x0900;
constexpr uint32_t kNumStreamChannels = 0x0904;
constexpr uint32_t kNumActionSignals = 0x0908;
constexpr uint32_t kActionDeviceKey = 0x090C;
constexpr uint32_t kNumActiveLinks = 0x0910;
constexpr uint32_t kGvspCapability = 0x092C;
constexpr uint32_t kMessageCapability = 0x0930;
constexpr uint32_t kGvcpCapability = 0x0934;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kTimestampFreqHigh = 0x093C;
constexpr uint32_t kTimestampFreqLow = 0x0940;
constexpr uint32_t kTimestampControl = 0x0944;
constexpr uint32_t kTimestampValueHigh = 0x0948;
constexpr uint32_t kTimestampValueLow = 0x094C;
constexpr uint32_t kDiscoveryAckDelay = 0x0950;
constexpr uint32_t kGvcpConfig = 0x0954;
constexpr uint32_t kPendingTimeout = 0x0958;
constexpr uint32_t kControlSwitchoverKey = 0x095C;
constexpr uint32_t kGvspConfig = 0x0960;
constexpr uint32_t kPhysicalLinkCapability = 0x0964;
constexpr uint32_t kPhysicalLinkConfig = 0x0968;
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kPrimaryAppPort = 0x0A04;
constexpr uint32_t kPrimaryAppIp = 0x0A14;
constexpr uint32_t kMcp = 0x0B00;
constexpr uint32_t kMcda = 0x0B10;
constexpr uint32_t kMctt = 0x0B14;
constexpr uint32_t kMcrc = 0x0B18;
constexpr uint32_t kMcsp = 0x0B1C;
constexpr uint32_t kStreamChannelBase = 0x0D00;
constexpr uint32_t kStreamChannelStride = 0x40;
// Offsets inside one stream channel block.
constexpr uint32_t kScp = 0x00;
constexpr uint32_t kScps = 0x04;
constexpr uint32_t kScpd = 0x08;
constexpr uint32_t kScda = 0x18;
constexpr uint32_t kScsp = 0x1C;
constexpr uint32_t kScc = 0x20;
constexpr uint32_t kSccfg = 0x24;
constexpr uint32_t scp(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScp; }
constexpr uint32_t scps(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScps; }
constexpr uint32_t scpd(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScpd; }
constexpr uint32_t scda(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScda; }
constexpr uint32_t scsp(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScsp; }
constexpr uint32_t scc(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kScc; }
constexpr uint32_t sccfg(unsigned i) { return kStreamChannelBase + kStreamChannelStride * i + kSccfg; }
constexpr uint32_t kManifestTable = 0x9000;
constexpr uint32_t kActionGroupKey0 = 0x9800;    // + 0x10 * i; mask at +4
constexpr uint32_t kManufacturerSpecific = 0xA000;
}  // namespace reg

// CCP register bits.
constexpr uint32_t kCcpExclusive = 0x1;
constexpr uint32_t kCcpControl = 0x2;
constexpr uint32_t kCcpSwitchoverEnable = 0x4;

// GVCP capability bits (0x0934).
namespace cap {
constexpr uint32_t kUserName = 0x80000000u;
constexpr uint32_t kSerialNumber = 0x40000000u;
constexpr uint32_t kHeartbeatDisable = 0x20000000u;
constexpr uint32_t kLinkSpeed = 0x10000000u;
constexpr uint32_t kCcpAppPortIp = 0x08000000u;
constexpr uint32_t kManifest = 0x04000000u;
constexpr uint32_t kTestData = 0x02000000u;
constexpr uint32_t kDiscoveryAckDelay = 0x01000000u;
constexpr uint32_t kWritableAckDelay = 0x00800000u;
constexpr uint32_t kExtendedStatus11 = 0x00400000u;
constexpr uint32_t kPrimarySwitchover = 0x00200000u;
constexpr uint32_t kUnconditionalAction = 0x00100000u;
constexpr uint32_t kIeee1588 = 0x00080000u;
constexpr uint32_t kExtendedStatus20 = 0x00040000u;
constexpr uint32_t kScheduledAction = 0x00020000u;
constexpr uint32_t kAction = 0x40;
constexpr uint32_t kPendingAck = 0x20;
constexpr uint32_t kEventData = 0x10;
constexpr uint32_t kEvent = 0x08;
constexpr uint32_t kPacketResend = 0x04;
constexpr uint32_t kWriteMem = 0x02;
constexpr uint32_t kConcatenation = 0x01;
}  // namespace cap

// GVCP configuration bits (0x0954).
constexpr uint32_t kGvcpCfgHeartbeatDisable = 0x1;
constexpr uint32_t kGvcpCfgPendingAck = 0x2;
// GVSP configuration (0x0960).
constexpr uint32_t kGvspCfg64BitBlockId = 0x40000000u;
// GVSP capability (0x092C).
constexpr uint32_t kGvspCapScsp = 0x80000000u;
constexpr uint32_t kGvspCap16BitBlockId = 0x40000000u;
// SCPS bits.
constexpr uint32_t kScpsFireTestPacket = 0x80000000u;
constexpr uint32_t kScpsDoNotFragment = 0x40000000u;
constexpr uint32_t kScpsBigEndian = 0x20000000u;
constexpr uint32_t kScpsSizeMask = 0xFFFF;
// SCC / SCCFG bits.
constexpr uint32_t kSccMultiPart = 0x40;
constexpr uint32_t kSccLargeLeaderTrailer = 0x20;
constexpr uint32_t kSccExtendedChunk = 0x01;

// ---- GVSP ------------------------------------------------------------------------------------
enum PacketFormat : uint8_t {
    kFormatLeader = 1,
    kFormatTrailer = 2,
    kFormatPayload = 3,
    kFormatAllIn = 4,
    kFormatH264 = 5,
    kFormatMultiZone = 6,
    kFormatMultiPart = 7,
    kFormatGenDC = 8,
};

enum PayloadType : uint16_t {
    kPayloadImage = 0x0001,
    kPayloadRaw = 0x0002,
    kPayloadFile = 0x0003,
    kPayloadChunk = 0x0004,
    kPayloadExtendedChunk = 0x0005,
    kPayloadJpeg = 0x0006,
    kPayloadJpeg2000 = 0x0007,
    kPayloadH264 = 0x0008,
    kPayloadMultiZone = 0x0009,
    kPayloadMultiPart = 0x000A,
    kPayloadGenDC = 0x000B,
    kPayloadDeviceSpecific = 0x8000,
};
constexpr uint16_t kPayloadChunksAppended = 0x4000;   // "extended chunk" bit on another type

// Extended-ID mode GVSP flags.
constexpr uint16_t kGvspFlagResend = 0x0001;
constexpr uint16_t kGvspFlagPreviousBlockDropped = 0x0002;
constexpr uint16_t kGvspFlagResendRangeError = 0x0004;

constexpr size_t kGvspHeaderSize = 8;
constexpr size_t kGvspExtHeaderSize = 20;
constexpr size_t kMultiPartDataPrefix = 8;   // part id, zone info, 48-bit offset in data packets
constexpr size_t kIpUdpOverhead = 28;        // SCPS counts the IP and UDP headers
constexpr uint32_t kMinPacketSize = 64;    // smallest SCPS we accept
constexpr uint32_t kMaxPacketSize = 65500;

// Event ids.
constexpr uint16_t kEventTrigger = 0x0002;
constexpr uint16_t kEventPrimaryAppSwitch = 0x0007;
constexpr uint16_t kEventLinkSpeedChange = 0x0008;
constexpr uint16_t kEventActionLate = 0x0009;

// PFNC pixel formats used inside the protocol layer (bits per pixel in bits 23..16).
constexpr uint32_t kPixelMono8 = 0x01080001;
constexpr uint32_t kPixelMono16 = 0x01100007;
constexpr uint32_t pixelBits(uint32_t pf) { return (pf >> 16) & 0xFF; }

}  // namespace kelo::gev
