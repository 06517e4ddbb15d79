// Key queries and searches: Contains, IndexOfKey, Keys, StringSearch, SubscriptionSearch,
// Filter and NewGUID.
#include <gtest/gtest.h>

#include "dict_test_util.h"
#include "orin/orinregexp.h"

namespace orin::dicttest {
namespace {

// "Red", "green", a keyless item and an empty key, in that order.
ComPtr<IOrinDictionary> Colours() { return DictOf({{"Red", "r"}, {"green", "g"}, {nullptr, "k"}, {"", "e"}}); }

// On failure the helper returns the "<fail>" marker, so the comparison in the caller fails
// visibly.
std::vector<std::string> KeysMatching(IOrinDictionary* d, const char* pattern) {
  ComPtr<IOrinDictionary> keys;
  Bstr p = pattern ? B(pattern) : Bstr();
  EXPECT_EQ(d->get_Keys(p.get(), keys.put()), S_OK);
  return keys ? Values(keys.get()) : std::vector<std::string>{"<fail>"};
}

TEST(DictionaryQueries, KeysAndContains) {
  auto d = Colours();
  // "*" lists "Red", "green" and the empty key but not the keyless item. The empty pattern lists
  // only the empty key.
  EXPECT_EQ(KeysMatching(d.get(), "*"), (std::vector<std::string>{"Red", "green", ""}));
  EXPECT_EQ(KeysMatching(d.get(), "g*"), std::vector<std::string>{"green"});
  EXPECT_EQ(KeysMatching(d.get(), "zz*"), std::vector<std::string>{});
  EXPECT_EQ(KeysMatching(d.get(), ""), std::vector<std::string>{""});
  // The listed keys form a plain, unkeyed list.
  ComPtr<IOrinDictionary> keys;
  ASSERT_EQ(d->get_Keys(B("*").get(), keys.put()), S_OK);
  // Each listed key is stored as a value with no key of its own.
  EXPECT_EQ(KeysOf(keys.get()), (std::vector<std::string>{"<none>", "<none>", "<none>"}));

  struct Case {
    const char* pattern;
    HRESULT hr;
  } cases[] = {{"*", S_OK}, {"*x", S_OK}, {"x*", S_FALSE}, {"RED", S_OK}, {"", S_OK}};
  for (const auto& c : cases) {
    VARIANT_BOOL f = VARIANT_TRUE;
    EXPECT_EQ(d->Contains(B(c.pattern).get(), &f), c.hr) << c.pattern;
    // The flag follows the result: true only for S_OK.
    EXPECT_EQ(f, c.hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
  }
  EXPECT_EQ(d->Contains(B("*").get(), nullptr), E_POINTER);
}

TEST(DictionaryQueries, KeysAndContainsInRegExpMode) {
  auto d = Colours();
  d->put_UseRegExpPatterns(VARIANT_TRUE);
  // "E" matches both names regardless of case. Neither the keyless item nor the empty key contains
  // it.
  EXPECT_EQ(KeysMatching(d.get(), "E"), (std::vector<std::string>{"Red", "green"}));
  VARIANT_BOOL f = VARIANT_FALSE;
  EXPECT_EQ(d->Contains(B("^$").get(), &f), S_OK);  // the keyless item tests as empty
  ComPtr<IOrinDictionary> keys;
  // A syntax error leaves no list.
  EXPECT_EQ(d->get_Keys(B("(").get(), keys.put()), REGEXP_E_SYNTAX);
  EXPECT_FALSE(keys);
}

TEST(DictionaryQueries, IndexOfKey) {
  auto d = Colours();
  int32_t at = -1;
  // The start is 1-based. "r*" finds "Red" at 1; starting at 2 there is no match, which gives
  // S_FALSE and sets the index to 0.
  EXPECT_EQ(d->get_IndexOfKey(B("r*").get(), 1, &at), S_OK);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(d->get_IndexOfKey(B("r*").get(), 2, &at), S_FALSE);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(d->get_IndexOfKey(B("*").get(), 3, &at), S_OK);  // the keyless item, absent key
  EXPECT_EQ(at, 3);
  // Starts of 0 or beyond the count (5 > 4, or 1 in an empty dictionary) are rejected.
  EXPECT_EQ(d->get_IndexOfKey(B("r*").get(), 5, &at), E_INVALIDARG);
  EXPECT_EQ(d->get_IndexOfKey(B("r*").get(), 0, &at), E_INVALIDARG);
  EXPECT_EQ(NewDict()->get_IndexOfKey(B("*").get(), 1, &at), E_INVALIDARG);
}

// StringSearch(pattern, start, index) compares item values. In regular-expression mode the values
// stay VT_I4. In simple mode every value it examines is turned into a string in place: 12 fails
// and 42 matches, and both end up as VT_BSTR.
TEST(DictionaryQueries, StringSearchConvertsInPlaceOnlyInSimpleMode) {
  auto d = NewDict();
  Add(d.get(), I(12), nullptr);
  Add(d.get(), I(42), nullptr);
  int32_t at = 0;
  auto kinds = [&] {
    std::vector<int> k;
    for (int32_t i = 1; i <= 2; ++i) {
      Var v;
      d->get_Item(I(i), &v);
      k.push_back(v.vt);
    }
    return k;
  };
  d->put_UseRegExpPatterns(VARIANT_TRUE);
  EXPECT_EQ(d->StringSearch(B("^4").get(), 1, &at), S_OK);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(kinds(), (std::vector<int>{VT_I4, VT_I4}));
  d->put_UseRegExpPatterns(VARIANT_FALSE);
  EXPECT_EQ(d->StringSearch(B("4*").get(), 1, &at), S_OK);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(kinds(), (std::vector<int>{VT_BSTR, VT_BSTR}));
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"12", "42"}));
  // Here a start past the end gives S_FALSE, where get_IndexOfKey rejects one; a start of 0 is
  // still E_INVALIDARG.
  EXPECT_EQ(d->StringSearch(B("4*").get(), 3, &at), S_FALSE);
  EXPECT_EQ(d->StringSearch(B("4*").get(), 0, &at), E_INVALIDARG);
}

