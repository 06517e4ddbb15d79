// The default locale and the per-thread locale data the conversions read. ICU formatters are
// not safe to share between threads, so each thread builds its own and keeps a few.
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "variant_internal.h"

namespace orin {

namespace {

std::mutex gLocaleMutex;
std::string gDefaultLocale;  // empty until first use or SetDefaultLocale

// "de_DE.UTF-8@euro" -> "de_DE"; the C and POSIX locales stand for American English.
std::string LocaleFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return "en_US";
    return s;
  }
  return "en_US";
}

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

// Texts from ICU use no-break spaces in places (before "AM", between groups); users type and
// expect plain spaces.
std::u16string PlainSpaces(std::u16string s) {
  for (char16_t& c : s)
    if (c == u'\u202F' || c == u'\u00A0') c = u' ';
  return s;
}

}  // namespace

void SetDefaultLocale(std::string_view icuName) {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  gDefaultLocale = icuName.empty() ? LocaleFromEnvironment() : std::string(icuName);
}

std::string DefaultLocale() {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  if (gDefaultLocale.empty()) gDefaultLocale = LocaleFromEnvironment();
  return gDefaultLocale;
}

namespace value {

struct LocaleData::Impl {
  std::unique_ptr<icu::SimpleDateFormat> date, time;
  // Readers of the written forms: date and time, date alone, time alone.
  std::unique_ptr<icu::SimpleDateFormat> readBoth, readDate, readTime;
};

namespace {

struct CachedLocale {
  LocaleData data;
  LocaleData::Impl impl;
};

// A calendar that stays Gregorian before 1582, as the automation date does, at UTC.
std::unique_ptr<icu::Calendar> ProlepticCalendar(const icu::Locale& loc) {
  UErrorCode status = U_ZERO_ERROR;
  auto cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), loc, status);
  if (U_FAILURE(status)) return nullptr;
  cal->setGregorianChange(U_DATE_MIN, status);
  return cal;
}

std::unique_ptr<icu::SimpleDateFormat> MakeFormat(icu::DateFormat* base, const icu::Locale& loc) {
  std::unique_ptr<icu::DateFormat> owned(base);
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(owned.get());
  if (!simple) return nullptr;
  owned.release();
  std::unique_ptr<icu::SimpleDateFormat> f(simple);
  if (auto cal = ProlepticCalendar(loc)) f->adoptCalendar(cal.release());
  return f;
}

