// Counted strings, identifiers and result code names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "orin/bstr.h"
#include "orin/guid.h"
#include "orin/hresult.h"

namespace orin {
namespace {

// A null pointer is the absent string. Allocating from null gives null, lengths of null are zero,
// and freeing null does nothing. An empty Bstr still owns a terminated buffer, and copying keeps
// absent and empty apart.
TEST(Bstr, AbsentAndEmptyDiffer) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  Bstr empty(u"");
  ASSERT_FALSE(empty.absent());
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(empty.get()[0], u'\0');
  Bstr absent;
  EXPECT_TRUE(absent.absent());
  EXPECT_TRUE(Bstr(absent).absent());
  EXPECT_FALSE(Bstr(empty).absent());
  EXPECT_EQ(BstrView(nullptr).size(), 0u);
}

// SysAllocStringByteLen counts bytes, so an odd count of 3 leaves one whole UTF-16 unit (3 / 2 =
// 1) for SysStringLen, while SysStringByteLen still reports all 3.
TEST(Bstr, OddByteLengthsKeepTheirBytesAndTerminator) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  EXPECT_EQ(SysStringLen(s), 1u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
  // Two zero bytes follow the 3 data bytes, so the string is terminated whether it is read as
  // bytes or as UTF-16.
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  uint32_t prefix = 0;
  // The byte count is stored in the 4 bytes just before the pointer handed out.
  std::memcpy(&prefix, bytes - 4, 4);
  EXPECT_EQ(prefix, 3u);
  Bstr copy(Bstr::Attach(s));
  // A copy goes by the stored byte length, so the odd third byte survives it.
  Bstr again(copy);
  EXPECT_EQ(SysStringByteLen(again.get()), 3u);

  // A null source with a length allocates that many zeroed units plus the terminator: 3 units make
  // 6 bytes, and 4 zero units are checked.
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringByteLen(zeros), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);
  BSTR raw = SysAllocStringByteLen(nullptr, 5);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(SysStringByteLen(raw), 5u);
  SysFreeString(raw);
  EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr);  // more bytes than a length holds
}

// The source may point into the string being resized. Here s + 6 is "world" inside "hello world",
// so it must be read before the old buffer is given up.
TEST(Bstr, ReallocationMayReadFromTheOldString) {
  BSTR s = SysAllocString(u"hello world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
  EXPECT_EQ(std::u16string(BstrView(s)), u"world");
  // With a null source only the length changes, to 2; the contents are not checked.
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 2));
  EXPECT_EQ(SysStringLen(s), 2u);
  // The call fails when there is no place to store the result.
  EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
  SysFreeString(s);
}

// Each row must convert both ways unchanged. One row has a character outside the BMP, so a
// surrogate pair is needed. Another has an embedded zero, which shows that lengths are counted
// rather than found by a terminator.
TEST(Bstr, Utf8ConversionsReplaceInvalidInput) {
  struct Row {
    std::string utf8;
    std::u16string utf16;
  };
  const Row rows[] = {
      {"", u""},
      {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", u"Grüße \U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Utf8ToUtf16(r.utf8), r.utf16);
    EXPECT_EQ(Utf16ToUtf8(r.utf16), r.utf8);
  }
  // An invalid byte becomes one replacement character, and the bytes after it still convert.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");  // cut short
  // A lone surrogate unit has no UTF-8 form, so it is replaced and the following 'x' still comes
  // through.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
  Bstr b = Bstr::FromUtf8("caf\xC3\xA9");
  // length() counts UTF-16 units: four letters, though the last one takes two UTF-8 bytes.
  EXPECT_EQ(b.length(), 4u);
  EXPECT_EQ(b.utf8(), "caf\xC3\xA9");
}

// Output is upper-case hex in braces. Parsing accepts lower case and both string widths.
TEST(Guid, TextRoundTripAndStrictParsing) {
  const GUID g = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_EQ(GuidToString(g), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString16(g), u"{00020400-0000-0000-C000-000000000046}");
  GUID back{};
  ASSERT_EQ(GuidFromString("{00020400-0000-0000-c000-000000000046}", &back), S_OK);
  EXPECT_EQ(back, g);
  ASSERT_EQ(GuidFromString(u"{00020400-0000-0000-C000-000000000046}", &back), S_OK);
  EXPECT_EQ(back, g);
  // Each string breaks one rule: missing braces, a short or long last group, a wrong separator, a
  // non-hex digit, a misplaced hyphen, or no text at all.
  for (const char* bad : {"00020400-0000-0000-C000-000000000046", "{00020400-0000-0000-C000-00000000004}",
                          "{00020400-0000-0000-C000-0000000000467}", "{00020400+0000-0000-C000-000000000046}",
                          "{0002040G-0000-0000-C000-000000000046}", "{00020400-0000-0000-C0000-00000000046}", ""}) {
    back = g;
    EXPECT_EQ(GuidFromString(bad, &back), E_INVALIDARG) << bad;
    // A failed parse still overwrites the earlier contents (set to g just before) with the null
    // identifier.
    EXPECT_EQ(back, GUID_NULL) << bad;
  }
  // The cast picks the narrow-string overload, since a bare nullptr could match either one.
  EXPECT_EQ(GuidFromString("{00020400-0000-0000-C000-000000000046}", static_cast<GUID*>(nullptr)), E_POINTER);
}

TEST(Guid, NewGuidsAreRandomVersionFour) {
  GUID a{}, b{};
  ASSERT_EQ(NewGuid(&a), S_OK);
  ASSERT_EQ(NewGuid(&b), S_OK);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    // These are version four random identifiers: the top four bits of Data3 are 4, and the top two
    // bits of Data4[0] are binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    std::string text = GuidToString(g);
    // In the text, index 15 is the first digit of the third group. The brace is at 0, eight digits
    // follow, a hyphen is at 9, four digits fill 10 to 13, and a hyphen is at 14.
    EXPECT_EQ(text[15], '4');
  }
  EXPECT_EQ(NewGuid(nullptr), E_POINTER);
}

TEST(HResult, NamesAndSystemErrors) {
  EXPECT_EQ(HResultName(S_OK), "S_OK");
  EXPECT_EQ(HResultName(E_INVALIDARG), "E_INVALIDARG");
  EXPECT_EQ(HResultName(DISP_E_OVERFLOW), "DISP_E_OVERFLOW");
  EXPECT_EQ(HResultName(STG_E_INVALIDNAME), "STG_E_INVALIDNAME");
  // A code with no known name is printed as its hex value.
  EXPECT_EQ(HResultName(MakeHResult(0x80041234)), "0x80041234");
  errno = 0;
  // An errno of zero has no system error to report, so the general failure code comes back.
  EXPECT_EQ(HResultFromLastErrno(), E_FAIL);
  errno = ENOENT;
  // The errno value goes into the low bits under 0x8007, so ENOENT (2) gives 0x80070002.
  EXPECT_EQ(HResultFromLastErrno(), MakeHResult(0x80070002));
}

}  // namespace
}  // namespace orin
