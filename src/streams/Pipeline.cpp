// TqPipeline, and TqPipelineEventSink with its director SwigDirector_TqPipelineEventSink.
#include "runtime/DirectorBinding.h"

#include "TqBuffer.h"
#include "TqPipeline.h"
#include "TqPipelineEventSink.h"
#include "TqStream.h"

#include <memory>

// The director of TqPipelineEventSink: seven notifications, answers ignored.
class SwigDirector_TqPipelineEventSink : public kelo::DirectorBase<TqPipelineEventSink, 7>
{
public:
    // The connect call stands in the body, so the base has already taken aSelf when it runs. The
    // destructor mirrors this by disconnecting in its own body, while the overrides below are
    // still the ones a virtual call reaches.
    explicit SwigDirector_TqPipelineEventSink(PyObject *aSelf) : DirectorBase(aSelf) { swig_connect(); }
    // First of all: the sink leaves every pipeline, and no call is in flight on another thread.
    ~SwigDirector_TqPipelineEventSink() override { swig_disconnect(); }

    // A buffer of the pipeline's pool goes with the pipeline.
    void OnBufferCreated(TqPipeline *aPipeline, TqBuffer *aBuffer) override
    {
        // The second argument is the method's index in the director. The overrides use 0 to 6,
        // which fits the 7 given to DirectorBase, so a new notification needs both a free index
        // and a larger count. The string must spell the method's name exactly.
        kelo::DirectorCall call(this, 0, "TqPipelineEventSink", "OnBufferCreated");
        call.Arg(kelo::DirectorArg(aPipeline));
        // Arguments are added in the order of the C++ parameters, pipeline first. The buffer is
        // passed together with aPipeline, its owner, because it may be used only as long as that
        // pipeline lives.
        call.Arg(kelo::DirectorPartArg(aBuffer, aPipeline));
        call.Invoke();
    }
    // The pipeline deletes the buffer once the sinks are told: this wrapper of it is valid during
    // the call (the buffer's other wrappers have ended already).
    void OnBufferDeleted(TqPipeline *aPipeline, TqBuffer *aBuffer) override
    {
        kelo::DirectorCall call(this, 1, "TqPipelineEventSink", "OnBufferDeleted");
        call.Arg(kelo::DirectorArg(aPipeline));
        // Unlike OnBufferCreated, this takes the call object instead of the owner, since the
        // wrapper's validity ends with this call and not with the pipeline. Using DirectorPartArg
        // here would leave a script holding a wrapper of a deleted buffer.
        call.Arg(kelo::DirectorLastArg(call, aBuffer));
        call.Invoke();
    }
    void OnStart(TqPipeline *aPipeline) override
    {
        kelo::DirectorCall call(this, 2, "TqPipelineEventSink", "OnStart");
        call.Arg(kelo::DirectorArg(aPipeline));
        call.Invoke();
    }
    void OnStop(TqPipeline *aPipeline) override
    {
        kelo::DirectorCall call(this, 3, "TqPipelineEventSink", "OnStop");
        call.Arg(kelo::DirectorArg(aPipeline));
        call.Invoke();
    }
    void OnReset(TqPipeline *aPipeline) override
    {
        kelo::DirectorCall call(this, 4, "TqPipelineEventSink", "OnReset");
        call.Arg(kelo::DirectorArg(aPipeline));
        call.Invoke();
    }
    void OnBufferTooSmall(TqPipeline *aPipeline, bool *aReallocAll, bool *aResetStats) override
    {
        // The method returns void, so a sink answers by writing through the two bool pointers.
        // This override sets neither of them itself: a flag the sink doesn't touch keeps the value
        // the caller gave it.
        kelo::DirectorCall call(this, 5, "TqPipelineEventSink", "OnBufferTooSmall");
        call.Arg(kelo::DirectorArg(aPipeline));
        // The two flags live during the call only.
        call.Arg(kelo::DirectorScopedArg(call, aReallocAll));
        call.Arg(kelo::DirectorScopedArg(call, aResetStats));
        call.Invoke();
    }
    void OnBufferReady(TqPipeline *aPipeline) override
    {
        // The notification carries the pipeline but no buffer. A sink that wants the data fetches
        // it with RetrieveNextBuffer and hands it back with ReleaseBuffer.
        kelo::DirectorCall call(this, 6, "TqPipelineEventSink", "OnBufferReady");
        call.Arg(kelo::DirectorArg(aPipeline));
        call.Invoke();
    }
};

