// The wrapper object SwigPyObject, its companions SwigPyPacked and swigvarlink, the search of
// an object's "this" chain, pointer conversion and the making of result objects.
#include "runtime/Life.h"

#include <structmember.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern PyObject *Swig_Capsule_global;

PyTypeObject gSwigObjectType;

namespace
{
PyObject *gThisName = nullptr;

// How many "this" hops the wrapper search follows before it gives up: a chain of proxies this
// deep only arises from an attribute that leads back to itself.
constexpr int kMaxThisDepth = 64;

PyObject *SwigPyObject_repr(PyObject *aSelf);

void SwigPyObject_dealloc(PyObject *aSelf)
{
    SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(aSelf);
    PyObject *next = sobj->next;
    if (sobj->own == 1) {
        swig_type_info *ty = sobj->ty;
        SwigPyClientData *data = ty ? static_cast<SwigPyClientData *>(ty->clientdata) : nullptr;
        if (data && data->destroy) {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyObject *res = nullptr;
            if (data->delargs) {
                PyObject *tmp = SwigPyObject_New(sobj->ptr, ty, 0);
                if (tmp) {
                    res = PyObject_CallFunctionObjArgs(data->destroy, tmp, nullptr);
                    Py_DECREF(tmp);
                }
            } else {
                // A flat function taking its single argument directly: call it with the wrapper
                // that is being released. It converts the wrapper in place (no reference taken).
                PyCFunction meth = PyCFunction_GET_FUNCTION(data->destroy);
                PyObject *mself = PyCFunction_GET_SELF(data->destroy);
                res = meth(mself, aSelf);
            }
            if (res) {
                Py_DECREF(res);
            } else {
                PyErr_WriteUnraisable(data->destroy);
            }
            PyErr_Restore(type, value, tb);
        } else {
            const char *name = ty ? swig_pretty_name(ty) : "unknown";
            printf("swig/python detected a memory leak of type '%s', no destructor found.\n", name);
            fflush(stdout);
        }
        Py_XDECREF(Swig_Capsule_global);
    }
    if (sobj->life) sobj->life->Unref();
    Py_XDECREF(next);
    PyObject_Free(aSelf);
}

PyObject *SwigPyObject_repr(PyObject *aSelf)
{
    // Built iteratively: the chain is acyclic, but it may be long.
    std::string text;
    char buf[64];
    for (PyObject *o = aSelf; o; o = reinterpret_cast<SwigPyObject *>(o)->next) {
        SwigPyObject *s = reinterpret_cast<SwigPyObject *>(o);
        text += "<Swig Object of type '";
        text += s->ty ? swig_pretty_name(s->ty) : "unknown";
        snprintf(buf, sizeof buf, "' at %p>", static_cast<void *>(o));
        text += buf;
        if (s->next && !SwigPyObject_Check(s->next)) break;
    }
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject *SwigPyObject_richcompare(PyObject *aLeft, PyObject *aRight, int aOp)
{
    if ((aOp != Py_EQ && aOp != Py_NE) || !SwigPyObject_Check(aRight) || !SwigPyObject_Check(aLeft))
        Py_RETURN_NOTIMPLEMENTED;
    void *l = reinterpret_cast<SwigPyObject *>(aLeft)->ptr;
    void *r = reinterpret_cast<SwigPyObject *>(aRight)->ptr;
    bool eq = l == r;
    return PyBool_FromLong(aOp == Py_EQ ? eq : !eq);
}

PyObject *SwigPyObject_long(PyObject *aSelf)
{
    return PyLong_FromVoidPtr(reinterpret_cast<SwigPyObject *>(aSelf)->ptr);
}

PyObject *SwigPyObject_disown(PyObject *aSelf, PyObject *)
{
    reinterpret_cast<SwigPyObject *>(aSelf)->own = 0;
    Py_RETURN_NONE;
}

PyObject *SwigPyObject_acquire(PyObject *aSelf, PyObject *)
{
    reinterpret_cast<SwigPyObject *>(aSelf)->own = SWIG_POINTER_OWN;
    Py_RETURN_NONE;
}

PyObject *SwigPyObject_own(PyObject *aSelf, PyObject *aArgs)
{
    PyObject *val = nullptr;
    if (!PyArg_UnpackTuple(aArgs, "own", 0, 1, &val)) return nullptr;
    SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(aSelf);
    PyObject *old = PyBool_FromLong(sobj->own);
    if (val) {
        int truth = PyObject_IsTrue(val);
        if (truth < 0) {
            Py_DECREF(old);
            return nullptr;
        }
        sobj->own = truth ? SWIG_POINTER_OWN : 0;
    }
    return old;
}

PyObject *SwigPyObject_append(PyObject *aSelf, PyObject *aOther)
{
    if (SwigPyObject_AppendChecked(reinterpret_cast<SwigPyObject *>(aSelf), aOther) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *SwigPyObject_next(PyObject *aSelf, PyObject *)
{
    SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(aSelf);
    if (sobj->next) {
        Py_INCREF(sobj->next);
        return sobj->next;
    }
    Py_RETURN_NONE;
}

PyObject *SwigPyObject_repr2(PyObject *aSelf, PyObject *) { return SwigPyObject_repr(aSelf); }

PyMethodDef gSwigObjectMethods[] = {
    {"disown", SwigPyObject_disown, METH_NOARGS, "releases ownership of the pointer"},
    {"acquire", SwigPyObject_acquire, METH_NOARGS, "acquires ownership of the pointer"},
    {"own", SwigPyObject_own, METH_VARARGS, "returns/sets ownership of the pointer"},
    {"append", SwigPyObject_append, METH_O, "appends another 'this' object"},
    {"next", SwigPyObject_next, METH_NOARGS, "returns the next 'this' object"},
    {"__repr__", SwigPyObject_repr2, METH_NOARGS, "returns object representation"},
    {nullptr, nullptr, 0, nullptr}};

PyNumberMethods gSwigObjectNumber;
bool gSwigObjectReady = false;

// SwigPyPacked: a copied block of bytes with a type entry. Nothing in the module makes one.
struct SwigPyPacked
{
    PyObject_HEAD
    void *pack;
    swig_type_info *ty;
    size_t size;
};

void SwigPyPacked_dealloc(PyObject *aSelf)
{
    SwigPyPacked *p = reinterpret_cast<SwigPyPacked *>(aSelf);
    PyMem_Free(p->pack);
    PyObject_Free(aSelf);
}

PyTypeObject gSwigPackedType;
bool gSwigPackedReady = false;

// swigvarlink: exposes linked global variables as attributes; this module links none.
struct swig_varlinkobject
{
    PyObject_HEAD
    void *vars;
};

PyObject *swig_varlink_repr(PyObject *) { return PyUnicode_FromString("<Swig global variables>"); }
void swig_varlink_dealloc(PyObject *aSelf) { PyObject_Free(aSelf); }
PyObject *swig_varlink_getattr(PyObject *, char *aName)
{
    PyErr_Format(PyExc_AttributeError, "Unknown C global variable '%s'", aName);
    return nullptr;
}
int swig_varlink_setattr(PyObject *, char *aName, PyObject *)
{
    PyErr_Format(PyExc_AttributeError, "Unknown C global variable '%s'", aName);
    return 1;
}

PyTypeObject gVarLinkType;
bool gVarLinkReady = false;

PyObject *const kNoSlot = reinterpret_cast<PyObject *>(1);

// The "this" of an object, found as the ordinary attribute lookup would find it but without
// raising and clearing an AttributeError where it has none (an int or a str given to a
// dispatcher that tries a wrapper candidate first, an empty slot). For an object of the generic
// lookup: the slot of a proxy class read directly; for a class without "this" anywhere in its
// hierarchy, the instance dictionary alone (or nothing, when there is none). A new reference,
// null when there is no "this" (no error set), or kNoSlot when only the full lookup can tell.
//
// What the type lookup found is remembered per type (a few types at a time), keyed by the type's
// version tag, which changes whenever the type or one of its bases changes.
struct SlotMemo
{
    PyTypeObject *type;
    unsigned int tag;
    Py_ssize_t offset;   // of the slot; kNoThis: no "this" in the type's hierarchy
};
constexpr Py_ssize_t kNoThis = -1;
SlotMemo gSlotMemo[8];   // under the interpreter lock

PyObject *ThisSlot(PyObject *aObject)
{
    PyTypeObject *t = Py_TYPE(aObject);
    if (t->tp_getattro != PyObject_GenericGetAttr) return kNoSlot;
    SlotMemo &memo = gSlotMemo[(reinterpret_cast<uintptr_t>(t) >> 6) & 7];
    const bool tagged = PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG);
    if (tagged && memo.type == t && memo.tag == t->tp_version_tag) {
        if (memo.offset == kNoThis && t->tp_dictoffset == 0) return nullptr;
        if (memo.offset != kNoThis) {
            PyObject *value = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(aObject) + memo.offset);
            Py_XINCREF(value);
            return value;
        }
    }
    PyObject *descr = _PyType_Lookup(t, SWIG_This());
    // The lookup gives the type a valid tag when it can.
    const bool remember = PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG);
    if (!descr) {
        if (remember) memo = {t, t->tp_version_tag, kNoThis};
        if (t->tp_dictoffset == 0) return nullptr;
        PyObject **dict = _PyObject_GetDictPtr(aObject);
        if (!dict || !*dict) return nullptr;
        PyObject *value = PyDict_GetItemWithError(*dict, SWIG_This());   // borrowed
        if (!value) return PyErr_Occurred() ? kNoSlot : nullptr;
        Py_INCREF(value);
        return value;
    }
    if (Py_TYPE(descr) != &PyMemberDescr_Type) return kNoSlot;
    PyMemberDef *member = reinterpret_cast<PyMemberDescrObject *>(descr)->d_member;
    if (member->type != T_OBJECT_EX || !PyObject_TypeCheck(aObject, PyDescr_TYPE(descr))) return kNoSlot;
    if (remember) memo = {t, t->tp_version_tag, member->offset};
    PyObject *value = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(aObject) + member->offset);
    Py_XINCREF(value);
    return value;
}

