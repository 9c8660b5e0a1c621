"""A Python channel source streams numpy images that the independent peer receives intact;
callbacks that raise print their line and leave the device running."""

SOURCE = """
class Source(h.QueueSource):
    def __init__(self, fail_every=0):
        super().__init__(64, 48, k.TqPixelMono8, pattern)
        self.fail_every = fail_every
        self.calls = 0
    def RetrieveBuffer(self, slot):
        self.calls += 1
        if self.fail_every and self.calls % self.fail_every == 0:
            raise ValueError("retrieve %d" % self.calls)
        return super().RetrieveBuffer(slot)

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


def test_interface_source_answers_every_query_from_python(scenario):
    out = scenario("""
class Source(k.ITqStreamingChannelSource):
    def __init__(self):
        super().__init__()
        self.width, self.height = 32, 16
        self.buffers = [k.TqBuffer() for _ in range(3)]
        for b in self.buffers:
            assert b.GetImage().Alloc(self.width, self.height, k.TqPixelMono8).IsOK()
        self.given = list(self.buffers)
        self.queue = collections.deque()
        self.freed = 0
        self.calls = collections.Counter()
    def __getattribute__(self, name):
        if name[:1].isupper():
            object.__getattribute__(self, "calls")[name] += 1
        return object.__getattribute__(self, name)
    def GetWidth(self): return self.width
    def GetHeight(self): return self.height
    def GetOffsetX(self): return 0
    def GetOffsetY(self): return 0
    def GetPixelType(self): return k.TqPixelMono8
    def GetWidthInfo(self): return (32, 32, 1)
    def GetHeightInfo(self): return (16, 16, 1)
    def GetChunksSize(self): return 0
    def GetPayloadSize(self): return 0
    def GetScanType(self): return k.TqScanTypeArea
    def GetChunkModeActive(self): return False
    def GetChunkEnable(self, chunk): return False
    def GetSupportedPixelType(self, index):
        return (k.TQ_OK, k.TqPixelMono8) if index == 0 else (k.TQ_INVALID_PARAMETER, 0)
    def GetSupportedChunk(self, index): return (k.TQ_INVALID_PARAMETER, 0, "")
    def SetWidth(self, v): return k.TQ_OK if v == 32 else k.TQ_GENERIC_ERROR
    def SetHeight(self, v): return k.TQ_OK if v == 16 else k.TQ_GENERIC_ERROR
    def SetOffsetX(self, v): return k.TQ_GENERIC_ERROR
    def SetOffsetY(self, v): return k.TQ_GENERIC_ERROR
    def SetPixelType(self, v): return k.TQ_OK if v == k.TqPixelMono8 else k.TQ_GENERIC_ERROR
    def SetChunkModeActive(self, v): return k.TQ_GENERIC_ERROR
    def SetChunkEnable(self, c, v): return k.TQ_GENERIC_ERROR
    def OnOpen(self, ip, port): self.destination = (str(ip), port)
    def OnClose(self): pass
    def OnStreamingStart(self): pass
    def OnStreamingStop(self): pass
    def AllocBuffer(self): return self.given.pop() if self.given else None
    def FreeBuffer(self, buf): self.freed += 1
    def QueueBuffer(self, buf):
        self.queue.append(buf)
        return k.TQ_OK
    def RetrieveBuffer(self, slot):
        if not self.queue:
            time.sleep(0.01)
            return (k.TQ_TIMEOUT, None)
        buf = self.queue.popleft()
        buf.GetImage().GetDataPointer()[:] = 7
        time.sleep(0.01)
        return (k.TQ_OK, buf)
    def AbortQueuedBuffers(self): pass
    def CreateRegisters(self, registers, factory):
        assert factory.AddRegister("SourceGain", 0xD000, 4, k.TqGenAccessModeReadWrite).IsOK()
    def CreateGenApiFeatures(self, registers, factory):
        factory.SetName("SourceGain")
        factory.SetCategory("Python")
        assert factory.CreateInteger(registers.GetRegisterByAddress(0xD000), 0, 10).IsOK()

source = Source()
device = k.TqSoftDeviceGEV()
assert device.AddStream(source).IsOK()
with h.running(device, "127.0.0.23"):
    values, peer = h.arv_control("127.0.0.23", "Width", "Height", "PixelFormat", "SourceGain=3", "SourceGain")
    assert values["Width"].split()[0] == "32" and values["PixelFormat"] == "Mono8", peer.stdout + peer.stderr
    assert values["SourceGain"].split()[0] == "3"
    frames, peer = h.grab("127.0.0.23", 2)
    assert len(frames) == 2 and all(d == bytes([7]) * (32 * 16) for w, hh, d in frames), peer.stderr[-2000:]
    assert source.destination[0] == "127.0.0.1"
assert source.freed == 3
for name in ("GetSupportedPixelType", "CreateRegisters", "CreateGenApiFeatures", "AllocBuffer", "QueueBuffer",
             "RetrieveBuffer", "OnStreamingStart", "OnStreamingStop"):
    assert source.calls[name] >= 1, name
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    assert out.stdout.splitlines()[-1] == "OK"
