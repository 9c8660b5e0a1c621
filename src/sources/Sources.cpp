// Streaming channel sources: the directors through which a Python subclass of
// ITqStreamingChannelSource or TqStreamingChannelSourceDefault serves a stream of the software
// device, and the flat functions of both classes.
#include "runtime/DirectorBinding.h"

#include "TqBuffer.h"
#include "TqStreamingChannelSourceDefault.h"
#include "ITqRegister.h"
#include "ITqGenApiFactory.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace
{
// The answer of a chunk name: a str (wide form) or a char * pointer object. A TqString wrapper,
// bytes and None are refused.
TqString AnswerChunkName(PyObject *aAnswer)
{
    // The text goes unchanged into each TypeError raised below, so a failed conversion of a str
    // and a wrong kind of object read the same to the Python author.
    const char *text = "in output value of type str";
    // A str is tested for first because it is no wrapped pointer: SWIG_ConvertPtr below would
    // reject it. The null test has to come before PyUnicode_Check, which reads the object's type.
    if (aAnswer && PyUnicode_Check(aAnswer)) {
        wchar_t *wide = PyUnicode_AsWideCharString(aAnswer, nullptr);
        if (!wide) {
            // The error left by the failed wide conversion is dropped so that the TypeError with
            // the director's own text takes its place. raise throws, so the null pointer never
            // reaches the TqString constructor.
            PyErr_Clear();
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, text);
        }
        // The string is built before the wide buffer is freed. The buffer belongs to this
        // function, since PyUnicode_AsWideCharString allocates it, and it must go back through
        // PyMem_Free rather than free or delete.
        TqString s(wide);
        PyMem_Free(wide);
        return s;
    }
    // SWIG converts None to a null pointer and reports success, so None is excluded by name and a
    // null result is refused as well. Without these tests a null char pointer could reach the
    // TqString constructor.
    void *p = nullptr;
    if (aAnswer && aAnswer != Py_None &&
        SWIG_IsOK(SWIG_ConvertPtr(aAnswer, &p, kelo::Type(kelo::ty::p_char), 0)) && p)
        return TqString(static_cast<const char *>(p));
    // raise throws, which is why the function needs no return after it. Code added below this line
    // would not run.
    Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, text);
}

// These three helpers turn a C++ argument into a new Python object for call.Arg. SD_SETTER also
// takes them by name as its MAKE parameter, so they must keep the shape of one value in and one
// PyObject pointer out.
PyObject *U32(uint32_t aValue)
{
    // The unsigned form keeps the upper half of the range positive: 4294967295 arrives in Python
    // as 4294967295 and not as -1.
    return PyLong_FromUnsignedLong(aValue);
}
// Used for signed indexes and for enum values, which convert to int32_t implicitly at the call.
PyObject *I32(int32_t aValue)
{
    return PyLong_FromLong(aValue);
}
// Gives the real True or False objects instead of the ints 1 and 0, so that a Python override may
// test its argument with "is True".
PyObject *Bool(bool aValue)
{
    return PyBool_FromLong(aValue ? 1 : 0);
}
} // namespace

// Both directors: every one of the 38 operations calls the Python method of the same name.
// kName is the class name of the texts.
template <class Base>
class SourceDirector : public kelo::DirectorBase<Base, 38>
{
    using DB = kelo::DirectorBase<Base, 38>;

public:
    // The arguments after aSelf are forwarded to the base class and so reach the constructor of
    // Base; the interface director passes none, the default source's director four. aName is kept
    // as a bare pointer and must outlive the object, which the string literals of both derived
    // classes do. The three tuple texts are composed here so that the failure branches have a
    // finished C string to raise with.
    template <class... A>
    SourceDirector(const char *aName, PyObject *aSelf, A &&...aArgs)
        : DB(aSelf, std::forward<A>(aArgs)...), mName(aName),
          mPixelTupleText(std::string("Python method ") + aName + ".GetSupportedPixelTypefailed to return a tuple."),
          mChunkTupleText(std::string("Python method ") + aName + ".GetSupportedChunkfailed to return a tuple."),
          mRetrieveTupleText(std::string("Python method ") + aName + ".RetrieveBufferfailed to return a tuple.")
    {
        // Connecting comes last, when the base and the texts are already built. The "this->" is
        // required because the base depends on the template parameter and its members are not
        // found by plain name.
        this->swig_connect();
    }
    // The disconnect mirrors the connect of the constructor and runs before the members and the
    // base class are destroyed. The override shows that Base has a virtual destructor, so deleting
    // through a base pointer gets here too.
    ~SourceDirector() override { this->swig_disconnect(); }

// Declares a local named call, so a method can use the macro once and the object lives until the
// method returns. SLOT is the operation's own number, from 0 for GetWidth to 37 for
// SetTestPayloadFormatMode, which makes up the 38 given to DirectorBase. A new operation needs an
// unused number and a larger count there. No method releases the object that Invoke gives, so
// references to it should not be kept beyond the method.
#define SD_CALL(SLOT, OP) kelo::DirectorCall call(this, SLOT, mName, OP)

    // The simple getters follow one pattern: no arguments, and the answer goes straight from
    // Invoke into the converter for its type. The operation name is the Python method looked up,
    // so it has to match the C++ name exactly.
    uint32_t GetWidth() const override { SD_CALL(0, "GetWidth"); return kelo::AnswerUInt32(call.Invoke()); }
    uint32_t GetHeight() const override { SD_CALL(1, "GetHeight"); return kelo::AnswerUInt32(call.Invoke()); }
    uint32_t GetOffsetX() const override { SD_CALL(2, "GetOffsetX"); return kelo::AnswerUInt32(call.Invoke()); }
    uint32_t GetOffsetY() const override { SD_CALL(3, "GetOffsetY"); return kelo::AnswerUInt32(call.Invoke()); }
    TqPixelType GetPixelType() const override
    {
        SD_CALL(4, "GetPixelType");
        // The answer is read as a plain integer and then cast. The cast does not check that the
        // number is one of the enumerators, so an unknown value passes on to the device as it is.
        return static_cast<TqPixelType>(kelo::AnswerInt32(call.Invoke(), "in output value of type 'TqPixelType'"));
    }
    void GetWidthInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const override
    {
        SD_CALL(5, "GetWidthInfo");
        // Triple fills the three references in the order minimum, maximum, increment, so a Python
        // override has to answer in that order. The text is used when an item is missing.
        Triple(call.Invoke(), "GetWidthInfo failed to return a 3-tuple", aMin, aMax, aInc);
    }
    void GetHeightInfo(uint32_t &aMin, uint32_t &aMax, uint32_t &aInc) const override
    {
        SD_CALL(6, "GetHeightInfo");
        Triple(call.Invoke(), "GetHeightInfo failed to return a 3-tuple", aMin, aMax, aInc);
    }
    uint32_t GetChunksSize() const override { SD_CALL(7, "GetChunksSize"); return kelo::AnswerUInt32(call.Invoke()); }
    uint32_t GetPayloadSize() const override { SD_CALL(8, "GetPayloadSize"); return kelo::AnswerUInt32(call.Invoke()); }
    TqScanType GetScanType() const override
    {
        SD_CALL(9, "GetScanType");
        // As in GetPixelType, the cast takes over whatever integer converted, without comparing it
        // with the known scan types.
        return static_cast<TqScanType>(kelo::AnswerInt32(call.Invoke(), "in output value of type 'TqScanType'"));
    }
    bool GetChunkModeActive() const override { SD_CALL(10, "GetChunkModeActive"); return kelo::AnswerBool(call.Invoke()); }
    bool GetChunkEnable(uint32_t aChunkID) const override
    {
        SD_CALL(11, "GetChunkEnable");
        // Arguments are appended in the order of the Python signature, after self. They have to be
        // added before Invoke, which makes the call with what has been collected.
        call.Arg(U32(aChunkID));
        return kelo::AnswerBool(call.Invoke());
    }
    TqResult GetSupportedPixelType(int aIndex, TqPixelType &aPixelType) const override
    {
        SD_CALL(12, "GetSupportedPixelType");
        call.Arg(I32(aIndex));
        PyObject *ans = call.Invoke();
        // The order of the tests matters: PyTuple_GET_SIZE does no type check of its own, so the
        // null and tuple tests have to come first. An empty tuple is refused here because item 0
        // is read next.
        if (!ans || !PyTuple_Check(ans) || PyTuple_GET_SIZE(ans) < 1)
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, mPixelTupleText.c_str());
        // The result is converted before the second length test. For a one-item tuple with an
        // unusable first item, the caller therefore sees the error about the result and not the
        // one about the tuple.
        TqResult result = kelo::AnswerResult(PyTuple_GET_ITEM(ans, 0), "GetSupportedPixelType");
        if (PyTuple_GET_SIZE(ans) < 2)
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, mPixelTupleText.c_str());
        // Reached for an error result too, so an override that ends the enumeration still has to
        // answer two items, for instance an error code and 0. aPixelType is written only after its
        // item has converted; a failure leaves the caller's value alone. Items after the second
        // are ignored.
        aPixelType = static_cast<TqPixelType>(
            kelo::AnswerInt32(PyTuple_GET_ITEM(ans, 1), "in output value of type 'TqPixel'"));
        return result;
    }
    TqResult GetSupportedChunk(int aIndex, uint32_t &aID, TqString &aName) const override
    {
        SD_CALL(13, "GetSupportedChunk");
        call.Arg(I32(aIndex));
        PyObject *ans = call.Invoke();
        // The same guarded steps as in GetSupportedPixelType, with the text for chunks: the null
        // test, the type, and then the size that the unchecked item access below relies on.
        if (!ans || !PyTuple_Check(ans) || PyTuple_GET_SIZE(ans) < 1)
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, mChunkTupleText.c_str());
        TqResult result = kelo::AnswerResult(PyTuple_GET_ITEM(ans, 0), "GetSupportedChunk");
        if (PyTuple_GET_SIZE(ans) < 2)
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, mChunkTupleText.c_str());
        // The id is stored before the name is looked at. With the answer (result, 5) aID becomes 5
        // and the missing third item raises afterwards, so a caller must not read aID after an
        // exception.
        aID = kelo::AnswerUInt32(PyTuple_GET_ITEM(ans, 1));
        // The checked PyTuple_GetItem is used here instead of the macro because the length is only
        // known to be at least 2. It gives a borrowed reference, which must not be released.
        PyObject *name = PyTuple_GetItem(ans, 2); // a short tuple leaves its IndexError pending
        if (!name)
            Swig::DirectorException::raise("GetSupportedChunk failed to return a 3-tuple");
        // The name may be a str or a char pointer object; AnswerChunkName raises for anything
        // else. An override that answers an error code still needs a convertible name, since None
        // is refused.
        aName = AnswerChunkName(name);
        return result;
    }
