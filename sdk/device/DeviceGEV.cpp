/*
 * Connects GigE Vision devices over GVCP and works on their stream channel and address registers.
 * A successful connect, whichever way the device was named, passes through ConnectByIp: it opens a
 * GevLink, reads the bootstrap registers and the GenICam XML, fills the core's kind-specific
 * fields and hands the link over with Attach. After that, register access goes through the core,
 * which notifies the sinks. The kind-specific fields are shared between threads, so they are
 * touched under kindMutex. Stream channel calls need a connected core and a valid channel; asking
 * for an address's access type and forcing an address do not.
 */
#include "Internal.h"
#include "Links.h"

#include "TqDeviceGEV.h"
#include "TqDeviceInfoGEV.h"
#include "TqSystem.h"
#include "TqThreads.h"
#include "system/Net.h"
#include "system/SystemAccess.h"

#include "gev/Constants.h"
#include "gev/GenicamUrl.h"

#include <cstdio>

#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <netinet/in.h>
#include <net/if.h>

using TqDeviceLib::DeviceCore;
using TqDeviceLib::GevLink;
namespace gev = kelo::gev;
namespace reg = kelo::gev::reg;

namespace
{
// Our address on the route to aIp (0 when there is none).
uint32_t LocalAddressFor(uint32_t aIp)
{
    // Connecting a UDP socket sends nothing: it makes the kernel choose a route, and getsockname
    // then tells the source address of that route. Addresses come in and go out in host byte
    // order.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(gev::kGvcpPort);
    to.sin_addr.s_addr = htonl(aIp);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    uint32_t local = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) == 0)
        local = ntohl(me.sin_addr.s_addr);
    close(fd);
    return local;
}

TqResult XmlError(const std::string &aIp, const std::string &aCause)
{
    return TqResult(TQ_GENICAM_XML_ERROR,
                    TqString(("The GenICam XML of the device at " + aIp + " cannot be read: " + aCause).c_str()));
}

std::string Hex(uint64_t aValue)
{
    // Room for "0x", at most 16 digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(aValue));
    return text;
}

// Why fetching the XML that the first URL register names failed.
std::string FetchCause(const gev::Result &aResult, const std::string &aUrl)
{
    // The tests follow the stages of a fetch: URL register, URL syntax, kind of place, contents,
    // transfer. Their order matters, since the address and length of the URL are quoted only once
    // it is known to be a local one.
    if (aUrl.empty())
        return "its first URL register cannot be read (" + TqDeviceLib::GevText(aResult.code) + ")";
    gev::XmlUrl u = gev::parseXmlUrl(aUrl);
    const std::string quoted = "its first URL \"" + aUrl + "\"";
    if (u.kind == gev::XmlUrl::kInvalid)
        return quoted + " is not a URL";
    if (u.kind != gev::XmlUrl::kLocal || aResult.code == gev::kUnsupported)
        return quoted + " names a place the XML cannot be fetched from";
    if (aResult.code == gev::kBadData)
    {
        if (u.zipped())
            return "the zip archive " + u.fileName + " cannot be unpacked, or holds no single file";
        return quoted + " gives an address or length that cannot be read";
    }
    return "reading " + std::to_string(u.length) + " bytes at " + Hex(u.address) + " failed (" +
           TqDeviceLib::GevText(aResult.code) + ")";
}

