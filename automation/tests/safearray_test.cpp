// Self-describing arrays: layout, bounds, ownership of elements, locking and resizing.
#include <gtest/gtest.h>

#include "orin/safearray.h"
#include "value_test_util.h"

namespace orin {
namespace {

using testing::CountingUnknown;

// Lets a test hold an array in a std::unique_ptr, so SafeArrayDestroy runs on every exit path,
// including a failed ASSERT. Its return code is dropped, so tests that check what destroying
// returns use a raw pointer instead.
struct ArrayDeleter {
  void operator()(SafeArray* a) const { SafeArrayDestroy(a); }
};
using ArrayPtr = std::unique_ptr<SafeArray, ArrayDeleter>;

TEST(SafeArray, FirstIndexVariesFastestWithLowerBounds) {
  // Each bound is {element count, lower bound}, and the upper bound is lower + count - 1. So the
  // dimensions run -1..0, 5..7 and 0..3, giving 2 * 3 * 4 = 24 elements of 4 bytes.
  const SafeArrayBound b[] = {{2, -1}, {3, 5}, {4, 0}};  // dimension 1, 2, 3
  ArrayPtr a(SafeArrayCreate(VT_I4, 3, b));
  ASSERT_TRUE(a);
  EXPECT_EQ(SafeArrayGetDim(a.get()), 3u);
  EXPECT_EQ(SafeArrayGetElemsize(a.get()), 4u);
  EXPECT_EQ(SafeArrayElementCount(a.get()), 24u);
  int32_t lb = 0, ub = 0;
  const int32_t wantL[] = {-1, 5, 0}, wantU[] = {0, 7, 3};
  for (uint32_t d = 1; d <= 3; ++d) {
    ASSERT_EQ(SafeArrayGetLBound(a.get(), d, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), d, &ub), S_OK);
    EXPECT_EQ(lb, wantL[d - 1]);
    EXPECT_EQ(ub, wantU[d - 1]);
  }
  // Dimensions are numbered from 1, so 0 and 4 both lie outside a three-dimensional array.
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 4, &ub), DISP_E_BADINDEX);

  // Fill every element with a number made of its indices, then check the storage order.
  for (int32_t k = 0; k <= 3; ++k)
    for (int32_t j = 5; j <= 7; ++j)
      for (int32_t i = -1; i <= 0; ++i) {
        int32_t idx[] = {i, j, k};
        // The value encodes its own indices, e.g. (0, 7, 3) gives 1 + 20 + 300, so each slot of
        // raw storage can be traced back to the index that wrote it.
        int32_t value = (i + 1) + 10 * (j - 5) + 100 * k;
        ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &value), S_OK);
      }
  auto* data = static_cast<int32_t*>(a->pvData);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 1);    // (0, 5, 0): first index moved
  EXPECT_EQ(data[2], 10);   // (-1, 6, 0)
  EXPECT_EQ(data[6], 100);  // (-1, 5, 1)
  EXPECT_EQ(data[23], 1 + 20 + 300);
  int32_t idx[] = {0, 6, 2};
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &p), S_OK);
  // Offset of (0, 6, 2) is (0 - -1) + 2 * (6 - 5) + 6 * (2 - 0) = 1 + 2 + 12 = 15. The first
  // dimension has stride 1, the second 2 and the third 2 * 3 = 6.
  EXPECT_EQ(p, &data[1 + 2 * 1 + 6 * 2]);
  int32_t got = 0;
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &got), S_OK);
  EXPECT_EQ(got, 1 + 10 + 200);
}

TEST(SafeArray, EveryIndexIsChecked) {
  const SafeArrayBound b[] = {{2, -1}, {3, 5}};
  ArrayPtr a(SafeArrayCreate(VT_I2, 2, b));
  ASSERT_TRUE(a);
  // Each pair misses by one on one side of one dimension, or uses an extreme int32 value, while
  // the other index stays valid.
  const int32_t bad[][2] = {{-2, 5}, {1, 5}, {0, 4}, {0, 8}, {INT32_MIN, 5}, {0, INT32_MAX}};
  int16_t value = 1;
  for (const auto& idx : bad) {
    SCOPED_TRACE(std::to_string(idx[0]) + "," + std::to_string(idx[1]));
    // Seeded with a non-null value so the check below proves a failing call clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &p), DISP_E_BADINDEX);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(SafeArrayPutElement(a.get(), idx, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(a.get(), idx, &value), DISP_E_BADINDEX);
  }
  // An empty dimension: upper bound below the lower one, no index valid.
  ArrayPtr empty(SafeArrayCreateVector(VT_BSTR, 3, 0));
  ASSERT_TRUE(empty);
  int32_t ub = 0, i = 3;
  ASSERT_EQ(SafeArrayGetUBound(empty.get(), 1, &ub), S_OK);
  // With lower bound 3 and count 0, the upper bound is 3 + 0 - 1 = 2, below the lower one.
  EXPECT_EQ(ub, 2);
  BSTR s = nullptr;
  EXPECT_EQ(SafeArrayGetElement(empty.get(), &i, &s), DISP_E_BADINDEX);
}

