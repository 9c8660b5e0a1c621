// Flat functions of the buffer converter and its RGB filter.
#include "runtime/Binding.h"

#include "TqBuffer.h"
#include "TqBufferConverter.h"
#include "TqBufferConverterRGBFilter.h"
#include "TqImage.h"

namespace
{
namespace kb = kelo::bind;
using kb::Self;

// ---- converter: construction

struct NewConverterWithThreads : kb::Ctor
{
    // The listed types after the class are the constructor's parameters, so the Python argument
    // has to convert to an int32_t before the converter is made.
    static constexpr auto op = &kb::Construct<TqBufferConverter, int32_t>;
};
// Supplies the argument that the Python caller left out. The value -1 falls in the "0 or less"
// range of the doc string, so a converter made with no argument and one made with -1 are set up
// alike.
TqBufferConverter *ConstructConverter() { return new TqBufferConverter(-1); }
struct NewConverterDefault : kb::Ctor
{
    static constexpr auto op = &ConstructConverter;
};
// Joins the two constructor forms under one Python name. The candidates carry no KELO_FN of their
// own and are not in the table at the end, so they are reached only through this struct.
struct new_TqBufferConverter : kb::Dispatch
{
    // METH_VARARGS is needed because the argument count varies between none and one; METH_NOARGS
    // or METH_O would fix it to a single count.
    KELO_FN(new_TqBufferConverter, METH_VARARGS,
            "Makes a converter that uses at most the given number of threads (0 or less, or none given: one per processor).");
    using result = kb::NewBare;
    using candidates = kb::Candidates<NewConverterWithThreads, NewConverterDefault>;
    // Plain text that the compiler does not check against the candidates. When a constructor form
    // is added or dropped, both lists have to be edited.
    static constexpr const char *prototypes = "    TqBufferConverter::TqBufferConverter(int32_t)\n"
                                              "    TqBufferConverter::TqBufferConverter()\n";
};

struct delete_TqBufferConverter : kb::Dtor<TqBufferConverter>
{
    KELO_FN(delete_TqBufferConverter, METH_O, "Deletes the converter.");
};

struct TqBufferConverter_IsConversionSupported : kb::Fn
{
    KELO_FN(TqBufferConverter_IsConversionSupported, METH_VARARGS,
            "True when Convert can convert the first pixel type into the second.");
    // Taking the address with auto works only for a member function that is not overloaded.
    // Convert has several overloads, which is why it goes through the free functions below while
    // this one is bound directly.
    static constexpr auto op = &TqBufferConverter::IsConversionSupported;
};

// ---- Convert: six forms, the destination handed back on success

TqResult ConvertBuffer(Self<TqBufferConverter> c, const TqBuffer *aSrc, TqBuffer *aDst, bool aRealloc, bool aFlip,
                       kb::Out<TqBuffer *> aOut)
{
    // The destination goes to the SDK as a plain pointer copy, so the call may change what the
    // buffer holds but not which buffer aOut names. The assignment after it does not look at r:
    // the documented None on failure is therefore decided by how kb::Out treats the result, not
    // here.
    TqResult r = c->Convert(aSrc, aDst, aRealloc, aFlip);
    *aOut = aDst;
    return r;
}
// Three-argument form: the caller chooses reallocation and the image is not flipped. Calling
// ConvertBuffer keeps the handling of the destination in one place.
TqResult ConvertBuffer3(Self<TqBufferConverter> c, const TqBuffer *aSrc, TqBuffer *aDst, bool aRealloc, kb::Out<TqBuffer *> aOut)
{
    return ConvertBuffer(c, aSrc, aDst, aRealloc, false, aOut);
}
// Two-argument form, with reallocation on and flipping off. Convert(src, dst) thus runs the same
// code as Convert(src, dst, True, False). These two constants are the defaults a Python caller
// sees, so changing them changes existing scripts.
TqResult ConvertBuffer2(Self<TqBufferConverter> c, const TqBuffer *aSrc, TqBuffer *aDst, kb::Out<TqBuffer *> aOut)
{
    return ConvertBuffer(c, aSrc, aDst, true, false, aOut);
}
// Same steps as ConvertBuffer, but the ITqImage parameter type makes the compiler pick the SDK's
// image overload. It stays a separate function because each candidate needs one fixed source type
// to test the Python argument against.
TqResult ConvertImage(Self<TqBufferConverter> c, const ITqImage *aSrc, TqBuffer *aDst, bool aRealloc, bool aFlip,
                      kb::Out<TqBuffer *> aOut)
{
    TqResult r = c->Convert(aSrc, aDst, aRealloc, aFlip);
    *aOut = aDst;
    return r;
}
// Leaves flipping off, as ConvertBuffer3 does for buffers; the two must agree, or the default
// would depend on the source type.
TqResult ConvertImage3(Self<TqBufferConverter> c, const ITqImage *aSrc, TqBuffer *aDst, bool aRealloc, kb::Out<TqBuffer *> aOut)
{
    return ConvertImage(c, aSrc, aDst, aRealloc, false, aOut);
}
// Uses the same defaults as ConvertBuffer2: reallocation on, flipping off.
TqResult ConvertImage2(Self<TqBufferConverter> c, const ITqImage *aSrc, TqBuffer *aDst, kb::Out<TqBuffer *> aOut)
{
    return ConvertImage(c, aSrc, aDst, true, false, aOut);
}

// The six candidates differ only in the function they name. Its parameter list, without the
// converter and the Out, gives the count a Python call must match: four here, three for the
// Realloc structs and two for the Plain ones.
struct ConvertBufferFlags : kb::Fn
{
    static constexpr auto op = &ConvertBuffer;
    // Tuple form returns the result and the Out value together. Each of the six needs it, or the
    // shape of the return value would change with the number of arguments.
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct ConvertBufferRealloc : kb::Fn
{
    static constexpr auto op = &ConvertBuffer3;
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct ConvertBufferPlain : kb::Fn
{
    static constexpr auto op = &ConvertBuffer2;
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct ConvertImageFlags : kb::Fn
{
    static constexpr auto op = &ConvertImage;
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct ConvertImageRealloc : kb::Fn
{
    static constexpr auto op = &ConvertImage3;
    static constexpr kb::Form form = kb::Form::Tuple;
};
struct ConvertImagePlain : kb::Fn
{
    static constexpr auto op = &ConvertImage2;
    static constexpr kb::Form form = kb::Form::Tuple;
};

// Order matters only between the two candidates with the same number of arguments. For
// Convert(src, dst, True) the choice is between ConvertImageRealloc, tried first, and
// ConvertBufferRealloc; the second runs only when src is not accepted as an image.
struct TqBufferConverter_Convert : kb::Dispatch
{
    KELO_FN(TqBufferConverter_Convert, METH_VARARGS,
            "Converts a buffer or an image into the destination buffer, whose image pixel type selects the target.\n\n"
            ":rtype: tuple\n:return: (TqResult, the destination or None)");
    // Try order by count: two arguments buffer first, three image first, four buffer first.
    using candidates = kb::Candidates<ConvertBufferPlain, ConvertImagePlain, ConvertImageRealloc, ConvertBufferRealloc,
                                      ConvertBufferFlags, ConvertImageFlags>;
    // Listed by source type and falling argument count, which is not the order of the attempts.
    // The candidates list alone decides what is called.
    static constexpr const char *prototypes = "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *,bool,bool)\n"
                                              "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *,bool)\n"
                                              "    TqBufferConverter::Convert(TqBuffer const *,TqBuffer *)\n"
                                              "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *,bool,bool)\n"
                                              "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *,bool)\n"
                                              "    TqBufferConverter::Convert(ITqImage const *,TqBuffer *)\n";
};

// ---- converter settings

struct TqBufferConverter_GetBayerFilter : kb::Fn
{
    KELO_FN(TqBufferConverter_GetBayerFilter, METH_O, "The Bayer filter used for mosaic sources.");
    // METH_O hands over a single object, here the converter itself, so the getters and the reset
    // use it. The setters need the converter and a value and therefore take METH_VARARGS.
    static constexpr auto op = &TqBufferConverter::GetBayerFilter;
};
struct TqBufferConverter_SetBayerFilter : kb::Fn
{
    KELO_FN(TqBufferConverter_SetBayerFilter, METH_VARARGS, "Chooses the Bayer filter (TqBayerFilterSimple or TqBayerFilter3X3).");
    static constexpr auto op = &TqBufferConverter::SetBayerFilter;
};
struct TqBufferConverter_ResetRGBFilter : kb::Fn
{
    KELO_FN(TqBufferConverter_ResetRGBFilter, METH_O, "Stops applying an RGB filter.");
    static constexpr auto op = &TqBufferConverter::ResetRGBFilter;
};
struct TqBufferConverter_SetRGBFilter : kb::Fn
{
    // Going by this text, the converter works from a copy: a gain changed on the filter later has
    // no effect on conversions until SetRGBFilter is called again.
    KELO_FN(TqBufferConverter_SetRGBFilter, METH_VARARGS,
            "Applies a copy of the filter's gains and offsets to colour conversions.");
    static constexpr auto op = &TqBufferConverter::SetRGBFilter;
};
struct TqBufferConverter_GetConversionThreadsPriority : kb::Fn
{
    KELO_FN(TqBufferConverter_GetConversionThreadsPriority, METH_O, "The priority of the conversion threads.");
    static constexpr auto op = &TqBufferConverter::GetConversionThreadsPriority;
};
struct TqBufferConverter_SetConversionThreadsPriority : kb::Fn
{
    KELO_FN(TqBufferConverter_SetConversionThreadsPriority, METH_VARARGS,
            "Sets the priority of the conversion threads (0 normal, 1 to 99 real-time).");
    static constexpr auto op = &TqBufferConverter::SetConversionThreadsPriority;
};

// ---- RGB filter

struct new_TqBufferConverterRGBFilter : kb::Ctor
{
    KELO_FN(new_TqBufferConverterRGBFilter, METH_NOARGS, "Makes a filter with gains 1 and offsets 0.");
    static constexpr auto op = &kb::Construct<TqBufferConverterRGBFilter>;
};
struct delete_TqBufferConverterRGBFilter : kb::Dtor<TqBufferConverterRGBFilter>
{
    KELO_FN(delete_TqBufferConverterRGBFilter, METH_O, "Deletes the filter.");
};

// NAME is used twice, once pasted into the struct name and once as the member bound. GetGainR
// gives the struct TqBufferConverterRGBFilter_GetGainR with op
// &TqBufferConverterRGBFilter::GetGainR. The body ends in a semicolon, so uses are written without
// one.
#define KELO_RGB_GETTER_(NAME, DOC)                                                                                   \
    struct TqBufferConverterRGBFilter_##NAME : kb::Fn                                                                \
    {                                                                                                                \
        KELO_FN(TqBufferConverterRGBFilter_##NAME, METH_O, DOC);                                                     \
        static constexpr auto op = &TqBufferConverterRGBFilter::NAME;                                                \
    };
// Differs from the getter macro only in METH_VARARGS, as a setter receives the filter and the new
// value.
#define KELO_RGB_SETTER_(NAME, DOC)                                                                                   \
    struct TqBufferConverterRGBFilter_##NAME : kb::Fn                                                                \
    {                                                                                                                \
        KELO_FN(TqBufferConverterRGBFilter_##NAME, METH_VARARGS, DOC);                                               \
        static constexpr auto op = &TqBufferConverterRGBFilter::NAME;                                                \
    };
// Every name used here must also appear in the table below; the macros define the structs but do
// not list them.
KELO_RGB_GETTER_(GetGainR, "The gain of the red channel.")
KELO_RGB_SETTER_(SetGainR, "Sets the gain of the red channel.")
KELO_RGB_GETTER_(GetGainG, "The gain of the green channel.")
KELO_RGB_SETTER_(SetGainG, "Sets the gain of the green channel.")
KELO_RGB_GETTER_(GetGainB, "The gain of the blue channel.")
KELO_RGB_SETTER_(SetGainB, "Sets the gain of the blue channel.")
KELO_RGB_GETTER_(GetOffsetR, "The offset of the red channel.")
KELO_RGB_SETTER_(SetOffsetR, "Sets the offset of the red channel.")
KELO_RGB_GETTER_(GetOffsetG, "The offset of the green channel.")
KELO_RGB_SETTER_(SetOffsetG, "Sets the offset of the green channel.")
KELO_RGB_GETTER_(GetOffsetB, "The offset of the blue channel.")
KELO_RGB_SETTER_(SetOffsetB, "Sets the offset of the blue channel.")
#undef KELO_RGB_GETTER_
#undef KELO_RGB_SETTER_

struct TqBufferConverterRGBFilter_WhiteBalance : kb::Fn
{
    KELO_FN(TqBufferConverterRGBFilter_WhiteBalance, METH_VARARGS,
            "Sets the gains so that the sample image's three channel averages become equal.");
    static constexpr auto op = &TqBufferConverterRGBFilter::WhiteBalance;
};
struct TqBufferConverterRGBFilter_Reset : kb::Fn
{
    KELO_FN(TqBufferConverterRGBFilter_Reset, METH_O, "Gains 1, offsets 0.");
    static constexpr auto op = &TqBufferConverterRGBFilter::Reset;
};

// Offset 70 within the buffer area keeps this table apart from the one at offset 80 for the
// compression filters. Only the structs with a public name are listed: the constructor and Convert
// candidates stay out, as their dispatchers stand for them.
KELO_TABLE(kelo::kAreaBuffers + 70, new_TqBufferConverter, delete_TqBufferConverter,
           TqBufferConverter_IsConversionSupported, TqBufferConverter_Convert, TqBufferConverter_GetBayerFilter,
           TqBufferConverter_SetBayerFilter, TqBufferConverter_ResetRGBFilter, TqBufferConverter_SetRGBFilter,
           TqBufferConverter_GetConversionThreadsPriority, TqBufferConverter_SetConversionThreadsPriority,
           new_TqBufferConverterRGBFilter, delete_TqBufferConverterRGBFilter, TqBufferConverterRGBFilter_GetGainR,
           TqBufferConverterRGBFilter_SetGainR, TqBufferConverterRGBFilter_GetGainG,
           TqBufferConverterRGBFilter_SetGainG, TqBufferConverterRGBFilter_GetGainB,
           TqBufferConverterRGBFilter_SetGainB, TqBufferConverterRGBFilter_GetOffsetR,
           TqBufferConverterRGBFilter_SetOffsetR, TqBufferConverterRGBFilter_GetOffsetG,
           TqBufferConverterRGBFilter_SetOffsetG, TqBufferConverterRGBFilter_GetOffsetB,
           TqBufferConverterRGBFilter_SetOffsetB, TqBufferConverterRGBFilter_WhiteBalance,
           TqBufferConverterRGBFilter_Reset);
} // namespace
