// Lives: which wrappers still point at something.
//
// A borrowed wrapper points into an SDK object that Python does not own: a feature of a device's
// feature array, a buffer of a pipeline, an image of a buffer, an object passed to a callback.
// When that object goes (its device is freed, its pipeline or buffer deleted, the callback
// returns), every wrapper of it and of what depends on it must stop pointing there. A Life
// records that: one per SDK object that others depend on, registered by the object's address,
// with the life it depends on in turn as its parent. A wrapper holds the life that must last for
// its pointer to stay valid (its own object's life when the object has one, else the life of
// the object it came from). Once a life has ended, its wrappers are refused by every conversion,
// as a deleted wrapper is.
//
// The same bookkeeping counts the calls in flight: every wrapper converted by a flat function
// is recorded, on the wrapper and on its lives, until the function returns. Deleting or freeing
// an object first waits for the calls that other threads have in flight on it and on what
// depends on it; a deletion asked for from inside such a call on the same thread (a callback that
// frees the device the current call runs on) is carried out when that call returns.
//
// Everything here runs under the interpreter lock, apart from the waiting itself, which lets go of
// it and checks again holding it.
#pragma once

#include "runtime/Runtime.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kelo
{
class Life
{
public:
    // Flags of a life.
    enum : uint32_t
    {
        kNodeMap = 1u << 0, // a feature array whose features go when its device disconnects
    };

    // May be read without the interpreter lock (a long wait checking whether to stop).
    bool Dead() const { return mDead.load(std::memory_order_relaxed); }
    uint32_t Flags() const { return mFlags; }
    void SetFlags(uint32_t aFlags) { mFlags |= aFlags; }
    void ClearFlags(uint32_t aFlags) { mFlags &= ~aFlags; }
    const void *Address() const { return mKey; }
    Life *Parent() const { return mParent; }
    // The lives that depend on this one, as a list.
    Life *FirstChild() const { return mFirstChild; }
    Life *NextSibling() const { return mNext; }

    void Ref() { ++mRefs; }
    void Unref();

private:
    friend struct LifeAccess;
    Life() = default;
    ~Life() = default;

    const void *mKey = nullptr; // the registered address, null when not (or no longer) registered
    Life *mParent = nullptr;    // counted
    Life *mFirstChild = nullptr, *mNext = nullptr, *mPrev = nullptr; // lives depending on this one
    uint32_t mRefs = 1;
    uint32_t mFlags = 0;
    std::atomic<bool> mDead{false};
    uint32_t mCalls = 0;        // calls in flight on this life and on the lives below it
    uint32_t mOwnCalls = 0;     // calls in flight on wrappers holding this very life
};

// The life registered for an SDK object, or null.
Life *LifeOf(const void *aAddress);
// The wrapper's life: its own object's life when registered, else what it was given (null when
// nothing was). Only wrappers of this module carry one.
Life *WrapperLife(SwigPyObject *aWrapper);
// The life of the wrapper's object, registered (under the life the wrapper held) when it has
// none yet, and held by the wrapper from now on. Null when memory runs out.
Life *EnsureLife(SwigPyObject *aWrapper);
// A life of its own for the object at aAddress, made and registered under aParent when there is
// none (a dead parent gives a dead life). One reference for the caller.
Life *MakeLife(const void *aAddress, Life *aParent);
// A life that belongs to no address (the objects a callback passes are valid until it returns).
// One reference for the caller; EndScope ends it.
Life *MakeScopeLife();

// Gives a new borrowed wrapper its life: the registered life of its object, made when there is
// none under the life that borrowed wrappers made on this thread depend on now (see TieScope).
void GiveLife(SwigPyObject *aWrapper);
// The wrapper no longer points at anything: no address, and a life that has ended, so every
// conversion refuses it (a wrapper made with a null address on purpose still converts to null).
void Forget(SwigPyObject *aWrapper);

// While it exists, borrowed wrappers made on this thread depend on the object of aWrapper (the
// object a method was called on) or on aLife. With aFresh, they hold aLife itself, whatever life
// their object has (a callback passing an object whose other wrappers have just ended).
class TieScope
{
public:
    explicit TieScope(SwigPyObject *aWrapper);
    explicit TieScope(Life *aLife, bool aFresh = false);
    // The wrapper's object when given, else aLife.
    TieScope(SwigPyObject *aWrapper, Life *aLife);
    ~TieScope();
    TieScope(const TieScope &) = delete;
    TieScope &operator=(const TieScope &) = delete;

private:
    SwigPyObject *mSavedWrapper;
    Life *mSavedLife;
    bool mSavedFresh;
};
// No tie at all: borrowed wrappers made meanwhile depend on nothing but their own registered
// life (objects that live on their own: a device the factory made, a buffer Python owns).
struct Untied : TieScope
{
    Untied() : TieScope(static_cast<Life *>(nullptr)) {}
};

// Inline: every call that may make a borrowed wrapper opens one.
inline TieScope::TieScope(SwigPyObject *aWrapper)
    : mSavedWrapper(tCallState.tieWrapper), mSavedLife(tCallState.tieLife), mSavedFresh(tCallState.tieFresh)
{
    tCallState.tieWrapper = aWrapper && SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper)) ? aWrapper : nullptr;
    tCallState.tieLife = nullptr;
    tCallState.tieFresh = false;
}

