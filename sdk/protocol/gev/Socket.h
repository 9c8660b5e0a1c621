// A small UDP socket wrapper (IPv4, blocking with time-outs) and address helpers. Addresses are
// host-order uint32_t (127.0.0.1 = 0x7F000001) everywhere in the protocol layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo::gev {

// "127.0.0.1" -> 0x7F000001; false for a malformed text.
bool parseIPv4(const std::string& text, uint32_t& ip);
std::string formatIPv4(uint32_t ip);

struct Endpoint {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint& o) const { return ip == o.ip && port == o.port; }
    bool operator!=(const Endpoint& o) const { return !(*this == o); }
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& o) noexcept;
    UdpSocket& operator=(UdpSocket&& o) noexcept;

    // Creates and binds the socket (port 0 = ephemeral). reuse sets SO_REUSEADDR, broadcast
    // SO_BROADCAST. Returns false (and sets lastError()) on failure.
    bool open(uint32_t localIp, uint16_t localPort, bool reuse = false, bool broadcast = false);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Endpoint local() const;

    bool sendTo(const Endpoint& to, const void* data, size_t size);
    // Waits up to timeoutMs (negative = forever) for one datagram. Returns its size, 0 on
    // time-out, -1 on error, -2 for an empty datagram. Longer datagrams are truncated.
    long receiveFrom(void* buf, size_t capacity, Endpoint& from, int timeoutMs);
    // Takes a datagram that is already there, without waiting: the same results, 0 when none.
    long tryReceiveFrom(void* buf, size_t capacity, Endpoint& from);
    // Waits up to timeoutUs (at least 1) for one datagram in a single blocking receive, with the
    // socket's receive time-out: the same results. Cheaper than receiveFrom when the same
    // time-out is used again and again, since the time-out is only set when it changes.
    long receiveWithin(void* buf, size_t capacity, Endpoint& from, uint64_t timeoutUs);

    bool setReceiveBuffer(int bytes);   // SO_RCVBUF (SO_RCVBUFFORCE when permitted)
    bool setSendBuffer(int bytes);
    int receiveBufferSize() const;
    int lastError() const { return err_; }

private:
    int fd_ = -1;
    int err_ = 0;
    uint64_t rcvTimeoutUs_ = 0;   // SO_RCVTIMEO as last set (0: never set, which blocks forever)
};

// Milliseconds / nanoseconds since an arbitrary start (monotonic clock).
uint64_t monotonicMs();
uint64_t monotonicNs();

}  // namespace kelo::gev
