// The GenICam features of one node map (TqGenParameterArray) and a helper that sets features
// and restores them in reverse order when it is destroyed (TqGenStateStack).
#pragma once

#include "TqGenTypes.h"
#include "TqGenTyped.h"

#include <cstddef>
#include <memory>

class TQ_API TqGenParameterArray
{
public:
    // An empty array: no features until it is loaded from a description or built.
    TqGenParameterArray();
    virtual ~TqGenParameterArray();

    uint32_t GetCount() const;
    TqGenParameter *Get(uint32_t aIndex);
    TqGenParameter *Get(const TqString &aName);
    TqGenParameter *operator[](uint32_t aIndex);
    TqGenParameter *operator[](const TqString &aName);

    // Null when absent or of another kind.
    TqGenInteger *GetInteger(const TqString &aName);
    TqGenFloat *GetFloat(const TqString &aName);
    TqGenEnum *GetEnum(const TqString &aName);
    TqGenBoolean *GetBoolean(const TqString &aName);
    TqGenCommand *GetCommand(const TqString &aName);
    TqGenString *GetString(const TqString &aName);
    TqGenRegister *GetRegister(const TqString &aName);

    // Value shortcuts: TQ_NOT_FOUND for an unknown name or a feature of another kind.
    TqResult GetIntegerValue(const TqString &aName, int64_t &aValue);
    TqResult GetFloatValue(const TqString &aName, double &aValue);
    TqResult GetBooleanValue(const TqString &aName, bool &aValue);
    TqResult GetStringValue(const TqString &aName, TqString &aValue);
    TqResult GetEnumValue(const TqString &aName, int64_t &aValue);
    TqResult GetEnumValue(const TqString &aName, TqString &aValue);
    TqResult GetIntegerRange(const TqString &aName, int64_t &aMin, int64_t &aMax);
    TqResult GetFloatRange(const TqString &aName, double &aMin, double &aMax);
    TqResult SetIntegerValue(const TqString &aName, int64_t aValue);
    TqResult SetFloatValue(const TqString &aName, double aValue);
    TqResult SetBooleanValue(const TqString &aName, bool aValue);
    TqResult SetStringValue(const TqString &aName, const TqString &aValue);
    TqResult SetEnumValue(const TqString &aName, int64_t aValue);
    TqResult SetEnumValue(const TqString &aName, const TqString &aValue);
    TqResult ExecuteCommand(const TqString &aName);

    uint32_t GetCategoryCount() const;
    TqGenCategory *GetCategory(uint32_t aIndex);
    TqGenCategory *GetCategory(const TqString &aName);

    // Drops every cached value (the sinks of every feature are told).
    TqResult InvalidateCache();
    // Reads again the features that the description marks as polled; tells the sinks of those
    // whose value changed.
    TqResult Poll();
    // The access mode of the device port (NotAvailable for an array with no port, unless it was
    // built in code without ports: ReadWrite).
    TqGenAccessMode GetAccessMode() const;
    // Null until the array is loaded or built.
    TQ_GENAPI_NS::INodeMap *GetNodeMap();

    // Chunk data in the GigE Vision layout (each chunk's data followed by its big-endian ID and
    // length, read backwards from the end). The memory is read, never written, until the next
    // attach, DetachDataChunks or the array's destruction. An earlier block is always dropped
    // first, even when the new one is refused (TQ_INVALID_PARAMETER for a null pointer or a
    // length of 0, TQ_INVALID_DATA_FORMAT for a malformed layout).
    TqResult AttachDataChunks(uint8_t *aBuffer, uint32_t aLength);
    TqResult DetachDataChunks();

    // ---- For the SDK's own code (not part of the bound surface) ----

    // Replaces the content with the map that a GenICam description (plain XML, or a zip archive
    // holding one XML file) describes, its ports reaching device memory through aPort (which
    // must outlive the array or be replaced). TQ_GENICAM_XML_ERROR for a malformed description;
    // the array is then left empty.
    TqResult LoadXml(const void *aData, size_t aSize, TqGenPort *aPort);
    TqResult LoadXml(const TqString &aText, TqGenPort *aPort);
    TqResult LoadXmlFile(const TqString &aPath, TqGenPort *aPort);
    // The port that Port nodes without a chunk ID use, and the port of one named Port node.
    void SetPort(TqGenPort *aPort);
    TqResult SetPort(const TqString &aPortName, TqGenPort *aPort);
    // Attaches one chunk's data to the chunk port with that ID (the data stays the caller's).
    TqResult AttachChunk(uint64_t aChunkID, const uint8_t *aData, uint32_t aLength);
    // Hands the data of a device event (message channel) to the Port nodes with that event ID:
    // the features on them read it (a copy) until the next event of that ID. aUpdated, when
    // given, receives the features whose values this changed. TQ_NOT_FOUND when no port has
    // that event ID.
    TqResult AttachEventData(uint64_t aEventID, const uint8_t *aData, uint32_t aLength,
                             TqGenParameterList *aUpdated = nullptr);
    // Drops the cached value of one feature and of what depends on it, and tells their sinks.
    TqResult Invalidate(const TqString &aName);
    // Attributes of the description's root element (ModelName, VendorName, ...).
    TqString GetDescriptionAttribute(const TqString &aName) const;
    // Removes every feature.
    void Clear();

    TqGenImpl::NodeMap *GetImpl() const { return mMap; }

private:
    TqGenParameterArray(const TqGenParameterArray &) = delete;
    TqGenParameterArray &operator=(const TqGenParameterArray &) = delete;

    TqGenImpl::NodeMap *mMap;
};

class TQ_API TqGenStateStack
{
public:
    // The array must outlive the stack; a stack that outlives it restores nothing.
    explicit TqGenStateStack(TqGenParameterArray *aParameters);
    // Restores every value set through the stack, the last one first.
    virtual ~TqGenStateStack();

    // Each setter reads the feature's current value first (refusing the change when it cannot
    // be read), then writes the new one; only successful changes are recorded.
    TqResult SetIntegerValue(const TqString &aName, int64_t aValue);
    TqResult SetFloatValue(const TqString &aName, double aValue);
    TqResult SetBooleanValue(const TqString &aName, bool aValue);
    TqResult SetStringValue(const TqString &aName, const TqString &aValue);
    TqResult SetEnumValue(const TqString &aName, int64_t aValue);
    TqResult SetEnumValue(const TqString &aName, const TqString &aValue);

private:
    TqGenStateStack(const TqGenStateStack &) = delete;
    TqGenStateStack &operator=(const TqGenStateStack &) = delete;

    struct Impl;
    Impl *mImpl;
};
