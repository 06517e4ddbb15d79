// VariantChangeType: the automation conversion rules between the scalar kinds.
//
// Every numeric source is first read into a Number that keeps it exact (64-bit integers,
// currency, decimal or binary floating point); each target kind then takes it from there with
// its own rounding (half to even) and range check (DISP_E_OVERFLOW). Strings go through the
// locale's texts; objects give their default member's value.
//
// The rules in short:
//   same kind            a copy (by-reference sources are read through first)
//   Empty                0, "", False, date 0; also to Null
//   Null, error          only to themselves (DISP_E_TYPEMISMATCH otherwise)
//   to integers          half to even; outside the kind's range DISP_E_OVERFLOW
//   to boolean           anything not zero is True (-1); from strings also "True"/"False"
//   boolean to string    "True" / "False"
//   number to string     no grouping, the locale's decimal separator; doubles with 15
//                        significant digits, singles with 7 ("1E+20" beyond)
//   string to number     the locale's separators, spaces around, exponent, "&H1F", "&O17"
//                        (hexadecimal and octal take the smallest signed kind: "&HFFFF" is -1)
//   date to string       short date with a four-digit year, plus the time when not midnight;
//                        time alone on day 0
//   string to date       the locale's own forms, then numeric dates in the locale's order
//                        (a "month" over 12 that fits as day swaps), month names, ISO forms,
//                        h:mm[:ss] with AM/PM; two-digit years below 30 are 20xx
//   objects              Dispatch objects answer their default member (unless
//                        VARIANT_NOVALUEPROP); Unknown and Dispatch convert to each other by
//                        QueryInterface
//   byte arrays          to and from strings, byte for byte
#include <cmath>
#include <cstring>
#include <limits>

#include "orin/dispatch.h"
#include "orin/safearray.h"
#include "orin/unknown.h"
#include "variant_internal.h"

