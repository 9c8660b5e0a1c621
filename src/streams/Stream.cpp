// TqStream, TqStreamGEV, TqStreamU3V and TqStreamRTP.
#include "runtime/Binding.h"

#include "TqBuffer.h"
#include "TqDeviceInfo.h"
#include "TqGenParameterArray.h"
#include "TqStream.h"
#include "TqStreamGEV.h"
#include "TqStreamRTP.h"
#include "TqStreamU3V.h"

namespace
{
using namespace kelo::bind;

// Wraps a callable that has a single form: NAME becomes both the struct and the name handed to
// KELO_FN, and op is the function to call. Because op is deduced with auto, OP must have one
// unambiguous address; an overloaded method needs a cast or a small forwarding function. A comma
// in OP outside parentheses, as in a template argument list, would split the macro argument.
#define KELO_OP(NAME, FLAGS, OP, DOC)                                                                                \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(NAME, FLAGS, DOC);                                                                                   \
        static constexpr auto op = OP;                                                                               \
    }
// Wraps one candidate of an overload set. NAME must be unique for each form, while FNAME repeats
// across the set, so that every form answers to the same function name. The doc is nullptr because
// a candidate is reached through its Dispatch struct, which is where any documentation sits. There
// is no room here for a form or tie setting; candidates that need one are written out by hand.
#define KELO_FORM(NAME, FNAME, OP)                                                                                   \
    struct NAME : Fn                                                                                                 \
    {                                                                                                                \
        KELO_FN(FNAME, METH_VARARGS, nullptr);                                                                       \
        static constexpr auto op = OP;                                                                               \
    }

// The stream member of the factory's tuple: a borrowed wrapper of the most-derived kind.
struct StreamOut
{
    // Points into the Holder that produced it, so it may be written through only while that Holder
    // is alive, which means during the wrapped call.
    TqStream **p;
};
} // namespace

namespace kelo
{
namespace bind
{
// Makes a StreamOut parameter an output of the wrapped function. Get lends the address of the
// Holder's slot, the function stores a stream there, and Out then turns the slot into the Python
// object, so Out has a meaning only after the call. The specialization has to live in kelo::bind,
// which is why the unnamed namespace is closed and reopened around it, and it must come before the
// first wrapper that uses StreamOut.
template <>
struct Param<StreamOut>
{
    // The parameter is not taken from Python: a script passes just the device information or the
    // string to CreateAndOpen.
    static constexpr bool kPy = false;
    static std::string Spelling() { return "out"; }
    struct Holder
    {
        // Starts as null, so a function that stores nothing is reported as None instead of as a
        // stray pointer.
        TqStream *v = nullptr;
        StreamOut Get() { return StreamOut{&v}; }
        PyObject *Out(bool)
        {
            if (v == nullptr)
                Py_RETURN_NONE;
            // The base type is the fallback: it stays in place when none of the three casts below
            // matches, so a stream of another kind still gets a usable wrapper with the TqStream
            // methods.
            swig_type_info *t = kelo::Type(kelo::ty::p_TqStream);
            // The factory returns a plain TqStream pointer, so the kind is found at run time.
            // Without this step a script would get only the base methods and could not call, for
            // example, the GEV functions on a GigE Vision stream. A new stream class needs its own
            // branch here.
            if (dynamic_cast<TqStreamGEV *>(v)) t = kelo::Type(kelo::ty::p_TqStreamGEV);
            else if (dynamic_cast<TqStreamU3V *>(v)) t = kelo::Type(kelo::ty::p_TqStreamU3V);
            else if (dynamic_cast<TqStreamRTP *>(v)) t = kelo::Type(kelo::ty::p_TqStreamRTP);
            // Borrowed means that the wrapper does not own the stream: dropping it in Python
            // leaves the stream alive. The script has to hand it to TqStream_Free.
            return SWIG_Python_NewPointerObj(v, t, NewForm::Borrowed);
        }
    };
};
} // namespace bind
} // namespace kelo

