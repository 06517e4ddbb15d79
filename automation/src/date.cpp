// The automation date: days since 1899-12-30 with the time of day as the fraction. For dates
// before that day the integer part counts backwards but the fraction still counts forward
// from midnight: -1.25 is 1899-12-29 06:00.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "variant_internal.h"

namespace orin {

namespace {

// SplitDate accepts values up to one day outside these bounds, and DateToParts then rejects any
// converted year outside 100 to 9999.
constexpr double kMinDate = -657434.0;        // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;  // 9999-12-31 23:59:59
// Added to a count from DaysFromCivil to get an automation day number, and subtracted before
// CivilFromDays.
constexpr int64_t kEpochShift = 25569;         // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February are counted in the year before, so the leap day falls at the end of the
  // counted year; the bool subtracts 1 or 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with z in days since 1970-01-01; a resulting January or February adds
// the year back at the end.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// m must be 1 to 12, since it indexes the table directly; DateFromParts relies on || checking the
// month before calling this.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The day number and the second of that day (rounded to the nearest second).
bool SplitDate(DATE d, int64_t* day, int64_t* seconds) {
  // Rejects NaN, infinities and far-out values before the cast to int64_t below.
  if (!std::isfinite(d) || d < kMinDate - 1 || d > kMaxDate + 1) return false;
  double whole = std::trunc(d);
  // The absolute value keeps the time counting forward on negative dates: -1.25 gives whole -1 and
  // 21600 seconds, 06:00 on day -1.
  int64_t secs = std::llround(std::fabs(d - whole) * 86400.0);
  int64_t dn = static_cast<int64_t>(whole);
  // Rounding can reach a full day: 1.99999999 gives 86400 seconds, which becomes 00:00:00 of day
  // 2.
  if (secs >= 86400) {
    secs -= 86400;
    ++dn;
  }
  *day = dn;
  *seconds = secs;
  return true;
}

}  // namespace

// Fails without writing out on any bad field, including a day the month does not have, such as
// February 29 outside a leap year.
bool DateFromParts(const DateParts& p, DATE* out) {
  if (!out) return false;
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59)
    return false;
  int64_t day = DaysFromCivil(p.year, p.month, p.day) + kEpochShift;
  // For a negative day the fraction is subtracted so the time still counts forward: 1899-12-29
  // 06:00 is day -1 with 0.25, stored as -1.25.
  double frac = (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
  *out = day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
  return true;
}

bool DateToParts(DATE d, DateParts* out) {
  if (!out) return false;
  int64_t day, secs;
  if (!SplitDate(d, &day, &secs)) return false;
  DateParts p{};
  CivilFromDays(day - kEpochShift, &p.year, &p.month, &p.day);
  // The day number may lie a day outside the range, so the converted year is checked again.
  if (p.year < 100 || p.year > 9999) return false;
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60);
  *out = p;
  return true;
}

namespace value {

HRESULT FormatDate(DATE d, const LocaleData& loc, std::u16string* out) {
  int64_t day, secs;
  DateParts check;
  if (!SplitDate(d, &day, &secs) || !DateToParts(d, &check)) return DISP_E_OVERFLOW;
  // Milliseconds since 1970-01-01, built from the rounded day and second; a whole day with no time
  // shows the date alone.
  double udate = (static_cast<double>(day - kEpochShift) * 86400.0 + static_cast<double>(secs)) * 1000.0;
  // Day 0 means "no date": only the time is shown, as for a time of day alone.
  if (day == 0) *out = loc.formatTime(udate);
  else if (secs == 0) *out = loc.formatDate(udate);
  else *out = loc.formatDate(udate) + u" " + loc.formatTime(udate);
  return out->empty() ? E_FAIL : S_OK;
}

namespace {

// text views into the parsed string, so tokens must not outlive it; used marks a token already
// taken as part of the time or date.
struct Token {
  enum Kind { kNumber, kWord, kSep } kind;
  std::u16string_view text;
  int value = 0;  // numbers
  bool used = false;
};

// Accented and non-Latin letters count from 0xC0 up, so localized month names read as words; a few
// code units and one range are excluded.
bool IsLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7 &&
                                                                   c != 0x2212 && !(c >= 0x2000 && c <= 0x206F));
}

// Each character starts a number, a word or a one-character separator, or is a skipped blank; any
// other character fails the whole parse.
bool Tokenize(std::u16string_view s, const LocaleData& loc, std::vector<Token>* out) {
  size_t i = 0;
  while (i < s.size()) {
    char16_t c = s[i];
    size_t j = i + 1;
    if (c >= u'0' && c <= u'9') {
      int v = 0;
      j = i;
      while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') {
        // Caps a number at nine digits so v stays within int; a tenth digit fails.
        if (j - i >= 9) return false;  // no date field is that long
        v = v * 10 + (s[j] - u'0');
        ++j;
      }
      out->push_back({Token::kNumber, s.substr(i, j - i), v});
    } else if (IsLetter(c)) {
      while (j < s.size() && IsLetter(s[j])) ++j;
      out->push_back({Token::kWord, s.substr(i, j - i)});
    } else if (c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u202F' || c == u',') {
      // blanks and commas only separate
    } else if (c == u'/' || c == u'-' || c == u'.' || c == u':' || loc.dateSep.find(c) != std::u16string::npos) {
      out->push_back({Token::kSep, s.substr(i, 1)});
    } else {
      return false;
    }
    i = j;
  }
  return true;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  // An empty side never matches, so an empty locale name or designator matches no word.
  if (a.empty() || b.empty()) return false;
  icu::UnicodeString x(a.data(), static_cast<int32_t>(a.size()));
  icu::UnicodeString y(b.data(), static_cast<int32_t>(b.size()));
  return x.caseCompare(y, U_FOLD_CASE_DEFAULT) == 0;
}