namespace
{
using namespace kelo::bind;

// Declares one function table entry whose op is a pointer to a member function, so argument and
// result types come from that pointer's own type. Use it where a plain forward to TqPipeline is
// enough; calls that need steps before or after are written out as structs with their own op or
// raw. The use site supplies the closing semicolon.
#define KELO_OP(NAME, FLAGS, OP, DOC)                                                                                \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }

// ---- TqPipeline -----------------------------------------------------------------------------

struct new_TqPipeline : Ctor
{
    // METH_O makes Python pass the single argument directly instead of in a tuple; here that
    // argument is the stream.
    KELO_FN(new_TqPipeline, METH_O,
            "Makes a pipeline over an open stream; the stream must outlive it.\n\n:type aStream: TqStream\n"
            ":param aStream: The stream.");
    // C++ can't take the address of a constructor, so op points to an instance of the Construct
    // template, with the constructor's parameter types listed after the class.
    static constexpr auto op = &Construct<TqPipeline, TqStream *>;
};
struct delete_TqPipeline : Dtor<TqPipeline>
{
    KELO_FN(delete_TqPipeline, METH_O, "Stops and deletes the pipeline and its buffers.");
};
// Entries that need nothing but the pipeline use METH_O, and those with a further argument use
// METH_VARARGS. The flag has to change along with the parameter list of the method bound.
KELO_OP(TqPipeline_Start, METH_O, &TqPipeline::Start,
        "Starts the buffer-handling thread, which keeps buffers allocated and queued in the stream.\n\n:rtype: "
        "TqResult\n:return: TQ_OK.");
KELO_OP(TqPipeline_Stop, METH_O, &TqPipeline::Stop,
        "Stops the buffer-handling thread.\n\n:rtype: TqResult\n:return: TQ_OK, or TQ_GENERIC_ERROR.");
KELO_OP(TqPipeline_Reset, METH_O, &TqPipeline::Reset,
        "Aborts the stream, waits until every buffer has left it and queues a fresh set; only while running.\n\n"
        ":rtype: TqResult\n:return: TQ_OK, or TQ_STATE_ERROR.");
KELO_OP(TqPipeline_IsStarted, METH_O, &TqPipeline::IsStarted, "True when started.\n\n:rtype: boolean");
KELO_OP(TqPipeline_GetBufferCount, METH_O, &TqPipeline::GetBufferCount,
        "The number of buffers the pipeline owns and uses.\n\n:rtype: int");
// A new count makes a stopped pipeline delete its pool: the wrappers of its buffers (and of what
// was taken from them) end first, once calls other threads have in flight on them return.
PyObject *SetBufferCountRaw(PyObject *, PyObject *aArgs)
{
    // The unpacked entries are borrowed from aArgs, so they are not released here. Minimum and
    // maximum are both 2: the pipeline and the count.
    PyObject *objs[2];
    if (!SWIG_Python_UnpackTuple(aArgs, "TqPipeline_SetBufferCount", 2, 2, objs)) return nullptr;
    void *p = nullptr;
    // Cleared before the conversion so that LastConverted below can't report a wrapper left over
    // from an earlier one.
    kelo::tCallState.lastConverted = nullptr;
    int r = SWIG_ConvertPtr(objs[0], &p, kelo::Type(kelo::ty::p_TqPipeline), 0);
    // None converts successfully to a null pointer, so the status alone is not enough. For None, r
    // is OK and p is null, and the error raised is a TypeError; for a wrong type, r already holds
    // the error code and is used as it is.
    if (!SWIG_IsOK(r) || !p) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, "TqPipeline_SetBufferCount", 1, "TqPipeline *");
        return nullptr;
    }
    // Read right after the pipeline's conversion, while it still refers to argument 1. It may be
    // null, which is why it is tested again before w->ptr is used.
    SwigPyObject *w = kelo::LastConverted();
    unsigned long count = 0;
    r = SWIG_AsVal_unsigned_SS_long(objs[1], &count);
    // unsigned long has 64 bits on some platforms and uint32_t has 32. Without this check
    // 4294967296 would be cut to 0 by the cast below and silently set a count of 0; with it the
    // caller gets an overflow error, while 4294967295 still passes.
    if (SWIG_IsOK(r) && count > 0xFFFFFFFFul) r = SWIG_OverflowError;
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqPipeline_SetBufferCount", 2, "uint32_t");
        return nullptr;
    }
    auto *pipeline = static_cast<TqPipeline *>(p);
    const auto n = static_cast<uint32_t>(count);
    std::unique_ptr<kelo::Ending> pool;
    // The wrappers are ended only if the pool is really going to be replaced. With 16 buffers on a
    // stopped pipeline, asking for 32 enters the branch; asking for 16, or asking while it runs,
    // leaves the script's buffer wrappers usable. The order of the tests matters, as w must be
    // known non-null before it is dereferenced.
    if (w && kelo::LifeOf(w->ptr) && Unlocked([&] { return !pipeline->IsStarted() && pipeline->GetBufferCount() != n; })) {
        // What::Parts limits the ending to what belongs to the pipeline, whose own wrapper must
        // stay usable. The object is held by the unique_ptr declared outside this block, so it
        // lives across SetBufferCount and is destroyed on whichever return is taken.
        pool.reset(new kelo::Ending(w->ptr, nullptr, kelo::Ending::What::Parts));
        pool->WaitForOthers();
    }
    // Replacing the pool can notify sinks, and those may be Python code. A failure there is
    // therefore checked before the result is looked at: returning nullptr lets the Python
    // exception through, and the TqResult is dropped.
    TqResult result = Unlocked([&] { return pipeline->SetBufferCount(n); });
    if (DirectorFailed()) return nullptr;
    // An error code such as TQ_INVALID_PARAMETER is returned as an ordinary TqResult object and
    // raises nothing, so scripts have to check it.
    return NewResult(result);
}
struct TqPipeline_SetBufferCount : Fn
{
    KELO_FN(TqPipeline_SetBufferCount, METH_VARARGS,
            "Sets the number of buffers.\n\n:type aBufferCount: int\n:rtype: TqResult\n:return: TQ_OK, "
            "TQ_NOT_ENOUGH_MEMORY or TQ_INVALID_PARAMETER.");
    // Uses raw instead of op because the wrappers must be ended between converting the arguments
    // and making the call, so SetBufferCountRaw does its own unpacking and error reporting.
    static constexpr PyCFunction raw = &SetBufferCountRaw;
};
KELO_OP(TqPipeline_GetBufferSize, METH_O, &TqPipeline::GetBufferSize, "The size of the managed buffers in bytes.\n\n:rtype: int");
KELO_OP(TqPipeline_SetBufferSize, METH_VARARGS, &TqPipeline::SetBufferSize,
        "Sets the starting size of the buffers.\n\n:type aSize: int");
