// Lives of SDK objects that wrappers depend on, calls in flight, and the end of an object.
#include "runtime/Life.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelo
{
struct LifeAccess
{
    static Life *New() { return new (std::nothrow) Life(); }
    static void Delete(Life *aLife) { delete aLife; }
    static const void *&Key(Life *l) { return l->mKey; }
    static Life *&Parent(Life *l) { return l->mParent; }
    static Life *&FirstChild(Life *l) { return l->mFirstChild; }
    static Life *&Next(Life *l) { return l->mNext; }
    static Life *&Prev(Life *l) { return l->mPrev; }
    static uint32_t &Refs(Life *l) { return l->mRefs; }
    static std::atomic<bool> &Dead(Life *l) { return l->mDead; }
    static uint32_t &Calls(Life *l) { return l->mCalls; }
    static uint32_t &OwnCalls(Life *l) { return l->mOwnCalls; }
};

namespace
{
using A = LifeAccess;

// The registry: address to life. Never destroyed (wrappers may outlive static destruction).
std::unordered_map<const void *, Life *> &Registry()
{
    static auto *map = new std::unordered_map<const void *, Life *>();
    return *map;
}

void Unregister(Life *aLife)
{
    const void *&key = A::Key(aLife);
    if (!key) return;
    auto &map = Registry();
    auto it = map.find(key);
    if (it != map.end() && it->second == aLife) map.erase(it);
    key = nullptr;
}

void LinkChild(Life *aParent, Life *aChild)
{
    A::Parent(aChild) = aParent;
    aParent->Ref();
    A::Next(aChild) = A::FirstChild(aParent);
    if (A::FirstChild(aParent)) A::Prev(A::FirstChild(aParent)) = aChild;
    A::FirstChild(aParent) = aChild;
}

void UnlinkChild(Life *aChild)
{
    Life *parent = A::Parent(aChild);
    if (!parent) return;
    if (A::Prev(aChild)) A::Next(A::Prev(aChild)) = A::Next(aChild);
    else A::FirstChild(parent) = A::Next(aChild);
    if (A::Next(aChild)) A::Prev(A::Next(aChild)) = A::Prev(aChild);
    A::Next(aChild) = A::Prev(aChild) = nullptr;
    A::Parent(aChild) = nullptr;
    parent->Unref();
}

// Marks aLife's subtree dead (aLife itself too unless aPartsOnly).
void MarkDead(Life *aLife, bool aPartsOnly)
{
    if (!aPartsOnly) A::Dead(aLife) = true;
    for (Life *c = A::FirstChild(aLife); c; c = A::Next(c))
        MarkDead(c, false);
}

// Takes aLife's subtree out of the registry (aLife itself too unless aPartsOnly).
void UnregisterTree(Life *aLife, bool aPartsOnly)
{
    if (!aPartsOnly) Unregister(aLife);
    for (Life *c = A::FirstChild(aLife); c; c = A::Next(c))
        UnregisterTree(c, false);
}

bool Under(Life *aLife, Life *aAncestor)
{
    for (Life *l = aLife; l; l = A::Parent(l))
        if (l == aAncestor) return true;
    return false;
}

// The waiting of Ending::WaitForOthers: the counters only change under the interpreter lock,
// so they are read holding it; the condition variable only shortens the wait.
std::mutex gWaitMutex;
std::condition_variable gWaitChanged;
} // namespace
int gCallWaiters = 0;   // under the interpreter lock
namespace
{

struct Deferred
{
    uint32_t depth;
    Life *life;     // counted; the deleter's lives leave the registry once it has run
    bool partsOnly;
    std::function<void()> deleter;
};
thread_local std::vector<Deferred> *tDeferred = nullptr;

// The life of deleted wrappers: ended for good, never registered, never freed.
Life *Gone()
{
    static Life *gone = [] {
        Life *l = A::New();
        A::Dead(l) = true;
        return l;
    }();
    return gone;
}
} // namespace

void Life::Unref()
{
    if (--mRefs) return;
    // No wrapper and no dependent life holds it any more.
    Unregister(this);
    UnlinkChild(this);
    A::Delete(this);
}

Life *LifeOf(const void *aAddress)
{
    auto &map = Registry();
    if (map.empty()) return nullptr;
    auto it = map.find(aAddress);
    return it == map.end() ? nullptr : it->second;
}

Life *WrapperLife(SwigPyObject *aWrapper)
{
    return SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper)) ? aWrapper->life : nullptr;
}

