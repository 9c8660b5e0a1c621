"""The device serial port over the virtual camera's loop-back UART: round trips, time-outs,
counters, and the conversions of the flat functions."""

import threading
import time

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m

DELAY = 0xE800 + 0x14      # the UART's loop-back delay register (milliseconds)


@pytest.fixture
def port(camera):
    dev, _ = camera
    adapter = k.TqDeviceAdapter(dev)
    sp = k.TqDeviceSerialPort()
    assert k.TqDeviceSerialPort.IsSupported(adapter, m.TqDeviceSerial0)
    assert sp.Open(adapter, m.TqDeviceSerial0).IsOK() and sp.IsOpened()
    yield sp, dev, adapter
    sp.Close()


@pytest.mark.camera_ip("127.0.0.146")
def test_round_trip_and_counters(port):
    sp, dev, adapter = port
    payload = np.random.default_rng(7).integers(0, 256, 700, dtype=np.uint8)   # several windows
    r, sent = sp.Write(payload)
    assert r.IsOK() and sent == 700
    r, written, total = sp.GetWriteProgress()
    assert r.IsOK() and (written, total) == (700, 700)
    r, data, got = sp.Read(700, 2000)
    assert r.IsOK() and got == 700 and data.dtype == np.uint8 and data.shape == (700,)
    assert np.array_equal(data, payload)
    # A list of byte values is converted to a temporary array.
    assert sp.Write([1, 2, 3])[1] == 3
    r, data, got = sp.Read(16, 300)
    assert r.GetCode() == m.TQ_TIMEOUT and got == 3 and data.shape == (16,)
    assert list(data[:3]) == [1, 2, 3] and not data[3:].any()      # never stale memory
    assert (sp.GetBytesSent(), sp.GetBytesReceived()) == (703, 703)
    sp.ResetStatistics()
    assert (sp.GetBytesSent(), sp.GetBytesReceived()) == (0, 0)
    r, data, got = sp.Read(0, 0)
    assert r.IsOK() and data.shape == (0,) and got == 0


@pytest.mark.camera_ip("127.0.0.147")
def test_delayed_bytes_wait_for_the_timeout(port):
    sp, dev, adapter = port
    assert adapter.WriteRegister(DELAY, 300).IsOK()
    assert sp.Write(np.frombuffer(b"late", np.uint8))[1] == 4
    r, data, got = sp.Read(4, 50)
    assert r.GetCode() == m.TQ_TIMEOUT and got == 0 and not data.any()
    assert sp.GetRxBytesReady()[1] == 0
    # Another thread runs while a read waits without the interpreter lock.
    ticks = []
    t = threading.Thread(target=lambda: [ticks.append(time.sleep(0.01)) for _ in range(10)])
    t.start()
    r, data, got = sp.Read(4, 2000)
    t.join()
    assert r.IsOK() and bytes(data) == b"late" and len(ticks) == 10
    assert sp.Write(np.frombuffer(b"xyz", np.uint8))[0].IsOK()
    time.sleep(0.4)
    assert sp.GetRxBytesReady()[1] == 3
    assert sp.FlushRxBuffer().IsOK() and sp.GetRxBytesReady()[1] == 0
    r, cap = sp.GetRxBufferSize()
    assert r.IsOK() and cap == 65536
    assert sp.SetRxBufferSize(4).IsOK() and sp.GetRxBufferSize()[1] == 4
    assert not sp.SetRxBufferSize(0).IsOK()


@pytest.mark.camera_ip("127.0.0.148")
def test_open_close_states(camera):
    dev, _ = camera
    adapter = k.TqDeviceAdapter(dev)
    sp = k.TqDeviceSerialPort()
    assert not k.TqDeviceSerialPort.IsSupported(adapter, m.TqDeviceSerialBulk0)
    assert sp.Open(adapter, m.TqDeviceSerial1).GetCode() == m.TQ_NOT_SUPPORTED
    assert sp.Open(adapter, 42).GetCode() == m.TQ_NOT_SUPPORTED
    assert sp.Open(adapter, m.TqDeviceSerial0).IsOK()
    assert sp.Open(adapter, m.TqDeviceSerial0).GetCode() == m.TQ_STATE_ERROR
    assert sp.Close().IsOK() and not sp.IsOpened()
    assert sp.Close().GetCode() == m.TQ_NOT_CONNECTED
    r, data, got = sp.Read(8, 0)
    assert r.GetCode() == m.TQ_NOT_CONNECTED and data.shape == (8,) and got == 0
    r, n = sp.Write([1])
    assert not r.IsOK() and n == 0
    unconnected = k.TqDeviceGEV()
    other = k.TqDeviceAdapter(unconnected)
    assert sp.Open(other, m.TqDeviceSerial0).GetCode() == m.TQ_NOT_CONNECTED
    assert not k.TqDeviceSerialPort.IsSupported(None, m.TqDeviceSerial0)


