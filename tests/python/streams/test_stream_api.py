"""Stream dispatch, argument errors and the buffer cycle without a transmitter (GigE Vision and
RTP streams on loopback). Addresses 127.0.82.x."""

import gc
import os
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

import kelo_python as k
import _kelo_python as m

CREATE = ("Wrong number or type of arguments for overloaded function 'TqStream_CreateAndOpen'.\n"
          "  Possible C/C++ prototypes are:\n"
          "    TqStream::CreateAndOpen(TqDeviceInfo const *,TqResult *)\n"
          "    TqStream::CreateAndOpen(TqString const &,TqResult *)\n")
OPEN = ("Wrong number or type of arguments for overloaded function 'TqStream_Open'.\n"
        "  Possible C/C++ prototypes are:\n"
        "    TqStream::Open(TqDeviceInfo const *)\n"
        "    TqStream::Open(TqString const &)\n")
RETRIEVE = ("Wrong number or type of arguments for overloaded function 'TqStream_RetrieveBuffer'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    TqStream::RetrieveBuffer(TqBuffer **,TqResult *,uint32_t)\n"
            "    TqStream::RetrieveBuffer(TqBuffer **,TqResult *)\n")
GEV_OPEN_HEAD = "Wrong number or type of arguments for overloaded function 'TqStreamGEV_Open'.\n"
U3V_OPEN_HEAD = "Wrong number or type of arguments for overloaded function 'TqStreamU3V_Open'.\n"
RTP_OPEN_HEAD = "Wrong number or type of arguments for overloaded function 'TqStreamRTP_Open'.\n"
PREPARE_HEAD = "Wrong number or type of arguments for overloaded function 'TqStreamRTP_PrepareFor'.\n"


def extended(head, n, most):
    return f"{head} expected at most {most} arguments, got {n}\nAdditional information:\n"


