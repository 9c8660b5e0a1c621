// A GigE Vision stream: GVSP blocks over UDP, unicast to this host or multicast to a group,
// received by a user-mode socket receiver with packet resend.
//
// After Open, tell the device where to send: TqDeviceGEV::SetStreamDestination(
// stream.GetLocalIPAddress(), stream.GetLocalPort(), stream.GetChannel()).
#pragma once

#include "TqStream.h"

struct TqStreamGEVState;

class TQ_API TqStreamGEV : public TqStream
{
public:
    TqStreamGEV();
    virtual ~TqStreamGEV();

    TqResult Open(const TqDeviceInfo *aDeviceInfo) override;
    TqResult Open(const TqString &aInfo) override;
    TqResult Open(const TqDeviceInfo *aDeviceInfo, uint16_t aLocalPort, uint16_t aChannel = 0,
                  const TqString &aLocalIPAddress = TqString(), uint32_t aBuffersCapacity = 64);
    TqResult Open(const TqDeviceInfo *aDeviceInfo, const TqString &aMulticastAddr, uint16_t aDataPort,
                  uint16_t aChannel = 0, const TqString &aLocalIPAddress = TqString(),
                  uint32_t aBuffersCapacity = 64);
    TqResult Open(const TqString &aInfo, uint16_t aLocalPort, uint16_t aChannel = 0,
                  const TqString &aLocalIPAddress = TqString(), uint32_t aBuffersCapacity = 64);
    TqResult Open(const TqString &aInfo, const TqString &aMulticastAddr, uint16_t aDataPort,
                  uint16_t aChannel = 0, const TqString &aLocalIPAddress = TqString(),
                  uint32_t aBuffersCapacity = 64);
    TqStreamType GetType() const override;

    TqDataReceiverType GetDataReceiverType() const;
    // Drops the blocks being assembled and the packets waiting in the socket; queued buffers
    // stay queued.
    TqResult FlushPacketQueue();
    bool GetWaitForFirstPacketOfBlockToStart() const;
    TqResult SetWaitForFirstPacketOfBlockToStart(bool aWait);
    uint16_t GetLocalPort() const;
    uint16_t GetSpecificLocalPort() const;
    TqString GetLocalIPAddress() const;
    TqString GetMulticastIPAddress() const;
    TqString GetDeviceIPAddress() const;
    uint32_t GetUserModeDataReceiverThreadPriority() const;
    // 0 = the normal scheduler; 1..99 SCHED_FIFO (TqThreads.h), applied to the running receiver
    // thread and when it starts. TQ_INVALID_PARAMETER above 99, TQ_THREAD_ERROR when refused.
    TqResult SetUserModeDataReceiverThreadPriority(uint32_t aPriority);
    // The socket receive size granted (after Open).
    TqResult GetUserModeSocketRxBufferSize(uint32_t &aSize);
    // Before Open only. Bounded by the system's maximum (TQ_INVALID_PARAMETER, cut to it).
    TqResult SetUserModeSocketRxBufferSize(uint32_t aSize);
    // Before Open only. The largest datagram accepted, moved into 17000..65500.
    TqResult SetUserModeRxPacketBufferSize(uint32_t aSize);

    // No kernel driver exists here: answers OK with aInstalled false.
    static TqResult IsDriverInstalled(TqString &aIPAddress, bool &aInstalled,
                                      const TqString &aLocalIPAddress = TqString());

private:
    TqStreamGEVState *mState;
};