void Build(CachedLocale* c, const std::string& name) {
  LocaleData& d = c->data;
  d.name = name;
  d.impl = &c->impl;
  // Latin digits everywhere: texts are read back with ASCII digits, and number texts are
  // written with them.
  icu::Locale loc(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  loc.setKeywordValue("numbers", "latn", status);
  status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols sym(loc, status);
  if (U_SUCCESS(status)) {
    d.decimal = ToU16(sym.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    d.group = ToU16(sym.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  }
  if (d.decimal.empty()) d.decimal = u".";
  if (d.group.empty() || d.group == d.decimal) d.group = d.decimal == u"," ? u"." : u",";

  // The short date with a four-digit year ("M/d/yyyy", "dd.MM.yyyy"), and the time with seconds.
  c->impl.date = MakeFormat(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc), loc);
  c->impl.time = MakeFormat(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc), loc);
  std::u16string pattern = u"M/d/yyyy";
  if (c->impl.date) {
    icu::UnicodeString p;
    c->impl.date->toPattern(p);
    pattern = ToU16(p);
    // Widen a two-digit year; leave quoted literals alone.
    std::u16string wide;
    bool quoted = false;
    for (size_t i = 0; i < pattern.size();) {
      char16_t ch = pattern[i];
      if (ch == u'\'') quoted = !quoted;
      if (!quoted && ch == u'y') {
        size_t j = i;
        while (j < pattern.size() && pattern[j] == u'y') ++j;
        wide += j - i <= 2 ? u"yyyy" : pattern.substr(i, j - i);
        i = j;
        continue;
      }
      wide += ch;
      ++i;
    }
    pattern = wide;
    c->impl.date->applyPattern(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())));
  }
  // Readers for the same forms, with the plain spaces the writers put out.
  if (c->impl.date && c->impl.time) {
    icu::UnicodeString timePattern;
    c->impl.time->toPattern(timePattern);
    std::u16string tp = PlainSpaces(ToU16(timePattern));
    std::u16string dp = PlainSpaces(pattern);
    auto reader = [&](const std::u16string& p) -> std::unique_ptr<icu::SimpleDateFormat> {
      UErrorCode st = U_ZERO_ERROR;
      auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(p.data(), static_cast<int32_t>(p.size())), loc, st);
      if (U_FAILURE(st)) return nullptr;
      if (auto cal = ProlepticCalendar(loc)) f->adoptCalendar(cal.release());
      f->setLenient(false);
      return f;
    };
    c->impl.readBoth = reader(dp + u" " + tp);
    c->impl.readDate = reader(dp);
    c->impl.readTime = reader(tp);
  }
  // Field order and separator of the short date, for reading dates back.
  int n = 0;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t ch = pattern[i];
    if (ch == u'\'') { quoted = !quoted; continue; }
    if (quoted) continue;
    char field = ch == u'y' ? 'Y' : (ch == u'M' || ch == u'L') ? 'M' : ch == u'd' ? 'D' : 0;
    if (field) {
      bool seen = false;
      for (int k = 0; k < n; ++k) seen |= d.dateOrder[k] == field;
      if (!seen && n < 3) d.dateOrder[n++] = field;
    } else if (d.dateSep.empty() && n > 0 && !((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'))) {
      d.dateSep = std::u16string(1, ch);
    }
  }
  if (n != 3) { d.dateOrder[0] = 'M'; d.dateOrder[1] = 'D'; d.dateOrder[2] = 'Y'; }
  if (d.dateSep.empty()) d.dateSep = u"/";

  status = U_ZERO_ERROR;
  icu::DateFormatSymbols dfs(loc, status);
  if (U_SUCCESS(status)) {
    int32_t count = 0;
    const icu::UnicodeString* months = dfs.getMonths(count);
    for (int i = 0; i < 12 && i < count; ++i) d.monthNames[i] = ToU16(months[i]);
    months = dfs.getShortMonths(count);
    for (int i = 0; i < 12 && i < count; ++i) d.monthAbbrev[i] = ToU16(months[i]);
    const icu::UnicodeString* ampm = dfs.getAmPmStrings(count);
    if (count >= 2) {
      d.am = PlainSpaces(ToU16(ampm[0]));
      d.pm = PlainSpaces(ToU16(ampm[1]));
    }
  }
  if (d.am.empty()) d.am = u"AM";
  if (d.pm.empty()) d.pm = u"PM";
}

const LocaleData& ForName(const std::string& name) {
  thread_local std::vector<std::unique_ptr<CachedLocale>> cache;
  for (const auto& c : cache)
    if (c->data.name == name) return c->data;
  // Entries are never dropped: callers keep references, and a process uses few locales.
  auto c = std::make_unique<CachedLocale>();
  Build(c.get(), name);
  cache.push_back(std::move(c));
  return cache.back()->data;
}

std::u16string Format(icu::SimpleDateFormat* f, double udate) {
  if (!f) return {};
  icu::UnicodeString out;
  f->format(udate, out);
  return PlainSpaces(ToU16(out));
}

}  // namespace

bool LocaleData::parseOwnForms(std::u16string_view text, double* udate, bool* timeOnly) const {
  icu::UnicodeString t(text.data(), static_cast<int32_t>(text.size()));
  const std::pair<icu::SimpleDateFormat*, bool> readers[] = {
      {impl->readBoth.get(), false}, {impl->readDate.get(), false}, {impl->readTime.get(), true}};
  for (const auto& [f, onlyTime] : readers) {
    if (!f) continue;
    icu::ParsePosition pos(0);
    UDate d = f->parse(t, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != t.length()) continue;
    *udate = d;
    *timeOnly = onlyTime;
    return true;
  }
  return false;
}

std::u16string LocaleData::formatDate(double udate) const { return Format(impl->date.get(), udate); }
std::u16string LocaleData::formatTime(double udate) const { return Format(impl->time.get(), udate); }

HRESULT LocaleForLcid(LCID lcid, const LocaleData** out) {
  *out = nullptr;
  std::string name;
  if (lcid == 0 || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) {
    name = DefaultLocale();
  } else if (lcid == LOCALE_INVARIANT) {
    name = "en_US_POSIX";
  } else {
    char buf[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = uloc_getLocaleForLCID(lcid, buf, sizeof buf, &status);
    if (U_FAILURE(status) || len <= 0 || len >= static_cast<int32_t>(sizeof buf)) return DISP_E_UNKNOWNLCID;
    name.assign(buf, static_cast<size_t>(len));
  }
  *out = &ForName(name);
  return S_OK;
}

}  // namespace value
}  // namespace orin
