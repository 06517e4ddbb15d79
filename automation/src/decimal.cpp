// The 96-bit decimal kind: magnitude, sign and a scale of 0 to 28. Arithmetic runs on 128-bit
// integers, which hold every magnitude and every power of ten a rescale needs.
#include <charconv>
#include <cmath>
#include <cstring>

#include "variant_internal.h"

namespace orin::value {

U128 Pow10(int n) {
  U128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

void DecSet(DECIMAL* d, U128 mag, int scale, bool negative) {
  std::memset(d, 0, sizeof *d);
  d->scale = static_cast<uint8_t>(scale);
  d->sign = negative && mag != 0 ? DECIMAL_NEG : 0;
  d->Hi32 = static_cast<uint32_t>(mag >> 64);
  d->Lo64 = static_cast<uint64_t>(mag);
}

namespace {

// q rounded half to even given the remainder r of a division by p.
U128 RoundQuotient(U128 q, U128 r, U128 p) {
  U128 twice = r * 2;  // r < p <= 10^38, so no overflow
  if (twice > p || (twice == p && (q & 1))) ++q;
  return q;
}

}  // namespace

bool DecRescale(const DECIMAL& d, int t, DECIMAL* out) {
  U128 mag = DecMagnitude(d);
  int s = d.scale;
  if (t < s) {
    U128 p = Pow10(s - t);
    mag = RoundQuotient(mag / p, mag % p, p);
  } else if (t > s) {
    U128 p = Pow10(t - s);
    if (mag > kDecMax / p) return false;
    mag *= p;
  }
  if (mag > kDecMax) return false;
  DecSet(out, mag, t, d.sign & DECIMAL_NEG);
  return true;
}

HRESULT DecFromDigits(std::string_view digits, int exp10, bool negative, DECIMAL* out) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    DecSet(out, 0, 0, false);
    return S_OK;
  }
  digits.remove_prefix(first);
  int n = static_cast<int>(digits.size());
  if (n + exp10 > 29) return DISP_E_OVERFLOW;
  // Try the finest scale first and give up places while the magnitude does not fit.
  for (int scale = std::min(std::max(-exp10, 0), 28); scale >= 0; --scale) {
    // Digits kept: those above 10^-scale.
    int keep = n + exp10 + scale;
    U128 mag = 0;
    bool fits = true;
    for (int i = 0; i < keep && fits; ++i) {
      int digit = i < n ? digits[static_cast<size_t>(i)] - '0' : 0;
      if (mag > (kDecMax - static_cast<unsigned>(digit)) / 10) fits = false;
      else mag = mag * 10 + static_cast<unsigned>(digit);
    }
    if (!fits) continue;
    if (keep < n) {
      // Half to even on the dropped digits.
      int firstDropped = keep >= 0 ? digits[static_cast<size_t>(keep)] - '0' : 0;
      bool restNonZero = false;
      for (int i = std::max(keep + 1, 0); i < n; ++i)
        if (digits[static_cast<size_t>(i)] != '0') { restNonZero = true; break; }
      if (keep < 0) { restNonZero = true; firstDropped = 0; }  // far below the last place
      if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || (mag & 1)))) ++mag;
      if (mag > kDecMax) continue;
    }
    DecSet(out, mag, scale, negative);
    return S_OK;
  }
  return DISP_E_OVERFLOW;
}

HRESULT DecFromDouble(double x, int significant, DECIMAL* out) {
  if (!std::isfinite(x)) return DISP_E_OVERFLOW;
  if (x == 0) {
    DecSet(out, 0, 0, false);
    return S_OK;
  }
  // Doubles carry about 15 reliable digits: 0.1 becomes 0.1, not its binary expansion.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, significant - 1);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  exp10 -= static_cast<int>(digits.size()) - 1;
  // The smallest scale that holds the value: 0.1 has scale 1, not 15.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exp10;
  }
  return DecFromDigits(digits, exp10, x < 0, out);
}

std::string DecToAscii(const DECIMAL& d) {
  U128 mag = DecMagnitude(d);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag != 0);
  int scale = d.scale;
  if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
  std::string text = digits.substr(0, digits.size() - static_cast<size_t>(scale));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(scale));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) text += "." + frac;
  if ((d.sign & DECIMAL_NEG) && text != "0") text = "-" + text;
  return text;
}

double DecToDouble(const DECIMAL& d) {
  std::string text = DecToAscii(d);
  double x = 0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

}  // namespace orin::value