std::u16string_view StripDot(std::u16string_view s) {
  if (!s.empty() && s.back() == u'.') s.remove_suffix(1);
  return s;
}

// Matches the locale's full name, its abbreviation without a trailing dot, the English name or its
// first three letters, ignoring case; 0 when none matches.
int MonthFromWord(std::u16string_view w, const LocaleData& loc) {
  static constexpr const char16_t* kEnglish[] = {u"January", u"February", u"March",     u"April",
                                                 u"May",     u"June",     u"July",      u"August",
                                                 u"September", u"October", u"November", u"December"};
  for (int m = 0; m < 12; ++m) {
    std::u16string_view en(kEnglish[m]);
    if (SameText(w, loc.monthNames[m]) || SameText(w, StripDot(loc.monthAbbrev[m])) || SameText(w, en) ||
        SameText(w, en.substr(0, 3)))
      return m + 1;
  }
  return 0;
}

// Only texts of one or two digits pivot: "05" is 2005, but "0026" stays year 26 and later fails
// the range check.
int ExpandYear(const Token& t) {
  // Two-digit years pivot at 30, as the platform's default: 29 is 2029, 30 is 1930.
  if (t.text.size() <= 2) return t.value < 30 ? 2000 + t.value : 1900 + t.value;
  return t.value;
}

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

namespace {

// The locale's own written forms, read by ICU; false when the text is not one of them.
bool ParseOwnForms(std::u16string_view s, const LocaleData& loc, DATE* out) {
  double udate = 0;
  bool timeOnly = false;
  if (!loc.parseOwnForms(s, &udate, &timeOnly)) return false;
  // udate is milliseconds since 1970-01-01, rounded to the second; floor keeps the second of day
  // positive before 1970: -1000 ms gives days -1 and 86399 seconds.
  double ms = std::floor(udate / 1000.0 + 0.5) * 1000.0;
  double days = std::floor(ms / 86400000.0);
  double secs = (ms - days * 86400000.0) / 1000.0;
  double frac = secs / 86400.0;
  if (timeOnly) {
    *out = frac;
    return true;
  }
  double day = days + static_cast<double>(kEpochShift);
  DATE d = day >= 0 ? day + frac : day - frac;
  DateParts p;
  // A year typed with two digits reads literally here (year 26); the general reader pivots it.
  if (!DateToParts(d, &p)) return false;
  *out = d;
  return true;
}

}  // namespace

