// The dictionary's stream form and files, its XML documents, and OrinMbvVariant: exact bytes and
// texts, round trips, events while loading, and damaged or hostile input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dict_test_util.h"
#include "orin/orinmbv.h"
#include "orin/registry.h"
#include "orin/safearray.h"
#include "orin/storage.h"
#include "orin/variant_stream.h"

namespace orin::dicttest {
namespace {

using Bytes = std::vector<uint8_t>;

// Formats bytes as upper-case two-digit hex separated by single spaces, so {0x0A, 0xFF} becomes
// "0A FF". Comparing these strings rather than vectors makes a failing assertion print readable
// bytes. The trailing space from the last byte is dropped, and an empty input gives "".
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Splits a 32-bit value into four bytes, lowest first; Le32(0x12345678) yields 78 56 34 12. The
// damaged-stream cases use it to write counts and lengths.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Builds the bytes with the same ByteWriter the library uses, so expected streams never spell out
// a class identifier by hand.
Bytes GuidBytes(REFGUID g) {
  Bytes b;
  ByteWriter(&b).Guid(g);
  return b;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Returns Save's own result but still copies out whatever reached the memory stream, so a failed
// save can be inspected for partial output. The 1 passed to Save is IPersistStream's clear-dirty
// argument.
HRESULT SaveBytes(IOrinDictionary* d, Bytes* out) {
  ComPtr<IPersistStream> ps;
  EXPECT_EQ(ComPtr<IOrinDictionary>(d).As(&ps), S_OK);
  ComPtr<IStream> s;
  EXPECT_EQ(CreateMemoryStream(s.put()), S_OK);
  HRESULT hr = ps->Save(s.get(), 1);
  std::string raw;
  EXPECT_EQ(GetMemoryStreamBytes(s.get(), &raw), S_OK);
  out->assign(raw.begin(), raw.end());
  return hr;
}

// For cases where saving must succeed; any failure is reported here and the partial bytes are
// still returned.
Bytes Saved(IOrinDictionary* d) {
  Bytes b;
  EXPECT_EQ(SaveBytes(d, &b), S_OK);
  return b;
}

// Loads from a fresh memory stream that wraps the given bytes. The result is returned unchecked so
// callers can expect failure codes.
HRESULT LoadBytes(IOrinDictionary* d, const Bytes& bytes) {
  ComPtr<IPersistStream> ps;
  EXPECT_EQ(ComPtr<IOrinDictionary>(d).As(&ps), S_OK);
  ComPtr<IStream> s;
  EXPECT_EQ(CreateMemoryStreamFrom(bytes.data(), bytes.size(), s.put()), S_OK);
  return ps->Load(s.get());
}

// Any failure of GetSizeMax is reported here, and 0 comes back in that case.
uint64_t SizeMax(IOrinDictionary* d) {
  ComPtr<IPersistStream> ps;
  EXPECT_EQ(ComPtr<IOrinDictionary>(d).As(&ps), S_OK);
  uint64_t n = 0;
  EXPECT_EQ(ps->GetSizeMax(&n), S_OK);
  return n;
}

// Reads either the tree form or the string form, and checks the result against expect. On an
// expected failure it also requires the out parameter to be left null. The "<null>" return makes
// that case visible in comparisons.
std::string Xml(IOrinDictionary* d, bool tree, HRESULT expect = S_OK) {
  Bstr x;
  EXPECT_EQ(tree ? d->get_XMLTree(x.out()) : d->get_XMLString(x.out()), expect);
  if (FAILED(expect)) {
    EXPECT_EQ(x.get(), nullptr);
  }
  return x ? x.utf8() : "<null>";
}

// Builds a one-byte signed value by setting the kind and field directly. The XML cases use it as a
// kind that has no named type and so falls back to base64.
Var I1(int8_t x) {
  Var v;
  v.vt = VT_I1;
  v.cVal = x;
  return v;
}

// Takes an extra reference before attaching, because the returned Var takes over one reference
// while the caller keeps its own.
Var Unknown(IUnknown* p) {
  p->AddRef();
  return Var::AttachUnknown(p);
}

// Objects inside values are created through the class registry: register both servers in a
// registry of the test's own.
class Formats : public ::testing::Test {
 protected:
  // Each test gets a directory named after the process id and the test name. Parallel runs and the
  // tests within one run therefore never share a registry or files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orindict-fmt-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Points the library's class registry at this test's directory; the 1 overwrites any value set
    // in the environment before.
    setenv("ORIN_REGISTRY", (dir_ / "registry").c_str(), 1);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborindict.so"), S_OK);
    // The core library is optional. Tests that need its buffer class skip when this registration
    // failed, instead of failing.
    coreRegistered_ = RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborincore.so") == S_OK;
  }
  // The error_code overload keeps cleanup failures from throwing out of TearDown.
  void TearDown() override {
    unsetenv("ORIN_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const char* name) { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  bool coreRegistered_ = false;
};

// ---- the stream form ------------------------------------------------------------------------

TEST_F(Formats, StreamFormBytes) {
  // Each case pairs a way of filling a dictionary with the exact stream bytes expected from it.
  // The same bytes must also load and save back unchanged.
  struct Case {
    const char* name;
    std::function<void(IOrinDictionary*)> fill;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", [](IOrinDictionary*) {}, {0, 0, 0, 0, 0, 0, 0}},
      {"a = 5", [](IOrinDictionary* d) { Add(d, I(5), "a"); },
       {1, 0, 0, 0, 4, 0, 0, 0, 0x61, 0, 0, 0, 3, 0, 5, 0, 0, 0, 0, 0, 0}},
      {"unkeyed", [](IOrinDictionary* d) { Add(d, Var::Bool(true), nullptr); },
       {1, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0xFF, 0xFF, 0, 0, 0}},
      {"empty key", [](IOrinDictionary* d) { Add(d, Var::UI1(7), ""); },
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x11, 0, 7, 0, 0, 0}},
      {"regexp mode", [](IOrinDictionary* d) { d->put_UseRegExpPatterns(VARIANT_TRUE); },
       {0, 0, 0, 0, 0, 0xFF, 0xFF}},
  };
  {
    // The expected bytes are assembled from the list's class identifier and the list's saved
    // contents, so only the surrounding bytes are written out literally.
    Bytes withList = {0, 0, 0, 0, 1};
    Append(withList, GuidBytes(CLSID_OrinDictionary));
    Append(withList, {1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 2, 0, 0, 0, 0x2A, 0, 0, 0, 0});  // the list: ["*"]
    Append(withList, {0, 0});
    cases.push_back({"subscriptions",
                     [](IOrinDictionary* d) {
                       ComPtr<IOrinDictionary> list;
                       ASSERT_EQ(d->get_Subscriptions(list.put()), S_OK);
                       Add(list.get(), S("*"), nullptr);
                     },
                     withList});
  }
  // For every case three things are checked. The saved bytes must be exact, GetSizeMax must give
  // exactly their length and not just an upper bound, and loading then saving must reproduce them.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDict();
    c.fill(d.get());
    EXPECT_EQ(Hex(Saved(d.get())), Hex(c.bytes));
    EXPECT_EQ(SizeMax(d.get()), c.bytes.size());
    // Loading gives back what saves to the same bytes.
    auto back = NewDict();
    ASSERT_EQ(LoadBytes(back.get(), c.bytes), S_OK);
    EXPECT_EQ(Hex(Saved(back.get())), Hex(c.bytes));
  }
}

TEST_F(Formats, KeysKeepTheirKindAndAreCutAtAZeroUnit) {
  auto d = NewDict();
  ASSERT_EQ(Add(d.get(), I(1), nullptr), S_OK);
  ASSERT_EQ(Add(d.get(), I(2), ""), S_OK);
  // The explicit length 5 keeps the embedded zero and "cd" in the string; without it the literal
  // would stop at the zero.
  Var k = Var::Str(std::u16string(u"ab\0cd", 5));
  int32_t index = 0;
  ASSERT_EQ(d->Add(I(3), k, &index), S_OK);
  auto back = NewDict();
  ASSERT_EQ(LoadBytes(back.get(), Saved(d.get())), S_OK);
  EXPECT_EQ(KeysOf(back.get()), (std::vector<std::string>{"<none>", "", "ab"}));
  EXPECT_EQ(Values(back.get()), (std::vector<std::string>{"1", "2", "3"}));
}

// Covers text, double, currency, date, a two-dimensional array, a null dispatch pointer and a
// nested dictionary in regexp mode. The en_US locale keeps any locale-dependent conversion fixed.
TEST_F(Formats, ValuesOfEveryShapeRoundTrip) {
  SetDefaultLocale("en_US");
  auto inner = DictOf({{"x", "1"}, {"/p/q", "2"}});
  inner->put_UseRegExpPatterns(VARIANT_TRUE);
  SafeArrayBound b[2] = {{2, 1}, {3, -1}};
  Var grid = Var::AttachArray(SafeArrayCreate(VT_R8, 2, b), VT_R8);
  auto d = NewDict();
  ASSERT_EQ(Add(d.get(), S("text"), "s"), S_OK);
  ASSERT_EQ(Add(d.get(), Var::R8(2.5), "d"), S_OK);
  ASSERT_EQ(Add(d.get(), Var::Currency(12345), "c"), S_OK);
  ASSERT_EQ(Add(d.get(), Var::Date(40000.5), "t"), S_OK);
  ASSERT_EQ(Add(d.get(), grid, "grid"), S_OK);
  ASSERT_EQ(Add(d.get(), Var::AttachDispatch(nullptr), "nothing"), S_OK);
  ASSERT_EQ(Add(d.get(), Unknown(inner.get()), "inner"), S_OK);
  Bytes first = Saved(d.get());
  // The size estimate must match the saved length exactly even with an array and a nested
  // dictionary inside.
  EXPECT_EQ(SizeMax(d.get()), first.size());
  auto back = NewDict();
  ASSERT_EQ(LoadBytes(back.get(), first), S_OK);
  // Saving the loaded copy must give identical bytes, which checks every value kind at once.
  EXPECT_EQ(Hex(Saved(back.get())), Hex(first));
  EXPECT_EQ(KeysOf(back.get()), KeysOf(d.get()));
  Var v;
  ASSERT_EQ(back->get_Item(S("inner"), &v), S_OK);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  ComPtr<IOrinDictionary> copy;
  ASSERT_EQ(v.punkVal->QueryInterface(IID_IOrinDictionary, copy.putVoid()), S_OK);
  // The nested dictionary comes back as a different object holding the same keys and mode, so
  // values travel by value.
  EXPECT_NE(copy.get(), inner.get());  // a new dictionary, by value
  EXPECT_EQ(KeysOf(copy.get()), (std::vector<std::string>{"x", "/p/q"}));
  VARIANT_BOOL mode = VARIANT_FALSE;
  copy->get_UseRegExpPatterns(&mode);
  EXPECT_EQ(mode, VARIANT_TRUE);
}

TEST_F(Formats, DictionariesInsideValues) {
  // Kind 9 and kind 13 both carry the class identifier and the stream form.
  auto inner = DictOf({{"k", "v"}});
  // The value is built by hand as kind VT_DISPATCH, because Unknown would produce VT_UNKNOWN. The
  // test then compares both kinds' records.
  Var asDispatch;
  asDispatch.vt = VT_DISPATCH;
  asDispatch.pdispVal = inner.get();
  // Gives asDispatch its own reference, as Unknown does for VT_UNKNOWN values.
  inner->AddRef();
  Bytes enc;
  ASSERT_EQ(VariantStreamEncode(&asDispatch, &enc), S_OK);
  // The expected record is the kind, the class identifier, and then exactly the bytes the inner
  // dictionary saves on its own.
  Bytes expect = {0x09, 0x00};
  Append(expect, GuidBytes(CLSID_OrinDictionary));
  Append(expect, Saved(inner.get()));
  EXPECT_EQ(Hex(enc), Hex(expect));
  Var back;
  ASSERT_EQ(VariantStreamDecode(enc.data(), enc.size(), &back, nullptr), S_OK);
  ASSERT_EQ(back.vt, VT_DISPATCH);
  ComPtr<IOrinDictionary> copy;
  ASSERT_EQ(back.pdispVal->QueryInterface(IID_IOrinDictionary, copy.putVoid()), S_OK);
  EXPECT_EQ(Values(copy.get()), (std::vector<std::string>{"v"}));
}

TEST_F(Formats, BuffersTravelByTheirMarshalRecord) {
  // CLSID_OrinBuffer is only creatable when the core library was registered in SetUp.
  if (!coreRegistered_) GTEST_SKIP() << "liborincore.so not built";
  ComPtr<IDispatch> buffer;
  ASSERT_EQ(CreateObject(u"ORINCORE.OrinBuffer", &buffer), S_OK);
  Var bytes = Var::AttachBstr(SysAllocStringByteLen("\x01\x02", 2));
  // Member id 7 is the buffer's BinaryString property, per the trailing note. A two-byte string is
  // used so the record's tail can be matched byte for byte.
  ASSERT_EQ(InvokePut(buffer.get(), 7, {bytes}), S_OK);  // BinaryString
  Var v = Unknown(buffer.get());
  Bytes enc;
  ASSERT_EQ(VariantStreamEncode(&v, &enc), S_OK);
  Bytes expect = {0x0D, 0x00};
  Append(expect, GuidBytes(CLSID_OrinBuffer));
  // After the class identifier, the record ends with a four-byte length of 2 and the two bytes
  // stored above.
  Append(expect, {0x02, 0x00, 0x00, 0x00, 0x01, 0x02});
  EXPECT_EQ(Hex(enc), Hex(expect));
  uint32_t size = 0;
  // VariantStreamSize must agree with the real encoded length, not just bound it.
  EXPECT_EQ(VariantStreamSize(&v, &size), S_OK);
  EXPECT_EQ(size, expect.size());
  Var back;
  ASSERT_EQ(VariantStreamDecode(enc.data(), enc.size(), &back, nullptr), S_OK);
  ASSERT_EQ(back.vt, VT_UNKNOWN);
  // Decoding builds a new buffer rather than handing back the original pointer.
  EXPECT_NE(back.punkVal, static_cast<IUnknown*>(buffer.get()));
  ComPtr<IDispatch> copy;
  ASSERT_EQ(back.punkVal->QueryInterface(IID_IDispatch, copy.putVoid()), S_OK);
  Var got;
  ASSERT_EQ(InvokeName(copy.get(), u"BinaryString", DISPATCH_PROPERTYGET, {}, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(SysStringByteLen(got.bstrVal), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.bstrVal), 2), "\x01\x02");
}

// The same check runs in both key modes. Loading must first remove every old item, the unkeyed one
// included and in order, and only then add the loaded ones, with a subscriber watching all keys.
TEST_F(Formats, LoadReplacesTheItemsWithEvents) {
  for (bool regexp : {false, true}) {
    SCOPED_TRACE(regexp ? "regexp mode" : "simple mode");
    auto d = DictOf({{"a", "1"}, {nullptr, "2"}, {"b", "3"}});
    d->put_UseRegExpPatterns(regexp ? VARIANT_TRUE : VARIANT_FALSE);
    ComPtr<IOrinDictionary> list;
    ASSERT_EQ(d->get_Subscriptions(list.put()), S_OK);
    ASSERT_EQ(Add(list.get(), S("*"), nullptr), S_OK);  // the list's own (simple) mode decides
    // The sink is created with one reference of its own, which is released at the end after
    // disconnecting.
    auto* sink = new EventSink;
    uint32_t cookie = Connect(d.get(), sink);
    auto src = DictOf({{"x", "9"}});
    // Loads over the filled dictionary the stream of a separate one-item dictionary.
    ASSERT_EQ(LoadBytes(d.get(), Saved(src.get())), S_OK);
    EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(a,1)", "OnRemove(<none>,1)", "OnRemove(b,1)",
                                                        "OnAdd(x,1,9)"}));
    EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"x"}));
    // The stream brought no list and the default mode.
    VARIANT_BOOL mode = VARIANT_TRUE;
    d->get_UseRegExpPatterns(&mode);
    EXPECT_EQ(mode, VARIANT_FALSE);
    // Hex uses three characters per byte minus the final space, so the last eight characters cover
    // exactly the last three bytes; they must all be zero.
    EXPECT_EQ(Hex(Saved(d.get())).substr(Hex(Saved(d.get())).size() - 8), "00 00 00");
    Disconnect(d.get(), cookie);
    sink->Release();
  }
}