// Generates one setter override from its slot, name, parameter type and conversion helper. OP is
// used both as the C++ method name and, through #OP, as the Python method name and the name in the
// result's error text, so the three cannot drift apart. SD_SETTER fits operations with one
// argument and a TqResult answer; SetChunkEnable has two arguments and is written out below.
#define SD_SETTER(SLOT, OP, TYPE, MAKE)                                                                              \
    TqResult OP(TYPE aValue) override                                                                                \
    {                                                                                                                \
        SD_CALL(SLOT, #OP);                                                                                          \
        call.Arg(MAKE(aValue));                                                                                      \
        return kelo::AnswerResult(call.Invoke(), #OP);                                                               \
    }
    SD_SETTER(14, SetWidth, uint32_t, U32)
    SD_SETTER(15, SetHeight, uint32_t, U32)
    SD_SETTER(16, SetOffsetX, uint32_t, U32)
    SD_SETTER(17, SetOffsetY, uint32_t, U32)
    SD_SETTER(18, SetPixelType, TqPixelType, I32)
    SD_SETTER(19, SetChunkModeActive, bool, Bool)
#undef SD_SETTER
    TqResult SetChunkEnable(uint32_t aChunkID, bool aEnabled) override
    {
        // The Python method receives the chunk id first and the state second, as in the C++
        // signature. Both are appended before Invoke.
        SD_CALL(20, "SetChunkEnable");
        call.Arg(U32(aChunkID));
        call.Arg(Bool(aEnabled));
        return kelo::AnswerResult(call.Invoke(), "SetChunkEnable");
    }
    void OnOpen(const TqString &aDestIP, uint16_t aDestPort) override
    {
        SD_CALL(21, "OnOpen");
        // The string is handed over by address and bound to the scope of this call. An override
        // that wants to keep the destination address should take its own copy of the text before
        // it returns.
        call.Arg(kelo::bind::BorrowedStringOf(&aDestIP, call.Scope()));
        // The 16-bit port widens to unsigned long, so the whole range from 0 to 65535 arrives as a
        // non-negative int.
        call.Arg(PyLong_FromUnsignedLong(aDestPort));
        // For operations without a result the answer of the Python method is ignored, whatever it
        // is. Invoke is still needed, since it makes the call.
        call.Invoke();
    }
    // The three notifications without arguments differ only in slot and name. Like OnOpen, they
    // discard the answer.
    void OnClose() override { SD_CALL(22, "OnClose"); call.Invoke(); }
    void OnStreamingStart() override { SD_CALL(23, "OnStreamingStart"); call.Invoke(); }
    void OnStreamingStop() override { SD_CALL(24, "OnStreamingStop"); call.Invoke(); }
    TqBuffer *AllocBuffer() override
    {
        // An answered buffer passes from the Python wrapper to the device here. When the override
        // returns a wrapper that owns its TqBuffer, SWIG_POINTER_DISOWN clears that ownership and
        // own reports what it was; otherwise the buffer would be deleted along with the wrapper
        // while the device still uses it.
        SD_CALL(25, "AllocBuffer");
        PyObject *ans = call.Invoke();
        void *p = nullptr;
        int own = 0;
        // None converts successfully to a null pointer, so it is not an error here: it is how an
        // override says that there are no more buffers. An object of another type fails the
        // conversion and raises.
        if (!ans || !SWIG_IsOK(SWIG_Python_ConvertPtrAndOwn(ans, &p, kelo::Type(kelo::ty::p_TqBuffer),
                                                             SWIG_POINTER_DISOWN, &own)))
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, "in output value of type 'TqBuffer *'");
        // The wrapper no longer deletes the buffer; the record keeps what it was, for the flat
        // AllocBuffer functions to hand back.
        if (p && (own & SWIG_POINTER_OWN))
            this->swig_acquire_ownership_obj(p, own & SWIG_POINTER_OWN);
        // Null when the override answered None. In that case nothing was put into the ownership
        // record.
        return static_cast<TqBuffer *>(p);
    }
    void FreeBuffer(TqBuffer *aBuffer) override
    {
        SD_CALL(26, "FreeBuffer");
        // The device gives back a pointer it got from AllocBuffer. The argument is built by
        // DirectorArg from the pointer alone, and this method does not touch the ownership record;
        // that is the business of TakeBackBuffer.
        call.Arg(kelo::DirectorArg(aBuffer));
        call.Invoke();
    }
    TqResult QueueBuffer(TqBuffer *aBuffer) override
    {
        SD_CALL(27, "QueueBuffer");
        // The buffer is lent to the override for filling, and the answer says whether it was
        // accepted. The override may refuse with an error code, for example when its queue is
        // full.
        call.Arg(kelo::DirectorArg(aBuffer));
        return kelo::AnswerResult(call.Invoke(), "QueueBuffer");
    }
    // The answer steers the caller's loop, so it is converted to bool, whereas
    // PostRetrieveBufferProc next to it only notifies and drops its answer.
    bool PreQueueBufferProc() override { SD_CALL(28, "PreQueueBufferProc"); return kelo::AnswerBool(call.Invoke()); }
    void PostRetrieveBufferProc() override { SD_CALL(29, "PostRetrieveBufferProc"); call.Invoke(); }
    TqResult RetrieveBuffer(TqBuffer **aBuffer) override
    {
        SD_CALL(30, "RetrieveBuffer");
        // The Python method is given the slot as an argument, but its answer is what counts: the
        // buffer is taken from the returned tuple and stored into the slot below.
        call.Arg(kelo::DirectorScopedArg(call, aBuffer));   // the slot is the device's, for this call
        PyObject *ans = call.Invoke();
        // At least two items are required at once, unlike in GetSupportedPixelType, where the
        // result is converted before the second length test. A bare TqResult is no tuple and is
        // refused here, even when it reports an error.
        if (!ans || !PyTuple_Check(ans) || PyTuple_GET_SIZE(ans) < 2)
            Swig::DirectorTypeMismatchException::raise(PyExc_TypeError, mRetrieveTupleText.c_str());
        TqResult result = kelo::AnswerResult(PyTuple_GET_ITEM(ans, 0), "RetrieveBuffer");
        // Converted without the disown flag that AllocBuffer uses: a retrieved buffer only travels
        // through the queue, and its ownership does not change.
        auto *buffer = static_cast<TqBuffer *>(kelo::AnswerPointer(PyTuple_GET_ITEM(ans, 1), kelo::ty::p_TqBuffer,
                                                                   "in output value of type 'TqBuffer *'"));
        // The caller's slot is written after both items have converted, so an exception leaves it
        // as this method found it. It is written for an error result as well, and a null slot is
        // tolerated.
        if (aBuffer) *aBuffer = buffer;
        return result;
    }
    void AbortQueuedBuffers() override { SD_CALL(31, "AbortQueuedBuffers"); call.Invoke(); }
    void CreateRegisters(ITqRegisterMap *aRegisterMap, ITqRegisterFactory *aFactory) override
    {
        SD_CALL(32, "CreateRegisters");
        call.Arg(kelo::DirectorArg(aRegisterMap));
        // The factory is bound to this call like the slot in RetrieveBuffer, whereas the register
        // map goes through plain DirectorArg. An override should create its registers before it
        // returns and not keep the factory.
        call.Arg(kelo::DirectorScopedArg(call, aFactory));
        call.Invoke();
    }
    void CreateGenApiFeatures(ITqRegisterMap *aRegisterMap, ITqGenApiFactory *aFactory) override
    {
        SD_CALL(33, "CreateGenApiFeatures");
        call.Arg(kelo::DirectorArg(aRegisterMap));
        // Follows CreateRegisters: the map first, then the factory, which is again bound to the
        // call.
        call.Arg(kelo::DirectorScopedArg(call, aFactory));
        call.Invoke();
    }
    bool IsPayloadTypeSupported(TqPayloadType aPayloadType) override
    {
        SD_CALL(34, "IsPayloadTypeSupported");
        // The payload type reaches Python as a plain int, so an override compares it with the
        // integer constants.
        call.Arg(I32(aPayloadType));
        return kelo::AnswerBool(call.Invoke());
    }
    void SetMultiPartAllowed(bool aAllowed) override
    {
        SD_CALL(35, "SetMultiPartAllowed");
        // One boolean goes out and the answer is dropped, so an override has no way to refuse this
        // setting through its return value.
        call.Arg(Bool(aAllowed));
        call.Invoke();
    }
    void SetLargeLeaderTrailerEnabled(bool aEnabled, uint32_t aMaxMultiPartCount) override
    {
        SD_CALL(36, "SetLargeLeaderTrailerEnabled");
        // The switch comes first and the largest part count second. The count is passed even when
        // the switch is False, so the override has to accept both arguments in either case.
        call.Arg(Bool(aEnabled));
        call.Arg(U32(aMaxMultiPartCount));
        call.Invoke();
    }
    TqResult SetTestPayloadFormatMode(TqPayloadType aPayloadType) override
    {
        SD_CALL(37, "SetTestPayloadFormatMode");
        call.Arg(I32(aPayloadType));
        // Unlike the two settings before it, this one has an answer to convert: the override
        // accepts the payload type or refuses it with an error code.
        return kelo::AnswerResult(call.Invoke(), "SetTestPayloadFormatMode");
    }
#undef SD_CALL

private:
    // Items are written as soon as they convert; a missing item (or an answer that is no tuple)
    // leaves the tuple access's own error pending.
    static void Triple(PyObject *aAnswer, const char *aText, uint32_t &aMin, uint32_t &aMax, uint32_t &aInc)
    {
        // Ties item 0 to aMin, item 1 to aMax and item 2 to aInc. The answer (16, 4096, 8) gives
        // 16, 4096 and 8; the answer (16, 4096) sets the first two and raises at index 2, with
        // aInc unchanged. A fourth item would be ignored.
        uint32_t *out[3] = {&aMin, &aMax, &aInc};
        for (Py_ssize_t i = 0; i < 3; ++i) {
            // The access is the checked one, because neither the type nor the length of the answer
            // has been tested. It must not be replaced by the GET_ITEM macro. A null answer skips
            // the access, which would otherwise read through the null pointer.
            PyObject *item = aAnswer ? PyTuple_GetItem(aAnswer, i) : nullptr;
            if (!item) Swig::DirectorException::raise(aText);
            *out[i] = kelo::AnswerUInt32(item);
        }
    }

    // Not a copy: the pointer is used again for each call that SD_CALL sets up.
    const char *mName;
    // Kept as members so that the pointers from c_str() stay valid as long as the director. They
    // are composed from the constructor's aName and not from mName, so the order of the members
    // does not matter to them.
    std::string mPixelTupleText, mChunkTupleText, mRetrieveTupleText;
};

