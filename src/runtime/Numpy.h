// numpy's array interface for the module's sources, and the bridge helpers that turn Python
// objects into contiguous arrays and check their shape. Include this header (not numpy's own)
// in every source that uses numpy: the function table is imported once, at module start-up.
#pragma once

#include "runtime/Runtime.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL KELO_PyArray_API
#ifndef KELO_NUMPY_DEFINE_TABLE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace kelo
{
// Imports numpy's function table and checks its versions; 0, or -1 with ImportError set after
// the reason was printed.
int ImportNumpy();
} // namespace kelo

// A C-contiguous array of an equivalent type, or null with numpy's exception set. *aIsNew is 1
// when the array is new and the caller must release it.
PyArrayObject *obj_to_array_contiguous_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew);
PyArrayObject *obj_to_array_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew);
PyArrayObject *make_contiguous(PyArrayObject *aArray, int *aIsNew, int aMinDims, int aMaxDims);
int require_dimensions(PyArrayObject *aArray, int aExactDimensions);
int require_dimensions_n(PyArrayObject *aArray, const int *aExactDimensions, int aCount);
int require_size(PyArrayObject *aArray, const npy_intp *aSize, int aCount);
const char *pytype_string(PyObject *aObject);
const char *typecode_string(int aTypecode);
int type_match(int aActualType, int aDesiredType);
PyArrayObject *obj_to_array_no_conversion(PyObject *aInput, int aTypecode);
PyArrayObject *make_fortran(PyArrayObject *aArray, int *aIsNew);
PyArrayObject *obj_to_array_fortran_allow_conversion(PyObject *aInput, int aTypecode, int *aIsNew);
int require_contiguous(PyArrayObject *aArray);
int require_c_or_f_contiguous(PyArrayObject *aArray);
int require_native(PyArrayObject *aArray);
// Not provided: freeing a capsule's pointer by the runtime capsule's name (it would free the
// module's static type record), and forcing Fortran strides onto a caller's array in place.
