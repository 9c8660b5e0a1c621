// A USB host controller.
#pragma once

#include "TqInterface.h"

class TQ_API TqUSBHostController : public TqInterface
{
public:
    // A default controller that belongs to no system: zero identifiers, unknown speed.
    TqUSBHostController();
    virtual ~TqUSBHostController();

    uint32_t GetVendorID() const;
    uint32_t GetDeviceID() const;
    uint32_t GetSubsystemID() const;
    uint32_t GetRevision() const;
    TqUSBSpeed GetSpeed() const;

protected:
    TqUSBHostController(const TqUSBHostController &aOther);
    TqInterface *Clone() const override;

    uint32_t mVendorID;
    uint32_t mDeviceID;
    uint32_t mSubsystemID;
    uint32_t mRevision;
    TqUSBSpeed mSpeed;

    friend class TqSystemLib::Access;
};
