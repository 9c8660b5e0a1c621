/*
 * Finds GigE Vision devices, simulated devices and announced stream sessions, and keeps the lists
 * that callers read by index. A device search takes the IPv4 adapters from the kernel, probes from
 * each address in parallel, joins the threads, rebuilds the interface and device lists under the
 * mutex, and then lets the event sinks drop devices. The session search listens for SAP packets
 * and replaces a list of its own. One mutex in Impl guards settings, sinks and lists, and is
 * released during network waits and sink calls. Objects that fall out of a list are retired, not
 * deleted, so a new search leaves no pointer dangling.
 */
#include "TqSystem.h"

#include "Net.h"
#include "Simulated.h"
#include "SystemAccess.h"

#include "TqThreads.h"
#include "gev/GvcpClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sstream>
#include <system_error>
#include <thread>

using TqSystemLib::Access;

// The empty body leaves the ignore flag as it came, so by default the device stays in the list.
void TqSystemEventSink::OnDeviceFound(const TqInterface *, const TqDeviceInfo *, bool &) {}
TqSystemEventSink::~TqSystemEventSink() {}

namespace
{
// ips and masks run in parallel: masks[k] belongs to ips[k]. Addresses are in host byte order, and
// a gateway of 0 means the routing table gave none.
struct AdapterDesc
{
    std::string name;
    std::string mac = "00:00:00:00:00:00";
    std::vector<uint32_t> ips, masks;
    uint32_t gateway = 0;
    bool loopback = false;
};

// The default gateway of each interface, from the kernel's routing table.
std::map<std::string, uint32_t> ReadGateways()
{
    std::map<std::string, uint32_t> out;
    // If the file cannot be opened, the reads below fail and the map comes back empty.
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);   // header
    while (std::getline(in, line))
    {
        std::istringstream ls(line);
        std::string iface, dest, gw;
        if (!(ls >> iface >> dest >> gw))
            continue;
        // An all-zero destination is the default route, and only the first one per interface
        // counts. The kernel prints the raw network-order word as hex, hence ntohl: on a
        // little-endian machine 0101A8C0 becomes 0xC0A80101, which is 192.168.1.1.
        if (dest == "00000000" && !out.count(iface))
            out[iface] = ntohl(static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16)));
    }
    return out;
}

// getifaddrs gives one entry per address, not per adapter, so entries with the same name are
// merged into one AdapterDesc. On failure the list is empty, and Find still goes on with the
// simulated devices.
std::vector<AdapterDesc> ListAdapters()
{
    std::vector<AdapterDesc> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    // The reference points into the vector, and a later call that adds an adapter can move the
    // elements, so it must not be kept across calls.
    auto find = [&](const char *name) -> AdapterDesc & {
        for (auto &a : out)
            if (a.name == name)
                return a;
        out.push_back(AdapterDesc{});
        out.back().name = name;
        return out.back();
    };
    for (ifaddrs *p = list; p; p = p->ifa_next)
    {
        // ifa_addr can be null for an interface without an address, so it is tested before its
        // family is read.
        if (!p->ifa_addr || !p->ifa_name || !(p->ifa_flags & IFF_UP))
            continue;
        if (p->ifa_addr->sa_family == AF_PACKET)
        {
            auto *ll = reinterpret_cast<sockaddr_ll *>(p->ifa_addr);
            AdapterDesc &a = find(p->ifa_name);
            if (ll->sll_halen == 6)
                a.mac = TqSystemLib::MacToText(ll->sll_addr);
            a.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        }
        else if (p->ifa_addr->sa_family == AF_INET)
        {
            AdapterDesc &a = find(p->ifa_name);
            a.ips.push_back(ntohl(reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr));
            // Without a netmask the address counts as a subnet of its own: Find then skips the
            // directed broadcast for it.
            a.masks.push_back(p->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in *>(p->ifa_netmask)->sin_addr.s_addr)
                                             : 0xFFFFFFFFu);
            a.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        }
    }
    freeifaddrs(list);
    auto gws = ReadGateways();
    for (auto &a : out)
        if (gws.count(a.name))
            a.gateway = gws[a.name];
    // Adapters without an IPv4 address cannot reach a GigE Vision device.
    out.erase(std::remove_if(out.begin(), out.end(), [](const AdapterDesc &a) { return a.ips.empty(); }), out.end());
    return out;
}

