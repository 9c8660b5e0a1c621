// The device side of GVCP: answers every command on <bindIp>:3956 (and broadcast discovery),
// keeps the bootstrap registers, enforces the control channel privilege and the heartbeat,
// serves the XML from device memory through the first URL, and sends events on the message
// channel. Streams attach a GvspSender per stream channel: the server configures it from the
// stream channel registers and forwards PACKETRESEND to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gev/GvcpCodec.h"
#include "gev/RegisterMap.h"
#include "gev/Socket.h"

namespace kelo::gev {

class GvspSender;

struct ServerConfig {
    uint32_t ip = 0x7F000001;          // the device's own address; the control socket binds it
    uint16_t port = kGvcpPort;         // 0 = ephemeral (tests)
    bool listenBroadcast = true;       // also receive discovery sent to 255.255.255.255:port
    DeviceIdentity identity;           // ip/subnet are filled from `ip` when zero
    std::string xml;                   // the GenICam XML served through the first URL
    std::string xmlFileName = "device.xml";
    bool zipXml = false;               // serve it as a zip archive holding the XML
    uint32_t xmlAddress = 0x00100000;  // where the XML lives in device memory
    unsigned streamChannels = 1;
    uint32_t heartbeatTimeoutMs = 3000;   // the default, restored whenever control ends
    // The heartbeat cannot be disabled: a controller that vanished must not lock the device.
    uint32_t gvcpCapability = cap::kUserName | cap::kSerialNumber |
                              cap::kEvent | cap::kEventData | cap::kPacketResend |
                              cap::kWriteMem | cap::kConcatenation | cap::kAction |
                              cap::kPendingAck;
    uint64_t timestampFrequency = 1000000000ull;   // ticks per second (ns)
    uint32_t defaultPacketSize = 1400;
    uint32_t pendingAckAfterMs = 0;    // > 0: send PENDING_ACK when a command takes longer
};

// What a session looks like to the device layers.
enum class ControlEvent { kAcquired, kReleased, kHeartbeatExpired };

struct ServerCounters {
    std::atomic<uint64_t> discoveries{0}, readRegs{0}, writeRegs{0}, readMems{0}, writeMems{0};
    std::atomic<uint64_t> forceIps{0}, actions{0}, packetResends{0}, pendingAcks{0};
    std::atomic<uint64_t> retries{0}, retriesMax{0};
    std::atomic<uint64_t> events{0}, eventDatas{0}, eventRetries{0}, eventRetriesMax{0};
    std::atomic<uint64_t> sessionsOpened{0}, sessionsClosed{0}, heartbeatFailures{0};
    std::atomic<uint64_t> unknownCommands{0}, malformed{0};
    std::atomic<uint64_t> resendsRefused{0};   // PACKETRESEND from neither controller nor receiver
};

class GvcpServer {
public:
    GvcpServer();
    ~GvcpServer();
    GvcpServer(const GvcpServer&) = delete;
    GvcpServer& operator=(const GvcpServer&) = delete;

    // Builds the register map from the config. Layers add their registers between configure()
    // and start(), or at any time later through registers().
    void configure(const ServerConfig& cfg);
    bool start();          // binds the sockets and starts the service thread
    void stop();           // may be called from a hook: then it only asks the thread to end
    bool running() const { return running_; }
    Endpoint controlEndpoint() const;   // actual bound address (port resolved when 0)

    RegisterMap& registers() { return map_; }
    const ServerConfig& config() const { return cfg_; }
    ServerCounters& counters() { return counters_; }

    // Replaces the served XML (rewrites memory and the first URL).
    void setXml(const std::string& xml, const std::string& fileName, bool zip);

    // Streams: the sender gets destination, packet size and packet delay from the channel's
    // registers (written by the controller only) and answers PACKETRESEND.
    void attachStreamSender(unsigned channel, GvspSender* sender);

    // Callbacks (called on the service thread, never with an internal lock held).
    void onControl(std::function<void(ControlEvent, const Endpoint&)> cb) { controlCb_ = std::move(cb); }
    void onStreamDestination(std::function<void(unsigned channel, const Endpoint& dest)> cb) { streamCb_ = std::move(cb); }
    void onAction(std::function<void(const ActionCommand&, const Endpoint&)> cb) { actionCb_ = std::move(cb); }
    void onForceIp(std::function<void(const ForceIpCommand&)> cb) { forceIpCb_ = std::move(cb); }

    bool hasController() const;
    Endpoint controller() const;

    // Message channel: sends EVENT / EVENTDATA to MCDA:MCP when the controller opened it,
    // waiting for the ack and retrying MCRC times every MCTT ms. Returns kSuccess once acked,
    // kTimeout when never acked, kNotOpen without a message channel.
    uint32_t sendEvent(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp);
    uint32_t sendEventData(uint16_t eventId, uint16_t channel, uint64_t blockId, uint64_t timestamp,
                           const uint8_t* data, size_t size);
    bool messageChannelOpen() const;

    // Serves one datagram as if it had arrived from `from` (tests and fuzzing); answers go out
    // only when the server is started.
    void processDatagram(const uint8_t* data, size_t size, const Endpoint& from) { handle(data, size, from, false); }

    // Device timestamp (ticks since start, at timestampFrequency).
    uint64_t timestamp() const;

private:
    void buildBootstrap();
    void serviceLoop();
    void handle(const uint8_t* data, size_t size, const Endpoint& from, bool viaBroadcast);
    void reply(const Endpoint& to, uint16_t ack, uint16_t status, uint16_t reqId, const Bytes& payload);
    void pendingLoop();
    void checkHeartbeat();
    uint16_t writeCcp(uint32_t value, const RequestContext& ctx);
    bool deniedWrite(uint32_t address, const RequestContext& ctx) const;
    uint16_t applyForceIp(const ForceIpCommand& f);
    void handleAction(const CommandView& cmd, const Endpoint& from, bool wantsAck);   // GvcpServerAction.cpp
    bool actionForUs(const ActionCommand& a) const;
    void releaseControl(ControlEvent why);
    void updateStream(unsigned channel);
    uint32_t sendMessage(uint16_t command, uint8_t extraFlags, const Bytes& payload, bool countData);

    ServerConfig cfg_;
    RegisterMap map_;
    ServerCounters counters_;
    UdpSocket ctrl_, bcast_, msg_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    uint64_t startNs_ = 0;

    static constexpr uint32_t kMinHeartbeatMs = 500;
    std::atomic<uint32_t> defaultHeartbeatMs_{3000};

    mutable std::mutex stateMutex_;
    Endpoint controller_;
    bool hasController_ = false;
    uint64_t lastControllerMs_ = 0;
    std::vector<GvspSender*> senders_;

    // The command being served (for PENDING_ACK) and the last answer (for retries).
    std::mutex pendingMutex_;
    std::condition_variable pendingCv_;
    std::thread pendingThread_;
    struct Pending { bool active = false; Endpoint to; uint16_t requestId = 0; uint64_t lastMs = 0; } pending_;
    bool haveLast_ = false;
    Endpoint lastFrom_;
    uint16_t lastRequestId_ = 0;
    uint16_t lastCommand_ = 0;
    Bytes lastAck_;

    std::mutex msgMutex_;                 // one event transaction at a time
    uint16_t msgRequestId_ = 0;

    std::function<void(ControlEvent, const Endpoint&)> controlCb_;
    std::function<void(unsigned, const Endpoint&)> streamCb_;
    std::function<void(const ActionCommand&, const Endpoint&)> actionCb_;
    std::function<void(const ForceIpCommand&)> forceIpCb_;
};

}  // namespace kelo::gev
