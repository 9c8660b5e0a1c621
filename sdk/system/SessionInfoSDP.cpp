// Session descriptions of RTP video streams (RFC 4566), with the raw-video formats of RFC 4175.
#include "TqSessionInfoSDP.h"

#include "TqPixelHelpers.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The samplings of RFC 4175 that a pixel type of depth 8 has, in the byte order of both.
struct Sampling
{
    TqPixelType pixel;
    const char *name;
};
// Read in both directions, by GetSampling and GetPixelType. Each pixel type and each name should
// occur once, since the first hit wins and a duplicate would not survive the round trip.
const Sampling kSamplings[] = {
    {TqPixelRGB8, "RGB"},
    {TqPixelBGR8, "BGR"},
    {TqPixelRGBa8, "RGBA"},
    {TqPixelBGRa8, "BGRA"},
    {TqPixelYUV422_8_UYVY, "YCbCr-4:2:2"},
    {TqPixelYUV8_UYV, "YCbCr-4:4:4"},
};

// Expanded from the enumeration's own macro list, so a new pixel type is searched without a change
// here.
const TqPixelType kAllPixels[] = {
#define TQ_SDP_PIXEL_(name, value) name,
    TQ_ENUM_TqPixelType(TQ_SDP_PIXEL_)
#undef TQ_SDP_PIXEL_
};

bool SameText(const std::string &a, const std::string &b)
{
    // Equal sizes also keep the index into b in range below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Accepts digits only, without sign or blanks. aOut stays unchanged on failure, and Parse relies
// on that to keep its zero defaults.
bool ParseUnsigned(const std::string &s, uint32_t aMax, uint32_t &aOut)
{
    // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum, so the limit
    // can be tested once at the end.
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > aMax)
        return false;
    aOut = uint32_t(v);
    return true;
}

// "IN IP4 239.1.2.3/16" -> the address, when it is IPv4.
bool ParseConnection(const std::string &aValue, std::string &aAddress)
{
    std::istringstream in(aValue);
    std::string net, type, addr;
    if (!(in >> net >> type >> addr) || net != "IN" || type != "IP4")
        return false;
    // Cuts off the part after the slash; without a slash, find gives npos and the whole text
    // stays.
    addr = addr.substr(0, addr.find('/'));
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1)
        return false;
    aAddress = addr;
    return true;
}
}

struct TqSessionInfoSDP::Data
{
    // Becomes true only at the end of a successful Parse.
    bool valid = false;
    // All of these come from the description except local, which SetLocalAddress sets and Parse
    // carries over.
    std::string sdp, name, address, encoding, sampling, local;
    uint16_t port = 0;
    uint8_t payloadType = 0;
    uint32_t clockRate = 0, width = 0, height = 0, depth = 0;
};

TqSessionInfoSDP::TqSessionInfoSDP() : mData(new Data) {}
// Each object owns its own Data, and mData is never null, so the getters use it without a check.
TqSessionInfoSDP::TqSessionInfoSDP(const TqSessionInfoSDP &aOther) : mData(new Data(*aOther.mData)) {}
TqSessionInfoSDP &TqSessionInfoSDP::operator=(const TqSessionInfoSDP &aOther)
{
    if (this != &aOther)
        *mData = *aOther.mData;
    return *this;
}
TqSessionInfoSDP::~TqSessionInfoSDP() { delete mData; }

