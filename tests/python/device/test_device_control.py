"""Connection and control of devices through the proxy layer: the fake and virtual cameras,
and the simulated kinds."""

import os
import subprocess
import sys

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m

from device_helpers import find, gev_at, of_type


def overload_text(name, *prototypes):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n"
            "  Possible C/C++ prototypes are:\n" % name) + "".join("    %s\n" % p for p in prototypes)


CREATE = overload_text("TqDevice_CreateAndConnect", "TqDevice::CreateAndConnect(TqDeviceInfo const *,TqResult *)",
                       "TqDevice::CreateAndConnect(TqString const &,TqResult *)")


@pytest.fixture
def fake_device(fake_camera):
    """A connected device on a fake camera of its own."""
    fake_camera("127.0.8.10", "P8DEV")
    s = k.TqSystem()
    info = gev_at(find(s), "127.0.8.10")
    r, dev = k.TqDevice.CreateAndConnect(info)
    assert r.IsOK(), r.GetCode()
    yield dev
    if dev.this is not None and m.TqDevice_IsConnected(dev):
        dev.Disconnect()
    k.TqDevice.Free(dev)


def test_factory_dispatch_errors():
    with pytest.raises(TypeError) as e:
        m.TqDevice_CreateAndConnect()
    assert str(e.value) == CREATE
    with pytest.raises(TypeError) as e:
        m.TqDevice_CreateAndConnect(5)
    assert str(e.value) == CREATE
    with pytest.raises(TypeError) as e:
        m.TqDevice_CreateAndConnect(1, 2)
    assert str(e.value) == "TqDevice_CreateAndConnect expected at most 1 arguments, got 2\nAdditional information:\n" + CREATE
    r, dev = m.TqDevice_CreateAndConnect(None)
    assert not r.IsOK() and dev is None
    assert m.TqDevice_Free(None) is None


def test_connected_fake_camera_registers_memory_and_streams(fake_device):
    dev = fake_device
    assert isinstance(dev, k.TqDeviceGEV)
    assert dev.IsConnected() is True
    assert dev.GetType() == m.TqDeviceTypeGEV
    assert dev.GetAccessType() == m.TqAccessControl
    assert str(dev.GetIPAddress()) == "127.0.8.10"
    assert isinstance(dev.GetMACAddress(), k.TqString)
    assert dev.GetPayloadSize() == 512 * 512
    params = dev.GetParameters()
    assert type(params) is k.TqGenParameterArray and params.this.own() == 0
    assert m.TqDevice_GetParameters(dev) is not params   # a new borrowed wrapper each time

    r, value = dev.ReadRegister(0x0938)
    assert r.IsOK() and value == 3000
    assert dev.WriteRegister(0x1F0, 0xFFFFFFFF).IsOK()
    assert dev.ReadRegister(0x1F0)[1] == 4294967295
    assert dev.WriteRegister(0x1F0, 2, False).IsOK()
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function "
                                        "'TqDeviceGEV_WriteRegister'"):
        dev.WriteRegister(0x1F0, 2, 1)

    r, data = dev.ReadMemory(0x48, 6)
    assert r.IsOK() and bytes(data) == b"Aravis" and data.dtype == np.uint8
    assert dev.WriteMemory(0x1F4, [1, 2, 3, 4]).IsOK()
    assert list(dev.ReadMemory(0x1F4, 4)[1]) == [1, 2, 3, 4]
    assert list(dev.ReadMemory(0x1F4, 2 ** 32 + 2)[1]) == [1, 2]      # only the low 32 bits count
    r, empty = dev.ReadMemory(0x1F4, 0)
    assert r.IsOK() and empty.shape == (0,)

    assert dev.SetStreamDestination("127.0.0.1", 1042).IsOK()
    assert dev.ReadRegister(0x0D18)[1] == 0x7F000001 and dev.ReadRegister(0x0D00)[1] & 0xFFFF == 1042
    assert dev.SetPacketSize(8000).IsOK() and dev.ReadRegister(0x0D04)[1] & 0xFFFF == 8000
    assert dev.NegotiatePacketSize(0, 1476).IsOK()         # the fake sends no test packet
    assert dev.ReadRegister(0x0D04)[1] & 0xFFFF == 1476
    assert dev.ResetStreamDestination().IsOK() and dev.ReadRegister(0x0D00)[1] & 0xFFFF == 0
    assert dev.StreamEnable().IsOK() and dev.StreamDisable(0).IsOK()

    r, uid = dev.GetUniqueID()
    assert r.IsOK() and uid == "gev:127.0.8.10"
    r, name = dev.GetDefaultGenICamXMLFilename()
    assert r.IsOK() and name == "arv-fake-camera.xml"
    assert dev.Disconnect().IsOK()
    assert dev.Disconnect().GetCode() == m.TQ_NOT_CONNECTED


