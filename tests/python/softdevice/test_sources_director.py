"""Channel source directors: answer conversions, the buffer cycle's ownership records, upcalls,
constructors and the line a raising method prints on fd 1. A flat function applied to the
source's `this` object is no upcall: it goes through the director to the Python method."""

import gc

import pytest

import _kelo_python as m
import kelo_python as k


class Answer(k.ITqStreamingChannelSource):
    """A source whose every method answers self.value (or raises it when it is an exception)."""

    def __init__(self, value=None):
        super().__init__()
        self.value = value

    def _answer(self, *args):
        self.args = args
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value

    GetWidth = GetPixelType = GetWidthInfo = GetChunkModeActive = _answer
    SetWidth = QueueBuffer = PreQueueBufferProc = RetrieveBuffer = AllocBuffer = _answer
    GetSupportedPixelType = GetSupportedChunk = FreeBuffer = OnOpen = _answer


def call(op, source, *args):
    return getattr(m, "ITqStreamingChannelSource_" + op)(source.this, *args)


@pytest.mark.parametrize("op,args,value,expect", [
    ("GetWidth", (), 640, 640),
    ("GetWidth", (), True, 1),
    ("GetPixelType", (), -2147483648, -2147483648),
    ("GetWidthInfo", (), (0, 4096, 4), (0, 4096, 4)),
    ("GetWidthInfo", (), (0, 4096, 4, 99), (0, 4096, 4)),
    ("GetChunkModeActive", (), False, False),
    ("PreQueueBufferProc", (), True, True),
    ("GetSupportedPixelType", (0,), (k.TQ_OK, k.TqPixelMono8), (0, 0x01080001)),
    ("GetSupportedChunk", (0,), (k.TQ_OK, 0x4001, "ChunkSample"), (0, 0x4001, "ChunkSample")),
])
def test_answers_that_convert(op, args, value, expect):
    got = call(op, Answer(value), *args)
    if isinstance(got, tuple) and got and isinstance(got[0], k.TqResult):
        got = (got[0].GetCode(),) + got[1:]
    assert got == expect


@pytest.mark.parametrize("value,code", [(0, 0), (False, 0), (True, 1), (-1, 0xFFFFFFFF), (k.TQ_NOT_SUPPORTED, 26)])
def test_result_answers(value, code):
    assert call("SetWidth", Answer(value), 8).GetCode() == code


def test_result_answer_copied_whole():
    r = k.TqResult(k.TQ_TIMEOUT)
    got = call("QueueBuffer", Answer(r), None)
    r.SetCode(0)
    assert got.GetCode() == k.TQ_TIMEOUT


np = pytest.importorskip("numpy")


@pytest.mark.parametrize("op,args,value,error,text", [
    ("GetWidth", (), 640.0, TypeError, "in output value of type 'uint32_t'"),
    ("GetWidth", (), -1, OverflowError, "in output value of type 'uint32_t'"),
    ("GetWidth", (), 2 ** 32, OverflowError, "in output value of type 'uint32_t'"),
    ("GetWidth", (), np.uint32(5), TypeError, "in output value of type 'uint32_t'"),
    ("GetPixelType", (), 0x80000000, OverflowError, "in output value of type 'TqPixelType'"),
    ("GetChunkModeActive", (), 1, TypeError, "in output value of type 'bool'"),
    ("GetChunkModeActive", (), None, TypeError, "in output value of type 'bool'"),
    ("PreQueueBufferProc", (), 1, TypeError, "in output value of type 'bool'"),
    ("SetWidth", (8,), None, TypeError, "in method SetWidth with output value of type 'TqResult'"),
    ("SetWidth", (8,), 2 ** 31, TypeError, "in method SetWidth with output value of type 'TqResult'"),
    ("QueueBuffer", (None,), "x", TypeError, "in method QueueBuffer with output value of type 'TqResult'"),
    ("GetWidthInfo", (), (0, -1, 4), OverflowError, "in output value of type 'uint32_t'"),
    ("GetSupportedPixelType", (0,), [0, 1], TypeError,
     "Python method ITqStreamingChannelSource.GetSupportedPixelTypefailed to return a tuple."),
    ("GetSupportedPixelType", (0,), (k.TQ_OK,), TypeError,
     "Python method ITqStreamingChannelSource.GetSupportedPixelTypefailed to return a tuple."),
    ("GetSupportedPixelType", (0,), (None, 1), TypeError,
     "in method GetSupportedPixelType with output value of type 'TqResult'"),
    ("GetSupportedChunk", (0,), (0, 1, b"x"), TypeError, "in output value of type str"),
    ("GetSupportedChunk", (0,), (0, 1, None), TypeError, "in output value of type str"),
    ("RetrieveBuffer", (None,), [0, None], TypeError,
     "Python method ITqStreamingChannelSource.RetrieveBufferfailed to return a tuple."),
    ("RetrieveBuffer", (None,), (0,), TypeError,
     "Python method ITqStreamingChannelSource.RetrieveBufferfailed to return a tuple."),
    ("RetrieveBuffer", (None,), (0, 5), TypeError, "in output value of type 'TqBuffer *'"),
    ("AllocBuffer", (), 5, TypeError, "in output value of type 'TqBuffer *'"),
])
def test_answers_refused_with_type_mismatch(capfd, op, args, value, error, text):
    with pytest.raises(error) as e:
        call(op, Answer(value), *args)
    assert str(e.value) == "SWIG director type mismatch " + text
    assert capfd.readouterr().out == ""  # nothing is printed for a mismatch


