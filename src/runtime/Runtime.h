// The binding runtime: wrapper objects, the type table, conversions, error texts and the
// module's shared state. Every flat function of every area is built on these routines, usually
// through the declarative layer of Binding.h rather than directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "TypeTable.inc"

#if PY_VERSION_HEX < 0x030900A4
#define Py_SET_REFCNT(o, n) (Py_REFCNT(o) = (n))
#define Py_SET_TYPE(o, t) (Py_TYPE(o) = (t))
#endif

// ---------------------------------------------------------------------------------------------
// Type table

struct swig_type_info;
typedef void *(*swig_converter_func)(void *, int *);

// One node of a cast list: a type that converts into the list's owner.
struct swig_cast_info
{
    swig_type_info *type;
    swig_converter_func converter;
    swig_cast_info *next;
    swig_cast_info *prev;
};

// One type entry.
struct swig_type_info
{
    const char *name;       // mangled name, the key of the sorted table
    const char *str;        // readable name(s) separated by '|', or null
    swig_cast_info *cast;   // head of the cast list
    void *clientdata;       // SwigPyClientData of the registered class, or null
    int owndata;            // 1 when this entry's own registration made the record
};

// The module's record of its table, linked into a ring with other modules of the runtime.
struct swig_module_info
{
    swig_type_info **types;
    size_t size;
    swig_module_info *next;
    swig_type_info **type_initial;
    swig_cast_info **cast_initial;
};

// The per-class record hung on a type entry by <Class>_swigregister.
struct SwigPyClientData
{
    PyObject *klass;     // pyclass
    PyObject *newraw;    // newfunc
    PyObject *newargs;
    PyObject *destroy;   // delfunc
    int delargs;         // deltuple
    int implicitconv;    // implicit
    PyTypeObject *pytype; // wraptype
};

namespace kelo
{
namespace ty
{
// Slot numbers of the type table, one per entry, named after the mangled name without the
// leading underscore: ty::p_TqDevice, ty::p_unsigned_char, ty::p_p_TqBuffer, ...
enum Id : int
{
#define KELO_TY_ENUM(id, mangled, readable, cpp) id,
    KELO_TYPE_TABLE(KELO_TY_ENUM)
#undef KELO_TY_ENUM
        Count
};
} // namespace ty
} // namespace kelo

// The entries in force after the merge (possibly another module's), indexed by kelo::ty::Id.
extern swig_type_info *swig_types[kelo::ty::Count + 1];

namespace kelo
{
inline swig_type_info *Type(ty::Id aId) { return swig_types[aId]; }
} // namespace kelo

swig_type_info *SWIG_Python_TypeQuery(const char *aName);
swig_cast_info *swig_cast_lookup(swig_type_info *aTarget, const char *aSourceName);
// The same for a source entry: compared by identity first.
swig_cast_info *swig_cast_lookup_type(swig_type_info *aTarget, const swig_type_info *aSource);
void *swig_cast_apply(swig_cast_info *aNode, void *aPtr, int *aNewMemory);
const char *swig_pretty_name(const swig_type_info *aType);
void SWIG_TypeClientData(swig_type_info *aType, void *aClientData);

// The two casts of the device adapter adjust the address to a base sub-object. The area that
// owns the adapter installs the exact conversion; until then the fixed offsets are used.
namespace kelo
{
typedef void *(*CastHook)(void *);
void SetAdapterCastHooks(CastHook aToDeviceEventSink, CastHook aToGenEventSink);
} // namespace kelo

// ---------------------------------------------------------------------------------------------
// Wrapper object

namespace kelo
{
class Life;
}

struct SwigPyObject
{
    PyObject_HEAD
    void *ptr;
    swig_type_info *ty;
    int own;
    PyObject *next;
    // Behind the fields every module of the runtime shares, this module's own: the life that must
    // last for ptr to stay valid (Life.h; counted, or null), and the calls in flight on this
    // wrapper. Read only in wrappers of this module's own type (SwigPyObject_IsOwn).
    kelo::Life *life;
    uint32_t calls;
};

