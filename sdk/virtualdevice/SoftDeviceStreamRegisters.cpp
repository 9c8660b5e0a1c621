// The software device's registers and features of each streaming channel: geometry, pixel format,
// payload size, acquisition, scan type and chunks.
#include "SoftDeviceImpl.h"

#include "TqChunkLayout.h"

#include <algorithm>
#include <cstdio>
#include <set>

using namespace kelo;
using namespace kelo::vd;

namespace {

// Builds, for one streaming channel at a time, the registers a client reads and writes and the
// features that describe them. Each channel gets its own block of registers, while features are
// added for channel 0 alone and, with a selector, reach the other channels by an address offset.
// Most values stay with the source or stream engine: sinks attached to the registers fetch them
// before a read, and check or forward them on a write. Writes to stream settings such as geometry
// and pixel format are refused while the channel acquires or the device-wide lock is set, and the
// acquisition commands drive that lock.
const char *PixelName(uint32_t aPixel)
{
    switch (aPixel)
    {
    case 0x01080001: return "Mono8";
    case 0x01080002: return "Mono8s";
    case 0x01100003: return "Mono10";
    case 0x010C0004: return "Mono10Packed";
    case 0x01100005: return "Mono12";
    case 0x010C0006: return "Mono12Packed";
    case 0x01100007: return "Mono16";
    case 0x01080008: return "BayerGR8";
    case 0x01080009: return "BayerRG8";
    case 0x0108000A: return "BayerGB8";
    case 0x0108000B: return "BayerBG8";
    case 0x0110000C: return "BayerGR10";
    case 0x0110000D: return "BayerRG10";
    case 0x0110000E: return "BayerGB10";
    case 0x0110000F: return "BayerBG10";
    case 0x01100010: return "BayerGR12";
    case 0x01100011: return "BayerRG12";
    case 0x01100012: return "BayerGB12";
    case 0x01100013: return "BayerBG12";
    case 0x0110002E: return "BayerGR16";
    case 0x0110002F: return "BayerRG16";
    case 0x01100030: return "BayerGB16";
    case 0x01100031: return "BayerBG16";
    case 0x02180014: return "RGB8";
    case 0x02180015: return "BGR8";
    case 0x02200016: return "RGBa8";
    case 0x02200017: return "BGRa8";
    case 0x02300033: return "RGB16";
    case 0x0210001F: return "YUV422_8_UYVY";
    case 0x02100032: return "YUV422_8";
    case 0x02180020: return "YUV8_UYV";
    default: return nullptr;
    }
}

// Bits 16 to 23 of a pixel code hold the bits each pixel takes up in memory, which is what the
// payload calculation needs. For 0x010C0006 (Mono12Packed) this gives 0x0C, so 12; for 0x02180014
// (RGB8) it gives 0x18, so 24.
uint32_t PixelBits(uint32_t aPixel) { return (aPixel >> 16) & 0xFF; }


}  // namespace

