// GVSP receiver: one thread per stream reads packets in batches (recvmmsg) from a socket with a
// large receive buffer and reassembles each block directly into a caller-supplied buffer. Gaps
// in the packet ids are asked for again with PACKETRESEND (to the device's GVCP port); a block
// that stays incomplete is delivered with its missing packet ranges.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "TqThreads.h"
#include <vector>

#include "gev/GvspCodec.h"
#include "gev/Socket.h"

namespace kelo::gev {

struct ReceiverConfig {
    uint32_t localIp = 0x7F000001;
    uint16_t localPort = 0;           // 0 = ephemeral; see GvspReceiver::port()
    int socketBufferBytes = 32 << 20;
    uint32_t packetSize = 0;          // SCPS the device was given; 0 = learn from the packets
    Endpoint device;                  // GVCP endpoint for PACKETRESEND (ip 0 = no resend)
    uint16_t channel = 0;
    bool resendEnabled = true;
    uint32_t resendTimeoutMs = 20;    // wait before asking again for the same packets
    uint32_t maxResendRequests = 8;   // per block
    uint32_t blockTimeoutMs = 500;    // give up on an incomplete block after this
    bool waitForLeader = false;       // drop blocks whose leader was missed
    uint16_t maxInFlight = 4;         // blocks being assembled at once
    // Read the stream through a packet-socket ring (needs CAP_NET_RAW) instead of the UDP
    // socket: no system call per packet. Falls back to the UDP socket when it cannot be set
    // up, or when datagrams would be fragmented on the interface (packet size above its MTU).
    bool usePacketSocket = false;
    // The receiver thread's priority setting (TqThreads.h); null: it keeps the scheduling of the
    // thread that starts it.
    TqThreads::PriorityHandle threadPriority;
};

// A buffer the caller hands in; the receiver fills it and hands it back.
struct RxBuffer {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    void* user = nullptr;
};

enum class BlockStatus {
    kComplete,
    kMissingPackets,      // delivered with holes after resends/time-out
    kBufferTooSmall,      // the block did not fit (data beyond capacity was dropped)
    kAborted,             // flushed or the receiver stopped
};

struct ReceivedBlock {
    RxBuffer buffer;
    BlockStatus status = BlockStatus::kComplete;
    uint64_t blockId = 0;
    LeaderInfo leader;
    TrailerInfo trailer;
    bool leaderSeen = false, trailerSeen = false;
    size_t dataSize = 0;              // bytes of block data (highest byte written + 1)
    std::vector<uint64_t> partOffsets;// multi-part: where each part starts in the buffer
    uint32_t packetsExpected = 0;     // data packets (from the trailer's packet id)
    uint32_t packetsReceived = 0;
    uint32_t packetsResent = 0;       // received with the resend status/flag
    uint32_t resendRequests = 0;      // PACKETRESEND commands sent for this block
    std::vector<std::pair<uint32_t, uint32_t>> missing;   // [first, last] packet id ranges
    uint64_t firstPacketNs = 0, lastPacketNs = 0;
};

struct ReceiverStats {
    std::atomic<uint64_t> packets{0}, bytes{0}, blocksComplete{0}, blocksIncomplete{0};
    std::atomic<uint64_t> blocksDropped{0};     // no buffer was queued
    std::atomic<uint64_t> resendRequests{0}, resentPackets{0}, duplicatePackets{0};
    std::atomic<uint64_t> malformedPackets{0}, ignoredPackets{0};
};

using BlockCallback = std::function<void(ReceivedBlock&&)>;

class GvspReceiver {
public:
    GvspReceiver();
    ~GvspReceiver();
    GvspReceiver(const GvspReceiver&) = delete;
    GvspReceiver& operator=(const GvspReceiver&) = delete;

    // Binds the socket. The callback runs on the receiver thread for every finished block (a
    // block without a queued buffer is counted as dropped, not delivered). The callback may call
    // queueBuffer() and stop(); it must not destroy the receiver.
    bool open(const ReceiverConfig& cfg, BlockCallback cb);
    bool start();
    void stop();
    void close();
    uint16_t port() const;
    int socketBufferSize() const;
    bool usingPacketSocket() const { return ring_ != nullptr; }
    void setDevice(const Endpoint& device);
    void setPacketSize(uint32_t scps);

    // Buffers are used in queue order. flush() returns the queued (unused) buffers.
    void queueBuffer(const RxBuffer& b);
    std::vector<RxBuffer> flush();
    size_t queuedBuffers() const;

    ReceiverStats& stats() { return stats_; }

    // Feeds one datagram as if it had arrived (tests and fuzzing); only while the receiver
    // thread is not running.
    void processDatagram(const uint8_t* data, size_t size) { onPacket(data, size, monotonicNs()); }
    void processTimers() { checkTimers(monotonicNs()); }

private:
    struct Assembly;
    void loop();
    void ringLoop();
    bool openRing();
    void closeRing();
    void onPacket(const uint8_t* p, size_t n, uint64_t nowNs);
    void account(Assembly& a, uint32_t packetId, bool resent, uint64_t nowNs);
    Assembly* predictTarget(size_t& headerSize, uint32_t& firstPid, uint32_t& lastPid);
    Assembly* assemblyFor(const GvspHeader& h, uint64_t nowNs);
    void checkTimers(uint64_t nowNs);
    void requestResend(Assembly& a, uint32_t first, uint32_t last);
    void finish(Assembly& a, BlockStatus status);

    ReceiverConfig cfg_;
    BlockCallback cb_;
    UdpSocket sock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex bufMutex_;
    std::deque<RxBuffer> queue_;
    std::vector<std::unique_ptr<Assembly>> active_;
    std::deque<uint64_t> recent_;      // ids of the last blocks delivered (late packets)
    std::atomic<uint32_t> packetSize_{0};
    std::mutex devMutex_;
    Endpoint device_;
    uint16_t resendReqId_ = 0;
    ReceiverStats stats_;
    int ringFd_ = -1;
    uint8_t* ring_ = nullptr;
    size_t ringSize_ = 0, ringBlockSize_ = 0;
    unsigned ringBlocks_ = 0;
};

}  // namespace kelo::gev
