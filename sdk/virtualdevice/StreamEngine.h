// One stream channel of the software device: the thread that runs its channel source's buffer
// cycle and sends the filled buffers by GVSP.
#pragma once

#include "Holds.h"
#include "ITqStreamingChannelSource.h"
#include "RtpSender.h"
#include "gev/GvspSender.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TqBuffer;

namespace kelo::vd {

class StreamEngine
{
public:
    // The most buffers asked of a source.
    static constexpr size_t kMaxBuffers = 64;

    // aHold: the device's hold on the source; once the source stops receiving, the engine
    // makes no call to it and its acquisition ends.
    StreamEngine(unsigned aChannel, ITqStreamingChannelSource *aSource, HoldPtr aHold = nullptr);
    ~StreamEngine();

    unsigned Channel() const { return mChannel; }
    ITqStreamingChannelSource *Source() const { return mSource; }
    const HoldPtr &SourceHold() const { return mHold; }
    gev::GvspSender &Sender() { return mSender; }

    // Asks the source for its buffers (at most kMaxBuffers, no duplicates).
    void AllocateBuffers();
    // Gives every buffer back to the source.
    void FreeBuffers();
    void StartThread(std::function<uint64_t()> aClock, std::function<bool()> aTimestamping);
    void StopThread();

    // Acquisition control, from the control channel or the device's Stop.
    void StartAcquisition();
    void StopAcquisition();
    bool Acquiring() const { return mAcquiring; }
    void SetSingleFrame(bool aSingle) { mSingleFrame = aSingle; }

    // Destination of the stream: OnOpen / OnClose of the source.
    void SetDestination(uint32_t aIp, uint16_t aPort);
    void Close();

    uint64_t FramesSent() const { return mFramesSent; }

    // RTP in place of GVSP (the channel's transmission protocol), to the same destination
    // (StreamEngineRtp.cpp). The socket opens on the device's address; the announcer, while
    // set, carries the description of the stream while RTP goes to a destination.
    void SetRtp(bool aOn);
    bool Rtp() const { return mRtpOn; }
    bool OpenRtp(uint32_t aDeviceIp, SapAnnouncer *aAnnouncer, std::string aName);
    void CloseRtp();

private:
    void Run();
    void Acquire();
    void Drain();
    bool Send(TqBuffer *aBuffer, bool &aReferenced);
    void ReleaseHeld();
    int IndexOf(TqBuffer *aBuffer) const;
    bool SendRtp(TqBuffer *aBuffer);
    // Brings the announcement up to date: with aFacts, those of the frame being sent; without,
    // the source's settings.
    void Announce(const RtpStreamFacts *aFacts);

    unsigned mChannel;
    ITqStreamingChannelSource *mSource;
    HoldPtr mHold;
    gev::GvspSender mSender;
    std::vector<TqBuffer *> mBuffers;
    std::vector<char> mQueued;                 // per buffer: held by the source
    // Buffers just sent stay out of the cycle while their block is in the sender's resend
    // window, so that the window can point at them instead of copying them.
    std::deque<int> mHeld;
    unsigned mWindow = 0;
    TqBuffer *mSlot = nullptr;                 // RetrieveBuffer's out-parameter, long-lived

    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mQuit = false;
    bool mStopping = false;                    // an acquisition stop is draining
    bool mStarting = false;                    // OnStreamingStart is running
    std::atomic<bool> mAcquiring{false};
    std::atomic<bool> mSingleFrame{false};
    bool mDrained = true;
    std::atomic<bool> mOpen{false};
    std::atomic<uint64_t> mFramesSent{0};
    std::vector<uint8_t> mScratch;             // image followed by chunks
    std::function<uint64_t()> mClock;
    std::function<bool()> mTimestamping;

    RtpSender mRtp;
    std::atomic<bool> mRtpOn{false};
    uint64_t mRtpFrames = 0;
    std::mutex mRtpMutex;                      // the announcement
    SapAnnouncer *mAnnouncer = nullptr;
    uint32_t mDeviceIp = 0;
    std::string mSessionName;
    RtpStreamFacts mAnnounced;
    bool mHaveAnnounced = false;
    uint32_t mSdpVersion = 0;
};

}  // namespace kelo::vd