inline TieScope::TieScope(Life *aLife, bool aFresh)
    : mSavedWrapper(tCallState.tieWrapper), mSavedLife(tCallState.tieLife), mSavedFresh(tCallState.tieFresh)
{
    tCallState.tieWrapper = nullptr;
    tCallState.tieLife = aLife;
    tCallState.tieFresh = aFresh;
}

inline TieScope::TieScope(SwigPyObject *aWrapper, Life *aLife)
    : mSavedWrapper(tCallState.tieWrapper), mSavedLife(tCallState.tieLife), mSavedFresh(tCallState.tieFresh)
{
    tCallState.tieWrapper = aWrapper && SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper)) ? aWrapper : nullptr;
    tCallState.tieLife = tCallState.tieWrapper ? nullptr : aLife;
    tCallState.tieFresh = false;
}

inline TieScope::~TieScope()
{
    tCallState.tieWrapper = mSavedWrapper;
    tCallState.tieLife = mSavedLife;
    tCallState.tieFresh = mSavedFresh;
}

// The wrapper that the last conversion on this thread matched (for the delete functions).
SwigPyObject *LastConverted();

// The end of an SDK object (or of the objects that depend on it), from the moment Python must
// no longer reach it until the SDK has let it go. Holding the interpreter lock:
//   Ending e(address, wrapper);   // the wrapper (may be null) stops pointing there; the object's
//                                 // life and all below it end: their wrappers are refused
//   e.WaitForOthers();            // waits for the calls other threads have in flight on them
//   if (!e.Defer(deleter)) ...    // when a call of this thread is in flight on them, the deleter
//                                 // runs when it returns (Defer answers true); else do it now
// and once the SDK has let the object go, e.Finish() (the destructor does it): the ended lives
// leave the registry, so that a new object at the same address starts afresh.
class Ending
{
public:
    enum class What
    {
        Object, // the object and what depends on it
        Parts,  // only what depends on it (the object stays)
    };
    Ending(const void *aAddress, SwigPyObject *aWrapper, What aWhat = What::Object);
    // For a life without an address (a callback's scope).
    explicit Ending(Life *aLife);
    ~Ending();
    Ending(const Ending &) = delete;
    Ending &operator=(const Ending &) = delete;

    // Lets go of the interpreter lock while it waits; called holding it. aPartsOnly: only the
    // calls on what depends on the object are waited for (an SDK object that guards its own
    // operations against its deletion). aWake, when given, is called without the interpreter
    // lock now and then while calls are in flight, to make them return (it must free nothing).
    void WaitForOthers(bool aPartsOnly = false, const std::function<void()> &aWake = {});
    // True when a call of this thread is in flight on what ends: aDeleter is then kept and run
    // (without the interpreter lock) when the outermost such call returns, and Finish waits for it.
    bool Defer(std::function<void()> aDeleter);
    void Finish();
    Life *GetLife() const { return mLife; }

private:
    bool BusyElsewhere(bool aPartsOnly) const;
    Life *mLife = nullptr;
    SwigPyObject *mWrapper = nullptr;
    What mWhat = What::Object;
    bool mDeferred = false;
    bool mFinished = false;
};

// Ends a scope life made by MakeScopeLife (waiting for calls in flight on it on other threads)
// and drops the caller's reference.
void EndScope(Life *aScope);

// For the call machinery (Object.cpp): records a converted wrapper as in flight on this thread
// until the innermost call scope ends.
void RecordCall(SwigPyObject *aWrapper);
void ReleaseCallsSince(uint32_t aMark);
void RunDeferredAt(uint32_t aDepth);
} // namespace kelo