def test_memory_argument_rules(fake_device):
    dev = fake_device
    with pytest.raises(TypeError, match=r"^Int dimension expected.  'float' given.$"):
        dev.ReadMemory(0, 4.0)
    with pytest.raises(ValueError):
        dev.ReadMemory(0x1F4, -4)
    with pytest.raises(OverflowError):
        dev.ReadMemory(0x1F4, 2 ** 70)
    with pytest.raises(TypeError, match="Array must have 1 dimensions.  Given array has 2 dimensions"):
        dev.WriteMemory(0x1F4, np.zeros((2, 2), np.uint8))
    with pytest.raises(OverflowError, match="in method 'TqDevice_ReadMemory', argument 2 of type 'int64_t'"):
        dev.ReadMemory(2 ** 63, 4)
    r, data = dev.ReadMemory(-4, 4)
    assert not r.IsOK() and list(data) == [0, 0, 0, 0]


@pytest.mark.parametrize("call, text", [
    (lambda d: d.SetStreamDestination("239.192.1.1", 65536), "TqDeviceGEV_SetStreamDestination"),
    (lambda d: m.TqDeviceGEV_SetPacketSize(d), "TqDeviceGEV_SetPacketSize"),
    (lambda d: m.TqDeviceGEV_Connect(d, k.TqDeviceInfoGEV(), 2 ** 31), "TqDeviceGEV_Connect"),
    (lambda d: m.TqDeviceGEV_Connect(d, 3.5), "TqDeviceGEV_Connect"),
    (lambda d: m.TqDeviceGEV_GetAccessType("192.168.1.114", 0), "TqDeviceGEV_GetAccessType"),
    (lambda d: m.TqDevice_StreamEnable(d, -1), "TqDevice_StreamEnable"),
    (lambda d: m.TqDevice_StreamDisable(d, 2 ** 32), "TqDevice_StreamDisable"),
    (lambda d: m.TqDevice_Connect(d, 42), "TqDevice_Connect"),
    (lambda d: m.TqDeviceGEV_SetIPConfiguration("00:11:22:33:44:5F"), "TqDeviceGEV_SetIPConfiguration"),
    (lambda d: m.TqDeviceGEV_SetIPConfiguration("00:11:22:33:44:5F", "192.168.1.114", 24),
     "TqDeviceGEV_SetIPConfiguration"),
])
def test_overload_refusals(call, text):
    dev = k.TqDeviceGEV()
    with pytest.raises(TypeError) as e:
        call(dev)
    assert str(e.value).startswith("Wrong number or type of arguments for overloaded function '%s'.\n" % text)


