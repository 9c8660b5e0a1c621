"""RTP streams over TCP (RFC 4571 framing) and UDP, from a sender of our own and from an
independent one (GStreamer's payloaders: raw video, H.264 and the RFC 4571 framing), all on the
loopback of a private network namespace."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

import kelo_python as k
import _kelo_python as m


def rtp(seq, ts, marker, payload, payload_type=96):
    return bytes([0x80, (0x80 if marker else 0) | payload_type]) + (seq & 0xFFFF).to_bytes(2, "big") + \
        ts.to_bytes(4, "big") + (77).to_bytes(4, "big") + payload


def raw_line(row, pixels):
    """An RFC 4175 payload holding one whole line."""
    return (0).to_bytes(2, "big") + len(pixels).to_bytes(2, "big") + row.to_bytes(2, "big") + (0).to_bytes(2, "big") + pixels


def framed(packet):
    return len(packet).to_bytes(2, "big") + packet


def frame_packets(seq, ts, rows):
    return [rtp(seq + r, ts, r + 1 == len(rows), raw_line(r, px)) for r, px in enumerate(rows)]


def queued(stream, count, size):
    bufs = []
    for _ in range(count):
        b = k.TqBuffer()
        b.Alloc(size)
        assert stream.QueueBuffer(b).GetCode() == m.TQ_PENDING
        bufs.append(b)
    return bufs


def retrieve_image(stream, timeout=3000):
    res, buf, op = stream.RetrieveBuffer(timeout)
    assert res.IsOK(), res.GetCodeString()
    return op, buf


def test_tcp_frames_from_a_server_of_ours(private_network):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    s = k.TqStreamRTP()
    assert s.PrepareFor(16, 4, m.TqPixelMono8).IsOK()
    assert s.OpenTCP("127.0.0.1", port).IsOK()
    assert str(s.GetTCPServerIPAddress()) == "127.0.0.1" and s.GetTCPServerPort() == port
    assert str(s.GetLocalIPAddress()) == "127.0.0.1" and s.GetLocalPort() not in (0, port)
    conn, _ = srv.accept()
    bufs = queued(s, 3, 64)
    rows = [[bytes([f * 16 + r]) * 16 for r in range(4)] for f in range(3)]
    # Frame 1 arrives a few bytes at a time, with an empty record inside; frame 2 in one write.
    data = b"".join(framed(p) for p in frame_packets(0, 100, rows[0]))
    data = data[:30] + framed(b"") + data[30:]
    for i in range(0, len(data), 7):
        conn.sendall(data[i:i + 7])
        time.sleep(0.001)
    conn.sendall(b"".join(framed(p) for p in frame_packets(4, 200, rows[1])))
    for f in range(2):
        op, buf = retrieve_image(s)
        assert op.IsOK(), op.GetCodeString()
        assert buf == bufs[f] and buf.GetImage().GetDataPointer().tobytes() == b"".join(rows[f])
    # The server goes away in the middle of frame 3: it comes back incomplete.
    conn.sendall(b"".join(framed(p) for p in frame_packets(8, 300, rows[2])[:2]))
    conn.close()
    op, buf = retrieve_image(s)
    assert op.GetCode() == m.TQ_MISSING_PACKETS
    assert s.IsOpen() and s.Close().IsOK()
    assert s.GetTCPServerPort() == 0 and str(s.GetTCPServerIPAddress()) == ""
    srv.close()


def test_open_tcp_refusals(private_network):
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    closed_port = free.getsockname()[1]
    free.close()                                   # nobody listens there
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    prepared = k.TqStreamRTP()
    assert prepared.PrepareFor(16, 4, m.TqPixelMono8).IsOK()
    cases = [
        (k.TqStreamRTP(), "127.0.0.1", srv.getsockname()[1], m.TQ_STATE_ERROR),       # no payload yet
        (prepared, "127.0.0.1", closed_port, m.TQ_NETWORK_ERROR),
        (prepared, "not an address", 5000, m.TQ_INVALID_PARAMETER),
        (prepared, "127.0.0.1", 0, m.TQ_INVALID_PARAMETER),
        (prepared, "239.255.1.1", 5000, m.TQ_INVALID_PARAMETER),
    ]
    for stream, ip, port, code in cases:
        assert stream.OpenTCP(ip, port).GetCode() == code, (ip, port)
        assert not stream.IsOpen()
    assert prepared.OpenTCP("127.0.0.1", srv.getsockname()[1]).IsOK()
    assert prepared.OpenTCP("127.0.0.1", srv.getsockname()[1]).GetCode() == m.TQ_STATE_ERROR
    assert prepared.Open("127.0.0.1", 0).GetCode() == m.TQ_STATE_ERROR
    prepared.Close()
    # The session form with no session (all Python can give).
    assert m.TqStreamRTP_Open(prepared, None, "127.0.0.1").GetCode() == m.TQ_INVALID_PARAMETER
    srv.close()


def test_h264_aggregates_and_fragments(private_network):
    s = k.TqStreamRTP()
    assert s.PrepareForH264().IsOK()
    assert s.Open("127.0.0.1", 0).IsOK()
    bufs = queued(s, 2, 4096)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    to = ("127.0.0.1", s.GetLocalPort())
    sps, pps, idr = bytes([0x67, 1, 2, 3]), bytes([0x68, 9]), bytes([0x65]) + bytes(range(60))
    stap = bytes([0x78]) + len(sps).to_bytes(2, "big") + sps + len(pps).to_bytes(2, "big") + pps
    tx.sendto(rtp(1, 10, False, stap), to)
    tx.sendto(rtp(2, 10, False, bytes([0x7C, 0x85]) + idr[1:30]), to)     # FU-A start
    tx.sendto(rtp(3, 10, True, bytes([0x7C, 0x45]) + idr[30:]), to)       # FU-A end
    # The next frame loses the start of its fragmented unit: incomplete, the rest left out.
    tx.sendto(rtp(5, 20, True, bytes([0x7C, 0x45]) + idr[30:]), to)
    op, buf = retrieve_image(s)
    assert op.IsOK(), op.GetCodeString()
    data = bytes(buf.GetDataPointer()[:buf.GetAcquiredSize()])
    assert data == b"".join(b"\x00\x00\x00\x01" + n for n in (sps, pps, idr))
    op, buf = retrieve_image(s)
    assert op.GetCode() == m.TQ_MISSING_PACKETS and buf.GetAcquiredSize() == 0
    tx.close()
    s.Close()


# ---- an independent sender -----------------------------------------------------------------------

def gstreamer(*elements):
    if shutil.which("gst-launch-1.0") is None or shutil.which("gst-inspect-1.0") is None:
        pytest.skip("GStreamer's command-line tools are not installed")
    for e in elements:
        if subprocess.run(["gst-inspect-1.0", "--exists", e]).returncode != 0:
            pytest.skip(f"GStreamer has no {e} element here")


def launch(*pipeline, stdin=None):
    return subprocess.Popen(["gst-launch-1.0", "-q", *pipeline], stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


W, H = 64, 48
RAW = [("rgb", m.TqPixelRGB8, 3), ("uyvy", m.TqPixelYUV422_8_UYVY, 2), ("bgra", m.TqPixelBGRa8, 4)]


def frames(count, size):
    return [bytes((i * 7 + j * 3) & 0xFF for j in range(size)) for i in range(count)]


@pytest.mark.parametrize("fmt,pixel,bpp", RAW)
def test_raw_video_from_an_independent_sender_over_udp(private_network, fmt, pixel, bpp):
    gstreamer("fdsrc", "rawvideoparse", "rtpvrawpay", "udpsink")
    s = k.TqStreamRTP()
    assert s.PrepareFor(W, H, pixel).IsOK()
    assert s.Open("127.0.0.1", 0).IsOK()
    bufs = queued(s, 4, W * H * bpp)
    sent = frames(3, W * H * bpp)
    p = launch("fdsrc", "fd=0", "!", "rawvideoparse", f"format={fmt}", f"width={W}", f"height={H}",
               "framerate=30/1", "!", "rtpvrawpay", "!", "udpsink", "host=127.0.0.1", f"port={s.GetLocalPort()}",
               "sync=false", stdin=subprocess.PIPE)
    p.stdin.write(b"".join(sent))
    p.stdin.close()
    assert p.wait(30) == 0, p.stderr.read()
    for f in range(3):
        op, buf = retrieve_image(s)
        assert op.IsOK(), op.GetCodeString()
        img = buf.GetImage()
        assert img.GetPixelType() == pixel and (img.GetWidth(), img.GetHeight()) == (W, H)
        assert img.GetDataPointer().tobytes() == sent[f]
    s.Close()


def test_raw_video_from_an_independent_server_over_tcp(private_network):
    gstreamer("fdsrc", "rawvideoparse", "rtpvrawpay", "rtpstreampay", "tcpserversink")
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    p = launch("fdsrc", "fd=0", "!", "rawvideoparse", "format=rgb", f"width={W}", f"height={H}", "framerate=30/1",
               "!", "rtpvrawpay", "!", "rtpstreampay", "!", "tcpserversink", "host=127.0.0.1", f"port={port}",
               "sync=false", stdin=subprocess.PIPE)
    try:
        s = k.TqStreamRTP()
        assert s.PrepareFor(W, H, m.TqPixelRGB8).IsOK()
        deadline = time.monotonic() + 20
        while not s.OpenTCP("127.0.0.1", port).IsOK():          # until the server listens
            assert time.monotonic() < deadline and p.poll() is None, p.stderr.read() if p.poll() is not None else ""
            time.sleep(0.05)
        bufs = queued(s, 4, W * H * 3)
        sent = frames(3, W * H * 3)
        time.sleep(0.2)                                         # the server has taken the client in
        for f in sent:
            p.stdin.write(f)
            p.stdin.flush()
        for f in range(3):
            op, buf = retrieve_image(s)
            assert op.IsOK(), op.GetCodeString()
            assert buf.GetImage().GetDataPointer().tobytes() == sent[f]
        s.Close()
    finally:
        p.stdin.close()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def nal_units(data):
    return [n.rstrip(b"\x00") for n in re.split(b"\x00\x00\x01", data) if n.rstrip(b"\x00")]


def test_h264_from_an_independent_sender(private_network):
    gstreamer("videotestsrc", "x264enc", "tee", "filesink", "rtph264pay", "udpsink")
    s = k.TqStreamRTP()
    assert s.PrepareForH264().IsOK()
    assert s.Open("127.0.0.1", 0).IsOK()
    bufs = queued(s, 8, 1 << 16)
    with tempfile.TemporaryDirectory() as tmp:
        ref = os.path.join(tmp, "sent.h264")
        # A small MTU fragments the pictures (FU-A); the parameter sets travel aggregated (STAP-A).
        p = launch("videotestsrc", "num-buffers=5", "pattern=ball", "!", f"video/x-raw,width={W},height={H}", "!",
                   "x264enc", "tune=zerolatency", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!",
                   "tee", "name=t", "t.", "!", "queue", "!", "filesink", f"location={ref}",
                   "t.", "!", "queue", "!", "rtph264pay", "mtu=300", "aggregate-mode=zero-latency", "!",
                   "udpsink", "host=127.0.0.1", f"port={s.GetLocalPort()}", "sync=false")
        assert p.wait(60) == 0, p.stderr.read()
        with open(ref, "rb") as f:
            sent = nal_units(f.read())
    got = []
    for _ in range(5):
        op, buf = retrieve_image(s)
        assert op.IsOK() and buf.GetPayloadType() == m.TqPayloadTypeH264, op.GetCodeString()
        got += nal_units(bytes(buf.GetDataPointer()[:buf.GetAcquiredSize()]))
    assert got == sent
    assert {n[0] & 0x1F for n in got} >= {5, 7, 8}                # IDR picture, SPS, PPS
    s.Close()