@pytest.mark.parametrize("call, exc, text", [
    (lambda sp: m.TqDeviceSerialPort_Read(sp, 16), TypeError, "TqDeviceSerialPort_Read expected 3 arguments, got 2"),
    (lambda sp: sp.Read(1.5, 0), TypeError, "Int dimension expected.  'float' given."),
    (lambda sp: sp.Read(4, -1), OverflowError, "in method 'TqDeviceSerialPort_Read', argument 5 of type 'uint32_t'"),
    (lambda sp: sp.Read(4, "x"), TypeError, "in method 'TqDeviceSerialPort_Read', argument 5 of type 'uint32_t'"),
    # Sizes the SDK cannot take are refused before any array is made.
    (lambda sp: sp.Read(-1, 0), OverflowError, "in method 'TqDeviceSerialPort_Read', argument 3 of type 'uint32_t'"),
    (lambda sp: sp.Read(2 ** 32, 0), OverflowError, "in method 'TqDeviceSerialPort_Read', argument 3 of type 'uint32_t'"),
    (lambda sp: sp.Read(2 ** 70, 0), OverflowError, "in method 'TqDeviceSerialPort_Read', argument 3 of type 'uint32_t'"),
    (lambda sp: sp.Write(np.zeros((2, 2), np.uint8)), TypeError,
     "Array must have 1 dimensions.  Given array has 2 dimensions"),
    (lambda sp: sp.Open(k.TqDeviceGEV(), 0), TypeError,
     "in method 'TqDeviceSerialPort_Open', argument 2 of type 'ITqDeviceAdapter *'"),
    (lambda sp: sp.Open(None, 2 ** 31), OverflowError,
     "in method 'TqDeviceSerialPort_Open', argument 3 of type 'TqDeviceSerial'"),
    (lambda sp: sp.Open(None, "0"), TypeError, "in method 'TqDeviceSerialPort_Open', argument 3 of type 'TqDeviceSerial'"),
    (lambda sp: k.TqDeviceSerialPort.IsSupported(k.TqDeviceEventSink(), 0), TypeError,
     "in method 'TqDeviceSerialPort_IsSupported', argument 1 of type 'ITqDeviceAdapter *'"),
    (lambda sp: k.TqDeviceSerialPort.IsSupported(None, 1.0), TypeError,
     "in method 'TqDeviceSerialPort_IsSupported', argument 2 of type 'TqDeviceSerial'"),
    (lambda sp: k.TqDeviceSerialPort.RegisterEchoSink(sp), TypeError,
     "in method 'TqDeviceSerialPort_RegisterEchoSink', argument 1 of type 'TqDeviceSerialPortEchoSink *'"),
    (lambda sp: sp.SetRxBufferSize(-1), OverflowError,
     "in method 'TqDeviceSerialPort_SetRxBufferSize', argument 2 of type 'uint32_t'"),
    (lambda sp: m.TqDeviceSerialPort_GetBytesSent(None), TypeError,
     "in method 'TqDeviceSerialPort_GetBytesSent', argument 1 of type 'TqDeviceSerialPort const *'"),
    (lambda sp: m.TqDeviceSerialPort_Close(k.TqString("x")), TypeError,
     "in method 'TqDeviceSerialPort_Close', argument 1 of type 'TqDeviceSerialPort *'"),
])
def test_refusals(call, exc, text):
    sp = k.TqDeviceSerialPort()
    with pytest.raises(exc) as e:
        call(sp)
    assert str(e.value) == text


def test_closed_port_answers_and_echo_sinks():
    sp = k.TqDeviceSerialPort()
    assert not sp.IsOpened()
    r, data, got = sp.Read(16, 100)
    assert not r.IsOK() and data.shape == (16,) and got == 0 and not data.any()
    assert isinstance(sp.Read(0, 0)[1], np.ndarray)
    for r in (k.TqDeviceSerialPort.RegisterEchoSink(None), k.TqDeviceSerialPort.UnregisterEchoSink(None)):
        assert r.GetCode() == m.TQ_INVALID_PARAMETER
    assert sp.NotifyReadComplete().IsOK()
    assert sp.GetWriteProgress()[1:] == [0, 0]
    assert sp.GetRxBytesReady()[1] == 0
    assert m.TqDeviceSerialPort_GetBytesSent(sp) == 0
