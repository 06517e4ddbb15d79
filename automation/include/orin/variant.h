#pragma once
// Variant: the dynamic value of the automation layer, with the platform's type numbers.
//
// Copy rules (VariantCopy): strings and arrays are duplicated, object references are shared
// (AddRef), a by-reference value stays a reference to the same storage.
// Clear rules (VariantClear): owned strings, arrays and object references are released; a
// by-reference value owns nothing.
// Conversions (VariantChangeType) follow the automation rules: integers round half to even,
// out-of-range values give DISP_E_OVERFLOW, strings parse and print numbers and dates in the
// default locale (see SetDefaultLocale), a conversion that makes no sense gives
// DISP_E_TYPEMISMATCH.
#include <cstdint>
#include <string_view>
#include "orin/bstr.h"
#include "orin/export.h"
#include "orin/hresult.h"

namespace orin {

struct IUnknown;
struct IDispatch;
struct SafeArray;

using VARTYPE = uint16_t;
// A 16-bit boolean: True is -1, False is 0; inputs count as True when not 0. A distinct type so
// that dispatch can tell booleans from 16-bit integers.
enum VARIANT_BOOL : int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };
using DATE = double;  // days since 1899-12-30, time as the fraction
using LCID = uint32_t;

inline VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_INVARIANT = 0x007F;

enum : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
  VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
  VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
  VT_INT = 22, VT_UINT = 23,
  VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10,000.
struct CY {
  int64_t int64;
};

// Decimal: a 96-bit unsigned magnitude, a sign (0x80 = negative) and a scale of 0 to 28.
struct DECIMAL {
  uint8_t scale;
  uint8_t sign;
  uint16_t reserved;
  uint32_t Hi32;
  uint64_t Lo64;
};
constexpr uint8_t DECIMAL_NEG = 0x80;

struct Variant {
  VARTYPE vt;
  uint16_t reserved1, reserved2, reserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int64_t llVal;
    uint64_t ullVal;
    int32_t intVal;
    uint32_t uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SafeArray* parray;
    DECIMAL decVal;
    // by reference (VT_BYREF | kind): points at storage owned by someone else
    int8_t* pcVal;
    uint8_t* pbVal;
    int16_t* piVal;
    uint16_t* puiVal;
    int32_t* plVal;
    uint32_t* pulVal;
    int64_t* pllVal;
    uint64_t* pullVal;
    int32_t* pintVal;
    uint32_t* puintVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SafeArray** pparray;
    Variant* pvarVal;
    DECIMAL* pdecVal;
    void* byref;
  };
};
static_assert(sizeof(Variant) == 24);

// Flags of VariantChangeType.
constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;  // do not ask objects for their default value
constexpr uint16_t VARIANT_ALPHABOOL = 0x02;    // booleans to and from "True"/"False"

ORIN_API void VariantInit(Variant* v);
ORIN_API HRESULT VariantClear(Variant* v);
// dest is cleared first; on failure dest is left empty.
ORIN_API HRESULT VariantCopy(Variant* dest, const Variant* src);
// As VariantCopy, but a by-reference source is copied as the value it refers to.
ORIN_API HRESULT VariantCopyInd(Variant* dest, const Variant* src);
// Converts src (by-reference sources are read through) into dest as kind vt. dest may equal
// src (conversion in place). On failure dest is left as it was.
ORIN_API HRESULT VariantChangeType(Variant* dest, const Variant* src, uint16_t flags, VARTYPE vt);
ORIN_API HRESULT VariantChangeTypeEx(Variant* dest, const Variant* src, LCID lcid, uint16_t flags,
                                     VARTYPE vt);

// The locale that LOCALE_USER_DEFAULT stands for: an ICU locale name such as "en_US" or
// "de_DE". Taken from the environment (LC_ALL, LC_NUMERIC, LANG; C and POSIX mean "en_US") at
// first use; tests pin one. An empty name goes back to the environment's.
ORIN_API void SetDefaultLocale(std::string_view icuName);
ORIN_API std::string DefaultLocale();

