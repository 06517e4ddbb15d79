#pragma once
// The PCRE2-backed engine object behind IOrinRegExp (see orin/orinregexp.h).
//
// Compiled patterns are cached per (pattern, flags) and matched with JIT when the library has
// it. Matching is bounded by PCRE2's match limit, so an expression that backtracks
// catastrophically fails with REGEXP_E_MATCHLIMIT instead of running for ever.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <string>
#include <string_view>
#include <vector>
#include "orin/orinregexp.h"

namespace orin::dict {

// One match: the whole match and its groups as [start, end) offsets, -1 for an unset group.
struct RegExpHit {
  std::vector<std::pair<ptrdiff_t, ptrdiff_t>> spans;  // spans[0] is the whole match
};

// Compiled form of one pattern with the flags it was compiled for. Not thread-safe: the owner
// serialises use (the dictionary's lock does).
class CompiledRegExp {
 public:
  CompiledRegExp() = default;
  ~CompiledRegExp();
  CompiledRegExp(const CompiledRegExp&) = delete;
  CompiledRegExp& operator=(const CompiledRegExp&) = delete;

  HRESULT Compile(std::u16string_view pattern, bool ignoreCase, bool multiLine);
  bool compiled() const { return code_ != nullptr; }
  // S_OK with *found set; a failure for exhausted limits.
  HRESULT FindAt(std::u16string_view subject, size_t start, RegExpHit* hit, bool* found);
  // All matches (or the first), advancing past empty matches as ECMAScript does.
  HRESULT FindAll(std::u16string_view subject, bool global, std::vector<RegExpHit>* hits);
  uint32_t groupCount() const { return groups_; }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  pcre2_match_context* mctx_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
  uint32_t groups_ = 0;
};

// The pattern with the escapes that PCRE2 reads differently from the script dialect rewritten:
// \v is the vertical tab alone, and letters PCRE2 gives a meaning to (\h, \R, \K, \A, \Z, \Q,
// \p, ...) stand for themselves. The rest is left to the compile options.
std::u16string ScriptDialectToPcre2(std::u16string_view pattern);

// Expands an ECMAScript replacement template for one match.
void ExpandReplacement(std::u16string_view tmpl, std::u16string_view subject, const RegExpHit& hit,
                       uint32_t groupCount, std::u16string* out);

}  // namespace orin::dict
