"""The software device's RTP streams (raw video to the destination the controller sets, received
by our RTP stream and by an independent receiver, and announced by SAP), multicast destinations,
and action commands. The controller is our own device client."""

import shutil
import subprocess

import pytest

SOURCE = """
import os, shutil, socket, struct, subprocess, tempfile
W, H = 64, 48

def pattern(frame):
    return ((np.arange(W * 3)[None, :] + np.arange(H)[:, None] + frame) % 256).astype(np.uint8)

def device(rtp=True):
    source = h.QueueSource(W, H, k.TqPixelRGB8, pattern)
    d = k.TqSoftDeviceGEV()
    assert d.AddStream(source).IsOK()
    assert d.SetRTPProtocolEnabled(rtp).IsOK()
    return d, source

def controller(ip):
    r, dev = k.TqDevice.CreateAndConnect(ip)
    assert r.IsOK(), r.GetCodeString()
    return dev, dev.GetParameters()

def rtp_stream(ip="127.0.0.1", port=0, group=None):
    s = k.TqStreamRTP()
    assert s.PrepareFor(W, H, k.TqPixelRGB8).IsOK()
    r = m.TqStreamRTP_Open(s, group, port, ip) if group else s.Open(ip, port)
    assert r.IsOK(), r.GetCodeString()
    bufs = []
    for _ in range(4):
        b = k.TqBuffer()
        b.Alloc(W * H * 3)
        s.QueueBuffer(b)
        bufs.append(b)
    return s, bufs

def frames_of(stream, count):
    got = []
    for _ in range(count):
        res, buf, op = stream.RetrieveBuffer(3000)
        assert res.IsOK() and op.IsOK(), (res.GetCodeString(), op.GetCodeString())
        a = buf.GetImage().GetDataPointer().reshape(H, W * 3)
        assert np.array_equal(a, pattern(int(a[0, 0]))), a[:2, :8]
        got.append((buf.GetBlockID(), int(a[0, 0])))
        stream.QueueBuffer(buf)
    return got
"""


