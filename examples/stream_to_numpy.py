"""Streams frames from a GigE Vision camera into numpy, prints frames per second and lost frames,
and saves one frame as a PNG file.

    python3 stream_to_numpy.py 127.0.0.1 --frames 100 --png frame.png
"""

import argparse
import sys
import time

import kelo_python as kelo
from png import write_png


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("camera", help="IP address, MAC address or name of the camera")
    parser.add_argument("--frames", type=int, default=100, help="frames to receive")
    parser.add_argument("--png", default="frame.png", help="where to save the first frame")
    args = parser.parse_args()

    result, device = kelo.TqDevice.CreateAndConnect(args.camera)
    if not result.IsOK():
        sys.exit("cannot connect to %s: %s" % (args.camera, result.GetDescription()))
    result, stream = kelo.TqStream.CreateAndOpen(args.camera)
    if not result.IsOK():
        sys.exit("cannot open a stream: %s" % result.GetDescription())
    # The camera sends where it is told to: our stream's own address and port.
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())

    pipeline = kelo.TqPipeline(stream)           # keeps buffers queued in the stream for us
    pipeline.SetBufferCount(16)
    pipeline.SetBufferSize(device.GetPayloadSize())
    pipeline.Start()
    features = device.GetParameters()
    features.ExecuteCommand("AcquisitionStart")

    received = lost = timeouts = 0
    last_id = None
    start = time.monotonic()
    while received < args.frames and timeouts < 5:
        result, buffer, operation = pipeline.RetrieveNextBuffer(1000)
        if not result.IsOK():                    # TQ_TIMEOUT: nothing arrived within a second
            timeouts += 1
            continue
        if operation.IsOK():
            block_id = buffer.GetBlockID()
            if last_id is not None and block_id > last_id + 1:
                lost += block_id - last_id - 1   # block ids the camera sent that never arrived
            last_id = block_id
            pixels = buffer.GetImage().GetDataPointer()   # a view of the buffer: no copy
            if received == 0:
                write_png(args.png, pixels)
                print("saved %s (%dx%d %s)" % (args.png, pixels.shape[1], pixels.shape[0], pixels.dtype))
            received += 1
        else:
            lost += 1                            # incomplete or aborted frame
        pipeline.ReleaseBuffer(buffer)           # the view above is invalid from here on
    elapsed = time.monotonic() - start

    features.ExecuteCommand("AcquisitionStop")
    pipeline.Stop()
    del pipeline                                 # before the stream it was made over
    stream.Close()
    kelo.TqStream.Free(stream)
    device.Disconnect()
    kelo.TqDevice.Free(device)

    print("received %d frames in %.2f s: %.1f frames/s, %d lost" % (received, elapsed, received / elapsed, lost))
    return 0 if received == args.frames else 1


if __name__ == "__main__":
    sys.exit(main())
