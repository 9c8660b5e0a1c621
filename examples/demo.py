"""The whole road, with no hardware: a GigE Vision camera written in Python (software_camera.py)
is found, connected, configured and streamed into numpy for a few seconds; a PNG is written, the
frame rate and lost frames are printed, and everything is stopped in order.

Run by scripts/demo.sh inside a private network namespace (loopback is the only network).
"""

import os
import subprocess
import sys
import time

import _kelo_python
import kelo_python as kelo
from png import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = 3


def module_contents():
    items = vars(_kelo_python).items()
    functions = [n for n, v in items if callable(v) and not isinstance(v, type)]
    constants = [n for n, v in items if type(v) is int]
    dictionaries = [n for n, v in items if isinstance(v, dict) and not n.startswith("__")]
    classes = [n for n, v in vars(kelo).items() if isinstance(v, type) and not n.startswith("_")]
    print("flat functions:     %d" % len(functions))
    print("integer constants:  %d" % len(constants))
    print("enumerations:       %d (%d members)" % (len(dictionaries),
                                                    sum(len(getattr(_kelo_python, d)) for d in dictionaries)))
    print("proxy classes:      %d" % len(classes))


def find_camera(model):
    system = kelo.TqSystem()
    system.SetDetectionTimeout(500)
    system.Find()
    for i in range(system.GetDeviceCount()):
        info = system.GetDeviceInfo(i)
        print("found: %s %s, serial %s, IP %s, MAC %s" % (info.GetVendorName(), info.GetModelName(),
              info.GetSerialNumber(), info.GetIPAddress(), info.GetMACAddress()))
        if str(info.GetModelName()) == model:
            return system, info              # the information belongs to the system: keep both
    return system, None


def stream(info, png_path):
    result, device = kelo.TqDevice.CreateAndConnect(info)
    print("connect:", result.GetCodeString())
    features = device.GetParameters()
    print("set GradientSpeed 8:", features.SetIntegerValue("GradientSpeed", 8).GetCodeString())
    print("camera: %dx%d %s, GradientSpeed %d" % (
        features.GetIntegerValue("Width")[1], features.GetIntegerValue("Height")[1],
        features.GetEnumValueString("PixelFormat")[1], features.GetIntegerValue("GradientSpeed")[1]))

    result, stream = kelo.TqStream.CreateAndOpen(info)
    print("stream: %s:%d, reading through %s" % (stream.GetLocalIPAddress(), stream.GetLocalPort(),
          stream.GetParameters().GetEnumValueString("ReceiverPath")[1]))      # PacketRing or Socket
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    pipeline = kelo.TqPipeline(stream)
    pipeline.SetBufferSize(device.GetPayloadSize())
    pipeline.Start()
    features.ExecuteCommand("AcquisitionStart")
    frames = lost = 0
    last_id = None
    start = time.monotonic()
    while time.monotonic() - start < SECONDS:
        result, buffer, operation = pipeline.RetrieveNextBuffer(1000)
        if not result.IsOK():
            continue
        if operation.IsOK():
            block_id = buffer.GetBlockID()
            lost += block_id - last_id - 1 if last_id is not None and block_id > last_id else 0
            last_id = block_id
            pixels = buffer.GetImage().GetDataPointer()      # numpy view of the buffer
            if frames == 0:
                write_png(png_path, pixels)
                print("PNG written:", png_path)
            frames += 1
        else:
            lost += 1
        pipeline.ReleaseBuffer(buffer)
    elapsed = time.monotonic() - start
    print("%d frames in %.1f s: %.1f frames/s, %d lost" % (frames, elapsed, frames / elapsed, lost))

    features.ExecuteCommand("AcquisitionStop")
    print("pipeline stop:", pipeline.Stop().GetCodeString())
    del pipeline
    print("stream close:", stream.Close().GetCodeString())
    kelo.TqStream.Free(stream)
    print("disconnect:", device.Disconnect().GetCodeString())
    kelo.TqDevice.Free(device)
    return frames


def main():
    print("== The module")
    module_contents()
    print("\n== A camera written in Python")
    camera = subprocess.Popen([sys.executable, os.path.join(HERE, "software_camera.py")],
                              stdout=subprocess.PIPE, text=True)
    frames = 0
    try:
        print("software camera:", camera.stdout.readline().strip())
        print("\n== Discovery")
        system, info = find_camera("PythonGradient")
        if info is not None:
            print("\n== Connect, configure, stream")
            out = os.path.join(os.environ.get("KELO_BUILD_DIR", HERE), "demo", "gradient.png")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            frames = stream(info, os.path.abspath(out))
    finally:
        camera.terminate()
        print("\n== Stop\nsoftware camera:", camera.communicate(timeout=30)[0].strip(),
              "(exit status %d)" % camera.returncode)
    return 0 if frames > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
