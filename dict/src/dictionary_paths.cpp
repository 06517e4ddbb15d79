// Paths and key hierarchies: components separated by "/", working strings of at most 1023
// characters. Where a joined, appended or grafted string would pass that limit the operation
// fails with E_INVALIDARG rather than silently cutting a key or path short.
#include <string>
#include <unordered_set>
#include "key_pattern.h"
#include "orin/enumvariant.h"
#include "orin_dictionary.h"

namespace orin::dict {

namespace {
// Working strings (keys, joined paths, sub-paths) are capped at this many code units; Prefix1023
// cuts inputs to it, while built strings that pass it fail with E_INVALIDARG.
constexpr size_t kMaxPath = 1023;
// Longest component BreakPath emits; a longer run without a slash continues as further components,
// so 2500 units between slashes come back as 1022, 1022 and 456.
constexpr size_t kMaxComponent = 1022;

// Reads only the first kMaxPath units of a key or parent argument.
std::u16string_view Prefix1023(BSTR s) {
  std::u16string_view v = BstrView(s);
  return v.substr(0, std::min(v.size(), kMaxPath));
}

// Only one slash goes, so "a//" becomes "a/" and the joined key keeps a doubled slash.
std::u16string_view DropOneTrailingSlash(std::u16string_view v) {
  if (!v.empty() && v.back() == u'/') v.remove_suffix(1);
  return v;
}

BSTR AllocString(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size())); }

// A string key folded as KeyCompare folds it, for the duplicate test of SubKeys.
std::u16string FoldedCopy(std::u16string_view s) {
  std::u16string f(s);
  for (char16_t& c : f) c = FoldAZ(c);
  return f;
}
}  // namespace

// Each component starts after at most one slash, so "/a/b" gives "a","b", "a/" gives "a","" and
// "//a" gives "","a". An empty or null path gives an empty list with S_FALSE.
HRESULT OrinDictionary::BreakPath(BSTR Path, IOrinDictionary** PathComponents) {
  if (!PathComponents) return E_POINTER;
  *PathComponents = nullptr;
  ComPtr<OrinDictionary> list;
  HRESULT hr = Create(&list);
  if (FAILED(hr)) return hr;
  std::u16string_view p = BstrView(Path);
  if (p.empty()) {
    *PathComponents = list.detach();
    return S_FALSE;
  }
  size_t pos = 0;
  for (;;) {
    // pos is always below p.size() here, since the loop breaks once pos reaches the end.
    if (p[pos] == u'/') ++pos;
    size_t end = pos;
    while (end < p.size() && p[end] != u'/' && end - pos < kMaxComponent) ++end;
    if (FAILED(hr = list->AppendString(p.substr(pos, end - pos)))) return hr;
    pos = end;
    if (pos >= p.size()) break;
  }
  *PathComponents = list.detach();
  return S_OK;
}

