// The item store: Add, Item, Remove, Remove1, KeyAtIndex, Contains1, Array, argument
// resolution and the order array's blocks.
#include <gtest/gtest.h>

#include <functional>

#include "dict_test_util.h"
#include "orin/safearray.h"
#include "orin/stream.h"
#include "orin_dictionary.h"

namespace orin::dicttest {
namespace {

TEST(DictionaryStore, AddReturnsTheNewCountAndKeepsOrder) {
  auto d = NewDict();
  int32_t index = -1;
  ASSERT_EQ(d->Add(S("v1"), S("a"), &index), S_OK);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(d->Add(S("v2"), S("b"), &index), S_OK);
  ASSERT_EQ(d->Add(S("v3"), Var::Missing(), &index), S_OK);
  EXPECT_EQ(index, 3);
  int32_t n = 0;
  EXPECT_EQ(d->get_Count(&n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "b", "<none>"}));
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_EQ(d->Add(S("x"), S("y"), nullptr), E_POINTER);
  EXPECT_EQ(d->get_Count(nullptr), E_POINTER);
}

// Duplicate detection and lookup ignore letter case. "ALPHA" collides with "Alpha", the failed Add
// writes 0 to its out-value, and the stored spelling stays the first one given.
TEST(DictionaryStore, KeysDifferingInCaseAreOneKey) {
  auto d = NewDict();
  ASSERT_EQ(Add(d.get(), S("v"), "Alpha"), S_OK);
  // The index starts at 7, so the test can see the failed Add overwrite it with 0.
  int32_t index = 7;
  EXPECT_EQ(d->Add(S("w"), S("ALPHA"), &index), E_FAIL);
  EXPECT_EQ(index, 0);
  Var v;
  ASSERT_EQ(d->get_Item(S("alpha"), &v), S_OK);
  EXPECT_EQ(Text(v), "v");
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"Alpha"});
  // Accented letters are not folded.
  EXPECT_EQ(Add(d.get(), S("e1"), "\xC3\x89"), S_OK);
  EXPECT_EQ(Add(d.get(), S("e2"), "\xC3\xA9"), S_OK);
}

// Add accepts empty string keys, and they may repeat. A lookup by an empty key, through get_Item
// or Contains1, is refused with E_INVALIDARG.
TEST(DictionaryStore, EmptyKeysRepeatAndCannotBeLookedUp) {
  auto d = NewDict();
  EXPECT_EQ(Add(d.get(), S("1"), ""), S_OK);
  EXPECT_EQ(Add(d.get(), S("2"), ""), S_OK);
  Var v;
  EXPECT_EQ(d->get_Item(S(""), &v), E_INVALIDARG);
  // c starts TRUE so the test can see Contains1 write VARIANT_FALSE even when it fails.
  VARIANT_BOOL c = VARIANT_TRUE;
  EXPECT_EQ(d->Contains1(B("").get(), &c), E_INVALIDARG);
  EXPECT_EQ(c, VARIANT_FALSE);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"", ""}));
}

// A Null key has no string form, so the item is stored without a key. KeyAtIndex then answers
// S_FALSE and leaves the BSTR absent, where a keyed item would answer S_OK.
TEST(DictionaryStore, KeyThatDoesNotConvertGivesAKeylessItem) {
  auto d = NewDict();
  int32_t index = 0;
  EXPECT_EQ(d->Add(S("v"), Var::Null(), &index), S_OK);
  EXPECT_EQ(index, 1);
  Bstr k;
  EXPECT_EQ(d->get_KeyAtIndex(1, k.out()), S_FALSE);
  EXPECT_TRUE(k.absent());
  // A number converts, so it is a key.
  EXPECT_EQ(d->Add(S("w"), I(42), &index), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"<none>", "42"}));
}

