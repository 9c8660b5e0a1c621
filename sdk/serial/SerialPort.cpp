// TqDeviceSerialPort: a device UART driven through its register block (see TqSerialUart).
#include "TqDeviceSerialPort.h"
#include "Ports.h"

#include "TqDeviceAdapter.h"
#include "TqSinkCall.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Turns a device's memory-mapped UART into a byte stream with its own receive buffer. Open
// switches the UART on and lists the port in gOpen. Write sends data through a window in pieces,
// while Read, GetRxBytesReady and FlushRxBuffer fetch it through Impl::Drain, as no background
// thread receives here. Close and AdapterGone take txMutex and rxMutex first, so a transfer in
// progress ends before the adapter pointer is dropped. The lock order is gOpenMutex, txMutex,
// rxMutex, mutex.
constexpr uint32_t kDefaultRxBufferSize = 64 * 1024;
constexpr uint32_t kMaxRxBufferSize = 16 * 1024 * 1024;

// One set serves all ports, and a sink tells them apart by the port pointer it is passed. Building
// it on first use avoids depending on the order in which static objects are initialised.
TqSinkSet<TqDeviceSerialPortEchoSink> &EchoSinks()
{
    static TqSinkSet<TqDeviceSerialPortEchoSink> sinks;
    return sinks;
}

// The open ports of each adapter. Taken before a port's own locks, and never while holding them.
std::mutex gOpenMutex;
std::multimap<ITqDeviceAdapter *, TqDeviceSerialPort *> gOpen;

// The caller holds gOpenMutex. The search is linear because the map is keyed by adapter and only
// the port is known here. A port without an entry changes nothing, so Close may call this for a
// port that was never opened.
void Forget(TqDeviceSerialPort *aPort)
{
    for (auto it = gOpen.begin(); it != gOpen.end(); ++it)
        if (it->second == aPort)
        {
            gOpen.erase(it);
            return;
        }
}

// The register blocks lie kPortStride apart: port 2 starts at kPortBase + 2 * kPortStride, and
// aRegister is an offset inside that block.
int64_t PortAddress(TqDeviceSerial aPort, int64_t aRegister)
{
    return TqSerialUart::kPortBase + int64_t(aPort) * TqSerialUart::kPortStride + aRegister;
}

// The limit of 32 matches the 32-bit capability word in IsSupported, where a shift by 32 or more
// would be undefined.
bool PortInRange(TqDeviceSerial aPort)
{
    return int32_t(aPort) >= 0 && int32_t(aPort) < 32;
}
} // namespace

struct TqDeviceSerialPort::Impl
{
    std::mutex mutex;                 // the state below, never held across a device access
    std::mutex rxMutex;               // one drain of the device's queue at a time
    std::mutex txMutex;               // one write at a time
    // Not owned, and null while the port is closed.
    ITqDeviceAdapter *adapter = nullptr;
    TqDeviceSerial port = TqDeviceSerialInvalid;
    bool opened = false;
    std::deque<uint8_t> rx;
    // A limit that Drain checks, not memory set aside; it survives Close and a new Open.
    uint32_t rxCapacity = kDefaultRxBufferSize;
    // Atomic so that GetWriteProgress can read them while Write holds txMutex on another thread.
    std::atomic<uint32_t> written{0}, total{0};
    // These run on across Close and Open; only ResetStatistics clears them.
    std::atomic<uint64_t> sent{0}, received{0};

