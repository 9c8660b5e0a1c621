// Module start-up: the load-time state, the joint method table, the module itself, the type
// table merge, the constants and enumeration dictionaries, and numpy's array interface.
#include "runtime/Numpy.h"
#include "runtime/Runtime.h"

#include "TqBase.h"
#include "TqTypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

// Stays null until the constructor of gLoadTimeState below allocates the lock, so code that takes
// it must run after this source's static initialisation.
PyThread_type_lock swig_mutex_own = nullptr;
extern PyObject *Swig_TypeCache_global;

namespace kelo
{
void swig_module_merge();

namespace
{
// The load-time state: the standard streams (for the director error lines) and the director
// ownership lock, both made when the library is loaded.
struct LoadTimeState
{
    // Declared as a member so that it is constructed before the constructor body runs; std::cerr
    // and its companions are usable from then on.
    std::ios_base::Init streams;
    LoadTimeState() { swig_mutex_own = PyThread_allocate_lock(); }
};
LoadTimeState gLoadTimeState;

// One registered block of flat functions. defs and origin are kept as bare pointers, so what they
// point to must outlive the registration.
struct TablePart
{
    int key;
    // Number of parts registered before this one; it settles the order between parts with an equal
    // key.
    size_t seq;
    const PyMethodDef *defs;
    size_t count;
    const char *origin;
};

// A function-local static is constructed on first use, so a registration made during another
// source's static initialisation finds a valid vector whatever the order of the sources.
std::vector<TablePart> &Parts()
{
    static std::vector<TablePart> parts;
    return parts;
}

// The module definition points straight into this vector, and Python's function objects keep
// pointers to its entries. It must not grow or be cleared once the module has been created.
std::vector<PyMethodDef> &JointTable()
{
    static std::vector<PyMethodDef> table;
    return table;
}

void BuildJointTable()
{
    std::vector<TablePart> parts = Parts();
    // Orders by key, then by registration. Parts registered with keys 30, 10, 30 (seq 0, 1, 2)
    // come out as seq 1, 0, 2. This order also decides which of two equal names wins below.
    std::stable_sort(parts.begin(), parts.end(), [](const TablePart &a, const TablePart &b) {
        return a.key != b.key ? a.key < b.key : a.seq < b.seq;
    });
    std::vector<PyMethodDef> &table = JointTable();
    table.clear();
    std::set<std::string> names;
    for (const TablePart &p : parts) {
        for (size_t i = 0; i < p.count; ++i) {
            if (!names.insert(p.defs[i].ml_name).second) {
                // A name declared twice: the first declaration stands.
                fprintf(stderr, "_kelo_python: flat function %s declared again in %s; ignored\n", p.defs[i].ml_name, p.origin);
                continue;
            }
            table.push_back(p.defs[i]);
        }
    }
    // The all-null entry ends the table for Python. It also makes the table non-empty even with no
    // functions, which is how the init function knows the build has been done.
    table.push_back({nullptr, nullptr, 0, nullptr});
}

// The module's name; a second build of the runtime (the runtime benchmark) gives its own.
#ifndef KELO_MODULE_NAME
#define KELO_MODULE_NAME _kelo_python
#endif
// Two steps are needed because # and ## do not expand their operands. Through the outer macro
// KELO_MODULE_NAME is replaced first, giving "_kelo_python"; used directly, the text would be
// "KELO_MODULE_NAME".
#define KELO_STR2_(x) #x
#define KELO_STR_(x) KELO_STR2_(x)
#define KELO_INIT2_(x) PyInit_##x
#define KELO_INIT_(x) KELO_INIT2_(x)

// The size of -1 tells Python that the module keeps its state in globals. The method pointer is
// null here and is filled in by the init function before the module is created.
PyModuleDef gModuleDef = {PyModuleDef_HEAD_INIT, KELO_STR_(KELO_MODULE_NAME), nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes over the reference to aValue and drops it on success and failure alike, since the
// dictionary holds its own. A null value passes on the exception of the call that failed to make
// it.
int SetConstant(PyObject *aDict, const char *aName, PyObject *aValue)
{
    if (!aValue) return -1;
    int r = PyDict_SetItemString(aDict, aName, aValue);
    Py_DECREF(aValue);
    return r;
}

// Stores the member twice, sharing one int object: under its own name in aDict, and in the
// dictionary that aDict holds under the enumeration's name, which the first member creates.
int InstallMember(PyObject *aDict, const char *aEnum, const char *aName, long long aValue)
{
    PyObject *v = PyLong_FromLongLong(aValue);
    if (!v) return -1;
    if (PyDict_SetItemString(aDict, aName, v) < 0) {
        Py_DECREF(v);
        return -1;
    }
    PyObject *e = PyDict_GetItemString(aDict, aEnum);   // borrowed, looked up afresh
    if (!e) {
        PyObject *fresh = PyDict_New();
        if (!fresh || PyDict_SetItemString(aDict, aEnum, fresh) < 0) {
            Py_XDECREF(fresh);
            Py_DECREF(v);
            return -1;
        }
        e = fresh;
        // aDict now holds a reference, so e stays valid as a borrowed pointer.
        Py_DECREF(fresh);
    }
    int r = PyDict_SetItemString(e, aName, v);
    Py_DECREF(v);
    return r;
}

struct Member
{
    const char *enumName;
    const char *name;
    long long value;
};

#define KELO_RESULT_CODES(X)                                                                                         \
    X(TQ_OK) X(TQ_NOT_INITIALIZED) X(TQ_NOT_FOUND) X(TQ_CANNOT_OPEN_FILE) X(TQ_NO_MORE_ITEM) X(TQ_NOT_CONNECTED)     \
    X(TQ_STATE_ERROR) X(TQ_THREAD_ERROR) X(TQ_INVALID_DATA_FORMAT) X(TQ_ABORTED) X(TQ_NOT_ENOUGH_MEMORY)             \
    X(TQ_GENERIC_ERROR) X(TQ_INVALID_PARAMETER) X(TQ_CANCEL) X(TQ_PENDING) X(TQ_TIMEOUT) X(TQ_GENICAM_XML_ERROR)     \
    X(TQ_CANT_READ_MANIFEST) X(TQ_NOT_IMPLEMENTED) X(TQ_NOT_SUPPORTED) X(TQ_FILE_ERROR) X(TQ_ERR_OVERFLOW)           \
    X(TQ_IMAGE_ERROR) X(TQ_MISSING_PACKETS) X(TQ_BUFFER_TOO_SMALL) X(TQ_TOO_MANY_RESENDS) X(TQ_RESENDS_FAILURE)      \
    X(TQ_TOO_MANY_CONSECUTIVE_RESENDS) X(TQ_AUTO_ABORTED) X(TQ_BAD_VERSION) X(TQ_NO_MORE_ENTRY)                      \
    X(TQ_NO_AVAILABLE_DATA) X(TQ_NETWORK_ERROR) X(TQ_RESYNC) X(TQ_BUSY) X(TQ_CORRUPTED_DATA)

struct Named
{
    const char *name;
    long long value;
};

// Name and value come from the same token, so the two cannot drift apart.
#define KELO_NAMED(N) {#N, static_cast<long long>(N)},
const Named kResultCodes[] = {KELO_RESULT_CODES(KELO_NAMED)};
const Named kPixelMasks[] = {TQ_PIXEL_MASKS(KELO_NAMED)};
#undef KELO_NAMED
// Adding or removing a code in the list must go with a change of this count, or the build stops.
static_assert(sizeof kResultCodes / sizeof kResultCodes[0] == 36, "result codes");
static_assert(sizeof kPixelMasks / sizeof kPixelMasks[0] == 24, "pixel masks");

// Every enumeration's members as one flat list in installation order.
#define KELO_ROW_GEN(E)                                                                                              \
    void Add_##E(std::vector<Member> &aOut)                                                                          \
    {                                                                                                                \
        const Member m[] = {TQ_ENUM_##E(KELO_ROW)};                                                                  \
        for (const Member &x : m)                                                                                    \
            aOut.push_back({#E, x.name, x.value});                                                                   \
    }
// The detour through int32_t gives a value with the top bit set its signed form: 0x80000000
// becomes -2147483648. The enumeration name is null here because Add_ followed by the
// enumeration's name supplies it when copying the row.
#define KELO_ROW(name, value) {nullptr, #name, static_cast<long long>(static_cast<int32_t>(value))},
TQ_ENUMS(KELO_ROW_GEN)
#undef KELO_ROW
#undef KELO_ROW_GEN

int InstallEnum(PyObject *aDict, void (*aAdd)(std::vector<Member> &))
{
    std::vector<Member> members;
    aAdd(members);
    for (const Member &m : members) {
        if (InstallMember(aDict, m.enumName, m.name, m.value) < 0) return -1;
    }
    return 0;
}

// Dictionaries keep insertion order, so the sequence of steps here is the order in which the names
// appear in the module's dictionary. The first failure ends the installation with the Python
// exception left set.
int InstallConstants(PyObject *aDict)
{
    for (const Named &n : kResultCodes) {
        if (SetConstant(aDict, n.name, PyLong_FromLongLong(n.value)) < 0) return -1;
    }
    if (InstallEnum(aDict, Add_TqLogLevelEnum) < 0) return -1;
    for (const Named &n : kPixelMasks) {
        if (SetConstant(aDict, n.name, PyLong_FromLongLong(n.value)) < 0) return -1;
    }
    if (InstallEnum(aDict, Add_TqPixelType) < 0) return -1;
    // A failed numpy import makes the whole module import fail, with ImportError set.
    if (ImportNumpy() < 0) return -1;
    void (*const rest[])(std::vector<Member> &) = {
        Add_TqPayloadType,  Add_TqMultiPartDataType, Add_TqComponentType,   Add_TqEncodingEnum,   Add_TqBayerFilterType,
        Add_TqGenVisibility, Add_TqGenType,          Add_TqGenRepresentation, Add_TqGenNameSpace, Add_TqGenAccessMode,
        Add_TqGenCache,     Add_TqGenRefresh,        Add_TqGenEndianness,   Add_TqGenSign,        Add_TqAccessType,
        Add_TqActionAckStatusEnum, Add_TqUserSetState, Add_TqScanType,      Add_TqDeviceClass,    Add_TqUSBStatus,
        Add_TqInterfaceType, Add_TqDeviceInfoType,   Add_TqUSBSpeed,        Add_TqDeviceType,     Add_TqStreamType,
        Add_TqDataReceiverType, Add_TqDeviceSerial};
    static_assert(sizeof rest / sizeof rest[0] == 27, "enumerations after the pixel types");
    for (auto add : rest) {
        if (InstallEnum(aDict, add) < 0) return -1;
    }
    return 0;
}
} // namespace

// Only records the part. The joint table is built once, at the first module initialisation, so a
// part registered after that does not reach Python.
void RegisterMethodTable(int aKey, const PyMethodDef *aDefs, size_t aCount, const char *aOrigin)
{
    std::vector<TablePart> &parts = Parts();
    parts.push_back({aKey, parts.size(), aDefs, aCount, aOrigin});
}
} // namespace kelo

// Returns a new module, or null with an exception set. The wrapper types are readied and the
// method table joined before the module is created; type merge and constants follow, as the
// constants need its dictionary.
PyMODINIT_FUNC KELO_INIT_(KELO_MODULE_NAME)()
{
    SWIG_This();
    if (!Swig_TypeCache_global) Swig_TypeCache_global = PyDict_New();
    if (PyType_Ready(SwigPyPacked_type()) < 0) return nullptr;
    if (PyType_Ready(SwigPyObject_type()) < 0) return nullptr;
    if (kelo::JointTable().empty()) kelo::BuildJointTable();
    // Points into the vector's storage, which stays put because a filled table is not built again.
    kelo::gModuleDef.m_methods = kelo::JointTable().data();
    PyObject *m = PyModule_Create2(&kelo::gModuleDef, 1013);
    if (!m) return nullptr;
    // Borrowed from the module, so it must not be released here and is gone once m is.
    PyObject *d = PyModule_GetDict(m);
    kelo::swig_module_merge();
    if (kelo::InstallConstants(d) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
