// The GigE Vision stream and the pipeline against a GVCP server and a GVSP sender of the
// protocol layer, on a loopback address of their own (run inside a private network namespace).
#include "ITqH264AccessUnit.h"
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqGenParameterArray.h"
#include "TqPipeline.h"
#include "TqPipelineEventSink.h"
#include "TqStreamGEV.h"
#include "TqStreamRTP.h"

#include "gev/GvcpClient.h"
#include "gev/GvcpServer.h"
#include "gev/GvspSender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kelo::gev;

namespace
{
constexpr uint32_t kDeviceIp = 0x7F004E01;   // 127.0.78.1
constexpr uint32_t W = 64, H = 32;

// Each test gets its own server, sender and open stream, joined on loopback. Tests that need
// resends additionally attach the sender to the server.
class GevStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ServerConfig cfg;
        cfg.ip = kDeviceIp;
        cfg.listenBroadcast = false;
        mServer.configure(cfg);
        if (!mServer.start())
            GTEST_SKIP() << "cannot serve on 127.0.78.1 (needs a private network namespace)";
        ASSERT_TRUE(mSender.open(kDeviceIp));
        // Port 0 lets the system choose, so the sender can be given its destination only after
        // Open, when GetLocalPort knows the real number.
        ASSERT_TRUE(mStream.Open(TqString("127.0.78.1"), uint16_t(0)).IsOK());
        uint32_t local = 0;
        ASSERT_TRUE(parseIPv4(mStream.GetLocalIPAddress().ToUtf8(), local));
        mSender.setDestination(Endpoint{local, mStream.GetLocalPort()});
        // At 576 bytes a packet, headers included, the 2048 bytes take four data packets. The
        // leader is packet 0 and the trailer packet 5, which the drop filters below count on.
        mSender.setPacketSize(576);
        mPixels.resize(W * H);
        for (size_t i = 0; i < mPixels.size(); ++i)
            mPixels[i] = uint8_t(i * 7);
    }
    void TearDown() override
    {
        // GoogleTest also runs this after a skipped or failed SetUp, so these calls can meet
        // objects that were never opened.
        mStream.Close();
        mSender.close();
        mServer.stop();
    }

    // The block borrows mPixels, so the width times the height must not exceed W * H. Each call
    // uses up a block id, whether or not the stream has a buffer for it.
    bool Send(uint32_t aWidth = W, uint32_t aHeight = H)
    {
        SendBlock b;
        b.leader.sizeX = aWidth;
        b.leader.sizeY = aHeight;
        b.leader.pixelFormat = kPixelMono8;
        b.leader.timestamp = 1234;
        b.trailer.sizeY = aHeight;
        b.data = mPixels.data();
        b.size = size_t(aWidth) * aHeight;
        return mSender.sendBlock(b);
    }

    GvcpServer mServer;
    GvspSender mSender;
    TqStreamGEV mStream;
    // The reference picture that received buffers are compared with.
    std::vector<uint8_t> mPixels;
};

TEST_F(GevStream, CompleteBlockFillsTheBufferWithItsDescription)
{
    TqBuffer buffer;
    ASSERT_TRUE(buffer.Alloc(W * H).IsOK());
    // Pending is the normal answer for an accepted buffer: it is queued and its result comes
    // later.
    EXPECT_EQ(mStream.QueueBuffer(&buffer).GetCode(), uint32_t(TQ_PENDING));
    ASSERT_TRUE(Send());
    TqBuffer *got = nullptr;
    TqResult op;
    // There are two results. The returned one says whether a buffer was handed out, and op says
    // how its block fared, so an incomplete or aborted buffer still gives OK here.
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 5000).IsOK());
    ASSERT_EQ(got, &buffer);
    EXPECT_TRUE(op.IsOK()) << op.GetCode();
    const TqImage *img = got->GetImage();
    EXPECT_EQ(img->GetWidth(), W);
    EXPECT_EQ(img->GetHeight(), H);
    EXPECT_EQ(img->GetPixelType(), TqPixelMono8);
    EXPECT_EQ(got->GetTimestamp(), 1234u);
    EXPECT_EQ(got->GetBlockID(), 1u);
    EXPECT_TRUE(got->IsHeaderValid() && got->IsTrailerValid());
    EXPECT_EQ(got->GetLostPacketCount(), 0u);
    EXPECT_EQ(0, std::memcmp(got->GetDataPointer(), mPixels.data(), W * H));
    EXPECT_EQ(mStream.GetQueuedBufferCount(), 0u);
}