TEST(SafeArray, RefusesImpossibleShapes) {
  // Three dimensions of 0xFFFFFFFF elements each are too large to size. The calls after it refuse
  // zero dimensions, VT_EMPTY or VT_BYREF element types and missing bounds.
  const SafeArrayBound huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, huge), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(static_cast<VARTYPE>(VT_BYREF | VT_I4), 0, 1), nullptr);
  SafeArray* out = reinterpret_cast<SafeArray*>(1);
  // Copying a null array succeeds and yields null; the output is seeded non-null to prove it is
  // written.
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, OwnsStringsAndObjects) {
  ArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
  ASSERT_TRUE(strings);
  // Three bytes is an odd byte length, so the checks below show the exact byte length survives
  // each copy.
  Bstr odd = Bstr::Attach(SysAllocStringByteLen("xyz", 3));
  int32_t i = 0;
  ASSERT_EQ(SafeArrayPutElement(strings.get(), &i, odd.get()), S_OK);
  ASSERT_EQ(SafeArrayPutElement(strings.get(), &i, odd.get()), S_OK);  // replacing frees the old copy
  BSTR inside = static_cast<BSTR*>(strings->pvData)[0];
  EXPECT_NE(inside, odd.get());
  EXPECT_EQ(SysStringByteLen(inside), 3u);
  Bstr out;
  ASSERT_EQ(SafeArrayGetElement(strings.get(), &i, out.out()), S_OK);
  // Getting an element returns a fresh copy owned by the caller, not the stored string.
  EXPECT_NE(out.get(), inside);
  EXPECT_EQ(SysStringByteLen(out.get()), 3u);
  i = 1;
  ASSERT_EQ(SafeArrayGetElement(strings.get(), &i, out.out()), S_OK);
  EXPECT_TRUE(out.absent());  // an unset element is an absent string

  CountingUnknown a, b;
  {
    ArrayPtr objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    ASSERT_TRUE(objects);
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(objects.get(), &i, &a), S_OK);
    // Both objects start with one reference, held by the test; storing one takes another, 1 + 1 =
    // 2.
    EXPECT_EQ(a.refs, 2u);
    ASSERT_EQ(SafeArrayPutElement(objects.get(), &i, &b), S_OK);
    // Overwriting the slot releases the old object and references the new one.
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects.get(), &i, &got), S_OK);
    EXPECT_EQ(got, &b);
    // Reading hands out a new reference that the caller must Release, as the next line does,
    // leaving b at 2.
    EXPECT_EQ(b.refs, 3u);
    got->Release();
    SafeArray* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(objects.get(), &copy), S_OK);
    // A copied array holds its own reference (3), and destroying it gives that reference back (2).
    EXPECT_EQ(b.refs, 3u);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(b.refs, 2u);
  }
  // Leaving the scope destroys the array, which releases its reference to b.
  EXPECT_EQ(b.refs, 1u);
}

TEST(SafeArray, CopyIsIndependentOfTheOriginal) {
  // Both dimensions hold 2 elements starting at 1, so {2, 2} is the last element.
  const SafeArrayBound bounds[] = {{2, 1}, {2, 1}};
  ArrayPtr a(SafeArrayCreate(VT_VARIANT, 2, bounds));
  ASSERT_TRUE(a);
  ArrayPtr nested(SafeArrayCreateVector(VT_I4, 0, 1));
  int32_t idx[] = {2, 2};
  // Ownership of the nested array moves into holder, so nested no longer destroys it.
  Var holder = Var::AttachArray(nested.release(), VT_I4);
  ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &holder), S_OK);
  SafeArray* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
  ArrayPtr owned(copy);
  EXPECT_EQ(copy->bounds[1].lLbound, 1);
  Var mine;
  ASSERT_EQ(SafeArrayGetElement(copy, idx, &mine), S_OK);
  ASSERT_EQ(mine.vt, VT_ARRAY | VT_I4);
  // The copy is deep: the nested array inside the VT_VARIANT element is duplicated, not shared.
  EXPECT_NE(mine.parray, holder.parray);
  static_cast<int32_t*>(mine.parray->pvData)[0] = 9;
  Var original;
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &original), S_OK);
  EXPECT_EQ(static_cast<int32_t*>(original.parray->pvData)[0], 0);
}

