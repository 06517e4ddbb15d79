// Bulk paths against the literal step-by-step procedures they replace (removal by pattern one
// item at a time, the bubble sorts), two-dictionary operations on two threads at once, the
// release of deeply nested dictionaries, and small dictionaries without a chain table.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include "dict_test_util.h"
#include "key_pattern.h"
#include "orin_dictionary.h"

namespace orin::dicttest {
namespace {

// ---- removal by pattern ------------------------------------------------------------------------

struct RemoveCase {
  const char* pattern;
  bool regexp;
};

TEST(DictionaryBulk, RemoveByPatternRaisesTheOneByOneEvents) {
  // Keys with runs of matches, gaps, keyless items and an empty key; the expected events come
  // from removing one item at a time from the front, as the plain procedure does.
  const std::vector<const char*> keys{"a1", "a2", nullptr, "b1", "A3", "", "b2", "a4", nullptr, "c", "a5", "a6"};
  const RemoveCase cases[] = {{"*", false},  {"a*", false}, {"*1", false}, {"b*", false},
                              {"x*", false}, {"^a", true},  {"^$", true},  {"[12]$", true}};
  for (const RemoveCase& c : cases) {
    auto d = NewDict();
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(Add(d.get(), I(static_cast<int32_t>(i)), keys[i]), S_OK);
    d->put_UseRegExpPatterns(c.regexp ? VARIANT_TRUE : VARIANT_FALSE);
    // The literal procedure, with the dictionary's own matcher deciding each key.
    std::vector<std::string> expected, keysLeft;
    int32_t kept = 0;
    for (const char* k : keys) {
      VARIANT_BOOL m = VARIANT_FALSE;
      Bstr key = k ? B(k) : Bstr();
      ASSERT_TRUE(SUCCEEDED(d->Match(B(c.pattern).get(), key.get(), &m)));
      if (m) expected.push_back(std::string("OnRemove(") + (k ? k : "<none>") + "," + std::to_string(kept + 1) + ")");
      else { ++kept; keysLeft.push_back(k ? k : "<none>"); }
    }
    auto sink = Watch(d.get());
    EXPECT_EQ(d->Remove(S(c.pattern)), expected.empty() ? S_FALSE : S_OK) << c.pattern;
    EXPECT_EQ(sink->events(), expected) << c.pattern;
    EXPECT_EQ(KeysOf(d.get()), keysLeft) << c.pattern;
    // Every key left is still found by lookup at its index (chains and positions intact).
    for (size_t i = 0; i < keysLeft.size(); ++i) {
      if (keysLeft[i] == "<none>" || keysLeft[i].empty()) continue;
      Var v;
      ASSERT_EQ(d->get_Item(S(keysLeft[i].c_str()), &v), S_OK) << keysLeft[i];
      int32_t at = 0;
      ASSERT_EQ(d->get_IndexOfKey(B(keysLeft[i].c_str()).get(), 1, &at), S_OK);
      EXPECT_EQ(at, static_cast<int32_t>(i + 1));
    }
  }
}

TEST(DictionaryBulk, SinkCalledAfterARemovalByPatternSeesItFinished) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {"a2", "3"}});
  auto sink = Watch(d.get());
  std::vector<int32_t> counts;
  IOrinDictionary* dp = d.get();
  sink->onEvent = [&](DISPID id) {
    if (id != dictevent::OnRemove) return;
    int32_t n = 0;
    dp->get_Count(&n);
    counts.push_back(n);
    Add(dp, S("added by the sink"), nullptr);  // must neither deadlock nor disturb the events
  };
  EXPECT_EQ(d->Remove(S("a*")), S_OK);
  std::vector<std::string> removals;
  for (const std::string& e : sink->events())
    if (e.rfind("OnRemove", 0) == 0) removals.push_back(e);
  EXPECT_EQ(removals, (std::vector<std::string>{"OnRemove(a,1)", "OnRemove(a2,2)"}));
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"b", "<none>", "<none>"}));
}

