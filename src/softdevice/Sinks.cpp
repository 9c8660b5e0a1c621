// The software device's callback interfaces: ITqSoftDeviceGEVEventSink (connections, control
// channel, resets, creation of custom registers and features), ITqUserSetNotify (user-set
// state) and ITqRegisterEventSink (register accesses), with their directors.
#include "runtime/DirectorBinding.h"

#include "TqSoftDeviceGEV.h"

namespace {

// A source or sink collected by Python stops receiving from its director's destructor, with
// the interpreter lock held; a device call in flight on another thread may be waiting for that
// lock, so the wait gives it up.
void *ReleaseInterpreter()
{
    // The order of the tests matters: PyGILState_Check is asked only once the interpreter is known
    // to be up. PyEval_SaveThread must be called by the thread that holds the lock, so a device
    // thread without it, or a call after finalization, falls through to the null return.
    if (Py_IsInitialized() && PyGILState_Check())
        return PyEval_SaveThread();
    // Null means that nothing was released, so there is no thread state to restore.
    return nullptr;
}

// Counterpart of ReleaseInterpreter. It must run on the same thread, with the pointer that thread
// got back, because a thread state belongs to the thread that saved it.
void ReacquireInterpreter(void *aState)
{
    // This blocks until the lock is free again. PyEval_RestoreThread does not accept a null state,
    // so the call is for waits where ReleaseInterpreter really gave the lock up.
    PyEval_RestoreThread(static_cast<PyThreadState *>(aState));
}

// Exists for its constructor alone: the namespace-scope object below runs it during static
// initialization, so no binding has to remember to install the hooks.
struct InstallReceivingWaitHooks
{
    InstallReceivingWaitHooks()
    {
        // The two functions are installed as a pair, since the pointer returned by the first is
        // the argument of the second. Replacing one without the other would break that hand-over.
        TqVirtualDeviceLib::SetReceivingWaitHooks(&ReleaseInterpreter, &ReacquireInterpreter);
    }
} gInstallReceivingWaitHooks;

}  // namespace

// ---- directors -------------------------------------------------------------------------------

