// Flat functions of the multi-part container (reader and writer), its sections and the JPEG
// view of a section, with their numpy views and attached arrays.
#include "buffers/Views.h"

#include "ITqImageJPEG.h"
#include "ITqMultiPartContainer.h"

namespace
{
namespace kb = kelo::bind;
namespace vw = kelo::buffers;
using kb::Self;

// Binds one C++ operation to a Python entry: the generated struct carries name, calling flag and
// docstring, and op holds the address of a member or free function. The flag must match the
// arguments: METH_O hands over the single object itself, so it suits calls that take nothing but
// the wrapped object, while anything more needs METH_VARARGS and a tuple. For example, class
// ITqMultiPartSection with name GetSize yields ITqMultiPartSection_GetSize, the spelling
// KELO_TABLE at the end has to repeat.
#define KELO_MP_FN(CLASS, NAME, FLAG, OP, DOC)                                                                        \
    struct CLASS##_##NAME : kb::Fn                                                                                    \
    {                                                                                                                 \
        KELO_FN(CLASS##_##NAME, FLAG, DOC);                                                                           \
        static constexpr auto op = OP;                                                                                \
    };
// The pasted CLASS gives both the Python name and the type handed to kb::DeleteOwned, so each
// class gets its own delete_ entry. The behaviour is inherited; only name, flag and docstring are
// added here.
#define KELO_MP_DELETE(CLASS)                                                                                         \
    struct delete_##CLASS : kb::DeleteOwned<CLASS>                                                                    \
    {                                                                                                                 \
        KELO_FN(delete_##CLASS, METH_O, "Multi-part objects belong to their buffer: nothing is freed.");             \
    };

// ---- reader

KELO_MP_DELETE(ITqMultiPartContainerReader)
KELO_MP_FN(ITqMultiPartContainerReader, GetPartCount, METH_O, &ITqMultiPartContainerReader::GetPartCount, "The number of parts.\n\n:rtype: int")
struct GetPartMutable : kb::Fn
{
    // GetPart is overloaded on constness, so its bare address is ambiguous and auto could not
    // deduce a type. The cast names the exact signature and thereby picks the non-const overload.
    static constexpr auto op = static_cast<ITqMultiPartSection *(ITqMultiPartContainerReader::*)(uint32_t)>(
        &ITqMultiPartContainerReader::GetPart);
};
struct GetPartConst : kb::Fn
{
    // The trailing const in the member pointer type is what selects the read-only overload, which
    // returns a pointer to a const section.
    static constexpr auto op = static_cast<const ITqMultiPartSection *(ITqMultiPartContainerReader::*)(uint32_t) const>(
        &ITqMultiPartContainerReader::GetPart);
};
// Joins both GetPart forms under one Python name. The section returned belongs to the container,
// so the table lists this entry through kb::KeepOwner, which stores the container (item 0 of the
// argument tuple) on the result as _kelo_owner. Without that, a section could outlive its
// container's wrapper and point to freed memory. A None result is passed through with no owner
// recorded.
struct ITqMultiPartContainerReader_GetPart : kb::Dispatch
{
    KELO_FN(ITqMultiPartContainerReader_GetPart, METH_VARARGS, "The section of the given index, or None.");
    using candidates = kb::Candidates<GetPartMutable, GetPartConst>;
    // Plain text that the compiler does not check against the candidates, so a changed overload
    // has to be edited in both places.
    static constexpr const char *prototypes = "    ITqMultiPartContainerReader::GetPart(uint32_t) const\n"
                                              "    ITqMultiPartContainerReader::GetPart(uint32_t)\n";
};

// ---- writer

using Writer = ITqMultiPartContainerWriter;
// The full class name is required although the Writer alias exists: the macro pastes its argument
// into the struct name, so Writer would produce delete_Writer, which the table does not list.
KELO_MP_DELETE(ITqMultiPartContainerWriter)
KELO_MP_FN(ITqMultiPartContainerWriter, Reset, METH_O, &Writer::Reset, "Empties the part index.")

TqResult AddImage4(Self<Writer> w, TqMultiPartDataType d, uint32_t x, uint32_t y, TqPixelType t)
{
    // C++ default arguments are not part of a function pointer's type, so each shorter call has
    // its own function that fills in the rest. Width 640 and height 480 with no offsets become
    // AddImagePart(d, 640, 480, t, 0, 0, 0).
    return w->AddImagePart(d, x, y, t, 0, 0, 0);
}
TqResult AddImage5(Self<Writer> w, TqMultiPartDataType d, uint32_t x, uint32_t y, TqPixelType t, uint32_t ox)
{
    return w->AddImagePart(d, x, y, t, ox, 0, 0);
}
TqResult AddImage6(Self<Writer> w, TqMultiPartDataType d, uint32_t x, uint32_t y, TqPixelType t, uint32_t ox, uint32_t oy)
{
    return w->AddImagePart(d, x, y, t, ox, oy, 0);
}
// The complete form, with nothing filled in. The padding is 16 bits wide, at most 65535, whereas
// the offsets are 32 bits wide.
TqResult AddImage7(Self<Writer> w, TqMultiPartDataType d, uint32_t x, uint32_t y, TqPixelType t, uint32_t ox, uint32_t oy,
                   uint16_t px)
{
    return w->AddImagePart(d, x, y, t, ox, oy, px);
}
// The digit counts the arguments after the writer, so the Python tuple holds one more: five items
// for this form, up to eight for AddImageForm7.
struct AddImageForm4 : kb::Fn { static constexpr auto op = &AddImage4; };
struct AddImageForm5 : kb::Fn { static constexpr auto op = &AddImage5; };
struct AddImageForm6 : kb::Fn { static constexpr auto op = &AddImage6; };
struct AddImageForm7 : kb::Fn { static constexpr auto op = &AddImage7; };
// The four forms differ in argument count, so a tuple's length fits at most one of them: six
// items, the writer included, can only mean AddImageForm5 with an X offset. A new form with an
// already used count would lose that property and depend on the argument types instead.
struct ITqMultiPartContainerWriter_AddImagePart : kb::Dispatch
{
    KELO_FN(ITqMultiPartContainerWriter_AddImagePart, METH_VARARGS,
            "Appends an image part: data type, width, maximum height, pixel type[, offset X[, offset Y[, padding X]]].");
    using candidates = kb::Candidates<AddImageForm7, AddImageForm6, AddImageForm5, AddImageForm4>;
    static constexpr const char *prototypes =
        "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t,uint32_t,uint16_t)\n"
        "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t,uint32_t)\n"
        "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType,uint32_t)\n"
        "    ITqMultiPartContainerWriter::AddImagePart(TqMultiPartDataType,uint32_t,uint32_t,TqPixelType)\n";
};
// The member's address is taken directly, which compiles only while the method has a single
// overload. Adding another would call for a cast, as in GetPartMutable.
KELO_MP_FN(ITqMultiPartContainerWriter, AddJPEGPart, METH_VARARGS, &Writer::AddJPEGPart,
           "Appends a JPEG part: data type, maximum length, flag, timestamp tick frequency, data format.")
KELO_MP_FN(ITqMultiPartContainerWriter, AddChunkPart, METH_VARARGS, &Writer::AddChunkPart,
           "Appends the chunk-data part (always the last): maximum length, chunk layout ID.")
KELO_MP_FN(ITqMultiPartContainerWriter, SetPartIDs, METH_VARARGS, &Writer::SetPartIDs, "Sets the source, data purpose and region IDs of a part.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_DATA_FORMAT for a chunk-data part or a buffer that is not multi-part, TQ_INVALID_PARAMETER for an index out of range.")
KELO_MP_FN(ITqMultiPartContainerWriter, SetPartZoneInfo, METH_VARARGS, &Writer::SetPartZoneInfo, "Sets the additional zones and the zone direction mask of a part.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_DATA_FORMAT for a chunk-data part or a buffer that is not multi-part, TQ_INVALID_PARAMETER for an index out of range.")
KELO_MP_FN(ITqMultiPartContainerWriter, AllocAllParts, METH_O, &Writer::AllocAllParts,
           "Allocates every part as one block of the buffer.")
KELO_MP_FN(ITqMultiPartContainerWriter, AllocPart, METH_VARARGS, &Writer::AllocPart, "Allocates one part alone.\n\n:type aIndex: int\n:param aIndex: The part index.\n\n:rtype: TqResult\n:return: TQ_OK, TQ_INVALID_PARAMETER for an index out of range, TQ_NOT_ENOUGH_MEMORY.")
TqResult AttachPart(Self<Writer> w, uint32_t aIndex, kb::Array1D aArray)
{
    // ConvertArray has already ensured a writeable, C-contiguous uint8 array of exactly one
    // dimension, so its first dimension is also its byte count: 4096 elements pass 4096. If the
    // argument needed conversion, such as a list, this is the memory of the new array and not of
    // the caller's object. The argument holder drops its block reference when it is destroyed, so
    // afterwards the array lives on only through references held elsewhere.
    return w->AttachPart(aIndex, aArray.a->mData, aArray.a->mLength);
}
// The unqualified &AttachPart means the free function above, not the writer's member: Python
// supplies one array where the member expects a pointer and a length.
KELO_MP_FN(ITqMultiPartContainerWriter, AttachPart, METH_VARARGS, &AttachPart,
           "Makes one part use a one-dimensional uint8 array, kept alive while attached.")
KELO_MP_FN(ITqMultiPartContainerWriter, SetPartFinalLength, METH_VARARGS, &Writer::SetPartFinalLength, "Confirms the real length of a JPEG or chunk-data part, at most its maximum length.\n\n:type aIndex: int\n:param aIndex: The part index.\n\n:type aLength: int\n:param aLength: The length in bytes.\n\n:rtype: TqResult\n:return: TQ_OK or TQ_INVALID_PARAMETER.")
KELO_MP_FN(ITqMultiPartContainerWriter, SetPartFinalImageHeight, METH_VARARGS, &Writer::SetPartFinalImageHeight, "Confirms the real height of an image part, at most its maximum height.\n\n:type aIndex: int\n:param aIndex: The part index.\n\n:type aHeight: int\n:param aHeight: The height in lines.\n\n:rtype: TqResult\n:return: TQ_OK or TQ_INVALID_PARAMETER.")
KELO_MP_FN(ITqMultiPartContainerWriter, Validate, METH_O, &Writer::Validate, "Checks that there are parts and that every part has memory enough.\n\n:rtype: TqResult\n:return: TQ_OK, or a failure naming what is missing.")

KELO_MP_DELETE(ITqMultiPartContainer)

// ---- sections

using Section = ITqMultiPartSection;
// Only describes the view, and touches no Python object; MakeView builds the array later from the
// returned spec. The spec carries a block reference that MakeView takes over or releases, so it
// must be passed on exactly once.
vw::ViewSpec SectionData(Self<Section> s)
{
    const void *address = s->GetDataPointer();
    // Uses the confirmed size, not the maximum from GetSize. With 600 bytes confirmed the shape is
    // (600,); if the block has only 500 bytes behind the address, MakeView shortens it to (500,).
    // A null address or a size of zero ends as an empty uint8 array.
    return vw::Locate(address, vw::FlatShape(s->GetEffectiveSize()));
}
// Same steps through the const overload of GetDataPointer. The constness ends here: ViewSpec has
// one address type for both forms, and MakeView builds the same kind of array from either.
vw::ViewSpec SectionDataConst(Self<const Section> s)
{
    const void *address = s->GetDataPointer();
    return vw::Locate(address, vw::FlatShape(s->GetEffectiveSize()));
}
// The result policy is needed because op returns a ViewSpec, not a Python-convertible value:
// vw::View passes it to MakeView.
struct SectionDataMutable : kb::Fn { static constexpr auto op = &SectionData; using result = vw::View; };
struct SectionDataConstForm : kb::Fn { static constexpr auto op = &SectionDataConst; using result = vw::View; };
// Needs no kb::KeepOwner in the table, because the array's base object keeps the memory itself
// alive: a capsule holding the block, or the attached numpy array when the memory came from one.
struct ITqMultiPartSection_GetDataPointer : kb::Dispatch
{
    KELO_FN(ITqMultiPartSection_GetDataPointer, METH_VARARGS, "A uint8 view of the section's confirmed bytes.");
    using candidates = kb::Candidates<SectionDataMutable, SectionDataConstForm>;
    static constexpr const char *prototypes = "    ITqMultiPartSection::GetDataPointer() const\n"
                                              "    ITqMultiPartSection::GetDataPointer()\n";
};
// Among the section entries below, GetImage, GetJPEG and GetChunkData return objects tied to the
// section's lifetime, so the table wraps them in kb::KeepOwner. The links form a chain: a JPEG
// view holds its section, which holds its container.
KELO_MP_DELETE(ITqMultiPartSection)
KELO_MP_FN(ITqMultiPartSection, GetSize, METH_O, &Section::GetSize, "The maximum data size of the section in bytes.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetEffectiveSize, METH_O, &Section::GetEffectiveSize, "The confirmed size of the section in bytes.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetDataType, METH_O, &Section::GetDataType, "The data type of the section (a TqMultiPartDataType value).\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetImage, METH_O, &Section::GetImage, "The image of an image, plane or confidence-map section.\n\n:rtype: ITqImage\n:return: None for any other kind of section.")
KELO_MP_FN(ITqMultiPartSection, GetJPEG, METH_O, &Section::GetJPEG, "The JPEG view of a JPEG or JPEG 2000 section.\n\n:rtype: ITqImageJPEG\n:return: None for any other kind of section.")
KELO_MP_FN(ITqMultiPartSection, GetChunkData, METH_O, &Section::GetChunkData, "The chunk data of a chunk-data section.\n\n:rtype: ITqChunkData\n:return: None for any other kind of section.")
KELO_MP_FN(ITqMultiPartSection, GetSourceID, METH_O, &Section::GetSourceID, "The source ID of the section.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetDataPurposeID, METH_O, &Section::GetDataPurposeID, "The data purpose ID of the section.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetRegionID, METH_O, &Section::GetRegionID, "The region ID of the section.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetAdditionalZones, METH_O, &Section::GetAdditionalZones, "The number of zones of the part less one.\n\n:rtype: int")
KELO_MP_FN(ITqMultiPartSection, GetZoneDirectionMask, METH_O, &Section::GetZoneDirectionMask, "The zone direction mask (bit 31 is zone 0: 0 top-down, 1 bottom-up).\n\n:rtype: int")

// ---- JPEG

vw::ViewSpec JPEGData(Self<ITqImageJPEG> j)
{
    const void *address = j->GetDataPointer();
    // The length comes from the JPEG view, not from the section it was obtained from. Locate takes
    // the block reference now, before any array exists, so the memory stays held until MakeView
    // has attached it to the result.
    return vw::Locate(address, vw::FlatShape(j->GetDataSize()));
}
vw::ViewSpec JPEGDataConst(Self<const ITqImageJPEG> j)
{
    const void *address = j->GetDataPointer();
    return vw::Locate(address, vw::FlatShape(j->GetDataSize()));
}
// As with the section forms, the result policy must be stated on both candidates, since each one
// is converted by its own declaration.
struct JPEGDataMutable : kb::Fn { static constexpr auto op = &JPEGData; using result = vw::View; };
struct JPEGDataConstForm : kb::Fn { static constexpr auto op = &JPEGDataConst; using result = vw::View; };
// The returned array stays valid after the JPEG wrapper is gone, as it depends on the memory block
// and not on the ITqImageJPEG object.
struct ITqImageJPEG_GetDataPointer : kb::Dispatch
{
    KELO_FN(ITqImageJPEG_GetDataPointer, METH_VARARGS, "A uint8 view of the JPEG data.");
    using candidates = kb::Candidates<JPEGDataMutable, JPEGDataConstForm>;
    static constexpr const char *prototypes = "    ITqImageJPEG::GetDataPointer() const\n"
                                              "    ITqImageJPEG::GetDataPointer()\n";
};
KELO_MP_DELETE(ITqImageJPEG)
KELO_MP_FN(ITqImageJPEG, GetFlag, METH_O, &ITqImageJPEG::GetFlag, "The flag of the JPEG part.\n\n:rtype: int")
KELO_MP_FN(ITqImageJPEG, GetTimestampTickFrequency, METH_O, &ITqImageJPEG::GetTimestampTickFrequency, "The timestamp tick frequency of the JPEG part.\n\n:rtype: int")
KELO_MP_FN(ITqImageJPEG, GetDataFormat, METH_O, &ITqImageJPEG::GetDataFormat, "The data format of the JPEG part.\n\n:rtype: int")
KELO_MP_FN(ITqImageJPEG, GetDataSize, METH_O, &ITqImageJPEG::GetDataSize, "The length of the JPEG data in bytes.\n\n:rtype: int")

KELO_TABLE(kelo::kAreaBuffers + 40, delete_ITqMultiPartContainerReader, ITqMultiPartContainerReader_GetPartCount,
           kb::KeepOwner<ITqMultiPartContainerReader_GetPart>, delete_ITqMultiPartContainerWriter, ITqMultiPartContainerWriter_Reset,
           ITqMultiPartContainerWriter_AddImagePart, ITqMultiPartContainerWriter_AddJPEGPart,
           ITqMultiPartContainerWriter_AddChunkPart, ITqMultiPartContainerWriter_SetPartIDs,
           ITqMultiPartContainerWriter_SetPartZoneInfo, ITqMultiPartContainerWriter_AllocAllParts,
           ITqMultiPartContainerWriter_AllocPart, ITqMultiPartContainerWriter_AttachPart,
           ITqMultiPartContainerWriter_SetPartFinalLength, ITqMultiPartContainerWriter_SetPartFinalImageHeight,
           ITqMultiPartContainerWriter_Validate, delete_ITqMultiPartContainer, ITqMultiPartSection_GetDataPointer,
           delete_ITqMultiPartSection, ITqMultiPartSection_GetSize, ITqMultiPartSection_GetEffectiveSize,
           ITqMultiPartSection_GetDataType, kb::KeepOwner<ITqMultiPartSection_GetImage>, kb::KeepOwner<ITqMultiPartSection_GetJPEG>,
           kb::KeepOwner<ITqMultiPartSection_GetChunkData>, ITqMultiPartSection_GetSourceID, ITqMultiPartSection_GetDataPurposeID,
           ITqMultiPartSection_GetRegionID, ITqMultiPartSection_GetAdditionalZones,
           ITqMultiPartSection_GetZoneDirectionMask, ITqImageJPEG_GetDataPointer, delete_ITqImageJPEG,
           ITqImageJPEG_GetFlag, ITqImageJPEG_GetTimestampTickFrequency, ITqImageJPEG_GetDataFormat,
           ITqImageJPEG_GetDataSize);
} // namespace
