/*
 * Checks MAC and GUID texts, and implements the identity, statistics and messaging objects of a
 * software GigE Vision device. These objects reach the running GVCP server only through
 * DeviceCore::WithServer, which runs a function on the current server if there is one. Identity
 * texts are kept here under a mutex and copied to the server's registers when set, so they exist
 * without a server. Most statistics are the server's own counters and read as zero without one.
 * Events need a server with an open message channel and an allowed destination.
 */
#include "DeviceParts.h"

#include "gev/Constants.h"
#include "gev/GvcpServer.h"

#include <cctype>
#include <cstdio>

namespace kelo::vd {

// Accepts exactly 17 characters: six digit pairs and five separators of one kind, so
// "00:11-22:33:44:55" fails. Bytes are stored as they are parsed, so after a failure aMac may be
// partly overwritten and must not be used.
bool ParseMac(const std::string &aText, uint8_t aMac[6])
{
    if (aText.size() != 17)
        return false;
    char sep = aText[2];
    if (sep != ':' && sep != '-')
        return false;
    for (int i = 0; i < 6; ++i)
    {
        char h = aText[i * 3], l = aText[i * 3 + 1];
        // The cast matters because isxdigit has undefined behaviour for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(h)) || !std::isxdigit(static_cast<unsigned char>(l)))
            return false;
        if (i < 5 && aText[i * 3 + 2] != sep)
            return false;
        // Both characters are known to be hexadecimal digits, so stoi cannot throw and the value
        // fits one byte.
        aMac[i] = uint8_t(std::stoi(aText.substr(i * 3, 2), nullptr, 16));
    }
    return true;
}

// Writes lower-case digits with colons, a form ParseMac reads back. The 17 characters and the
// terminator fit the array.
std::string FormatMac(const uint8_t aMac[6])
{
    char b[24];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", aMac[0], aMac[1], aMac[2], aMac[3],
                  aMac[4], aMac[5]);
    return b;
}

// Walks the groups with one running position, testing it against the length before each access, so
// short or empty text simply fails. Upper and lower case digits both pass, braces do not.
bool IsValidGuid(const std::string &aText)
{
    static const int groups[5] = {8, 4, 4, 4, 12};
    size_t pos = 0;
    for (int g = 0; g < 5; ++g)
    {
        for (int i = 0; i < groups[g]; ++i, ++pos)
            if (pos >= aText.size() || !std::isxdigit(static_cast<unsigned char>(aText[pos])))
                return false;
        if (g < 4)
        {
            if (pos >= aText.size() || aText[pos] != '-')
                return false;
            ++pos;
        }
    }
    // Rejects anything after the 36 expected characters.
    return pos == aText.size();
}

// ---- identity ----------------------------------------------------------------------------------

DeviceInfo::DeviceInfo(DeviceCore &aCore)
    : mCore(aCore), mManufacturer("Kelo"), mModel("VirtualDevice"), mVersion("1.0"),
      mFirmware("1.0"), mInfo("Software GigE Vision device"), mSerial("00000001"),
      mProductGuid("4B454C4F-0000-4000-8000-000000000001"),
      mVersionGuid("4B454C4F-0000-4000-8000-000000000002")
{
}

// Copies the field into its own output slot under the lock and returns a reference to that copy.
const TqString &DeviceInfo::Get(const TqString &aField)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The slot is chosen by the address of the field, not its text, so aField must be one of this
    // object's members. Anything unmatched lands in slot 7, the version GUID. A further field
    // needs its own test here and a larger mOut.
    size_t slot = &aField == &mManufacturer ? 0 : &aField == &mModel ? 1 : &aField == &mVersion ? 2
                : &aField == &mFirmware ? 3 : &aField == &mInfo ? 4 : &aField == &mSerial ? 5
                : &aField == &mProductGuid ? 6 : 7;
    mOut[slot] = aField;
    return mOut[slot];
}

