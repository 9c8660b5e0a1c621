/*
 * Turns register writes into events on the messaging channel and loops serial bytes back to the
 * host. A write to the event id register gathers the other event registers into one record, which
 * a worker thread takes from a queue and fires. A write to the transmit length register stores the
 * window's bytes with a due time, and a later receive request moves the due ones into the receive
 * window. The registers that hold parameters must be written before the one that triggers, because
 * they are read at that moment. Events and serial bytes have separate mutexes, so neither path
 * waits for the other's lock.
 */
#include "SerialEvents.h"

#include "TqDeviceSerialPort.h"

#include <algorithm>

namespace {

constexpr uint32_t kEventId = 0xE000;
constexpr uint32_t kEventLength = 0xE004;
constexpr uint32_t kEventBlockId = 0xE008;
constexpr uint32_t kEventChannel = 0xE010;
constexpr uint32_t kEventData = 0xE100;
constexpr uint32_t kEventDataMax = 64;

constexpr uint32_t kPort = uint32_t(TqSerialUart::kPortBase);   // port 0
constexpr uint32_t kControl = kPort + uint32_t(TqSerialUart::kControl);
constexpr uint32_t kRxReady = kPort + uint32_t(TqSerialUart::kRxReady);
constexpr uint32_t kTxLength = kPort + uint32_t(TqSerialUart::kTxLength);
constexpr uint32_t kRxRequest = kPort + uint32_t(TqSerialUart::kRxRequest);
constexpr uint32_t kRxMoved = kPort + uint32_t(TqSerialUart::kRxMoved);
constexpr uint32_t kDelay = kPort + uint32_t(TqSerialUart::kDelay);
constexpr uint32_t kTxWindow = kPort + uint32_t(TqSerialUart::kTxWindow);
constexpr uint32_t kRxWindow = kPort + uint32_t(TqSerialUart::kRxWindow);
constexpr uint32_t kWindow = TqSerialUart::kWindowSize;
// Bytes held on their way back at most; more are dropped, as a full UART would.
constexpr size_t kLoopCapacity = 1 << 20;

// A null register reads as 0, so the result of Reg() can be passed straight in: without a delay
// register there is no delay.
uint32_t ReadU32(ITqRegister *aRegister)
{
    uint32_t v = 0;
    if (aRegister)
        aRegister->ReadInt(v);
    return v;
}

}  // namespace

SerialEvents::SerialEvents()
{
    // Started in the body, when every member the loop uses has been constructed. It sleeps until
    // the first event is queued.
    mEventThread = std::thread([this] { EventLoop(); });
}

SerialEvents::~SerialEvents()
{
    Stop();
}

void SerialEvents::Stop()
{
    {
        // Set under the mutex, or the loop could test the flag, miss the notification and then
        // sleep for good.
        std::lock_guard<std::mutex> lock(mEventMutex);
        mQuit = true;
    }
    mEventCv.notify_all();
    // A second call finds nothing to join, so an explicit Stop() followed by the destructor works.
    if (mEventThread.joinable())
        mEventThread.join();
}

// Registers added with this as the last argument call PreRead or PostWrite; the others only hold
// values that those methods read or write.
void SerialEvents::OnCreateCustomRegisters(ITqSoftDeviceGEV *aDevice, ITqRegisterFactory *aFactory)
{
    mDevice = aDevice;
    mMap = aDevice->GetRegisterMap();
    aFactory->AddRegister(TqString("EventTriggerID"), kEventId, 4, TqGenAccessModeWriteOnly, this);
    aFactory->AddRegister(TqString("EventTriggerLength"), kEventLength, 4, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("EventTriggerBlockID"), kEventBlockId, 8, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("EventTriggerChannel"), kEventChannel, 4, TqGenAccessModeReadWrite);
    aFactory->AddByteArray(TqString("EventTriggerData"), kEventData, kEventDataMax, TqGenAccessModeReadWrite);

    aFactory->AddRegister(TqString("SerialPortCapabilities"), uint32_t(TqSerialUart::kCapabilities), 4,
                          TqGenAccessModeReadOnly, this);
    aFactory->AddRegister(TqString("Uart0Control"), kControl, 4, TqGenAccessModeReadWrite, this);
    aFactory->AddRegister(TqString("Uart0RxReady"), kRxReady, 4, TqGenAccessModeReadOnly, this);
    aFactory->AddRegister(TqString("Uart0TxLength"), kTxLength, 4, TqGenAccessModeWriteOnly, this);
    aFactory->AddRegister(TqString("Uart0RxRequest"), kRxRequest, 4, TqGenAccessModeWriteOnly, this);
    aFactory->AddRegister(TqString("Uart0RxMoved"), kRxMoved, 4, TqGenAccessModeReadOnly);
    aFactory->AddRegister(TqString("Uart0Delay"), kDelay, 4, TqGenAccessModeReadWrite);
    aFactory->AddByteArray(TqString("Uart0TxWindow"), kTxWindow, kWindow, TqGenAccessModeReadWrite);
    aFactory->AddByteArray(TqString("Uart0RxWindow"), kRxWindow, kWindow, TqGenAccessModeReadOnly);
}

