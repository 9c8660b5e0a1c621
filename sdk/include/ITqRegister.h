// The software device's register model: registers, the register map, the register factory
// used while the device starts, the store used by user sets and the register event sink.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstddef>
#include <cstdint>

class ITqRegister;
class ITqRegisterStore;

// What a register is: name, address, length, access and the application's opaque context.
class TQ_API ITqRegisterInfo
{
public:
    virtual ~ITqRegisterInfo() {}

    virtual const TqString &GetName() = 0;
    virtual uint32_t GetAddress() const = 0;
    virtual size_t GetLength() const = 0;
    virtual const void *GetContext() const = 0;
    virtual void *GetContext() = 0;
    virtual bool IsWritable() const = 0;
    virtual bool IsReadable() const = 0;
    virtual bool IsArrayOfBytes() const = 0;
};

// Receives the accesses of a register. The default bodies accept every access and leave
// persistence to the device.
class TQ_API ITqRegisterEventSink
{
public:
    virtual ~ITqRegisterEventSink() {}

    virtual TqResult PreRead(ITqRegister *aRegister) { return TqResult(TQ_OK); }
    virtual void PostRead(ITqRegister *aRegister) {}
    virtual TqResult PreWrite(ITqRegister *aRegister) { return TqResult(TQ_OK); }
    virtual void PostWrite(ITqRegister *aRegister) {}
    // TQ_OK: the sink saved or loaded the register itself; TQ_NOT_IMPLEMENTED: the device does.
    virtual TqResult Persist(ITqRegister *aRegister, ITqRegisterStore *aStore)
    {
        return TqResult(TQ_NOT_IMPLEMENTED);
    }

    // Leaves every register it is added to (the register then behaves as one without this
    // sink): no call starts afterwards, and calls in flight on other threads are waited for
    // (never one on this thread). Call it before the sink is destroyed while a register may
    // still hold it.
    void StopReceiving();
};

// A register of the device. Values are kept in the wire's byte order (big-endian); the integer
// accessors convert.
class TQ_API ITqRegister : public ITqRegisterInfo
{
public:
    virtual TqResult ReadBytes(uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0) = 0;
    virtual TqResult Write(const uint8_t *aData, uint32_t aByteCount, uint32_t aOffset = 0) = 0;
    virtual TqResult ReadInt(uint32_t &aValue, uint32_t aOffset = 0) = 0;
    virtual TqResult Write(uint32_t aValue, uint32_t aOffset = 0) = 0;
    virtual TqResult ReadString(TqString &aValue) = 0;
    virtual TqResult Write(const TqString &aValue) = 0;
    virtual TqResult ReadFloat(float &aValue) = 0;
    virtual TqResult WriteFloat(float aValue) = 0;
    virtual TqResult ReadDouble(double &aValue) = 0;
    virtual TqResult WriteDouble(double aValue) = 0;
    virtual TqResult AddEventSink(ITqRegisterEventSink *aEventSink) = 0;
    virtual TqResult RemoveEventSink(ITqRegisterEventSink *aEventSink) = 0;
};

// Every register of a running device. Lock/Release exclude changes of the map (and accesses
// from the control channel) while the application works on several registers.
class TQ_API ITqRegisterMap
{
public:
    virtual ~ITqRegisterMap() {}

    virtual size_t GetRegisterCount() = 0;
    virtual ITqRegister *GetRegisterByIndex(size_t aIndex) = 0;
    virtual ITqRegister *GetRegisterByAddress(uint32_t aAddress) = 0;
    virtual TqResult Lock() = 0;
    virtual TqResult Lock(uint32_t aTimeout) = 0;
    virtual void Release() = 0;
};

// Creates custom registers while the device starts. AddRegister makes registers of 4 or 8
// bytes, AddByteArray byte arrays whose length is a multiple of 4; spans must not overlap.
class TQ_API ITqRegisterFactory
{
public:
    virtual ~ITqRegisterFactory() {}

    virtual TqResult AddRegister(const TqString &aName, uint32_t aAddress, uint32_t aLength,
                                 TqGenAccessMode aAccessMode,
                                 ITqRegisterEventSink *aRegisterEventSink = nullptr,
                                 void *aContext = nullptr) = 0;
    virtual TqResult AddByteArray(const TqString &aName, uint32_t aAddress, uint32_t aLength,
                                  TqGenAccessMode aAccessMode,
                                  ITqRegisterEventSink *aRegisterEventSink = nullptr,
                                  void *aContext = nullptr) = 0;
};

// Saves or loads one register for a user set, under the register's name and a suffix.
class TQ_API ITqRegisterStore
{
public:
    virtual ~ITqRegisterStore() {}

    virtual TqResult Persist(ITqRegister *aRegister, const TqString &aNameSuffix) = 0;
};
