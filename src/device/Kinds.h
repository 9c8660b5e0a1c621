// The run-time kind selections of the device area: which registered class a borrowed
// interface, device information or device is wrapped as.
#pragma once

#include "runtime/Binding.h"

#include "TqDevice.h"
#include "TqDeviceDravonProtocol.h"
#include "TqDeviceGEV.h"
#include "TqDeviceInfoGEV.h"
#include "TqDeviceU3V.h"
#include "TqInterface.h"
#include "TqNetworkAdapter.h"
#include "TqUSBHostController.h"

namespace kelo
{
namespace device
{
// Network adapter, then USB host controller, else the plain interface.
struct InterfacePick
{
    static swig_type_info *Type(const TqInterface *aInterface)
    {
        if (dynamic_cast<const TqNetworkAdapter *>(aInterface)) return kelo::Type(ty::p_TqNetworkAdapter);
        if (dynamic_cast<const TqUSBHostController *>(aInterface)) return kelo::Type(ty::p_TqUSBHostController);
        return kelo::Type(ty::p_TqInterface);
    }
};

// GigE Vision information as its own kind; every other kind as the plain base.
struct InfoPick
{
    static swig_type_info *Type(const TqDeviceInfo *aInfo)
    {
        return kelo::Type(dynamic_cast<const TqDeviceInfoGEV *>(aInfo) ? ty::p_TqDeviceInfoGEV : ty::p_TqDeviceInfo);
    }
};

// A device handed out by the factory, wrapped as its most-derived bound class. The address is
// the one of the class picked (the protocol class of a Dravon device sits at the device's own
// address, so it is the same).
inline PyObject *DeviceObject(TqDevice *aDevice)
{
    if (!aDevice) Py_RETURN_NONE;
    if (auto *g = dynamic_cast<TqDeviceGEV *>(aDevice))
        return SWIG_Python_NewPointerObj(g, kelo::Type(ty::p_TqDeviceGEV), NewForm::Borrowed);
    if (auto *u = dynamic_cast<TqDeviceU3V *>(aDevice))
        return SWIG_Python_NewPointerObj(u, kelo::Type(ty::p_TqDeviceU3V), NewForm::Borrowed);
    if (auto *d = dynamic_cast<TqDeviceDravonProtocol *>(aDevice))
        return SWIG_Python_NewPointerObj(d, kelo::Type(ty::p_TqDeviceDravonProtocol), NewForm::Borrowed);
    return SWIG_Python_NewPointerObj(aDevice, kelo::Type(ty::p_TqDevice), NewForm::Borrowed);
}
} // namespace device
} // namespace kelo