def test_overload_texts_and_counts():
    with pytest.raises(TypeError) as e:
        m.TqDeviceGEV_SetIPConfiguration("a", "b", "c", "d", "e")
    assert str(e.value) == ("TqDeviceGEV_SetIPConfiguration expected at most 4 arguments, got 5\n"
                            "Additional information:\n" + overload_text(
                                "TqDeviceGEV_SetIPConfiguration",
                                "TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &,TqString const &,TqString const &)",
                                "TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &,TqString const &)",
                                "TqDeviceGEV::SetIPConfiguration(TqString const &,TqString const &)"))
    with pytest.raises(TypeError) as e:
        m.TqDeviceU3V_Connect(k.TqDeviceU3V(), 1)
    assert str(e.value) == overload_text("TqDeviceU3V_Connect", "TqDeviceU3V::Connect(TqString const &)",
                                         "TqDeviceU3V::Connect(TqDeviceInfo const *)")
    # None as the device passes the candidate test, then is refused as argument 1.
    with pytest.raises(TypeError, match=r"^in method 'TqDeviceGEV_SetPacketSize', argument 1 of type 'TqDeviceGEV \*'$"):
        m.TqDeviceGEV_SetPacketSize(None, 8000)
    with pytest.raises(TypeError, match=r"^in method 'TqDevice_Disconnect', argument 1 of type 'TqDevice \*'$"):
        m.TqDevice_Disconnect(None)
    with pytest.raises(OverflowError, match=r"^in method 'TqDevice_SetHeartbeatThreadPriority', argument 2 of type 'uint32_t'$"):
        m.TqDevice_SetHeartbeatThreadPriority(k.TqDeviceGEV(), -1)
    with pytest.raises(TypeError, match=r"^in method 'TqDevice_SetHeartbeatThreadPriority', argument 2 of type 'uint32_t'$"):
        m.TqDevice_SetHeartbeatThreadPriority(k.TqDeviceGEV(), 1.0)
    with pytest.raises(TypeError, match=r"^in method 'TqDeviceGEV_ReadRegister', argument 2 of type 'int64_t'$"):
        m.TqDeviceGEV_ReadRegister(k.TqDeviceGEV(), "x")


def test_unconnected_device_answers():
    dev = k.TqDeviceGEV()
    assert dev.this.own() == 1
    assert str(dev.GetMACAddress()) == "" and isinstance(dev.GetMACAddress(), k.TqString)
    assert dev.GetAccessType() == m.TqAccessUnknown
    assert dev.GetParameters() is None
    def calls(n):
        for _ in range(n):
            r, uid = dev.GetUniqueID()
            assert uid is None and r.GetCode() == m.TQ_NOT_CONNECTED
        return sys.getrefcount(None)
    calls(10)
    # None's count does not drift with the number of calls.
    assert abs(calls(2000) - calls(10)) < 50
    r, v = dev.ReadRegister(0x0A00)
    assert not r.IsOK() and v is None
    assert dev.Connect(None).GetCode() == m.TQ_INVALID_PARAMETER
    assert m.TqDevice_Connect(dev, None).GetCode() == m.TQ_INVALID_PARAMETER
    assert dev.SetHeartbeatThreadPriority(5).IsOK() and dev.GetHeartbeatThreadPriority() == 5


def test_free_leaves_no_wrapper_on_freed_memory(fake_camera):
    fake_camera("127.0.8.11", "P8FREE")
    r, dev = k.TqDevice.CreateAndConnect("127.0.8.11")
    assert r.IsOK() and isinstance(dev, k.TqDeviceGEV)
    k.TqDevice.Free(dev)
    with pytest.raises(TypeError, match=r"^in method 'TqDevice_IsConnected', argument 1 of type 'TqDevice const \*'$"):
        dev.IsConnected()
    # An owned device of the constructor is not the factory's: Free leaves it (and its wrapper).
    own = k.TqDeviceGEV()
    k.TqDevice.Free(own)
    assert own.IsConnected() is False


