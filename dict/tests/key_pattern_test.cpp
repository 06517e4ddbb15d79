// The simple pattern language, key comparison and the translation to regular expressions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include "key_pattern.h"

namespace orin::dict {
namespace {

// The procedure as the language is defined: step by step, recursing at every star. Only for
// comparing answers on small inputs.
bool NaiveStep(std::u16string_view p, size_t pi, std::u16string_view k, size_t ki) {
  // Each pass consumes one pattern unit. At a star it skips the star: a star that ends the pattern
  // accepts whatever key is left, even none. Otherwise the key must still have characters, and the
  // rest of the pattern is tried at every key position from the current one on. So "*a" matches
  // "a", while "a**" fails against "a" because the key is used up at the second star.
  for (;;) {
    if (pi < p.size() && p[pi] == u'*') {
      ++pi;
      if (pi == p.size()) return true;
      if (ki == k.size()) return false;
      for (size_t j = ki; j < k.size(); ++j)
        if (NaiveStep(p, pi, k, j)) return true;
      return false;
    }
    // A backslash makes the next unit literal. A backslash that ends the pattern fails the match,
    // so "a\\" does not match "a".
    if (pi < p.size() && p[pi] == u'\\') {
      ++pi;
      if (pi == p.size()) return false;
    }
    // Once either side runs out, the match holds only when both have run out together.
    if (pi == p.size() || ki == k.size()) return pi == p.size() && ki == k.size();
    if (FoldAZ(p[pi]) != FoldAZ(k[ki])) return false;
    ++pi;
    ++ki;
  }
}

bool Naive(std::u16string_view p, bool pAbsent, std::u16string_view k, bool kAbsent) {
  // An absent or empty pattern accepts only an absent or empty key. An absent key is accepted only
  // by a pattern that starts with a star: "*x" is true and "x*" is false.
  if (pAbsent || p.empty()) return kAbsent || k.empty();
  if (kAbsent) return p[0] == u'*';
  return NaiveStep(p, 0, k, 0);
}

struct MatchCase {
  const char16_t* pattern;  // nullptr: absent
  const char16_t* key;      // nullptr: absent
  bool expected;
};

TEST(SimpleMatch, TableOfCases) {
  const MatchCase cases[] = {
      {u"ab*", u"ABC", true},     {u"ab", u"abc", false},      {u"a*c", u"a/b/c", true},
      {u"\\*", u"*", true},       {u"\\*", u"x", false},       {u"a\\", u"a", false},
      {u"*", u"", true},          {u"**", u"", false},         {u"a**", u"a", false},
      {u"a*", u"a", true},        {u"", u"", true},            {u"", u"x", false},
      {u"*", nullptr, true},      {u"*x", nullptr, true},      {u"**", nullptr, true},
      {u"x*", nullptr, false},    {nullptr, nullptr, true},    {nullptr, u"", true},
      {u"", nullptr, true},       {nullptr, u"a", false},      {u"a**", u"ab", true},
      {u"\\\\", u"\\", true},     {u"\\\\*", u"\\abc", true},  {u"a\\*b", u"a*b", true},
      {u"a\\*b", u"axb", false},  {u"\u00C9", u"\u00E9", false}, {u"[", u"[", true},
      {u"Z", u"z", true},         {u"*b*", u"abc", true},      {u"*b*", u"ab", true},   {u"*b**", u"ab", false},
      {u"*a", u"a", true},       {u"*a", u"ba", true},        {u"a*b*c", u"abc", true},
      {u"x", u"", false},         {u"*", u"anything/at/all", true},
  };
  for (const auto& c : cases) {
    // An absent side is passed as an empty view with its flag set, so the flag alone carries the
    // difference.
    std::u16string_view p = c.pattern ? c.pattern : u"", k = c.key ? c.key : u"";
    EXPECT_EQ(SimpleMatch(p, !c.pattern, k, !c.key), c.expected)
        << "pattern " << (c.pattern ? std::string(p.begin(), p.end()) : "<absent>") << " key "
        << (c.key ? std::string(k.begin(), k.end()) : "<absent>");
  }
}

TEST(SimpleMatch, AgreesWithTheRecursiveProcedureOnEveryShortInput) {
  // Every pattern up to length 5 and key up to length 4 over a small alphabet, plus random
  // longer ones: the table-driven matcher must give the recursive procedure's answer.
  const std::u16string alpha = u"aB*\\";
  // Keys also contain '*' and '\\' as plain characters, and both cases of b, to exercise literal
  // matching and folding.
  const std::u16string keyAlpha = u"abB*\\";
  std::vector<std::u16string> patterns{u""}, keys{u""};
  // Each round extends only the strings one unit shorter than len, so no string is added twice.
  // With 4 pattern units this gives 1+4+16+64+256+1024 = 1365 patterns.
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::u16string> next;
    for (auto& p : patterns)
      if (p.size() == static_cast<size_t>(len - 1))
        for (char16_t c : alpha) next.push_back(p + c);
    patterns.insert(patterns.end(), next.begin(), next.end());
  }
  // With 5 key units and lengths up to 4 there are 1+5+25+125+625 = 781 keys.
  for (int len = 1; len <= 4; ++len) {
    std::vector<std::u16string> next;
    for (auto& k : keys)
      if (k.size() == static_cast<size_t>(len - 1))
        for (char16_t c : keyAlpha) next.push_back(k + c);
    keys.insert(keys.end(), next.begin(), next.end());
  }
  for (auto& p : patterns) {
    for (auto& k : keys) ASSERT_EQ(SimpleMatch(p, false, k, false), Naive(p, false, k, false));
    // Each pattern is also checked against an absent key.
    ASSERT_EQ(SimpleMatch(p, false, u"", true), Naive(p, false, u"", true));
  }
  // A fixed seed makes a failing random case repeat on every run. Patterns reach 8 units and keys
  // reach 9.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::u16string p, k;
    for (int n = rng() % 9; n > 0; --n) p += alpha[rng() % alpha.size()];
    for (int n = rng() % 10; n > 0; --n) k += keyAlpha[rng() % keyAlpha.size()];
    ASSERT_EQ(SimpleMatch(p, false, k, false), Naive(p, false, k, false));
  }
}

