// The type table: 139 entries sorted by mangled name, the cast graph between them, the type
// query, the merge with other modules of the same runtime through the shared capsule, and the
// teardown when the last interpreter lets go of that capsule.
#include "runtime/Runtime.h"

#include <cstdint>
#include <cstring>

// Keeps the descriptors of wrapped pointer types and the casts that lead from one to another. The
// merge has to run first: it lays out the initial casts, links this module into a ring shared
// through a capsule, and fills swig_types with its own entries or those of modules already in the
// ring. Cast lookups then walk the target's linked list and move a hit to the front, while type
// queries search the ring and remember what they find. Destroying the last counted capsule
// releases owned client data and the query cache.
PyObject *Swig_Capsule_global = nullptr;
PyObject *Swig_TypeCache_global = nullptr;
// Counts the capsules this module has published, one per interpreter. Joining a ring that another
// module published leaves it unchanged.
static int interpreter_counter = 0;

void kelo_ReleaseThisName();

namespace
{
// PyCapsule_Import splits this at the dot into module and attribute, so both parts must match the
// names used in swig_module_merge.
const char *const kCapsuleName = "swig_runtime_data4.type_pointer_capsule";

// Static entries.
#define KELO_TY_ENTRY(id, mangled, readable, cpp) swig_type_info ti_##id = {mangled, readable, nullptr, nullptr, 0};
KELO_TYPE_TABLE(KELO_TY_ENTRY)
#undef KELO_TY_ENTRY

// Converters of the cast graph. Every cast but the two of the device adapter keeps the address.
void *IdentityCast(void *aPtr, int *) { return aPtr; }

void *DefaultToDeviceEventSink(void *aPtr) { return static_cast<char *>(aPtr) + 8; }
void *DefaultToGenEventSink(void *aPtr) { return static_cast<char *>(aPtr) + 16; }
// Not null at any time, since SetAdapterCastHooks puts the default back when given null; the cast
// functions call it without a test.
kelo::CastHook gToDeviceEventSink = DefaultToDeviceEventSink;
kelo::CastHook gToGenEventSink = DefaultToGenEventSink;

// Null has to stay null: adding the default offset would turn it into address 8, which later null
// tests would take for an object.
void *_p_TqDeviceAdapterTo_p_TqDeviceEventSink_fn(void *aPtr, int *)
{
    return aPtr ? gToDeviceEventSink(aPtr) : nullptr;
}
void *_p_TqDeviceAdapterTo_p_TqGenEventSink_fn(void *aPtr, int *)
{
    return aPtr ? gToGenEventSink(aPtr) : nullptr;
}

// Offsets other than 8 and 16 fall through to the identity cast, so a table row with a new offset
// needs its own specialisation or its pointers stay unadjusted.
template <int Offset>
struct CastFn
{
    static swig_converter_func get() { return IdentityCast; }
};
template <>
struct CastFn<8>
{
    static swig_converter_func get() { return _p_TqDeviceAdapterTo_p_TqDeviceEventSink_fn; }
};
template <>
struct CastFn<16>
{
    static swig_converter_func get() { return _p_TqDeviceAdapterTo_p_TqGenEventSink_fn; }
};

// One cast node per converter (the node lives in the initial array of its target).
struct CastDef
{
    kelo::ty::Id from;
    kelo::ty::Id to;
    swig_converter_func fn;
};

const CastDef kCasts[] = {
#define KELO_CAST_DEF(name, from, to, offset) {kelo::ty::from, kelo::ty::to, CastFn<offset>::get()},
    KELO_CAST_TABLE(KELO_CAST_DEF)
#undef KELO_CAST_DEF
};
constexpr size_t kCastCount = sizeof kCasts / sizeof kCasts[0];
static_assert(kCastCount == 35, "cast graph size");
static_assert(kelo::ty::Count == 139, "type table size");

// Indexed by type id. The order by mangled name carries over to gSlots, where MangledSearch relies
// on it.
swig_type_info *gInitial[kelo::ty::Count] = {
#define KELO_TY_PTR(id, mangled, readable, cpp) &ti_##id,
    KELO_TYPE_TABLE(KELO_TY_PTR)
#undef KELO_TY_PTR
};

// Initial cast arrays: the entry's own node, then one node per source, then an all-null node.
// Storage for all of them: 139 own nodes + 35 casts + 139 terminators.
swig_cast_info gCastStorage[kelo::ty::Count * 2 + kCastCount];
swig_cast_info *gCastInitial[kelo::ty::Count];

// Packs the arrays back to back. If entry 0 has two sources, its own node is at 0, the sources at
// 1 and 2, the null node at 3, and entry 1 starts at 4.
void BuildInitialCasts()
{
    size_t n = 0;
    for (int i = 0; i < kelo::ty::Count; ++i) {
        gCastInitial[i] = &gCastStorage[n];
        // The null converter means "same address" to swig_cast_apply, so a type converts to itself
        // through this node.
        gCastStorage[n++] = {gInitial[i], nullptr, nullptr, nullptr};
        for (size_t c = 0; c < kCastCount; ++c) {
            if (kCasts[c].to == i) gCastStorage[n++] = {gInitial[kCasts[c].from], kCasts[c].fn, nullptr, nullptr};
        }
        gCastStorage[n++] = {nullptr, nullptr, nullptr, nullptr};
    }
}

swig_type_info *gSlots[kelo::ty::Count + 1];

// The null next pointer also tells the merge that this module has not been set up yet.
swig_module_info gModule = {gSlots, static_cast<size_t>(kelo::ty::Count), nullptr, gInitial, gCastInitial};

// Compares a readable-name piece [aF1, aL1) with [aF2, aL2), passing over blanks on both sides.
int TypeNameComp(const char *aF1, const char *aL1, const char *aF2, const char *aL2)
{
    for (; aF1 != aL1 && aF2 != aL2; ++aF1, ++aF2) {
        while (*aF1 == ' ' && aF1 != aL1) ++aF1;
        while (*aF2 == ' ' && aF2 != aL2) ++aF2;
        // Blanks are skipped before each comparison, so "char *" and "char*" meet at the star and
        // match.
        if (*aF1 != *aF2) return *aF1 > *aF2 ? 1 : -1;
    }
    // One side has run out. "int" against "int *" leaves 0 and 2 characters and gives -2.
    return static_cast<int>((aL1 - aF1) - (aL2 - aF2));
}

// True when one of the '|'-separated pieces of aNames equals aType (blanks ignored).
bool TypeNameEquiv(const char *aNames, const char *aType)
{
    const char *te = aType + strlen(aType);
    const char *ne = aNames;
    while (*ne) {
        const char *nb = ne;
        for (; *ne; ++ne) {
            if (*ne == '|') break;
        }
        if (TypeNameComp(nb, ne, aType, te) == 0) return true;
        if (*ne) ++ne;
    }
    return false;
}

// Searches each module from aStart up to but not including aEnd. The test comes after the step, so
// passing the same module twice covers the whole ring once.
swig_type_info *MangledSearch(swig_module_info *aStart, swig_module_info *aEnd, const char *aName)
{
    swig_module_info *iter = aStart;
    do {
        // With a size of 0, size - 1 would wrap round to a huge index.
        if (iter->size) {
            size_t l = 0;
            size_t r = iter->size - 1;
            do {
                size_t i = (l + r) >> 1;
                const char *iname = iter->types[i] ? iter->types[i]->name : nullptr;
                if (!iname) break;
                int compare = strcmp(aName, iname);
                if (compare == 0) return iter->types[i];
                if (compare < 0) {
                    // The indexes are unsigned: at i = 0 the name sorts before every entry, and i
                    // - 1 would wrap instead of ending the loop.
                    if (i) r = i - 1;
                    else break;
                } else {
                    l = i + 1;
                }
            } while (l <= r);
        }
        iter = iter->next;
    } while (iter != aEnd);
    return nullptr;
}

// Readable names are not sorted and may hold several alternatives, so this is a linear scan; the
// first match in ring order wins.
swig_type_info *ReadableSearch(swig_module_info *aStart, swig_module_info *aEnd, const char *aName)
{
    swig_module_info *iter = aStart;
    do {
        for (size_t i = 0; i < iter->size; ++i) {
            if (iter->types[i] && iter->types[i]->str && TypeNameEquiv(iter->types[i]->str, aName))
                return iter->types[i];
        }
        iter = iter->next;
    } while (iter != aEnd);
    return nullptr;
}

swig_type_info *TypeQueryModule(swig_module_info *aStart, swig_module_info *aEnd, const char *aName)
{
    swig_type_info *ret = MangledSearch(aStart, aEnd, aName);
    return ret ? ret : ReadableSearch(aStart, aEnd, aName);
}

void SWIG_Python_DestroyModule(PyObject *aCapsule)
{
    swig_module_info *record = static_cast<swig_module_info *>(PyCapsule_GetPointer(aCapsule, kCapsuleName));
    if (!record) {
        PyErr_Clear();
        return;
    }
    if (--interpreter_counter != 0) return;
    for (size_t i = 0; i < record->size; ++i) {
        swig_type_info *ty = record->types[i];
        if (ty && ty->owndata) {
            SwigPyClientData *data = static_cast<SwigPyClientData *>(ty->clientdata);
            // Detached from the entry before the references are dropped, because destroying a
            // Python object can run code that would otherwise find the dying data here.
            ty->clientdata = nullptr;
            ty->owndata = 0;
            if (data) {
                Py_XDECREF(data->klass);
                Py_XDECREF(data->newraw);
                Py_XDECREF(data->newargs);
                Py_XDECREF(data->destroy);
                delete data;
            }
        }
    }
    kelo_ReleaseThisName();
    Py_CLEAR(Swig_TypeCache_global);
    Swig_Capsule_global = nullptr;
}

swig_module_info *GetCapsuleModule()
{
    void *p = PyCapsule_Import(kCapsuleName, 0);
    if (!p) {
        // A missing capsule is the normal case for the first module loaded, so the import error is
        // dropped and null reports it.
        PyErr_Clear();
        return nullptr;
    }
    return static_cast<swig_module_info *>(p);
}

// Puts the node itself on the list without copying it, so a node can belong to one list at a time.
// Pushing in front reverses the array order: own, a, b becomes b, a, own.
void PushCast(swig_type_info *aEntry, swig_cast_info *aNode)
{
    swig_cast_info *head = aEntry->cast;
    if (head) head->prev = aNode;
    aNode->next = head;
    aNode->prev = nullptr;
    aEntry->cast = aNode;
}
} // namespace