// The wrapper search. Answers the wrapper and, when it was reached through attribute lookups,
// the reference that keeps it alive (the caller drops it when done), or null.
SwigPyObject *FindWrapper(PyObject *aObject, PyObject **aKeep)
{
    *aKeep = nullptr;
    if (SwigPyObject_Check(aObject)) return reinterpret_cast<SwigPyObject *>(aObject);
    PyObject *seen[kMaxThisDepth];
    int depth = 0;
    PyObject *cur = aObject;
    PyObject *held = nullptr;
    for (;;) {
        seen[depth++] = cur;
        PyObject *next = ThisSlot(cur);
        if (next == kNoSlot) {
            if (PyErr_Occurred()) PyErr_Clear();
            next = PyObject_GetAttr(cur, SWIG_This());
        }
        if (!next) {
            if (PyErr_Occurred()) PyErr_Clear();
            Py_XDECREF(held);
            return nullptr;
        }
        Py_XDECREF(held);
        held = next;
        if (SwigPyObject_Check(next)) {
            *aKeep = held;
            return reinterpret_cast<SwigPyObject *>(next);
        }
        // A "this" that leads back to an object already visited, or an endless supply of
        // fresh objects, has no wrapper behind it.
        bool loop = depth >= kMaxThisDepth;
        for (int i = 0; i < depth && !loop; ++i)
            loop = seen[i] == next;
        if (loop) {
            Py_DECREF(held);
            return nullptr;
        }
        cur = next;
    }
}
} // namespace

