"""Every program under examples/ runs as documented against a camera on loopback, and does what
its docstring says: the listing, the feature tree and settings, frames into numpy and a PNG, a
Bayer frame converted to RGB, a camera written in Python that the independent peer reads and
streams, surviving a camera that goes away, the log sink, and the demo's whole road."""

import os
import re
import signal
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")

sys.path.insert(0, EXAMPLES)
sys.path.insert(0, os.path.join(ROOT, "tests", "python", "softdevice"))
import png                      # noqa: E402  (examples/png.py)
import sd_helpers as peer       # noqa: E402  (the independent peer's programs)


def read_png(path):
    """Decodes what write_png writes (filter type 0 on every row): a uint8 or >u2 array."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        assert struct.unpack(">I", data[pos + 8 + size:pos + 12 + size])[0] == zlib.crc32(kind + body)
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    rows = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, -1)
    assert not rows[:, 0].any()
    pixels = rows[:, 1:].copy()
    if depth == 16:
        pixels = pixels.view(">u2")
    return pixels.reshape((height, width, 3) if colour == 2 else (height, width))


def camera_pattern(width, height, frame):
    """The virtual camera's moving test pattern, byte (x, y) of frame f: (x + y + f) mod 256."""
    return ((np.arange(width)[None, :] + np.arange(height)[:, None] + frame) & 0xFF).astype(np.uint8)


@pytest.mark.parametrize("pixels", [
    np.arange(12, dtype=np.uint8).reshape(3, 4),
    np.array([[0, 1, 0x1234], [0xFFFF, 7, 8]], np.uint16),
    np.arange(2 * 5 * 3, dtype=np.uint8).reshape(2, 5, 3),
])
def test_png_round_trip(tmp_path, pixels):
    png.write_png(tmp_path / "x.png", pixels)
    assert np.array_equal(read_png(tmp_path / "x.png"), pixels)


@pytest.mark.parametrize("bad", [np.zeros((2, 2), np.float32), np.zeros(4, np.uint8), np.zeros((2, 2, 4), np.uint8)])
def test_png_refuses_what_it_cannot_write(tmp_path, bad):
    with pytest.raises(ValueError, match="write_png takes"):
        png.write_png(tmp_path / "x.png", bad)
    assert not (tmp_path / "x.png").exists()


def test_list_cameras(procs, example):
    procs.camera("127.0.80.1", "-s", "LIST0001")
    procs.camera("127.0.80.2", "-s", "LIST0002", "-m", "SecondCamera")
    out = example("list_cameras", "--timeout", "300", env={"KELO_SIM_DEVICES": "u3v:1"})
    assert out.returncode == 0, out.stderr
    text = out.stdout
    assert "GigE Vision Kelo VirtualCamera, serial LIST0001\n              IP 127.0.80.1, MAC 00:00:00:00:00:00" in text
    assert "GigE Vision Kelo SecondCamera, serial LIST0002\n              IP 127.0.80.2, MAC" in text
    assert re.search(r"USB3 Vision Kelo \S+, serial \S+\n +connect with \S+", text), text


def test_feature_tree_and_settings(procs, example):
    procs.camera("127.0.80.3")
    out = example("feature_tree", "127.0.80.3", "Width=320", "PixelFormat=Mono16", "Width=99999",
                  "NoSuchFeature=1", "Gain=abc", "Gain=2.5", "AcquisitionStop=")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    depth = {line.strip().split()[0]: len(line) - len(line.lstrip()) for line in lines if line.startswith(" ")}
    assert lines[0] == "Root"
    assert depth["ImageFormatControl"] == 4 and depth["Width"] == 8
    assert depth["EventControl"] == 4 and depth["EventFrameEndData"] == 8 and depth["EventFrameEndFrameID"] == 12
    assert re.search(r"^ +Width +Integer +640$", out.stdout, re.M)
    assert re.search(r"^ +PixelFormat +Enum +Mono8$", out.stdout, re.M)
    assert lines[-7:] == [
        "Width = 320",
        "PixelFormat = Mono16",
        "Width: refused (INVALID_PARAMETER): value 99999 of 'Width' is outside [1, 4096]",
        "NoSuchFeature: no such feature",
        "Gain: 'abc' is no value of a TqGenFloat",
        "Gain = 2.5",
        "AcquisitionStop = done",
    ]


def test_stream_to_numpy_and_png(procs, example, tmp_path):
    procs.camera("127.0.80.4", "-W", "160", "-H", "120", "-r", "200")
    out = example("stream_to_numpy", "127.0.80.4", "--frames", "40", "--png", str(tmp_path / "f.png"))
    assert out.returncode == 0, out.stdout + out.stderr
    assert re.search(r"^received 40 frames in [\d.]+ s: [\d.]+ frames/s, 0 lost$", out.stdout, re.M), out.stdout
    pixels = read_png(tmp_path / "f.png")
    assert pixels.shape == (120, 160)
    assert np.array_equal(pixels, camera_pattern(160, 120, int(pixels[0, 0])))