struct Session
{
    std::string name, address, local, sdp;
    uint16_t port = 0;
};

// Milliseconds, held to 100 .. 60000: 0 becomes 100 and 90000 becomes 60000. The upper limit also
// keeps the later casts to int in range.
uint32_t ClampTimeout(uint32_t t) { return std::min<uint32_t>(std::max<uint32_t>(t, 100), 60000); }

// A discovery answer turned into device information (fields only).
void FillGev(TqDeviceInfo &aInfo, const kelo::gev::DiscoveredDevice &d, uint32_t aLocalMask)
{
    auto &f = Access::FieldsOf(aInfo);
    const auto &id = d.identity;
    // Takes bits 28 to 30 and drops the top bit: mode 0x80000001 gives 8 & 7 = 0 and so class 1,
    // while 0x90000000 gives class 2.
    f.mClass = static_cast<TqDeviceClass>(((id.deviceMode >> 28) & 0x7) + 1);
    f.mVendorName = id.manufacturer.c_str();
    f.mModelName = id.model.c_str();
    f.mVersion = id.deviceVersion.c_str();
    f.mManufacturerInfo = id.manufacturerInfo.c_str();
    f.mSerialNumber = id.serial.c_str();
    f.mUserDefinedName = id.userName.c_str();
    std::string mac = TqSystemLib::MacToText(id.mac.data());
    std::string ip = TqSystemLib::Ipv4ToText(id.ip);
    f.mMACAddress = mac.c_str();
    f.mIPAddress = ip.c_str();
    f.mSubnetMask = TqSystemLib::Ipv4ToText(id.subnet).c_str();
    f.mDefaultGateway = TqSystemLib::Ipv4ToText(id.gateway).c_str();
    // Major number in the upper 16 bits, minor in the lower: 1.2 becomes 0x00010002.
    f.mGEVVersion = (static_cast<uint32_t>(id.versionMajor) << 16) | id.versionMinor;
    f.mIPConfigOptions = id.supportedIpConfig;
    f.mIPConfigCurrent = id.currentIpConfig;
    f.mLocalAddress = TqSystemLib::Ipv4ToText(d.localIp).c_str();
    f.mDisplayID = (id.manufacturer + " " + id.model + " (" + ip + ")").c_str();
    f.mConnectionID = ip.c_str();
    // Merge tells devices apart by unique ID. Devices that report no MAC would all share one ID,
    // so they are known by IP instead, and count as new when that changes.
    bool zeroMac = std::all_of(id.mac.begin(), id.mac.end(), [](uint8_t b) { return b == 0; });
    f.mUniqueID = (zeroMac ? "gev:" + ip : "gev:" + mac).c_str();
    f.mConfigurationValid = id.ip != 0 && id.ip != 0xFFFFFFFFu && (id.ip & aLocalMask) == (d.localIp & aLocalMask);
}
}

struct TqSystem::Impl
{
    mutable std::mutex mutex;
    uint32_t timeout = 1500;
    bool subnetBroadcast = false;
    std::vector<TqSystemEventSink *> sinks;
    std::vector<TqInterface *> interfaces;   // owned
    std::vector<TqInterface *> retired;      // removed by a later Find; freed with the system
    // Mutable because DiscoverSessions is const and yet replaces the list.
    mutable std::vector<Session> sessions;

    ~Impl()
    {
        for (auto *i : interfaces)
            delete i;
        for (auto *i : retired)
            delete i;
    }