// Collects everything in a local Data and stores it only at the end. The first pass goes through
// the lines and picks the stream, its addresses and its attributes; the second splits the format
// parameters. A failed call clears the earlier result, so old values cannot be mistaken for new
// ones.
TqResult TqSessionInfoSDP::Parse(const TqString &aSDP)
{
    Data d;
    d.local = mData->local;
    d.sdp = aSDP.ToUtf8();
    std::string sessionAddress, mediaAddress;
    // Where the line stands: the session part, the stream's medium, or another medium.
    enum { kSession, kStream, kOther } section = kSession;
    bool haveMedia = false;
    std::string fmtp;
    std::istringstream in(d.sdp);
    std::string line;
    while (std::getline(in, line))
    {
        // SDP lines end in CR LF, and getline removes only the LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 2 || line[1] != '=')
            continue;
        const char kind = line[0];
        const std::string value = line.substr(2);
        if (kind == 'm')
        {
            // Each media line closes the section before it. Unless it is chosen below, its own
            // lines are skipped, so the attributes of an audio stream cannot overwrite those of
            // the video.
            section = kOther;
            std::istringstream ms(value);
            std::string media, port, proto, format;
            // The port may carry a count, so "5004/2" is read as 5004. Only the prefix of the
            // protocol is compared, which lets "RTP/AVPF" through too, and only the first format
            // number of the line is used.
            uint32_t p = 0, pt = 0;
            // The stream is the first RTP video medium.
            if (!haveMedia && ms >> media >> port >> proto >> format && media == "video" &&
                proto.compare(0, 7, "RTP/AVP") == 0 && ParseUnsigned(port.substr(0, port.find('/')), 0xFFFF, p) &&
                ParseUnsigned(format, 127, pt))
            {
                section = kStream;
                haveMedia = true;
                d.port = uint16_t(p);
                d.payloadType = uint8_t(pt);
            }
            continue;
        }
        if (section == kOther)
            continue;
        if (kind == 's' && section == kSession)
            d.name = value;
        else if (kind == 'c')
        {
            std::string address;
            // A connection line that is not valid IPv4 is passed over without failing the whole
            // description.
            if (ParseConnection(value, address))
                (section == kStream ? mediaAddress : sessionAddress) = address;
        }
        else if (kind == 'a' && section == kStream)
        {
            const std::string prefix = value.substr(0, value.find(':'));
            const size_t colon = value.find(':');
            // Attributes without a value, such as "a=recvonly", carry nothing needed here.
            if (colon == std::string::npos)
                continue;
            std::string rest = value.substr(colon + 1);
            std::string type = rest.substr(0, rest.find(' '));
            uint32_t pt = 0;
            // For "rtpmap:96 raw/90000" the type is "96" and the body "raw/90000". Lines for other
            // payload types describe formats that were not chosen, so they are ignored.
            if (!ParseUnsigned(type, 127, pt) || pt != d.payloadType || rest.find(' ') == std::string::npos)
                continue;
            std::string body = Trim(rest.substr(rest.find(' ') + 1));
            if (prefix == "rtpmap")
            {
                // <encoding>/<clock rate>[/<parameters>]
                d.encoding = body.substr(0, body.find('/'));
                size_t slash = body.find('/');
                if (slash != std::string::npos)
                {
                    std::string clock = body.substr(slash + 1);
                    // Drops any further parameters, so "90000/1" gives 90000. If the number is
                    // malformed, the clock rate keeps its value.
                    ParseUnsigned(clock.substr(0, clock.find('/')), 0xFFFFFFFFu, d.clockRate);
                }
            }
            else if (prefix == "fmtp")
                fmtp = body;
        }
    }
    // An address given for the medium takes precedence over the one for the whole session.
    d.address = mediaAddress.empty() ? sessionAddress : mediaAddress;
    if (!haveMedia || d.port == 0 || d.address.empty())
    {
        *mData = Data();
        // The local address was set by the caller and is not part of the description, so it
        // outlives a failed parse.
        mData->local = d.local;
        return TqResult(TQ_INVALID_PARAMETER, TqString("The description has no RTP video stream with an address and port"));
    }
    // fmtp parameters: "key=value; key=value".
    std::istringstream params(fmtp);
    std::string item;
    while (std::getline(params, item, ';'))
    {
        // Flags without a value are skipped; none of the keys below is one.
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        // Trimming is needed because the separator is usually "; ", which leaves a blank before
        // the next key.
        std::string key = Trim(item.substr(0, eq)), val = Trim(item.substr(eq + 1));
        if (key == "sampling")
            d.sampling = val;
        else if (key == "width")
            ParseUnsigned(val, 0xFFFFFFFFu, d.width);
        else if (key == "height")
            ParseUnsigned(val, 0xFFFFFFFFu, d.height);
        else if (key == "depth")
            ParseUnsigned(val, 64, d.depth);
    }
    // Set last and then stored with the rest, so a valid object has a stream with an address and a
    // port, though size, depth and sampling may still be zero or empty.
    d.valid = true;
    *mData = d;
    return TqResult(TQ_OK);
}

