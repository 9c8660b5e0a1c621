"""Streams from a GigE Vision camera and survives its disappearance: when the link is lost the
device and stream are freed, and the program connects again as soon as the camera answers.

    python3 reconnect.py 127.0.0.1 --reconnects 1 --frames 20    (stops after that; 0: never)
"""

import argparse
import threading
import time

import kelo_python as kelo


class LinkWatch(kelo.TqDeviceEventSink):
    def __init__(self):
        super().__init__()
        self.lost = threading.Event()

    def OnLinkDisconnected(self, device):   # on the device's heartbeat thread: only set a flag
        self.lost.set()


def stream_until_lost(camera, watch, frames):
    """Connects, streams until the link is lost or `frames` frames came; answers the count."""
    result, device = kelo.TqDevice.CreateAndConnect(camera)
    if not result.IsOK():
        return None
    watch.lost.clear()
    device.RegisterEventSink(watch)
    result, stream = kelo.TqStream.CreateAndOpen(camera)
    if not result.IsOK():            # gone again already
        kelo.TqDevice.Free(device)
        return None
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    pipeline = kelo.TqPipeline(stream)
    pipeline.SetBufferSize(device.GetPayloadSize())
    pipeline.Start()
    features = device.GetParameters()     # None once the link is lost: keep this one
    features.ExecuteCommand("AcquisitionStart")
    print("connected to %s, streaming" % camera, flush=True)
    received = 0
    while not watch.lost.is_set() and received != frames:
        result, buffer, operation = pipeline.RetrieveNextBuffer(500)
        if result.IsOK():
            received += operation.IsOK()
            pipeline.ReleaseBuffer(buffer)
    if watch.lost.is_set():
        print("link lost after %d frames" % received, flush=True)
    else:
        print("%d frames" % received, flush=True)
        features.ExecuteCommand("AcquisitionStop")
    pipeline.Stop()                  # in this order: pipeline, stream, device
    del pipeline
    kelo.TqStream.Free(stream)
    kelo.TqDevice.Free(device)       # takes the sink off the device too
    return received


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("camera", help="IP address, MAC address or name of the camera")
    parser.add_argument("--reconnects", type=int, default=0, help="stop after this many (0: never)")
    parser.add_argument("--frames", type=int, default=-1, help="frames to receive after the last one")
    args = parser.parse_args()
    watch, reconnects = LinkWatch(), 0      # the sink lives for the whole run: devices call it
    while True:
        last = args.reconnects and reconnects == args.reconnects
        received = stream_until_lost(args.camera, watch, args.frames if last else -1)
        if received is None:
            print("waiting for %s" % args.camera, flush=True)
            time.sleep(1)
        elif last:
            return
        elif watch.lost.is_set():
            reconnects += 1


if __name__ == "__main__":
    main()