TEST_F(GevStream, BlocksGoToBuffersInQueueOrderAndWithoutABufferAreDropped)
{
    ASSERT_TRUE(Send());   // nothing queued: dropped
    // The receiver needs time to see block 1 and drop it. If the buffers were queued sooner, the
    // first of them could catch that block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TqBuffer a, b;
    a.Alloc(W * H);
    b.Alloc(W * H);
    mStream.QueueBuffer(&a);
    mStream.QueueBuffer(&b);
    ASSERT_TRUE(Send());
    ASSERT_TRUE(Send());
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 5000).IsOK());
    EXPECT_EQ(got, &a);
    // The dropped block used up id 1, so the first buffer in the queue holds block 2.
    EXPECT_EQ(a.GetBlockID(), 2u);
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 5000).IsOK());
    EXPECT_EQ(got, &b);
    EXPECT_EQ(b.GetBlockID(), 3u);
}

TEST_F(GevStream, BlockLargerThanTheBufferComesBackTooSmall)
{
    TqBuffer small;
    // 100 bytes are too few for the 2048 of the block. The buffer must come back with the size it
    // would have needed, so that a caller can allocate again.
    small.Alloc(100);
    mStream.QueueBuffer(&small);
    ASSERT_TRUE(Send());
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 5000).IsOK());
    EXPECT_EQ(op.GetCode(), uint32_t(TQ_BUFFER_TOO_SMALL));
    EXPECT_EQ(small.GetRequiredSize(), W * H);
}

TEST_F(GevStream, LostPacketsAreReported)
{
    mSender.setResendWindow(0);   // nothing can be sent again
    // Returning true drops the packet. Number 3 is a data packet, so leader and trailer still
    // arrive and the gap lies inside the picture.
    mSender.setDropFilter([](uint64_t, uint32_t aPacket) { return aPacket == 3; });
    TqBuffer buffer;
    buffer.Alloc(W * H);
    mStream.QueueBuffer(&buffer);
    ASSERT_TRUE(Send());
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 10000).IsOK());
    EXPECT_EQ(op.GetCode(), uint32_t(TQ_MISSING_PACKETS));
    // Missing packets are listed as inclusive ranges, so one lost packet is a single range with lo
    // equal to hi.
    uint32_t count = 0, lo = 0, hi = 0;
    ASSERT_TRUE(buffer.GetMissingPacketIdsCount(count).IsOK());
    ASSERT_EQ(count, 1u);
    ASSERT_TRUE(buffer.GetMissingPacketIds(0, lo, hi).IsOK());
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 3u);
    EXPECT_EQ(buffer.GetLostPacketCount(), 1u);
}

TEST_F(GevStream, DeletedQueuedBufferLeavesTheQueueAndAbortEndsTheRest)
{
    TqBuffer kept;
    kept.Alloc(W * H);
    {
        // The inner scope destroys a buffer that is still queued. Its destructor has to take it
        // out of the stream, or the queue would keep a dangling pointer; the count falls from 2 to
        // 1.
        auto gone = std::make_unique<TqBuffer>();
        gone->Alloc(W * H);
        mStream.QueueBuffer(gone.get());
        mStream.QueueBuffer(&kept);
        EXPECT_EQ(mStream.GetQueuedBufferCount(), 2u);
    }
    EXPECT_EQ(mStream.GetQueuedBufferCount(), 1u);
    ASSERT_TRUE(mStream.AbortQueuedBuffers().IsOK());
    TqBuffer *got = nullptr;
    TqResult op;
    // A time-out of 0 is enough because aborting makes the buffer available at once. The second
    // call finds nothing, which shows that the deleted buffer left no result behind.
    ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 0).IsOK());
    EXPECT_EQ(got, &kept);
    EXPECT_EQ(op.GetCode(), uint32_t(TQ_ABORTED));
    EXPECT_EQ(mStream.RetrieveBuffer(&got, &op, 0).GetCode(), uint32_t(TQ_NO_MORE_ITEM));
}