    // Moves what the device holds into the receive buffer, as far as there is room.
    TqResult Drain(TqDeviceSerialPort *aOwner)
    {
        // Held through the whole loop, so two readers cannot mix their requests and window reads,
        // and bytes enter rx in the order the device gave them.
        std::lock_guard<std::mutex> drain(rxMutex);
        ITqDeviceAdapter *a;
        TqDeviceSerial p;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!opened)
                return TqResult(TQ_NOT_CONNECTED);
            // The copies stay usable after mutex is released, because Close and AdapterGone need
            // rxMutex before they let the adapter go.
            a = adapter;
            p = port;
        }
        for (;;)
        {
            uint32_t ready = 0;
            TqResult r = a->ReadRegister(PortAddress(p, TqSerialUart::kRxReady), ready);
            if (!r.IsOK())
                return r;
            uint32_t room;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The comparison guards the unsigned subtraction: rx can exceed a capacity that
                // SetRxBufferSize lowered between this check and the insert below.
                room = rx.size() < rxCapacity ? uint32_t(rxCapacity - rx.size()) : 0;
            }
            // With 5000 bytes ready, room for 300 and a larger window, want is 300 and the rest
            // stays in the device. Zero means that nothing waits or nothing fits; both end the
            // drain as a success.
            uint32_t want = std::min({ready, room, TqSerialUart::kWindowSize});
            if (want == 0)
                return TqResult(TQ_OK);
            r = a->WriteRegister(PortAddress(p, TqSerialUart::kRxRequest), want);
            if (!r.IsOK())
                return r;
            uint32_t moved = 0;
            r = a->ReadRegister(PortAddress(p, TqSerialUart::kRxMoved), moved);
            if (!r.IsOK())
                return r;
            moved = std::min(moved, want);
            // Without this exit, a device that reports bytes ready but moves none would keep the
            // loop running.
            if (moved == 0)
                return TqResult(TQ_OK);
            // A count of 5 is read as (5 + 3) & ~3 = 8 bytes, of which 5 are kept. The rounded
            // size fits as long as kWindowSize is a multiple of 4.
            uint8_t bytes[TqSerialUart::kWindowSize];
            // Whole words: the window is read in 4-byte units.
            r = a->ReadMemory(bytes, PortAddress(p, TqSerialUart::kRxWindow), (moved + 3) & ~3u);
            if (!r.IsOK())
                return r;
            {
                std::lock_guard<std::mutex> lock(mutex);
                rx.insert(rx.end(), bytes, bytes + moved);
            }
            received += moved;
            // rxMutex is still held, so sinks get the pieces in order, but a sink must not drain
            // or close this port from the call.
            EchoSinks().ForEach([&](TqDeviceSerialPortEchoSink *s) { s->OnSerialRx(aOwner, bytes, moved); });
        }
    }
};

TqDeviceSerialPort::TqDeviceSerialPort() : mImpl(new Impl) {}

TqDeviceSerialPort::~TqDeviceSerialPort()
{
    // Also takes the port out of gOpen, so that AdapterGone cannot reach a deleted Impl.
    Close();
    delete mImpl;
}

bool TqDeviceSerialPort::IsSupported(ITqDeviceAdapter *aAdapter, TqDeviceSerial aPort)
{
    if (!aAdapter || !PortInRange(aPort) || !aAdapter->IsConnected())
        return false;
    // Bit n stands for port n: a value of 0x5 means ports 0 and 2. A failed read counts as not
    // supported.
    uint32_t caps = 0;
    if (!aAdapter->ReadRegister(TqSerialUart::kCapabilities, caps).IsOK())
        return false;
    return (caps >> uint32_t(aPort)) & 1u;
}

TqResult TqDeviceSerialPort::Open(ITqDeviceAdapter *aAdapter, TqDeviceSerial aPort)
{
    if (!aAdapter)
        return TqResult(TQ_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        if (mImpl->opened)
            return TqResult(TQ_STATE_ERROR);
    }
    // Tested apart from IsSupported, which would report a lost connection as TQ_NOT_SUPPORTED.
    if (!aAdapter->IsConnected())
        return TqResult(TQ_NOT_CONNECTED);
    if (!IsSupported(aAdapter, aPort))
        return TqResult(TQ_NOT_SUPPORTED);
    TqResult r = aAdapter->WriteRegister(PortAddress(aPort, TqSerialUart::kControl), 1);
    if (!r.IsOK())
        return r;
    // Both locks cover the state and the gOpen entry, so AdapterGone finds the port either open
    // and listed or neither.
    std::lock_guard<std::mutex> open(gOpenMutex);
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->adapter = aAdapter;
    mImpl->port = aPort;
    mImpl->opened = true;
    mImpl->rx.clear();
    gOpen.emplace(aAdapter, this);
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::Close()
{
    {
        // Released before the port's own locks are taken, so waiting for a long write does not
        // hold up other ports.
        std::lock_guard<std::mutex> open(gOpenMutex);
        Forget(this);
    }
    // No drain or write may be using the adapter while it is let go.
    std::lock_guard<std::mutex> tx(mImpl->txMutex);
    std::lock_guard<std::mutex> drain(mImpl->rxMutex);
    ITqDeviceAdapter *a;
    TqDeviceSerial p;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        if (!mImpl->opened)
            return TqResult(TQ_NOT_CONNECTED);
        a = mImpl->adapter;
        p = mImpl->port;
        mImpl->opened = false;
        mImpl->adapter = nullptr;
        mImpl->port = TqDeviceSerialInvalid;
        mImpl->rx.clear();
    }
    if (a->IsConnected())
        a->WriteRegister(PortAddress(p, TqSerialUart::kControl), 0);
    return TqResult(TQ_OK);
}

