/*
 * Provides simulated devices for running without hardware. An environment variable says how many
 * of each kind exist; SimRegistry::Current reads it on each call and has Make build, or find
 * again, the devices it asks for. Each device consists of a description record, an XML feature
 * file and a block of memory that Read and Write treat as its address space, with AreaOf deciding
 * what is allowed. The registry's mutex guards the creation of devices, and each device's own
 * mutex guards its memory and the record lookups. Current releases the first before its callers
 * take the second.
 */
#include "Simulated.h"

#include "Net.h"
#include "SystemAccess.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace TqSystemLib
{
namespace
{
// Feature description that Make completes by replacing @MODEL@. The addresses must agree with the
// SimMap offsets that Make fills, as both refer to the same memory, and the little-endian setting
// must agree with PutReg. PayloadSize takes the bits per pixel from bits 16 to 23 of the pixel
// format: 17301505 is 0x01080001, which gives 8, so 640 by 480 pixels need 307200 bytes.
const char *kXmlTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="@MODEL@" VendorName="Kelo" ToolTip="Simulated device"
    StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="1"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000001"
    VersionGuid="00000000-0000-0000-0000-000000000002"
    xmlns="http://www.genicam.org/GenApi/Version_1_0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_0 GenApiSchema.xsd">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AcquisitionControl</pFeature>
  </Category>
  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceVendorName</pFeature>
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceSerialNumber</pFeature>
    <pFeature>DeviceUserID</pFeature>
    <pFeature>TestRegister</pFeature>
  </Category>
  <Category Name="ImageFormatControl" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>PixelFormat</pFeature>
    <pFeature>PayloadSize</pFeature>
  </Category>
  <Category Name="AcquisitionControl" NameSpace="Standard">
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>AcquisitionStop</pFeature>
  </Category>
  <StringReg Name="DeviceVendorName" NameSpace="Standard">
    <Address>0x0004</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceModelName" NameSpace="Standard">
    <Address>0x0044</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceSerialNumber" NameSpace="Standard">
    <Address>0x0144</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Address>0x0184</Address><Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <Integer Name="Width" NameSpace="Standard">
    <pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x20000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="Height" NameSpace="Standard">
    <pValue>HeightReg</pValue><Min>1</Min><Max>4096</Max><Inc>1</Inc>
  </Integer>
  <IntReg Name="HeightReg">
    <Address>0x20004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <EnumEntry Name="Mono8"><Value>17301505</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry>
    <EnumEntry Name="RGB8"><Value>35127316</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatReg">
    <Address>0x20008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <IntSwissKnife Name="PayloadSize" NameSpace="Standard">
    <pVariable Name="W">WidthReg</pVariable>
    <pVariable Name="H">HeightReg</pVariable>
    <pVariable Name="P">PixelFormatReg</pVariable>
    <Formula>W * H * ((P &gt;&gt; 16) &amp; 0xFF) / 8</Formula>
  </IntSwissKnife>
  <Command Name="AcquisitionStart" NameSpace="Standard">
    <pValue>AcquisitionReg</pValue><CommandValue>1</CommandValue>
  </Command>
  <Command Name="AcquisitionStop" NameSpace="Standard">
    <pValue>AcquisitionReg</pValue><CommandValue>0</CommandValue>
  </Command>
  <IntReg Name="AcquisitionReg">
    <Address>0x2000C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Integer Name="TestRegister">
    <pValue>TestReg</pValue>
  </Integer>
  <IntReg Name="TestReg">
    <Address>0x20014</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";

// Fills a field of 64 bytes, so aAt + 64 must lie within aMem. Clearing it first removes leftovers
// of a longer text.
void PutString(std::vector<uint8_t> &aMem, uint32_t aAt, const std::string &aText)
{
    std::memset(&aMem[aAt], 0, 64);
    // At most 63 bytes are copied, so the text always ends in a zero; longer text is cut off.
    std::memcpy(&aMem[aAt], aText.data(), std::min<size_t>(aText.size(), 63));
}

// Stores the lowest byte first, whatever the byte order of the host. 640 is 0x280 and becomes 80
// 02 00 00.
void PutReg(std::vector<uint8_t> &aMem, uint32_t aAt, uint32_t aValue)
{
    for (int k = 0; k < 4; ++k)
        aMem[aAt + k] = static_cast<uint8_t>(aValue >> (8 * k));
}

// Which addresses exist and which accept writes.
enum class Area { None, ReadOnly, ReadWrite };
// The whole range has to fit into a single area. One that runs past the end of its area, or across
// two of them, gets None even if each byte alone could be accessed.
Area AreaOf(uint64_t aAddress, size_t aSize, size_t aXmlSize)
{
    uint64_t end = aAddress + aSize;
    // A sum that wraps around would look like a small end address and could pass the tests below.
    if (end < aAddress)
        return Area::None;
    auto inside = [&](uint64_t lo, uint64_t hi) { return aAddress >= lo && end <= hi; };
    // Must come before the next test, whose range includes the user name and would make it
    // read-only.
    if (inside(SimMap::kUserName, SimMap::kIdentityEnd))
        return Area::ReadWrite;
    if (inside(0, SimMap::kIdentityEnd))
        return Area::ReadOnly;
    if (inside(SimMap::kXml, SimMap::kXml + aXmlSize))
        return Area::ReadOnly;
    if (inside(SimMap::kFeatures, SimMap::kFeaturesEnd) || inside(SimMap::kScratch, SimMap::kScratchEnd))
        return Area::ReadWrite;
    return Area::None;
}

// Joins the SDK's result code with a device status, which callers can get from the internal code.
TqResult Refused(uint32_t aCode, uint32_t aStatus)
{
    TqResult r(aCode);
    r.SetInternalCode(aStatus);
    return r;
}
}

// Memory is indexed directly by device address. AreaOf has to approve the range first, since
// nothing else keeps memcpy within the vector.
TqResult SimDevice::Read(uint64_t aAddress, uint8_t *aOut, size_t aSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An empty read succeeds at any address, and memory is not indexed for it.
    if (aSize == 0)
        return TqResult(TQ_OK);
    // The extra byte lets a reader also fetch the one that follows the XML text.
    if (AreaOf(aAddress, aSize, xml.size() + 1) == Area::None)
        return Refused(TQ_INVALID_PARAMETER, 0x8003);
    std::memcpy(aOut, &memory[aAddress], aSize);
    return TqResult(TQ_OK);
}

TqResult SimDevice::Write(uint64_t aAddress, const uint8_t *aData, size_t aSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (aSize == 0)
        return TqResult(TQ_OK);
    Area a = AreaOf(aAddress, aSize, xml.size() + 1);
    if (a == Area::None)
        return Refused(TQ_INVALID_PARAMETER, 0x8003);
    // Separate from the case above so that a caller can tell a protected address from one that
    // does not exist.
    if (a == Area::ReadOnly)
        return Refused(TQ_GENERIC_ERROR, 0x8004);
    std::memcpy(&memory[aAddress], aData, aSize);
    return TqResult(TQ_OK);
}

// Reads a register as PutReg stores it. The address is not checked, so four bytes from it must lie
// within memory. It takes the mutex itself and must not be called with that mutex held.
uint32_t SimDevice::Reg(uint32_t aAddress)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t v = 0;
    // Starts at the highest byte, so that each shift moves the earlier ones up: 80 02 00 00 gives
    // 0x280, or 640.
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | memory[aAddress + k];
    return v;
}

