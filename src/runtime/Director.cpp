// The director base, its exceptions and the call protocol shared by every director class.
#include "Director.h"

#include "TqResult.h"

#include <cstring>
#include <iostream>

namespace
{
// One GIL-state pair.
struct GilPair
{
    PyGILState_STATE state;
    // PyGILState_Ensure nests: a thread that already holds the interpreter lock just gets back a
    // state for the matching release, so code can open a pair without knowing whether its caller
    // holds the lock.
    GilPair() : state(PyGILState_Ensure()) {}
    ~GilPair() { PyGILState_Release(state); }
    // A copy would release the same state twice.
    GilPair(const GilPair &) = delete;
    GilPair &operator=(const GilPair &) = delete;
};

// The UTF-8 form of a str; text without one (lone surrogates) is escaped. Leaves no error set.
std::string Utf8Of(PyObject *aText)
{
    if (!aText)
        return std::string();
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(aText, &size);
    // The buffer belongs to the str, hence the copy; passing the size keeps embedded null
    // characters.
    if (utf8)
        return std::string(utf8, static_cast<size_t>(size));
    PyErr_Clear();
    PyObject *bytes = PyUnicode_AsEncodedString(aText, "utf-8", "backslashreplace");
    std::string out;
    if (bytes)
    {
        out.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
    }
    PyErr_Clear();
    return out;
}
} // namespace