namespace
{
int64_t Statistic(TqStreamGEV &aStream, const char *aName)
{
    // Starts at -1 so that a read which leaves v alone cannot be mistaken for a count of 0.
    int64_t v = -1;
    aStream.GetParameters()->GetIntegerValue(TqString(aName), v);
    return v;
}
}

TEST_F(GevStream, StatisticsOfBuffersAndStreamAddUp)
{
    // The device serves resends; the stream's destination is set the way a host sets it.
    mServer.attachStreamSender(0, &mSender);
    GvcpClient control;
    // Register writes need the control privilege, so it is requested before the stream channel is
    // set up.
    ASSERT_TRUE(control.open(kDeviceIp).ok() && control.requestControl().ok());
    uint32_t local = 0;
    ASSERT_TRUE(parseIPv4(mStream.GetLocalIPAddress().ToUtf8(), local));
    // A non-zero port opens the channel in GigE Vision, so packet size and address are written
    // before it.
    ASSERT_TRUE(control.writeRegister(reg::scps(0), 576).ok());
    ASSERT_TRUE(control.writeRegister(reg::scda(0), local).ok());
    ASSERT_TRUE(control.writeRegister(reg::scp(0), mStream.GetLocalPort()).ok());
    // Block 1 finds no buffer. Blocks 2 to 6 lose two packets each, one of them also on its
    // first resend. Block 7 loses a packet for good.
    std::atomic<int> againLost{0};
    // Packets 2 and 3 are lost in blocks 2 to 7, and block 7 loses packet 1 as well.
    mSender.setDropFilter([](uint64_t aBlock, uint32_t aPacket) { return (aBlock >= 2 && (aPacket == 2 || aPacket == 3)) || (aBlock == 7 && aPacket == 1); });
    mSender.setResendDropFilter([&](uint64_t aBlock, uint32_t aPacket) {
        if (aBlock == 7 && aPacket == 1)
            return true;
        // fetch_add gives the old value, so requests 0, 2, 4 for packet 3 are dropped and 1, 3, 5
        // get through: each block loses the first resend and gets the second. Only packet 3 moves
        // the counter, because the && stops before it for the others.
        return aPacket == 3 && againLost.fetch_add(1) % 2 == 0;
    });
    ASSERT_TRUE(Send());
    // Waits up to a second for block 1 to be counted as dropped. This must happen before buffers
    // are queued, or block 1 would take one and shift the ids below.
    for (int i = 0; i < 100 && Statistic(mStream, "BlocksDropped") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Statistic(mStream, "BlocksDropped"), 1);

    // The stream holds raw pointers to the buffers, and unique_ptr keeps their addresses fixed
    // while the vector grows.
    std::vector<std::unique_ptr<TqBuffer>> buffers;
    for (int i = 0; i < 6; ++i)
    {
        buffers.push_back(std::make_unique<TqBuffer>());
        buffers.back()->Alloc(W * H);
        ASSERT_EQ(mStream.QueueBuffer(buffers.back().get()).GetCode(), uint32_t(TQ_PENDING));
    }
    uint64_t groups = 0, named = 0, recovered = 0, single = 0, lost = 0;
    int complete = 0, incomplete = 0;
    for (int i = 0; i < 6; ++i)
    {
        // One block at a time is sent and fetched, so the six rounds see blocks 2 to 7 in order
        // and the sums can be checked exactly.
        ASSERT_TRUE(Send());
        TqBuffer *got = nullptr;
        TqResult op;
        ASSERT_TRUE(mStream.RetrieveBuffer(&got, &op, 5000).IsOK());
        groups += got->GetResendGroupRequestedCount();
        named += got->GetResendPacketRequestedCount();
        recovered += got->GetPacketsRecoveredCount();
        single += got->GetPacketsRecoveredSingleResendCount();
        lost += got->GetLostPacketCount();
        // A request names at least one packet, and a packet can be recovered only after it was
        // asked for. Both comparisons therefore hold for complete and incomplete blocks alike.
        EXPECT_GE(got->GetResendPacketRequestedCount(), got->GetResendGroupRequestedCount());
        EXPECT_GE(got->GetResendPacketRequestedCount(), got->GetPacketsRecoveredCount());
        if (op.IsOK())
        {
            ++complete;
            EXPECT_EQ(got->GetPacketsRecoveredCount(), 2u);
            EXPECT_EQ(0, std::memcmp(got->GetDataPointer(), mPixels.data(), W * H));
        }
        else
        {
            ++incomplete;
            EXPECT_EQ(op.GetCode(), uint32_t(TQ_MISSING_PACKETS));
            // Packets 2 and 3 of block 7 come back, and only packet 1, whose resends are all
            // dropped, stays missing.
            EXPECT_EQ(got->GetBlockID(), 7u);
            uint32_t count = 0, lo = 0, hi = 0;
            ASSERT_TRUE(got->GetMissingPacketIdsCount(count).IsOK());
            ASSERT_EQ(count, 1u);
            ASSERT_TRUE(got->GetMissingPacketIds(0, lo, hi).IsOK());
            EXPECT_EQ(lo, 1u);
            EXPECT_EQ(hi, 1u);
            EXPECT_EQ(got->GetLostPacketCount(), 1u);
        }
    }
    EXPECT_EQ(complete, 5);
    EXPECT_EQ(incomplete, 1);
    // A packet that was recovered does not count as lost, so the total is just packet 1 of block
    // 7.
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(recovered, 5u * 2u + 2u);   // block 7 lost three, and got two of them back
    // Packet 3 needs a second request in each block and so is not among those recovered with a
    // single resend.
    EXPECT_LT(single, recovered);
    // The requests the buffers count are the commands the device received.
    for (int i = 0; i < 100 && mServer.counters().packetResends.load() < groups; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mServer.counters().packetResends.load(), groups);
    EXPECT_EQ(mSender.stats().resendRequests.load(), groups);
    EXPECT_GE(named, groups);
    // Six blocks got a buffer, and the incomplete one is among them. Block 1, which had none,
    // counts only as dropped.
    EXPECT_EQ(Statistic(mStream, "BlocksReceived"), 6);
    EXPECT_EQ(Statistic(mStream, "BlocksIncomplete"), 1);
    EXPECT_LE(Statistic(mStream, "BlocksIncomplete"), Statistic(mStream, "BlocksReceived"));
    EXPECT_EQ(Statistic(mStream, "BlocksDropped"), 1);
    control.close();
}

