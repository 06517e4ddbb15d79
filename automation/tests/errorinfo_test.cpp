// The thread's error information and the texts that tell a person what a result code means.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "orin/errorinfo.h"

namespace orin {
namespace {

TEST(ErrorInfo, TakenOnceForTheCodeItWasLeftFor) {
  ClearErrorInfo();
  EXPECT_EQ(ReportError(E_INVALIDARG, u"Thing", "the key \"x\" is not there"), E_INVALIDARG);
  ErrorReport r;
  EXPECT_FALSE(TakeErrorReport(E_FAIL, &r)) << "left for another code";
  EXPECT_FALSE(TakeErrorReport(E_INVALIDARG, &r)) << "a mismatched take clears it";

  ReportError(E_INVALIDARG, u"Thing", "the key \"x\" is not there");
  ASSERT_TRUE(TakeErrorReport(E_INVALIDARG, &r));
  EXPECT_EQ(r.source, "Thing");
  EXPECT_EQ(r.description, "the key \"x\" is not there");
  EXPECT_FALSE(TakeErrorReport(E_INVALIDARG, &r)) << "taken once";

  ReportError(E_FAIL, u"Thing", "old news");
  ClearErrorInfo();
  EXPECT_FALSE(TakeErrorReport(E_FAIL, &r));
}

TEST(ErrorInfo, BelongsToTheThreadThatLeftIt) {
  ClearErrorInfo();
  ReportError(E_FAIL, u"Thing", "mine");
  bool seenElsewhere = true;
  std::thread([&] { seenElsewhere = TakeErrorReport(E_FAIL, nullptr); }).join();
  EXPECT_FALSE(seenElsewhere);
  EXPECT_TRUE(TakeErrorReport(E_FAIL, nullptr));
}

// An object made through CreateErrorInfo and set by hand carries no code: it is taken for any
// failure, and GetErrorInfo hands it over.
TEST(ErrorInfo, PlatformCallsSetAndGetTheObject) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  std::u16string text = u"said by hand";
  create->SetDescription(text.data());
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.putVoid()), S_OK);
  EXPECT_EQ(SetErrorInfo(1, info.get()), E_INVALIDARG);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  ComPtr<IErrorInfo> back;
  ASSERT_EQ(GetErrorInfo(0, back.put()), S_OK);
  EXPECT_EQ(back.get(), info.get());
  EXPECT_EQ(GetErrorInfo(0, back.put()), S_FALSE);
  EXPECT_EQ(back.get(), nullptr);

  SetErrorInfo(0, info.get());
  ErrorReport r;
  ASSERT_TRUE(TakeErrorReport(DISP_E_TYPEMISMATCH, &r));
  EXPECT_EQ(r.description, "said by hand");
}

// How a code reads: once, unsigned, with its name when it has one; system errors by the
// system's name and words; a named code of facility 7 keeps its own name (0x80070005 is not
// errno 5).
TEST(HResultText, CodesPrintOnceWithTheirNames) {
  struct Row {
    HRESULT hr;
    const char* codeText;
    const char* description;  // nullptr: only that it is not the fallback
  };
  const Row rows[] = {
      {E_INVALIDARG, "E_INVALIDARG, 0x80070057", "one or more arguments are not valid"},
      {HResultFromErrno(ENOENT), "ENOENT, 0x80070002", "No such file or directory"},
      {HResultFromErrno(ECONNREFUSED), "ECONNREFUSED, 0x8007006F", "Connection refused"},
      {E_ACCESSDENIED, "E_ACCESSDENIED, 0x80070005", "access is denied"},
      {MakeHResult(0x800A1399), "REGEXP_E_SYNTAX, 0x800A1399", nullptr},
      {MakeHResult(0x88770501), "kPeerHostClosed, 0x88770501", "the host closed the connection"},
      {MakeHResult(0x80041234), "0x80041234", "an error without a description"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codeText);
    EXPECT_EQ(HResultCodeText(r.hr), r.codeText);
    std::string d = HResultDescription(r.hr);
    if (r.description) EXPECT_EQ(d, r.description);
    else EXPECT_NE(d, "an error without a description");
  }
}

TEST(HResultText, FailureTextNamesMemberReasonAndCode) {
  EXPECT_EQ(FailureText(E_INVALIDARG, "Item", "the key \"x\" is not in the dictionary"),
            "Item: the key \"x\" is not in the dictionary (E_INVALIDARG, 0x80070057)");
  EXPECT_EQ(FailureText(DISP_E_MEMBERNOTFOUND, "", ""),
            HResultDescription(DISP_E_MEMBERNOTFOUND) + " (DISP_E_MEMBERNOTFOUND, 0x80020003)");
  EXPECT_EQ(FailureText(MakeHResult(0x80041234), "Load", ""), "Load: an error without a description (0x80041234)");
}

}  // namespace
}  // namespace orin
