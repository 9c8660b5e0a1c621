"""Streams N frames from a virtual camera with the peer's receiver (GObject bindings) and
prints "fps MB/s complete incomplete". Arguments: ip packet-size frames width height."""
import sys
import time

import gi

gi.require_version("Aravis", "0.8")
from gi.repository import Aravis  # noqa: E402

addr, pkt, n, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
cam = Aravis.Camera.new(addr)
cam.set_region(0, 0, w, h)
cam.set_pixel_format_from_string("Mono8")
cam.get_device().set_float_feature_value("AcquisitionFrameRate", 100000.0)
cam.gv_set_packet_size(pkt)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
for _ in range(16):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
cam.start_acquisition()
ok = bad = 0
t0 = t1 = None
while ok + bad < n:
    buf = stream.timeout_pop_buffer(2_000_000)
    if buf is None:
        break
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        ok += 1
        t1 = time.perf_counter()
        t0 = t0 or t1
    else:
        bad += 1
    stream.push_buffer(buf)
cam.stop_acquisition()
fps = (ok - 1) / (t1 - t0) if ok > 1 and t1 > t0 else 0.0
print(f"{fps:.1f} fps {fps * payload / 1e6:.1f} MB/s complete={ok} incomplete={bad}")