PyTypeObject *SwigPyObject_type()
{
    if (!gSwigObjectReady) {
        gSwigObjectReady = true;
        PyTypeObject &t = gSwigObjectType;
        memset(&t, 0, sizeof t);
        Py_SET_TYPE(&t, &PyType_Type);
        Py_SET_REFCNT(&t, 1);
        t.tp_name = "SwigPyObject";
        t.tp_basicsize = sizeof(SwigPyObject);
        t.tp_dealloc = SwigPyObject_dealloc;
        t.tp_repr = SwigPyObject_repr;
        memset(&gSwigObjectNumber, 0, sizeof gSwigObjectNumber);
        gSwigObjectNumber.nb_int = SwigPyObject_long;
        t.tp_as_number = &gSwigObjectNumber;
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_doc = "Swig object carries a C/C++ instance pointer";
        t.tp_richcompare = SwigPyObject_richcompare;
        t.tp_methods = gSwigObjectMethods;
    }
    return &gSwigObjectType;
}

PyTypeObject *SwigPyPacked_type()
{
    if (!gSwigPackedReady) {
        gSwigPackedReady = true;
        PyTypeObject &t = gSwigPackedType;
        memset(&t, 0, sizeof t);
        Py_SET_TYPE(&t, &PyType_Type);
        Py_SET_REFCNT(&t, 1);
        t.tp_name = "SwigPyPacked";
        t.tp_basicsize = sizeof(SwigPyPacked);
        t.tp_dealloc = SwigPyPacked_dealloc;
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_doc = "Swig object carries a C/C++ instance pointer";
    }
    return &gSwigPackedType;
}