KELO_OP(TqPipeline_GetOutputQueueSize, METH_O, &TqPipeline::GetOutputQueueSize,
        "The number of filled buffers waiting to be retrieved.\n\n:rtype: int");
KELO_OP(TqPipeline_GetHandleBufferTooSmall, METH_O, &TqPipeline::GetHandleBufferTooSmall,
        "Whether too-small buffers are re-allocated by the pipeline.\n\n:rtype: boolean");
KELO_OP(TqPipeline_SetHandleBufferTooSmall, METH_VARARGS, &TqPipeline::SetHandleBufferTooSmall,
        "Re-allocates and re-queues too-small buffers (asking the sinks first) when True.\n\n:type aHandle: boolean");
KELO_OP(TqPipeline_GetBufferHandlingThreadPriority, METH_O, &TqPipeline::GetBufferHandlingThreadPriority,
        "The buffer-handling thread's priority.\n\n:rtype: int");
KELO_OP(TqPipeline_SetBufferHandlingThreadPriority, METH_VARARGS, &TqPipeline::SetBufferHandlingThreadPriority,
        "Sets the buffer-handling thread's priority (0 to 99).\n\n:rtype: TqResult\n:return: TQ_OK, "
        "TQ_INVALID_PARAMETER or TQ_THREAD_ERROR.");
KELO_OP(TqPipeline_RegisterEventSink, METH_VARARGS, &TqPipeline::RegisterEventSink,
        "Registers a sink; keep it alive while registered.\n\n:rtype: TqResult\n:return: TQ_OK or "
        "TQ_INVALID_PARAMETER.");
KELO_OP(TqPipeline_UnregisterEventSink, METH_VARARGS, &TqPipeline::UnregisterEventSink,
        "Unregisters a sink.\n\n:rtype: TqResult\n:return: TQ_OK or TQ_INVALID_PARAMETER.");

