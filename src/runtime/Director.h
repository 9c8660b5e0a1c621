// Directors: native objects that implement an SDK callback interface by calling the methods of
// a Python object. See DIRECTORS.md for how an area declares one.
//
// Shape of every director class SwigDirector_<Iface>:
//   first base  the SDK interface,
//   second base Swig::Director (Python self, disown flag, ownership map),
//   then the protected-call map and the method cache (one slot per virtual operation).
// kelo::DirectorBase<Iface, NOps> gives all of that; each operation is written with
// kelo::DirectorCall, which runs the call protocol (interpreter lock through the GIL-state
// interface, argument holders, self check, method lookup cached per director, the call, the
// error hook that prints the line on file descriptor 1, the director exceptions).
#pragma once

#include "Life.h"
#include "Runtime.h"

#include <condition_variable>
#include <cxxabi.h>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class TqResult;

namespace swig
{
// Holder of one Python reference. Its destructor (and every reference change) runs inside its
// own GIL-state pair, so a holder may die on any thread.
class SwigPtr_PyObject
{
public:
    SwigPtr_PyObject() : _obj(nullptr) {}
    // Takes a reference of its own when aIncref is true, else takes over the caller's.
    SwigPtr_PyObject(PyObject *aObject, bool aIncref = true);
    SwigPtr_PyObject(const SwigPtr_PyObject &aOther);
    SwigPtr_PyObject &operator=(const SwigPtr_PyObject &aOther);
    ~SwigPtr_PyObject();

    PyObject *get() const { return _obj; }
    operator PyObject *() const { return _obj; }
    PyObject *operator->() const { return _obj; }
    explicit operator bool() const { return _obj != nullptr; }
    // Replaces the held object with aObject, taking over the caller's reference.
    void reset(PyObject *aObject = nullptr);

private:
    PyObject *_obj;
};

// A holder that takes over the reference it is given.
struct SwigVar_PyObject : SwigPtr_PyObject
{
    SwigVar_PyObject(PyObject *aObject = nullptr) : SwigPtr_PyObject(aObject, false) {}
};
} // namespace swig

namespace Swig
{
// ---- director exceptions --------------------------------------------------------------------
// Thrown as native exceptions. Constructing one sets its Python error on the calling thread
// when none is pending (a pending one is never replaced), under its own GIL-state pair.
class DirectorException : public std::exception
{
public:
    DirectorException(PyObject *aError, const char *aHeader, const char *aMessage = "");
    // One that touches no Python state: thrown when the interpreter is being finalised.
    struct NoInterpreter
    {
    };
    DirectorException(NoInterpreter, const char *aText) : swig_msg(aText) {}
    ~DirectorException() noexcept override;
    const char *what() const noexcept override { return swig_msg.c_str(); }
    // Throws one whose text is aMessage itself, with RuntimeError.
    [[noreturn]] static void raise(const char *aMessage);

protected:
    std::string swig_msg;
};

class DirectorMethodException : public DirectorException
{
public:
    explicit DirectorMethodException(const char *aMessage = "");
    ~DirectorMethodException() noexcept override;
    [[noreturn]] static void raise(const char *aMessage);
};

class DirectorTypeMismatchException : public DirectorException
{
public:
    DirectorTypeMismatchException(PyObject *aError, const char *aMessage = "");
    explicit DirectorTypeMismatchException(const char *aMessage = "");
    ~DirectorTypeMismatchException() noexcept override;
    [[noreturn]] static void raise(PyObject *aError, const char *aMessage);
    [[noreturn]] static void raise(const char *aMessage);
};

class DirectorPureVirtualException : public DirectorException
{
public:
    explicit DirectorPureVirtualException(const char *aMessage = "");
    ~DirectorPureVirtualException() noexcept override;
    [[noreturn]] static void raise(const char *aMessage);
};

// ---- ownership records ----------------------------------------------------------------------
struct GCItem
{
    virtual ~GCItem();
    virtual int get_own() const;
};

// The former own flag of a Python wrapper; never deletes the object it describes.
struct GCItem_Object : GCItem
{
    explicit GCItem_Object(int aOwn) : _own(aOwn) {}
    ~GCItem_Object() override;
    int get_own() const override { return _own; }

private:
    int _own;
};

// Owning holder of one record.
class GCItem_var
{
public:
    GCItem_var(GCItem *aItem = nullptr) : _item(aItem) {}
    GCItem_var(GCItem_var &&aOther) noexcept : _item(aOther._item) { aOther._item = nullptr; }
    GCItem_var &operator=(GCItem *aItem)
    {
        GCItem *old = _item;
        _item = aItem;
        delete old;
        return *this;
    }
    GCItem_var &operator=(GCItem_var &&aOther) noexcept
    {
        if (this != &aOther)
        {
            delete _item;
            _item = aOther._item;
            aOther._item = nullptr;
        }
        return *this;
    }
    GCItem_var(const GCItem_var &) = delete;
    GCItem_var &operator=(const GCItem_var &) = delete;
    ~GCItem_var() { delete _item; }
    GCItem *operator->() const { return _item; }
    GCItem *get() const { return _item; }

private:
    GCItem *_item;
};

// ---- the director base ----------------------------------------------------------------------
class Director
{
public:
    // Holds no reference to aSelf. So that a Python self collected before its director (a flat
    // constructor result never attached to its instance) is never called, the director watches
    // it through a weak reference and forgets it when it dies; an object that cannot be
    // referenced weakly is held by a strong reference instead.
    explicit Director(PyObject *aSelf);
    virtual ~Director();
    virtual bool swig_get_inner(const char *) const { return true; }
    virtual void swig_set_inner(const char *, bool) const {}