const TqString &DeviceInfo::GetManufacturerName() { return Get(mManufacturer); }
const TqString &DeviceInfo::GetModelName() { return Get(mModel); }
const TqString &DeviceInfo::GetDeviceVersion() { return Get(mVersion); }
const TqString &DeviceInfo::GetDeviceFirmwareVersion() { return Get(mFirmware); }
const TqString &DeviceInfo::GetManufacturerInformation() { return Get(mInfo); }
const TqString &DeviceInfo::GetSerialNumber() { return Get(mSerial); }
const TqString &DeviceInfo::GetGenICamXMLProductGUID() { return Get(mProductGuid); }
const TqString &DeviceInfo::GetGenICamXMLVersionGUID() { return Get(mVersionGuid); }

// aMax counts UTF-8 bytes, not characters, and the register field is one byte wider: a limit of 15
// goes with a 16-byte field. Text that is too long changes neither the field nor the register.
TqResult DeviceInfo::Set(TqString &aField, const TqString &aValue, size_t aMax, uint32_t aAddress)
{
    std::string text = aValue.ToUtf8();
    if (text.size() > aMax)
        return TqResult(TQ_INVALID_PARAMETER, TqString("the text is too long"));
    {
        // The inner scope releases mMutex before the server is called, so the lock is not held
        // during register access.
        std::lock_guard<std::mutex> lock(mMutex);
        aField = aValue;
    }
    // A running device shows the new text in its bootstrap registers at once.
    mCore.WithServer([&](gev::GvcpServer &s) { s.registers().setString(aAddress, aMax + 1, text); });
    return TqResult(TQ_OK);
}

TqResult DeviceInfo::SetManufacturerName(const TqString &v) { return Set(mManufacturer, v, 31, gev::reg::kManufacturerName); }
TqResult DeviceInfo::SetModelName(const TqString &v) { return Set(mModel, v, 31, gev::reg::kModelName); }
TqResult DeviceInfo::SetDeviceVersion(const TqString &v) { return Set(mVersion, v, 31, gev::reg::kDeviceVersion); }
TqResult DeviceInfo::SetDeviceFirmwareVersion(const TqString &v) { return Set(mFirmware, v, 31, 0x3FFF0100); }
TqResult DeviceInfo::SetManufacturerInformation(const TqString &v) { return Set(mInfo, v, 47, gev::reg::kManufacturerInfo); }
TqResult DeviceInfo::SetSerialNumber(const TqString &v) { return Set(mSerial, v, 15, gev::reg::kSerialNumber); }

uint16_t DeviceInfo::GetGenICamXMLVersionMajor() const { std::lock_guard<std::mutex> l(mMutex); return mMajor; }
uint16_t DeviceInfo::GetGenICamXMLVersionMinor() const { std::lock_guard<std::mutex> l(mMutex); return mMinor; }
uint16_t DeviceInfo::GetGenICamXMLVersionSubMinor() const { std::lock_guard<std::mutex> l(mMutex); return mSubMinor; }

// Refused once Freeze(true) has been called. The three numbers are stored under one lock, so
// Versions cannot see a half-changed version.
TqResult DeviceInfo::SetGenICamXMLVersion(uint16_t aMajor, uint16_t aMinor, uint16_t aSubMinor)
{
    if (mFrozen)
        return TqResult(TQ_STATE_ERROR, TqString("the GenICam XML exists already"));
    std::lock_guard<std::mutex> lock(mMutex);
    mMajor = aMajor;
    mMinor = aMinor;
    mSubMinor = aSubMinor;
    return TqResult(TQ_OK);
}

TqResult DeviceInfo::SetGenICamXMLGUIDs(const TqString &aProduct, const TqString &aVersion)
{
    if (mFrozen)
        return TqResult(TQ_STATE_ERROR, TqString("the GenICam XML exists already"));
    // Both GUIDs are checked before either is stored, so a bad one leaves the old pair in place.
    if (!IsValidGuid(aProduct.ToUtf8()) || !IsValidGuid(aVersion.ToUtf8()))
        return TqResult(TQ_INVALID_PARAMETER, TqString("a GUID is 8-4-4-4-12 hexadecimal digits"));
    std::lock_guard<std::mutex> lock(mMutex);
    mProductGuid = aProduct;
    mVersionGuid = aVersion;
    return TqResult(TQ_OK);
}