TqResult ConnectByIp(DeviceCore &aCore, uint32_t aIp, uint32_t aLocal, TqAccessType aAccess)
{
    if (aCore.IsConnected())
        return TqResult(TQ_STATE_ERROR);
    // Neither zero nor the broadcast address names a single device.
    if (aIp == 0 || aIp == 0xFFFFFFFFu)
        return TqResult(TQ_INVALID_PARAMETER);
    if (aLocal == 0)
        aLocal = LocalAddressFor(aIp);   // the stream and message channels need a real address
    auto link = std::make_unique<GevLink>(&aCore);
    TqResult r = link->Open(aIp, aLocal, aAccess);
    if (!r.IsOK())
        return r;
    // This reference outlives the move of the link into Attach below, because only the owning
    // pointer moves, not the link or its client.
    gev::GvcpClient &c = link->Client();

    uint32_t mode = 0, macHigh = 0, macLow = 0, streams = 1, messages = 0;
    // Each read runs only if the one before it succeeded, so g ends up holding the first failure.
    // The connect cannot go on without these three values.
    gev::Result g = c.readRegister(reg::kDeviceMode, mode);
    if (g.ok())
        g = c.readRegister(reg::kMacHigh, macHigh);
    if (g.ok())
        g = c.readRegister(reg::kMacLow, macLow);
    std::string ipText = TqSystemLib::Ipv4ToText(aIp);
    if (!g.ok())
    {
        link->Close();
        return TqDeviceLib::FromGev(g.code, "Cannot read the bootstrap registers of the device at " + ipText);
    }
    // The results are ignored: the counts start at 1 stream channel and 0 message channels, and a
    // failed read here does not end the connect.
    c.readRegister(reg::kNumStreamChannels, streams);
    c.readRegister(reg::kNumMessageChannels, messages);

    // Without its GenICam XML a device has no features: the connection fails, and the device
    // is released (control given back).
    std::string xml, fileName, url;
    gev::Result x = c.fetchXml(xml, &fileName, &url);
    // A File URL names a file of this host, read only by the rules of readXmlFile.
    gev::XmlUrl named = gev::parseXmlUrl(url);
    if (x.code == gev::kUnsupported && named.kind == gev::XmlUrl::kFile)
    {
        std::string why;
        if (!gev::readXmlFile(named, gev::xmlFileDirectories(), xml, fileName, why))
        {
            link->Close();
            return XmlError(ipText, "its first URL \"" + url + "\" is not followed: " + why);
        }
        // From here a file read from this host counts as a fetched one, so the check below serves
        // both sources and still refuses an empty XML.
        x = gev::kSuccess;
    }
    if (!x.ok() || xml.empty())
    {
        link->Close();
        return XmlError(ipText, x.ok() ? "the file is empty" : FetchCause(x, url));
    }

    // The high register carries the first two bytes in its lower half: 0x0000AABB and 0xCCDDEEFF
    // give the bytes AA BB CC DD EE FF.
    uint8_t mac[6] = {uint8_t(macHigh >> 8), uint8_t(macHigh), uint8_t(macLow >> 24),
                      uint8_t(macLow >> 16), uint8_t(macLow >> 8), uint8_t(macLow)};
    std::string macText = TqSystemLib::MacToText(mac);
    // Devices that report an all-zero MAC would all get the same unique ID, so the IP address
    // takes its place.
    bool zeroMac = (macHigh & 0xFFFF) == 0 && macLow == 0;
    std::string unique = zeroMac ? "gev:" + ipText : "gev:" + macText;

    if (messages > 0)
    {
        DeviceCore *core = &aCore;
        // The handler only copies the message and queues it. The sinks are called from the core's
        // queue thread, so a slow sink does not hold up the receiving of messages.
        c.openMessageChannel(c.local().ip, 0, [core](const gev::EventMessage &m) {
            TqDeviceLib::Event e;
            e.id = m.eventId;
            e.channel = m.channel;
            e.blockId = m.blockId;
            e.timestamp = m.timestamp;
            e.hasData = m.hasData;
            e.data = m.data;
            core->PostEvent(std::move(e));
        });
    }
    {
        // Filled before Attach, so that the fields already describe this device when the core
        // starts to report itself connected.
        std::lock_guard<std::mutex> lock(aCore.kindMutex);
        aCore.mac = macText;
        aCore.ip = ipText;
        // The class sits in bits 28 to 30 and the enum counts one higher. A mode of 0x90000000
        // shifts down to 9, the mask drops the top bit and leaves 1, and the result is enum value
        // 2.
        aCore.deviceClass = static_cast<TqDeviceClass>(((mode >> 28) & 0x7) + 1);
        // GevLink::Open takes control when the access is unknown, so control is what gets
        // recorded.
        aCore.access = aAccess == TqAccessUnknown ? TqAccessControl : aAccess;
        // The cap bounds the vector below whatever the device reports: a count of 600 becomes 512.
        aCore.streamChannels = std::min<uint32_t>(streams, 512);
        aCore.streamEnabled.assign(aCore.streamChannels, false);
        aCore.client = &c;
    }
    TqResult attached = aCore.Attach(std::move(link), xml, fileName, unique, aAccess == TqAccessReadOnly);
    // Only an XML error is reworded, to name the device's address; other results pass through
    // unchanged.
    if (attached.GetCode() == TQ_GENICAM_XML_ERROR)
        return XmlError(ipText, attached.GetDescription().ToUtf8());
    return attached;
}

