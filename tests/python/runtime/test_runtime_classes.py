"""Class registration and instance initialisation. Registration changes process-wide state, so
each case runs in a fresh interpreter."""

import pytest


def run(py_subprocess, body):
    p = py_subprocess("import _kelo_python as m\n" + body)
    assert p.returncode == 0, p.stderr
    # Wrappers still alive at exit may add leak lines; they are not what these tests look at.
    return [w for line in p.stdout.splitlines() if not line.startswith("swig/python") for w in line.split()]


def test_registration_forms(py_subprocess):
    out = run(py_subprocess, """
class A(object):
    __swig_destroy__ = m.delete_TqString
class B(object):
    __swig_destroy__ = m.delete_TqString
print(m.TqString_swigregister(A) is None)
r = m.new_TqResult(); r.disown()
print(type(m.TqResult_GetCodeString(r)).__name__)
print(m.TqString_swigregister((B,)) is None, type(m.TqResult_GetCodeString(r)).__name__)
for bad in ((), (A, B)):
    try:
        m.TqString_swigregister(bad)
    except TypeError as e:
        print(str(e).replace(" ", "_"))
print(type(m.TqResult_GetCodeString(r)).__name__)
import sys
print(sys.getrefcount(A) > 3)
""")
    assert out == ["True", "A", "True", "B", "swigregister_expected_1_arguments,_got_0",
                   "swigregister_expected_1_arguments,_got_2", "B", "True"]


def test_registering_one_class_leaves_other_entries_alone(py_subprocess):
    out = run(py_subprocess, """
print(m.TqResult_swigregister(type("R", (object,), {})) is None)
r = m.new_TqResult(); r.disown()
print(type(m.TqResult_GetCodeString(r)).__name__)
""")
    assert out == ["True", "SwigPyObject"]


def test_swiginit_chain(py_subprocess):
    out = run(py_subprocess, """
class P(object):
    pass
i = P()
w1, w2, w3 = m.new_TqResult(1), m.new_TqResult(2), m.new_TqResult(3)
for w in (w1, w2, w3):
    assert m.TqResult_swiginit(i, w) is None
print(i.this is w1, w1.next() is w3, w3.next() is w2, w2.next() is None)
j = P()
m.TqResult_swiginit(j, 5)                       # stored unchecked
print(j.this == 5)
try:
    m.TqResult_IsOK(j)
except TypeError:
    print("noconv")
m.TqResult_swiginit(j, w1)                      # this holds no wrapper: replaced
print(j.this is w1)
try:
    m.TqResult_swiginit(i, 5)
except TypeError as e:
    print(str(e).replace(" ", "_"))
x = m.new_TqResult(9)
m.TqResult_swiginit(x, w2)                      # a wrapper as first argument
print(x.next() is w2)
for args in ((i,), (i, w1, w2)):
    try:
        m.TqResult_swiginit(*args)
    except TypeError as e:
        print(str(e).replace(" ", "_"))
try:
    m.TqResult_swiginit(5, w1)
except AttributeError:
    print("attr")
""")
    assert out == ["True", "True", "True", "True", "True", "noconv", "True",
                   "Attempt_to_append_a_non_SwigPyObject", "True",
                   "swiginit_expected_2_arguments,_got_1", "swiginit_expected_2_arguments,_got_3", "attr"]


def test_proxy_classes(py_subprocess):
    out = run(py_subprocess, """
import kelo_python as k
r = k.TqResult(5)
print(type(r).__name__, r.thisown, k.TqResult.__swig_destroy__ is m.delete_TqResult)
s = r.GetCodeString()
print(type(s) is k.TqString, s.thisown)
print(repr(r) == "<kelo_python.TqResult at 0x%x, owned by Python>" % int(r.this))
try:
    k.TqDevice()
except AttributeError as e:
    print(str(e).replace(" ", "_"))
print(k.TQ_OK, len(k.TqPixelType), k.TqDeviceGEV.__mro__[1].__name__, k.TqGenInteger.__mro__[1].__name__)
r.thisown = False
print(r.thisown)
""")
    assert out == ["TqResult", "True", "True", "True", "True", "True", "No_constructor_defined", "0", "241",
                   "TqDevice", "TqGenParameter", "False"]