    // The caller must hold the mutex. Retired interfaces are not searched, so an adapter that
    // vanished and came back gets a new object.
    TqInterface *FindInterface(const std::string &aUnique)
    {
        for (auto *i : interfaces)
            if (i->GetUniqueID().ToUtf8() == aUnique)
                return i;
        return nullptr;
    }

    // Replaces the device list of an interface, keeping the objects of devices already known.
    static void Merge(TqInterface &aIf, std::vector<TqDeviceInfo *> &aFound)
    {
        // The caller holds the mutex and gives up ownership of the objects in aFound. With A and B
        // known and B and C found, the old B takes over the new fields, C is added and A is
        // retired.
        auto &devs = Access::Devices(aIf);
        std::vector<TqDeviceInfo *> next;
        for (TqDeviceInfo *n : aFound)
        {
            auto &nf = Access::FieldsOf(*n);
            // Set before the fields are copied below, so that a kept object also points to this
            // interface.
            nf.mInterface = &aIf;
            TqDeviceInfo *keep = nullptr;
            for (TqDeviceInfo *&o : devs)
                if (o && o->GetType() == n->GetType() && Access::FieldsOf(*o).mUniqueID == nf.mUniqueID)
                {
                    keep = o;
                    // Clearing the slot marks the old object as claimed, so a second answer with
                    // the same ID cannot take it too. Slots still set after the loop are devices
                    // that did not answer this time.
                    o = nullptr;
                    break;
                }
            if (keep)
            {
                // nf refers into n, so the copy must come before the delete.
                Access::FieldsOf(*keep) = nf;
                delete n;
                next.push_back(keep);
            }
            else
                next.push_back(n);
        }
        for (TqDeviceInfo *o : devs)
            if (o)
                Access::Retired(aIf).push_back(o);
        devs = next;
        aFound.clear();
    }
};

TqSystem::TqSystem() : mImpl(new Impl) {}
TqSystem::~TqSystem() { delete mImpl; }