TEST(SimpleMatch, ManyStarsAgainstALongKeyFinishQuickly) {
  // The recursive procedure needs about n^12 steps here and would not finish; the answer is
  // False because the key holds no "b". A long key also exercises memory without recursion.
  std::u16string key(20000, u'a');
  std::u16string pattern;
  for (int i = 0; i < 12; ++i) pattern += u"*a";
  pattern += u"*b";
  EXPECT_FALSE(SimpleMatch(pattern, false, key, false));
  // An uppercase 'B' at the end folds to the pattern's final b, so the twelve "*a" pairs can take
  // a's before it.
  key.back() = u'B';
  EXPECT_TRUE(SimpleMatch(pattern, false, key, false));
  std::u16string stars(500, u'*');
  // A run of 500 stars followed by "a" must still match 19999 a's.
  EXPECT_TRUE(SimpleMatch(stars + u"a", false, key.substr(0, 19999), false));
}

TEST(KeyCompare, FoldsOnlyAToZ) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {u"", u"", 0},         {u"", u"a", -1},        {u"a", u"", 1},         {u"Alpha", u"ALPHA", 0},
      {u"a", u"b", -1},      {u"B", u"a", 1},        {u"ab", u"abc", -1},    {u"abc", u"AB", 1},
      {u"[", u"a", -1},      {u"_", u"A", -1},       {u"\u00C9", u"\u00E9", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareKeys(c.a, c.b), c.expected);
}

TEST(KeyHash, KeysEqualUnderCompareHashAlike) {
  EXPECT_EQ(HashKey(u"/Album/Photo1"), HashKey(u"/aLBUM/photo1"));
  EXPECT_NE(HashKey(u"\u00C9"), HashKey(u"\u00E9"));  // different keys, and they differ here
}

TEST(RegExpify, TranslatesStarsOnly) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a*b", u"^a.*b$"}, {u"\\*", u"^\\*$"}, {u"", u"^$"}, {u"a.b", u"^a.b$"},
      {u"*", u"^.*$"},     {u"x\\*", u"^x\\*$"}, {u"\\\\*", u"^\\\\*$"},
  };
  // Each expected output is its input wrapped in "^" and "$".
  for (const auto& c : cases) EXPECT_EQ(RegExpify(c.in), std::u16string(c.out));
  // A 3000-character input comes back with only 1020 characters between the anchors.
  std::u16string longOne = RegExpify(std::u16string(3000, u'x'));
  EXPECT_EQ(longOne.size(), 1022u);  // "^" + 1020 characters + "$"
}

}  // namespace
}  // namespace orin::dict
