// The one-item payload of a replicated write, written and read without a dictionary object: it
// must be byte for byte what a one-item dictionary encodes to, so that members reading it the
// general way see the same item, and anything else must be left to the general reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "dict_test_util.h"
#include "orin/safearray.h"
#include "orin/variant_stream.h"
#include "shdict_item_record.h"

namespace orin::dicttest {
namespace {

using dict::EncodeItemRecord;
using dict::ReadItemRecord;

using Bytes = std::vector<uint8_t>;

// What the general way gives: a dictionary holding the item, encoded as a value.
Bytes GeneralRecord(const std::u16string& key, const Variant& value, void (*adjust)(IOrinDictionary*) = nullptr) {
  ComPtr<IOrinDictionary> d = NewDict();
  EXPECT_EQ(d->put_Item(Var::Str(key), value), S_OK);
  if (adjust) adjust(d.get());
  Var v = Var::AttachDispatch(d.detach());
  Bytes out;
  EXPECT_EQ(VariantStreamEncode(&v, &out), S_OK);
  return out;
}

Var Array3() {
  SafeArray* a = SafeArrayCreateVector(VT_I4, 0, 3);
  for (int32_t i = 0; i < 3; ++i) static_cast<int32_t*>(a->pvData)[i] = i * 7;
  return Var::AttachArray(a, VT_I4);
}

TEST(ItemRecord, WritesWhatADictionaryWritesAndReadsItBack) {
  struct Case {
    const char* name;
    std::u16string key;
    Var value;
    bool readHere = true;  // a dictionary inside is made through the class registry: written only
  } cases[] = {
      {"string", u"k", S("a value of some length")},
      {"empty string", u"k", S("")},
      {"integer", u"path/to/key", I(-42)},
      {"double", u"k", Var::R8(2.5)},
      {"not-latin key", u"\u043a\u043b\u044e\u0447", S("x")},
      {"array", u"k", Array3()},
      {"dictionary", u"k", Var::AttachDispatch(DictOf({{"a", "1"}, {"b", "2"}}).detach()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes mine;
    ASSERT_EQ(EncodeItemRecord(c.key, c.value, &mine), S_OK);
    EXPECT_EQ(mine, GeneralRecord(c.key, c.value));
    if (!c.readHere) continue;
    Bstr key;
    Var value;
    ASSERT_EQ(ReadItemRecord(mine.data(), mine.size(), &key, &value), S_OK);
    EXPECT_EQ(std::u16string(key.view()), c.key);
    EXPECT_EQ(Text(value), Text(c.value));
  }
}

TEST(ItemRecord, KeyIsCutAtAZeroUnitAsTheDictionaryCutsIt) {
  const std::u16string key(u"ab\0cd", 5);
  Bytes mine;
  ASSERT_EQ(EncodeItemRecord(key, S("v"), &mine), S_OK);
  EXPECT_EQ(mine, GeneralRecord(key, S("v")));
  Bstr read;
  Var value;
  ASSERT_EQ(ReadItemRecord(mine.data(), mine.size(), &read, &value), S_OK);
  EXPECT_EQ(std::u16string(read.view()), u"ab");
}

TEST(ItemRecord, OtherShapesAreLeftToTheGeneralReading) {
  auto withPatterns = [](IOrinDictionary* d) {
    ComPtr<IOrinDictionary> subs;
    ASSERT_EQ(d->get_Subscriptions(subs.put()), S_OK);
    int32_t index = 0;
    subs->Add(S("*"), Var::Missing(), &index);
  };
  auto withRegExp = [](IOrinDictionary* d) { d->put_UseRegExpPatterns(VARIANT_TRUE); };
  auto twoItems = [](IOrinDictionary* d) { d->put_Item(S("other"), I(1)); };
  Var plain = S("just a string");
  Bytes plainRecord;
  ASSERT_EQ(VariantStreamEncode(&plain, &plainRecord), S_OK);
  Bytes trailing = GeneralRecord(u"k", S("v"));
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"subscription list", GeneralRecord(u"k", S("v"), withPatterns)},
      {"regular expressions", GeneralRecord(u"k", S("v"), withRegExp)},
      {"two items", GeneralRecord(u"k", S("v"), twoItems)},
      {"key empty after the cut", GeneralRecord(std::u16string(u"\0k", 2), S("v"))},
      {"a string, not a dictionary", plainRecord},
      {"bytes after the record", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr key;
    Var value;
    EXPECT_EQ(ReadItemRecord(c.record.data(), c.record.size(), &key, &value), S_FALSE);
    EXPECT_EQ(value.vt, VT_EMPTY);
  }
}

TEST(ItemRecord, ARecordCutShortIsNeverTakenForAnItem) {
  const Bytes record = GeneralRecord(u"k", S("a value of some length"));
  struct Case {
    size_t keep;
    bool valueCut;  // the cut falls inside the value: a failure; before it, another shape
  } cases[] = {{record.size() - 4, true}, {record.size() - 10, true}, {4, false}, {20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Bstr key;
    Var value;
    HRESULT hr = ReadItemRecord(record.data(), c.keep, &key, &value);
    if (c.valueCut) EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    else EXPECT_EQ(hr, S_FALSE);
  }
}

}  // namespace
}  // namespace orin::dicttest
