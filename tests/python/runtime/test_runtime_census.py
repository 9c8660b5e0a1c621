"""Census of the method table: every flat function present is one the module is meant to have,
with the right method-table flag and docstring presence. It holds for the table as built so
far and keeps holding as areas add their functions."""

import ctypes
import os
import warnings

import _kelo_python as m

HERE = os.path.dirname(os.path.abspath(__file__))

CLASSES = [  # (class, constructible, destructor, director)
    ("TqLogger", 1, 1, 0), ("TqLogSink", 1, 1, 1), ("TqResult", 1, 1, 0), ("TqString", 1, 1, 0),
    ("IPConfig", 1, 1, 0), ("TqDevice", 0, 1, 0), ("TqDeviceAdapter", 1, 1, 0), ("TqDeviceDravonProtocol", 0, 1, 0),
    ("TqDeviceEventSink", 1, 1, 1), ("TqDeviceGEV", 1, 1, 0), ("TqDeviceInfo", 0, 1, 0),
    ("TqDeviceInfoDravonProtocol", 1, 1, 0), ("TqDeviceInfoGEV", 1, 1, 0), ("TqDeviceInfoU3V", 1, 1, 0),
    ("TqDeviceInfoUSB", 1, 1, 0), ("TqDeviceSerialPort", 1, 1, 0), ("TqDeviceU3V", 1, 1, 0), ("TqInterface", 0, 1, 0),
    ("TqNetworkAdapter", 1, 1, 0), ("TqSessionInfo", 1, 1, 0), ("TqSystem", 1, 1, 0), ("TqUSBHostController", 1, 1, 0),
    ("TqGenBoolean", 0, 0, 0), ("TqGenCategory", 0, 0, 0), ("TqGenCommand", 0, 0, 0), ("TqGenEnum", 0, 0, 0),
    ("TqGenEnumEntry", 0, 0, 0), ("TqGenEventSink", 0, 1, 0), ("TqGenFloat", 0, 0, 0), ("TqGenInteger", 0, 0, 0),
    ("TqGenParameter", 0, 0, 0), ("TqGenParameterArray", 1, 1, 0), ("TqGenParameterList", 1, 1, 0),
    ("TqGenRegister", 0, 0, 0), ("TqGenStateStack", 1, 1, 0), ("TqGenString", 0, 0, 0),
    ("ITqChunkData", 0, 1, 0), ("ITqImage", 0, 1, 0), ("ITqImageJPEG", 0, 1, 0), ("ITqMultiPartContainer", 0, 1, 0),
    ("ITqMultiPartContainerReader", 0, 1, 0), ("ITqMultiPartContainerWriter", 0, 1, 0),
    ("ITqMultiPartSection", 0, 1, 0), ("TqBuffer", 1, 1, 0), ("TqBufferConverter", 1, 1, 0),
    ("TqBufferConverterRGBFilter", 1, 1, 0), ("TqChunkData", 0, 1, 0), ("TqCompressionFilter", 1, 1, 0),
    ("TqDecompressionFilter", 1, 1, 0), ("TqFPSStabilizer", 1, 1, 0), ("TqImage", 0, 1, 0), ("TqRawData", 0, 1, 0),
    ("TqPipeline", 1, 1, 0), ("TqPipelineEventSink", 1, 1, 1), ("TqStream", 0, 1, 0), ("TqStreamGEV", 1, 1, 0),
    ("TqStreamRTP", 1, 1, 0), ("TqStreamU3V", 1, 1, 0), ("ITqGenApiFactory", 0, 1, 0), ("ITqMessageChannel", 0, 1, 0),
    ("ITqRegister", 0, 1, 0), ("ITqRegisterEventSink", 1, 1, 1), ("ITqRegisterFactory", 0, 1, 0),
    ("ITqRegisterInfo", 0, 1, 0), ("ITqRegisterMap", 0, 1, 0), ("ITqRegisterStore", 0, 1, 0),
    ("ITqSoftDeviceGEV", 0, 1, 0), ("ITqSoftDeviceGEVEventSink", 1, 1, 1), ("ITqSoftDeviceGEVInfo", 0, 1, 0),
    ("ITqSoftDeviceGEVStatistics", 0, 1, 0), ("ITqUserSetNotify", 1, 1, 1), ("TqSoftDeviceGEV", 1, 1, 0),
    ("ITqStreamingChannelSource", 1, 1, 1), ("TqStreamingChannelSourceDefault", 1, 1, 1),
]
NO_ARGUMENT = {
    "new_TqBufferConverterRGBFilter", "new_TqCompressionFilter", "new_TqDecompressionFilter", "new_TqGenParameterArray",
    "new_TqGenParameterList", "new_TqSoftDeviceGEV", "new_TqFPSStabilizer", "new_TqSessionInfo", "new_TqSystem",
    "new_TqDeviceInfoGEV", "new_TqDeviceInfoDravonProtocol", "new_TqDeviceInfoUSB", "new_TqDeviceInfoU3V",
    "new_IPConfig", "new_TqNetworkAdapter", "new_TqUSBHostController", "new_TqDeviceGEV", "new_TqDeviceU3V",
    "new_TqStreamGEV", "new_TqStreamU3V", "new_TqStreamRTP", "new_TqDeviceSerialPort"}