TqResult TqSystem::Find()
{
    uint32_t timeout;
    bool subnet;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        // Copied so that setters and getters do not block during the wait; a change made meanwhile
        // counts from the next search.
        timeout = mImpl->timeout;
        subnet = mImpl->subnetBroadcast;
    }

    // 1. Adapters and discovery on each IPv4 address, all at once.
    std::vector<AdapterDesc> adapters = ListAdapters();
    struct Probe
    {
        size_t adapter;
        uint32_t localIp, mask, target;
        std::vector<kelo::gev::DiscoveredDevice> found;
    };
    // The threads keep references to these elements, so the vector must be complete before the
    // first thread starts and must not grow until all are joined.
    std::vector<Probe> probes;
    for (size_t a = 0; a < adapters.size(); ++a)
        for (size_t k = 0; k < adapters[a].ips.size(); ++k)
        {
            uint32_t ip = adapters[a].ips[k], mask = adapters[a].masks[k];
            probes.push_back({a, ip, mask, 0xFFFFFFFFu, {}});
            if (subnet && mask != 0xFFFFFFFFu)
                probes.push_back({a, ip, mask, ip | ~mask, {}});
        }
    // One thread per probe, so that all wait out the time-out together; a probe whose thread
    // cannot be started runs on this thread.
    std::vector<std::thread> threads;
    for (auto &p : probes)
    {
        auto probe = [&p, timeout] {
            kelo::gev::DiscoveryOptions opt;
            opt.localIp = p.localIp;
            opt.target = p.target;
            opt.timeoutMs = static_cast<int>(timeout);
            opt.allowBroadcastAck = true;
            p.found = kelo::gev::discover(opt);
        };
        try
        {
            threads.push_back(TqThreads::Start("tq-discovery", probe));
        }
        catch (const std::system_error &)
        {
            probe();
        }
    }
    // Each thread writes only its own probe's result, so no lock is needed, but nothing may read
    // the results before this join.
    for (auto &t : threads)
        t.join();

    // 2. Rebuild the interface list.
    std::vector<TqSystemLib::SimDevice *> sims = TqSystemLib::SimRegistry::Get().Current();
    // Holds the known devices as well as the new ones, so the sinks are asked about each device at
    // every search.
    std::vector<std::pair<TqInterface *, TqDeviceInfo *>> fresh;   // for the sinks
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        std::vector<TqInterface *> next;
        for (size_t a = 0; a < adapters.size(); ++a)
        {
            const AdapterDesc &d = adapters[a];
            std::string unique = "net:" + d.name;
            TqInterface *i = mImpl->FindInterface(unique);
            // The cast of a null pointer is null, so an unknown name leads to a new adapter. A
            // known object is updated in place, and the application's pointer to it shows the new
            // state.
            TqNetworkAdapter *na = dynamic_cast<TqNetworkAdapter *>(i);
            if (!na)
                na = new TqNetworkAdapter();
            std::vector<std::string> ips, masks;
            for (size_t k = 0; k < d.ips.size(); ++k)
            {
                ips.push_back(TqSystemLib::Ipv4ToText(d.ips[k]));
                masks.push_back(TqSystemLib::Ipv4ToText(d.masks[k]));
            }
            // ips[0] exists because ListAdapters drops adapters without an IPv4 address.
            Access::SetIdentity(*na, d.name, d.name + " (" + ips[0] + ")", unique, "1:" + d.name, "");
            Access::SetAdapter(*na, d.mac, d.loopback ? "Loopback interface " + d.name : "Network interface " + d.name,
                               ips, masks, TqSystemLib::Ipv4ToText(d.gateway), false);
            std::vector<TqDeviceInfo *> found;
            std::vector<std::string> seen;
            for (auto &p : probes)
            {
                if (p.adapter != a)
                    continue;
                for (auto &dd : p.found)
                {
                    // One device can answer several probes of the same adapter; only its first
                    // answer with this key is kept. The list of keys starts afresh for each
                    // adapter, so a device heard through two adapters appears under both.
                    std::string key = TqSystemLib::MacToText(dd.identity.mac.data()) + "@" +
                                      TqSystemLib::Ipv4ToText(dd.identity.ip) + ":" + std::to_string(dd.from.ip);
                    if (std::find(seen.begin(), seen.end(), key) != seen.end())
                        continue;
                    seen.push_back(key);
                    auto *info = new TqDeviceInfoGEV();
                    FillGev(*info, dd, p.mask);
                    found.push_back(info);
                }
            }
            Impl::Merge(*na, found);
            next.push_back(na);
        }

        // Simulated interfaces.
        std::vector<TqDeviceInfo *> usb, dravon;
        for (auto *s : sims)
        {
            // Lock order is the system mutex, then the device's. Code holding a device's mutex
            // must not call into TqSystem, or two threads could wait for each other.
            std::lock_guard<std::mutex> dl(s->mutex);
            TqDeviceInfo *c = s->prototype->Copy();
            (s->kind == TqSystemLib::SimKind::Dravon ? dravon : usb).push_back(c);
        }
        if (!usb.empty())
        {
            TqInterface *i = mImpl->FindInterface("sim:usb0");
            auto *hc = dynamic_cast<TqUSBHostController *>(i);
            if (!hc)
                hc = new TqUSBHostController();
            Access::SetIdentity(*hc, "Kelo simulated USB host controller", "Kelo simulated USB host controller",
                                "sim:usb0", "2:sim:usb0", "");
            Access::SetController(*hc, 0x1B73, 0x1100, 0x0001, 0x10, TqUSBSpeedSuper);
            Impl::Merge(*hc, usb);
            next.push_back(hc);
        }
        if (!dravon.empty())
        {
            TqInterface *i = mImpl->FindInterface("sim:net0");
            auto *na = dynamic_cast<TqNetworkAdapter *>(i);
            if (!na)
                na = new TqNetworkAdapter();
            Access::SetIdentity(*na, "Kelo simulated network adapter", "Kelo simulated network adapter (192.168.100.1)",
                                "sim:net0", "3:sim:net0", "6.4.0.100");
            Access::SetAdapter(*na, "00:11:22:33:55:00", "Kelo simulated network adapter", {"192.168.100.1"},
                               {"255.255.255.0"}, "0.0.0.0", true);
            Impl::Merge(*na, dravon);
            next.push_back(na);
        }

        // Reused objects are in both lists and must not be retired, or ~Impl would delete them
        // twice.
        for (auto *old : mImpl->interfaces)
            if (std::find(next.begin(), next.end(), old) == next.end())
                mImpl->retired.push_back(old);
        mImpl->interfaces = next;
        for (auto *i : next)
            for (auto *d : Access::Devices(*i))
                fresh.emplace_back(i, d);
    }

    // 3. Sinks, called without the lock; a device a sink ignores is taken out again.
    std::vector<TqSystemEventSink *> sinks;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        // The copy lets a sink call back into this object without a deadlock, as std::mutex is not
        // recursive. A sink unregistered meanwhile may still be called, so it must live until the
        // search ends.
        sinks = mImpl->sinks;
    }
    if (!sinks.empty())
    {
        std::vector<std::pair<TqInterface *, TqDeviceInfo *>> ignored;
        for (auto &fd : fresh)
        {
            // One flag passes through the sinks in order of registration, so a later sink sees an
            // earlier one's choice and can reverse it.
            bool ignore = false;
            for (auto *s : sinks)
            {
                try
                {
                    // An exception is swallowed so that the remaining sinks are still asked; the
                    // flag keeps the value it had at the throw.
                    s->OnDeviceFound(fd.first, fd.second, ignore);
                }
                catch (...)
                {
                }
            }
            if (ignore)
                ignored.push_back(fd);
        }
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        for (auto &fd : ignored)
        {
            auto &devs = Access::Devices(*fd.first);
            // Looked up again because another search may have changed the list while the lock was
            // free.
            auto it = std::find(devs.begin(), devs.end(), fd.second);
            if (it != devs.end())
            {
                devs.erase(it);
                Access::Retired(*fd.first).push_back(fd.second);
            }
        }
    }
    return TqResult(TQ_OK);
}