TEST(SafeArray, LockedArraysRefuseDestroyAndRedim) {
  // Kept as a raw pointer so each SafeArrayDestroy result can be checked.
  SafeArray* a = SafeArrayCreateVector(VT_I4, 0, 4);
  ASSERT_NE(a, nullptr);
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &d1), S_OK);
  // Locks nest, so two accesses need two unaccesses before the array is free.
  ASSERT_EQ(SafeArrayAccessData(a, &d2), S_OK);  // nests
  EXPECT_EQ(d1, a->pvData);
  SafeArrayBound nb{8, 0};
  EXPECT_EQ(SafeArrayRedim(a, &nb), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  // An unaccess with no lock held is refused.
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, RedimChangesTheLastDimensionKeepingElements) {
  const SafeArrayBound b[] = {{2, 0}, {3, 0}};
  ArrayPtr a(SafeArrayCreate(VT_VARIANT, 2, b));
  ASSERT_TRUE(a);
  CountingUnknown unk;
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 2; ++i) {
      int32_t idx[] = {i, j};
      // Column j == 2 holds the object. The AddRef gives v a reference of its own, which v gives
      // up when it goes out of scope, so each stored element nets +1: 1 + 2 = 3.
      Var v = j == 2 ? Var::AttachUnknown(&unk) : Var::I4(i + 10 * j);
      if (j == 2) unk.AddRef();
      ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &v), S_OK);
    }
  EXPECT_EQ(unk.refs, 3u);

  // Only the last dimension changes: 2 entries from 1. The first 4 storage slots are kept, and
  // slots 4 and 5, the j == 2 column, are dropped.
  SafeArrayBound shrink{2, 1};  // also moves the lower bound of dimension 2
  ASSERT_EQ(SafeArrayRedim(a.get(), &shrink), S_OK);
  EXPECT_EQ(unk.refs, 1u);  // the dropped row released its objects
  EXPECT_EQ(SafeArrayElementCount(a.get()), 4u);
  int32_t lb = 0;
  ASSERT_EQ(SafeArrayGetLBound(a.get(), 2, &lb), S_OK);
  EXPECT_EQ(lb, 1);
  // New offset is (1 - 0) + 2 * (2 - 1) = 3, the slot that held (1, 1), whose value was 1 + 10 * 1
  // = 11.
  int32_t idx[] = {1, 2};  // storage position 3: former (1, 1)
  Var v;
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &v), S_OK);
  EXPECT_EQ(v.lVal, 11);

  SafeArrayBound grow{5, 1};
  ASSERT_EQ(SafeArrayRedim(a.get(), &grow), S_OK);
  // The dimension is now 1..5. (0, 5) sits at offset 0 + 2 * 4 = 8, past the 4 kept slots, so it
  // starts as VT_EMPTY.
  int32_t fresh[] = {0, 5};
  ASSERT_EQ(SafeArrayGetElement(a.get(), fresh, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &v), S_OK);
  EXPECT_EQ(v.lVal, 11);

  SafeArrayBound none{0, 0};
  ASSERT_EQ(SafeArrayRedim(a.get(), &none), S_OK);
  EXPECT_EQ(SafeArrayElementCount(a.get()), 0u);
  // 2^20 x 2^32 bytes: refused before any allocation.
  const SafeArrayBound b3[] = {{0x100000, 0}, {1, 0}};
  ArrayPtr big(SafeArrayCreate(VT_UI1, 2, b3));
  ASSERT_TRUE(big);
  SafeArrayBound tooBig{0xFFFFFFFF, 0};
  // 0x100000 * 0xFFFFFFFF bytes is refused, and the array keeps its former 0x100000 elements.
  EXPECT_EQ(SafeArrayRedim(big.get(), &tooBig), E_OUTOFMEMORY);
  EXPECT_EQ(SafeArrayElementCount(big.get()), 0x100000u);
}

}  // namespace
}  // namespace orin
