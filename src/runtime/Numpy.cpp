// numpy's array interface: the import at start-up with its version checks, and the helpers
// that turn Python objects into contiguous arrays and check their shape.
#define KELO_NUMPY_DEFINE_TABLE
#include "runtime/Numpy.h"

#include <string>

namespace kelo
{
namespace
{
// The two versions are checked differently: the ABI version must match exactly, while the feature
// version is a minimum, so 0xE passes and 0xC is refused.
constexpr unsigned kAbiVersion = 0x1000009;
constexpr unsigned kFeatureVersion = 0xD;

// Fetches the function table from numpy's capsule, then checks ABI, feature level and byte order.
// Returns 0, or -1 with an exception set; a failure in the later checks leaves the table pointer
// set, which ImportNumpy clears.
int ImportNumpyTable()
{
    PyObject *numpy = PyImport_ImportModule("numpy.core._multiarray_umath");
    if (!numpy) return -1;
    PyObject *c_api = PyObject_GetAttrString(numpy, "_ARRAY_API");
    Py_DECREF(numpy);
    if (!c_api) {
        PyErr_SetString(PyExc_AttributeError, "_ARRAY_API not found");
        return -1;
    }
    if (!PyCapsule_CheckExact(c_api)) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is not PyCapsule object");
        Py_DECREF(c_api);
        return -1;
    }
    // The PyArray_ calls go through this pointer, so it must be stored before the version checks
    // below. The table belongs to numpy, whose loaded module keeps it alive after the capsule
    // reference is dropped.
    KELO_PyArray_API = static_cast<void **>(PyCapsule_GetPointer(c_api, nullptr));
    Py_DECREF(c_api);
    if (!KELO_PyArray_API) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is NULL pointer");
        return -1;
    }
    unsigned abi = PyArray_GetNDArrayCVersion();
    if (abi != kAbiVersion) {
        PyErr_Format(PyExc_RuntimeError, "module compiled against ABI version 0x%x but this version of numpy is 0x%x",
                     kAbiVersion, abi);
        return -1;
    }
    unsigned api = PyArray_GetNDArrayCFeatureVersion();
    if (api < kFeatureVersion) {
        PyErr_Format(PyExc_RuntimeError, "module compiled against API version 0x%x but this version of numpy is 0x%x",
                     kFeatureVersion, api);
        return -1;
    }
    // Detected at run time. An undetectable order gets its own message, apart from a known order
    // that is not little endian.
    int endian = PyArray_GetEndianness();
    if (endian == NPY_CPU_UNKNOWN_ENDIAN) {
        PyErr_SetString(PyExc_RuntimeError, "FATAL: module compiled as unknown endian");
        return -1;
    }
    if (endian != NPY_CPU_LITTLE) {
        PyErr_SetString(PyExc_RuntimeError, "FATAL: module compiled as little endian, but detected different endianness at runtime");
        return -1;
    }
    return 0;
}
} // namespace

int ImportNumpy()
{
    if (ImportNumpyTable() < 0) {
        // No later call may go through a table that failed its checks.
        KELO_PyArray_API = nullptr;
        // Printing also clears the exception, so the detailed reason goes to stderr and the
        // importer sees the ImportError set next.
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return -1;
    }
    return 0;
}
} // namespace kelo

// Names an object's kind for error messages. The order of tests matters: null must be caught
// before the object is touched, and a class or function reports "callable" before the other types
// are tried. A bool reports "int", being a subclass of it.
const char *pytype_string(PyObject *aObject)
{
    if (!aObject) return "C NULL value";
    if (aObject == Py_None) return "Python None";
    if (PyCallable_Check(aObject)) return "callable";
    if (PyBytes_Check(aObject)) return "string";
    if (PyLong_Check(aObject)) return "int";
    if (PyFloat_Check(aObject)) return "float";
    if (PyDict_Check(aObject)) return "dict";
    if (PyList_Check(aObject)) return "list";
    if (PyTuple_Check(aObject)) return "tuple";
    return "unknown type";
}

const char *typecode_string(int aTypecode)
{
    // Indexed by numpy's type number, so the order must follow numpy's numbering. 23 gives "half";
    // -1 and 24 fall outside and give "unknown".
    static const char *names[24] = {"bool", "byte", "unsigned byte", "short", "unsigned short", "int",
                                    "unsigned int", "long", "unsigned long", "long long", "unsigned long long",
                                    "float", "double", "long double", "complex float", "complex double",
                                    "complex long double", "object", "string", "unicode", "void", "datetime",
                                    "timedelta", "half"};
    return (aTypecode >= 0 && aTypecode < 24) ? names[aTypecode] : "unknown";
}