Life *MakeLife(const void *aAddress, Life *aParent)
{
    if (aAddress) {
        if (Life *l = LifeOf(aAddress)) {
            l->Ref();
            return l;
        }
    }
    Life *l = A::New();
    if (!l) return nullptr;
    if (aParent) {
        LinkChild(aParent, l);
        if (aParent->Dead()) A::Dead(l) = true;
    }
    if (aAddress && !l->Dead()) {
        try {
            Registry()[aAddress] = l;
            A::Key(l) = aAddress;
        } catch (...) {
            // Without a registration the life still serves the wrappers that hold it.
        }
    }
    return l;
}

Life *MakeScopeLife() { return MakeLife(nullptr, nullptr); }

Life *EnsureLife(SwigPyObject *aWrapper)
{
    if (!SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper)) || !aWrapper->ptr) return nullptr;
    Life *held = aWrapper->life;
    if (held && held->Address() == aWrapper->ptr) return held;
    Life *l = MakeLife(aWrapper->ptr, held);
    if (!l) return nullptr;
    aWrapper->life = l;   // takes over MakeLife's reference
    if (held) held->Unref();
    return l;
}

void GiveLife(SwigPyObject *aWrapper)
{
    // Every borrowed wrapper of an object shares its one registered life, so that its end, and
    // the calls in flight on it, are seen through any of them.
    CallState &st = tCallState;
    if (st.tieFresh) {
        if (st.tieLife) st.tieLife->Ref();
        aWrapper->life = st.tieLife;
        return;
    }
    Life *parent = st.tieWrapper ? EnsureLife(st.tieWrapper) : st.tieLife;
    aWrapper->life = MakeLife(aWrapper->ptr, parent);
}

void Forget(SwigPyObject *aWrapper)
{
    if (!SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper))) return;
    aWrapper->ptr = nullptr;
    Life *old = aWrapper->life;
    aWrapper->life = Gone();
    aWrapper->life->Ref();
    if (old) old->Unref();
}

SwigPyObject *LastConverted() { return tCallState.lastConverted; }

// ---- calls in flight ---------------------------------------------------------------------------

void RecordCall(SwigPyObject *aWrapper)
{
    CallState &st = tCallState;
    if (st.recordCount == st.recordCapacity) {
        uint32_t cap = st.recordCapacity ? st.recordCapacity * 2 : 16;
        auto *grown = static_cast<CallRecord *>(PyMem_RawRealloc(st.records, cap * sizeof(CallRecord)));
        if (!grown) return;   // not counted: a deletion meanwhile would not wait for this call
        st.records = grown;
        st.recordCapacity = cap;
    }
    // The record holds the wrapper for the call (what held it may let go meanwhile, a proxy whose
    // "this" is replaced), except a wrapper that is being released, whose class's delete
    // function is the call.
    PyObject *o = reinterpret_cast<PyObject *>(aWrapper);
    const bool held = Py_REFCNT(o) > 0;
    if (held) Py_INCREF(o);
    Life *l = aWrapper->life;
    st.records[st.recordCount++] = {aWrapper, l, held};
    ++aWrapper->calls;
    if (l) {
        l->Ref();
        ++A::OwnCalls(l);
        for (Life *a = l; a; a = A::Parent(a))
            ++A::Calls(a);
    }
}

void ReleaseCallsSince(uint32_t aMark)
{
    CallState &st = tCallState;
    bool any = false;
    while (st.recordCount > aMark) {
        CallRecord r = st.records[--st.recordCount];
        --r.wrapper->calls;
        if (r.life) {
            --A::OwnCalls(r.life);
            for (Life *a = r.life; a; a = A::Parent(a))
                --A::Calls(a);
            r.life->Unref();
        }
        // May release the wrapper, which may run code that converts again: the state is read
        // afresh on each turn.
        if (r.held) Py_DECREF(reinterpret_cast<PyObject *>(r.wrapper));
        any = true;
    }
    if (any && gCallWaiters) gWaitChanged.notify_all();
}