@pytest.mark.parametrize("call, error, start", [
    (lambda: m.TqStream_CreateAndOpen(), TypeError, CREATE),
    (lambda: m.TqStream_CreateAndOpen(5), TypeError, CREATE),
    (lambda: m.TqStream_CreateAndOpen(1, 2), TypeError, extended("TqStream_CreateAndOpen", 2, 1) + CREATE),
    (lambda: m.TqStream_Open(k.TqStreamGEV()), TypeError, OPEN),
    (lambda: m.TqStream_Open(k.TqStreamGEV(), 1, 2), TypeError, extended("TqStream_Open", 3, 2) + OPEN),
    (lambda: m.TqStream_RetrieveBuffer(k.TqStreamGEV(), -1), TypeError, RETRIEVE),
    (lambda: m.TqStream_RetrieveBuffer(k.TqStreamGEV(), 2 ** 32), TypeError, RETRIEVE),
    (lambda: m.TqStream_RetrieveBuffer(k.TqStreamGEV(), 1.0), TypeError, RETRIEVE),
    (lambda: m.TqStream_QueueBuffer(k.TqStreamGEV()), TypeError, "TqStream_QueueBuffer expected 2 arguments, got 1"),
    (lambda: m.TqStream_RegisterEventSink(k.TqStreamGEV(), 3), TypeError,
     "in method 'TqStream_RegisterEventSink', argument 2 of type 'TqStreamEventSink *'"),
    (lambda: m.TqStream_IsOpen(None), TypeError, "in method 'TqStream_IsOpen', argument 1 of type 'TqStream const *'"),
    (lambda: m.TqStream_Close(None), TypeError, "in method 'TqStream_Close', argument 1 of type 'TqStream *'"),
    (lambda: m.TqStreamGEV_Open(k.TqStreamGEV(), None, 70000), TypeError, GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_Open(k.TqStreamGEV(), None, -1), TypeError, GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_Open(k.TqStreamGEV(), 5), TypeError, GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_Open(k.TqStreamGEV(), None, "x"), TypeError, GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_Open(k.TqStreamU3V(), "127.0.0.1"), TypeError, GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_Open(k.TqStreamGEV(), "a", "b", 1, 2, "c", 3, 4), TypeError,
     extended("TqStreamGEV_Open", 8, 7) + GEV_OPEN_HEAD),
    (lambda: m.TqStreamGEV_SetWaitForFirstPacketOfBlockToStart(k.TqStreamGEV(), 1), TypeError,
     "in method 'TqStreamGEV_SetWaitForFirstPacketOfBlockToStart', argument 2 of type 'bool'"),
    (lambda: m.TqStreamGEV_SetUserModeSocketRxBufferSize(k.TqStreamGEV(), -1), OverflowError,
     "in method 'TqStreamGEV_SetUserModeSocketRxBufferSize', argument 2 of type 'uint32_t'"),
    (lambda: m.TqStreamGEV_IsDriverInstalled("127.0.0.1", None), TypeError,
     "Wrong number or type of arguments for overloaded function 'TqStreamGEV_IsDriverInstalled'.\n"),
    (lambda: m.TqStreamU3V_Open(k.TqStreamU3V(), None, 70000), TypeError, U3V_OPEN_HEAD),
    (lambda: m.TqStreamU3V_Open(k.TqStreamU3V(), None, 1, -1), TypeError, U3V_OPEN_HEAD),
    (lambda: m.TqStreamU3V_Open(k.TqStreamU3V(), None, 1, 2, 3, 4, 5), TypeError,
     extended("TqStreamU3V_Open", 7, 6) + U3V_OPEN_HEAD),
    (lambda: m.TqStreamU3V_Open(k.TqStreamGEV(), "guid"), TypeError, U3V_OPEN_HEAD),
    (lambda: m.TqStreamRTP_Open(k.TqStreamRTP(), 5, "127.0.0.1"), TypeError, RTP_OPEN_HEAD),
    (lambda: m.TqStreamRTP_Open(k.TqStreamRTP(), "a", 1, "b", 2), TypeError,
     extended("TqStreamRTP_Open", 5, 4) + RTP_OPEN_HEAD),
    (lambda: m.TqStreamRTP_OpenTCP(k.TqStreamRTP(), "127.0.0.1", 70000), OverflowError,
     "in method 'TqStreamRTP_OpenTCP', argument 3 of type 'uint16_t'"),
    (lambda: m.TqStreamRTP_PrepareFor(k.TqStreamRTP(), -1, 480, m.TqPixelMono8), TypeError, PREPARE_HEAD),
    (lambda: m.TqStreamRTP_PrepareFor(k.TqStreamRTP(), 640, 480, m.TqPixelMono8, 65536), TypeError, PREPARE_HEAD),
    (lambda: m.TqStreamRTP_PrepareFor(k.TqStreamRTP(), 640, 480, 0x80000000), TypeError, PREPARE_HEAD),
])
def test_argument_errors(call, error, start):
    with pytest.raises(error) as e:
        call()
    assert str(e.value).startswith(start), str(e.value)


def test_gev_open_prototypes_are_listed_in_order():
    with pytest.raises(TypeError) as e:
        m.TqStreamGEV_Open(k.TqStreamGEV())
    lines = str(e.value).splitlines()[2:]
    assert len(lines) == 18
    assert lines[0] == "    TqStreamGEV::Open(TqDeviceInfo const *)"
    assert lines[9] == "    TqStreamGEV::Open(TqString const &)"
    assert lines[17] == "    TqStreamGEV::Open(TqString const &,TqString const &,uint16_t)"


def test_create_and_open_failures_give_a_result_and_none(private_network):
    for arg in (None, "127.0.82.99", "no-such-guid"):
        t = m.TqStream_CreateAndOpen(arg)
        assert type(t) is tuple and len(t) == 2
        assert not t[0].IsOK() and t[1] is None, arg
    s = k.TqStreamGEV()
    assert s.Open(None).GetCode() == m.TQ_INVALID_PARAMETER
    assert s.Open("not an address").GetCode() == m.TQ_INVALID_PARAMETER
    assert k.TqStreamRTP().Open(None).GetCode() == m.TQ_NOT_SUPPORTED
    assert m.TqStream_Free(None) is None and m.delete_TqStream(None) is None


