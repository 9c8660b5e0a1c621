"""The wrapper object, the search of an object's "this", chains, ownership and release."""

import re

import pytest

import _kelo_python as m
import kelo_python as k

REPR = r"<Swig Object of type 'TqResult \*' at 0x[0-9a-f]+>"


def test_wrapper_object_protocol():
    w = m.new_TqResult(3)                      # a bare owned wrapper
    w2 = m.new_TqResult(3)
    assert type(w).__name__ == "SwigPyObject"
    assert re.fullmatch(REPR, repr(w))
    assert int(w) != int(w2) and int(w) > 0
    assert w == w and w != w2 and not (w == w2)
    assert (w == 5) is False and (w != 5) is True          # the other operand decides: identity
    with pytest.raises(TypeError):
        w < w2
    with pytest.raises(TypeError):
        hash(w)
    with pytest.raises(TypeError):
        type(w)()
    with pytest.raises(TypeError):
        type("Sub", (type(w),), {})
    assert w.next() is None
    assert m.TqResult_GetCode(w) == 3


def test_ownership_flag():
    w = m.new_TqResult()
    assert w.own() is True
    assert w.own(0) is True and w.own() is False           # returns the flag before the call
    assert w.own(1) is False and w.own() is True
    w.disown()
    assert w.own() is False
    w.acquire()
    assert w.own() is True
    with pytest.raises(TypeError, match="own expected at most 1 argument"):
        w.own(1, 2)


def test_chains():
    a, b, c = m.new_TqResult(1), m.new_TqResult(2), m.new_TqResult(3)
    with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
        a.append(5)
    a.append(b)
    a.append(c)                                # inserted directly after the head
    assert a.next() is c and c.next() is b and b.next() is None
    assert re.fullmatch(REPR * 3, repr(a))


def test_reattaching_a_wrapper_of_the_chain_changes_nothing():
    a, b = m.new_TqResult(1), m.new_TqResult(2)
    a.append(b)
    for w in (a, b):
        a.append(w)
        assert a.next() is b and b.next() is None
    b.append(b)
    assert b.next() is None
    # A proxy attached twice with its own wrapper keeps a chain of one.
    r = k.TqResult(4)
    m.TqResult_swiginit(r, r.this)
    assert r.this.next() is None and r.GetCode() == 4
    # Conversion to a type the chain does not hold ends.
    with pytest.raises(TypeError, match="argument 1 of type 'TqString const \\*'"):
        m.TqString_GetLength(r)


class Loop:
    @property
    def this(self):
        return self


class Pair:
    def __init__(self, other=None):
        self.this = other


class Endless:
    @property
    def this(self):
        return Endless()


class Fresh:
    """Hands out a new wrapper on every lookup: the conversion must keep it alive."""

    @property
    def this(self):
        return m.new_TqResult(77)


def test_this_that_leads_back_or_never_ends_has_no_wrapper():
    p = Pair()
    p.this = Pair(p)
    for obj in (Loop(), p, Endless(), object(), 5):
        with pytest.raises(TypeError, match=r"^in method 'TqResult_IsOK', argument 1 of type 'TqResult const \*'$"):
            m.TqResult_IsOK(obj)
    assert m.TqResult_GetCode(Fresh()) == 77


def test_proxy_of_proxy_is_followed():
    inner = k.TqResult(9)
    outer = Pair(Pair(inner))
    assert m.TqResult_GetCode(outer) == 9


def test_unregistered_and_destructorless_types_report_leaks(py_subprocess):
    p = py_subprocess("""
        import _kelo_python as m
        w = m.new_TqResult()
        del w                                   # no class registered: a leak line
        class S(object):
            pass                                # a class without __swig_destroy__
        m.TqString_swigregister(S)
        s = m.TqResult_GetCodeString(m.new_TqResult())
        print("CLASS", type(s) is S, flush=True)
        del s
        x = m.new_TqResult(); x.disown(); del x  # disowned: nothing to say
        print("END")
    """)
    assert p.stdout.splitlines() == [
        "swig/python detected a memory leak of type 'TqResult *', no destructor found.",
        "swig/python detected a memory leak of type 'TqResult *', no destructor found.",
        "CLASS True",
        "swig/python detected a memory leak of type 'TqString *', no destructor found.",
        "END"], p.stdout + p.stderr


def test_release_calls_the_destructor_and_keeps_pending_exception(py_subprocess):
    p = py_subprocess("""
        import sys
        import _kelo_python as m
        calls = []
        def spy(w):
            calls.append((type(w).__name__, w.own(), int(w)))
            m.delete_TqResult(w)
        class R(object):
            __swig_destroy__ = spy
        m.TqResult_swigregister(R)
        owned = m.new_TqResult()
        address = int(owned)
        del owned
        print("SPY", calls == [("SwigPyObject", False, address)])
        hooked = []
        sys.unraisablehook = lambda u: hooked.append(type(u.exc_value).__name__)
        def bad(w):
            raise KeyError("x")
        R.__swig_destroy__ = bad
        m.TqResult_swigregister(R)
        def f():
            w = m.new_TqResult()
            raise ValueError("kept")
        try:
            f()
        except ValueError as e:
            print("PENDING", e)
        print("HOOK", hooked)
    """)
    assert "SPY True" in p.stdout
    assert "PENDING kept" in p.stdout
    assert "HOOK ['KeyError']" in p.stdout


def test_leak_line_once_per_wrapper(py_subprocess):
    p = py_subprocess("""
        import _kelo_python as m
        for i in range(3):
            w = m.new_TqResult(i)
            del w
        print("END")
    """)
    assert p.stdout.count("swig/python detected a memory leak of type 'TqResult *', no destructor found.\n") == 3
    assert p.stdout.endswith("END\n")


class InDict:
    pass


class StrWithThis(str):
    pass


class ClassAttribute:
    this = None   # set per test: a class attribute, not a descriptor


def test_this_is_found_wherever_the_attribute_lookup_finds_it():
    r = k.TqResult(12)
    in_dict = InDict()
    in_dict.this = r
    text = StrWithThis("text")
    text.this = r.this
    ClassAttribute.this = r
    for obj in (in_dict, text, ClassAttribute(), Pair(r)):
        assert m.TqResult_GetCode(obj) == 12
    # Objects without one, with and without an instance dictionary, and one whose dictionary
    # holds other names only.
    other = InDict()
    other.that = r
    for obj in (other, InDict(), StrWithThis("x"), "x", 7, 2.5, None.__class__):
        with pytest.raises(TypeError, match=r"argument 1 of type 'TqResult const \*'"):
            m.TqResult_GetCode(obj)
    # A dispatcher given an int or a str tries its wrapper candidate first and goes on.
    assert m.TqResult_GetCode(m.new_TqResult(5)) == 5
    s = m.new_TqString("abc")
    assert m.TqString_GetLength(s) == 3