// A value with no stream form makes Save fail with E_NOTIMPL after earlier items were written.
// GetSizeMax fails with E_UNEXPECTED and resets its output.
TEST_F(Formats, SavingStopsAtTheFirstValueWithoutAForm) {
  auto d = NewDict();
  ASSERT_EQ(Add(d.get(), I(1), "a"), S_OK);
  ASSERT_EQ(Add(d.get(), Var(), "b"), S_OK);
  Bytes partial;
  EXPECT_EQ(SaveBytes(d.get(), &partial), E_NOTIMPL);
  // The partial output still holds the first item and the second key, so Save writes as it goes
  // and does not size the whole dictionary first.
  EXPECT_EQ(Hex(partial), "02 00 00 00 04 00 00 00 61 00 00 00 03 00 01 00 00 00 04 00 00 00 62 00 00 00 00 00");
  ComPtr<IPersistStream> ps;
  ASSERT_EQ(d.As(&ps), S_OK);
  // 99 is a marker that shows GetSizeMax clears its output to 0 on failure.
  uint64_t n = 99;
  EXPECT_EQ(ps->GetSizeMax(&n), E_UNEXPECTED);
  EXPECT_EQ(n, 0u);
}

// Each case gives a stream, the code that Load must return and how many items remain afterwards.
// Items read before the failure stay, and the old ones are gone in every case.
TEST_F(Formats, DamagedStreamsFailAtOnceAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expect;
    size_t itemsAfter;
  };
  // One complete item; the cases repeat it to make duplicates and truncations.
  Bytes item = {4, 0, 0, 0, 0x61, 0, 0, 0, 3, 0, 5, 0, 0, 0};  // "a" = 5
  // Builds a stream from a little-endian item count followed by the given pieces in order.
  auto withCount = [&](uint32_t n, std::initializer_list<Bytes> rest) {
    Bytes b = Le32(n);
    for (auto& r : rest) Append(b, r);
    return b;
  };
  // Same shape as the subscription case in StreamFormBytes, but 16 bytes of 0x33 stand where the
  // list's class identifier goes.
  Bytes wrongList = withCount(0, {{1}, Bytes(16, 0x33), Le32(0), {0, 0, 0}});
  std::vector<Case> cases = {
      {"empty", {}, E_UNEXPECTED, 0},
      {"2^31-1 items in 12 bytes", withCount(0x7FFFFFFF, {Bytes(8, 0)}), E_UNEXPECTED, 0},
      {"negative count", withCount(0xFFFFFFFF, {Bytes(8, 0)}), E_FAIL, 0},
      {"negative key length", withCount(1, {Le32(0xFFFFFFFE), Bytes(8, 0)}), E_FAIL, 0},
      {"odd key length", withCount(1, {Le32(3), Bytes(8, 0)}), E_FAIL, 0},
      {"key longer than the stream", withCount(1, {Le32(0x7FFFFFFE), Bytes(8, 0)}), E_UNEXPECTED, 0},
      {"second item cut short", withCount(2, {item, {4, 0, 0, 0, 0x62, 0, 0, 0, 3, 0, 5}}), E_UNEXPECTED, 1},
      {"duplicate key", withCount(2, {item, item, {0, 0, 0}}), E_FAIL, 1},
      {"keys equal up to a zero unit",
       withCount(2, {item, {8, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0, 3, 0, 5, 0, 0, 0}, {0, 0, 0}}), E_FAIL, 1},
      {"empty value", withCount(1, {{0, 0, 0, 0, 0, 0}, Bytes(3, 0)}), E_NOTIMPL, 0},
      {"no flag", withCount(1, {item}), E_UNEXPECTED, 1},
      {"no mode", withCount(1, {item, {0}}), E_UNEXPECTED, 1},
      {"list of another class", wrongList, CLASS_E_CLASSNOTAVAILABLE, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The single "old" item shows whether Load cleared the dictionary before it failed.
    auto d = DictOf({{"old", "x"}});
    // Each load must fail within five seconds. A count such as 0x7FFFFFFF with only a few bytes
    // behind it must therefore fail on the missing data, not loop or reserve space per claimed
    // item.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadBytes(d.get(), c.bytes), c.expect);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int32_t n = -1;
    d->get_Count(&n);
    // itemsAfter is 1 where a good first item was read before the failure, for example "second
    // item cut short" or "duplicate key".
    EXPECT_EQ(static_cast<size_t>(n), c.itemsAfter);
  }
}

