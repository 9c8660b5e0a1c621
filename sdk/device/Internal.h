// Internal: helpers shared by the device sources.
#pragma once

#include "DeviceCore.h"

namespace TqDeviceLib
{
// How long a connect by MAC address or name looks for the device.
constexpr uint32_t kResolveTimeoutMs = 1000;

// A device of the maker's own protocol, as CreateAndConnect makes it.
TqDevice *NewDravonDevice();
// Stream channel switches of either kind.
TqResult SetStreaming(DeviceCore &aCore, uint32_t aChannel, bool aOn);
// Connects a simulated device's link to a core.
TqResult ConnectSimulated(DeviceCore &aCore, TqSystemLib::SimDevice *aSim);
}