SimRegistry &SimRegistry::Get()
{
    // Never deleted, so device pointers stay usable while other static objects are destroyed at
    // exit.
    static SimRegistry *registry = new SimRegistry();   // lives for the process
    return *registry;
}

// Returns the one device for a kind and index, building it on first use. It takes no lock itself;
// Current calls it with mMutex held.
SimDevice *SimRegistry::Make(SimKind aKind, int aIndex)
{
    // Finding an existing device keeps its registers, address and connection state from one
    // enumeration to the next.
    for (auto &d : mAll)
        if (d->kind == aKind && d->index == aIndex)
            return d.get();

    auto dev = std::make_unique<SimDevice>();
    dev->kind = aKind;
    dev->index = aIndex;
    // Indexes start at 0, but serial numbers and addresses count from 1, so the first U3V device
    // is "U3V0001".
    const int n = aIndex + 1;
    char serial[32];
    TqDeviceInfo *info = nullptr;
    std::string model;
    switch (aKind)
    {
    case SimKind::U3V:
        info = new TqDeviceInfoU3V();
        model = "SimU3V";
        std::snprintf(serial, sizeof serial, "U3V%04d", n);
        break;
    case SimKind::USB:
        info = new TqDeviceInfoUSB();
        model = "SimUSB";
        std::snprintf(serial, sizeof serial, "USB%04d", n);
        break;
    case SimKind::Dravon:
        info = new TqDeviceInfoDravonProtocol();
        model = "SimDravon";
        std::snprintf(serial, sizeof serial, "DRV%04d", n);
        break;
    }
    // One record type serves all kinds, so the common fields are set here and the rest by branch
    // below.
    auto &f = Access::FieldsOf(*info);
    f.mClass = TqDeviceClassTransmitter;
    f.mVendorName = "Kelo";
    f.mModelName = model.c_str();
    f.mVersion = "1.0.0";
    f.mManufacturerInfo = "Simulated by the SDK";
    f.mSerialNumber = serial;
    f.mConfigurationValid = true;
    std::string unique;
    if (aKind == SimKind::U3V || aKind == SimKind::USB)
    {
        char guid[64], path[64];
        // The first device has n = 1 and gets 0x1001, printed as 00001001.
        std::snprintf(guid, sizeof guid, "KELO-%s-%08X", aKind == SimKind::U3V ? "U3V" : "USB", 0x1000u + n);
        std::snprintf(path, sizeof path, "/sim/usb/1-%d", n);
        f.mDeviceGUID = guid;
        f.mFamilyName = "Sim";
        f.mU3VSerialNumber = serial;
        f.mDevicePath = path;
        f.mDeviceKey = guid;
        // The USB kind stands for a device that is listed but cannot be used: it has too little
        // power, no capabilities and, further down, an invalid configuration.
        f.mUSBStatus = aKind == SimKind::U3V ? TqUSBStatusConnected : TqUSBStatusNotEnoughPower;
        f.mSpeed = TqUSBSpeedSuper;
        f.mSpeedsSupported = (1u << TqUSBSpeedHigh) | (1u << TqUSBSpeedSuper);
        f.mCurrentSpeedSupported = true;
        f.mSpeedMessage = "SuperSpeed";
        f.mPowerMessage = aKind == SimKind::U3V ? "Properly powered" : "Not enough power";
        f.mMaxPower = 896;
        f.mMaxPacketSize = 1024;
        f.mGenCPVersion = 0x00010000;
        f.mU3VVersion = 0x00010000;
        f.mInitializedCapabilities = aKind == SimKind::U3V;
        // Overrides the true set above for all kinds.
        f.mConfigurationValid = aKind == SimKind::U3V;
        f.mConnectionID = guid;
        // The ID is built from the fixed guid, so it is the same in each run, and the prefix marks
        // the device as simulated.
        unique = std::string("sim:") + guid;
        f.mDisplayID = (std::string("Kelo ") + model + " (" + guid + ")").c_str();
    }
    else
    {
        // The last byte makes the address unique within this kind; Current asks for at most 16
        // devices of each, so it cannot wrap.
        uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x55, static_cast<uint8_t>(n)};
        std::string macText = MacToText(mac);
        f.mMACAddress = macText.c_str();
        f.mIPAddress = Ipv4ToText(0xC0A86400u + 100 + n).c_str();   // 192.168.100.(100+n)
        f.mSubnetMask = "255.255.255.0";
        f.mDefaultGateway = "0.0.0.0";
        f.mDeviceID = static_cast<uint8_t>(n);
        f.mModuleID = 7;
        f.mSubID = 1;
        f.mVendorID = 0x4B;
        f.mSoftwareMajor = 2;
        f.mSoftwareMinor = 5;
        // Connection and unique ID are based on the MAC and not on the IP address, so they remain
        // valid after SimSetIPConfiguration.
        f.mConnectionID = macText.c_str();
        unique = "sim:" + macText;
        f.mDisplayID = (std::string("Kelo ") + model + " (" + f.mIPAddress.GetAscii() + ")").c_str();
    }
    f.mUniqueID = unique.c_str();
    // Hands info over to the device, which deletes it from then on.
    dev->prototype.reset(info);

    std::string xml = kXmlTemplate;
    // The 7 is the length of @MODEL@, which the template has to contain.
    xml.replace(xml.find("@MODEL@"), 7, model);
    dev->xml = xml;
    dev->xmlFileName = "Kelo_" + model + "_1_0.xml";
    // Has to come before the Put calls, which write into existing bytes. The zeros also leave the
    // user name empty.
    dev->memory.assign(SimMap::kScratchEnd, 0);
    PutReg(dev->memory, SimMap::kVersion, 0x00010000);
    PutString(dev->memory, SimMap::kVendor, "Kelo");
    PutString(dev->memory, SimMap::kModel, model);
    PutString(dev->memory, SimMap::kFamily, "Sim");
    PutString(dev->memory, SimMap::kDeviceVersion, "1.0.0");
    PutString(dev->memory, SimMap::kManufacturerInfo, "Simulated by the SDK");
    PutString(dev->memory, SimMap::kSerial, serial);
    std::memcpy(&dev->memory[SimMap::kXml], xml.data(), xml.size());
    PutReg(dev->memory, SimMap::kWidth, 640);
    PutReg(dev->memory, SimMap::kHeight, 480);
    // The same value as the Mono8 entry of the XML, written there as 17301505. It has to be one of
    // the entries listed there.
    PutReg(dev->memory, SimMap::kPixelFormat, 0x01080001);
    PutReg(dev->memory, SimMap::kTest, 0xFFFFFFFFu);

    mAll.push_back(std::move(dev));
    // The list holds pointers, so the returned address stays the same when the list grows.
    return mAll.back().get();
}

