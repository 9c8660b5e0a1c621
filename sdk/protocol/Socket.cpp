// UDP socket wrapper and address helpers.
#include "gev/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kelo::gev {

// Wraps one IPv4 UDP descriptor and converts addresses between text, host order and the network
// order that the system calls use. A UdpSocket owns its descriptor, with -1 meaning closed, and
// must be opened before it can send or receive. Receive calls return the byte count, 0 when
// nothing arrived, -1 on error and -2 for an empty datagram; failed system calls on the send and
// receive paths leave their errno in err_. The receive timeout last set on the descriptor is
// cached, so the cache has to follow the descriptor through moves and closes.
bool parseIPv4(const std::string& text, uint32_t& ip) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

std::string formatIPv4(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

static sockaddr_in toSockaddr(uint32_t ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

UdpSocket::~UdpSocket() { close(); }

// The source gives up its descriptor, otherwise both destructors would close it. The cached
// timeout moves along because the option is set on the descriptor itself.
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_), err_(o.err_), rcvTimeoutUs_(o.rcvTimeoutUs_) { o.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    // close() comes first since it releases the old descriptor and resets the cached timeout,
    // which is then overwritten with the source's.
    if (this != &o) { close(); fd_ = o.fd_; err_ = o.err_; rcvTimeoutUs_ = o.rcvTimeoutUs_; o.fd_ = -1; }
    return *this;
}

bool UdpSocket::open(uint32_t localIp, uint16_t localPort, bool reuse, bool broadcast) {
    // Reopening drops the old socket and its cached timeout; a new descriptor has no receive
    // timeout yet.
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) { err_ = errno; return false; }
    int one = 1;
    // Address reuse has to be set before bind, which is where it takes effect.
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (broadcast) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in sa = toSockaddr(localIp, localPort);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // Save errno before closing, which may overwrite it.
        err_ = errno;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rcvTimeoutUs_ = 0;
}

Endpoint UdpSocket::local() const {
    Endpoint e;
    if (fd_ < 0) return e;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Asks the system rather than remembering the arguments of open, so a socket bound to port 0
    // reports the port it was given.
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        e.ip = ntohl(sa.sin_addr.s_addr);
        e.port = ntohs(sa.sin_port);
    }
    return e;
}

bool UdpSocket::sendTo(const Endpoint& to, const void* data, size_t size) {
    if (fd_ < 0) return false;
    sockaddr_in sa = toSockaddr(to.ip, to.port);
    for (;;) {
        ssize_t n = ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        // A datagram that was sent only in part counts as a failure, but err_ is not changed.
        if (n >= 0) return size_t(n) == size;
        if (errno == EINTR) continue;
        if (errno == ENOBUFS || errno == EAGAIN) {
            // The send queue is full for a moment: wait for room rather than lose the packet.
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 5);
            continue;
        }
        err_ = errno;
        return false;
    }
}

// Waits in poll for up to timeoutMs; a negative value waits without limit. A signal restarts the
// wait with the full timeout.
long UdpSocket::receiveFrom(void* buf, size_t capacity, Endpoint& from, int timeoutMs) {
    if (fd_ < 0) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { err_ = errno; return -1; }
        if (r == 0) return 0;
        break;
    }
    // The read does not block, so if the datagram is gone after poll reported it, the result is 0
    // instead of a hang.
    return tryReceiveFrom(buf, capacity, from);
}

// Lets recvfrom do the waiting through a socket option, so with an unchanged timeout each call
// costs a single system call.
long UdpSocket::receiveWithin(void* buf, size_t capacity, Endpoint& from, uint64_t timeoutUs) {
    if (fd_ < 0) return -1;
    // A zero SO_RCVTIMEO means wait forever, so the shortest wait is 1 microsecond.
    if (timeoutUs == 0) timeoutUs = 1;
    if (timeoutUs != rcvTimeoutUs_) {
        // 2500000 splits into 2 s and 500000 us.
        timeval tv{time_t(timeoutUs / 1000000u), suseconds_t(timeoutUs % 1000000u)};
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            rcvTimeoutUs_ = 0;
            // Rounds up to whole milliseconds: 1500 us becomes 2 ms, and 1 us becomes 1 ms rather
            // than a poll that does not wait.
            return receiveFrom(buf, capacity, from, int((timeoutUs + 999) / 1000));
        }
        rcvTimeoutUs_ = timeoutUs;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = ::recvfrom(fd_, buf, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        // An elapsed timeout and an interrupting signal both return 0, so 0 may come before the
        // full time has passed.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        err_ = errno;
        return -1;
    }
    from.ip = ntohl(sa.sin_addr.s_addr);
    from.port = ntohs(sa.sin_port);
    return n == 0 ? -2 : long(n);
}

long UdpSocket::tryReceiveFrom(void* buf, size_t capacity, Endpoint& from) {
    if (fd_ < 0) return -1;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_DONTWAIT returns at once even if receiveWithin has left a timeout on the socket.
    ssize_t n = ::recvfrom(fd_, buf, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return 0;
        err_ = errno;
        return -1;
    }
    from.ip = ntohl(sa.sin_addr.s_addr);
    from.port = ntohs(sa.sin_port);
    // A zero-length datagram is reported as a 1-byte read of nothing useful: callers treat any
    // datagram shorter than a header as malformed.
    return n == 0 ? -2 : long(n);
}

bool UdpSocket::setReceiveBuffer(int bytes) {
    if (fd_ < 0) return false;
    // The FORCE option can exceed the system limit but needs privileges; without them the plain
    // option is used, which the kernel caps at that limit.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return true;
    return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::setSendBuffer(int bytes) {
    if (fd_ < 0) return false;
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0) return true;
    return setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

int UdpSocket::receiveBufferSize() const {
    int v = 0;
    socklen_t len = sizeof v;
    if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return 0;
    // Linux reports twice the requested size, because it adds room for its own bookkeeping.
    return v;
}

// The steady clock does not jump when the wall clock is set. Its origin is arbitrary, so only
// differences have meaning.
uint64_t monotonicNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count());
}
// Rounds down: 1999999 ns is 1 ms.
uint64_t monotonicMs() { return monotonicNs() / 1000000; }

}  // namespace kelo::gev
