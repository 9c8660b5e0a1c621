// The GigE Vision stream over the protocol layer's GVSP receiver: the receiver reassembles each
// block straight into the memory of the buffer queued first; the block's description, counters
// and result are then written into the buffer.
#include "StreamCore.h"
#include "TqStreamGEV.h"

#include "TqDeviceInfoGEV.h"
#include "TqGenArrayBuilder.h"
#include "TqThreads.h"
#include "gev/Constants.h"
#include "gev/GvcpClient.h"
#include "gev/GvspReceiver.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr uint32_t kMinPacketBuffer = 17000, kMaxPacketBuffer = 65500;
// Values of the ReceiverPath feature.
constexpr int64_t kPathNone = 0, kPathSocket = 1, kPathRing = 2;

// Gives the ceiling used to cap a requested socket buffer. A file that can't be read, a zero, or a
// value of 0x7FFFFFFF and above falls back to 212992, so the result is positive and still fits the
// int that Open later casts it to.
uint32_t SystemRmemMax()
{
    std::ifstream f("/proc/sys/net/core/rmem_max");
    uint64_t v = 0;
    if (f >> v && v > 0 && v < 0x7FFFFFFF)
        return uint32_t(v);
    return 212992;
}

// The local address the system uses to reach aIp.
uint32_t RouteSource(uint32_t aIp)
{
    // Connecting a UDP socket sends nothing; it makes the system choose a route and with it a
    // source address, which getsockname then reads back. The result is in host byte order, and 0
    // stands for failure, which Open reports as no route to the device.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kelo::gev::kGvcpPort);
    to.sin_addr.s_addr = htonl(aIp);
    uint32_t local = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
    {
        sockaddr_in me{};
        socklen_t n = sizeof me;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &n) == 0)
            local = ntohl(me.sin_addr.s_addr);
    }
    ::close(fd);
    return local;
}

TqPayloadType PayloadOf(uint16_t aBasic)
{
    switch (aBasic)
    {
    case kelo::gev::kPayloadImage: return TqPayloadTypeImage;
    case kelo::gev::kPayloadRaw: return TqPayloadTypeRawData;
    case kelo::gev::kPayloadFile: return TqPayloadTypeFile;
    case kelo::gev::kPayloadChunk: return TqPayloadTypeChunkData;
    case kelo::gev::kPayloadMultiPart: return TqPayloadTypeMultiPart;
    // A basic type without a case of its own keeps its number, cast unchanged into the enum, so
    // callers may see values outside the named ones.
    default: return TqPayloadType(aBasic);
    }
}
}

// Adapter between the core and the receiver. Buffers go down through Submit under a ticket, and
// finished blocks come back through OnBlock, which looks the ticket up in the core. Submit,
// AbortAll, Shutdown and Flush take mCtl so that none of them sees the receiver half stopped.
// OnBlock must not take it: stopping the receiver hands blocks back while the caller still holds
// mCtl.
class TqStreamGEVBackend : public TqStreamBackend
{
public:
    explicit TqStreamGEVBackend(TqStreamCore *aCore) : mCore(aCore) {}

    void Submit(uint64_t aTicket, uint8_t *aData, uint64_t aCapacity) override
    {
        std::lock_guard<std::mutex> l(mCtl);
        kelo::gev::RxBuffer b;
        b.data = aData;
        b.capacity = size_t(aCapacity);
        // The ticket travels as the opaque user pointer and is never dereferenced. OnBlock and the
        // abort loops turn it back into a number, so a buffer deleted meanwhile leaves no dangling
        // pointer here.
        b.user = reinterpret_cast<void *>(uintptr_t(aTicket));
        mReceiver.queueBuffer(b);
    }

    void AbortAll() override
    {
        std::lock_guard<std::mutex> l(mCtl);
        mReceiver.stop();   // blocks being assembled come back aborted
        // With the receiver stopped, what flush() returns are the buffers no block had started on.
        // Together with those that stopping sent through OnBlock, each lent memory is reported to
        // the core as aborted before reception resumes.
        for (const kelo::gev::RxBuffer &b : mReceiver.flush())
            mCore->Aborted(uint64_t(uintptr_t(b.user)));
        mReceiver.start();
    }

