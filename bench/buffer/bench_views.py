"""Cost of numpy views over SDK memory and of attaching arrays, against numpy's own view and
copy of a frame. Prints figures; passes or fails nothing.

    PYTHONPATH=build/python /usr/bin/python3 bench/buffer/bench_views.py
"""
import timeit

import numpy as np

import _kelo_python as m
import kelo_python as k

W, H = 1920, 1080


def best(stmt, number, glb):
    return min(timeit.repeat(stmt, number=number, repeat=5, globals=glb)) / number


def main():
    b = k.TqBuffer()
    img = b.GetImage()
    assert img.Alloc(W, H, k.TqPixelMono8).IsOK()
    rgb = k.TqBuffer()
    assert rgb.GetImage().Alloc(W, H, k.TqPixelRGB8, 0, 0, 256).IsOK()
    assert rgb.AddChunk(7, b"\x00" * 16).IsOK()
    frame = np.zeros((H, W), np.uint8)
    raw = bytearray(W * H)
    glb = dict(globals(), b=b, img=img, rgb=rgb, frame=frame, raw=raw, k=k, m=m, np=np)
    rows = [
        ("image view, proxy img.GetDataPointer()", "img.GetDataPointer()", 200000),
        ("image view, flat ITqImage_GetDataPointer(img)", "m.ITqImage_GetDataPointer(img)", 200000),
        ("buffer view, flat TqBuffer_GetDataPointer(b)", "m.TqBuffer_GetDataPointer(b)", 200000),
        ("RGB8 image view (3-D)", "rgb.GetImage().GetDataPointer()", 100000),
        ("chunk view by ID", "rgb.GetChunkRawDataByID(7)", 200000),
        ("attach + detach of a 1080p frame", "img.Attach(frame, k.TqPixelMono8); img.Detach()", 50000),
        ("numpy: np.frombuffer(bytearray).reshape(H, W)", "np.frombuffer(raw, np.uint8).reshape(H, W)", 200000),
        ("numpy: copy of a 1080p Mono8 frame", "frame.copy()", 2000),
    ]
    print("%-52s %12s" % ("operation", "per call"))
    for label, stmt, number in rows:
        t = best(stmt, number, glb)
        unit = ("%.0f ns" % (t * 1e9)) if t < 1e-5 else ("%.1f us" % (t * 1e6))
        print("%-52s %12s" % (label, unit))


if __name__ == "__main__":
    main()
