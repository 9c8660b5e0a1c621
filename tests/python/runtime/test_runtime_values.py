"""TqResult and TqString through the flat functions and the proxy classes."""

import pytest

import _kelo_python as m
import kelo_python as k

RESULT_OVERLOADS = ("Wrong number or type of arguments for overloaded function 'new_TqResult'.\n"
                    "  Possible C/C++ prototypes are:\n"
                    "    TqResult::TqResult()\n"
                    "    TqResult::TqResult(uint32_t)\n"
                    "    TqResult::TqResult(uint32_t,uint32_t)\n"
                    "    TqResult::TqResult(uint32_t,TqString const &)\n"
                    "    TqResult::TqResult(uint32_t,uint32_t,TqString const &)\n"
                    "    TqResult::TqResult(TqResult const &)\n")
STRING_OVERLOADS = ("Wrong number or type of arguments for overloaded function 'new_TqString'.\n"
                    "  Possible C/C++ prototypes are:\n"
                    "    TqString::TqString()\n"
                    "    TqString::TqString(TqString const &)\n"
                    "    TqString::TqString(char const *)\n"
                    "    TqString::TqString(char const *,unsigned int)\n"
                    "    TqString::TqString(wchar_t const *)\n")


def error(fn, *args):
    with pytest.raises(Exception) as e:
        fn(*args)
    return type(e.value), str(e.value)


@pytest.mark.parametrize("args,code,os_code,described", [
    ((), 0, 0, False),
    ((0x4000,), 0x4000, 0, False),
    ((True,), 1, 0, False),
    ((0xFFFFFFFF, 7), 0xFFFFFFFF, 7, False),
    ((5, "desc"), 5, 0, True),
    ((5, 6, "desc"), 5, 6, True),
])
def test_result_constructors(args, code, os_code, described):
    args = tuple(k.TqString(a) if isinstance(a, str) else a for a in args)
    r = k.TqResult(*args)
    assert (r.GetCode(), r.GetOSCode(), r.HasDescription()) == (code, os_code, described)
    if described:
        assert r.GetDescription().GetUnicode() == "desc"


def test_result_copy_is_separate():
    a = k.TqResult(3)
    b = k.TqResult(a)
    b.SetCode(4)
    m.delete_TqResult(a)
    assert b.GetCode() == 4
    assert k.TqResult() .IsOK() and k.TqResult(m.TQ_PENDING).IsSuccess() and k.TqResult(1).IsFailure()


@pytest.mark.parametrize("args", [(-1,), (0x100000000,), (1, 2, 3), (1, "text"), ("x",), (None,), (1, None)])
def test_result_constructor_refusals(args):
    assert error(m.new_TqResult, *args) == (TypeError, RESULT_OVERLOADS)


def test_result_constructor_count_error():
    assert error(m.new_TqResult, 1, 2, 3, 4) == (
        TypeError, "new_TqResult expected at most 3 arguments, got 4\nAdditional information:\n" + RESULT_OVERLOADS)


def test_result_comparisons():
    r = k.TqResult(0)
    assert r == 0 and r == k.TqResult() and r != 1 and not (r != 0)
    assert k.TqResult(1) == True                    # an int subclass counts by its value
    for other in (-1, 2 ** 32, "0", None, 1.0):
        assert m.TqResult___eq__(r, other) is NotImplemented
        assert m.TqResult___ne__(r, other) is NotImplemented
    for args in ((r,), (r, 0, 0), (None, 0), (5, 0)):
        assert m.TqResult___eq__(*args) is NotImplemented
    assert (r == "0") is False and (r != None) is True  # Python's fallback


def test_result_in_place_or_keeps_one_owner():
    a = k.TqResult(0)
    alias = a
    before = a
    a |= k.TqResult(m.TQ_TIMEOUT)
    assert a is before and alias.GetCode() == m.TQ_TIMEOUT and a.thisown
    alias |= k.TqResult(1)                          # already a failure: kept
    assert a.GetCode() == m.TQ_TIMEOUT
    del a, before
    assert alias.GetCode() == m.TQ_TIMEOUT          # the alias still owns a live object
    assert error(m.TqResult___ior__, alias, 5) == (
        TypeError, "in method 'TqResult___ior__', argument 2 of type 'TqResult const &'")
    assert error(m.TqResult___ior__, alias, None) == (
        ValueError, "invalid null reference in method 'TqResult___ior__', argument 2 of type 'TqResult const &'")
    assert error(m.TqResult___ior__, None, alias) == (
        TypeError, "in method 'TqResult___ior__', argument 1 of type 'TqResult *'")
    assert alias.thisown