    void Shutdown() override
    {
        std::lock_guard<std::mutex> l(mCtl);
        mReceiver.close();
        if (mGroupFd >= 0)
            ::close(mGroupFd);
        // Marks the membership socket as closed, so the destructor doesn't close the same
        // descriptor number again, which by then could belong to something else.
        mGroupFd = -1;
        for (const kelo::gev::RxBuffer &b : mReceiver.flush())
            mCore->Aborted(uint64_t(uintptr_t(b.user)));
    }

    // Discards what is being received without using up buffers. Unlike AbortAll, nothing is
    // reported to the core, so the tickets stay live and the application sees no aborted buffers.
    void Flush()
    {
        std::lock_guard<std::mutex> l(mCtl);
        // Stopping hands the blocks being assembled back as aborted: their buffers are queued
        // again, in front, so that none is consumed.
        mFlushing = true;
        mReceiver.stop();
        mFlushing = false;
        // The untouched buffers have to be taken out before the interrupted ones are put back, or
        // the order would change. With A and B being filled and C and D waiting, this takes out C
        // and D, then queues A, B, C, D.
        std::vector<kelo::gev::RxBuffer> rest = mReceiver.flush();
        for (const kelo::gev::RxBuffer &b : mRequeue)
            mReceiver.queueBuffer(b);
        mRequeue.clear();
        for (const kelo::gev::RxBuffer &b : rest)
            mReceiver.queueBuffer(b);
        mReceiver.start();
    }

    // Turns one finished block into a filled buffer: Begin claims the buffer, the leader is
    // applied, the counters and result are gathered, EndReception writes them, and End passes the
    // buffer to the output queue. Aborted blocks leave early and are neither counted nor
    // described.
    void OnBlock(kelo::gev::ReceivedBlock &&aBlock)
    {
        const uint64_t ticket = uint64_t(uintptr_t(aBlock.buffer.user));
        if (aBlock.status == kelo::gev::BlockStatus::kAborted)
        {
            // During Flush an aborted block is not a lost buffer; it is parked in mRequeue, which
            // Flush empties once the receiver has stopped.
            if (mFlushing)
                mRequeue.push_back(aBlock.buffer);
            else
                mCore->Aborted(ticket);
            return;
        }
        TqBuffer *buffer = mCore->Begin(ticket);
        // The application deleted or aborted the buffer while it was being filled. There is
        // nothing to write to, and the block doesn't enter the statistics.
        if (buffer == nullptr)
            return;
        TqBlockLeaderInfo leader;
        const kelo::gev::LeaderInfo &l = aBlock.leader;
        leader.mValid = aBlock.leaderSeen;
        leader.mPayloadType = PayloadOf(l.basicType());
        leader.mChunksAppended = (l.payloadType & kelo::gev::kPayloadChunksAppended) != 0;
        leader.mBlockID = aBlock.blockId;
        // Derived from the number itself: block 65535 gives false, block 65536 gives true.
        leader.mExtendedID = aBlock.blockId > 0xFFFF;
        leader.mTimestamp = l.timestamp;
        leader.mPixelType = TqPixelType(int32_t(l.pixelFormat));
        leader.mWidth = l.sizeX;
        leader.mHeight = l.sizeY;
        leader.mOffsetX = l.offsetX;
        leader.mOffsetY = l.offsetY;
        leader.mPaddingX = l.paddingX;
        leader.mPaddingY = l.paddingY;
        leader.mPayloadSize = l.payloadSize;
        // The outcome is kept for later, because it matters just for a complete block. For the
        // other statuses the receiver's own verdict is reported instead.
        TqResult begin = TqBufferTransfer::BeginReception(buffer, leader);

        TqBlockTrailerInfo trailer;
        trailer.mValid = aBlock.trailerSeen;
        trailer.mImageHeight = aBlock.trailer.sizeY;
        trailer.mChunkLayoutID = aBlock.trailer.chunkLayoutId;
        trailer.mChunkPayloadLength = aBlock.trailer.chunkLength;

        TqBlockReceptionInfo rx;
        rx.mAcquiredSize = uint32_t(std::min<size_t>(aBlock.dataSize, 0xFFFFFFFFu));
        rx.mReceptionTime = aBlock.lastPacketNs;
        // The times are unsigned, so the comparison prevents a wrap to a huge duration. First 1000
        // and last 4500 give 3500; a block whose two times are equal gives 0.
        rx.mDuration = aBlock.lastPacketNs > aBlock.firstPacketNs ? aBlock.lastPacketNs - aBlock.firstPacketNs : 0;
        rx.mPacketsRecovered = aBlock.packetsResent;
        rx.mPacketsRecoveredSingleResend = aBlock.packetsResentSingle;
        rx.mResendGroupRequested = aBlock.resendRequests;
        rx.mResendPacketRequested = aBlock.resendPacketsRequested;
        rx.mIgnoredPackets = aBlock.packetsIgnored;
        rx.mRedundantPackets = aBlock.packetsRedundant;
        rx.mPacketsOutOfOrder = aBlock.packetsOutOfOrder;
        uint64_t lost = 0;
        // Each entry is an inclusive range of packet numbers, hence the + 1. The ranges 3 to 5 and
        // 7 to 7 add up to 3 + 1 = 4 lost packets. The sum is kept in 64 bits and capped when
        // stored.
        for (const auto &m : aBlock.missing)
            lost += uint64_t(m.second) - m.first + 1;
        rx.mLostPackets = uint32_t(std::min<uint64_t>(lost, 0xFFFFFFFFu));
        rx.mMissingPacketIds = aBlock.missing;
        switch (aBlock.status)
        {
        case kelo::gev::BlockStatus::kComplete:
            // The receiver found the block whole; the buffer may still refuse its layout.
            rx.mResult = begin.IsOK() ? TqResult(TQ_OK) : begin;
            break;
        case kelo::gev::BlockStatus::kMissingPackets:
            rx.mResult = TqResult(TQ_MISSING_PACKETS);
            break;
        case kelo::gev::BlockStatus::kBufferTooSmall:
            rx.mResult = TqResult(TQ_BUFFER_TOO_SMALL);
            break;
        case kelo::gev::BlockStatus::kInvalidData:
            rx.mResult = TqResult(TQ_INVALID_DATA_FORMAT);
            break;
        // kAborted has already returned above, so this catches a status that has no case here.
        default:
            rx.mResult = TqResult(TQ_ABORTED);
            break;
        }
        mCore->CountBlock(rx.mResult);
        TqBufferTransfer::EndReception(buffer, trailer, rx);
        // Must come last. Once End has put the buffer in the output queue the application can
        // retrieve it and even delete it, so the buffer must not be touched after this call.
        mCore->End(ticket);
    }