// Lists the devices that are switched on at the moment. The setting is a list such as "u3v:2,usb",
// which gives two U3V devices and one USB device. Unset or empty means none. A device dropped from
// the setting is no longer returned but stays in the registry, and it comes back in its old state.
std::vector<SimDevice *> SimRegistry::Current()
{
    std::vector<SimDevice *> out;
    const char *env = std::getenv("KELO_SIM_DEVICES");
    if (!env || !*env)
        return out;
    std::lock_guard<std::mutex> lock(mMutex);
    std::stringstream ss(env);
    std::string item;
    int counts[3] = {0, 0, 0};
    while (std::getline(ss, item, ','))
    {
        auto colon = item.find(':');
        // Without a colon, substr gets npos and takes the whole item. Case does not matter, but
        // blanks around a name are not removed, and unknown names have no effect.
        std::string kind = ToLower(item.substr(0, colon));
        int count = 1;
        if (colon != std::string::npos)
        {
            char *end = nullptr;
            long v = std::strtol(item.c_str() + colon + 1, &end, 10);
            // Skips an item with a negative count or with anything after the number, leaving an
            // earlier count for that kind in place.
            if (!end || *end != '\0' || v < 0)
                continue;
            count = static_cast<int>(std::min<long>(v, 16));   // a handful is plenty
        }
        // Assigned, not added: if a kind is listed twice, the last count holds.
        if (kind == "u3v") counts[0] = count;
        else if (kind == "usb") counts[1] = count;
        else if (kind == "dravon") counts[2] = count;
    }
    // The order is fixed by kind and does not follow the setting.
    for (int i = 0; i < counts[0]; ++i) out.push_back(Make(SimKind::U3V, i));
    for (int i = 0; i < counts[1]; ++i) out.push_back(Make(SimKind::USB, i));
    for (int i = 0; i < counts[2]; ++i) out.push_back(Make(SimKind::Dravon, i));
    return out;
}

