/*
 * Converts values between Python and Variants in both directions. ToVariant picks a Variant type
 * by testing the value in a fixed order: None and Empty, bool before int, numbers, strings, bytes,
 * dates, lists and tuples, the wrapper types, the module's Decimal, Currency, ErrorValue and Ref
 * classes, then buffers. Any other object is wrapped as a dispatch object. FromVariant reads
 * through references, turns arrays into nested lists or bytes, and maps each supported type back.
 * Both use the helpers InitConvert collects from the module, decimal and datetime, so InitConvert
 * must run before any conversion.
 */
#include "convert.h"

#include <datetime.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "orin/safearray.h"
#include "pyobject.h"

namespace orinpy {

using namespace orin;

namespace {

// Filled once by InitConvert, and its references are never released.
Helpers gHelpers;

// Caps how deep ShapeOf explores nested lists.
constexpr int kMaxArrayDims = 32;

[[noreturn]] void ThrowHr(HRESULT hr, const char* what) {
  throw DispatchError{hr, py::none(), what};
}

bool IsSequence(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

BSTR StringToBstr(py::handle s) {
  // UTF-16-LE without a byte order mark matches BSTR storage; surrogatepass keeps lone surrogates
  // as code units, so such strings round-trip.
  PyObject* bytes = PyUnicode_AsEncodedString(s.ptr(), "utf-16-le", "surrogatepass");
  if (!bytes) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(bytes);
  // The length is given in bytes: "ab" encodes to 4 bytes, which is 2 characters.
  BSTR b = SysAllocStringByteLen(PyBytes_AS_STRING(bytes), static_cast<uint32_t>(PyBytes_GET_SIZE(bytes)));
  if (!b) throw std::bad_alloc();
  return b;
}

py::object BstrToString(BSTR b) {
  // A null BSTR reads as the empty string.
  if (!b) return py::str("");
  int byteOrder = -1;  // little-endian, as stored
  // The length in code units times 2 gives the byte count.
  PyObject* s = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(b), SysStringLen(b) * 2,
                                      "surrogatepass", &byteOrder);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// ---- numbers with decimal places ----------------------------------------------------------

py::object DecimalFromDigits(bool negative, std::string digits, int exponent) {
  // Builds Decimal((sign, digits, exponent)); negative with "125" and -2 gives -1.25.
  py::tuple t(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) t[i] = py::int_(digits[i] - '0');
  return H().decimal(py::make_tuple(negative ? 1 : 0, t, exponent));
}

std::string Digits(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  // Prepends the lowest decimal digit each pass. 128 bits hold any 96-bit decimal mantissa and the
  // magnitude of any 64-bit currency.
  while (v) { s.insert(s.begin(), char('0' + int(v % 10))); v /= 10; }
  return s;
}

void DecimalToVariant(py::handle value, Variant* out) {
  py::object d = py::reinterpret_borrow<py::object>(value);
  if (!d.attr("is_finite")().cast<bool>()) throw py::value_error("a Decimal that is not finite has no Variant form");
  py::object t = d.attr("as_tuple")();
  // A Variant decimal holds at most 28 decimal places, so finer values are rounded half-even to
  // 1e-28 in a 100-digit context.
  if (t.attr("exponent").cast<int>() < -28) {
    d = H().roundContext.attr("quantize")(d, H().quantum28);
    t = d.attr("as_tuple")();
  }
  bool negative = t.attr("sign").cast<int>() != 0;
  int exponent = t.attr("exponent").cast<int>();
  std::string digits;
  for (py::handle digit : t.attr("digits")) digits += char('0' + digit.cast<int>());
  // A positive exponent cannot be a scale, so it becomes trailing zeros: 12E+3 turns into digits
  // 12000 with exponent 0.
  if (exponent > 0) { digits.append(static_cast<size_t>(exponent), '0'); exponent = 0; }
  if (digits.empty()) digits = "0";
  py::object mantissa = py::reinterpret_steal<py::object>(PyLong_FromString(digits.c_str(), nullptr, 10));
  if (!mantissa) throw py::error_already_set();
  py::bytes raw;
  try {
    // The mantissa must fit the 96 bits of Lo64 and Hi32; to_bytes raises when it does not, and
    // that is turned into the ValueError below.
    raw = mantissa.attr("to_bytes")(12, "little");
  } catch (py::error_already_set&) {
    throw py::value_error("the Decimal has more than 96 bits of digits (no Variant decimal holds it)");
  }
  std::string bytes = raw;
  VariantInit(out);
  out->vt = VT_DECIMAL;
  DECIMAL& dec = out->decVal;
  std::memset(&dec, 0, sizeof dec);
  // scale counts the decimal places: Decimal('-1.25') has exponent -2, so it gets scale 2, a
  // negative sign and mantissa 125.
  dec.scale = static_cast<uint8_t>(-exponent);
  dec.sign = negative ? DECIMAL_NEG : 0;
  std::memcpy(&dec.Lo64, bytes.data(), 8);
  std::memcpy(&dec.Hi32, bytes.data() + 8, 4);
}

py::object DecimalFromVariant(const DECIMAL& dec) {
  // Hi32 above Lo64 forms the 96-bit mantissa.
  unsigned __int128 m = (static_cast<unsigned __int128>(dec.Hi32) << 64) | dec.Lo64;
  return DecimalFromDigits(dec.sign & DECIMAL_NEG, Digits(m), -int(dec.scale));
}

py::object CurrencyFromVariant(CY cy) {
  bool negative = cy.int64 < 0;
  // Negating as a 128-bit value keeps the magnitude of INT64_MIN representable.
  unsigned __int128 m = negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(cy.int64)))
                                 : static_cast<unsigned __int128>(cy.int64);
  // Currency counts ten-thousandths: int64 12345 gives Decimal 1.2345.
  return DecimalFromDigits(negative, Digits(m), -4);
}

// ---- dates -------------------------------------------------------------------------------

// The date number counts days from 1899-12-30; the fraction is the time of day, taken away
// from the day (not added) for days before the epoch.
DATE DateFromPython(py::handle value) {
  py::object dt;
  if (PyDateTime_Check(value.ptr())) {
    dt = py::reinterpret_borrow<py::object>(value);
    // An aware datetime drops its zone and keeps its clock time.
    if (!dt.attr("tzinfo").is_none()) dt = dt.attr("replace")(py::arg("tzinfo") = py::none());
  } else {
    // A plain date is taken at midnight.
    dt = py::reinterpret_steal<py::object>(PyDateTime_FromDateAndTime(
        PyDateTime_GET_YEAR(value.ptr()), PyDateTime_GET_MONTH(value.ptr()), PyDateTime_GET_DAY(value.ptr()), 0, 0, 0, 0));
    if (!dt) throw py::error_already_set();
  }
  py::object delta = dt - H().epoch;
  long long days = PyDateTime_DELTA_GET_DAYS(delta.ptr());
  // timedelta keeps seconds in 0..86399 and microseconds in 0..999999, with any negative part in
  // days.
  double seconds = PyDateTime_DELTA_GET_SECONDS(delta.ptr()) + PyDateTime_DELTA_GET_MICROSECONDS(delta.ptr()) / 1e6;
  double frac = seconds / 86400.0;
  // 1899-12-29 06:00 gives days -1 and seconds 21600, so -1 - 0.25 = -1.25. 1900-01-01 12:00 gives
  // 2 + 0.5 = 2.5.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

py::object DateToPython(DATE d) {
  if (!std::isfinite(d)) throw py::value_error("date number is not finite");
  double whole = std::trunc(d);
  // The fraction's magnitude is added as time of day after the whole days, so -1.25 becomes the
  // epoch minus one day plus six hours.
  double frac = std::fabs(d - whole);
  long long micros = std::llround(frac * 86400e6);
  long long days = static_cast<long long>(whole);
  // A fraction that rounds up to a full day becomes midnight of the following day count.
  if (micros >= 86400LL * 1000000) { micros = 0; days += 1; }
  // Day counts outside these bounds raise ValueError here instead of reaching PyDelta_FromDSU and
  // the datetime addition.
  if (days < -800000 || days > 3000000) throw py::value_error("date number out of range");
  PyObject* delta = PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(micros / 1000000),
                                    static_cast<int>(micros % 1000000));
  if (!delta) throw py::error_already_set();
  py::object dobj = py::reinterpret_steal<py::object>(delta);
  return H().epoch + dobj;
}

// ---- arrays ------------------------------------------------------------------------------

// The dimensions of a rectangular nesting of lists, as deep as it stays rectangular.
bool Rectangular(py::handle v, const std::vector<size_t>& shape, size_t depth) {
  // Each sequence at each depth must have the length shape gives. Items below the last depth are
  // not checked; they become elements.
  if (depth == shape.size()) return true;
  if (!IsSequence(v) || static_cast<size_t>(py::len(v)) != shape[depth]) return false;
  for (py::handle item : v)
    if (!Rectangular(item, shape, depth + 1)) return false;
  return true;
}

std::vector<size_t> ShapeOf(py::handle v) {
  std::vector<size_t> shape;
  py::handle x = v;
  // The shape is read down the first elements: [[1,2],[3,4]] gives [2,2]. An empty sequence stops
  // the descent.
  while (IsSequence(x) && shape.size() < kMaxArrayDims) {
    size_t n = py::len(x);
    shape.push_back(n);
    if (n == 0) break;
    x = PySequence_Fast_GET_ITEM(x.ptr(), 0);
  }
  while (shape.size() > 1 && !Rectangular(v, shape, 0)) shape.pop_back();
  return shape;
}

void FillArray(SafeArray* psa, py::handle v, const std::vector<size_t>& shape, size_t depth,
               std::vector<int32_t>& index) {
  size_t n = shape[depth];
  for (size_t i = 0; i < n; ++i) {
    index[depth] = static_cast<int32_t>(i);
    py::handle item = PySequence_Fast_GET_ITEM(v.ptr(), static_cast<Py_ssize_t>(i));
    if (depth + 1 < shape.size()) {
      FillArray(psa, item, shape, depth + 1, index);
    } else {
      void* slot = nullptr;
      HRESULT hr = SafeArrayPtrOfIndex(psa, index.data(), &slot);
      if (FAILED(hr)) ThrowHr(hr, "array element");
      // ToVariant writes straight into the element's storage, which the array then owns.
      ToVariant(item, static_cast<Variant*>(slot));
    }
  }
}

void SequenceToVariant(py::handle v, Variant* out) {
  std::vector<size_t> shape = ShapeOf(v);
  std::vector<SafeArrayBound> bounds(shape.size());
  // Each bound is the element count with lower bound 0.
  for (size_t i = 0; i < shape.size(); ++i) bounds[i] = {static_cast<uint32_t>(shape[i]), 0};
  SafeArray* psa = SafeArrayCreate(VT_VARIANT, static_cast<uint32_t>(bounds.size()), bounds.data());
  if (!psa) throw std::bad_alloc();
  Var holder = Var::AttachArray(psa, VT_VARIANT);  // frees the array if filling fails
  std::vector<int32_t> index(shape.size(), 0);
  bool empty = false;
  for (size_t s : shape) empty = empty || s == 0;
  // Any zero dimension leaves no elements to fill, so [] gives an empty one-dimensional array.
  if (!empty) FillArray(psa, v, shape, 0, index);
  *out = holder.detach();
}

void BytesToVariant(const char* data, size_t size, Variant* out) {
  // Safe array element counts are 32-bit.
  if (size > UINT32_MAX) throw py::value_error("byte string too long for a Variant array");
  SafeArray* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size));
  if (!psa) throw std::bad_alloc();
  if (size) {
    void* p = nullptr;
    SafeArrayAccessData(psa, &p);
    std::memcpy(p, data, size);
    SafeArrayUnaccessData(psa);
  }
  VariantInit(out);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = psa;
}

