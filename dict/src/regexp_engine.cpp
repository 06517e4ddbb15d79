/*
 * Gives the dictionary a script-style regular expression object built on PCRE2. A pattern is first
 * rewritten from the script dialect to PCRE2 syntax, then compiled in UTF-16 mode with JIT and
 * with match and depth limits. FindAt and FindAll turn matches into spans of code-unit offsets.
 * ExpandReplacement fills in $-tokens from those spans. RegExp compiles lazily when a pattern or
 * compile flag changes, and exposes Test, Execute and Replace. Execute returns RegExpMatches,
 * which holds RegExpMatch objects and enumerates them through ValueEnum.
 */
#include "regexp_engine.h"

#include <new>
#include "orin/enumvariant.h"
#include "orin/errorinfo.h"
#include "orin/module.h"
#include "orin/safearray.h"

namespace orin::dict {

namespace {
// Enough for any sane expression over keys and paths; a catastrophic one stops here quickly.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 100'000;

// UTF-16 high surrogates occupy 0xD800 to 0xDBFF and low surrogates 0xDC00 to 0xDFFF.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The next start after an empty match: one character on.
size_t StepOver(std::u16string_view s, size_t pos) {
  // A surrogate pair is stepped over whole, so the next search never starts between its halves; a
  // lone surrogate advances by one unit.
  if (pos + 1 < s.size() && IsHigh(s[pos]) && IsLow(s[pos + 1])) return pos + 2;
  return pos + 1;
}
}  // namespace

// The PCRE2 free functions do nothing for a null pointer, so an object that never compiled is
// destroyed without checks.
CompiledRegExp::~CompiledRegExp() {
  pcre2_match_data_free(data_);
  pcre2_match_context_free(mctx_);
  pcre2_jit_stack_free(jitStack_);
  pcre2_code_free(code_);
}

namespace {

// Escapes that mean something in PCRE2 but are plain identity escapes in the script dialect,
// where a backslash before a letter without a meaning stands for the letter itself.
bool IdentityLetter(char16_t c) {
  // For example "\e" becomes a plain "e" instead of PCRE2's escape character, and "\z" a plain "z"
  // instead of an end anchor.
  switch (c) {
    case u'a': case u'A': case u'C': case u'e': case u'E': case u'g': case u'G': case u'h':
    case u'H': case u'k': case u'K': case u'N': case u'o': case u'p': case u'P': case u'Q':
    case u'R': case u'V': case u'X': case u'z': case u'Z':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Copies the pattern, rewriting only backslash escapes: "\v" becomes "\x0B", identity letters lose
// their backslash, and every other escape, "\d" for one, passes through unchanged. A backslash
// that is the last character is copied as it is.
std::u16string ScriptDialectToPcre2(std::u16string_view pattern) {
  std::u16string out;
  out.reserve(pattern.size() + 8);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c != u'\\' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    char16_t next = pattern[++i];
    if (next == u'v') {
      out.append(u"\\x0B");  // the vertical tab alone, not every vertical space
    } else if (IdentityLetter(next)) {
      out.push_back(next);
    } else {
      out.push_back(u'\\');
      out.push_back(next);
      // \cX: the letter belongs to the escape
      if (next == u'c' && i + 1 < pattern.size()) out.push_back(pattern[++i]);
    }
  }
  return out;
}

// The previous code and match data are freed first, so after a failed compile code_ is null and
// FindAt answers E_UNEXPECTED. The match context and JIT stack are created once and kept across
// recompiles.
HRESULT CompiledRegExp::Compile(std::u16string_view scriptPattern, bool ignoreCase, bool multiLine) {
  const std::u16string pattern = ScriptDialectToPcre2(scriptPattern);
  pcre2_match_data_free(std::exchange(data_, nullptr));
  pcre2_code_free(std::exchange(code_, nullptr));
  groups_ = 0;

  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (!cctx) return E_OUTOFMEMORY;
  pcre2_set_compile_extra_options(cctx, PCRE2_EXTRA_ALT_BSUX);
  // [] matches nothing and [^] any character, as in the script dialect.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;
  if (ignoreCase) options |= PCRE2_CASELESS;
  // In multiline mode $ matches before each newline as well, so the end-only rule is removed.
  if (multiLine) options = (options & ~PCRE2_DOLLAR_ENDONLY) | PCRE2_MULTILINE;
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  // The length is in UTF-16 code units, which is why the 16-bit PCRE2 interface is used.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                        &errOffset, cctx);
  pcre2_compile_context_free(cctx);
  if (!code_) {
    if (err == PCRE2_ERROR_NOMEMORY) return E_OUTOFMEMORY;
    PCRE2_UCHAR message[256] = {};
    // The buffer size is given in code units; a negative result means no message, and the text
    // then ends after the colon.
    int n = pcre2_get_error_message(err, message, sizeof message / sizeof message[0]);
    std::u16string_view why(reinterpret_cast<const char16_t*>(message), n > 0 ? static_cast<size_t>(n) : 0);
    // The offset is the engine's, in the translated pattern; it names the script's own
    // position whenever the translation kept the length (escapes it rewrites are rare).
    return ReportError(REGEXP_E_SYNTAX, u"OrinDictionary",
                       "the regular expression \"" + Utf16ToUtf8(scriptPattern) + "\" is not valid at offset " +
                           std::to_string(errOffset) + ": " + Utf16ToUtf8(why));
  }
  // A JIT failure is ignored on purpose: matching still works through the interpreter, only
  // slower.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
  data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  if (!mctx_) {
    mctx_ = pcre2_match_context_create(nullptr);
    if (mctx_) {
      pcre2_set_match_limit(mctx_, kMatchLimit);
      pcre2_set_depth_limit(mctx_, kDepthLimit);
      // The JIT stack starts at 32 KiB and may grow to 1 MiB; if it cannot be created, PCRE2's
      // default JIT stack is used.
      jitStack_ = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (jitStack_) pcre2_jit_stack_assign(mctx_, nullptr, jitStack_);
    }
  }
  // Without match data or a context no match can run, so the compiled code is dropped and the
  // object stays unusable until the next Compile.
  if (!data_ || !mctx_) {
    pcre2_code_free(std::exchange(code_, nullptr));
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Searches forward from start (a code-unit offset), so a hit may begin after start. No match is
// not an error: S_OK with found false. Exceeding a limit is reported as REGEXP_E_MATCHLIMIT.
HRESULT CompiledRegExp::FindAt(std::u16string_view subject, size_t start, RegExpHit* hit, bool* found) {
  *found = false;
  if (!code_) return E_UNEXPECTED;
  // An empty view may have a null data pointer; PCRE2 wants a valid one.
  static const char16_t kEmpty[1] = {0};
  // PCRE2 rejects a null subject pointer even when the length is zero, so the empty string stands
  // in for one.
  PCRE2_SPTR s = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : kEmpty);
  int rc = pcre2_match(code_, s, subject.size(), start, 0, data_, mctx_);
  if (rc == PCRE2_ERROR_NOMATCH) return S_OK;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT)
    return ReportError(REGEXP_E_MATCHLIMIT, u"OrinDictionary",
                       "the regular expression backtracked past the engine's limits on this text");
  if (rc == PCRE2_ERROR_NOMEMORY) return E_OUTOFMEMORY;
  if (rc < 0) return E_FAIL;
  *found = true;
  if (hit) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    // There is one span per group plus group 0 for the whole match, unset groups staying {-1,-1}.
    // For "(a)|(b)" on "b", rc is 3 and ovector pair 1 is unset, so spans are {0,1}, {-1,-1},
    // {0,1}.
    hit->spans.assign(groups_ + 1, {-1, -1});
    for (uint32_t g = 0; g <= groups_ && g < static_cast<uint32_t>(rc); ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      hit->spans[g] = {static_cast<ptrdiff_t>(ov[2 * g]), static_cast<ptrdiff_t>(ov[2 * g + 1])};
    }
  }
  return S_OK;
}

// Collects one hit, or every hit when global is set. pos may equal the size so an empty match at
// the end is found. For "a*" on "ba": empty at 0, step to 1, "a" at 1..2, empty at 2, step to 3,
// stop: three hits.
HRESULT CompiledRegExp::FindAll(std::u16string_view subject, bool global, std::vector<RegExpHit>* hits) {
  hits->clear();
  size_t pos = 0;
  while (pos <= subject.size()) {
    RegExpHit hit;
    bool found = false;
    HRESULT hr = FindAt(subject, pos, &hit, &found);
    if (FAILED(hr)) return hr;
    if (!found) break;
    size_t end = static_cast<size_t>(hit.spans[0].second);
    size_t begin = static_cast<size_t>(hit.spans[0].first);
    hits->push_back(std::move(hit));
    if (!global) break;
    // After an empty match the next search starts one character on, or it would find the same
    // empty match forever.
    pos = (end == begin) ? StepOver(subject, end) : end;
  }
  return S_OK;
}

// Appends the template to out, expanding $$ to "$", $& to the match, $` to the text before it, $'
// to the text after it, and $n or $nn to a captured group; an unset group adds nothing.
void ExpandReplacement(std::u16string_view t, std::u16string_view subject, const RegExpHit& hit,
                       uint32_t groupCount, std::u16string* out) {
  auto group = [&](uint32_t g) {
    auto [b, e] = hit.spans[g];
    if (b >= 0) out->append(subject.substr(static_cast<size_t>(b), static_cast<size_t>(e - b)));
  };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    // A trailing "$" has no token to form and is kept as written.
    if (c != u'$' || i + 1 == t.size()) { out->push_back(c); continue; }
    char16_t d = t[i + 1];
    if (d == u'$') { out->push_back(u'$'); ++i; }
    else if (d == u'&') { group(0); ++i; }
    else if (d == u'`') { out->append(subject.substr(0, static_cast<size_t>(hit.spans[0].first))); ++i; }
    else if (d == u'\'') { out->append(subject.substr(static_cast<size_t>(hit.spans[0].second))); ++i; }
    else if (digit(d)) {
      // Two digits when they name an existing group, else one digit when it does; otherwise
      // the text stays as written.
      uint32_t one = d - u'0';
      if (i + 2 < t.size() && digit(t[i + 2])) {
        uint32_t two = one * 10 + (t[i + 2] - u'0');
        if (two >= 1 && two <= groupCount) { group(two); i += 2; continue; }
      }
      // With 3 groups, "$12" is group 1 followed by a literal "2"; with 12 groups it is group 12.
      // "$0" is kept as written.
      if (one >= 1 && one <= groupCount) { group(one); ++i; continue; }
      out->push_back(c);
    } else {
      out->push_back(c);
    }
  }
}

namespace {

// A plain enumerator over a snapshot of values.
class ValueEnum final : public IEnumVARIANT {
 public:
  // Owns its own copy of the values, so the enumeration is unaffected by later changes to the
  // source.
  ValueEnum(std::vector<Var> values, size_t pos) : values_(std::move(values)), pos_(pos) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IEnumVARIANT>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT Next(uint32_t n, Variant* values, uint32_t* fetched) override {
    if (fetched) *fetched = 0;
    if (n > 0 && !values) return E_INVALIDARG;
    uint32_t got = 0;
    for (; got < n && pos_ < values_.size(); ++got, ++pos_) {
      VariantInit(&values[got]);
      HRESULT hr = VariantCopy(&values[got], &values_[pos_]);
      if (FAILED(hr)) break;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t n) override {
    // Skip clamps at the end: with 3 values at pos 1, Skip(5) moves to 3 and returns S_FALSE.
    size_t left = values_.size() - pos_;
    pos_ += std::min<size_t>(n, left);
    return n <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override { pos_ = 0; return S_OK; }
  HRESULT Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) ValueEnum(values_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~ValueEnum() = default;
  RefCount refs_;
  ModuleRef module_;
  std::vector<Var> values_;
  size_t pos_;
};

// Holds the matched text, its starting offset in code units, and one value per capture group
// (empty for an unset group); Length is the matched text's length.
class RegExpMatch final : public IOrinRegExpMatch {
 public:
  RegExpMatch(std::u16string value, int32_t first, std::vector<Var> groups)
      : value_(std::move(value)), first_(first), groups_(std::move(groups)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinRegExpMatch>(), Entry<IDispatch, IOrinRegExpMatch>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinRegExpMatch>& Table() {
    // DISPID 0 makes Value the default member, so using a match as a plain value yields its text.
    static const DispatchTable<IOrinRegExpMatch> t{
        DispGet<&IOrinRegExpMatch::get_Value>(u"Value", 0),
        DispGet<&IOrinRegExpMatch::get_FirstIndex>(u"FirstIndex", 10001),
        DispGet<&IOrinRegExpMatch::get_Length>(u"Length", 10002),
        DispGet<&IOrinRegExpMatch::get_SubMatches>(u"SubMatches", 10003)};
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IOrinRegExpMatch, Table())

  HRESULT get_Value(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(value_.data(), static_cast<uint32_t>(value_.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_FirstIndex(int32_t* index) override {
    if (!index) return E_POINTER;
    *index = first_;
    return S_OK;
  }
  HRESULT get_Length(int32_t* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int32_t>(value_.size());
    return S_OK;
  }
  HRESULT get_SubMatches(Variant* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    // SubMatches is a zero-based array of variants, element i holding group i + 1.
    SafeArray* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(groups_.size()));
    if (!a) return E_OUTOFMEMORY;
    for (int32_t i = 0; i < static_cast<int32_t>(groups_.size()); ++i) {
      HRESULT hr = SafeArrayPutElement(a, &i, &groups_[i]);
      if (FAILED(hr)) { SafeArrayDestroy(a); return hr; }
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = a;
    return S_OK;
  }

 private:
  ~RegExpMatch() = default;
  RefCount refs_;
  ModuleRef module_;
  std::u16string value_;
  int32_t first_;
  std::vector<Var> groups_;
};

class RegExpMatches final : public IOrinRegExpMatches {
 public:
  explicit RegExpMatches(std::vector<ComPtr<IDispatch>> items) : items_(std::move(items)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinRegExpMatches>(), Entry<IDispatch, IOrinRegExpMatches>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinRegExpMatches>& Table() {
    static const DispatchTable<IOrinRegExpMatches> t{
        DispGet<&IOrinRegExpMatches::get_Item>(u"Item", 0),
        DispGet<&IOrinRegExpMatches::get_Count>(u"Count", 1),
        DispGet<&IOrinRegExpMatches::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM)};
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IOrinRegExpMatches, Table())

  HRESULT get_Item(int32_t index, IDispatch** match) override {
    if (!match) return E_POINTER;
    *match = nullptr;
    // Items are indexed from zero; an index outside 0..Count-1 is refused with E_INVALIDARG.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    *match = items_[index].get();
    (*match)->AddRef();
    return S_OK;
  }
  HRESULT get_Count(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(items_.size());
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<Var> values;
    for (auto& m : items_) {
      // Each match gets an extra reference, which the attached Var takes over, so the enumerator's
      // snapshot owns its items.
      m->AddRef();
      values.push_back(Var::AttachDispatch(m.get()));
    }
    auto* e = new (std::nothrow) ValueEnum(std::move(values), 0);
    if (!e) return E_OUTOFMEMORY;
    *out = e;
    return S_OK;
  }

 private:
  ~RegExpMatches() = default;
  RefCount refs_;
  ModuleRef module_;
  std::vector<ComPtr<IDispatch>> items_;
};

// Keeps the pattern and flags, and recompiles in Ready only when dirty_ is set. Global only
// chooses between one match and all of them, so it never marks the object dirty.
class RegExp final : public IOrinRegExp {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinRegExp>(), Entry<IDispatch, IOrinRegExp>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinRegExp>& Table() {
    static const DispatchTable<IOrinRegExp> t{
        DispGet<&IOrinRegExp::get_Pattern>(u"Pattern", 10001),
        DispPut<&IOrinRegExp::put_Pattern>(u"Pattern", 10001),
        DispGet<&IOrinRegExp::get_IgnoreCase>(u"IgnoreCase", 10002),
        DispPut<&IOrinRegExp::put_IgnoreCase>(u"IgnoreCase", 10002),
        DispGet<&IOrinRegExp::get_Global>(u"Global", 10003),
        DispPut<&IOrinRegExp::put_Global>(u"Global", 10003),
        DispGet<&IOrinRegExp::get_MultiLine>(u"MultiLine", 10004),
        DispPut<&IOrinRegExp::put_MultiLine>(u"MultiLine", 10004),
        DispMethod<&IOrinRegExp::Test>(u"Test", 10005, kRetval),
        DispMethod<&IOrinRegExp::Execute>(u"Execute", 10006, kRetval),
        DispMethod<&IOrinRegExp::Replace>(u"Replace", 10007, kRetval)};
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IOrinRegExp, Table())

  HRESULT get_Pattern(BSTR* pattern) override {
    if (!pattern) return E_POINTER;
    *pattern = SysAllocStringLen(pattern_.data(), static_cast<uint32_t>(pattern_.size()));
    return *pattern ? S_OK : E_OUTOFMEMORY;
  }
  // The pattern is compiled when set, so an invalid expression is reported here (and again by
  // every use until a valid one is set).
  HRESULT put_Pattern(BSTR pattern) override {
    std::u16string p(BstrView(pattern));
    // Setting the same pattern again keeps the compiled code, and Ready returns the cached result.
    if (p != pattern_) { pattern_ = std::move(p); dirty_ = true; }
    return Ready();
  }
  HRESULT get_IgnoreCase(VARIANT_BOOL* v) override { return GetFlag(ignoreCase_, v); }
  HRESULT put_IgnoreCase(VARIANT_BOOL v) override { return PutFlag(&ignoreCase_, v, true); }
  HRESULT get_Global(VARIANT_BOOL* v) override { return GetFlag(global_, v); }
  HRESULT put_Global(VARIANT_BOOL v) override { return PutFlag(&global_, v, false); }
  HRESULT get_MultiLine(VARIANT_BOOL* v) override { return GetFlag(multiLine_, v); }
  HRESULT put_MultiLine(VARIANT_BOOL v) override { return PutFlag(&multiLine_, v, true); }

  HRESULT Test(BSTR source, VARIANT_BOOL* found) override {
    if (!found) return E_POINTER;
    *found = VARIANT_FALSE;
    HRESULT hr = Ready();
    if (FAILED(hr)) return hr;
    bool f = false;
    // Test always searches from the start and ignores Global, because one hit decides the answer.
    hr = re_.FindAt(BstrView(source), 0, nullptr, &f);
    if (FAILED(hr)) return hr;
    *found = ToVariantBool(f);
    return S_OK;
  }

  HRESULT Execute(BSTR source, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = Ready();
    if (FAILED(hr)) return hr;
    std::u16string_view s = BstrView(source);
    std::vector<RegExpHit> hits;
    hr = re_.FindAll(s, global_, &hits);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IDispatch>> items;
    for (const auto& h : hits) {
      std::vector<Var> groups;
      for (uint32_t g = 1; g < h.spans.size(); ++g) {
        auto [b, e] = h.spans[g];
        groups.push_back(b < 0 ? Var() : Var::Str(s.substr(b, e - b)));
      }
      auto [b, e] = h.spans[0];
      // FirstIndex is the match's offset in UTF-16 code units, so a character outside the BMP
      // counts as two.
      auto* m = new (std::nothrow) RegExpMatch(std::u16string(s.substr(b, e - b)), static_cast<int32_t>(b),
                                               std::move(groups));
      if (!m) return E_OUTOFMEMORY;
      items.push_back(ComPtr<IDispatch>::Attach(m));
    }
    auto* coll = new (std::nothrow) RegExpMatches(std::move(items));
    if (!coll) return E_OUTOFMEMORY;
    *out = coll;
    return S_OK;
  }

  HRESULT Replace(BSTR source, Variant replaceWith, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    Var tmpl;
    // The replacement is coerced to a string first, so a number, for instance, is inserted as its
    // text.
    HRESULT hr = VariantChangeType(&tmpl, &replaceWith, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    hr = Ready();
    if (FAILED(hr)) return hr;
    std::u16string_view s = BstrView(source);
    std::vector<RegExpHit> hits;
    hr = re_.FindAll(s, global_, &hits);
    if (FAILED(hr)) return hr;
    std::u16string out;
    size_t copied = 0;
    // Text between matches is copied unchanged and each match is replaced by the expanded
    // template. For "(\w+)@" with Global on "ab@cd@" and "[$1]", the result is "[ab][cd]".
    for (const auto& h : hits) {
      size_t b = static_cast<size_t>(h.spans[0].first), e = static_cast<size_t>(h.spans[0].second);
      out.append(s.substr(copied, b - copied));
      ExpandReplacement(BstrView(tmpl.bstrVal), s, h, re_.groupCount(), &out);
      copied = e;
    }
    out.append(s.substr(copied));
    *result = SysAllocStringLen(out.data(), static_cast<uint32_t>(out.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~RegExp() = default;
  static HRESULT GetFlag(bool f, VARIANT_BOOL* v) {
    if (!v) return E_POINTER;
    *v = ToVariantBool(f);
    return S_OK;
  }
  HRESULT PutFlag(bool* f, VARIANT_BOOL v, bool affectsCompile) {
    bool b = v != 0;
    // Changing IgnoreCase or MultiLine marks the object dirty; setting a flag to its current value
    // does not.
    if (b != *f && affectsCompile) dirty_ = true;
    *f = b;
    return S_OK;
  }
  HRESULT Ready() {
    // The last compile result is cached, so an invalid pattern fails every call with the same
    // error without being compiled again.
    if (!dirty_) return compileResult_;
    compileResult_ = re_.Compile(pattern_, ignoreCase_, multiLine_);
    dirty_ = false;
    return compileResult_;
  }

  RefCount refs_;
  ModuleRef module_;
  std::u16string pattern_;
  bool ignoreCase_ = false, global_ = false, multiLine_ = false;
  bool dirty_ = true;
  HRESULT compileResult_ = S_OK;
  CompiledRegExp re_;
};

}  // namespace
}  // namespace orin::dict

namespace orin {

HRESULT CreateOrinRegExp(IOrinRegExp** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) dict::RegExp();
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orin
