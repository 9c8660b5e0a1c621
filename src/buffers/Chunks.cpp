// Flat functions of ITqChunkData, TqChunkData and TqRawData: chunks, chunk-data and raw-data
// payloads, their views and attached arrays.
#include "buffers/Views.h"

#include "ITqChunkData.h"
#include "TqBuffer.h"
#include "TqChunkData.h"
#include "TqRawData.h"

namespace
{
namespace kb = kelo::bind;
namespace vw = kelo::buffers;
using kb::Self;

// Builds one entry struct per function: the pasted name ITqChunkData_NAME goes to KELO_FN with the
// flag and doc text, and op holds the callable. FLAG must fit the argument count: METH_O passes
// exactly one object, here the wrapper, so a function that takes anything more needs METH_VARARGS.
#define KELO_CHUNK_FN(NAME, FLAG, OP, DOC)                                                                            \
    struct ITqChunkData_##NAME : kb::Fn                                                                               \
    {                                                                                                                 \
        KELO_FN(ITqChunkData_##NAME, FLAG, DOC);                                                                      \
        static constexpr auto op = OP;                                                                                \
    };

// ---- ITqChunkData

TqResult AddChunk(Self<ITqChunkData> c, uint32_t aID, kb::BytesIn aData) { return c->AddChunk(aID, aData.p, aData.n); }
// The C++ output parameter becomes the second item of the returned pair. It is kept on failure
// too, so a caller with an index out of range gets TQ_NOT_FOUND and 0 rather than a bare result.
TqResult ChunkIDByIndex(Self<ITqChunkData> c, uint32_t aIndex, kb::Out<uint32_t, kb::OnFail::Keep> aID)
{
    return c->GetChunkIDByIndex(aIndex, *aID);
}
// Looks the chunk up twice with the same index, once for the address and once for the size. A
// missing chunk has size 0, so the shape has length 0 and the caller gets an empty view, not an
// error.
vw::ViewSpec ChunkByIndex(Self<ITqChunkData> c, uint32_t aIndex)
{
    const uint8_t *address = c->GetChunkRawDataByIndex(aIndex);
    return vw::Locate(address, vw::FlatShape(c->GetChunkSizeByIndex(aIndex)));
}
// Works as ChunkByIndex does, but both lookups use the ID. Address and size must come from the
// same key, or the view would cover the wrong number of bytes.
vw::ViewSpec ChunkByID(Self<ITqChunkData> c, uint32_t aID)
{
    const uint8_t *address = c->GetChunkRawDataByID(aID);
    return vw::Locate(address, vw::FlatShape(c->GetChunkSizeByID(aID)));
}

// Has no op of its own, unlike the kb::Fn entries; what it does comes from the kb::DeleteOwned
// base.
struct delete_ITqChunkData : kb::DeleteOwned<ITqChunkData>
{
    KELO_FN(delete_ITqChunkData, METH_O, "Deletes the object only when the wrapper owns it.");
};
// Functions whose C++ signature already suits the caller are bound straight to the member.
// AddChunk and GetChunkIDByIndex go through the adapters above, because one splits a bytes object
// into pointer and length and the other turns an output parameter into a result.
KELO_CHUNK_FN(ResetChunks, METH_O, &ITqChunkData::ResetChunks, "Removes the chunks built before.")
KELO_CHUNK_FN(AddChunk, METH_VARARGS, &AddChunk, "Adds a chunk (id, bytes). TQ_OK, TQ_BUFFER_TOO_SMALL or TQ_INVALID_PARAMETER.")
KELO_CHUNK_FN(SetChunkLayoutID, METH_VARARGS, &ITqChunkData::SetChunkLayoutID, "Sets the chunk layout ID sent with the block.\n\n:type aLayoutID: int\n:param aLayoutID: The chunk layout ID.\n\n:rtype: void")
KELO_CHUNK_FN(HasChunks, METH_O, &ITqChunkData::HasChunks, "Tells whether there are chunks, without parsing them.\n\n:rtype: boolean")
KELO_CHUNK_FN(GetChunkCount, METH_O, &ITqChunkData::GetChunkCount, "Counts the chunks (parses the chunk data once).\n\n:rtype: int\n:return: The number of chunks, 0 without chunks.")
KELO_CHUNK_FN(GetChunkIDByIndex, METH_VARARGS, &ChunkIDByIndex, "[TqResult, id]; TQ_NOT_FOUND and 0 for an index out of range.")
KELO_CHUNK_FN(GetChunkSizeByIndex, METH_VARARGS, &ITqChunkData::GetChunkSizeByIndex, "The size of a chunk given by its index (0 is the chunk last in memory).\n\n:type aIndex: int\n:param aIndex: The chunk index.\n\n:rtype: int\n:return: Its size in bytes, 0 when there is no such chunk.")
KELO_CHUNK_FN(GetChunkSizeByID, METH_VARARGS, &ITqChunkData::GetChunkSizeByID, "The size of a chunk given by its ID.\n\n:type aID: int\n:param aID: The chunk ID.\n\n:rtype: int\n:return: Its size in bytes, 0 when there is no such chunk.")
KELO_CHUNK_FN(GetChunkLayoutID, METH_O, &ITqChunkData::GetChunkLayoutID, "The chunk layout ID.\n\n:rtype: int")
KELO_CHUNK_FN(GetChunkDataSize, METH_O, &ITqChunkData::GetChunkDataSize, "Bytes used by chunk data, tags included (for a block built for transmission).\n\n:rtype: int")
KELO_CHUNK_FN(GetChunkDataCapacity, METH_O, &ITqChunkData::GetChunkDataCapacity, "Bytes that can still be added as chunks (for a block built for transmission).\n\n:rtype: int")
struct ITqChunkData_GetChunkRawDataByIndex : kb::Fn
{
    KELO_FN(ITqChunkData_GetChunkRawDataByIndex, METH_VARARGS, "A uint8 view of one chunk's bytes (empty when absent).");
    // Written out instead of using the macro because the entry also needs a result type: op
    // returns a ViewSpec, and vw::View names how that becomes the returned object.
    static constexpr auto op = &ChunkByIndex;
    using result = vw::View;
};
struct ITqChunkData_GetChunkRawDataByID : kb::Fn
{
    KELO_FN(ITqChunkData_GetChunkRawDataByID, METH_VARARGS, "A uint8 view of one chunk's bytes (empty when absent).");
    static constexpr auto op = &ChunkByID;
    using result = vw::View;
};

// ---- TqChunkData

struct delete_TqChunkData : kb::DeleteOwned<TqChunkData>
{
    KELO_FN(delete_TqChunkData, METH_O, "Chunk data belongs to its buffer: nothing is freed.");
};
struct TqChunkData_GetChunkDataPayloadLength : kb::Fn
{
    KELO_FN(TqChunkData_GetChunkDataPayloadLength, METH_O, "The chunk payload length given in the trailer of the last block.\n\n:rtype: int");
    static constexpr auto op = &TqChunkData::GetChunkDataPayloadLength;
};
// Needs METH_VARARGS since the maximum chunk length comes along with the wrapper, while Free below
// takes the wrapper alone.
struct TqChunkData_Alloc : kb::Fn
{
    KELO_FN(TqChunkData_Alloc, METH_VARARGS, "Gives the chunk data memory for the given maximum chunk length.");
    static constexpr auto op = &TqChunkData::Alloc;
};
struct TqChunkData_Free : kb::Fn
{
    KELO_FN(TqChunkData_Free, METH_O, "Releases the buffer's own memory.\n\n:rtype: void");
    static constexpr auto op = &TqChunkData::Free;
};
// The array supplies both the pointer and the length, so the caller passes no size that could
// disagree with the memory.
TqResult ChunkDataAttach(Self<TqChunkData> c, kb::Array1D aArray)
{
    return c->Attach(aArray.a->mData, static_cast<uint32_t>(aArray.a->mLength));
}
struct TqChunkData_Attach : kb::Fn
{
    KELO_FN(TqChunkData_Attach, METH_VARARGS, "Makes the chunk data use a one-dimensional uint8 array, kept alive while attached.");
    static constexpr auto op = &ChunkDataAttach;
};
// Detach views: the memory and its length are taken before the detach, so that the view keeps
// the released memory alive.
template <class T>
vw::ViewSpec DetachView(T *aObject, uint64_t aLength)
{
    // Kept for the comparison after the detach, which tells whether the memory described by the
    // spec is the memory that was really let go.
    const void *address = aObject->GetDataPointer();
    vw::ViewSpec spec = vw::Locate(address, vw::FlatShape(aLength));
    uint8_t *released = aObject->Detach();
    // Covers a detach that gave back nothing and one that gave back other memory than was
    // described. The first spec is then wrong, so the block it holds is released by hand before
    // the spec is overwritten; otherwise that reference would be lost. The new spec has length 0,
    // as the size of this memory is not known here.
    if (released != address || !released) {
        if (spec.mBlock) spec.mBlock->Release();
        spec = vw::Locate(released, vw::FlatShape(0));
    }
    return spec;
}
// The payload length is an argument, so it is read before DetachView runs and thus before the
// detach. With 1000 bytes attached and a payload length of 600, the view has 600 elements.
vw::ViewSpec ChunkDataDetach(Self<TqChunkData> c) { return DetachView(c.p, c->GetChunkDataPayloadLength()); }
struct TqChunkData_Detach : kb::Fn
{
    KELO_FN(TqChunkData_Detach, METH_O, "Lets go of attached memory and returns a view of it.");
    static constexpr auto op = &ChunkDataDetach;
    using result = vw::View;
};

// ---- TqRawData

struct delete_TqRawData : kb::DeleteOwned<TqRawData>
{
    KELO_FN(delete_TqRawData, METH_O, "Raw data belongs to its buffer: nothing is freed.");
};
struct TqRawData_GetPayloadLength : kb::Fn
{
    KELO_FN(TqRawData_GetPayloadLength, METH_O, "The payload length given in the leader of the last block.\n\n:rtype: int");
    static constexpr auto op = &TqRawData::GetPayloadLength;
};
// Stands for the call without a chunk area. A pointer to TqRawData::Alloc carries no default
// arguments, so the one-argument form needs its own function that passes 0.
TqResult RawAlloc1(Self<TqRawData> r, uint64_t aLength) { return r->Alloc(aLength, 0); }
struct RawAllocForm2 : kb::Fn { static constexpr auto op = &TqRawData::Alloc; };
struct RawAllocForm1 : kb::Fn { static constexpr auto op = &RawAlloc1; };
// One Python name for both forms, which differ in argument count: the length with a chunk area
// goes to TqRawData::Alloc itself, the length alone to RawAlloc1.
struct TqRawData_Alloc : kb::Dispatch
{
    KELO_FN(TqRawData_Alloc, METH_VARARGS, "Gives the raw data memory for the payload length and an optional chunk area.");
    using candidates = kb::Candidates<RawAllocForm2, RawAllocForm1>;
    static constexpr const char *prototypes = "    TqRawData::Alloc(uint64_t,uint32_t)\n"
                                              "    TqRawData::Alloc(uint64_t)\n";
};
struct TqRawData_Free : kb::Fn
{
    KELO_FN(TqRawData_Free, METH_O, "Releases the buffer's own memory.\n\n:rtype: void");
    static constexpr auto op = &TqRawData::Free;
};
// One array argument fills the first two C++ parameters, so Attach(array, 16) in Python becomes
// Attach(data, length, 16).
TqResult RawAttach2(Self<TqRawData> r, kb::Array1D a, uint32_t aChunk) { return r->Attach(a.a->mData, a.a->mLength, aChunk); }
// The form without a chunk area; it passes 0 for it, as RawAlloc1 does.
TqResult RawAttach1(Self<TqRawData> r, kb::Array1D a) { return r->Attach(a.a->mData, a.a->mLength, 0); }
struct RawAttachForm2 : kb::Fn { static constexpr auto op = &RawAttach2; };
struct RawAttachForm1 : kb::Fn { static constexpr auto op = &RawAttach1; };
struct TqRawData_Attach : kb::Dispatch
{
    KELO_FN(TqRawData_Attach, METH_VARARGS, "Makes the raw data use a one-dimensional uint8 array, kept alive while attached.");
    using candidates = kb::Candidates<RawAttachForm2, RawAttachForm1>;
    // These are the C++ signatures. The void pointer and the uint64_t length together stand for
    // the single array that a Python caller passes.
    static constexpr const char *prototypes = "    TqRawData::Attach(void *,uint64_t,uint32_t)\n"
                                              "    TqRawData::Attach(void *,uint64_t)\n";
};
// As in ChunkDataDetach, the length is read before the detach. It is the payload length, not the
// size of the attached array, so the view can be shorter than the array.
vw::ViewSpec RawDetach(Self<TqRawData> r) { return DetachView(r.p, r->GetPayloadLength()); }
struct TqRawData_Detach : kb::Fn
{
    KELO_FN(TqRawData_Detach, METH_O, "Lets go of attached memory and returns a view of it.");
    static constexpr auto op = &RawDetach;
    using result = vw::View;
};

// Lists the entry structs that Python can call. Helper forms such as RawAttachForm1 stay out,
// since they are reached through the candidates of their Dispatch struct. A new entry has to be
// added here as well as defined above. The offset 30 keeps this table apart from the one in
// Image.cpp, which uses 20.
KELO_TABLE(kelo::kAreaBuffers + 30, delete_ITqChunkData, ITqChunkData_ResetChunks, ITqChunkData_AddChunk,
           ITqChunkData_SetChunkLayoutID, ITqChunkData_HasChunks, ITqChunkData_GetChunkCount,
           ITqChunkData_GetChunkIDByIndex, ITqChunkData_GetChunkSizeByIndex, ITqChunkData_GetChunkSizeByID,
           ITqChunkData_GetChunkRawDataByIndex, ITqChunkData_GetChunkRawDataByID, ITqChunkData_GetChunkLayoutID,
           ITqChunkData_GetChunkDataSize, ITqChunkData_GetChunkDataCapacity, TqChunkData_GetChunkDataPayloadLength,
           TqChunkData_Alloc, TqChunkData_Free, TqChunkData_Attach, TqChunkData_Detach, delete_TqChunkData,
           TqRawData_GetPayloadLength, TqRawData_Alloc, TqRawData_Free, TqRawData_Attach, TqRawData_Detach,
           delete_TqRawData);
} // namespace