// 100000 nested levels in two shapes must make Load fail with VARIANT_E_TOODEEP. A dictionary that
// holds itself must get the same code from Save, GetSizeMax and XML.
TEST_F(Formats, DeepNestingFailsWithoutExhaustingTheStack) {
  constexpr int kLevels = 100000;
  // Dictionaries in values: each level is a value of kind 9 holding a one-item dictionary.
  Bytes values = Le32(1);
  // One level is an unkeyed item whose value is a kind-9 record with the class identifier and a
  // one-item count. The next level then follows directly.
  Bytes level = {0, 0, 0, 0, 0x09, 0x00};
  Append(level, GuidBytes(CLSID_OrinDictionary));
  Append(level, Le32(1));
  // Each level adds its own bytes now and three closing bytes later, plus the innermost value.
  values.reserve(kLevels * (level.size() + 3) + 16);
  for (int i = 0; i < kLevels; ++i) Append(values, level);
  Append(values, {0, 0, 0, 0, 3, 0, 5, 0, 0, 0});
  // kLevels plus one groups of closing bytes, one for each nested dictionary and one for the
  // outermost.
  for (int i = 0; i <= kLevels; ++i) Append(values, {0, 0, 0});
  auto d = NewDict();
  EXPECT_EQ(LoadBytes(d.get(), values), VARIANT_E_TOODEEP);

  // Subscription lists holding subscription lists.
  Bytes lists;
  // Each level has an empty item list and a 1 followed by the class identifier, so the next level
  // is read as that level's subscription list.
  for (int i = 0; i < kLevels; ++i) {
    Append(lists, Le32(0));
    lists.push_back(1);
    Append(lists, GuidBytes(CLSID_OrinDictionary));
  }
  Append(lists, {0, 0, 0, 0, 0, 0, 0});
  // Two closing bytes for each of the kLevels lists.
  for (int i = 0; i < kLevels; ++i) Append(lists, {0, 0});
  EXPECT_EQ(LoadBytes(d.get(), lists), VARIANT_E_TOODEEP);

  // A dictionary holding itself cannot be saved, sized or written as XML, but fails cleanly.
  auto self = NewDict();
  // Unknown adds a reference, so the dictionary now holds a reference to itself.
  ASSERT_EQ(Add(self.get(), Unknown(self.get()), "me"), S_OK);
  Bytes out;
  EXPECT_EQ(SaveBytes(self.get(), &out), VARIANT_E_TOODEEP);
  ComPtr<IPersistStream> ps;
  ASSERT_EQ(self.As(&ps), S_OK);
  uint64_t n = 0;
  EXPECT_EQ(ps->GetSizeMax(&n), VARIANT_E_TOODEEP);
  Xml(self.get(), false, VARIANT_E_TOODEEP);
  // Removing the item drops that self-reference; otherwise the dictionary would keep itself alive.
  self->Remove1(S("me"));  // break the cycle
}

