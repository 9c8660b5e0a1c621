// The virtual camera's channel source: the SDK's default source with a frame clock. Queued
// buffers are filled with the moving test pattern at the acquisition frame rate.
#pragma once

#include "TqSoftDeviceGEV.h"
#include "TqStreamingChannelSourceDefault.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class CameraSource : public TqStreamingChannelSourceDefault
{
public:
    CameraSource(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, double aFrameRate);
    ~CameraSource() override;

    void SetDevice(TqSoftDeviceGEV *aDevice) { mDevice = aDevice; }

    TqResult QueueBuffer(TqBuffer *aBuffer) override;
    TqResult RetrieveBuffer(TqBuffer **aBuffer) override;
    void AbortQueuedBuffers() override;
    void OnStreamingStart() override;
    void OnStreamingStop() override;
    void CreateRegisters(ITqRegisterMap *aRegisterMap, ITqRegisterFactory *aFactory) override;
    void CreateGenApiFeatures(ITqRegisterMap *aRegisterMap, ITqGenApiFactory *aFactory) override;

private:
    double FrameRate();
    void EventLoop();
    void FillLoop();

    TqSoftDeviceGEV *mDevice = nullptr;
    double mDefaultRate;
    ITqRegisterMap *mMap = nullptr;
    ITqRegister *mRateReg = nullptr, *mPatternReg = nullptr, *mEventReg = nullptr;

    std::mutex mMutex;
    std::condition_variable mCv;
    std::deque<TqBuffer *> mQueue;   // queued, not yet filled
    std::deque<TqBuffer *> mReady;   // filled, in frame order
    TqBuffer *mFilling = nullptr;
    bool mAbort = false;
    bool mFillQuit = false;
    std::thread mFillThread;
    uint64_t mFrame = 0;
    double mNextFrame = 0;   // seconds on the steady clock

    // Frame-end events go out from their own thread, so that a slow acknowledgement never
    // holds the stream.
    std::thread mEventThread;
    std::mutex mEventMutex;
    std::condition_variable mEventCv;
    std::deque<uint64_t> mEvents;
    bool mEventQuit = false;
};