namespace
{
bool InterpreterFinalizing()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Reference holders

namespace swig
{
SwigPtr_PyObject::SwigPtr_PyObject(PyObject *aObject, bool aIncref) : _obj(aObject)
{
    // The lock is taken only when a count really changes, so empty holders and takeovers (aIncref
    // false) touch no interpreter state.
    if (_obj && aIncref)
    {
        GilPair gil;
        Py_INCREF(_obj);
    }
}

SwigPtr_PyObject::SwigPtr_PyObject(const SwigPtr_PyObject &aOther) : _obj(aOther._obj)
{
    if (_obj)
    {
        GilPair gil;
        Py_INCREF(_obj);
    }
}

SwigPtr_PyObject &SwigPtr_PyObject::operator=(const SwigPtr_PyObject &aOther)
{
    // Covers self-assignment and two holders of the same object: the count is already right, and
    // no lock is needed.
    if (_obj == aOther._obj)
        return *this;
    GilPair gil;
    // The old object is released last, because Py_XDECREF can run Python code that reaches this
    // holder again; by then it already holds the new object with its own reference.
    PyObject *old = _obj;
    _obj = aOther._obj;
    Py_XINCREF(_obj);
    Py_XDECREF(old);
    return *this;
}

SwigPtr_PyObject::~SwigPtr_PyObject()
{
    if (_obj)
    {
        GilPair gil;
        Py_DECREF(_obj);
    }
}

void SwigPtr_PyObject::reset(PyObject *aObject)
{
    // Same order as in the assignment: the member is switched before the old reference is dropped.
    // Resetting to the object already held is correct too, since the caller's reference replaces
    // the one dropped here.
    PyObject *old = _obj;
    _obj = aObject;
    if (old)
    {
        GilPair gil;
        Py_DECREF(old);
    }
}
} // namespace swig

// ---------------------------------------------------------------------------------------------
// Exceptions

namespace Swig
{
DirectorException::DirectorException(PyObject *aError, const char *aHeader, const char *aMessage)
    : swig_msg(aHeader ? aHeader : "")
{
    // Header and message are joined by one space; with an empty message the header stands alone,
    // which is how raise() of the base class gets its bare text.
    if (aMessage && *aMessage)
    {
        swig_msg += ' ';
        swig_msg += aMessage;
    }
    // The Python error is the whole report: it stays pending on this thread (a later director
    // call on the thread sets it aside and restores it), so the flat function that made the SDK
    // call finds it when it takes the interpreter lock back. No thread-wide mark is left behind
    // that a later, unrelated call could mistake for its own failure.
    GilPair gil;
    if (!PyErr_Occurred())
        PyErr_SetString(aError ? aError : PyExc_RuntimeError, swig_msg.c_str());
}

DirectorException::~DirectorException() noexcept {}

void DirectorException::raise(const char *aMessage)
{
    throw DirectorException(PyExc_RuntimeError, aMessage);
}

DirectorMethodException::DirectorMethodException(const char *aMessage)
    : DirectorException(PyExc_RuntimeError, "SWIG director method error.", aMessage)
{
}

DirectorMethodException::~DirectorMethodException() noexcept {}

void DirectorMethodException::raise(const char *aMessage)
{
    throw DirectorMethodException(aMessage);
}

DirectorTypeMismatchException::DirectorTypeMismatchException(PyObject *aError, const char *aMessage)
    : DirectorException(aError ? aError : PyExc_TypeError, "SWIG director type mismatch", aMessage)
{
}

DirectorTypeMismatchException::DirectorTypeMismatchException(const char *aMessage)
    : DirectorTypeMismatchException(PyExc_TypeError, aMessage)
{
}

DirectorTypeMismatchException::~DirectorTypeMismatchException() noexcept {}

void DirectorTypeMismatchException::raise(PyObject *aError, const char *aMessage)
{
    throw DirectorTypeMismatchException(aError, aMessage);
}

void DirectorTypeMismatchException::raise(const char *aMessage)
{
    throw DirectorTypeMismatchException(PyExc_TypeError, aMessage);
}

DirectorPureVirtualException::DirectorPureVirtualException(const char *aMessage)
    : DirectorException(PyExc_RuntimeError, "SWIG director pure virtual method called", aMessage)
{
}

DirectorPureVirtualException::~DirectorPureVirtualException() noexcept {}

void DirectorPureVirtualException::raise(const char *aMessage)
{
    throw DirectorPureVirtualException(aMessage);
}

// ---------------------------------------------------------------------------------------------
// Ownership records and the director base

GCItem::~GCItem() {}
int GCItem::get_own() const { return 0; }
GCItem_Object::~GCItem_Object() {}

namespace
{
// Called by Python with the capsule as the function's self and the dead weak reference as the
// ignored second argument. The capsule holds a bare Director pointer, which stays valid because
// the destructor drops the weak reference, and this callback with it, before the director is gone.
PyObject *SelfGone(PyObject *aCapsule, PyObject *)
{
    if (auto d = static_cast<Director *>(PyCapsule_GetPointer(aCapsule, "kelo.director")))
        d->swig_self_gone();
    PyErr_Clear();
    Py_RETURN_NONE;
}
// Static because a Python function object keeps a pointer to its PyMethodDef instead of a copy.
PyMethodDef kSelfGone = {"director_self_gone", SelfGone, METH_O, nullptr};
} // namespace

Director::Director(PyObject *aSelf) : swig_self(aSelf), swig_disown_flag(false)
{
    if (!aSelf)
        return;
    GilPair gil;
    PyObject *capsule = PyCapsule_New(this, "kelo.director", nullptr);
    PyObject *callback = capsule ? PyCFunction_New(&kSelfGone, capsule) : nullptr;
    swig_watch = callback ? PyWeakref_NewRef(aSelf, callback) : nullptr;
    // The weak reference keeps the callback alive and the callback keeps the capsule, so both
    // local references can go. If any of the three creations failed, swig_watch is null and the
    // strong reference below takes over.
    Py_XDECREF(callback);
    Py_XDECREF(capsule);
    if (!swig_watch)
    {
        PyErr_Clear();
        Py_INCREF(aSelf);
        swig_watch = aSelf;
        swig_watch_strong = true;
    }
}

Director::~Director()
{
    // Runs while swig_watch still exists: if this drops the last reference to the Python self, the
    // weak reference's callback can still clear swig_self in a living object.
    swig_decref();
    if (swig_watch)
    {
        // Dropping the weak reference also drops its callback, which then never runs.
        GilPair gil;
        Py_DECREF(swig_watch);
    }
}

void Director::swig_disown() const
{
    if (!swig_disown_flag)
    {
        // The flag makes repeated calls harmless: only the first adds a reference, which matches
        // the single one that swig_decref drops in the destructor.
        swig_disown_flag = true;
        Py_XINCREF(swig_self);
    }
}

void Director::swig_decref() const
{
    if (swig_disown_flag && swig_self)
    {
        GilPair gil;
        Py_DECREF(swig_self);
    }
}

namespace
{
struct OwnLock
{
    bool held;
    // Without a mutex nothing is locked, and held stays false so that the destructor releases only
    // what was acquired.
    OwnLock() : held(swig_mutex_own && PyThread_acquire_lock(swig_mutex_own, WAIT_LOCK)) {}
    ~OwnLock()
    {
        if (held)
            PyThread_release_lock(swig_mutex_own);
    }
};
} // namespace

void Director::swig_acquire_ownership_obj(void *aPtr, int aOwn) const
{
    // A zero flag needs no record, since swig_release_ownership answers 0 for an unknown address
    // anyway.
    if (!aPtr || !aOwn)
        return;
    OwnLock lock;
    try
    {
        // A second record for the same address replaces the first, and GCItem_var deletes the old
        // one. The object at aPtr itself is never touched.
        swig_owner[aPtr] = new GCItem_Object(aOwn);
    }
    catch (...)
    {
    }
}

int Director::swig_release_ownership(void *aPtr) const
{
    if (!aPtr)
        return 0;
    OwnLock lock;
    auto it = swig_owner.find(aPtr);
    if (it == swig_owner.end())
        return 0;
    // Read before the erase, which deletes the record. After an acquire with flag 1, the first
    // release answers 1 and a second one answers 0.
    const int own = it->second->get_own();
    swig_owner.erase(it);
    return own;
}
} // namespace Swig

// ---------------------------------------------------------------------------------------------
// The call protocol

namespace kelo
{
void DirectorErrorHook(const char *aOperation)
{
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // Fetching also clears the pending error, so that the attribute lookup and str() below can
    // run, and so that the exception raised at the end can set its own RuntimeError.
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);

