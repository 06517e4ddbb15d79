// What a failing dictionary call leaves as the thread's error information: the code stays as it
// was, the description says what was wrong with which key, index or expression.
#include <gtest/gtest.h>

#include <functional>

#include "dict_test_util.h"
#include "orin/errorinfo.h"
#include "orin/orinregexp.h"

namespace orin::dicttest {
namespace {

TEST(DictionaryErrors, DescriptionsSayWhatWasWrong) {
  struct Row {
    const char* what;
    std::function<HRESULT(IOrinDictionary*)> call;
    HRESULT hr;
    const char* description;
  };
  const Row rows[] = {
      {"missing key", [](IOrinDictionary* d) { Var v; return d->get_Item(S("x"), &v); }, E_INVALIDARG,
       "the key \"x\" is not in the dictionary"},
      {"index past the end", [](IOrinDictionary* d) { Var v; return d->get_Item(I(3), &v); }, E_INVALIDARG,
       "the index 3 is outside 1 to 1"},
      {"duplicate key", [](IOrinDictionary* d) { return Add(d, S("v"), "k"); }, E_FAIL,
       "the key \"k\" is already in the dictionary"},
      {"removing a missing key", [](IOrinDictionary* d) { return d->Remove1(S("gone")); }, E_INVALIDARG,
       "the key \"gone\" is not in the dictionary"},
      {"key at a missing index", [](IOrinDictionary* d) { Bstr k; return d->get_KeyAtIndex(0, k.out()); },
       E_INVALIDARG, "the index 0 is outside 1 to 1"},
      {"bad regular expression",
       [](IOrinDictionary* d) { VARIANT_BOOL m; return d->RegExpMatch(B("a(b").get(), B("ab").get(), &m); },
       REGEXP_E_SYNTAX, "the regular expression \"a(b\" is not valid at offset 3: missing closing parenthesis"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto d = DictOf({{"k", "v"}});
    ClearErrorInfo();
    EXPECT_EQ(r.call(d.get()), r.hr);
    ErrorReport report;
    ASSERT_TRUE(TakeErrorReport(r.hr, &report));
    EXPECT_EQ(report.description, r.description);
    EXPECT_EQ(report.source, "OrinDictionary");
  }
}

// A success after a failure leaves nothing a caller would take for the next failure's reason.
TEST(DictionaryErrors, TakenOnlyForTheCodeLeft) {
  auto d = DictOf({{"k", "v"}});
  Var v;
  ClearErrorInfo();
  EXPECT_EQ(d->get_Item(S("x"), &v), E_INVALIDARG);
  EXPECT_FALSE(TakeErrorReport(E_FAIL, nullptr));
  EXPECT_FALSE(TakeErrorReport(E_INVALIDARG, nullptr)) << "the mismatched take cleared it";
}

}  // namespace
}  // namespace orin::dicttest
