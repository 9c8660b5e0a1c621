// The session description (SDP, RFC 4566) of an RTP video stream: what TqSystem::DiscoverSessions
// heard announced (SAP, RFC 2974) and TqSystem::GetSessionInfoSDP hands out, or what an
// application parses itself; TqStreamRTP::Open takes it.
//
// The stream is the description's first RTP video medium ("m=video <port> RTP/AVP <type>"): its
// address is the connection address ("c=", media level before session level), its payload type
// the medium's first format, and its format the rtpmap and fmtp attributes of that type:
//   raw video (RFC 4175): "a=rtpmap:96 raw/90000" and
//                         "a=fmtp:96 sampling=RGB; width=640; height=480; depth=8; ..."
//   H.264 (RFC 6184):     "a=rtpmap:96 H264/90000"
//
// Raw-video samplings and pixel types correspond as follows: RGB, BGR, RGBA, BGRA, YCbCr-4:2:2
// and YCbCr-4:4:4 of depth 8 are RGB8, BGR8, RGBa8, BGRa8, YUV422_8_UYVY and YUV8_UYV. The
// others, which RFC 4175 has no sampling for, go by their naming-convention name ("Mono8",
// "BayerRG8", "Mono10Packed") with their bits per pixel as the depth, the pixels in the bytes of
// their GigE Vision layout.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

class TQ_API TqSessionInfoSDP
{
public:
    TqSessionInfoSDP();
    TqSessionInfoSDP(const TqSessionInfoSDP &aOther);
    TqSessionInfoSDP &operator=(const TqSessionInfoSDP &aOther);
    ~TqSessionInfoSDP();

    // Reads a description. TQ_INVALID_PARAMETER when it has no RTP video medium with a port and
    // an IPv4 connection address; the object is then left empty.
    TqResult Parse(const TqString &aSDP);
    bool IsValid() const;

    TqString GetSDP() const;
    TqString GetName() const;             // "s="
    TqString GetAddress() const;          // the connection address (a multicast group or a host)
    bool IsMulticast() const;
    uint16_t GetPort() const;
    uint8_t GetPayloadType() const;
    TqString GetEncodingName() const;     // as in rtpmap: "raw", "H264"
    uint32_t GetClockRate() const;
    // Raw video: the image geometry and the pixel type (TqPixelUndefined for a sampling and
    // depth without one, and for other encodings).
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    TqPixelType GetPixelType() const;
    // The local address on which the description was heard (empty for one parsed here).
    TqString GetLocalAddress() const;
    void SetLocalAddress(const TqString &aAddress);

    // The raw-video sampling and depth of a pixel type (false for a pixel type that has no
    // whole number of bytes per group of pixels), and back.
    static bool GetSampling(TqPixelType aPixelType, TqString &aSampling, uint32_t &aDepth);
    static TqPixelType GetPixelType(const TqString &aSampling, uint32_t aDepth);

private:
    struct Data;
    Data *mData;
};
