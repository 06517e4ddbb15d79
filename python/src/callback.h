#pragma once
// Calls from components into Python: the event sinks of orin.connect and the automation objects
// made of Python objects both turn dispatch arguments into a Python call here, on whatever
// thread the component uses.
#include <pybind11/pybind11.h>

#include "orin/dispatch.h"

namespace orinpy {

namespace py = pybind11;

// Whether Python may be entered at all: not before it starts, nor once it is being finalized.
bool InterpreterUsable();

// Calls fn(*lead, *arguments of params in declared order) and stores what it returns in
// `result` (when given and the return is not None). With `refs`, by-reference arguments arrive
// as orin.Ref and what the callee leaves in them is written back; without, they are read
// through. An exception, in the callee or converting its values, is reported the way Python
// reports an unraisable exception and gives DISP_E_EXCEPTION. Needs the interpreter lock.
orin::HRESULT CallPython(py::handle fn, py::list lead, const orin::DISPPARAMS* params, bool refs,
                         orin::Variant* result);

// Reports the Python exception being handled as unraisable, naming `where`.
void ReportUnraisable(py::handle where);

}  // namespace orinpy