// Serves Python classes derived directly from the interface. The interface takes no constructor
// arguments, so only the name and self are passed up, and SourceDirector supplies the overrides.
class SwigDirector_ITqStreamingChannelSource : public SourceDirector<ITqStreamingChannelSource>
{
public:
    explicit SwigDirector_ITqStreamingChannelSource(PyObject *aSelf)
        : SourceDirector("ITqStreamingChannelSource", aSelf)
    {
    }
};

// Serves Python classes derived from the ready-made source. The overrides are the same as for the
// interface; what differs is the base class, whose own bodies the flat functions below run when a
// Python override calls its parent.
class SwigDirector_TqStreamingChannelSourceDefault : public SourceDirector<TqStreamingChannelSourceDefault>
{
public:
    // The order of the last four parameters has to be that of the constructor of
    // TqStreamingChannelSourceDefault, since they are forwarded by position. A swap of width and
    // height would compile without complaint.
    SwigDirector_TqStreamingChannelSourceDefault(PyObject *aSelf, uint32_t aWidth, uint32_t aHeight,
                                                 TqPixelType aPixelType, size_t aBufferCount)
        : SourceDirector("TqStreamingChannelSourceDefault", aSelf, aWidth, aHeight, aPixelType, aBufferCount)
    {
    }
};

