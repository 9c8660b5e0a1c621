// A stream channel of the software device sending RTP: frames of images as raw video, H.264
// payloads as such, other payloads not at all (RTP has no form for them); an image's chunks stay
// behind. The channel's description is announced while it sends RTP to a destination, and
// follows the frames: a frame of another format or geometry announces it anew before it goes.
#include "StreamEngine.h"
#include "TqSinkCall.h"

#include "TqBuffer.h"
#include "TqImage.h"

namespace kelo::vd {

void StreamEngine::SetRtp(bool aOn)
{
    // The flag changes first, because Announce reads it: switching RTP off takes the announcement
    // back, switching it on may publish one from the source's settings.
    mRtpOn = aOn;
    Announce(nullptr);
}

bool StreamEngine::OpenRtp(uint32_t aDeviceIp, SapAnnouncer *aAnnouncer, std::string aName)
{
    // Opening the socket comes first; when it fails, the announcer, address and name keep their
    // previous values.
    if (!mRtp.Open(aDeviceIp))
        return false;
    std::lock_guard<std::mutex> lock(mRtpMutex);
    mAnnouncer = aAnnouncer;
    mDeviceIp = aDeviceIp;
    mSessionName = std::move(aName);
    mHaveAnnounced = false;
    return true;
}

void StreamEngine::CloseRtp()
{
    {
        std::lock_guard<std::mutex> lock(mRtpMutex);
        if (mAnnouncer && mHaveAnnounced)
            mAnnouncer->Set(mChannel, std::string());
        // With the announcer cleared, a later Announce returns before it publishes anything.
        // mSdpVersion is not reset, so versions go on rising after a reopen.
        mAnnouncer = nullptr;
        mHaveAnnounced = false;
    }
    mRtp.Close();
}

void StreamEngine::Announce(const RtpStreamFacts *aFacts)
{
    // The facts are gathered before mRtpMutex is taken for the update, so the source is not called
    // under that lock.
    RtpStreamFacts facts;
    const gev::Endpoint to = mSender.destination();
    bool on = mRtpOn && to.port != 0 && mOpen;
    if (on && aFacts)
        facts = *aFacts;
    else if (on)
    {
        {
            std::lock_guard<std::mutex> lock(mRtpMutex);
            // The settings read from the source below say nothing of H.264, so the kind of stream
            // last announced is kept until a frame brings its own facts.
            facts.h264 = mHaveAnnounced && mAnnounced.h264;
        }
        InCall in(mHold);
        if (in)
            TqCallSink([&] {
                facts.width = mSource->GetWidth();
                facts.height = mSource->GetHeight();
                facts.pixel = mSource->GetPixelType();
            });
    }
    facts.destination = to;
    on = on && (facts.h264 || RtpCanSend(facts.width, facts.height, facts.pixel));
    std::lock_guard<std::mutex> lock(mRtpMutex);
    if (mAnnouncer == nullptr)
        return;
    if (!on)
    {
        if (mHaveAnnounced)
            mAnnouncer->Set(mChannel, std::string());
        mHaveAnnounced = false;
        return;
    }
    // Unchanged facts publish nothing, which keeps the call made for each frame cheap. Publishing
    // raises the version: the first description carries 1, the next one 2.
    if (mHaveAnnounced && facts == mAnnounced)
        return;
    mAnnounced = facts;
    mHaveAnnounced = true;
    mAnnouncer->Set(mChannel, DescribeRtpStream(facts, mDeviceIp, mSessionName, mRtp.Ssrc(), ++mSdpVersion));
}

bool StreamEngine::SendRtp(TqBuffer *aBuffer)
{
    const gev::Endpoint to = mSender.destination();
    if (to.port == 0)
        return false;
    uint64_t time = TqCallSinkOr<uint64_t>(0, [&] { return aBuffer->GetTimestamp(); });
    // A timestamp of 0 counts as not set and is replaced by the time from mClock, when there is
    // one.
    if (time == 0 && mClock)
        time = mClock();
    RtpStreamFacts facts;
    facts.destination = to;
    bool sent = false;
    const TqPayloadType type = aBuffer->GetPayloadType();
    if (type == TqPayloadTypeImage)
    {
        TqImage *image = aBuffer->GetImage();
        if (image == nullptr)
            return false;
        facts.width = image->GetWidth();
        facts.height = image->GetHeight();
        facts.pixel = image->GetPixelType();
        Announce(&facts);
        sent = mRtp.SendImage(to, mSender.packetSize(), image->GetDataPointer(), facts.width, facts.height,
                              facts.pixel, image->GetPaddingX(), time);
    }
    else if (type == TqPayloadTypeH264)
    {
        facts.h264 = true;
        Announce(&facts);
        const uint64_t size = aBuffer->GetPayloadSize() ? aBuffer->GetPayloadSize() : aBuffer->GetSize();
        sent = mRtp.SendH264(to, mSender.packetSize(), aBuffer->GetDataPointer(), size_t(size), time);
    }
    if (sent)
    {
        ++mFramesSent;
        // The number is taken only after a successful send, so failed frames leave no gap: the
        // first frame sent gets block ID 1.
        ++mRtpFrames;
        TqCallSink([&] { aBuffer->SetBlockID(mRtpFrames); });
    }
    return sent;
}

}  // namespace kelo::vd
