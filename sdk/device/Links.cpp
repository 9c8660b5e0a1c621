/*
 * Carries memory and register access from a core to its device: GevLink over a GVCP client,
 * SimLink straight into a simulated device. Status codes of the GVCP client are turned into
 * TqResult values that keep the original as internal code. Both links report a lost device through
 * DeviceCore::LinkLost on a thread of their own. A sink may disconnect from inside that report, so
 * each Close must cope with running on the very thread it would otherwise join.
 */
#include "Links.h"

#include "system/Simulated.h"

#include <cstring>
#include <thread>

namespace TqDeviceLib
{
namespace
{
// Set only while the heartbeat thread is inside LinkLost. Being thread-local, it tells
// GevLink::Close whether its caller is that thread.
thread_local bool tOnHeartbeatThread = false;
}

TqResult FromGev(uint32_t aStatus)
{
    using namespace kelo::gev;
    uint32_t code;
    switch (aStatus)
    {
    case kSuccess: return TqResult(TQ_OK);
    // Several statuses share one result code, so the caller can tell them apart only by the
    // internal code set below.
    case kNotImplemented: code = TQ_NOT_IMPLEMENTED; break;
    case kInvalidParameter:
    case kInvalidAddress:
    case kBadAlignment:
    case kBadArgument: code = TQ_INVALID_PARAMETER; break;
    case kWriteProtect:
    case kAccessDenied: code = TQ_GENERIC_ERROR; break;
    case kBusy: code = TQ_BUSY; break;
    case kTimeout: code = TQ_TIMEOUT; break;
    case kSocketError: code = TQ_NETWORK_ERROR; break;
    case kNotOpen: code = TQ_NOT_CONNECTED; break;
    case kUnsupported: code = TQ_NOT_SUPPORTED; break;
    case kBadData: code = TQ_GENICAM_XML_ERROR; break;
    default: code = TQ_GENERIC_ERROR; break;
    }
    TqResult r(code);
    r.SetInternalCode(aStatus);
    return r;
}

std::string GevText(uint32_t aStatus)
{
    using namespace kelo::gev;
    switch (aStatus)
    {
    case kTimeout: return "no answer";
    case kSocketError: return "the control socket cannot be used";
    case kBadAck: return "an answer that does not match the command";
    case kBadArgument: return "an invalid request";
    case kNotOpen: return "the control channel is not open";
    case kUnsupported: return "not supported";
    case kBadData: return "invalid data";
    // Statuses that fit in 16 bits are taken as the device's own answer and named; the client's
    // own codes have their texts above.
    default: return aStatus <= 0xFFFF ? std::string("the device answers ") + statusName(uint16_t(aStatus)) : "error";
    }
}

TqResult FromGev(uint32_t aStatus, const std::string &aWhat)
{
    TqResult r = FromGev(aStatus);
    if (r.IsOK())
        return r;
    // The result is built anew to carry the text, so the internal code has to be set again.
    // Success returned earlier, without a text.
    TqResult d(r.GetCode(), TqString((aWhat + ": " + GevText(aStatus)).c_str()));
    d.SetInternalCode(aStatus);
    return d;
}

GevLink::GevLink(DeviceCore *aCore) : mCore(aCore), mClient(new kelo::gev::GvcpClient()) {}

GevLink::~GevLink() { Close(); }

TqResult GevLink::Open(uint32_t aDeviceIp, uint32_t aLocalIp, TqAccessType aAccess)
{
    // The settings are read from the core once, at opening; the client has them before its first
    // command goes out.
    mClient->setTimeout(static_cast<int>(mCore->answerTimeout.load()));
    mClient->setRetries(static_cast<int>(mCore->commandRetries.load()));
    // Taking control writes our own heartbeat time-out: a value another host left on the device
    // does not govern this session.
    mClient->setHeartbeatTimeout(static_cast<uint32_t>(mCore->heartbeatTimeout.load()));
    const std::string where = kelo::gev::formatIPv4(aDeviceIp);
    kelo::gev::Result r = mClient->open(aDeviceIp, kelo::gev::kGvcpPort, aLocalIp);
    if (!r.ok())
        return FromGev(r.code, "Cannot open a control channel to " + where);
    mClient->setThreadPriorities(mCore->priorities[0], mCore->priorities[1]);
    // Anyone may read the control register: a device that does not answer that is not there.
    uint32_t ccp = 0;
    r = mClient->readRegister(kelo::gev::reg::kCcp, ccp);
    if (r.code == kelo::gev::kTimeout)
    {
        mClient->close();
        TqResult t(TQ_TIMEOUT, TqString(("No GigE Vision device answers at " + where).c_str()));
        t.SetInternalCode(r.code);
        return t;
    }
    // Unknown access is treated as a request for control. Open and read-only access skip this
    // block, so they neither take control nor start a heartbeat.
    if (aAccess == TqAccessControl || aAccess == TqAccessExclusive || aAccess == TqAccessUnknown)
    {
        r = mClient->requestControl(aAccess == TqAccessExclusive);
        if (!r.ok())
        {
            mClient->close();
            // A device that refuses control (or silently ignores us) is held by another host.
            if (r.code == kelo::gev::kAccessDenied || r.code == kelo::gev::kTimeout)
            {
                TqResult busy(TQ_BUSY, TqString(("The device at " + where +
                                                 " does not grant control: another application holds it").c_str()));
                busy.SetInternalCode(r.code);
                return busy;
            }
            return FromGev(r.code, "Cannot take control of the device at " + where);
        }
        // The handler captures the core and not this link: a sink may disconnect inside LinkLost,
        // and the link can be gone before the handler returns.
        DeviceCore *core = mCore;
        mClient->startHeartbeat(static_cast<uint32_t>(mCore->heartbeatInterval.load()), [core] {
            tOnHeartbeatThread = true;
            core->LinkLost();
            tOnHeartbeatThread = false;
        });
    }
    return TqResult(TQ_OK);
}

TqResult GevLink::ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize)
{
    if (!mClient)
        return TqResult(TQ_NOT_CONNECTED);
    // The client takes 32-bit addresses. A range may end exactly at 0x100000000, so that its last
    // byte is 0xFFFFFFFF.
    if (aAddress + aSize > 0x100000000ull)
        return TqResult(TQ_INVALID_PARAMETER);
    // Widens the range to whole 32-bit words: 3 bytes at 0x1002 become the 8 bytes from 0x1000 to
    // 0x1008, and the caller's bytes start at offset 2. A range that is already aligned is read
    // straight into the caller's buffer.
    uint64_t start = aAddress & ~3ull, end = (aAddress + aSize + 3) & ~3ull;
    if (start == aAddress && end == aAddress + aSize)
        return FromGev(mClient->readMemory(static_cast<uint32_t>(aAddress), aOut, aSize).code);
    std::vector<uint8_t> span(static_cast<size_t>(end - start));
    kelo::gev::Result r = mClient->readMemory(static_cast<uint32_t>(start), span.data(), span.size());
    if (r.ok())
        std::memcpy(aOut, span.data() + (aAddress - start), aSize);
    return FromGev(r.code);
}