namespace
{
bool RawSocketsAllowed()
{
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the capabilities over two 32-bit words. CAP_NET_RAW lies below 32, so it is
    // in d[0]. If capget fails, the answer is no.
    __user_cap_data_struct d[2] = {};
    return syscall(SYS_capget, &h, d) == 0 && (d[0].effective & (1u << CAP_NET_RAW)) != 0;
}

// Takes CAP_NET_RAW out of this thread's effective capabilities while it lives (they are per
// thread, and a stream opens its packet ring on the thread that calls Open).
class WithoutRawSockets
{
public:
    WithoutRawSockets()
    {
        syscall(SYS_capget, &mHeader, mSaved);
        __user_cap_data_struct d[2] = {mSaved[0], mSaved[1]};
        // Only the effective bit is cleared. The permitted set keeps the capability, so the
        // destructor can put the saved state back without extra privilege. It has to run on the
        // same thread as the constructor.
        d[0].effective &= ~(1u << CAP_NET_RAW);
        syscall(SYS_capset, &mHeader, d);
    }
    ~WithoutRawSockets() { syscall(SYS_capset, &mHeader, mSaved); }

private:
    // Pid 0 means the calling thread.
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2] = {};
};

// The test expects "None" before Open and after Close, and otherwise the path that Open settled
// on.
std::string ReceiverPath(TqStreamGEV &aStream)
{
    TqString v;
    aStream.GetParameters()->GetEnumValue(TqString("ReceiverPath"), v);
    return v.ToUtf8();
}
}