void TqSerialLib::AdapterGone(ITqDeviceAdapter *aAdapter)
{
    // The numbers are collected because the loop wipes them from each Impl, while the registers
    // are written later with no lock held.
    std::vector<TqDeviceSerial> closed;
    {
        // A port being destroyed meanwhile waits for this in its Close.
        std::lock_guard<std::mutex> open(gOpenMutex);
        auto range = gOpen.equal_range(aAdapter);
        for (auto it = range.first; it != range.second; ++it)
        {
            TqDeviceSerialPort::Impl *impl = it->second->mImpl;
            std::lock_guard<std::mutex> tx(impl->txMutex);
            std::lock_guard<std::mutex> drain(impl->rxMutex);
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->opened && impl->adapter == aAdapter)
                closed.push_back(impl->port);
            impl->opened = false;
            impl->adapter = nullptr;
            impl->port = TqDeviceSerialInvalid;
            impl->rx.clear();
        }
        gOpen.erase(range.first, range.second);
    }
    // The adapter is still whole: switch the UARTs off as Close would.
    if (aAdapter->IsConnected())
        for (TqDeviceSerial p : closed)
            aAdapter->WriteRegister(PortAddress(p, TqSerialUart::kControl), 0);
}

bool TqDeviceSerialPort::IsOpened()
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->opened;
}

TqResult TqDeviceSerialPort::Write(const uint8_t *aBuffer, uint32_t aSize, uint32_t &aBytesWritten)
{
    aBytesWritten = 0;
    if (!aBuffer && aSize > 0)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> tx(mImpl->txMutex);
    ITqDeviceAdapter *a;
    TqDeviceSerial p;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        if (!mImpl->opened)
            return TqResult(TQ_NOT_CONNECTED);
        a = mImpl->adapter;
        p = mImpl->port;
    }
    // Left standing when the call ends, so GetWriteProgress then shows how far the last write got.
    mImpl->total = aSize;
    mImpl->written = 0;
    uint32_t done = 0;
    while (done < aSize)
    {
        // If the window held 8 bytes, 10 bytes would go as 8 and 2. The second piece is copied as
        // (2 + 3) & ~3 = 4 bytes, but kTxLength gets the true count, 2.
        uint32_t piece = std::min(aSize - done, TqSerialUart::kWindowSize);
        // The window takes whole words; the bytes past the piece are padding.
        uint8_t window[TqSerialUart::kWindowSize] = {};
        std::copy(aBuffer + done, aBuffer + done + piece, window);
        TqResult r = a->WriteMemory(window, PortAddress(p, TqSerialUart::kTxWindow), (piece + 3) & ~3u);
        if (r.IsOK())
            r = a->WriteRegister(PortAddress(p, TqSerialUart::kTxLength), piece);
        if (!r.IsOK())
        {
            aBytesWritten = done;
            return r;
        }
        // txMutex is held here, so a sink must not call Write or Close on this port.
        EchoSinks().ForEach([&](TqDeviceSerialPortEchoSink *s) { s->OnSerialTx(this, aBuffer + done, piece); });
        done += piece;
        mImpl->written = done;
        mImpl->sent += piece;
    }
    aBytesWritten = done;
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::GetWriteProgress(uint32_t &aWritten, uint32_t &aTotal)
{
    if (!IsOpened())
        return TqResult(TQ_NOT_CONNECTED);
    aWritten = mImpl->written;
    aTotal = mImpl->total;
    return TqResult(TQ_OK);
}