TqResult ConnectByInfo(DeviceCore &aCore, const TqDeviceInfo *aInfo, TqAccessType aAccess)
{
    if (!aInfo || aInfo->GetType() != TqDeviceInfoTypeGEV)
        return TqResult(TQ_INVALID_PARAMETER);
    const auto &f = TqSystemLib::Access::FieldsOf(*aInfo);
    uint32_t ip = 0, local = 0;
    if (!TqSystemLib::TextToIpv4(f.mIPAddress.ToUtf8(), ip))
        return TqResult(TQ_INVALID_PARAMETER);
    // The result is ignored because the local address is optional: when it is 0, ConnectByIp asks
    // the routing table for one.
    TqSystemLib::TextToIpv4(f.mLocalAddress.ToUtf8(), local);
    return ConnectByIp(aCore, ip, local, aAccess);
}

TqResult ConnectByText(DeviceCore &aCore, const TqString &aInfo, TqAccessType aAccess)
{
    std::string text = aInfo.ToUtf8();
    if (text.empty())
        return TqResult(TQ_INVALID_PARAMETER);
    // ConnectByIp checks this too, but testing here spares a connected core a search that can last
    // kResolveTimeoutMs.
    if (aCore.IsConnected())
        return TqResult(TQ_STATE_ERROR);
    uint32_t ip;
    // Text that is an IP address connects directly, without a search on the network.
    if (TqSystemLib::TextToIpv4(text, ip))
        return ConnectByIp(aCore, ip, 0, aAccess);
    TqSystem system;
    system.SetDetectionTimeout(TqDeviceLib::kResolveTimeoutMs);
    const TqDeviceInfo *found = nullptr;
    TqResult r = system.FindDevice(aInfo, &found);
    // A search can succeed and still yield no device; that becomes TQ_NOT_FOUND, while a failed
    // search keeps its own error.
    if (!r.IsOK() || !found)
        return r.IsOK() ? TqResult(TQ_NOT_FOUND) : r;
    return ConnectByInfo(aCore, found, aAccess);
}

TqResult CheckChannel(DeviceCore &aCore, uint32_t aChannel)
{
    if (!aCore.IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    // Channels count from 0: with streamChannels at 1, only channel 0 passes.
    std::lock_guard<std::mutex> lock(aCore.kindMutex);
    return TqResult(aChannel < aCore.streamChannels ? TQ_OK : TQ_INVALID_PARAMETER);
}

// Largest payload that the local adapter's MTU lets through, for the address aLocal.
uint32_t MtuOf(uint32_t aLocal)
{
    // The usual Ethernet MTU, which stands when no adapter has the address or its MTU cannot be
    // read.
    uint32_t mtu = 1500;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return mtu;
    for (ifaddrs *p = list; p; p = p->ifa_next)
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr) == aLocal)
        {
            ifreq req{};
            std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", p->ifa_name);
            // The socket carries no data; the ioctl merely needs a descriptor to ask through.
            gev::UdpSocket s;
            if (s.open(0, 0) && ioctl(s.fd(), SIOCGIFMTU, &req) == 0 && req.ifr_mtu > 0)
                mtu = static_cast<uint32_t>(req.ifr_mtu);
        }
    freeifaddrs(list);
    return mtu;
}
}


TqDeviceGEV::TqDeviceGEV() : TqDevice(TqDeviceTypeGEV) {}
TqDeviceGEV::~TqDeviceGEV() {}