// Indexed by type id like gInitial, but after the merge an element may point to another module's
// entry for the same type.
swig_type_info *swig_types[kelo::ty::Count + 1];

namespace kelo
{
void SetAdapterCastHooks(CastHook aToDeviceEventSink, CastHook aToGenEventSink)
{
    gToDeviceEventSink = aToDeviceEventSink ? aToDeviceEventSink : DefaultToDeviceEventSink;
    gToGenEventSink = aToGenEventSink ? aToGenEventSink : DefaultToGenEventSink;
}

// The merge, called once by each module initialisation.
void swig_module_merge()
{
    // Stays false when a further interpreter initialises the module. The cast nodes are then
    // already linked, and pushing them again would break the lists.
    bool initialise = false;
    if (!gModule.next) {
        BuildInitialCasts();
        gModule.next = &gModule;
        initialise = true;
    }
    swig_module_info *capsuleModule = GetCapsuleModule();
    if (!capsuleModule) {
        PyObject *module = PyImport_AddModule("swig_runtime_data4");   // borrowed
        PyObject *capsule = PyCapsule_New(&gModule, kCapsuleName, SWIG_Python_DestroyModule);
        if (capsule) {
            // Success hands the capsule reference to the module, whose lifetime then decides when
            // the destructor runs; Swig_Capsule_global is just a borrowed pointer.
            if (module && PyModule_AddObject(module, "type_pointer_capsule", capsule) == 0) {
                ++interpreter_counter;
                Swig_Capsule_global = capsule;
            } else {
                Py_DECREF(capsule);
            }
        }
        PyErr_Clear();
    } else {
        swig_module_info *iter = capsuleModule;
        bool found = false;
        do {
            if (iter == &gModule) {
                found = true;
                break;
            }
            iter = iter->next;
        } while (iter != capsuleModule);
        if (found) return;
        {
            // Inserts this module right after the capsule's: C, D and back to C becomes C, G, D.
            // The old successor must be read before the next line overwrites it.
            gModule.next = capsuleModule->next;
            capsuleModule->next = &gModule;
        }
    }
    if (!initialise) return;

    bool others = gModule.next != &gModule;
    for (int i = 0; i < kelo::ty::Count; ++i) {
        swig_type_info *type = nullptr;
        if (others) {
            // Starting after gModule and ending at it leaves out this module's own slots, which
            // are still being filled.
            type = MangledSearch(gModule.next, &gModule, gInitial[i]->name);
            if (type && gInitial[i]->clientdata) type->clientdata = gInitial[i]->clientdata;
        }
        if (!type) type = gInitial[i];
        for (swig_cast_info *cast = gCastInitial[i]; cast->type; ++cast) {
            swig_type_info *ocast = nullptr;
            bool add = true;
            if (others) {
                ocast = MangledSearch(gModule.next, &gModule, cast->type->name);
                if (ocast) {
                    if (type == gInitial[i]) {
                        // Our entry is kept but the source type already exists elsewhere, so the
                        // node is pointed at the shared entry; swig_cast_lookup_type compares
                        // addresses.
                        cast->type = ocast;
                    } else if (swig_cast_lookup(type, cast->type->name)) {
                        // The shared target already has this cast, and a second node would only
                        // duplicate it.
                        add = false;
                    }
                }
            }
            if (add) PushCast(type, cast);
        }
        // The entry has the same mangled name as gInitial[i] whichever module owns it, so the
        // slots stay sorted.
        gSlots[i] = type;
        swig_types[i] = type;
    }
    gSlots[kelo::ty::Count] = nullptr;
    swig_types[kelo::ty::Count] = nullptr;
}

int InterpreterCounter() { return interpreter_counter; }
} // namespace kelo

