// Numbers to and from text in a locale: the decimal separator and grouping of the locale,
// spaces around, an exponent, and the "&H1F" / "&O17" forms of hexadecimal and octal.
#include <charconv>
#include <cmath>

#include "variant_internal.h"

namespace orin::value {

namespace {

// These are the spaces Trim strips and IsGroupAt accepts, including the no-break space U+00A0 and
// the narrow no-break space U+202F.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0' || c == u'\u202F';
}

// An empty prefix never matches, so an empty decimal or group string cannot match with zero length
// and stall ParseNumber's loop.
bool StartsWith(std::u16string_view s, std::u16string_view prefix) {
  return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

// A grouping separator that is a kind of space also accepts the other spaces (fr_FR uses a
// narrow no-break space, which nobody types).
bool IsGroupAt(std::u16string_view s, const LocaleData& loc, size_t* len) {
  if (StartsWith(s, loc.group)) {
    *len = loc.group.size();
    return true;
  }
  // A locale whose group is U+202F thus accepts "1 000" typed with an ordinary space.
  if (loc.group.size() == 1 && IsSpace(loc.group[0]) && !s.empty() && IsSpace(s[0])) {
    *len = 1;
    return true;
  }
  return false;
}

// Takes digits only, with no sign or separators. Letters a to f are accepted in either case and
// checked against the radix, so "&O8" fails.
HRESULT ParseRadix(std::u16string_view t, unsigned radix, ParsedNumber* out) {
  if (t.empty()) return DISP_E_TYPEMISMATCH;
  uint64_t v = 0;
  for (char16_t c : t) {
    unsigned d;
    if (c >= u'0' && c <= u'9') d = static_cast<unsigned>(c - u'0');
    else if (c >= u'a' && c <= u'f') d = static_cast<unsigned>(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F') d = static_cast<unsigned>(c - u'A' + 10);
    else return DISP_E_TYPEMISMATCH;
    if (d >= radix) return DISP_E_TYPEMISMATCH;
    // A digit that would carry the value past 64 bits is refused as DISP_E_OVERFLOW.
    if (v > (UINT64_MAX - d) / radix) return DISP_E_OVERFLOW;
    v = v * radix + d;
  }
  // As in Basic, the bits make the smallest signed integer that holds them: "&HFFFF" is -1.
  int64_t i;
  // "&H8000" gives -32768, "&H10000" gives 65536, and "&HFFFFFFFF" gives -1.
  if (v <= 0xFFFF) i = static_cast<int16_t>(v);
  else if (v <= 0xFFFFFFFF) i = static_cast<int32_t>(v);
  else i = static_cast<int64_t>(v);
  out->kind = ParsedNumber::kInt;
  out->i = i;
  out->real = static_cast<double>(i);
  return S_OK;
}

}  // namespace

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z; all other characters must match exactly.
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// After trimming, reads a sign, digits with the locale's grouping before its decimal, and an
// optional exponent. It builds an exponent-adjusted ASCII string for from_chars, then stores an
// integer, a decimal or a double, in that order of preference.
HRESULT ParseNumber(std::u16string_view text, const LocaleData& loc, ParsedNumber* out) {
  std::u16string_view t = Trim(text);
  if (t.size() >= 2 && t[0] == u'&') {
    if (t[1] == u'H' || t[1] == u'h') return ParseRadix(t.substr(2), 16, out);
    if (t[1] == u'O' || t[1] == u'o') return ParseRadix(t.substr(2), 8, out);
    return DISP_E_TYPEMISMATCH;
  }
  bool negative = false;
  // Also accepts U+2212, the minus sign.
  if (!t.empty() && (t[0] == u'-' || t[0] == u'+' || t[0] == u'\u2212')) {
    negative = t[0] != u'+';
    t.remove_prefix(1);
  }
  std::string digits;
  int fractionDigits = 0;
  size_t i = 0, sepLen = 0;
  bool sawPoint = false;
  while (i < t.size()) {
    char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      digits += static_cast<char>(c);
      if (sawPoint) ++fractionDigits;
      ++i;
    } else if (!sawPoint && StartsWith(t.substr(i), loc.decimal)) {
      sawPoint = true;
      i += loc.decimal.size();
    } else if (!sawPoint && !digits.empty() && IsGroupAt(t.substr(i), loc, &sepLen)) {
      i += sepLen;
    } else {
      break;
    }
  }
  if (digits.empty()) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) expNegative = t[i++] == u'-';
    size_t start = i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
      // Accumulation stops once the exponent reaches 100000, so the long cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - u'0');
      ++i;
    }
    if (i == start) return DISP_E_TYPEMISMATCH;
    if (expNegative) exponent = -exponent;
  }
  if (i != t.size()) return DISP_E_TYPEMISMATCH;

  // For "1.234,5" above, exp10 is 0 - 1 = -1 and ascii is "12345e-1", which reads as 1234.5.
  int exp10 = static_cast<int>(exponent) - fractionDigits;
  std::string ascii = (negative ? "-" : "") + digits + "e" + std::to_string(exp10);
  double real = 0;
  auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), real);
  bool realOk = r.ec == std::errc() && std::isfinite(real);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is reported by the kinds that cannot hold it.
    realOk = std::abs(exp10) < 100000 && exp10 < 0;
    real = realOk ? 0.0 : real;
  }
  out->real = real;
  // Eighteen digits always fit in int64, so stoll cannot throw here. "1e3" has an exp10 of 3 and
  // is not taken as an integer.
  if (exp10 == 0 && digits.size() <= 18) {
    out->kind = ParsedNumber::kInt;
    out->i = std::stoll(digits) * (negative ? -1 : 1);
    return S_OK;
  }
  if (SUCCEEDED(DecFromDigits(digits, exp10, negative, &out->dec))) {
    out->kind = ParsedNumber::kDec;
    return S_OK;
  }
  // A double is chosen only when neither the integer nor the decimal form applies, and only when
  // it read as finite or as an underflow.
  if (!realOk) return DISP_E_OVERFLOW;
  out->kind = ParsedNumber::kReal;
  return S_OK;
}

// Swaps each '.' for the locale's decimal string and adds no grouping: with a ',' decimal,
// "1234.5" becomes "1234,5".
std::u16string LocalizeNumber(std::string_view ascii, const LocaleData& loc) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char c : ascii) {
    if (c == '.') out += loc.decimal;
    else out += static_cast<char16_t>(c);
  }
  return out;
}

// Zero, negative zero included, gives "0". Other values use to_chars with the given count of
// significant digits in general form, and the exponent letter is upper-cased, so 1e20 gives
// "1E+20".
std::string DoubleToAscii(double x, int significant) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, significant);
  std::string s(buf, static_cast<size_t>(r.ptr - buf));
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

}  // namespace orin::value
