// A weak handle to a device, for SDK objects that borrow a device without owning it (the device
// adapter). The handle answers the device while it lives and null from the moment its
// destruction begins, so that a borrower outliving its device touches nothing of it. The handle
// does not keep the device alive: a device freed on another thread while a borrower is in the
// middle of using it is still the application's error, as with the device itself.
#pragma once

#include "TqBase.h"

#include <atomic>
#include <memory>

class TqDevice;

class TQ_API TqDeviceHandle
{
public:
    TqDeviceHandle() = default;
    // Null gives a handle that answers null.
    explicit TqDeviceHandle(TqDevice *aDevice);

    // The device, or null once it is gone.
    TqDevice *Get() const { return mState ? mState->load() : nullptr; }

private:
    std::shared_ptr<const std::atomic<TqDevice *>> mState;
};