namespace
{
// ---- TqStream -------------------------------------------------------------------------------

TqResult CreateFromInfo(const TqDeviceInfo *aInfo, StreamOut aStream)
{
    // The C++ factory returns the stream and reports the result through a pointer. This function
    // swaps the two: the result becomes the return value and the stream goes to the output slot,
    // which gives the order of the Python tuple, result first. On failure the factory's null lands
    // in the slot and comes out as None.
    TqResult r;
    *aStream.p = TqStream::CreateAndOpen(aInfo, &r);
    return r;
}
TqResult CreateFromString(const TqString &aInfo, StreamOut aStream)
{
    TqResult r;
    *aStream.p = TqStream::CreateAndOpen(aInfo, &r);
    return r;
}
// Written out instead of using KELO_FORM because it has to set form. Form::Tuple packs the result
// and the stream into a tuple; the string candidate must set the same, or the two overloads would
// answer with different shapes.
struct CreateAndOpen_Info : Fn
{
    KELO_FN(TqStream_CreateAndOpen, METH_VARARGS, nullptr);
    static constexpr auto op = &CreateFromInfo;
    static constexpr Form form = Form::Tuple;
};
struct CreateAndOpen_String : Fn
{
    KELO_FN(TqStream_CreateAndOpen, METH_VARARGS, nullptr);
    static constexpr auto op = &CreateFromString;
    static constexpr Form form = Form::Tuple;
};
// Both candidates take one Python value, so its type decides between them. The prototypes text
// shows the C++ signatures, which is why it mentions a TqResult pointer that a script never
// passes.
struct TqStream_CreateAndOpen : Dispatch
{
    KELO_FN(TqStream_CreateAndOpen, METH_VARARGS,
            "*Overload 1:*\nCreates the stream of the right kind for a device and opens it.\n\n:type aDeviceInfo: "
            "TqDeviceInfo\n:param aDeviceInfo: A device found by discovery.\n:rtype: tuple\n:return: The TqResult "
            "and the open stream (None on failure).\n\n|\n\n*Overload 2:*\nCreates and opens the stream of the "
            "device at an IP address (GigE Vision) or with a GUID (USB3 Vision).\n\n:type aInfo: TqString\n:param "
            "aInfo: The device's IP address or GUID.\n:rtype: tuple\n:return: The TqResult and the open stream, or "
            "None.");
    using candidates = Candidates<CreateAndOpen_Info, CreateAndOpen_String>;
    static constexpr const char *prototypes = "    TqStream::CreateAndOpen(TqDeviceInfo const *,TqResult *)\n"
                                              "    TqStream::CreateAndOpen(TqString const &,TqResult *)\n";
};

// Releases a stream. The wrapper given no longer points at it afterwards, nor do the other
// wrappers of the stream and of its parameters (their later use raises the argument error);
// calls that other threads have in flight on them return first (a retrieval in progress stops
// waiting), and a Free asked for from inside such a call on this thread is carried out when that
// call returns.
PyObject *FreeRaw(PyObject *, PyObject *aArg)
{
    void *p = nullptr;
    // Cleared before the conversion so that LastConverted below cannot pick up a wrapper left over
    // from an earlier call on this thread.
    kelo::tCallState.lastConverted = nullptr;
    // Asking for the base type lets wrappers of the derived stream kinds through as well, with the
    // pointer converted to TqStream. The zero flags leave ownership of the wrapper as it is.
    int r = SWIG_ConvertPtr(aArg, &p, kelo::Type(kelo::ty::p_TqStream), 0);
    // Returning nullptr tells Python that an exception is set, so SetArgError has to come first.
    // The 1 is the position of the offending argument in the message.
    if (!SWIG_IsOK(r)) {
        kelo::SetArgError(r, "TqStream_Free", 1, "TqStream *");
        return nullptr;
    }
    // The conversion above was made for TqStream, so the void pointer may be cast back to exactly
    // that type and to no other.
    auto *stream = static_cast<TqStream *>(p);
    try {
        // A null stream has no calls in flight and no wrappers to cut loose, so the whole ending
        // procedure is skipped and TqStream::Free itself decides what null means.
        if (!stream) {
            Unlocked([&] { TqStream::Free(stream); });
            Py_RETURN_NONE;
        }
        SwigPyObject *w = kelo::LastConverted();
        // The ending is keyed by the address stored in the wrapper, which can differ from p when
        // the conversion to the base class moved the pointer. If the conversion recorded no
        // wrapper, p is the best address available and w is passed as null.
        kelo::Ending ending(w ? w->ptr : p, w);
        // Must come before the release: a call still running on another thread would otherwise go
        // on using a stream that no longer exists. It covers other threads only; a call lower on
        // this thread's own stack cannot finish while this one waits, and the next line deals with
        // that case.
        ending.WaitForOthers();
        // Exactly one of the two paths frees the stream. When Defer returns true it has taken the
        // release over, to run after the enclosing call on this thread returns; when it returns
        // false the stream is freed at once. The deferred lambda captures the pointer by value
        // because it can run after this function's locals are gone, while the immediate one can
        // capture by reference.
        if (!ending.Defer([stream] { TqStream::Free(stream); })) Unlocked([&] { TqStream::Free(stream); });
    } catch (...) {
        // A C++ exception must not travel into the interpreter's C code, so it is turned into a
        // Python error here.
        return TranslateException();
    }
    Py_RETURN_NONE;
}
// Uses raw in place of op because the release needs the Python object itself, to find the wrapper,
// and not just the converted stream pointer. With METH_O that object arrives directly as the
// second parameter of FreeRaw.
struct TqStream_Free : Fn
{
    KELO_FN(TqStream_Free, METH_O,
            "Releases a stream made by CreateAndOpen.\n\n:type aStream: TqStream\n:param aStream: The stream; it must "
            "not be used afterwards.");
    static constexpr PyCFunction raw = &FreeRaw;
};

// TqStream::Open is overloaded, so its plain address would be ambiguous; the cast names the
// overload each form stands for.
KELO_FORM(Open_Info, TqStream_Open, static_cast<TqResult (TqStream::*)(const TqDeviceInfo *)>(&TqStream::Open));
KELO_FORM(Open_String, TqStream_Open, static_cast<TqResult (TqStream::*)(const TqString &)>(&TqStream::Open));
struct TqStream_Open : Dispatch
{
    // Both forms take the stream and one more value, so the count cannot tell them apart and the
    // type of the second value decides.
    KELO_FN(TqStream_Open, METH_VARARGS, nullptr);
    using candidates = Candidates<Open_Info, Open_String>;
    static constexpr const char *prototypes = "    TqStream::Open(TqDeviceInfo const *)\n"
                                              "    TqStream::Open(TqString const &)\n";
};

// The calling flag follows the number of Python values. A method that needs only the stream uses
// METH_O, since the stream is then the single argument; one with further values, such as
// QueueBuffer with its buffer, uses METH_VARARGS.
KELO_OP(TqStream_Close, METH_O, &TqStream::Close,
        "Closes the stream; queued buffers come back aborted.\n\n:rtype: TqResult\n:return: The result.");
// The aborted buffers come back through TqStream_RetrieveBuffer, with TQ_ABORTED as their
// operation result. A script has to keep retrieving after this call to get all of its buffers
// back.
KELO_OP(TqStream_AbortQueuedBuffers, METH_O, &TqStream::AbortQueuedBuffers,
        "Ends the pending buffer requests; the aborted buffers are still to be retrieved.\n\n:rtype: TqResult\n"
        ":return: The result.");
KELO_OP(TqStream_QueueBuffer, METH_VARARGS, &TqStream::QueueBuffer,
        "Queues a buffer to be filled.\n\n:type aBuffer: TqBuffer\n:param aBuffer: The buffer; keep it alive while "
        "it is queued.\n:rtype: TqResult\n:return: TQ_PENDING when the buffer was queued properly.");

// A long wait stops early when the stream is freed or deleted meanwhile (by another thread, which
// waits for this call to return). The buffer is the caller's: it does not go with the stream.
TqResult RetrieveTimeout(Watched<TqStream> aStream, TqBuffer **aBuffer, TqResult *aOperation, uint32_t aTimeout)
{
    // The wait is cut into short calls so that an ending stream is noticed between them. Each
    // slice writes to the same aBuffer and aOperation, so what the last slice stored is what the
    // script receives, and the lambda must pass aSlice on, not aTimeout, or a single slice would
    // block for the whole time.
    TqResult r = WaitInSlices(aStream, aTimeout, [&](uint32_t aSlice) { return aStream->RetrieveBuffer(aBuffer, aOperation, aSlice); });
    // Copies an aborted call result into the operation result too, so that both results in the
    // returned list agree and the second is not left at whatever an earlier slice stored. The
    // pointer is optional and is tested before it is written.
    if (r.GetCode() == TQ_ABORTED && aOperation) *aOperation = r;
    return r;
}
TqResult RetrieveForever(Watched<TqStream> aStream, TqBuffer **aBuffer, TqResult *aOperation)
{
    // 0xFFFFFFFF is the value for no limit. Going through RetrieveTimeout keeps even an endless
    // wait sliced, so it too ends when the stream is freed.
    return RetrieveTimeout(aStream, aBuffer, aOperation, 0xFFFFFFFF);
}
struct Retrieve_Timeout : Fn
{
    KELO_FN(TqStream_RetrieveBuffer, METH_VARARGS, nullptr);
    static constexpr auto op = &RetrieveTimeout;
    // Keeps the returned buffer independent of the stream's lifetime. The setting belongs to the
    // candidate and not to the Dispatch struct, so both retrieve forms must carry it, and this is
    // why neither is built with KELO_FORM.
    static constexpr Tie tie = Tie::None;
};
struct Retrieve_Forever : Fn
{
    KELO_FN(TqStream_RetrieveBuffer, METH_VARARGS, nullptr);
    static constexpr auto op = &RetrieveForever;
    static constexpr Tie tie = Tie::None;
};
// The buffer and the operation result are outputs, so a script passes the stream and a time-out,
// or the stream alone, and the count selects the form. For example, a stream and 1000 reaches
// Retrieve_Timeout and waits up to one second.
struct TqStream_RetrieveBuffer : Dispatch
{
    KELO_FN(TqStream_RetrieveBuffer, METH_VARARGS,
            "*Overload 1:*\nRetrieves the next filled buffer. Blocks until a buffer is filled, the time-out passes "
            "or the acquisition fails.\n\n:type aTimeout: int\n:param aTimeout: Milliseconds to wait (0xFFFFFFFF: "
            "no limit).\n:rtype: list\n:return: The call's TqResult, the buffer (None when the call failed) and the "
            "buffer's own operation result (TQ_ABORTED after an abort or a close).\n\n|\n\n*Overload 2:*\nThe same, "
            "waiting without limit.");
    using candidates = Candidates<Retrieve_Timeout, Retrieve_Forever>;
    static constexpr const char *prototypes = "    TqStream::RetrieveBuffer(TqBuffer **,TqResult *,uint32_t)\n"
                                              "    TqStream::RetrieveBuffer(TqBuffer **,TqResult *)\n";
};

KELO_OP(TqStream_IsOpen, METH_O, &TqStream::IsOpen, "Tells whether the stream is open.\n\n:rtype: boolean\n:return: True when open.");
KELO_OP(TqStream_GetChannel, METH_O, &TqStream::GetChannel, "The transmitter's stream channel.\n\n:rtype: int\n:return: The channel.");
KELO_OP(TqStream_GetQueuedBufferCount, METH_O, &TqStream::GetQueuedBufferCount,
        "Buffers queued and not yet retrieved.\n\n:rtype: int\n:return: The count.");
KELO_OP(TqStream_GetQueuedBufferMaximum, METH_O, &TqStream::GetQueuedBufferMaximum,
        "The most buffers the stream holds at once.\n\n:rtype: int\n:return: The maximum.");
KELO_OP(TqStream_GetType, METH_O, &TqStream::GetType, "The stream's kind.\n\n:rtype: int\n:return: A TqStreamType.");
// The array is part of the stream, so wrappers of the parameters stop being usable when
// TqStream_Free releases it. A script must not keep them beyond that point.
KELO_OP(TqStream_GetParameters, METH_O, &TqStream::GetParameters,
        "The stream's statistics and settings.\n\n:rtype: TqGenParameterArray\n:return: The array, belonging to "
        "the stream.");
KELO_OP(TqStream_RegisterEventSink, METH_VARARGS, &TqStream::RegisterEventSink,
        "Registers a stream event sink.\n\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER for None.");
KELO_OP(TqStream_UnregisterEventSink, METH_VARARGS, &TqStream::UnregisterEventSink,
        "Unregisters a stream event sink.\n\n:rtype: TqResult\n:return: TQ_INVALID_PARAMETER for None.");
// For a stream that came from CreateAndOpen the counterpart is TqStream_Free, not this function.
struct delete_TqStream : Dtor<TqStream>
{
    KELO_FN(delete_TqStream, METH_O, "Deletes the stream.");
};

// Lists the structs to be exposed for the base class. Overload candidates are left out because
// they are reached through their Dispatch struct, and there is no constructor because base-typed
// streams come from CreateAndOpen. The four tables of this file use offsets 10, 20, 30 and 40,
// which have to stay distinct.
KELO_TABLE(kelo::kAreaStreams + 10, TqStream_CreateAndOpen, TqStream_Free, TqStream_Open, TqStream_Close,
           TqStream_AbortQueuedBuffers, TqStream_QueueBuffer, TqStream_RetrieveBuffer, TqStream_IsOpen,
           TqStream_GetChannel, TqStream_GetQueuedBufferCount, TqStream_GetQueuedBufferMaximum, TqStream_GetType,
           TqStream_GetParameters, TqStream_RegisterEventSink, TqStream_UnregisterEventSink, delete_TqStream);

// ---- TqStreamGEV ----------------------------------------------------------------------------

struct new_TqStreamGEV : Ctor
{
    // The new stream stays closed until TqStreamGEV_Open. That gap is the time to apply the
    // settings that are documented as taking effect before Open, such as the socket receive size.
    KELO_FN(new_TqStreamGEV, METH_NOARGS, "Makes a closed GigE Vision stream.");
    static constexpr auto op = &Construct<TqStreamGEV>;
};
struct delete_TqStreamGEV : Dtor<TqStreamGEV>
{
    KELO_FN(delete_TqStreamGEV, METH_O, "Deletes the stream.");
};

using G = TqStreamGEV;
using DI = const TqDeviceInfo *;
using S = const TqString &;
// The Open forms are plain forwarding functions because default arguments are not part of a
// function's type: a pointer to the method would demand every parameter. Each function passes on
// just the values it was given and leaves the rest to TqStreamGEV::Open. These first two give only
// the device, as information or as a string.
TqResult G1I(Self<G> s, DI i) { return s->Open(i); }
TqResult G1S(Self<G> s, S i) { return s->Open(i); }
// Unicast from device information: p, the local port, follows the device directly. The four
// functions drop one trailing value at a time, from five values down to two.
TqResult GUI5(Self<G> s, DI i, uint16_t p, uint16_t c, S l, uint32_t n) { return s->Open(i, p, c, l, n); }
TqResult GUI4(Self<G> s, DI i, uint16_t p, uint16_t c, S l) { return s->Open(i, p, c, l); }
TqResult GUI3(Self<G> s, DI i, uint16_t p, uint16_t c) { return s->Open(i, p, c); }
TqResult GUI2(Self<G> s, DI i, uint16_t p) { return s->Open(i, p); }
// Multicast from device information: the group m stands between the device and the port, and p is
// now the data port. With equal counts, the text in second place is what separates these from the
// unicast forms; compare GMI3 with GUI3, which has a number there.
TqResult GMI6(Self<G> s, DI i, S m, uint16_t p, uint16_t c, S l, uint32_t n) { return s->Open(i, m, p, c, l, n); }
TqResult GMI5(Self<G> s, DI i, S m, uint16_t p, uint16_t c, S l) { return s->Open(i, m, p, c, l); }
TqResult GMI4(Self<G> s, DI i, S m, uint16_t p, uint16_t c) { return s->Open(i, m, p, c); }
TqResult GMI3(Self<G> s, DI i, S m, uint16_t p) { return s->Open(i, m, p); }
// The same unicast forms with the device given by its IP address. Only the type of the first value
// differs from the functions above.
TqResult GUS5(Self<G> s, S i, uint16_t p, uint16_t c, S l, uint32_t n) { return s->Open(i, p, c, l, n); }
TqResult GUS4(Self<G> s, S i, uint16_t p, uint16_t c, S l) { return s->Open(i, p, c, l); }
TqResult GUS3(Self<G> s, S i, uint16_t p, uint16_t c) { return s->Open(i, p, c); }
TqResult GUS2(Self<G> s, S i, uint16_t p) { return s->Open(i, p); }
// The same multicast forms with a string for the device, so the first two values are both text:
// the device comes first, the group second.
TqResult GMS6(Self<G> s, S i, S m, uint16_t p, uint16_t c, S l, uint32_t n) { return s->Open(i, m, p, c, l, n); }
TqResult GMS5(Self<G> s, S i, S m, uint16_t p, uint16_t c, S l) { return s->Open(i, m, p, c, l); }
TqResult GMS4(Self<G> s, S i, S m, uint16_t p, uint16_t c) { return s->Open(i, m, p, c); }
TqResult GMS3(Self<G> s, S i, S m, uint16_t p) { return s->Open(i, m, p); }
// Builds the candidate struct from the function's name: GEV_FORM(GUI3) defines GUI3_Form, which
// calls GUI3 and carries the shared name TqStreamGEV_Open.
#define GEV_FORM(F) KELO_FORM(F##_Form, TqStreamGEV_Open, &F)
GEV_FORM(G1I); GEV_FORM(G1S); GEV_FORM(GUI5); GEV_FORM(GUI4); GEV_FORM(GUI3); GEV_FORM(GUI2);
GEV_FORM(GMI6); GEV_FORM(GMI5); GEV_FORM(GMI4); GEV_FORM(GMI3); GEV_FORM(GUS5); GEV_FORM(GUS4);
GEV_FORM(GUS3); GEV_FORM(GUS2); GEV_FORM(GMS6); GEV_FORM(GMS5); GEV_FORM(GMS4); GEV_FORM(GMS3);
// A new overload touches four places: a forwarding function, its GEV_FORM line, the candidates and
// the prototypes. As an example of the choice, device information, a text and a port are three
// values: GUI3 does not fit because it wants a number second, and GMI3 does, so the stream is
// opened as multicast.
struct TqStreamGEV_Open : Dispatch
{
    KELO_FN(TqStreamGEV_Open, METH_VARARGS,
            "Opens the stream, unicast (a local port, 0 for any) or multicast (a group and data port), from a "
            "device information or the device's IP address.\n\n:rtype: TqResult\n:return: The result.");
    // Tried by number of values: unicast then multicast from device information, then the same
    // from a string.
    using candidates = Candidates<G1I_Form, G1S_Form, GUI2_Form, GUS2_Form, GUI3_Form, GMI3_Form, GUS3_Form,
                                  GMS3_Form, GUI4_Form, GMI4_Form, GUS4_Form, GMS4_Form, GUI5_Form, GMI5_Form,
                                  GUS5_Form, GMS5_Form, GMI6_Form, GMS6_Form>;
    // Hand-written text that the compiler does not check against the candidates. It is grouped by
    // device type, not in the order in which the forms are tried.
    static constexpr const char *prototypes =
        "    TqStreamGEV::Open(TqDeviceInfo const *)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,uint16_t,uint16_t,TqString const &,uint32_t)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,uint16_t,uint16_t,TqString const &)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,uint16_t,uint16_t)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,uint16_t)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,TqString const &,uint16_t,uint16_t,TqString const &,uint32_t)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,TqString const &,uint16_t,uint16_t,TqString const &)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,TqString const &,uint16_t,uint16_t)\n"
        "    TqStreamGEV::Open(TqDeviceInfo const *,TqString const &,uint16_t)\n"
        "    TqStreamGEV::Open(TqString const &)\n"
        "    TqStreamGEV::Open(TqString const &,uint16_t,uint16_t,TqString const &,uint32_t)\n"
        "    TqStreamGEV::Open(TqString const &,uint16_t,uint16_t,TqString const &)\n"
        "    TqStreamGEV::Open(TqString const &,uint16_t,uint16_t)\n"
        "    TqStreamGEV::Open(TqString const &,uint16_t)\n"
        "    TqStreamGEV::Open(TqString const &,TqString const &,uint16_t,uint16_t,TqString const &,uint32_t)\n"
        "    TqStreamGEV::Open(TqString const &,TqString const &,uint16_t,uint16_t,TqString const &)\n"
        "    TqStreamGEV::Open(TqString const &,TqString const &,uint16_t,uint16_t)\n"
        "    TqStreamGEV::Open(TqString const &,TqString const &,uint16_t)\n";
};

KELO_OP(TqStreamGEV_GetType, METH_O, &TqStreamGEV::GetType, "The stream's kind.\n\n:rtype: int\n:return: TqStreamTypeGEV.");
KELO_OP(TqStreamGEV_GetDataReceiverType, METH_O, &TqStreamGEV::GetDataReceiverType,
        "How the stream receives.\n\n:rtype: int\n:return: A TqDataReceiverType.");
KELO_OP(TqStreamGEV_FlushPacketQueue, METH_O, &TqStreamGEV::FlushPacketQueue,
        "Drops the blocks being assembled; queued buffers stay queued.\n\n:rtype: TqResult\n:return: The result.");
KELO_OP(TqStreamGEV_GetWaitForFirstPacketOfBlockToStart, METH_O, &TqStreamGEV::GetWaitForFirstPacketOfBlockToStart,
        "Whether blocks whose leader was missed are dropped.\n\n:rtype: boolean\n:return: The setting.");
// Has to be called on a closed stream, between construction and TqStreamGEV_Open.
KELO_OP(TqStreamGEV_SetWaitForFirstPacketOfBlockToStart, METH_VARARGS, &TqStreamGEV::SetWaitForFirstPacketOfBlockToStart,
        "Drops blocks whose leader was missed (before Open).\n\n:type aWaitForFirstPacketOfBlockToStart: boolean\n"
        ":rtype: TqResult\n:return: The result.");
KELO_OP(TqStreamGEV_GetLocalPort, METH_O, &TqStreamGEV::GetLocalPort, "The local UDP port.\n\n:rtype: int\n:return: The port.");
// Reports the request, not the outcome: after an open with local port 0, meaning any, this gives
// 0, and TqStreamGEV_GetLocalPort is the one to ask for the port.
KELO_OP(TqStreamGEV_GetSpecificLocalPort, METH_O, &TqStreamGEV::GetSpecificLocalPort,
        "The local UDP port the open requested, 0 for none.\n\n:rtype: int\n:return: The port.");
KELO_OP(TqStreamGEV_GetLocalIPAddress, METH_O, &TqStreamGEV::GetLocalIPAddress,
        "The local IP address.\n\n:rtype: TqString\n:return: The address.");
KELO_OP(TqStreamGEV_GetMulticastIPAddress, METH_O, &TqStreamGEV::GetMulticastIPAddress,
        "The multicast group, empty for unicast.\n\n:rtype: TqString\n:return: The address.");
KELO_OP(TqStreamGEV_GetDeviceIPAddress, METH_O, &TqStreamGEV::GetDeviceIPAddress,
        "The transmitter's IP address.\n\n:rtype: TqString\n:return: The address.");
KELO_OP(TqStreamGEV_GetUserModeDataReceiverThreadPriority, METH_O, &TqStreamGEV::GetUserModeDataReceiverThreadPriority,
        "The receiver thread's priority.\n\n:rtype: int\n:return: The priority.");
KELO_OP(TqStreamGEV_SetUserModeDataReceiverThreadPriority, METH_VARARGS, &TqStreamGEV::SetUserModeDataReceiverThreadPriority,
        "Sets the receiver thread's priority.\n\n:type aPriority: int\n:rtype: TqResult\n:return: The result.");
// Written out because KELO_OP cannot set Form::Tuple. The size is an output, so the stream is
// still the only Python argument and METH_O fits.
struct TqStreamGEV_GetUserModeSocketRxBufferSize : Fn
{
    KELO_FN(TqStreamGEV_GetUserModeSocketRxBufferSize, METH_O,
            "The socket receive size granted.\n\n:rtype: tuple\n:return: The TqResult and the size (None on failure).");
    static constexpr auto op = &TqStreamGEV::GetUserModeSocketRxBufferSize;
    static constexpr Form form = Form::Tuple;
};
KELO_OP(TqStreamGEV_SetUserModeSocketRxBufferSize, METH_VARARGS, &TqStreamGEV::SetUserModeSocketRxBufferSize,
        "Sets the socket receive size (before Open).\n\n:type aSize: int\n:rtype: TqResult\n:return: The result.");
KELO_OP(TqStreamGEV_SetUserModeRxPacketBufferSize, METH_VARARGS, &TqStreamGEV::SetUserModeRxPacketBufferSize,
        "Sets the largest packet accepted (before Open), within 17000..65500.\n\n:type aSize: int\n:rtype: "
        "TqResult\n:return: The result.");

// The answer is written through a 'bool *' pointer object, which must be given (None is refused
// by the dispatcher's test, never passed on as a null reference).
TqResult Driver3(Ref<TqString> aIp, Ref<bool> aInstalled, const TqString &aLocal)
{
    // The returned TqResult says how the query went; the yes or no is written into the caller's
    // bool object. The get calls unwrap the references that the C++ function takes.
    return TqStreamGEV::IsDriverInstalled(aIp.get(), aInstalled.get(), aLocal);
}
// Leaves out the local address, so IsDriverInstalled applies its own choice for it.
TqResult Driver2(Ref<TqString> aIp, Ref<bool> aInstalled)
{
    return TqStreamGEV::IsDriverInstalled(aIp.get(), aInstalled.get());
}
KELO_FORM(Driver3_Form, TqStreamGEV_IsDriverInstalled, &Driver3);
KELO_FORM(Driver2_Form, TqStreamGEV_IsDriverInstalled, &Driver2);
// This is a static function: the first Python value is the device's address and not a stream.
// Three values select Driver3 and two select Driver2.
struct TqStreamGEV_IsDriverInstalled : Dispatch
{
    KELO_FN(TqStreamGEV_IsDriverInstalled, METH_VARARGS,
            "Tells whether the device at an address is reached through the Kelo driver.\n\n:rtype: TqResult\n"
            ":return: The result.");
    using candidates = Candidates<Driver3_Form, Driver2_Form>;
    static constexpr const char *prototypes = "    TqStreamGEV::IsDriverInstalled(TqString &,bool &,TqString const &)\n"
                                              "    TqStreamGEV::IsDriverInstalled(TqString &,bool &)\n";
};

// The forwarding functions and their form structs stay out of this list; TqStreamGEV_Open stands
// for all of them.
KELO_TABLE(kelo::kAreaStreams + 20, new_TqStreamGEV, delete_TqStreamGEV, TqStreamGEV_Open, TqStreamGEV_GetType,
           TqStreamGEV_GetDataReceiverType, TqStreamGEV_FlushPacketQueue, TqStreamGEV_GetWaitForFirstPacketOfBlockToStart,
           TqStreamGEV_SetWaitForFirstPacketOfBlockToStart, TqStreamGEV_GetLocalPort, TqStreamGEV_GetSpecificLocalPort,
           TqStreamGEV_GetLocalIPAddress, TqStreamGEV_GetMulticastIPAddress, TqStreamGEV_GetDeviceIPAddress,
           TqStreamGEV_GetUserModeDataReceiverThreadPriority, TqStreamGEV_SetUserModeDataReceiverThreadPriority,
           TqStreamGEV_GetUserModeSocketRxBufferSize, TqStreamGEV_SetUserModeSocketRxBufferSize,
           TqStreamGEV_SetUserModeRxPacketBufferSize, TqStreamGEV_IsDriverInstalled);

// ---- TqStreamU3V ----------------------------------------------------------------------------

struct new_TqStreamU3V : Ctor
{
    // As with the GEV stream, construction opens nothing; TqStreamU3V_Open must follow.
    KELO_FN(new_TqStreamU3V, METH_NOARGS, "Makes a closed USB3 Vision stream.");
    static constexpr auto op = &Construct<TqStreamU3V>;
};
struct delete_TqStreamU3V : Dtor<TqStreamU3V>
{
    KELO_FN(delete_TqStreamU3V, METH_O, "Deletes the stream.");
};
using U = TqStreamU3V;
// Forwarding functions for the same reason as the GEV ones. A device comes first, as information
// or as a GUID string, followed by zero to four numbers. U3I, for example, passes c and n and
// leaves the last two values to TqStreamU3V::Open.
TqResult U1I(Self<U> s, DI i) { return s->Open(i); }
TqResult U1S(Self<U> s, S i) { return s->Open(i); }
TqResult U2I(Self<U> s, DI i, uint16_t c) { return s->Open(i, c); }
TqResult U3I(Self<U> s, DI i, uint16_t c, uint32_t n) { return s->Open(i, c, n); }
TqResult U4I(Self<U> s, DI i, uint16_t c, uint32_t n, uint32_t t) { return s->Open(i, c, n, t); }
TqResult U5I(Self<U> s, DI i, uint16_t c, uint32_t n, uint32_t t, uint32_t u) { return s->Open(i, c, n, t, u); }
TqResult U2S(Self<U> s, S i, uint16_t c) { return s->Open(i, c); }
TqResult U3S(Self<U> s, S i, uint16_t c, uint32_t n) { return s->Open(i, c, n); }
TqResult U4S(Self<U> s, S i, uint16_t c, uint32_t n, uint32_t t) { return s->Open(i, c, n, t); }
TqResult U5S(Self<U> s, S i, uint16_t c, uint32_t n, uint32_t t, uint32_t u) { return s->Open(i, c, n, t, u); }
// Same scheme as GEV_FORM, but bound to the name TqStreamU3V_Open; the result is a candidate
// struct such as U2S_Form.
#define U3V_FORM(F) KELO_FORM(F##_Form, TqStreamU3V_Open, &F)
U3V_FORM(U1I); U3V_FORM(U1S); U3V_FORM(U2I); U3V_FORM(U3I); U3V_FORM(U4I); U3V_FORM(U5I);
U3V_FORM(U2S); U3V_FORM(U3S); U3V_FORM(U4S); U3V_FORM(U5S);
// The candidates rise from one value to five, with device information before the string at each
// count. The remaining values are numbers in both, so the first value alone separates the pair: a
// GUID string with two numbers does not fit U3I and is taken by U3S.
struct TqStreamU3V_Open : Dispatch
{
    KELO_FN(TqStreamU3V_Open, METH_VARARGS,
            "Opens the stream from a device information or the device's GUID.\n\n:rtype: TqResult\n:return: The "
            "result.");
    using candidates = Candidates<U1I_Form, U1S_Form, U2I_Form, U2S_Form, U3I_Form, U3S_Form, U4I_Form, U4S_Form,
                                  U5I_Form, U5S_Form>;
    static constexpr const char *prototypes =
        "    TqStreamU3V::Open(TqDeviceInfo const *)\n"
        "    TqStreamU3V::Open(TqDeviceInfo const *,uint16_t,uint32_t,uint32_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqDeviceInfo const *,uint16_t,uint32_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqDeviceInfo const *,uint16_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqDeviceInfo const *,uint16_t)\n"
        "    TqStreamU3V::Open(TqString const &)\n"
        "    TqStreamU3V::Open(TqString const &,uint16_t,uint32_t,uint32_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqString const &,uint16_t,uint32_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqString const &,uint16_t,uint32_t)\n"
        "    TqStreamU3V::Open(TqString const &,uint16_t)\n";
};
KELO_OP(TqStreamU3V_GetGUID, METH_O, &TqStreamU3V::GetGUID, "The device's GUID.\n\n:rtype: TqString\n:return: The GUID.");
KELO_OP(TqStreamU3V_GetType, METH_O, &TqStreamU3V::GetType, "The stream's kind.\n\n:rtype: int\n:return: TqStreamTypeU3V.");
KELO_TABLE(kelo::kAreaStreams + 30, new_TqStreamU3V, delete_TqStreamU3V, TqStreamU3V_Open, TqStreamU3V_GetGUID,
           TqStreamU3V_GetType);

// ---- TqStreamRTP ----------------------------------------------------------------------------

struct new_TqStreamRTP : Ctor
{
    // The stream is made closed and is started by either TqStreamRTP_Open or TqStreamRTP_OpenTCP.
    KELO_FN(new_TqStreamRTP, METH_NOARGS, "Makes a closed RTP stream.");
    static constexpr auto op = &Construct<TqStreamRTP>;
};
struct delete_TqStreamRTP : Dtor<TqStreamRTP>
{
    KELO_FN(delete_TqStreamRTP, METH_O, "Deletes the stream.");
};
using R = TqStreamRTP;
using SD = const TqSessionInfoSDP *;
// The two device forms mirror those of TqStream::Open. They are still forwarded, so a script gets
// TQ_NOT_SUPPORTED as a result instead of an argument error.
TqResult R1I(Self<R> s, DI i) { return s->Open(i); }
TqResult R1S(Self<R> s, S i) { return s->Open(i); }
// From a session description, followed by the local address l and the port p.
TqResult RS3(Self<R> s, SD d, S l, uint16_t p) { return s->Open(d, l, p); }
// Passes port 0 explicitly, so leaving the port out is the same as calling the three-value form
// with 0.
TqResult RS2(Self<R> s, SD d, S l) { return s->Open(d, l, 0); }
// Unicast: the local address comes first, then the port.
TqResult RU2(Self<R> s, S l, uint16_t p) { return s->Open(l, p); }
// Multicast: the group m comes first, then the data port, and the local address moves to the end.
// Swapping m and l would still compile, since both are strings.
TqResult RM3(Self<R> s, S m, uint16_t p, S l) { return s->Open(m, p, l); }
#define RTP_FORM(F) KELO_FORM(F##_Form, TqStreamRTP_Open, &F)
RTP_FORM(R1I); RTP_FORM(R1S); RTP_FORM(RS3); RTP_FORM(RS2); RTP_FORM(RU2); RTP_FORM(RM3);
// No two forms with the same count share their types. With two values, a description and a text
// reach RS2, while a text and a number reach RU2; with three, RS3 starts with a description and
// RM3 with a text. The order of the candidates therefore matters little here.
struct TqStreamRTP_Open : Dispatch
{
    KELO_FN(TqStreamRTP_Open, METH_VARARGS,
            "Opens the stream for UDP reception: from a session description, unicast on a local address and port, "
            "or multicast on a group and data port. The device forms answer TQ_NOT_SUPPORTED.\n\n:rtype: "
            "TqResult\n:return: The result.");
    using candidates = Candidates<R1I_Form, R1S_Form, RS2_Form, RU2_Form, RS3_Form, RM3_Form>;
    static constexpr const char *prototypes = "    TqStreamRTP::Open(TqDeviceInfo const *)\n"
                                              "    TqStreamRTP::Open(TqString const &)\n"
                                              "    TqStreamRTP::Open(TqSessionInfoSDP const *,TqString const &,uint16_t)\n"
                                              "    TqStreamRTP::Open(TqSessionInfoSDP const *,TqString const &)\n"
                                              "    TqStreamRTP::Open(TqString const &,uint16_t)\n"
                                              "    TqStreamRTP::Open(TqString const &,uint16_t,TqString const &)\n";
};
KELO_OP(TqStreamRTP_OpenTCP, METH_VARARGS, &TqStreamRTP::OpenTCP,
        "Opens the stream for TCP reception from an RTP server.\n\n:rtype: TqResult\n:return: The result.");
// The two forms differ only in the last value: Prepare4 fills it with 0, so a call with width,
// height and pixel type equals one that adds 0.
TqResult Prepare5(Self<R> s, uint32_t w, uint32_t h, TqPixelType p, uint16_t x) { return s->PrepareFor(w, h, p, x); }
TqResult Prepare4(Self<R> s, uint32_t w, uint32_t h, TqPixelType p) { return s->PrepareFor(w, h, p, 0); }
KELO_FORM(Prepare5_Form, TqStreamRTP_PrepareFor, &Prepare5);
KELO_FORM(Prepare4_Form, TqStreamRTP_PrepareFor, &Prepare4);
struct TqStreamRTP_PrepareFor : Dispatch
{
    KELO_FN(TqStreamRTP_PrepareFor, METH_VARARGS,
            "Expects uncompressed images of this geometry and pixel type.\n\n:rtype: TqResult\n:return: The result.");
    using candidates = Candidates<Prepare5_Form, Prepare4_Form>;
    static constexpr const char *prototypes = "    TqStreamRTP::PrepareFor(uint32_t,uint32_t,TqPixelType,uint16_t)\n"
                                              "    TqStreamRTP::PrepareFor(uint32_t,uint32_t,TqPixelType)\n";
};
KELO_OP(TqStreamRTP_PrepareForH264, METH_O, &TqStreamRTP::PrepareForH264, "Expects H.264 data.\n\n:rtype: TqResult\n:return: The result.");
// Undoes what TqStreamRTP_PrepareFor or TqStreamRTP_PrepareForH264 has set as the expected
// payload.
KELO_OP(TqStreamRTP_ResetPayloadType, METH_O, &TqStreamRTP::ResetPayloadType,
        "Sets the expected payload back to undefined.\n\n:rtype: TqResult\n:return: The result.");
KELO_OP(TqStreamRTP_SetThreadPriority, METH_VARARGS, &TqStreamRTP::SetThreadPriority,
        "Sets the receiver thread's priority.\n\n:rtype: TqResult\n:return: The result.");
KELO_OP(TqStreamRTP_GetThreadPriority, METH_O, &TqStreamRTP::GetThreadPriority, "The receiver thread's priority.\n\n:rtype: int");
KELO_OP(TqStreamRTP_GetLocalPort, METH_O, &TqStreamRTP::GetLocalPort, "The local port.\n\n:rtype: int");
KELO_OP(TqStreamRTP_GetTCPServerPort, METH_O, &TqStreamRTP::GetTCPServerPort, "The TCP server's port.\n\n:rtype: int");
KELO_OP(TqStreamRTP_GetLocalIPAddress, METH_O, &TqStreamRTP::GetLocalIPAddress, "The local address.\n\n:rtype: TqString");
KELO_OP(TqStreamRTP_GetMulticastIPAddress, METH_O, &TqStreamRTP::GetMulticastIPAddress, "The multicast group.\n\n:rtype: TqString");
KELO_OP(TqStreamRTP_GetTCPServerIPAddress, METH_O, &TqStreamRTP::GetTCPServerIPAddress, "The TCP server's address.\n\n:rtype: TqString");
KELO_OP(TqStreamRTP_GetType, METH_O, &TqStreamRTP::GetType, "The stream's kind.\n\n:rtype: int\n:return: TqStreamTypeRTP.");
// PrepareFor and Open appear once each here, through their Dispatch structs. A function added to
// the RTP section has to be entered in this list as well.
KELO_TABLE(kelo::kAreaStreams + 40, new_TqStreamRTP, delete_TqStreamRTP, TqStreamRTP_Open, TqStreamRTP_OpenTCP,
           TqStreamRTP_PrepareFor, TqStreamRTP_PrepareForH264, TqStreamRTP_ResetPayloadType,
           TqStreamRTP_SetThreadPriority, TqStreamRTP_GetThreadPriority, TqStreamRTP_GetLocalPort,
           TqStreamRTP_GetTCPServerPort, TqStreamRTP_GetLocalIPAddress, TqStreamRTP_GetMulticastIPAddress,
           TqStreamRTP_GetTCPServerIPAddress, TqStreamRTP_GetType);
} // namespace