UNDOCUMENTED = {  # beyond the registration and initialiser functions
    "new_TqLogger", "delete_TqLogger", "TqLogger_LogInfo", "TqLogger_LogError", "TqLogger_LogWarning",
    "TqLogger_LogCritical", "TqLogger_LogDebug", "TqLogger_SetLogPriority", "TqLogger_GetLogPriority",
    "new_TqLogSink", "delete_TqLogSink", "TqLogSink_Log", "disown_TqLogSink", "TqString___str__",
    "IPConfig_mIPAddress_set", "IPConfig_mIPAddress_get", "IPConfig_mSubnetMask_set", "IPConfig_mSubnetMask_get",
    "TqSessionInfo_mAddress_set", "TqSessionInfo_mAddress_get", "TqSessionInfo_mLocalAddress_set",
    "TqSessionInfo_mLocalAddress_get", "TqSessionInfo_mName_set", "TqSessionInfo_mName_get",
    "TqSessionInfo_mPort_set", "TqSessionInfo_mPort_get"}
TOTAL, VARARGS, ONE, NOARGS, DOCUMENTED = 1070, 435, 613, 22, 891


def read(name):
    with open(os.path.join(HERE, name)) as f:
        return {line.strip() for line in f if line.strip()}


def functions():
    return {n: f for n, f in vars(m).items() if type(f).__name__ == "builtin_function_or_method"}


def flags(fn):
    # The method-table entry behind a built-in function: PyCFunctionObject.m_ml->ml_flags.
    ml = ctypes.c_void_p.from_address(id(fn) + 2 * ctypes.sizeof(ctypes.c_void_p)).value
    return ctypes.c_int.from_address(ml + 2 * ctypes.sizeof(ctypes.c_void_p)).value


def expected_kind(name):
    names = {c[0] for c in CLASSES}
    for prefix, column in (("new_", 1), ("delete_", 2), ("disown_", 3)):
        if name.startswith(prefix):
            cls = name[len(prefix):]
            row = [c for c in CLASSES if c[0] == cls]
            return prefix, (row[0] if row and row[0][column] else None)
    for cls in sorted(names, key=len, reverse=True):
        if name.startswith(cls + "_"):
            return "member", [c for c in CLASSES if c[0] == cls][0]
    return "free", None


def test_every_function_is_known():
    listed = read("method_names.txt")
    words = read("method_words.txt")
    unknown = []
    for name in functions():
        kind, row = expected_kind(name)
        if name in listed:
            continue
        if kind == "member" and name[len(row[0]) + 1:] in words:
            continue
        unknown.append(name)
    assert unknown == []
    assert len(functions()) <= TOTAL


def test_registration_and_initialisers_are_complete():
    fs = functions()
    for cls, ctor, dtor, director in CLASSES:
        assert cls + "_swigregister" in fs
        assert (cls + "_swiginit" in fs) == bool(ctor), cls
    for name in fs:
        kind, row = expected_kind(name)
        if kind in ("new_", "delete_", "disown_"):
            assert row is not None, name        # no constructor, destructor or release a class lacks


def test_flags():
    fs = functions()
    counts = {0x1: 0, 0x8: 0, 0x4: 0}
    wrong = []
    for name, fn in fs.items():
        f = flags(fn)
        counts[f] = counts.get(f, 0) + 1
        kind, row = expected_kind(name)
        if name in NO_ARGUMENT:
            want = 0x4
        elif name.endswith("_swigregister") or kind in ("delete_", "disown_"):
            want = 0x8
        elif name.endswith("_swiginit"):
            want = 0x1
        elif kind == "new_" and row and row[3]:
            want = 0x1 if name == "new_TqStreamingChannelSourceDefault" else 0x8
        elif kind == "new_":
            want = (0x1, 0x8)
        else:
            want = (0x1, 0x8)
        if f not in (want if isinstance(want, tuple) else (want,)):
            wrong.append((name, hex(f)))
    assert wrong == []
    assert counts[0x1] <= VARARGS and counts[0x8] <= ONE and counts[0x4] <= NOARGS and len(counts) == 3


def test_docstrings():
    fs = functions()
    bad = []
    for name, fn in fs.items():
        plain = name.endswith(("_swigregister", "_swiginit")) or name in UNDOCUMENTED
        if plain and fn.__doc__ is not None:
            bad.append(name)
    assert bad == []
    documented = sum(1 for f in fs.values() if f.__doc__)
    assert documented <= DOCUMENTED
    if len(fs) - documented > TOTAL - DOCUMENTED:
        # More functions without a docstring than the whole module has: some area still owes
        # its documentation. Reported, not failed, while the areas are being written.
        missing = sorted(n for n, f in fs.items() if not f.__doc__ and not n.endswith(("_swigregister", "_swiginit"))
                         and n not in UNDOCUMENTED)
        warnings.warn("%d functions without a docstring (at most %d in the whole module), e.g. %s"
                      % (len(fs) - documented, TOTAL - DOCUMENTED, ", ".join(missing[:5])))


def test_the_whole_table_is_there():
    # Every area is built: the table has exactly its size, flag counts and documented entries.
    fs = functions()
    counts = {}
    for fn in fs.values():
        counts[flags(fn)] = counts.get(flags(fn), 0) + 1
    assert len(fs) == TOTAL
    assert counts == {0x1: VARARGS, 0x8: ONE, 0x4: NOARGS}
    assert sum(1 for f in fs.values() if f.__doc__) == DOCUMENTED