// Runs a whole search first, so it blocks for the detection time-out and calls the sinks; a device
// they ignore is not found. A null aDeviceInfo makes it a mere test for presence.
TqResult TqSystem::FindDevice(const TqString &aDeviceToFind, const TqDeviceInfo **aDeviceInfo)
{
    std::string want = TqSystemLib::ToLower(aDeviceToFind.ToUtf8());
    if (want.empty())
        return TqResult(TQ_INVALID_PARAMETER);
    TqResult r = Find();
    if (!r.IsOK())
        return r;
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    for (auto *i : mImpl->interfaces)
        for (auto *d : Access::Devices(*i))
        {
            const auto &f = Access::FieldsOf(*d);
            // The whole text must match, without regard to case, and the first hit in interface
            // order wins.
            for (const TqString *s : {&f.mMACAddress, &f.mIPAddress, &f.mUserDefinedName, &f.mSerialNumber,
                                      &f.mDeviceGUID, &f.mConnectionID})
                if (!s->ToUtf8().empty() && TqSystemLib::ToLower(s->ToUtf8()) == want)
                {
                    if (aDeviceInfo)
                        *aDeviceInfo = d;
                    return TqResult(TQ_OK);
                }
        }
    return TqResult(TQ_NOT_FOUND);
}

void TqSystem::SetDetectionTimeout(uint32_t aTimeout)
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->timeout = ClampTimeout(aTimeout);
}

uint32_t TqSystem::GetDetectionTimeout() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->timeout;
}

void TqSystem::SetSubnetBroadcastEnabled(bool aEnabled)
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->subnetBroadcast = aEnabled;
}

bool TqSystem::GetSubnetBroadcastEnabled() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->subnetBroadcast;
}