class SwigDirector_ITqSoftDeviceGEVEventSink : public kelo::DirectorBase<ITqSoftDeviceGEVEventSink, 8>
{
public:
    // The connection is made in the constructor body, when the DirectorBase part is already built
    // and holds the Python object.
    explicit SwigDirector_ITqSoftDeviceGEVEventSink(PyObject *aSelf) : DirectorBase(aSelf) { swig_connect(); }
    // The disconnection has to stand in this destructor and not in a base one. Once this body is
    // left, the object no longer has the overrides below, and a device call arriving then would
    // not reach them.
    ~SwigDirector_ITqSoftDeviceGEVEventSink() override { swig_disconnect(); }

// Declares the local variable named call, which the rest of each method uses. SLOT is the method's
// index among the 8 given to DirectorBase, so it runs from 0 to 7 and no two methods may share
// one. OP is the name of the Python method.
#define SINK_CALL(SLOT, OP) kelo::DirectorCall call(this, SLOT, "ITqSoftDeviceGEVEventSink", OP)
    // Arguments are added in the order of the C++ signature, which is the order the Python method
    // receives them in. The address text goes by pointer together with the call's scope, while the
    // port and the access type become new Python integers.
    void OnApplicationConnect(ITqSoftDeviceGEV *aDevice, const TqString &aIPAddress, uint16_t aPort,
                              TqAccessType aAccessType) override
    {
        SINK_CALL(0, "OnApplicationConnect");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Arg(kelo::bind::BorrowedStringOf(&aIPAddress, call.Scope()));
        call.Arg(PyLong_FromUnsignedLong(aPort));
        // Python gets the access type as a plain integer. The cast fixes the width at 32 bits
        // before the conversion to long.
        call.Arg(PyLong_FromLong(static_cast<int32_t>(aAccessType)));
        // The event has no result, so whatever the Python method returns is not used.
        call.Invoke();
    }
    // Four strings of the same type follow each other here, so the compiler would not notice two
    // of them swapped. Keep the order MAC address, IP address, mask, gateway.
    void OnControlChannelStart(ITqSoftDeviceGEV *aDevice, const TqString &aMACAddress, const TqString &aIPAddress,
                               const TqString &aMask, const TqString &aGateway, uint16_t aPort) override
    {
        SINK_CALL(1, "OnControlChannelStart");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Arg(kelo::bind::BorrowedStringOf(&aMACAddress, call.Scope()));
        call.Arg(kelo::bind::BorrowedStringOf(&aIPAddress, call.Scope()));
        call.Arg(kelo::bind::BorrowedStringOf(&aMask, call.Scope()));
        call.Arg(kelo::bind::BorrowedStringOf(&aGateway, call.Scope()));
        call.Arg(PyLong_FromUnsignedLong(aPort));
        call.Invoke();
    }
// Body shared by the events whose only argument is the device. #OP turns the method name into the
// string for the Python lookup, so the two cannot drift apart: SINK_DEVICE_OP(4,
// OnDeviceResetFull) overrides OnDeviceResetFull, uses slot 4 and calls "OnDeviceResetFull".
#define SINK_DEVICE_OP(SLOT, OP)                                                                                     \
    void OP(ITqSoftDeviceGEV *aDevice) override                                                                      \
    {                                                                                                                \
        SINK_CALL(SLOT, #OP);                                                                                        \
        call.Arg(kelo::DirectorArg(aDevice));                                                                        \
        call.Invoke();                                                                                               \
    }
    // Slots 2 to 5 fill the gap between the two methods above (0 and 1) and the two factory
    // methods below (6 and 7). A new event needs a free slot and a larger count in the
    // DirectorBase argument.
    SINK_DEVICE_OP(2, OnApplicationDisconnect)
    SINK_DEVICE_OP(3, OnControlChannelStop)
    SINK_DEVICE_OP(4, OnDeviceResetFull)
    SINK_DEVICE_OP(5, OnDeviceResetNetwork)
#undef SINK_DEVICE_OP
    void OnCreateCustomRegisters(ITqSoftDeviceGEV *aDevice, ITqRegisterFactory *aFactory) override
    {
        SINK_CALL(6, "OnCreateCustomRegisters");
        call.Arg(kelo::DirectorArg(aDevice));
        // The factory is wrapped through the call object, unlike the device, because it is meant
        // for use during this callback. Registers and stores are passed the same way further down.
        call.Arg(kelo::DirectorScopedArg(call, aFactory));
        call.Invoke();
    }
    void OnCreateCustomGenApiFeatures(ITqSoftDeviceGEV *aDevice, ITqGenApiFactory *aFactory) override
    {
        SINK_CALL(7, "OnCreateCustomGenApiFeatures");
        call.Arg(kelo::DirectorArg(aDevice));
        call.Arg(kelo::DirectorScopedArg(call, aFactory));
        call.Invoke();
    }
#undef SINK_CALL
};

// With a single method there is one slot, number 0. Unlike the event sink above, this director has
// to give the device an answer.
class SwigDirector_ITqUserSetNotify : public kelo::DirectorBase<ITqUserSetNotify, 1>
{
public:
    explicit SwigDirector_ITqUserSetNotify(PyObject *aSelf) : DirectorBase(aSelf) { swig_connect(); }
    ~SwigDirector_ITqUserSetNotify() override { swig_disconnect(); }