@pytest.mark.parametrize("fn,args,expected", [
    ("TqResult_IsOK", (None,), (TypeError, "in method 'TqResult_IsOK', argument 1 of type 'TqResult const *'")),
    ("TqResult_GetCode", ("x",), (TypeError, "in method 'TqResult_GetCode', argument 1 of type 'TqResult const *'")),
    ("TqResult_SetCode", (None, 1), (TypeError, "in method 'TqResult_SetCode', argument 1 of type 'TqResult *'")),
    ("TqResult_SetCode", ("r", 2 ** 32), (OverflowError, "in method 'TqResult_SetCode', argument 2 of type 'uint32_t'")),
    ("TqResult_SetCode", ("r", -1), (OverflowError, "in method 'TqResult_SetCode', argument 2 of type 'uint32_t'")),
    ("TqResult_SetCode", ("r", 1.0), (TypeError, "in method 'TqResult_SetCode', argument 2 of type 'uint32_t'")),
    ("TqResult_SetCode", ("r",), (TypeError, "TqResult_SetCode expected 2 arguments, got 1")),
    ("TqResult_SetDescription", ("r", "text"),
     (TypeError, "in method 'TqResult_SetDescription', argument 2 of type 'TqString const &'")),
    ("TqResult_SetDescription", ("r", None),
     (ValueError, "invalid null reference in method 'TqResult_SetDescription', argument 2 of type 'TqString const &'")),
    ("delete_TqResult", ("x",), (TypeError, "in method 'delete_TqResult', argument 1 of type 'TqResult *'")),
])
def test_result_argument_errors(fn, args, expected):
    r = k.TqResult()
    args = tuple(r if a == "r" else a for a in args)
    assert error(getattr(m, fn), *args) == expected


def test_result_accessors():
    r = k.TqResult()
    r.SetCode(0xFFFFFFFF)
    assert r.GetCode() == 0xFFFFFFFF and r.GetInternalCode() == 0
    r.SetDescription(k.TqString("why"))
    d = r.GetDescription()
    assert isinstance(d, k.TqString) and d.thisown
    del r
    assert d.GetUnicode() == "why"                  # a copy: valid after the result is gone
    assert isinstance(k.TqResult(m.TQ_TIMEOUT).GetCodeString(), k.TqString)
    assert m.delete_TqResult(None) is None


def test_string_constructors():
    assert k.TqString().GetUnicode() == ""
    assert k.TqString("h\u00e9llo \u20ac").GetUnicode() == "h\u00e9llo \u20ac"
    assert k.TqString("abcdef", 2).GetUnicode() == "ab"           # narrow with count
    assert k.TqString(k.TqString("copy")).GetUnicode() == "copy"
    assert k.TqString("a\0b").GetUnicode() == "a"                 # cut at the NUL
    for args in ((b"bytes",), (5,), (1.5,), ("x", -1), ("x", 2 ** 32)):
        assert error(m.new_TqString, *args) == (TypeError, STRING_OVERLOADS)
    assert error(m.new_TqString, "a", 1, 2) == (
        TypeError, "new_TqString expected at most 2 arguments, got 3\nAdditional information:\n" + STRING_OVERLOADS)


def test_string_argument_crossing():
    s = k.TqString("abc")
    assert m.TqString___eq__(s, "abc") is True
    assert m.TqString___eq__(s, k.TqString("abc")) is True
    assert m.TqString___ne__(s, "abd") is True
    for other in (5, b"abc"):
        assert m.TqString___eq__(s, other) is NotImplemented
    assert m.TqString___eq__(s, "abc", 1) is NotImplemented
    assert m.TqString___eq__(None, "abc") is NotImplemented
    for bad in (b"x", 5, None):
        assert error(m.TqString___iadd__, s, bad) == (TypeError, "Argument 2: failed to create TqString from Python string")
    assert s.thisown


def test_string_in_place_concatenation_keeps_ownership():
    s = k.TqString("abc")
    alias = s
    s += "def"
    assert s == "abcdef" and type(s) is str
    assert alias.GetUnicode() == "abcdef" and alias.thisown
    assert str(alias) == "abcdef" and alias.GetLength() == 6
    assert alias.GetAscii() == "abcdef"
    assert error(m.TqString___iadd__, alias) == (TypeError, "TqString___iadd__ expected 2 arguments, got 1")
    assert error(m.TqString_GetLength, 5) == (TypeError, "in method 'TqString_GetLength', argument 1 of type 'TqString const *'")
    assert error(m.TqString___str__, 5) == (TypeError, "in method 'TqString___str__', argument 1 of type 'TqString *'")


def test_calls_from_several_threads():
    # Every call releases the interpreter lock around its SDK call; threads interleave freely.
    import threading
    errors = []

    def work(seed):
        try:
            for i in range(3000):
                r = k.TqResult(seed)
                r.SetCode(i)
                assert r.GetCode() == i
                s = k.TqString("t%d" % seed)
                s += "x"
                assert s == "t%dx" % seed
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