def test_bayer_frame_converted_to_rgb(procs, example, tmp_path):
    procs.camera("127.0.80.5", "-W", "64", "-H", "48")
    out = example("bayer_to_rgb", "127.0.80.5", "--png", str(tmp_path / "c.png"))
    assert out.returncode == 0, out.stdout + out.stderr
    assert "received 64x48 BayerRG8" in out.stdout
    rgb = read_png(tmp_path / "c.png").astype(int)
    assert rgb.shape == (48, 64, 3)
    # The raw pattern is the same in every Bayer cell, so every channel of the result follows it
    # (modulo 256), except along the line where the pattern wraps from 255 to 0.
    raw = camera_pattern(64, 48, 0).astype(int)
    frame = (rgb[10, 10, 1] - raw[10, 10]) % 256
    for channel in range(3):
        error = (rgb[..., channel] - raw - frame + 128) % 256 - 128
        assert np.mean(np.abs(error) <= 2) > 0.9, channel


def test_software_camera_read_set_and_streamed_by_the_peer(procs, example, tmp_path):
    ip = "127.0.80.6"
    camera = procs.software_camera(ip)
    values, out = peer.arv_control(ip, "DeviceModelName", "GradientSpeed", "GradientSpeed=9", "GradientSpeed")
    assert values.get("DeviceModelName") == "PythonGradient", out.stdout + out.stderr
    assert values["GradientSpeed"].split()[0] == "9"
    assert "GradientSpeed = 4" in out.stdout                       # the value before the peer set it
    frames, out = peer.grab(ip, 3)
    assert len(frames) == 3, out.stdout[-500:] + out.stderr[-2000:]
    ramp = (np.arange(320) * 255 // 319).astype(np.uint8)
    shifts = []
    for width, height, data in frames:
        image = np.frombuffer(data, np.uint8).reshape(height, width)
        assert (width, height) == (320, 240) and (image == image[0]).all()
        shifts += [s for s in range(320) if np.array_equal(image[0], np.roll(ramp, s))]
    assert len(shifts) == 3 and len(set(shifts)) == 3, shifts    # a ramp that moves
    # Our own client streams it too, at the width it sets; a pixel format the gradient has not is
    # refused, and the example that wanted it lets the camera go for the next client.
    out = example("feature_tree", ip, "Width=160", "PixelFormat=BayerRG8")
    assert out.stdout.splitlines()[-2:] == [
        "Width = 160", "PixelFormat: refused (INVALID_PARAMETER): 'PixelFormat' has no entry 'BayerRG8'"], out.stdout
    out = example("bayer_to_rgb", ip, "--png", os.devnull)
    assert out.returncode == 1 and "the camera has no BayerRG8" in out.stderr, out.stdout + out.stderr
    out = example("stream_to_numpy", ip, "--frames", "5", "--png", str(tmp_path / "narrow.png"))
    assert out.returncode == 0 and "received 5 frames" in out.stdout, out.stdout + out.stderr
    assert read_png(tmp_path / "narrow.png").shape == (240, 160)
    status, text, err = procs.stop(camera)
    assert status == 0 and text.strip() == "stopping: OK", (status, text, err)


def test_reconnect_after_the_camera_returns(procs, example):
    ip = "127.0.80.7"
    camera = procs.camera(ip, "-r", "100")
    run = procs.start([sys.executable, os.path.join(EXAMPLES, "reconnect.py"), ip, "--reconnects", "1",
                       "--frames", "20"], "connected to " + ip)
    time.sleep(0.5)
    camera.send_signal(signal.SIGKILL)                             # gone without a word
    camera.wait()
    assert run.stdout.readline().startswith("link lost after ")
    assert run.stdout.readline().strip() == "waiting for " + ip
    procs.camera(ip, "-r", "100")
    out, err = run.communicate(timeout=60)
    assert run.returncode == 0, out + err
    assert out.splitlines()[-2:] == ["connected to %s, streaming" % ip, "20 frames"], out


def test_log_sink(example):
    out = example("log_sink")
    assert out.returncode == 0, out.stderr
    lines = [re.sub(r"\s+", " ", line) for line in out.stdout.splitlines()]
    assert [" ".join(line.split()[:4]) for line in lines[:-1]] == [
        "MainThread camera INFO every", "MainThread camera DEBUG debug",
        "MainThread camera WARNING passed:", "worker camera ERROR on"]
    assert re.search(r"\[.*log_sink\.py:\d+ main\]$", lines[0])
    assert lines[-1] == "done; priority %d" % 3


def test_demo_walks_the_whole_road(procs, tmp_path):
    env = dict(os.environ, KELO_BUILD_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, "demo.py")], capture_output=True, text=True,
                         timeout=120, env=env)
    assert out.returncode == 0, out.stdout + out.stderr
    text = out.stdout
    assert "flat functions:     1070" in text
    assert "found: Kelo PythonGradient" in text
    assert re.search(r"^\d+ frames in [\d.]+ s: [\d.]+ frames/s, 0 lost$", text, re.M), text
    png_path = re.search(r"^PNG written: (.*)$", text, re.M).group(1)
    assert png_path == str(tmp_path / "demo" / "gradient.png") and read_png(png_path).shape == (240, 320)
    assert "software camera: stopping: OK (exit status 0)" in text
