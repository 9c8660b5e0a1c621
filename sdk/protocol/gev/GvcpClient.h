// The host side of GVCP: discovery, register and memory access with retries and time-outs,
// control privilege with a heartbeat thread, ForceIP, actions, the message channel (events) and
// the fetch of the device's GenICam XML through its first URL.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gev/GvcpCodec.h"
#include "gev/Socket.h"
#include "TqThreads.h"

namespace kelo::gev {

const char* resultName(uint32_t code);

// ---- Discovery -------------------------------------------------------------------------------
struct DiscoveryOptions {
    uint32_t localIp = 0;              // interface address to send from (0 = any)
    uint32_t target = 0xFFFFFFFF;      // broadcast by default, or a device's unicast address
    int timeoutMs = 300;               // how long to collect answers
    bool allowBroadcastAck = false;    // sets flag 0x10
};
struct DiscoveredDevice {
    DeviceIdentity identity;
    Endpoint from;                     // where the answer came from (device ip:3956)
    uint32_t localIp = 0;              // our address the answer reached
};
// Returns every distinct device that answered (duplicates by source address are merged).
std::vector<DiscoveredDevice> discover(const DiscoveryOptions& opt, Result* result = nullptr);

// Sends FORCEIP (broadcast from localIp unless target is given) and waits for the ack.
Result forceIp(uint32_t localIp, const ForceIpCommand& cmd, uint32_t target = 0xFFFFFFFF,
               int timeoutMs = 1000);

// Sends ACTION (no ack requested unless ackRequired). target is a unicast or broadcast address.
Result sendAction(uint32_t localIp, uint32_t target, const ActionCommand& cmd,
                  bool ackRequired = false, int timeoutMs = 500);

// ---- Events (message channel) ----------------------------------------------------------------
struct EventMessage {
    uint16_t eventId = 0;
    uint16_t channel = 0;
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
    std::vector<uint8_t> data;         // EVENTDATA only
    bool hasData = false;
};
using EventCallback = std::function<void(const EventMessage&)>;

// ---- Control channel --------------------------------------------------------------------------
class GvcpClient {
public:
    GvcpClient();
    ~GvcpClient();
    GvcpClient(const GvcpClient&) = delete;
    GvcpClient& operator=(const GvcpClient&) = delete;

    // Opens a socket on localIp (0 = any) and targets device ip:port.
    Result open(uint32_t deviceIp, uint16_t port = kGvcpPort, uint32_t localIp = 0);
    void close();   // stops the heartbeat and the message channel, releases control if held
    bool isOpen() const;
    Endpoint device() const { return device_; }
    Endpoint local() const;

    // Time-out per attempt and number of extra attempts (defaults 200 ms, 3 retries). A
    // PENDING_ACK from the device extends the wait by the time it announces.
    void setTimeout(int ms) { timeoutMs_ = ms; }
    void setRetries(int n) { retries_ = n; }
    int timeout() const { return timeoutMs_; }

    // Register access. readRegisters/writeRegisters send one concatenated command (the caller
    // knows the device supports concatenation); the others one register per command.
    // writeRegister with ack=false sends without asking for an acknowledge.
    Result readRegister(uint32_t address, uint32_t& value);
    Result readRegisters(const std::vector<uint32_t>& addresses, std::vector<uint32_t>& values);
    Result writeRegister(uint32_t address, uint32_t value, bool ack = true);
    Result writeRegisters(const std::vector<RegisterWrite>& writes, uint16_t* written = nullptr);

    // Memory access: split into 512-byte transactions; address and size multiples of 4.
    Result readMemory(uint32_t address, void* out, size_t size);
    Result writeMemory(uint32_t address, const void* data, size_t size);

    // Control privilege: writes CCP (control or exclusive), then the heartbeat time-out of
    // setHeartbeatTimeout (so that no value another host left there governs this session), and
    // reads back the time-out the device took; asks for PENDING_ACK where the device offers it.
    Result requestControl(bool exclusive = false);
    // The heartbeat time-out written when control is taken (ms; 0 leaves the device's value).
    void setHeartbeatTimeout(uint32_t ms) { ownHeartbeatMs_ = ms; }
    uint32_t heartbeatTimeout() const { return heartbeatTimeoutMs_; }
    Result releaseControl();
    bool hasControl() const { return control_; }

    // Heartbeat: reads CCP every periodMs on its own thread. When the device stops answering
    // (or answers that control is lost), onLost is called once on the heartbeat thread and
    // the heartbeat stops. periodMs 0 = a third of the device's heartbeat time-out.
    void startHeartbeat(uint32_t periodMs, std::function<void()> onLost);
    // Priority settings (TqThreads.h) of the heartbeat and message-channel threads started from
    // then on; null leaves a thread with the scheduling it inherits.
    void setThreadPriorities(TqThreads::PriorityHandle heartbeat, TqThreads::PriorityHandle message) {
        hbPriority_ = std::move(heartbeat);
        msgPriority_ = std::move(message);
    }
    void stopHeartbeat();
    bool heartbeatRunning() const;

    // Message channel: binds a socket on localIp (port 0 = ephemeral), writes MCDA/MCP (and
    // MCTT/MCRC if given) and calls cb on its own thread for every EVENT / EVENTDATA, which it
    // acknowledges. Duplicates (retries with the same request id) are acknowledged but reported
    // once.
    Result openMessageChannel(uint32_t localIp, uint16_t port, EventCallback cb);
    void closeMessageChannel();   // writes MCP = 0 when still connected
    uint16_t messageChannelPort() const;

    // Reads the first URL and returns the XML text (unzipped if needed) and its file name.
    Result fetchXml(std::string& xml, std::string* fileName = nullptr, std::string* url = nullptr);
    Result readString(uint32_t address, size_t size, std::string& text);

    // Statistics.
    uint64_t retriesSent() const { return retriesSent_; }

private:
    Result transact(uint16_t command, uint8_t flags, const Bytes& payload, uint16_t expectedAck,
                    Bytes* ackPayload);
    // The same without allocating: the answer lands in rx, and ack points into it.
    Result transact(uint16_t command, uint8_t flags, const uint8_t* payload, size_t payloadSize,
                    uint16_t expectedAck, uint8_t* rx, size_t rxCapacity, AckView& ack);
    uint16_t nextRequestId();
    void heartbeatLoop(uint32_t periodMs);
    void messageLoop();

    mutable std::mutex ioMutex_;       // one transaction at a time; keeps request ids in order
    UdpSocket sock_;
    Endpoint device_;
    uint16_t requestId_ = 0;
    std::atomic<int> timeoutMs_{200};
    std::atomic<int> retries_{3};
    std::atomic<bool> control_{false};
    std::atomic<uint64_t> retriesSent_{0};
    std::atomic<uint32_t> heartbeatTimeoutMs_{3000};
    std::atomic<uint32_t> ownHeartbeatMs_{3000};

    std::mutex hbMutex_;
    std::condition_variable hbCv_;
    std::thread hbThread_;
    bool hbStop_ = false;
    std::function<void()> onLost_;
    TqThreads::PriorityHandle hbPriority_, msgPriority_;

    std::thread msgThread_;
    std::atomic<bool> msgStop_{false};
    UdpSocket msgSock_;
    EventCallback msgCb_;
};

}  // namespace kelo::gev