// Numeric arguments are 1-based indexes and plain strings are keys. With four items, 2.5 rounds to
// 2 and gives "b", while S("2") finds the fourth item, whose key is "2". A BSTR "3" passed by
// reference counts as index 3 and gives "c". The indexes 0 and 5, an unknown key, an empty key and
// Null all fail and leave the output empty.
TEST(DictionaryStore, ItemArgumentResolution) {
  auto d = NewDict();
  // The fourth item has both key and value "2", so telling a string key apart from an index is
  // observable.
  for (const char* k : {"a", "b", "c", "2"}) ASSERT_EQ(Add(d.get(), S(k), k), S_OK);
  int32_t byRefIndex = 3;
  // The by-reference case only points at refStr, so the string is freed by hand after the loop.
  BSTR refStr = SysAllocString(u"3");
  struct Case {
    Var arg;
    HRESULT hr;
    const char* value;
  };
  Case cases[] = {
      {I(1), S_OK, "a"},
      {Var::R8(2.0), S_OK, "b"},         // a double is an index
      {Var::R8(2.5), S_OK, "b"},         // rounded half to even
      {S("2"), S_OK, "2"},               // a plain string is a key
      {Var::Ref(VT_I4, &byRefIndex), S_OK, "c"},
      {Var::Ref(VT_BSTR, &refStr), S_OK, "c"},  // a numeric string by reference is an index
      {I(0), E_INVALIDARG, "<empty>"},
      {I(5), E_INVALIDARG, "<empty>"},
      {S("zz"), E_INVALIDARG, "<empty>"},
      {S(""), E_INVALIDARG, "<empty>"},
      {Var::Null(), E_INVALIDARG, "<empty>"},
  };
  for (auto& c : cases) {
    Var v = I(-99);  // out-parameters are cleared first (not freed: they hold nothing owned)
    EXPECT_EQ(d->get_Item(c.arg, &v), c.hr) << Text(c.arg);
    EXPECT_EQ(Text(v), c.value) << Text(c.arg);
  }
  SysFreeString(refStr);
  EXPECT_EQ(d->get_Item(I(1), nullptr), E_POINTER);
}

// The item "K" at index 3 is found by "k", and the event carries the caller's spelling while the
// stored key stays "K". "new" is appended at index 4 with OnAdd, then changed. Index 2 is keyless,
// so its event has an empty key. Index 9 and the empty key fail and raise no event.
TEST(DictionaryStore, ItemPutChangesOrAdds) {
  auto d = NewDict();
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  ComPtr<IOrinDictionary> subs;
  ASSERT_EQ(d->get_Subscriptions(subs.put()), S_OK);
  // This adds a keyless item whose value is "*" to the subscriptions dictionary. With it in place
  // and the sink connected, the put_Item calls below reach the sink.
  ASSERT_EQ(Add(subs.get(), S("*"), nullptr), S_OK);
  Connect(d.get(), sink.get());

  ASSERT_EQ(Add(d.get(), S("1"), "x"), S_OK);
  ASSERT_EQ(Add(d.get(), S("2"), nullptr), S_OK);
  ASSERT_EQ(Add(d.get(), S("3"), "K"), S_OK);
  // This drops the events from the setup Adds, so only the put_Item calls are compared.
  sink->clear();
  EXPECT_EQ(d->put_Item(S("k"), S("w")), S_OK);       // found: the caller's spelling is reported
  EXPECT_EQ(d->put_Item(S("new"), S("n")), S_OK);     // not found: added
  EXPECT_EQ(d->put_Item(S("new"), S("n2")), S_OK);    // now changed
  EXPECT_EQ(d->put_Item(I(2), S("two")), S_OK);       // keyless: empty key in the event
  EXPECT_EQ(d->put_Item(I(9), S("no")), E_INVALIDARG);
  EXPECT_EQ(d->put_Item(S(""), S("no")), E_INVALIDARG);
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnChange(k,3,w)", "OnAdd(new,4,n)", "OnChange(new,4,n2)",
                                                      "OnChange(,2,two)"}));
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"x", "<none>", "K", "new"}));
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"1", "two", "w", "n2"}));
}