// ---- the sorts against the literal bubble sort ---------------------------------------------------

enum Sort { kKey, kNumeric, kDate };

// The bubble sort with the pair rules, as the plain procedure runs it.
struct RefItem {
  Var value;
  Bstr key;  // absent: keyless
  int id;
};

bool Exchange(Sort sort, bool ascending, const RefItem& a, const RefItem& b) {
  if (sort == kKey) {
    if (a.key.absent()) return false;
    int16_t r = dict::CompareKeys(a.key.view(), b.key.view());
    return ascending ? r < 0 : r > 0;
  }
  Var x, y;
  VARTYPE to = sort == kNumeric ? VT_R8 : VT_DATE;
  bool aok = SUCCEEDED(VariantChangeType(&x, &a.value, 0, to));
  bool bok = SUCCEEDED(VariantChangeType(&y, &b.value, 0, to));
  if (!aok || !bok) return ascending ? (!aok && bok) : (aok && !bok);
  double p = sort == kNumeric ? x.dblVal : x.date, q = sort == kNumeric ? y.dblVal : y.date;
  return ascending ? p > q : p < q;
}

bool BubbleSort(Sort sort, bool ascending, std::vector<RefItem>& items) {
  bool any = false;
  for (size_t last = items.size() - 1; last > 0; --last) {
    bool swapped = false;
    for (size_t i = 0; i < last; ++i) {
      if (!Exchange(sort, ascending, items[i], items[i + 1])) continue;
      std::swap(items[i], items[i + 1]);
      swapped = true;
    }
    if (!swapped) break;
    any = true;
  }
  return any;
}

TEST(DictionaryBulk, SortsGiveTheBubbleSortsOrder) {
  // Random dictionaries mixing what the pair rules treat unevenly: keyless items, empty and
  // case-differing keys, equal keys under folding, NaN, values that do not convert, equal
  // values. Items are told apart by an id kept in the value (KeySort) or the key.
  std::mt19937 rng(11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* keyPool[] = {"", "a", "B", "b2", "Ab", "c", "ab", "C1", "x", "Y"};
  int runs = 0;
  for (int round = 0; round < 400; ++round) {
    const Sort sort = static_cast<Sort>(round % 3);
    const bool ascending = (round / 3) % 2 == 0;
    const int n = 2 + static_cast<int>(rng() % 14);
    std::vector<RefItem> ref;
    auto d = NewDict();
    std::set<std::u16string> used;
    for (int i = 0; i < n; ++i) {
      RefItem it;
      it.id = i;
      if (sort == kKey) {
        it.value = Var::I4(i);
        if (rng() % 4 == 0) {
          // keyless
        } else {
          std::u16string k = Utf8ToUtf16(keyPool[rng() % 10]) + (rng() % 2 ? std::u16string() : Utf8ToUtf16(std::to_string(i)));
          std::u16string folded = k;
          for (char16_t& c : folded) c = dict::FoldAZ(c);
          if (!k.empty() && !used.insert(folded).second) k += u"_" + Utf8ToUtf16(std::to_string(i));
          it.key = Bstr(k);
        }
      } else {
        it.key = Bstr(Utf8ToUtf16("k" + std::to_string(i)));
        switch (rng() % 7) {
          case 0: it.value = Var::R8(nan); break;
          case 1: it.value = Var::Str(u"x"); break;  // does not convert
          case 2: it.value = Var::Str(Utf8ToUtf16(std::to_string(rng() % 5))); break;
          case 3: it.value = Var::R8(static_cast<double>(rng() % 5) / 2); break;
          case 4: it.value = Var::Null(); break;
          default: it.value = Var::I4(static_cast<int32_t>(rng() % 5)); break;
        }
      }
      int32_t index = 0;
      Var keyArg;
      if (it.key.absent()) keyArg = Var::Missing();
      else keyArg = Var::Str(it.key.view());
      ASSERT_EQ(d->Add(it.value, keyArg, &index), S_OK);
      ref.push_back(std::move(it));
    }
    const bool exchanged = BubbleSort(sort, ascending, ref);
    const VARIANT_BOOL flag = ascending ? VARIANT_TRUE : VARIANT_FALSE;
    HRESULT hr = sort == kKey ? d->KeySort(flag) : sort == kNumeric ? d->NumericSort(flag) : d->DateSort(flag);
    ASSERT_EQ(hr, exchanged ? S_OK : S_FALSE) << "round " << round;
    std::vector<std::string> want, got = sort == kKey ? Values(d.get()) : KeysOf(d.get());
    for (const RefItem& it : ref) want.push_back(sort == kKey ? std::to_string(it.id) : it.key.utf8());
    ASSERT_EQ(got, want) << "round " << round << " sort " << sort << " ascending " << ascending;
    ++runs;
  }
  EXPECT_EQ(runs, 400);
}

TEST(DictionaryBulk, StringSortKeepsUncomparableValuesInPlace) {
  // An absent string converts but cannot be compared: it never moves among the strings, and the
  // value that does not convert (an array) goes to the end.
  auto d = NewDict();
  Var absent;
  absent.vt = VT_BSTR;
  absent.bstrVal = nullptr;
  Var array;
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  const std::pair<const char*, Var> items[] = {{"1", S("pear")}, {"2", array}, {"3", S("fig")},
                                               {"4", absent}, {"5", S("banana")}, {"6", S("apple")}};
  for (auto& [k, v] : items) ASSERT_EQ(Add(d.get(), v, k), S_OK);
  EXPECT_EQ(d->StringSort(VARIANT_TRUE), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"3", "1", "4", "6", "5", "2"}));
  EXPECT_EQ(d->StringSort(VARIANT_FALSE), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"2", "1", "3", "4", "5", "6"}));
}

