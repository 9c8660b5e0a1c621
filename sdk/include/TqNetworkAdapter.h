// A network interface card, as the operating system lists it.
#pragma once

#include "TqInterface.h"

class TQ_API TqNetworkAdapter : public TqInterface
{
public:
    // A default adapter that belongs to no system: empty strings, no address.
    TqNetworkAdapter();
    virtual ~TqNetworkAdapter();

    // Six lowercase hexadecimal pairs joined by colons.
    TqString GetMACAddress() const;
    TqString GetDescription() const;
    // Address i and mask i share the index space 0 .. GetIPAddressCount() - 1; an index out of
    // bounds gives an empty string.
    uint32_t GetIPAddressCount() const;
    TqString GetIPAddress(uint32_t aIndex) const;
    TqString GetSubnetMask(uint32_t aIndex) const;
    TqString GetDefaultGateway() const;
    bool IsDravonDriverInstalled() const;

protected:
    TqNetworkAdapter(const TqNetworkAdapter &aOther);
    TqInterface *Clone() const override;

    TqString mMACAddress;
    TqString mDescription;
    std::vector<TqString> mIPAddresses;
    std::vector<TqString> mSubnetMasks;
    TqString mDefaultGateway;
    bool mDravonDriverInstalled;

    friend class TqSystemLib::Access;
};
