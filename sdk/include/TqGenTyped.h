// The typed GenICam features. Each derives from TqGenParameter alone, so a pointer to one is a
// pointer to its TqGenParameter at the same address.
#pragma once

#include "TqGenParameter.h"

class TQ_API TqGenInteger : public TqGenParameter
{
public:
    // Refused with TQ_INVALID_PARAMETER outside [min, max] or off the increment.
    TqResult SetValue(int64_t aValue);
    TqResult GetValue(int64_t &aValue) const;
    TqResult GetMin(int64_t &aMin) const;
    TqResult GetMax(int64_t &aMax) const;
    TqResult GetIncrement(int64_t &aIncrement) const;
    TqResult GetRepresentation(TqGenRepresentation &aRepresentation) const;
    TqResult GetUnit(TqString &aUnit) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenFloat : public TqGenParameter
{
public:
    TqResult SetValue(double aValue);
    TqResult GetValue(double &aValue) const;
    TqResult GetMin(double &aMin) const;
    TqResult GetMax(double &aMax) const;
    TqResult GetRepresentation(TqGenRepresentation &aRepresentation) const;
    TqResult GetUnit(TqString &aUnit) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

// One entry of an enumeration feature; not a feature itself.
class TQ_API TqGenEnumEntry
{
public:
    TqResult GetValue(int64_t &aValue) const;
    TqResult GetName(TqString &aName) const;
    TqResult GetToolTip(TqString &aToolTip) const;
    TqResult GetDescription(TqString &aDescription) const;
    TqResult GetVisibility(TqGenVisibility &aVisibility) const;
    TqResult GetDisplayName(TqString &aDisplayName) const;
    TqResult GetNameSpace(TqGenNameSpace &aNameSpace) const;
    TqResult IsVisible(TqGenVisibility aCurrentVisibility, bool &aVisible) const;
    // Implemented and available.
    TqResult IsAvailable(bool &aAvailable) const;

    ~TqGenEnumEntry() = default;
    TqGenImpl::Node *GetImpl() const { return mNode; }

private:
    explicit TqGenEnumEntry(TqGenImpl::Node *aNode) : mNode(aNode) {}
    TqGenEnumEntry(const TqGenEnumEntry &) = delete;
    TqGenEnumEntry &operator=(const TqGenEnumEntry &) = delete;

    TqGenImpl::Node *mNode;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenEnum : public TqGenParameter
{
public:
    TqResult SetValue(int64_t aValue);
    TqResult SetValue(const TqString &aValue);
    TqResult GetValue(TqString &aValue) const;
    TqResult GetValue(int64_t &aValue) const;
    TqResult GetEntriesCount(int64_t &aCount) const;
    // The entry pointer is left null when nothing is found (TQ_NOT_FOUND).
    TqResult GetEntryByName(const TqString &aName, const TqGenEnumEntry **aEntry) const;
    TqResult GetEntryByIndex(int64_t aIndex, const TqGenEnumEntry **aEntry) const;
    TqResult GetEntryByValue(int64_t aValue, const TqGenEnumEntry **aEntry) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenString : public TqGenParameter
{
public:
    // Refused with TQ_INVALID_PARAMETER when longer (in UTF-8 bytes) than the maximum length.
    TqResult SetValue(const TqString &aValue);
    TqResult GetValue(TqString &aValue) const;
    TqResult GetMaxLength(int64_t &aMaxLength) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenBoolean : public TqGenParameter
{
public:
    TqResult SetValue(bool aValue);
    TqResult GetValue(bool &aValue) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenCommand : public TqGenParameter
{
public:
    TqResult Execute();
    // True once the device has finished the command (read back from the device each time).
    TqResult IsDone(bool &aDone);

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};

class TQ_API TqGenRegister : public TqGenParameter
{
public:
    // Move the first aLength bytes of the register (0 < aLength <= the register's length; GigE
    // Vision devices want multiples of 4). Other lengths and null buffers give
    // TQ_INVALID_PARAMETER.
    TqResult Set(const uint8_t *aBuffer, int64_t aLength);
    TqResult Get(uint8_t *aBuffer, int64_t aLength) const;
    TqResult GetLength(int64_t &aLength) const;

protected:
    using TqGenParameter::TqGenParameter;
    friend class TqGenImpl::NodeMap;
};
