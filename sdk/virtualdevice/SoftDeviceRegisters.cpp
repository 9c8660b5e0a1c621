// The software device's registers: the register factory of the creation callbacks, control-channel
// access to the registers, the views of the bootstrap registers and the device-wide registers.
#include "SoftDeviceImpl.h"

#include "gev/Constants.h"

#include <algorithm>

using namespace kelo;
using namespace kelo::vd;

// ---- register factory -----------------------------------------------------------------------

TqResult RegisterFactory::AddRegister(const TqString &aName, uint32_t aAddress, uint32_t aLength,
                                      TqGenAccessMode aMode, ITqRegisterEventSink *aSink, void *aContext)
{
    // Longer blocks go through AddByteArray. The two entry points differ in this length check and
    // in the array flag they pass to Add.
    if (aLength != 4 && aLength != 8)
        return TqResult(TQ_INVALID_PARAMETER, TqString("a register is 4 or 8 bytes long"));
    return Add(aName, aAddress, aLength, aMode, aSink, aContext, false);
}

// Accepts 4 bytes up to 1 MiB (1 << 20) in whole words, because ExposeToServer serves a register
// word by word: with a length of 6 its loop would serve bytes 0 to 3 and leave the last two
// unreachable.
TqResult RegisterFactory::AddByteArray(const TqString &aName, uint32_t aAddress, uint32_t aLength,
                                       TqGenAccessMode aMode, ITqRegisterEventSink *aSink, void *aContext)
{
    if (aLength == 0 || aLength % 4 != 0 || aLength > (1u << 20))
        return TqResult(TQ_INVALID_PARAMETER, TqString("a byte array is a multiple of 4 bytes long"));
    return Add(aName, aAddress, aLength, aMode, aSink, aContext, true);
}

// Checks the request from the cheapest test to the map lookup, then builds the register and gives
// it to the map. Nothing is stored until the map accepts it, so a refused call leaves no trace in
// mMade.
TqResult RegisterFactory::Add(const TqString &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
                              ITqRegisterEventSink *aSink, void *aContext, bool aArray)
{
    if (mClosed)
        return TqResult(TQ_STATE_ERROR, TqString("the register factory is only usable during its callback"));
    std::string name = aName.ToUtf8();
    if (name.empty())
        return TqResult(TQ_INVALID_PARAMETER, TqString("a register needs a name"));
    // The control channel addresses registers in 4-byte words, and ExposeToServer steps from this
    // address by 4.
    if (aAddress % 4 != 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("a register address is a multiple of 4"));
    if (aMode != TqGenAccessModeReadOnly && aMode != TqGenAccessModeReadWrite &&
        aMode != TqGenAccessModeWriteOnly)
        return TqResult(TQ_INVALID_PARAMETER, TqString("invalid access mode"));
    // Bootstrap space belongs to the GigE Vision standard.
    if (aAddress < kDeviceBase)
        return TqResult(TQ_INVALID_PARAMETER, TqString("custom registers start at 0xA000"));
    // The sum is taken in 64 bits because it would wrap in 32. A 4-byte register at 0xFFFFFFFC
    // ends exactly at 0x100000000 and passes; an 8-byte one there is refused, where a 32-bit sum
    // would have given 4.
    if (uint64_t(aAddress) + aLength > 0x100000000ull)
        return TqResult(TQ_INVALID_PARAMETER, TqString("the register exceeds the address space"));
    // Names must be unique because the user sets keep their values by register name, not by
    // address.
    if (mMap.FindByName(name) != nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("a register of this name exists"));
    auto r = std::make_unique<Register>(name, aAddress, aLength, aMode, aArray, aContext);
    // The map takes ownership below, so the plain pointer is taken first. It stays valid until the
    // map is cleared at teardown or at the next start.
    Register *raw = r.get();
    // The sink is attached before the register enters the map, so nobody can find the register
    // there without it.
    if (aSink != nullptr)
        raw->AddEventSink(aSink);
    TqResult result = mMap.Add(std::move(r));
    if (!result.IsOK())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the register overlaps another one"));
    // Start goes through this list after the callbacks to pick the registers that user sets save
    // and load.
    mMade.push_back(raw);
    return TqResult(TQ_OK);
}

