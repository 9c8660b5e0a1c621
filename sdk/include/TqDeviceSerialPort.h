// A serial port of a connected device, reached through a device adapter.
//
// The device offers its UARTs as a block of registers (layout below). Write sends bytes in
// pieces of at most one transmit window; Read drains the device's receive queue into the
// port's receive buffer (whose capacity SetRxBufferSize sets) and hands out bytes from there.
// Only one thread at a time should read, and one write; GetWriteProgress may be called from
// another thread while a Write is under way.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqTypes.h"

#include <cstdint>

class ITqDeviceAdapter;

// The UART register block of a device. All registers are 32-bit; addresses are the device's.
namespace TqSerialUart
{
// Bit n set: port n (TqDeviceSerial0, TqDeviceSerial1, ...) is present.
constexpr int64_t kCapabilities = 0xE400;
// Port n's block starts at kPortBase + n * kPortStride.
constexpr int64_t kPortBase = 0xE800;
constexpr int64_t kPortStride = 0x400;
constexpr int64_t kControl = 0x00;     // RW: 1 enables the port, 0 disables it (and empties it)
constexpr int64_t kRxReady = 0x04;     // RO: bytes the device holds for the host
constexpr int64_t kTxLength = 0x08;    // WO: send this many bytes of the transmit window
constexpr int64_t kRxRequest = 0x0C;   // WO: move up to this many received bytes to the receive window
constexpr int64_t kRxMoved = 0x10;     // RO: bytes the last request moved
constexpr int64_t kDelay = 0x14;       // RW: milliseconds before a sent byte comes back (loopback)
constexpr int64_t kTxWindow = 0x100;   // transmit window
constexpr int64_t kRxWindow = 0x200;   // receive window
constexpr uint32_t kWindowSize = 0x100;
} // namespace TqSerialUart

class ITqDeviceAdapter;
class TqDeviceSerialPort;
namespace TqSerialLib { void AdapterGone(ITqDeviceAdapter *aAdapter); }

// Observes the serial traffic of every port of the process. Registered sinks are called on the
// thread that moved the bytes; they must not block.
class TQ_API TqDeviceSerialPortEchoSink
{
public:
    virtual ~TqDeviceSerialPortEchoSink() {}
    virtual void OnSerialTx(TqDeviceSerialPort *aPort, const uint8_t *aData, uint32_t aLength) {}
    virtual void OnSerialRx(TqDeviceSerialPort *aPort, const uint8_t *aData, uint32_t aLength) {}
    virtual void OnReadComplete(TqDeviceSerialPort *aPort) {}
};

class TQ_API TqDeviceSerialPort
{
public:
    TqDeviceSerialPort();
    virtual ~TqDeviceSerialPort();

    // TQ_NOT_CONNECTED when the adapter's device is not connected, TQ_NOT_SUPPORTED when it has
    // no such port, TQ_STATE_ERROR when this object is already open.
    // The port keeps the adapter's pointer: a TqDeviceAdapter closes the ports still open on it
    // when it goes; any other implementation must outlive the ports opened on it.
    TqResult Open(ITqDeviceAdapter *aAdapter, TqDeviceSerial aPort);
    // TQ_NOT_CONNECTED when not open.
    TqResult Close();
    bool IsOpened();

    // Sends every byte (blocking); aBytesWritten tells how many went.
    TqResult Write(const uint8_t *aBuffer, uint32_t aSize, uint32_t &aBytesWritten);
    TqResult GetWriteProgress(uint32_t &aWritten, uint32_t &aTotal);
    // Waits up to aTimeout milliseconds for aSize bytes; TQ_TIMEOUT when fewer arrived (those
    // are handed out, aBytesRead tells how many).
    TqResult Read(uint8_t *aBuffer, uint32_t aSize, uint32_t &aBytesRead, uint32_t aTimeout = 0);
    // Tells the echo sinks that a read is complete.
    TqResult NotifyReadComplete();
    TqResult FlushRxBuffer();
    TqResult GetRxBytesReady(uint32_t &aBytes);
    TqResult GetRxBufferSize(uint32_t &aSize);
    // 1 .. 16 MiB; the default is 64 KiB. Bytes beyond a smaller capacity are dropped.
    TqResult SetRxBufferSize(uint32_t aSize);

    static bool IsSupported(ITqDeviceAdapter *aAdapter, TqDeviceSerial aPort);
    // Null gives TQ_INVALID_PARAMETER.
    static TqResult RegisterEchoSink(TqDeviceSerialPortEchoSink *aSink);
    static TqResult UnregisterEchoSink(TqDeviceSerialPortEchoSink *aSink);

    uint64_t GetBytesSent() const;
    uint64_t GetBytesReceived() const;
    void ResetStatistics();

private:
    TqDeviceSerialPort(const TqDeviceSerialPort &) = delete;
    TqDeviceSerialPort &operator=(const TqDeviceSerialPort &) = delete;

    // Closes the ports of an adapter that is going away.
    friend void TqSerialLib::AdapterGone(ITqDeviceAdapter *aAdapter);
    struct Impl;
    Impl *mImpl;
};
