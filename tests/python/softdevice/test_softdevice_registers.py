"""Custom registers with read and write hooks and custom features made through the feature
factory, seen from the independent peer; the register model's and the factory's argument texts."""

SINKS = """
class Hooks(k.ITqRegisterEventSink):
    def __init__(self):
        super().__init__()
        self.reads = 0
        self.written = []
    def PreRead(self, register):
        self.reads += 1
        register.Write(0x1000 + self.reads)   # refreshed on every read
        return k.TQ_OK
    def PreWrite(self, register):
        result, value = register.ReadInt()
        return k.TQ_INVALID_PARAMETER if value == 13 else k.TQ_OK
    def PostWrite(self, register):
        self.written.append(register.ReadInt()[1])

PRODUCT = "0123abcd-4567-89ab-cdef-0123456789ab"
VERSION = "fedcba98-7654-3210-fedc-ba9876543210"
errors = []
# text None: the overload text of a dispatcher.
def expect(error, text, fn, *args):
    try:
        fn(*args)
    except error as e:
        overload = text is None and str(e).startswith("Wrong number or type of arguments for overloaded function")
        if str(e) != text and not overload:
            errors.append((fn.__name__, str(e), text))
    else:
        errors.append((fn.__name__, "no error", text))

class Sink(k.ITqSoftDeviceGEVEventSink):
    def __init__(self, hooks):
        super().__init__()
        self.hooks = hooks
        self.context = k.TqBuffer()
    def OnCreateCustomRegisters(self, device, factory):
        # The XML header can still be set while the registers are created.
        info = device.GetInfo()
        assert info.SetGenICamXMLVersion(2, 3, 4).IsOK()
        assert info.SetGenICamXMLGUIDs(PRODUCT, VERSION).IsOK()
        assert info.SetGenICamXMLGUIDs("not-a-guid", VERSION).GetCode() == k.TQ_INVALID_PARAMETER
        assert factory.AddRegister("Counter", 0xC000, 4, k.TqGenAccessModeReadWrite, self.hooks).IsOK()
        assert factory.AddRegister("Plain", 0xC004, 4, k.TqGenAccessModeReadWrite, None, self.context).IsOK()
        assert factory.AddByteArray("Label", 0xC010, 16, k.TqGenAccessModeReadWrite).IsOK()
        assert not factory.AddRegister("Overlap", 0xC002, 4, k.TqGenAccessModeReadWrite).IsOK()
        expect(TypeError, None, factory.AddRegister, "Short", 0xC100, 4)
        expect(TypeError, None, factory.AddRegister, None, 0xC100, 4, 0)
    def OnCreateCustomGenApiFeatures(self, device, factory):
        registers = device.GetRegisterMap()
        counter = registers.GetRegisterByAddress(0xC000)
        factory.SetName("PyCounter"); factory.SetCategory("Python")
        assert factory.SetDescription("Counts reads") is None
        assert factory.CreateInteger(counter, 0, 1 << 30).IsOK()
        factory.SetName("PyMode"); factory.SetCategory("Python")
        factory.AddEnumEntry("Off", 0); factory.AddEnumEntry("On", 1, "Switched on")
        assert factory.CreateEnum(registers.GetRegisterByAddress(0xC004)).IsOK()
        factory.SetName("PyLabel"); factory.SetCategory("Python")
        assert factory.CreateString(registers.GetRegisterByAddress(0xC010)).IsOK()
        factory.SetName("PyTwice"); factory.SetCategory("Python"); factory.AddVariable("PyMode")
        assert factory.CreateIntSwissKnife("PyMode * 2").IsOK()
        assert factory.CreateIntSwissKnife("").GetCode() != k.TQ_OK  # no name, empty formula
        assert factory.CreateEnum(None).GetCode() != k.TQ_OK
        expect(TypeError, "Argument 2: failed to create TqString from Python string", factory.SetName, None)
        expect(TypeError, "Argument 2: failed to create TqString from Python string", factory.SetName, 5)
        expect(OverflowError, "in method 'ITqGenApiFactory_SetVisibility', argument 2 of type 'TqGenVisibility'",
               factory.SetVisibility, 2 ** 31)
        expect(OverflowError, "in method 'ITqGenApiFactory_SetPollingTime', argument 2 of type 'uint32_t'",
               factory.SetPollingTime, -1)
        expect(TypeError, "in method 'ITqGenApiFactory_SetTLLocked', argument 2 of type 'bool'", factory.SetTLLocked, 1)
        expect(TypeError, "Argument 2: failed to create TqString from Python string", factory.CreateIntSwissKnife, None)
        expect(TypeError, "Argument 3: failed to create TqString from Python string",
               factory.SetPIsAvailableForEnumEntry, "PixelFormat", 5, "X")
        expect(TypeError, "ITqGenApiFactory_CreateIntConverter expected 4 arguments, got 3",
               factory.CreateIntConverter, "a", "b")
        expect(TypeError, "ITqGenApiFactory_SetName expected 2 arguments, got 1", factory.SetName)
        for fn, args in ((factory.CreateInteger, (counter, 0)), (factory.CreateInteger, (counter, 0, 2 ** 63)),
                         (factory.MapChunk, (2 ** 32, 0, 4)), (factory.MapEvent, (0x9000, 0, 8, 0, 0)),
                         (factory.AddEnumEntry, ("Off", -1)), (factory.AddEnumEntry, (7, 0)),
                         (factory.CreateString, (5,))):
            try:
                fn(*args)
            except TypeError as e:
                if "Wrong number or type of arguments for overloaded function" not in str(e):
                    errors.append((args, str(e)))
            else:
                errors.append((args, "no error"))
        try:
            factory.SetCategory("a", "b", "c")
        except TypeError as e:
            assert str(e).startswith("ITqGenApiFactory_SetCategory expected at most 3 arguments, got 4\\n"
                                     "Additional information:\\nWrong number"), str(e)
"""