// With *aIsNew at 0 the result is the caller's own object and carries no new reference; with 1 it
// is a new reference. A failed conversion returns null with *aIsNew at 1, so callers must test the
// pointer first.
PyArrayObject *obj_to_array_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew)
{
    // Equivalent types count as a match, such as long and long long where both have 64 bits. The
    // memory layout is not looked at here, so a strided array comes back as it is.
    if (PyArray_Check(aInput) &&
        (aTypecode == NPY_NOTYPE || PyArray_EquivTypenums(PyArray_TYPE(reinterpret_cast<PyArrayObject *>(aInput)), aTypecode))) {
        *aIsNew = 0;
        return reinterpret_cast<PyArrayObject *>(aInput);
    }
    // PyArray_FromAny takes over the reference to the descriptor, so there is nothing to release.
    // The two zeros put no limit on the number of dimensions.
    PyObject *ary = PyArray_FromAny(aInput, PyArray_DescrFromType(aTypecode), 0, 0,
                                    NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE, nullptr);
    *aIsNew = 1;
    return reinterpret_cast<PyArrayObject *>(ary);
}

// Copies only when needed: a column slice such as a[:, ::2] of a 4 by 6 array has gaps and is
// copied, while a plain C-ordered array is returned without a new reference. As above, a failed
// copy is null with *aIsNew at 1.
PyArrayObject *make_contiguous(PyArrayObject *aArray, int *aIsNew, int aMinDims, int aMaxDims)
{
    if (PyArray_IS_C_CONTIGUOUS(aArray)) {
        *aIsNew = 0;
        return aArray;
    }
    PyObject *ary = PyArray_FromAny(reinterpret_cast<PyObject *>(aArray), PyArray_DescrFromType(PyArray_TYPE(aArray)),
                                    aMinDims, aMaxDims,
                                    NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE | NPY_ARRAY_ENSUREARRAY,
                                    nullptr);
    *aIsNew = 1;
    return reinterpret_cast<PyArrayObject *>(ary);
}

// Converts the type first and the layout second, then reduces the two ownership flags to one:
// *aIsNew is 1 only if the result is non-null and at least one step made a new array.
PyArrayObject *obj_to_array_contiguous_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew)
{
    int is_new1 = 0;
    int is_new2 = 0;
    PyArrayObject *ary1 = obj_to_array_allow_conversion(aInput, aTypecode, &is_new1);
    if (!ary1) {
        *aIsNew = 0;
        return nullptr;
    }
    PyArrayObject *ary2 = make_contiguous(ary1, &is_new2, 0, 0);
    // The first result was only an intermediate, replaced by the second copy or left over when
    // that copy failed. If only the first step made an array, ary2 is that same array and its
    // reference passes to the caller.
    if (is_new1 && is_new2) Py_DECREF(ary1);
    // Excludes the case above, so ary1 cannot be released twice.
    if (!ary2 && is_new1 && !is_new2) Py_DECREF(ary1);
    *aIsNew = (is_new1 || is_new2) && ary2 ? 1 : 0;
    return ary2;
}

// Like the other require_ checks, returns 1 when satisfied and 0 with TypeError set, not the 0 and
// -1 of ImportNumpy.
int require_dimensions(PyArrayObject *aArray, int aExactDimensions)
{
    if (PyArray_NDIM(aArray) != aExactDimensions) {
        PyErr_Format(PyExc_TypeError, "Array must have %d dimensions.  Given array has %d dimensions", aExactDimensions,
                     PyArray_NDIM(aArray));
        return 0;
    }
    return 1;
}

int require_dimensions_n(PyArrayObject *aArray, const int *aExactDimensions, int aCount)
{
    int d = PyArray_NDIM(aArray);
    for (int i = 0; i < aCount; ++i) {
        // One match among the accepted counts is enough; an empty list accepts nothing.
        if (d == aExactDimensions[i]) return 1;
    }
    // The list text grows as needed (no fixed buffer).
    std::string dims;
    for (int i = 0; i < aCount - 1; ++i)
        dims += std::to_string(aExactDimensions[i]) + ", ";
    if (aCount > 0) dims += " or " + std::to_string(aExactDimensions[aCount - 1]);
    PyErr_Format(PyExc_TypeError, "Array must have %s dimensions.  Given array has %d dimensions", dims.c_str(), d);
    return 0;
}

