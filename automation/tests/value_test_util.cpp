/*
 * Prints, compares and builds Variant values for the value tests. Describe turns a value into text
 * for failure messages, and SameValue decides equality by kind and payload. Int, UInt8, Dec and
 * DateAt build expected values by filling fields directly, not through VariantChangeType.
 */
#include "value_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orin::testing {

// Each case prints the payload member that matches vt. An absent string is told apart from an
// empty one, and strings also show their byte length.
std::string Describe(const Variant& v) {
  char buf[160];
  Var text;
  std::string s;
  switch (v.vt) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_BSTR:
      if (!v.bstrVal) return "VT_BSTR (absent)";
      return "VT_BSTR \"" + Utf16ToUtf8(BstrView(v.bstrVal)) + "\" (" + std::to_string(SysStringByteLen(v.bstrVal)) + " bytes)";
    // %.9g for floats and %.17g for doubles print enough digits that distinct values never print
    // alike.
    case VT_R4: std::snprintf(buf, sizeof buf, "VT_R4 %.9g", v.fltVal); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "VT_R8 %.17g", v.dblVal); return buf;
    case VT_DATE: std::snprintf(buf, sizeof buf, "VT_DATE %.17g", v.date); return buf;
    // Currency is an integer count of ten-thousandths, shown as that fraction.
    case VT_CY: return "VT_CY " + std::to_string(v.cyVal.int64) + "/10000";
    case VT_ERROR: std::snprintf(buf, sizeof buf, "VT_ERROR 0x%08X", static_cast<unsigned>(v.scode)); return buf;
    case VT_BOOL: return std::string("VT_BOOL ") + std::to_string(v.boolVal);
    case VT_DECIMAL:
      std::snprintf(buf, sizeof buf, "VT_DECIMAL hi=%u lo=%llu scale=%u sign=%u", v.decVal.Hi32,
                    static_cast<unsigned long long>(v.decVal.Lo64), v.decVal.scale, v.decVal.sign);
      return buf;
    case VT_I1: return "VT_I1 " + std::to_string(v.cVal);
    case VT_UI1: return "VT_UI1 " + std::to_string(v.bVal);
    case VT_I2: return "VT_I2 " + std::to_string(v.iVal);
    case VT_UI2: return "VT_UI2 " + std::to_string(v.uiVal);
    case VT_I4: return "VT_I4 " + std::to_string(v.lVal);
    case VT_INT: return "VT_INT " + std::to_string(v.intVal);
    case VT_UI4: return "VT_UI4 " + std::to_string(v.ulVal);
    case VT_UINT: return "VT_UINT " + std::to_string(v.uintVal);
    case VT_I8: return "VT_I8 " + std::to_string(v.llVal);
    case VT_UI8: return "VT_UI8 " + std::to_string(v.ullVal);
    // Kinds without a case, including arrays and references, show only their vt number.
    default: std::snprintf(buf, sizeof buf, "vt 0x%04X", v.vt); return buf;
  }
}

bool SameValue(const Variant& a, const Variant& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR:
      // An absent string equals only another absent string.
      if (!a.bstrVal || !b.bstrVal) return a.bstrVal == b.bstrVal;
      return SysStringByteLen(a.bstrVal) == SysStringByteLen(b.bstrVal) &&
             std::memcmp(a.bstrVal, b.bstrVal, SysStringByteLen(a.bstrVal)) == 0;
    // NaN is counted equal to NaN, so a NaN result can match its expectation.
    case VT_R4: return a.fltVal == b.fltVal || (std::isnan(a.fltVal) && std::isnan(b.fltVal));
    case VT_R8: case VT_DATE: return a.dblVal == b.dblVal || (std::isnan(a.dblVal) && std::isnan(b.dblVal));
    // Compared byte for byte, so the same number at another scale, such as 2.5 and 2.5000, does
    // not match.
    case VT_DECIMAL: return std::memcmp(&a.decVal, &b.decVal, sizeof a.decVal) == 0;
    // Kinds of one width share a comparison through the member of that width.
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return a.ulVal == b.ulVal;
    // Any other kind, including currency and the 8-byte integers, compares the full 64-bit
    // payload.
    default: return a.ullVal == b.ullVal;
  }
}

// Casts truncate to the target width, e.g. Int(VT_UI1, 200) keeps 200 and Int(VT_I1, -2) keeps -2.
// Kinds not listed store all 64 bits.
Var Int(VARTYPE vt, int64_t x) {
  Var v;
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<int8_t>(x); break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(x); break;
    case VT_I2: v.iVal = static_cast<int16_t>(x); break;
    case VT_UI2: v.uiVal = static_cast<uint16_t>(x); break;
    case VT_I4: case VT_INT: v.lVal = static_cast<int32_t>(x); break;
    case VT_UI4: case VT_UINT: v.ulVal = static_cast<uint32_t>(x); break;
    default: v.llVal = x; break;
  }
  return v;
}

Var UInt8(uint64_t x) {
  Var v;
  v.vt = VT_UI8;
  v.ullVal = x;
  return v;
}

Var Dec(const char* text) {
  // Built by hand so that the conversions under test do not build their own expectations.
  Var v;
  v.vt = VT_DECIMAL;
  // Expects an optional leading minus, then digits with at most one point, and does no checking.
  // "-2.5" gives magnitude 25, scale 1, negative sign.
  bool negative = *text == '-';
  if (negative) ++text;
  unsigned __int128 mag = 0;
  int scale = 0;
  bool point = false;
  for (; *text; ++text) {
    if (*text == '.') { point = true; continue; }
    mag = mag * 10 + static_cast<unsigned>(*text - '0');
    if (point) ++scale;
  }
  v.decVal.scale = static_cast<uint8_t>(scale);
  v.decVal.sign = negative ? DECIMAL_NEG : 0;
  // The magnitude is split over the 96-bit field: bits 64..95 go to Hi32 and the rest to Lo64;
  // anything above 96 bits is dropped.
  v.decVal.Hi32 = static_cast<uint32_t>(mag >> 64);
  v.decVal.Lo64 = static_cast<uint64_t>(mag);
  return v;
}

Var DateAt(int y, int mo, int d, int h, int mi, int s) {
  DATE x = 0;
  // The result of DateFromParts is not checked, so invalid parts go unreported here.
  DateFromParts({y, mo, d, h, mi, s}, &x);
  return Var::Date(x);
}

}  // namespace orin::testing