// Looking up also reorders: finding C in A, B, C leaves C, A, B, so repeated conversions from one
// source hit at once. Callers therefore must not walk the same list during a lookup.
swig_cast_info *swig_cast_lookup(swig_type_info *aTarget, const char *aSourceName)
{
    if (!aTarget) return nullptr;
    swig_cast_info *head = aTarget->cast;
    for (swig_cast_info *iter = head; iter; iter = iter->next) {
        if (strcmp(iter->type->name, aSourceName) == 0) {
            if (iter == head) return iter;
            // The head was handled above, so iter has a predecessor here.
            iter->prev->next = iter->next;
            if (iter->next) iter->next->prev = iter->prev;
            iter->next = head;
            iter->prev = nullptr;
            head->prev = iter;
            aTarget->cast = iter;
            return iter;
        }
    }
    return nullptr;
}

swig_cast_info *swig_cast_lookup_type(swig_type_info *aTarget, const swig_type_info *aSource)
{
    if (!aTarget || !aSource) return nullptr;
    // The merged table has one entry per type for every module of the runtime: the entry itself
    // is the answer; names decide only for an entry of a module that did not merge.
    swig_cast_info *head = aTarget->cast;
    for (swig_cast_info *iter = head; iter; iter = iter->next) {
        if (iter->type != aSource) continue;
        // Found: to the front, as the name lookup does.
        if (iter == head) return iter;
        iter->prev->next = iter->next;
        if (iter->next) iter->next->prev = iter->prev;
        iter->next = head;
        iter->prev = nullptr;
        head->prev = iter;
        aTarget->cast = iter;
        return iter;
    }
    // No node holds this very entry, so an equal mangled name may still identify the source.
    return swig_cast_lookup(aTarget, aSource->name);
}

