"""Receives one BayerRG8 frame from a GigE Vision camera, converts it to RGB with the module's
converter and saves it as a PNG file. Streams without a pipeline: the buffers are queued by hand.

    python3 bayer_to_rgb.py 127.0.0.1 --png colour.png
"""

import argparse
import sys

import kelo_python as kelo
from png import write_png


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("camera", help="IP address, MAC address or name of the camera")
    parser.add_argument("--png", default="colour.png", help="where to save the converted frame")
    args = parser.parse_args()

    result, device = kelo.TqDevice.CreateAndConnect(args.camera)
    if not result.IsOK():
        sys.exit("cannot connect to %s: %s" % (args.camera, result.GetDescription()))
    try:                                           # whatever happens, let the camera go at the end
        return receive_and_convert(device, args)
    finally:
        device.Disconnect()
        kelo.TqDevice.Free(device)


def receive_and_convert(device, args):
    features = device.GetParameters()
    result, chosen = features.SetEnumValue("PixelFormat", "BayerRG8")
    if not result.IsOK():
        return "the camera has no BayerRG8: %s" % result.GetDescription()

    result, stream = kelo.TqStream.CreateAndOpen(args.camera)
    if not result.IsOK():
        return "cannot open a stream: %s" % result.GetDescription()
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    buffers = [kelo.TqBuffer() for _ in range(4)]   # ours: Python owns them
    for buffer in buffers:
        buffer.Alloc(device.GetPayloadSize())
        stream.QueueBuffer(buffer)                 # answers TQ_PENDING: queued for filling

    features.ExecuteCommand("AcquisitionStart")
    result, buffer, operation = stream.RetrieveBuffer(5000)
    features.ExecuteCommand("AcquisitionStop")
    if result.IsOK() and operation.IsOK():
        outcome = convert(buffer, args.png)
    else:
        outcome = "no frame: %s %s" % (result.GetCodeString(), operation.GetCodeString())
    stream.Close()                                 # hands the queued buffers back, aborted
    kelo.TqStream.Free(stream)
    return outcome


def convert(buffer, png_path):
    image = buffer.GetImage()
    print("received %dx%d %s" % (image.GetWidth(), image.GetHeight(),
                                 kelo.TqImage.PixelTypeToString(image.GetPixelType())))
    rgb = kelo.TqBuffer()
    rgb.GetImage().Alloc(image.GetWidth(), image.GetHeight(), kelo.TqPixelRGB8)   # the target type
    converter = kelo.TqBufferConverter()
    result, _ = converter.Convert(buffer, rgb)       # (TqResult, the destination)
    if not result.IsOK():
        return "conversion failed: %s" % result.GetDescription()
    pixels = rgb.GetImage().GetDataPointer()       # shape (height, width, 3)
    write_png(png_path, pixels)
    print("saved %s; mean red, green, blue: %s" % (png_path, pixels.reshape(-1, 3).mean(axis=0).round(1)))
    return 0

if __name__ == "__main__":
    sys.exit(main())