namespace orin {

namespace {

using value::U128;

struct Number {
  enum Kind { kInt, kUInt, kReal, kCy, kDec } kind = kInt;
  int64_t i = 0;      // kInt, and kCy scaled by 10,000
  uint64_t u = 0;     // kUInt
  double d = 0;       // kReal
  DECIMAL dec{};      // kDec
  int digits = 15;    // significant digits a kReal carries (7 for singles)
};

HRESULT NumberOf(const Variant& s, Number* n) {
  switch (s.vt) {
    case VT_EMPTY: n->kind = Number::kInt; n->i = 0; return S_OK;
    case VT_I1: n->i = s.cVal; return S_OK;
    case VT_UI1: n->i = s.bVal; return S_OK;
    case VT_I2: n->i = s.iVal; return S_OK;
    case VT_UI2: n->i = s.uiVal; return S_OK;
    case VT_I4: case VT_INT: n->i = s.lVal; return S_OK;
    case VT_UI4: case VT_UINT: n->i = s.ulVal; return S_OK;
    case VT_I8: n->i = s.llVal; return S_OK;
    case VT_UI8: n->kind = Number::kUInt; n->u = s.ullVal; return S_OK;
    case VT_BOOL: n->i = s.boolVal ? -1 : 0; return S_OK;
    case VT_R4: n->kind = Number::kReal; n->d = s.fltVal; n->digits = 7; return S_OK;
    case VT_R8: case VT_DATE: n->kind = Number::kReal; n->d = s.dblVal; return S_OK;
    case VT_CY: n->kind = Number::kCy; n->i = s.cyVal.int64; return S_OK;
    case VT_DECIMAL:
      if (s.decVal.scale > 28 || value::DecMagnitude(s.decVal) > value::kDecMax) return DISP_E_OVERFLOW;
      n->kind = Number::kDec; n->dec = s.decVal; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

double RoundHalfEven(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  return f;
}

int64_t DivRoundHalfEven(int64_t v, int64_t by) {
  int64_t q = v / by, r = v % by;
  int64_t twice = (r < 0 ? -r : r) * 2;
  if (twice > by || (twice == by && (q & 1))) q += v < 0 ? -1 : 1;
  return q;
}

// The value as an integer in [lo, hi] (hi may be UINT64_MAX through the unsigned path).
HRESULT ToInteger(const Number& n, int64_t lo, uint64_t hi, int64_t* outSigned, uint64_t* outUnsigned) {
  bool negative = false;
  uint64_t mag = 0;
  switch (n.kind) {
    case Number::kInt: negative = n.i < 0; mag = negative ? 0 - static_cast<uint64_t>(n.i) : static_cast<uint64_t>(n.i); break;
    case Number::kUInt: mag = n.u; break;
    case Number::kCy: {
      int64_t q = DivRoundHalfEven(n.i, 10000);
      negative = q < 0;
      mag = negative ? 0 - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
      break;
    }
    case Number::kReal: {
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      double r = RoundHalfEven(n.d);
      if (!(r > -18446744073709551616.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
      negative = r < 0;
      mag = static_cast<uint64_t>(std::fabs(r));
      break;
    }
    case Number::kDec: {
      DECIMAL whole;
      if (!value::DecRescale(n.dec, 0, &whole)) return DISP_E_OVERFLOW;
      U128 m = value::DecMagnitude(whole);
      if (m > UINT64_MAX) return DISP_E_OVERFLOW;
      negative = whole.sign & DECIMAL_NEG;
      mag = static_cast<uint64_t>(m);
      break;
    }
  }
  if (mag == 0) negative = false;
  if (negative) {
    uint64_t limit = lo < 0 ? 0 - static_cast<uint64_t>(lo) : 0;
    if (mag > limit) return DISP_E_OVERFLOW;
    if (outSigned) *outSigned = static_cast<int64_t>(0 - mag);
    if (outUnsigned) *outUnsigned = 0;
    return S_OK;
  }
  if (mag > hi) return DISP_E_OVERFLOW;
  if (outSigned) *outSigned = static_cast<int64_t>(mag);
  if (outUnsigned) *outUnsigned = mag;
  return S_OK;
}

double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kInt: return static_cast<double>(n.i);
    case Number::kUInt: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
    case Number::kCy: return static_cast<double>(n.i) / 10000.0;
    case Number::kDec: return value::DecToDouble(n.dec);
  }
  return 0;
}

HRESULT ToCurrency(const Number& n, int64_t* out) {
  constexpr int64_t kMaxUnits = INT64_MAX / 10000;
  switch (n.kind) {
    case Number::kInt:
      if (n.i > kMaxUnits || n.i < -kMaxUnits) return DISP_E_OVERFLOW;
      *out = n.i * 10000;
      return S_OK;
    case Number::kUInt:
      if (n.u > static_cast<uint64_t>(kMaxUnits)) return DISP_E_OVERFLOW;
      *out = static_cast<int64_t>(n.u) * 10000;
      return S_OK;
    case Number::kCy: *out = n.i; return S_OK;
    case Number::kReal: {
      double r = RoundHalfEven(n.d * 10000.0);
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
      *out = static_cast<int64_t>(r);
      return S_OK;
    }
    case Number::kDec: {
      DECIMAL scaled;
      if (!value::DecRescale(n.dec, 4, &scaled)) return DISP_E_OVERFLOW;
      U128 m = value::DecMagnitude(scaled);
      bool negative = scaled.sign & DECIMAL_NEG;
      if (m > (negative ? U128{1} << 63 : (U128{1} << 63) - 1)) return DISP_E_OVERFLOW;
      *out = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m)) : static_cast<int64_t>(m);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToDecimal(const Number& n, DECIMAL* out) {
  switch (n.kind) {
    case Number::kInt:
      value::DecSet(out, n.i < 0 ? 0 - static_cast<uint64_t>(n.i) : static_cast<uint64_t>(n.i), 0, n.i < 0);
      return S_OK;
    case Number::kUInt: value::DecSet(out, n.u, 0, false); return S_OK;
    case Number::kCy:
      value::DecSet(out, n.i < 0 ? 0 - static_cast<uint64_t>(n.i) : static_cast<uint64_t>(n.i), 4, n.i < 0);
      return S_OK;
    case Number::kReal: return value::DecFromDouble(n.d, n.digits, out);
    case Number::kDec: *out = n.dec; return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

bool IsZero(const Number& n) {
  switch (n.kind) {
    case Number::kInt: case Number::kCy: return n.i == 0;
    case Number::kUInt: return n.u == 0;
    case Number::kReal: return n.d == 0;
    case Number::kDec: return value::DecMagnitude(n.dec) == 0;
  }
  return true;
}

Number FromParsed(const value::ParsedNumber& p) {
  Number n;
  if (p.kind == value::ParsedNumber::kInt) { n.kind = Number::kInt; n.i = p.i; }
  else if (p.kind == value::ParsedNumber::kDec) { n.kind = Number::kDec; n.dec = p.dec; }
  else { n.kind = Number::kReal; n.d = p.real; }
  return n;
}

bool IsIntegerKind(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: return true;
    default: return false;
  }
}

// Stores n as the numeric kind vt (not string, not bool handled elsewhere).
HRESULT StoreNumber(const Number& n, VARTYPE vt, Variant* out) {
  if (IsIntegerKind(vt)) {
    int64_t lo = 0;
    uint64_t hi = 0;
    switch (vt) {
      case VT_I1: lo = INT8_MIN; hi = INT8_MAX; break;
      case VT_UI1: hi = UINT8_MAX; break;
      case VT_I2: lo = INT16_MIN; hi = INT16_MAX; break;
      case VT_UI2: hi = UINT16_MAX; break;
      case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; break;
      case VT_UI4: case VT_UINT: hi = UINT32_MAX; break;
      case VT_I8: lo = INT64_MIN; hi = INT64_MAX; break;
      case VT_UI8: hi = UINT64_MAX; break;
    }
    int64_t s = 0;
    uint64_t u = 0;
    HRESULT hr = ToInteger(n, lo, hi, &s, &u);
    if (FAILED(hr)) return hr;
    out->vt = vt;
    switch (vt) {
      case VT_I1: out->cVal = static_cast<int8_t>(s); break;
      case VT_UI1: out->bVal = static_cast<uint8_t>(u); break;
      case VT_I2: out->iVal = static_cast<int16_t>(s); break;
      case VT_UI2: out->uiVal = static_cast<uint16_t>(u); break;
      case VT_I4: case VT_INT: out->lVal = static_cast<int32_t>(s); break;
      case VT_UI4: case VT_UINT: out->ulVal = static_cast<uint32_t>(u); break;
      case VT_I8: out->llVal = s; break;
      case VT_UI8: out->ullVal = u; break;
    }
    return S_OK;
  }
  switch (vt) {
    case VT_R4: {
      double d = ToDouble(n);
      constexpr double kMaxSingle = 3.4028234663852886e38;
      // Up to half a unit above the largest single still rounds to it; beyond is out of range
      // (and a plain cast would be undefined).
      constexpr double kRoundsToMax = 3.4028235677973366e38;
      float f;
      if (!std::isfinite(d) || std::fabs(d) <= kMaxSingle) f = static_cast<float>(d);
      else if (std::fabs(d) < kRoundsToMax) f = d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
      else return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = f;
      return S_OK;
    }
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = ToDouble(n);
      return S_OK;
    case VT_DATE: {
      double d = ToDouble(n);
      if (!(d >= -657434.0 && d < 2958466.0)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    }
    case VT_CY: {
      int64_t cy;
      HRESULT hr = ToCurrency(n, &cy);
      if (FAILED(hr)) return hr;
      out->vt = VT_CY;
      out->cyVal.int64 = cy;
      return S_OK;
    }
    case VT_DECIMAL: {
      DECIMAL dec;
      HRESULT hr = ToDecimal(n, &dec);
      if (FAILED(hr)) return hr;
      out->vt = VT_DECIMAL;
      out->decVal = dec;
      return S_OK;
    }
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = ToVariantBool(!IsZero(n));
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

std::string CurrencyToAscii(int64_t v) {
  bool negative = v < 0;
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string text = std::to_string(mag / 10000);
  std::string frac = std::to_string(mag % 10000 + 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) text += "." + frac;
  if (negative) text = "-" + text;
  return text;
}

// The text of a scalar for the BSTR target.
HRESULT ScalarText(const Variant& s, const value::LocaleData& loc, std::u16string* out) {
  switch (s.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_BOOL: *out = s.boolVal ? u"True" : u"False"; return S_OK;
    case VT_R4: *out = value::LocalizeNumber(value::DoubleToAscii(s.fltVal, 7), loc); return S_OK;
    case VT_R8: *out = value::LocalizeNumber(value::DoubleToAscii(s.dblVal, 15), loc); return S_OK;
    case VT_CY: *out = value::LocalizeNumber(CurrencyToAscii(s.cyVal.int64), loc); return S_OK;
    case VT_DECIMAL: {
      Number n;
      HRESULT hr = NumberOf(s, &n);
      if (FAILED(hr)) return hr;
      *out = value::LocalizeNumber(value::DecToAscii(s.decVal), loc);
      return S_OK;
    }
    case VT_DATE: return value::FormatDate(s.date, loc, out);
    case VT_UI8: {
      std::string t = std::to_string(s.ullVal);
      *out = std::u16string(t.begin(), t.end());
      return S_OK;
    }
    default: {
      Number n;
      HRESULT hr = NumberOf(s, &n);
      if (FAILED(hr)) return hr;
      std::string t = std::to_string(n.i);
      *out = std::u16string(t.begin(), t.end());
      return S_OK;
    }
  }
}

HRESULT StoreText(std::u16string_view text, Variant* out) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT FromString(std::u16string_view text, VARTYPE vt, const value::LocaleData& loc, Variant* out) {
  if (vt == VT_BOOL) {
    std::u16string_view t = value::Trim(text);
    if (value::EqualsIgnoreAsciiCase(t, u"True")) { out->vt = VT_BOOL; out->boolVal = VARIANT_TRUE; return S_OK; }
    if (value::EqualsIgnoreAsciiCase(t, u"False")) { out->vt = VT_BOOL; out->boolVal = VARIANT_FALSE; return S_OK; }
  }
  if (vt == VT_DATE) {
    DATE d;
    HRESULT hr = value::ParseDate(text, loc, &d);
    if (FAILED(hr)) return hr;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
  }
  value::ParsedNumber p;
  HRESULT hr = value::ParseNumber(text, loc, &p);
  if (FAILED(hr)) return hr;
  Number n = FromParsed(p);
  // Only a text too large for a decimal is left as binary floating point; no exact kind holds it.
  if (p.kind == value::ParsedNumber::kReal && vt != VT_R4 && vt != VT_R8 && vt != VT_DATE && vt != VT_BOOL)
    return DISP_E_OVERFLOW;
  // Binary floating point targets read the text's own correctly rounded value.
  if (vt == VT_R4 || vt == VT_R8) {
    n.kind = Number::kReal;
    n.d = p.real;
  }
  return StoreNumber(n, vt, out);
}

// The bytes of a one-dimensional byte array as a (binary) string, and back.
HRESULT BytesToString(const SafeArray* a, Variant* out) {
  if (!a || a->cDims != 1) return DISP_E_TYPEMISMATCH;
  uint64_t n = SafeArrayElementCount(a);
  if (n > 0x7FFFFFF0u) return E_OUTOFMEMORY;
  BSTR b = SysAllocStringByteLen(a->pvData, static_cast<uint32_t>(n));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT StringToBytes(BSTR s, Variant* out) {
  uint32_t n = SysStringByteLen(s);
  SafeArray* a = SafeArrayCreateVector(VT_UI1, 0, n);
  if (!a) return E_OUTOFMEMORY;
  if (n) std::memcpy(a->pvData, s, n);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = a;
  return S_OK;
}

HRESULT Convert(const Variant& src, VARTYPE vt, LCID lcid, uint16_t flags, Variant* out, int depth);

HRESULT FromObject(const Variant& s, VARTYPE vt, LCID lcid, uint16_t flags, Variant* out, int depth) {
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (!s.punkVal) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* p = nullptr;
    HRESULT hr = s.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
    if (FAILED(hr) || !p) return hr == E_NOINTERFACE || SUCCEEDED(hr) ? DISP_E_TYPEMISMATCH : hr;
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  // Other kinds: the default member's value, read with a property get.
  if (s.vt != VT_DISPATCH || (flags & VARIANT_NOVALUEPROP) || !s.pdispVal || depth > 4) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Var result;
  HRESULT hr = s.pdispVal->Invoke(DISPID_VALUE, GUID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return Convert(result, vt, lcid, flags, out, depth + 1);
}

bool IsValidTarget(VARTYPE vt) {
  if (vt & VT_BYREF) return false;
  if (vt & VT_ARRAY) return value::IsValidVartype(vt);
  return vt == VT_EMPTY || vt == VT_NULL || value::IsScalarKind(vt);
}

// Converts src into the empty out. src may be by reference.
HRESULT Convert(const Variant& srcIn, VARTYPE vt, LCID lcid, uint16_t flags, Variant* out, int depth) {
  Variant s;
  HRESULT hr = value::Dereference(&srcIn, &s);
  if (FAILED(hr)) return hr;
  if (!IsValidTarget(vt)) return DISP_E_BADVARTYPE;
  if (s.vt == vt) return value::CopyInto(out, &s, false, 0);

  if ((vt & VT_ARRAY) || (s.vt & VT_ARRAY)) {
    if (vt == VT_BSTR && s.vt == (VT_ARRAY | VT_UI1)) return BytesToString(s.parray, out);
    if (vt == (VT_ARRAY | VT_UI1) && s.vt == VT_BSTR) return StringToBytes(s.bstrVal, out);
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_EMPTY) return s.vt == VT_NULL || s.vt == VT_ERROR ? DISP_E_TYPEMISMATCH : S_OK;
  if (vt == VT_NULL) {
    if (s.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  switch (s.vt) {
    case VT_NULL:
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return FromObject(s, vt, lcid, flags, out, depth);
    default:
      break;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (s.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
  }
  if (vt == VT_ERROR) return DISP_E_TYPEMISMATCH;

  const value::LocaleData* loc = nullptr;
  if (vt == VT_BSTR || s.vt == VT_BSTR) {
    hr = value::LocaleForLcid(lcid, &loc);
    if (FAILED(hr)) return hr;
  }
  if (vt == VT_BSTR) {
    std::u16string text;
    hr = ScalarText(s, *loc, &text);
    if (FAILED(hr)) return hr;
    return StoreText(text, out);
  }
  if (s.vt == VT_BSTR) return FromString(BstrView(s.bstrVal), vt, *loc, out);

  Number n;
  hr = NumberOf(s, &n);
  if (FAILED(hr)) return hr;
  return StoreNumber(n, vt, out);
}

}  // namespace

HRESULT VariantChangeTypeEx(Variant* dest, const Variant* src, LCID lcid, uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // Built aside: dest may be src, and on failure dest stays as it was.
  Variant result;
  VariantInit(&result);
  HRESULT hr = Convert(*src, vt, lcid, flags, &result, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(Variant* dest, const Variant* src, uint16_t flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

}  // namespace orin
