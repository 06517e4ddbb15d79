// Union, Intersection, Difference, Clone, the sorts and ReverseOrder.
#include <gtest/gtest.h>

#include "dict_test_util.h"

namespace orin::dicttest {
namespace {

// Union adds an item only when its key is new, ignoring case. "B" is skipped and "b" keeps 2,
// while "c" is added.
TEST(DictionarySetOps, Union) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}});
  auto other = DictOf({{"B", "20"}, {"c", "3"}, {nullptr, "9"}});
  auto sink = Watch(d.get());
  EXPECT_EQ(d->Union(other.get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "b", "c", "<none>"}));
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"1", "2", "3", "9"}));
  // The keyless item is always added, here at index 4 with value 9.
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnAdd(c,3,3)", "OnAdd(<none>,4,9)"}));
  // A second union adds only the keyless item again, so there are 5 items.
  EXPECT_EQ(d->Union(other.get()), S_OK);  // the keyless item again
  EXPECT_EQ(Values(d.get()).size(), 5u);
  // Nothing new gives S_FALSE; an empty key in the other dictionary fails the call.
  EXPECT_EQ(d->Union(DictOf({{"A", "x"}}).get()), S_FALSE);
  EXPECT_EQ(d->Union(DictOf({{"", "x"}}).get()), E_INVALIDARG);  // an empty key stops it
  EXPECT_EQ(d->Union(nullptr), E_INVALIDARG);
}

TEST(DictionarySetOps, Intersection) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {nullptr, "k"}});
  auto sink = Watch(d.get());
  // Keyed items whose key is absent from the other are removed, ignoring case; the keyless item
  // stays. c is reported at index 2 because removing a shifts it.
  EXPECT_EQ(d->Intersection(DictOf({{"B", "x"}, {"d", "y"}}).get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"b", "d", "<none>"}));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(a,1)", "OnRemove(c,2)"}));
  // Nothing to remove gives S_FALSE.
  EXPECT_EQ(d->Intersection(DictOf({{"b", "x"}, {"d", "y"}}).get()), S_FALSE);
  // An empty other removes every keyed item.
  EXPECT_EQ(d->Intersection(NewDict().get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"<none>"});
}