@pytest.mark.parametrize("value,pending,text", [
    ([0, 4096, 4], SystemError, None),
    ((0, 4096), IndexError, None),
])
def test_width_info_missing_item_keeps_the_tuple_error(value, pending, text):
    with pytest.raises(pending):
        call("GetWidthInfo", Answer(value))


def test_chunk_answer_without_name_keeps_index_error():
    with pytest.raises(IndexError):
        call("GetSupportedChunk", Answer((k.TQ_INVALID_PARAMETER, 0)), 0)


def test_raising_method_prints_its_line_on_fd1(capfd):
    with pytest.raises(RuntimeError) as e:
        call("FreeBuffer", Answer(ValueError("x")), None)
    assert str(e.value) == "SWIG director method error. In method 'FreeBuffer': ValueError: x"
    assert capfd.readouterr().out == "In method 'FreeBuffer': ValueError: x\n"


def test_string_argument_is_a_borrowed_tqstring():
    source = Answer(None)
    call("OnOpen", source, "127.0.0.5", 5000)
    ip, port = source.args
    assert isinstance(ip, k.TqString) and port == 5000


def test_alloc_buffer_ownership_record_round_trip():
    buffer = k.TqBuffer()
    source = Answer(buffer)
    got = call("AllocBuffer", source)           # director answer: the wrapper is disowned
    assert got == buffer and buffer.this.own() == 0
    assert got.this.own() == 1                  # the record's flag goes to the returned wrapper
    again = call("AllocBuffer", source)         # flag already 0: no record, borrowed
    assert again.this.own() == 0
    del buffer, again
    gc.collect()
    assert got.GetSize() == 0                   # still alive: owned by `got` now
    source.value = None
    assert call("AllocBuffer", source) is None


def test_retrieve_buffer_leaves_ownership():
    buffer = k.TqBuffer()
    result = call("RetrieveBuffer", Answer((0, buffer, "ignored")), None)
    assert result.GetCode() == 0 and buffer.this.own() == 1


class Bare(k.ITqStreamingChannelSource):
    pass


@pytest.mark.parametrize("op,args,expect", [
    ("PreQueueBufferProc", (), True),
    ("IsPayloadTypeSupported", (1,), False),
    ("PostRetrieveBufferProc", (), None),
    ("CreateRegisters", (None, None), None),
    ("SetMultiPartAllowed", (True,), None),
])
def test_interface_defaults_on_upcall(op, args, expect):
    assert getattr(Bare(), op)(*args) == expect


def test_interface_upcalls_of_pure_operations():
    s = Bare()
    assert s.SetTestPayloadFormatMode(1).GetCode() == 26
    for op, args in (("GetWidth", ()), ("QueueBuffer", (None,)), ("AllocBuffer", ())):
        with pytest.raises(RuntimeError) as e:
            getattr(s, op)(*args)
        assert str(e.value) == "SWIG director pure virtual method called ITqStreamingChannelSource::" + op


def test_missing_method_through_the_director_reports_pure_virtual_line(capfd):
    source = Bare()
    with pytest.raises(RuntimeError):
        m.ITqStreamingChannelSource_AllocBuffer(source.this)
    assert capfd.readouterr().out == ("In method 'AllocBuffer': RuntimeError: SWIG director pure virtual method "
                                      "called ITqStreamingChannelSource::AllocBuffer\n")


def test_object_without_method_gives_attribute_error():
    director = m.new_ITqStreamingChannelSource(object())
    try:
        with pytest.raises(AttributeError):
            m.ITqStreamingChannelSource_AllocBuffer(director)
    finally:
        m.delete_ITqStreamingChannelSource(director)


class Default(k.TqStreamingChannelSourceDefault):
    pass


