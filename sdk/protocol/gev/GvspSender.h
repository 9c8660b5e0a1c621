// GVSP sender: cuts a block into leader, payload packets and trailer sized by the packet size
// (SCPS), sends them to the stream destination, and keeps the last blocks in a resend window to
// answer PACKETRESEND. Thread-safe: sendBlock on the streaming thread, configuration and resend
// from the GVCP service thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gev/GvcpCodec.h"
#include "gev/GvspCodec.h"
#include "gev/Socket.h"

namespace kelo::gev {

// One block to send. For multi-part blocks, leader.parts describes the parts and `parts` points
// at each part's bytes (same count); otherwise data/size is the whole payload (image data
// followed by chunk data when the type has chunks).
struct SendBlock {
    uint64_t blockId = 0;              // 0 = take the sender's next id
    LeaderInfo leader;
    TrailerInfo trailer;               // its payload type is always the leader's
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    // Keeps the data alive while the block is in the resend window. Without it (and without a
    // lender) the sender copies the data into the window (when the window is not 0).
    std::shared_ptr<const void> keepAlive;
    // The data is lent by its owner (any tag, such as the buffer it lives in): the window
    // points at it without a copy until the owner takes it back with release(lender).
    const void* lender = nullptr;
};

struct SenderStats {
    std::atomic<uint64_t> blocks{0}, packets{0}, bytes{0}, resentPackets{0}, resendRequests{0};
    std::atomic<uint64_t> unavailable{0}, sendErrors{0};
};

class GvspSender {
public:
    GvspSender();
    ~GvspSender();

    // Binds the source socket on the device's address (port 0 = ephemeral; SCSP reads it).
    bool open(uint32_t localIp, uint16_t localPort = 0);
    void close();
    uint16_t sourcePort() const;

    void setDestination(const Endpoint& dest);   // port 0 = closed, nothing is sent
    Endpoint destination() const;
    void setPacketSize(uint32_t scps);           // bits 15..0 of SCPS; clamped to a sane range
    uint32_t packetSize() const { return packetSize_; }
    void setExtendedIds(bool on) { extended_ = on; }
    bool extendedIds() const { return extended_; }
    void setPacketDelayNs(uint64_t ns) { delayNs_ = ns; }
    // Paces the packets to a link rate (bits per second, 0 = as fast as the host sends), so a
    // receiver with an ordinary socket buffer keeps up as it would behind a real link.
    void setLinkSpeed(uint64_t bitsPerSecond) { linkBps_ = bitsPerSecond; }
    void setResendWindow(unsigned blocks);       // blocks kept for resend (default 4, 0 = none)
    // Empties the resend window for good and waits for resends in flight on other threads:
    // afterwards no data of a block sent before is read again (its memory may go).
    void dropResendWindow();
    // Takes the blocks lent by `lender` out of the window and waits for resends reading them:
    // afterwards their data is never read again, and a request for them gets the
    // packet-unavailable answer.
    void release(const void* lender);
    void setChannel(uint16_t channel) { channel_ = channel; }

    // Next block id as the sender would assign it (1 first; 16-bit ids wrap 65535 -> 1).
    uint64_t nextBlockId() const { return nextId_; }
    void setNextBlockId(uint64_t id) { nextId_ = id; }

    // Sends the whole block. Returns false when there is no destination or a send failed.
    // On return the block id used is in *usedId.
    bool sendBlock(const SendBlock& block, uint64_t* usedId = nullptr);
    // Sends a GVSP test packet (SCPS bit 31): a datagram of exactly packetSize - 28 bytes.
    bool sendTestPacket();
    // Answers a PACKETRESEND from the resend window: resent packets carry the resend status
    // (standard ids) or flag (extended ids). Packets the window does not hold are answered with
    // a header-only packet of status PACKET_UNAVAILABLE (one per request). Returns the number of
    // packets resent.
    size_t resend(const PacketResendCommand& req);

    SenderStats& stats() { return stats_; }   // unavailable: requests answered PACKET_UNAVAILABLE

    // Drops the chosen packets on their first transmission (resends still go out): loss
    // simulation for tests and benchmarks. Set it before streaming.
    void setDropFilter(std::function<bool(uint64_t blockId, uint32_t packetId)> f) { drop_ = std::move(f); }
    // The same for the packets sent again in answer to PACKETRESEND.
    void setResendDropFilter(std::function<bool(uint64_t blockId, uint32_t packetId)> f) { resendDrop_ = std::move(f); }

private:
    struct Stored;
    void emitInto(void* batch, const Stored& s, uint32_t packetId, bool resent);
    void sendUnavailable(int fd, const Endpoint& to, const PacketResendCommand& req, uint32_t trailerId);

    mutable std::mutex mutex_;
    UdpSocket sock_;
    Endpoint dest_;
    std::atomic<uint32_t> packetSize_{1400};
    std::atomic<bool> extended_{false};
    std::atomic<uint64_t> delayNs_{0};
    std::atomic<uint64_t> linkBps_{0};
    uint16_t channel_ = 0;
    std::atomic<uint64_t> nextId_{1};
    unsigned window_ = 4;
    std::deque<std::shared_ptr<Stored>> recent_;
    std::condition_variable resendDone_;
    std::vector<const Stored*> reading_;         // blocks resends in flight read (under mutex_)
    SenderStats stats_;
    std::function<bool(uint64_t, uint32_t)> drop_, resendDrop_;
};

}  // namespace kelo::gev