TEST(DictionarySetOps, Difference) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  auto sink = Watch(d.get());
  // Shared keys ("b", matched regardless of case) are removed from d, and keys found only in the
  // other are added. The removal comes first, so "d" lands at index 3.
  EXPECT_EQ(d->Difference(DictOf({{"B", "20"}, {"d", "4"}}).get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(b,2)", "OnAdd(d,3,4)"}));
  EXPECT_EQ(d->Difference(NewDict().get()), S_FALSE);
  // With itself: every key is shared, so all keyed items go.
  EXPECT_EQ(d->Difference(d.get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{});
}

TEST(DictionarySetOps, CloneCopiesItemsFlagAndOwnSubscriptions) {
  auto d = DictOf({{"x", "1"}, {nullptr, "2"}, {"y", "3"}});
  d->put_UseRegExpPatterns(VARIANT_TRUE);
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("*"), nullptr);
  ComPtr<IOrinDictionary> copy;
  // The clone copies items, values and the pattern-mode flag, and gets a subscription list of its
  // own.
  ASSERT_EQ(d->Clone(copy.put()), S_OK);
  EXPECT_EQ(KeysOf(copy.get()), KeysOf(d.get()));
  EXPECT_EQ(Values(copy.get()), Values(d.get()));
  VARIANT_BOOL flag = VARIANT_FALSE;
  copy->get_UseRegExpPatterns(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ComPtr<IOrinDictionary> copySubs;
  ASSERT_EQ(copy->get_Subscriptions(copySubs.put()), S_OK);
  EXPECT_NE(copySubs.get(), subs.get());
  Add(subs.get(), S("more"), nullptr);
  // Adding to the original's subscriptions after cloning leaves the copy's list at "*".
  EXPECT_EQ(Values(copySubs.get()), std::vector<std::string>{"*"});
  EXPECT_EQ(d->Clone(nullptr), E_POINTER);
}

// One sort scenario: the sort member, its direction flag, the items to add, the expected value
// order and the expected HRESULT.
struct SortCase {
  const char* name;
  HRESULT (IOrinDictionary::*sort)(VARIANT_BOOL);
  VARIANT_BOOL ascending;
  std::vector<std::pair<const char*, Var>> items;  // key (nullptr keyless), value
  std::vector<std::string> expectedValues;
  HRESULT hr;
};

TEST(DictionarySorts, PairRules) {
  // In NumericSort, numbers and numeric strings are compared by value (2, "9", 10), and
  // non-numeric text follows in ascending order. Equal or non-numeric values keep their relative
  // order. StringSort orders by collation, so "á" falls between "a" and "b", and "b" precedes "B".
  // A list that is already sorted, has one item or is empty gives S_FALSE.
  const SortCase cases[] = {
      {"KeySort false", &IOrinDictionary::KeySort, VARIANT_FALSE,
       {{"b", S("b")}, {"A", S("A")}, {"c", S("c")}}, {"A", "b", "c"}, S_OK},
      {"KeySort true", &IOrinDictionary::KeySort, VARIANT_TRUE,
       {{"b", S("b")}, {"A", S("A")}, {"c", S("c")}}, {"c", "b", "A"}, S_OK},
      {"KeySort sorted", &IOrinDictionary::KeySort, VARIANT_TRUE,
       {{"c", S("c")}, {"b", S("b")}, {"A", S("A")}}, {"c", "b", "A"}, S_FALSE},
      {"KeySort keyless stay (true)", &IOrinDictionary::KeySort, VARIANT_TRUE,
       {{"a", S("a")}, {nullptr, S("-")}, {"b", S("b")}, {"c", S("c")}}, {"a", "-", "c", "b"}, S_OK},
      {"KeySort keyless front (false)", &IOrinDictionary::KeySort, VARIANT_FALSE,
       {{"b", S("b")}, {nullptr, S("-")}, {"a", S("a")}}, {"-", "a", "b"}, S_OK},
      {"NumericSort up", &IOrinDictionary::NumericSort, VARIANT_TRUE,
       {{nullptr, I(10)}, {nullptr, S("9")}, {nullptr, S("x")}, {nullptr, I(2)}}, {"2", "9", "10", "x"}, S_OK},
      {"NumericSort down", &IOrinDictionary::NumericSort, VARIANT_FALSE,
       {{nullptr, I(10)}, {nullptr, S("9")}, {nullptr, S("x")}, {nullptr, I(2)}}, {"x", "10", "9", "2"}, S_OK},
      {"NumericSort stable", &IOrinDictionary::NumericSort, VARIANT_TRUE,
       {{"p", I(1)}, {"q", S("y")}, {"r", I(1)}, {"s", S("z")}}, {"1", "1", "y", "z"}, S_OK},
      {"StringSort", &IOrinDictionary::StringSort, VARIANT_TRUE,
       {{nullptr, S("pear")}, {nullptr, S("apple")}, {nullptr, S("fig")}}, {"apple", "fig", "pear"}, S_OK},
      {"StringSort locale", &IOrinDictionary::StringSort, VARIANT_TRUE,
       {{nullptr, S("b")}, {nullptr, S("B")}, {nullptr, S("a")}, {nullptr, S("\xC3\xA1")}},
       {"a", "\xC3\xA1", "b", "B"}, S_OK},
      {"DateSort", &IOrinDictionary::DateSort, VARIANT_TRUE,
       {{nullptr, Var::Date(45000.5)}, {nullptr, Var::Date(1.0)}, {nullptr, Var::Date(45000.25)}},
       {"", "", ""}, S_OK},
      {"one item", &IOrinDictionary::NumericSort, VARIANT_TRUE, {{nullptr, I(1)}}, {"1"}, S_FALSE},
      {"empty", &IOrinDictionary::KeySort, VARIANT_TRUE, {}, {}, S_FALSE},
  };
  for (const auto& c : cases) {
    auto d = NewDict();
    for (const auto& [k, v] : c.items) ASSERT_EQ(Add(d.get(), v, k), S_OK);
    std::vector<std::string> before = Values(d.get());
    // The chosen sort is called through its member pointer on a fresh dictionary.
    EXPECT_EQ((d.get()->*c.sort)(c.ascending), c.hr) << c.name;
    // Dates are checked through the date field: 1.0 must come first and 45000.5 last.
    if (std::string(c.name) == "DateSort") {
      Var first;
      d->get_Item(I(1), &first);
      EXPECT_EQ(first.date, 1.0);
      Var last;
      d->get_Item(I(3), &last);
      EXPECT_EQ(last.date, 45000.5);
      continue;
    }
    EXPECT_EQ(Values(d.get()), c.expectedValues) << c.name;
  }
}

TEST(DictionarySorts, SortKeepsStoredValuesAndKeys) {
  auto d = NewDict();
  Add(d.get(), I(10), "a");
  Add(d.get(), S("9"), "b");
  // "9" is compared as a number, so it sorts before 10, and the keys move with their values.
  ASSERT_EQ(d->NumericSort(VARIANT_TRUE), S_OK);
  Var v;
  ASSERT_EQ(d->get_Item(S("b"), &v), S_OK);
  // The sort compares by number but stores nothing new: "9" is still a string.
  EXPECT_EQ(v.vt, VT_BSTR);  // the stored "9" stays a string
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"b", "a"}));
}

TEST(DictionarySorts, ReverseOrderTwiceRestores) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {nullptr, "3"}});
  // Reversing moves the keyless item too.
  EXPECT_EQ(d->ReverseOrder(), S_OK);
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"3", "2", "1"}));
  Var v;
  // Lookup by key still works after the reorder and ignores case.
  ASSERT_EQ(d->get_Item(S("A"), &v), S_OK);
  EXPECT_EQ(Text(v), "1");
  d->ReverseOrder();
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"1", "2", "3"}));
  // Unlike the sorts, reversing an empty dictionary returns S_OK.
  EXPECT_EQ(NewDict()->ReverseOrder(), S_OK);
}

}  // namespace
}  // namespace orin::dicttest