// The overloads without an access type ask for control.
TqResult TqDeviceGEV::Connect(const TqDeviceInfo *aDeviceInfo) { return ConnectByInfo(*mCore, aDeviceInfo, TqAccessControl); }
TqResult TqDeviceGEV::Connect(const TqString &aInfo) { return ConnectByText(*mCore, aInfo, TqAccessControl); }
TqResult TqDeviceGEV::Connect(const TqDeviceInfo *aDeviceInfo, TqAccessType aAccessType)
{
    // The range test relies on TqAccessUnknown being the lowest enum value and TqAccessReadOnly
    // the highest.
    if (aAccessType < TqAccessUnknown || aAccessType > TqAccessReadOnly)
        return TqResult(TQ_INVALID_PARAMETER);
    return ConnectByInfo(*mCore, aDeviceInfo, aAccessType);
}
TqResult TqDeviceGEV::Connect(const TqString &aInfo, TqAccessType aAccessType)
{
    if (aAccessType < TqAccessUnknown || aAccessType > TqAccessReadOnly)
        return TqResult(TQ_INVALID_PARAMETER);
    return ConnectByText(*mCore, aInfo, aAccessType);
}

TqString TqDeviceGEV::GetMACAddress() const
{
    // The string is copied under the lock, since a connect on another thread may be replacing it.
    std::lock_guard<std::mutex> lock(mCore->kindMutex);
    return TqString(mCore->mac.c_str());
}

TqString TqDeviceGEV::GetIPAddress() const
{
    std::lock_guard<std::mutex> lock(mCore->kindMutex);
    return TqString(mCore->ip.c_str());
}

TqDeviceClass TqDeviceGEV::GetClass() const
{
    std::lock_guard<std::mutex> lock(mCore->kindMutex);
    // The stored class counts only while connected; otherwise the answer is unknown, whatever the
    // field holds.
    return mCore->IsConnected() ? mCore->deviceClass : TqDeviceClassUnknown;
}

TqAccessType TqDeviceGEV::GetAccessType() const
{
    std::lock_guard<std::mutex> lock(mCore->kindMutex);
    return mCore->IsConnected() ? mCore->access : TqAccessUnknown;
}

TqResult TqDeviceGEV::GetAccessType(const TqString &aIPAddress, TqAccessType &aAccessType)
{
    uint32_t ip;
    if (!TqSystemLib::TextToIpv4(aIPAddress.ToUtf8(), ip) || ip == 0 || ip == 0xFFFFFFFFu)
        return TqResult(TQ_INVALID_PARAMETER);
    // A client of its own, so this object need not be connected. It never requests control, and
    // therefore can also ask about a device that another host holds.
    gev::GvcpClient c;
    gev::Result r = c.open(ip);
    uint32_t ccp = 0;
    if (r.ok())
        r = c.readRegister(reg::kCcp, ccp);
    c.close();
    if (!r.ok())
        return TqDeviceLib::FromGev(r.code);
    // Exclusive is tested first, so it wins if both bits are set. With neither bit set nobody
    // holds the device, and it is open.
    aAccessType = (ccp & gev::kCcpExclusive) ? TqAccessExclusive
                  : (ccp & gev::kCcpControl) ? TqAccessControl
                                              : TqAccessOpen;
    return TqResult(TQ_OK);
}

TqResult TqDeviceGEV::ReadRegister(int64_t aAddress, uint32_t &aValue) { return mCore->ReadReg(aAddress, aValue); }
TqResult TqDeviceGEV::WriteRegister(int64_t aAddress, uint32_t aValue, bool aAcknowledge)
{
    return mCore->WriteReg(aAddress, aValue, aAcknowledge);
}

TqResult TqDeviceGEV::SetStreamDestination(const TqString &aIPAddress, uint16_t aPort, uint32_t aChannel)
{
    TqResult r = CheckChannel(*mCore, aChannel);
    if (!r.IsOK())
        return r;
    uint32_t ip;
    if (!TqSystemLib::TextToIpv4(aIPAddress.ToUtf8(), ip))
        return TqResult(TQ_INVALID_PARAMETER);
    // The address goes first because a non-zero port opens the stream channel: the device must not
    // start sending to the old address. If the address write fails, the port is left alone.
    r = mCore->WriteReg(reg::scda(aChannel), ip, true);
    if (r.IsOK())
        r = mCore->WriteReg(reg::scp(aChannel), aPort, true);
    return r;
}