    std::string line = "In method '";
    line += aOperation;
    line += "': ";
    if (type)
    {
        PyObject *name = PyObject_GetAttrString(type, "__name__");
        if (name && PyUnicode_Check(name))
            line += Utf8Of(name);
        else
            PyErr_Clear();
        Py_XDECREF(name);
    }
    if (value)
    {
        line += ": ";
        PyObject *text = PyObject_Str(value);
        if (text)
            line += Utf8Of(text);
        else
        {
            PyErr_Clear();
            line += "<str() of the exception failed>";
        }
        Py_XDECREF(text);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    PyErr_Clear();

    std::cout << line << '\n';
    std::cout.flush();
    // For an operation OnData that raised ValueError("bad"), line is "In method 'OnData':
    // ValueError: bad", and the RuntimeError's text is that line after "SWIG director method
    // error. ".
    Swig::DirectorMethodException::raise(line.c_str());
}

// Adds one entry per call, not per thread: a callback that leads to another callback on the same
// thread is listed twice, and each Leave removes a single entry.
void DirectorCalls::State::Enter()
{
    try
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    catch (...)
    {
    }
}

void DirectorCalls::State::Leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = threads.begin(); it != threads.end(); ++it)
        if (*it == self)
        {
            threads.erase(it);
            break;
        }
    changed.notify_all();
}

void DirectorCalls::WaitForOthers()
{
    State &s = *mState;
    const std::thread::id self = std::this_thread::get_id();
    // Reads the thread list, so it may run only with the mutex held; the wait below calls it that
    // way too. Entries of the calling thread do not count, or a callback deleting its own director
    // would wait for itself.
    auto others = [&] {
        for (auto id : s.threads)
            if (id != self)
                return true;
        return false;
    };
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!others())
        return;
    // A call in flight on another thread may be waiting for the interpreter lock.
    PyThreadState *saved = nullptr;
    if (Py_IsInitialized() && PyGILState_Check())
    {
        // The mutex is not held while the interpreter lock changes hands. Calls may come or go in
        // this gap, which is harmless because the wait tests the list again before it sleeps.
        lock.unlock();
        saved = PyEval_SaveThread();
        lock.lock();
    }
    s.changed.wait(lock, [&] { return !others(); });
    // Unlocked before the interpreter lock is taken back: a thread that holds the interpreter lock
    // may be blocked on this mutex in Enter or Leave, and each would then wait for the other.
    lock.unlock();
    if (saved)
        PyEval_RestoreThread(saved);
}