#define SWIG_POINTER_DISOWN 0x1
#define SWIG_POINTER_NO_NULL 0x4
#define SWIG_POINTER_OWN 0x1
#define SWIG_CAST_NEW_MEMORY 0x2

PyTypeObject *SwigPyObject_type();
PyTypeObject *SwigPyPacked_type();
PyTypeObject *swigvarlink_type();
bool SwigPyObject_Check(PyObject *aObject);
// A wrapper of this module's own type (which carries the fields behind the shared ones).
extern PyTypeObject gSwigObjectType;
inline bool SwigPyObject_IsOwn(PyObject *aObject) { return Py_TYPE(aObject) == &gSwigObjectType; }
PyObject *SwigPyObject_New(void *aPtr, swig_type_info *aType, int aOwn);

// The shared "this" name object.
PyObject *SWIG_This();

// The object's wrapper (borrowed), or null; never leaves an error set.
SwigPyObject *SWIG_Python_GetSwigThis(PyObject *aObject);
// The same, also giving the reference that keeps a wrapper reached through attribute lookups
// alive (or null); the caller drops it when done with the wrapper.
SwigPyObject *SWIG_Python_GetSwigThisRef(PyObject *aObject, PyObject **aKeep);

// 0 on success, -1 no conversion, -13 None under SWIG_POINTER_NO_NULL. Sets no Python error.
int SWIG_Python_ConvertPtrAndOwn(PyObject *aObject, void **aPtr, swig_type_info *aType, int aFlags, int *aOwn);
inline int SWIG_ConvertPtr(PyObject *aObject, void **aPtr, swig_type_info *aType, int aFlags)
{
    return SWIG_Python_ConvertPtrAndOwn(aObject, aPtr, aType, aFlags, nullptr);
}

namespace kelo
{
// A wrapper converted by a flat function, in flight until the function returns (Life.h).
struct CallRecord
{
    SwigPyObject *wrapper;
    Life *life;
    bool held;   // the record holds a reference to the wrapper
};
constexpr uint32_t kMaxCallDepth = 64;

// Per-thread state of the flat-function calls: the wrappers that only a conversion held (kept
// alive until the call that converted them returns), the wrappers converted by the calls in
// progress, the tie of borrowed results (Life.h) and the director-error slot.
struct CallState
{
    PyObject **keep;
    uint32_t count;
    uint32_t capacity;
    bool directorError;
    bool hasDeferred;              // a deletion waits for a call of this thread to return
    bool lenient;                  // this call is a director's upcall: ended wrappers convert to null
    CallRecord *records;
    uint32_t recordCount;
    uint32_t recordCapacity;
    uint32_t depth;                // call scopes open on this thread
    uint32_t scopeMarks[kMaxCallDepth]; // the first record of each open scope
    SwigPyObject *tieWrapper;      // borrowed results depend on this wrapper's object
    Life *tieLife;                 // ... or on this life
    bool tieFresh;                 // ... held as it is, whatever life their object has
    SwigPyObject *lastConverted;   // the wrapper the last conversion matched
};
extern __thread CallState tCallState __attribute__((tls_model("initial-exec")));

void ReleaseKeptSince(uint32_t aMark);
void ReleaseCallsSince(uint32_t aMark);
void RunDeferredAt(uint32_t aDepth);
void RecordCall(SwigPyObject *aWrapper);
// Threads waiting in an Ending for calls in flight to return (read under the interpreter lock).
extern int gCallWaiters;

// The common case of RecordCall, inline: a wrapper without a life, room for its record.
inline void RecordCallInline(SwigPyObject *aWrapper)
{
    CallState &st = tCallState;
    PyObject *o = reinterpret_cast<PyObject *>(aWrapper);
    if (aWrapper->life || st.recordCount == st.recordCapacity || Py_REFCNT(o) <= 0) {
        RecordCall(aWrapper);
        return;
    }
    Py_INCREF(o);
    st.records[st.recordCount++] = {aWrapper, nullptr, true};
    ++aWrapper->calls;
}
// The common case of ReleaseCallsSince, inline: one record without a life, nobody waiting.
inline void ReleaseCallsInline(uint32_t aMark)
{
    CallState &st = tCallState;
    if (st.recordCount == aMark + 1 && !gCallWaiters) {
        CallRecord &r = st.records[aMark];
        if (!r.life && r.held) {
            st.recordCount = aMark;
            --r.wrapper->calls;
            Py_DECREF(reinterpret_cast<PyObject *>(r.wrapper));
            return;
        }
    }
    ReleaseCallsSince(aMark);
}

// One flat-function call: keeps the wrappers converted during the call alive, and counts them
// as in flight, until the call returns. Every flat function of Binding.h opens one; scopes nest.
class KeepAliveScope
{
public:
    KeepAliveScope() : mMark(tCallState.count), mRecordMark(tCallState.recordCount), mLenient(tCallState.lenient)
    {
        uint32_t d = tCallState.depth++;
        if (d < kMaxCallDepth) tCallState.scopeMarks[d] = mRecordMark;
        tCallState.lenient = false;
    }
    ~KeepAliveScope()
    {
        CallState &st = tCallState;
        st.lenient = mLenient;
        if (st.recordCount != mRecordMark) ReleaseCallsInline(mRecordMark);
        --st.depth;
        if (st.hasDeferred) RunDeferredAt(st.depth);
        if (st.count != mMark) ReleaseKeptSince(mMark);
    }
    KeepAliveScope(const KeepAliveScope &) = delete;
    KeepAliveScope &operator=(const KeepAliveScope &) = delete;

private:
    uint32_t mMark;
    uint32_t mRecordMark;
    bool mLenient;
};
} // namespace kelo