def test_rtp_is_selected_per_stream_and_received_by_our_stream(scenario):
    out = scenario(SOURCE + """
plain, _ = device(rtp=False)
with h.running(plain, "127.0.0.51"):
    assert "TransmissionProtocol" not in plain.GetGenICamXMLFile()[1]
d, source = device()
with h.running(d, "127.0.0.52"):
    assert "TransmissionProtocol" in d.GetGenICamXMLFile()[1]
    dev, params = controller("127.0.0.52")
    proto = params.Get("TransmissionProtocol")
    assert proto.SetValue("RTP").IsOK()
    s, bufs = rtp_stream()
    assert dev.SetStreamDestination("127.0.0.1", s.GetLocalPort()).IsOK()
    assert params.Get("AcquisitionStart").Execute().IsOK()
    got = frames_of(s, 3)
    ids = [b for b, _ in got]
    assert ids == sorted(ids) and len(set(ids)) == 3, got
    # The protocol is locked while streaming.
    assert not proto.SetValue("GVSP").IsOK()
    assert params.Get("AcquisitionStop").Execute().IsOK()
    # Back to GVSP: our GigE Vision stream takes the frames at the same destination port.
    assert proto.SetValue("GVSP").IsOK()
    port = s.GetLocalPort()
    s.Close()
    g = k.TqStreamGEV()
    assert g.Open("127.0.0.52", port).IsOK()
    b = k.TqBuffer(); b.Alloc(W * H * 3)
    g.QueueBuffer(b)
    assert dev.SetStreamDestination("127.0.0.1", port).IsOK()
    assert params.Get("AcquisitionStart").Execute().IsOK()
    res, buf, op = g.RetrieveBuffer(3000)
    assert res.IsOK() and op.IsOK(), op.GetCodeString()
    params.Get("AcquisitionStop").Execute()
    g.Close()
    k.TqDevice.Free(dev)
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout


def independent_receiver():
    if shutil.which("gst-launch-1.0") is None:
        pytest.skip("GStreamer's command-line tools are not installed")
    for e in ("udpsrc", "rtpvrawdepay", "multifilesink"):
        if subprocess.run(["gst-inspect-1.0", "--exists", e]).returncode != 0:
            pytest.skip(f"GStreamer has no {e} element here")


@pytest.mark.parametrize("group", [None, "239.255.7.7"])
def test_independent_receiver_takes_the_rtp_stream(scenario, group):
    independent_receiver()
    out = scenario(SOURCE + """
group = %r
tmp = tempfile.mkdtemp()
port = 45100
caps = ("application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,sampling=RGB,depth=(string)8,"
        "width=(string)%%d,height=(string)%%d,payload=96" %% (W, H))
where = ["address=" + group, "multicast-iface=lo"] if group else ["address=127.0.0.1"]
peer = subprocess.Popen(["gst-launch-1.0", "-q", "udpsrc", "port=%%d" %% port, "caps=" + caps, "buffer-size=4000000"]
                        + where + ["!", "rtpvrawdepay", "!", "multifilesink", "location=" + tmp + "/f%%04d.raw"],
                        stderr=subprocess.PIPE, env=h.peer_env())
time.sleep(0.5)
d, source = device()
with h.running(d, "127.0.0.53"):
    dev, params = controller("127.0.0.53")
    assert params.Get("TransmissionProtocol").SetValue("RTP").IsOK()
    mine = None
    if group:
        mine, bufs = rtp_stream(port=port, group=group)      # our stream joins the group too
    assert dev.SetStreamDestination(group or "127.0.0.1", port).IsOK()
    assert params.Get("AcquisitionStart").Execute().IsOK()
    if mine:
        frames_of(mine, 3)
    time.sleep(0.6)
    params.Get("AcquisitionStop").Execute()
    k.TqDevice.Free(dev)
peer.terminate()
peer.wait(10)
files = sorted(os.listdir(tmp))
assert len(files) >= 3, peer.stderr.read()[-2000:]
for f in files:
    a = np.frombuffer(open(os.path.join(tmp, f), "rb").read(), np.uint8).reshape(H, W * 3)
    assert np.array_equal(a, pattern(int(a[0, 0])))
print("OK", len(files))
""" % group)
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout


def test_rtp_stream_is_announced_while_it_goes_out(scenario):
    out = scenario(SOURCE + """
def sessions():
    # The sessions announced for the device's destination group.
    system = k.TqSystem()
    system.SetDetectionTimeout(1500)
    found = []
    for i in range(system.DiscoverSessions()):
        info = k.TqSessionInfo()
        assert system.GetSessionInfo(i, info).IsOK()
        if str(info.mAddress) == "239.255.7.8":
            found.append((str(info.mName), str(info.mAddress), info.mPort, str(info.mLocalAddress)))
    return found

d, source = device()
with h.running(d, "127.0.0.54"):
    dev, params = controller("127.0.0.54")
    assert sessions() == []                            # GVSP: nothing announced
    assert params.Get("TransmissionProtocol").SetValue("RTP").IsOK()
    assert dev.SetStreamDestination("239.255.7.8", 45200).IsOK()
    found = sessions()
    assert len(found) == 1, found
    name, address, port, local = found[0]
    assert (address, port, local) == ("239.255.7.8", 45200, "127.0.0.1") and name.endswith("stream 0"), found
    # What the announcement says is enough to receive the stream.
    s, bufs = rtp_stream(port=port, group=address)
    assert params.Get("AcquisitionStart").Execute().IsOK()
    frames_of(s, 2)
    params.Get("AcquisitionStop").Execute()
    # The destination closed: the announcement is withdrawn.
    assert dev.SetStreamDestination("0.0.0.0", 0).IsOK()
    assert sessions() == []
    k.TqDevice.Free(dev)
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout


def test_gvsp_to_a_multicast_group_reaches_every_member(scenario):
    out = scenario(SOURCE + """
d, source = device(rtp=False)
group, port = "239.255.7.9", 45300
with h.running(d, "127.0.0.55"):
    dev, params = controller("127.0.0.55")
    members = []
    for _ in range(2):
        g = k.TqStreamGEV()
        assert m.TqStreamGEV_Open(g, "127.0.0.55", group, port).IsOK()
        b = k.TqBuffer(); b.Alloc(W * H * 3)
        g.QueueBuffer(b)
        members.append((g, b))
    # A plain socket joined to the group is a member too.
    raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    raw.bind((group, port))
    raw.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
    raw.settimeout(3)
    assert dev.SetStreamDestination(group, port).IsOK()
    assert params.Get("AcquisitionStart").Execute().IsOK()
    blocks = []
    for g, b in members:
        res, buf, op = g.RetrieveBuffer(3000)
        assert res.IsOK() and op.IsOK(), op.GetCodeString()
        a = buf.GetImage().GetDataPointer().reshape(H, W * 3)
        assert np.array_equal(a, pattern(int(a[0, 0])))
        blocks.append(buf.GetBlockID())
    packet = raw.recv(9000)
    assert len(packet) >= 8 and packet[4] & 0x7F in (1, 2, 3)      # a GVSP leader, trailer or payload
    params.Get("AcquisitionStop").Execute()
    for g, b in members:
        g.Close()
    k.TqDevice.Free(dev)
print("OK", blocks)
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout


def test_action_commands_are_checked_acknowledged_and_counted(scenario):
    out = scenario("""
import socket, struct
d = k.TqSoftDeviceGEV()
assert d.SetActionHandler(None).IsOK()
ip = "127.0.0.56"
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
sock.settimeout(0.5)
req = [0]

def command(code, payload, flags=0x01):
    req[0] += 1
    sock.sendto(struct.pack(">BBHHH", 0x42, flags, code, len(payload), req[0]) + payload, (ip, 3956))
    try:
        ack = sock.recv(600)
    except socket.timeout:
        return None
    status, ack_code, _, ack_id = struct.unpack(">HHHH", ack[:8])
    assert ack_code == code + 1 and ack_id == req[0]
    return status

def write(address, value):
    return command(0x0082, struct.pack(">II", address, value))

def action(device_key, group_key, mask, when=None):
    payload = struct.pack(">III", device_key, group_key, mask)
    if when is None:
        return command(0x0100, payload)
    return command(0x0100, payload + struct.pack(">Q", when), flags=0x81)

with h.running(d, ip):
    stats = d.GetStatistics()
    assert action(0, 0, 1) is None                     # nobody holds control: no action, no answer
    assert write(0x0A00, 2) == 0                       # take control
    assert write(0x090C, 0x1234) == 0 and write(0x9800, 0x10) == 0 and write(0x9804, 0x6) == 0
    assert command(0x0080, struct.pack(">I", 0x090C)) != 0          # the device key is write-only
    assert action(0x1234, 0x10, 0x2) == 0
    assert action(0x1234, 0x10, 0x1) is None           # no mask bit shared
    assert action(0x1234, 0x11, 0x2) is None           # another group
    assert action(0x4321, 0x10, 0x2) is None           # another device key
    assert action(0x1234, 0x10, 0x4, when=123456789) == 0x8001      # scheduled: not implemented
    assert stats.GetActionCommandsReceived() == 6, stats.GetActionCommandsReceived()
    write(0x0A00, 0)
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout
