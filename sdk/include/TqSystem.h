// The entry point of discovery: lists the interfaces of the machine (network adapters from the
// operating system, plus simulated ones when enabled, see below) and finds the devices on them.
//
// Discovery on network adapters sends a GigE Vision DISCOVERY command from each adapter that has
// an IPv4 address, to the limited broadcast address and, when subnet broadcasts are enabled, to
// the adapter's directed broadcast address; answers arriving within the detection timeout are
// the devices found.
//
// Simulated devices: the environment variable KELO_SIM_DEVICES, read by the SDK when a TqSystem
// first looks for devices, adds devices that cannot be real on this machine. It is a comma
// separated list of kind:count pairs, kinds being
//   u3v     USB3 Vision cameras, on a simulated USB host controller (connectable, in-process)
//   usb     plain USB devices on that controller (found, not connectable)
//   dravon  devices behind the maker's own network driver, on a simulated network adapter
// for example KELO_SIM_DEVICES=u3v:2,usb:1,dravon:1. Unset or empty: no simulated devices.
// A connected simulated device has this memory map (32-bit registers little-endian):
//   0x00004 .. 0x001FF  identity strings, 64 bytes each (vendor, model, family, version,
//                       manufacturer info, serial number; the user-defined name at 0x184 is
//                       writable)
//   0x10000             its GenICam XML (Width, Height, PixelFormat, PayloadSize, ...)
//   0x20000 .. 0x200FF  feature registers: 0x20000 Width, 0x20004 Height, 0x20008 PixelFormat,
//                       0x20014 a test register holding 0xFFFFFFFF
//   0x20018             write 1: the device stops answering; the lost link is reported to the
//                       sinks from an SDK thread
//   0x2001C             write an event ID: that event arrives on the messaging channel (with the
//                       16 bytes at 0x30F00 as its data when bit 15 of the ID is set)
//   0x30000 .. 0x30FFF  scratch memory
// Other addresses are refused with TQ_INVALID_PARAMETER, writes to read-only ones with
// TQ_GENERIC_ERROR.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"
#include "TqSessionInfo.h"
#include "TqSessionInfoSDP.h"

#include <mutex>
#include <vector>

class TqInterface;
class TqDeviceInfo;

// Notified of each device a Find discovers; setting aIgnore leaves the device out.
class TQ_API TqSystemEventSink
{
public:
    virtual ~TqSystemEventSink();
    virtual void OnDeviceFound(const TqInterface *aInterface, const TqDeviceInfo *aDeviceInfo,
                               bool &aIgnore);
};

class TQ_API TqSystem
{
public:
    TqSystem();
    virtual ~TqSystem();

    // Refreshes the interfaces and finds devices; blocks for the detection timeout.
    TqResult Find();
    // Finds one device by MAC address, IP address or name (user-defined name, serial number or,
    // for USB3 Vision, GUID); it is added to the system's interfaces. TQ_OK, TQ_NOT_FOUND, or
    // TQ_INVALID_PARAMETER for an empty text. When aDeviceInfo is not null it receives the
    // device information.
    TqResult FindDevice(const TqString &aDeviceToFind, const TqDeviceInfo **aDeviceInfo);

    // Milliseconds; default 1500, values outside 100 .. 60000 are clamped to those bounds.
    void SetDetectionTimeout(uint32_t aTimeout);
    uint32_t GetDetectionTimeout() const;
    void SetSubnetBroadcastEnabled(bool aEnabled);
    bool GetSubnetBroadcastEnabled() const;

    // Major version in the high 16 bits, minor in the low 16 bits.
    uint32_t GetGEVSupportedVersion() const;
    uint32_t GetU3VSupportedVersion() const;

    // TQ_OK, TQ_INVALID_PARAMETER for a null sink, TQ_GENERIC_ERROR when already registered.
    TqResult RegisterEventSink(TqSystemEventSink *aSink);
    // TQ_OK, TQ_NOT_FOUND.
    TqResult UnregisterEventSink(TqSystemEventSink *aSink);

    uint32_t GetInterfaceCount() const;
    // Null for an index out of bounds.
    TqInterface *GetInterface(uint32_t aIndex) const;
    // Devices of all interfaces, in interface order.
    uint32_t GetDeviceCount() const;
    const TqDeviceInfo *GetDeviceInfo(uint32_t aIndex) const;

    // Listens for stream session announcements for the detection timeout; returns how many
    // sessions are known.
    uint32_t DiscoverSessions() const;
    TqResult GetSessionInfo(uint32_t aIndex, TqSessionInfo &aInfo) const;
    // The whole description of a session found, for TqStreamRTP::Open.
    TqResult GetSessionInfoSDP(uint32_t aIndex, TqSessionInfoSDP &aSession) const;

private:
    TqSystem(const TqSystem &) = delete;
    TqSystem &operator=(const TqSystem &) = delete;

    struct Impl;
    Impl *mImpl;
};