// Forms of SWIG_Python_NewPointerObj.
enum class NewForm
{
    OwnedBare,   // own flag 1, never a proxy instance (constructors)
    Owned,       // own flag 1, proxy instance of the registered class
    Borrowed,    // own flag 0, proxy instance of the registered class
};
PyObject *SWIG_Python_NewPointerObj(void *aPtr, swig_type_info *aType, NewForm aForm);
PyObject *SWIG_Python_NewShadowInstance(SwigPyClientData *aData, PyObject *aWrapper);

// Links W directly behind the head H of a chain. Re-attaching a wrapper that is already in the
// chain changes nothing. Returns 0, or -1 with TypeError when W is not a wrapper.
int SwigPyObject_AppendChecked(SwigPyObject *aHead, PyObject *aWrapper);

// ---------------------------------------------------------------------------------------------
// Conversions and errors

#define SWIG_OK 0
#define SWIG_ERROR (-1)
#define SWIG_IOError (-2)
#define SWIG_RuntimeError (-3)
#define SWIG_IndexError (-4)
#define SWIG_TypeError (-5)
#define SWIG_DivisionByZero (-6)
#define SWIG_OverflowError (-7)
#define SWIG_SyntaxError (-8)
#define SWIG_ValueError (-9)
#define SWIG_SystemError (-10)
#define SWIG_AttributeError (-11)
#define SWIG_MemoryError (-12)
#define SWIG_NullReferenceError (-13)
#define SWIG_NEWOBJ 512
#define SWIG_IsOK(r) ((r) >= 0)
#define SWIG_ArgError(r) ((r) != SWIG_ERROR ? (r) : SWIG_TypeError)

PyObject *SWIG_Python_ErrorType(int aCode);
// Sets the exception under its own GIL-state pair, so it may be called on any thread.
void SWIG_Python_SetErrorMsg(PyObject *aType, const char *aText);
void SWIG_Python_RaiseOrModifyTypeError(const char *aText);
// Count plus one on success, 0 with an exception set.
Py_ssize_t SWIG_Python_UnpackTuple(PyObject *aArgs, const char *aName, Py_ssize_t aMin, Py_ssize_t aMax, PyObject **aObjs);

int SWIG_AsVal_long(PyObject *aObject, long *aValue);
int SWIG_AsVal_unsigned_SS_long(PyObject *aObject, unsigned long *aValue);
int SWIG_AsVal_long_SS_long(PyObject *aObject, long long *aValue);
int SWIG_AsVal_unsigned_SS_long_SS_long(PyObject *aObject, unsigned long long *aValue);
int SWIG_AsVal_double(PyObject *aObject, double *aValue);
int SWIG_AsVal_float(PyObject *aObject, float *aValue);
int SWIG_AsVal_bool(PyObject *aObject, bool *aValue);

