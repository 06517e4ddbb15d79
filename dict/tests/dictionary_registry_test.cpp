// The dictionary as a registered class: created by ProgID through the class registry and
// called both directly and through dispatch by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include "dict_test_util.h"
#include "orin/registry.h"

namespace orin::dicttest {
namespace {

// Each test gets a temporary folder named by process ID and test name, so runs don't share one.
// ORIN_REGISTRY points into that folder, and the library is registered there before the test body
// runs.
class RegisteredDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orindict-reg-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("ORIN_REGISTRY", (dir_ / "registry").c_str(), 1);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborindict.so"), S_OK);
  }
  void TearDown() override {
    unsetenv("ORIN_REGISTRY");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(RegisteredDictionary, CreatedByProgIdAndCalledDirectlyAndByName) {
  ComPtr<IOrinDictionary> d;
  // The object is made by ProgID through the registry that SetUp filled.
  ASSERT_EQ(CreateObject(u"ORINDICT.OrinDictionary", &d), S_OK);
  ASSERT_TRUE(d);
  // Directly.
  ASSERT_EQ(Add(d.get(), S("v1"), "One"), S_OK);
  // Through dispatch by name, with the optional Key left out and the default member.
  ComPtr<IDispatch> disp;
  ASSERT_EQ(d.As(&disp), S_OK);
  Var index;
  // The lower-case "add" still resolves. Leaving out the key adds an unkeyed item, and its index 2
  // comes back as VT_I4.
  ASSERT_EQ(InvokeName(disp.get(), u"add", DISPATCH_METHOD, {S("v2")}, &index), S_OK);
  EXPECT_EQ(index.vt, VT_I4);
  EXPECT_EQ(index.lVal, 2);
  // A put through the default member with these two arguments adds a third item keyed "two".
  ASSERT_EQ(InvokePut(disp.get(), DISPID_VALUE, {S("two"), S("v3")}), S_OK);
  Var count;
  ASSERT_EQ(InvokeName(disp.get(), u"Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 3);
  Var item;
  // The default member reads by key regardless of case: "ONE" finds the item added as "One".
  ASSERT_EQ(InvokeDispid(disp.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {S("ONE")}, &item), S_OK);
  EXPECT_EQ(Text(item), "v1");
  Var keys;
  // With no argument, the pattern defaults to "*". The unkeyed item is not listed.
  ASSERT_EQ(InvokeName(disp.get(), u"Keys", DISPATCH_PROPERTYGET, {}, &keys), S_OK);  // default "*"
  ASSERT_EQ(keys.vt, VT_DISPATCH);
  ComPtr<IOrinDictionary> keyList;
  ASSERT_EQ(keys.pdispVal->QueryInterface(IOrinDictionary::kIID, keyList.putVoid()), S_OK);
  EXPECT_EQ(Values(keyList.get()), (std::vector<std::string>{"One", "two"}));
  // False sorts keys ascending, with the keyless item in front.
  EXPECT_EQ(InvokeName(disp.get(), u"KeySort", DISPATCH_METHOD, {Var::Bool(false)}, nullptr), S_OK);
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"<none>", "One", "two"}));
  // Called with no argument, the sort is descending; the keyless item stays first.
  EXPECT_EQ(InvokeName(disp.get(), u"KeySort", DISPATCH_METHOD, {}, nullptr), S_OK);  // default True
  EXPECT_EQ(KeysOf(d.get()), (std::vector<std::string>{"<none>", "two", "One"}));
  Var path;
  // With num left out, the -1 index yields only the last part.
  ASSERT_EQ(InvokeName(disp.get(), u"GetSubPath", DISPATCH_METHOD, {S("/a/b/c"), I(-1)}, &path), S_OK);
  EXPECT_EQ(Text(path), "c");
  Var joined;
  // The Keys list from above is passed back in as a VARIANT.
  ASSERT_EQ(InvokeName(disp.get(), u"JoinPath", DISPATCH_METHOD, {Var(keys)}, &joined), S_OK);
  EXPECT_EQ(Text(joined), "/One/two");
  Var enumerator;
  ASSERT_EQ(InvokeDispid(disp.get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
  EXPECT_EQ(enumerator.vt, VT_UNKNOWN);
  EXPECT_EQ(InvokeName(disp.get(), u"Load", DISPATCH_METHOD, {S("/nonexistent-folder/x")}, nullptr),
            STG_E_FILENOTFOUND);
  Var xml;
  ASSERT_EQ(InvokeName(disp.get(), u"XMLString", DISPATCH_PROPERTYGET, {}, &xml), S_OK);
  // The XML writes the key as "one", lower case, though it was added as "One".
  EXPECT_NE(Text(xml).find("<item key=\"one\" ><value type=\"string\" >v1</value></item>"), std::string::npos)
      << Text(xml);
  // Unknown names fail at name lookup.
  EXPECT_EQ(InvokeName(disp.get(), u"NoSuchMember", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
}

}  // namespace
}  // namespace orin::dicttest