// ---- dictionary files -----------------------------------------------------------------------

TEST_F(Formats, StoreThenLoadRestoresEverything) {
  // Mixes plain, unkeyed and path keys, regexp mode and a subscription list, so one file round
  // trip covers all saved state.
  auto d = DictOf({{"b", "2"}, {nullptr, "free"}, {"a", "1"}, {"/p/q", "deep"}});
  d->put_UseRegExpPatterns(VARIANT_TRUE);
  ComPtr<IOrinDictionary> list;
  ASSERT_EQ(d->get_Subscriptions(list.put()), S_OK);
  ASSERT_EQ(Add(list.get(), S("^a"), nullptr), S_OK);
  std::string path = File("d.orindict");
  ASSERT_EQ(d->Store(Bstr::FromUtf8(path).get()), S_OK);
  // The junk item shows that Load from a file replaces the contents rather than merging.
  auto back = DictOf({{"junk", "x"}});
  ASSERT_EQ(back->Load(Bstr::FromUtf8(path).get()), S_OK);
  EXPECT_EQ(KeysOf(back.get()), KeysOf(d.get()));
  EXPECT_EQ(Values(back.get()), Values(d.get()));
  VARIANT_BOOL mode = VARIANT_FALSE;
  back->get_UseRegExpPatterns(&mode);
  EXPECT_EQ(mode, VARIANT_TRUE);
  ComPtr<IOrinDictionary> backList;
  ASSERT_EQ(back->get_Subscriptions(backList.put()), S_OK);
  // The loaded list is a new object with the same pattern, not the original list.
  EXPECT_NE(backList.get(), list.get());
  EXPECT_EQ(Values(backList.get()), (std::vector<std::string>{"^a"}));
  // The reloaded dictionary must save to the same bytes as the one that was stored.
  EXPECT_EQ(Hex(Saved(back.get())), Hex(Saved(d.get())));
}

