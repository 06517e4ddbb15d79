// The conversion rules of VariantChangeType, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "orin/safearray.h"
#include "orin/variant.h"
#include "value_test_util.h"

namespace orin {
namespace {

using testing::DateAt;
using testing::Dec;
using testing::Describe;
using testing::Int;
using testing::SameValue;

// One conversion: the locale to set first, the source, the target vt, the expected result, and the
// value expected when that result succeeds.
struct Case {
  const char* locale;
  Var src;
  VARTYPE vt;
  HRESULT hr;
  Var expect;  // compared when hr succeeds
};

// Builds a string Variant from UTF-8 text.
Var S(const char* utf8) { return Var::Utf8(utf8); }
constexpr HRESULT kOk = S_OK;
constexpr HRESULT kOverflow = DISP_E_OVERFLOW;
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;

void RunTable(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The locale is set for each case, so every row names its own and none depends on the row
    // before.
    SetDefaultLocale(c.locale);
    SCOPED_TRACE("case " + std::to_string(i) + " [" + c.locale + "] " + Describe(c.src) + " -> vt " +
                 std::to_string(c.vt));
    // Seeded with a value so a failed conversion can be shown to leave the destination untouched.
    Var out = Var::I4(777);  // must stay as it was on failure
    HRESULT hr = VariantChangeType(&out, &c.src, 0, c.vt);
    // Compares the names of the codes, so a mismatch prints readably.
    EXPECT_EQ(HResultName(hr), HResultName(c.hr)) << "got " << Describe(out);
    // The value is compared only when both the expected and the actual result succeed.
    if (SUCCEEDED(c.hr) && SUCCEEDED(hr)) {
      EXPECT_TRUE(SameValue(out, c.expect)) << "got " << Describe(out) << ", want " << Describe(c.expect);
    }
    if (FAILED(hr)) {
      EXPECT_TRUE(SameValue(out, Var::I4(777))) << "failure changed dest to " << Describe(out);
    }
  }
}

TEST(VariantConvert, FloatsRoundHalfToEvenIntoIntegers) {
  // Halves go to the even neighbour for every source kind: 2.5 and -2.5 give 2 and -2, while 3.5
  // and -3.5 give 4 and -4. Currency counts ten-thousandths, so 25000 is 2.5, but 25001 is 2.5001,
  // just past the half, and gives 3.
  RunTable({
      {"en_US", Var::R8(2.5), VT_I4, kOk, Var::I4(2)},
      {"en_US", Var::R8(3.5), VT_I4, kOk, Var::I4(4)},
      {"en_US", Var::R8(-2.5), VT_I4, kOk, Var::I4(-2)},
      {"en_US", Var::R8(-3.5), VT_I4, kOk, Var::I4(-4)},
      {"en_US", Var::R8(0.5), VT_I2, kOk, Var::I2(0)},
      {"en_US", Var::R8(-0.5), VT_I2, kOk, Var::I2(0)},
      {"en_US", Var::R8(1.5), VT_UI1, kOk, Var::UI1(2)},
      {"en_US", Var::R8(2.4999999), VT_I8, kOk, Var::I8(2)},
      {"en_US", Var::R8(2.5000001), VT_I8, kOk, Var::I8(3)},
      {"en_US", Var::R4(2.5f), VT_I2, kOk, Var::I2(2)},
      {"en_US", Var::Date(45000.5), VT_I4, kOk, Var::I4(45000)},
      {"en_US", Var::Date(45001.5), VT_I4, kOk, Var::I4(45002)},
      {"en_US", Var::Currency(25000), VT_I4, kOk, Var::I4(2)},
      {"en_US", Var::Currency(35000), VT_I4, kOk, Var::I4(4)},
      {"en_US", Var::Currency(-25000), VT_I4, kOk, Var::I4(-2)},
      {"en_US", Var::Currency(25001), VT_I4, kOk, Var::I4(3)},
      {"en_US", Dec("2.5"), VT_I4, kOk, Var::I4(2)},
      {"en_US", Dec("-3.5"), VT_I4, kOk, Var::I4(-4)},
      {"en_US", Dec("2.50000000000000000000000001"), VT_I4, kOk, Var::I4(3)},
      {"en_US", S("2.5"), VT_I4, kOk, Var::I4(2)},
      {"en_US", S("3.5"), VT_I4, kOk, Var::I4(4)},
      {"en_US", S("-2.5"), VT_I1, kOk, Int(VT_I1, -2)},
  });
}

TEST(VariantConvert, OutOfRangeGivesOverflow) {
  // Rounding comes before the range check. 32767.5 rounds to 32768 and overflows VT_I2, while
  // -32768.5 rounds to the even -32768 and fits. Currency INT64_MAX is 922337203685477.5807, which
  // rounds to 922337203685478. NaN and infinity overflow rather than mismatch.
  RunTable({
      {"en_US", Var::I4(127), VT_I1, kOk, Int(VT_I1, 127)},
      {"en_US", Var::I4(128), VT_I1, kOverflow, {}},
      {"en_US", Var::I4(-128), VT_I1, kOk, Int(VT_I1, -128)},
      {"en_US", Var::I4(-129), VT_I1, kOverflow, {}},
      {"en_US", Var::I4(255), VT_UI1, kOk, Var::UI1(255)},
      {"en_US", Var::I4(256), VT_UI1, kOverflow, {}},
      {"en_US", Var::I4(-1), VT_UI1, kOverflow, {}},
      {"en_US", Var::I4(-1), VT_UI4, kOverflow, {}},
      {"en_US", Var::I4(65535), VT_UI2, kOk, Int(VT_UI2, 65535)},
      {"en_US", Var::I4(32768), VT_I2, kOverflow, {}},
      {"en_US", Var::R8(32767.49), VT_I2, kOk, Var::I2(32767)},
      {"en_US", Var::R8(32767.5), VT_I2, kOverflow, {}},
      {"en_US", Var::R8(-32768.5), VT_I2, kOk, Var::I2(-32768)},
      {"en_US", Var::R8(2147483647.5), VT_I4, kOverflow, {}},
      {"en_US", Var::R8(-2147483648.4), VT_INT, kOk, Int(VT_INT, INT32_MIN)},
      {"en_US", Var::R8(4294967295.0), VT_UI4, kOk, Int(VT_UI4, 4294967295u)},
      {"en_US", Var::R8(4294967296.0), VT_UINT, kOverflow, {}},
      {"en_US", Var::R8(9.3e18), VT_I8, kOverflow, {}},
      {"en_US", Var::R8(1.8e19), VT_UI8, kOk, testing::UInt8(18000000000000000000ull)},
      {"en_US", Var::R8(1.9e19), VT_UI8, kOverflow, {}},
      {"en_US", Var::R8(std::nan("")), VT_I4, kOverflow, {}},
      {"en_US", Var::R8(INFINITY), VT_I8, kOverflow, {}},
      {"en_US", testing::UInt8(UINT64_MAX), VT_I8, kOverflow, {}},
      {"en_US", Var::I8(-1), VT_UI8, kOverflow, {}},
      {"en_US", Var::I8(INT64_MIN), VT_I4, kOverflow, {}},
      {"en_US", Var::R8(1e39), VT_R4, kOverflow, {}},
      {"en_US", Var::R8(-3.5e38), VT_R4, kOverflow, {}},
      {"en_US", Var::R8(3.40282350e38), VT_R4, kOk, Var::R4(std::numeric_limits<float>::max())},
      {"en_US", Var::R8(1e300), VT_CY, kOverflow, {}},
      {"en_US", Var::R8(1e30), VT_DECIMAL, kOverflow, {}},
      {"en_US", Var::R8(3e6), VT_DATE, kOverflow, {}},
      {"en_US", Var::I4(-700000), VT_DATE, kOverflow, {}},
      {"en_US", Var::I8(INT64_MAX), VT_CY, kOverflow, {}},
      {"en_US", Var::Currency(INT64_MAX), VT_I8, kOk, Var::I8(922337203685478)},
      {"en_US", Var::Currency(INT64_MIN), VT_I4, kOverflow, {}},
      {"en_US", S("99999999999999999999"), VT_I8, kOverflow, {}},
      {"en_US", S("9223372036854775807"), VT_I8, kOk, Var::I8(INT64_MAX)},
      {"en_US", S("-9223372036854775808"), VT_I8, kOk, Var::I8(INT64_MIN)},
      {"en_US", S("18446744073709551615"), VT_UI8, kOk, testing::UInt8(UINT64_MAX)},
      {"en_US", S("1e400"), VT_R8, kOverflow, {}},
      {"en_US", S("300"), VT_UI1, kOverflow, {}},
      {"en_US", Dec("79228162514264337593543950335"), VT_R8, kOk, Var::R8(7.9228162514264337593543950335e28)},
      {"en_US", Dec("79228162514264337593543950335"), VT_UI8, kOverflow, {}},
  });
}

TEST(VariantConvert, Booleans) {
  // Any nonzero value is true, and true itself is -1, which is why true overflows VT_UI1 while
  // false fits. Text accepts True and False in any case with spaces around them, and numbers as
  // text. Booleans are written in English even for de_DE.
  RunTable({
      {"en_US", Var::I4(5), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", Var::I4(-1), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", Var::I4(0), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", Var::R8(0.1), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", Var::Currency(1), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", Dec("0.000"), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", Var::Bool(true), VT_I4, kOk, Var::I4(-1)},
      {"en_US", Var::Bool(true), VT_R8, kOk, Var::R8(-1)},
      {"en_US", Var::Bool(true), VT_UI1, kOverflow, {}},
      {"en_US", Var::Bool(false), VT_UI1, kOk, Var::UI1(0)},
      {"en_US", Var::Bool(true), VT_BSTR, kOk, S("True")},
      {"en_US", Var::Bool(false), VT_BSTR, kOk, S("False")},
      {"de_DE", Var::Bool(true), VT_BSTR, kOk, S("True")},
      {"en_US", S("True"), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", S(" false "), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", S("TRUE"), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", S("1"), VT_BOOL, kOk, Var::Bool(true)},
      {"en_US", S("0"), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", S("0.0"), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", S("yes"), VT_BOOL, kMismatch, {}},
      {"en_US", S("True"), VT_I4, kMismatch, {}},
  });
}

TEST(VariantConvert, NumbersToAndFromTextInTheLocale) {
  // In en_US a comma groups digits on input, but output never groups. &H and &O read hex and
  // octal; &HFFFF gives -1 even for VT_I4, while &H10000 gives 65536. Output keeps 15 significant
  // digits, uses E notation for very large or small values and prints negative zero as 0. de_DE
  // swaps the separators, so "2,5" is 2.5 and rounds to 2; fr_FR groups with a space.
  RunTable({
      {"en_US", S("1,234.5"), VT_R8, kOk, Var::R8(1234.5)},
      {"en_US", S("1.5"), VT_R8, kOk, Var::R8(1.5)},
      {"en_US", S("  42  "), VT_I4, kOk, Var::I4(42)},
      {"en_US", S("\t-7"), VT_I4, kOk, Var::I4(-7)},
      {"en_US", S("+7"), VT_I2, kOk, Var::I2(7)},
      {"en_US", S("1e3"), VT_I4, kOk, Var::I4(1000)},
      {"en_US", S("2.5E-1"), VT_R8, kOk, Var::R8(0.25)},
      {"en_US", S(".5"), VT_R8, kOk, Var::R8(0.5)},
      {"en_US", S("0.1"), VT_R8, kOk, Var::R8(0.1)},
      {"en_US", S("0.1"), VT_R4, kOk, Var::R4(0.1f)},
      {"en_US", S("&H1F"), VT_I4, kOk, Var::I4(31)},
      {"en_US", S("&hff"), VT_UI1, kOk, Var::UI1(255)},
      {"en_US", S("&HFFFF"), VT_I2, kOk, Var::I2(-1)},
      {"en_US", S("&HFFFF"), VT_I4, kOk, Var::I4(-1)},
      {"en_US", S("&H10000"), VT_I4, kOk, Var::I4(65536)},
      {"en_US", S("&O17"), VT_I4, kOk, Var::I4(15)},
      {"en_US", S("&O18"), VT_I4, kMismatch, {}},
      {"en_US", S("&HZZ"), VT_I4, kMismatch, {}},
      {"en_US", S("&H"), VT_I4, kMismatch, {}},
      {"en_US", S("abc"), VT_I4, kMismatch, {}},
      {"en_US", S(""), VT_I4, kMismatch, {}},
      {"en_US", S("   "), VT_R8, kMismatch, {}},
      {"en_US", S("1.2.3"), VT_R8, kMismatch, {}},
      {"en_US", S("12abc"), VT_I4, kMismatch, {}},
      {"en_US", S("-"), VT_I4, kMismatch, {}},
      {"en_US", S("1e"), VT_R8, kMismatch, {}},
      {"en_US", S("."), VT_R8, kMismatch, {}},
      {"en_US", Var::R8(1234.5), VT_BSTR, kOk, S("1234.5")},
      {"en_US", Var::R8(0.1), VT_BSTR, kOk, S("0.1")},
      {"en_US", Var::R8(-0.0), VT_BSTR, kOk, S("0")},
      {"en_US", Var::R8(1.0 / 3), VT_BSTR, kOk, S("0.333333333333333")},
      {"en_US", Var::R8(1e20), VT_BSTR, kOk, S("1E+20")},
      {"en_US", Var::R8(1.5e-7), VT_BSTR, kOk, S("1.5E-07")},
      {"en_US", Var::R4(0.1f), VT_BSTR, kOk, S("0.1")},
      {"en_US", Var::I4(-42), VT_BSTR, kOk, S("-42")},
      {"en_US", Int(VT_UI1, 200), VT_BSTR, kOk, S("200")},
      {"en_US", testing::UInt8(UINT64_MAX), VT_BSTR, kOk, S("18446744073709551615")},
      {"en_US", Var::I8(INT64_MIN), VT_BSTR, kOk, S("-9223372036854775808")},
      {"en_US", Var::I4(123456), VT_BSTR, kOk, S("123456")},  // no grouping in plain texts
      {"de_DE", S("1,5"), VT_R8, kOk, Var::R8(1.5)},
      {"de_DE", S("1.234,5"), VT_R8, kOk, Var::R8(1234.5)},
      {"de_DE", S("-0,25"), VT_R4, kOk, Var::R4(-0.25f)},
      {"de_DE", S("2,5"), VT_I4, kOk, Var::I4(2)},
      {"de_DE", S("1,5,5"), VT_R8, kMismatch, {}},
      {"de_DE", Var::R8(1.5), VT_BSTR, kOk, S("1,5")},
      {"de_DE", Var::R8(1234.5), VT_BSTR, kOk, S("1234,5")},
      {"de_DE", Var::R4(-0.25f), VT_BSTR, kOk, S("-0,25")},
      {"fr_FR", S("1 234,5"), VT_R8, kOk, Var::R8(1234.5)},
      {"fr_FR", Var::R8(0.5), VT_BSTR, kOk, S("0,5")},
  });
}

TEST(VariantConvert, DatesToAndFromText) {
  // en_US prints month first with a 12-hour clock. Day 0 prints no date part, and midnight prints
  // no time part. -1.25 is the day before day 0 at a quarter day, shown as 6:00 AM. ISO forms,
  // month names and 13/12/2026, where 13 cannot be a month, are all read. Two-digit year 26 maps
  // to 2026, but 30 maps to 1930. Impossible days or hours and trailing unknown words are
  // mismatches.
  RunTable({
      {"en_US", DateAt(2026, 12, 13, 8, 30, 0), VT_BSTR, kOk, S("12/13/2026 8:30:00 AM")},
      {"en_US", DateAt(2026, 12, 13, 20, 5, 9), VT_BSTR, kOk, S("12/13/2026 8:05:09 PM")},
      {"en_US", DateAt(2026, 12, 13), VT_BSTR, kOk, S("12/13/2026")},
      {"en_US", Var::Date(0), VT_BSTR, kOk, S("12:00:00 AM")},
      {"en_US", Var::Date(0.5), VT_BSTR, kOk, S("12:00:00 PM")},
      {"en_US", Var::Date(-1.25), VT_BSTR, kOk, S("12/29/1899 6:00:00 AM")},
      {"en_US", Var::Date(1e7), VT_BSTR, kOverflow, {}},
      {"de_DE", DateAt(2026, 12, 13, 8, 30, 0), VT_BSTR, kOk, S("13.12.2026 08:30:00")},
      {"de_DE", DateAt(2026, 12, 13), VT_BSTR, kOk, S("13.12.2026")},
      {"de_DE", DateAt(1500, 3, 1), VT_BSTR, kOk, S("01.03.1500")},  // Gregorian before 1582 too
      {"en_US", S("12/13/2026"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"en_US", S("12/13/2026 8:30:00 AM"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"en_US", S("12/13/2026 12:15 AM"), VT_DATE, kOk, DateAt(2026, 12, 13, 0, 15, 0)},
      {"en_US", S("2026-12-13 08:30:00"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"en_US", S("2026-12-13T08:30:00"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"en_US", S("December 13, 2026"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"en_US", S("13 Dec 2026 17:45"), VT_DATE, kOk, DateAt(2026, 12, 13, 17, 45, 0)},
      {"en_US", S("13/12/2026"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"en_US", S("12/13/26"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"en_US", S("1/1/30"), VT_DATE, kOk, DateAt(1930, 1, 1)},
      {"en_US", S("8:30 PM"), VT_DATE, kOk, Var::Date(20.5 / 24)},
      {"en_US", S("12/29/1899 6:00 AM"), VT_DATE, kOk, Var::Date(-1.25)},
      {"en_US", S("2/30/2026"), VT_DATE, kMismatch, {}},
      {"en_US", S("13:00 PM"), VT_DATE, kMismatch, {}},
      {"en_US", S("25:00"), VT_DATE, kMismatch, {}},
      {"en_US", S("hello"), VT_DATE, kMismatch, {}},
      {"en_US", S(""), VT_DATE, kMismatch, {}},
      {"en_US", S("12/13/2026 8:30 Uhr"), VT_DATE, kMismatch, {}},
      {"de_DE", S("13.12.2026"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"de_DE", S("13.12.2026 08:30:00"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"de_DE", S("13. Dezember 2026"), VT_DATE, kOk, DateAt(2026, 12, 13)},
      {"de_DE", S("2026-12-13 08:30:00"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"fi_FI", S("8.30.00"), VT_DATE, kOk, Var::Date(8.5 / 24)},  // the locale's own time form
      {"fi_FI", S("13.12.2026 8.30.00"), VT_DATE, kOk, DateAt(2026, 12, 13, 8, 30, 0)},
      {"de_DE", S("31.02.2026"), VT_DATE, kMismatch, {}},
      {"en_US", Var::Date(45000.75), VT_R8, kOk, Var::R8(45000.75)},
      {"en_US", Var::R8(-1.25), VT_DATE, kOk, Var::Date(-1.25)},
      {"en_US", Var::Date(0), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", Var::Bool(true), VT_DATE, kOk, Var::Date(-1)},
  });
}

// What a locale writes it reads back, for dates, times and numbers.
TEST(VariantConvert, TextsRoundTripInManyLocales) {
  // The dates mix fractions, negative values and whole days. Each must come back within half a
  // second, 0.5 / 86400 of a day, since the text keeps whole seconds.
  const DATE dates[] = {46369.354166666664, 46369, 0.75, -1.25, -657434, 2958465.9993055556, 36525.5};
  const double numbers[] = {1234.5, -0.001, 1e-10, 123456789012345, 0.1};
  for (const char* loc : {"en_US", "de_DE", "fr_FR", "en_GB", "ja_JP", "ar_EG", "hu_HU", "zh_CN", "fi_FI", "da_DK",
                          "bg_BG", "fr_CA", "zh_TW", "el_GR"}) {
    SetDefaultLocale(loc);
    for (DATE d : dates) {
      Var v = Var::Date(d), text, back;
      ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK) << loc << " " << d;
      ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_DATE), S_OK) << loc << " " << Describe(text);
      EXPECT_NEAR(back.date, d, 0.5 / 86400) << loc << " " << Describe(text);
    }
    // Each number has at most 15 significant digits, so the text form must read back exactly.
    for (double x : numbers) {
      Var v = Var::R8(x), text, back;
      ASSERT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), S_OK) << loc << " " << x;
      ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R8), S_OK) << loc << " " << Describe(text);
      EXPECT_EQ(back.dblVal, x) << loc << " " << Describe(text);
    }
  }
}

TEST(VariantConvert, CurrencyAndDecimal) {
  // Currency rounds half to even at the fourth decimal: 0.00005 is 0.5 units and gives 0, 0.00015
  // is 1.5 and gives 2, and 1.23445 is 12344.5 and gives 12344. Its text drops trailing zeros.
  // Currency to DECIMAL keeps scale 4, and SameValue compares scale, hence "2.5000". A 29th
  // fraction digit rounds half to even, so both ...785 and ...775 end in 8. R8 0.1 becomes DECIMAL
  // 0.1, not its binary expansion.
  RunTable({
      {"en_US", Var::R8(1.23456), VT_CY, kOk, Var::Currency(12346)},
      {"en_US", Var::I4(5), VT_CY, kOk, Var::Currency(50000)},
      {"en_US", Var::Currency(12345), VT_R8, kOk, Var::R8(1.2345)},
      {"en_US", S("0.00005"), VT_CY, kOk, Var::Currency(0)},
      {"en_US", S("0.00015"), VT_CY, kOk, Var::Currency(2)},
      {"en_US", S("1.23445"), VT_CY, kOk, Var::Currency(12344)},
      {"en_US", S("922337203685477.5807"), VT_CY, kOk, Var::Currency(INT64_MAX)},
      {"en_US", S("922337203685477.5808"), VT_CY, kOverflow, {}},
      {"en_US", Var::Currency(12345), VT_BSTR, kOk, S("1.2345")},
      {"en_US", Var::Currency(15000), VT_BSTR, kOk, S("1.5")},
      {"en_US", Var::Currency(-25000), VT_BSTR, kOk, S("-2.5")},
      {"en_US", Var::Currency(-1), VT_BSTR, kOk, S("-0.0001")},
      {"de_DE", Var::Currency(15000), VT_BSTR, kOk, S("1,5")},
      {"en_US", Var::Currency(25000), VT_DECIMAL, kOk, Dec("2.5000")},
      {"en_US", Dec("-2.50005"), VT_CY, kOk, Var::Currency(-25000)},
      {"en_US", Dec("1.50"), VT_BSTR, kOk, S("1.5")},
      {"en_US", Dec("-0.001"), VT_BSTR, kOk, S("-0.001")},
      {"en_US", S("79228162514264337593543950335"), VT_DECIMAL, kOk, Dec("79228162514264337593543950335")},
      {"en_US", S("79228162514264337593543950336"), VT_DECIMAL, kOverflow, {}},
      {"en_US", S("0.12345678901234567890123456785"), VT_DECIMAL, kOk, Dec("0.1234567890123456789012345678")},
      {"en_US", S("0.12345678901234567890123456775"), VT_DECIMAL, kOk, Dec("0.1234567890123456789012345678")},
      {"en_US", S("-1.5"), VT_DECIMAL, kOk, Dec("-1.5")},
      {"en_US", Var::R8(0.1), VT_DECIMAL, kOk, Dec("0.1")},
      {"en_US", Var::R8(-1234.5678), VT_DECIMAL, kOk, Dec("-1234.5678")},
      {"en_US", Var::R4(0.1f), VT_DECIMAL, kOk, Dec("0.1")},
      {"en_US", Var::I8(INT64_MIN), VT_DECIMAL, kOk, Dec("-9223372036854775808")},
      {"en_US", Dec("-9223372036854775808"), VT_I8, kOk, Var::I8(INT64_MIN)},
      {"en_US", testing::UInt8(UINT64_MAX), VT_DECIMAL, kOk, Dec("18446744073709551615")},
      {"en_US", Dec("0.1"), VT_R8, kOk, Var::R8(0.1)},
  });
}

TEST(VariantConvert, EmptyNullAndError) {
  // Empty becomes the zero of any kind or an empty string. Null converts only to Null, and only
  // Empty or Null convert to Null, while other values may become Empty. Error values convert only
  // to VT_ERROR. VT_VARIANT, vt 15 and by-reference targets are bad types, but an array target is
  // only a mismatch.
  RunTable({
      {"en_US", Var(), VT_I4, kOk, Var::I4(0)},
      {"en_US", Var(), VT_R8, kOk, Var::R8(0)},
      {"en_US", Var(), VT_BOOL, kOk, Var::Bool(false)},
      {"en_US", Var(), VT_DATE, kOk, Var::Date(0)},
      {"en_US", Var(), VT_CY, kOk, Var::Currency(0)},
      {"en_US", Var(), VT_DECIMAL, kOk, Dec("0")},
      {"en_US", Var(), VT_BSTR, kOk, S("")},
      {"en_US", Var(), VT_NULL, kOk, Var::Null()},
      {"en_US", Var::Null(), VT_I4, kMismatch, {}},
      {"en_US", Var::Null(), VT_BSTR, kMismatch, {}},
      {"en_US", Var::Null(), VT_BOOL, kMismatch, {}},
      {"en_US", Var::Null(), VT_EMPTY, kMismatch, {}},
      {"en_US", Var::Null(), VT_NULL, kOk, Var::Null()},
      {"en_US", Var::I4(3), VT_EMPTY, kOk, Var()},
      {"en_US", Var::I4(3), VT_NULL, kMismatch, {}},
      {"en_US", Var::Error(E_FAIL), VT_I4, kMismatch, {}},
      {"en_US", Var::Error(E_FAIL), VT_BSTR, kMismatch, {}},
      {"en_US", Var::Error(E_FAIL), VT_ERROR, kOk, Var::Error(E_FAIL)},
      {"en_US", Var::I4(5), VT_ERROR, kMismatch, {}},
      {"en_US", Var::I4(5), VT_VARIANT, DISP_E_BADVARTYPE, {}},
      {"en_US", Var::I4(5), 15, DISP_E_BADVARTYPE, {}},
      {"en_US", Var::I4(5), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
      {"en_US", Var::I4(5), VT_ARRAY | VT_I4, kMismatch, {}},
  });
}

TEST(VariantConvert, ReadsThroughReferences) {
  int32_t i4 = 7;
  double r8 = 2.5;
  // Freed only after the table, since the reference cases point at it.
  BSTR text = SysAllocStringUtf8("3.5");
  Var inner = Var::R8(2.5);
  // A reference to a Variant that itself holds a reference, read through both levels.
  Var refToRef = Var::Ref(VT_VARIANT, &inner);
  DECIMAL dec = Dec("-2.5").decVal;
  // "3.5" read by reference gives 4 by half-to-even rounding. A null reference is an invalid
  // argument, not a mismatch.
  RunTable({
      {"en_US", Var::Ref(VT_I4, &i4), VT_R8, kOk, Var::R8(7)},
      {"en_US", Var::Ref(VT_I4, &i4), VT_I4, kOk, Var::I4(7)},
      {"en_US", Var::Ref(VT_R8, &r8), VT_I2, kOk, Var::I2(2)},
      {"en_US", Var::Ref(VT_BSTR, &text), VT_I4, kOk, Var::I4(4)},
      {"en_US", Var::Ref(VT_BSTR, &text), VT_BSTR, kOk, S("3.5")},
      {"en_US", Var::Ref(VT_VARIANT, &inner), VT_I2, kOk, Var::I2(2)},
      {"en_US", Var::Ref(VT_VARIANT, &refToRef), VT_BSTR, kOk, S("2.5")},
      {"en_US", Var::Ref(VT_DECIMAL, &dec), VT_I4, kOk, Var::I4(-2)},
      {"en_US", Var::Ref(VT_I4, nullptr), VT_R8, E_INVALIDARG, {}},
  });
  SysFreeString(text);
}

TEST(VariantConvert, ObjectsGiveTheirDefaultValue) {
  // de_DE makes the fetched default value print as "2,5", showing the locale applies after the
  // fetch.
  SetDefaultLocale("de_DE");
  testing::ValueDispatch obj;
  obj.value = Var::R8(2.5);
  {
    Var src = Var::AttachDispatch(&obj);
    obj.AddRef();  // the Var's own reference
    Var out;
    // The default value 2.5 is fetched with Invoke and then converted, rounding to 2.
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 2);
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Utf16ToUtf8(BstrView(out.bstrVal)), "2,5");
    EXPECT_EQ(obj.invokes, 2);

    // VARIANT_NOVALUEPROP stops the fetch: Invoke is not called, so the count stays 2, and the
    // object is a mismatch.
    EXPECT_EQ(VariantChangeType(&out, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.invokes, 2);

    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_UNKNOWN), S_OK);
    // Converting to VT_UNKNOWN hands out one more reference: the test, src and out make 3, and
    // clear gives the extra one back.
    EXPECT_EQ(obj.refs, 3u);
    out.clear();
    ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.pdispVal, &obj);
    // Converting to VT_DISPATCH returns the same pointer, again with a reference of its own.
    EXPECT_EQ(obj.refs, 3u);
    out.clear();

    obj.failure = DISP_E_MEMBERNOTFOUND;
    // A failing default member passes its own error through instead of a type mismatch.
    EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_R8), DISP_E_MEMBERNOTFOUND);
  }
  // src has left the scope, so only the test's reference remains.
  EXPECT_EQ(obj.refs, 1u);

  Var nothing = Var::AttachDispatch(nullptr);
  Var out;
  // A null object has no default value to fetch.
  EXPECT_EQ(VariantChangeType(&out, &nothing, 0, VT_I4), DISP_E_TYPEMISMATCH);

  testing::CountingUnknown unk;
  Var plain = Var::AttachUnknown(&unk);
  unk.AddRef();
  // CountingUnknown answers only IID_IUnknown, so it has no default value and cannot become
  // VT_DISPATCH.
  EXPECT_EQ(VariantChangeType(&out, &plain, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &plain, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  // clear releases the Var's reference, which balances the manual AddRef and leaves 1.
  plain.clear();
  EXPECT_EQ(unk.refs, 1u);
}

TEST(VariantConvert, InPlaceConversionReplacesTheSource) {
  SetDefaultLocale("en_US");
  Var v = Var::Utf8("12");
  // Source and destination may be the same Variant; the string is replaced by the number.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_TRUE(SameValue(v, Var::I4(12)));
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(SameValue(v, Var::Utf8("12")));
  // A failed conversion keeps the string where it was.
  Var bad = Var::Utf8("twelve");
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(SameValue(bad, Var::Utf8("twelve")));
}

TEST(VariantConvert, ByteArraysAndBinaryStrings) {
  SafeArray* a = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(a, nullptr);
  const uint8_t bytes[] = {0x41, 0x00, 0x42};
  // The zero byte in the middle checks that bytes are copied by length.
  std::memcpy(a->pvData, bytes, 3);
  Var arr = Var::AttachArray(a, VT_UI1);
  Var s;
  // A VT_UI1 array becomes a string of the same 3 bytes, not one character per byte.
  ASSERT_EQ(VariantChangeType(&s, &arr, 0, VT_BSTR), S_OK);
  ASSERT_EQ(s.vt, VT_BSTR);
  EXPECT_EQ(SysStringByteLen(s.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(s.bstrVal, bytes, 3), 0);
  Var back;
  // Converting back to VT_ARRAY | VT_UI1 rebuilds a 3-element array from the string's bytes.
  ASSERT_EQ(VariantChangeType(&back, &s, 0, VT_ARRAY | VT_UI1), S_OK);
  EXPECT_EQ(SafeArrayElementCount(back.parray), 3u);
  EXPECT_EQ(std::memcmp(back.parray->pvData, bytes, 3), 0);
  Var i4;
  // A byte array has no numeric value.
  EXPECT_EQ(VariantChangeType(&i4, &arr, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(VariantConvert, ExplicitLcidAndThreadsEachWithTheirOwnLocale) {
  SetDefaultLocale("en_US");
  Var text = Var::Utf8("1,5");
  Var out;
  // An explicit LCID overrides the default locale for one call. Under de-DE "1,5" is 1.5; under
  // en-US the comma groups digits, so it reads 15.
  ASSERT_EQ(VariantChangeTypeEx(&out, &text, 0x0407 /* de-DE */, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 1.5);
  ASSERT_EQ(VariantChangeTypeEx(&out, &text, 0x0409 /* en-US */, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 15);

  // Each thread formats and reparses the same date 300 times under its own LCID and counts any
  // wrong text or value. Each counter is written only by its own thread and read after join.
  auto worker = [](LCID lcid, const char* want, int* failures) {
    for (int i = 0; i < 300; ++i) {
      Var d = DateAt(2026, 12, 13, 8, 30, 0);
      Var s;
      if (FAILED(VariantChangeTypeEx(&s, &d, lcid, 0, VT_BSTR)) || Utf16ToUtf8(BstrView(s.bstrVal)) != want)
        ++*failures;
      Var back;
      if (FAILED(VariantChangeTypeEx(&back, &s, lcid, 0, VT_DATE)) || back.date != d.date) ++*failures;
    }
  };
  int f1 = 0, f2 = 0;
  // The two threads run at once with different LCIDs, so a locale leaking between threads shows up
  // as failures.
  std::thread t1(worker, 0x0407, "13.12.2026 08:30:00", &f1);
  std::thread t2(worker, 0x0409, "12/13/2026 8:30:00 AM", &f2);
  t1.join();
  t2.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

TEST(VariantConvert, DefaultLocaleComesFromTheEnvironment) {
  setenv("LC_ALL", "C", 1);
  // An empty name takes the locale from LC_ALL, and "C" maps to en_US.
  SetDefaultLocale("");
  EXPECT_EQ(DefaultLocale(), "en_US");
  setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
  SetDefaultLocale("");
  // The codeset and the modifier after the locale name are dropped.
  EXPECT_EQ(DefaultLocale(), "de_DE");
  unsetenv("LC_ALL");
  // An explicit name is used as given, with LC_ALL now unset.
  SetDefaultLocale("fr_FR");
  EXPECT_EQ(DefaultLocale(), "fr_FR");
}

}  // namespace
}  // namespace orin