// ---- two dictionaries on two threads -----------------------------------------------------------

// Runs body(a, b) on one thread and body(b, a) on another for rounds rounds each; fails (and
// stops the program, since a deadlocked thread cannot be joined) when they have not finished
// within the deadline.
void OnTwoThreads(const char* what, const std::function<void(IOrinDictionary*, IOrinDictionary*)>& body) {
  auto a = DictOf({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"shared", "4"}});
  auto b = DictOf({{"b", "1"}, {"c", "2"}, {"d", "3"}, {"shared", "4"}});
  std::atomic<int> finished{0};
  auto run = [&](IOrinDictionary* x, IOrinDictionary* y) {
    for (int i = 0; i < 2000; ++i) body(x, y);
    ++finished;
  };
  std::thread t1(run, a.get(), b.get()), t2(run, b.get(), a.get());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (finished < 2) {
    ADD_FAILURE() << what << " deadlocked";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  t1.join();
  t2.join();
}

TEST(DictionaryBulk, TwoDictionaryOperationsInBothDirectionsDoNotDeadlock) {
  OnTwoThreads("Intersection", [](IOrinDictionary* x, IOrinDictionary* y) {
    x->Intersection(y);
    Add(x, S("v"), "refill");  // keeps something to remove next round
  });
  OnTwoThreads("Difference", [](IOrinDictionary* x, IOrinDictionary* y) { x->Difference(y); });
  OnTwoThreads("Filter", [](IOrinDictionary* x, IOrinDictionary* y) {
    x->Filter(y);
    Add(x, S("*"), nullptr);  // a pattern for the other side's Filter
  });
}

TEST(DictionaryBulk, IntersectionStopsAtAnEmptyKeyAfterEarlierRemovals) {
  auto d = DictOf({{"a", "1"}, {"keep", "2"}, {"", "3"}, {"c", "4"}});
  auto sink = Watch(d.get());
  EXPECT_EQ(d->Intersection(DictOf({{"KEEP", "x"}}).get()), E_INVALIDARG);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"keep", "", "c"}));
  EXPECT_EQ(sink->events(), std::vector<std::string>{"OnRemove(a,1)"});
}