// This and the similar functions below return their own std::string, so callers do not depend on
// the shared output slots that Get overwrites.
std::string DeviceInfo::Manufacturer() const { std::lock_guard<std::mutex> l(mMutex); return mManufacturer.ToUtf8(); }
std::string DeviceInfo::Model() const { std::lock_guard<std::mutex> l(mMutex); return mModel.ToUtf8(); }
std::string DeviceInfo::Version() const { std::lock_guard<std::mutex> l(mMutex); return mVersion.ToUtf8(); }
std::string DeviceInfo::Firmware() const { std::lock_guard<std::mutex> l(mMutex); return mFirmware.ToUtf8(); }
std::string DeviceInfo::ManufacturerInfo() const { std::lock_guard<std::mutex> l(mMutex); return mInfo.ToUtf8(); }
std::string DeviceInfo::Serial() const { std::lock_guard<std::mutex> l(mMutex); return mSerial.ToUtf8(); }

// Reads everything under one lock. Version numbers and GUIDs are set by separate calls, though, so
// a reader may see new numbers with old GUIDs.
void DeviceInfo::Versions(uint16_t &aMajor, uint16_t &aMinor, uint16_t &aSubMinor, std::string &aProduct,
                          std::string &aVersion) const
{
    std::lock_guard<std::mutex> l(mMutex);
    aMajor = mMajor;
    aMinor = mMinor;
    aSubMinor = mSubMinor;
    aProduct = mProductGuid.ToUtf8();
    aVersion = mVersionGuid.ToUtf8();
}

// ---- statistics --------------------------------------------------------------------------------

namespace {
// The member pointer names the counter to read, so one function serves the getters below. Without
// a server the function is not run and v stays 0.
uint64_t Counter(const DeviceCore &aCore, std::atomic<uint64_t> gev::ServerCounters::*aField)
{
    uint64_t v = 0;
    aCore.WithServer([&](gev::GvcpServer &s) { v = (s.counters().*aField).load(); });
    return v;
}
}  // namespace

void DeviceStatistics::Reset()
{
    // This counter lives in this object rather than in the server, so it is cleared even when no
    // server is running.
    testPackets = 0;
    mCore.WithServer([](gev::GvcpServer &s) {
        gev::ServerCounters &c = s.counters();
        // Only counters listed here are reset, so a new one must be added by hand. Each store is
        // atomic but the group is not: a server counting meanwhile can leave some values above
        // zero. The last three have no getter in this class.
        for (std::atomic<uint64_t> *a :
             {&c.discoveries, &c.readRegs, &c.writeRegs, &c.readMems, &c.writeMems, &c.forceIps,
              &c.actions, &c.packetResends, &c.pendingAcks, &c.retries, &c.retriesMax, &c.events,
              &c.eventDatas, &c.eventRetries, &c.eventRetriesMax, &c.sessionsOpened, &c.sessionsClosed,
              &c.heartbeatFailures, &c.unknownCommands, &c.malformed, &c.resendsRefused})
            a->store(0);
    });
}