bool TqSessionInfoSDP::IsValid() const { return mData->valid; }
TqString TqSessionInfoSDP::GetSDP() const { return TqString(mData->sdp.c_str()); }
TqString TqSessionInfoSDP::GetName() const { return TqString(mData->name.c_str()); }
TqString TqSessionInfoSDP::GetAddress() const { return TqString(mData->address.c_str()); }
uint16_t TqSessionInfoSDP::GetPort() const { return mData->port; }
uint8_t TqSessionInfoSDP::GetPayloadType() const { return mData->payloadType; }
TqString TqSessionInfoSDP::GetEncodingName() const { return TqString(mData->encoding.c_str()); }
uint32_t TqSessionInfoSDP::GetClockRate() const { return mData->clockRate; }
uint32_t TqSessionInfoSDP::GetWidth() const { return mData->width; }
uint32_t TqSessionInfoSDP::GetHeight() const { return mData->height; }
TqString TqSessionInfoSDP::GetLocalAddress() const { return TqString(mData->local.c_str()); }
// Stored as given, without checking that it is an address.
void TqSessionInfoSDP::SetLocalAddress(const TqString &aAddress) { mData->local = aAddress.ToUtf8(); }

bool TqSessionInfoSDP::IsMulticast() const
{
    in_addr a{};
    // ntohl brings the first number to the top. Multicast runs from 224 to 239, which is 0xE0 to
    // 0xEF, so the top four bits are 0xE. An empty address fails in inet_pton and gives false.
    return inet_pton(AF_INET, mData->address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 28) == 0xE;
}

TqPixelType TqSessionInfoSDP::GetPixelType() const
{
    // Only the encoding "raw", in any case, describes its pixels by sampling and depth.
    if (!mData->valid || !SameText(mData->encoding, "raw"))
        return TqPixelUndefined;
    return GetPixelType(TqString(mData->sampling.c_str()), mData->depth);
}

// Leaves both outputs unchanged when it returns false. Depth means bits per component for the
// table entries, so TqPixelRGB8 gives "RGB" with 8, not 24. Any other type gets its own name
// together with its bits per pixel.
bool TqSessionInfoSDP::GetSampling(TqPixelType aPixelType, TqString &aSampling, uint32_t &aDepth)
{
    if (aPixelType == TqPixelUndefined || !TqPixel::IsKnown(aPixelType) || TqGetPixelBitCount(aPixelType) == 0)
        return false;
    for (const Sampling &s : kSamplings)
        if (s.pixel == aPixelType)
        {
            aSampling = TqString(s.name);
            aDepth = 8;
            return true;
        }
    aSampling = TqString(TqPixel::GetName(aPixelType));
    aDepth = TqGetPixelBitCount(aPixelType);
    return true;
}

// The reverse of GetSampling: it tries the table first and the type names second. Names must match
// exactly, including case.
TqPixelType TqSessionInfoSDP::GetPixelType(const TqString &aSampling, uint32_t aDepth)
{
    const std::string name = aSampling.ToUtf8();
    // A name missing from the table is still looked up below, so that types with 8 bits per pixel
    // are found under their own names.
    if (aDepth == 8)
        for (const Sampling &s : kSamplings)
            if (name == s.name)
                return s.pixel;
    for (TqPixelType p : kAllPixels)
        if (p != TqPixelUndefined && name == TqPixel::GetName(p) && TqGetPixelBitCount(p) == aDepth)
            return p;
    return TqPixelUndefined;
}
