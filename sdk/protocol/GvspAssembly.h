// Internal to the GVSP receiver: one block being assembled. Shared by the receiver's packet
// handling (GvspReceiver.cpp) and its socket and ring loops (GvspReceiverIo.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gev/GvspReceiver.h"

namespace kelo::gev {

struct GvspReceiver::Assembly {
    // Where one multi-part data packet went.
    struct Place {
        uint32_t part = 0;            // index into the leader's parts
        uint64_t offset = 0;   // in the part
        uint32_t length = 0;
    };

    uint64_t blockId = 0;
    bool extended = false;
    bool hasBuffer = false;
    ReceivedBlock info;
    // Per packet id: the bytes of block data it carried (leader and trailer count 1); 0 = not
    // received yet.
    std::vector<uint32_t> got;
    std::vector<uint8_t> asked;      // resend requests that named the id (saturates at 255)
    std::vector<Place> places;       // multi-part only: the data packets received
    uint32_t received = 0;           // distinct packet ids (leader and trailer included)
    uint32_t highest = 0;            // highest packet id seen
    bool anySeen = false;
    uint32_t trailerPid = 0;
    // Stride of the payload packets: every data packet but the last carries exactly this many
    // bytes, at (packet id - 1) * stride. Learned from the packets: the largest seen.
    size_t per = 0;
    uint32_t shortPid = 0;           // a data packet shorter than the stride (only the last may be)
    uint32_t maxDataPid = 0;         // highest data packet id received
    bool tooSmall = false;
    bool invalid = false;            // leader, trailer and packets contradict each other
    bool unavailable = false;        // the device answered that it cannot send packets again
    uint64_t lastNs = 0;             // last packet of this block
    uint64_t lastResendNs = 0;
    bool newerSeen = false;          // a later block has started
    bool leaderRequested = false;

    bool have(uint32_t pid) const { return pid < got.size() && got[pid] != 0; }
    uint32_t length(uint32_t pid) const { return pid < got.size() ? got[pid] : 0; }
    uint8_t askedFor(uint32_t pid) const { return pid < asked.size() ? asked[pid] : 0; }
    void mark(uint32_t pid, uint32_t len) {
        if (pid >= got.size()) got.resize(std::max<size_t>(size_t(pid) + 1, got.size() * 2), 0);
        got[pid] = len ? len : 1;
    }
    void markAsked(uint32_t pid) {
        if (pid >= asked.size()) asked.resize(std::max<size_t>(size_t(pid) + 1, asked.size() * 2), 0);
        if (asked[pid] < 255) asked[pid]++;
    }
    bool multiPart() const { return info.leader.basicType() == kPayloadMultiPart; }
};

}  // namespace kelo::gev
