#pragma once
// The error information object: a component that fails for a reason it knows leaves a
// description on the calling thread beside its result code. The code stays the whole contract;
// the description is what a person is told.
//
//   return ReportError(E_INVALIDARG, u"OrinDictionary", "the key \"x\" is not in the dictionary");
//
// A caller that wants the text clears the thread's information before the call and takes it
// after a failure with TakeErrorReport, which hands it over only when it was left for the code
// the call returned (a description left by an inner call whose failure was handled is not
// passed off as the reason of another).
#include <cstdint>
#include <string>
#include <string_view>
#include "orin/bstr.h"
#include "orin/export.h"
#include "orin/guid.h"
#include "orin/hresult.h"
#include "orin/unknown.h"

namespace orin {

inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
  static constexpr const IID& kIID = IID_IErrorInfo;
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr const IID& kIID = IID_ICreateErrorInfo;
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(uint32_t helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// A new, empty error information object (it answers both interfaces).
ORIN_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Makes `info` the calling thread's error information (null clears it). `reserved` must be 0.
ORIN_API HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info);
// Hands the calling thread's error information over and clears it; S_FALSE (and null) when
// there is none.
ORIN_API HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** out);

// Leaves `description` (UTF-8) from `source` as the thread's error information for `hr`, and
// returns hr, so a failing path reads `return ReportError(...)`.
ORIN_API HRESULT ReportError(HRESULT hr, std::u16string_view source, std::string_view description);
// The same, when the object has its failure's code from a call it made.
inline HRESULT ReportErrorIfFailed(HRESULT hr, std::u16string_view source, std::string_view description) {
  return FAILED(hr) ? ReportError(hr, source, description) : hr;
}
ORIN_API void ClearErrorInfo();

struct ErrorReport {
  std::string source;
  std::string description;
};
// Takes the thread's error information when it was left for `hr` (information set through
// SetErrorInfo by another runtime carries no code and is taken for any failure). Clears it
// either way. False when nothing fits.
ORIN_API bool TakeErrorReport(HRESULT hr, ErrorReport* out);

// One line that says what failed: "Item: the key "x" is not in the dictionary (E_INVALIDARG,
// 0x80070057)". Without a description the code's own one-line description stands in; a code
// without a name prints once. `member` may be empty.
ORIN_API std::string FailureText(HRESULT hr, std::string_view member, std::string_view description);

}  // namespace orin
