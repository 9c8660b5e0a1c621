// Internal: devices that cannot be real on this machine, simulated in process and switched on
// by the environment variable KELO_SIM_DEVICES (see TqSystem.h). The registry lives for the
// whole process; its devices are never freed, so pointers to them stay valid.
#pragma once

#include "TqDeviceInfo.h"
#include "TqResult.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TqSystemLib
{
enum class SimKind { U3V, USB, Dravon };

// Register/memory model of one simulated device. Little-endian 32-bit registers.
//   0x00000 .. 0x001FF  identity block (read-only but the user-defined name)
//   0x10000 ..          GenICam XML (read-only)
//   0x20000 .. 0x200FF  feature registers (see the XML)
//   0x30000 .. 0x30FFF  scratch memory
// Any other address is refused.
namespace SimMap
{
constexpr uint32_t kVersion = 0x0000;        // GenCP version
constexpr uint32_t kVendor = 0x0004;         // 64 bytes each from here
constexpr uint32_t kModel = 0x0044;
constexpr uint32_t kFamily = 0x0084;
constexpr uint32_t kDeviceVersion = 0x00C4;
constexpr uint32_t kManufacturerInfo = 0x0104;
constexpr uint32_t kSerial = 0x0144;
constexpr uint32_t kUserName = 0x0184;       // writable
constexpr uint32_t kIdentityEnd = 0x0200;
constexpr uint32_t kXml = 0x10000;
constexpr uint32_t kFeatures = 0x20000;
constexpr uint32_t kWidth = 0x20000, kHeight = 0x20004, kPixelFormat = 0x20008, kAcquisition = 0x2000C;
constexpr uint32_t kStreamEnable = 0x20010, kTest = 0x20014;
// Simulation controls: writing 1 to kLinkDrop makes the device stop answering (the SDK then
// reports the lost link from a thread of its own); writing an event ID to kEventTrigger sends
// that event on the messaging channel, with the kEventDataSize bytes at kEventData as its data
// (none when the ID has bit 15 clear).
constexpr uint32_t kLinkDrop = 0x20018, kEventTrigger = 0x2001C;
constexpr uint32_t kEventData = 0x30F00, kEventDataSize = 16;
constexpr uint32_t kFeaturesEnd = 0x20100;
constexpr uint32_t kScratch = 0x30000, kScratchEnd = 0x31000;
}

struct SimDevice
{
    SimKind kind;
    int index;
    std::unique_ptr<TqDeviceInfo> prototype;   // what discovery reports
    std::string xml;
    std::string xmlFileName;

    std::mutex mutex;                          // guards everything below
    std::vector<uint8_t> memory;               // covers 0 .. kScratchEnd
    bool connected = false;

    // Memory access with the map's rules: TQ_OK, TQ_INVALID_PARAMETER (unmapped, internal code
    // 0x8003), TQ_GENERIC_ERROR (write-protected, internal code 0x8004).
    TqResult Read(uint64_t aAddress, uint8_t *aOut, size_t aSize);
    TqResult Write(uint64_t aAddress, const uint8_t *aData, size_t aSize);
    uint32_t Reg(uint32_t aAddress);
};

class SimRegistry
{
public:
    static SimRegistry &Get();
    // The simulated devices the environment asks for now (re-read at each call).
    std::vector<SimDevice *> Current();
    // Looks a device up by MAC, IP, GUID, serial number, user-defined name or connection ID.
    SimDevice *Match(const std::string &aText);
    SimDevice *ByUniqueID(const std::string &aUniqueID);

private:
    SimDevice *Make(SimKind aKind, int aIndex);
    std::mutex mMutex;
    std::vector<std::unique_ptr<SimDevice>> mAll;
};

// Applies an IP configuration to a simulated Dravon-protocol device found by MAC.
// TQ_NOT_FOUND when no such device, TQ_STATE_ERROR while connected.
TqResult SimSetIPConfiguration(SimKind aKind, const std::string &aMAC, uint32_t aIP, uint32_t aMask,
                               uint32_t aGateway);
}