TEST_F(GevStream, EitherReceivePathRecoversLostPackets)
{
    mServer.attachStreamSender(0, &mSender);
    GvcpClient control;
    ASSERT_TRUE(control.open(kDeviceIp).ok() && control.requestControl().ok());
    ASSERT_TRUE(control.writeRegister(reg::scps(0), 576).ok());
    // Packet 2 is data and packet 5 the trailer, so recovery is tried for both kinds. Resends are
    // not filtered, so the first one gets through.
    mSender.setDropFilter([](uint64_t, uint32_t aPacket) { return aPacket == 2 || aPacket == 5; });
    const bool ringAllowed = RawSocketsAllowed();
    for (bool ring : {true, false})
    {
        SCOPED_TRACE(ring ? "packet ring" : "socket");
        if (ring && !ringAllowed)
            continue;   // no CAP_NET_RAW here: only the socket path can be seen
        // A stream of its own for each path, because the path is chosen at Open. The register
        // writes below turn the sender away from the fixture's stream to this one.
        TqStreamGEV stream;
        EXPECT_EQ(ReceiverPath(stream), "None");
        {
            // The capability is missing only while Open runs, and leaving the scope restores it
            // even if the assertion fails. Without it Open has to fall back to the socket.
            std::unique_ptr<WithoutRawSockets> without;
            if (!ring)
                without = std::make_unique<WithoutRawSockets>();
            ASSERT_TRUE(stream.Open(TqString("127.0.78.1"), uint16_t(0)).IsOK());
        }
        EXPECT_EQ(ReceiverPath(stream), ring ? "PacketRing" : "Socket");
        EXPECT_EQ(stream.GetDataReceiverType(), TqDataReceiverTypeUserMode);
        uint32_t local = 0;
        ASSERT_TRUE(parseIPv4(stream.GetLocalIPAddress().ToUtf8(), local));
        ASSERT_TRUE(control.writeRegister(reg::scda(0), local).ok());
        ASSERT_TRUE(control.writeRegister(reg::scp(0), stream.GetLocalPort()).ok());
        std::vector<std::unique_ptr<TqBuffer>> buffers;
        for (int i = 0; i < 3; ++i)
        {
            buffers.push_back(std::make_unique<TqBuffer>());
            buffers.back()->Alloc(W * H);
            stream.QueueBuffer(buffers.back().get());
        }
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(Send());
            TqBuffer *got = nullptr;
            TqResult op;
            ASSERT_TRUE(stream.RetrieveBuffer(&got, &op, 5000).IsOK());
            EXPECT_TRUE(op.IsOK()) << op.GetCode();
            // Exactly the two dropped packets, so both paths must ask for the same ones and count
            // them alike.
            EXPECT_EQ(got->GetPacketsRecoveredCount(), 2u);
            EXPECT_EQ(0, std::memcmp(got->GetDataPointer(), mPixels.data(), W * H));
        }
        // Port 0 closes the channel while the stream still exists. The next round then opens it
        // again with a new address and port.
        ASSERT_TRUE(control.writeRegister(reg::scp(0), 0).ok());
        stream.Close();
        EXPECT_EQ(ReceiverPath(stream), "None");
    }
    control.close();
}

// Counts the pipeline's events. The counters are atomic because the callbacks may arrive on a
// thread of the pipeline while the test reads them.
class Counting : public TqPipelineEventSink
{
public:
    std::atomic<int> created{0}, deleted{0}, ready{0}, tooSmall{0};
    void OnBufferCreated(TqPipeline *, TqBuffer *) override { ++created; }
    void OnBufferDeleted(TqPipeline *, TqBuffer *) override { ++deleted; }
    void OnBufferReady(TqPipeline *) override { ++ready; }
    void OnBufferTooSmall(TqPipeline *p, bool *a, bool *b) override
    {
        ++tooSmall;
        // The base class decides what the two flags become, so counting the event does not change
        // how the pipeline reacts to it.
        TqPipelineEventSink::OnBufferTooSmall(p, a, b);
    }
};

