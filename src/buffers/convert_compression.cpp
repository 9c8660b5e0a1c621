// Flat functions of the compression and decompression filters and of the display pacer.
#include "runtime/Binding.h"

#include "TqBuffer.h"
#include "TqCompressionFilter.h"
#include "TqDecompressionFilter.h"
#include "TqFPSStabilizer.h"

namespace
{
namespace kb = kelo::bind;
using kb::Self;

// ---- the five operations both filters share

template <class F>
TqResult Execute(Self<F> f, const TqBuffer *aIn, TqBuffer *aOut, kb::Out<TqBuffer *> aResult)
{
    // One template serves both filters because they share the signature of Execute. The output
    // pointer is passed by value, so the SDK fills the caller's buffer but cannot swap it for
    // another, and the address given is the address handed back. It is stored whatever r says;
    // turning it into None on failure is left to kb::Out.
    TqResult r = f->Execute(aIn, aOut);
    *aResult = aOut;
    return r;
}
// The priority is written through a uint32_t * pointer object; the value is not part of the
// result.
template <class F>
TqResult GetThreadsPriority(Self<const F> f, kb::Ref<uint32_t> aPriority)
{
    // The SDK writes the number through the reference, and only its status is returned. Python
    // must therefore keep the pointer object it passed and read the priority from there.
    // Self<const F> suffices, since reading the priority does not change the filter.
    return f->GetThreadsPriority(aPriority.get());
}

// C serves both as the class and as the prefix of the struct names, so one use yields seven
// structs: constructor, destructor and the five shared operations. Execute and GetThreadsPriority
// go through the templates above, as they need an Out or a Ref parameter; the others bind the
// member directly. Argument 2 in the spell list is the priority, argument 1 being the filter. The
// last struct brings its own semicolon.
#define KELO_FILTER_FUNCTIONS_(C)                                                                                    \
    struct new_##C : kb::Ctor                                                                                        \
    {                                                                                                                \
        KELO_FN(new_##C, METH_NOARGS, "Makes a filter.");                                                            \
        static constexpr auto op = &kb::Construct<C>;                                                                \
    };                                                                                                               \
    struct delete_##C : kb::Dtor<C>                                                                                  \
    {                                                                                                                \
        KELO_FN(delete_##C, METH_O, "Deletes the filter.");                                                          \
    };                                                                                                               \
    struct C##_Execute : kb::Fn                                                                                      \
    {                                                                                                                \
        KELO_FN(C##_Execute, METH_VARARGS, "Runs the filter from the input buffer into the output buffer.\n\n"       \
                                           ":rtype: tuple\n:return: (TqResult, the output buffer or None)");         \
        static constexpr auto op = &Execute<C>;                                                                      \
        static constexpr kb::Form form = kb::Form::Tuple;                                                            \
    };                                                                                                               \
    struct C##_SetThreadCount : kb::Fn                                                                               \
    {                                                                                                                \
        KELO_FN(C##_SetThreadCount, METH_VARARGS, "Sets the number of worker threads.");                             \
        static constexpr auto op = &C::SetThreadCount;                                                               \
    };                                                                                                               \
    struct C##_GetThreadCount : kb::Fn                                                                               \
    {                                                                                                                \
        KELO_FN(C##_GetThreadCount, METH_O, "The number of worker threads.");                                        \
        static constexpr auto op = &C::GetThreadCount;                                                               \
    };                                                                                                               \
    struct C##_GetThreadsPriority : kb::Fn                                                                           \
    {                                                                                                                \
        KELO_FN(C##_GetThreadsPriority, METH_VARARGS, "Writes the worker threads' priority through a uint32_t pointer object."); \
        static constexpr auto op = &GetThreadsPriority<C>;                                                           \
        static constexpr kb::ArgSpell spell[] = {{2, "uint32_t &"}};                                                 \
    };                                                                                                               \
    struct C##_SetThreadsPriority : kb::Fn                                                                           \
    {                                                                                                                \
        KELO_FN(C##_SetThreadsPriority, METH_VARARGS, "Sets the worker threads' priority.");                         \
        static constexpr auto op = &C::SetThreadsPriority;                                                           \
    };

// A use defines, for example, TqCompressionFilter_Execute and TqCompressionFilter_SetThreadCount.
// These names are never written out before the table, so a text search for them finds only the
// table entries.
KELO_FILTER_FUNCTIONS_(TqCompressionFilter)
KELO_FILTER_FUNCTIONS_(TqDecompressionFilter)
#undef KELO_FILTER_FUNCTIONS_

struct TqCompressionFilter_SetEncoding : kb::Fn
{
    // Encoding is a setting of the compression side alone, so its two functions stand outside the
    // shared macro. Putting them in it would fail to compile if the decompression class had no
    // such member.
    KELO_FN(TqCompressionFilter_SetEncoding, METH_VARARGS, "Chooses the encoding (TqEncodingKRV1).");
    static constexpr auto op = &TqCompressionFilter::SetEncoding;
};
struct TqCompressionFilter_GetEncoding : kb::Fn
{
    KELO_FN(TqCompressionFilter_GetEncoding, METH_O, "The encoding in use.");
    static constexpr auto op = &TqCompressionFilter::GetEncoding;
};

struct TqDecompressionFilter_IsCompressed : kb::Fn
{
    // The one object that METH_O delivers is the buffer to look at, so Python needs no filter
    // object to ask the question.
    KELO_FN(TqDecompressionFilter_IsCompressed, METH_O, "True when the buffer holds an image the filter can decompress.");
    static constexpr auto op = &TqDecompressionFilter::IsCompressed;
};

// The three values are ints whatever the result (0 unless the SDK wrote them), the pixel type
// as the non-negative 32-bit value.
TqResult OutputFormatFor(const TqBuffer *aIn, kb::Out<uint32_t, kb::OnFail::Keep> aPixelType,
                         kb::Out<uint32_t, kb::OnFail::Keep> aWidth, kb::Out<uint32_t, kb::OnFail::Keep> aHeight)
{
    // The SDK writes the type through a TqPixelType reference, while the Out value is a uint32_t,
    // so a local stands in between. It starts at 0 so that a call that fails before writing still
    // yields a defined number.
    TqPixelType type = TqPixelType(0);
    // Called on the class, without a filter object. Width and height need no local, as their Out
    // values already have the type the SDK writes; only the pixel type is copied over afterwards,
    // with a cast to unsigned. A value with the top bit set, such as 0x80000000, thus reaches
    // Python as 2147483648 and not as a negative number.
    TqResult r = TqDecompressionFilter::GetOutputFormatFor(aIn, type, *aWidth, *aHeight);
    *aPixelType = static_cast<uint32_t>(type);
    // The result is passed on unchanged next to the three values. Because they are kept on
    // failure, a caller has to check it first: a width of 0 may simply mean that nothing was read.
    return r;
}
struct TqDecompressionFilter_GetOutputFormatFor : kb::Fn
{
    KELO_FN(TqDecompressionFilter_GetOutputFormatFor, METH_O,
            "Reads the pixel type, width and height from a compressed buffer's header.\n\n"
            ":rtype: tuple\n:return: (TqResult, pixel type, width, height)");
    // Bound to the free function and not to the SDK's member, whose reference parameters would
    // otherwise have to be supplied by the Python caller.
    static constexpr auto op = &OutputFormatFor;
    // The tuple has four members: the result, then the Out parameters in the order in which
    // OutputFormatFor declares them. Reordering those parameters would silently reorder what
    // Python unpacks, since all three are plain ints.
    static constexpr kb::Form form = kb::Form::Tuple;
};

// ---- display pacer

struct new_TqFPSStabilizer : kb::Ctor
{
    KELO_FN(new_TqFPSStabilizer, METH_NOARGS, "Makes a display pacer.");
    // No parameter types follow the class, which selects the default constructor and matches
    // METH_NOARGS.
    static constexpr auto op = &kb::Construct<TqFPSStabilizer>;
};
struct delete_TqFPSStabilizer : kb::Dtor<TqFPSStabilizer>
{
    KELO_FN(delete_TqFPSStabilizer, METH_O, "Deletes the pacer.");
};
struct TqFPSStabilizer_IsTimeToDisplay : kb::Fn
{
    // Takes METH_VARARGS because the target rate comes with each call, next to the pacer. The
    // answer concerns the present moment, so ask once for each frame, right before showing it, and
    // do not store it for later.
    KELO_FN(TqFPSStabilizer_IsTimeToDisplay, METH_VARARGS,
            "True when showing a frame now keeps the display rate at or below the target; else drop the frame.");
    static constexpr auto op = &TqFPSStabilizer::IsTimeToDisplay;
};
struct TqFPSStabilizer_GetAverage : kb::Fn
{
    KELO_FN(TqFPSStabilizer_GetAverage, METH_O, "The number of frames shown in the last second.");
    static constexpr auto op = &TqFPSStabilizer::GetAverage;
};
struct TqFPSStabilizer_Reset : kb::Fn
{
    // Useful between two runs with the same pacer, so that frames of the earlier run do not count
    // in the decisions and the average of the next.
    KELO_FN(TqFPSStabilizer_Reset, METH_O, "Clears the pacer's history.");
    static constexpr auto op = &TqFPSStabilizer::Reset;
};

// The names made by KELO_FILTER_FUNCTIONS_ appear here in full, once for each filter. A further
// operation added to the macro needs two new entries, one with each class prefix. The offset 80
// must stay different from the 70 that the converter's table uses in the same area.
KELO_TABLE(kelo::kAreaBuffers + 80, new_TqCompressionFilter, delete_TqCompressionFilter, TqCompressionFilter_Execute,
           TqCompressionFilter_SetThreadCount, TqCompressionFilter_GetThreadCount,
           TqCompressionFilter_GetThreadsPriority, TqCompressionFilter_SetThreadsPriority,
           TqCompressionFilter_SetEncoding, TqCompressionFilter_GetEncoding, new_TqDecompressionFilter,
           delete_TqDecompressionFilter, TqDecompressionFilter_Execute, TqDecompressionFilter_SetThreadCount,
           TqDecompressionFilter_GetThreadCount, TqDecompressionFilter_GetThreadsPriority,
           TqDecompressionFilter_SetThreadsPriority, TqDecompressionFilter_IsCompressed,
           TqDecompressionFilter_GetOutputFormatFor, new_TqFPSStabilizer, delete_TqFPSStabilizer,
           TqFPSStabilizer_IsTimeToDisplay, TqFPSStabilizer_GetAverage, TqFPSStabilizer_Reset);
} // namespace