// Removing index 2 drops "b", and removing "C" drops "c" regardless of case. Remove then rejects
// the indexes 5 and 0 but takes 1.0 as index 1, which drops "a". Empty strings and Null are
// refused by both methods.
TEST(DictionaryStore, RemoveAndRemove1) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  EXPECT_EQ(d->Remove1(S("zz")), E_INVALIDARG);
  EXPECT_EQ(d->Remove1(S("")), E_INVALIDARG);
  EXPECT_EQ(d->Remove1(I(2)), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(d->Remove1(S("C")), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(d->Remove(I(5)), E_INVALIDARG);
  EXPECT_EQ(d->Remove(I(0)), E_INVALIDARG);
  EXPECT_EQ(d->Remove(Var::R8(1.0)), S_OK);
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"d"});
  EXPECT_EQ(d->Remove(S("")), E_INVALIDARG);
  EXPECT_EQ(d->Remove(Var::Null()), E_INVALIDARG);
  // Keys still find their items after removals moved them down.
  Var v;
  // "d" has moved from index 4 to index 1, and the lookup by "D" still reaches it.
  EXPECT_EQ(d->get_Item(S("D"), &v), S_OK);
  EXPECT_EQ(Text(v), "4");
}

// A nullptr key in DictOf makes a keyless item. KeyAtIndex gives S_OK for "Red", S_FALSE for the
// keyless item, and E_INVALIDARG past the count of 2. Contains1 matches without regard to case,
// and it treats '*' as an ordinary character.
TEST(DictionaryStore, KeyAtIndexAndContains1) {
  auto d = DictOf({{"Red", "r"}, {nullptr, "k"}});
  Bstr k;
  EXPECT_EQ(d->get_KeyAtIndex(1, k.out()), S_OK);
  EXPECT_EQ(k.utf8(), "Red");
  EXPECT_EQ(d->get_KeyAtIndex(2, k.out()), S_FALSE);
  EXPECT_TRUE(k.absent());
  EXPECT_EQ(d->get_KeyAtIndex(3, k.out()), E_INVALIDARG);
  EXPECT_EQ(d->get_KeyAtIndex(1, nullptr), E_POINTER);
  VARIANT_BOOL c = VARIANT_FALSE;
  EXPECT_EQ(d->Contains1(B("rED").get(), &c), S_OK);
  EXPECT_EQ(c, VARIANT_TRUE);
  EXPECT_EQ(d->Contains1(B("R*").get(), &c), S_FALSE);  // no patterns here
  EXPECT_EQ(c, VARIANT_FALSE);
}

// An empty dictionary has no array: get_Array returns E_FAIL and leaves VT_EMPTY. The three
// keyless values 10, 20 and 30 come back in an array whose bounds run from 1 to 3, the same as
// item indexes, so element 3 holds "30".
TEST(DictionaryStore, ArrayHasBoundsOneToCount) {
  auto d = NewDict();
  Var a;
  EXPECT_EQ(d->get_Array(&a), E_FAIL);
  EXPECT_EQ(a.vt, VT_EMPTY);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Add(d.get(), I(i * 10), nullptr), S_OK);
  ASSERT_EQ(d->get_Array(&a), S_OK);
  ASSERT_EQ(a.vt, VT_ARRAY | VT_VARIANT);
  int32_t lo = 0, hi = 0;
  SafeArrayGetLBound(a.parray, 1, &lo);
  SafeArrayGetUBound(a.parray, 1, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  Var e;
  int32_t idx = 3;
  ASSERT_EQ(SafeArrayGetElement(a.parray, &idx, &e), S_OK);
  EXPECT_EQ(Text(e), "30");
}

