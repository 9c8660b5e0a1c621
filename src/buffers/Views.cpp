// Numpy views over SDK memory and attached arrays.
#include "buffers/Views.h"

#include "TqPixelHelpers.h"

#include <algorithm>
#include <string>

namespace kelo
{
namespace buffers
{
namespace
{
const char kCapsuleName[] = "kelo_python.memory";

void ReleaseCapsule(PyObject *aCapsule)
{
    void *block = PyCapsule_GetPointer(aCapsule, kCapsuleName);
    if (block) static_cast<TqMemoryBlock *>(block)->Release();
}

bool Finalizing()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// The release function of an array's external block: drops the block's reference to the
// array, taking the interpreter lock when the SDK lets go of the block on one of its threads.
void ReleaseArrayReference(void *aContext)
{
    if (!Py_IsInitialized() || Finalizing()) return;  // the interpreter is going: leave it be
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject *>(aContext));
    PyGILState_Release(state);
}

PyObject *EmptyArray()
{
    npy_intp zero = 0;
    return PyArray_SimpleNew(1, &zero, NPY_UBYTE);
}
} // namespace

ViewShape FlatShape(uint64_t aBytes)
{
    ViewShape shape;
    shape.mNd = 1;
    shape.mDims[0] = static_cast<npy_intp>(std::min<uint64_t>(aBytes, uint64_t(PY_SSIZE_T_MAX)));
    shape.mType = NPY_UBYTE;
    shape.mFlatBytes = aBytes;
    return shape;
}

ViewShape ImageShape(const ITqImage *aImage)
{
    const uint64_t bits = aImage->GetBitsPerPixel();
    if (bits % 8 != 0 || bits == 0) return FlatShape(aImage->GetImageSize());
    const uint64_t bytesPerPixel = bits / 8;
    uint64_t rows = aImage->GetHeight();
    const uint64_t paddingY = aImage->GetPaddingY();
    uint64_t columns = aImage->GetWidth();
    const uint64_t paddingX = aImage->GetPaddingX();
    const int32_t type = aImage->GetPixelType();
    const uint64_t imageSize = aImage->GetImageSize();

    // The paddings count bytes: padding X becomes whole pixels of each line, padding Y whole
    // lines at the end. A padding that is not a whole number of them gives the flat view.
    if (paddingX % bytesPerPixel != 0) return FlatShape(imageSize);
    columns += paddingX / bytesPerPixel;
    const uint64_t lineBytes = columns * bytesPerPixel;
    if (paddingY > 0 && lineBytes > 0 && paddingY % lineBytes == 0) rows += paddingY / lineBytes;

    ViewShape shape;
    shape.mFlatBytes = imageSize;
    shape.mDims[0] = static_cast<npy_intp>(rows);
    shape.mDims[1] = static_cast<npy_intp>(columns);
    if (uint32_t(type) & uint32_t(TQPIXELMONO)) {
        if (bits == 8) {
            shape.mNd = 2;
            shape.mType = NPY_UBYTE;
        } else if (bits == 16) {
            shape.mNd = 2;
            shape.mType = NPY_USHORT;
        } else {
            // Mono32 and the 32-bit float formats: the flat view of the image's bytes.
            return FlatShape(imageSize);
        }
    } else if (uint32_t(type) & uint32_t(TQPIXELCOLOR)) {
        shape.mNd = 3;
        if (bits == 48 || bits == 64) {
            shape.mType = NPY_USHORT;
            shape.mDims[2] = static_cast<npy_intp>(bits / 16);
        } else {
            shape.mType = NPY_UBYTE;
            shape.mDims[2] = static_cast<npy_intp>(bytesPerPixel);
        }
    } else {
        return FlatShape(imageSize);
    }
    return shape;
}

ViewSpec Locate(const void *aAddress, const ViewShape &aShape)
{
    ViewSpec spec;
    spec.mAddress = aAddress;
    spec.mShape = aShape;
    if (aAddress) spec.mBlock = TqMemoryBlock::AcquireContaining(aAddress, spec.mAvailable);
    return spec;
}

PyObject *MakeView(const ViewSpec &aSpec)
{
    TqMemoryBlock *block = aSpec.mBlock;
    if (!aSpec.mAddress || !block) {
        if (block) block->Release();
        return EmptyArray();
    }
    ViewShape shape = aSpec.mShape;
    const int itemSize = shape.mType == NPY_USHORT ? 2 : 1;
    // The bytes the shape covers, computed so that it cannot wrap.
    unsigned __int128 bytes = itemSize;
    for (int i = 0; i < shape.mNd; ++i)
        bytes *= static_cast<uint64_t>(shape.mDims[i] < 0 ? 0 : shape.mDims[i]);
    if (bytes > aSpec.mAvailable) {
        // The description claims more than the memory has: show the memory that exists.
        shape = FlatShape(std::min(shape.mFlatBytes, aSpec.mAvailable));
        bytes = static_cast<uint64_t>(shape.mDims[0]);
        if (static_cast<uint64_t>(bytes) > aSpec.mAvailable) shape = FlatShape(aSpec.mAvailable);
    }
    if (bytes == 0 && shape.mNd == 1) {
        block->Release();
        return EmptyArray();
    }
    // Memory of an attached array: the array itself is the view's base. Other memory: a
    // capsule that holds the block.
    PyObject *capsule = nullptr;
    if (block->GetReleaseFunction() == &ReleaseArrayReference) {
        capsule = static_cast<PyObject *>(block->GetReleaseContext());
        Py_INCREF(capsule);
        block->Release();
    } else {
        capsule = PyCapsule_New(block, kCapsuleName, ReleaseCapsule);
        if (!capsule) {
            block->Release();
            return nullptr;
        }
    }
    PyObject *array = PyArray_New(&PyArray_Type, shape.mNd, shape.mDims, shape.mType, nullptr,
                                  const_cast<void *>(aSpec.mAddress), 0, NPY_ARRAY_CARRAY, nullptr);
    if (!array) {
        Py_DECREF(capsule);
        return nullptr;
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(array), capsule) < 0) {
        Py_DECREF(capsule);
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

int ArrayCheck(PyObject *aObject)
{
    return PyArray_Check(aObject) || PySequence_Check(aObject);
}

int ConvertArray(PyObject *aObject, const char *aName, int aMinDims, int aMaxDims, bool aArrayText, ArrayIn &aOut)
{
    auto arrayText = [&]() {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, (std::string("in method '") + aName + "', argument 1 of type array").c_str());
        return -1;
    };
    int isNew = 0;
    PyArrayObject *array = obj_to_array_contiguous_allow_conversion(aObject, NPY_UBYTE, &isNew);
    if (!array) return aArrayText ? arrayText() : -1;
    // From here on this function holds one reference to the array.
    if (!isNew) Py_INCREF(array);
    const int nd = PyArray_NDIM(array);
    if (nd < aMinDims || nd > aMaxDims) {
        if (aArrayText) {
            Py_DECREF(array);
            return arrayText();
        }
        require_dimensions(array, aMinDims);
        Py_DECREF(array);
        return -1;
    }
    if (!PyArray_ISWRITEABLE(array)) {
        Py_DECREF(array);
        PyErr_SetString(PyExc_ValueError,
                        (std::string("in method '") + aName + "', the array is read-only: the SDK writes into attached memory").c_str());
        return -1;
    }
    aOut.mData = static_cast<uint8_t *>(PyArray_DATA(array));
    aOut.mNd = nd;
    for (int i = 0; i < nd && i < 3; ++i)
        aOut.mDims[i] = PyArray_DIM(array, i);
    aOut.mLength = nd > 0 ? static_cast<uint64_t>(PyArray_DIM(array, 0)) : 0;
    aOut.mBytes = static_cast<uint64_t>(PyArray_NBYTES(array));
    // The block takes over this function's reference to the array.
    aOut.mBlock = TqMemoryBlock::CreateExternal(aOut.mData, aOut.mBytes, ReleaseArrayReference, array);
    if (!aOut.mBlock) {
        Py_DECREF(array);
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

void ReleaseArray(ArrayIn &aArray)
{
    if (aArray.mBlock) {
        TqMemoryBlock *block = aArray.mBlock;
        aArray.mBlock = nullptr;
        block->Release();
    }
}
} // namespace buffers
} // namespace kelo