void *swig_cast_apply(swig_cast_info *aNode, void *aPtr, int *aNewMemory)
{
    return (!aNode || !aNode->converter) ? aPtr : aNode->converter(aPtr, aNewMemory);
}

// Picks the last alternative, so "A|B" gives "B"; without a readable name the mangled one is
// returned. The result points into the entry's own text.
const char *swig_pretty_name(const swig_type_info *aType)
{
    if (!aType->str) return aType->name;
    const char *last = aType->str;
    for (const char *s = aType->str; *s; ++s) {
        if (*s == '|') last = s + 1;
    }
    return last;
}

void SWIG_TypeClientData(swig_type_info *aType, void *aClientData)
{
    aType->clientdata = aClientData;
    for (swig_cast_info *cast = aType->cast; cast; cast = cast->next) {
        // Follows just the nodes without a converter, meaning equivalent types; IdentityCast nodes
        // are passed over although they keep the address too.
        if (!cast->converter) {
            swig_type_info *tc = cast->type;
            // Entries that already have data are left alone. With non-null data this also ends the
            // recursion at the entry's own node.
            if (!tc->clientdata) SWIG_TypeClientData(tc, aClientData);
        }
    }
}

swig_type_info *SWIG_Python_TypeQuery(const char *aName)
{
    if (!Swig_TypeCache_global) {
        Swig_TypeCache_global = PyDict_New();
        if (!Swig_TypeCache_global) {
            PyErr_Clear();
            return nullptr;
        }
    }
    PyObject *key = PyUnicode_FromString(aName);
    if (!key) {
        PyErr_Clear();
        return nullptr;
    }
    swig_type_info *descriptor = nullptr;
    PyObject *obj = PyDict_GetItemWithError(Swig_TypeCache_global, key);
    if (obj) {
        descriptor = static_cast<swig_type_info *>(PyCapsule_GetPointer(obj, nullptr));
    } else {
        // A failed lookup counts as a miss, and its error must not leak into the calls that
        // follow.
        PyErr_Clear();
        swig_module_info *ring = GetCapsuleModule();
        if (ring) {
            // Misses are not cached, so a name unknown now can be found once another module has
            // joined the ring.
            descriptor = TypeQueryModule(ring, ring, aName);
            if (descriptor) {
                // Has no name, which is why the cached read passes null as well, and no
                // destructor, since the cache does not own the descriptor.
                PyObject *cap = PyCapsule_New(descriptor, nullptr, nullptr);
                if (cap) {
                    // The dictionary takes its own reference. If storing fails, the descriptor is
                    // still returned and the next query searches again.
                    PyDict_SetItem(Swig_TypeCache_global, key, cap);
                    Py_DECREF(cap);
                }
            }
        }
    }
    PyErr_Clear();
    Py_DECREF(key);
    return descriptor;
}
