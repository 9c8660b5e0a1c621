#include "CameraSource.h"

#include "ITqRegister.h"
#include "TqBuffer.h"
#include "TqImage.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kRateAddress = 0xC000;       // AcquisitionFrameRate, 8-byte float
constexpr uint32_t kExposureAddress = 0xC008;   // ExposureTime, 8-byte float (us)
constexpr uint32_t kGainAddress = 0xC010;       // Gain, 8-byte float (dB)
constexpr uint32_t kPatternAddress = 0xC018;    // TestPattern
constexpr uint32_t kEventSelAddress = 0xC01C;   // EventSelector
constexpr uint32_t kEventOnAddress = 0xC020;    // EventNotification
constexpr uint16_t kEventFrameEnd = 0x9001;
constexpr uint32_t kChunkFrameInfo = 0x4B00;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CameraSource::CameraSource(uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType, double aFrameRate)
    : TqStreamingChannelSourceDefault(aWidth, aHeight, aPixelType, 16), mDefaultRate(aFrameRate)
{
    mEventThread = std::thread([this] { EventLoop(); });
    mFillThread = std::thread([this] { FillLoop(); });
}

CameraSource::~CameraSource()
{
    {
        std::lock_guard<std::mutex> lock(mEventMutex);
        mEventQuit = true;
    }
    mEventCv.notify_all();
    mEventThread.join();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFillQuit = true;
    }
    mCv.notify_all();
    mFillThread.join();
}

// Fills queued buffers ahead of their frame time, off the streaming thread.
void CameraSource::FillLoop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;)
    {
        mCv.wait(lock, [&] { return mFillQuit || (!mAbort && !mQueue.empty()); });
        if (mFillQuit)
            return;
        TqBuffer *b = mQueue.front();
        mQueue.pop_front();
        mFilling = b;
        uint64_t frame = mFrame++;
        lock.unlock();
        uint32_t pattern = 1;
        if (mPatternReg)
            mPatternReg->ReadInt(pattern);
        TqResult r = FillTestPattern(b, frame);
        b->SetID(frame);
        if (r.IsOK() && pattern == 0 && b->GetImage())
            std::memset(b->GetImage()->GetDataPointer(), 0, b->GetImage()->GetImageSize());
        lock.lock();
        mFilling = nullptr;
        mReady.push_back(b);
        mCv.notify_all();
    }
}

double CameraSource::FrameRate()
{
    double rate = mDefaultRate;
    if (mRateReg)
        mRateReg->ReadDouble(rate);
    return rate;
}

void CameraSource::CreateRegisters(ITqRegisterMap *aMap, ITqRegisterFactory *aFactory)
{
    mMap = aMap;
    aFactory->AddRegister(TqString("AcquisitionFrameRate"), kRateAddress, 8, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("ExposureTime"), kExposureAddress, 8, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("Gain"), kGainAddress, 8, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("TestPattern"), kPatternAddress, 4, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("EventSelector"), kEventSelAddress, 4, TqGenAccessModeReadWrite);
    aFactory->AddRegister(TqString("EventNotification"), kEventOnAddress, 4, TqGenAccessModeReadWrite);
    mRateReg = aMap->GetRegisterByAddress(kRateAddress);
    mPatternReg = aMap->GetRegisterByAddress(kPatternAddress);
    mEventReg = aMap->GetRegisterByAddress(kEventOnAddress);
    if (mRateReg) mRateReg->WriteDouble(mDefaultRate);
    if (ITqRegister *r = aMap->GetRegisterByAddress(kExposureAddress)) r->WriteDouble(10000.0);
    if (ITqRegister *r = aMap->GetRegisterByAddress(kGainAddress)) r->WriteDouble(0.0);
    if (mPatternReg) mPatternReg->Write(uint32_t(1));
    if (ITqRegister *r = aMap->GetRegisterByAddress(kEventSelAddress)) r->Write(uint32_t(kEventFrameEnd));
}

