// The four stable bubble sorts and ReverseOrder. Values are converted for comparing into
// temporaries made once per item before the passes (conversions are pure, so this gives the same
// order as converting at every comparison); the stored values never change.
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <memory>
#include <vector>
#include "key_pattern.h"
#include "orin_dictionary.h"

namespace orin::dict {

namespace {

enum SortKind { kKeySort, kStringSort, kNumericSort, kDateSort };

struct SortCell {
  bool ok = false;  // converted (or, for KeySort, keyed)
  double number = 0;
  Bstr text;        // StringSort: the string; KeySort: the key
};

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// The collator of the user's default locale; letter case and accents count (tertiary strength).
std::unique_ptr<UCollator, CollatorCloser> OpenCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::string name = DefaultLocale();
  UCollator* c = ucol_open(name.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    c = ucol_open("", &status);
    if (U_FAILURE(status)) return nullptr;
  }
  ucol_setStrength(c, UCOL_TERTIARY);
  return std::unique_ptr<UCollator, CollatorCloser>(c);
}

}  // namespace

HRESULT OrinDictionary::SortWith(int kind, VARIANT_BOOL ascendingFlag) {
  const bool ascending = ascendingFlag != VARIANT_FALSE;
  std::lock_guard lk(mu_);
  const int32_t n = store_.count();
  if (n < 2) return S_FALSE;

  std::unique_ptr<UCollator, CollatorCloser> coll;
  if (kind == kStringSort) coll = OpenCollator();

  std::vector<SortCell> cells(n);
  for (int32_t i = 0; i < n; ++i) {
    DictionaryItem* it = store_.at(i);
    SortCell& c = cells[i];
    switch (kind) {
      case kKeySort:
        c.ok = it->key != nullptr;
        c.text = Bstr(BstrView(it->key));
        break;
      case kStringSort: {
        Var s;
        c.ok = SUCCEEDED(VariantChangeType(&s, &it->value, 0, VT_BSTR));
        if (c.ok) c.text = Bstr::Attach(s.detach().bstrVal);
        break;
      }
      case kNumericSort:
      case kDateSort: {
        Var d;
        c.ok = SUCCEEDED(VariantChangeType(&d, &it->value, 0, kind == kNumericSort ? VT_R8 : VT_DATE));
        if (c.ok) c.number = kind == kNumericSort ? d.dblVal : d.date;
        break;
      }
    }
  }

  // Whether the pair (first, second) is exchanged.
  auto exchange = [&](const SortCell& a, const SortCell& b) -> bool {
    if (kind == kKeySort) {
      // A keyless first item is never compared; an absent second key is the empty key.
      if (!a.ok) return false;
      int16_t r = CompareKeys(a.text.view(), b.text.view());
      return ascending ? r < 0 : r > 0;
    }
    // Values that do not convert count as greater than all that do.
    if (!a.ok || !b.ok) return ascending ? (!a.ok && b.ok) : (a.ok && !b.ok);
    if (kind == kStringSort) {
      // An absent string cannot be compared, and a failed comparison exchanges nothing.
      if (!coll || a.text.absent() || b.text.absent()) return false;
      auto av = a.text.view(), bv = b.text.view();
      UCollationResult r = ucol_strcoll(coll.get(), reinterpret_cast<const UChar*>(av.data()),
                                        static_cast<int32_t>(av.size()),
                                        reinterpret_cast<const UChar*>(bv.data()),
                                        static_cast<int32_t>(bv.size()));
      return ascending ? r == UCOL_GREATER : r == UCOL_LESS;
    }
    return ascending ? a.number > b.number : a.number < b.number;
  };

  bool any = false;
  for (int32_t last = n - 1; last > 0; --last) {
    bool swapped = false;
    for (int32_t i = 0; i < last; ++i) {
      if (!exchange(cells[i], cells[i + 1])) continue;
      std::swap(cells[i], cells[i + 1]);
      store_.Swap(i, i + 1);
      swapped = true;
    }
    if (!swapped) break;
    any = true;
  }
  return any ? S_OK : S_FALSE;
}

HRESULT OrinDictionary::KeySort(VARIANT_BOOL SortAscending) { return SortWith(kKeySort, SortAscending); }
HRESULT OrinDictionary::StringSort(VARIANT_BOOL SortAscending) { return SortWith(kStringSort, SortAscending); }
HRESULT OrinDictionary::NumericSort(VARIANT_BOOL SortAscending) { return SortWith(kNumericSort, SortAscending); }
HRESULT OrinDictionary::DateSort(VARIANT_BOOL SortAscending) { return SortWith(kDateSort, SortAscending); }

HRESULT OrinDictionary::ReverseOrder() {
  std::lock_guard lk(mu_);
  store_.Reverse();
  return S_OK;
}

}  // namespace orin::dict