def test_kinds_and_closed_stream_answers():
    g, u, r = k.TqStreamGEV(), k.TqStreamU3V(), k.TqStreamRTP()
    assert [s.GetType() for s in (g, u, r)] == [0, 1, 2]
    assert [m.TqStream_GetType(s) for s in (g, u, r)] == [0, 1, 2]
    assert not g.IsOpen() and g.GetLocalPort() == 0 and g.GetSpecificLocalPort() == 0
    assert isinstance(g.GetLocalIPAddress(), k.TqString)
    assert g.GetDataReceiverType() == m.TqDataReceiverTypeUnknown
    answer = g.GetUserModeSocketRxBufferSize()
    assert type(answer) is tuple and len(answer) == 2
    r0, size = answer
    assert not r0.IsOK() and size is None
    assert g.QueueBuffer(k.TqBuffer()).GetCode() == m.TQ_STATE_ERROR
    res, buf, op = g.RetrieveBuffer(0)
    assert res.GetCode() == m.TQ_NO_MORE_ITEM and buf is None and isinstance(op, k.TqResult)
    assert g.RegisterEventSink(None).GetCode() == m.TQ_INVALID_PARAMETER
    params = g.GetParameters()
    assert params.Get("PipelineImagesDropped").GetValue()[1] == 0
    assert params.Get("ResetStatistics").Execute().IsOK()
    assert g.SetUserModeDataReceiverThreadPriority(100).GetCode() == m.TQ_INVALID_PARAMETER
    assert g.SetUserModeDataReceiverThreadPriority(0).IsOK()
    installed = None
    assert g.SetUserModeRxPacketBufferSize(1000).IsOK()


def open_rtp(port=0):
    s = k.TqStreamRTP()
    assert s.PrepareFor(16, 4, m.TqPixelMono8).IsOK()
    assert s.Open("127.0.0.1", port).IsOK()
    return s


def test_queue_retrieve_abort_and_close(private_network):
    s = open_rtp()
    assert s.GetLocalPort() != 0 and str(s.GetLocalIPAddress()) == "127.0.0.1"
    bufs = [k.TqBuffer() for _ in range(3)]
    for b in bufs:
        b.Alloc(64)
        assert s.QueueBuffer(b).GetCode() == m.TQ_PENDING
    assert s.QueueBuffer(bufs[0]).GetCode() == m.TQ_BUSY          # already queued
    assert s.QueueBuffer(None).GetCode() == m.TQ_INVALID_PARAMETER
    assert s.GetQueuedBufferCount() == 3 and s.GetQueuedBufferMaximum() == 64
    res, buf, op = s.RetrieveBuffer(0)
    assert res.GetCode() == m.TQ_TIMEOUT and buf is None
    assert s.AbortQueuedBuffers().IsOK()
    got = []
    for _ in range(3):
        res, buf, op = s.RetrieveBuffer(0)
        assert res.IsOK() and op.GetCode() == m.TQ_ABORTED
        got.append(buf)
    assert got == bufs                                             # queue order, equal wrappers
    assert all(a is not b for a, b in zip(got, bufs))
    assert s.RetrieveBuffer(0)[0].GetCode() == m.TQ_NO_MORE_ITEM
    assert s.GetQueuedBufferCount() == 0

    # Close while another thread waits without limit: it gets its buffer back aborted.
    s.QueueBuffer(bufs[0])
    out = []
    t = threading.Thread(target=lambda: out.append(s.RetrieveBuffer()))
    t.start()
    t.join(0.2)
    assert s.Close().IsOK()
    t.join(10)
    assert not t.is_alive()
    res, buf, op = out[0]
    assert res.IsOK() and buf == bufs[0] and op.GetCode() == m.TQ_ABORTED
    assert not s.IsOpen() and not s.RetrieveBuffer(0)[0].IsOK()


def rtp_packet(seq, ts, marker, lines, payload_type=96):
    head = bytes([0x80, (0x80 if marker else 0) | payload_type]) + seq.to_bytes(2, "big") + \
        ts.to_bytes(4, "big") + (1234).to_bytes(4, "big")
    body = (0).to_bytes(2, "big")
    headers, data = b"", b""
    for i, (row, offset, pixels) in enumerate(lines):
        more = 0x8000 if i + 1 < len(lines) else 0
        headers += len(pixels).to_bytes(2, "big") + row.to_bytes(2, "big") + (offset | more).to_bytes(2, "big")
        data += pixels
    return head + body + headers + data