ITqRegister *SerialEvents::Reg(uint32_t aAddress)
{
    return mMap ? mMap->GetRegisterByAddress(aAddress) : nullptr;
}

// Counts from the front and stops at the first byte not yet due, so bytes keep their order even if
// the delay was shortened in between. Due times 10, 30, 20 at time 20 give 1.
uint32_t SerialEvents::DueBytes(Clock::time_point aNow)
{
    uint32_t n = 0;
    for (auto &b : mLoop)
    {
        if (b.first > aNow)
            break;
        ++n;
    }
    return n;
}

TqResult SerialEvents::PreRead(ITqRegister *aRegister)
{
    if (aRegister->GetAddress() == uint32_t(TqSerialUart::kCapabilities))
        aRegister->Write(uint32_t(1));   // port 0 only
    if (aRegister->GetAddress() == kRxReady)
    {
        std::lock_guard<std::mutex> lock(mUartMutex);
        // Refreshing the value from inside the read does not call this sink again.
        aRegister->Write(DueBytes(Clock::now()));
    }
    return TqResult(TQ_OK);
}

void SerialEvents::PostWrite(ITqRegister *aRegister)
{
    const uint32_t address = aRegister->GetAddress();
    if (address == kEventId)
    {
        Pending e;
        e.id = uint16_t(ReadU32(aRegister));
        // Capped first, then rounded down to a multiple of 4: 10 becomes 8, 100 becomes 64, and 3
        // becomes 0, an event without data.
        uint32_t length = std::min(ReadU32(Reg(kEventLength)), kEventDataMax) & ~3u;
        uint8_t block[8] = {};
        if (ITqRegister *b = Reg(kEventBlockId))
            b->ReadBytes(block, 8);
        e.blockId = 0;
        // Most significant byte first: a block ending in 01 02 with zeros before it gives 258.
        for (int i = 0; i < 8; ++i)
            e.blockId = (e.blockId << 8) | block[i];
        e.channel = uint16_t(ReadU32(Reg(kEventChannel)));
        e.data.resize(length);
        if (length)
            if (ITqRegister *d = Reg(kEventData))
                d->ReadBytes(e.data.data(), length);
        {
            std::lock_guard<std::mutex> lock(mEventMutex);
            mEvents.push_back(std::move(e));
        }
        mEventCv.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(mUartMutex);
    if (address == kControl)
    {
        // Enabling or disabling empties the port.
        mLoop.clear();
    }
    else if (address == kTxLength)
    {
        uint32_t n = std::min(ReadU32(aRegister), kWindow);
        uint8_t bytes[kWindow];
        // Bytes are taken only while the control register reads 1; otherwise the write has no
        // effect.
        if (n == 0 || ReadU32(Reg(kControl)) != 1)
            return;
        if (ITqRegister *w = Reg(kTxWindow); !w || !w->ReadBytes(bytes, n).IsOK())
            return;
        // One due time serves the whole write. A later change of the delay affects only bytes sent
        // after it.
        const auto due = Clock::now() + std::chrono::milliseconds(ReadU32(Reg(kDelay)));
        for (uint32_t i = 0; i < n && mLoop.size() < kLoopCapacity; ++i)
            mLoop.emplace_back(due, bytes[i]);
    }
    else if (address == kRxRequest)
    {
        // Asking for 100 bytes with 40 due moves 40; the rest stay queued for another request.
        uint32_t n = std::min({ReadU32(aRegister), kWindow, DueBytes(Clock::now())});
        uint8_t bytes[kWindow] = {};
        for (uint32_t i = 0; i < n; ++i)
        {
            bytes[i] = mLoop.front().second;
            mLoop.pop_front();
        }
        // The whole window is written, so zeros replace whatever an earlier, longer transfer left
        // behind the new bytes.
        if (ITqRegister *w = Reg(kRxWindow))
            w->Write(bytes, kWindow);
        if (ITqRegister *m = Reg(kRxMoved))
            m->Write(n);
    }
}

// Fires events one at a time in the order they were queued. Quit is tested first, so events still
// waiting at Stop() are dropped.
void SerialEvents::EventLoop()
{
    std::unique_lock<std::mutex> lock(mEventMutex);
    for (;;)
    {
        mEventCv.wait(lock, [&] { return mQuit || !mEvents.empty(); });
        if (mQuit)
            return;
        Pending e = std::move(mEvents.front());
        mEvents.pop_front();
        // Released while the event is sent, so PostWrite can queue more in the meantime.
        lock.unlock();
        if (mDevice)
            if (ITqMessageChannel *channel = mDevice->GetMessagingChannel())
            {
                if (e.data.empty())
                    channel->FireEvent(e.id, e.blockId, e.channel);
                else
                    channel->FireEvent(e.id, e.data.data(), uint32_t(e.data.size()), e.blockId, e.channel);
            }
        lock.lock();
    }
}