// Dates: calendar parts to and from the automation date number. Years 100 to 9999.
struct DateParts {
  int year, month, day, hour, minute, second;
};
ORIN_API bool DateFromParts(const DateParts& p, DATE* out);
ORIN_API bool DateToParts(DATE d, DateParts* out);

// Owns one Variant; cleared on destruction. Copies follow VariantCopy.
class Var : public Variant {
 public:
  Var() { VariantInit(this); }
  Var(const Var& o) : Var() { VariantCopy(this, &o); }
  explicit Var(const Variant& o) : Var() { VariantCopy(this, &o); }
  Var(Var&& o) noexcept : Variant(o) { VariantInit(&o); }
  Var& operator=(const Var& o) { if (this != &o) VariantCopy(this, &o); return *this; }
  Var& operator=(Var&& o) noexcept {
    if (this != &o) { VariantClear(this); static_cast<Variant&>(*this) = o; VariantInit(&o); }
    return *this;
  }
  ~Var() { VariantClear(this); }

  static Var I2(int16_t x) { Var v; v.vt = VT_I2; v.iVal = x; return v; }
  static Var I4(int32_t x) { Var v; v.vt = VT_I4; v.lVal = x; return v; }
  static Var I8(int64_t x) { Var v; v.vt = VT_I8; v.llVal = x; return v; }
  static Var UI1(uint8_t x) { Var v; v.vt = VT_UI1; v.bVal = x; return v; }
  static Var R4(float x) { Var v; v.vt = VT_R4; v.fltVal = x; return v; }
  static Var R8(double x) { Var v; v.vt = VT_R8; v.dblVal = x; return v; }
  static Var Bool(bool x) { Var v; v.vt = VT_BOOL; v.boolVal = ToVariantBool(x); return v; }
  static Var Date(DATE x) { Var v; v.vt = VT_DATE; v.date = x; return v; }
  static Var Currency(int64_t scaled) { Var v; v.vt = VT_CY; v.cyVal.int64 = scaled; return v; }
  static Var Error(SCODE x) { Var v; v.vt = VT_ERROR; v.scode = x; return v; }
  static Var Missing() { return Error(DISP_E_PARAMNOTFOUND); }
  static Var Null() { Var v; v.vt = VT_NULL; return v; }
  static Var Str(std::u16string_view s) {
    Var v; v.vt = VT_BSTR; v.bstrVal = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size())); return v;
  }
  static Var Utf8(std::string_view s) { Var v; v.vt = VT_BSTR; v.bstrVal = SysAllocStringUtf8(s); return v; }
  // Takes ownership of an already counted reference / string.
  static Var AttachBstr(BSTR s) { Var v; v.vt = VT_BSTR; v.bstrVal = s; return v; }
  static Var AttachUnknown(IUnknown* p) { Var v; v.vt = VT_UNKNOWN; v.punkVal = p; return v; }
  static Var AttachDispatch(IDispatch* p) { Var v; v.vt = VT_DISPATCH; v.pdispVal = p; return v; }
  static Var AttachArray(SafeArray* a, VARTYPE elementVt) {
    Var v; v.vt = static_cast<VARTYPE>(VT_ARRAY | elementVt); v.parray = a; return v;
  }
  static Var Ref(VARTYPE kind, void* p) { Var v; v.vt = static_cast<VARTYPE>(VT_BYREF | kind); v.byref = p; return v; }

  void clear() { VariantClear(this); }
  Variant* out() { VariantClear(this); return this; }
  Variant detach() { Variant r = *this; VariantInit(this); return r; }
  bool isMissing() const { return vt == VT_ERROR && scode == DISP_E_PARAMNOTFOUND; }
};

inline bool IsMissing(const Variant& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace orin
