// Flat functions of ITqImage and TqImage: geometry, memory, status flags, the pixel-type
// helpers, numpy views and attached arrays.
#include "buffers/Views.h"

#include "ITqImage.h"
#include "TqBuffer.h"
#include "TqImage.h"
#include "TqPixelHelpers.h"

#include <string>

namespace
{
namespace kb = kelo::bind;
namespace vw = kelo::buffers;
using kb::Self;

// Fixes the flag to METH_O, as the getters built with it take nothing but the image. A function
// with further arguments needs another form, such as the macro below with its FLAG parameter.
#define KELO_IIMAGE_FN(NAME, OP, DOC)                                                                                      \
    struct ITqImage_##NAME : kb::Fn                                                                                   \
    {                                                                                                                 \
        KELO_FN(ITqImage_##NAME, METH_O, DOC);                                                                    \
        static constexpr auto op = OP;                                                                                \
    };
// Leaves the flag to the caller because this group mixes getters, setters and pixel-type helpers.
// METH_O means one object, which is the image for the getters and the pixel type for a helper such
// as IsPixelColor; the offset setters take image and value and so need METH_VARARGS.
#define KELO_IMAGE_FN(NAME, FLAG, OP, DOC)                                                                            \
    struct TqImage_##NAME : kb::Fn                                                                                    \
    {                                                                                                                 \
        KELO_FN(TqImage_##NAME, FLAG, DOC);                                                                           \
        static constexpr auto op = OP;                                                                                \
    };

// ---- ITqImage

vw::ViewSpec ImageData(Self<ITqImage> i)
{
    // The address says where the view starts and the geometry gives its shape; both are read from
    // the same image in one call, so they describe the same state.
    const void *address = i->GetDataPointer();
    return vw::Locate(address, vw::ImageShape(i.p));
}
// Same steps as ImageData for a wrapper of a const image. A separate function is needed because
// the constness is part of the Self type.
vw::ViewSpec ImageDataConst(Self<const ITqImage> i)
{
    const void *address = i->GetDataPointer();
    return vw::Locate(address, vw::ImageShape(i.p));
}
struct ImageDataMutable : kb::Fn
{
    static constexpr auto op = &ImageData;
    using result = vw::View;
};
struct ImageDataConstForm : kb::Fn
{
    static constexpr auto op = &ImageDataConst;
    using result = vw::View;
};
// The C++ method exists in a const and a non-const form, so it cannot be bound with a plain member
// pointer: auto cannot deduce a type from an overloaded name. Two adapters with distinct types
// solve that, and both build the view in the same way.
struct ITqImage_GetDataPointer : kb::Dispatch
{
    KELO_FN(ITqImage_GetDataPointer, METH_VARARGS, "A numpy view of the image shaped by its geometry (no copy).");
    using candidates = kb::Candidates<ImageDataMutable, ImageDataConstForm>;
    // The const form comes first here but second among the candidates, so the two lists must not
    // be matched by position.
    static constexpr const char *prototypes = "    ITqImage::GetDataPointer() const\n"
                                              "    ITqImage::GetDataPointer()\n";
};

struct delete_ITqImage : kb::DeleteOwned<ITqImage>
{
    KELO_FN(delete_ITqImage, METH_O, "Images belong to their buffer: nothing is freed.");
};

// Each getter is bound straight to its member function with no adapter. This works as long as the
// name is not overloaded in C++; a second overload would make the member pointer ambiguous and
// call for adapters like those of GetDataPointer.
KELO_IIMAGE_FN(GetImageSize, &ITqImage::GetImageSize, "The size of the image in the payload, in bytes (line count from the trailer).\n\n:rtype: int")
KELO_IIMAGE_FN(GetWidth, &ITqImage::GetWidth, "The image width in pixels.\n\n:rtype: int")
KELO_IIMAGE_FN(GetHeight, &ITqImage::GetHeight, "The image height in lines.\n\n:rtype: int")
KELO_IIMAGE_FN(GetPixelType, &ITqImage::GetPixelType, "The pixel type.\n\n:rtype: int")
KELO_IIMAGE_FN(GetBitsPerPixel, &ITqImage::GetBitsPerPixel, "The bits per pixel of the pixel type.\n\n:rtype: int")
KELO_IIMAGE_FN(GetOffsetX, &ITqImage::GetOffsetX, "The horizontal offset of the image.\n\n:rtype: int")
KELO_IIMAGE_FN(GetOffsetY, &ITqImage::GetOffsetY, "The vertical offset of the image.\n\n:rtype: int")
KELO_IIMAGE_FN(GetPaddingX, &ITqImage::GetPaddingX, "The padding at the end of each line, in bytes.\n\n:rtype: int")
KELO_IIMAGE_FN(GetPaddingY, &ITqImage::GetPaddingY, "The padding at the end of the image, in bytes.\n\n:rtype: int")
KELO_IIMAGE_FN(GetBlockID, &ITqImage::GetBlockID, "The block ID of the image.\n\n:rtype: int")
KELO_IIMAGE_FN(GetTimestamp, &ITqImage::GetTimestamp, "The timestamp of the image.\n\n:rtype: int")
KELO_IIMAGE_FN(GetReceptionTime, &ITqImage::GetReceptionTime, "The time the image was received.\n\n:rtype: int")

// ---- TqImage

KELO_IMAGE_FN(GetMaximumChunkLength, METH_O, &TqImage::GetMaximumChunkLength, "The largest chunk area the current memory allows for the current geometry.\n\n:rtype: int")
KELO_IMAGE_FN(GetRequiredSize, METH_O, &TqImage::GetRequiredSize, "The buffer size needed to hold the last image received.\n\n:rtype: int")
KELO_IMAGE_FN(GetEffectiveImageSize, METH_O, &TqImage::GetEffectiveImageSize, "The image size without any padding, in bytes.\n\n:rtype: int")
KELO_IMAGE_FN(SetOffsetX, METH_VARARGS, &TqImage::SetOffsetX, "Sets the horizontal offset (for an image built for transmission).\n\n:type aValue: int\n:param aValue: The offset.\n\n:rtype: void")
KELO_IMAGE_FN(SetOffsetY, METH_VARARGS, &TqImage::SetOffsetY, "Sets the vertical offset (for an image built for transmission).\n\n:type aValue: int\n:param aValue: The offset.\n\n:rtype: void")
KELO_IMAGE_FN(IsAllocated, METH_O, &TqImage::IsAllocated, "Tells whether the image has memory of its own.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsAttached, METH_O, &TqImage::IsAttached, "Tells whether the image uses attached memory.\n\n:rtype: boolean")
KELO_IMAGE_FN(Free, METH_O, &TqImage::Free, "Releases the image's own memory.")
KELO_IMAGE_FN(IsPartialLineMissing, METH_O, &TqImage::IsPartialLineMissing, "The receiver status bit of the last block: part of a line is missing.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsFullLineMissing, METH_O, &TqImage::IsFullLineMissing, "The receiver status bit of the last block: a full line is missing.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsEOFByLineCount, METH_O, &TqImage::IsEOFByLineCount, "Tells whether the end of frame is given by the line count.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsInterlacedEven, METH_O, &TqImage::IsInterlacedEven, "The receiver status bit of the last block: even field of an interlaced image.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsInterlacedOdd, METH_O, &TqImage::IsInterlacedOdd, "The receiver status bit of the last block: odd field of an interlaced image.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsImageDropped, METH_O, &TqImage::IsImageDropped, "The receiver status bit of the last block: the image was dropped.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsDataOverrun, METH_O, &TqImage::IsDataOverrun, "The receiver status bit of the last block: data overrun.\n\n:rtype: boolean")
KELO_IMAGE_FN(GetBuffer, METH_O, &TqImage::GetBuffer, "The image's buffer (a new borrowed wrapper).")

struct delete_TqImage : kb::DeleteOwned<TqImage>
{
    KELO_FN(delete_TqImage, METH_O, "Images belong to their buffer: nothing is freed.");
};

// The digit in Alloc3 to Alloc6 is the number of arguments after the image. Arguments left out are
// passed as 0, since a member pointer carries no default values. For example, width 640, height
// 480, a pixel type and padding 2 go to Alloc4, which calls Alloc(640, 480, t, 2, 0, 0).
TqResult Alloc3(Self<TqImage> i, uint32_t x, uint32_t y, TqPixelType t) { return i->Alloc(x, y, t, 0, 0, 0); }
TqResult Alloc4(Self<TqImage> i, uint32_t x, uint32_t y, TqPixelType t, uint16_t px) { return i->Alloc(x, y, t, px, 0, 0); }
TqResult Alloc5(Self<TqImage> i, uint32_t x, uint32_t y, TqPixelType t, uint16_t px, uint16_t py)
{
    return i->Alloc(x, y, t, px, py, 0);
}
// The full form: it passes on the arguments unchanged, and the last one is the chunk area.
TqResult Alloc6(Self<TqImage> i, uint32_t x, uint32_t y, TqPixelType t, uint16_t px, uint16_t py, uint32_t c)
{
    return i->Alloc(x, y, t, px, py, c);
}
// Each form wraps one adapter so that it can stand as a type in the candidate list of
// TqImage_Alloc.
struct AllocForm3 : kb::Fn { static constexpr auto op = &Alloc3; };
struct AllocForm4 : kb::Fn { static constexpr auto op = &Alloc4; };
struct AllocForm5 : kb::Fn { static constexpr auto op = &Alloc5; };
struct AllocForm6 : kb::Fn { static constexpr auto op = &Alloc6; };
// Chooses among the four forms. They differ in argument count, from six down to three after the
// image, so a call can fit at most one of them by count.
struct TqImage_Alloc : kb::Dispatch
{
    KELO_FN(TqImage_Alloc, METH_VARARGS, "Gives the image memory for width, height, pixel type, paddings and chunk area.");
    using candidates = kb::Candidates<AllocForm6, AllocForm5, AllocForm4, AllocForm3>;
    static constexpr const char *prototypes =
        "    TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t,uint32_t)\n"
        "    TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t)\n"
        "    TqImage::Alloc(uint32_t,uint32_t,TqPixelType,uint16_t)\n"
        "    TqImage::Alloc(uint32_t,uint32_t,TqPixelType)\n";
};

// Attach: the array's first dimension is the height, its second the width. The array must
// hold the whole image and its chunk area, since the SDK receives into it.
struct AttachOutcome
{
    // Filled in when Attach was really called. With tooSmall set it holds no answer from the SDK
    // and must not be read.
    TqResult result;
    // Bytes needed for the image with its paddings and chunk area; used for the check and for the
    // error text.
    uint64_t need = 0;
    // Bytes the array offers, over all its dimensions.
    uint64_t have = 0;
    // Marks an array that was refused before the SDK was called, which keeps this case apart from
    // a failure reported by Attach itself.
    bool tooSmall = false;
};
// Turns an AttachOutcome into the Python result. The adapters only return plain data, so the
// choice between an exception and a result object is made in this one place.
struct AttachResult
{
    static PyObject *Make(const AttachOutcome &aOutcome)
    {
        // Tested first because result is not filled in on this path.
        if (aOutcome.tooSmall) {
            // The casts are needed since PyErr_Format takes C variable arguments: each must have
            // exactly the type that %llu expects, and uint64_t is unsigned long on some platforms.
            PyErr_Format(PyExc_ValueError,
                         "in method 'TqImage_Attach', the array has %llu bytes but the image needs %llu",
                         static_cast<unsigned long long>(aOutcome.have), static_cast<unsigned long long>(aOutcome.need));
            // A null return with an exception set is how CPython learns that the call failed.
            return nullptr;
        }
        // A failure reported by the SDK does not raise; the caller receives it as a result object
        // and has to check it.
        return kb::NewResult(aOutcome.result);
    }
};
// Shared by all the attach forms. It derives the geometry from the array, checks the room and then
// attaches. An array of shape (480, 640, 3) gives height 480 and width 640; the third dimension
// does not enter the geometry but adds to the bytes, 921600 in this case.
AttachOutcome AttachImage(TqImage *aImage, vw::ArrayIn &aArray, TqPixelType aType, uint16_t aPaddingX,
                          uint16_t aPaddingY, uint32_t aChunk)
{
    AttachOutcome outcome;
    // Width counts pixels, not bytes. A pixel type of more than 8 bits therefore needs the third
    // dimension for its extra bytes, or the array is found too small.
    const uint32_t width = static_cast<uint32_t>(aArray.mDims[1]);
    const uint32_t height = static_cast<uint32_t>(aArray.mDims[0]);
    // Uses the same width, height, type, paddings and chunk area that Attach gets below. If the
    // two argument lists drift apart, the check no longer protects the memory that the SDK writes
    // to.
    outcome.need = TqPixel::GetRequiredSize(width, height, aType, aPaddingX, aPaddingY, aChunk);
    outcome.have = aArray.mBytes;
    // An exact fit passes, and so does a larger array. If the image needs 614400 bytes and the
    // array has 307200, the function returns here with both numbers for the error text, and the
    // image is left as it was.
    if (outcome.need > outcome.have) {
        outcome.tooSmall = true;
        return outcome;
    }
    outcome.result = aImage->Attach(aArray.mData, width, height, aType, aPaddingX, aPaddingY, aChunk);
    return outcome;
}
// Attach3 to Attach6 are numbered by their Python arguments plus one shift: the array counts as
// width and height, so Attach3 takes the array and the pixel type. Paddings and chunk area that
// are left out become 0, which also lowers the size that AttachImage asks for.
AttachOutcome Attach3(Self<TqImage> i, kb::Array2D a, TqPixelType t) { return AttachImage(i.p, *a.a, t, 0, 0, 0); }
AttachOutcome Attach4(Self<TqImage> i, kb::Array2D a, TqPixelType t, uint16_t px) { return AttachImage(i.p, *a.a, t, px, 0, 0); }
AttachOutcome Attach5(Self<TqImage> i, kb::Array2D a, TqPixelType t, uint16_t px, uint16_t py)
{
    return AttachImage(i.p, *a.a, t, px, py, 0);
}
// The full form, with both paddings and the chunk area given by the caller; the chunk area counts
// towards the bytes the array must have.
AttachOutcome Attach6(Self<TqImage> i, kb::Array2D a, TqPixelType t, uint16_t px, uint16_t py, uint32_t c)
{
    return AttachImage(i.p, *a.a, t, px, py, c);
}
// These forms name AttachResult because their adapters return an AttachOutcome, whereas the Alloc
// forms return a TqResult and need no result type of their own.
struct AttachForm3 : kb::Fn { static constexpr auto op = &Attach3; using result = AttachResult; };
struct AttachForm4 : kb::Fn { static constexpr auto op = &Attach4; using result = AttachResult; };
struct AttachForm5 : kb::Fn { static constexpr auto op = &Attach5; using result = AttachResult; };
struct AttachForm6 : kb::Fn { static constexpr auto op = &Attach6; using result = AttachResult; };
struct TqImage_Attach : kb::Dispatch
{
    KELO_FN(TqImage_Attach, METH_VARARGS,
            "Makes the image use a two- or three-dimensional uint8 array (height, width[, bytes per pixel]), kept alive while attached.");
    using candidates = kb::Candidates<AttachForm6, AttachForm5, AttachForm4, AttachForm3>;
    // The pointer, width and height shown here are one array argument in Python: Attach(array,
    // type) matches the last line.
    static constexpr const char *prototypes =
        "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t,uint32_t)\n"
        "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t,uint16_t)\n"
        "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType,uint16_t)\n"
        "    TqImage::Attach(void *,uint32_t,uint32_t,TqPixelType)\n";
};

vw::ViewSpec ImageDetach(Self<TqImage> i)
{
    // The geometry is read before the detach, so that the view shows the released image.
    const void *address = i->GetDataPointer();
    // Does not go through DetachView, which makes a flat view from a length. An image keeps its
    // shape from the geometry, so the spec has to be built here while the image still has it.
    vw::ViewSpec spec = vw::Locate(address, vw::ImageShape(i.p));
    uint8_t *released = i->Detach();
    // The spec holds good only if the detach gave back the very memory it describes. After a null
    // or a different pointer its block is released, so that the reference is not lost, and the
    // result becomes a flat view of length 0 on whatever was returned.
    if (released != address || !released) {
        if (spec.mBlock) spec.mBlock->Release();
        spec = vw::Locate(released, vw::FlatShape(0));
    }
    return spec;
}
struct TqImage_Detach : kb::Fn
{
    KELO_FN(TqImage_Detach, METH_O, "Lets go of attached memory and returns a view of it.");
    // The op returns a ViewSpec, and the result type below makes it the view handed to the caller.
    static constexpr auto op = &ImageDetach;
    using result = vw::View;
};

// Supplies the value true for a call without an argument, since the member pointer used by
// EOFWithValue requires one.
void EOFDefault(Self<TqImage> i) { i->SetEOFByLineCount(true); }
struct EOFWithValue : kb::Fn { static constexpr auto op = &TqImage::SetEOFByLineCount; };
struct EOFNoValue : kb::Fn { static constexpr auto op = &EOFDefault; };
// Both forms end in the same TqImage setter, so calling it with no value has the same effect as
// passing True.
struct TqImage_SetEOFByLineCount : kb::Dispatch
{
    KELO_FN(TqImage_SetEOFByLineCount, METH_VARARGS, "*Overload 1:*\nSets whether the end of frame is given by the line count.\n\n|\n\n*Overload 2:*\nSets it to true.\n\n:type aValue: boolean\n:param aValue: True or False.\n\n:rtype: void");
    using candidates = kb::Candidates<EOFNoValue, EOFWithValue>;
    // The form with a value is shown first, while the candidates start with the form without one;
    // the two orders are independent.
    static constexpr const char *prototypes = "    TqImage::SetEOFByLineCount(bool)\n"
                                              "    TqImage::SetEOFByLineCount()\n";
};

// ---- pixel-type helpers
KELO_IMAGE_FN(GetPixelSize, METH_O, &TqImage::GetPixelSize, "The pixel size in bits.")
KELO_IMAGE_FN(GetBitsPerComponent, METH_O, &TqImage::GetBitsPerComponent, "Bits of one colour component.")
KELO_IMAGE_FN(IsPixelColor, METH_O, &TqImage::IsPixelColor, "Tells whether the pixel type is a colour type.\n\n:type aPixelType: int\n:param aPixelType: The pixel type.\n\n:rtype: boolean")
KELO_IMAGE_FN(IsPixelHighRes, METH_O, &TqImage::IsPixelHighRes, "More than 8 bits per component.")
KELO_IMAGE_FN(PixelTypeToString, METH_O, &TqImage::PixelTypeToString, "The pixel type's name, as a TqString.")

struct TqGetPixelBitCount : kb::Fn
{
    KELO_FN(TqGetPixelBitCount, METH_O, "The pixel size in bits.");
    // The leading :: is needed. Inside this struct the bare name means the struct itself, while
    // the qualified name finds the SDK's global function.
    static constexpr auto op = &::TqGetPixelBitCount;
};

// Holds the entry structs of both classes and the free pixel helper; the numbered Alloc and Attach
// forms are left out, as their Dispatch structs refer to them. An entry defined above but not
// added here is missing from the table. GetBuffer alone is wrapped in kb::KeepOwner, because it
// hands out a borrowed wrapper of an object that the caller does not own.
KELO_TABLE(kelo::kAreaBuffers + 20, delete_ITqImage, ITqImage_GetDataPointer, ITqImage_GetImageSize, ITqImage_GetWidth,
           ITqImage_GetHeight, ITqImage_GetPixelType, ITqImage_GetBitsPerPixel, ITqImage_GetOffsetX,
           ITqImage_GetOffsetY, ITqImage_GetPaddingX, ITqImage_GetPaddingY, ITqImage_GetBlockID,
           ITqImage_GetTimestamp, ITqImage_GetReceptionTime, TqImage_GetMaximumChunkLength, TqImage_GetRequiredSize,
           TqImage_GetEffectiveImageSize, TqImage_SetOffsetX, TqImage_SetOffsetY, TqImage_IsAllocated,
           TqImage_IsAttached, TqImage_Alloc, TqImage_Free, TqImage_Attach, TqImage_Detach,
           TqImage_IsPartialLineMissing, TqImage_IsFullLineMissing, TqImage_SetEOFByLineCount,
           TqImage_IsEOFByLineCount, TqImage_IsInterlacedEven, TqImage_IsInterlacedOdd, TqImage_IsImageDropped,
           TqImage_IsDataOverrun, kb::KeepOwner<TqImage_GetBuffer>, TqImage_GetPixelSize, TqImage_GetBitsPerComponent,
           TqImage_IsPixelColor, TqImage_IsPixelHighRes, TqImage_PixelTypeToString, delete_TqImage,
           TqGetPixelBitCount);
} // namespace
