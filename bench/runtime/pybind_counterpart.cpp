// The pybind11 counterparts of the call benchmark's shapes, over the same SDK objects and with
// the same work: the interpreter lock released around each SDK call, the same overloads in the
// same order, the same result objects ([result, value] lists). A reference of the benchmark only;
// nothing of the module depends on it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "TqBuffer.h"
#include "TqGenParameterArray.h"
#include "TqResult.h"
#include "TqString.h"

#include <string>

namespace py = pybind11;

namespace
{
TqString FromWide(const std::wstring &aText) { return TqString(aText.c_str()); }
}

PYBIND11_MODULE(_kelo_bench_pybind, mod)
{
    py::class_<TqString>(mod, "String").def(py::init([](const std::wstring &aText) { return new TqString(aText.c_str()); }));
    py::class_<TqResult>(mod, "Result")
        .def(py::init<>())
        .def(py::init<const TqResult &>())
        .def(py::init<uint32_t>());
    py::class_<TqGenParameterArray>(mod, "ParameterArray").def(py::init<>());
    py::class_<TqBuffer>(mod, "Buffer").def(py::init<>());

    mod.def("IsOK", [](const TqResult &aResult) {
        py::gil_scoped_release unlocked;
        return aResult.IsOK();
    });
    mod.def("SetCode", [](TqResult &aResult, uint32_t aCode) {
        py::gil_scoped_release unlocked;
        aResult.SetCode(aCode);
    });
    // The constructor dispatcher: copy first, then the code, as the flat function tries them.
    mod.def("new_result", [](const TqResult &aOther) {
        py::gil_scoped_release unlocked;
        return new TqResult(aOther);
    });
    mod.def("new_result", [](uint32_t aCode) {
        py::gil_scoped_release unlocked;
        return new TqResult(aCode);
    });
    // The look-up dispatcher: index first, then name.
    mod.def("Get", [](TqGenParameterArray &aArray, uint32_t aIndex) -> py::object {
        TqGenParameter *p;
        {
            py::gil_scoped_release unlocked;
            p = aArray.Get(aIndex);
        }
        if (!p) return py::none();
        throw std::runtime_error("the empty array only");
    });
    mod.def("Get", [](TqGenParameterArray &aArray, const std::wstring &aName) -> py::object {
        TqString name = FromWide(aName);
        TqGenParameter *p;
        {
            py::gil_scoped_release unlocked;
            p = aArray.Get(name);
        }
        if (!p) return py::none();
        throw std::runtime_error("the empty array only");
    });
    mod.def("GetMissingPacketIdsCount", [](TqBuffer &aBuffer) {
        uint32_t count = 0;
        TqResult r;
        {
            py::gil_scoped_release unlocked;
            r = aBuffer.GetMissingPacketIdsCount(count);
        }
        py::list out;
        out.append(py::cast(r));
        out.append(r.IsOK() ? py::object(py::int_(count)) : py::object(py::none()));
        return out;
    });
    mod.def("GetIntegerValue", [](TqGenParameterArray &aArray, const std::wstring &aName) {
        TqString name = FromWide(aName);
        int64_t v = 0;
        TqResult r;
        {
            py::gil_scoped_release unlocked;
            r = aArray.GetIntegerValue(name, v);
        }
        py::list out;
        out.append(py::cast(r));
        out.append(r.IsOK() ? py::object(py::int_(v)) : py::object(py::none()));
        return out;
    });
}
