// The software GigE Vision device: the public object, its configuration and its destruction.
#include "SoftDeviceImpl.h"
#include "TqSinkCall.h"
#include "TqThreads.h"


#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

using namespace kelo;
using namespace kelo::vd;

thread_local int kelo::vd::tDeviceThread = 0;

// ---- the public class -----------------------------------------------------------------------------

TqSoftDeviceGEV::TqSoftDeviceGEV() : mImpl(new Impl(this)) {}

TqSoftDeviceGEV::~TqSoftDeviceGEV()
{
    // The destructor stays noexcept: the device is deleted through ITqSoftDeviceGEV, whose
    // destructor is noexcept, and a destructor that lets anything out while the stack unwinds
    // ends the process. The one thing that cannot be swallowed is the forced unwind of a thread
    // that the application's runtime ends (a callback that reenters an interpreter shutting
    // down): rethrowing it here would terminate the process. So the stop of a running device,
    // with its callbacks, runs on a helper thread of its own and this thread only waits for it:
    // a forced unwind ends the helper, never this thread. A device left half stopped that way is
    // not freed (its threads may still use it); the process is ending anyway.
    bool running;
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        running = mImpl->mState == Impl::State::Running;
        if (running)
            mImpl->mState = Impl::State::Stopping;
    }
    if (!running)
    {
        delete mImpl;
        return;
    }
    Impl *impl = mImpl;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto teardown = [impl, done] {
        try
        {
            impl->Teardown(true);
        }
        catch (...)
        {
            if (TqIsForeignException())
                throw;   // ends the helper thread only
        }
        *done = true;
    };
    // From a device callback the stop runs here: the device's threads cannot be joined from
    // one of them (the helper would wait for this very thread). Only there can a forced unwind
    // still reach this destructor.
    bool inlineStop = tDeviceThread > 0;
    if (!inlineStop)
    {
        try
        {
            std::thread helper = TqThreads::Start("tq-sd-teardown", teardown);
            helper.join();
        }
        catch (std::system_error &)
        {
            inlineStop = !*done;   // no thread could be made
        }
    }
    if (inlineStop)
    {
        // Callbacks are caught where they are made; what could still leave is a failure of
        // the device's own bookkeeping (memory), which is dropped.
        try
        {
            impl->Teardown(true);
            *done = true;
        }
        catch (std::exception &)
        {
        }
    }
    if (*done)
        delete impl;
}

TqResult TqSoftDeviceGEV::AddStream(ITqStreamingChannelSource *aSource)
{
    if (aSource == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no source"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &v = mImpl->mSources;
    if (v.size() >= kMaxStreams)
        return TqResult(TQ_NOT_SUPPORTED, TqString("the device has the most streams it can have"));
    if (std::find_if(v.begin(), v.end(), [aSource](const auto &h) { return h.ptr == aSource; }) != v.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the source was added already"));
    Held<ITqStreamingChannelSource> held = MakeHeld(HoldKind::Source, aSource);
    if (!held.hold)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    v.push_back(std::move(held));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetUserSetCount(uint32_t aCount)
{
    if (aCount > kMaxUserSets)
        return TqResult(TQ_INVALID_PARAMETER, TqString("at most 256 user sets"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->mUserSetCount = aCount;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetUserSetNotify(ITqUserSetNotify *aNotify)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mUserSetNotify = {};
    if (aNotify)
    {
        mImpl->mUserSetNotify = MakeHeld(HoldKind::UserSetNotify, aNotify);
        if (!mImpl->mUserSetNotify.hold)
        {
            mImpl->mUserSetNotify = {};
            return TqResult(TQ_NOT_ENOUGH_MEMORY);
        }
    }
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetTCPTransportEnabled(bool aEnabled)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mTcp = aEnabled;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetRTPProtocolEnabled(bool aEnabled)
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    mImpl->mRtp = aEnabled;
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetActionHandler(TqVirtualDeviceLib::IActionHandler *aHandler)
{
    // The control channel checks, acknowledges and counts action commands; no handler is offered.
    if (aHandler != nullptr)
        return TqResult(TQ_NOT_SUPPORTED, TqString("action handlers are not supported"));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::RegisterEventSink(ITqSoftDeviceGEVEventSink *aSink)
{
    if (aSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no sink"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &s = mImpl->mSinks;
    if (std::find_if(s.begin(), s.end(), [aSink](const auto &h) { return h.ptr == aSink; }) != s.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the sink is registered already"));
    Held<ITqSoftDeviceGEVEventSink> held = MakeHeld(HoldKind::DeviceSink, aSink);
    if (!held.hold)
        return TqResult(TQ_NOT_ENOUGH_MEMORY);
    s.push_back(std::move(held));
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::UnregisterEventSink(ITqSoftDeviceGEVEventSink *aSink)
{
    if (aSink == nullptr)
        return TqResult(TQ_INVALID_PARAMETER, TqString("no sink"));
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    if (mImpl->mState != Impl::State::Stopped)
        return TqResult(TQ_STATE_ERROR, TqString("the device is running"));
    mImpl->PruneGone();
    auto &s = mImpl->mSinks;
    auto it = std::find_if(s.begin(), s.end(), [aSink](const auto &h) { return h.ptr == aSink; });
    if (it == s.end())
        return TqResult(TQ_INVALID_PARAMETER, TqString("the sink is not registered"));
    s.erase(it);
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::Start(const TqString &aMACAddress)
{
    try
    {
        return mImpl->Start(aMACAddress);
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;   // a thread ended by the interpreter must unwind
        return TqResult(TQ_GENERIC_ERROR, TqString("the device could not start"));
    }
}

TqResult TqSoftDeviceGEV::Stop()
{
    try
    {
        return mImpl->Stop();
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;   // a thread ended by the interpreter must unwind
        return TqResult(TQ_GENERIC_ERROR, TqString("the device could not stop cleanly"));
    }
}

ITqSoftDeviceGEVInfo *TqSoftDeviceGEV::GetInfo() { return mImpl->mLive ? &mImpl->mInfo : nullptr; }
ITqRegisterMap *TqSoftDeviceGEV::GetRegisterMap() { return mImpl->mLive ? &mImpl->mMap : nullptr; }
ITqSoftDeviceGEVStatistics *TqSoftDeviceGEV::GetStatistics() { return mImpl->mLive ? &mImpl->mStats : nullptr; }
ITqMessageChannel *TqSoftDeviceGEV::GetMessagingChannel() { return mImpl->mLive ? &mImpl->mMessages : nullptr; }

TqResult TqSoftDeviceGEV::GetGenICamXMLFile(TqString &aXMLFile) const
{
    std::lock_guard<std::mutex> lock(mImpl->mXmlMutex);
    if (!mImpl->mHaveXml)
        return TqResult(TQ_STATE_ERROR, TqString("the device has no GenICam XML yet"));
    aXMLFile = TqString(mImpl->mXml.c_str());
    return TqResult(TQ_OK);
}

TqResult TqSoftDeviceGEV::SetStreamTimestamping(bool aEnabled)
{
    mImpl->mTimestamping = aEnabled;
    return TqResult(TQ_OK);
}