void RunDeferredAt(uint32_t aDepth)
{
    std::vector<Deferred> *list = tDeferred;
    if (!list) {
        tCallState.hasDeferred = false;
        return;
    }
    // Deletions attached to this scope (or to scopes inside it, all closed by now), in order.
    std::vector<Deferred> due;
    for (size_t i = 0; i < list->size();) {
        if ((*list)[i].depth >= aDepth) {
            due.push_back(std::move((*list)[i]));
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    tCallState.hasDeferred = !list->empty();
    for (Deferred &d : due) {
        PyThreadState *ts = PyEval_SaveThread();
        try {
            d.deleter();
        } catch (...) {
            if (ForeignException()) {
                PyEval_RestoreThread(ts);
                throw;
            }
        }
        PyEval_RestoreThread(ts);
        if (d.life) {
            UnregisterTree(d.life, d.partsOnly);
            d.life->Unref();
        }
    }
}

// ---- the end of an object ------------------------------------------------------------------------

Ending::Ending(const void *aAddress, SwigPyObject *aWrapper, What aWhat) : mWhat(aWhat)
{
    // The wrapper is held by the call that ends the object (or is being released) for as long
    // as this exists.
    if (aWrapper && SwigPyObject_IsOwn(reinterpret_cast<PyObject *>(aWrapper))) {
        mWrapper = aWrapper;
        if (aWhat == What::Object) Forget(aWrapper);
    }
    mLife = aAddress ? LifeOf(aAddress) : nullptr;
    if (mLife) {
        mLife->Ref();
        MarkDead(mLife, aWhat == What::Parts);
    }
}

Ending::Ending(Life *aLife)
{
    mLife = aLife;
    if (mLife) {
        mLife->Ref();
        MarkDead(mLife, false);
    }
}

Ending::~Ending() { Finish(); }

bool Ending::BusyElsewhere(bool aPartsOnly) const
{
    // Counts of this thread's own records on what ends.
    uint32_t ownWrapper = 0, ownLife = 0, ownDirect = 0;
    const CallState &st = tCallState;
    for (uint32_t i = 0; i < st.recordCount; ++i) {
        const CallRecord &r = st.records[i];
        if (mWrapper && r.wrapper == mWrapper) ++ownWrapper;
        if (mLife && r.life && Under(r.life, mLife)) {
            ++ownLife;
            if (r.life == mLife) ++ownDirect;
        }
    }
    const bool parts = aPartsOnly || mWhat == What::Parts;
    if (mWrapper && !parts && mWrapper->calls > ownWrapper) return true;
    if (mLife) {
        uint32_t calls = A::Calls(mLife), own = ownLife;
        if (parts) {
            // Calls on the object itself may go on; those on what depends on it may not.
            calls -= A::OwnCalls(mLife);
            own -= ownDirect;
        }
        if (calls > own) return true;
    }
    return false;
}

void Ending::WaitForOthers(bool aPartsOnly, const std::function<void()> &aWake)
{
    auto woken = std::chrono::steady_clock::time_point();
    while (BusyElsewhere(aPartsOnly)) {
        ++gCallWaiters;
        PyThreadState *ts = PyEval_SaveThread();
        auto now = std::chrono::steady_clock::now();
        if (aWake && now - woken > std::chrono::milliseconds(50)) {
            woken = now;
            try {
                aWake();
            } catch (...) {
                if (ForeignException()) {
                    PyEval_RestoreThread(ts);
                    throw;
                }
            }
        }
        {
            std::unique_lock<std::mutex> lock(gWaitMutex);
            gWaitChanged.wait_for(lock, std::chrono::milliseconds(2));
        }
        PyEval_RestoreThread(ts);
        --gCallWaiters;
    }
}

bool Ending::Defer(std::function<void()> aDeleter)
{
    // The outermost call of this thread in flight on what ends.
    const CallState &st = tCallState;
    const uint32_t current = st.depth > 0 && st.depth - 1 < kMaxCallDepth ? st.scopeMarks[st.depth - 1] : st.recordCount;
    uint32_t first = UINT32_MAX;
    for (uint32_t i = 0; i < current && first == UINT32_MAX; ++i) {
        const CallRecord &r = st.records[i];
        bool on = (mWrapper && r.wrapper == mWrapper && mWhat == What::Object) ||
                  (mLife && r.life && Under(r.life, mLife) && !(mWhat == What::Parts && r.life == mLife));
        if (on) first = i;
    }
    if (first == UINT32_MAX) return false;
    uint32_t depth = 0;
    for (uint32_t d = 0; d < st.depth && d < kMaxCallDepth; ++d)
        if (st.scopeMarks[d] <= first) depth = d;
    if (!tDeferred) tDeferred = new std::vector<Deferred>();
    if (mLife) mLife->Ref();
    tDeferred->push_back({depth, mLife, mWhat == What::Parts, std::move(aDeleter)});
    tCallState.hasDeferred = true;
    mDeferred = true;
    return true;
}

void Ending::Finish()
{
    if (mFinished) return;
    mFinished = true;
    if (mLife) {
        if (!mDeferred) UnregisterTree(mLife, mWhat == What::Parts);
        mLife->Unref();
        mLife = nullptr;
    }
}

void EndScope(Life *aScope)
{
    if (!aScope) return;
    {
        Ending e(aScope);
        if (A::Calls(aScope) > 0) e.WaitForOthers();
    }
    aScope->Unref();
}
} // namespace kelo
