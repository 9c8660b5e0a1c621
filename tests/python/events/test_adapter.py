"""The device adapter: features, registers and memory of a connected virtual camera, the
arguments Python can only pass in a restricted way, and its casts to the two sink bases."""

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m
from events_helpers import only_loopback


@pytest.mark.camera_ip("127.0.0.145")
def test_adapter_reaches_features_registers_and_identity(camera):
    dev, _ = camera
    a = k.TqDeviceAdapter(dev)
    assert (a.IsConnected(), a.IsGigEVision(), a.IsUSB3Vision(), a.IsDravonPowered()) == (True, True, False, False)
    assert a.IsGenIntegerInNodeMap("Width") and not a.IsGenIntegerInNodeMap("PixelFormat")
    assert a.IsGenEnumInNodeMap("PixelFormat") and not a.IsGenEnumInNodeMap("NoSuchFeature")
    assert a.IsGenReadable("Width") and a.IsGenWritable("Width")
    assert a.IsGenEnumEntryAvailable("PixelFormat", "Mono8")
    assert not a.IsGenEnumEntryAvailable("PixelFormat", "NoSuchEntry")
    value = k.TqString()
    assert a.GetGenStringValue("DeviceSerialNumber", value).IsOK() and str(value) == "KVCEV001"
    entry = k.TqString()
    assert a.GetGenEnumValue("PixelFormat", entry).IsOK() and str(entry) == "Mono8"
    assert a.SetGenEnumValue("PixelFormat", "Mono16").IsOK()
    assert a.GetGenEnumValue("PixelFormat", entry).IsOK() and str(entry) == "Mono16"
    assert not a.SetGenEnumValue("NoSuchFeature", "Mono8").IsOK()
    assert a.WriteRegister(0xE004, 0xFFFFFFFF).IsOK()
    r, v = a.ReadRegister(0xE004)
    assert r.IsOK() and v == 0xFFFFFFFF
    r, v = a.ReadRegister(0xFFFFFFF0)
    assert not r.IsOK() and v is None
    r, uid = a.GetUniqueID()
    assert r.IsOK() and isinstance(uid, str) and uid
    assert a.WaitForMessagingChannelIdle(100).IsOK()
    assert a.RegisterGenInvalidator("Width").IsOK() and a.UnregisterGenInvalidator("Width").IsOK()
    # The adapter is a device event sink, through the adjusting cast.
    assert dev.RegisterEventSink(a).IsOK()
    assert dev.ReadRegister(0xE004)[0].IsOK()
    assert dev.UnregisterEventSink(a).IsOK()
    del a


def test_unconnected_adapter_answers():
    dev = k.TqDeviceGEV()              # the device must outlive its adapter
    a = k.TqDeviceAdapter(dev)
    assert not a.IsConnected() and not a.IsGenIntegerInNodeMap("Width")
    r, v = a.ReadRegister(0)
    assert not r.IsOK() and v is None
    r, uid = a.GetUniqueID()
    assert uid is None
    none = k.TqDeviceAdapter(None)
    assert not none.IsConnected() and not none.IsGigEVision()
    assert none.ReadRegister(0)[1] is None
    del a, none


