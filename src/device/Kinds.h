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

#include <memory>
#include <vector>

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
// Argument 1 of a call that disconnects a device or connects it (again): the node map of its
// feature array is cleared, so the features taken from it end before the SDK call (their
// wrappers are refused from then on; calls that other threads have in flight on them return
// first). The array itself stays.
template <class T>
struct Reconnect
{
    T *p;
    T *operator->() const { return p; }
};
} // namespace device

namespace bind
{
template <class T>
struct IsSelfParam<device::Reconnect<T>> : std::true_type
{
};
template <class T>
struct Param<device::Reconnect<T>>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return Param<Self<T>>::Spelling(); }
    static int Check(PyObject *aObject) { return Param<Self<T>>::Check(aObject); }
    struct Holder
    {
        typename Param<Self<T>>::Holder self;
        std::vector<std::unique_ptr<Ending>> features;
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            tCallState.lastConverted = nullptr;
            if (self.Convert(aObject, aInfo) != 0) return -1;
            SwigPyObject *w = LastConverted();
            Life *device = w ? LifeOf(w->ptr) : nullptr;
            if (!device) return 0;   // nothing was ever taken from it
            std::vector<const void *> arrays;
            for (Life *c = device->FirstChild(); c; c = c->NextSibling())
                if ((c->Flags() & Life::kNodeMap) && c->Address()) arrays.push_back(c->Address());
            for (const void *a : arrays) {
                features.emplace_back(new Ending(a, nullptr, Ending::What::Parts));
                features.back()->WaitForOthers();
            }
            return 0;
        }
        device::Reconnect<T> Get() { return device::Reconnect<T>{self.Get().p}; }
    };
};
} // namespace bind
} // namespace kelo