// -- registers --

void TqSoftDeviceGEV::Impl::ExposeToServer(Register *r)
{
    // A mode that is neither read-only nor write-only is served as read-write.
    gev::Access access = r->Mode() == TqGenAccessModeReadOnly ? gev::kReadable
                       : r->Mode() == TqGenAccessModeWriteOnly ? gev::kWritable : gev::kReadWrite;
    // Uses mServer without its lock. The caller is Start, which has already created the server and
    // cannot overlap with a teardown.
    gev::RegisterMap &m = mServer->registers();
    // One server entry is made per 4-byte word. The 32-byte firmware string at 0x3FFF0100 becomes
    // eight entries, from 0x3FFF0100 to 0x3FFF011C, each remembering its own offset.
    for (uint32_t off = 0; off + 4 <= r->GetLength(); off += 4)
    {
        uint32_t addr = r->GetAddress() + off;
        // The handlers keep a plain pointer to the register. Teardown therefore has to stop the
        // server before it clears the register map.
        m.addRegister(
            addr, 0, access,
            [this, r, off](uint32_t, uint32_t &value, const gev::RequestContext &) -> uint16_t {
                // Marks the thread for as long as the access lasts, so that a sink which calls
                // Stop from here gets an error instead of waiting for its own thread.
                DeviceThreadMark mark;
                // The application's map lock holds the control channel off, for a while; it is
                // not kept across the access, which may call sinks.
                if (!mMap.Lock(kControlLockWaitMs).IsOK())
                    return gev::kBusy;
                mMap.Release();
                uint32_t v = 0;
                TqResult res = r->ReadInt(v, off);
                if (!res.IsOK())
                    return gev::kAccessDenied;
                // The caller's value is set on success alone; a failed read leaves it untouched.
                value = v;
                return gev::kSuccess;
            },
            [this, r, off](uint32_t, uint32_t value, const gev::RequestContext &) -> uint16_t {
                DeviceThreadMark mark;
                // As for a read, the lock is taken just to see that the application does not hold
                // it. If it is still held after 500 ms the controller gets kBusy and nothing is
                // written.
                if (!mMap.Lock(kControlLockWaitMs).IsOK())
                    return gev::kBusy;
                mMap.Release();
                TqResult res = r->Write(value, off);
                if (res.IsOK())
                    return gev::kSuccess;
                // An invalid value is told apart from a refusal: TQ_INVALID_PARAMETER becomes
                // kInvalidParameter, while any other failure, such as TQ_STATE_ERROR, becomes
                // kAccessDenied.
                return res.GetCode() == TQ_INVALID_PARAMETER ? gev::kInvalidParameter : gev::kAccessDenied;
            });
    }
}

// Python-side views of the bootstrap registers the application may look at or play the
// controller with; their bytes live in the server's map.
namespace {
// Keeps a register in the application's map in step with the server's copy: a read first fetches
// the server's bytes, and a write is first carried out on the server, whose refusal makes the
// write fail.
class BootstrapSink : public ITqRegisterEventSink
{
public:
    BootstrapSink(TqSoftDeviceGEV::Impl *aDevice) : mDevice(aDevice) {}
    TqResult PreRead(ITqRegister *r) override;
    TqResult PreWrite(ITqRegister *r) override;
    TqSoftDeviceGEV::Impl *mDevice;
};
}  // namespace

TqResult BootstrapSink::PreRead(ITqRegister *r)
{
    // The cast holds because this sink is attached to nothing but the Register objects made in
    // BuildBootstrapProxies.
    auto *reg = static_cast<Register *>(r);
    std::vector<uint8_t> bytes(reg->GetLength());
    // WithServer keeps the server alive during the copy. It returns false, without calling the
    // lambda, when there is no server or the server is closing, and the read then fails with
    // TQ_STATE_ERROR.
    bool ok = mDevice->WithServer([&](gev::GvcpServer &s) {
        s.registers().getBytes(reg->GetAddress(), bytes.data(), bytes.size());
    });
    if (!ok)
        return TqResult(TQ_STATE_ERROR);
    reg->Poke(bytes.data(), uint32_t(bytes.size()));
    return TqResult(TQ_OK);
}

