"""The whole road from discovery to pixels against our virtual camera: find, connect, set the
stream destination, open a stream, queue buffers, acquire, retrieve frames, read the pixels as a
numpy view of the camera's test pattern, requeue, stop, close, free. Addresses 127.0.75.x."""

import numpy as np
import pytest

import kelo_python as k
import _kelo_python as m


def find_gev(ip):
    system = k.TqSystem()
    system.SetDetectionTimeout(500)
    assert system.Find().IsOK()
    for i in range(system.GetDeviceCount()):
        info = system.GetDeviceInfo(i)
        if isinstance(info, k.TqDeviceInfoGEV) and str(info.GetIPAddress()) == ip:
            return system, info
    return system, None


def expected_pattern(w, h, first):
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    return ((x + y + first) & 0xFF).astype(np.uint8)


def start_acquisition(dev, on=True):
    params = dev.GetParameters()
    cmd = params.Get("AcquisitionStart" if on else "AcquisitionStop")
    assert cmd is not None
    assert cmd.Execute().IsOK()


def test_discovery_to_pixels(camera):
    ip = camera("127.0.75.1", "-W", "320", "-H", "240", "-r", "100")
    system, info = find_gev(ip)
    assert info is not None
    r, dev = k.TqDevice.CreateAndConnect(info)
    assert r.IsOK(), r.GetCodeString()
    r, stream = k.TqStream.CreateAndOpen(info)
    assert r.IsOK(), r.GetDescription()
    assert type(stream) is k.TqStreamGEV and stream.IsOpen()
    assert stream.GetType() == m.TqStreamTypeGEV
    assert dev.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()

    payload = dev.GetPayloadSize()
    assert payload >= 320 * 240
    buffers = [k.TqBuffer() for _ in range(4)]
    for b in buffers:
        assert b.Alloc(payload).IsOK()
        assert stream.QueueBuffer(b).GetCode() == m.TQ_PENDING
    assert stream.GetQueuedBufferCount() == 4

    start_acquisition(dev)
    firsts, ids = [], []
    for _ in range(10):
        r, buf, op = stream.RetrieveBuffer(5000)
        assert r.IsOK(), r.GetCodeString()
        assert op.IsOK(), op.GetCodeString()
        assert buf in buffers and all(buf is not b for b in buffers)
        img = buf.GetImage()
        assert (img.GetWidth(), img.GetHeight(), img.GetPixelType()) == (320, 240, m.TqPixelMono8)
        pixels = img.GetDataPointer()
        assert pixels.shape == (240, 320)
        first = int(pixels[0, 0])
        assert np.array_equal(pixels, expected_pattern(320, 240, first))
        firsts.append(first)
        ids.append(buf.GetBlockID())
        assert stream.QueueBuffer(buf).GetCode() == m.TQ_PENDING
    start_acquisition(dev, False)
    assert all(b > a for a, b in zip(ids, ids[1:])), ids
    assert len(set(firsts)) == len(firsts)

    # Close hands the queued buffers back aborted; then nothing is left.
    assert stream.Close().IsOK()
    assert not stream.IsOpen()
    seen = 0
    while True:
        r, buf, op = stream.RetrieveBuffer(0)
        if not r.IsOK():
            assert r.GetCode() == m.TQ_NO_MORE_ITEM and buf is None
            break
        assert op.GetCode() in (m.TQ_ABORTED, m.TQ_OK)
        seen += 1
    assert seen == 4
    k.TqStream.Free(stream)
    k.TqDevice.Free(dev)