    // A block that found no queued buffer.
    void OnDropped(uint64_t) { ++mCore->mBlocksDropped; }

    // Covers an Open that fails after Join was tried: that backend never reached the core, so
    // Shutdown doesn't run for it.
    ~TqStreamGEVBackend() override
    {
        if (mGroupFd >= 0)
            ::close(mGroupFd);
    }

    // Joins the group on the interface of aLocal. The membership is the host's: the receiver's
    // socket, bound to the group and port, then gets the group's datagrams.
    bool Join(uint32_t aGroup, uint32_t aLocal)
    {
        // The descriptor is kept because the membership lasts as long as this socket is open. If
        // joining fails it stays in mGroupFd and the destructor closes it. Both addresses arrive
        // in host byte order.
        mGroupFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (mGroupFd < 0)
            return false;
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(aGroup);
        m.imr_interface.s_addr = htonl(aLocal);
        return ::setsockopt(mGroupFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }

    // Not owned. The core in turn holds a plain pointer to this object, so the stream has to be
    // closed before the backend is destroyed.
    TqStreamCore *mCore;
    int mGroupFd = -1;
    kelo::gev::GvspReceiver mReceiver;
    std::mutex mCtl;
    // Set around the stop in Flush and read in OnBlock, which may run on the receiver's thread,
    // hence atomic.
    std::atomic<bool> mFlushing{false};
    std::vector<kelo::gev::RxBuffer> mRequeue;
};

// What the stream keeps besides the core: the settings that the next Open reads and the facts
// recorded by the last successful one. Those facts are not cleared on closing, so the getters
// check IsOpen before they use them.
struct TqStreamGEVState
{
    std::unique_ptr<TqStreamGEVBackend> backend;
    bool waitForFirst = false;
    // Open puts this same handle in the receiver's configuration, which is why the priority
    // setter, unlike the other settings, doesn't refuse an open stream.
    TqThreads::PriorityHandle priority = TqThreads::MakePriority();   // the receiver thread's
    uint32_t socketSize = 0;       // requested; 0 = the receiver's default
    uint32_t packetBuffer = kMinPacketBuffer;
    uint16_t localPort = 0, specificPort = 0;
    uint32_t localIp = 0, multicastIp = 0, deviceIp = 0;
    int grantedSocketSize = 0;
    // Atomic because the feature's read callback loads it without taking the mutex.
    std::atomic<int64_t> path{kPathNone};   // how the open receiver reads (ReceiverPath)
    std::mutex mutex;              // guards the open and the settings
};

TqStreamGEV::TqStreamGEV() : mState(new TqStreamGEVState)
{
    TqGenArrayBuilder b(mCore->Parameters());
    b.SetCategory("Connection");
    b.AddEnum({"ReceiverPath", "How the receiver reads the stream: the packet ring, or its UDP socket"},
              {{"None", kPathNone}, {"Socket", kPathSocket}, {"PacketRing", kPathRing}},
              [this](int64_t &v) {
                  v = IsOpen() ? mState->path.load() : kPathNone;
                  return TqResult(TQ_OK);
              },
              nullptr);
}

TqStreamGEV::~TqStreamGEV()
{
    // The order matters: pipelines let go of the stream first, then closing shuts the backend
    // down, and then deleting the state destroys that backend, to which the core holds a plain
    // pointer.
    mCore->DetachUsers();
    if (IsOpen())
        Close();
    delete mState;
}

TqStreamType TqStreamGEV::GetType() const { return TqStreamTypeGEV; }

namespace
{
bool DeviceIpOf(const TqDeviceInfo *aInfo, uint32_t &aIp)
{
    // The cast yields null for the information of another kind of device, which makes the result
    // false just like an address that can't be parsed.
    const auto *gev = dynamic_cast<const TqDeviceInfoGEV *>(aInfo);
    return gev && kelo::gev::parseIPv4(gev->GetIPAddress().ToUtf8(), aIp);
}

// Empty text is valid and gives 0, which Open reads as "not given": a missing local address is
// looked up from the route, and a missing group means unicast. Other text must parse.
bool ParseOptionalIp(const TqString &aText, uint32_t &aIp)
{
    const std::string t = aText.ToUtf8();
    if (t.empty())
    {
        aIp = 0;
        return true;
    }
    return kelo::gev::parseIPv4(t, aIp);
}

// A GigE Vision device answers a read of its version register.
TqResult ProbeDevice(uint32_t aIp)
{
    kelo::gev::GvcpClient client;
    client.setTimeout(200);
    client.setRetries(2);
    if (!client.open(aIp).ok())
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot open a control socket"));
    uint32_t version = 0;
    // The value read is thrown away; getting an answer is the whole test. A socket that can't be
    // opened and a device that stays silent give different results, so the caller can tell a local
    // problem from a wrong address.
    if (!client.readRegister(0x0000, version).ok())
        return TqResult(TQ_NOT_FOUND, TqString("No GigE Vision device answers at this address"));
    return TqResult(TQ_OK);
}
}

TqResult TqStreamGEV::Open(const TqDeviceInfo *aDeviceInfo)
{
    return Open(aDeviceInfo, uint16_t(0));
}

TqResult TqStreamGEV::Open(const TqString &aInfo)
{
    return Open(aInfo, uint16_t(0));
}

TqResult TqStreamGEV::Open(const TqDeviceInfo *aDeviceInfo, uint16_t aLocalPort, uint16_t aChannel,
                           const TqString &, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0;
    if (aDeviceInfo == nullptr || !DeviceIpOf(aDeviceInfo, ip))
        return TqResult(TQ_INVALID_PARAMETER, TqString("Not the information of a GigE Vision device"));
    // The local address is the one on the route to the device.
    return Open(TqString(kelo::gev::formatIPv4(ip).c_str()), aLocalPort, aChannel, TqString(), aBuffersCapacity);
}

TqResult TqStreamGEV::Open(const TqDeviceInfo *aDeviceInfo, const TqString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const TqString &, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0;
    if (aDeviceInfo == nullptr || !DeviceIpOf(aDeviceInfo, ip))
        return TqResult(TQ_INVALID_PARAMETER, TqString("Not the information of a GigE Vision device"));
    // The address goes back to text so that the form taking strings remains the one place that
    // checks parameters and opens the receiver.
    return Open(TqString(kelo::gev::formatIPv4(ip).c_str()), aMulticastAddr, aDataPort, aChannel, TqString(),
                aBuffersCapacity);
}

TqResult TqStreamGEV::Open(const TqString &aInfo, uint16_t aLocalPort, uint16_t aChannel,
                           const TqString &aLocalIPAddress, uint32_t aBuffersCapacity)
{
    // The empty group address parses to 0, which selects unicast in the common form below.
    return Open(aInfo, TqString(), aLocalPort, aChannel, aLocalIPAddress, aBuffersCapacity);
}

// The form that the other overloads end in. Parameters are checked before the network is touched,
// and mState's results and the core are updated after the last step that can fail, so a failed
// Open leaves the stream closed and its new backend is destroyed on return. The mutex is held
// throughout, including the wait for the device, so a concurrent Open or setter waits too.
TqResult TqStreamGEV::Open(const TqString &aInfo, const TqString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const TqString &aLocalIPAddress, uint32_t aBuffersCapacity)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is already open"));
    uint32_t device = 0, local = 0, group = 0;
    if (!kelo::gev::parseIPv4(aInfo.ToUtf8(), device) || device == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("The device address is not a dotted IPv4 address"));
    if (!ParseOptionalIp(aLocalIPAddress, local))
        return TqResult(TQ_INVALID_PARAMETER, TqString("The local address is not a dotted IPv4 address"));
    if (!ParseOptionalIp(aMulticastAddr, group) || (group != 0 && (group >> 28) != 0xE))
        return TqResult(TQ_INVALID_PARAMETER, TqString("Not a multicast group address"));
    if (aBuffersCapacity == 0)
        return TqResult(TQ_INVALID_PARAMETER, TqString("The buffer capacity must be at least 1"));
    TqResult probe = ProbeDevice(device);
    if (!probe.IsOK())
        return probe;
    if (local == 0)
        local = RouteSource(device);
    if (local == 0)
        return TqResult(TQ_NETWORK_ERROR, TqString("No local address reaches the device"));

