// Flat functions of TqBuffer: construction, memory, description, typed parts, comparison,
// numpy views and attached arrays, and the buffer's chunks.
#include "buffers/Views.h"

#include "ITqH264AccessUnit.h"
#include "ITqMultiPartContainer.h"
#include "TqBuffer.h"
#include "TqChunkData.h"
#include "TqDravonCompressed.h"
#include "TqImage.h"
#include "TqRawData.h"

namespace
{
namespace kb = kelo::bind;
namespace vw = kelo::buffers;
using kb::Self;

// ---- construction, memory and destruction

struct NewWithType : kb::Ctor
{
    static constexpr auto op = &kb::Construct<TqBuffer, TqPayloadType>;
};
// C++ gives no way to take a constructor's address, so the form without an argument gets a plain
// function of its own. It makes the buffer with new, and the pointer goes out through the
// kb::NewBare result of new_TqBuffer.
TqBuffer *ConstructImageBuffer() { return new TqBuffer(TqPayloadTypeImage); }
struct NewDefault : kb::Ctor
{
    static constexpr auto op = &ConstructImageBuffer;
};
struct new_TqBuffer : kb::Dispatch
{
    KELO_FN(new_TqBuffer, METH_VARARGS, "Makes a buffer without memory, of payload type TqPayloadTypeImage unless given.");
    using result = kb::NewBare;
    using candidates = kb::Candidates<NewWithType, NewDefault>;
    // This text is written by hand and not derived from the candidates, so a form added to or
    // dropped from the list has to be changed here too.
    static constexpr const char *prototypes = "    TqBuffer::TqBuffer(TqPayloadType)\n"
                                              "    TqBuffer::TqBuffer()\n";
};

struct delete_TqBuffer : kb::DeleteOwned<TqBuffer>
{
    KELO_FN(delete_TqBuffer, METH_O, "Deletes a buffer that Python owns; a buffer the SDK lent is left alone.");
};

// A pointer to TqBuffer::Reset always takes the payload type, since default arguments do not
// travel with a member pointer. The call without one therefore has this function, which uses the
// same type as ConstructImageBuffer; the two docstrings name that type and have to follow any
// change.
TqResult ResetDefault(Self<TqBuffer> b) { return b->Reset(TqPayloadTypeImage); }
struct ResetWithType : kb::Fn
{
    static constexpr auto op = &TqBuffer::Reset;
};
struct ResetNoType : kb::Fn
{
    static constexpr auto op = &ResetDefault;
};
struct TqBuffer_Reset : kb::Dispatch
{
    KELO_FN(TqBuffer_Reset, METH_VARARGS, "Clears the buffer's description and sets its payload type (TqPayloadTypeImage unless given).");
    using candidates = kb::Candidates<ResetNoType, ResetWithType>;
    static constexpr const char *prototypes = "    TqBuffer::Reset(TqPayloadType)\n"
                                              "    TqBuffer::Reset()\n";
};

// Builds one binding struct per call: NAME gives the struct and the bound function their name,
// TqBuffer_GetID for GetID, and OP is what gets called. OP may be a member of TqBuffer or a free
// function whose first parameter is the buffer, as with MissingCount. The struct is only a
// description; the KELO_TABLE at the end lists it under the same name.
#define KELO_BUFFER_FN(NAME, FLAG, OP, DOC)                                                                           \
    struct TqBuffer_##NAME : kb::Fn                                                                                   \
    {                                                                                                                 \
        KELO_FN(TqBuffer_##NAME, FLAG, DOC);                                                                          \
        static constexpr auto op = OP;                                                                                \
    };

// The flag has to match the number of arguments. CPython passes a METH_O function its one argument
// directly, which suits calls that need only the buffer, such as Free. Alloc also takes a size, so
// it is METH_VARARGS and receives a tuple holding the buffer and the size.
KELO_BUFFER_FN(Alloc, METH_VARARGS, &TqBuffer::Alloc, "Gives the buffer memory of its own of the given size.")
KELO_BUFFER_FN(AllocChunk, METH_VARARGS, &TqBuffer::AllocChunk, "Gives the buffer a separate chunk area of the given size.")
KELO_BUFFER_FN(Free, METH_O, &TqBuffer::Free, "Releases the buffer's own memory.")
KELO_BUFFER_FN(FreeChunk, METH_O, &TqBuffer::FreeChunk, "Releases the separate chunk area.")

KELO_BUFFER_FN(GetPayloadType, METH_O, &TqBuffer::GetPayloadType, "The payload type of the buffer.\n\n:rtype: int")
KELO_BUFFER_FN(GetID, METH_O, &TqBuffer::GetID, "The application's own number of the buffer.\n\n:rtype: int")
KELO_BUFFER_FN(SetID, METH_VARARGS, &TqBuffer::SetID, "Sets the application's own number of the buffer.\n\n:type aValue: int\n:param aValue: The number.\n\n:rtype: void")
KELO_BUFFER_FN(IsExtendedID, METH_O, &TqBuffer::IsExtendedID, "Tells whether the last block used extended IDs.\n\n:rtype: boolean")
KELO_BUFFER_FN(IsAttached, METH_O, &TqBuffer::IsAttached, "Tells whether the buffer uses attached memory.\n\n:rtype: boolean")
KELO_BUFFER_FN(IsAllocated, METH_O, &TqBuffer::IsAllocated, "Tells whether the buffer has memory of its own.\n\n:rtype: boolean")
KELO_BUFFER_FN(GetSize, METH_O, &TqBuffer::GetSize, "The capacity of the buffer's memory, allocated or attached.")
KELO_BUFFER_FN(GetRequiredSize, METH_O, &TqBuffer::GetRequiredSize, "The buffer size the last block needed.\n\n:rtype: int")
KELO_BUFFER_FN(GetAcquiredSize, METH_O, &TqBuffer::GetAcquiredSize, "The number of bytes the receiver wrote for the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetPayloadSize, METH_O, &TqBuffer::GetPayloadSize, "The payload length from the leader or trailer of the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetBlockID, METH_O, &TqBuffer::GetBlockID, "The block ID of the last block.\n\n:rtype: int")
KELO_BUFFER_FN(SetBlockID, METH_VARARGS, &TqBuffer::SetBlockID, "Sets the block ID (for buffers built for transmission or testing).\n\n:type aBlockID: int\n:param aBlockID: The block ID.\n\n:rtype: TqResult")
KELO_BUFFER_FN(GetOperationResult, METH_O, &TqBuffer::GetOperationResult, "The result that the last reception recorded in the buffer.\n\n:rtype: TqResult")
KELO_BUFFER_FN(GetTimestamp, METH_O, &TqBuffer::GetTimestamp, "The timestamp of the last block.\n\n:rtype: int")
KELO_BUFFER_FN(SetTimestamp, METH_VARARGS, &TqBuffer::SetTimestamp, "Sets the timestamp (for buffers built for transmission or testing).\n\n:type aTimestamp: int\n:param aTimestamp: The timestamp.\n\n:rtype: TqResult")
KELO_BUFFER_FN(GetReceptionTime, METH_O, &TqBuffer::GetReceptionTime, "The time the last block was received.\n\n:rtype: int")
KELO_BUFFER_FN(SetReceptionTime, METH_VARARGS, &TqBuffer::SetReceptionTime, "Sets the reception time (for buffers built for transmission or testing).\n\n:type aReceptionTime: int\n:param aReceptionTime: The reception time.\n\n:rtype: TqResult")
KELO_BUFFER_FN(GetDuration, METH_O, &TqBuffer::GetDuration, "The duration of the last block.\n\n:rtype: int")
KELO_BUFFER_FN(SetDuration, METH_VARARGS, &TqBuffer::SetDuration, "Sets the duration.\n\n:type aDuration: int\n:param aDuration: The duration.\n\n:rtype: TqResult")
KELO_BUFFER_FN(GetPacketsRecoveredCount, METH_O, &TqBuffer::GetPacketsRecoveredCount, "Packets recovered by resends during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetPacketsRecoveredSingleResendCount, METH_O, &TqBuffer::GetPacketsRecoveredSingleResendCount, "Packets recovered by a single resend during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetResendGroupRequestedCount, METH_O, &TqBuffer::GetResendGroupRequestedCount, "Resend groups requested during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetResendPacketRequestedCount, METH_O, &TqBuffer::GetResendPacketRequestedCount, "Resent packets requested during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetLostPacketCount, METH_O, &TqBuffer::GetLostPacketCount, "Packets lost during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetIgnoredPacketCount, METH_O, &TqBuffer::GetIgnoredPacketCount, "Packets ignored during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetRedundantPacketCount, METH_O, &TqBuffer::GetRedundantPacketCount, "Redundant packets received during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(GetPacketOutOfOrderCount, METH_O, &TqBuffer::GetPacketOutOfOrderCount, "Packets received out of order during the last block.\n\n:rtype: int")
KELO_BUFFER_FN(IsHeaderValid, METH_O, &TqBuffer::IsHeaderValid, "Tells whether the leader of the last block was valid.\n\n:rtype: boolean")
KELO_BUFFER_FN(IsTrailerValid, METH_O, &TqBuffer::IsTrailerValid, "Tells whether the trailer of the last block was valid.\n\n:rtype: boolean")
KELO_BUFFER_FN(IsLargeLeaderTrailerEnabled, METH_O, &TqBuffer::IsLargeLeaderTrailerEnabled, "Tells whether the last block used large leaders and trailers.\n\n:rtype: boolean")

// Missing packet groups: every out-value starts at 0 and is returned whatever the result.
TqResult MissingCount(Self<TqBuffer> b, kb::Out<uint32_t, kb::OnFail::Keep> aCount)
{
    // The SDK writes the count through its argument, and *aCount gives it the place to write.
    // Python has no such arguments, so kb::Out puts the value into the returned list behind the
    // result.
    return b->GetMissingPacketIdsCount(*aCount);
}
// aIndex picks one of the groups that MissingCount counts. Both bounds come back with the result,
// so a caller has to check the result before using them: after a failed call they may still be the
// 0 they started with.
TqResult MissingIds(Self<TqBuffer> b, uint32_t aIndex, kb::Out<uint32_t, kb::OnFail::Keep> aLow,
                    kb::Out<uint32_t, kb::OnFail::Keep> aHigh)
{
    return b->GetMissingPacketIds(aIndex, *aLow, *aHigh);
}
// Out-parameters do not count as Python arguments when the flag is chosen:
// GetMissingPacketIdsCount takes only the buffer and stays METH_O, while GetMissingPacketIds needs
// the buffer and an index and so takes a tuple.
KELO_BUFFER_FN(GetMissingPacketIdsCount, METH_O, &MissingCount, "[TqResult, count] of the missing packet groups of the last block.")
KELO_BUFFER_FN(GetMissingPacketIds, METH_VARARGS, &MissingIds, "[TqResult, low, high]: the packet IDs of one missing group.")

// ---- typed parts: non-const candidate first, so it is always the one called

#define KELO_BUFFER_PART(NAME, TYPE)                                                                                   \
    struct NAME##Mutable : kb::Fn                                                                                     \
    {                                                                                                                 \
        static constexpr auto op = static_cast<TYPE *(TqBuffer::*)()>(&TqBuffer::NAME);                               \
    };                                                                                                                \
    struct NAME##Const : kb::Fn                                                                                       \
    {                                                                                                                 \
        static constexpr auto op = static_cast<const TYPE *(TqBuffer::*)() const>(&TqBuffer::NAME);                   \
    };                                                                                                                \
    struct TqBuffer_##NAME : kb::Dispatch                                                                             \
    {                                                                                                                 \
        KELO_FN(TqBuffer_##NAME, METH_VARARGS, "The buffer's " #TYPE " view, or None when the payload type does not match."); \
        using candidates = kb::Candidates<NAME##Mutable, NAME##Const>;                                                \
        static constexpr const char *prototypes = "    TqBuffer::" #NAME "()\n"                                       \
                                                  "    TqBuffer::" #NAME "() const\n";                                \
    };

KELO_BUFFER_PART(GetImage, TqImage)
KELO_BUFFER_PART(GetRawData, TqRawData)
KELO_BUFFER_PART(GetChunkData, TqChunkData)
KELO_BUFFER_PART(GetMultiPartContainer, ITqMultiPartContainer)
KELO_BUFFER_PART(GetH264AccessUnit, ITqH264AccessUnit)
KELO_BUFFER_PART(GetDravonCompressed, TqDravonCompressed)

// ---- comparison and hashing (no SDK call)

PyObject *BufferEq(PyObject *, PyObject *aArgs)
{
    // This function gets Python's argument tuple unconverted, so it checks the shape itself.
    // NotImplemented lets Python try the other operand and, failing that, fall back to identity,
    // so comparing a buffer with an unrelated object can give False instead of an exception.
    if (!PyTuple_Check(aArgs) || PyTuple_GET_SIZE(aArgs) != 2) Py_RETURN_NOTIMPLEMENTED;
    void *a = nullptr;
    void *b = nullptr;
    swig_type_info *type = kelo::Type(kelo::ty::p_TqBuffer);
    if (SWIG_ConvertPtr(PyTuple_GET_ITEM(aArgs, 0), &a, type, 0) != SWIG_OK ||
        SWIG_ConvertPtr(PyTuple_GET_ITEM(aArgs, 1), &b, type, 0) != SWIG_OK) {
        // A failed conversion may leave a Python error pending. Returning a value with an error
        // set makes the interpreter raise SystemError, so the error is cleared first.
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Identity of the SDK object decides, not its contents: two wrappers of one buffer are equal,
    // two buffers holding the same bytes are not.
    return PyBool_FromLong(a == b);
}
struct TqBuffer___eq__ : kb::Fn
{
    KELO_FN(TqBuffer___eq__, METH_VARARGS, "True when both wrappers stand for the same SDK buffer.");
    static constexpr PyCFunction raw = &BufferEq;
};

// Python requires equal objects to have equal hashes. BufferEq compares addresses, so the address
// itself is the hash; if equality ever looks at contents, this has to change with it. The value
// stays the same when the buffer is refilled, so a buffer can remain a dictionary key.
int64_t BufferHash(kb::Ptr<TqBuffer> b)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(b.p));
}
KELO_BUFFER_FN(__hash__, METH_O, &BufferHash, "The SDK buffer's address.")

// ---- numpy views

// The object rule for the memory of a buffer, raw data or chunk data, computed before the
// memory goes away (the shape of a Detach view is taken before the detach).
template <class T>
vw::ViewShape ObjectShape(const T *aObject)
{
    // The order of the tests matters for an object that fits more than one type: the image test
    // comes first, so anything implementing ITqImage gets an image shape. The other types get a
    // flat run of bytes.
    if (const ITqImage *image = dynamic_cast<const ITqImage *>(aObject)) return vw::ImageShape(image);
    // For a buffer the length is its capacity, not the bytes of the last block: with 1000 bytes
    // allocated and a payload of 600, the view has 1000 elements.
    if (const TqBuffer *buffer = dynamic_cast<const TqBuffer *>(aObject)) return vw::FlatShape(buffer->GetSize());
    if (const TqChunkData *chunks = dynamic_cast<const TqChunkData *>(aObject))
        return vw::FlatShape(chunks->GetChunkDataPayloadLength());
    if (const TqRawData *raw = dynamic_cast<const TqRawData *>(aObject)) return vw::FlatShape(raw->GetPayloadLength());
    // An object of no type tested above, or a null pointer, which dynamic_cast passes on as null,
    // gives a shape of length zero.
    return vw::FlatShape(0);
}

template <class T>
vw::ViewSpec DataView(T *aObject)
{
    const void *address = aObject->GetDataPointer();
    return vw::Locate(address, ObjectShape(aObject));
}

vw::ViewSpec BufferData(Self<TqBuffer> b) { return DataView<TqBuffer>(b.p); }
vw::ViewSpec BufferDataConst(Self<const TqBuffer> b) { return DataView<const TqBuffer>(b.p); }
struct DataMutable : kb::Fn
{
    static constexpr auto op = &BufferData;
    using result = vw::View;
};
struct DataConst : kb::Fn
{
    static constexpr auto op = &BufferDataConst;
    using result = vw::View;
};
// As with the typed parts, the mutable form stands first and is the one called; swapping the two
// would send calls to the const overload.
struct TqBuffer_GetDataPointer : kb::Dispatch
{
    KELO_FN(TqBuffer_GetDataPointer, METH_VARARGS, "A uint8 numpy view of the buffer's memory (no copy).");
    using candidates = kb::Candidates<DataMutable, DataConst>;
    static constexpr const char *prototypes = "    TqBuffer::GetDataPointer() const\n"
                                              "    TqBuffer::GetDataPointer()\n";
};

vw::ViewSpec BufferDetach(Self<TqBuffer> b)
{
    // The memory and its shape are taken before the detach, so the view shows the memory
    // released and keeps it alive.
    const void *address = b->GetDataPointer();
    // mBlock, when set, is a reference the spec holds; from here on it must either go out with the
    // returned spec or be released by hand.
    vw::ViewSpec spec = vw::Locate(address, ObjectShape<TqBuffer>(b.p));
    uint8_t *released = b->Detach();
    // The view prepared above is right only if Detach gave back that same memory. A null result or
    // another address means the spec describes something that was not released, so it is dropped.
    if (released != address || !released) {
        // The reference has to go before spec is overwritten, or nothing would be left to release
        // the block through. mBlock can be null, hence the test.
        if (spec.mBlock) spec.mBlock->Release();
        // The length is zero because the size of this memory is not known here; Python gets an
        // empty array and not an error.
        spec = vw::Locate(released, vw::FlatShape(0));
    }
    return spec;
}
struct TqBuffer_Detach : kb::Fn
{
    KELO_FN(TqBuffer_Detach, METH_O, "Lets go of attached memory and returns a view of it.");
    static constexpr auto op = &BufferDetach;
    using result = vw::View;
};

// Attach takes a raw pointer and a length in bytes. For a one-dimensional uint8 array the element
// count is the byte count: an array of 640 elements attaches 640 bytes. BufferDetach is the
// counterpart that hands the memory back as a view.
TqResult BufferAttach(Self<TqBuffer> b, kb::Array1D aArray)
{
    return b->Attach(aArray.a->mData, static_cast<uint32_t>(aArray.a->mLength));
}
struct TqBuffer_Attach : kb::Fn
{
    KELO_FN(TqBuffer_Attach, METH_VARARGS, "Makes the buffer use the memory of a one-dimensional uint8 array, kept alive while attached.");
    static constexpr auto op = &BufferAttach;
};

// ---- chunks

TqResult AddChunk(Self<TqBuffer> b, uint32_t aID, kb::BytesIn aData) { return b->AddChunk(aID, aData.p, aData.n); }
// As with the missing packet groups, the ID comes back next to the result. The result has to be
// checked, since an ID of 0 does not by itself say that the chunk is absent.
TqResult ChunkIDByIndex(Self<TqBuffer> b, uint32_t aIndex, kb::Out<uint32_t, kb::OnFail::Keep> aID)
{
    return b->GetChunkIDByIndex(aIndex, *aID);
}
// Pointer and size come from two separate SDK calls, which must use the same index, or the length
// would belong to another chunk than the address. For an absent chunk the size is 0, and so the
// view is empty. No bytes are copied: the view shows the chunk where it lies and is no snapshot of
// it.
vw::ViewSpec ChunkByIndex(Self<TqBuffer> b, uint32_t aIndex)
{
    const uint8_t *address = b->GetChunkRawDataByIndex(aIndex);
    return vw::Locate(address, vw::FlatShape(b->GetChunkSizeByIndex(aIndex)));
}
vw::ViewSpec ChunkByID(Self<TqBuffer> b, uint32_t aID)
{
    const uint8_t *address = b->GetChunkRawDataByID(aID);
    return vw::Locate(address, vw::FlatShape(b->GetChunkSizeByID(aID)));
}

// In this group only AddChunk and GetChunkIDByIndex go through the functions above: the first
// splits a bytes argument into pointer and length, the second returns its out-value. The others
// point straight at the TqBuffer members.
KELO_BUFFER_FN(ResetChunks, METH_O, &TqBuffer::ResetChunks, "Removes the chunks built before.")
KELO_BUFFER_FN(AddChunk, METH_VARARGS, &AddChunk, "Adds a chunk (id, bytes). TQ_OK, TQ_BUFFER_TOO_SMALL or TQ_INVALID_PARAMETER.")
KELO_BUFFER_FN(SetChunkLayoutID, METH_VARARGS, &TqBuffer::SetChunkLayoutID, "Sets the chunk layout ID sent with the block.\n\n:type aLayoutID: int\n:param aLayoutID: The chunk layout ID.\n\n:rtype: void")
KELO_BUFFER_FN(HasChunks, METH_O, &TqBuffer::HasChunks, "Tells whether there are chunks, without parsing them.\n\n:rtype: boolean")
KELO_BUFFER_FN(GetChunkCount, METH_O, &TqBuffer::GetChunkCount, "Counts the chunks (parses the chunk data once).\n\n:rtype: int\n:return: The number of chunks, 0 without chunks.")
KELO_BUFFER_FN(GetChunkIDByIndex, METH_VARARGS, &ChunkIDByIndex, "[TqResult, id]; TQ_NOT_FOUND and 0 for an index out of range.")
KELO_BUFFER_FN(GetChunkSizeByIndex, METH_VARARGS, &TqBuffer::GetChunkSizeByIndex, "The size of a chunk given by its index (0 is the chunk last in memory).\n\n:type aIndex: int\n:param aIndex: The chunk index.\n\n:rtype: int\n:return: Its size in bytes, 0 when there is no such chunk.")
KELO_BUFFER_FN(GetChunkSizeByID, METH_VARARGS, &TqBuffer::GetChunkSizeByID, "The size of a chunk given by its ID.\n\n:type aID: int\n:param aID: The chunk ID.\n\n:rtype: int\n:return: Its size in bytes, 0 when there is no such chunk.")
KELO_BUFFER_FN(GetChunkLayoutID, METH_O, &TqBuffer::GetChunkLayoutID, "The chunk layout ID.\n\n:rtype: int")
KELO_BUFFER_FN(GetChunkDataSize, METH_O, &TqBuffer::GetChunkDataSize, "Bytes used by chunk data, tags included (for a block built for transmission).\n\n:rtype: int")
KELO_BUFFER_FN(GetChunkDataCapacity, METH_O, &TqBuffer::GetChunkDataCapacity, "Bytes that can still be added as chunks (for a block built for transmission).\n\n:rtype: int")

struct TqBuffer_GetChunkRawDataByIndex : kb::Fn
{
    // Written out instead of using KELO_BUFFER_FN because the macro has no place for a result
    // type, and the ViewSpec from ChunkByIndex needs vw::View to become a numpy array.
    KELO_FN(TqBuffer_GetChunkRawDataByIndex, METH_VARARGS, "A uint8 view of one chunk's bytes (empty when absent).");
    static constexpr auto op = &ChunkByIndex;
    using result = vw::View;
};
struct TqBuffer_GetChunkRawDataByID : kb::Fn
{
    KELO_FN(TqBuffer_GetChunkRawDataByID, METH_VARARGS, "A uint8 view of one chunk's bytes (empty when absent).");
    static constexpr auto op = &ChunkByID;
    using result = vw::View;
};

// A new binding needs an entry of its own here. The helper structs that serve as candidates, such
// as NewDefault, ResetNoType or DataConst, stay out, since the dispatching struct already names
// them.
KELO_TABLE(kelo::kAreaBuffers + 10, new_TqBuffer, delete_TqBuffer, TqBuffer_GetPayloadType, TqBuffer_Reset,
           TqBuffer_GetDataPointer, TqBuffer_GetID, TqBuffer_SetID, TqBuffer_IsExtendedID, TqBuffer_IsAttached,
           TqBuffer_IsAllocated, TqBuffer_GetSize, TqBuffer_GetRequiredSize, TqBuffer_GetAcquiredSize,
           TqBuffer_GetPayloadSize, TqBuffer_Alloc, TqBuffer_Free, TqBuffer_AllocChunk, TqBuffer_FreeChunk,
           TqBuffer_Attach, TqBuffer_Detach, TqBuffer_GetBlockID, TqBuffer_SetBlockID, TqBuffer_GetOperationResult,
           TqBuffer_GetTimestamp, TqBuffer_SetTimestamp, TqBuffer_GetReceptionTime, TqBuffer_SetReceptionTime,
           TqBuffer_GetDuration, TqBuffer_SetDuration, TqBuffer_GetPacketsRecoveredCount,
           TqBuffer_GetPacketsRecoveredSingleResendCount, TqBuffer_GetResendGroupRequestedCount,
           TqBuffer_GetResendPacketRequestedCount, TqBuffer_GetLostPacketCount, TqBuffer_GetIgnoredPacketCount,
           TqBuffer_GetRedundantPacketCount, TqBuffer_GetPacketOutOfOrderCount, TqBuffer_GetMissingPacketIdsCount,
           TqBuffer_GetMissingPacketIds, TqBuffer_IsHeaderValid, TqBuffer_IsTrailerValid,
           TqBuffer_IsLargeLeaderTrailerEnabled, kb::KeepOwner<TqBuffer_GetImage>, kb::KeepOwner<TqBuffer_GetRawData>, kb::KeepOwner<TqBuffer_GetChunkData>,
           kb::KeepOwner<TqBuffer_GetMultiPartContainer>, TqBuffer_GetH264AccessUnit, TqBuffer_GetDravonCompressed,
           TqBuffer_ResetChunks, TqBuffer_AddChunk, TqBuffer_SetChunkLayoutID, TqBuffer_HasChunks,
           TqBuffer_GetChunkCount, TqBuffer_GetChunkIDByIndex, TqBuffer_GetChunkSizeByIndex,
           TqBuffer_GetChunkSizeByID, TqBuffer_GetChunkRawDataByIndex, TqBuffer_GetChunkRawDataByID,
           TqBuffer_GetChunkLayoutID, TqBuffer_GetChunkDataSize, TqBuffer_GetChunkDataCapacity, TqBuffer___eq__,
           TqBuffer___hash__);
} // namespace
