// The RTP stream: what it expects (raw video of a geometry, or H.264) and how it opens: a UDP
// socket on a local address and port, a multicast group joined on a local address, a session
// description (which gives both the address and the format), or a TCP connection to an RTP
// server (RFC 4571 framing). The receiver itself is in StreamRTPReceiver.cpp.
#include "StreamRTPReceiver.h"
#include "TqSessionInfoSDP.h"
#include "TqStreamRTP.h"

#include "TqPixelHelpers.h"
#include "TqThreads.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Limits how long OpenTCP waits for a server that does not answer, such as a host that silently
// drops the connection request.
constexpr int kConnectTimeoutMs = 3000;
// 8 MiB (8 x 1048576 bytes) asked of the kernel for each socket, so that bursts of packets wait
// there while the receiving thread is busy. The system may grant less; the open goes on with what
// it gets.
constexpr int kReceiveBufferSize = 8 << 20;

bool ParseIp(const TqString &aText, uint32_t &aIp)
{
    in_addr a{};
    if (inet_pton(AF_INET, aText.ToUtf8().c_str(), &a) != 1)
        return false;
    aIp = ntohl(a.s_addr);
    return true;
}

std::string FormatIp(uint32_t aIp)
{
    in_addr a{};
    a.s_addr = htonl(aIp);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool IsMulticast(uint32_t aIp) { return (aIp >> 28) == 0xE; }

sockaddr_in Address(uint32_t aIp, uint16_t aPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(aIp);
    return a;
}
}

// What outlives a single open. The format and the priority are kept from one open to the next,
// while the addresses and ports describe the latest one. A backend stays here after a close until
// the next open replaces it or the state is deleted; its destructor joins the receiving thread and
// closes the socket.
struct TqStreamRTPState
{
    std::mutex mutex;
    std::unique_ptr<TqStreamRTPBackend> backend;
    TqRtpFormat format;
    TqThreads::PriorityHandle priority = TqThreads::MakePriority();   // the receiving thread's
    uint32_t localIp = 0, groupIp = 0, serverIp = 0;
    uint16_t localPort = 0, serverPort = 0;
};

TqStreamRTP::TqStreamRTP() : mState(new TqStreamRTPState) {}

// The core was given a raw pointer to the backend, which the state owns, so the stream is closed
// before the state is deleted. Deleting it first would leave the core with a dangling pointer.
TqStreamRTP::~TqStreamRTP()
{
    mCore->DetachUsers();
    if (IsOpen())
        Close();
    delete mState;
}

TqStreamType TqStreamRTP::GetType() const { return TqStreamTypeRTP; }

TqResult TqStreamRTP::Open(const TqDeviceInfo *)
{
    return TqResult(TQ_NOT_SUPPORTED, TqString("An RTP stream is not opened from a device"));
}

TqResult TqStreamRTP::Open(const TqString &)
{
    return TqResult(TQ_NOT_SUPPORTED, TqString("An RTP stream is not opened from a device"));
}

// Opens the UDP receiver (the caller holds the state's lock).
static TqResult OpenDatagram(TqStreamRTPState &aState, TqStreamCore *aCore, uint32_t aGroup, uint16_t aPort,
                             uint32_t aLocal, const TqRtpFormat &aFormat)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot make a socket"));
    int one = 1;
    // Lets several receivers on this host bind the same group and port, each getting its own copy
    // of the datagrams. It is left off for unicast, where a datagram goes to a single socket, so
    // that a port already taken shows as a bind error.
    if (aGroup)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int size = kReceiveBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Binding to the group's address rather than to the local one keeps out datagrams sent to the
    // same port for other groups or for the host itself. For unicast, a local address of 0 means
    // every local address.
    sockaddr_in a = Address(aGroup ? aGroup : aLocal, aPort);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot bind the RTP socket"));
    }
    // The bind alone brings no multicast traffic: the membership makes the host ask for the group
    // on the interface that has aLocal. With aLocal 0 the system chooses the interface.
    if (aGroup)
    {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(aGroup);
        m.imr_interface.s_addr = htonl(aLocal);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
        {
            ::close(fd);
            return TqResult(TQ_NETWORK_ERROR, TqString("Cannot join the multicast group"));
        }
    }
    // With aPort 0 the system picks a free port at the bind, so the real number is read back for
    // GetLocalPort.
    sockaddr_in me{};
    socklen_t n = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &n);
    aState.localPort = ntohs(me.sin_port);
    aState.localIp = aLocal;
    aState.groupIp = aGroup;
    // An earlier OpenTCP may have set these; cleared, they make the server getters report none.
    aState.serverIp = 0;
    aState.serverPort = 0;
    // The backend takes over the socket and starts receiving at once, so nothing after this line
    // may close fd. The assignment also destroys the backend of an earlier open.
    aState.backend = std::make_unique<TqStreamRTPBackend>(aCore, fd, TqRtpTransport::Datagram, aFormat, aState.priority);
    // The core keeps a raw pointer, so the backend must already be stored in the state. 64 is the
    // buffer capacity and 0 the channel.
    aCore->SetOpen(aState.backend.get(), 64, 0);
    return TqResult(TQ_OK);
}

