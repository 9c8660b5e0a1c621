// The virtual camera's serial port and events on request, both reached through registers.
//
// Events: write the data length (bytes, a multiple of 4, at most 64) to 0xE004, the block id
// to 0xE008 (8 bytes), the channel to 0xE010 and the data to 0xE100; writing an event id to
// 0xE000 sends the event on the messaging channel (from a thread of its own).
// Serial port 0: the UART register block of TqDeviceSerialPort.h. What the host sends comes back
// to it after the delay set at the port's delay register (milliseconds, default 0).
#pragma once

#include "ITqRegister.h"
#include "ITqSoftDeviceGEV.h"
#include "ITqSoftDeviceGEVEventSink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class SerialEvents : public ITqSoftDeviceGEVEventSink, public ITqRegisterEventSink
{
public:
    SerialEvents();
    ~SerialEvents() override;

    // Stops the event thread; call before the device stops.
    void Stop();

    void OnCreateCustomRegisters(ITqSoftDeviceGEV *aDevice, ITqRegisterFactory *aFactory) override;
    TqResult PreRead(ITqRegister *aRegister) override;
    void PostWrite(ITqRegister *aRegister) override;

private:
    struct Pending
    {
        uint16_t id;
        uint64_t blockId;
        uint16_t channel;
        std::vector<uint8_t> data;
    };
    using Clock = std::chrono::steady_clock;

    void EventLoop();
    uint32_t DueBytes(Clock::time_point aNow);   // mUartMutex held
    ITqRegister *Reg(uint32_t aAddress);

    ITqSoftDeviceGEV *mDevice = nullptr;
    ITqRegisterMap *mMap = nullptr;

    std::mutex mEventMutex;
    std::condition_variable mEventCv;
    std::deque<Pending> mEvents;
    bool mQuit = false;
    std::thread mEventThread;

    std::mutex mUartMutex;
    std::deque<std::pair<Clock::time_point, uint8_t>> mLoop;   // bytes on their way back
};