TqResult BootstrapSink::PreWrite(ITqRegister *r)
{
    auto *reg = static_cast<Register *>(r);
    // By the time this runs the register already holds the new bytes, so the snapshot is the value
    // being written, not the old one.
    std::vector<uint8_t> bytes = reg->Snapshot();
    uint16_t status = gev::kSuccess;
    bool ok = mDevice->WithServer([&](gev::GvcpServer &s) {
        gev::RequestContext ctx;
        // The request comes from this process and not from a controller on the network, and the
        // context says so.
        ctx.local = true;
        if (bytes.size() == 4)
        {
            // Register bytes are big-endian, with the first byte the most significant: 00 00 0B B8
            // gives 0x00000BB8, which is 3000. Longer registers, such as the 16-byte DeviceUserID,
            // go as plain bytes through writeMemory.
            uint32_t v = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
            status = s.registers().writeRegister(reg->GetAddress(), v, ctx);
        }
        else
            status = s.registers().writeMemory(reg->GetAddress(), bytes.data(), bytes.size(), ctx);
    });
    if (!ok)
        return TqResult(TQ_STATE_ERROR);
    // The application sees one general error for whatever status the server refused with.
    return status == gev::kSuccess ? TqResult(TQ_OK) : TqResult(TQ_GENERIC_ERROR);
}

// Needs mServer and mStreams to be set up, since the number of streams decides how many channel
// views are made. Start does not expose these registers to the server again, because they lie
// below kDeviceBase and the server already has them.
void TqSoftDeviceGEV::Impl::BuildBootstrapProxies()
{
    auto sink = std::make_unique<BootstrapSink>(this);
    // Moving the unique_ptr into the holder does not move the object, so this pointer stays good
    // for the registers made below.
    BootstrapSink *s = sink.get();
    // Kept with the device's own sinks so that it lives as long as the registers.
    struct Holder : FnSink
    {
        std::unique_ptr<BootstrapSink> inner;
    };
    // The holder sets none of the FnSink functions. It is there to let mOwnSinks, a list of
    // FnSink, own a sink of another class.
    auto holder = std::make_unique<Holder>();
    holder->inner = std::move(sink);
    mOwnSinks.push_back(std::move(holder));

    struct B { const char *name; uint32_t address; uint32_t length; TqGenAccessMode mode; };
    std::vector<B> list = {
        {"GevVersion", gev::reg::kVersion, 4, TqGenAccessModeReadOnly},
        {"GevDeviceMode", gev::reg::kDeviceMode, 4, TqGenAccessModeReadOnly},
        {"GevMACAddressHigh", gev::reg::kMacHigh, 4, TqGenAccessModeReadOnly},
        {"GevMACAddressLow", gev::reg::kMacLow, 4, TqGenAccessModeReadOnly},
        {"GevCurrentIPAddress", gev::reg::kCurrentIp, 4, TqGenAccessModeReadOnly},
        {"GevCurrentSubnetMask", gev::reg::kCurrentSubnet, 4, TqGenAccessModeReadOnly},
        {"GevCurrentDefaultGateway", gev::reg::kCurrentGateway, 4, TqGenAccessModeReadOnly},
        {"DeviceVendorName", gev::reg::kManufacturerName, 32, TqGenAccessModeReadOnly},
        {"DeviceModelName", gev::reg::kModelName, 32, TqGenAccessModeReadOnly},
        {"DeviceVersion", gev::reg::kDeviceVersion, 32, TqGenAccessModeReadOnly},
        {"DeviceManufacturerInfo", gev::reg::kManufacturerInfo, 48, TqGenAccessModeReadOnly},
        {"DeviceSerialNumber", gev::reg::kSerialNumber, 16, TqGenAccessModeReadOnly},
        {"DeviceUserID", gev::reg::kUserName, 16, TqGenAccessModeReadWrite},
        {"GevFirstURL", gev::reg::kFirstUrl, 512, TqGenAccessModeReadOnly},
        {"GevNumberOfStreamChannels", gev::reg::kNumStreamChannels, 4, TqGenAccessModeReadOnly},
        {"GevGVCPCapability", gev::reg::kGvcpCapability, 4, TqGenAccessModeReadOnly},
        {"GevHeartbeatTimeout", gev::reg::kHeartbeatTimeout, 4, TqGenAccessModeReadWrite},
        {"GevCCP", gev::reg::kCcp, 4, TqGenAccessModeReadWrite},
        {"GevMCPHostPort", gev::reg::kMcp, 4, TqGenAccessModeReadWrite},
        {"GevMCDA", gev::reg::kMcda, 4, TqGenAccessModeReadWrite},
        {"GevMCTT", gev::reg::kMctt, 4, TqGenAccessModeReadWrite},
        {"GevMCRC", gev::reg::kMcrc, 4, TqGenAccessModeReadWrite},
    };
    // Channel 0 gets its views even when there is no source, which matches the minimum of one
    // stream channel in the server's configuration. The name table has four rows, so mStreams must
    // not grow beyond kMaxStreams.
    for (size_t i = 0; i < std::max<size_t>(1, mStreams.size()); ++i)
    {
        static const char *names[][4] = {{"GevSCPHostPort0", "GevSCPSPacketSize0", "GevSCPD0", "GevSCDA0"},
                                         {"GevSCPHostPort1", "GevSCPSPacketSize1", "GevSCPD1", "GevSCDA1"},
                                         {"GevSCPHostPort2", "GevSCPSPacketSize2", "GevSCPD2", "GevSCDA2"},
                                         {"GevSCPHostPort3", "GevSCPSPacketSize3", "GevSCPD3", "GevSCDA3"}};
        unsigned ch = unsigned(i);
        list.push_back({names[i][0], gev::reg::scp(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][1], gev::reg::scps(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][2], gev::reg::scpd(ch), 4, TqGenAccessModeReadWrite});
        list.push_back({names[i][3], gev::reg::scda(ch), 4, TqGenAccessModeReadWrite});
    }
    for (const B &b : list)
    {
        // Views longer than 8 bytes are made as byte arrays, the same rule that AddOwn applies.
        auto r = std::make_unique<Register>(b.name, b.address, b.length, b.mode, b.length > 8, nullptr);
        r->AddEventSink(s);
        mMap.Add(std::move(r));
    }
}

