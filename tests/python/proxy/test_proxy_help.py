"""The proxy classes describe themselves: every class has a docstring saying what it is, how to
get one and who owns it; its constructor's documentation is reachable from the class; repr()
names the class and says whether Python owns the object."""

import pydoc
import re

import pytest

import _kelo_python as m
import kelo_python as k

CLASSES = [entry[0] for entry in k._CLASSES]


@pytest.mark.parametrize("name", CLASSES)
def test_every_class_documents_itself(name):
    cls = getattr(k, name)
    doc = cls.__doc__
    assert doc and "How to get one: " in doc and "\n\nOwnership: " in doc, name
    init = cls.__init__.__doc__
    assert init, name
    new = getattr(m, "new_" + name, None)
    if new is not None and new.__doc__:
        assert new.__doc__ in init, name          # the constructor function's own text
    if new is None:
        assert init.startswith(name + " objects are not constructed from Python."), init
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert doc.splitlines()[0] in text and init.splitlines()[0] in text


def test_methods_keep_the_flat_functions_documentation():
    assert k.TqSystem.Find.__doc__ == m.TqSystem_Find.__doc__
    assert k.TqGenParameterArray.GetIntegerValue.__doc__ == m.TqGenParameterArray_GetIntegerValue.__doc__


def test_repr_names_the_class_and_the_owner():
    system = k.TqSystem()
    assert repr(system) == "<kelo_python.TqSystem at 0x%x, owned by Python>" % int(system.this)
    buffer = k.TqBuffer()
    assert buffer.GetImage().Alloc(4, 2, k.TqPixelMono8).IsOK()
    image = buffer.GetImage()
    assert repr(image) == "<kelo_python.TqImage at 0x%x, borrowed>" % int(image.this)
    buffer.thisown = False
    assert repr(buffer).endswith(", borrowed>")
    buffer.thisown = True
    assert repr(k.TqResult(5)).startswith("<kelo_python.TqResult at 0x")


def test_repr_of_unattached_and_subclass_instances():
    bare = k.TqSystem.__new__(k.TqSystem)
    assert repr(bare) == "<kelo_python.TqSystem, not attached to an SDK object>"

    class Sink(k.TqLogSink):
        def Log(self, *args):
            pass
    sink = Sink()
    try:
        assert re.fullmatch(r"<test_proxy_help\.Sink at 0x[0-9a-f]+, owned by Python>", repr(sink)), repr(sink)
    finally:
        m.delete_TqLogSink(sink)


def test_class_without_constructor_still_refuses():
    with pytest.raises(AttributeError, match="^No constructor defined$"):
        k.TqDevice()