// The buffer retrieved goes with the pipeline. A long wait stops early when the pipeline is
// deleted meanwhile (by another thread, which waits for this call to return).
TqResult RetrieveNext(Watched<TqPipeline> aPipeline, TqBuffer **aBuffer, uint32_t aTimeout, TqResult *aOperation)
{
    // Without limit, the SDK waits while the pipeline runs.
    TqResult r = WaitInSlices(
        aPipeline, aTimeout, [&](uint32_t aSlice) { return aPipeline->RetrieveNextBuffer(aBuffer, aSlice, aOperation); },
        [&] { return aPipeline->IsStarted(); });
    // The slices all write to the same aBuffer and aOperation. When the wait ends as aborted, the
    // acquisition's result is set to the same code, so the second and third parts of the answer
    // don't disagree with the first; for other outcomes it stays as RetrieveNextBuffer left it.
    if (r.GetCode() == TQ_ABORTED) *aOperation = r;
    return r;
}
struct RetrieveNext_Tuple : Fn
{
    // Both candidates carry the public method's name, so their messages name the function the
    // script called. The documentation is null here because the dispatcher below holds it.
    KELO_FN(TqPipeline_RetrieveNextBuffer, METH_VARARGS, nullptr);
    static constexpr auto op = &RetrieveNext;
    // Turns the two output pointers into results: the script passes the pipeline and a timeout and
    // gets back result, buffer and operation result as one tuple.
    static constexpr Form form = Form::Tuple;
};
// The form with an explicit buffer slot: an int never converts to a 'TqBuffer **'.
void RetrieveSlot(Self<TqPipeline>, Obj, uint32_t)
{
    PyErr_SetString(PyExc_TypeError, "in method 'TqPipeline_RetrieveNextBuffer', argument 2 of type 'TqBuffer **'");
}
struct RetrieveNext_Slot : Fn
{
    KELO_FN(TqPipeline_RetrieveNextBuffer, METH_VARARGS, nullptr);
    static constexpr auto op = &RetrieveSlot;
    // RetrieveSlot does nothing but set a Python exception, which is allowed only while the GIL is
    // held.
    static constexpr bool keep_gil = true;
};
// Picks between the two forms by the arguments given. A pipeline with a timeout of 1000 fits the
// tuple form; a pipeline, some object and 1000 has one argument too many for it and goes to the
// slot form, which raises the TypeError.
struct TqPipeline_RetrieveNextBuffer : Dispatch
{
    KELO_FN(TqPipeline_RetrieveNextBuffer, METH_VARARGS,
            "Retrieves the next filled buffer.\n\n:type aTimeout: int\n:param aTimeout: Milliseconds to wait "
            "(0xFFFFFFFF: no limit).\n:rtype: tuple\n:return: The call's TqResult (TQ_OK, TQ_TIMEOUT, ...), the "
            "buffer (None when the call failed) and the acquisition's own result.");
    using candidates = Candidates<RetrieveNext_Tuple, RetrieveNext_Slot>;
    // These are the C++ signatures, so they show the buffer and result pointers that the tuple
    // form returns instead of taking.
    static constexpr const char *prototypes = "    TqPipeline::RetrieveNextBuffer(TqBuffer **,uint32_t,TqResult *)\n"
                                              "    TqPipeline::RetrieveNextBuffer(TqBuffer **,uint32_t)\n"
                                              "    TqPipeline::RetrieveNextBuffer(TqBuffer **)\n";
};
KELO_OP(TqPipeline_ReleaseBuffer, METH_VARARGS, &TqPipeline::ReleaseBuffer,
        "Gives a retrieved buffer back to the pipeline.\n\n:type aBuffer: TqBuffer\n:rtype: TqResult\n:return: "
        "TQ_OK, or TQ_NOT_ENOUGH_MEMORY.");

// A function struct has to be listed here to be published. RetrieveNext_Tuple and
// RetrieveNext_Slot are left out on purpose, being reached through TqPipeline_RetrieveNextBuffer.
KELO_TABLE(kelo::kAreaStreams + 50, new_TqPipeline, delete_TqPipeline, TqPipeline_Start, TqPipeline_Stop,
           TqPipeline_Reset, TqPipeline_IsStarted, TqPipeline_GetBufferCount, TqPipeline_SetBufferCount,
           TqPipeline_GetBufferSize, TqPipeline_SetBufferSize, TqPipeline_GetOutputQueueSize,
           TqPipeline_GetHandleBufferTooSmall, TqPipeline_SetHandleBufferTooSmall,
           TqPipeline_GetBufferHandlingThreadPriority, TqPipeline_SetBufferHandlingThreadPriority,
           TqPipeline_RegisterEventSink, TqPipeline_UnregisterEventSink, TqPipeline_RetrieveNextBuffer,
           TqPipeline_ReleaseBuffer);

// ---- TqPipelineEventSink --------------------------------------------------------------------