def test_custom_registers_hooks_and_features_seen_by_the_peer(scenario):
    out = scenario(SINKS + """
hooks = Hooks()
sink = Sink(hooks)
device = k.TqSoftDeviceGEV()
assert device.RegisterEventSink(sink).IsOK()
with h.running(device, "127.0.0.41"):
    values, peer = h.arv_control("127.0.0.41", "R[0xC000]", "PyCounter", "PyMode", "PyTwice")
    # Every read runs the hook, which refreshes the value.
    first = int(values["R[0x0000c000]"], 16)
    assert first > 0x1000, peer.stdout + peer.stderr
    assert int(values["PyCounter"].split()[0]) > first
    assert values["PyMode"] == "Off" and values["PyTwice"] == "0"
    h.arv_control("127.0.0.41", "R[0xC000]=7", "PyMode=On")
    values, peer = h.arv_control("127.0.0.41", "R[0xC000]=13")
    assert "error" in (peer.stdout + peer.stderr).lower()
    values, _ = h.arv_control("127.0.0.41", "PyTwice", "PyMode")
    assert (values["PyTwice"], values["PyMode"]) == ("2", "On")
    assert 7 in hooks.written and 13 not in hooks.written
    xml = h.arv_genicam("127.0.0.41")
    for name in ("PyCounter", "PyMode", "PyLabel", "PyTwice", "Switched on", "Counts reads"):
        assert name in xml, name

    info = device.GetInfo()
    assert (info.GetGenICamXMLVersionMajor(), info.GetGenICamXMLVersionMinor(),
            info.GetGenICamXMLVersionSubMinor()) == (2, 3, 4)
    assert info.GetGenICamXMLProductGUID().lower() == PRODUCT
    assert VERSION in xml.lower()

    registers = device.GetRegisterMap()
    plain = registers.GetRegisterByAddress(0xC004)
    assert plain.GetName() == "Plain" and m.ITqRegisterInfo_GetName(plain) == "Plain"
    assert (plain.GetAddress(), plain.GetLength(), plain.IsWritable(), plain.IsReadable()) == (0xC004, 4, True, True)
    context = plain.GetContext()
    assert type(context).__name__ == "SwigPyObject" and int(context) == int(sink.context.this)
    assert plain.Write(7).IsOK() and plain.ReadInt() [1] == 7
    assert plain.Write(b"\\x00\\x00\\x01\\x02").IsOK() and plain.ReadInt()[1] == 0x102
    result, data = plain.ReadBytes(4)
    assert result.IsOK() and data.dtype == np.uint8 and data.shape == (4,) and data.tolist() == [0, 0, 1, 2]
    result, data = plain.ReadBytes(8)          # past the register's end: the array still comes back
    assert not result.IsOK() and data.shape == (8,)
    result, value = plain.ReadInt(8)
    assert not result.IsOK() and value is None
    label = registers.GetRegisterByAddress(0xC010)
    assert label.Write("hello").IsOK() and label.ReadString()[1] == "hello"
    assert label.IsArrayOfBytes()
    assert registers.GetRegisterByAddress(0xDEAD0000) is None
    assert registers.GetRegisterByIndex(registers.GetRegisterCount()) is None
    assert registers.Lock().IsOK() and registers.Release() is None
    assert registers.Lock(100).IsOK(); registers.Release()
    expect(TypeError, "Int dimension expected.  'float' given.", plain.ReadBytes, 8.0)
    expect(TypeError, "Int dimension expected.  'unknown type' given.", plain.ReadBytes, "8")
    expect(TypeError, "Int dimension expected.  'string' given.", plain.ReadBytes, b"8")
    expect(OverflowError, "in method 'ITqRegister_WriteFloat', argument 2 of type 'float'", plain.WriteFloat, 1e39)
    assert plain.WriteFloat(float("inf")) is not None
    expect(OverflowError, "in method 'ITqRegisterMap_GetRegisterByIndex', argument 2 of type 'size_t'",
           registers.GetRegisterByIndex, -1)
    for args in ((-1,), (None,), (1.5,), ("text", 4), (bytearray(4),), (2 ** 32,)):
        try:
            plain.Write(*args)
        except TypeError as e:
            assert str(e).startswith("Wrong number or type of arguments for overloaded function 'ITqRegister_Write'")
        else:
            errors.append(("Write", args))
print(errors)
assert not errors
print("OK")
""")
    assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-3000:]
    assert out.stdout.splitlines()[-1] == "OK"


