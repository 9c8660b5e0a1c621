/*
 * Keeps one process-wide list of the holds on application objects, so that an object can end the
 * calls to it in one step. MakeHold adds a weak entry under the interface kind and address, and
 * InCall records its thread in the hold for the length of a call. ForgetHolds marks the holds
 * gone, which makes later InCalls fail, waits until no other thread is recorded, then runs the
 * hooks. One mutex guards the map and the changing state of the holds.
 */
#include "Holds.h"

#include "ITqRegister.h"
#include "ITqSoftDeviceGEVEventSink.h"
#include "ITqStreamingChannelSource.h"
#include "TqSinkCall.h"
#include "TqSoftDeviceGEV.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace kelo::vd {

namespace {

struct Registry
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<int, const void *>, std::vector<std::weak_ptr<Hold>>> holds;
};

Registry &TheRegistry()
{
    // Never destroyed: holds may end during the process's exit.
    static Registry *registry = new Registry;
    return *registry;
}

// While these are null, ForgetHolds waits without giving up a lock of the host.
std::atomic<void *(*)()> gRelease{nullptr};
std::atomic<void (*)(void *)> gReacquire{nullptr};

std::pair<int, const void *> Key(HoldKind aKind, const void *aObject)
{
    return {int(aKind), aObject};
}

}  // namespace

Hold::~Hold()
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.holds.find(Key(mKind, mObject));
    if (it == r.holds.end())
        return;
    auto &v = it->second;
    // The hold being destroyed already counts as expired, so this drops its own entry; live holds
    // on the same object stay.
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::weak_ptr<Hold> &w) { return w.expired(); }),
            v.end());
    if (v.empty())
        r.holds.erase(it);
}

bool Hold::Gone() const
{
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return mGone;
}

void Hold::OnGone(std::function<void()> aHook)
{
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    // A hook set after ForgetHolds has finished never runs, because the hold is no longer in the
    // map.
    mOnGone = std::move(aHook);
}

HoldPtr MakeHold(HoldKind aKind, const void *aObject)
{
    try
    {
        auto hold = std::make_shared<Hold>(aKind, aObject);
        Registry &r = TheRegistry();
        // Locked after the hold is made, so that if push_back throws the mutex is free again
        // before ~Hold locks it.
        std::lock_guard<std::mutex> lock(r.mutex);
        r.holds[Key(aKind, aObject)].push_back(hold);
        return hold;
    }
    catch (...)
    {
        return nullptr;
    }
}

void ForgetHolds(HoldKind aKind, const void *aObject)
{
    Registry &r = TheRegistry();
    std::vector<HoldPtr> gone;
    const std::thread::id self = std::this_thread::get_id();
    auto others = [&] {
        for (auto &h : gone)
            for (std::thread::id t : h->mThreads)
                if (t != self)
                    return true;
        return false;
    };
    std::unique_lock<std::mutex> lock(r.mutex);
    auto it = r.holds.find(Key(aKind, aObject));
    if (it == r.holds.end())
        return;
    // InCall checks mGone under the same mutex, so a call is either refused or already listed in
    // mThreads. The strong references also keep ~Hold from running while the mutex is locked.
    for (auto &w : it->second)
        if (HoldPtr h = w.lock())
        {
            h->mGone = true;
            gone.push_back(std::move(h));
        }
    r.holds.erase(it);
    if (others())
    {
        // A call in flight may be waiting for the host's lock that this thread holds.
        void *token = nullptr;
        void *(*release)() = gRelease.load();
        if (release)
        {
            // The host's function runs without the mutex, which other threads need to finish their
            // calls.
            lock.unlock();
            token = release();
            lock.lock();
        }
        r.changed.wait(lock, [&] { return !others(); });
        lock.unlock();
        if (void (*reacquire)(void *) = gReacquire.load(); token && reacquire)
            reacquire(token);
    }
    else
        lock.unlock();
    {
        std::lock_guard<std::mutex> l(r.mutex);
        for (auto &h : gone)
        {
            std::function<void()> hook;
            // The swap empties mOnGone, so the hook cannot run twice.
            hook.swap(h->mOnGone);
            if (hook)
                TqCallSink(hook);
        }
    }
    // The last references may go here, outside the registry's lock (~Hold takes it).
    gone.clear();
}

InCall::InCall(const HoldPtr &aHold) : mHold(aHold.get())
{
    if (!mHold)
    {
        mEntered = true;
        return;
    }
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    if (mHold->mGone)
        return;
    try
    {
        mHold->mThreads.push_back(std::this_thread::get_id());
    }
    catch (...)
    {
        // A call that cannot be counted must not start: ForgetHolds would not wait for it.
        return;
    }
    mEntered = mCounted = true;
}

InCall::~InCall()
{
    if (!mCounted)
        return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto &t = mHold->mThreads;
    // Nested calls on one thread leave equal ids, so removing any one of them keeps the count
    // right.
    auto pos = std::find(t.begin(), t.end(), std::this_thread::get_id());
    if (pos != t.end())
        t.erase(pos);
    r.changed.notify_all();
}

void SetHoldWaitHooks(void *(*aRelease)(), void (*aReacquire)(void *))
{
    gRelease = aRelease;
    gReacquire = aReacquire;
}

}  // namespace kelo::vd

// ---- the public StopReceiving of the interfaces ---------------------------------------------------

void ITqStreamingChannelSource::StopReceiving()
{
    // The address must equal the one given to MakeHold, since the map is keyed by it.
    kelo::vd::ForgetHolds(kelo::vd::HoldKind::Source, this);
}

void ITqSoftDeviceGEVEventSink::StopReceiving()
{
    kelo::vd::ForgetHolds(kelo::vd::HoldKind::DeviceSink, this);
}

void ITqUserSetNotify::StopReceiving()
{
    kelo::vd::ForgetHolds(kelo::vd::HoldKind::UserSetNotify, this);
}

void ITqRegisterEventSink::StopReceiving()
{
    kelo::vd::ForgetHolds(kelo::vd::HoldKind::RegisterSink, this);
}

void TqVirtualDeviceLib::SetReceivingWaitHooks(void *(*aRelease)(), void (*aReacquire)(void *))
{
    kelo::vd::SetHoldWaitHooks(aRelease, aReacquire);
}
