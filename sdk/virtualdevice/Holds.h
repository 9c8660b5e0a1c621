// The software device's holds on the application's objects that it calls: channel sources,
// device event sinks, user-set notifiers and register event sinks. The device keeps no
// ownership of them; an object that is going away calls StopReceiving, which ends every hold
// on it process-wide (no call starts afterwards) and waits for the calls in flight on other
// threads. A call in flight on the calling thread is not waited for: an object may stop
// receiving from inside its own callback.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelo::vd {

// Which interface the held pointer is of: one object may implement several.
enum class HoldKind { Source, DeviceSink, UserSetNotify, RegisterSink };

class Hold
{
public:
    Hold(HoldKind aKind, const void *aObject) : mKind(aKind), mObject(aObject) {}
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    bool Gone() const;
    // Runs once when the object stops receiving, after its calls in flight have returned (for
    // instance to let go of memory the object lent). It runs under the registry's lock, so that
    // setting another hook (null, when the holder goes) excludes it: it must not call the
    // application nor use holds.
    void OnGone(std::function<void()> aHook);

private:
    friend class InCall;
    friend void ForgetHolds(HoldKind, const void *);
    friend std::shared_ptr<Hold> MakeHold(HoldKind, const void *);

    HoldKind mKind;
    const void *mObject;
    bool mGone = false;                    // under the registry's lock
    std::vector<std::thread::id> mThreads; // one element per call in flight
    std::function<void()> mOnGone;
};

using HoldPtr = std::shared_ptr<Hold>;

// A new hold on an object (null only when memory runs out).
HoldPtr MakeHold(HoldKind aKind, const void *aObject);
// Ends every hold on the object and waits for its calls in flight on other threads.
void ForgetHolds(HoldKind aKind, const void *aObject);

// A call through a hold: construct it before calling the object and call only when it is true.
// A null hold is one on an object that never goes away on its own (the device's own sinks).
class InCall
{
public:
    explicit InCall(const HoldPtr &aHold);
    ~InCall();
    InCall(const InCall &) = delete;
    InCall &operator=(const InCall &) = delete;
    explicit operator bool() const { return mEntered; }

private:
    Hold *mHold;
    bool mEntered = false;
    bool mCounted = false;
};

// A pointer with its hold.
template <class T>
struct Held
{
    T *ptr = nullptr;
    HoldPtr hold;
    bool Gone() const { return hold && hold->Gone(); }
};

template <class T>
Held<T> MakeHeld(HoldKind aKind, T *aObject)
{
    return Held<T>{aObject, MakeHold(aKind, aObject)};
}

// How the wait for calls in flight gives up a lock of the host (set by the host).
void SetHoldWaitHooks(void *(*aRelease)(), void (*aReacquire)(void *));

}  // namespace kelo::vd
