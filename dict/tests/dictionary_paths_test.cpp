// Paths: BreakPath, JoinPath, GetSubPath, SubKeys, Splice and Graft.
#include <gtest/gtest.h>

#include "dict_test_util.h"

namespace orin::dicttest {
namespace {

// Each case gives a path, the expected result and the parts. Tracing the cases: one leading slash
// is dropped, so "/a/b" gives "a","b" and "//a" gives "","a". A trailing or doubled slash leaves
// an empty part. A path with no slash is one part. The empty path gives S_FALSE.
TEST(DictionaryPaths, BreakPath) {
  struct Case {
    const char* path;
    HRESULT hr;
    std::vector<std::string> parts;
  } cases[] = {
      {"/a/b", S_OK, {"a", "b"}},        {"a/b/", S_OK, {"a", "b", ""}},  {"//a", S_OK, {"", "a"}},
      {"/", S_OK, {""}},                 {"", S_FALSE, {}},               {"abc", S_OK, {"abc"}},
      {"/a//b", S_OK, {"a", "", "b"}},
  };
  auto d = NewDict();
  for (const auto& c : cases) {
    ComPtr<IOrinDictionary> parts;
    EXPECT_EQ(d->BreakPath(B(c.path).get(), parts.put()), c.hr) << c.path;
    // A parts collection comes back even for S_FALSE, so Values can read it in every case.
    ASSERT_TRUE(parts);
    EXPECT_EQ(Values(parts.get()), c.parts) << c.path;
  }
  ComPtr<IOrinDictionary> parts;
  // An absent path is treated like the empty one: S_FALSE.
  EXPECT_EQ(d->BreakPath(nullptr, parts.put()), S_FALSE);
  // A component longer than 1022 characters comes in pieces of 1022.
  std::string longPath = "/" + std::string(2100, 'x') + "/y";
  // 2100 x's split as 1022 + 1022 + 56, followed by the "y" part, for four parts in all.
  ASSERT_EQ(d->BreakPath(B(longPath.c_str()).get(), parts.put()), S_OK);
  auto v = Values(parts.get());
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].size(), 1022u);
  EXPECT_EQ(v[1].size(), 1022u);
  EXPECT_EQ(v[2].size(), 56u);
  EXPECT_EQ(v[3], "y");
}

TEST(DictionaryPaths, JoinPathOverAnyCollection) {
  auto d = NewDict();
  auto list = ListOf({"a", "b", "c"});
  Bstr path;
  EXPECT_EQ(d->JoinPath(list.get(), path.out()), S_OK);
  EXPECT_EQ(path.utf8(), "/a/b/c");
  // Numbers are converted.
  auto nums = NewDict();
  // Only values are joined; the key "k" on the second item is ignored, and the integers 1 and 2
  // are written as text.
  Add(nums.get(), I(1), nullptr);
  Add(nums.get(), I(2), "k");
  EXPECT_EQ(d->JoinPath(nums.get(), path.out()), S_OK);
  EXPECT_EQ(path.utf8(), "/1/2");
  // An empty collection or an absent one is rejected rather than joined to "/" or to an empty
  // string.
  EXPECT_EQ(d->JoinPath(NewDict().get(), path.out()), E_INVALIDARG);
  EXPECT_EQ(d->JoinPath(nullptr, path.out()), E_INVALIDARG);
  EXPECT_EQ(d->JoinPath(list.get(), nullptr), E_POINTER);
  // Past 1023 characters the join fails instead of cutting the path short.
  auto big = ListOf({std::string(600, 'x').c_str(), std::string(600, 'y').c_str()});
  // One slash plus 600 characters, twice, makes 1202 characters, which is past the 1023 limit.
  EXPECT_EQ(d->JoinPath(big.get(), path.out()), E_INVALIDARG);
  // On failure the output is left absent rather than holding a partial path.
  EXPECT_TRUE(path.absent());
}

// Index is 1-based, and a negative index counts from the end (-1 is the last part); out-of-range
// negatives clamp to the first part (-9 and -32768 give "a"). Num counts parts. Asking past the
// end gives S_FALSE, and each missing part adds a trailing slash, so "/a/b" at 2 for 3 gives "b/".
// Index 0 or num 0 gives E_INVALIDARG. An absent path gives S_FALSE only for a single part at 1 or
// -1.
TEST(DictionaryPaths, GetSubPath) {
  struct Case {
    const char* path;  // nullptr: absent
    int16_t index, num;
    HRESULT hr;
    const char* out;  // nullptr: absent
  } cases[] = {
      {"/a/b/c", 2, 1, S_OK, "b"},         {"/a/b/c", -1, 1, S_OK, "c"},      {"/a/b/c", 1, 2, S_OK, "a/b"},
      {"/a/b", 2, 3, S_FALSE, "b/"},       {"/a/b/c", -9, 1, S_OK, "a"},      {"/a", 0, 1, E_INVALIDARG, nullptr},
      {"/a", 1, 0, E_INVALIDARG, nullptr}, {"/a/b", 3, 1, S_FALSE, ""},       {nullptr, 1, 1, S_FALSE, nullptr},
      {nullptr, -1, 1, S_FALSE, nullptr},  {nullptr, 2, 1, E_INVALIDARG, nullptr},
      {nullptr, 1, 2, E_INVALIDARG, nullptr}, {"/a//c", 1, 3, S_OK, "a//c"}, {"/a/b/c", -2, 5, S_FALSE, "b/c/"},
      {"/a/b", -32768, 1, S_OK, "a"},      {"/a/b", 32767, 1, S_FALSE, ""},
  };
  auto d = NewDict();
  for (const auto& c : cases) {
    // The output starts as "junk", so the absent cases show that the method clears it.
    Bstr out = B("junk");
    Bstr p = c.path ? B(c.path) : Bstr();
    EXPECT_EQ(d->GetSubPath(p.get(), c.index, c.num, out.out()), c.hr) << c.path << " " << c.index;
    if (c.out) EXPECT_EQ(out.utf8(), c.out) << c.path << " " << c.index;
    else EXPECT_TRUE(out.absent()) << c.index;
  }
}