TqResult GevLink::WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize)
{
    if (!mClient)
        return TqResult(TQ_NOT_CONNECTED);
    if (aAddress + aSize > 0x100000000ull)
        return TqResult(TQ_INVALID_PARAMETER);
    uint64_t start = aAddress & ~3ull, end = (aAddress + aSize + 3) & ~3ull;
    if (start == aAddress && end == aAddress + aSize)
        return FromGev(mClient->writeMemory(static_cast<uint32_t>(aAddress), aData, aSize).code);
    // Unaligned: read the covering words, change the bytes, write them back.
    std::vector<uint8_t> span(static_cast<size_t>(end - start));
    // The bytes around the caller's range go back with the values read here, so nothing may be
    // written if this read fails.
    kelo::gev::Result r = mClient->readMemory(static_cast<uint32_t>(start), span.data(), span.size());
    if (!r.ok())
        return FromGev(r.code);
    std::memcpy(span.data() + (aAddress - start), aData, aSize);
    return FromGev(mClient->writeMemory(static_cast<uint32_t>(start), span.data(), span.size()).code);
}

TqResult GevLink::ReadReg(uint64_t aAddress, uint32_t &aValue)
{
    if (!mClient)
        return TqResult(TQ_NOT_CONNECTED);
    return FromGev(mClient->readRegister(static_cast<uint32_t>(aAddress), aValue).code);
}

TqResult GevLink::WriteReg(uint64_t aAddress, uint32_t aValue, bool aAck)
{
    if (!mClient)
        return TqResult(TQ_NOT_CONNECTED);
    return FromGev(mClient->writeRegister(static_cast<uint32_t>(aAddress), aValue, aAck).code);
}