// The session replaces PrepareFor: a local format is built from it and the prepared one is not
// consulted. The session and its addresses are checked before the lock is taken, so a bad
// parameter is reported even while the stream is open.
TqResult TqStreamRTP::Open(const TqSessionInfoSDP *aSession, const TqString &aLocalIpAddress, uint16_t aLocalPort)
{
    if (aSession == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No session description given"));
    if (!aSession->IsValid())
        return TqResult(TQ_INVALID_PARAMETER, TqString("The session description holds no RTP video stream"));
    // The format comes from the description, as PrepareFor or PrepareForH264 would give it.
    TqRtpFormat format;
    format.payloadType = aSession->GetPayloadType();
    const std::string encoding = aSession->GetEncodingName().ToUtf8();
    if (encoding == "raw" || encoding == "RAW")
    {
        format.payload = TqRtpPayload::Raw;
        format.pixel = aSession->GetPixelType();
        format.width = aSession->GetWidth();
        format.height = aSession->GetHeight();
        if (format.pixel == TqPixelUndefined || format.width == 0 || format.height == 0)
            return TqResult(TQ_NOT_SUPPORTED, TqString("The session's video format is not one this stream receives"));
    }
    else if (encoding == "H264" || encoding == "h264")
        format.payload = TqRtpPayload::H264;
    else
        return TqResult(TQ_NOT_SUPPORTED, TqString("The session's encoding is neither raw video nor H.264"));
    uint32_t address = 0, local = 0;
    if (!ParseIp(aSession->GetAddress(), address))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The session has no IPv4 address"));
    // The interface: the one given, else the one the session was heard on.
    TqString localText = aLocalIpAddress.ToUtf8().empty() ? aSession->GetLocalAddress() : aLocalIpAddress;
    if (!localText.ToUtf8().empty() && !ParseIp(localText, local))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The local address is not a dotted IPv4 address"));
    // A local port given receives there instead of the session's port (a stream forwarded).
    const uint16_t port = aLocalPort ? aLocalPort : aSession->GetPort();
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is already open"));
    // Decides what the session's address is used for: a group is joined, while a unicast address
    // is dropped and just the port and the local address count.
    const bool group = IsMulticast(address);
    // A unicast session is sent to this host: it is received on the local address given (any
    // local address when none was given).
    if (!group && aLocalIpAddress.ToUtf8().empty())
        local = 0;
    TqResult r = OpenDatagram(*mState, mCore, group ? address : 0, port, local, format);
    // Kept after a success alone, so a failed open leaves the prepared format as it was. A later
    // open without a session can then go on with this format.
    if (r.IsOK())
        mState->format = format;
    return r;
}

// Unicast reception: the empty group address makes the three-argument Open bind to the local
// address. Note that the port and the local address change places in that call.
TqResult TqStreamRTP::Open(const TqString &aLocalIpAddress, uint16_t aLocalPort)
{
    return Open(TqString(), aLocalPort, aLocalIpAddress);
}

TqResult TqStreamRTP::Open(const TqString &aMulticastAddress, uint16_t aDataPort, const TqString &aLocalIpAddress)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is already open"));
    if (mState->format.payload == TqRtpPayload::Undefined)
        return TqResult(TQ_STATE_ERROR, TqString("Call PrepareFor or PrepareForH264 first"));
    uint32_t local = 0, group = 0;
    if (!aLocalIpAddress.ToUtf8().empty() && !ParseIp(aLocalIpAddress, local))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The local address is not a dotted IPv4 address"));
    if (!aMulticastAddress.ToUtf8().empty() && (!ParseIp(aMulticastAddress, group) || !IsMulticast(group)))
        return TqResult(TQ_INVALID_PARAMETER, TqString("Not a multicast group address"));
    TqRtpFormat format = mState->format;
    // The kept format may hold the payload type of an earlier session. Left in place, it would
    // make the receiver discard packets of another type, so a type of -1 takes them all.
    format.payloadType = -1;
    return OpenDatagram(*mState, mCore, group, aDataPort, local, format);
}

