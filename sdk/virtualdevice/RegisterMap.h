// The software device's registers and their map. Values are stored in wire order (big-endian).
// Sinks are called with no lock of the register or map held; a nested access of the same
// register from inside one of its own sink callbacks (same thread) does not call the sinks again.
#pragma once

#include "Holds.h"
#include "ITqRegister.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace kelo::vd {

class Register : public ITqRegister
{
public:
    Register(const std::string &aName, uint32_t aAddress, uint32_t aLength, TqGenAccessMode aMode,
             bool aByteArray, void *aContext);

    const TqString &GetName() override { return mName; }
    uint32_t GetAddress() const override { return mAddress; }
    size_t GetLength() const override { return mLength; }
    const void *GetContext() const override { return mContext; }
    void *GetContext() override { return mContext; }
    bool IsWritable() const override;
    bool IsReadable() const override;
    bool IsArrayOfBytes() const override { return mByteArray; }

    TqResult ReadBytes(uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0) override;
    TqResult Write(const uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0) override;
    TqResult ReadInt(uint32_t &aValue, uint32_t aOffset = 0) override;
    TqResult Write(uint32_t aValue, uint32_t aOffset = 0) override;
    TqResult ReadString(TqString &aValue) override;
    TqResult Write(const TqString &aValue) override;
    TqResult ReadFloat(float &aValue) override;
    TqResult WriteFloat(float aValue) override;
    TqResult ReadDouble(double &aValue) override;
    TqResult WriteDouble(double aValue) override;
    TqResult AddEventSink(ITqRegisterEventSink *aEventSink) override;
    TqResult RemoveEventSink(ITqRegisterEventSink *aEventSink) override;

    // Raw access for the device's own code: no sinks, no access check.
    void Poke(const uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0);
    void Peek(uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0) const;
    uint32_t PeekInt(uint32_t aOffset = 0) const;
    void PokeInt(uint32_t aValue, uint32_t aOffset = 0);
    std::vector<uint8_t> Snapshot() const;
    std::string Name() const { return mName.ToUtf8(); }
    TqGenAccessMode Mode() const { return mMode; }
    // The sinks whose objects are still there.
    std::vector<Held<ITqRegisterEventSink>> Sinks() const;
    // A sink of the device's own, called only while aGuard holds (null: always).
    TqResult AddEventSink(ITqRegisterEventSink *aEventSink, HoldPtr aGuard);

private:
    TqString mName;
    uint32_t mAddress;
    uint32_t mLength;
    TqGenAccessMode mMode;
    bool mByteArray;
    void *mContext;

    mutable std::mutex mMutex;
    std::vector<uint8_t> mData;
    std::vector<Held<ITqRegisterEventSink>> mSinks;
};

// The timed, owner-aware lock behind ITqRegisterMap::Lock.
class MapLock
{
public:
    bool Lock(int64_t aTimeoutMs);   // negative: no limit
    void Release();

    // True when the calling thread holds the lock.
    bool HeldByMe();

private:
    std::mutex mMutex;
    std::condition_variable mFree;
    std::thread::id mOwner;
    unsigned mCount = 0;
};

class RegisterMap : public ITqRegisterMap
{
public:
    RegisterMap() = default;
    ~RegisterMap() override;

    size_t GetRegisterCount() override;
    ITqRegister *GetRegisterByIndex(size_t aIndex) override;
    ITqRegister *GetRegisterByAddress(uint32_t aAddress) override;
    TqResult Lock() override;
    TqResult Lock(uint32_t aTimeout) override;
    void Release() override;

    // Device side.
    void SetLive(bool aLive) { mLive = aLive; }
    bool IsLive() const { return mLive; }
    // Checks the span and adds the register; TQ_INVALID_PARAMETER on overlap.
    TqResult Add(std::unique_ptr<Register> aRegister);
    // Forgets every register. The objects stay allocated until the map is destroyed, so
    // that references handed out earlier never dangle.
    void Clear();
    Register *Find(uint32_t aAddress);          // the register whose span holds aAddress
    Register *FindByName(const std::string &aName);
    bool Overlaps(uint32_t aAddress, uint32_t aLength);
    std::vector<Register *> All();

private:
    std::mutex mMutex;   // guards the lists, never held across a sink call
    std::vector<Register *> mRegisters;              // sorted by address
    std::vector<std::unique_ptr<Register>> mOwned;   // every register ever made
    MapLock mUserLock;
    std::atomic<bool> mLive{false};
};

}  // namespace kelo::vd