    auto backend = std::make_unique<TqStreamGEVBackend>(mCore);
    kelo::gev::ReceiverConfig cfg;
    // For multicast the socket is bound to the group address, while the local address still
    // chooses the interface in Join and is the one GetLocalIPAddress reports.
    cfg.localIp = group != 0 ? group : local;
    cfg.localPort = aDataPort;   // the unicast forms pass their local port here
    if (mState->socketSize != 0)
        cfg.socketBufferBytes = int(mState->socketSize);
    cfg.device = kelo::gev::Endpoint{device, kelo::gev::kGvcpPort};
    cfg.channel = aChannel;
    cfg.waitForLeader = mState->waitForFirst;
    cfg.threadPriority = mState->priority;
    // The packet ring whenever this process may open one (it needs CAP_NET_RAW); the UDP
    // socket otherwise.
    cfg.usePacketSocket = true;
    // The callbacks capture the plain pointer because the unique_ptr is moved into mState below.
    // The move doesn't change the object's address, so the pointer stays valid as long as the
    // state owns the backend.
    TqStreamGEVBackend *raw = backend.get();
    if (!backend->mReceiver.open(
            cfg, [raw](kelo::gev::ReceivedBlock &&b) { raw->OnBlock(std::move(b)); },
            [raw](uint64_t aBlockId) { raw->OnDropped(aBlockId); }))
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot bind the stream socket"));
    if (group != 0 && !backend->Join(group, local))
        return TqResult(TQ_NETWORK_ERROR, TqString("Cannot join the multicast group on the local interface"));
    if (!backend->mReceiver.start())
        return TqResult(TQ_THREAD_ERROR, TqString("Cannot start the receiver thread"));
    // Taken from the receiver, since the requested port may be 0, leaving the choice to the
    // system. The requested number is kept separately: after asking for 0, GetSpecificLocalPort
    // returns 0 and GetLocalPort the port in use.
    mState->localPort = backend->mReceiver.port();
    mState->specificPort = aDataPort;
    mState->localIp = local;
    mState->multicastIp = group;
    mState->deviceIp = device;
    mState->grantedSocketSize = backend->mReceiver.socketBufferSize();
    mState->path = backend->mReceiver.usingPacketSocket() ? kPathRing : kPathSocket;
    mState->backend = std::move(backend);
    mCore->SetOpen(mState->backend.get(), aBuffersCapacity, aChannel);
    return TqResult(TQ_OK);
}

