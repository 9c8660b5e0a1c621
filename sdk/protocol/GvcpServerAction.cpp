// ACTION commands on the device side. An action is for this device when its device key equals
// the action device key register and, for one of the action signals, its group key equals that
// signal's group key register and its group mask shares a bit with the signal's group mask.
// Without unconditional action mode (not offered), a device takes actions only while an
// application holds its control channel. An action that is not taken is discarded without an
// answer; one that is taken is acknowledged when asked. Scheduled actions (an action time after
// the keys) need a time reference the device does not have: they are answered NOT_IMPLEMENTED
// and not taken.
#include "gev/GvcpServer.h"

namespace kelo::gev {

bool GvcpServer::actionForUs(const ActionCommand& a) const {
    if (a.deviceKey != map_.get32(reg::kActionDeviceKey)) return false;
    uint32_t signals = map_.get32(reg::kNumActionSignals);
    for (uint32_t i = 0; i < signals; ++i) {
        uint32_t at = reg::kActionGroupKey0 + 0x10 * i;
        if (a.groupKey == map_.get32(at) && (a.groupMask & map_.get32(at + 4)) != 0) return true;
    }
    return false;
}

void GvcpServer::handleAction(const CommandView& cmd, const Endpoint& from, bool wantsAck) {
    const CommandHeader& h = cmd.header;
    counters_.actions++;
    ActionCommand a;
    // A command too short to carry its keys cannot be shown to be for us: no answer.
    if (!decodeActionPayload(cmd.payload, cmd.payloadSize, (h.flags & kFlagScheduledAction) != 0, a)) return;
    if (!(cfg_.gvcpCapability & cap::kAction)) {
        if (wantsAck) reply(from, kActionAck, kNotImplemented, h.requestId, {});
        return;
    }
    if (!actionForUs(a) || !hasController()) return;
    if (a.scheduled) {
        if (wantsAck) reply(from, kActionAck, kNotImplemented, h.requestId, {});
        return;
    }
    if (wantsAck) reply(from, kActionAck, kSuccess, h.requestId, {});
    if (actionCb_) actionCb_(a, from);
}

}  // namespace kelo::gev