uint64_t DeviceStatistics::GetReadMemsReceived() const { return Counter(mCore, &gev::ServerCounters::readMems); }
uint64_t DeviceStatistics::GetWriteMemsReceived() const { return Counter(mCore, &gev::ServerCounters::writeMems); }
uint64_t DeviceStatistics::GetReadRegsReceived() const { return Counter(mCore, &gev::ServerCounters::readRegs); }
uint64_t DeviceStatistics::GetWriteRegsReceived() const { return Counter(mCore, &gev::ServerCounters::writeRegs); }
uint64_t DeviceStatistics::GetDiscoveriesReceived() const { return Counter(mCore, &gev::ServerCounters::discoveries); }
uint64_t DeviceStatistics::GetActionCommandsReceived() const { return Counter(mCore, &gev::ServerCounters::actions); }
uint64_t DeviceStatistics::GetForceIpsReceived() const { return Counter(mCore, &gev::ServerCounters::forceIps); }
uint64_t DeviceStatistics::GetPacketResendRequestsReceived() const { return Counter(mCore, &gev::ServerCounters::packetResends); }
uint64_t DeviceStatistics::GetPendingAcksIssued() const { return Counter(mCore, &gev::ServerCounters::pendingAcks); }
uint64_t DeviceStatistics::GetRetriesReceived() const { return Counter(mCore, &gev::ServerCounters::retries); }
uint64_t DeviceStatistics::GetRetriesReceivedMax() const { return Counter(mCore, &gev::ServerCounters::retriesMax); }
uint64_t DeviceStatistics::GetEventsIssued() const { return Counter(mCore, &gev::ServerCounters::events); }
uint64_t DeviceStatistics::GetEventDatasIssued() const { return Counter(mCore, &gev::ServerCounters::eventDatas); }
uint64_t DeviceStatistics::GetEventRetriesIssued() const { return Counter(mCore, &gev::ServerCounters::eventRetries); }
uint64_t DeviceStatistics::GetEventRetriesIssuedMax() const { return Counter(mCore, &gev::ServerCounters::eventRetriesMax); }
uint64_t DeviceStatistics::GetSessionsOpened() const { return Counter(mCore, &gev::ServerCounters::sessionsOpened); }
uint64_t DeviceStatistics::GetSessionsClosed() const { return Counter(mCore, &gev::ServerCounters::sessionsClosed); }
uint64_t DeviceStatistics::GetHeartbeatFailedCount() const { return Counter(mCore, &gev::ServerCounters::heartbeatFailures); }
// Read from this object directly, so the value is available without a server.
uint64_t DeviceStatistics::GetGVSPTestPacketsIssued() const { return testPackets.load(); }

// ---- messaging channel ---------------------------------------------------------------------------

namespace {
// The largest event data that fits one EVENTDATA command after its 24-byte event header.
constexpr uint32_t kMaxEventData = uint32_t(gev::kGvcpMaxPayload) - 24;
}

// True only if the server reports the channel open and the destination address in its register is
// allowed. Without a server the result is false.
bool MessageChannel::IsOpened()
{
    bool open = false;
    mCore.WithServer([&](gev::GvcpServer &s) {
        open = s.messageChannelOpen() && mCore.DestinationAllowed(s.registers().get32(gev::reg::kMcda));
    });
    return open;
}

// A null pointer with length 0 selects the event form without data.
TqResult MessageChannel::FireEvent(uint16_t aEventID, uint64_t aBlockID, uint16_t aChannelIndex)
{
    return FireEvent(aEventID, nullptr, 0, aBlockID, aChannelIndex);
}

TqResult MessageChannel::FireEvent(uint16_t aEventID, uint8_t *aData, uint32_t aDataLength,
                                   uint64_t aBlockID, uint16_t aChannelIndex)
{
    // Either a pointer or a length marks the call as having data, so a null pointer with length 8
    // is rejected below instead of being sent as a plain event.
    bool withData = aData != nullptr || aDataLength != 0;
    // The length must be a non-zero multiple of 4 within the limit: 8 passes this test, 6 does
    // not.
    if (withData && (aData == nullptr || aDataLength == 0 || aDataLength % 4 != 0 || aDataLength > kMaxEventData))
        return TqResult(TQ_INVALID_PARAMETER, TqString("event data must be 4 to 512 bytes, a multiple of 4"));
    bool sent = false;
    uint32_t status = 0;
    bool open = false;
    mCore.WithServer([&](gev::GvcpServer &s) {
        // The test is repeated here rather than taken from IsOpened, so the check and the send use
        // the same server within one WithServer call.
        open = s.messageChannelOpen() && mCore.DestinationAllowed(s.registers().get32(gev::reg::kMcda));
        if (!open)
            return;
        sent = true;
        status = withData ? s.sendEventData(aEventID, aChannelIndex, aBlockID, s.timestamp(), aData, aDataLength)
                          : s.sendEvent(aEventID, aChannelIndex, aBlockID, s.timestamp());
    });
    // Also covers the case without a server, where the function never ran and both flags are still
    // false.
    if (!open || !sent)
        return TqResult(TQ_STATE_ERROR, TqString("the messaging channel is not open"));
    // Any status other than success is reported as TQ_TIMEOUT, so the caller cannot tell different
    // server errors apart.
    if (status != gev::kSuccess)
        return TqResult(TQ_TIMEOUT, TqString("the application did not acknowledge the event"));
    return TqResult(TQ_OK);
}

}  // namespace kelo::vd