py::object ArrayLevel(SafeArray* psa, VARTYPE vt, uint32_t dims, uint32_t depth, std::vector<int32_t>& index) {
  int32_t lo = 0, hi = -1;
  // Safe array dimensions are numbered from 1, hence depth + 1. Lower bounds other than 0 are
  // followed, and if the bound calls fail, lo 0 and hi -1 give an empty list.
  SafeArrayGetLBound(psa, depth + 1, &lo);
  SafeArrayGetUBound(psa, depth + 1, &hi);
  py::list out;
  for (int64_t i = lo; i <= hi; ++i) {
    index[depth] = static_cast<int32_t>(i);
    if (depth + 1 < dims) {
      out.append(ArrayLevel(psa, vt, dims, depth + 1, index));
      continue;
    }
    Var element;
    HRESULT hr;
    // VT_VARIANT elements are copied whole. For other types, vt is set and the element is copied
    // into the union, so the Var owns the copy, such as a string.
    if (vt == VT_VARIANT) {
      hr = SafeArrayGetElement(psa, index.data(), &element);
    } else {
      element.vt = vt;
      hr = SafeArrayGetElement(psa, index.data(), &element.llVal);
      // Resetting vt keeps the Var from clearing a value that was never written.
      if (FAILED(hr)) element.vt = VT_EMPTY;
    }
    if (FAILED(hr)) ThrowHr(hr, "array element");
    out.append(FromVariant(element));
  }
  return out;
}