def test_rtp_frame_is_reassembled_from_lines(private_network):
    s = open_rtp()
    b = k.TqBuffer()
    b.Alloc(64)
    s.QueueBuffer(b)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rows = [bytes((r * 16 + c) & 0xFF for c in range(16)) for r in range(4)]
    to = ("127.0.0.1", s.GetLocalPort())
    tx.sendto(rtp_packet(1, 90000, False, [(0, 0, rows[0]), (1, 0, rows[1])]), to)
    tx.sendto(rtp_packet(2, 90000, False, [(2, 8, rows[2][8:]), (2, 0, rows[2][:8])]), to)
    tx.sendto(b"\x00\x01", to)                                       # not RTP: ignored
    tx.sendto(rtp_packet(3, 90000, True, [(3, 0, rows[3])]), to)
    res, buf, op = s.RetrieveBuffer(5000)
    assert res.IsOK() and op.IsOK(), op.GetCodeString()
    img = buf.GetImage()
    assert (img.GetWidth(), img.GetHeight()) == (16, 4)
    assert img.GetDataPointer().tobytes() == b"".join(rows)
    tx.close()
    s.Close()


# A queued buffer collected before it is retrieved leaves the stream's queue (no crash).
COLLECTED = textwrap.dedent(r"""
    import gc, socket, kelo_python as k, _kelo_python as m
    s = k.TqStreamRTP()
    s.PrepareFor(16, 4, m.TqPixelMono8)
    s.Open("127.0.0.1", 0)
    b = k.TqBuffer(); b.Alloc(64)
    s.QueueBuffer(b)
    s.QueueBuffer(k.TqBuffer())            # a temporary
    del b; gc.collect()
    print("count", s.GetQueuedBufferCount())
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.sendto(bytes([0x80, 0xE0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0]) + bytes(16),
              ("127.0.0.1", s.GetLocalPort()))
    print("retrieve", s.RetrieveBuffer(300)[0].GetCode())
    s.Close()
    print("done")
""")


def test_collected_queued_buffer_leaves_the_queue(private_network):
    out = subprocess.run([sys.executable, "-c", COLLECTED], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["count", "0", "retrieve", str(m.TQ_NO_MORE_ITEM), "done"]


def test_rtp_h264_access_unit_from_single_and_fragmented_nal_units(private_network):
    s = k.TqStreamRTP()
    assert s.PrepareForH264().IsOK()
    assert s.Open("127.0.0.1", 0).IsOK()
    b = k.TqBuffer()
    b.Alloc(4096)
    s.QueueBuffer(b)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    to = ("127.0.0.1", s.GetLocalPort())

    def rtp(seq, marker, payload):
        return bytes([0x80, (0x80 if marker else 0) | 96]) + seq.to_bytes(2, "big") + \
            (3000).to_bytes(4, "big") + (7).to_bytes(4, "big") + payload

    sps = bytes([0x67, 1, 2, 3])
    idr = bytes([0x65]) + bytes(range(200))
    tx.sendto(rtp(1, False, sps), to)
    fu = bytes([0x7C])                                  # FU indicator, NRI 3, type 28
    tx.sendto(rtp(2, False, fu + bytes([0x85]) + idr[1:100]), to)   # start, type 5
    tx.sendto(rtp(3, True, fu + bytes([0x45]) + idr[100:]), to)     # end
    res, buf, op = s.RetrieveBuffer(5000)
    assert res.IsOK() and op.IsOK(), op.GetCodeString()
    assert buf.GetPayloadType() == m.TqPayloadTypeH264
    assert buf.GetH264AccessUnit() is not None and buf.GetImage() is None
    data = bytes(buf.GetDataPointer()[:buf.GetAcquiredSize()])
    assert data == b"\x00\x00\x00\x01" + sps + b"\x00\x00\x00\x01" + idr
    tx.close()
    s.Close()
