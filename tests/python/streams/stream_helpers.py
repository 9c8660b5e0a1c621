"""Connecting to the virtual camera and pointing its stream at a stream of ours."""

import numpy as np

import kelo_python as k
import _kelo_python as m


def connect(ip):
    r, dev = k.TqDevice.CreateAndConnect(ip)
    assert r.IsOK(), r.GetCodeString()
    return dev


def open_stream(dev, ip, **kw):
    r, stream = k.TqStream.CreateAndOpen(ip)
    assert r.IsOK(), r.GetDescription()
    assert dev.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort()).IsOK()
    return stream


def acquisition(dev, on):
    cmd = dev.GetParameters().Get("AcquisitionStart" if on else "AcquisitionStop")
    assert cmd.Execute().IsOK()


def check_pattern(buf, w, h):
    img = buf.GetImage()
    assert (img.GetWidth(), img.GetHeight()) == (w, h)
    px = img.GetDataPointer()
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    assert np.array_equal(px, ((x + y + int(px[0, 0])) & 0xFF).astype(np.uint8))
