// Class binding: the registration function of every wrapped class and the instance
// initialiser of every constructible one.
#include "runtime/Runtime.h"

#include "runtime/ClassIndex.inc"

#include <new>
#include <vector>

namespace
{
// Builds the per-class record; null with an exception set when the object cannot serve.
SwigPyClientData *NewClientData(PyObject *aClass)
{
    SwigPyClientData *data = new (std::nothrow) SwigPyClientData();
    if (!data) {
        PyErr_NoMemory();
        return nullptr;
    }
    data->klass = aClass;
    Py_INCREF(aClass);
    if (PyType_Check(aClass)) {
        data->newraw = nullptr;
        data->newargs = aClass;
        Py_INCREF(aClass);
    } else {
        // An object that is not a class must at least make its instances through __new__.
        data->newraw = PyObject_GetAttrString(aClass, "__new__");
        if (data->newraw) {
            data->newargs = PyTuple_Pack(1, aClass);
        }
        if (!data->newraw || !data->newargs) {
            if (!data->newraw) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "swigregister expects a class");
            }
            Py_XDECREF(data->newraw);
            Py_DECREF(aClass);
            delete data;
            return nullptr;
        }
    }
    data->destroy = PyObject_GetAttrString(aClass, "__swig_destroy__");
    if (PyErr_Occurred()) {
        PyErr_Clear();
        data->destroy = nullptr;
    }
    if (data->destroy) {
        // Only a built-in function taking its single argument directly is called as a C
        // function; anything else is called through the ordinary call protocol.
        bool direct = PyCFunction_Check(data->destroy) && (PyCFunction_GET_FLAGS(data->destroy) & METH_O);
        data->delargs = direct ? 0 : 1;
    } else {
        data->delargs = 0;
    }
    data->implicitconv = 0;
    data->pytype = nullptr;
    return data;
}

template <kelo::ty::Id I>
PyObject *Register(PyObject *, PyObject *aArg)
{
    PyObject *cls = aArg;
    if (PyTuple_Check(aArg)) {
        if (PyTuple_GET_SIZE(aArg) != 1) {
            PyErr_Format(PyExc_TypeError, "%s expected %s%d arguments, got %d", "swigregister", "", 1,
                         static_cast<int>(PyTuple_GET_SIZE(aArg)));
            return nullptr;
        }
        cls = PyTuple_GET_ITEM(aArg, 0);
    }
    SwigPyClientData *data = NewClientData(cls);
    if (!data) return nullptr;
    swig_type_info *ty = kelo::Type(I);
    SWIG_TypeClientData(ty, data);
    ty->owndata = 1;
    Py_RETURN_NONE;
}

PyObject *SwigInit(PyObject *, PyObject *aArgs)
{
    PyObject *objs[2];
    if (!SWIG_Python_UnpackTuple(aArgs, "swiginit", 2, 2, objs)) return nullptr;
    PyObject *keep = nullptr;
    SwigPyObject *head = SWIG_Python_GetSwigThisRef(objs[0], &keep);
    int r;
    if (!head) {
        r = PyObject_SetAttr(objs[0], SWIG_This(), objs[1]);
    } else {
        r = SwigPyObject_AppendChecked(head, objs[1]);
    }
    Py_XDECREF(keep);
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

const PyMethodDef kRegistrations[] = {
#define KELO_REG(cls, id, sub, ctor, dtor, dir) {#cls "_swigregister", Register<kelo::ty::id>, METH_O, nullptr},
    KELO_CLASS_INDEX(KELO_REG)
#undef KELO_REG
};


std::vector<PyMethodDef> MakeInits()
{
    std::vector<PyMethodDef> v;
#define KELO_INIT(cls, id, sub, ctor, dtor, dir)                                                                     \
    if (ctor) v.push_back({#cls "_swiginit", SwigInit, METH_VARARGS, nullptr});
    KELO_CLASS_INDEX(KELO_INIT)
#undef KELO_INIT
    return v;
}

const std::vector<PyMethodDef> &Inits()
{
    static const std::vector<PyMethodDef> v = MakeInits();
    return v;
}

const kelo::MethodTableRegistrar gRegistrations(kelo::kAreaClassBinding, kRegistrations,
                                                sizeof kRegistrations / sizeof kRegistrations[0], __FILE__);
const kelo::MethodTableRegistrar gInits(kelo::kAreaClassBinding + 1, Inits().data(), Inits().size(), __FILE__);
} // namespace