def test_raising_register_hook_fails_the_read_and_the_device_goes_on(scenario):
    out = scenario("""
class Raising(k.ITqRegisterEventSink):
    armed = False      # the device reads its registers while it starts too
    def PreRead(self, register):
        if self.armed:
            raise RuntimeError("hook down")
        return 0

class Sink(k.ITqSoftDeviceGEVEventSink):
    def __init__(self, hook):
        super().__init__()
        self.hook = hook
    def OnCreateCustomRegisters(self, device, factory):
        factory.AddRegister("Broken", 0xC000, 4, k.TqGenAccessModeReadWrite, self.hook)
        factory.AddRegister("Fine", 0xC004, 4, k.TqGenAccessModeReadWrite)

hook = Raising()
sink = Sink(hook)
device = k.TqSoftDeviceGEV()
assert device.RegisterEventSink(sink).IsOK()
with h.running(device, "127.0.0.42"):
    hook.armed = True
    values, peer = h.arv_control("127.0.0.42", "R[0xC000]")
    print("broken:", values.get("R[0x0000c000]"))
    assert device.GetRegisterMap().GetRegisterByAddress(0xC004).Write(99).IsOK()
    values, peer = h.arv_control("127.0.0.42", "R[0xC004]")
    assert values["R[0x0000c004]"] == "0x00000063", peer.stdout + peer.stderr
print("OK")
""")
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert "In method 'PreRead': RuntimeError: hook down" in lines
    assert "broken: None" in lines and lines[-1] == "OK"