void CameraSource::CreateGenApiFeatures(ITqRegisterMap *aMap, ITqGenApiFactory *f)
{
    f->SetName(TqString("AcquisitionFrameRate"));
    f->SetCategory(TqString("AcquisitionControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->SetUnit(TqString("Hz"));
    f->SetToolTip(TqString("Frames per second while acquiring."));
    f->CreateFloat(aMap->GetRegisterByAddress(kRateAddress), 0.1, 100000.0);

    f->SetName(TqString("ExposureTime"));
    f->SetCategory(TqString("AcquisitionControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->SetUnit(TqString("us"));
    f->CreateFloat(aMap->GetRegisterByAddress(kExposureAddress), 10.0, 1000000.0);

    f->SetName(TqString("Gain"));
    f->SetCategory(TqString("AnalogControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->SetUnit(TqString("dB"));
    f->CreateFloat(aMap->GetRegisterByAddress(kGainAddress), 0.0, 48.0);

    f->SetName(TqString("TestPattern"));
    f->SetCategory(TqString("ImageFormatControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->AddEnumEntry(TqString("Off"), 0, TqString("Off"), TqGenNameSpaceStandard);
    f->AddEnumEntry(TqString("DiagonalRampMoving"), 1, TqString("Diagonal ramp, moving"), TqGenNameSpaceCustom);
    f->CreateEnum(aMap->GetRegisterByAddress(kPatternAddress));

    f->SetName(TqString("EventSelector"));
    f->SetCategory(TqString("EventControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->AddSelected(TqString("EventNotification"));
    f->AddEnumEntry(TqString("FrameEnd"), kEventFrameEnd, TqString("Frame end"), TqGenNameSpaceStandard);
    f->CreateEnum(aMap->GetRegisterByAddress(kEventSelAddress));

    f->SetName(TqString("EventNotification"));
    f->SetCategory(TqString("EventControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->AddEnumEntry(TqString("Off"), 0, TqString("Off"), TqGenNameSpaceStandard);
    f->AddEnumEntry(TqString("On"), 1, TqString("On"), TqGenNameSpaceStandard);
    f->CreateEnum(aMap->GetRegisterByAddress(kEventOnAddress));

    f->SetName(TqString("EventFrameEnd"));
    f->SetCategory(TqString("EventControl"), TqString("EventFrameEndData"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->SetToolTip(TqString("Identifier of the frame-end event."));
    f->CreateIntSwissKnife(TqString("36865"));

    f->SetName(TqString("EventFrameEndFrameID"));
    f->SetCategory(TqString("EventControl"), TqString("EventFrameEndData"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->MapEvent(kEventFrameEnd, 0, 8, TqGenEndiannessLittle);
    f->CreateInteger();

    f->SetName(TqString("ChunkFrameID"));
    f->SetCategory(TqString("ChunkDataControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->MapChunk(kChunkFrameInfo, 0, 8, TqGenEndiannessLittle);
    f->CreateInteger();

    f->SetName(TqString("ChunkTimestamp"));
    f->SetCategory(TqString("ChunkDataControl"));
    f->SetNameSpace(TqGenNameSpaceStandard);
    f->MapChunk(kChunkFrameInfo, 8, 8, TqGenEndiannessLittle);
    f->CreateInteger();
}

void CameraSource::OnStreamingStart()
{
    TqStreamingChannelSourceDefault::OnStreamingStart();
    std::lock_guard<std::mutex> lock(mMutex);
    mAbort = false;
    mNextFrame = Now();
    mCv.notify_all();
}

void CameraSource::OnStreamingStop()
{
    TqStreamingChannelSourceDefault::OnStreamingStop();
}

TqResult CameraSource::QueueBuffer(TqBuffer *aBuffer)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.push_back(aBuffer);
    mCv.notify_all();
    return TqResult(TQ_OK);
}

void CameraSource::AbortQueuedBuffers()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAbort = true;
    mCv.notify_all();
}

TqResult CameraSource::RetrieveBuffer(TqBuffer **aBuffer)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // An aborted acquisition hands back what it holds, unsent.
    auto giveBack = [&]() -> TqResult {
        mCv.wait_for(lock, std::chrono::milliseconds(500), [&] { return mFilling == nullptr; });
        std::deque<TqBuffer *> &from = !mReady.empty() ? mReady : mQueue;
        if (from.empty())
            return TqResult(TQ_NO_MORE_ITEM);
        *aBuffer = from.front();
        from.pop_front();
        return TqResult(TQ_ABORTED);
    };
    if (mAbort)
        return giveBack();
    if (!mCv.wait_for(lock, std::chrono::milliseconds(100), [&] { return mAbort || !mReady.empty(); }))
        return TqResult(TQ_TIMEOUT);
    if (mAbort)
        return giveBack();
    lock.unlock();
    double rate = FrameRate();
    lock.lock();
    // Wait for the frame's time; a late frame does not pile up later ones.
    if (rate > 0 && std::isfinite(rate))
    {
        double now = Now();
        if (mNextFrame > now)
        {
            double wait = std::min(mNextFrame - now, 0.1);
            mCv.wait_for(lock, std::chrono::duration<double>(wait), [&] { return mAbort; });
            if (mAbort)
                return giveBack();
            if (Now() < mNextFrame)
                return TqResult(TQ_TIMEOUT);
        }
        mNextFrame = std::max(mNextFrame + 1.0 / rate, Now() - 1.0 / rate);
    }
    if (mReady.empty())
        return TqResult(TQ_TIMEOUT);
    TqBuffer *b = mReady.front();
    mReady.pop_front();
    lock.unlock();
    // The frame's time is when it goes out; its chunk data carries the same time.
    b->SetTimestamp(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count()));
    FillChunks(b, b->GetID());
    *aBuffer = b;
    uint32_t events = 0;
    if (mEventReg)
        mEventReg->ReadInt(events);
    if (events)
    {
        std::lock_guard<std::mutex> l(mEventMutex);
        if (mEvents.size() < 64)
            mEvents.push_back(b->GetID());
        mEventCv.notify_all();
    }
    return TqResult(TQ_OK);
}

void CameraSource::EventLoop()
{
    std::unique_lock<std::mutex> lock(mEventMutex);
    for (;;)
    {
        mEventCv.wait(lock, [&] { return mEventQuit || !mEvents.empty(); });
        if (mEventQuit)
            return;
        uint64_t frame = mEvents.front();
        mEvents.pop_front();
        lock.unlock();
        if (mDevice)
            if (ITqMessageChannel *channel = mDevice->GetMessagingChannel())
            {
                uint8_t data[8];
                for (int i = 0; i < 8; ++i)
                    data[i] = uint8_t(frame >> (8 * i));
                channel->FireEvent(kEventFrameEnd, data, 8, frame + 1, 0);
            }
        lock.lock();
    }
}