namespace
{
using namespace kelo::bind;

// Takes back the ownership record of a buffer given by a director's AllocBuffer: the returned
// wrapper owns the buffer again when the wrapper that AllocBuffer answered had owned it.
PyObject *TakeBackBuffer(ITqStreamingChannelSource *aSource, TqBuffer *aBuffer)
{
    // The wrapper starts without ownership, which is right for a buffer that a C++ source made or
    // that the Python side keeps elsewhere. A null buffer gives None, the sign for no more
    // buffers.
    PyObject *wrapper = SWIG_Python_NewPointerObj(aBuffer, kelo::Type(kelo::ty::p_TqBuffer), NewForm::Borrowed);
    if (!wrapper || !aBuffer) return wrapper;
    // The cast finds out whether the source is a director at all. A source written in C++ has no
    // ownership record, and its buffer stays borrowed.
    if (auto d = dynamic_cast<const Swig::Director *>(aSource)) {
        // Releasing also removes the entry, so ownership is handed back at most once. The value 1
        // is SWIG_POINTER_OWN as AllocBuffer recorded it; a buffer without an entry gives 0.
        if (d->swig_release_ownership(aBuffer) == 1) {
            // Example: an override answers a fresh TqBuffer that its wrapper owns, the director
            // clears that ownership and records it, and this line sets it on the new wrapper.
            // Without this step no wrapper would delete the buffer. SWIG_Python_GetSwigThis is
            // needed because the wrapper may be an instance of the Python proxy class around the
            // actual pointer object.
            if (SwigPyObject *w = SWIG_Python_GetSwigThis(wrapper)) w->own = SWIG_POINTER_OWN;
        }
    }
    return wrapper;
}

// Raw method functions of both classes: self conversion with the function's own texts.
template <class T>
T *RawSelf(PyObject *aObject, const char *aName, const char *aType)
{
    // The result is null exactly when a Python error is set, so callers return nullptr at once
    // without adding an error of their own.
    void *p = nullptr;
    int r = SWIG_ConvertPtr(aObject, &p, TypeFor<T>(), 0);
    // None converts with success to a null pointer. It is caught by the test of p and reported as
    // a type error, since r itself holds no failure code in that case.
    if (!SWIG_IsOK(r) || !p) {
        kelo::SetArgError(SWIG_IsOK(r) ? SWIG_TypeError : r, aName, 1, aType);
        return nullptr;
    }
    return static_cast<T *>(p);
}

// Demands exactly aCount arguments, self included, by passing the same number as minimum and
// maximum. The objects written to aObjs are borrowed from the tuple and must not be released. The
// template parameter plays no part in the body.
template <class T>
bool RawArgs(PyObject *aArgs, const char *aName, Py_ssize_t aCount, PyObject **aObjs)
{
    // SWIG's unpack function answers 0 for failure with the Python error already set, and a
    // non-zero number otherwise.
    return SWIG_Python_UnpackTuple(aArgs, aName, aCount, aCount, aObjs) != 0;
}

// GetWidthInfo / GetHeightInfo: (min, max, inc).
template <class T, bool kInterface, bool kHeight>
PyObject *InfoFn(PyObject *, PyObject *aSelf)
{
    // Built on the first call of each instantiation and then kept, so the c_str() pointers stay
    // valid. With kInterface and kHeight both true the name is
    // ITqStreamingChannelSource_GetHeightInfo.
    static const std::string name = std::string(kInterface ? "ITqStreamingChannelSource_" : "TqStreamingChannelSourceDefault_") +
                                    (kHeight ? "GetHeightInfo" : "GetWidthInfo");
    static const std::string type = std::string(kInterface ? "ITqStreamingChannelSource" : "TqStreamingChannelSourceDefault") + " const *";
    T *p = RawSelf<T>(aSelf, name.c_str(), type.c_str());
    if (!p) return nullptr;
    // Starting at zero gives the tuple defined values even when an implementation leaves one of
    // its outputs unwritten.
    uint32_t a = 0, b = 0, c = 0;
    // C++ exceptions must not pass through the Python interpreter, so the call runs inside
    // RunDirectorMethod. A false return means that a Python error is to be reported, and the
    // function gives nullptr.
    bool ok = kelo::RunDirectorMethod([&] {
        // An upcall is a call made by the Python side of the director itself, typically an
        // override calling its parent's method. The virtual call would then lead back into the
        // same override and recurse without end, so the class's own body is named explicitly; the
        // interface has none and raises.
        if (kelo::IsUpcall(p, aSelf)) {
            // The choice has to be made at compile time: the interface is not derived from the
            // default source, so the qualified calls below would not compile for it.
            if constexpr (kInterface)
                Swig::DirectorPureVirtualException::raise(kHeight ? "ITqStreamingChannelSource::GetHeightInfo"
                                                                   : "ITqStreamingChannelSource::GetWidthInfo");
            else if (kHeight) p->TqStreamingChannelSourceDefault::GetHeightInfo(a, b, c);
            else p->TqStreamingChannelSourceDefault::GetWidthInfo(a, b, c);
        } else if (kHeight) {
            // An ordinary virtual call. For a Python subclass it passes through the director into
            // the Python override; for a C++ source it runs that source's method.
            p->GetHeightInfo(a, b, c);
        } else {
            p->GetWidthInfo(a, b, c);
        }
    });
    if (!ok) return nullptr;
    // The "k" format reads an unsigned long from the variable arguments, and uint32_t can be
    // narrower, so the casts are necessary. The same holds for the other tuples built here.
    return Py_BuildValue("(kkk)", static_cast<unsigned long>(a), static_cast<unsigned long>(b),
                         static_cast<unsigned long>(c));
}

template <class T, bool kInterface>
PyObject *PixelTypeFn(PyObject *, PyObject *aArgs)
{
    // A literal is enough here, while InfoFn has to compose its name, because there is no second
    // choice between width and height.
    const char *name = kInterface ? "ITqStreamingChannelSource_GetSupportedPixelType"
                                  : "TqStreamingChannelSourceDefault_GetSupportedPixelType";
    PyObject *objs[2] = {nullptr, nullptr};
    if (!RawArgs<T>(aArgs, name, 2, objs)) return nullptr;
    T *p = RawSelf<T>(objs[0], name,
                      kInterface ? "ITqStreamingChannelSource const *" : "TqStreamingChannelSourceDefault const *");
    if (!p) return nullptr;
    int32_t index = 0;
    // Whatever makes the read fail, a wrong type or a number outside int32_t, ends in the same
    // RuntimeError. ChunkFn below tells the two apart, so the exception class seen from Python
    // differs between the functions.
    if (!SWIG_IsOK(IntTraits<int32_t>::Read(objs[1], &index))) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid index");
        return nullptr;
    }
    // A source that refuses the index may leave the output unwritten; the tuple then carries 0
    // beside the error result.
    TqPixelType pixel = static_cast<TqPixelType>(0);
    TqResult result;
    bool ok = kelo::RunDirectorMethod([&] {
        // The upcall rule is that of InfoFn. Here the compared object is objs[0], since self
        // arrives as the first item of the argument tuple.
        if (kelo::IsUpcall(p, objs[0])) {
            if constexpr (kInterface)
                Swig::DirectorPureVirtualException::raise("ITqStreamingChannelSource::GetSupportedPixelType");
            else
                result = p->TqStreamingChannelSourceDefault::GetSupportedPixelType(index, pixel);
        } else {
            result = p->GetSupportedPixelType(index, pixel);
        }
    });
    if (!ok) return nullptr;
    // A new reference. The "N" in the format below hands it over to the tuple without another
    // increment, so it must not be released afterwards.
    PyObject *r = NewResult(result);
    if (!r) return nullptr;
    // The cast goes through uint32_t first. On a platform with a 64-bit long, a value with the top
    // bit set, such as 0x80000001, could otherwise be sign-extended to 18446744071562067969
    // instead of giving 2147483649.
    return Py_BuildValue("(Nk)", r, static_cast<unsigned long>(static_cast<uint32_t>(pixel)));
}

template <class T, bool kInterface>
PyObject *ChunkFn(PyObject *, PyObject *aArgs)
{
    const char *name = kInterface ? "ITqStreamingChannelSource_GetSupportedChunk"
                                  : "TqStreamingChannelSourceDefault_GetSupportedChunk";
    PyObject *objs[2] = {nullptr, nullptr};
    if (!RawArgs<T>(aArgs, name, 2, objs)) return nullptr;
    T *p = RawSelf<T>(objs[0], name,
                      kInterface ? "ITqStreamingChannelSource const *" : "TqStreamingChannelSourceDefault const *");
    if (!p) return nullptr;
    int32_t index = 0;
    int r = IntTraits<int32_t>::Read(objs[1], &index);
    if (!SWIG_IsOK(r)) {
        // An integer too large for int32_t, such as 3000000000, is meant to give OverflowError,
        // and a str TypeError. Which one is raised depends on the code that Read returns.
        PyErr_Format(r == SWIG_OverflowError ? PyExc_OverflowError : PyExc_TypeError,
                     "method '%s' expected argument 1 of type int", name);
        return nullptr;
    }
    // The id starts at 0 and the name is default-constructed, so the answer tuple is well defined
    // when the source refuses the index without writing either.
    uint32_t id = 0;
    TqString chunk;
    TqResult result;
    bool ok = kelo::RunDirectorMethod([&] {
        if (kelo::IsUpcall(p, objs[0])) {
            if constexpr (kInterface)
                Swig::DirectorPureVirtualException::raise("ITqStreamingChannelSource::GetSupportedChunk");
            else
                result = p->TqStreamingChannelSourceDefault::GetSupportedChunk(index, id, chunk);
        } else {
            // For a Python source the name makes a round trip: the override's str becomes a
            // TqString in the director's GetSupportedChunk and is turned back into a str below.
            result = p->GetSupportedChunk(index, id, chunk);
        }
    });
    if (!ok) return nullptr;
    PyObject *res = NewResult(result);
    if (!res) return nullptr;
    PyObject *text;
    const char *ascii = chunk.GetAscii();
    // A string without a character pointer becomes None. The explicit increment is needed because
    // the tuple takes over a reference through "N", as it does for a decoded str.
    if (!ascii) {
        text = Py_None;
        Py_INCREF(text);
    } else {
        // Bytes that are not valid UTF-8 do not fail the call; surrogateescape maps them to lone
        // surrogates, for example 0xFF to U+DCFF. The length comes from strlen, so a name ends at
        // its first zero byte.
        text = PyUnicode_DecodeUTF8(ascii, static_cast<Py_ssize_t>(std::strlen(ascii)), "surrogateescape");
    }
    if (!text) {
        // Until Py_BuildValue takes it over, res belongs to this function, so this early exit has
        // to release it. Decoding has already set the Python error.
        Py_DECREF(res);
        return nullptr;
    }
    // Both "N" items pass their references to the tuple, so neither res nor text is released after
    // this.
    return Py_BuildValue("(NkN)", res, static_cast<unsigned long>(id), text);
}