    TqResult UserSetStateNotify(TqUserSetState aUserSetState, uint32_t aUserSetIndex) override
    {
        kelo::DirectorCall call(this, 0, "ITqUserSetNotify", "UserSetStateNotify");
        call.Arg(PyLong_FromLong(static_cast<int32_t>(aUserSetState)));
        // The index is unsigned, so the unsigned conversion keeps values above 2147483647 from
        // turning negative where long has 32 bits.
        call.Arg(PyLong_FromUnsignedLong(aUserSetIndex));
        // What the Python method returned is converted to the TqResult that goes back to the
        // device. The method name goes along with it.
        return kelo::AnswerResult(call.Invoke(), "UserSetStateNotify");
    }
};

// Connects five register callbacks to Python. PreRead, PreWrite and Persist pass the Python
// method's answer back to the device and so can influence what happens next; PostRead and
// PostWrite only report, and their return value is dropped.
class SwigDirector_ITqRegisterEventSink : public kelo::DirectorBase<ITqRegisterEventSink, 5>
{
public:
    explicit SwigDirector_ITqRegisterEventSink(PyObject *aSelf) : DirectorBase(aSelf) { swig_connect(); }
    ~SwigDirector_ITqRegisterEventSink() override { swig_disconnect(); }

// Same pattern as SINK_CALL, with slots 0 to 4 in the order the methods are declared here.
#define REG_CALL(SLOT, OP) kelo::DirectorCall call(this, SLOT, "ITqRegisterEventSink", OP)
    TqResult PreRead(ITqRegister *aRegister) override
    {
        REG_CALL(0, "PreRead");
        call.Arg(kelo::DirectorScopedArg(call, aRegister));
        return kelo::AnswerResult(call.Invoke(), "PreRead");
    }
    void PostRead(ITqRegister *aRegister) override
    {
        REG_CALL(1, "PostRead");
        call.Arg(kelo::DirectorScopedArg(call, aRegister));
        call.Invoke();
    }
    TqResult PreWrite(ITqRegister *aRegister) override
    {
        REG_CALL(2, "PreWrite");
        call.Arg(kelo::DirectorScopedArg(call, aRegister));
        return kelo::AnswerResult(call.Invoke(), "PreWrite");
    }
    void PostWrite(ITqRegister *aRegister) override
    {
        REG_CALL(3, "PostWrite");
        call.Arg(kelo::DirectorScopedArg(call, aRegister));
        call.Invoke();
    }
    // Both the register and the store are wrapped for this call, in signature order. The converted
    // answer tells the device whether the sink dealt with the register itself.
    TqResult Persist(ITqRegister *aRegister, ITqRegisterStore *aStore) override
    {
        REG_CALL(4, "Persist");
        call.Arg(kelo::DirectorScopedArg(call, aRegister));
        call.Arg(kelo::DirectorScopedArg(call, aStore));
        return kelo::AnswerResult(call.Invoke(), "Persist");
    }
#undef REG_CALL
};

namespace
{
using namespace kelo::bind;

// ---- ITqSoftDeviceGEVEventSink -------------------------------------------------------------

using EventSinkFns = DirectorFns<ITqSoftDeviceGEVEventSink, SwigDirector_ITqSoftDeviceGEVEventSink, NoneGives::PlainSink>;
// Supplies the new_, delete_ and disown_ functions that the table at the end lists for this
// interface, which are defined nowhere else here. The same macro does this for the other two
// interfaces.
KELO_DIRECTOR_FNS(ITqSoftDeviceGEVEventSink, EventSinkFns, nullptr, nullptr, nullptr);

// Called from Python on a sink. Upcall tells a Python override calling its base method from an
// ordinary call on the object.
void SinkConnect(DirSelf<ITqSoftDeviceGEVEventSink> aSink, ITqSoftDeviceGEV *aDevice, const TqString &aIP,
                 uint16_t aPort, TqAccessType aAccess)
{
    kelo::DirectorMethod([&] {
        // An upcall must not go through the virtual method: that would lead to the director, from
        // there to the Python override, and so round without end. For this event an upcall simply
        // does nothing.
        if (!aSink.Upcall()) aSink->OnApplicationConnect(aDevice, aIP, aPort, aAccess);
    });
}
void SinkChannelStart(DirSelf<ITqSoftDeviceGEVEventSink> aSink, ITqSoftDeviceGEV *aDevice, const TqString &aMAC,
                      const TqString &aIP, const TqString &aMask, const TqString &aGateway, uint16_t aPort)
{
    kelo::DirectorMethod([&] {
        if (!aSink.Upcall()) aSink->OnControlChannelStart(aDevice, aMAC, aIP, aMask, aGateway, aPort);
    });
}
// Makes two things for one event: the function with the upcall test and the descriptor that names
// it. For OnDeviceResetFull these are SinkOnDeviceResetFull and
// ITqSoftDeviceGEVEventSink_OnDeviceResetFull, and the second name must match the entry in the
// table.
#define SINK_DEVICE_FN(OP, DOC)                                                                                      \
    void Sink##OP(DirSelf<ITqSoftDeviceGEVEventSink> aSink, ITqSoftDeviceGEV *aDevice)                               \
    {                                                                                                                \
        kelo::DirectorMethod([&] {                                                                                   \
            if (!aSink.Upcall()) aSink->OP(aDevice);                                                                 \
        });                                                                                                          \
    }                                                                                                                \
    struct ITqSoftDeviceGEVEventSink_##OP : Fn                                                                       \
    {                                                                                                                \
        KELO_FN(ITqSoftDeviceGEVEventSink_##OP, METH_VARARGS, DOC);                                                  \
        static constexpr auto op = &Sink##OP;                                                                        \
        static constexpr bool keep_gil = true;                                                                       \
    };
// The same four device-only events as in the director. An event added there needs a line here and
// a table entry before Python can call it.
SINK_DEVICE_FN(OnApplicationDisconnect,
               "A controller has released the control channel, also after a heartbeat failure.")
SINK_DEVICE_FN(OnControlChannelStop, "The control channel has stopped.")
SINK_DEVICE_FN(OnDeviceResetFull, "The device has performed a full reset, the equivalent of a power cycle.")
SINK_DEVICE_FN(OnDeviceResetNetwork, "The device has reset its network stack, usually after FORCEIP_CMD.")
#undef SINK_DEVICE_FN
void SinkCreateRegisters(DirSelf<ITqSoftDeviceGEVEventSink> aSink, ITqSoftDeviceGEV *aDevice,
                         ITqRegisterFactory *aFactory)
{
    kelo::DirectorMethod([&] {
        // The factory is passed on as it came. As with the other events, an upcall creates
        // nothing.
        if (!aSink.Upcall()) aSink->OnCreateCustomRegisters(aDevice, aFactory);
    });
}
void SinkCreateFeatures(DirSelf<ITqSoftDeviceGEVEventSink> aSink, ITqSoftDeviceGEV *aDevice,
                        ITqGenApiFactory *aFactory)
{
    kelo::DirectorMethod([&] {
        if (!aSink.Upcall()) aSink->OnCreateCustomGenApiFeatures(aDevice, aFactory);
    });
}
struct ITqSoftDeviceGEVEventSink_OnApplicationConnect : Fn
{
    KELO_FN(ITqSoftDeviceGEVEventSink_OnApplicationConnect, METH_VARARGS,
            "A controller has taken ownership of the control channel: its IP address in text form, its UDP port "
            "and the access type it secured.");
    // The descriptor points at the free function and not at the member, because the member alone
    // could not tell an upcall from an ordinary call.
    static constexpr auto op = &SinkConnect;
    // The interpreter lock is kept during the call, since the sink's method may be Python code.
    // The other event descriptors here do the same.
    static constexpr bool keep_gil = true;
};
struct ITqSoftDeviceGEVEventSink_OnControlChannelStart : Fn
{
    KELO_FN(ITqSoftDeviceGEVEventSink_OnControlChannelStart, METH_VARARGS,
            "The control channel has started: the local interface's MAC address, the IP address it is bound to, "
            "its subnet mask, the default gateway and the UDP port it listens on (3956).");
    static constexpr auto op = &SinkChannelStart;
    static constexpr bool keep_gil = true;
};
struct ITqSoftDeviceGEVEventSink_OnCreateCustomRegisters : Fn
{
    KELO_FN(ITqSoftDeviceGEVEventSink_OnCreateCustomRegisters, METH_VARARGS,
            "The moment to create custom registers with the factory, inside Start, before the features.");
    static constexpr auto op = &SinkCreateRegisters;
    static constexpr bool keep_gil = true;
};
struct ITqSoftDeviceGEVEventSink_OnCreateCustomGenApiFeatures : Fn
{
    KELO_FN(ITqSoftDeviceGEVEventSink_OnCreateCustomGenApiFeatures, METH_VARARGS,
            "The moment to create custom GenICam features with the factory, inside Start, after the registers.");
    static constexpr auto op = &SinkCreateFeatures;
    static constexpr bool keep_gil = true;
};

// ---- ITqUserSetNotify --------------------------------------------------------------------------

using NotifyFns = DirectorFns<ITqUserSetNotify, SwigDirector_ITqUserSetNotify, NoneGives::Error>;
// Uses NoneGives::Error where the two sinks use PlainSink. This fits an interface whose one method
// is treated as pure virtual below, so that it has no default behaviour to offer.
KELO_DIRECTOR_FNS(ITqUserSetNotify, NotifyFns, nullptr, nullptr, nullptr);

TqResult Notify(DirSelf<ITqUserSetNotify> aNotify, TqUserSetState aState, uint32_t aIndex)
{
    return kelo::DirectorMethod<TqResult>([&] {
        // There is no base implementation to fall back on, so an override that calls its base
        // method gets an exception. raise throws, which means the line below is reached only by
        // ordinary calls.
        if (aNotify.Upcall()) Swig::DirectorPureVirtualException::raise("ITqUserSetNotify::UserSetStateNotify");
        return aNotify->UserSetStateNotify(aState, aIndex);
    });
}
struct ITqUserSetNotify_UserSetStateNotify : Fn
{
    KELO_FN(ITqUserSetNotify_UserSetStateNotify, METH_VARARGS,
            "A user set (0 the default set, the others from 1) has reached the given state.\n\n:rtype: TqResult");
    static constexpr auto op = &Notify;
    static constexpr bool keep_gil = true;
};

// ---- ITqRegisterEventSink ------------------------------------------------------------------

using RegSinkFns = DirectorFns<ITqRegisterEventSink, SwigDirector_ITqRegisterEventSink, NoneGives::PlainSink>;
KELO_DIRECTOR_FNS(ITqRegisterEventSink, RegSinkFns, nullptr, nullptr, nullptr);

// Unlike the void events, this one has to return something on an upcall too, so the base class's
// own answer is used.
TqResult RegPreRead(DirSelf<ITqRegisterEventSink> aSink, ITqRegister *aRegister)
{
    return kelo::DirectorMethod<TqResult>([&] {
        // The qualified name calls the base version directly, without virtual dispatch, which is
        // what stops an upcall from coming back to the Python override. An ordinary call goes
        // through the virtual method.
        return aSink.Upcall() ? aSink->ITqRegisterEventSink::PreRead(aRegister) : aSink->PreRead(aRegister);
    });
}
void RegPostRead(DirSelf<ITqRegisterEventSink> aSink, ITqRegister *aRegister)
{
    kelo::DirectorMethod([&] {
        if (!aSink.Upcall()) aSink->PostRead(aRegister);
    });
}
TqResult RegPreWrite(DirSelf<ITqRegisterEventSink> aSink, ITqRegister *aRegister)
{
    return kelo::DirectorMethod<TqResult>([&] {
        return aSink.Upcall() ? aSink->ITqRegisterEventSink::PreWrite(aRegister) : aSink->PreWrite(aRegister);
    });
}
void RegPostWrite(DirSelf<ITqRegisterEventSink> aSink, ITqRegister *aRegister)
{
    kelo::DirectorMethod([&] {
        // No result is needed, so an upcall can be dropped here, while RegPreWrite has to ask the
        // base class.
        if (!aSink.Upcall()) aSink->PostWrite(aRegister);
    });
}
TqResult RegPersist(DirSelf<ITqRegisterEventSink> aSink, ITqRegister *aRegister, ITqRegisterStore *aStore)
{
    return kelo::DirectorMethod<TqResult>([&] {
        // Both branches pass the same register and store; they differ only in whether the call is
        // dispatched virtually.
        return aSink.Upcall() ? aSink->ITqRegisterEventSink::Persist(aRegister, aStore)
                              : aSink->Persist(aRegister, aStore);
    });
}
// Takes the function as a separate argument because its name is not built from OP alone: PreRead
// is served by RegPreRead. OP gives the descriptor its name, ITqRegisterEventSink_PreRead in that
// case.
#define REG_FN(OP, FN, DOC)                                                                                          \
    struct ITqRegisterEventSink_##OP : Fn                                                                            \
    {                                                                                                                \
        KELO_FN(ITqRegisterEventSink_##OP, METH_VARARGS, DOC);                                                       \
        static constexpr auto op = &FN;                                                                              \
        static constexpr bool keep_gil = true;                                                                       \
    };
// These texts state the contract that the Python overrides must follow, above all which answers
// have an effect: a failure from PreRead or PreWrite stops the access, while the Post methods
// cannot.
REG_FN(PreRead, RegPreRead,
       "Before a read of the register: the place to refresh its content. A failure answer makes the read fail "
       "back to where it started (a register read or a GVCP READREG_CMD / READMEM_CMD).\n\n:rtype: TqResult")
REG_FN(PostRead, RegPostRead, "After a read of the register.")
REG_FN(PreWrite, RegPreWrite,
       "Before a write: the new value can be read through the register and validated. A failure answer makes the "
       "write fail and the register return to its former value; react to the value in PostWrite.\n\n"
       ":rtype: TqResult")
REG_FN(PostWrite, RegPostWrite, "After a write: the place to react to a changed value.")
REG_FN(Persist, RegPersist,
       "When a user set is saved or loaded: TQ_OK when the sink handled the register (through the store, once per "
       "selector combination), TQ_NOT_IMPLEMENTED when the register needs no such handling.\n\n:rtype: TqResult")
#undef REG_FN
} // namespace

// A descriptor is exposed by being named here, so a new method needs both its struct and an entry.
// The offset 30 keeps this table apart from the device's own tables, which use 0 and 10 in the
// same area.
KELO_TABLE(kelo::kAreaSoftDevice + 30, new_ITqSoftDeviceGEVEventSink, delete_ITqSoftDeviceGEVEventSink,
           ITqSoftDeviceGEVEventSink_OnApplicationConnect, ITqSoftDeviceGEVEventSink_OnControlChannelStart,
           ITqSoftDeviceGEVEventSink_OnApplicationDisconnect, ITqSoftDeviceGEVEventSink_OnControlChannelStop,
           ITqSoftDeviceGEVEventSink_OnDeviceResetFull, ITqSoftDeviceGEVEventSink_OnDeviceResetNetwork,
           ITqSoftDeviceGEVEventSink_OnCreateCustomRegisters, ITqSoftDeviceGEVEventSink_OnCreateCustomGenApiFeatures,
           disown_ITqSoftDeviceGEVEventSink, new_ITqUserSetNotify, delete_ITqUserSetNotify,
           ITqUserSetNotify_UserSetStateNotify, disown_ITqUserSetNotify, new_ITqRegisterEventSink,
           delete_ITqRegisterEventSink, ITqRegisterEventSink_PreRead, ITqRegisterEventSink_PostRead,
           ITqRegisterEventSink_PreWrite, ITqRegisterEventSink_PostWrite, ITqRegisterEventSink_Persist,
           disown_ITqRegisterEventSink);