TEST_F(GevStream, PipelineKeepsBuffersQueuedAndGrowsThemWhenTooSmall)
{
    Counting sink;
    {
        TqPipeline pipe(&mStream);
        ASSERT_TRUE(pipe.RegisterEventSink(&sink).IsOK());
        ASSERT_TRUE(pipe.SetBufferCount(4).IsOK());
        // 16 bytes cannot hold the 2048-byte block, which forces the too-small path before any
        // good buffer can come.
        pipe.SetBufferSize(16);
        ASSERT_TRUE(pipe.Start().IsOK());
        int good = 0;
        // Some blocks are spent while the buffers grow, so up to 40 tries are allowed for five
        // good ones. A try may also time out after 200 ms.
        for (int i = 0; i < 40 && good < 5; ++i)
        {
            Send();
            TqBuffer *b = nullptr;
            TqResult op;
            if (pipe.RetrieveNextBuffer(&b, 200, &op).IsOK())
            {
                good += op.IsOK() ? 1 : 0;
                // Bad buffers are released as well as good ones. A buffer kept back would leave
                // the pipeline one fewer to queue.
                EXPECT_TRUE(pipe.ReleaseBuffer(b).IsOK());
            }
        }
        EXPECT_GE(good, 5);
        EXPECT_GE(sink.tooSmall.load(), 1);
        EXPECT_GE(pipe.GetBufferSize(), W * H);
        EXPECT_TRUE(pipe.Stop().IsOK());
        EXPECT_FALSE(pipe.IsStarted());
    }
    // Four although the size changed: growing may not show up as additional buffers created.
    EXPECT_EQ(sink.created.load(), 4);
    EXPECT_EQ(sink.deleted.load(), 4);
    EXPECT_GE(sink.ready.load(), 5);
}

TEST(RtpStream, NeedsAPayloadBeforeOpenAndRefusesDeviceForms)
{
    TqStreamRTP s;
    // Without a prepared payload the stream cannot interpret packets, so Open is a state error.
    // The cast below picks the overload for devices, which is refused as a form and not because of
    // the null pointer.
    EXPECT_EQ(s.Open(TqString("127.0.0.1"), uint16_t(0)).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(s.Open(static_cast<const TqDeviceInfo *>(nullptr)).GetCode(), uint32_t(TQ_NOT_SUPPORTED));
    // A width of 0 is refused; the H.264 preparation after it still succeeds.
    EXPECT_EQ(s.PrepareFor(0, 10, TqPixelMono8).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(s.PrepareForH264().IsOK());
    EXPECT_EQ(s.GetType(), TqStreamTypeRTP);
}

TEST(RtpStream, H264AccessUnitHoldsTheNalUnitsOfAFrame)
{
    TqStreamRTP s;
    ASSERT_TRUE(s.PrepareForH264().IsOK());
    if (!s.Open(TqString("127.0.0.1"), uint16_t(0)).IsOK())
        GTEST_SKIP() << "no loopback";
    TqBuffer b;
    b.Alloc(1024);
    s.QueueBuffer(&b);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.GetLocalPort());
    to.sin_addr.s_addr = htonl(0x7F000001);
    auto send = [&](uint16_t seq, bool marker, std::vector<uint8_t> payload) {
        // The 12-byte RTP header: version 2, the marker bit with payload type 96, the sequence
        // number with its high byte first, then timestamp 256 and source 7. All packets share the
        // timestamp and so belong to one frame, which the marker on the last one ends.
        std::vector<uint8_t> p = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 1, 0,
                                  0, 0, 0, 7};
        p.insert(p.end(), payload.begin(), payload.end());
        ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    send(1, false, {0x67, 1, 2});                     // a single NAL unit
    send(2, false, {0x7C, 0x85, 10, 11});             // FU-A start of type 5
    send(3, true, {0x7C, 0x45, 12});                  // FU-A end
    TqBuffer *got = nullptr;
    TqResult op;
    ASSERT_TRUE(s.RetrieveBuffer(&got, &op, 5000).IsOK());
    ASSERT_TRUE(op.IsOK());
    const ITqH264AccessUnit *au = got->GetH264AccessUnit();
    ASSERT_NE(au, nullptr);
    // Three packets give two NAL units, since the two fragments are joined into one.
    ASSERT_EQ(au->GetNALUnitCount(), 2u);
    uint32_t len = 0;
    const uint8_t *nal = au->GetNALUnit(0, len);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(nal[0], 0x67);
    nal = au->GetNALUnit(1, len);
    ASSERT_EQ(len, 4u);
    // The NAL header is rebuilt from the fragments: the upper three bits of 0x7C give 0x60, and
    // type 5 from 0x85 makes it 0x65. The two fragmentation bytes of each packet are gone, leaving
    // 1 + 2 + 1 = 4 bytes.
    EXPECT_EQ(std::vector<uint8_t>(nal, nal + len), (std::vector<uint8_t>{0x65, 10, 11, 12}));
    ::close(fd);
}
} // namespace
