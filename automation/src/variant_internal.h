#pragma once
// Internal pieces of the value runtime shared by variant, safearray and the conversions.
#include <cstdint>
#include <string>
#include <string_view>

#include "orin/hresult.h"
#include "orin/variant.h"

namespace orin::value {

// ---- kinds and references (variant.cpp) ---------------------------------------------------
bool IsScalarKind(VARTYPE t);
bool IsValidVartype(VARTYPE vt);
// Copies src into the empty dest; `indirect` copies a by-reference src as its value.
HRESULT CopyInto(Variant* dest, const Variant* src, bool indirect, int depth);
// Fills view (vt already set to the referenced kind) from the reference ref.
bool ReadReference(const Variant& ref, Variant* view);
// A by-value view of src sharing its storage; references are followed. Owns nothing.
HRESULT Dereference(const Variant* src, Variant* view);

// ---- 96-bit decimals (decimal.cpp) --------------------------------------------------------
using U128 = unsigned __int128;
constexpr U128 kDecMax = (U128{1} << 96) - 1;
U128 Pow10(int n);  // n in 0..38
inline U128 DecMagnitude(const DECIMAL& d) { return U128{d.Hi32} << 64 | d.Lo64; }
void DecSet(DECIMAL* d, U128 mag, int scale, bool negative);
// Rounds (half to even) or widens the decimal to scale t; false when the result is too large.
bool DecRescale(const DECIMAL& d, int t, DECIMAL* out);
// The decimal of text "digits" times 10^exp10 (sign apart): rounds to at most 28 decimal
// places, half to even. DISP_E_OVERFLOW when the integer part does not fit.
HRESULT DecFromDigits(std::string_view digits, int exp10, bool negative, DECIMAL* out);
HRESULT DecFromDouble(double x, int significant, DECIMAL* out);
std::string DecToAscii(const DECIMAL& d);  // "-123.45", trailing fraction zeros dropped
double DecToDouble(const DECIMAL& d);

// ---- locale (locale.cpp) ------------------------------------------------------------------
// What conversions need of one locale; built once per thread and locale.
struct LocaleData {
  std::string name;
  std::u16string decimal;  // decimal separator
  std::u16string group;    // grouping separator
  char dateOrder[3];       // 'M', 'D', 'Y' in the order of the short date
  std::u16string dateSep;  // separator of the short date
  std::u16string am, pm;
  std::u16string monthNames[12], monthAbbrev[12];
  // Formats a moment (milliseconds since 1970, UTC, proleptic Gregorian) as the short date,
  // the time, or both.
  std::u16string formatDate(double udate) const;
  std::u16string formatTime(double udate) const;
  // Reads a text written in exactly the locale's own forms (date and time, date, or time).
  // *timeOnly tells that no date was given.
  bool parseOwnForms(std::u16string_view text, double* udate, bool* timeOnly) const;
  struct Impl;
  Impl* impl = nullptr;
};
// The data of the locale an LCID stands for; null and DISP_E_UNKNOWNLCID for unknown ones.
HRESULT LocaleForLcid(LCID lcid, const LocaleData** out);

// ---- texts (number_text.cpp, date.cpp) ----------------------------------------------------
// A number parsed from text, kept exact where it can be.
struct ParsedNumber {
  enum Kind { kInt, kDec, kReal } kind = kInt;
  int64_t i = 0;
  DECIMAL dec{};
  double real = 0;
};
HRESULT ParseNumber(std::u16string_view text, const LocaleData& loc, ParsedNumber* out);
// Replaces '.' of an ASCII number text with the locale's separator.
std::u16string LocalizeNumber(std::string_view ascii, const LocaleData& loc);
std::string DoubleToAscii(double x, int significant);

HRESULT ParseDate(std::u16string_view text, const LocaleData& loc, DATE* out);
HRESULT FormatDate(DATE d, const LocaleData& loc, std::u16string* out);

// Trims spaces and tabs (and no-break spaces) at both ends.
std::u16string_view Trim(std::u16string_view s);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace orin::value