// Creates the device-wide registers in mMap and, alongside, appends the feature descriptions from
// which Start generates the XML. The address, length and mode are given once to the register and
// once to the feature, so a change to one has to be made to the other.
void TqSoftDeviceGEV::Impl::BuildDeviceRegisters(std::vector<FeatureDef> &aFeatures,
                                                 const std::vector<SourceFacts> &aFacts)
{
    // Identity, from the bootstrap strings.
    struct S { const char *name; uint32_t address; uint32_t length; TqGenAccessMode mode; const char *tip; };
    // Apart from DeviceFirmwareVersion, these features point at registers that
    // BuildBootstrapProxies has already made, so just the descriptions are added here.
    const S strings[] = {
        {"DeviceVendorName", gev::reg::kManufacturerName, 32, TqGenAccessModeReadOnly, "Name of the manufacturer."},
        {"DeviceModelName", gev::reg::kModelName, 32, TqGenAccessModeReadOnly, "Model of the device."},
        {"DeviceVersion", gev::reg::kDeviceVersion, 32, TqGenAccessModeReadOnly, "Version of the device."},
        {"DeviceManufacturerInfo", gev::reg::kManufacturerInfo, 48, TqGenAccessModeReadOnly, "Manufacturer information."},
        {"DeviceSerialNumber", gev::reg::kSerialNumber, 16, TqGenAccessModeReadOnly, "Serial number of the device."},
        {"DeviceUserID", gev::reg::kUserName, 16, TqGenAccessModeReadWrite, "User-programmable device identifier."},
        {"DeviceFirmwareVersion", kFirmwareAddress, 32, TqGenAccessModeReadOnly, "Firmware version of the device."},
    };
    for (const S &s : strings)
    {
        FeatureDef f = Feature(FeatureKind::String, s.name, "DeviceControl");
        OnRegister(f, s.address, s.length, s.mode);
        f.toolTip = s.tip;
        aFeatures.push_back(f);
    }
    // The firmware version is a device register outside the bootstrap block.
    {
        FnSink *sink = NewSink();
        // Rewrites the string from mInfo before a read, so the reader gets the present firmware
        // text and not the one from when the register was built.
        sink->preRead = [this](ITqRegister *r) {
            static_cast<Register *>(r)->Write(TqString(mInfo.Firmware().c_str()));
            return TqResult(TQ_OK);
        };
        Register *r = AddOwn("DeviceFirmwareVersion", kFirmwareAddress, 32, TqGenAccessModeReadOnly, sink);
        // Gives the register its text before anybody has read it. AddOwn returns null when the map
        // refuses the register.
        if (r)
            r->Write(TqString(mInfo.Firmware().c_str()));
    }

    // Device reset: notifies the sinks; the registers stay as they are.
    {
        FnSink *sink = NewSink();
        // Acts on a non-zero value; writing 0 does nothing. It runs after the write, so PeekInt
        // sees the new value.
        sink->postWrite = [this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
                ForEachSink([&](ITqSoftDeviceGEVEventSink *s) { s->OnDeviceResetFull(mSelf); });
        };
        AddOwn("DeviceReset", kDeviceBase + 0x00, 4, TqGenAccessModeWriteOnly, sink);
        FeatureDef f = Feature(FeatureKind::Command, "DeviceReset", "DeviceControl");
        OnRegister(f, kDeviceBase + 0x00, 4, TqGenAccessModeWriteOnly);
        f.toolTip = "Resets the device.";
        f.visibility = TqGenVisibilityGuru;
        aFeatures.push_back(f);
    }
    // Locks the transport-layer parameters while streaming.
    {
        FnSink *sink = NewSink();
        // mTLLocked holds the real state and the register merely mirrors it. When losing the
        // controller clears the flag, the next read shows 0 although nobody wrote to the register.
        sink->preRead = [this](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(mTLLocked ? 1 : 0);
            return TqResult(TQ_OK);
        };
        // Any non-zero value locks, so 2 reads back as 1. The same flag is tested by the sink that
        // Start attaches to features marked tlLocked.
        sink->postWrite = [this](ITqRegister *r) { mTLLocked = static_cast<Register *>(r)->PeekInt() != 0; };
        AddOwn("TLParamsLocked", kDeviceBase + 0x04, 4, TqGenAccessModeReadWrite, sink);
        FeatureDef f = Feature(FeatureKind::Integer, "TLParamsLocked", "TransportLayerControl");
        OnRegister(f, kDeviceBase + 0x04, 4, TqGenAccessModeReadWrite);
        f.hasMin = f.hasMax = true;
        f.intMin = 0;
        f.intMax = 1;
        f.visibility = TqGenVisibilityInvisible;
        aFeatures.push_back(f);
    }
    // User sets.
    if (mUserSetCount > 0)
    {
        // Made ahead of the load and save sinks, because they capture this pointer to learn which
        // set is meant.
        Register *selector = AddOwn("UserSetSelector", kDeviceBase + 0x10, 4, TqGenAccessModeReadWrite);
        FnSink *selSink = NewSink();
        uint32_t count = mUserSetCount;
        // The bound is inclusive because set 0 is the default set: with a count of 2 the values 0,
        // 1 and 2 pass and 3 is refused. The count is copied, so it stays the same for the life of
        // the register.
        selSink->preWrite = [count](ITqRegister *r) {
            return static_cast<Register *>(r)->PeekInt() <= count ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER);
        };
        if (selector)
            selector->AddEventSink(selSink);
        FnSink *load = NewSink();
        // The value written to the command does not matter; the set is the one the selector names
        // at that moment.
        load->postWrite = [this, selector](ITqRegister *) { UserSetCommand(false, selector->PeekInt()); };
        FnSink *save = NewSink();
        save->preWrite = [selector](ITqRegister *) {
            // The default set is the factory's: it cannot be overwritten.
            return selector->PeekInt() == 0 ? TqResult(TQ_INVALID_PARAMETER) : TqResult(TQ_OK);
        };
        save->postWrite = [this, selector](ITqRegister *) { UserSetCommand(true, selector->PeekInt()); };
        AddOwn("UserSetLoad", kDeviceBase + 0x14, 4, TqGenAccessModeWriteOnly, load);
        AddOwn("UserSetSave", kDeviceBase + 0x18, 4, TqGenAccessModeWriteOnly, save);
        FnSink *defSink = NewSink();
        // The default set's number has the same valid range as the selector, so the check is
        // shared.
        defSink->preWrite = selSink->preWrite;
        AddOwn("UserSetDefault", kDeviceBase + 0x1C, 4, TqGenAccessModeReadWrite, defSink);

        FeatureDef sel = Feature(FeatureKind::Enumeration, "UserSetSelector", "UserSetControl");
        OnRegister(sel, kDeviceBase + 0x10, 4, TqGenAccessModeReadWrite);
        EnumEntryDef e;
        e.name = "Default";
        e.value = 0;
        e.nameSpace = TqGenNameSpaceStandard;
        sel.entries.push_back(e);
        // A count of 2 gives Default = 0, UserSet1 = 1 and UserSet2 = 2, the same values that the
        // selector's write check lets through.
        for (uint32_t i = 1; i <= mUserSetCount; ++i)
        {
            e.name = "UserSet" + std::to_string(i);
            e.value = i;
            sel.entries.push_back(e);
        }
        sel.selected = {"UserSetLoad", "UserSetSave"};
        aFeatures.push_back(sel);
        FeatureDef l = Feature(FeatureKind::Command, "UserSetLoad", "UserSetControl");
        OnRegister(l, kDeviceBase + 0x14, 4, TqGenAccessModeWriteOnly);
        aFeatures.push_back(l);
        FeatureDef s = Feature(FeatureKind::Command, "UserSetSave", "UserSetControl");
        OnRegister(s, kDeviceBase + 0x18, 4, TqGenAccessModeWriteOnly);
        aFeatures.push_back(s);
        // Copied from the selector to get the same entries. The copy selects no other feature, so
        // its list is emptied, and it is moved to its own register at offset 0x1C.
        FeatureDef d = sel;
        d.name = "UserSetDefault";
        d.selected.clear();
        OnRegister(d, kDeviceBase + 0x1C, 4, TqGenAccessModeReadWrite);
        aFeatures.push_back(d);
        // Grows but never shrinks, so sets saved in an earlier run are kept when the device starts
        // again with a smaller count.
        mUserSets.resize(std::max<size_t>(mUserSets.size(), mUserSetCount));
    }
    // Several streams share their features through SourceSelector.
    bool selector = aFacts.size() > 1;
    if (selector)
    {
        FnSink *sink = NewSink();
        size_t n = aFacts.size();
        // Sources count from zero, so the bound is exclusive here: with two sources 0 and 1 pass
        // and 2 is refused.
        sink->preWrite = [n](ITqRegister *r) {
            return static_cast<Register *>(r)->PeekInt() < n ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER);
        };
        AddOwn("SourceSelector", kDeviceBase + 0x20, 4, TqGenAccessModeReadWrite, sink);
        FeatureDef f = Feature(FeatureKind::Enumeration, "SourceSelector", "ImageFormatControl");
        OnRegister(f, kDeviceBase + 0x20, 4, TqGenAccessModeReadWrite);
        for (size_t i = 0; i < n; ++i)
        {
            EnumEntryDef e;
            e.name = "Source" + std::to_string(i);
            e.value = uint32_t(i);
            e.nameSpace = TqGenNameSpaceStandard;
            f.entries.push_back(e);
        }
        aFeatures.push_back(f);
    }
    // The index is the same for the facts, the source and its engine in mStreams, so the order
    // must not change between them.
    for (size_t i = 0; i < aFacts.size(); ++i)
        BuildStreamRegisters(aFeatures, i, aFacts[i], selector);
    // Has to follow the loop above, which adds the per-stream features. Those with an index
    // selector are listed, except for the Integer ones. Names are appended to the selector's own
    // list and not to aFeatures, so the iteration stays valid.
    if (selector)
    {
        // The selector selects every per-stream feature.
        for (FeatureDef &f : aFeatures)
            if (f.name == "SourceSelector")
                for (const FeatureDef &g : aFeatures)
                    if (!g.indexSelector.empty() && g.kind != FeatureKind::Integer)
                        f.selected.push_back(g.name);
    }
}