PyTypeObject *swigvarlink_type()
{
    if (!gVarLinkReady) {
        gVarLinkReady = true;
        PyTypeObject &t = gVarLinkType;
        memset(&t, 0, sizeof t);
        Py_SET_TYPE(&t, &PyType_Type);
        Py_SET_REFCNT(&t, 1);
        t.tp_name = "swigvarlink";
        t.tp_basicsize = sizeof(swig_varlinkobject);
        t.tp_dealloc = swig_varlink_dealloc;
        t.tp_repr = swig_varlink_repr;
        t.tp_getattr = swig_varlink_getattr;
        t.tp_setattr = swig_varlink_setattr;
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_doc = "Swig var link object";
        if (PyType_Ready(&t) < 0) PyErr_Clear();
    }
    return &gVarLinkType;
}

bool SwigPyObject_Check(PyObject *aObject)
{
    PyTypeObject *t = Py_TYPE(aObject);
    if (t == &gSwigObjectType) return true;
    // A wrapper of another module of the same runtime: same name, and the fields every module
    // shares (ours carries more behind them).
    return t->tp_name[0] == 'S' && strcmp(t->tp_name, "SwigPyObject") == 0 &&
           t->tp_basicsize >= static_cast<Py_ssize_t>(offsetof(SwigPyObject, life));
}

PyObject *SwigPyObject_New(void *aPtr, swig_type_info *aType, int aOwn)
{
    SwigPyObject *sobj = PyObject_New(SwigPyObject, SwigPyObject_type());
    if (!sobj) return nullptr;
    sobj->ptr = aPtr;
    sobj->ty = aType;
    sobj->own = aOwn;
    sobj->next = nullptr;
    sobj->life = nullptr;
    sobj->calls = 0;
    if (aOwn == SWIG_POINTER_OWN) Py_XINCREF(Swig_Capsule_global);
    return reinterpret_cast<PyObject *>(sobj);
}

PyObject *SWIG_This()
{
    if (!gThisName) gThisName = PyUnicode_InternFromString("this");
    return gThisName;
}

// Used by the runtime teardown.
void kelo_ReleaseThisName()
{
    Py_CLEAR(gThisName);
}

SwigPyObject *SWIG_Python_GetSwigThis(PyObject *aObject)
{
    PyObject *keep;
    SwigPyObject *w = FindWrapper(aObject, &keep);
    // The wrapper stays alive through the attribute that holds it; an attribute hook that
    // makes a fresh wrapper on every lookup is served by the converters, which keep their own
    // reference for the duration of the conversion.
    Py_XDECREF(keep);
    return w;
}

SwigPyObject *SWIG_Python_GetSwigThisRef(PyObject *aObject, PyObject **aKeep)
{
    return FindWrapper(aObject, aKeep);
}

int SwigPyObject_AppendChecked(SwigPyObject *aHead, PyObject *aWrapper)
{
    if (!SwigPyObject_Check(aWrapper)) {
        PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
        return -1;
    }
    // Re-attaching a wrapper of this chain (the head included) would close a loop.
    for (PyObject *o = reinterpret_cast<PyObject *>(aHead); o; o = reinterpret_cast<SwigPyObject *>(o)->next) {
        if (o == aWrapper) return 0;
        if (!SwigPyObject_Check(o)) break;
    }
    SwigPyObject *w = reinterpret_cast<SwigPyObject *>(aWrapper);
    PyObject *oldNext = w->next;
    Py_INCREF(aWrapper);
    Py_XINCREF(aHead->next);
    w->next = aHead->next;
    aHead->next = aWrapper;
    Py_XDECREF(oldNext);
    return 0;
}

namespace kelo
{
__thread CallState tCallState __attribute__((tls_model("initial-exec")));

void ReleaseKeptSince(uint32_t aMark)
{
    CallState &st = tCallState;
    while (st.count > aMark) {
        PyObject *o = st.keep[--st.count];
        Py_DECREF(o);   // may run code that converts again: re-read the state each time
    }
}

// Drops the reference that kept a wrapper alive during its conversion. A wrapper that nothing
// else holds (an attribute hook that makes a fresh one per lookup) stays alive until the flat
// function that converted it returns.
void ReleaseConverted(PyObject *aKeep)
{
    if (!aKeep) return;
    CallState &st = tCallState;
    if (Py_REFCNT(aKeep) > 1) {
        Py_DECREF(aKeep);
        return;
    }
    if (st.count == st.capacity) {
        uint32_t cap = st.capacity ? st.capacity * 2 : 16;
        PyObject **grown = static_cast<PyObject **>(PyMem_RawRealloc(st.keep, cap * sizeof(PyObject *)));
        if (!grown) {
            Py_DECREF(aKeep);
            return;
        }
        st.keep = grown;
        st.capacity = cap;
    }
    st.keep[st.count++] = aKeep;
}
} // namespace kelo

