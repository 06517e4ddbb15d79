#pragma once
// Python objects as automation objects: any Python value without a Variant form of its own
// (convert.cpp) is handed to components as an object that answers IDispatch by the Python
// object's method and attribute names, and IOrinShDictSubscriber by its methods OnAdd,
// OnChange, OnRemove and OnNotify. Calls arrive on any thread and take the interpreter lock.
#include <pybind11/pybind11.h>

#include <cstddef>

#include "orin/dispatch.h"

namespace orinpy {

namespace py = pybind11;

// The automation object of a Python object, with a new reference; the same object while an
// earlier one lives, so a component sees one identity per Python object (a shared
// dictionary's subscriber key). The object holds the Python object until its last Release.
// Needs the interpreter lock.
orin::IDispatch* WrapPython(py::handle obj);

// The Python object behind an automation object made by WrapPython (borrowed), or null.
PyObject* UnwrapPython(orin::IUnknown* p);

// How many automation objects of Python objects are alive (for the leak check).
size_t LivePythonWrappers();

}  // namespace orinpy