// Finds a device by any of its identifiers, ignoring case, so a caller may pass a MAC, an IP
// address, a serial number or an ID alike. The first hit in the order of Current wins, and only
// devices now switched on are searched.
SimDevice *SimRegistry::Match(const std::string &aText)
{
    std::string want = ToLower(aText);
    if (want.empty())
        return nullptr;
    for (SimDevice *d : Current())
    {
        // Needed because SimSetIPConfiguration can change the IP address in the record at the same
        // time. It is released before the next device is tried.
        std::lock_guard<std::mutex> lock(d->mutex);
        auto &f = Access::FieldsOf(*d->prototype);
        for (const TqString *s : {&f.mMACAddress, &f.mIPAddress, &f.mDeviceGUID, &f.mSerialNumber,
                                  &f.mUserDefinedName, &f.mConnectionID, &f.mUniqueID})
            if (!s->ToUtf8().empty() && ToLower(s->ToUtf8()) == want)
                return d;
    }
    return nullptr;
}

// Unlike Match, this compares only the unique ID, and case counts.
SimDevice *SimRegistry::ByUniqueID(const std::string &aUniqueID)
{
    for (SimDevice *d : Current())
        if (Access::FieldsOf(*d->prototype).mUniqueID.ToUtf8() == aUniqueID)
            return d;
    return nullptr;
}

// Gives the device with this kind and MAC a new address. The values have the first number in the
// top byte, as Ipv4ToText expects. The change lasts as long as the process, since Make returns the
// same device again.
TqResult SimSetIPConfiguration(SimKind aKind, const std::string &aMAC, uint32_t aIP, uint32_t aMask,
                               uint32_t aGateway)
{
    for (SimDevice *d : SimRegistry::Get().Current())
    {
        if (d->kind != aKind)
            continue;
        std::lock_guard<std::mutex> lock(d->mutex);
        auto &f = Access::FieldsOf(*d->prototype);
        if (ToLower(f.mMACAddress.ToUtf8()) != ToLower(aMAC))
            continue;
        // Tested under the same lock as the change. A connected device keeps its address, and
        // nothing has been altered at this point.
        if (d->connected)
            return TqResult(TQ_STATE_ERROR);
        f.mIPAddress = Ipv4ToText(aIP).c_str();
        f.mSubnetMask = Ipv4ToText(aMask).c_str();
        f.mDefaultGateway = Ipv4ToText(aGateway).c_str();
        // The display ID contains the IP address and has to be rebuilt in the form that Make uses,
        // or lists would go on showing the old one.
        f.mDisplayID = (std::string("Kelo SimDravon (") + Ipv4ToText(aIP) + ")").c_str();
        return TqResult(TQ_OK);
    }
    return TqResult(TQ_NOT_FOUND);
}
}
