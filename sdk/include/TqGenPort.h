// The node map's access to device memory. A device plugs in its control-channel client, a
// chunk reader its payload; the node map calls Read and Write with its lock held, on the
// thread of the feature access.
#pragma once

#include "TqGenTypes.h"

class TQ_API TqGenPort
{
public:
    virtual ~TqGenPort();

    // Read or write aLength bytes at aAddress. Failures come back as the result.
    virtual TqResult Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength) = 0;
    virtual TqResult Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength) = 0;

    // What the port allows: ReadWrite by default, ReadOnly for a monitoring connection,
    // NotAvailable when disconnected. Features on the port are limited accordingly.
    virtual TqGenAccessMode GetAccessMode() const { return TqGenAccessModeReadWrite; }
};

// A port over plain memory (a register space in a test, a copy of device memory): reads and
// writes inside [0, size) succeed, others give TQ_INVALID_PARAMETER.
class TQ_API TqGenMemoryPort : public TqGenPort
{
public:
    explicit TqGenMemoryPort(uint32_t aSize);
    ~TqGenMemoryPort() override;

    TqResult Read(uint64_t aAddress, uint8_t *aData, uint32_t aLength) override;
    TqResult Write(uint64_t aAddress, const uint8_t *aData, uint32_t aLength) override;
    TqGenAccessMode GetAccessMode() const override { return mAccessMode; }

    void SetAccessMode(TqGenAccessMode aMode) { mAccessMode = aMode; }
    uint8_t *GetData() { return mData; }
    uint32_t GetSize() const { return mSize; }
    // Counters of the port accesses made so far.
    uint64_t GetReadCount() const { return mReads; }
    uint64_t GetWriteCount() const { return mWrites; }

private:
    uint8_t *mData;
    uint32_t mSize;
    TqGenAccessMode mAccessMode;
    uint64_t mReads;
    uint64_t mWrites;
};