py::object ArrayToPython(SafeArray* psa) {
  if (!psa) return py::list();
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(psa, &vt);
  uint32_t dims = SafeArrayGetDim(psa);
  // One-dimensional byte arrays become bytes, the inverse of BytesToVariant.
  if (vt == VT_UI1 && dims == 1) {
    uint64_t n = SafeArrayElementCount(psa);
    void* p = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &p);
    if (FAILED(hr)) ThrowHr(hr, "byte array");
    py::bytes b(static_cast<const char*>(p), n);
    SafeArrayUnaccessData(psa);
    return b;
  }
  // An array with no dimensions gives an empty list.
  if (dims == 0) return py::list();
  std::vector<int32_t> index(dims, 0);
  return ArrayLevel(psa, vt, dims, 0, index);
}

}  // namespace

const Helpers& H() { return gHelpers; }

void InitConvert(py::module_& m) {
  // The datetime C API must be imported before any PyDateTime macro in this file is used.
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
  // release() gives up ownership without a decrement, so the handles stay valid and are never
  // freed.
  auto keep = [](py::object o) { return o.release(); };  // kept for the life of the process
  gHelpers.empty = keep(m.attr("Empty"));
  gHelpers.errorValue = keep(m.attr("ErrorValue"));
  gHelpers.currency = keep(m.attr("Currency"));
  gHelpers.ref = keep(m.attr("Ref"));
  gHelpers.error = keep(m.attr("Error"));
  gHelpers.unknownName = keep(m.attr("UnknownNameError"));
  py::module_ decimal = py::module_::import("decimal");
  gHelpers.decimal = keep(decimal.attr("Decimal"));
  // With 100 digits of precision, quantizing to 28 places succeeds as long as the result needs at
  // most 100 digits.
  gHelpers.roundContext = keep(decimal.attr("Context")(py::arg("prec") = 100, py::arg("rounding") = decimal.attr("ROUND_HALF_EVEN")));
  gHelpers.quantum28 = keep(decimal.attr("Decimal")("1e-28"));
  gHelpers.epoch = keep(py::module_::import("datetime").attr("datetime")(1899, 12, 30));
}

