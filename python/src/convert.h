#pragma once
// Values between Python and Variant, with the automation rules a script client follows.
//
//   Python                      Variant
//   None                        VT_NULL
//   orin.Empty                  VT_EMPTY
//   bool                        VT_BOOL
//   int                         VT_I4, VT_I8 when it needs 64 bits, VT_R8 beyond that
//   float                       VT_R8
//   str                         VT_BSTR
//   bytes, bytearray            one-dimensional VT_ARRAY|VT_UI1, lower bound 0
//   datetime.datetime / date    VT_DATE (time zone dropped)
//   decimal.Decimal             VT_DECIMAL;  orin.Currency(x) gives VT_CY
//   list / tuple                VT_ARRAY|VT_VARIANT, lower bound 0; nested rectangular lists
//                               make one array of several dimensions (list[i][j] is (i, j))
//   orin.Object                 VT_DISPATCH (or VT_UNKNOWN when it has no dispatch side)
//   orin.ErrorValue, orin.Missing  VT_ERROR
//   complex, dict, set          refused (TypeError)
//   any other object            VT_DISPATCH: an automation object calling the Python object
//                               (pyobject.h)
// The way back reads every kind; arrays of any element kind become nested lists (byte arrays
// become bytes), by-reference values are read through, and the automation object of a Python
// object becomes that Python object again.
//
// Every function here needs the interpreter lock.
#include <pybind11/pybind11.h>

#include "orin/variant.h"

namespace orinpy {

namespace py = pybind11;

// Fills `out` (a fresh, empty Variant owned by the caller) from a Python value. Throws
// TypeError / OverflowError / ValueError for values that have no Variant form.
void ToVariant(py::handle value, orin::Variant* out);
orin::Var ToVar(py::handle value);

// A new Python value for a Variant; the Variant stays the caller's.
py::object FromVariant(const orin::Variant& v);

// Python objects the conversions need, set up once by InitConvert (after the module's Python
// helpers exist) and kept for the life of the process.
struct Helpers {
  py::handle empty;          // orin.Empty
  py::handle errorValue;     // class orin.ErrorValue
  py::handle currency;       // class orin.Currency
  py::handle ref;            // class orin.Ref
  py::handle error;          // class orin.Error
  py::handle unknownName;    // class orin.UnknownNameError
  py::handle decimal;        // class decimal.Decimal
  py::handle roundContext;   // decimal.Context used to bring a Decimal to 28 places
  py::handle quantum28;      // Decimal("1e-28")
  py::handle epoch;          // datetime(1899, 12, 30)
};
const Helpers& H();
void InitConvert(py::module_& m);

}  // namespace orinpy
