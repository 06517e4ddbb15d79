// Pattern operations of the dictionary: Match, RegExpMatch, the mode flag, removal by pattern
// and RegExpifySimpleMatchPattern through the interface.
#include <gtest/gtest.h>

#include "dict_test_util.h"
#include "orin/orinregexp.h"

namespace orin::dicttest {
namespace {

// The helper calls the given pattern method through a member pointer and passes an absent BSTR for
// a null argument. It checks the HRESULT and that the flag is exactly VARIANT_TRUE or
// VARIANT_FALSE, then returns whether the flag is set.
bool Matches(HRESULT (IOrinDictionary::*fn)(BSTR, BSTR, VARIANT_BOOL*), IOrinDictionary* d, const char* p,
             const char* k, HRESULT expect = S_OK) {
  // The flag is seeded true, so the failing cases prove that the method writes false even when it
  // returns an error.
  VARIANT_BOOL m = VARIANT_TRUE;
  Bstr pb = p ? B(p) : Bstr(), kb = k ? B(k) : Bstr();
  EXPECT_EQ((d->*fn)(pb.get(), kb.get(), &m), expect) << p << " / " << (k ? k : "<absent>");
  EXPECT_TRUE(m == VARIANT_TRUE || m == VARIANT_FALSE);
  return m != VARIANT_FALSE;
}

// The match is unanchored and ignores case, but an empty pattern matches only an empty key: ""
// against "x" is false.
TEST(DictionaryPatterns, RegExpMatchFindsAnywhereIgnoringCase) {
  auto d = NewDict();
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "b", "abc"));
  EXPECT_FALSE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "^B", "abc"));
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "^A", "abc"));
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "", ""));
  EXPECT_FALSE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "", "x"));
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "^$", nullptr));  // absent tests as empty
  // Case is folded beyond ASCII as well: é matches the UTF-8 bytes of É.
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "\\u00e9", "\xC3\x89"));  // Unicode case
  EXPECT_FALSE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "(", "x", REGEXP_E_SYNTAX));
  EXPECT_EQ(d->RegExpMatch(B("a").get(), B("a").get(), nullptr), E_POINTER);
}

TEST(DictionaryPatterns, CatastrophicBacktrackingEndsWithAFailure) {
  auto d = NewDict();
  // Nested quantifiers over a subject that almost matches: exponential backtracking.
  std::string key(40, 'x');
  key += "!y";
  // Forty x's then "!y" can never match, so both nested patterns hit the match limit instead of
  // hanging.
  EXPECT_FALSE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "^(x+x+)+y", key.c_str(), REGEXP_E_MATCHLIMIT));
  EXPECT_FALSE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "^(x|xx)*y", key.c_str(), REGEXP_E_MATCHLIMIT));
  // The engine is still usable afterwards.
  EXPECT_TRUE(Matches(&IOrinDictionary::RegExpMatch, d.get(), "x!", key.c_str()));
}

// The mode defaults to false, so Match starts with simple patterns, where "^a.c$" is literal text.
TEST(DictionaryPatterns, MatchFollowsTheMode) {
  auto d = NewDict();
  VARIANT_BOOL use = VARIANT_TRUE;
  EXPECT_EQ(d->get_UseRegExpPatterns(&use), S_OK);
  EXPECT_EQ(use, VARIANT_FALSE);
  EXPECT_FALSE(Matches(&IOrinDictionary::Match, d.get(), "^a.c$", "ABC"));
  EXPECT_TRUE(Matches(&IOrinDictionary::Match, d.get(), "a*", "a"));
  EXPECT_EQ(d->put_UseRegExpPatterns(static_cast<VARIANT_BOOL>(5)), S_OK);  // any non-zero is true
  EXPECT_EQ(d->get_UseRegExpPatterns(&use), S_OK);
  // get returns the raw 5, not a normalised VARIANT_TRUE.
  EXPECT_EQ(use, 5);  // stored as put
  EXPECT_TRUE(Matches(&IOrinDictionary::Match, d.get(), "^a.c$", "ABC"));
  // In regular-expression mode "a*" matches zero a's anywhere, so "xyz" passes.
  EXPECT_TRUE(Matches(&IOrinDictionary::Match, d.get(), "a*", "xyz"));  // regular-expression reading
  // SimpleMatch ignores the mode and still ignores case.
  EXPECT_TRUE(Matches(&IOrinDictionary::SimpleMatch, d.get(), "a*", "A"));
  EXPECT_FALSE(Matches(&IOrinDictionary::SimpleMatch, d.get(), "a*", "xyz"));
}

TEST(DictionaryPatterns, RemoveByPatternRemovesInPlaceOrder) {
  auto d = DictOf({{"x1", "1"}, {"X2", "2"}, {"y", "3"}});
  ComPtr<IOrinDictionary> subs;
  ASSERT_EQ(d->get_Subscriptions(subs.put()), S_OK);
  ASSERT_EQ(Add(subs.get(), S("*"), nullptr), S_OK);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  EXPECT_EQ(d->Remove(S("x*")), S_OK);
  // The match ignores case, so both x1 and X2 go. Each is reported at index 1 because removing x1
  // shifts X2 down.
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(x1,1)", "OnRemove(X2,1)"}));
  // S_FALSE when nothing matched.
  EXPECT_EQ(d->Remove(S("z*")), S_FALSE);
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"y"});
}

TEST(DictionaryPatterns, RemoveStarEmptiesKeylessItemsToo) {
  auto d = DictOf({{"a", "1"}, {nullptr, "2"}, {"", "3"}});
  // "*" also takes the keyless item and the empty key, leaving a count of zero.
  EXPECT_EQ(d->Remove(S("*")), S_OK);
  int32_t n = -1;
  d->get_Count(&n);
  EXPECT_EQ(n, 0);
}

TEST(DictionaryPatterns, RemoveInRegExpMode) {
  auto d = DictOf({{"apple", "1"}, {"banana", "2"}, {nullptr, "3"}});
  d->put_UseRegExpPatterns(VARIANT_TRUE);
  // "an" matches only "banana". The keyless item survives until "^$", because its key tests as
  // empty.
  EXPECT_EQ(d->Remove(S("an")), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"apple", "<none>"}));
  EXPECT_EQ(d->Remove(S("^$")), S_OK);  // the keyless item's key tests as empty
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"apple"});
  // A bad pattern returns the engine's syntax error.
  EXPECT_EQ(d->Remove(S("[")), REGEXP_E_SYNTAX);
}

TEST(DictionaryPatterns, RegExpifyThroughTheInterface) {
  auto d = NewDict();
  Bstr out;
  EXPECT_EQ(d->RegExpifySimpleMatchPattern(B("*").get(), out.out()), S_OK);
  // The simple star becomes an anchored ".*".
  EXPECT_EQ(out.utf8(), "^.*$");
  // An absent pattern gives S_FALSE and an absent result, not "^$".
  EXPECT_EQ(d->RegExpifySimpleMatchPattern(nullptr, out.out()), S_FALSE);
  EXPECT_TRUE(out.absent());
  EXPECT_EQ(d->RegExpifySimpleMatchPattern(B("x").get(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace orin::dicttest