void ToVariant(py::handle v, Variant* out) {
  VariantInit(out);
  PyObject* p = v.ptr();
  // None maps to VT_NULL, while the module's Empty object maps to VT_EMPTY.
  if (p == Py_None) {
    out->vt = VT_NULL;
  } else if (v.is(H().empty)) {
    // VT_EMPTY already
  } else if (PyBool_Check(p)) {
    out->vt = VT_BOOL;
    out->boolVal = ToVariantBool(p == Py_True);
  } else if (PyLong_Check(p)) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
    // An int beyond 64 bits becomes a double and loses precision. Otherwise 32-bit values give
    // VT_I4 and larger ones VT_I8: 2**31 gives VT_I8 and 2**64 gives VT_R8.
    if (overflow) {
      double d = PyLong_AsDouble(p);
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      out->vt = VT_R8;
      out->dblVal = d;
    } else if (x == -1 && PyErr_Occurred()) {
      throw py::error_already_set();
    } else if (x >= INT32_MIN && x <= INT32_MAX) {
      out->vt = VT_I4;
      out->lVal = static_cast<int32_t>(x);
    } else {
      out->vt = VT_I8;
      out->llVal = x;
    }
  } else if (PyFloat_Check(p)) {
    out->vt = VT_R8;
    out->dblVal = PyFloat_AS_DOUBLE(p);
  } else if (PyUnicode_Check(p)) {
    BSTR b = StringToBstr(v);
    out->vt = VT_BSTR;
    out->bstrVal = b;
  } else if (PyBytes_Check(p)) {
    BytesToVariant(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)), out);
  } else if (PyByteArray_Check(p)) {
    BytesToVariant(PyByteArray_AS_STRING(p), static_cast<size_t>(PyByteArray_GET_SIZE(p)), out);
  } else if (PyDateTime_Check(p) || PyDate_Check(p)) {
    DATE d = DateFromPython(v);
    out->vt = VT_DATE;
    out->date = d;
  } else if (IsSequence(v)) {
    SequenceToVariant(v, out);
  } else if (py::isinstance<Object>(v)) {
    // The Variant takes its own reference through AddRef, and the wrapper keeps its own.
    Object& o = v.cast<Object&>();
    if (o.disp.p) {
      out->vt = VT_DISPATCH;
      out->pdispVal = o.disp.p.get();
    } else {
      out->vt = VT_UNKNOWN;
      out->punkVal = o.unk.p.get();
    }
    // pdispVal and punkVal share storage in the union, so one AddRef covers either kind.
    if (out->punkVal) out->punkVal->AddRef();
  } else if (py::isinstance<Enumerator>(v)) {
    Enumerator& e = v.cast<Enumerator&>();
    out->vt = VT_UNKNOWN;
    out->punkVal = e.e.p.get();
    if (out->punkVal) out->punkVal->AddRef();
  } else if (PyObject_IsInstance(p, H().decimal.ptr()) == 1) {
    DecimalToVariant(v, out);
  } else if (PyObject_IsInstance(p, H().currency.ptr()) == 1) {
    // The value is scaled by 10^4, and int() drops the rest toward zero: 1.23456 becomes 12345.6,
    // then 12345.
    py::object scaled = v.attr("value").attr("scaleb")(4);
    py::int_ whole(scaled);
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow) throw py::value_error("currency value out of range");
    out->vt = VT_CY;
    out->cyVal.int64 = x;
  } else if (PyObject_IsInstance(p, H().errorValue.ptr()) == 1) {
    out->vt = VT_ERROR;
    // The code is read as unsigned and stored as the same bits in the signed SCODE.
    out->scode = static_cast<SCODE>(v.attr("code").cast<uint32_t>());
  } else if (PyObject_IsInstance(p, H().ref.ptr()) == 1) {
    // A Ref given by value passes its current value.
    ToVariant(v.attr("value"), out);
  } else if (PyObject_CheckBuffer(p)) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(v).request();
    // Only one-dimensional buffers of single bytes with stride 1 are copied.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
      throw py::type_error("only contiguous byte buffers become Variant byte arrays");
    BytesToVariant(static_cast<const char*>(info.ptr), static_cast<size_t>(info.size), out);
  } else if (PyComplex_Check(p) || PyDict_Check(p) || PyAnySet_Check(p)) {
    // Plain data a reader would expect to travel by value: an object standing for it would
    // not be stored, copied to peers or compared as data.
    throw py::type_error(std::string("no Variant form for a value of type ") + Py_TYPE(p)->tp_name);
  } else {
    // Any other Python object becomes a dispatch object made by WrapPython.
    out->vt = VT_DISPATCH;
    out->pdispVal = WrapPython(v);
  }
}

