// The variant stream encoding: exact bytes for every kind and array shape, round trips, and
// decoding of damaged or hostile bytes (lengths and counts beyond the data, deep nesting,
// classes that may not be created).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "orin/ids.h"
#include "orin/safearray.h"
#include "orin/variant_stream.h"
#include "value_test_util.h"

namespace orin {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns whatever bytes were written even when the expected result is a failure, so tests can
// check how far the encoder got.
Bytes Encode(const Variant& v, HRESULT expect = S_OK) {
  Bytes out;
  EXPECT_EQ(VariantStreamEncode(&v, &out), expect) << testing::Describe(v);
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  // Drops the trailing space so expected strings read "AA BB".
  if (!s.empty()) s.pop_back();
  return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The Var owns the new vector, so the array is destroyed with it.
Var Array1(VARTYPE vt, int32_t lbound, uint32_t n) { return Var::AttachArray(SafeArrayCreateVector(vt, lbound, n), vt); }

template <class T>
void Put(Var& a, int32_t index, T value) {
  // index and value are by-value copies so that their addresses can be passed to
  // SafeArrayPutElement.
  ASSERT_EQ(SafeArrayPutElement(a.parray, &index, &value), S_OK);
}

// Every single-value kind: its exact bytes, its size and its way back.
TEST(VariantStream, SingleValuesEncodeExactlyAndRoundTrip) {
  struct Case {
    const char* name;
    Var value;
    Bytes bytes;
  };
  Var err = Var::Error(static_cast<SCODE>(0x80070057));
  Var i1 = testing::Int(VT_I1, -2), ui2 = testing::Int(VT_UI2, 0xBEEF), ui4 = testing::Int(VT_UI4, 0xDEADBEEF);
  Var intv = testing::Int(VT_INT, -7), uintv = testing::Int(VT_UINT, 9);
  // Each record is a little-endian 2-byte kind followed by its payload. Booleans take 2 bytes,
  // strings a 4-byte byte length and then their UTF-16 bytes ("ab" is 4), and objects 16 class-id
  // bytes.
  std::vector<Case> cases = {
      {"I4 5", Var::I4(5), {0x03, 0x00, 0x05, 0x00, 0x00, 0x00}},
      {"I2 -2", Var::I2(-2), {0x02, 0x00, 0xFE, 0xFF}},
      {"True", Var::Bool(true), {0x0B, 0x00, 0xFF, 0xFF}},
      {"False", Var::Bool(false), {0x0B, 0x00, 0x00, 0x00}},
      {"UI1 200", Var::UI1(200), {0x11, 0x00, 0xC8}},
      {"I1 -2", i1, {0x10, 0x00, 0xFE}},
      {"UI2", ui2, {0x12, 0x00, 0xEF, 0xBE}},
      {"UI4", ui4, {0x13, 0x00, 0xEF, 0xBE, 0xAD, 0xDE}},
      {"INT", intv, {0x16, 0x00, 0xF9, 0xFF, 0xFF, 0xFF}},
      {"UINT", uintv, {0x17, 0x00, 0x09, 0x00, 0x00, 0x00}},
      {"R4 1.5", Var::R4(1.5f), {0x04, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
      {"R8 1.0", Var::R8(1.0), {0x05, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"CY 1.0", Var::Currency(10000), {0x06, 0x00, 0x10, 0x27, 0, 0, 0, 0, 0, 0}},
      {"DATE 2.5", Var::Date(2.5), {0x07, 0x00, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"ERROR", err, {0x0A, 0x00, 0x57, 0x00, 0x07, 0x80}},
      {"ab", Var::Str(u"ab"), {0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00}},
      {"empty string", Var::Str(u""), {0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"absent unknown", Var::AttachUnknown(nullptr), Concat({{0x0D, 0x00}, Bytes(16, 0)})},
      {"absent dispatch", Var::AttachDispatch(nullptr), Concat({{0x09, 0x00}, Bytes(16, 0)})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got = Encode(c.value);
    EXPECT_EQ(Hex(got), Hex(c.bytes));
    // 99 is a marker; the size must equal the encoded length exactly.
    uint32_t size = 99;
    EXPECT_EQ(VariantStreamSize(&c.value, &size), S_OK);
    EXPECT_EQ(size, c.bytes.size());
    Var back;
    size_t used = 0;
    ASSERT_EQ(VariantStreamDecode(got.data(), got.size(), &back, &used), S_OK);
    EXPECT_EQ(used, got.size());
    EXPECT_TRUE(testing::SameValue(back, c.value)) << testing::Describe(back);
  }
}

TEST(VariantStream, AbsentAndEmptyStringsDecodeAsEmptyStrings) {
  Var absent;
  absent.vt = VT_BSTR;
  absent.bstrVal = nullptr;
  Bytes b = Encode(absent);
  // An absent string writes the same bytes as an empty one, so the decoder cannot tell them apart
  // and gives back a real zero-length string.
  EXPECT_EQ(Hex(b), "08 00 00 00 00 00");
  Var back;
  ASSERT_EQ(VariantStreamDecode(b.data(), b.size(), &back, nullptr), S_OK);
  ASSERT_EQ(back.vt, VT_BSTR);
  ASSERT_NE(back.bstrVal, nullptr);
  EXPECT_EQ(SysStringByteLen(back.bstrVal), 0u);
}

TEST(VariantStream, OddByteStringsKeepTheirBytes) {
  Var s = Var::AttachBstr(SysAllocStringByteLen("abc", 3));
  Bytes b = Encode(s);
  // The length counts bytes, so 3 raw bytes follow with no padding to a whole character.
  EXPECT_EQ(Hex(b), "08 00 03 00 00 00 61 62 63");
  Var back;
  ASSERT_EQ(VariantStreamDecode(b.data(), b.size(), &back, nullptr), S_OK);
  EXPECT_EQ(SysStringByteLen(back.bstrVal), 3u);
}

TEST(VariantStream, ArraysWriteBoundsThenElementsFirstIndexFastest) {
  Var bytes = Array1(VT_UI1, 1, 3);
  for (int32_t i = 1; i <= 3; ++i) Put<uint8_t>(bytes, i, static_cast<uint8_t>(0xA0 + i));
  // Kind 11 with the array flag 20, then 1 dimension, then that dimension's element count 3 and
  // lower bound 1, then the three elements.
  EXPECT_EQ(Hex(Encode(bytes)), "11 20 01 00 00 00 03 00 00 00 01 00 00 00 A1 A2 A3");

  // Two dimensions of 2 elements, each with lower bound 0; the encoding below writes each
  // dimension as count then bound.
  SafeArrayBound b2[2] = {{2, 0}, {2, 0}};
  Var grid = Var::AttachArray(SafeArrayCreate(VT_I2, 2, b2), VT_I2);
  for (int16_t i = 0; i < 2; ++i)
    for (int16_t j = 0; j < 2; ++j) {
      int32_t idx[2] = {i, j};
      int16_t v = static_cast<int16_t>(10 * i + j);  // (i,j) -> ij
      ASSERT_EQ(SafeArrayPutElement(grid.parray, idx, &v), S_OK);
    }
  // (0,0) (1,0) (0,1) (1,1) = 0, 10, 1, 11
  EXPECT_EQ(Hex(Encode(grid)),
            "02 20 02 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 0A 00 01 00 0B 00");

  Var variants = Array1(VT_VARIANT, 0, 2);
  Var one = Var::I4(1), x = Var::Str(u"x");
  Put<Variant>(variants, 0, one);
  Put<Variant>(variants, 1, x);
  // In a variant array every element is a whole record with its own kind: I4 1, then a 2-byte
  // string "x".
  EXPECT_EQ(Hex(Encode(variants)),
            "0C 20 01 00 00 00 02 00 00 00 00 00 00 00 03 00 01 00 00 00 08 00 02 00 00 00 78 00");

  Var strings = Array1(VT_BSTR, -1, 2);
  ASSERT_EQ(SafeArrayPutElement(strings.parray, std::array<int32_t, 1>{-1}.data(), Bstr(u"hi").get()), S_OK);
  // Lower bound -1 is written as FF FF FF FF; index 0 was never set, so it encodes as an absent
  // string of length 0.
  EXPECT_EQ(Hex(Encode(strings)), "08 20 01 00 00 00 02 00 00 00 FF FF FF FF 04 00 00 00 68 00 69 00 00 00 00 00");

  // Decoding each encoding and encoding again must give identical bytes, and Size must match the
  // encoded length.
  for (Var* a : {&bytes, &grid, &variants, &strings}) {
    Bytes enc = Encode(*a);
    uint32_t size = 0;
    EXPECT_EQ(VariantStreamSize(a, &size), S_OK);
    EXPECT_EQ(size, enc.size());
    Var back;
    size_t used = 0;
    ASSERT_EQ(VariantStreamDecode(enc.data(), enc.size(), &back, &used), S_OK);
    EXPECT_EQ(used, enc.size());
    EXPECT_EQ(back.vt, a->vt);
    EXPECT_EQ(Hex(Encode(back)), Hex(enc));
  }
}

// Kinds with no stream form: the encoder writes the 2 kind bytes and then fails, while Size fails
// with its own code and reports 0.
TEST(VariantStream, KindsWithoutFormFailAfterTheirKind) {
  struct Case {
    Var value;
    HRESULT encode, size;
    const char* written;
  };
  Var dec = testing::Dec("1.5");
  Var i8 = Var::I8(1);
  Var nullArray;
  nullArray.vt = VT_ARRAY | VT_I4;
  std::vector<Case> cases;
  cases.push_back({Var(), E_NOTIMPL, E_UNEXPECTED, "00 00"});
  cases.push_back({Var::Null(), E_NOTIMPL, E_UNEXPECTED, "01 00"});
  cases.push_back({dec, E_NOTIMPL, E_UNEXPECTED, "0E 00"});
  cases.push_back({i8, E_NOTIMPL, E_UNEXPECTED, "14 00"});
  cases.push_back({Var(), E_NOTIMPL, E_INVALIDARG, "0C 00"});
  cases.back().value.vt = VT_VARIANT;  // set in place: a copy would not keep this kind
  // An array kind whose array pointer is null.
  cases.push_back({nullArray, E_NOTIMPL, E_UNEXPECTED, "03 20"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(Hex(Encode(c.value, c.encode)), c.written);
    uint32_t size = 99;
    EXPECT_EQ(VariantStreamSize(&c.value, &size), c.size);
    EXPECT_EQ(size, 0u);
  }
  cases[4].value.vt = VT_EMPTY;
  int32_t x = 1;
  // A by-reference value is refused before anything is written, unlike the kinds above that leave
  // their kind bytes behind.
  Var ref = Var::Ref(VT_I4, &x);
  Bytes out;
  EXPECT_EQ(VariantStreamEncode(&ref, &out), E_INVALIDARG);
  EXPECT_TRUE(out.empty());
  uint32_t size = 0;
  EXPECT_EQ(VariantStreamSize(&ref, &size), E_INVALIDARG);
  EXPECT_EQ(VariantStreamEncode(nullptr, &out), E_INVALIDARG);
}

TEST(VariantStream, ArraysOfUnlistedElementKindsFailAtTheFirstElement) {
  Var i8s = Array1(VT_I8, 0, 1);
  // The array header is written and encoding fails on reaching the I8 element.
  Bytes b = Encode(i8s, E_UNEXPECTED);
  EXPECT_EQ(Hex(b), "14 20 01 00 00 00 01 00 00 00 00 00 00 00");
  uint32_t size = 0;
  EXPECT_EQ(VariantStreamSize(&i8s, &size), E_UNEXPECTED);
  Var none = Array1(VT_DECIMAL, 0, 0);
  // With zero elements no element is ever reached, so a decimal array encodes without error.
  EXPECT_EQ(Hex(Encode(none)), "0E 20 01 00 00 00 00 00 00 00 00 00 00 00");
  // An Empty inside a variant array fails the encoder but adds nothing to the size.
  Var mixed = Array1(VT_VARIANT, 0, 2);
  Put<Variant>(mixed, 1, Var::I4(3));
  Encode(mixed, E_NOTIMPL);
  EXPECT_EQ(VariantStreamSize(&mixed, &size), S_OK);
  // Index 0 stays Empty. The size counts 2 kind bytes, 4 for the dimension count, 8 for count and
  // bound, and 6 for the I4 element; the Empty element adds nothing.
  EXPECT_EQ(size, 2u + 4 + 8 + 6);
}

// Decoding damaged and hostile bytes: each fails at once with its code and a cleared value.
TEST(VariantStream, DamagedBytesFailWithClearCodes) {
  // Little-endian 4-byte value, as the stream writes counts and lengths.
  auto le32 = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
  };
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expect;
  };
  // Each case lies about a length, count or kind. The counts and products of dimensions claim far
  // more than the bytes that follow: 4 G one-byte elements backed by 4 bytes, or three dimensions
  // of 2^32-1.
  std::vector<Case> cases = {
      {"nothing", {}, E_UNEXPECTED},
      {"half a kind", {0x03}, E_UNEXPECTED},
      {"short payload", {0x03, 0x00, 0x05, 0x00}, E_UNEXPECTED},
      {"short double", {0x05, 0x00, 1, 2, 3, 4, 5, 6, 7}, E_UNEXPECTED},
      {"empty kind", {0x00, 0x00}, E_NOTIMPL},
      {"null kind", {0x01, 0x00}, E_NOTIMPL},
      {"decimal", Concat({{0x0E, 0x00}, Bytes(16, 0)}), E_NOTIMPL},
      {"by reference", {0x03, 0x40, 1, 0, 0, 0}, E_NOTIMPL},
      {"kind 0xFFFF", {0xFF, 0xFF}, E_FAIL},
      {"string says 2^32-1 bytes", Concat({{0x08, 0x00}, le32(0xFFFFFFFF), {0x61, 0x00}}), E_UNEXPECTED},
      {"string one byte short", Concat({{0x08, 0x00}, le32(3), {0x61, 0x00}}), E_UNEXPECTED},
      {"no dimensions", Concat({{0x03, 0x20}, le32(0)}), E_FAIL},
      {"dimension count beyond the bytes", Concat({{0x03, 0x20}, le32(0x7FFFFFFF), Bytes(8, 0)}), E_UNEXPECTED},
      {"4 G elements", Concat({{0x11, 0x20}, le32(1), le32(0xFFFFFFFF), le32(0), Bytes(4, 1)}), E_UNEXPECTED},
      {"product of dimensions overflows",
       Concat({{0x11, 0x20}, le32(3), le32(0xFFFFFFFF), le32(0), le32(0xFFFFFFFF), le32(0), le32(0xFFFFFFFF), le32(0)}),
       E_UNEXPECTED},
      {"variant array of 2^31 records", Concat({{0x0C, 0x20}, le32(1), le32(0x80000000), le32(0), Bytes(6, 3)}),
       E_UNEXPECTED},
      {"element kind outside the list", Concat({{0x14, 0x20}, le32(1), le32(1), le32(0), Bytes(8, 0)}), E_FAIL},
      {"empty elements", Concat({{0x00, 0x20}, le32(1), le32(1), le32(0)}), E_FAIL},
      {"variant element empty", Concat({{0x0C, 0x20}, le32(1), le32(1), le32(0), {0x00, 0x00, 0x00}}), E_NOTIMPL},
      {"object cut short", {0x0D, 0x00, 1, 2, 3}, E_UNEXPECTED},
      {"unknown class", Concat({{0x0D, 0x00}, Bytes(16, 0x5A)}), CLASS_E_CLASSNOTAVAILABLE},
      {"unknown class in an array",
       Concat({{0x09, 0x20}, le32(1), le32(2), le32(0), Bytes(16, 0), Bytes(16, 0x5A)}), CLASS_E_CLASSNOTAVAILABLE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a string, so the check below proves a failed decode leaves the output Empty rather
    // than holding its old value.
    Var out = Var::Str(u"old");
    size_t used = 99;
    EXPECT_EQ(VariantStreamDecode(c.bytes.data(), c.bytes.size(), &out, &used), c.expect);
    EXPECT_EQ(out.vt, VT_EMPTY);
    // used may stop short but never points past the input.
    EXPECT_LE(used, c.bytes.size());
  }
  // A zero-sized dimension makes an empty array whatever the others claim.
  Bytes zero = Concat({{0x11, 0x20}, le32(2), le32(0), le32(0), le32(0xFFFFFFFF), le32(5)});
  Var out;
  ASSERT_EQ(VariantStreamDecode(zero.data(), zero.size(), &out, nullptr), S_OK);
  EXPECT_EQ(SafeArrayElementCount(out.parray), 0u);
}

// Builds n nested arrays of one variant each, around an I4.
Bytes NestedArrays(uint32_t n) {
  Bytes b;
  // An array of variants with 1 dimension, count 1 and lower bound 0, whose single element is the
  // next record.
  const uint8_t head[] = {0x0C, 0x20, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  b.reserve(n * sizeof head + 6);
  for (uint32_t i = 0; i < n; ++i) b.insert(b.end(), head, head + sizeof head);
  const uint8_t leaf[] = {0x03, 0x00, 7, 0, 0, 0};
  b.insert(b.end(), leaf, leaf + sizeof leaf);
  return b;
}

TEST(VariantStream, NestingIsLimited) {
  // 100000 levels must be refused with the depth error, not exhaust the stack.
  Bytes deep = NestedArrays(100000);
  Var out;
  EXPECT_EQ(VariantStreamDecode(deep.data(), deep.size(), &out, nullptr), VARIANT_E_TOODEEP);
  EXPECT_EQ(out.vt, VT_EMPTY);

  // n arrays around the leaf make n+1 levels, so this is exactly the maximum depth, and it must
  // also re-encode to the same bytes.
  Bytes fits = NestedArrays(kVariantStreamMaxDepth - 1);
  ASSERT_EQ(VariantStreamDecode(fits.data(), fits.size(), &out, nullptr), S_OK);
  Bytes again = Encode(out);
  EXPECT_EQ(Hex(again), Hex(fits));

  VariantDecodeLimits tight;
  tight.maxDepth = 3;
  Bytes three = NestedArrays(3);
  // With a limit of 3, three arrays plus the leaf make 4 levels and fail, while two arrays make 3
  // and pass.
  EXPECT_EQ(VariantStreamDecode(three.data(), three.size(), &out, nullptr, &tight), VARIANT_E_TOODEEP);
  Bytes two = NestedArrays(2);
  EXPECT_EQ(VariantStreamDecode(two.data(), two.size(), &out, nullptr, &tight), S_OK);

  // The encoder refuses to go deeper than the decoder would read.
  Var v = Var::I4(1);
  // kVariantStreamMaxDepth arrays around the I4 make one level more than the decoder accepts.
  for (uint32_t i = 0; i < kVariantStreamMaxDepth; ++i) {
    Var a = Array1(VT_VARIANT, 0, 1);
    Put<Variant>(a, 0, v);
    v = std::move(a);
  }
  Bytes sink;
  EXPECT_EQ(VariantStreamEncode(&v, &sink), VARIANT_E_TOODEEP);
  uint32_t size = 0;
  EXPECT_EQ(VariantStreamSize(&v, &size), VARIANT_E_TOODEEP);
}

// Objects: absent ones, the filter that guards creation, and what a saving object writes.
class Saver final : public IPersistStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IPersistStream>(), Entry<IPersist>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = CLSID_OrinDictionary;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  // Records the clear flag it was given, so the test can see what the encoder passed.
  HRESULT Save(IStream* s, int32_t clear) override {
    clearDirty = clear;
    return s->Write("SAVED", 5, nullptr);
  }
  HRESULT GetSizeMax(uint64_t* size) override {
    *size = (uint64_t{7} << 32) | 5;  // only the low 32 bits count
    return S_OK;
  }
  // -1 means Save was never called.
  int32_t clearDirty = -1;

 private:
  // Private, so the object is destroyed only through its reference count.
  virtual ~Saver() = default;
  RefCount refs_;
};

TEST(VariantStream, ObjectsWriteTheirClassThenTheirOwnBytes) {
  auto* saver = new Saver;
  Var v = Var::AttachUnknown(saver);
  Bytes b = Encode(v);
  // Kind, then the class id from GetClassID in the stream's GUID form, then the five bytes Save
  // wrote ("SAVED").
  EXPECT_EQ(Hex(b), "0D 00 5F 2B DF 47 1D F7 91 43 AD 86 6E C4 41 E4 7B 16 53 41 56 45 44");
  EXPECT_EQ(saver->clearDirty, 0);
  uint32_t size = 0;
  EXPECT_EQ(VariantStreamSize(&v, &size), S_OK);
  // 2 + 16 + 5: the size uses 5, the low part of GetSizeMax's answer.
  EXPECT_EQ(size, 2u + 16 + 5);

  // An object with no persistence interface: the encoder writes its kind and then fails.
  testing::CountingUnknown plain;
  Var bare;
  bare.vt = VT_UNKNOWN;
  bare.punkVal = &plain;
  EXPECT_EQ(Hex(Encode(bare, E_UNEXPECTED)), "0D 00");
  EXPECT_EQ(VariantStreamSize(&bare, &size), E_UNEXPECTED);
  bare.vt = VT_EMPTY;  // not ours to release

  // An all-zero class id decodes as an absent dispatch, not as an object to create.
  Bytes absent = Concat({{0x09, 0x00}, Bytes(16, 0)});
  Var out;
  ASSERT_EQ(VariantStreamDecode(absent.data(), absent.size(), &out, nullptr), S_OK);
  EXPECT_EQ(out.vt, VT_DISPATCH);
  EXPECT_EQ(out.pdispVal, nullptr);
}

TEST(VariantStream, TheFilterDecidesBeforeTheRegistryIsAsked) {
  // A registry that knows nothing: an allowed class then fails in the registry, a refused one
  // never gets there.
  char dir[] = "/tmp/orin-vs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string reg = std::string(dir) + "/registry";
  const char* old = getenv("ORIN_REGISTRY");
  std::string saved = old ? old : "";
  setenv("ORIN_REGISTRY", reg.c_str(), 1);

  EXPECT_TRUE(IsByValueClass(CLSID_OrinDictionary));
  EXPECT_TRUE(IsByValueClass(CLSID_OrinBuffer));
  EXPECT_FALSE(IsByValueClass(CLSID_OrinJPEG));
  EXPECT_FALSE(IsByValueClass(CLSID_OrinShDict));

  Bytes jpeg{0x0D, 0x00};
  {
    std::vector<uint8_t> g;
    // Writes the class id in the same form the stream uses.
    ByteWriter w(&g);
    w.Guid(CLSID_OrinJPEG);
    jpeg.insert(jpeg.end(), g.begin(), g.end());
  }
  Var out;
  // By default the filter refuses this class, so decoding stops before any registry lookup.
  EXPECT_EQ(VariantStreamDecode(jpeg.data(), jpeg.size(), &out, nullptr), CLASS_E_CLASSNOTAVAILABLE);
  int asked = 0;
  VariantDecodeLimits all;
  // Allows every class and counts calls through the context pointer, so the registry is reached
  // and reports the class as not registered.
  all.allowClass = [](REFCLSID, void* ctx) {
    ++*static_cast<int*>(ctx);
    return true;
  };
  all.allowContext = &asked;
  EXPECT_EQ(VariantStreamDecode(jpeg.data(), jpeg.size(), &out, nullptr, &all), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(asked, 1);

  // Restores or removes the variable so later tests see the environment as it was.
  if (old) setenv("ORIN_REGISTRY", saved.c_str(), 1);
  else unsetenv("ORIN_REGISTRY");
  unlink(reg.c_str());
  rmdir(dir);
}

// Streams: the decoder leaves the stream just after the record; writes go out in one piece.
TEST(VariantStream, StreamsStandJustAfterTheRecord) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  Var a = Var::Str(u"first"), b = Var::I2(2);
  // Two records are written one after another into the same memory stream.
  ASSERT_EQ(VariantStreamWrite(&a, s.get()), S_OK);
  ASSERT_EQ(VariantStreamWrite(&b, s.get()), S_OK);
  EXPECT_EQ(VariantStreamWrite(nullptr, s.get()), E_INVALIDARG);
  Var empty;
  EXPECT_EQ(VariantStreamWrite(&empty, s.get()), E_NOTIMPL);  // leaves 00 00 behind
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  Var out;
  ASSERT_EQ(VariantStreamRead(s.get(), &out), S_OK);
  EXPECT_TRUE(testing::SameValue(out, a));
  uint64_t pos = 0;
  s->Seek(0, STREAM_SEEK_CUR, &pos);
  // 2 kind bytes + 4 length bytes + 10 bytes for "first" in UTF-16.
  EXPECT_EQ(pos, 2u + 4 + 10);
  ASSERT_EQ(VariantStreamRead(s.get(), &out), S_OK);
  EXPECT_TRUE(testing::SameValue(out, b));
  // Reads the 00 00 left by the failed write of Empty; after that the stream is exhausted.
  EXPECT_EQ(VariantStreamRead(s.get(), &out), E_NOTIMPL);
  EXPECT_EQ(VariantStreamRead(s.get(), &out), E_UNEXPECTED);  // nothing left
  EXPECT_EQ(VariantStreamRead(nullptr, &out), E_INVALIDARG);
}

TEST(VariantStream, ReaderChecksEveryReadOnce) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  ByteReader r(data, sizeof data);
  uint32_t v;
  ASSERT_TRUE(r.U32(&v));
  // Little-endian: bytes 01 02 03 04 read as 0x04030201.
  EXPECT_EQ(v, 0x04030201u);
  uint16_t h;
  // A read that does not fit fails without consuming anything, so 1 byte remains for U8.
  EXPECT_FALSE(r.U16(&h));
  EXPECT_EQ(r.remaining(), 1u);
  uint64_t q;
  EXPECT_FALSE(r.U64(&q));
  EXPECT_FALSE(r.Skip(2));
  uint8_t c;
  EXPECT_TRUE(r.U8(&c));
  EXPECT_EQ(c, 5);
  EXPECT_EQ(r.position(), 5u);
}

}  // namespace
}  // namespace orin