// Each element is converted to a string and written after a slash, so {"a","b"} gives "/a/b". An
// empty collection, an element that cannot become a string, or a result over kMaxPath fails.
HRESULT OrinDictionary::JoinPath(IDispatch* PathComponents, BSTR* Path) {
  if (!Path) return E_POINTER;
  *Path = nullptr;
  if (!PathComponents) return E_INVALIDARG;
  // Any automation collection: its enumerator comes from the member with identifier -4.
  Var enumVar;
  HRESULT hr = InvokeDispid(PathComponents, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enumVar);
  if (FAILED(hr)) return hr;
  Var obj;
  // The enumerator may come back as an object of any kind; converting to IUnknown reaches its
  // interface.
  if (FAILED(hr = VariantChangeType(&obj, &enumVar, 0, VT_UNKNOWN))) return hr;
  if (!obj.punkVal) return E_INVALIDARG;
  ComPtr<IEnumVARIANT> e;
  if (FAILED(hr = obj.punkVal->QueryInterface(IID_IEnumVARIANT, e.putVoid()))) return hr;
  std::u16string out;
  bool any = false;
  for (;;) {
    Var v;
    uint32_t got = 0;
    hr = e->Next(1, &v, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    Var s;
    if (FAILED(hr = VariantChangeType(&s, &v, 0, VT_BSTR))) return hr;
    out.push_back(u'/');
    out.append(BstrView(s.bstrVal));
    if (out.size() > kMaxPath) return E_INVALIDARG;
    any = true;
  }
  if (!any) return E_INVALIDARG;
  *Path = AllocString(out);
  return *Path ? S_OK : E_OUTOFMEMORY;
}

// Index is 1-based and a negative one counts from the end. With three components, -1 selects 3 and
// -5 becomes -1, then clamps to 1. Slashes go between the requested components. When the path runs
// out first, the result is S_FALSE: "a/b" with Index 2 and 3 components gives "b/".
HRESULT OrinDictionary::GetSubPath(BSTR Path, int16_t Index, int16_t NumComponents, BSTR* PathComponent) {
  if (!PathComponent) return E_POINTER;
  *PathComponent = nullptr;
  if (Index == 0 || NumComponents < 1) return E_INVALIDARG;
  // A null path answers only a request for one first or last component, with a null string.
  if (!Path) return ((Index == 1 || Index == -1) && NumComponents == 1) ? S_FALSE : E_INVALIDARG;
  ComPtr<IOrinDictionary> parts;
  HRESULT hr = BreakPath(Path, parts.put());
  if (FAILED(hr)) return hr;
  int32_t count = 0;
  if (FAILED(hr = parts->get_Count(&count))) return hr;
  // 16-bit arithmetic, as the argument types are.
  const int16_t n = static_cast<int16_t>(count);
  int16_t index = Index;
  if (index < 0) index = static_cast<int16_t>(index + n + 1);
  if (index < 1) index = 1;
  int16_t remaining = NumComponents;
  std::u16string out;
  while (remaining > 0 && index <= n) {
    Var part;
    if (FAILED(hr = parts->get_Item(Var::I2(index), &part))) return hr;
    // A component that is not a string adds nothing but its slash.
    if (part.vt == VT_BSTR) out.append(BstrView(part.bstrVal));
    if (remaining > 1) out.push_back(u'/');
    if (out.size() > kMaxPath) return E_INVALIDARG;
    --remaining;
    if (index == INT16_MAX) break;  // no wrap-around into negative places
    ++index;
  }
  *PathComponent = AllocString(out);
  if (!*PathComponent) return E_OUTOFMEMORY;
  return remaining > 0 ? S_FALSE : S_OK;
}

// Lists each distinct key one level below ParentKey. With parent "a", keys "a/b/c" and "A/B/x"
// yield only "a/b", the first spelling met, since candidates are compared after FoldAZ. Keyless
// items are skipped; no candidates gives an empty list with S_FALSE.
HRESULT OrinDictionary::get_SubKeys(BSTR ParentKey, IOrinDictionary** SubKeys) {
  if (!SubKeys) return E_POINTER;
  *SubKeys = nullptr;
  ComPtr<OrinDictionary> list;
  HRESULT hr = Create(&list);
  if (FAILED(hr)) return hr;
  std::u16string prefix(Prefix1023(ParentKey));
  prefix.push_back(u'/');
  std::unordered_set<std::u16string> seen;  // folded candidates already listed
  {
    std::lock_guard lk(mu_);
    for (int32_t i = 0, n = store_.count(); i < n; ++i) {
      std::u16string_view key = BstrView(store_.at(i)->key);
      if (!store_.at(i)->key || !StartsWithFolded(key, prefix)) continue;
      size_t slash = key.find(u'/', prefix.size());
      std::u16string_view cand = key.substr(0, slash);
      cand = cand.substr(0, std::min(cand.size(), kMaxPath));
      if (!seen.insert(FoldedCopy(cand)).second) continue;
      if (FAILED(hr = list->AppendString(cand))) return hr;
    }
  }
  const bool any = !seen.empty();
  *SubKeys = list.detach();
  return any ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::Splice(BSTR Key, IOrinDictionary** Branch) {
  if (!Branch) return E_POINTER;
  *Branch = nullptr;
  ComPtr<OrinDictionary> branch;
  HRESULT hr = Create(&branch);
  if (FAILED(hr)) return hr;
  std::u16string_view prefix = DropOneTrailingSlash(Prefix1023(Key));
  const size_t plen = prefix.size();
  Bstr pattern(std::u16string(prefix) + u"/*");
  if (!pattern) return E_OUTOFMEMORY;
  ComPtr<IOrinDictionary> keys;
  if (FAILED(hr = get_Keys(pattern.get(), keys.put()))) return hr;
  int32_t n = 0;
  if (FAILED(hr = keys->get_Count(&n))) return hr;
  for (int32_t i = 1; i <= n; ++i) {
    Var k;
    if (FAILED(hr = keys->get_Item(Var::I4(i), &k))) return hr;
    if (k.vt != VT_BSTR) return E_UNEXPECTED;
    Var value;
    if (FAILED(hr = get_Item(k, &value))) return hr;
    std::u16string_view full = BstrView(k.bstrVal);
    // The min keeps a matched key shorter than the prefix from indexing past its end.
    Var rel = Var::Str(full.substr(std::min(plen, full.size())));
    if (FAILED(hr = branch->put_Item(rel, value))) return hr;
  }
  *Branch = branch.detach();
  return S_OK;
}

// Adds or replaces one item per key of Dictionary that starts with "/", keyed by prefix plus that
// key; "x" and "/b" give "x/b", so a Splice result grafts back to its keys. Keyless and non-slash
// keys are skipped, and items written before a failure stay.
HRESULT OrinDictionary::Graft(BSTR Key, IOrinDictionary* Dictionary) {
  if (!Dictionary) return E_INVALIDARG;
  std::u16string_view prefix = DropOneTrailingSlash(Prefix1023(Key));
  int32_t n = 0;
  HRESULT hr = Dictionary->get_Count(&n);
  if (FAILED(hr)) return hr;
  for (int32_t i = 1; i <= n; ++i) {
    Bstr key;
    if (Dictionary->get_KeyAtIndex(i, key.out()) != S_OK) continue;
    if (key.length() == 0 || key.view()[0] != u'/') continue;
    Var value;
    if (FAILED(hr = Dictionary->get_Item(Var::I4(i), &value))) return hr;
    std::u16string full(prefix);
    full.append(key.view());
    if (full.size() > kMaxPath) return E_INVALIDARG;
    if (FAILED(hr = put_Item(Var::Str(full), value))) return hr;
  }
  return S_OK;
}

}  // namespace orin::dict