DirectorCall::DirectorCall(const Swig::Director *aDirector, swig::SwigPtr_PyObject *aSlot, DirectorCalls *aCalls,
                           const char *aIface, const char *aOperation)
    : mInFlight(aCalls), mDirector(aDirector), mSlot(aSlot), mIface(aIface), mOperation(aOperation)
{
    // Once the interpreter is being finalised no thread may take its lock (one that tried would
    // be ended, or find the interpreter gone): the callback fails without Python.
    if (!Py_IsInitialized() || InterpreterFinalizing())
        throw Swig::DirectorException(Swig::DirectorException::NoInterpreter(), "the interpreter is shutting down");
    mGil = PyGILState_Ensure();
    // An error left by an earlier callback during the same SDK call stays the one the caller
    // sees; Python code must not run with it pending.
    if (PyErr_Occurred())
        PyErr_Fetch(&mSavedType, &mSavedValue, &mSavedTrace);
    try
    {
        // Room for eight arguments avoids regrowth, which would copy each holder with a lock pair
        // of its own. A failure is ignored, as Arg() handles a failed insertion itself.
        mArgs.reserve(8);
    }
    catch (...)
    {
    }
}

Life *DirectorCall::Scope(Life *aParent)
{
    // Only the first call's aParent matters; later calls return the life already made.
    if (!mScope) mScope = MakeLife(nullptr, aParent);
    return mScope;
}

DirectorCall::~DirectorCall()
{
    // The scope ends first, while the interpreter lock is held and the arguments are still
    // referenced.
    if (mScope) EndScope(mScope);
    mAnswer.reset();
    for (auto &arg : mArgs)
        arg.reset();
    // Restoring replaces an error left by this call, so the earliest one wins. With nothing saved,
    // this call's error stays pending for the code that called the SDK.
    if (mSavedType)
        PyErr_Restore(mSavedType, mSavedValue, mSavedTrace);
    PyGILState_Release(mGil);
    // mInFlight leaves last; the director may be gone from then on.
}

void DirectorCall::Arg(PyObject *aNewReference)
{
    if (!aNewReference)
    {
        // Only noted here, with the Python error left pending, so that the operation can go on
        // adding arguments and Invoke() reports the failure in one place.
        mArgFailed = true;
        return;
    }
    try
    {
        mArgs.emplace_back(aNewReference, false);
    }
    catch (...)
    {
        // The holder was never made, so the reference passed in is still ours to drop.
        Py_DECREF(aNewReference);
        mArgFailed = true;
    }
}

PyObject *DirectorCall::Invoke()
{
    if (mArgFailed)
    {
        // A failed insertion in Arg() sets no Python error, unlike a failed object creation; the
        // hook needs one to report.
        if (!PyErr_Occurred())
            PyErr_NoMemory();
        DirectorErrorHook(mOperation);
    }
    // Null when the director was built without a self or when swig_self_gone has cleared it.
    PyObject *self = mDirector->swig_get_self();
    if (!self)
    {
        std::string text = "'self' uninitialized, maybe you forgot to call ";
        text += mIface;
        text += ".__init__.";
        Swig::DirectorException::raise(text.c_str());
    }
    if (!*mSlot)
    {
        swig::SwigVar_PyObject name(PyUnicode_FromString(mOperation));
        PyObject *method = name ? PyObject_GetAttr(self, name) : nullptr;
        if (!method)
        {
            std::string text = "Method in class ";
            text += mIface;
            text += " doesn't exist, undefined ";
            text += mOperation;
            // The error from the failed lookup is still pending, and the exception's constructor
            // does not replace it, so Python sees that one rather than this text.
            Swig::DirectorMethodException::raise(text.c_str());
        }
        mSlot->reset(method);
    }
    // Our own reference: the callback may delete the director and with it the cache slot.
    swig::SwigPtr_PyObject method(*mSlot);
    PyObject *args = PyTuple_New(static_cast<Py_ssize_t>(mArgs.size()));
    if (!args)
        DirectorErrorHook(mOperation);
    for (size_t i = 0; i < mArgs.size(); ++i)
    {
        // PyTuple_SET_ITEM takes over a reference, while mArgs keeps its own until the destructor
        // runs.
        Py_INCREF(mArgs[i].get());
        PyTuple_SET_ITEM(args, static_cast<Py_ssize_t>(i), mArgs[i].get());
    }
    PyObject *answer = PyObject_Call(method, args, nullptr);
    Py_DECREF(args);
    if (!answer && PyErr_Occurred())
        DirectorErrorHook(mOperation);
    // The caller gets a borrowed pointer that is good only as long as this DirectorCall lives.
    mAnswer.reset(answer);
    return answer;
}

