"""The virtual camera against the independent GigE Vision peer: discovery, features, XML and
acquisition with pixel checks. Runs inside the private network namespace of the test scripts;
every test serves on its own 127.0.67.x address."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest

BUILD = os.environ.get("KELO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CAMERA = os.path.join(BUILD, "bin", "kelo-virtual-camera")
ARV_TOOL = shutil.which("arv-tool-0.8")

pytestmark = [
    pytest.mark.skipif(not os.path.exists(CAMERA), reason="kelo-virtual-camera is not built"),
    pytest.mark.skipif(ARV_TOOL is None, reason="the peer's arv-tool-0.8 is not installed"),
]

_next_address = [10]


class Camera:
    def __init__(self, *args):
        _next_address[0] += 1
        self.address = f"127.0.67.{_next_address[0]}"
        self.proc = subprocess.Popen([CAMERA, "-a", self.address, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != f"ready {self.address}":
            self.proc.kill()
            raise RuntimeError(f"camera did not start: {line!r} {self.proc.stderr.read()!r}")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None


@pytest.fixture
def camera(request):
    args = getattr(request, "param", ())
    cam = Camera(*args)
    yield cam
    cam.stop()


def arv(*args, timeout=20):
    out = subprocess.run([ARV_TOOL, *args], capture_output=True, text=True, timeout=timeout)
    return out.stdout


def control(cam, *features):
    values = {}
    for line in arv("-a", cam.address, "control", *features).splitlines():
        if " = " in line:
            name, value = line.split(" = ", 1)
            values[name.strip()] = value.split(" min:")[0].strip()
    return values


@pytest.mark.parametrize("camera", [("-s", "SN1234", "-u", "bench-cam", "-W", "800", "-H", "600")], indirect=True)
def test_discovery_and_identity(camera):
    assert f"Kelo-VirtualCamera-SN1234 ({camera.address})" in arv()
    v = control(camera, "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber", "DeviceUserID",
                "Width", "Height", "PixelFormat", "PayloadSize")
    assert v == {"DeviceVendorName": "Kelo", "DeviceModelName": "VirtualCamera", "DeviceSerialNumber": "SN1234",
                 "DeviceUserID": "bench-cam", "Width": "800 px", "Height": "600 px", "PixelFormat": "Mono8",
                 "PayloadSize": "480000"}


def test_features_are_listed_and_set(camera):
    writes = ["Width=320", "Height=200", "OffsetX=8", "PixelFormat=RGB8", "AcquisitionFrameRate=12.5",
              "ExposureTime=2000", "Gain=6", "TestPattern=Off", "AcquisitionMode=SingleFrame", "DeviceUserID=abc"]
    arv("-a", camera.address, "control", *writes)
    v = control(camera, "Width", "Height", "OffsetX", "PixelFormat", "PayloadSize", "AcquisitionFrameRate",
                "ExposureTime", "Gain", "TestPattern", "AcquisitionMode", "DeviceUserID")
    assert v["Width"] == "320 px" and v["Height"] == "200 px" and v["OffsetX"] == "8 px"
    assert v["PixelFormat"] == "RGB8"
    assert v["PayloadSize"] == str(320 * 200 * 3)
    assert v["AcquisitionFrameRate"] == "12.5 Hz" and v["ExposureTime"] == "2000 us" and v["Gain"] == "6 dB"
    assert v["TestPattern"] == "Off" and v["AcquisitionMode"] == "SingleFrame" and v["DeviceUserID"] == "abc"
    # Out of range and read-only writes are refused and change nothing.
    arv("-a", camera.address, "control", "Width=100000", "PayloadSize=5", "DeviceSerialNumber=x")
    v = control(camera, "Width", "PayloadSize", "DeviceSerialNumber")
    assert v["Width"] == "320 px" and v["PayloadSize"] == str(320 * 200 * 3)
    assert v["DeviceSerialNumber"] == "KVC00001"


def test_xml_download_names_the_standard_features(camera):
    text = arv("-a", camera.address, "genicam")
    root = ET.fromstring(text)
    ns = {"g": root.tag[1:].split("}")[0]}
    names = {n.get("Name") for n in root if n.get("Name")}
    for name in ["Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "PayloadSize", "AcquisitionMode",
                 "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameRate", "ExposureTime", "Gain",
                 "TestPattern", "TLParamsLocked", "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber",
                 "DeviceUserID", "ChunkModeActive", "ChunkSelector", "ChunkEnable", "ChunkFrameID",
                 "EventSelector", "EventNotification", "EventFrameEnd", "EventFrameEndFrameID", "UserSetSelector", "UserSetLoad",
                 "UserSetSave"]:
        assert name in names, name
    pixel = root.find("g:Enumeration[@Name='PixelFormat']", ns)
    assert {e.get("Name") for e in pixel.findall("g:EnumEntry", ns)} >= {"Mono8", "Mono16", "BayerRG8", "RGB8"}


def test_raw_registers_and_bad_requests(camera):
    out = arv("-a", camera.address, "control", "R[0x0938]", "R[0x0A00]", "R[0x12345678]")
    assert "0x00000bb8" in out          # heartbeat timeout 3000 ms
    assert camera.proc.poll() is None   # an unmapped address does not hurt the device


ACQUIRE = textwrap.dedent(r"""
    import sys, gi, numpy as np
    gi.require_version('Aravis', '0.8')
    from gi.repository import Aravis
    addr, fmt, W, H, N = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    bpp = {"Mono8": 1, "Mono16": 2, "BayerRG8": 1, "RGB8": 3}[fmt]
    cam = Aravis.Camera.new(addr)
    cam.set_region(0, 0, W, H)
    cam.set_pixel_format_from_string(fmt)
    cam.get_device().set_float_feature_value("AcquisitionFrameRate", 200.0)
    payload = cam.get_payload()
    assert payload == W * H * bpp, payload
    stream = cam.create_stream(None, None)
    for _ in range(8):
        stream.push_buffer(Aravis.Buffer.new_allocate(payload))
    cam.start_acquisition()
    x = np.arange(W)[None, :, None]
    y = np.arange(H)[:, None, None]
    k = np.arange(bpp)[None, None, :]
    frames, ids = [], []
    while len(frames) < N:
        buf = stream.timeout_pop_buffer(3_000_000)
        assert buf is not None, "no frame"
        if buf.get_status() == Aravis.BufferStatus.SUCCESS:
            assert (buf.get_image_width(), buf.get_image_height()) == (W, H)
            data = np.frombuffer(buf.get_data(), np.uint8).reshape(H, W, bpp)
            f = int(data[0, 0, 0])
            expected = ((x + y + f + 64 * k) & 0xFF).astype(np.uint8)
            assert np.array_equal(data, expected), "pixels differ from the pattern"
            frames.append(f)
            ids.append(buf.get_frame_id())
        stream.push_buffer(buf)
    cam.stop_acquisition()
    steps = {(b - a) & 0xFF for a, b in zip(frames, frames[1:])}
    assert steps == {1}, steps        # the pattern moves by one each frame, no frame lost
    assert all(b > a for a, b in zip(ids, ids[1:])), ids
    print("ok", len(frames))
