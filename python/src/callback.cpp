// Calls from components into Python (event sinks and Python objects handed to components):
// arguments from DISPPARAMS, by-reference arguments written back, failures reported as
// unraisable exceptions.
#include "callback.h"

#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "convert.h"

namespace orinpy {

using namespace orin;

namespace {

// Writes a callee's new value back through a by-reference argument.
void WriteThrough(Variant* ref, const Variant& value) {
  // Strips VT_BYREF to get the type the caller's storage holds: VT_BYREF|VT_I4 gives VT_I4, and
  // the value is then stored through plVal.
  VARTYPE kind = static_cast<VARTYPE>(ref->vt & ~VT_BYREF);
  // A by-reference Variant takes the value whatever its type; VariantCopy clears what the target
  // held first.
  if (kind == VT_VARIANT) {
    VariantCopy(ref->pvarVal, &value);
    return;
  }
  Var converted;
  // A value that cannot be changed to the storage's type leaves the caller's storage as it was,
  // and so does any kind not listed below.
  if (FAILED(VariantChangeType(&converted, &value, 0, kind))) return;
  switch (kind) {
    case VT_I2: *ref->piVal = converted.iVal; break;
    case VT_I4: *ref->plVal = converted.lVal; break;
    case VT_I8: *ref->pllVal = converted.llVal; break;
    case VT_R4: *ref->pfltVal = converted.fltVal; break;
    case VT_R8: *ref->pdblVal = converted.dblVal; break;
    case VT_BOOL: *ref->pboolVal = converted.boolVal; break;
    case VT_DATE: *ref->pdate = converted.date; break;
    case VT_CY: *ref->pcyVal = converted.cyVal; break;
    case VT_BSTR:
      // The caller's old string is freed, then the converted string is detached so that
      // `converted` does not free what the slot now owns.
      SysFreeString(*ref->pbstrVal);
      *ref->pbstrVal = converted.detach().bstrVal;
      break;
    default: break;
  }
}

}  // namespace

bool InterpreterUsable() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

void ReportUnraisable(py::handle where) { PyErr_WriteUnraisable(where.ptr()); }

HRESULT CallPython(py::handle fn, py::list lead, const DISPPARAMS* params, bool refs, Variant* result) {
  try {
    py::list args = std::move(lead);
    // Only positional arguments are passed; named ones are not. rgvarg holds them last first, so i
    // = 0 reads rgvarg[cArgs - 1], the first declared argument.
    uint32_t n = params ? params->cArgs - params->cNamedArgs : 0;
    std::vector<std::pair<py::object, Variant*>> written;
    for (uint32_t i = 0; i < n; ++i) {
      Variant* v = &params->rgvarg[params->cArgs - 1 - i];
      py::object value = FromVariant(*v);
      if (refs && (v->vt & VT_BYREF)) {
        // Each Ref is kept with its slot so that whatever the callee assigns to its value is
        // written back after the call.
        py::object ref = H().ref(value);
        written.emplace_back(ref, v);
        args.append(ref);
      } else {
        args.append(value);
      }
    }
    py::object r = fn(*args);
    // Write-back happens only after fn returns normally; a conversion failure here is caught below
    // just like one raised in the callee.
    for (auto& [ref, target] : written) {
      Var nv = ToVar(ref.attr("value"));
      WriteThrough(target, nv);
    }
    // A None return leaves *result as the caller passed it.
    if (result && !r.is_none()) {
      Var out = ToVar(r);
      VariantClear(result);
      *result = out.detach();
    }
    return S_OK;
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(py::reinterpret_borrow<py::object>(fn));
  } catch (py::builtin_exception& e) {
    e.set_error();
    ReportUnraisable(fn);
  } catch (const DispatchError& e) {
    PyErr_Format(PyExc_RuntimeError, "a value could not be read: 0x%08X", static_cast<unsigned>(e.hr));
    ReportUnraisable(fn);
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    ReportUnraisable(fn);
  }
  return DISP_E_EXCEPTION;
}

}  // namespace orinpy
