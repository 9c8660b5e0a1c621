"""Discovery, interfaces and device information through the proxy layer."""

import gc

import pytest

import kelo_python as k
import _kelo_python as m

from device_helpers import find, gev_at, of_type


def test_fake_camera_is_found_with_what_it_announces(fake_camera, sim_devices):
    fake_camera("127.0.8.1", "P8FAKE")
    s = k.TqSystem()
    infos = find(s)
    info = gev_at(infos, "127.0.8.1")
    assert info is not None
    assert isinstance(info, k.TqDeviceInfoGEV)
    assert isinstance(info.GetIPAddress(), k.TqString)
    announced = {
        "GetVendorName": "Aravis", "GetModelName": "Fake", "GetSerialNumber": "P8FAKE",
        "GetConnectionID": "127.0.8.1", "GetMACAddress": "00:00:00:00:00:00",
        "GetDisplayID": "Aravis Fake (127.0.8.1)",
    }
    for getter, text in announced.items():
        assert str(getattr(info, getter)()) == text, getter
    assert info.GetType() == m.TqDeviceInfoTypeGEV
    assert info.IsConfigurationValid() is True
    v = info.GetGEVVersion()
    assert isinstance(v, int) and 0 <= v <= 0xFFFFFFFF
    iface = info.GetInterface()
    assert isinstance(iface, k.TqNetworkAdapter)
    assert str(iface.GetName()) == "lo"
    # FindDevice reports only its result; the device is then among the system's.
    r = s.FindDevice("P8FAKE", None)
    assert isinstance(r, k.TqResult) and r.IsOK()
    # Subnet broadcasts as well: still one answer per device.
    s2 = k.TqSystem()
    s2.SetSubnetBroadcastEnabled(True)
    assert sum(1 for i in find(s2) if str(i.GetSerialNumber()) == "P8FAKE") == 1
    # The factory resolves a name by discovery.
    r, dev = k.TqDevice.CreateAndConnect("P8FAKE")
    assert r.IsOK() and isinstance(dev, k.TqDeviceGEV) and str(dev.GetIPAddress()) == "127.0.8.1"
    k.TqDevice.Free(dev)
    r, dev = k.TqDevice.CreateAndConnect("no-such-camera")
    assert r.GetCode() == m.TQ_NOT_FOUND and dev is None


def test_two_virtual_cameras_are_found_on_their_addresses(virtual_camera):
    virtual_camera("127.0.8.2", "P8VC1", "-u", "left")
    virtual_camera("127.0.8.3", "P8VC2", "-u", "right")
    s = k.TqSystem()
    infos = find(s, 500)
    for ip, serial, user in (("127.0.8.2", "P8VC1", "left"), ("127.0.8.3", "P8VC2", "right")):
        info = gev_at(infos, ip)
        assert info is not None, ip
        assert str(info.GetSerialNumber()) == serial
        assert str(info.GetUserDefinedName()) == user
        assert str(info.GetConnectionID()) == ip


def test_kinds_of_interfaces_and_device_information(sim_devices, private_network):
    s = k.TqSystem()
    infos = find(s, 100)
    kinds = [type(s.GetInterface(i)).__name__ for i in range(s.GetInterfaceCount())]
    assert "TqUSBHostController" in kinds and "TqNetworkAdapter" in kinds
    assert s.GetInterface(s.GetInterfaceCount()) is None
    assert s.GetDeviceInfo(s.GetDeviceCount()) is None

    u3v = of_type(infos, m.TqDeviceInfoTypeU3V)
    usb = of_type(infos, m.TqDeviceInfoTypeUSB)
    drv = of_type(infos, m.TqDeviceInfoTypeDravonProtocol)
    assert (len(u3v), len(usb), len(drv)) == (2, 1, 1)
    # Only GigE Vision information keeps its kind; the others come as the plain base.
    for i in u3v + usb + drv:
        assert type(i) is k.TqDeviceInfo
    with pytest.raises(TypeError, match=r"in method 'TqDeviceInfoU3V_GetDeviceGUID', argument 1 of type "
                                        r"'TqDeviceInfoU3V const \*'"):
        m.TqDeviceInfoU3V_GetDeviceGUID(u3v[0])
    assert str(u3v[0].GetSerialNumber()) == "U3V0001"
    hc = u3v[0].GetInterface()
    assert isinstance(hc, k.TqUSBHostController)
    assert hc.GetSpeed() == m.TqUSBSpeedSuper
    assert isinstance(k.TqInterface.Compare(hc, s.GetInterface(0)), bool)
    assert hc.GetDeviceInfo(0).GetType() == m.TqDeviceInfoTypeU3V