""")


@pytest.mark.parametrize("fmt", ["Mono8", "Mono16", "BayerRG8", "RGB8"])
def test_acquisition_frames_match_the_test_pattern(camera, fmt):
    out = subprocess.run([sys.executable, "-c", ACQUIRE, camera.address, fmt, "96", "40", "12"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok 12"
    # The device keeps running and can stream again.
    out = subprocess.run([sys.executable, "-c", ACQUIRE, camera.address, "Mono8", "64", "16", "3"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr


CHUNKS = textwrap.dedent(r"""
    import sys, gi, numpy as np
    gi.require_version('Aravis', '0.8')
    from gi.repository import Aravis
    cam = Aravis.Camera.new(sys.argv[1])
    dev = cam.get_device()
    cam.set_region(0, 0, 64, 16)
    dev.set_boolean_feature_value("ChunkModeActive", True)
    dev.set_string_feature_value("ChunkSelector", "FrameInfo")
    dev.set_boolean_feature_value("ChunkEnable", True)
    payload = cam.get_payload()
    assert payload == 64 * 16 + 8 + 16 + 8, payload
    parser = cam.create_chunk_parser()
    stream = cam.create_stream(None, None)
    for _ in range(4):
        stream.push_buffer(Aravis.Buffer.new_allocate(payload))
    cam.start_acquisition()
    for _ in range(5):
        buf = stream.timeout_pop_buffer(3_000_000)
        assert buf is not None and buf.get_status() == Aravis.BufferStatus.SUCCESS
        assert buf.has_chunks()
        first = int(np.frombuffer(buf.get_data(), np.uint8)[0])
        frame = parser.get_integer_value(buf, "ChunkFrameID")
        assert frame & 0xFF == first, (frame, first)
        assert parser.get_integer_value(buf, "ChunkTimestamp") == buf.get_timestamp()
        stream.push_buffer(buf)
    cam.stop_acquisition()
    print("ok")
""")


def test_chunk_data_when_asked(camera):
    out = subprocess.run([sys.executable, "-c", CHUNKS, camera.address], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_stops_cleanly_on_signals(sig):
    cam = Camera()
    assert cam.stop(sig) == 0


@pytest.mark.parametrize("args", [["-W", "0"], ["-p", "Mono12"], ["-s", "x" * 16], ["--bogus"], ["-a", "10.1.2.3"]])
def test_bad_options_are_refused(args):
    out = subprocess.run([CAMERA, *args], capture_output=True, text=True, timeout=10)
    assert out.returncode != 0
    assert "ready" not in out.stdout


def test_second_camera_on_a_taken_address_fails_cleanly(camera):
    out = subprocess.run([CAMERA, "-a", camera.address], capture_output=True, text=True, timeout=10)
    assert out.returncode == 1
    assert "ready" not in out.stdout
    assert "cannot start" in out.stderr
    assert camera.proc.poll() is None