uint32_t TqSystem::GetGEVSupportedVersion() const { return 0x00020002; }
uint32_t TqSystem::GetU3VSupportedVersion() const { return 0x00010000; }

TqResult TqSystem::RegisterEventSink(TqSystemEventSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // A sink listed twice would be called twice for each device, so the second registration is
    // refused.
    if (std::find(mImpl->sinks.begin(), mImpl->sinks.end(), aSink) != mImpl->sinks.end())
        return TqResult(TQ_GENERIC_ERROR);
    mImpl->sinks.push_back(aSink);
    return TqResult(TQ_OK);
}

TqResult TqSystem::UnregisterEventSink(TqSystemEventSink *aSink)
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    auto it = std::find(mImpl->sinks.begin(), mImpl->sinks.end(), aSink);
    if (!aSink || it == mImpl->sinks.end())
        return TqResult(TQ_NOT_FOUND);
    mImpl->sinks.erase(it);
    return TqResult(TQ_OK);
}

uint32_t TqSystem::GetInterfaceCount() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return static_cast<uint32_t>(mImpl->interfaces.size());
}

TqInterface *TqSystem::GetInterface(uint32_t aIndex) const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Another thread's search can shorten the list after GetInterfaceCount, so callers must expect
    // null.
    return aIndex < mImpl->interfaces.size() ? mImpl->interfaces[aIndex] : nullptr;
}

uint32_t TqSystem::GetDeviceCount() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    size_t n = 0;
    for (auto *i : mImpl->interfaces)
        n += Access::Devices(*i).size();
    return static_cast<uint32_t>(n);
}

const TqDeviceInfo *TqSystem::GetDeviceInfo(uint32_t aIndex) const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // The index runs on across interfaces: with 2 devices on the first and 3 on the second, index
    // 3 becomes 1 on the second.
    size_t k = aIndex;
    for (auto *i : mImpl->interfaces)
    {
        auto &devs = Access::Devices(*i);
        if (k < devs.size())
            return devs[k];
        k -= devs.size();
    }
    return nullptr;
}

// ---- Stream sessions (SAP announcements of SDP descriptions) ----

namespace
{
// Parses one SAP packet; false when it is not a usable IPv4 announcement.
bool ParseSap(const uint8_t *p, size_t n, Session &out)
{
    if (n < 8)
        return false;
    uint8_t flags = p[0];
    if ((flags >> 5) != 1 || (flags & 0x10) || (flags & 0x04) || (flags & 0x02))
        return false;   // version 1, IPv4 origin, announcement, not encrypted/compressed
    // p[1] counts 32-bit words, so a value of 2 puts the payload at byte 16. When nothing follows,
    // the empty body is refused below for lack of a payload type.
    size_t at = 8 + static_cast<size_t>(p[1]) * 4;   // header + authentication data
    if (at > n)
        return false;
    std::string body(reinterpret_cast<const char *>(p + at), n - at);
    // The payload type is optional: the body starts either with the description or with a text
    // such as application/sdp and a zero byte.
    if (body.compare(0, 2, "v=") != 0)
    {
        auto nul = body.find('\0');
        if (nul == std::string::npos)
            return false;
        body = body.substr(nul + 1);   // skip the payload type
    }
    out.sdp = body;
    std::istringstream in(body);
    std::string line;
    bool any = false;
    // Later lines overwrite earlier ones of the same kind, so a c= line of a media section wins
    // over the session's, and the last readable port stays.
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 2, "s=") == 0)
            out.name = line.substr(2), any = true;
        else if (line.compare(0, 9, "c=IN IP4 ") == 0)
        {
            std::string a = line.substr(9);
            auto slash = a.find('/');
            out.address = a.substr(0, slash);
        }
        else if (line.compare(0, 2, "m=") == 0)
        {
            std::istringstream ms(line.substr(2));
            std::string media;
            unsigned port = 0;
            // "video 5004 RTP/AVP 96" gives 5004. A port that is unreadable or above 65535 leaves
            // the value as it was, 0 at first.
            if (ms >> media >> port && port <= 0xFFFF)
                out.port = static_cast<uint16_t>(port);
        }
    }
    // A name line, even an empty one, and an address are required. On false, out may be partly
    // filled.
    return any && !out.address.empty();
}
}