    PyObject *swig_get_self() const { return swig_self; }
    // Sets the disown flag once and takes one reference to the Python self. The caller holds
    // the interpreter lock.
    void swig_disown() const;
    // Drops the disowned reference (inside a GIL-state pair).
    void swig_decref() const;

    // Ownership map; the caller holds the interpreter lock (then swig_mutex_own is taken).
    void swig_acquire_ownership_obj(void *aPtr, int aOwn) const;
    int swig_release_ownership(void *aPtr) const;

    // The weak reference's callback: the Python self is gone.
    void swig_self_gone() { swig_self = nullptr; }

private:
    PyObject *swig_self;
    mutable bool swig_disown_flag;
    mutable std::map<void *, GCItem_var> swig_owner;
    PyObject *swig_watch = nullptr; // weak reference to the self, or the self when held strongly
    bool swig_watch_strong = false;
};
} // namespace Swig

namespace kelo
{
// The error hook of a director operation whose Python call raised: prints "In method 'OP': "
// with the exception's type name and text on file descriptor 1 (the module's own stream,
// flushed), then throws Swig::DirectorMethodException with that line.
[[noreturn]] void DirectorErrorHook(const char *aOperation);

// Calls in flight of one director, so that its destruction can wait for those running on other
// threads (a callback that deletes its own director is not waited for). The record is shared
// with the calls in flight, so that a call whose director was deleted under it (by its own
// callback) still leaves a live record.
class DirectorCalls
{
public:
    DirectorCalls() : mState(std::make_shared<State>()) {}
    // Waits until no call is in flight on another thread. Releases the interpreter lock while
    // it waits when the calling thread holds it.
    void WaitForOthers();

    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::thread::id> threads;
        void Enter();
        void Leave();
    };
    const std::shared_ptr<State> &state() const { return mState; }

private:
    std::shared_ptr<State> mState;
};

// Optional hooks of an SDK interface, found by their names:
//   void StartReceiving()  called at the end of the director's construction: the SDK may call
//                          the object from then on (a log sink starts receiving records);
//   void StopReceiving()   called first in the director's destruction: the SDK stops calling
//                          the object and waits for its calls in flight on other threads.
template <class T, class = void>
struct HasStartReceiving : std::false_type {};
template <class T>
struct HasStartReceiving<T, std::void_t<decltype(std::declval<T &>().StartReceiving())>> : std::true_type {};
template <class T, class = void>
struct HasStopReceiving : std::false_type {};
template <class T>
struct HasStopReceiving<T, std::void_t<decltype(std::declval<T &>().StopReceiving())>> : std::true_type {};

// Base of every director class. NOps is the number of virtual operations of the interface (its
// method-cache slots); Name is the interface's name as the texts spell it.
template <class Iface, std::size_t NOps>
class DirectorBase : public Iface, public Swig::Director
{
public:
    bool swig_get_inner(const char *aName) const override
    {
        auto it = swig_inner.find(aName);
        return it != swig_inner.end() && it->second;
    }
    void swig_set_inner(const char *aName, bool aFlag) const override { swig_inner[aName] = aFlag; }

    // The bookkeeping used by DirectorCall.
    swig::SwigPtr_PyObject *swig_cache() const { return swig_vtable; }
    DirectorCalls &swig_calls() const { return swig_inflight; }

protected:
    template <class... A>
    explicit DirectorBase(PyObject *aSelf, A &&...aIfaceArgs)
        : Iface(std::forward<A>(aIfaceArgs)...), Swig::Director(aSelf)
    {
    }

    // Call at the end of the most-derived constructor.
    void swig_connect()
    {
        if constexpr (HasStartReceiving<Iface>::value)
            Iface::StartReceiving();
    }

    // Call first in the most-derived destructor: no call from the SDK starts afterwards, and
    // those in flight on other threads have returned.
    void swig_disconnect()
    {
        if constexpr (HasStopReceiving<Iface>::value)
            Iface::StopReceiving();
        swig_inflight.WaitForOthers();
    }

    ~DirectorBase() override { swig_disconnect(); }

private:
    mutable std::map<std::string, bool> swig_inner;
    mutable swig::SwigPtr_PyObject swig_vtable[NOps == 0 ? 1 : NOps];
    mutable DirectorCalls swig_inflight;
};

