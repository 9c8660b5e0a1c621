// Ports: the device port, chunk ports over attached chunk data and event ports over event data.
#include "NodeCommon.h"

#include <cstring>

namespace TqGenImpl
{

// ---------------------------------------------------------------- Port

TqResult PortNode::ChunkID(int64_t &aID)
{
    // The resolved node decides, not mPresent. With no reference the constant is returned even
    // when it is -1, so callers test IsChunkPort first.
    if (!mChunkIDRef.mNode)
    {
        aID = mChunkID;
        return Ok();
    }
    int64_t id = 0;
    TqResult r = mChunkIDRef.mNode->GetInt(id);
    if (!r.IsOK())
        return r;
    // AttachChunks keys its map by unsigned 32-bit IDs widened to int64_t, so a value outside that
    // range could never match a chunk.
    if (id < 0 || id > 0xFFFFFFFFLL)
        return Fail(TQ_INVALID_PARAMETER, "chunk port '" + mName + "' is given the chunk ID " + std::to_string(id) +
                                              " by '" + mChunkIDRef.mName + "', which is no 32-bit ID");
    aID = id;
    return Ok();
}

TqGenAccessMode PortNode::OwnAccess()
{
    // An event port becomes readable once mEvents holds an entry for its ID, even an empty one.
    if (IsEventPort())
        return mMap->mEvents.count(mEventID) ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    if (IsChunkPort())
    {
        int64_t id = -1;
        // ChunkID must run first because it fills id for the lookup; a failed ID read counts as
        // not available.
        return ChunkID(id).IsOK() && mMap->mChunks.count(id) ? TqGenAccessModeReadOnly : TqGenAccessModeNotAvailable;
    }
    // A port bound to this node takes precedence over the map's common port.
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    return p ? p->GetAccessMode() : TqGenAccessModeNotAvailable;
}

TqResult PortNode::Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    if (IsEventPort())
        return mMap->EventRead(mEventID, aAddress, aData, aLength);
    if (IsChunkPort())
    {
        int64_t id = -1;
        TqResult r = ChunkID(id);
        return r.IsOK() ? mMap->ChunkRead(id, aAddress, aData, aLength) : r;
    }
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    if (!p)
        return Fail(TQ_NOT_CONNECTED, "port '" + mName + "' is not connected");
    return Guarded([&] { return p->Read(aAddress, aData, aLength); });
}

TqResult PortNode::Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength)
{
    if (IsChunkPort() || IsEventPort())
        return Fail(TQ_NOT_SUPPORTED, "chunk and event data are read-only");
    TqGenPort *p = mBound ? mBound : mMap->mPort;
    if (!p)
        return Fail(TQ_NOT_CONNECTED, "port '" + mName + "' is not connected");
    return Guarded([&] { return p->Write(aAddress, aData, aLength); });
}

void PortNode::Reads(std::vector<Node *> &aOut)
{
    Node::Reads(aOut);
    // Listing the ID node as read lets the dependency graph reach this port's registers when the
    // selected chunk changes.
    if (mChunkIDRef.mNode)
        aOut.push_back(mChunkIDRef.mNode);
}

bool PortNode::Resolve(std::string &aError)
{
    return Node::Resolve(aError) && ResolveIntRef(mMap, this, mChunkIDRef, aError);
}

// ---------------------------------------------------------------- chunks and events

TqResult NodeMap::ChunkRead(int64_t aChunkID, uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    auto it = mChunks.find(aChunkID);
    if (it == mChunks.end())
        return Fail(TQ_NO_AVAILABLE_DATA, "no chunk data attached for this chunk");
    uint32_t size = it->second.second;
    // Subtracting after the first test avoids the overflow that address plus length could cause.
    // With size 16 and address 12, a length of 8 exceeds the remaining 4 and fails.
    if (aAddress > size || aLength > size - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "the feature lies outside its chunk");
    std::memcpy(aData, it->second.first + aAddress, aLength);
    return Ok();
}

TqResult NodeMap::EventRead(int64_t aEventID, uint64_t aAddress, uint8_t *aData, uint32_t aLength)
{
    auto it = mEvents.find(aEventID);
    if (it == mEvents.end())
        return Fail(TQ_NO_AVAILABLE_DATA, "no data of this event yet");
    uint64_t size = it->second.size();
    if (aAddress > size || aLength > size - aAddress)
        return Fail(TQ_INVALID_PARAMETER, "the feature lies outside its event data");
    // An empty vector may return a null pointer, which memcpy must not get even for zero bytes.
    if (aLength)
        std::memcpy(aData, it->second.data() + aAddress, aLength);
    return Ok();
}

void NodeMap::ChunksChanged()
{
    for (Node *n : mChunkNodes)
    {
        n->DropCache();
        Changed(n);
    }
}

TqResult NodeMap::AttachChunks(const uint8_t *aBuffer, uint32_t aLength)
{
    bool had = !mChunks.empty();
    // The old chunks go first, so every failure below leaves none attached; had tells whether the
    // nodes need to hear of that.
    mChunks.clear();
    if (!aBuffer || aLength == 0)
    {
        if (had)
            ChunksChanged();
        return Fail(TQ_INVALID_PARAMETER, "no chunk data given");
    }
    // Chunks are collected here so that a malformed buffer never leaves a partial set in mChunks.
    std::unordered_map<int64_t, std::pair<const uint8_t *, uint32_t>> found;
    uint32_t pos = aLength;
    while (pos > 0)
    {
        if (pos < 8)
        {
            if (had)
                ChunksChanged();
            return Fail(TQ_INVALID_DATA_FORMAT, "chunk data ends in a partial tag");
        }
        // Each chunk's data precedes its 8-byte tag, a big-endian ID and then length, so the walk
        // runs backwards. From pos 20, a tag at 12 with length 4 puts the data at 8, where the
        // next tag ends.
        const uint8_t *tag = aBuffer + pos - 8;
        uint32_t id = (uint32_t(tag[0]) << 24) | (uint32_t(tag[1]) << 16) | (uint32_t(tag[2]) << 8) | tag[3];
        uint32_t len = (uint32_t(tag[4]) << 24) | (uint32_t(tag[5]) << 16) | (uint32_t(tag[6]) << 8) | tag[7];
        // pos is at least 8 here, so the subtraction cannot wrap, and passing this test keeps the
        // step below from going under zero.
        if (len > pos - 8)
        {
            if (had)
                ChunksChanged();
            return Fail(TQ_INVALID_DATA_FORMAT, "a chunk length runs past the start of the data");
        }
        pos -= 8 + len;
        // emplace keeps the first entry, so for a repeated ID the chunk nearest the buffer's end
        // wins. Only pointers are stored: the caller's buffer must outlive the attachment.
        found.emplace(static_cast<int64_t>(id), std::make_pair(aBuffer + pos, len));
    }
    mChunks.swap(found);
    ChunksChanged();
    return Ok();
}

void NodeMap::DetachChunks()
{
    bool had = !mChunks.empty();
    mChunks.clear();
    if (had)
        ChunksChanged();
}

} // namespace TqGenImpl