uint32_t TqSystem::DiscoverSessions() const
{
    uint32_t timeout;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        timeout = mImpl->timeout;
    }
    std::vector<Session> found;
    kelo::gev::UdpSocket sock;
    std::vector<AdapterDesc> adapters = ListAdapters();
    // Our address on the sender's subnet (the first address when none matches).
    auto localFor = [&](uint32_t aFrom) {
        for (const auto &a : adapters)
            for (size_t k = 0; k < a.ips.size(); ++k)
                if ((a.ips[k] & a.masks[k]) == (aFrom & a.masks[k]))
                    return a.ips[k];
        return adapters.empty() ? 0u : adapters[0].ips[0];
    };
    // 9875 is the SAP port. If the socket cannot be opened, the stored list becomes empty and the
    // result is 0.
    if (sock.open(0, 9875, true, false))
    {
        for (const auto &a : adapters)
            for (uint32_t ip : a.ips)
            {
                // Membership is asked for on each address, so announcements are heard on all
                // adapters and not just the one the routing table prefers.
                ip_mreq m{};
                m.imr_multiaddr.s_addr = htonl(0xE0027FFEu);   // 224.2.127.254
                m.imr_interface.s_addr = htonl(ip);
                setsockopt(sock.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
            }
        uint64_t end = kelo::gev::monotonicMs() + timeout;
        uint8_t buf[2048];
        // The time left is worked out anew each round, so steady traffic cannot prolong the
        // search, and the difference passed on stays positive.
        for (uint64_t now = kelo::gev::monotonicMs(); now < end; now = kelo::gev::monotonicMs())
        {
            kelo::gev::Endpoint from;
            long n = sock.receiveFrom(buf, sizeof buf, from, static_cast<int>(end - now));
            if (n <= 0)
                continue;
            Session s;
            if (!ParseSap(buf, static_cast<size_t>(n), s))
                continue;
            s.local = kelo::gev::formatIPv4(localFor(from.ip));
            // A repeated announcement replaces the one heard before (its description may have
            // changed meanwhile).
            bool dup = false;
            // Name, address and port together identify a session. Replacing it in place keeps its
            // position in the list.
            for (auto &f : found)
                if (f.name == s.name && f.address == s.address && f.port == s.port)
                {
                    f = s;
                    dup = true;
                }
            if (!dup)
                found.push_back(s);
        }
    }
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Indices given to GetSessionInfo refer to this list and hold until the next call.
    mImpl->sessions = found;
    return static_cast<uint32_t>(found.size());
}

TqResult TqSystem::GetSessionInfo(uint32_t aIndex, TqSessionInfo &aInfo) const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (aIndex >= mImpl->sessions.size())
        return TqResult(TQ_INVALID_PARAMETER);
    const Session &s = mImpl->sessions[aIndex];
    aInfo.mName = s.name.c_str();
    aInfo.mAddress = s.address.c_str();
    aInfo.mPort = s.port;
    aInfo.mLocalAddress = s.local.c_str();
    return TqResult(TQ_OK);
}

TqResult TqSystem::GetSessionInfoSDP(uint32_t aIndex, TqSessionInfoSDP &aSession) const
{
    // Copied so that the parsing runs without the lock.
    std::string sdp, local;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        if (aIndex >= mImpl->sessions.size())
            return TqResult(TQ_INVALID_PARAMETER);
        sdp = mImpl->sessions[aIndex].sdp;
        local = mImpl->sessions[aIndex].local;
    }
    aSession.SetLocalAddress(TqString(local.c_str()));
    return aSession.Parse(TqString(sdp.c_str()));
}