// ---------------------------------------------------------------------------------------------
// Answers

bool AnswerBool(PyObject *aAnswer, const char *aText)
{
    // Compares identity, not truth: 1, 0, None and a null answer are all refused.
    if (aAnswer == Py_True)
        return true;
    if (aAnswer == Py_False)
        return false;
    Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, aText);
}

uint32_t AnswerUInt32(PyObject *aAnswer, const char *aText)
{
    unsigned long value = 0;
    int status = aAnswer ? SWIG_AsVal_unsigned_SS_long(aAnswer, &value) : SWIG_TypeError;
    // Matters where unsigned long has 64 bits: 4294967296 converts there without an error but does
    // not fit, and so becomes an OverflowError.
    if (SWIG_IsOK(status) && value > 0xFFFFFFFFul)
        status = SWIG_OverflowError;
    if (!SWIG_IsOK(status))
        Swig::DirectorTypeMismatchException::raise(SWIG_Python_ErrorType(SWIG_ArgError(status)), aText);
    return static_cast<uint32_t>(value);
}

int32_t AnswerInt32(PyObject *aAnswer, const char *aText)
{
    long value = 0;
    int status = aAnswer ? SWIG_AsVal_long(aAnswer, &value) : SWIG_TypeError;
    // The same narrowing check for signed values: 2147483648 is refused, -2147483648 is accepted.
    if (SWIG_IsOK(status) && (value < INT32_MIN || value > INT32_MAX))
        status = SWIG_OverflowError;
    if (!SWIG_IsOK(status))
        Swig::DirectorTypeMismatchException::raise(SWIG_Python_ErrorType(SWIG_ArgError(status)), aText);
    return static_cast<int32_t>(value);
}

TqResult AnswerResult(PyObject *aAnswer, const char *aOperation)
{
    if (aAnswer && PyLong_Check(aAnswer))
    {
        long value = 0;
        if (SWIG_IsOK(SWIG_AsVal_long(aAnswer, &value)) && value >= INT32_MIN && value <= INT32_MAX)
        {
            TqResult result;
            // The signed value keeps its bit pattern: -2147467259 becomes 0x80004005. The same
            // code given as the positive 2147500037 is outside the int32 range and ends in the
            // mismatch below.
            result.SetCode(static_cast<uint32_t>(static_cast<int32_t>(value)));
            return result;
        }
    }
    else if (aAnswer && aAnswer != Py_None)
    {
        void *ptr = nullptr;
        // The test of ptr guards the copy, since a conversion can succeed with a null pointer.
        if (SWIG_IsOK(SWIG_ConvertPtr(aAnswer, &ptr, Type(ty::p_TqResult), 0)) && ptr)
            return *static_cast<TqResult *>(ptr);
    }
    std::string text = "in method ";
    text += aOperation;
    text += " with output value of type 'TqResult'";
    Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, text.c_str());
}

void *AnswerPointer(PyObject *aAnswer, ty::Id aType, const char *aText)
{
    void *ptr = nullptr;
    if (aAnswer && SWIG_IsOK(SWIG_ConvertPtr(aAnswer, &ptr, Type(aType), 0)))
        return ptr;
    Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, aText);
}

PyObject *DirectorText(const char *aText)
{
    if (!aText)
        Py_RETURN_NONE;
    // Bytes that are not valid UTF-8 do not make this fail: 0xFF becomes U+DCFF. The result is a
    // new reference, as Arg() expects.
    return PyUnicode_DecodeUTF8(aText, static_cast<Py_ssize_t>(std::strlen(aText)), "surrogateescape");
}

void DirectorMethodFailed(const Swig::DirectorException *aError)
{
    TakeDirectorError();
    // Usually the exception's constructor has already set an error. The NoInterpreter form sets
    // none, and neither need a foreign C++ exception, so a RuntimeError is supplied for them.
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, aError ? aError->what() : "unexpected C++ exception in a director call");
}
} // namespace kelo
