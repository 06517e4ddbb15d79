#pragma once
// The regular-expression engine object used by the dictionary: the VBScript-style regular
// expression (IgnoreCase, Global, MultiLine, Pattern, Test, Execute, Replace) over PCRE2 with
// 16-bit code units. The dialect is ECMAScript-like; replacement templates understand $1..$99,
// $&, $`, $' and $$.
#include <cstdint>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/variant.h"

namespace orin {

// Failure codes of the engine: an expression that does not compile, and a match that gave up
// because it backtracked past the engine's limits.
constexpr HRESULT REGEXP_E_SYNTAX = MakeHResult(0x800A1399);
constexpr HRESULT REGEXP_E_MATCHLIMIT = MakeHResult(0x800A001C);

struct IOrinRegExpMatch : IDispatch {
  static constexpr const IID& kIID = IID_IOrinRegExpMatch;
  virtual HRESULT get_Value(BSTR* value) = 0;            // [0] the matched text
  virtual HRESULT get_FirstIndex(int32_t* index) = 0;    // [10001] 0-based position
  virtual HRESULT get_Length(int32_t* length) = 0;       // [10002]
  // [10003] one-dimensional array of Variants, lower bound 0, one element per capture group in
  // group order: the group's text, or empty for a group that took no part in the match.
  virtual HRESULT get_SubMatches(Variant* subMatches) = 0;

 protected:
  ~IOrinRegExpMatch() = default;
};

struct IOrinRegExpMatches : IDispatch {
  static constexpr const IID& kIID = IID_IOrinRegExpMatches;
  virtual HRESULT get_Item(int32_t index, IDispatch** match) = 0;  // [0] 0-based
  virtual HRESULT get_Count(int32_t* count) = 0;                   // [1]
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;         // [-4]

 protected:
  ~IOrinRegExpMatches() = default;
};

struct IOrinRegExp : IDispatch {
  static constexpr const IID& kIID = IID_IOrinRegExp;
  virtual HRESULT get_Pattern(BSTR* pattern) = 0;          // [10001]
  virtual HRESULT put_Pattern(BSTR pattern) = 0;
  virtual HRESULT get_IgnoreCase(VARIANT_BOOL* value) = 0; // [10002]
  virtual HRESULT put_IgnoreCase(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Global(VARIANT_BOOL* value) = 0;     // [10003]
  virtual HRESULT put_Global(VARIANT_BOOL value) = 0;
  virtual HRESULT get_MultiLine(VARIANT_BOOL* value) = 0;  // [10004]
  virtual HRESULT put_MultiLine(VARIANT_BOOL value) = 0;
  // [10005] True when the pattern is found in the string (a null string reads as empty).
  virtual HRESULT Test(BSTR source, VARIANT_BOOL* found) = 0;
  // [10006] every match (only the first unless Global), in order of position.
  virtual HRESULT Execute(BSTR source, IDispatch** matches) = 0;
  // [10007] the source with every match (the first unless Global) replaced by the template,
  // which is converted to a string.
  virtual HRESULT Replace(BSTR source, Variant replaceWith, BSTR* result) = 0;

 protected:
  ~IOrinRegExp() = default;
};

// A new engine object (IgnoreCase, Global and MultiLine False, empty pattern).
HRESULT CreateOrinRegExp(IOrinRegExp** out);

}  // namespace orin