// Capacity starts at 0 and is 2048, two whole blocks, after 2048 adds. The 2049th item adds one
// block of 1024, giving 3072. Removing that item frees the block again. Removing index 1024 times
// leaves the keys "1024" to "2047" in one block.
TEST(DictionaryStore, OrderArrayGrowsAndShrinksInBlocks) {
  ComPtr<dict::OrinDictionary> d;
  ASSERT_EQ(dict::OrinDictionary::Create(&d), S_OK);
  EXPECT_EQ(d->store().capacity(), 0);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(Add(d.get(), I(i), std::to_string(i).c_str()), S_OK);
  EXPECT_EQ(d->store().capacity(), 2048);
  ASSERT_EQ(Add(d.get(), I(0), nullptr), S_OK);
  EXPECT_EQ(d->store().capacity(), 3072);
  ASSERT_EQ(d->Remove1(I(2049)), S_OK);
  EXPECT_EQ(d->store().capacity(), 2048);  // a whole block unused again
  // Each removal takes the current first item, so the keys "0" through "1023" go in order.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(d->Remove1(I(1)), S_OK);
  EXPECT_EQ(d->store().capacity(), 1024);
  Var v;
  ASSERT_EQ(d->get_Item(S("2047"), &v), S_OK);  // chains intact
  EXPECT_EQ(Text(v), "2047");
  // A "*" argument to Remove empties the dictionary, and both the capacity and the count return to
  // 0.
  ASSERT_EQ(d->Remove(S("*")), S_OK);
  EXPECT_EQ(d->store().capacity(), 0);
  int32_t n = -1;
  d->get_Count(&n);
  EXPECT_EQ(n, 0);
}