def test_simulated_kinds_connect_as_their_classes(sim_devices, private_network):
    s = k.TqSystem()
    infos = find(s, 100)
    u3v = of_type(infos, m.TqDeviceInfoTypeU3V)[0]
    r, dev = k.TqDevice.CreateAndConnect(u3v)
    assert r.IsOK() and isinstance(dev, k.TqDeviceU3V) and dev.this.own() == 0
    assert str(dev.GetGUID()) == "KELO-U3V-00001001"
    assert dev.GetType() == m.TqDeviceTypeU3V
    assert type(dev.GetParameters()) is k.TqGenParameterArray
    assert dev.WriteMemory(0x30000, np.arange(8, dtype=np.uint8)).IsOK()
    assert list(dev.ReadMemory(0x30004, 4)[1]) == [4, 5, 6, 7]
    r2, again = k.TqDevice.CreateAndConnect(u3v)
    assert r2.GetCode() == m.TQ_BUSY and again is None
    with pytest.raises(TypeError, match="TqDeviceGEV_SetPacketSize"):
        m.TqDeviceGEV_SetPacketSize(dev, 8000)
    assert dev.Disconnect().IsOK()
    k.TqDevice.Free(dev)

    usb = of_type(infos, m.TqDeviceInfoTypeUSB)[0]
    r, none = k.TqDevice.CreateAndConnect(usb)
    assert r.GetCode() == m.TQ_NOT_SUPPORTED and none is None

    u = k.TqDeviceU3V()
    assert u.Connect("U3V0002").IsOK() and str(u.GetGUID()) == "KELO-U3V-00001002"
    assert u.Disconnect().IsOK()


def test_dravon_device_converts_to_no_device_class(sim_devices, private_network):
    s = k.TqSystem()
    drv = of_type(find(s, 100), m.TqDeviceInfoTypeDravonProtocol)[0]
    mac = str(m.TqDeviceInfo_GetConnectionID(drv))
    r, dev = k.TqDevice.CreateAndConnect(drv)
    assert r.IsOK() and type(dev) is k.TqDeviceDravonProtocol
    with pytest.raises(TypeError, match=r"in method 'TqDevice_Disconnect', argument 1 of type 'TqDevice \*'"):
        m.TqDevice_Disconnect(dev)
    with pytest.raises(TypeError, match="TqDevice_Free"):
        m.TqDevice_Free(dev)
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'TqDevice_StreamEnable'"):
        m.TqDevice_StreamEnable(dev)
    # A borrowed wrapper frees nothing: the device is still connected, so its address is locked.
    m.delete_TqDeviceDravonProtocol(dev)
    assert k.TqDeviceDravonProtocol.SetIPConfiguration(mac, "192.168.100.70").GetCode() == m.TQ_STATE_ERROR
    # Released by the owner of the wrapper flag; afterwards the defaults of the short form show.
    dev.this.own(1)
    m.delete_TqDeviceDravonProtocol(dev)
    assert k.TqDeviceDravonProtocol.SetIPConfiguration(mac, "192.168.100.70").IsOK()
    s2 = k.TqSystem()
    d = of_type(find(s2, 100), m.TqDeviceInfoTypeDravonProtocol)[0]
    assert str(m.TqDeviceInfo_GetDisplayID(d)) == "Kelo SimDravon (192.168.100.70)"
    k.TqDeviceDravonProtocol.SetIPConfiguration(mac, "192.168.100.101", "255.255.255.0", "0.0.0.0")


IP_CONFIG_SCRIPT = r"""
import subprocess, sys
import kelo_python as k

exe = sys.argv[1]
cam = subprocess.Popen([exe, "-a", "127.0.8.20", "-s", "P8IP"], stdout=subprocess.PIPE, text=True)
try:
    assert cam.stdout.readline().startswith("ready")

    def info_at(system, ip):
        system.SetDetectionTimeout(300)
        system.Find()
        for i in range(system.GetDeviceCount()):
            d = system.GetDeviceInfo(i)
            if str(d.GetIPAddress()) == ip:
                return d

    s1 = k.TqSystem()
    mac = str(info_at(s1, "127.0.8.20").GetMACAddress())
    r = k.TqDeviceGEV.SetIPConfiguration(mac, "127.0.8.21")
    assert r.IsOK(), r.GetCode()
    s2 = k.TqSystem()
    d = info_at(s2, "127.0.8.21")
    assert d is not None
    assert (str(d.GetSubnetMask()), str(d.GetDefaultGateway())) == ("255.255.255.0", "0.0.0.0")
    r, dev = k.TqDevice.CreateAndConnect(d)
    assert r.IsOK(), r.GetCode()
    assert dev.ReadRegister(0x0024)[1] == 0x7F000815
    # While a device is connected its address stays.
    assert k.TqDeviceGEV.SetIPConfiguration(mac, "127.0.8.22", "255.0.0.0").GetCode() == 28
    dev.Disconnect()
    k.TqDevice.Free(dev)
    print("ok")
finally:
    cam.terminate()
    cam.wait()
"""