def test_copies_are_borrowed_detached_and_freed_by_delete(sim_devices, private_network):
    s = k.TqSystem()
    infos = find(s, 100)
    hc = of_type(infos, m.TqDeviceInfoTypeU3V)[0].GetInterface()
    icopy = hc.Copy()
    assert type(icopy) is k.TqInterface and icopy.this.own() == 0
    assert icopy.GetDeviceCount() == 3
    dcopy = m.TqDeviceInfo_Copy(of_type(infos, m.TqDeviceInfoTypeU3V)[1])
    assert type(dcopy) is k.TqDeviceInfo and dcopy.this.own() == 0
    del s, infos, hc
    gc.collect()
    # The system is gone; the copies are not.
    assert str(dcopy.GetSerialNumber()) == "U3V0002"
    assert dcopy.GetInterface() is None
    assert str(icopy.GetName()) == "Kelo simulated USB host controller"
    m.delete_TqDeviceInfo(dcopy)
    m.delete_TqInterface(icopy)


def test_copy_of_gige_vision_information_is_the_base_kind(fake_camera):
    fake_camera("127.0.8.4", "P8COPY")
    s = k.TqSystem()
    info = gev_at(find(s), "127.0.8.4")
    copy = info.Copy()
    assert type(copy) is k.TqDeviceInfo
    with pytest.raises(TypeError, match="TqDeviceInfoGEV_GetMACAddress"):
        m.TqDeviceInfoGEV_GetMACAddress(copy)
    assert str(copy.GetSerialNumber()) == "P8COPY"
    m.delete_TqDeviceInfo(copy)


def test_constructed_kinds_are_owned_and_empty():
    u = k.TqDeviceInfoU3V()
    assert u.this.own() == 1
    assert u.GetType() == m.TqDeviceInfoTypeU3V
    assert u.GetStatus() == m.TqUSBStatusNotInitialized
    assert m.TqDeviceInfoUSB_GetStatus(u) == m.TqUSBStatusNotInitialized
    assert u.GetInterface() is None
    assert str(u.GetVendorName()) == ""
    d = k.TqDeviceInfoDravonProtocol()
    assert 0 <= d.GetDeviceID() <= 255
    g = k.TqDeviceInfoGEV()
    assert str(g.GetIPConfigOptionsString()) == ""
    assert g.IsLLAAvailable() is False
    a = k.TqNetworkAdapter()
    assert a.GetIPAddressCount() == 0 and str(a.GetIPAddress(0)) == ""


@pytest.mark.parametrize("call, exc, text", [
    (lambda s: s.GetInterface(-1), OverflowError, "in method 'TqSystem_GetInterface', argument 2 of type 'uint32_t'"),
    (lambda s: s.GetInterface(2 ** 32), OverflowError, "in method 'TqSystem_GetInterface', argument 2 of type 'uint32_t'"),
    (lambda s: s.GetDeviceInfo(1.0), TypeError, "in method 'TqSystem_GetDeviceInfo', argument 2 of type 'uint32_t'"),
    (lambda s: s.SetSubnetBroadcastEnabled(1), TypeError,
     "in method 'TqSystem_SetSubnetBroadcastEnabled', argument 2 of type 'bool'"),
    (lambda s: s.FindDevice(5, None), TypeError, "Argument 2: failed to create TqString from Python string"),
    (lambda s: s.FindDevice("x", 5), TypeError, "in method 'TqSystem_FindDevice', argument 3 of type 'TqDeviceInfo const **'"),
    (lambda s: s.RegisterEventSink(k.TqDeviceInfoGEV()), TypeError,
     "in method 'TqSystem_RegisterEventSink', argument 2 of type 'TqSystemEventSink *'"),
    (lambda s: s.GetSessionInfo(0, None), ValueError,
     "invalid null reference in method 'TqSystem_GetSessionInfo', argument 3 of type 'TqSessionInfo &'"),
    (lambda s: s.GetSessionInfo(-1, k.TqSessionInfo()), OverflowError,
     "in method 'TqSystem_GetSessionInfo', argument 2 of type 'uint32_t'"),
    (lambda s: m.TqSystem_GetDeviceCount(None), TypeError,
     "in method 'TqSystem_GetDeviceCount', argument 1 of type 'TqSystem const *'"),
    (lambda s: m.TqSystem_Find(k.TqDeviceInfoGEV()), TypeError, "in method 'TqSystem_Find', argument 1 of type 'TqSystem \\*'"),
])
def test_argument_errors_of_the_system(call, exc, text):
    s = k.TqSystem()
    with pytest.raises(exc) as e:
        call(s)
    assert str(e.value) == text.replace("\\*", "*")


def test_system_settings_and_null_sinks():
    s = k.TqSystem()
    assert s.GetDetectionTimeout() == 1500
    s.SetDetectionTimeout(50)
    assert s.GetDetectionTimeout() == 100
    s.SetSubnetBroadcastEnabled(True)
    assert s.GetSubnetBroadcastEnabled() is True
    assert s.GetGEVSupportedVersion() >> 16 == 2
    assert s.RegisterEventSink(None).GetCode() == m.TQ_INVALID_PARAMETER
    assert s.UnregisterEventSink(None).GetCode() == m.TQ_NOT_FOUND
    assert s.FindDevice("", None).GetCode() == m.TQ_INVALID_PARAMETER
