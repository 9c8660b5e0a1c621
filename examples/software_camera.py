"""A GigE Vision camera written in Python: a moving grey gradient and a custom integer feature,
GradientSpeed (pixels per frame), that any GigE Vision client can read, set and stream.

    python3 software_camera.py --address 127.0.0.1 [--seconds 10]    (until Ctrl-C by default)
"""

import argparse, collections, os, signal, time

import numpy as np
import kelo_python as kelo

SPEED_ADDRESS = 0xD000          # custom registers: from 0xA000 on, clear of the device's 0xA000-0xBFFF


class Gradient(kelo.TqStreamingChannelSourceDefault):
    def __init__(self, width, height, rate):
        super().__init__(width, height, kelo.TqPixelMono8, 8)     # the SDK allocates 8 buffers
        self.ramp = (np.arange(width) * 255 // (width - 1)).astype(np.uint8)
        self.period, self.due, self.offset, self.aborting = 1.0 / rate, 0.0, 0, False
        self.queue = collections.deque()

    def CreateRegisters(self, registers, factory):        # inside Start, registers first
        factory.AddRegister("GradientSpeed", SPEED_ADDRESS, 4, kelo.TqGenAccessModeReadWrite)
        self.speed = registers.GetRegisterByAddress(SPEED_ADDRESS)   # the device's, valid while it lives
        self.speed.Write(4)

    def CreateGenApiFeatures(self, registers, factory):   # then the features over them
        factory.SetName("GradientSpeed")
        factory.SetCategory("GradientControl")
        factory.SetToolTip("Pixels the gradient moves per frame.")
        factory.CreateInteger(registers.GetRegisterByAddress(SPEED_ADDRESS), 0, 64)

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
        buffer = self.queue.popleft()
        buffer.GetImage().GetDataPointer()[:] = np.roll(self.ramp, self.offset)
        return (kelo.TQ_OK, buffer)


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
