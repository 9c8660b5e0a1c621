"""A GigE Vision camera written in Python: a moving grey gradient and a custom integer feature,
GradientSpeed (pixels per frame), that any GigE Vision client can read, set and stream.

    python3 software_camera.py --address 127.0.0.1 [--seconds 10]    (until Ctrl-C by default)
"""

import argparse, collections, os, signal, time
import numpy as np
import kelo_python as kelo


class Gradient(kelo.TqStreamingChannelSourceDefault):
    def __init__(self, width, height, rate):
        super().__init__(width, height, kelo.TqPixelMono8, 8)     # the SDK allocates 8 buffers
        self.period, self.due, self.offset, self.aborting = 1.0 / rate, 0.0, 0, False
        self.queue = collections.deque()                          # buffers to fill, oldest first

    def CreateRegisters(self, registers, factory):   # inside Start; 0xD000 clears the device's own
        factory.AddRegister("GradientSpeed", 0xD000, 4, kelo.TqGenAccessModeReadWrite)
        self.speed = registers.GetRegisterByAddress(0xD000)    # the device's, valid while it lives
        self.speed.Write(4)

    def CreateGenApiFeatures(self, registers, factory):   # then the features over them
        factory.SetName("GradientSpeed")
        factory.SetCategory("GradientControl")
        factory.SetToolTip("Pixels the gradient moves per frame.")
        factory.CreateInteger(self.speed, 0, 64)

    def GetSupportedPixelType(self, index):               # the gradient is Mono8 only
        return (kelo.TQ_OK if index == 0 else kelo.TQ_NO_MORE_ITEM, kelo.TqPixelMono8)

    def OnStreamingStart(self):
        self.aborting, self.due = False, time.monotonic()

    def AbortQueuedBuffers(self):                          # queued buffers go back aborted
        self.aborting = True

    def QueueBuffer(self, buffer):                         # an empty buffer to fill
        self.queue.append(buffer)
        return kelo.TQ_OK

    def RetrieveBuffer(self, slot):                        # (result, a filled buffer or None)
        if self.aborting and self.queue:
            return (kelo.TQ_ABORTED, self.queue.popleft())
        wait = self.due - time.monotonic()
        if not self.queue or wait > 0:
            time.sleep(min(max(wait, 0.001), 0.02))        # short waits, so the device can stop us
            return (kelo.TQ_TIMEOUT, None)
        self.due = max(self.due + self.period, time.monotonic() - self.period)
        self.offset += self.speed.ReadInt()[1]
        image, width, height = self.queue[0].GetImage(), self.GetWidth(), self.GetHeight()
        if (image.GetWidth(), image.GetHeight()) != (width, height):   # a controller changed them
            image.Alloc(width, height, kelo.TqPixelMono8)
        image.GetDataPointer()[:] = np.roll(np.arange(width) * 255 // max(width - 1, 1), self.offset)
        return (kelo.TQ_OK, self.queue.popleft())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1", help="loopback address to serve on")
    parser.add_argument("--seconds", type=float, default=0, help="how long to run (0: until stopped)")
    args = parser.parse_args()
    stop = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop)       # before Start: the device's threads inherit it
    source = Gradient(320, 240, 30.0)           # keep it alive while the device runs
    device = kelo.TqSoftDeviceGEV()
    device.AddStream(source)
    os.environ["KELO_SOFTDEVICE_ADDRESS"] = args.address          # read by Start
    result = device.Start("00:00:00:00:00:00")                    # the loopback interface
    if not result.IsOK():
        raise SystemExit("cannot start: %s" % result.GetDescription())
    device.GetInfo().SetModelName("PythonGradient")               # what discovery shows
    print("ready", args.address, flush=True)
    signal.sigtimedwait(stop, args.seconds or 1e9)       # Ctrl-C, kill, or the time is up
    print("stopping:", device.Stop().GetCodeString(), flush=True)


if __name__ == "__main__":
    main()
