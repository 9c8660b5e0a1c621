// Calling sinks (objects of the application that receive the SDK's notifications) safely.
//
// Rules every SDK library keeps when it calls a sink:
//  - no internal lock of the SDK is held during the call (a sink may call back into the SDK);
//  - whatever the sink throws is caught at the call site and never leaves the SDK operation;
//  - the one exception is the forced unwind with which a thread is cancelled (for instance a
//    thread that the Python interpreter ends at exit): it must pass through, or the process
//    aborts.
//
// TqCallSink / TqCallSinkOr wrap one call. TqSinkSet is a registry of sinks that calls them
// without its lock held and lets a sink leave the registry safely: Remove waits until calls in
// flight on other threads have returned, but never for a call in flight on the calling thread,
// so a sink may remove (and delete) itself from inside its own callback.
#pragma once

#include "TqResult.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// In a catch (...) handler: true when the exception being handled is no C++ exception. The forced
// unwind that ends a cancelled thread is one, and must be rethrown. It is told apart this way
// rather than caught by reference: its exception object has no address, so a reference bound to
// it would be a null reference.
inline bool TqIsForeignException() { return !std::current_exception(); }

// Runs aCall(); answers false when it threw (the exception is swallowed), true otherwise.
template <class F>
inline bool TqCallSink(F &&aCall)
{
    try
    {
        std::forward<F>(aCall)();
        return true;
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
        return false;
    }
}

// Runs aCall() and answers its result, or aFallback when it threw. Give a fallback that reads as
// failure (for a TqResult: a code that is not TQ_OK), so that a failed sink never reads as
// success.
template <class R, class F>
inline R TqCallSinkOr(R aFallback, F &&aCall)
{
    try
    {
        return std::forward<F>(aCall)();
    }
    catch (...)
    {
        if (TqIsForeignException())
            throw;
        return aFallback;
    }
}

// A sink operation that answers a TqResult: a sink that threw reads as TQ_GENERIC_ERROR, never
// as success.
template <class F>
inline TqResult TqCallSinkResult(F &&aCall)
{
    return TqCallSinkOr(TqResult(TQ_GENERIC_ERROR), std::forward<F>(aCall));
}

template <class Sink>
class TqSinkSet
{
public:
    TqSinkSet() = default;
    TqSinkSet(const TqSinkSet &) = delete;
    TqSinkSet &operator=(const TqSinkSet &) = delete;

    // Adds a sink; adding one that is already there changes nothing. Answers false only when
    // memory runs out.
    bool Add(Sink *aSink)
    {
        try
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto &entry : mEntries)
                if (entry->sink == aSink)
                    return true;
            auto entry = std::make_shared<Entry>();
            entry->sink = aSink;
            mEntries.push_back(std::move(entry));
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    // Removes a sink. No call to it starts afterwards; calls in flight on other threads are
    // waited for; a call in flight on this thread is not (it is the caller).
    void Remove(Sink *aSink)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        auto it = std::find_if(mEntries.begin(), mEntries.end(),
                               [aSink](const std::shared_ptr<Entry> &e) { return e->sink == aSink; });
        if (it == mEntries.end())
            return;
        std::shared_ptr<Entry> entry = *it;
        mEntries.erase(it);
        entry->removed = true;
        const std::thread::id self = std::this_thread::get_id();
        mChanged.wait(lock, [&] {
            return std::all_of(entry->threads.begin(), entry->threads.end(),
                               [self](std::thread::id t) { return t == self; });
        });
    }

    bool Empty() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries.empty();
    }

    // Calls aCall(sink) for every sink, in order of addition, with no lock held during the call.
    // A sink removed meanwhile is skipped; exceptions from a call are caught (TqCallSink).
    template <class F>
    void ForEach(F &&aCall)
    {
        std::vector<std::shared_ptr<Entry>> snapshot;
        try
        {
            std::lock_guard<std::mutex> lock(mMutex);
            snapshot = mEntries;
        }
        catch (...)
        {
            return;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (auto &entry : snapshot)
        {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (entry->removed)
                    continue;
                try
                {
                    entry->threads.push_back(self);
                }
                catch (...)
                {
                    continue;
                }
            }
            struct Leave
            {
                TqSinkSet *set;
                Entry *entry;
                std::thread::id self;
                ~Leave()
                {
                    std::lock_guard<std::mutex> lock(set->mMutex);
                    auto &t = entry->threads;
                    auto pos = std::find(t.begin(), t.end(), self);
                    if (pos != t.end())
                        t.erase(pos);
                    set->mChanged.notify_all();
                }
            } leave{this, entry.get(), self};
            Sink *sink = entry->sink;
            TqCallSink([&] { aCall(sink); });
        }
    }

private:
    struct Entry
    {
        Sink *sink = nullptr;
        bool removed = false;
        std::vector<std::thread::id> threads; // one element per call in flight
    };

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::shared_ptr<Entry>> mEntries;
};