TqDataReceiverType TqStreamGEV::GetDataReceiverType() const
{
    // The packet ring and the UDP socket both count as user mode; ReceiverPath tells them apart.
    return IsOpen() ? TqDataReceiverTypeUserMode : TqDataReceiverTypeUnknown;
}

TqResult TqStreamGEV::FlushPacketQueue()
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // The backend pointer can outlive a close, so its presence alone doesn't prove that the stream
    // is open.
    if (!mCore->IsOpen() || !mState->backend)
        return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
    mState->backend->Flush();
    return TqResult(TQ_OK);
}

bool TqStreamGEV::GetWaitForFirstPacketOfBlockToStart() const
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->waitForFirst;
}

TqResult TqStreamGEV::SetWaitForFirstPacketOfBlockToStart(bool aWait)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Open copies this flag into the receiver's configuration, so a later change would not reach a
    // running receiver.
    if (mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("Takes effect only before the stream is opened"));
    mState->waitForFirst = aWait;
    return TqResult(TQ_OK);
}

uint16_t TqStreamGEV::GetLocalPort() const
{
    return IsOpen() ? mState->localPort : 0;
}

uint16_t TqStreamGEV::GetSpecificLocalPort() const
{
    return IsOpen() ? mState->specificPort : 0;
}

TqString TqStreamGEV::GetLocalIPAddress() const
{
    return IsOpen() ? TqString(kelo::gev::formatIPv4(mState->localIp).c_str()) : TqString();
}