def test_default_source_upcalls_reach_the_sdk():
    s = Default()
    assert (s.GetWidth(), s.GetHeight(), s.GetPixelType()) == (640, 480, k.TqPixelMono8)
    big = Default(1024, 768, k.TqPixelMono16, 8)
    assert (big.GetWidth(), big.GetHeight(), big.GetPixelType()) == (1024, 768, k.TqPixelMono16)
    assert Default(1024).GetWidth() == 1024
    buffer = s.AllocBuffer()
    assert buffer is not None and buffer.this.own() == 0
    result, chunk_id, name = s.GetSupportedChunk(1000)
    assert not result.IsOK() and chunk_id == 0
    with pytest.raises(RuntimeError) as e:
        s.QueueBuffer(None)
    assert str(e.value).endswith("ITqStreamingChannelSource::QueueBuffer")
    with pytest.raises(RuntimeError) as e:
        m.ITqStreamingChannelSource_GetWidth(s)
    assert str(e.value).endswith("ITqStreamingChannelSource::GetWidth")
    assert m.ITqStreamingChannelSource_SetTestPayloadFormatMode(s, 1).GetCode() == 26


OVERLOAD = ("Wrong number or type of arguments for overloaded function 'new_TqStreamingChannelSourceDefault'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t,TqPixelType,size_t)\n"
            "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t,TqPixelType)\n"
            "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t,uint32_t)\n"
            "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(uint32_t)\n"
            "    TqStreamingChannelSourceDefault::TqStreamingChannelSourceDefault(PyObject *)\n")


@pytest.mark.parametrize("args,error,text", [
    ((object(), -1), TypeError, OVERLOAD),
    ((object(), 1.0), TypeError, OVERLOAD),
    ((), TypeError, OVERLOAD),
    ((None, -1), TypeError, OVERLOAD),
    ((None, 1024), RuntimeError, "accessing abstract class or protected constructor"),
    ((object(), 1, 2, 3, 4, 5), TypeError,
     "new_TqStreamingChannelSourceDefault expected at most 5 arguments, got 6\nAdditional information:\n" + OVERLOAD),
])
def test_default_constructor_refusals(args, error, text):
    with pytest.raises(error) as e:
        m.new_TqStreamingChannelSourceDefault(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("fn,args,error,text", [
    ("ITqStreamingChannelSource_SetWidth", (-1,), OverflowError,
     "in method 'ITqStreamingChannelSource_SetWidth', argument 2 of type 'uint32_t'"),
    ("ITqStreamingChannelSource_SetWidth", (1.0,), TypeError,
     "in method 'ITqStreamingChannelSource_SetWidth', argument 2 of type 'uint32_t'"),
    ("ITqStreamingChannelSource_SetChunkModeActive", (1,), TypeError,
     "in method 'ITqStreamingChannelSource_SetChunkModeActive', argument 2 of type 'bool'"),
    ("ITqStreamingChannelSource_OnOpen", ("1.2.3.4", 65536), OverflowError,
     "in method 'ITqStreamingChannelSource_OnOpen', argument 3 of type 'uint16_t'"),
    ("ITqStreamingChannelSource_OnOpen", (None, 5), TypeError,
     "Argument 2: failed to create TqString from Python string"),
    ("ITqStreamingChannelSource_RetrieveBuffer", (k.TqBuffer(),), TypeError,
     "in method 'ITqStreamingChannelSource_RetrieveBuffer', argument 2 of type 'TqBuffer **'"),
    ("ITqStreamingChannelSource_GetSupportedPixelType", ("0",), RuntimeError, "Invalid index"),
    ("ITqStreamingChannelSource_GetSupportedPixelType", (2 ** 31,), RuntimeError, "Invalid index"),
    ("ITqStreamingChannelSource_GetSupportedChunk", (1.5,), TypeError,
     "method 'ITqStreamingChannelSource_GetSupportedChunk' expected argument 1 of type int"),
    ("ITqStreamingChannelSource_GetSupportedChunk", (2 ** 31,), OverflowError,
     "method 'ITqStreamingChannelSource_GetSupportedChunk' expected argument 1 of type int"),
])
def test_argument_refusals(fn, args, error, text):
    with pytest.raises(error) as e:
        getattr(m, fn)(Answer(0), *args)
    assert str(e.value) == text


def test_self_refusals():
    with pytest.raises(TypeError) as e:
        m.ITqStreamingChannelSource_GetWidth(None)
    assert str(e.value) == "in method 'ITqStreamingChannelSource_GetWidth', argument 1 of type 'ITqStreamingChannelSource const *'"
    with pytest.raises(TypeError) as e:
        m.TqStreamingChannelSourceDefault_GetWidth(Answer(0))
    assert str(e.value) == ("in method 'TqStreamingChannelSourceDefault_GetWidth', argument 1 of type "
                            "'TqStreamingChannelSourceDefault const *'")
    with pytest.raises(RuntimeError) as e:
        m.new_ITqStreamingChannelSource(None)
    assert str(e.value) == "accessing abstract class or protected constructor"
    assert m.delete_ITqStreamingChannelSource(None) is None
    assert m.disown_TqStreamingChannelSourceDefault(None) is None


def test_disown_twice_takes_one_reference():
    import sys
    s = Answer(0)
    before = sys.getrefcount(s)
    m.disown_ITqStreamingChannelSource(s)
    m.disown_ITqStreamingChannelSource(s)
    assert sys.getrefcount(s) == before + 1
