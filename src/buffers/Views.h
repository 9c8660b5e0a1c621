// Numpy views over SDK memory and numpy arrays attached to SDK objects.
//
// A view holds the memory block that contains its address (TqMemoryBlock.h) through its base
// object, so that the memory stays valid for as long as the view lives, whatever happens to
// the buffer meanwhile. A view is bounded by the bytes the block really has behind the
// address, whatever the SDK's metadata says; a null address, or one that no live block
// contains, gives an empty array.
//
// An attached array is wrapped in an external memory block that holds a reference to the
// array; the SDK keeps the block for as long as it uses the memory, and a Detach view takes it
// over.
#pragma once

#include "runtime/Binding.h"
#include "runtime/DeleteOwned.h"
#include "runtime/Numpy.h"

#include "ITqImage.h"
#include "TqMemoryBlock.h"

#include <cstdint>

namespace kelo
{
namespace buffers
{
// The shape of a view, computed without the interpreter lock.
struct ViewShape
{
    int mNd = 1;
    npy_intp mDims[3] = {0, 0, 0};
    int mType = NPY_UBYTE;
    uint64_t mFlatBytes = 0;  // the flat view used when the shape does not fit the memory
};

// A view to make: the address, the block that holds it (one reference, taken over by the view)
// and the bytes available behind the address.
struct ViewSpec
{
    const void *mAddress = nullptr;
    TqMemoryBlock *mBlock = nullptr;
    uint64_t mAvailable = 0;
    ViewShape mShape;
};

ViewShape FlatShape(uint64_t aBytes);
// The image rule: the shape of an image's memory from its geometry.
ViewShape ImageShape(const ITqImage *aImage);
// Finds the block of aAddress and takes a reference (SDK calls only; no interpreter lock needed).
ViewSpec Locate(const void *aAddress, const ViewShape &aShape);
// Builds the array (interpreter lock held); releases aSpec's block on failure.
PyObject *MakeView(const ViewSpec &aSpec);

// Result policy of the view functions: the operation returns a ViewSpec.
struct View
{
    static PyObject *Make(const ViewSpec &aSpec) { return MakeView(aSpec); }
};

// An array argument to attach. Convert makes a C-contiguous uint8 array of the object and
// checks it; Block() gives an external block over it (one reference, held by the argument
// until it is destroyed, with the interpreter lock held).
struct ArrayIn
{
    uint8_t *mData = nullptr;
    uint64_t mLength = 0;        // the array's first dimension
    uint64_t mBytes = 0;         // all its bytes
    npy_intp mDims[3] = {0, 0, 0};
    int mNd = 0;
    TqMemoryBlock *mBlock = nullptr;
};

// Converts aObject for an attach function of aName: the array (or numpy's error), writeable,
// with a number of dimensions in [aMinDims, aMaxDims]. aArrayText replaces every failure with
// "in method 'NAME', argument 1 of type array" (the image form). On success the block holds a
// reference to the array.
int ConvertArray(PyObject *aObject, const char *aName, int aMinDims, int aMaxDims, bool aArrayText, ArrayIn &aOut);
// Releases the block (and through it the array when the SDK did not keep it).
void ReleaseArray(ArrayIn &aArray);
// The test of the attach dispatchers: a numpy array, or an object that passes the sequence check.
int ArrayCheck(PyObject *aObject);
} // namespace buffers

namespace bind
{
// The array argument of an attach function (uint8, one dimension), with its kept reference.
struct Array1D
{
    buffers::ArrayIn *a;
};
// The array argument of TqImage_Attach (two or three dimensions).
struct Array2D
{
    buffers::ArrayIn *a;
};

template <int MinDims, int MaxDims, bool ArrayText, class M>
struct ArrayParam
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "array"; }
    static int Check(PyObject *aObject) { return buffers::ArrayCheck(aObject); }
    struct Holder
    {
        buffers::ArrayIn a;
        ~Holder() { buffers::ReleaseArray(a); }
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            return buffers::ConvertArray(aObject, aInfo.fname, MinDims, MaxDims, ArrayText, a);
        }
        M Get() { return M{&a}; }
    };
};
template <>
struct Param<Array1D> : ArrayParam<1, 1, false, Array1D>
{
};
template <>
struct Param<Array2D> : ArrayParam<2, 3, true, Array2D>
{
};

// Chunk data in: a bytes object only, lent for the call.
struct BytesIn
{
    const uint8_t *p;
    uint32_t n;
};
template <>
struct Param<BytesIn>
{
    static constexpr bool kPy = true;
    static std::string Spelling() { return "uint8_t const *"; }
    static int Check(PyObject *aObject) { return PyBytes_Check(aObject); }
    struct Holder
    {
        BytesIn v{nullptr, 0};
        int Convert(PyObject *aObject, const ArgInfo &aInfo)
        {
            if (!PyBytes_Check(aObject)) return ArgFail(SWIG_TypeError, aInfo, Spelling());
            v.p = reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(aObject));
            v.n = static_cast<uint32_t>(PyBytes_GET_SIZE(aObject));
            return 0;
        }
        BytesIn Get() { return v; }
    };
};

} // namespace bind
} // namespace kelo

namespace kelo
{
namespace bind
{
// A typed part handed out by its owner (an image, raw data, chunk data or container of a
// buffer, a section of a container, a typed view of a section) keeps its owner's Python object
// alive: the part lives only as long as the owner's SDK object, so a part wrapper that outlives
// its owner's wrapper would otherwise reach freed memory. The declaration D builds the result
// as usual; its owner (argument 1) is then recorded on the proxy instance.
template <class D>
struct KeepOwner
{
    static constexpr const char *name = D::name;
    static constexpr int flags = D::flags;
    static constexpr const char *doc = D::doc;
    static PyObject *Call(PyObject *aModule, PyObject *aArgs)
    {
        static const PyCFunction inner = EntryOf<D>::Make().ml_meth;
        PyObject *result = inner(aModule, aArgs);
        if (!result || result == Py_None) return result;
        PyObject *owner = flags == METH_O ? aArgs
                                          : (PyTuple_Check(aArgs) && PyTuple_GET_SIZE(aArgs) > 0 ? PyTuple_GET_ITEM(aArgs, 0) : nullptr);
        if (owner && !SwigPyObject_Check(result) && PyObject_SetAttrString(result, "_kelo_owner", owner) < 0)
            PyErr_Clear();  // an object without attributes simply keeps nothing
        return result;
    }
    static constexpr PyCFunction raw = &Call;
};
} // namespace bind
} // namespace kelo