using SinkFns = DirectorFns<TqPipelineEventSink, SwigDirector_TqPipelineEventSink, NoneGives::PlainSink>;
// Supplies the new, delete and disown entries that the sink's table below lists; the three texts
// are their documentation in that order.
KELO_DIRECTOR_FNS(TqPipelineEventSink, SinkFns, "Makes a pipeline event sink.", "Deletes the sink.",
                  "Hands the sink's life to its director.");

using PS = TqPipelineEventSink;
// Makes a free function and its table entry for a notification that takes just the pipeline. On an
// upcall, as when a Python override calls its base method, the qualified PS:: call runs the C++
// base body directly; a virtual call would reach the director, which would call the same Python
// override again without end. Otherwise the virtual call lets the object's own override run.
#define SINK_OP1(OP)                                                                                                 \
    void OP(DirSelf<PS> aSink, TqPipeline *aPipeline)                                                                \
    {                                                                                                                \
        kelo::DirectorMethod([&] {                                                                                   \
            if (aSink.Upcall())                                                                                      \
                aSink->PS::OP(aPipeline);                                                                            \
            else                                                                                                     \
                aSink->OP(aPipeline);                                                                                \
        });                                                                                                          \
    }                                                                                                                \
    struct TqPipelineEventSink_##OP : Fn                                                                             \
    {                                                                                                                \
        KELO_FN(TqPipelineEventSink_##OP, METH_VARARGS, nullptr);                                                    \
        static constexpr auto op = &OP;                                                                              \
        static constexpr bool keep_gil = true;                                                                       \
    }
// The same choice between base body and virtual call as in SINK_OP1, for notifications that also
// carry a buffer. A change to the dispatch rule has to be made in both macros and in
// OnBufferTooSmall.
#define SINK_OP2(OP)                                                                                                 \
    void OP(DirSelf<PS> aSink, TqPipeline *aPipeline, TqBuffer *aBuffer)                                             \
    {                                                                                                                \
        kelo::DirectorMethod([&] {                                                                                   \
            if (aSink.Upcall())                                                                                      \
                aSink->PS::OP(aPipeline, aBuffer);                                                                   \
            else                                                                                                     \
                aSink->OP(aPipeline, aBuffer);                                                                       \
        });                                                                                                          \
    }                                                                                                                \
    struct TqPipelineEventSink_##OP : Fn                                                                             \
    {                                                                                                                \
        KELO_FN(TqPipelineEventSink_##OP, METH_VARARGS, nullptr);                                                    \
        static constexpr auto op = &OP;                                                                              \
        static constexpr bool keep_gil = true;                                                                       \
    }
// Each use defines a function named like the sink's method plus a struct with the
// TqPipelineEventSink_ prefix, and the semicolon here closes that struct.
SINK_OP2(OnBufferCreated);
SINK_OP2(OnBufferDeleted);
SINK_OP1(OnStart);
SINK_OP1(OnStop);
SINK_OP1(OnReset);
SINK_OP1(OnBufferReady);
void OnBufferTooSmall(DirSelf<PS> aSink, TqPipeline *aPipeline, Ptr<bool> aReallocAll, Ptr<bool> aResetStats)
{
    // Written by hand because its two flag pointers fit neither macro. They are passed on
    // unchanged in both branches, so whatever the called body writes lands in the caller's own
    // flags.
    kelo::DirectorMethod([&] {
        if (aSink.Upcall())
            aSink->PS::OnBufferTooSmall(aPipeline, aReallocAll, aResetStats);
        else
            aSink->OnBufferTooSmall(aPipeline, aReallocAll, aResetStats);
    });
}
struct TqPipelineEventSink_OnBufferTooSmall : Fn
{
    KELO_FN(TqPipelineEventSink_OnBufferTooSmall, METH_VARARGS, nullptr);
    static constexpr auto op = &OnBufferTooSmall;
    // Kept, as for the other notifications, because the target may be a Python override; the call
    // goes through DirectorMethod instead of being run without the GIL.
    static constexpr bool keep_gil = true;
};

// Has its own offset, 60 against 50 for the pipeline's table, and the two must stay distinct. It
// also lists disown_TqPipelineEventSink, which has no counterpart for TqPipeline since that class
// has no director.
KELO_TABLE(kelo::kAreaStreams + 60, new_TqPipelineEventSink, delete_TqPipelineEventSink,
           TqPipelineEventSink_OnBufferCreated, TqPipelineEventSink_OnBufferDeleted, TqPipelineEventSink_OnStart,
           TqPipelineEventSink_OnStop, TqPipelineEventSink_OnReset, TqPipelineEventSink_OnBufferTooSmall,
           TqPipelineEventSink_OnBufferReady, disown_TqPipelineEventSink);
} // namespace