Var ToVar(py::handle value) {
  Var v;
  ToVariant(value, &v);
  return v;
}

py::object FromVariant(const Variant& in) {
  // A by-reference Variant is copied through to its value, which is then converted.
  if (in.vt & VT_BYREF) {
    Var direct;
    HRESULT hr = VariantCopyInd(&direct, &in);
    if (FAILED(hr)) ThrowHr(hr, "by-reference value");
    return FromVariant(direct);
  }
  // Any array flag goes to ArrayToPython, whatever the element type.
  if (in.vt & VT_ARRAY) return ArrayToPython(in.parray);
  switch (in.vt) {
    case VT_EMPTY: return py::reinterpret_borrow<py::object>(H().empty);
    case VT_NULL: return py::none();
    case VT_I1: return py::int_(in.cVal);
    case VT_UI1: return py::int_(in.bVal);
    case VT_I2: return py::int_(in.iVal);
    case VT_UI2: return py::int_(in.uiVal);
    case VT_I4: return py::int_(in.lVal);
    case VT_INT: return py::int_(in.intVal);
    case VT_UI4: return py::int_(in.ulVal);
    case VT_UINT: return py::int_(in.uintVal);
    case VT_I8: return py::int_(in.llVal);
    case VT_UI8: return py::int_(in.ullVal);
    case VT_R4: return py::float_(in.fltVal);
    case VT_R8: return py::float_(in.dblVal);
    case VT_BOOL: return py::bool_(in.boolVal != 0);
    case VT_BSTR: return BstrToString(in.bstrVal);
    case VT_CY: return CurrencyFromVariant(in.cyVal);
    case VT_DECIMAL: return DecimalFromVariant(in.decVal);
    case VT_DATE: return DateToPython(in.date);
    case VT_ERROR: return H().errorValue(static_cast<uint32_t>(in.scode));
    case VT_DISPATCH:
      if (!in.pdispVal) return py::none();
      // A Variant wrapping a Python object gives back that same object with a new reference.
      if (PyObject* own = UnwrapPython(in.pdispVal)) return py::reinterpret_borrow<py::object>(own);
      return py::cast(Object::FromDispatch(in.pdispVal));
    case VT_UNKNOWN: {
      if (!in.punkVal) return py::none();
      if (PyObject* own = UnwrapPython(in.punkVal)) return py::reinterpret_borrow<py::object>(own);
      ComPtr<IEnumVARIANT> e;
      ComPtr<IDispatch> d;
      // An unknown pointer is tried as dispatch, then as an enumerator, and is otherwise kept as a
      // plain Object.
      if (SUCCEEDED(in.punkVal->QueryInterface(IID_IDispatch, d.putVoid())) && d)
        return py::cast(Object::FromDispatch(d.get()));
      if (SUCCEEDED(in.punkVal->QueryInterface(IID_IEnumVARIANT, e.putVoid())) && e) {
        Enumerator en;
        en.e.p = std::move(e);
        return py::cast(std::move(en));
      }
      return py::cast(Object::FromUnknown(in.punkVal));
    }
    default:
      // Any other type raises DispatchError with DISP_E_BADVARTYPE.
      ThrowHr(DISP_E_BADVARTYPE, "value");
  }
}

}  // namespace orinpy