TEST(DictionaryBulk, FilterAgainstItselfAndWithKeylessItems) {
  // The list is asked without the dictionary's lock, so the dictionary may be its own list.
  auto d = DictOf({{"a", "*"}, {nullptr, "a"}, {"b", "zzz"}});
  EXPECT_EQ(d->Filter(d.get()), S_OK);  // "*" matches every key, the keyless one too
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "<none>", "b"}));
  auto list = ListOf({"a"});
  auto sink = Watch(d.get());
  EXPECT_EQ(d->Filter(list.get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"a"});
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(<none>,2)", "OnRemove(b,2)"}));
}

// ---- nested dictionaries and memory ------------------------------------------------------------

TEST(DictionaryBulk, ReleasingADeepChainOfNestedDictionariesDoesNotRecurse) {
  // Each dictionary holds the previous one as its only value: releasing the last must not
  // recurse once per level (100,000 levels overflow any thread's stack).
  constexpr int kDepth = 100000;
  ComPtr<IOrinDictionary> inner;
  for (int i = 0; i < kDepth; ++i) {
    auto d = NewDict();
    Var v;
    if (inner) {
      v.vt = VT_DISPATCH;
      v.pdispVal = inner.detach();
    }
    ASSERT_EQ(Add(d.get(), v, i % 2 ? "k" : nullptr), S_OK);
    inner = std::move(d);
  }
  // Through removal too: the outermost item goes, taking the chain with it.
  ASSERT_EQ(inner->Remove1(I(1)), S_OK);
  inner.reset();
  SUCCEED();
}

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(DictionaryBulk, EmptyAndSmallDictionariesCostLittle) {
  constexpr int kCount = 2000;
  std::vector<ComPtr<IOrinDictionary>> keep;
  keep.reserve(kCount);
  const size_t before = HeapInUse();
  for (int i = 0; i < kCount; ++i) keep.push_back(NewDict());
  const size_t empty = HeapInUse();
  for (auto& d : keep) {
    for (int k = 0; k < 8; ++k) ASSERT_EQ(Add(d.get(), I(k), ("key" + std::to_string(k)).c_str()), S_OK);
  }
  const size_t eight = HeapInUse();
  if (empty == before) GTEST_SKIP() << "the allocator's figures are not available (sanitizer build)";
  EXPECT_LT((empty - before) / kCount, 512u);
  EXPECT_LT((eight - empty) / kCount, 2048u);  // eight keyed items, no chain table
}

TEST(DictionaryBulk, LookupsAcrossTheChainTableThreshold) {
  // Keyed items below and above the count that makes the chain table, going up and down.
  ComPtr<dict::OrinDictionary> impl;
  ASSERT_EQ(dict::OrinDictionary::Create(&impl), S_OK);
  IOrinDictionary* d = impl.get();
  auto check = [&](int lo, int hi) {
    for (int k = 0; k < 40; ++k) {
      Var v;
      HRESULT hr = d->get_Item(S(("Key" + std::to_string(k)).c_str()), &v);
      if (k >= lo && k < hi) {
        ASSERT_EQ(hr, S_OK) << k;
        EXPECT_EQ(Text(v), std::to_string(k));
      } else {
        EXPECT_EQ(hr, E_INVALIDARG) << k;
      }
    }
  };
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(Add(d, I(k), ("key" + std::to_string(k)).c_str()), S_OK);
    ASSERT_EQ(Add(d, I(k), ("KEY" + std::to_string(k)).c_str()), E_FAIL);  // duplicate under folding
    ASSERT_EQ(Add(d, I(-1), nullptr), S_OK);
    check(0, k + 1);
  }
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(d->Remove1(S(("kEy" + std::to_string(k)).c_str())), S_OK);
    check(k + 1, 40);
  }
  ASSERT_EQ(d->Remove(S("*")), S_OK);
  EXPECT_EQ(impl->store().capacity(), 0);
}

}  // namespace
}  // namespace orin::dicttest
