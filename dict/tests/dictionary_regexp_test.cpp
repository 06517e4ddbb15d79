// FindRegExpSubMatches, RegExpFindReplace and the engine object's replacement templates.
#include <gtest/gtest.h>

#include "dict_test_util.h"
#include "orin/orinregexp.h"

namespace orin::dicttest {
namespace {

TEST(DictionaryRegExp, FindSubMatches) {
  struct Case {
    const char* pattern;
    const char* key;
    HRESULT hr;
    std::vector<std::string> values;
  } cases[] = {
      {"(\\d+)-(\\d+)", "1-2 and 30-40", S_OK, {"1", "2", "30", "40"}},
      {"\\d+", "1-2", S_FALSE, {}},
      {"(x)", "abc", S_FALSE, {}},
      {"(a)|(b)", "ab", S_OK, {"a", "<empty>", "<empty>", "b"}},  // a group outside the match is empty
      {"(B)", "abcb", S_OK, {"b", "b"}},                           // case ignored, every match
      {"()", "ab", S_OK, {"", "", ""}},                            // empty matches step on
      {"", "", S_FALSE, {}},
  };
  auto d = NewDict();
  for (const auto& c : cases) {
    ComPtr<IOrinDictionary> out;
    EXPECT_EQ(d->FindRegExpSubMatches(B(c.pattern).get(), B(c.key).get(), out.put()), c.hr) << c.pattern;
    ASSERT_TRUE(out) << c.pattern;
    EXPECT_EQ(Values(out.get()), c.values) << c.pattern;
  }
  ComPtr<IOrinDictionary> out;
  EXPECT_EQ(d->FindRegExpSubMatches(nullptr, B("x").get(), out.put()), E_INVALIDARG);
  EXPECT_EQ(d->FindRegExpSubMatches(B("x").get(), nullptr, out.put()), E_INVALIDARG);
  EXPECT_EQ(d->FindRegExpSubMatches(B("(").get(), B("x").get(), out.put()), REGEXP_E_SYNTAX);
  EXPECT_FALSE(out);
}

TEST(DictionaryRegExp, FindReplace) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* key;
    const char* expected;
  } cases[] = {
      {"a", "-", "Banana", "B-n-n-"},
      {"(\\w+):(\\w+)", "$2=$1", "key:val", "val=key"},
      {"b", "[$&]", "abc", "a[b]c"},
      {"b", "[$`|$']", "abc", "a[a|c]c"},
      {"b", "$$", "abc", "a$c"},
      {"(b)", "$2$1$0", "abc", "a$2b$0c"},    // missing groups stay as written
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "$11-$10-$1", "abcdefghijk", "k-j-a"},
      {"(a)", "$10", "a", "a0"},              // one digit when two name no group
      {"x*", "-", "ab", "-a-b-"},             // empty matches
      {"A", "z", "aAa", "zzz"},               // case ignored
      {"(x)?y", "[$1]", "y", "[]"},           // an unset group is empty
  };
  auto d = NewDict();
  for (const auto& c : cases) {
    Bstr out;
    EXPECT_EQ(d->RegExpFindReplace(B(c.pattern).get(), B(c.replacement).get(), B(c.key).get(), out.out()), S_OK)
        << c.pattern;
    EXPECT_EQ(out.utf8(), c.expected) << c.pattern << " / " << c.replacement;
  }
  Bstr out;
  EXPECT_EQ(d->RegExpFindReplace(B("").get(), B("x").get(), B("y").get(), out.out()), E_INVALIDARG);
  EXPECT_EQ(d->RegExpFindReplace(nullptr, B("x").get(), B("y").get(), out.out()), E_INVALIDARG);
  EXPECT_EQ(d->RegExpFindReplace(B("[").get(), B("x").get(), B("y").get(), out.out()), REGEXP_E_SYNTAX);
  EXPECT_EQ(d->RegExpFindReplace(B("a").get(), B("x").get(), B("y").get(), nullptr), E_POINTER);
  // Catastrophic backtracking ends with a failure code, not a hang.
  std::string key(40, 'x');
  key += "!y";
  EXPECT_EQ(d->RegExpFindReplace(B("(x+x+)+y").get(), B("x").get(), B(key.c_str()).get(), out.out()),
            REGEXP_E_MATCHLIMIT);
}

TEST(DictionaryRegExp, EngineDialect) {
  auto d = NewDict();
  struct Case {
    const char* pattern;
    const char* key;
    bool found;
  } cases[] = {
      {"\\u0041", "a", true},     // \uXXXX escapes
      {"\\x41", "A", true},       // \xXX escapes
      {"a$", "a\n", false},       // $ only at the very end
      {"\\bcat\\b", "a cat.", true},
      {"^(a)?b\\1$", "b", true},  // an unset back reference matches empty
      // Where PCRE2's default reading differs from the script dialect:
      {"a[]", "a", false},        // [] is an empty class, matching nothing
      {"[]|x", "x", true},
      {"a[^]b", "a\nb", true},    // [^] is any character, line breaks included
      {"^[^]$", "", false},
      {"\\v", "\n", false},       // \v is the vertical tab alone
      {"\\v", "\v", true},
      {"[\\v]", "\r", false},
      {"\\h", "h", true},         // letters without a meaning in the dialect stand for themselves
      {"\\h", " ", false},
      {"\\R", "\n", false},
      {"\\R", "r", true},
      {"a\\Kb", "aKb", true},
      {"\\Aab", "xAab", true},
      {"b\\z", "b", false},
      {"b\\Z", "bZ", true},
      {"\\Qa.\\E", "qa!e", true},
      {"\\p{L}", "p{L}", true},
      {"\\e", "e", true},
      {"\\N", "N", true},
      {"\\G", "xg", true},
      {"\\a", "\a", false},
      {"\\cJ", "\n", true},      // control escapes keep their letter
      {"\\\\v", "\\v", true},     // an escaped backslash, then a plain v
  };
  for (const auto& c : cases) {
    VARIANT_BOOL m = VARIANT_FALSE;
    EXPECT_EQ(d->RegExpMatch(B(c.pattern).get(), B(c.key).get(), &m), S_OK) << c.pattern;
    EXPECT_EQ(m != VARIANT_FALSE, c.found) << c.pattern;
  }
}

}  // namespace
}  // namespace orin::dicttest
