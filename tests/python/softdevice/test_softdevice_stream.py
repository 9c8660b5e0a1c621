"""A Python channel source streams numpy images that the independent peer receives intact;
callbacks that raise print their line and leave the device running."""

SOURCE = """
class Source(k.TqStreamingChannelSourceDefault):
    def __init__(self, fail_every=0):
        super().__init__(64, 48, k.TqPixelMono8, 4)
        self.queue = collections.deque()
        self.frame = 0
        self.fail_every = fail_every
        self.calls = 0
    def QueueBuffer(self, buf):
        self.queue.append(buf)
        return k.TQ_OK
    def RetrieveBuffer(self, slot):
        self.calls += 1
        if self.fail_every and self.calls % self.fail_every == 0:
            raise ValueError("retrieve %d" % self.calls)
        if not self.queue:
            time.sleep(0.01)
            return (k.TQ_TIMEOUT, None)
        buf = self.queue.popleft()
        image = buf.GetImage()
        image.GetDataPointer()[:] = pattern(self.frame)
        self.frame += 1
        time.sleep(0.01)
        return (k.TQ_OK, buf)
    def AbortQueuedBuffers(self):
        pass

def pattern(frame):
    return (np.arange(64)[None, :] + np.arange(48)[:, None] * 3 + frame) % 256
"""


def test_peer_receives_numpy_images_intact(scenario):
    out = scenario(SOURCE + """
source = Source()
device = k.TqSoftDeviceGEV()
assert device.AddStream(source).IsOK()
with h.running(device, "127.0.0.21"):
    frames, peer = h.grab("127.0.0.21", 3)
assert len(frames) == 3, peer.stdout[-500:] + peer.stderr[-2000:]
for w, hh, data in frames:
    assert (w, hh) == (64, 48)
    a = np.frombuffer(data, np.uint8).reshape(48, 64)
    # Each frame is one whole pattern of some frame index.
    first = int(a[0, 0])
    assert np.array_equal(a, pattern(first)), a[:2, :8]
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert "OK" in out.stdout


def test_raising_retrieve_prints_its_line_and_streaming_goes_on(scenario):
    out = scenario(SOURCE + """
source = Source(fail_every=3)
device = k.TqSoftDeviceGEV()
assert device.AddStream(source).IsOK()
with h.running(device, "127.0.0.22"):
    frames, peer = h.grab("127.0.0.22", 2)
assert len(frames) == 2, peer.stdout[-500:] + peer.stderr[-2000:]
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert "OK" in lines
    assert "In method 'RetrieveBuffer': ValueError: retrieve 3" in lines