// ---- declarations of both classes ---------------------------------------------------------
//
// KIND: ITq (the interface: pure operations raise on an upcall, defaults run the interface's
// body) or Def (the SDK's ready-made source runs its own implementation on an upcall).

#define SRC_UPCALL_ITq_PURE(CLS, OP, ...) Swig::DirectorPureVirtualException::raise("ITqStreamingChannelSource::" #OP)
// The qualified call runs the interface's own default body without virtual dispatch, so an
// override that calls its parent does not land in itself again. The names of these macros are
// assembled from KIND and UP by token pasting and must keep this pattern.
#define SRC_UPCALL_ITq_BODY(CLS, OP, ...) return p->ITqStreamingChannelSource::OP(__VA_ARGS__)
// The default source implements the operations that are pure in the interface, so there is
// something to run where the interface raises.
#define SRC_UPCALL_Def_PURE(CLS, OP, ...) return p->TqStreamingChannelSourceDefault::OP(__VA_ARGS__)
// Identical to the PURE form, but needed: SRC_SET passes the same PURE or BODY word for both
// classes, so each pasted name must exist for Def as well.
#define SRC_UPCALL_Def_BODY(CLS, OP, ...) return p->TqStreamingChannelSourceDefault::OP(__VA_ARGS__)

// Gives SRC_METHOD and SRC_METHOD_C a final return for the upcall branch. Where the upcall macro
// is a raise, control never arrives here, but the lambda still needs a return that fits R.
template <class R>
R Neutral()
{
    // For void nothing is returned, and "return Neutral<void>()" is valid in a void lambda. Other
    // result types are value-initialised and so need a default constructor: a number gives 0 and a
    // bool false.
    if constexpr (!std::is_void<R>::value) return R{};
}
} // namespace