// TQ_TIMEOUT or an error can come with part of the data: aBytesRead tells how much was copied, and
// those bytes have left the receive buffer. A zero timeout returns before Drain and so yields only
// what an earlier call buffered.
TqResult TqDeviceSerialPort::Read(uint8_t *aBuffer, uint32_t aSize, uint32_t &aBytesRead, uint32_t aTimeout)
{
    aBytesRead = 0;
    if (!aBuffer && aSize > 0)
        return TqResult(TQ_INVALID_PARAMETER);
    if (!IsOpened())
        return TqResult(TQ_NOT_CONNECTED);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeout);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(mImpl->mutex);
            uint32_t take = uint32_t(std::min<size_t>(aSize - aBytesRead, mImpl->rx.size()));
            std::copy(mImpl->rx.begin(), mImpl->rx.begin() + take, aBuffer + aBytesRead);
            mImpl->rx.erase(mImpl->rx.begin(), mImpl->rx.begin() + take);
            aBytesRead += take;
        }
        if (aBytesRead == aSize)
            return TqResult(TQ_OK);
        // Tested after the copy, so bytes fetched by the last Drain are still delivered when time
        // runs out.
        if (std::chrono::steady_clock::now() >= deadline)
            return TqResult(TQ_TIMEOUT);
        TqResult r = mImpl->Drain(this);
        if (!r.IsOK())
            return r;
        bool empty;
        {
            std::lock_guard<std::mutex> lock(mImpl->mutex);
            empty = mImpl->rx.empty();
        }
        // Nothing signals arriving data, so the device is polled; the pause is skipped when bytes
        // are ready to copy.
        if (empty)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TqResult TqDeviceSerialPort::NotifyReadComplete()
{
    EchoSinks().ForEach([&](TqDeviceSerialPortEchoSink *s) { s->OnReadComplete(this); });
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::FlushRxBuffer()
{
    // Draining first lets the clear below also drop bytes still in the device, as far as they fit
    // the buffer. They count as received and reach the echo sinks all the same.
    TqResult r = mImpl->Drain(this);
    if (!r.IsOK())
        return r;
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->rx.clear();
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::GetRxBytesReady(uint32_t &aBytes)
{
    TqResult r = mImpl->Drain(this);
    if (!r.IsOK())
        return r;
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Covers the port's buffer only; bytes that found no room there stay in the device and are not
    // included.
    aBytes = uint32_t(mImpl->rx.size());
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::GetRxBufferSize(uint32_t &aSize)
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    aSize = mImpl->rxCapacity;
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::SetRxBufferSize(uint32_t aSize)
{
    if (aSize == 0 || aSize > kMaxRxBufferSize)
        return TqResult(TQ_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->rxCapacity = aSize;
    // Shrinking keeps the oldest bytes: with 100 buffered and a new size of 40, the first 40
    // remain and the later 60 are lost.
    if (mImpl->rx.size() > aSize)
        mImpl->rx.resize(aSize);
    return TqResult(TQ_OK);
}

TqResult TqDeviceSerialPort::RegisterEchoSink(TqDeviceSerialPortEchoSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    return TqResult(EchoSinks().Add(aSink) ? TQ_OK : TQ_NOT_ENOUGH_MEMORY);
}

TqResult TqDeviceSerialPort::UnregisterEchoSink(TqDeviceSerialPortEchoSink *aSink)
{
    if (!aSink)
        return TqResult(TQ_INVALID_PARAMETER);
    EchoSinks().Remove(aSink);
    return TqResult(TQ_OK);
}

uint64_t TqDeviceSerialPort::GetBytesSent() const { return mImpl->sent; }
uint64_t TqDeviceSerialPort::GetBytesReceived() const { return mImpl->received; }

void TqDeviceSerialPort::ResetStatistics()
{
    mImpl->sent = 0;
    mImpl->received = 0;
}
