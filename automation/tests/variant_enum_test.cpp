// The enumerator over a fixed list of values.
#include <gtest/gtest.h>

#include "orin/variant_enum.h"

namespace orin {
namespace {

TEST(VariantEnumerator, DeliversCopiesInOrderAndComesShortAtTheEnd) {
  std::vector<Var> values;
  values.push_back(Var::I4(1));
  values.push_back(Var::Str(u"two"));
  values.push_back(Var::R8(3.0));
  ComPtr<IEnumVARIANT> e;
  // The enumerator takes the vector by move and hands out copies of its values.
  ASSERT_EQ(CreateVariantEnumerator(std::move(values), e.put()), S_OK);

  Var out[2];
  // 9 is a marker that Next must overwrite with the real count.
  uint32_t fetched = 9;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[0].lVal, 1);
  ASSERT_EQ(out[1].vt, VT_BSTR);
  EXPECT_EQ(BstrView(out[1].bstrVal), u"two");

  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  out[0].clear();
  out[1].clear();
  // Only one value is left: Next returns S_FALSE, reports 1, and leaves the unfilled slot Empty.
  EXPECT_EQ(e->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(out[0].dblVal, 3.0);
  EXPECT_EQ(out[1].vt, VT_EMPTY);

  out[0].clear();
  // The clone was made at position 2, so its first value is the third element, even though the
  // original has moved past the end.
  ASSERT_EQ(clone->Next(1, out, nullptr), S_OK);  // the clone kept its own position
  EXPECT_EQ(out[0].dblVal, 3.0);

  out[0].clear();
  EXPECT_EQ(e->Reset(), S_OK);
  // Skipping past the end from the start returns S_FALSE and leaves the position at the end, so
  // the next fetch gets 0.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  // A null count pointer is refused when more than one value is asked for, and a null output array
  // is always refused.
  EXPECT_EQ(e->Next(2, out, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_INVALIDARG);
}

}  // namespace
}  // namespace orin