// Character strings in: a str becomes a new UTF-8 copy (*aAlloc = SWIG_NEWOBJ, free with
// delete[]); a char* wrapper or None gives its pointer. aBuffer may be null for a test only.
int SWIG_AsCharPtrAndSize(PyObject *aObject, char **aBuffer, size_t *aSize, int *aAlloc);
// Wide strings in: a str becomes a new wide copy (*aAlloc = SWIG_NEWOBJ, free with delete[]).
int SWIG_AsWCharPtrAndSize(PyObject *aObject, wchar_t **aBuffer, int *aAlloc);
// Standard strings in: a str gives a new std::string (SWIG_NEWOBJ, delete it); None gives null.
int SWIG_AsPtr_std_string(PyObject *aObject, std::string **aValue);

// Text out. A text of 2^31 units or more is copied into a str as well (never a pointer object).
PyObject *SWIG_FromCharPtr(const char *aText);
PyObject *SWIG_FromWCharPtr(const wchar_t *aText);

// Appends an out-value to a result (steals aValue). On failure both are released and null is
// returned with the error set.
PyObject *SWIG_Python_AppendOutput(PyObject *aResult, PyObject *aValue);

// The shared error texts.
namespace kelo
{
// "in method 'NAME', argument N of type 'TYPE'"
std::string ArgText(const char *aName, int aArgNum, const char *aType);
// Sets the exception of status aCode with ArgText (a -1 status becomes TypeError).
void SetArgError(int aCode, const char *aName, int aArgNum, const char *aType);
// ValueError "invalid null reference in method ..."
void SetNullRefError(const char *aName, int aArgNum, const char *aType);
// TypeError "Argument N: failed to create TqString from Python string"
void SetStringArgError(int aCode, int aPyPos);
// TypeError "NAME expected [at least |at most ]N arguments, got M"
void SetCountError(const char *aName, Py_ssize_t aMin, Py_ssize_t aMax, Py_ssize_t aGot);
} // namespace kelo

// ---------------------------------------------------------------------------------------------
// Exceptions

namespace kelo
{
// In a catch handler: true when the exception being handled is no C++ exception. The forced
// unwind that ends a thread (pthread_exit, as when the interpreter ends a foreign thread at exit)
// is one, and it must be rethrown. It is told apart without binding a reference to it: its
// exception object has no address, and a reference bound to it is a null reference.
inline bool ForeignException() { return !std::current_exception(); }
} // namespace kelo

// ---------------------------------------------------------------------------------------------
// Module-wide state

// The director ownership lock, allocated when the library is loaded.
extern PyThread_type_lock swig_mutex_own;

namespace kelo
{
// The method table of one source file, handed to the runtime before the module is created.
// Tables are joined in ascending key order (equal keys keep their registration order).
void RegisterMethodTable(int aKey, const PyMethodDef *aDefs, size_t aCount, const char *aOrigin);

struct MethodTableRegistrar
{
    MethodTableRegistrar(int aKey, const PyMethodDef *aDefs, size_t aCount, const char *aOrigin)
    {
        RegisterMethodTable(aKey, aDefs, aCount, aOrigin);
    }
};

// Ordering keys of the areas.
enum AreaKey : int
{
    kAreaRuntime = 100,
    kAreaDevice = 200,
    kAreaFeatures = 300,
    kAreaBuffers = 400,
    kAreaStreams = 500,
    kAreaSoftDevice = 600,
    kAreaSources = 700,
    kAreaClassBinding = 900,
};

// The director-error slot of the calling thread. A director that fails while a flat function
// runs the SDK without the interpreter lock marks it (after setting the Python error); the
// call helper of Binding.h checks and clears it when it takes the lock back, and makes the flat
// function fail with the pending Python error.
inline void MarkDirectorError() { tCallState.directorError = true; }
inline bool TakeDirectorError()
{
    bool v = tCallState.directorError;
    tCallState.directorError = false;
    return v;
}
} // namespace kelo