// Expects aIndex to name an existing entry of mStreams. The sinks keep raw pointers to the engine,
// its source and this object, so these must outlive any register access that can still reach a
// sink. aFacts is only a reference for the length of the call, which is why lists needed later are
// copied into the lambdas.
void TqSoftDeviceGEV::Impl::BuildStreamRegisters(std::vector<FeatureDef> &aFeatures, size_t aIndex,
                                                 const SourceFacts &aFacts, bool aSelector)
{
    StreamEngine *engine = mStreams[aIndex].get();
    ITqStreamingChannelSource *src = engine->Source();
    // The sinks made here call the source: they keep to the device's hold on it.
    mOwnGuard = engine->SourceHold();
    // Drops the hold on every way out of the function, an exception included, so that mOwnGuard
    // does not stay set for sinks made after this channel is done.
    struct ClearGuard
    {
        HoldPtr &guard;
        ~ClearGuard() { guard.reset(); }
    } clearGuard{mOwnGuard};
    // Channel blocks lie kStreamStride apart: the Height of channel 1 is at kStreamBase +
    // kStreamStride + 0x04. Every offset used below must be unique within the block and stay under
    // the stride, or channels would overlap.
    uint32_t base = kStreamBase + kStreamStride * uint32_t(aIndex);
    bool first = aIndex == 0;
    // Features carry no channel number in their names, so adding them for each channel would
    // repeat them. Only channel 0 adds them; with aSelector set, SourceSelector times the stride
    // is what leads one feature to the same register in another channel's block.
    auto feature = [&](FeatureDef f) {
        if (aSelector)
        {
            f.indexSelector = "SourceSelector";
            f.indexOffset = kStreamStride;
        }
        if (first)
            aFeatures.push_back(f);
    };
    // The lock has two parts: this channel's own acquisition and mTLLocked, which is shared by the
    // device. A channel that is idle therefore still refuses changes while another one streams.
    // The lambda is copied into the sinks, which works because it captures only two pointers.
    auto acquiringGuard = [engine, this]() {
        return engine->Acquiring() || mTLLocked ? TqResult(TQ_STATE_ERROR, TqString("locked while streaming"))
                                                : TqResult(TQ_OK);
    };

    struct Geometry { const char *name; uint32_t offset; int which; };
    const Geometry geometry[] = {{"Width", 0x00, 0}, {"Height", 0x04, 1}, {"OffsetX", 0x08, 2}, {"OffsetY", 0x0C, 3}};
    for (const Geometry &g : geometry)
    {
        FnSink *sink = NewSink();
        int which = g.which;
        // Refreshes the register from the source just before each read, so a size the source
        // changed by itself is reported correctly.
        sink->preRead = [src, which](ITqRegister *r) {
            uint32_t v = which == 0 ? src->GetWidth() : which == 1 ? src->GetHeight()
                       : which == 2 ? src->GetOffsetX() : src->GetOffsetY();
            static_cast<Register *>(r)->PokeInt(v);
            return TqResult(TQ_OK);
        };
        // By the time this runs the register already shows the new value, so PeekInt gives the
        // value being asked for. The lock is tested first, before the source is asked for its
        // limits.
        sink->preWrite = [src, which, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            if (which < 2)
            {
                // The limits are asked of the source at each write instead of being taken from
                // aFacts, so the check follows limits that change later.
                uint32_t mn = 0, mx = 0, inc = 1;
                if (which == 0)
                    src->GetWidthInfo(mn, mx, inc);
                else
                    src->GetHeightInfo(mn, mx, inc);
                // A zero step would make the modulo below divide by zero, so it counts as a step
                // of 1.
                if (inc == 0)
                    inc = 1;
                // Steps count from the minimum, not from zero. With mn 16, mx 1920 and inc 8, 104
                // passes because 88 is a multiple of 8, while 100 fails because 84 is not. Testing
                // v < mn first keeps the unsigned subtraction from wrapping.
                if (v < mn || v > mx || (v - mn) % inc != 0)
                    return TqResult(TQ_INVALID_PARAMETER, TqString("value out of range"));
            }
            // Offsets arrive here without a range check, and the source's own result becomes the
            // result of the write for all four registers.
            return which == 0 ? src->SetWidth(v) : which == 1 ? src->SetHeight(v)
                 : which == 2 ? src->SetOffsetX(v) : src->SetOffsetY(v);
        };
        // Register names do carry the channel number, from channel 1 on: Width, Width1, Width2.
        // The feature below keeps the plain name.
        AddOwn(std::string(g.name) + (aIndex ? std::to_string(aIndex) : ""), base + g.offset, 4,
               TqGenAccessModeReadWrite, sink, true);
        FeatureDef f = Feature(FeatureKind::Integer, g.name, "ImageFormatControl");
        OnRegister(f, base + g.offset, 4, TqGenAccessModeReadWrite);
        // Shows clients the lock through the TLParamsLocked feature. The refusal itself is done by
        // the sink, so it also holds for a client that writes the register directly.
        f.pIsLocked = "TLParamsLocked";
        f.hasMin = f.hasMax = f.hasInc = true;
        if (which == 0)
        {
            f.intMin = aFacts.wMin; f.intMax = aFacts.wMax; f.intInc = aFacts.wInc ? aFacts.wInc : 1;
            f.toolTip = "Width of the image in pixels.";
        }
        else if (which == 1)
        {
            f.intMin = aFacts.hMin; f.intMax = aFacts.hMax; f.intInc = aFacts.hInc ? aFacts.hInc : 1;
            f.toolTip = "Height of the image in pixels.";
        }
        else
        {
            f.intMin = 0;
            f.intMax = which == 2 ? aFacts.wMax : aFacts.hMax;
            f.intInc = 1;
            f.toolTip = which == 2 ? "Horizontal offset of the image." : "Vertical offset of the image.";
        }
        f.unit = "px";
        feature(f);
    }
    // Sensor size, from the geometry limits.
    {
        // These two registers have no sink: they are filled once, below, and keep that value.
        AddOwn("WidthMax" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x40, 4, TqGenAccessModeReadOnly);
        AddOwn("HeightMax" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x44, 4, TqGenAccessModeReadOnly);
        Register *wm = mMap.Find(base + 0x40), *hm = mMap.Find(base + 0x44);
        if (wm) wm->PokeInt(aFacts.wMax);
        if (hm) hm->PokeInt(aFacts.hMax);
        FeatureDef w = Feature(FeatureKind::Integer, "WidthMax", "ImageFormatControl");
        OnRegister(w, base + 0x40, 4, TqGenAccessModeReadOnly);
        feature(w);
        FeatureDef h = Feature(FeatureKind::Integer, "HeightMax", "ImageFormatControl");
        OnRegister(h, base + 0x44, 4, TqGenAccessModeReadOnly);
        feature(h);
        // SensorWidth and SensorHeight read the same registers as WidthMax and HeightMax, so each
        // pair reports the same number.
        FeatureDef sw = Feature(FeatureKind::Integer, "SensorWidth", "ImageFormatControl");
        OnRegister(sw, base + 0x40, 4, TqGenAccessModeReadOnly);
        feature(sw);
        FeatureDef sh = Feature(FeatureKind::Integer, "SensorHeight", "ImageFormatControl");
        OnRegister(sh, base + 0x44, 4, TqGenAccessModeReadOnly);
        feature(sh);
    }
    // Pixel format.
    {
        FnSink *sink = NewSink();
        // A copy, since the write sink uses the list long after aFacts is gone.
        std::vector<uint32_t> pixels = aFacts.pixels;
        sink->preRead = [src](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(uint32_t(src->GetPixelType()));
            return TqResult(TQ_OK);
        };
        sink->preWrite = [src, pixels, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            // Only codes listed by the source are accepted, compared as full 32-bit values. A code
            // known to PixelName but not in the list is still refused.
            if (std::find(pixels.begin(), pixels.end(), v) == pixels.end())
                return TqResult(TQ_INVALID_PARAMETER, TqString("unsupported pixel format"));
            return src->SetPixelType(TqPixelType(int32_t(v)));
        };
        AddOwn("PixelFormat" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x10, 4,
               TqGenAccessModeReadWrite, sink, true);
        FeatureDef f = Feature(FeatureKind::Enumeration, "PixelFormat", "ImageFormatControl");
        OnRegister(f, base + 0x10, 4, TqGenAccessModeReadWrite);
        f.pIsLocked = "TLParamsLocked";
        f.toolTip = "Format of the pixels.";
        std::set<std::string> seen;
        for (uint32_t p : pixels)
        {
            EnumEntryDef e;
            const char *n = PixelName(p);
            char buf[32];
            // A code without a standard name gets one made from its eight hex digits, in the
            // custom name space: 0x01080099 becomes Pixel01080099. This takes 13 characters and
            // the terminator, well within buf.
            std::snprintf(buf, sizeof buf, "Pixel%08X", p);
            e.name = n ? n : buf;
            // Entry names must be unique within an enumeration, so a format listed twice yields
            // one entry.
            if (!seen.insert(e.name).second)
                continue;
            e.value = p;
            e.nameSpace = n ? TqGenNameSpaceStandard : TqGenNameSpaceCustom;
            f.entries.push_back(e);
        }
        feature(f);
    }
    // Payload size: the source's, or computed from the geometry and the chunks.
    {
        FnSink *sink = NewSink();
        sink->preRead = [src](ITqRegister *r) {
            // Zero from the source means that it leaves the size to the device; any other value is
            // reported unchanged.
            uint32_t size = src->GetPayloadSize();
            if (size == 0)
            {
                // The first factor is widened to 64 bits so that the whole product is computed in
                // 64 bits. An image of 640 by 480 at 12 bits gives 3686400 bits, which is 460800
                // bytes.
                uint64_t bits = uint64_t(src->GetWidth()) * src->GetHeight() * PixelBits(uint32_t(src->GetPixelType()));
                // Rounds up to whole bytes over the whole image, not per line: 3 pixels of 12 bits
                // are 36 bits and need 5 bytes.
                uint64_t bytes = (bits + 7) / 8;
                // With chunks, the image data carries its own chunk tag (id and length) before
                // the chunks, each with its tag.
                if (src->GetChunkModeActive())
                    bytes += TQ_CHUNK_TAG_SIZE + src->GetChunksSize();
                // The register is 32 bits wide, so a larger size is held at the maximum instead of
                // wrapping to a small number.
                size = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
            }
            static_cast<Register *>(r)->PokeInt(size);
            return TqResult(TQ_OK);
        };
        AddOwn("PayloadSize" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x14, 4,
               TqGenAccessModeReadOnly, sink);
        FeatureDef f = Feature(FeatureKind::Integer, "PayloadSize", "TransportLayerControl");
        OnRegister(f, base + 0x14, 4, TqGenAccessModeReadOnly);
        f.toolTip = "Bytes of one block of the stream.";
        feature(f);
    }
    // Acquisition. These sinks use the engine only (it keeps to the hold itself), and the
    // device-wide TL lock must follow a stop also after the source left: no guard.
    {
        HoldPtr guard;
        // The swap leaves mOwnGuard empty for the sinks made in this block and parks the hold in
        // the local variable.
        guard.swap(mOwnGuard);
        // Puts the hold back at the end of the block, so the chunk sinks further down, which do
        // call the source, get it again. It is declared after guard and so is destroyed first,
        // while guard still has the hold.
        struct Restore
        {
            HoldPtr &to, &from;
            ~Restore() { to.swap(from); }
        } restore{mOwnGuard, guard};
        FnSink *mode = NewSink();
        mode->preWrite = [acquiringGuard](ITqRegister *r) {
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            if (v != 1 && v != 2)
                return TqResult(TQ_INVALID_PARAMETER);
            return acquiringGuard();
        };
        // The engine learns the mode only after the write was accepted: 2 asks for a single frame,
        // 1 for continuous acquisition.
        mode->postWrite = [engine](ITqRegister *r) { engine->SetSingleFrame(static_cast<Register *>(r)->PeekInt() == 2); };
        Register *m = AddOwn("AcquisitionMode" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x18, 4,
                             TqGenAccessModeReadWrite, mode, true);
        // The register starts at Continuous, so a client that reads it before any write gets a
        // value that matches an entry.
        if (m)
            m->PokeInt(1);
        FeatureDef f = Feature(FeatureKind::Enumeration, "AcquisitionMode", "AcquisitionControl");
        OnRegister(f, base + 0x18, 4, TqGenAccessModeReadWrite);
        EnumEntryDef c; c.name = "Continuous"; c.value = 1; c.nameSpace = TqGenNameSpaceStandard;
        EnumEntryDef s; s.name = "SingleFrame"; s.value = 2; s.nameSpace = TqGenNameSpaceStandard;
        f.entries = {c, s};
        feature(f);

        FnSink *start = NewSink();
        // Writing 0 to the command register does nothing; any other value starts the channel.
        start->postWrite = [engine, this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
            {
                // The lock is raised before the engine starts, so settings are already refused
                // while the start is under way.
                mTLLocked = true;
                engine->StartAcquisition();
            }
        };
        AddOwn("AcquisitionStart" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x1C, 4,
               TqGenAccessModeWriteOnly, start);
        FeatureDef a = Feature(FeatureKind::Command, "AcquisitionStart", "AcquisitionControl");
        OnRegister(a, base + 0x1C, 4, TqGenAccessModeWriteOnly);
        feature(a);

        FnSink *stop = NewSink();
        stop->postWrite = [engine, this](ITqRegister *r) {
            if (static_cast<Register *>(r)->PeekInt() != 0)
            {
                // The stop has to come before the loop: the loop also asks this engine, and would
                // otherwise count the acquisition that is about to end.
                engine->StopAcquisition();
                bool any = false;
                for (auto &s : mStreams)
                    any = any || s->Acquiring();
                // The lock stays while any channel still acquires. If channels 0 and 1 both stream
                // and 0 stops, any is true because of channel 1, and the settings of both remain
                // locked until 1 stops too.
                mTLLocked = any;
            }
        };
        AddOwn("AcquisitionStop" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x20, 4,
               TqGenAccessModeWriteOnly, stop);
        FeatureDef b = Feature(FeatureKind::Command, "AcquisitionStop", "AcquisitionControl");
        OnRegister(b, base + 0x20, 4, TqGenAccessModeWriteOnly);
        feature(b);

        // The transmission protocol, when RTP is offered: GVSP (0) or RTP (1), to the same
        // destination (the engine keeps to the source's hold itself).
        if (mRunRtp)
        {
            FnSink *protocol = NewSink();
            protocol->preWrite = [acquiringGuard](ITqRegister *r) {
                TqResult locked = acquiringGuard();
                if (!locked.IsOK())
                    return locked;
                return static_cast<Register *>(r)->PeekInt() <= 1 ? TqResult(TQ_OK) : TqResult(TQ_INVALID_PARAMETER);
            };
            // Handed to the engine after the checks have passed, so the protocol cannot change
            // under a running stream.
            protocol->postWrite = [engine](ITqRegister *r) { engine->SetRtp(static_cast<Register *>(r)->PeekInt() == 1); };
            AddOwn("TransmissionProtocol" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x48, 4,
                   TqGenAccessModeReadWrite, protocol, true);
            FeatureDef t = Feature(FeatureKind::Enumeration, "TransmissionProtocol", "TransportLayerControl");
            OnRegister(t, base + 0x48, 4, TqGenAccessModeReadWrite);
            t.nameSpace = TqGenNameSpaceCustom;
            t.pIsLocked = "TLParamsLocked";
            t.toolTip = "Protocol the stream is sent with: GigE Vision streaming (GVSP) or RTP.";
            EnumEntryDef g; g.name = "GVSP"; g.value = 0; g.nameSpace = TqGenNameSpaceCustom;
            EnumEntryDef p; p.name = "RTP"; p.value = 1; p.nameSpace = TqGenNameSpaceCustom;
            t.entries = {g, p};
            feature(t);
        }
    }
    // Scan type.
    {
        Register *r = AddOwn("DeviceScanType" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x24, 4,
                             TqGenAccessModeReadOnly);
        // Fixed when the registers are built: the scan type is taken from aFacts and must match
        // the entry values below, 0 for area and 1 for line.
        if (r)
            r->PokeInt(uint32_t(aFacts.scanType));
        FeatureDef f = Feature(FeatureKind::Enumeration, "DeviceScanType", "DeviceControl");
        OnRegister(f, base + 0x24, 4, TqGenAccessModeReadOnly);
        EnumEntryDef a; a.name = "Areascan"; a.value = 0; a.nameSpace = TqGenNameSpaceStandard;
        EnumEntryDef l; l.name = "Linescan"; l.value = 1; l.nameSpace = TqGenNameSpaceStandard;
        f.entries = {a, l};
        feature(f);
    }
    // Chunks, when the source has any.
    if (!aFacts.chunks.empty())
    {
        FnSink *active = NewSink();
        active->preRead = [src](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(src->GetChunkModeActive() ? 1 : 0);
            return TqResult(TQ_OK);
        };
        active->preWrite = [src, acquiringGuard](ITqRegister *r) {
            TqResult locked = acquiringGuard();
            if (!locked.IsOK())
                return locked;
            return src->SetChunkModeActive(static_cast<Register *>(r)->PeekInt() != 0);
        };
        AddOwn("ChunkModeActive" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x28, 4,
               TqGenAccessModeReadWrite, active, true);
        FeatureDef f = Feature(FeatureKind::Boolean, "ChunkModeActive", "ChunkDataControl");
        OnRegister(f, base + 0x28, 4, TqGenAccessModeReadWrite);
        feature(f);

        std::vector<std::pair<uint32_t, std::string>> chunks = aFacts.chunks;
        FnSink *selSink = NewSink();
        // The selector takes only ids the source listed, and has no lock test because choosing a
        // chunk changes nothing in the source.
        selSink->preWrite = [chunks](ITqRegister *r) {
            uint32_t v = static_cast<Register *>(r)->PeekInt();
            for (auto &c : chunks)
                if (c.first == v)
                    return TqResult(TQ_OK);
            return TqResult(TQ_INVALID_PARAMETER);
        };
        Register *sel = AddOwn("ChunkSelector" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x2C, 4,
                               TqGenAccessModeReadWrite, selSink);
        // Starts on the first chunk so that ChunkEnable refers to a real one from the beginning.
        // The test for an empty list around this block is what makes front() valid.
        if (sel)
            sel->PokeInt(chunks.front().first);
        FeatureDef s = Feature(FeatureKind::Enumeration, "ChunkSelector", "ChunkDataControl");
        OnRegister(s, base + 0x2C, 4, TqGenAccessModeReadWrite);
        std::set<std::string> seen;
        for (auto &c : chunks)
        {
            EnumEntryDef e;
            // A chunk name that cannot serve as a feature name is replaced by one made from the
            // decimal id, for example Chunk4096.
            e.name = IsValidFeatureName(c.second) ? c.second : "Chunk" + std::to_string(c.first);
            if (!seen.insert(e.name).second)
                continue;
            e.value = c.first;
            f.nameSpace = TqGenNameSpaceStandard;
            s.entries.push_back(e);
        }
        // Tells clients that ChunkEnable depends on this selector, so they read it again after the
        // selection changes.
        s.selected = {"ChunkEnable"};
        feature(s);

        FnSink *enable = NewSink();
        // One register stands for the enable state of every chunk: it has no state of its own and
        // asks the source about the chunk that ChunkSelector holds at that moment. A client must
        // therefore write the selector before it reads or writes here.
        enable->preRead = [src, sel](ITqRegister *r) {
            static_cast<Register *>(r)->PokeInt(src->GetChunkEnable(sel ? sel->PeekInt() : 0) ? 1 : 0);
            return TqResult(TQ_OK);
        };
        enable->preWrite = [src, sel](ITqRegister *r) {
            // The selector is read at the time of the write, and the source decides whether the
            // chunk may be switched. Any nonzero value enables it.
            return src->SetChunkEnable(sel ? sel->PeekInt() : 0, static_cast<Register *>(r)->PeekInt() != 0);
        };
        AddOwn("ChunkEnable" + (aIndex ? std::to_string(aIndex) : std::string()), base + 0x30, 4,
               TqGenAccessModeReadWrite, enable);
        FeatureDef e = Feature(FeatureKind::Boolean, "ChunkEnable", "ChunkDataControl");
        OnRegister(e, base + 0x30, 4, TqGenAccessModeReadWrite);
        feature(e);
    }
}