TEST(DictionaryPaths, SubKeysListsImmediateChildrenOnce) {
  // "/A/B/x" falls under "/a" regardless of case but adds no second "/a/b". "/ab" is not a child
  // of "/a". The keyless item is no one's child.
  auto d = DictOf({{"/a/b/c", "1"}, {"/a/d", "2"}, {"/A/B/x", "3"}, {"/ab", "4"}, {nullptr, "5"}});
  ComPtr<IOrinDictionary> kids;
  EXPECT_EQ(d->get_SubKeys(B("/a").get(), kids.put()), S_OK);
  EXPECT_EQ(Values(kids.get()), (std::vector<std::string>{"/a/b", "/a/d"}));
  EXPECT_EQ(d->get_SubKeys(nullptr, kids.put()), S_OK);
  EXPECT_EQ(Values(kids.get()), (std::vector<std::string>{"/a", "/ab"}));
  // A key with no children gives S_FALSE and an empty list.
  EXPECT_EQ(d->get_SubKeys(B("/a/d").get(), kids.put()), S_FALSE);
  EXPECT_EQ(Values(kids.get()), std::vector<std::string>{});
}

TEST(DictionaryPaths, SpliceAndGraft) {
  auto d = DictOf({{"/a/x", "1"}, {"/a/x/y", "2"}, {"/b", "3"}, {"/A/z", "4"}});
  ComPtr<IOrinDictionary> b1, b2;
  ASSERT_EQ(d->Splice(B("/a/").get(), b1.put()), S_OK);
  ASSERT_EQ(d->Splice(B("/a").get(), b2.put()), S_OK);
  // "/a/" and "/a" strip the same root, and keys are kept relative to it. "/A/z" is taken
  // regardless of case and comes out as "/z".
  EXPECT_EQ(KeysOf(b1.get()), (std::vector<std::string>{"/x", "/x/y", "/z"}));
  EXPECT_EQ(KeysOf(b2.get()), KeysOf(b1.get()));
  EXPECT_EQ(Values(b2.get()), (std::vector<std::string>{"1", "2", "4"}));
  ComPtr<IOrinDictionary> none;
  // Unlike get_SubKeys, a root with no matches still gives S_OK, with an empty branch.
  ASSERT_EQ(d->Splice(B("/zz").get(), none.put()), S_OK);
  EXPECT_EQ(KeysOf(none.get()), std::vector<std::string>{});

  auto target = NewDict();
  auto branch = DictOf({{"/x", "1"}, {"name", "2"}, {nullptr, "3"}});
  EXPECT_EQ(target->Graft(B("/b/").get(), branch.get()), S_OK);
  // Only the slash-led key is grafted; "name" and the keyless item are dropped. The trailing slash
  // on "/b/" does not produce a doubled slash.
  EXPECT_EQ(KeysOf(target.get()), std::vector<std::string>{"/b/x"});
  EXPECT_EQ(target->Graft(B("/b").get(), nullptr), E_INVALIDARG);

  // Grafting a branch back under its root writes the same keys as changes.
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  // A "*" subscription makes every change raise an event. The events read as key, index, value.
  Add(subs.get(), S("*"), nullptr);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  EXPECT_EQ(d->Graft(B("/a").get(), b2.get()), S_OK);
  // The keys are spelled from the graft root, so the item stored as "/A/z" at index 4 is reported
  // as "/a/z".
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnChange(/a/x,1,1)", "OnChange(/a/x/y,2,2)",
                                                      "OnChange(/a/z,4,4)"}));
  // A grafted key past 1023 characters fails.
  auto longBranch = DictOf({{("/" + std::string(1020, 'q')).c_str(), "v"}});
  // "/root" plus a slash and 1020 q's makes 1026 characters.
  EXPECT_EQ(target->Graft(B("/root").get(), longBranch.get()), E_INVALIDARG);
}

}  // namespace
}  // namespace orin::dicttest