// One method function: NAME the flat function, R the result, ARGS the parameters after self,
// CALLARGS the names.
#define SRC_METHOD(CLS, KIND, UP, OP, FLAGS, DOC, R, PARAMS, ...)                                                    \
    namespace                                                                                                        \
    {                                                                                                                \
    R CLS##_##OP##_op(kelo::bind::DirSelf<CLS> aSelf PARAMS)                                                         \
    {                                                                                                                \
        CLS *p = aSelf.p;                                                                                            \
        return kelo::DirectorMethod<R>([&]() -> R {                                                                  \
            if (aSelf.Upcall()) {                                                                                    \
                SRC_UPCALL_##KIND##_##UP(CLS, OP, __VA_ARGS__);                                                      \
                return Neutral<R>();                                                                                 \
            }                                                                                                        \
            return p->OP(__VA_ARGS__);                                                                               \
        });                                                                                                          \
    }                                                                                                                \
    struct CLS##_##OP : kelo::bind::Fn                                                                               \
    {                                                                                                                \
        KELO_FN(CLS##_##OP, FLAGS, DOC);                                                                             \
        static constexpr auto op = &CLS##_##OP##_op;                                                                 \
        static constexpr bool keep_gil = true;                                                                       \
    };                                                                                                               \
    }

// DirSelf<const T> gives the const self text.
#define SRC_METHOD_C(CLS, KIND, UP, OP, DOC, R)                                                                      \
    namespace                                                                                                        \
    {                                                                                                                \
    R CLS##_##OP##_op(kelo::bind::DirSelf<const CLS> aSelf)                                                          \
    {                                                                                                                \
        const CLS *p = aSelf.p;                                                                                      \
        return kelo::DirectorMethod<R>([&]() -> R {                                                                  \
            if (aSelf.Upcall()) {                                                                                    \
                SRC_UPCALL_##KIND##_##UP(CLS, OP, );                                                                 \
                return Neutral<R>();                                                                                 \
            }                                                                                                        \
            return p->OP();                                                                                          \
        });                                                                                                          \
    }                                                                                                                \
    struct CLS##_##OP : kelo::bind::Fn                                                                               \
    {                                                                                                                \
        KELO_FN(CLS##_##OP, METH_O, DOC);                                                                            \
        static constexpr auto op = &CLS##_##OP##_op;                                                                 \
        static constexpr bool keep_gil = true;                                                                       \
    };                                                                                                               \
    }

// The texts are macros so that SRC_SET can pass them on to the function declarations of both
// classes. A change here alters the Python help of the two classes together.
#define SRC_DOC_WIDTH "The width of the images in pixels."
#define SRC_DOC_HEIGHT "The height of the images in pixels."
#define SRC_DOC_OFFX "The horizontal offset of the images."
#define SRC_DOC_OFFY "The vertical offset of the images."
#define SRC_DOC_PIXEL "The pixel type of the images."
// The overhead counts per chunk: chunks of 64 and 4 bytes make 72 + 12 = 84.
#define SRC_DOC_CHUNKSSIZE                                                                                           \
    "The size of all chunk data, counting 4 bytes of chunk id and 4 bytes of chunk length for every chunk (one "    \
    "chunk of 64 bytes is 72)."
// The inference belongs to the device. The flat function and the director pass a 0 through
// unchanged.
#define SRC_DOC_PAYLOAD                                                                                              \
    "The payload size: 0 lets the device infer it from width, height, pixel type and chunk size; any other value " \
    "is used unchanged."
#define SRC_DOC_SCAN "TqScanTypeArea for an area-scan source, TqScanTypeLine for a line-scan source."
#define SRC_DOC_CHUNKMODE                                                                                            \
    "The master chunk mode: a chunk is appended when both the chunk mode and the chunk's enable state are true."
#define SRC_DOC_CHUNKENABLE "The enable state of a chunk; a source without chunks answers False."
// W must be a string literal, since the text is formed by joining adjacent literals: "width" gives
// "Requests a new width: TQ_OK accepts it, ...".
#define SRC_DOC_SETTER(W) "Requests a new " W ": TQ_OK accepts it, an error code refuses it.\n\n:rtype: TqResult"
#define SRC_DOC_OPEN "The stream channel was opened to a destination IP address (dotted decimal) and UDP port."
#define SRC_DOC_CLOSE "The stream channel was closed."
#define SRC_DOC_SSTART "The controller started streaming."
#define SRC_DOC_SSTOP "The controller stopped streaming."
// The repetition and the limit of 64 are the device's part; the flat function makes one call and
// does not count. Through TakeBackBuffer a Python caller gets an owning wrapper back if the
// override had answered one.
#define SRC_DOC_ALLOC                                                                                                \
    "Gives the device a buffer for streaming, None when there are no more; called at start until None, at most " \
    "64 buffers. The device does not delete buffers: it hands each back through FreeBuffer when it stops."
#define SRC_DOC_FREE "Takes back a buffer given by AllocBuffer, when the device stops."
#define SRC_DOC_QUEUE "Accepts an empty buffer for filling (TQ_OK), or refuses it when the queue is full.\n\n:rtype: TqResult"
#define SRC_DOC_PREQ "For expert use: True lets the processing loop go on queueing or retrieving."
#define SRC_DOC_POSTR "For expert use: called after a buffer was retrieved."
// The waiting described is up to the source's implementation; neither the director nor the flat
// function waits or retries.
#define SRC_DOC_RETRIEVE                                                                                             \
    "Hands back a filled buffer for transmission: answers (TqResult, buffer); waits in steps of 10 to 50 ms when " \
    "no image is ready, so that streaming can stop in an orderly way.\n\n:rtype: TqResult"
#define SRC_DOC_ABORT                                                                                                \
    "Aborts every queued buffer not yet retrieved, blocking until done; RetrieveBuffer then gives each back."
// The director binds the factory to the call, which fits the text: registers are created during
// this call and not later.
#define SRC_DOC_CREATEREGS "Creates the source's custom registers with the factory, inside Start."
#define SRC_DOC_CREATEFEATS "Creates the source's custom GenICam features with the factory, inside Start."
#define SRC_DOC_PAYLOADTYPE "True for every payload type that the source can stream."
#define SRC_DOC_MULTIPART "The controller allows or forbids multi-part transmission."
#define SRC_DOC_LARGE "Large leader and trailer packets on or off, with the largest part count."
#define SRC_DOC_TESTMODE                                                                                             \
    "Prepares autonomous streaming of a payload type for validation (TqPayloadTypeNone: normal operation).\n\n"   \
    ":rtype: TqResult"

// A bare comma inside a macro argument would split it in two. COMMA is expanded after the
// arguments of SRC_METHOD have been separated, so "COMMA uint32_t a" arrives as one PARAMS and
// turns "aSelf PARAMS" into "aSelf, uint32_t a".
#define COMMA ,
// Generates the flat functions that both classes have in common. The third parameter is called
// PURE and is also given the word PURE, while the operations with a default body in the interface
// write BODY themselves. Most functions go through a typed op; those that answer a tuple, and
// AllocBuffer, which needs the Python self and the ownership record, use a raw function instead.
// An added operation must also go into SRC_TABLE_COMMON or into the two tables.
#define SRC_SET(CLS, KIND, PURE)                                                                                     \
    SRC_METHOD_C(CLS, KIND, PURE, GetWidth, SRC_DOC_WIDTH, uint32_t)                                                 \
    SRC_METHOD_C(CLS, KIND, PURE, GetHeight, SRC_DOC_HEIGHT, uint32_t)                                               \
    SRC_METHOD_C(CLS, KIND, PURE, GetOffsetX, SRC_DOC_OFFX, uint32_t)                                                \
    SRC_METHOD_C(CLS, KIND, PURE, GetOffsetY, SRC_DOC_OFFY, uint32_t)                                                \
    SRC_METHOD_C(CLS, KIND, PURE, GetPixelType, SRC_DOC_PIXEL, TqPixelType)                                          \
    SRC_METHOD_C(CLS, KIND, PURE, GetChunksSize, SRC_DOC_CHUNKSSIZE, uint32_t)                                       \
    SRC_METHOD_C(CLS, KIND, PURE, GetPayloadSize, SRC_DOC_PAYLOAD, uint32_t)                                         \
    SRC_METHOD_C(CLS, KIND, PURE, GetScanType, SRC_DOC_SCAN, TqScanType)                                             \
    SRC_METHOD_C(CLS, KIND, PURE, GetChunkModeActive, SRC_DOC_CHUNKMODE, bool)                                       \
    namespace                                                                                                        \
    {                                                                                                                \
    bool CLS##_GetChunkEnable_op(kelo::bind::DirSelf<const CLS> aSelf, uint32_t aChunkID)                           \
    {                                                                                                                \
        const CLS *p = aSelf.p;                                                                                      \
        return kelo::DirectorMethod<bool>([&]() -> bool {                                                            \
            if (aSelf.Upcall()) {                                                                                    \
                SRC_UPCALL_##KIND##_##PURE(CLS, GetChunkEnable, aChunkID);                                           \
                return false;                                                                                        \
            }                                                                                                        \
            return p->GetChunkEnable(aChunkID);                                                                      \
        });                                                                                                          \
    }                                                                                                                \
    struct CLS##_GetChunkEnable : kelo::bind::Fn                                                                     \
    {                                                                                                                \
        KELO_FN(CLS##_GetChunkEnable, METH_VARARGS, SRC_DOC_CHUNKENABLE);                                            \
        static constexpr auto op = &CLS##_GetChunkEnable_op;                                                         \
        static constexpr bool keep_gil = true;                                                                       \
    };                                                                                                               \
    struct CLS##_GetWidthInfo : kelo::bind::Fn                                                                       \
    {                                                                                                                \
        KELO_FN(CLS##_GetWidthInfo, METH_O, "The minimum, maximum and increment of the width.");                     \
        static constexpr PyCFunction raw = &InfoFn<CLS, SRC_IS_ITF_##KIND, false>;                                   \
    };                                                                                                               \
    struct CLS##_GetHeightInfo : kelo::bind::Fn                                                                      \
    {                                                                                                                \
        KELO_FN(CLS##_GetHeightInfo, METH_O, "The minimum, maximum and increment of the height.");                   \
        static constexpr PyCFunction raw = &InfoFn<CLS, SRC_IS_ITF_##KIND, true>;                                    \
    };                                                                                                               \
    struct CLS##_GetSupportedPixelType : kelo::bind::Fn                                                              \
    {                                                                                                                \
        KELO_FN(CLS##_GetSupportedPixelType, METH_VARARGS,                                                           \
                "The supported pixel type of an index, asked from 0 upwards until the result is not TQ_OK.\n\n"      \
                ":rtype: (TqResult, int)");                                                                          \
        static constexpr PyCFunction raw = &PixelTypeFn<CLS, SRC_IS_ITF_##KIND>;                                     \
    };                                                                                                               \
    struct CLS##_GetSupportedChunk : kelo::bind::Fn                                                                  \
    {                                                                                                                \
        KELO_FN(CLS##_GetSupportedChunk, METH_VARARGS,                                                               \
                "The supported chunk of an index (id and name with the Chunk prefix), asked from 0 upwards until "   \
                "the result is not TQ_OK.\n\n:rtype: (TqResult, int, str)");                                         \
        static constexpr PyCFunction raw = &ChunkFn<CLS, SRC_IS_ITF_##KIND>;                                         \
    };                                                                                                               \
    }                                                                                                                \
    SRC_METHOD(CLS, KIND, PURE, SetWidth, METH_VARARGS, SRC_DOC_SETTER("width"), TqResult, COMMA uint32_t a, a)      \
    SRC_METHOD(CLS, KIND, PURE, SetHeight, METH_VARARGS, SRC_DOC_SETTER("height"), TqResult, COMMA uint32_t a, a)    \
    SRC_METHOD(CLS, KIND, PURE, SetOffsetX, METH_VARARGS, SRC_DOC_SETTER("horizontal offset"), TqResult,             \
               COMMA uint32_t a, a)                                                                                  \
    SRC_METHOD(CLS, KIND, PURE, SetOffsetY, METH_VARARGS, SRC_DOC_SETTER("vertical offset"), TqResult,               \
               COMMA uint32_t a, a)                                                                                  \
    SRC_METHOD(CLS, KIND, PURE, SetPixelType, METH_VARARGS, SRC_DOC_SETTER("pixel type"), TqResult,                  \
               COMMA TqPixelType a, a)                                                                               \
    SRC_METHOD(CLS, KIND, PURE, SetChunkModeActive, METH_VARARGS, SRC_DOC_SETTER("chunk mode"), TqResult,            \
               COMMA bool a, a)                                                                                      \
    SRC_METHOD(CLS, KIND, PURE, SetChunkEnable, METH_VARARGS, SRC_DOC_SETTER("chunk enable state"), TqResult,        \
               COMMA uint32_t a COMMA bool b, a, b)                                                                  \
    SRC_METHOD(CLS, KIND, PURE, OnOpen, METH_VARARGS, SRC_DOC_OPEN, void,                                            \
               COMMA const TqString &a COMMA uint16_t b, a, b)                                                       \
    SRC_METHOD(CLS, KIND, PURE, OnClose, METH_O, SRC_DOC_CLOSE, void, , )                                            \
    SRC_METHOD(CLS, KIND, PURE, OnStreamingStart, METH_O, SRC_DOC_SSTART, void, , )                                  \
    SRC_METHOD(CLS, KIND, PURE, OnStreamingStop, METH_O, SRC_DOC_SSTOP, void, , )                                    \
    SRC_METHOD(CLS, KIND, PURE, FreeBuffer, METH_VARARGS, SRC_DOC_FREE, void, COMMA TqBuffer *a, a)                  \
    SRC_METHOD(CLS, KIND, PURE, AbortQueuedBuffers, METH_O, SRC_DOC_ABORT, void, , )                                 \
    SRC_METHOD(CLS, KIND, BODY, CreateRegisters, METH_VARARGS, SRC_DOC_CREATEREGS, void,                             \
               COMMA ITqRegisterMap *a COMMA ITqRegisterFactory *b, a, b)                                            \
    SRC_METHOD(CLS, KIND, BODY, CreateGenApiFeatures, METH_VARARGS, SRC_DOC_CREATEFEATS, void,                       \
               COMMA ITqRegisterMap *a COMMA ITqGenApiFactory *b, a, b)                                              \
    SRC_METHOD(CLS, KIND, BODY, IsPayloadTypeSupported, METH_VARARGS, SRC_DOC_PAYLOADTYPE, bool,                     \
               COMMA TqPayloadType a, a)                                                                             \
    SRC_METHOD(CLS, KIND, BODY, SetMultiPartAllowed, METH_VARARGS, SRC_DOC_MULTIPART, void, COMMA bool a, a)         \
    SRC_METHOD(CLS, KIND, BODY, SetLargeLeaderTrailerEnabled, METH_VARARGS, SRC_DOC_LARGE, void,                     \
               COMMA bool a COMMA uint32_t b, a, b)                                                                  \
    SRC_METHOD(CLS, KIND, BODY, SetTestPayloadFormatMode, METH_VARARGS, SRC_DOC_TESTMODE, TqResult,                  \
               COMMA TqPayloadType a, a)                                                                             \
    namespace                                                                                                        \
    {                                                                                                                \
    PyObject *CLS##_AllocBuffer_raw(PyObject *, PyObject *aSelf)                                                     \
    {                                                                                                                \
        CLS *p = RawSelf<CLS>(aSelf, #CLS "_AllocBuffer", #CLS " *");                                                \
        if (!p) return nullptr;                                                                                      \
        TqBuffer *buffer = nullptr;                                                                                  \
        bool ok = kelo::RunDirectorMethod([&] {                                                                      \
            if (kelo::IsUpcall(p, aSelf)) {                                                                          \
                SRC_ALLOC_UPCALL_##KIND;                                                                             \
            } else {                                                                                                 \
                buffer = p->AllocBuffer();                                                                           \
            }                                                                                                        \
        });                                                                                                          \
        if (!ok) return nullptr;                                                                                     \
        return TakeBackBuffer(p, buffer);                                                                            \
    }                                                                                                                \
    struct CLS##_AllocBuffer : kelo::bind::Fn                                                                        \
    {                                                                                                                \
        KELO_FN(CLS##_AllocBuffer, METH_O, SRC_DOC_ALLOC);                                                           \
        static constexpr PyCFunction raw = &CLS##_AllocBuffer_raw;                                                   \
    };                                                                                                               \
    }

// SRC_SET pastes KIND onto this name to get the kInterface argument of InfoFn, PixelTypeFn and
// ChunkFn. A definition after SRC_SET is early enough, because the body is expanded where SRC_SET
// is used, just below.
#define SRC_IS_ITF_ITq true
#define SRC_IS_ITF_Def false
// Stands as a statement in the upcall branch of the generated AllocBuffer function. It throws, so
// the local buffer is not used and no wrapper is made.
#define SRC_ALLOC_UPCALL_ITq Swig::DirectorPureVirtualException::raise("ITqStreamingChannelSource::AllocBuffer")
// Relies on the local names p and buffer of the generated function; renaming them there breaks
// this macro.
#define SRC_ALLOC_UPCALL_Def buffer = p->TqStreamingChannelSourceDefault::AllocBuffer()

// The second use differs in the class and in Def, and that one word decides whether an upcall
// raises or runs the class's own body. The results are structs in unnamed namespaces, which the
// tables at the end refer to by name.
SRC_SET(ITqStreamingChannelSource, ITq, PURE)
SRC_SET(TqStreamingChannelSourceDefault, Def, PURE)

// The four operations only the interface has functions for.
SRC_METHOD(ITqStreamingChannelSource, ITq, PURE, QueueBuffer, METH_VARARGS, SRC_DOC_QUEUE, TqResult,
           COMMA TqBuffer *a, a)
SRC_METHOD(ITqStreamingChannelSource, ITq, BODY, PreQueueBufferProc, METH_O, SRC_DOC_PREQ, bool, , )
SRC_METHOD(ITqStreamingChannelSource, ITq, BODY, PostRetrieveBufferProc, METH_O, SRC_DOC_POSTR, void, , )
namespace
{
// Written by hand because the argument is a pointer to a buffer pointer, which needs its own type
// text. From Python the flat function returns just the TqResult; the buffer is delivered through
// the slot that the caller passes in.
TqResult ITqStreamingChannelSource_RetrieveBuffer_op(kelo::bind::DirSelf<ITqStreamingChannelSource> aSelf,
                                                     kelo::bind::Ptr<TqBuffer *> aSlot)
{
    return kelo::DirectorMethod<TqResult>([&]() -> TqResult {
        // raise throws, so the virtual call below is reached only when this is no upcall. Without
        // the test, an override calling its parent would come back to itself.
        if (aSelf.Upcall())
            Swig::DirectorPureVirtualException::raise("ITqStreamingChannelSource::RetrieveBuffer");
        // Virtual dispatch: for a Python source this enters the director's RetrieveBuffer, which
        // unpacks the override's tuple and writes the buffer into the slot.
        return aSelf->RetrieveBuffer(aSlot);
    });
}
struct ITqStreamingChannelSource_RetrieveBuffer : kelo::bind::Fn
{
    KELO_FN(ITqStreamingChannelSource_RetrieveBuffer, METH_VARARGS, SRC_DOC_RETRIEVE);
    static constexpr auto op = &ITqStreamingChannelSource_RetrieveBuffer_op;
    // The op can run Python code and set Python errors, so it declares that the interpreter lock
    // is kept, as the functions from SRC_METHOD do.
    static constexpr bool keep_gil = true;
    // Gives the type text for argument 2, the slot; self counts as argument 1.
    static constexpr kelo::bind::ArgSpell spell[] = {{2, "TqBuffer **"}};
};
} // namespace

namespace
{
using kb_ITqSourceFns = DirectorFns<ITqStreamingChannelSource, SwigDirector_ITqStreamingChannelSource, NoneGives::Error>;
// Supplies the constructor, disown and destructor functions that the first table lists. The
// interface can use the common form because its constructor takes only self; the default source
// needs the hand-written versions below for its optional arguments.
KELO_DIRECTOR_FNS(ITqStreamingChannelSource, kb_ITqSourceFns, nullptr, "Virtual destructor.", nullptr);

// new_TqStreamingChannelSourceDefault(self[, width[, height[, pixel type[, buffer count]]]]).
ITqStreamingChannelSource *NewDefault(Obj aSelf, uint32_t aWidth, uint32_t aHeight, TqPixelType aPixelType,
                                      size_t aBufferCount)
{
    // By SWIG's convention None stands for an object that is not a Python subclass. There would be
    // no Python object for the director to call, so creation is refused and null is returned with
    // the error pending. The test comes before new, so nothing has to be undone.
    if (aSelf.o == Py_None) {
        SWIG_Python_SetErrorMsg(PyExc_RuntimeError, "accessing abstract class or protected constructor");
        return nullptr;
    }
    // The object is returned as a pointer to the interface, and NewDefault4 converts it back to
    // the type it was created as.
    return new SwigDirector_TqStreamingChannelSourceDefault(aSelf.o, aWidth, aHeight, aPixelType, aBufferCount);
}
TqStreamingChannelSourceDefault *NewDefault4(Obj aSelf, uint32_t aW, uint32_t aH, TqPixelType aP, size_t aN)
{
    // The inner cast goes down to the class that NewDefault creates and the outer one up to its
    // base. This holds as long as NewDefault creates no other class. A null pointer stays null
    // through both casts, so the refusal of None reaches the caller unharmed.
    return static_cast<TqStreamingChannelSourceDefault *>(
        static_cast<SwigDirector_TqStreamingChannelSourceDefault *>(NewDefault(aSelf, aW, aH, aP, aN)));
}
TqStreamingChannelSourceDefault *NewDefault3(Obj aSelf, uint32_t aW, uint32_t aH, TqPixelType aP)
{
    // The shorter forms fill in the missing trailing arguments and end in NewDefault4, so the test
    // for None is made in one place. The defaults are spelled out in each form: changing the 16
    // means changing it in four functions, the pixel type in three and the height of 480 in two.
    return NewDefault4(aSelf, aW, aH, aP, 16);
}
TqStreamingChannelSourceDefault *NewDefault2(Obj aSelf, uint32_t aW, uint32_t aH)
{
    return NewDefault4(aSelf, aW, aH, TqPixelMono8, 16);
}
TqStreamingChannelSourceDefault *NewDefault1(Obj aSelf, uint32_t aW)
{
    return NewDefault4(aSelf, aW, 480, TqPixelMono8, 16);
}
TqStreamingChannelSourceDefault *NewDefault0(Obj aSelf)
{
    // With self alone the source is 640 x 480 in Mono8 with 16 buffers.
    return NewDefault4(aSelf, 640, 480, TqPixelMono8, 16);
}
// One form for each number of arguments, so that the dispatcher can choose among them; the digit
// is the number of arguments after self.
struct NewDefault0Form : Ctor { static constexpr auto op = &NewDefault0; };
struct NewDefault1Form : Ctor { static constexpr auto op = &NewDefault1; };
struct NewDefault2Form : Ctor { static constexpr auto op = &NewDefault2; };
struct NewDefault3Form : Ctor { static constexpr auto op = &NewDefault3; };
struct NewDefault4Form : Ctor { static constexpr auto op = &NewDefault4; };
// Python sees one constructor function with optional trailing arguments. A call with self, 800 and
// 600 fits NewDefault2Form and gives an 800 x 600 source in Mono8 with 16 buffers.
struct new_TqStreamingChannelSourceDefault : Dispatch
{
    KELO_FN(new_TqStreamingChannelSourceDefault, METH_VARARGS,
            "Default constructor.\n\n:param aWidth: default width of the image source\n"
            ":param aHeight: default height of the image source\n:param aPixelType: default pixel type\n"
            ":param aBufferCount: number of buffers to allocate for streaming");
    using candidates = Candidates<NewDefault0Form, NewDefault1Form, NewDefault2Form, NewDefault3Form, NewDefault4Form>;
    // This text lists the accepted signatures for the error of a call that fits no candidate. It
    // is not derived from the candidates and has to be changed by hand along with them; here the
    // longest form stands first, above the shortest.
    static constexpr const char *prototypes =
        "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t,TqPixelType,size_t)\n"
        "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t,TqPixelType)\n"
        "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t)\n"
        "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t)\n"
        "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(PyObject *)\n";
};
struct DefaultFns
{
    // The destructor is virtual, so for a Python subclass this also runs the director's destructor
    // and its disconnect.
    static void Delete(Deleted<TqStreamingChannelSourceDefault> aObject) { delete aObject.p; }
    static void Release(Ptr<TqStreamingChannelSourceDefault> aObject)
    {
        // The cast gives null for a source made in C++, and the call then does nothing. For a
        // director, swig_disown makes the C++ object hold a reference to its Python self, so the
        // Python part lives on while the device uses the source.
        if (auto d = dynamic_cast<const Swig::Director *>(aObject.p)) d->swig_disown();
    }
};
struct delete_TqStreamingChannelSourceDefault : Fn
{
    KELO_FN(delete_TqStreamingChannelSourceDefault, METH_O, "Destructor");
    static constexpr auto op = &DefaultFns::Delete;
};
struct disown_TqStreamingChannelSourceDefault : Fn
{
    KELO_FN(disown_TqStreamingChannelSourceDefault, METH_O, nullptr);
    static constexpr auto op = &DefaultFns::Release;
    // Disowning changes the reference count of a Python object, which must happen with the
    // interpreter lock held.
    static constexpr bool keep_gil = true;
};
} // namespace

// The 27 operations that stand in the same order in both tables. The list stops at FreeBuffer
// because the interface's table continues with its four extra functions, and AbortQueuedBuffers
// and the rest follow after those.
#define SRC_TABLE_COMMON(CLS)                                                                                        \
    CLS##_GetWidth, CLS##_GetHeight, CLS##_GetOffsetX, CLS##_GetOffsetY, CLS##_GetPixelType, CLS##_GetWidthInfo,     \
        CLS##_GetHeightInfo, CLS##_GetChunksSize, CLS##_GetPayloadSize, CLS##_GetScanType, CLS##_GetChunkModeActive, \
        CLS##_GetChunkEnable, CLS##_GetSupportedPixelType, CLS##_GetSupportedChunk, CLS##_SetWidth, CLS##_SetHeight, \
        CLS##_SetOffsetX, CLS##_SetOffsetY, CLS##_SetPixelType, CLS##_SetChunkModeActive, CLS##_SetChunkEnable,      \
        CLS##_OnOpen, CLS##_OnClose, CLS##_OnStreamingStart, CLS##_OnStreamingStop, CLS##_AllocBuffer,               \
        CLS##_FreeBuffer

// Three lifetime functions, the 27 common ones, the four that exist for the interface alone and
// seven more make 41 entries. Without the lifetime functions that is 38, one for each slot of the
// director.
KELO_TABLE(kelo::kAreaSources + 0, new_ITqStreamingChannelSource, disown_ITqStreamingChannelSource,
           delete_ITqStreamingChannelSource, SRC_TABLE_COMMON(ITqStreamingChannelSource),
           ITqStreamingChannelSource_QueueBuffer, ITqStreamingChannelSource_PreQueueBufferProc,
           ITqStreamingChannelSource_PostRetrieveBufferProc, ITqStreamingChannelSource_RetrieveBuffer,
           ITqStreamingChannelSource_AbortQueuedBuffers, ITqStreamingChannelSource_CreateRegisters,
           ITqStreamingChannelSource_CreateGenApiFeatures, ITqStreamingChannelSource_IsPayloadTypeSupported,
           ITqStreamingChannelSource_SetMultiPartAllowed, ITqStreamingChannelSource_SetLargeLeaderTrailerEnabled,
           ITqStreamingChannelSource_SetTestPayloadFormatMode);
// The same sequence without QueueBuffer, PreQueueBufferProc, PostRetrieveBufferProc and
// RetrieveBuffer, hence 37 entries. SRC_SET makes no functions for these four, so naming them here
// with this class's prefix would not compile.
KELO_TABLE(kelo::kAreaSources + 10, new_TqStreamingChannelSourceDefault, disown_TqStreamingChannelSourceDefault,
           delete_TqStreamingChannelSourceDefault, SRC_TABLE_COMMON(TqStreamingChannelSourceDefault),
           TqStreamingChannelSourceDefault_AbortQueuedBuffers, TqStreamingChannelSourceDefault_CreateRegisters,
           TqStreamingChannelSourceDefault_CreateGenApiFeatures,
           TqStreamingChannelSourceDefault_IsPayloadTypeSupported,
           TqStreamingChannelSourceDefault_SetMultiPartAllowed,
           TqStreamingChannelSourceDefault_SetLargeLeaderTrailerEnabled,
           TqStreamingChannelSourceDefault_SetTestPayloadFormatMode);