// Loading a missing file gives STG_E_FILENOTFOUND, and put_XMLTree is not implemented. Through
// IPersistStream, GetClassID reports CLSID_OrinDictionary. A null stream gives E_INVALIDARG, a
// null out-pointer gives E_POINTER, and a fresh dictionary reports S_OK from IsDirty, which under
// IPersistStream means dirty.
TEST(DictionaryStore, PersistenceMembersCheckTheirArguments) {
  auto d = NewDict();
  EXPECT_EQ(d->Load(B("/nonexistent-folder/x.dict").get()), STG_E_FILENOTFOUND);
  EXPECT_EQ(d->put_XMLTree(B("<a/>").get()), E_NOTIMPL);
  ComPtr<IPersistStream> ps;
  ASSERT_EQ(d.As(&ps), S_OK);
  CLSID clsid{};
  EXPECT_EQ(ps->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrinDictionary);
  EXPECT_EQ(ps->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(ps->Save(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(ps->Load(nullptr), E_INVALIDARG);
  EXPECT_EQ(ps->GetSizeMax(nullptr), E_POINTER);
  EXPECT_EQ(ps->IsDirty(), S_OK);
}

// Strings are copied into the dictionary, so clearing the caller's Var leaves the stored text
// intact. For the object, raw receives an extra reference that AttachDispatch hands to the
// argument Var. Once inner is reset, the list can still be read back through get_Item only because
// the dictionary holds a reference of its own.
TEST(DictionaryStore, ValuesAreTheDictionarysOwnCopies) {
  auto d = NewDict();
  Var s = S("orig");
  ASSERT_EQ(Add(d.get(), s, "k"), S_OK);
  s.clear();  // the caller's string is gone; the stored one is not
  Var v;
  ASSERT_EQ(d->get_Item(S("k"), &v), S_OK);
  EXPECT_EQ(Text(v), "orig");
  // Objects are shared: the dictionary holds a reference of its own.
  auto inner = ListOf({"x"});
  IDispatch* raw = inner.get();
  raw->AddRef();
  ASSERT_EQ(Add(d.get(), Var::AttachDispatch(raw), "obj"), S_OK);
  inner.reset();
  Var obj;
  ASSERT_EQ(d->get_Item(S("obj"), &obj), S_OK);
  ASSERT_EQ(obj.vt, VT_DISPATCH);
  ComPtr<IOrinDictionary> back;
  ASSERT_EQ(obj.pdispVal->QueryInterface(IOrinDictionary::kIID, back.putVoid()), S_OK);
  EXPECT_EQ(Values(back.get()), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace orin::dicttest

namespace orin::dicttest {
namespace {

// p is a pattern and k a plain key, so each call gets past its other checks and reaches the null
// out-pointer. After all the calls the keys are still just "a", so the Add with a null out-pointer
// did not add "b".
TEST(DictionaryInterface, EveryResultOutPointerIsChecked) {
  auto d = DictOf({{"a", "1"}});
  Bstr p = B("a*"), k = B("a");
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"_NewEnum", [&] { return d->get__NewEnum(nullptr); }},
      {"Item", [&] { return d->get_Item(I(1), nullptr); }},
      {"Count", [&] { return d->get_Count(nullptr); }},
      {"Add", [&] { return d->Add(I(1), S("b"), nullptr); }},
      {"Contains", [&] { return d->Contains(p.get(), nullptr); }},
      {"IndexOfKey", [&] { return d->get_IndexOfKey(p.get(), 1, nullptr); }},
      {"KeyAtIndex", [&] { return d->get_KeyAtIndex(1, nullptr); }},
      {"Keys", [&] { return d->get_Keys(p.get(), nullptr); }},
      {"SubKeys", [&] { return d->get_SubKeys(k.get(), nullptr); }},
      {"Array", [&] { return d->get_Array(nullptr); }},
      {"Subscriptions", [&] { return d->get_Subscriptions(nullptr); }},
      {"NewGUID", [&] { return d->get_NewGUID(nullptr); }},
      {"FindRegExpSubMatches", [&] { return d->FindRegExpSubMatches(k.get(), k.get(), nullptr); }},
      {"BreakPath", [&] { return d->BreakPath(k.get(), nullptr); }},
      {"JoinPath", [&] { return d->JoinPath(d.get(), nullptr); }},
      {"GetSubPath", [&] { return d->GetSubPath(k.get(), 1, 1, nullptr); }},
      {"KeyCompare", [&] { return d->KeyCompare(k.get(), k.get(), nullptr); }},
      {"Clone", [&] { return d->Clone(nullptr); }},
      {"Match", [&] { return d->Match(p.get(), k.get(), nullptr); }},
      {"SimpleMatch", [&] { return d->SimpleMatch(p.get(), k.get(), nullptr); }},
      {"RegExpMatch", [&] { return d->RegExpMatch(p.get(), k.get(), nullptr); }},
      {"UseRegExpPatterns", [&] { return d->get_UseRegExpPatterns(nullptr); }},
      {"RegExpFindReplace", [&] { return d->RegExpFindReplace(k.get(), k.get(), k.get(), nullptr); }},
      {"Contains1", [&] { return d->Contains1(k.get(), nullptr); }},
      {"RegExpifySimpleMatchPattern", [&] { return d->RegExpifySimpleMatchPattern(p.get(), nullptr); }},
      {"StringSearch", [&] { return d->StringSearch(p.get(), 1, nullptr); }},
      {"SubscriptionSearch", [&] { return d->SubscriptionSearch(k.get(), 1, nullptr); }},
      {"Splice", [&] { return d->Splice(k.get(), nullptr); }},
      {"XMLString", [&] { return d->get_XMLString(nullptr); }},
      {"XMLTree", [&] { return d->get_XMLTree(nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;
  // Nothing changed.
  EXPECT_EQ(KeysOf(d.get()), std::vector<std::string>{"a"});
}

// A null BSTR compares equal to "" and below "a". "b" against "A" gives 1, so the comparison
// ignores case.
TEST(DictionaryInterface, KeyCompareThroughTheInterface) {
  auto d = NewDict();
  int16_t r = 9;
  EXPECT_EQ(d->KeyCompare(nullptr, B("").get(), &r), S_OK);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(d->KeyCompare(nullptr, B("a").get(), &r), S_OK);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(d->KeyCompare(B("b").get(), B("A").get(), &r), S_OK);
  EXPECT_EQ(r, 1);
}

}  // namespace
}  // namespace orin::dicttest