def test_ip_configuration_changes_the_virtual_camera(private_network, build_dir, tmp_path):
    # In a namespace of its own: the camera answers to the loopback's MAC address, which the
    # cameras of other suites share.
    exe = os.path.join(build_dir or "build", "bin", "kelo-virtual-camera")
    if not os.access(exe, os.X_OK):
        pytest.skip("the virtual camera is not built")
    script = tmp_path / "ipconfig.py"
    script.write_text(IP_CONFIG_SCRIPT)
    shell = "ip link set lo up && ip addr add 127.0.8.20/8 dev lo && exec %s %s %s" % (sys.executable, script, exe)
    try:
        done = subprocess.run(["unshare", "-n", "sh", "-c", shell], capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        pytest.skip("unshare is not available")
    if "Operation not permitted" in done.stderr:
        pytest.skip("cannot make a nested network namespace")
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stdout + done.stderr


def test_virtual_camera_connects_with_its_features(virtual_camera):
    virtual_camera("127.0.8.30", "P8VCON", "-W", "320", "-H", "200")
    s = k.TqSystem()
    info = gev_at(find(s), "127.0.8.30")
    r, dev = k.TqDevice.CreateAndConnect(info)
    assert r.IsOK(), r.GetCode()
    try:
        assert type(dev.GetParameters()) is k.TqGenParameterArray
        assert dev.GetPayloadSize() == 320 * 200          # from the camera's PayloadSize feature
        r, vendor = dev.ReadMemory(0x48, 32)
        assert r.IsOK() and bytes(vendor).rstrip(b"\0").decode() == str(info.GetVendorName())
        r, serial = dev.ReadMemory(0xD8, 16)
        assert bytes(serial).rstrip(b"\0") == b"P8VCON"
        assert dev.ReadRegister(0x0A00)[1] & 2 == 2           # we hold control
        assert dev.SetPacketSize(1500).IsOK() and dev.ReadRegister(0x0D04)[1] & 0xFFFF == 1500
        # The camera sends test packets: the largest size tried (9000) comes through loopback.
        assert dev.NegotiatePacketSize().IsOK() and dev.ReadRegister(0x0D04)[1] & 0xFFFF == 9000
        # A second controlling connection is refused while we hold control; monitoring works.
        other = k.TqDeviceGEV()
        assert not other.Connect("127.0.8.30").IsOK()
        assert other.Connect("127.0.8.30", m.TqAccessReadOnly).IsOK()
        assert other.GetAccessType() == m.TqAccessReadOnly
        other.Disconnect()
    finally:
        dev.Disconnect()
        k.TqDevice.Free(dev)


def test_interpreter_exits_with_devices_still_connected(fake_camera, py_subprocess):
    fake_camera("127.0.8.40", "P8EXIT")
    done = py_subprocess("""
        import kelo_python as k, _kelo_python as m
        r, dev = k.TqDevice.CreateAndConnect("127.0.8.40")     # never freed
        own = k.TqDeviceGEV()
        assert own.Connect("127.0.8.40", m.TqAccessReadOnly).IsOK()
        print("exiting", r.IsOK())
    """, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "exiting True\n"