TqResult TqDeviceGEV::ResetStreamDestination(uint32_t aChannel)
{
    TqResult r = CheckChannel(*mCore, aChannel);
    if (!r.IsOK())
        return r;
    // The reverse order of SetStreamDestination: port 0 closes the channel before its address is
    // cleared.
    r = mCore->WriteReg(reg::scp(aChannel), 0, true);
    if (r.IsOK())
        r = mCore->WriteReg(reg::scda(aChannel), 0, true);
    return r;
}

TqResult TqDeviceGEV::SetPacketSize(uint32_t aPacketSize, uint32_t aChannel)
{
    TqResult r = CheckChannel(*mCore, aChannel);
    if (!r.IsOK())
        return r;
    // The upper bound is what the 16-bit size field can hold; 576 is also the smallest size that
    // NegotiatePacketSize tries.
    if (aPacketSize < 576 || aPacketSize > 0xFFFF)
        return TqResult(TQ_INVALID_PARAMETER);
    uint32_t cur = 0;
    r = mCore->ReadReg(reg::scps(aChannel), cur);
    if (!r.IsOK())
        return r;
    // The other bits of the register keep their values. The test-packet bit is cleared as well, so
    // that writing the size back cannot fire a packet.
    uint32_t keep = cur & ~(gev::kScpsFireTestPacket | gev::kScpsSizeMask);
    return mCore->WriteReg(reg::scps(aChannel), keep | aPacketSize, true);
}

TqResult TqDeviceGEV::NegotiatePacketSize(uint32_t aChannel, uint32_t aDefaultPacketSize)
{
    TqResult r = CheckChannel(*mCore, aChannel);
    if (!r.IsOK())
        return r;
    // The destination is borrowed for the trials, so port and address are saved here and written
    // back afterwards. If any of these reads fails, nothing on the device has been changed yet.
    uint32_t cur = 0, savedPort = 0, savedDest = 0;
    r = mCore->ReadReg(reg::scps(aChannel), cur);
    if (r.IsOK())
        r = mCore->ReadReg(reg::scp(aChannel), savedPort);
    if (r.IsOK())
        r = mCore->ReadReg(reg::scda(aChannel), savedDest);
    if (!r.IsOK())
        return r;
    uint32_t keep = cur & ~(gev::kScpsFireTestPacket | gev::kScpsSizeMask);

    // The device sends a test packet of the trial size, not fragmented, to a socket of ours; the
    // largest size that arrives is the one to use.
    uint32_t local = 0;
    {
        std::lock_guard<std::mutex> lock(mCore->kindMutex);
        if (mCore->client)
            local = mCore->client->local().ip;
    }
    gev::UdpSocket sock;
    uint32_t best = 0;
    if (local && sock.open(local, 0))
    {
        uint32_t upper = std::min<uint32_t>(MtuOf(local), 9000);
        // Points the channel at our socket, on the port the system picked for it. No trial is made
        // unless both writes succeed.
        bool ready = mCore->WriteReg(reg::scda(aChannel), local, true).IsOK() &&
                     mCore->WriteReg(reg::scp(aChannel), sock.local().port, true).IsOK();
        std::vector<uint8_t> buf(65536);
        auto probe = [&](uint32_t size) {
            if (!mCore->WriteReg(reg::scps(aChannel), keep | gev::kScpsFireTestPacket | gev::kScpsDoNotFragment | size, true)
                     .IsOK())
                return false;
            // Packets smaller than this trial, such as late ones from an earlier trial, are
            // skipped. The trial fails once a receive brings nothing.
            for (;;)
            {
                gev::Endpoint from;
                long n = sock.receiveFrom(buf.data(), buf.size(), from, 100);
                if (n <= 0)
                    return false;
                // For a trial of 1500 the payload is 1472 bytes, and 1472 + 28 reaches 1500.
                if (static_cast<uint32_t>(n) + 28 >= size)   // IP and UDP headers count in the size
                    return true;
            }
        };
        if (ready && upper >= 576 && probe(576))
        {
            // From here lo is a size that arrived and hi one that did not, unless the upper limit
            // itself arrives; then both are equal and the search is skipped.
            uint32_t lo = 576, hi = upper;
            if (probe(hi))
                lo = hi;
            while (hi - lo > 4)
            {
                // Halves the range and rounds down to a multiple of 4: between 576 and 1500 the
                // middle is 1038, which becomes 1036.
                uint32_t mid = (lo + (hi - lo) / 2) & ~3u;
                // Rounding can fall back onto lo, as with 1496 and 1502, where 1499 becomes 1496.
                // Without this exit the loop would repeat the same trial forever.
                if (mid <= lo)
                    break;
                if (probe(mid))
                    lo = mid;
                else
                    hi = mid;
            }
            best = lo;
        }
        mCore->WriteReg(reg::scp(aChannel), savedPort, true);
        mCore->WriteReg(reg::scda(aChannel), savedDest, true);
    }
    // In order of preference: the size found, the caller's default, the size set before. The write
    // is needed in each case, because the trials left their own size and flags in the register.
    uint32_t size = best ? best : (aDefaultPacketSize ? aDefaultPacketSize : (cur & gev::kScpsSizeMask));
    return mCore->WriteReg(reg::scps(aChannel), keep | (size & gev::kScpsSizeMask), true);
}