TqString TqStreamGEV::GetMulticastIPAddress() const
{
    return IsOpen() && mState->multicastIp ? TqString(kelo::gev::formatIPv4(mState->multicastIp).c_str()) : TqString();
}

TqString TqStreamGEV::GetDeviceIPAddress() const
{
    return IsOpen() ? TqString(kelo::gev::formatIPv4(mState->deviceIp).c_str()) : TqString();
}

uint32_t TqStreamGEV::GetUserModeDataReceiverThreadPriority() const
{
    return mState->priority->Get();
}

TqResult TqStreamGEV::SetUserModeDataReceiverThreadPriority(uint32_t aPriority)
{
    return TqThreads::ToResult(mState->priority->Set(aPriority));
}

TqResult TqStreamGEV::GetUserModeSocketRxBufferSize(uint32_t &aSize)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (!mCore->IsOpen())
        return TqResult(TQ_STATE_ERROR, TqString("The stream is not open"));
    // The size the receiver reported after opening, which may differ from the one requested.
    aSize = uint32_t(mState->grantedSocketSize);
    return TqResult(TQ_OK);
}

TqResult TqStreamGEV::SetUserModeSocketRxBufferSize(uint32_t aSize)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_NETWORK_ERROR, TqString("Takes effect only before the stream is opened"));
    const uint32_t max = SystemRmemMax();
    if (aSize > max)
    {
        // The cut size is stored even though an error is returned, so the setting has changed.
        // With a maximum of 212992, asking for 1000000 stores 212992 and returns
        // TQ_INVALID_PARAMETER. Asking for 0 goes back to the receiver's default.
        mState->socketSize = max;
        return TqResult(TQ_INVALID_PARAMETER, TqString("Cut to the system's maximum socket receive size"));
    }
    mState->socketSize = aSize;
    return TqResult(TQ_OK);
}

TqResult TqStreamGEV::SetUserModeRxPacketBufferSize(uint32_t aSize)
{
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mCore->IsOpen())
        return TqResult(TQ_NETWORK_ERROR, TqString("Takes effect only before the stream is opened"));
    mState->packetBuffer = std::min(std::max(aSize, kMinPacketBuffer), kMaxPacketBuffer);
    return TqResult(TQ_OK);
}

TqResult TqStreamGEV::IsDriverInstalled(TqString &, bool &aInstalled, const TqString &)
{
    // Reception here runs in user mode, so the answer is a fixed no with a successful result; the
    // text argument is left as it was.
    aInstalled = false;
    return TqResult(TQ_OK);
}