void GevLink::Close()
{
    // A second call, such as the one from the destructor, finds no client and does nothing.
    if (!mClient)
        return;
    if (tOnHeartbeatThread)
    {
        // Closing joins the heartbeat thread, which is this one: hand the client to a helper.
        kelo::gev::GvcpClient *c = mClient.release();
        TqThreads::Start("tq-gvcp-close", [c] {
            c->close();
            delete c;
        }).detach();
        return;
    }
    mClient->close();
    mClient.reset();
}

SimLink::SimLink(TqSystemLib::SimDevice *aDevice, DeviceCore *aCore) : mDevice(aDevice), mCore(aCore) {}
SimLink::~SimLink() { Close(); }

TqResult SimLink::ReadMem(uint64_t aAddress, uint8_t *aOut, size_t aSize)
{
    // Once the link was dropped, the simulated device behaves like one that no longer answers.
    if (mDropped)
        return TqResult(TQ_TIMEOUT);
    return mDevice->Read(aAddress, aOut, aSize);
}

TqResult SimLink::WriteMem(uint64_t aAddress, const uint8_t *aData, size_t aSize)
{
    if (mDropped)
        return TqResult(TQ_TIMEOUT);
    TqResult r = mDevice->Write(aAddress, aData, aSize);
    // The data is already stored when the controls are examined, so a single write may carry both
    // the event data and its trigger.
    if (r.IsOK())
        Control(aAddress, aData, aSize);
    return r;
}

void SimLink::Control(uint64_t aAddress, const uint8_t *aData, size_t aSize)
{
    namespace map = TqSystemLib::SimMap;
    auto wordAt = [&](uint32_t aReg, uint32_t &aValue) {
        // Only a write that covers all four bytes of the register counts. If it begins 4 bytes
        // before the register, the value is taken from offset 4 of the data, lowest byte first.
        if (aAddress > aReg || aAddress + aSize < aReg + 4)
            return false;
        const uint8_t *p = aData + (aReg - aAddress);
        aValue = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return true;
    };
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    uint32_t v = 0;
    if (wordAt(map::kEventTrigger, v) && v != 0)
    {
        mDevice->Write(map::kEventTrigger, kZero, 4);   // the controls clear themselves
        Event e;
        // The event takes the low 16 bits of the value. Bit 15 stays part of the id and also asks
        // for data: 0x9001 sends event 0x9001 with the data block, 0x1001 sends its event without
        // one.
        e.id = static_cast<uint16_t>(v);
        e.blockId = ++mBlock;
        e.timestamp = kelo::gev::monotonicNs();
        if (v & 0x8000)
        {
            e.hasData = true;
            e.data.resize(map::kEventDataSize);
            mDevice->Read(map::kEventData, e.data.data(), e.data.size());
        }
        mCore->PostEvent(std::move(e));
    }
    // The exchange lets the drop happen once per link. That also protects mDropThread, since
    // assigning to a thread that is still joinable would end the process.
    if (wordAt(map::kLinkDrop, v) && v == 1 && !mDropped.exchange(true))
    {
        mDevice->Write(map::kLinkDrop, kZero, 4);
        DeviceCore *core = mCore;
        // The loss is reported from a thread of its own, so the sinks do not run inside the write
        // that triggered it.
        mDropThread = TqThreads::Start("tq-link-lost", [core] { core->LinkLost(); });
    }
}

TqResult SimLink::ReadReg(uint64_t aAddress, uint32_t &aValue)
{
    uint8_t b[4];
    TqResult r = mDevice->Read(aAddress, b, 4);
    if (r.IsOK())
        aValue = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return r;
}

TqResult SimLink::WriteReg(uint64_t aAddress, uint32_t aValue, bool)
{
    // Lowest byte first, the order that ReadReg puts together again: 0x01020304 is stored as 04 03
    // 02 01.
    uint8_t b[4] = {uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
    return mDevice->Write(aAddress, b, 4);
}

void SimLink::Close()
{
    // The thread is dealt with before the mOpen test, because a std::thread destroyed while
    // joinable would end the process. A thread cannot join itself, hence the detach.
    if (mDropThread.joinable())
    {
        if (mDropThread.get_id() == std::this_thread::get_id())
            mDropThread.detach();   // a sink disconnects from the thread reporting the loss
        else
            mDropThread.join();
    }
    // The destructor calls Close again. Without this test, that call could clear the claim of a
    // newer link to the same device.
    if (!mOpen)
        return;
    mOpen = false;
    std::lock_guard<std::mutex> lock(mDevice->mutex);
    mDevice->connected = false;
}
}