// One call of a director operation. Construct it first thing in the operation; it takes the
// interpreter lock (PyGILState_Ensure), counts the call as in flight and sets aside a Python
// error left pending by an earlier callback on this thread (that earlier error stays the one
// the caller sees). Then hand it the wrapped arguments in order with Arg(), call Invoke(), and
// convert the answer with the Answer* helpers. The destructor drops the answer, then the
// arguments (each inside its own GIL-state pair), then releases the lock, also when an
// exception leaves the operation.
class DirectorCall
{
public:
    template <class D>
    DirectorCall(const D *aDirector, std::size_t aSlot, const char *aIface, const char *aOperation)
        : DirectorCall(static_cast<const Swig::Director *>(aDirector), aDirector->swig_cache() + aSlot,
                       &aDirector->swig_calls(), aIface, aOperation)
    {
    }
    DirectorCall(const Swig::Director *aDirector, swig::SwigPtr_PyObject *aSlot, DirectorCalls *aCalls,
                 const char *aIface, const char *aOperation);
    ~DirectorCall();
    DirectorCall(const DirectorCall &) = delete;
    DirectorCall &operator=(const DirectorCall &) = delete;

    // Holds a new reference made for an argument. A null object (its creation failed) makes
    // Invoke() run the error hook with the pending Python error.
    void Arg(PyObject *aNewReference);

    // Self check, method lookup (once per director), the call. Answers the call's result
    // (borrowed from the call; null when the call returned nothing without an error). Throws
    // the director exceptions.
    PyObject *Invoke();

    const char *Operation() const { return mOperation; }

    // The life of what this call passes that is valid only until it returns (made on first
    // use, under aParent when given: what ends sooner with it). When the call returns it ends:
    // Python's wrappers of those objects are refused from then on, and calls that other threads
    // have in flight on them are waited for.
    Life *Scope(Life *aParent = nullptr);

private:
    // Counts the call in flight from before the interpreter lock is taken until after it is
    // released (declared first: it is destroyed last, also when the constructor is left by the
    // forced unwind of a thread ended at interpreter exit).
    struct InFlight
    {
        std::shared_ptr<DirectorCalls::State> state;
        explicit InFlight(DirectorCalls *aCalls) : state(aCalls->state()) { state->Enter(); }
        ~InFlight() { state->Leave(); }
    } mInFlight;
    const Swig::Director *mDirector;
    swig::SwigPtr_PyObject *mSlot;
    const char *mIface;
    const char *mOperation;
    PyGILState_STATE mGil;
    PyObject *mSavedType = nullptr, *mSavedValue = nullptr, *mSavedTrace = nullptr;
    std::vector<swig::SwigPtr_PyObject> mArgs;
    bool mArgFailed = false;
    swig::SwigPtr_PyObject mAnswer;
    Life *mScope = nullptr;
    // The arguments made here depend on nothing but what each says (DirectorArg, DirectorPartArg,
    // DirectorScopedArg), whatever call of this thread runs the SDK now.
    Untied mUntied;
};

// Answer conversions (the interpreter lock is held). Each throws
// Swig::DirectorTypeMismatchException with aText (TypeError, or OverflowError for a number out
// of range) when the answer does not convert. Nothing is printed for a mismatch.
bool AnswerBool(PyObject *aAnswer, const char *aText = "in output value of type 'bool'");
uint32_t AnswerUInt32(PyObject *aAnswer, const char *aText = "in output value of type 'uint32_t'");
int32_t AnswerInt32(PyObject *aAnswer, const char *aText);
// A TqResult answer: an int in the int32 range (a bool counts as 0 or 1) becomes the code of a
// default TqResult; a TqResult object is copied; anything else is refused with the text
// "in method OP with output value of type 'TqResult'".
TqResult AnswerResult(PyObject *aAnswer, const char *aOperation);
// A pointer answer by the plain conversion (None gives null).
void *AnswerPointer(PyObject *aAnswer, ty::Id aType, const char *aText);

// Text argument of a director call: a str decoded from UTF-8 with surrogateescape, or None for
// a null pointer.
PyObject *DirectorText(const char *aText);

// The catch of RunDirectorMethod: clears this thread's director-error mark and makes sure a
// Python error is set (a RuntimeError with the exception's text when none is pending; null for
// an exception that is no director exception).
void DirectorMethodFailed(const Swig::DirectorException *aError);

// Method wrappers of director classes: the upcall test. True when aObject is a director whose
// Python self is aPyArg1 (argument 1 as given), so the interface's own body must run.
template <class T>
inline bool IsUpcall(T *aObject, PyObject *aPyArg1)
{
    auto d = dynamic_cast<const Swig::Director *>(aObject);
    return d && d->swig_get_self() == aPyArg1;
}

// Method wrappers of director classes run their SDK call through this (the interpreter lock
// held): a director exception thrown by aCall is caught, and false is answered with the Python
// error that the exception set (or found pending) left on the thread.
template <class F>
inline bool RunDirectorMethod(F &&aCall)
{
    try
    {
        std::forward<F>(aCall)();
        return true;
    }
    catch (Swig::DirectorException &e)
    {
        DirectorMethodFailed(&e);
        return false;
    }
    catch (...)
    {
        if (ForeignException()) throw;
        DirectorMethodFailed(nullptr);
        return false;
    }
}
} // namespace kelo