// An entry of -1 accepts any extent. {-1, 3} accepts shape (5, 3) and refuses (5, 4), reporting
// "[*,3]" against "[5,4]". Dimensions beyond aCount are not compared, so the number of dimensions
// needs its own check.
int require_size(PyArrayObject *aArray, const npy_intp *aSize, int aCount)
{
    int nd = PyArray_NDIM(aArray);
    bool success = true;
    for (int i = 0; i < aCount && success; ++i) {
        // The test of i against nd comes first so that PyArray_DIM is not read past the array's
        // last dimension.
        if (aSize[i] != -1 && (i >= nd || aSize[i] != PyArray_DIM(aArray, i))) success = false;
    }
    if (success) return 1;
    std::string desired = "[";
    for (int i = 0; i < aCount; ++i)
        desired += (aSize[i] == -1 ? std::string("*") : std::to_string(static_cast<long long>(aSize[i]))) + ",";
    // Overwrites the trailing comma. With aCount at 0 the check has already succeeded, so at least
    // one entry was written.
    desired.back() = ']';
    std::string actual = "[";
    for (int i = 0; i < aCount && i < nd; ++i)
        actual += std::to_string(static_cast<long long>(PyArray_DIM(aArray, i))) + ",";
    // An array without dimensions leaves only the opening bracket, which must be kept: the text
    // becomes "[]".
    if (actual.size() > 1) actual.back() = ']';
    else actual += "]";
    PyErr_Format(PyExc_TypeError, "Array must have shape of %s.  Given array has shape of %s", desired.c_str(), actual.c_str());
    return 0;
}

// Helpers of the same family that no flat function calls at present.

int type_match(int aActualType, int aDesiredType) { return PyArray_EquivTypenums(aActualType, aDesiredType); }

// Hands back the input itself without a new reference, so the caller has nothing to release. Null
// means TypeError is set, naming either the array's type or the object's kind.
PyArrayObject *obj_to_array_no_conversion(PyObject *aInput, int aTypecode)
{
    if (PyArray_Check(aInput)) {
        PyArrayObject *a = reinterpret_cast<PyArrayObject *>(aInput);
        if (aTypecode == NPY_NOTYPE || type_match(PyArray_TYPE(a), aTypecode)) return a;
        PyErr_Format(PyExc_TypeError, "Array of type '%s' required.  Array of type '%s' given", typecode_string(aTypecode),
                     typecode_string(PyArray_TYPE(a)));
        return nullptr;
    }
    PyErr_Format(PyExc_TypeError, "Array of type '%s' required.  A '%s' was given", typecode_string(aTypecode),
                 pytype_string(aInput));
    return nullptr;
}

PyArrayObject *make_fortran(PyArrayObject *aArray, int *aIsNew)
{
    if (PyArray_IS_F_CONTIGUOUS(aArray)) {
        *aIsNew = 0;
        return aArray;
    }
    // PyArray_FromArray takes over a descriptor reference, but PyArray_DESCR only lends one.
    // Without this increment the source array's descriptor would lose a reference on each copy.
    Py_INCREF(PyArray_DESCR(aArray));
    PyObject *ary = PyArray_FromArray(aArray, PyArray_DESCR(aArray), NPY_ARRAY_F_CONTIGUOUS);
    *aIsNew = 1;
    return reinterpret_cast<PyArrayObject *>(ary);
}

// The same two steps and ownership rules as the C-ordered variant, ending in column-major layout.
// A contiguous one-dimensional array satisfies both layouts and is not copied.
PyArrayObject *obj_to_array_fortran_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew)
{
    int is_new1 = 0;
    int is_new2 = 0;
    PyArrayObject *ary1 = obj_to_array_allow_conversion(aInput, aTypecode, &is_new1);
    if (!ary1) {
        *aIsNew = 0;
        return nullptr;
    }
    PyArrayObject *ary2 = make_fortran(ary1, &is_new2);
    if (is_new1 && is_new2) Py_DECREF(ary1);
    if (!ary2 && is_new1 && !is_new2) Py_DECREF(ary1);
    *aIsNew = (is_new1 || is_new2) && ary2 ? 1 : 0;
    return ary2;
}

int require_contiguous(PyArrayObject *aArray)
{
    if (PyArray_IS_C_CONTIGUOUS(aArray)) return 1;
    PyErr_SetString(PyExc_TypeError, "Array must be contiguous.  A non-contiguous array was given");
    return 0;
}

// Accepts the transpose of a C-ordered matrix, which require_contiguous refuses when both
// dimensions exceed 1.
int require_c_or_f_contiguous(PyArrayObject *aArray)
{
    if (PyArray_IS_C_CONTIGUOUS(aArray) || PyArray_IS_F_CONTIGUOUS(aArray)) return 1;
    PyErr_SetString(PyExc_TypeError, "Array must be contiguous (C_ or F_).  A non-contiguous array was given");
    return 0;
}

// Only tests the byte order and converts nothing: on a little-endian machine an array of type
// '>i4' is refused.
int require_native(PyArrayObject *aArray)
{
    if (PyArray_ISNOTSWAPPED(aArray)) return 1;
    PyErr_SetString(PyExc_TypeError, "Array must have native byteorder.  A byte-swapped array was given");
    return 0;
}