// Tries the locale's own forms first, then tokenizes, takes the time and any AM/PM, and reads the
// remaining numbers and month name as the date by their count.
HRESULT ParseDate(std::u16string_view text, const LocaleData& loc, DATE* out) {
  std::u16string_view s = Trim(text);
  if (ParseOwnForms(s, loc, out)) return S_OK;
  std::vector<Token> tokens;
  if (s.empty() || !Tokenize(s, loc, &tokens)) return DISP_E_TYPEMISMATCH;

  // The time: h:mm[:ss[.fff]], or an hour followed by AM/PM.
  int hour = 0, minute = 0, second = 0;
  bool haveTime = false;
  // Only the first number-colon-number run is the time; a later run stays unused and fails on its
  // colon below.
  for (size_t i = 0; i + 2 < tokens.size() && !haveTime; ++i) {
    if (tokens[i].kind == Token::kNumber && tokens[i + 1].kind == Token::kSep && tokens[i + 1].text == u":" &&
        tokens[i + 2].kind == Token::kNumber) {
      haveTime = true;
      hour = tokens[i].value;
      minute = tokens[i + 2].value;
      tokens[i].used = tokens[i + 1].used = tokens[i + 2].used = true;
      if (i + 4 < tokens.size() && tokens[i + 3].kind == Token::kSep && tokens[i + 3].text == u":" &&
          tokens[i + 4].kind == Token::kNumber) {
        second = tokens[i + 4].value;
        tokens[i + 3].used = tokens[i + 4].used = true;
        if (i + 6 < tokens.size() && tokens[i + 5].kind == Token::kSep && tokens[i + 5].text == u"." &&
            tokens[i + 6].kind == Token::kNumber)
          tokens[i + 5].used = tokens[i + 6].used = true;  // fractions of a second are dropped
      }
    }
  }
  int meridiem = 0;  // 1 AM, 2 PM
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind != Token::kWord) continue;
    int m = SameText(t.text, loc.am) || SameText(t.text, u"AM") ? 1
            : SameText(t.text, loc.pm) || SameText(t.text, u"PM") ? 2 : 0;
    if (!m) continue;
    if (meridiem) return DISP_E_TYPEMISMATCH;
    meridiem = m;
    t.used = true;
    if (!haveTime) {
      // Without h:mm the designator must follow an unused number, as in "3 PM".
      if (i == 0 || tokens[i - 1].kind != Token::kNumber || tokens[i - 1].used) return DISP_E_TYPEMISMATCH;
      haveTime = true;
      hour = tokens[i - 1].value;
      tokens[i - 1].used = true;
    }
  }
  if (meridiem) {
    if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
    // 12 AM becomes hour 0, 12 PM stays 12, 1 PM becomes 13.
    if (meridiem == 1 && hour == 12) hour = 0;
    if (meridiem == 2 && hour != 12) hour += 12;
  }
  // Catches 24-hour times out of range, such as "25:00".
  if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;

  // What is left names the date: numbers and at most one month name, with separators.
  std::vector<const Token*> numbers;
  int monthByName = 0;
  for (const Token& t : tokens) {
    if (t.used) continue;
    if (t.kind == Token::kNumber) {
      numbers.push_back(&t);
    } else if (t.kind == Token::kWord) {
      if (t.text == u"T" || t.text == u"t") continue;  // ISO date-time separator
      int m = MonthFromWord(t.text, loc);
      if (!m || monthByName) return DISP_E_TYPEMISMATCH;
      monthByName = m;
    } else if (t.text == u":") {
      // A leftover colon means more than h:mm:ss, as in "1:2:3:4".
      return DISP_E_TYPEMISMATCH;
    }
  }

  DateParts p{0, 0, 0, hour, minute, second};
  // Three or more digits, or a value above 31, make a year: "2026" and "45" are years, "05" is
  // not.
  auto isYear = [](const Token* t) { return t->text.size() >= 3 || t->value > 31; };
  // A time alone gives the fraction on day 0, which FormatDate shows as a time only.
  if (numbers.empty() && !monthByName) {
    if (!haveTime) return DISP_E_TYPEMISMATCH;
    *out = (hour * 3600 + minute * 60 + second) / 86400.0;
    return S_OK;
  }
  if (monthByName) {
    p.month = monthByName;
    if (numbers.size() == 1) {
      // "March 2026" reads as 2026-03-01; "March 5" as the 5th of the current year.
      if (isYear(numbers[0])) { p.year = ExpandYear(*numbers[0]); p.day = 1; }
      else { p.day = numbers[0]->value; p.year = CurrentYear(); }
    } else if (numbers.size() == 2) {
      // When both or neither look like a year the first is the day: "5 March 26" is 2026-03-05.
      bool firstIsYear = isYear(numbers[0]) && !isYear(numbers[1]);
      p.day = numbers[firstIsYear ? 1 : 0]->value;
      p.year = ExpandYear(*numbers[firstIsYear ? 0 : 1]);
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (numbers.size() == 3) {
    const char* order = loc.dateOrder;
    static const char kYmd[3] = {'Y', 'M', 'D'};
    // A leading year overrides the locale order: "2026-03-05" reads Y, M, D even where the locale
    // puts the day first.
    if (isYear(numbers[0])) order = kYmd;  // ISO and other year-first forms
    for (int k = 0; k < 3; ++k) {
      const Token* t = numbers[static_cast<size_t>(k)];
      if (order[k] == 'Y') p.year = ExpandYear(*t);
      else if (order[k] == 'M') p.month = t->value;
      else p.day = t->value;
    }
  } else if (numbers.size() == 2) {
    // One year among two numbers gives the first of that month: "3/2026" is 2026-03-01.
    if (isYear(numbers[0]) || isYear(numbers[1])) {
      bool firstIsYear = isYear(numbers[0]);
      p.year = ExpandYear(*numbers[firstIsYear ? 0 : 1]);
      p.month = numbers[firstIsYear ? 1 : 0]->value;
      p.day = 1;
    } else {
      p.year = CurrentYear();
      bool monthFirst = true;
      // Whichever of M and D comes first in the locale order decides: "3/5" is March 5 in M/D/Y,
      // May 3 in D/M/Y.
      for (char f : loc.dateOrder) {
        if (f == 'M') break;
        if (f == 'D') { monthFirst = false; break; }
      }
      p.month = numbers[monthFirst ? 0 : 1]->value;
      p.day = numbers[monthFirst ? 1 : 0]->value;
    }
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  // A month beyond 12 that works as a day is taken as one ("13/12/2026" in an M/D/Y locale).
  if ((p.month > 12 && p.day >= 1 && p.day <= 12)) std::swap(p.month, p.day);
  DATE d;
  // DateFromParts catches what the reading left unchecked, such as day 0 or February 30.
  if (!DateFromParts(p, &d)) return DISP_E_TYPEMISMATCH;
  *out = d;
  return S_OK;
}

}  // namespace value
}  // namespace orin