TqResult TqStreamRTP::OpenTCP(const TqString &aServerIPAddress, uint16_t aServerPort)
{
    uint32_t ip = 0;
    if (!ParseIp(aServerIPAddress, ip))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The server address is not a dotted IPv4 address"));
    if (aServerPort == 0 || ip == 0 || IsMulticast(ip))
        return TqResult(TQ_INVALID_PARAMETER, TqString("No RTP server can be at this address and port"));
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is already open"));
    if (mState->format.payload == TqRtpPayload::Undefined)
        return TqResult(TQ_STATE_ERROR, TqString("Call PrepareFor or PrepareForH264 first"));
    // Non-blocking, so that connect returns at once and the wait can be bounded by poll. The
    // socket stays so afterwards; the receiver takes EAGAIN as nothing to read yet.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot make a socket"));
    // Set before connect, since TCP settles its window scaling in the handshake and a larger
    // buffer set later could not be fully used.
    int size = kReceiveBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in to = Address(ip, aServerPort);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
    {
        error = errno;
        // The usual result for a non-blocking connect: the handshake is under way. Another error,
        // such as an unreachable network, skips the wait and fails below.
        if (error == EINPROGRESS)
        {
            pollfd p{fd, POLLOUT, 0};
            int ready = ::poll(&p, 1, kConnectTimeoutMs);
            if (ready == 0)
            {
                ::close(fd);
                return TqResult(TQ_TIMEOUT, TqString("The RTP server did not accept the connection in time"));
            }
            // A writable socket tells just that the attempt has ended. SO_ERROR tells how: 0 when
            // connected, else the reason, such as ECONNREFUSED. If poll or getsockopt itself
            // fails, EIO stands in for a zero errno so that the failure is not taken for success.
            socklen_t len = sizeof error;
            if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                error = errno ? errno : EIO;
        }
    }
    if (error != 0)
    {
        ::close(fd);
        return TqResult(TQ_NETWORK_ERROR, TqString("No RTP server accepts a connection at this address and port"));
    }
    sockaddr_in me{};
    socklen_t n = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &n);
    // No local address was chosen, so the one the system picked for the route to the server is
    // read from the connected socket.
    mState->localIp = ntohl(me.sin_addr.s_addr);
    mState->localPort = ntohs(me.sin_port);
    mState->groupIp = 0;
    mState->serverIp = ip;
    mState->serverPort = aServerPort;
    TqRtpFormat format = mState->format;
    format.payloadType = -1;
    mState->backend = std::make_unique<TqStreamRTPBackend>(mCore, fd, TqRtpTransport::Stream, format, mState->priority);
    mCore->SetOpen(mState->backend.get(), 64, 0);
    return TqResult(TQ_OK);
}

// Fixes the layout rows are written in: a row starts every (width x bits + 7) / 8 + padding bytes.
// A width of 10 at 12 bits with a padding of 2 gives 15 + 2 = 17, so row 3 starts at byte 51.
TqResult TqStreamRTP::PrepareFor(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, uint16_t aPaddingX)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    if (aWidth == 0 || aHeight == 0 || TqGetPixelBitCount(aPixelType) == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("No image of this geometry or pixel type"));
    TqRtpFormat &f = mState->format;
    f.payload = TqRtpPayload::Raw;
    f.width = aWidth;
    f.height = aHeight;
    f.pixel = aPixelType;
    f.padding = aPaddingX;
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::PrepareForH264()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    // The geometry of an earlier PrepareFor may stay, as the receiver reads it for raw video
    // alone.
    mState->format.payload = TqRtpPayload::H264;
    return TqResult(TQ_OK);
}

// Afterwards the opens that take no session fail with TQ_STATE_ERROR until PrepareFor or
// PrepareForH264 is called. An open from a session still works.
TqResult TqStreamRTP::ResetPayloadType()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is open"));
    mState->format.payload = TqRtpPayload::Undefined;
    return TqResult(TQ_OK);
}

TqResult TqStreamRTP::SetThreadPriority(uint32_t aPriority)
{
    // The handle is shared with each backend this stream makes, so a priority set while closed is
    // there when the next receiving thread starts.
    return TqThreads::ToResult(mState->priority->Set(aPriority));
}

uint32_t TqStreamRTP::GetThreadPriority() const { return mState->priority->Get(); }
// The state keeps the last open's values after a close, so this getter and those below test IsOpen
// before they report them.
uint16_t TqStreamRTP::GetLocalPort() const { return IsOpen() ? mState->localPort : 0; }
uint16_t TqStreamRTP::GetTCPServerPort() const { return IsOpen() ? mState->serverPort : 0; }
TqString TqStreamRTP::GetLocalIPAddress() const
{
    return IsOpen() ? TqString(FormatIp(mState->localIp).c_str()) : TqString();
}
TqString TqStreamRTP::GetMulticastIPAddress() const
{
    return IsOpen() && mState->groupIp ? TqString(FormatIp(mState->groupIp).c_str()) : TqString();
}
TqString TqStreamRTP::GetTCPServerIPAddress() const
{
    return IsOpen() && mState->serverIp ? TqString(FormatIp(mState->serverIp).c_str()) : TqString();
}