int SWIG_Python_ConvertPtrAndOwn(PyObject *aObject, void **aPtr, swig_type_info *aType, int aFlags, int *aOwn)
{
    if (!aObject) return SWIG_ERROR;
    if (aObject == Py_None) {
        if (aPtr) *aPtr = nullptr;
        if (aOwn) *aOwn = 0;
        return (aFlags & SWIG_POINTER_NO_NULL) ? SWIG_NullReferenceError : SWIG_OK;
    }
    PyObject *keep;
    SwigPyObject *sobj = FindWrapper(aObject, &keep);
    if (aOwn) *aOwn = 0;
    if (!sobj) return SWIG_ERROR;
    int res = SWIG_ERROR;
    for (PyObject *o = reinterpret_cast<PyObject *>(sobj); o && SwigPyObject_Check(o);
         o = reinterpret_cast<SwigPyObject *>(o)->next) {
        SwigPyObject *w = reinterpret_cast<SwigPyObject *>(o);
        void *vptr = w->ptr;
        int newmem = 0;
        bool found = false;
        if (!aType || w->ty == aType) {
            found = true;
        } else if (w->ty) {
            swig_cast_info *tc = swig_cast_lookup_type(aType, w->ty);
            if (tc) {
                vptr = swig_cast_apply(tc, vptr, &newmem);
                found = true;
            }
        }
        if (!found) continue;
        if (SwigPyObject_IsOwn(o)) {
            kelo::CallState &st = kelo::tCallState;
            // A wrapper whose object was deleted, or whose object's owner has gone, converts to
            // nothing; in a director's upcall (the SDK's own body of a callback, reached while its
            // object is being deleted) it converts to null, as None does.
            if (w->life && w->life->Dead()) {
                if (!st.lenient) break;
                if (aPtr) *aPtr = nullptr;
                res = SWIG_OK;
                break;
            }
            st.lastConverted = w;
            if (aPtr && st.depth) kelo::RecordCallInline(w);
        }
        if (newmem & SWIG_CAST_NEW_MEMORY) {
            if (!aOwn) break;
            *aOwn |= SWIG_CAST_NEW_MEMORY;
        }
        if (aPtr) *aPtr = vptr;
        if (aOwn) *aOwn |= w->own;
        if (aFlags & SWIG_POINTER_DISOWN) w->own = 0;
        res = SWIG_OK;
        break;
    }
    kelo::ReleaseConverted(keep);
    return res;
}

PyObject *SWIG_Python_NewShadowInstance(SwigPyClientData *aData, PyObject *aWrapper)
{
    PyObject *inst = nullptr;
    if (aData->newraw) {
        inst = PyObject_Call(aData->newraw, aData->newargs, nullptr);
    } else {
        PyTypeObject *cls = reinterpret_cast<PyTypeObject *>(aData->newargs);
        // The allocation slot gets an empty argument tuple and an empty keyword dictionary.
        static PyObject *emptyArgs = PyTuple_New(0);
        static PyObject *emptyKw = PyDict_New();
        if (!emptyArgs || !emptyKw) return PyErr_NoMemory();
        if (PyDict_GET_SIZE(emptyKw) != 0) PyDict_Clear(emptyKw);
        if (cls->tp_new) inst = cls->tp_new(cls, emptyArgs, emptyKw);
        else PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", cls->tp_name);
    }
    if (!inst) return nullptr;
    if (PyObject_SetAttr(inst, SWIG_This(), aWrapper) < 0) {
        Py_DECREF(inst);
        return nullptr;
    }
    return inst;
}

PyObject *SWIG_Python_NewPointerObj(void *aPtr, swig_type_info *aType, NewForm aForm)
{
    if (!aPtr) Py_RETURN_NONE;
    int own = aForm == NewForm::Borrowed ? 0 : SWIG_POINTER_OWN;
    PyObject *robj = SwigPyObject_New(aPtr, aType, own);
    if (!robj) return nullptr;
    if (aForm == NewForm::Borrowed) kelo::GiveLife(reinterpret_cast<SwigPyObject *>(robj));
    SwigPyClientData *data = aType ? static_cast<SwigPyClientData *>(aType->clientdata) : nullptr;
    if (aForm == NewForm::OwnedBare || !data) return robj;
    PyObject *inst = SWIG_Python_NewShadowInstance(data, robj);
    Py_DECREF(robj);
    return inst;
}