TEST(DictionaryQueries, SubscriptionSearchReadsValuesAsPatterns) {
  auto list = ListOf({"a*", "b*"});
  int32_t at = -1;
  // Each value is a pattern tested against "Bob". "a*" fails and "b*" matches regardless of case,
  // so the result is 2.
  EXPECT_EQ(list->SubscriptionSearch(B("Bob").get(), 1, &at), S_OK);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(list->SubscriptionSearch(B("Bob").get(), 3, &at), S_FALSE);
  EXPECT_EQ(list->SubscriptionSearch(B("c").get(), 1, &at), S_FALSE);
  // With no match, the index is reset to 0.
  EXPECT_EQ(at, 0);
  EXPECT_EQ(list->SubscriptionSearch(B("Bob").get(), 0, &at), E_INVALIDARG);
  // An absent key (a keyless item's) meets only patterns that begin with a star.
  EXPECT_EQ(list->SubscriptionSearch(nullptr, 1, &at), S_FALSE);
  ASSERT_EQ(Add(list.get(), S("*x"), nullptr), S_OK);
  // The new "*x" at position 3 is the first pattern that the absent key meets.
  EXPECT_EQ(list->SubscriptionSearch(nullptr, 1, &at), S_OK);
  EXPECT_EQ(at, 3);
  // A non-string value is read as its string form, kept in place.
  ASSERT_EQ(Add(list.get(), I(7), nullptr), S_OK);
  EXPECT_EQ(list->SubscriptionSearch(B("7").get(), 1, &at), S_OK);
  // 7 is read as "7" for the match.
  EXPECT_EQ(at, 4);
}

TEST(DictionaryQueries, FilterKeepsMatchingKeys) {
  auto d = DictOf({{"a1", "1"}, {"b1", "2"}, {"b2", "3"}, {"a2", "4"}});
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("*"), nullptr);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  auto filter = ListOf({"a*"});
  // Only keys matching a pattern in the list stay. Both b items are reported at index 2, since b2
  // moves into b1's slot.
  EXPECT_EQ(d->Filter(filter.get()), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(b1,2)", "OnRemove(b2,2)"}));
  EXPECT_EQ(d->Filter(nullptr), E_INVALIDARG);
  // A null list is rejected; an empty dictionary gives S_FALSE.
  EXPECT_EQ(NewDict()->Filter(filter.get()), S_FALSE);
}

TEST(DictionaryQueries, NewGuidIsFreshAndBraced) {
  auto d = NewDict();
  Bstr a, b;
  ASSERT_EQ(d->get_NewGUID(a.out()), S_OK);
  ASSERT_EQ(d->get_NewGUID(b.out()), S_OK);
  EXPECT_NE(a.utf8(), b.utf8());
  // Braced, upper-case hex in 8-4-4-4-12 groups.
  const std::string text = a.utf8();
  // 38 characters: braces at 0 and 37, and hyphens at 9, 14, 19 and 24 mark the 8-4-4-4-12 groups.
  ASSERT_EQ(text.size(), 38u);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 0) EXPECT_EQ(c, '{');
    else if (i == 37) EXPECT_EQ(c, '}');
    else if (i == 9 || i == 14 || i == 19 || i == 24) EXPECT_EQ(c, '-') << text;
    else EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
  }
}

}  // namespace
}  // namespace orin::dicttest
