// Copy and clear of every kind of Variant: what is duplicated, shared or left a reference.
#include <gtest/gtest.h>

#include <cstring>

#include "orin/safearray.h"
#include "orin/variant.h"
#include "value_test_util.h"

namespace orin {
namespace {

using testing::CountingUnknown;
using testing::Describe;
using testing::SameValue;

// Each value here is a plain value with no reference, string or object in it, so VariantCopy and
// VariantCopyInd must both give a value equal to the source. The list reaches the extremes of
// several kinds, such as UINT64_MAX and a decimal with 29 significant digits.
TEST(VariantCopy, ScalarsCopyByValue) {
  const Var values[] = {
      Var(), Var::Null(), Var::I2(-3), Var::I4(70000), Var::I8(-5'000'000'000), Var::UI1(200),
      testing::Int(VT_I1, -5), testing::Int(VT_UI2, 60000), testing::Int(VT_UI4, 4'000'000'000u),
      testing::Int(VT_INT, -9), testing::Int(VT_UINT, 9), testing::UInt8(UINT64_MAX), Var::R4(1.5f),
      Var::R8(-2.25), Var::Currency(12345), Var::Date(46369.5), Var::Bool(true), Var::Error(E_FAIL),
      Var::Missing(), testing::Dec("-79228162514264337593543950.335"),
  };
  for (const Var& v : values) {
    SCOPED_TRACE(Describe(v));
    // A fresh destination on each pass, so neither copy overwrites a value left by an earlier
    // kind.
    Var copy;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_TRUE(SameValue(copy, v));
    Var ind;
    ASSERT_EQ(VariantCopyInd(&ind, &v), S_OK);
    EXPECT_TRUE(SameValue(ind, v));
  }
}

TEST(VariantCopy, StringsAreDuplicatedKeepingAbsenceAndOddLengths) {
  // A 3-byte string has an odd byte length, so it holds no whole number of UTF-16 units; the copy
  // must keep the byte length rather than round it to characters.
  Var odd = Var::AttachBstr(SysAllocStringByteLen("abc", 3));
  Var copy;
  ASSERT_EQ(VariantCopy(&copy, &odd), S_OK);
  // The copy owns a new allocation, so clearing either Variant leaves the other valid.
  EXPECT_NE(copy.bstrVal, odd.bstrVal);
  EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(copy.bstrVal, "abc", 3), 0);

  // A string Variant with a null pointer stays VT_BSTR with a null pointer after copying; it is
  // not turned into an empty string.
  Var absent = Var::AttachBstr(nullptr);
  ASSERT_EQ(VariantCopy(&copy, &absent), S_OK);  // also frees the previous string
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_EQ(copy.bstrVal, nullptr);

  // By contrast an empty text gives a real zero-length allocation, and the copy keeps it non-null.
  Var empty = Var::Utf8("");
  ASSERT_EQ(VariantCopy(&copy, &empty), S_OK);
  ASSERT_NE(copy.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(copy.bstrVal), 0u);
}

TEST(VariantCopy, ObjectsAreSharedAndReleasedByClear) {
  CountingUnknown unk;
  testing::ValueDispatch disp;
  {
    // Attach takes over a reference without adding one, so the AddRef below gives u its own count.
    // From a start of 1 the object then counts 2, and the copy cu makes 3.
    Var u = Var::AttachUnknown(&unk);
    unk.AddRef();
    Var d = Var::AttachDispatch(&disp);
    disp.AddRef();
    Var cu(u), cd(d);
    EXPECT_EQ(cu.punkVal, &unk);
    EXPECT_EQ(unk.refs, 3u);
    EXPECT_EQ(disp.refs, 3u);
    // Clearing releases exactly the one reference cu held and leaves cu Empty.
    ASSERT_EQ(VariantClear(&cu), S_OK);
    EXPECT_EQ(cu.vt, VT_EMPTY);
    EXPECT_EQ(unk.refs, 2u);
    // Copying over a Variant that holds an object releases it.
    ASSERT_EQ(VariantCopy(&cd, &u), S_OK);
    // cd held disp: the copy releases it (3 to 2) and adds a reference to unk (2 to 3).
    EXPECT_EQ(disp.refs, 2u);
    EXPECT_EQ(unk.refs, 3u);
    Var nothing = Var::AttachUnknown(nullptr);
    Var copy;
    ASSERT_EQ(VariantCopy(&copy, &nothing), S_OK);
    EXPECT_EQ(copy.punkVal, nullptr);
  }
  // u, d and cd are destroyed at the end of the scope: unk drops from 3 to 1 (u and cd), and disp
  // drops from 2 to 1 (d).
  EXPECT_EQ(unk.refs, 1u);
  EXPECT_EQ(disp.refs, 1u);
}

TEST(VariantCopy, ReferencesStayReferencesUnlessCopiedIndirectly) {
  int32_t i4 = 5;
  BSTR text = SysAllocStringUtf8("hello");
  CountingUnknown unk;
  IUnknown* punk = &unk;
  Var inner = Var::Utf8("inside");
  Var refI4 = Var::Ref(VT_I4, &i4);
  Var refStr = Var::Ref(VT_BSTR, &text);
  Var refUnk = Var::Ref(VT_UNKNOWN, &punk);
  Var refVar = Var::Ref(VT_VARIANT, &inner);

  Var copy;
  // Plain VariantCopy keeps the VT_BYREF flag and the same pointer into the test's local, so copy
  // is only valid while i4 lives.
  ASSERT_EQ(VariantCopy(&copy, &refI4), S_OK);
  EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(copy.plVal, &i4);
  // Overwriting a by-reference destination frees nothing, and copying a by-reference object adds
  // no reference.
  ASSERT_EQ(VariantCopy(&copy, &refUnk), S_OK);
  EXPECT_EQ(unk.refs, 1u);  // a reference owns nothing
  ASSERT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(unk.refs, 1u);

  // VariantCopyInd follows the pointer and stores the value itself, dropping VT_BYREF.
  ASSERT_EQ(VariantCopyInd(&copy, &refI4), S_OK);
  EXPECT_TRUE(SameValue(copy, Var::I4(5)));
  ASSERT_EQ(VariantCopyInd(&copy, &refStr), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, text);
  EXPECT_EQ(Utf16ToUtf8(BstrView(copy.bstrVal)), "hello");
  // A reference to a Variant yields the inner Variant's own kind (here a string), duplicated, not
  // a VT_VARIANT.
  ASSERT_EQ(VariantCopyInd(&copy, &refVar), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, inner.bstrVal);
  // Once dereferenced, the copy owns the object, so a reference is added (1 to 2) and clear()
  // gives it back.
  ASSERT_EQ(VariantCopyInd(&copy, &refUnk), S_OK);
  EXPECT_EQ(copy.vt, VT_UNKNOWN);
  EXPECT_EQ(unk.refs, 2u);
  copy.clear();
  EXPECT_EQ(unk.refs, 1u);

  // In place: a reference replaced by its own value.
  Var self = Var::Ref(VT_BSTR, &text);
  // Source and destination are the same Variant, so the referenced string is read and duplicated
  // before the reference is overwritten. text itself stays owned by the test and is freed at the
  // end.
  ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
  EXPECT_EQ(self.vt, VT_BSTR);
  EXPECT_NE(self.bstrVal, text);

  // A referenced array is copied deep by CopyInd, shared by Copy.
  SafeArray* arr = SafeArrayCreateVector(VT_BSTR, 0, 1);
  int32_t zero = 0;
  ASSERT_EQ(SafeArrayPutElement(arr, &zero, text), S_OK);
  Var refArr = Var::Ref(VT_ARRAY | VT_BSTR, &arr);
  ASSERT_EQ(VariantCopy(&copy, &refArr), S_OK);
  // Copy shares the referenced array by pointing at the test's own variable, not at a new array.
  EXPECT_EQ(copy.pparray, &arr);
  // CopyInd overwrites the by-reference copy, which owns nothing, and builds a separate array
  // whose string element reads back as "hello".
  ASSERT_EQ(VariantCopyInd(&copy, &refArr), S_OK);
  ASSERT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(copy.parray, arr);
  EXPECT_EQ(Utf16ToUtf8(BstrView(static_cast<BSTR*>(copy.parray->pvData)[0])), "hello");
  SafeArrayDestroy(arr);

  // A reference with a null pointer cannot be followed, so CopyInd refuses it.
  Var dangling = Var::Ref(VT_I4, nullptr);
  EXPECT_EQ(VariantCopyInd(&copy, &dangling), E_INVALIDARG);
  SysFreeString(text);
}

TEST(VariantCopy, ArraysAreCopiedDeep) {
  CountingUnknown unk;
  // A three-element vector with lower bound 1; index 3 is never set and stays Empty.
  SafeArray* a = SafeArrayCreateVector(VT_VARIANT, 1, 3);
  ASSERT_NE(a, nullptr);
  int32_t i = 1;
  Var s = Var::Utf8("one");
  ASSERT_EQ(SafeArrayPutElement(a, &i, &s), S_OK);
  i = 2;
  Var u = Var::AttachUnknown(&unk);
  unk.AddRef();
  ASSERT_EQ(SafeArrayPutElement(a, &i, &u), S_OK);
  u.clear();
  // After u is cleared unk still counts 2, so the array holds its own reference to the stored
  // object.
  EXPECT_EQ(unk.refs, 2u);
  {
    Var arr = Var::AttachArray(a, VT_VARIANT);
    // The Var copy constructor copies the array deep: a new array, new strings, and one more
    // reference for the object element (2 to 3).
    Var copy(arr);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_NE(copy.parray, a);
    EXPECT_EQ(unk.refs, 3u);
    auto* elems = static_cast<Variant*>(copy.parray->pvData);
    // pvData is indexed from 0 whatever the lower bound, so elems[0] is index 1 and elems[2] is
    // index 3.
    EXPECT_NE(elems[0].bstrVal, static_cast<Variant*>(a->pvData)[0].bstrVal);
    EXPECT_EQ(Utf16ToUtf8(BstrView(elems[0].bstrVal)), "one");
    EXPECT_EQ(elems[2].vt, VT_EMPTY);
  }
  // arr owned a through AttachArray, so at the end of the scope both arrays are destroyed and each
  // releases its element's reference.
  EXPECT_EQ(unk.refs, 1u);  // both arrays destroyed, their elements released
}

TEST(VariantCopy, BadKindsAndLockedArraysAreRefused) {
  Var bad;
  // An assigned kind that is not a valid Variant kind; both copy and clear must refuse it.
  bad.vt = 15;
  Var dest = Var::Utf8("old");
  EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_EMPTY);  // on failure dest is left empty
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // Put back to Empty so that destroying bad at the end of the test does not meet the invalid kind
  // again.
  bad.vt = VT_EMPTY;
  Variant byrefEmpty;
  VariantInit(&byrefEmpty);
  // VT_BYREF combined with VT_EMPTY is refused, because there is no value for a reference to point
  // at.
  byrefEmpty.vt = VT_BYREF | VT_EMPTY;
  EXPECT_EQ(VariantCopy(&dest, &byrefEmpty), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);

  Var arr = Var::AttachArray(SafeArrayCreateVector(VT_I4, 0, 2), VT_I4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(arr.parray, &data), S_OK);
  // While SafeArrayAccessData holds the lock, clear fails and leaves the Variant untouched rather
  // than half-cleared.
  EXPECT_EQ(VariantClear(&arr), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(arr.vt, VT_ARRAY | VT_I4);  // still owns the array
  ASSERT_EQ(SafeArrayUnaccessData(arr.parray), S_OK);
  EXPECT_EQ(VariantClear(&arr), S_OK);
}

TEST(VariantCopy, CopyOntoItselfKeepsTheValue) {
  Var s = Var::Utf8("same");
  BSTR before = s.bstrVal;
  // Copying a Variant onto itself must not free the string before duplicating it; the pointer
  // stays the same.
  ASSERT_EQ(VariantCopy(&s, &s), S_OK);
  EXPECT_EQ(s.bstrVal, before);
  Var a = Var::Utf8("x");
  Var& same = a;  // through a reference, so the compiler does not flag the self-assignment
  a = same;       // Var's own guard
  EXPECT_EQ(Utf16ToUtf8(BstrView(a.bstrVal)), "x");
}

}  // namespace
}  // namespace orin