TEST_F(Formats, TheFileHoldsOneStreamWithTheClassAndTheStreamForm) {
  auto d = NewDict();
  std::string path = File("empty.orindict");
  ASSERT_EQ(d->Store(Bstr::FromUtf8(path).get()), S_OK);
  ComPtr<IStream> s;
  // The file is a compound document with one stream named "OrinDictionary". That stream holds the
  // class identifier and then the empty stream form.
  ASSERT_EQ(OpenCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
  std::string raw;
  ASSERT_EQ(GetMemoryStreamBytes(s.get(), &raw), S_OK);
  Bytes expect = GuidBytes(CLSID_OrinDictionary);
  Append(expect, {0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Hex(Bytes(raw.begin(), raw.end())), Hex(expect));
}

// An independent reader (Python's olefile) opens the file and finds the same bytes.
TEST_F(Formats, StoredFilesOpenInOlefile) {
  // Needs Python with the olefile module; without the interpreter the test is skipped.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  auto d = DictOf({{"Name", "Fotheron"}, {"/a/b", "c"}});
  ASSERT_EQ(Add(d.get(), Var::R8(0.25), "quarter"), S_OK);
  std::string path = File("olefile.orindict");
  ASSERT_EQ(d->Store(Bstr::FromUtf8(path).get()), S_OK);
  std::string script = File("read.py");
  std::ofstream(script) << "import sys, olefile\n"
                           "f = olefile.OleFileIO(sys.argv[1])\n"
                           "print(f.listdir())\n"
                           "print(f.openstream('OrinDictionary').read().hex())\n";
  // stderr is merged into the output so that a failing script's message appears in the assertion
  // below.
  std::string cmd = "/usr/bin/python3 " + script + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives 0 only when the script exited normally with status 0.
  ASSERT_EQ(pclose(p), 0) << out;
  Bytes expect = GuidBytes(CLSID_OrinDictionary);
  Append(expect, Saved(d.get()));
  std::string hex;
  for (uint8_t c : expect) {
    // Lower-case and without separators, to match Python's bytes.hex().
    snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  // listdir prints each stream's path as a list of names, hence the nested brackets.
  EXPECT_EQ(out, "[['OrinDictionary']]\n" + hex + "\n");
}

TEST_F(Formats, FileFailuresLeaveThingsAsTheyWere) {
  std::string path = File("keep.orindict");
  auto good = DictOf({{"k", "v"}});
  ASSERT_EQ(good->Store(Bstr::FromUtf8(path).get()), S_OK);
  // The size is recorded so the failed Store below can be shown to leave the file unchanged.
  auto before = std::filesystem::file_size(path);

  // A dictionary that cannot be saved leaves the previous file whole.
  auto bad = NewDict();
  // A Null value has no stream form, so Store fails with E_NOTIMPL.
  ASSERT_EQ(Add(bad.get(), Var::Null(), "n"), S_OK);
  EXPECT_EQ(bad->Store(Bstr::FromUtf8(path).get()), E_NOTIMPL);
  auto check = NewDict();
  ASSERT_EQ(check->Load(Bstr::FromUtf8(path).get()), S_OK);
  EXPECT_EQ(Values(check.get()), (std::vector<std::string>{"v"}));
  EXPECT_EQ(std::filesystem::file_size(path), before);

  // A stream that starts with another class: E_INVALIDARG, the dictionary untouched.
  std::string other = File("other.orindict");
  {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateCompoundFileStream(other, u"OrinDictionary", s.put()), S_OK);
    // A buffer class identifier is written where the dictionary's belongs, followed by seven zero
    // bytes like the empty stream form.
    ASSERT_EQ(WriteClassStm(s.get(), CLSID_OrinBuffer), S_OK);
    ASSERT_EQ(s->Write("\0\0\0\0\0\0\0", 7, nullptr), S_OK);
    ASSERT_EQ(s->Commit(0), S_OK);
  }
  // Load compares the class identifier before touching the items, so check keeps its "v".
  EXPECT_EQ(check->Load(Bstr::FromUtf8(other).get()), E_INVALIDARG);
  EXPECT_EQ(Values(check.get()), (std::vector<std::string>{"v"}));

  // Missing files and files that are no compound documents.
  EXPECT_EQ(check->Load(Bstr::FromUtf8(File("missing")).get()), STG_E_FILENOTFOUND);
  std::ofstream(File("plain.txt")) << "not a compound document";
  // A plain text file fails on the compound document header and leaves the dictionary unchanged.
  EXPECT_EQ(check->Load(Bstr::FromUtf8(File("plain.txt")).get()), STG_E_INVALIDHEADER);
  EXPECT_EQ(Values(check.get()), (std::vector<std::string>{"v"}));
}

// ---- XML --------------------------------------------------------------------------------------

TEST_F(Formats, XmlDocuments) {
  // The en_US locale fixes how numbers such as 0.5 and currency are written.
  SetDefaultLocale("en_US");
  struct Case {
    const char* name;
    std::function<void(IOrinDictionary*)> fill;
    const char* string;
    const char* tree;
  };
  // Each case lists the string form, with item and value elements and a type attribute, and the
  // tree form, where keys become element names. The expected texts show keys lower-cased, unkeyed
  // items left out and path keys nested.
  std::vector<Case> cases = {
      {"empty", [](IOrinDictionary*) {}, "<dictionary />", "<dictionary/>"},
      {"escaped string", [](IOrinDictionary* d) { Add(d, S("a<b"), "Name"); },
       "<dictionary><item key=\"name\" ><value type=\"string\" >a&lt;b</value></item></dictionary>",
       "<dictionary><name>a&lt;b</name></dictionary>"},
      {"all five escapes", [](IOrinDictionary* d) { Add(d, S("&<>\"'"), "e"); },
       "<dictionary><item key=\"e\" ><value type=\"string\" >&amp;&lt;&gt;&quot;&apos;</value></item></dictionary>",
       "<dictionary><e>&amp;&lt;&gt;&quot;&apos;</e></dictionary>"},
      {"boolean and long",
       [](IOrinDictionary* d) {
         Add(d, Var::Bool(true), "flag");
         Add(d, I(7), "n");
       },
       "<dictionary><item key=\"flag\" ><value type=\"boolean\" >True</value></item>"
       "<item key=\"n\" ><value type=\"long\" >7</value></item></dictionary>",
       "<dictionary><flag>True</flag><n>7</n></dictionary>"},
      {"numbers",
       [](IOrinDictionary* d) {
         Add(d, Var::I2(-3), "i");
         Add(d, Var::R4(0.5f), "s");
         Add(d, Var::R8(2.25), "d");
         Add(d, Var::Currency(15000), "c");
         Add(d, Var::UI1(255), "b");
         Add(d, Var::Str(u""), "empty");
       },
       "<dictionary><item key=\"i\" ><value type=\"integer\" >-3</value></item>"
       "<item key=\"s\" ><value type=\"single\" >0.5</value></item>"
       "<item key=\"d\" ><value type=\"double\" >2.25</value></item>"
       "<item key=\"c\" ><value type=\"currency\" >1.5</value></item>"
       "<item key=\"b\" ><value type=\"byte\" >255</value></item>"
       "<item key=\"empty\" ><value type=\"string\" ></value></item></dictionary>",
       "<dictionary><i>-3</i><s>0.5</s><d>2.25</d><c>1.5</c><b>255</b><empty></empty></dictionary>"},
      {"paths",
       [](IOrinDictionary* d) {
         Add(d, I(1), "/a");
         Add(d, I(2), "/a/b");
       },
       "<dictionary><item key=\"a\" ><value type=\"long\" >1</value><item key=\"b\" ><value type=\"long\" >2</value>"
       "</item></item></dictionary>",
       "<dictionary><a>1<b>2</b></a></dictionary>"},
      {"path without its parent item", [](IOrinDictionary* d) { Add(d, S("v"), "/x/y"); },
       "<dictionary><item key=\"x\" ><item key=\"y\" ><value type=\"string\" >v</value></item></item></dictionary>",
       "<dictionary><x><y>v</y></x></dictionary>"},
      {"unkeyed items add nothing",
       [](IOrinDictionary* d) {
         Add(d, S("free"), nullptr);
         Add(d, S("v"), "k");
       },
       "<dictionary><item key=\"k\" ><value type=\"string\" >v</value></item></dictionary>",
       "<dictionary><k>v</k></dictionary>"},
      {"element names",
       [](IOrinDictionary* d) {
         Add(d, I(1), "/Photos/Summer 2003");
         Add(d, I(2), "xmlData");
         Add(d, I(3), "9 lives");
       },
       "<dictionary><item key=\"mldata\" ><value type=\"long\" >2</value></item>"
       "<item key=\"lives\" ><value type=\"long\" >3</value></item>"
       "<item key=\"photos\" ><item key=\"summer_2003\" ><value type=\"long\" >1</value></item></item></dictionary>",
       "<dictionary><mldata>2</mldata><lives>3</lives><photos><summer_2003>1</summer_2003></photos></dictionary>"},
      {"base64 for other kinds", [](IOrinDictionary* d) { Add(d, I1(-1), "i1"); },
       "<dictionary><item key=\"i1\" ><value type=\"variant\" >EAD/\r\n</value></item></dictionary>",
       "<dictionary><i1>EAD/\r\n</i1></dictionary>"},
      {"nested dictionary", [](IOrinDictionary* d) { Add(d, Unknown(DictOf({{"In", "x"}}).get()), "sub"); },
       "<dictionary><item key=\"sub\" ><value type=\"dictionary\" ><dictionary><item key=\"in\" >"
       "<value type=\"string\" >x</value></item></dictionary></value></item></dictionary>",
       "<dictionary><sub><dictionary><in>x</in></dictionary></sub></dictionary>"},
  };
  // Both forms are read from the same dictionary, so they must describe the same contents.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDict();
    c.fill(d.get());
    EXPECT_EQ(Xml(d.get(), false), c.string);
    EXPECT_EQ(Xml(d.get(), true), c.tree);
  }
}

// Keys that give no element name fail with E_INVALIDARG, and Empty or Null values fail with
// E_UNEXPECTED, in both forms. Setting XML is not implemented, and null out pointers give
// E_POINTER.
TEST_F(Formats, XmlFailures) {
  struct Case {
    const char* name;
    Var value;
    const char* key;
    HRESULT expect;
  };
  std::vector<Case> cases = {
      {"key 2003", I(1), "2003", E_INVALIDARG},
      {"empty key", I(1), "", E_INVALIDARG},
      {"only signs", I(1), "__--", E_INVALIDARG},
      {"Empty value", Var(), "e", E_UNEXPECTED},
      {"Null value", Var::Null(), "n", E_UNEXPECTED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDict();
    ASSERT_EQ(Add(d.get(), c.value, c.key), S_OK);
    // Xml also checks that each failure leaves the output string null.
    Xml(d.get(), false, c.expect);
    Xml(d.get(), true, c.expect);
  }
  auto d = NewDict();
  EXPECT_EQ(d->put_XMLString(B("<dictionary />").get()), E_NOTIMPL);
  EXPECT_EQ(d->put_XMLTree(B("<dictionary/>").get()), E_NOTIMPL);
  EXPECT_EQ(d->get_XMLString(nullptr), E_POINTER);
  EXPECT_EQ(d->get_XMLTree(nullptr), E_POINTER);
}

// ---- OrinMbvVariant ---------------------------------------------------------------------------

ComPtr<IOrinMbvVariant> NewMbv() {
  // Creates the object through the registry by its name, as script callers would.
  ComPtr<IOrinMbvVariant> m;
  EXPECT_EQ(CreateObject(u"ORINDICT.OrinMbvVariant", &m), S_OK);
  return m;
}

std::string Base64Of(IOrinMbvVariant* m, HRESULT expect = S_OK) {
  Bstr text;
  EXPECT_EQ(m->get_Base64String(text.out()), expect);
  return text ? text.utf8() : "<null>";
}

// Builds a string of an exact byte count. Odd counts give a string that is not a whole number of
// two-byte units.
Var OddString(size_t bytes) {
  std::string s(bytes, 'q');
  return Var::AttachBstr(SysAllocStringByteLen(s.data(), static_cast<uint32_t>(bytes)));
}

// Exact base64 text is checked for three small values. Line breaking is then checked on strings of
// 51, 52 and 200 bytes.
TEST_F(Formats, Base64TextOfValues) {
  struct Case {
    const char* name;
    Var value;
    std::string text;
  };
  std::vector<Case> cases = {
      {"5", I(5), "AwAFAAAA\r\n"},
      {"ab", S("ab"), "CAAEAAAAYQBiAA==\r\n"},
      {"True", Var::Bool(true), "CwD//w==\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewMbv();
    ASSERT_EQ(m->put_Value(c.value), S_OK);
    EXPECT_EQ(Base64Of(m.get()), c.text);
  }
  // Line breaks: 57 encoded bytes make exactly one line, 58 a second line of four characters.
  for (size_t n : {51u, 52u, 200u}) {
    SCOPED_TRACE(n);
    auto m = NewMbv();
    ASSERT_EQ(m->put_Value(OddString(n)), S_OK);
    std::string t = Base64Of(m.get());
    // The test takes the record to be 6 bytes longer than the string's bytes; n = 51 gives 57.
    size_t encoded = n + 6;
    // Base64 gives four characters per three bytes, rounded up: 57 bytes give 76 characters and 58
    // bytes give 80.
    size_t chars = 4 * ((encoded + 2) / 3);
    // Every line of up to 76 characters ends in CRLF. So 76 characters make 78, 80 make 84, and
    // for n = 200 the 276 characters make 284.
    EXPECT_EQ(t.size(), chars + 2 * ((chars + 75) / 76));
    // Steps one full line of 78 at a time. Each line holds 76 characters except the last, which
    // holds what remains; for n = 200 that is 48.
    for (size_t at = 0; at < t.size(); at += 78) {
      size_t end = t.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(end - at, std::min<size_t>(76, chars - (at / 78) * 76));
    }
    if (n == 51) {
      EXPECT_EQ(t.size(), 78u);
    }
    if (n == 52) {
      EXPECT_EQ(t.size(), 84u);
      // For 52 bytes the second line is two data characters, two padding signs and CRLF.
      EXPECT_EQ(t.substr(78), t.substr(78, 2) + "==\r\n");
    }
  }
}

TEST_F(Formats, Base64TextBack) {
  struct Case {
    const char* name;
    const char16_t* text;
    HRESULT expect;
  };
  // Whitespace anywhere is skipped, and text after padding that ends a full group is ignored. Bad
  // characters, missing characters and misplaced padding give E_INVALIDARG; text that decodes to
  // an incomplete record gives E_UNEXPECTED.
  std::vector<Case> cases = {
      {"as written", u"AwAFAAAA\r\n", S_OK},
      {"no line end", u"AwAFAAAA", S_OK},
      {"spaced and broken", u" Aw AF\tAA\nAA\r\n ", S_OK},
      {"padding in a full group, then anything", u"AwAFAAAA=!!", S_OK},
      {"eighth character missing", u"AwAFAAA\r\n", E_INVALIDARG},
      {"exclamation mark", u"AwAF!AAAA\r\n", E_INVALIDARG},
      {"above code 255", u"AwAFAAAA\u0100", E_INVALIDARG},
      {"= after one symbol", u"AwAFAAAAA=", E_INVALIDARG},
      {"record cut short", u"AwA=", E_UNEXPECTED},
      {"empty", u"", E_UNEXPECTED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewMbv();
    // Starting from "old" shows that a failed decode leaves Empty, not the previous value.
    ASSERT_EQ(m->put_Value(S("old")), S_OK);
    EXPECT_EQ(m->put_Base64String(Bstr(c.text).get()), c.expect);
    Var v;
    ASSERT_EQ(m->get_Value(&v), S_OK);
    EXPECT_EQ(v.vt, FAILED(c.expect) ? VT_EMPTY : VT_I4);
    // The check is limited to texts containing "AAAA", so the spaced case, which breaks that run,
    // only has its kind checked.
    if (c.expect == S_OK && std::u16string_view(c.text).find(u"AAAA") != std::u16string_view::npos) {
      EXPECT_EQ(v.lVal, 5);
    }
  }
  auto m = NewMbv();
  // A null text is rejected as an argument rather than read as empty.
  EXPECT_EQ(m->put_Base64String(nullptr), E_INVALIDARG);
  // A new object holds Empty, which has no text.
  Var v;
  ASSERT_EQ(m->get_Value(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // Empty has no record, so reading the text fails and leaves the output null.
  EXPECT_EQ(Base64Of(m.get(), E_UNEXPECTED), "<null>");
  EXPECT_EQ(m->get_Base64String(nullptr), E_POINTER);
}

// Marshalling writes the variant's class identifier followed by one value record: here a nested
// dictionary's kind, class identifier and saved bytes. Unmarshalling gives an independent copy.
TEST_F(Formats, MbvVariantMarshalsByValue) {
  auto inner = DictOf({{"k", "v"}});
  auto m = NewMbv();
  ASSERT_EQ(m->put_Value(Unknown(inner.get())), S_OK);
  // The marshal data is one value record.
  ComPtr<IMarshal> marshal;
  ASSERT_EQ(m.As(&marshal), S_OK);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrinMbvVariant);
  // With no place for the class identifier the call answers S_FALSE.
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, nullptr), S_FALSE);
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  // MarshalByValue writes the unmarshal class identifier first and then the object's marshal data.
  ASSERT_EQ(MarshalByValue(s.get(), IID_IOrinMbvVariant, m.get()), S_OK);
  std::string raw;
  ASSERT_EQ(GetMemoryStreamBytes(s.get(), &raw), S_OK);
  Bytes expect = GuidBytes(CLSID_OrinMbvVariant);
  Append(expect, {0x0D, 0x00});
  Append(expect, GuidBytes(CLSID_OrinDictionary));
  Append(expect, Saved(inner.get()));
  EXPECT_EQ(Hex(Bytes(raw.begin(), raw.end())), Hex(expect));
  uint32_t size = 0;
  EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), S_OK);
  // The reported size leaves out the 16 bytes that the leading class identifier takes in the
  // stream.
  EXPECT_EQ(size, expect.size() - 16);

  // Rewinds so unmarshalling reads from the identifier written above.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IOrinMbvVariant> copy;
  ASSERT_EQ(UnmarshalByValue(s.get(), IID_IOrinMbvVariant, copy.putVoid()), S_OK);
  ASSERT_NE(copy.get(), m.get());
  Var v;
  ASSERT_EQ(copy->get_Value(&v), S_OK);
  ComPtr<IOrinDictionary> received;
  ASSERT_EQ(v.punkVal->QueryInterface(IID_IOrinDictionary, received.putVoid()), S_OK);
  EXPECT_NE(received.get(), inner.get());
  // Adding to the received dictionary leaves the original unchanged, which proves it is a copy.
  ASSERT_EQ(Add(received.get(), S("w"), "k2"), S_OK);
  EXPECT_EQ(Values(inner.get()), (std::vector<std::string>{"v"}));
  EXPECT_EQ(Values(received.get()), (std::vector<std::string>{"v", "w"}));

  // Through dispatch: Value is the default member, Base64String member 1.
  ComPtr<IDispatch> disp;
  ASSERT_EQ(m.As(&disp), S_OK);
  // Value is set through the default member id, and the property is then read back by a lower-case
  // name.
  ASSERT_EQ(InvokePut(disp.get(), DISPID_VALUE, {I(5)}), S_OK);
  Var text;
  ASSERT_EQ(InvokeName(disp.get(), u"base64string", DISPATCH_PROPERTYGET, {}, &text), S_OK);
  EXPECT_EQ(Text(text), "AwAFAAAA\r\n");
  // Empty cannot be marshalled.
  ASSERT_EQ(m->put_Value(Var()), S_OK);
  ComPtr<IStream> s2;
  ASSERT_EQ(CreateMemoryStream(s2.put()), S_OK);
  // Once the value is Empty, marshalling fails with E_NOTIMPL and sizing with E_UNEXPECTED, the
  // same codes as the dictionary's Save and GetSizeMax.
  EXPECT_EQ(marshal->MarshalInterface(s2.get(), IID_IUnknown, nullptr, 0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_UNEXPECTED);
}

TEST_F(Formats, MbvVariantValueCopies) {
  auto m = NewMbv();
  int32_t x = 42;
  // The value passed is a reference to x. Changing x afterwards shows whether put_Value copied the
  // target or kept the reference.
  ASSERT_EQ(m->put_Value(Var::Ref(VT_I4, &x)), S_OK);
  x = 0;
  Var v;
  ASSERT_EQ(m->get_Value(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);  // the referenced value, not the reference
  EXPECT_EQ(v.lVal, 42);
  EXPECT_EQ(m->get_Value(nullptr), E_POINTER);
}

}  // namespace
}  // namespace orin::dicttest