@pytest.mark.parametrize("call, exc, text", [
    (lambda a: a.GetGenIntegerValue("Width", 0), TypeError,
     "in method 'TqDeviceAdapter_GetGenIntegerValue', argument 3 of type 'int64_t &'"),
    (lambda a: a.GetGenIntegerValue("Width", None), ValueError,
     "invalid null reference in method 'TqDeviceAdapter_GetGenIntegerValue', argument 3 of type 'int64_t &'"),
    (lambda a: a.GetGenRegisterLength("Width", None), ValueError,
     "invalid null reference in method 'TqDeviceAdapter_GetGenRegisterLength', argument 3 of type 'int64_t &'"),
    (lambda a: a.GetGenEnumEntriesAvailable("PixelFormat", []), TypeError,
     "in method 'TqDeviceAdapter_GetGenEnumEntriesAvailable', argument 3 of type 'TqStringList &'"),
    (lambda a: a.GetGenBooleanValue("X", True), TypeError,
     "in method 'TqDeviceAdapter_GetGenBooleanValue', argument 3 of type 'bool &'"),
    (lambda a: a.GetGenStringValue("X", "text"), TypeError,
     "in method 'TqDeviceAdapter_GetGenStringValue', argument 3 of type 'TqString &'"),
    (lambda a: a.GetGenStringValue("X", None), ValueError,
     "invalid null reference in method 'TqDeviceAdapter_GetGenStringValue', argument 3 of type 'TqString &'"),
    (lambda a: a.ReadMemory(np.zeros(4, np.uint8), 0, 4), TypeError,
     "in method 'TqDeviceAdapter_ReadMemory', argument 2 of type 'uint8_t *'"),
    (lambda a: a.WriteMemory(b"abcd", 0, 4), TypeError,
     "in method 'TqDeviceAdapter_WriteMemory', argument 2 of type 'uint8_t const *'"),
    (lambda a: a.GetGenRegisterData("X", 5, 4), TypeError,
     "in method 'TqDeviceAdapter_GetGenRegisterData', argument 3 of type 'uint8_t *'"),
    (lambda a: a.RegisterEventSink(k.TqDeviceEventSink()), TypeError,
     "in method 'TqDeviceAdapter_RegisterEventSink', argument 2 of type 'ITqDeviceEventSink *'"),
    (lambda a: a.UnregisterEventSink(a), TypeError,
     "in method 'TqDeviceAdapter_UnregisterEventSink', argument 2 of type 'ITqDeviceEventSink *'"),
    (lambda a: a.WriteRegister(0, -1), OverflowError,
     "in method 'TqDeviceAdapter_WriteRegister', argument 3 of type 'uint32_t'"),
    (lambda a: a.WriteRegister(0, 2 ** 32), OverflowError,
     "in method 'TqDeviceAdapter_WriteRegister', argument 3 of type 'uint32_t'"),
    (lambda a: a.SetGenBooleanValue("X", 1), TypeError,
     "in method 'TqDeviceAdapter_SetGenBooleanValue', argument 3 of type 'bool'"),
    (lambda a: a.IsGenReadable(None), TypeError, "Argument 2: failed to create TqString from Python string"),
    (lambda a: a.SetGenEnumValue("X", 3), TypeError, "Argument 3: failed to create TqString from Python string"),
    (lambda a: m.TqDeviceAdapter_IsConnected(None), TypeError,
     "in method 'TqDeviceAdapter_IsConnected', argument 1 of type 'TqDeviceAdapter *'"),
    (lambda a: m.TqDeviceAdapter_ReadRegister(a, 0, 1), TypeError,
     "TqDeviceAdapter_ReadRegister expected 2 arguments, got 3"),
    (lambda a: k.TqDeviceAdapter(k.TqString("x")), TypeError,
     "in method 'new_TqDeviceAdapter', argument 1 of type 'TqDevice *'"),
])
def test_refusals_before_the_sdk(call, exc, text):
    dev = k.TqDeviceGEV()
    a = k.TqDeviceAdapter(dev)
    with pytest.raises(exc) as e:
        call(a)
    assert str(e.value) == text
    del a


def test_null_pointers_and_sinks_reach_the_sdk():
    dev = k.TqDeviceGEV()
    a = k.TqDeviceAdapter(dev)
    for r in (a.ReadMemory(None, 0, 4), a.WriteMemory(None, 0, 4), a.RegisterEventSink(None),
              a.GetGenRegisterData("X", None, 4)):
        assert isinstance(r, k.TqResult) and not r.IsOK()
    del a


def test_casts_to_the_sink_bases_adjust_the_address():
    a = k.TqDeviceAdapter(None)
    # Accepted through the cast; the virtual call lands on the adapter's own operations, which
    # an unadjusted address would not reach.
    for _ in range(3):
        assert m.TqDeviceEventSink_OnLinkReconnected(a, None) is None
        assert m.TqDeviceEventSink_OnLinkDisconnected(a, None) is None
        assert m.TqDeviceEventSink_OnEvent(a, None, 1, 2, 3, 4, [1, 2]) is None
    dev = k.TqDeviceGEV()
    # Registering the adapter with an unconnected device reaches the SDK (which answers) rather
    # than failing the conversion.
    assert isinstance(dev.RegisterEventSink(a), k.TqResult)
    dev.UnregisterEventSink(a)


def test_adapter_on_a_usb3_vision_device(py_subprocess):
    """Registers of a device without GigE Vision registers are little-endian words of memory;
    the serial port is not offered there."""
    if not only_loopback():
        pytest.skip("needs a private network namespace (connecting looks for devices)")
    r = py_subprocess("""
        import numpy as np
        import kelo_python as k, _kelo_python as m
        dev = k.TqDeviceU3V()
        assert dev.Connect("U3V0001").IsOK()
        a = k.TqDeviceAdapter(dev)
        print(a.IsUSB3Vision(), a.IsGigEVision(), a.IsGenIntegerInNodeMap("Width"))
        print(a.WriteRegister(0x30000, 0x11223344).IsOK(), list(dev.ReadMemory(0x30000, 4)[1]))
        r, v = a.ReadRegister(0x30000)
        print(r.IsOK(), hex(v))
        print(k.TqDeviceSerialPort.IsSupported(a, m.TqDeviceSerial0),
              k.TqDeviceSerialPort().Open(a, m.TqDeviceSerial0).GetCode() == m.TQ_NOT_SUPPORTED)
        del a
        dev.Disconnect()
    """, env={"KELO_SIM_DEVICES": "u3v:1"})
    assert r.stdout.splitlines() == ["True False True", "True [68, 51, 34, 17]", "True 0x11223344",
                                     "False True"], r.stderr
