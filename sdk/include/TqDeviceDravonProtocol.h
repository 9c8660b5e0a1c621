// Devices behind the maker's own network protocol. The class is empty and has no virtual
// destructor: it only gathers the protocol's static operations.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"

class TQ_API TqDeviceDravonProtocol
{
public:
    static TqResult SetIPConfiguration(const TqString &aMACAddress, const TqString &aIPAddress,
                                       const TqString &aSubnetMask, const TqString &aGateway);
};
