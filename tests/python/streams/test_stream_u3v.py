"""USB3 Vision streams from the SDK's simulated cameras (in process, no network)."""

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m


@pytest.fixture
def u3v_info(monkeypatch):
    monkeypatch.setenv("KELO_SIM_DEVICES", "u3v:1")
    system = k.TqSystem()
    system.SetDetectionTimeout(100)
    system.Find()
    infos = [system.GetDeviceInfo(i) for i in range(system.GetDeviceCount())]
    infos = [i for i in infos if i.GetType() == m.TqDeviceInfoTypeU3V]
    assert infos
    yield system, infos[0]


def test_frames_of_a_simulated_camera(u3v_info):
    system, info = u3v_info
    r, dev = k.TqDevice.CreateAndConnect(info)
    assert r.IsOK()
    r, stream = k.TqStream.CreateAndOpen(info)
    assert r.IsOK(), r.GetDescription()
    assert type(stream) is k.TqStreamU3V and stream.GetType() == m.TqStreamTypeU3V
    assert str(stream.GetGUID()) == str(info.GetUniqueID())
    params = dev.GetParameters()
    w = params.Get("Width").GetValue()[1]
    h = params.Get("Height").GetValue()[1]
    bufs = [k.TqBuffer() for _ in range(3)]
    for b in bufs:
        b.Alloc(w * h)
        stream.QueueBuffer(b)
    assert params.Get("AcquisitionStart").Execute().IsOK()
    last = None
    for _ in range(5):
        res, buf, op = stream.RetrieveBuffer(5000)
        assert res.IsOK() and op.IsOK()
        px = buf.GetImage().GetDataPointer()
        x = np.arange(w)[None, :]
        y = np.arange(h)[:, None]
        f = int(px[0, 0])
        assert np.array_equal(px, ((x + y + f) & 0xFF).astype(np.uint8))
        if last is not None:
            assert buf.GetBlockID() > last
        last = buf.GetBlockID()
        stream.QueueBuffer(buf)
    params.Get("AcquisitionStop").Execute()
    assert stream.Close().IsOK()
    k.TqStream.Free(stream)
    k.TqDevice.Free(dev)


@pytest.mark.parametrize("args, code", [
    (("KELO-NO-SUCH",), m.TQ_NOT_FOUND),
    ((None, 0), m.TQ_NOT_FOUND),
    ((None, 3, 1, 2, 3), m.TQ_NOT_FOUND),
])
def test_open_failures(u3v_info, args, code):
    assert m.TqStreamU3V_Open(k.TqStreamU3V(), *args).GetCode() == code


def test_open_by_guid_with_defaults_and_twice_is_busy(u3v_info):
    _, info = u3v_info
    s = k.TqStreamU3V()
    assert s.Open(info.GetUniqueID(), 0, 8).IsOK()
    assert s.GetQueuedBufferMaximum() == 8 and s.GetChannel() == 0
    assert s.Open(info.GetUniqueID(), 0).GetCode() == m.TQ_BUSY
    assert s.Close().IsOK()
