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
    // SCPS the device was given; 0 = not known. It sizes the receive slots of the socket path
    // (larger datagrams are refused as truncated); the stride of the payload packets is always
    // learned from the packets themselves.
    uint32_t packetSize = 0;
    Endpoint device;                  // GVCP endpoint for PACKETRESEND (ip 0 = no resend)
    uint16_t channel = 0;
    bool resendEnabled = true;
    // Wait before asking again for packets still missing. Requests go on, round after round,
    // range by range, until the block's time-out.
    uint32_t resendTimeoutMs = 10;
    // The block's time-out: a block that has received nothing (not even a resent packet) for
    // this long is delivered as it is.
    uint32_t blockTimeoutMs = 500;
    bool waitForLeader = false;       // drop blocks whose leader was missed
    uint16_t maxInFlight = 8;         // blocks being assembled at once
    // Read the stream through a packet-socket ring (needs CAP_NET_RAW) instead of the UDP
    // socket: no system call per packet. Falls back to the UDP socket when the ring cannot be
    // set up (no permission, no interface for the local address, such as a multicast group);
    // datagrams that arrive in fragments still come through the socket. Its kernel memory
    // is twice socketBufferBytes, 8 MB to 64 MB (64 MB by default).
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
    kInvalidData,         // leader, trailer and packets disagree about the block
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
    uint32_t packetsExpected = 0;     // data packets (from the trailer's packet id, else the leader)
    uint32_t packetsReceived = 0;     // distinct data packets
    uint32_t packetsResent = 0;       // recovered: received in answer to a resend request
    uint32_t packetsResentSingle = 0; // recovered after a single request for them
    uint32_t resendRequests = 0;      // PACKETRESEND commands sent for this block
    uint32_t resendPacketsRequested = 0;  // packet ids those commands named
    uint32_t packetsIgnored = 0;      // packets of the block, or from another source, not used
    uint32_t packetsRedundant = 0;    // packets received again
    uint32_t packetsOutOfOrder = 0;   // arrived after a later packet without having been asked for
    std::vector<std::pair<uint32_t, uint32_t>> missing;   // [first, last] packet id ranges
    uint64_t firstPacketNs = 0, lastPacketNs = 0;
};

struct ReceiverStats {
    std::atomic<uint64_t> packets{0}, bytes{0}, blocksComplete{0}, blocksIncomplete{0};
    std::atomic<uint64_t> blocksDropped{0};     // no buffer was queued
    std::atomic<uint64_t> resendRequests{0}, resendPacketsRequested{0}, resentPackets{0}, duplicatePackets{0};
    std::atomic<uint64_t> outOfOrderPackets{0}, unavailableAnswers{0};
    std::atomic<uint64_t> malformedPackets{0}, ignoredPackets{0};
};

using BlockCallback = std::function<void(ReceivedBlock&&)>;
// Told of each block that found no queued buffer (its id), on the receiver thread.
using DropCallback = std::function<void(uint64_t)>;

class GvspReceiver {
public:
    GvspReceiver();
    ~GvspReceiver();
    GvspReceiver(const GvspReceiver&) = delete;
    GvspReceiver& operator=(const GvspReceiver&) = delete;

    // Binds the socket. The callback runs on the receiver thread for every finished block that
    // had a buffer; a block without a queued buffer is counted as dropped and only told to the
    // drop callback. The callbacks may call queueBuffer() and stop(); they must not destroy the
    // receiver.
    bool open(const ReceiverConfig& cfg, BlockCallback cb, DropCallback dropped = nullptr);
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

    // Feed one datagram as if it had arrived from `fromIp` (tests and fuzzing); only while the
    // receiver thread is not running. Without a source the device's address is assumed.
    void processDatagram(const uint8_t* data, size_t size) { onPacket(data, size, monotonicNs()); }
    void processDatagram(const uint8_t* data, size_t size, uint32_t fromIp, uint64_t nowNs) {
        deliver(data, size, fromIp, device().ip, nowNs);
    }
    void processTimers() { checkTimers(monotonicNs()); }
    void processTimers(uint64_t nowNs) { checkTimers(nowNs); }

    struct Assembly;   // a block being assembled (internal to the receiver's sources)

private:
    void loop();
    void ringLoop();
    bool openRing();
    void closeRing();
    void wakeRingLoop(bool aWake);   // true: ends the ring loop's wait; false: clears that
    Endpoint device();
    // Drops (and counts) a datagram that does not come from the device (devIp, 0 = any), else
    // hands it to onPacket.
    void deliver(const uint8_t* p, size_t n, uint32_t fromIp, uint32_t devIp, uint64_t nowNs);
    void onPacket(const uint8_t* p, size_t n, uint64_t nowNs);
    void onErrorStatus(const GvspHeader& h, uint64_t nowNs);
    bool strideFor(Assembly& a, uint32_t pid, size_t len);
    void ignored();
    // Records data packet / leader / trailer `pid` of `a` carrying `len` bytes of block data.
    void account(Assembly& a, uint32_t pid, uint32_t len, bool markedResend, uint64_t nowNs);
    Assembly* predictTarget(size_t& headerSize, uint32_t& firstPid, uint32_t& lastPid);
    Assembly* assemblyFor(const GvspHeader& h, uint64_t nowNs);
    void checkTimers(uint64_t nowNs);
    void requestMissing(Assembly& a, uint64_t nowNs);
    void requestResend(Assembly& a, uint32_t first, uint32_t last, uint64_t nowNs);
    void finish(Assembly& a, BlockStatus status);

    ReceiverConfig cfg_;
    BlockCallback cb_;
    DropCallback dropCb_;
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
    uint32_t pendingIgnored_ = 0;      // ignored while no block was being assembled
    bool senderMarksResends_ = false;  // the device flags the packets it sends again
    ReceiverStats stats_;
    int ringFd_ = -1;
    int wakeFd_ = -1;   // eventfd in the ring loop's wait, set by stop()
    uint8_t* ring_ = nullptr;
    size_t ringSize_ = 0, ringBlockSize_ = 0;
    unsigned ringBlocks_ = 0;
};

}  // namespace kelo::gev
