// The four sorts and ReverseOrder. Each sort gives exactly the order that the stable bubble
// sort of the pair rules gives, in O(n log n): values are converted once per item before
// sorting (conversions are pure, so this is the same as converting at every comparison), and
// the stored values never change.
//
// Why a stable sort gives the bubble sort's order: the pair rules exchange a pair only when its
// second item belongs strictly before its first, so wherever the rules form a consistent order
// the passes end in that order with equal items in their old relative order. Where they do not,
// the items concerned never exchange with some others, and those act as fixed barriers:
//   - KeySort(True): a keyless item is never exchanged with anything, so the keyed items are
//     sorted only between the keyless ones. (KeySort(False) reads the absent key as the empty
//     key in both places of a pair, which is consistent.)
//   - a value that converts but cannot be compared (a NaN number or date, an absent string, or
//     any string when no collator could be opened) is never exchanged with another converted
//     value; it keeps its place among them. Values that do not convert pass over everything
//     converted, to the end (ascending) or the front (descending), in their own order.
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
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
  Bstr text;        // StringSort: the string
  std::u16string_view key;  // KeySort: the item's own key (absent reads as empty)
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
  size_t shared = 0;  // KeySort: the length of the prefix all keys share (folded)
  for (int32_t i = 0; i < n; ++i) {
    DictionaryItem* it = store_.at(i);
    SortCell& c = cells[i];
    switch (kind) {
      case kKeySort: {
        c.ok = it->key != nullptr;
        c.key = BstrView(it->key);
        size_t j = 0, lim = std::min(shared, c.key.size());
        while (j < lim && FoldAZ(c.key[j]) == FoldAZ(cells[0].key[j])) ++j;
        shared = i == 0 ? c.key.size() : j;
        break;
      }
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

  // before(a, b): b is exchanged with a when b comes first, i.e. a belongs strictly before b.
  // barrier(c): c is never exchanged with another sortable item.
  auto barrier = [&](const SortCell& c) {
    if (kind == kKeySort) return ascending && !c.ok;
    if (!c.ok) return false;  // not sortable among the converted values; moved as a group
    if (kind == kStringSort) return !coll || c.text.absent();
    return c.number != c.number;  // NaN compares false both ways
  };
  auto before = [&](const SortCell& a, const SortCell& b) -> bool {
    if (kind == kKeySort) {
      // the absent key reads as the empty key
      int16_t r = CompareKeys(a.key, b.key);
      return ascending ? r > 0 : r < 0;
    }
    if (kind == kStringSort) {
      auto av = a.text.view(), bv = b.text.view();
      UCollationResult r = ucol_strcoll(coll.get(), reinterpret_cast<const UChar*>(av.data()),
                                        static_cast<int32_t>(av.size()),
                                        reinterpret_cast<const UChar*>(bv.data()),
                                        static_cast<int32_t>(bv.size()));
      return ascending ? r == UCOL_LESS : r == UCOL_GREATER;
    }
    return ascending ? a.number < b.number : a.number > b.number;
  };

  // KeySort compares most pairs without reaching into the keys: the first eight folded code
  // units after the prefix that all keys share, packed into two numbers, order two keys exactly
  // as CompareKeys does whenever they differ there (a missing unit packs as 0, and only a real 0
  // unit packs alike, which leaves the tie to CompareKeys).
  struct Entry {
    uint64_t high, low;
    int32_t place;
  };
  auto entryOf = [&](int32_t i) {
    Entry e{0, 0, i};
    if (kind == kKeySort) {
      std::u16string_view k = cells[i].key;
      for (size_t u = shared; u < shared + 4; ++u) e.high = (e.high << 16) | (u < k.size() ? FoldAZ(k[u]) : 0u);
      for (size_t u = shared + 4; u < shared + 8; ++u) e.low = (e.low << 16) | (u < k.size() ? FoldAZ(k[u]) : 0u);
    }
    return e;
  };
  auto byEntry = [&](const Entry& x, const Entry& y) {
    if (x.high != y.high) return ascending ? x.high > y.high : x.high < y.high;
    if (x.low != y.low) return ascending ? x.low > y.low : x.low < y.low;
    return before(cells[x.place], cells[y.place]);
  };

  // Values that do not convert leave the converted ones' places; the rest are sorted between
  // the barriers that stay where they were.
  std::vector<Entry> sorted;  // new place -> old place
  std::vector<Entry> unconverted;
  sorted.reserve(n);
  const bool moveUnconverted = kind != kKeySort;
  for (int32_t i = 0; i < n; ++i)
    if (moveUnconverted && !cells[i].ok) unconverted.push_back(entryOf(i));
  if (!ascending) sorted = unconverted;
  size_t runStart = sorted.size();
  for (int32_t i = 0; i < n; ++i) {
    if (moveUnconverted && !cells[i].ok) continue;
    if (barrier(cells[i])) {
      std::stable_sort(sorted.begin() + runStart, sorted.end(), byEntry);
      sorted.push_back(entryOf(i));
      runStart = sorted.size();
    } else {
      sorted.push_back(entryOf(i));
    }
  }
  std::stable_sort(sorted.begin() + runStart, sorted.end(), byEntry);
  if (ascending) sorted.insert(sorted.end(), unconverted.begin(), unconverted.end());
  std::vector<int32_t> order(n);
  for (int32_t i = 0; i < n; ++i) order[i] = sorted[i].place;

  bool moved = false;
  for (int32_t i = 0; i < n && !moved; ++i) moved = order[i] != i;
  if (!moved) return S_FALSE;
  store_.Permute(order);
  return S_OK;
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
