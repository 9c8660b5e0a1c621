// An RTP stream: uncompressed video (RFC 4175) for a geometry given with PrepareFor, or H.264
// (RFC 6184: single NAL units, STAP-A aggregates and FU-A fragments) after PrepareForH264,
// received over UDP (unicast or multicast) or from an RTP server over TCP (RFC 4571 framing).
// Opening from a session description (TqSessionInfoSDP, from TqSystem::GetSessionInfoSDP) takes
// the address, port, payload type and format from it. One block per RTP frame (the packet with
// the marker bit ends it); a frame that lost packets comes back with TQ_MISSING_PACKETS.
#pragma once

#include "TqStream.h"

struct TqStreamRTPState;

class TqSessionInfoSDP;

class TQ_API TqStreamRTP : public TqStream
{
public:
    TqStreamRTP();
    virtual ~TqStreamRTP();

    // Not supported for RTP.
    TqResult Open(const TqDeviceInfo *aDeviceInfo) override;
    TqResult Open(const TqString &aInfo) override;
    // The session's group is joined on aLocalIpAddress (empty: the address it was heard on); a
    // unicast session is received on aLocalIpAddress (empty: any). aLocalPort 0 receives on the
    // session's port, another port instead of it.
    TqResult Open(const TqSessionInfoSDP *aSession, const TqString &aLocalIpAddress, uint16_t aLocalPort = 0);
    TqResult Open(const TqString &aLocalIpAddress, uint16_t aLocalPort);
    TqResult Open(const TqString &aMulticastAddress, uint16_t aDataPort, const TqString &aLocalIpAddress);
    // Connects to the server (within 3 s) and receives the packets it sends, each after its
    // 16-bit length.
    TqResult OpenTCP(const TqString &aServerIPAddress, uint16_t aServerPort);
    TqStreamType GetType() const override;

    TqResult PrepareFor(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, uint16_t aPaddingX = 0);
    TqResult PrepareForH264();
    TqResult ResetPayloadType();
    // The receiving thread's: 0 the normal scheduler, 1..99 SCHED_FIFO (TqThreads.h), applied
    // at once and when it starts. TQ_INVALID_PARAMETER above 99, TQ_THREAD_ERROR when refused.
    TqResult SetThreadPriority(uint32_t aPriority);
    uint32_t GetThreadPriority() const;
    uint16_t GetLocalPort() const;
    uint16_t GetTCPServerPort() const;
    TqString GetLocalIPAddress() const;
    TqString GetMulticastIPAddress() const;
    TqString GetTCPServerIPAddress() const;

private:
    TqStreamRTPState *mState;
};
