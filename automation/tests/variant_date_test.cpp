// The automation date number and its calendar parts.
#include <gtest/gtest.h>

#include <limits>

#include "orin/variant.h"

namespace orin {
namespace {

TEST(VariantDate, PartsAndNumbersAgree) {
  struct Row {
    DateParts parts;
    DATE number;
  };
  // Each row must convert both ways: day 0 is 1899-12-30, and whole days count on from there.
  // 1900-03-01 comes out as 61 because 1900 is not treated as a leap year.
  const Row rows[] = {
      {{1899, 12, 30, 0, 0, 0}, 0},
      {{1899, 12, 31, 0, 0, 0}, 1},
      {{1900, 3, 1, 0, 0, 0}, 61},  // no phantom 1900-02-29
      {{2026, 12, 13, 0, 0, 0}, 46369},
      {{2026, 12, 13, 18, 0, 0}, 46369.75},
      {{1899, 12, 30, 12, 0, 0}, 0.5},
      {{1899, 12, 29, 6, 0, 0}, -1.25},  // the fraction counts forward from the day
      {{1600, 2, 29, 0, 0, 0}, -109512},
      {{100, 1, 1, 0, 0, 0}, -657434},
      {{9999, 12, 31, 0, 0, 0}, 2958465},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.parts.year) + "-" + std::to_string(r.parts.month) + "-" + std::to_string(r.parts.day));
    // -99 is a marker, so a call that reported success without writing would fail the comparison.
    DATE d = -99;
    ASSERT_TRUE(DateFromParts(r.parts, &d));
    EXPECT_DOUBLE_EQ(d, r.number);
    DateParts back{};
    ASSERT_TRUE(DateToParts(r.number, &back));
    EXPECT_EQ(back.year, r.parts.year);
    EXPECT_EQ(back.month, r.parts.month);
    EXPECT_EQ(back.day, r.parts.day);
    EXPECT_EQ(back.hour, r.parts.hour);
    EXPECT_EQ(back.minute, r.parts.minute);
    EXPECT_EQ(back.second, r.parts.second);
  }
}

TEST(VariantDate, RefusesImpossibleParts) {
  // Each row breaks one rule: a day past the month's end, a month outside 1..12, a year outside
  // 100..9999, or a time field out of range.
  const DateParts bad[] = {
      {2025, 2, 29, 0, 0, 0}, {2026, 13, 1, 0, 0, 0}, {2026, 0, 1, 0, 0, 0}, {2026, 4, 31, 0, 0, 0},
      {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}, {2026, 1, 1, 24, 0, 0}, {2026, 1, 1, 0, 60, 0},
      {2026, 1, 1, 0, 0, -1},
  };
  for (const DateParts& p : bad) {
    DATE d = 0;
    EXPECT_FALSE(DateFromParts(p, &d)) << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":"
                                       << p.minute << ":" << p.second;
  }
  DateParts p{};
  // These lie one day past 9999-12-31 (2958465) and one day before 100-01-01 (-657434) in the
  // table above; NaN is refused too.
  EXPECT_FALSE(DateToParts(2958466.0, &p));
  EXPECT_FALSE(DateToParts(-657435.0, &p));
  EXPECT_FALSE(DateToParts(std::numeric_limits<double>::quiet_NaN(), &p));
}

TEST(VariantDate, TimeRoundsToTheNearestSecond) {
  DateParts p{};
  // 0.4999 of a second past midnight rounds down to 0.
  ASSERT_TRUE(DateToParts(1.0 + 0.4999 / 86400, &p));
  EXPECT_EQ(p.second, 0);
  // The fraction is about 86399.99999 seconds, which rounds up to 86400 and carries into the next
  // day: day 1 (1899-12-31) becomes 1900-01-01 at 00:00.
  ASSERT_TRUE(DateToParts(1.9999999999, &p));  // a hair before midnight is midnight
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.year, 1900);
  EXPECT_EQ(p.hour, 0);
}

}  // namespace
}  // namespace orin
