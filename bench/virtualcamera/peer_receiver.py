"""Streams N frames from a virtual camera with the peer's receiver (its GObject bindings) and
prints one JSON line: frames/s, complete and incomplete frames, CPU per frame and the mode it read
in ("ring" when it opened a packet socket, "socket" otherwise).
Arguments: ip packet-size frames width height frame-rate sockets-only(0|1)."""
import json, resource, sys, time
import gi
gi.require_version("Aravis", "0.8")
from gi.repository import Aravis
ip, pkt, n, w, h, rate, sockets_only = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), sys.argv[7] == "1"
def packet_sockets():
    with open("/proc/net/packet") as f:
        return len(f.readlines()) - 1
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
cam = Aravis.Camera.new(ip)
cam.set_region(0, 0, w, h)
cam.set_pixel_format_from_string("Mono8")
cam.get_device().set_float_feature_value("AcquisitionFrameRate", rate)
cam.gv_set_packet_size(pkt)
if sockets_only:
    cam.get_device().set_stream_options(Aravis.GvStreamOption.PACKET_SOCKET_DISABLED)
payload = cam.get_payload()
stream = cam.create_stream(None, None)
for _ in range(16):
    stream.push_buffer(Aravis.Buffer.new_allocate(payload))
cam.start_acquisition()
ok = bad = counted = 0
t0 = t1 = c0 = c1 = None
mode = None
while ok + bad < n:
    buf = stream.timeout_pop_buffer(3_000_000)
    if buf is None:
        break
    if mode is None:
        mode = "ring" if packet_sockets() > 0 else "socket"   # nothing else here opens one
    if buf.get_status() == Aravis.BufferStatus.SUCCESS:
        ok += 1
    else:
        bad += 1
    if ok + bad == 1:
        t0, c0 = time.perf_counter(), cpu()
    else:
        t1, c1, counted = time.perf_counter(), cpu(), ok + bad - 1
    stream.push_buffer(buf)
cam.stop_acquisition()
print(json.dumps({"fps": counted / (t1 - t0) if counted else 0, "complete": ok, "incomplete": bad,
                  "cpu_ms_per_frame": (c1 - c0) * 1000 / counted if counted else 0, "path": mode}))