TqResult TqDeviceGEV::SetIPConfiguration(const TqString &aMACAddress, const TqString &aIPAddress,
                                         const TqString &aSubnetMask, const TqString &aGateway)
{
    gev::ForceIpCommand cmd;
    // All four texts are parsed before anything is sent, so a bad one leaves the network
    // untouched.
    if (!TqSystemLib::TextToMac(aMACAddress.ToUtf8(), cmd.mac.data()) ||
        !TqSystemLib::TextToIpv4(aIPAddress.ToUtf8(), cmd.ip) ||
        !TqSystemLib::TextToIpv4(aSubnetMask.ToUtf8(), cmd.subnet) ||
        !TqSystemLib::TextToIpv4(aGateway.ToUtf8(), cmd.gateway))
        return TqResult(TQ_INVALID_PARAMETER);
    if (TqDeviceLib::IsMacConnected(TqSystemLib::MacToText(cmd.mac.data())))
        return TqResult(TQ_STATE_ERROR);   // the address of a connected device cannot change
    // Sent from every adapter address; the device with that MAC answers on one of them.
    std::vector<uint32_t> locals;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0)
    {
        for (ifaddrs *p = list; p; p = p->ifa_next)
            if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && (p->ifa_flags & IFF_UP))
                locals.push_back(ntohl(reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr));
        freeifaddrs(list);
    }
    // One slot per adapter, sized before any thread starts: each thread writes only its own
    // element and the vector never reallocates under them. An adapter that gets no answer counts
    // as a time-out.
    std::vector<uint32_t> codes(locals.size(), gev::kTimeout);
    // Sent from all at once; one whose thread cannot be started is sent from this thread.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < locals.size(); ++i)
    {
        auto send = [&, i] { codes[i] = gev::forceIp(locals[i], cmd).code; };
        try
        {
            threads.push_back(TqThreads::Start("tq-force-ip", send));
        }
        catch (const std::system_error &)
        {
            send();
        }
    }
    // The threads hold references to codes, locals and cmd, so they must all end before the codes
    // are read and before this method returns.
    for (auto &t : threads)
        t.join();
    // One success is enough, since the device sits behind only some of the adapters. Otherwise an
    // error that says more than a time-out wins: time-out, access denied, time-out reports access
    // denied. With no adapter at all the result is a time-out.
    uint32_t worst = gev::kTimeout;
    for (uint32_t c : codes)
    {
        if (c == gev::kSuccess)
            return TqResult(TQ_OK);
        if (c != gev::kTimeout)
            worst = c;
    }
    return TqDeviceLib::FromGev(worst);
}
