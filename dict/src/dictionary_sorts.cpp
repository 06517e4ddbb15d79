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
  bool ok = false;  // converted
  double number = 0;
  Bstr text;        // StringSort: the string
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


// KeySort, which sorts the most items in practice, without converting anything: each item is
// one 24-byte entry holding the first eight folded code units after the prefix that all keys
// share, packed into two numbers. They order two keys exactly as CompareKeys does whenever
// they differ there (a missing unit packs as 0, and only a real 0 unit packs alike, which
// leaves the tie to CompareKeys on the keys themselves). The item's old place breaks the last
// ties, which makes the in-place sort stable.
HRESULT KeySortLocked(DictionaryStore& store, bool ascending) {
  const int32_t n = store.count();
  // With SortAscending True keyless items never move and nothing passes them; with False the
  // absent key is the empty key.
  auto barrier = [&](int32_t i) { return ascending && !store.at(i)->key; };
  size_t shared = SIZE_MAX;
  std::u16string_view first;
  for (int32_t i = 0; i < n && shared > 0; ++i) {
    if (barrier(i)) continue;
    std::u16string_view k = BstrView(store.at(i)->key);
    if (shared == SIZE_MAX) {
      first = k;
      shared = k.size();
      continue;
    }
    size_t j = 0, lim = std::min(shared, k.size());
    while (j < lim && FoldAZ(k[j]) == FoldAZ(first[j])) ++j;
    shared = j;
  }
  if (shared == SIZE_MAX) return S_FALSE;  // keyless items only

  struct Entry {
    uint64_t high, low;
    int32_t place;
  };
  std::vector<Entry> entries(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Entry& e = entries[i];
    e = {0, 0, i};
    std::u16string_view k = BstrView(store.at(i)->key);
    for (size_t u = shared; u < shared + 4; ++u) e.high = (e.high << 16) | (u < k.size() ? FoldAZ(k[u]) : 0u);
    for (size_t u = shared + 4; u < shared + 8; ++u) e.low = (e.low << 16) | (u < k.size() ? FoldAZ(k[u]) : 0u);
  }
  // True keys largest first, False smallest first.
  auto before = [&](const Entry& x, const Entry& y) {
    if (x.high != y.high) return ascending ? x.high > y.high : x.high < y.high;
    if (x.low != y.low) return ascending ? x.low > y.low : x.low < y.low;
    int16_t r = CompareKeys(BstrView(store.at(x.place)->key), BstrView(store.at(y.place)->key));
    if (r != 0) return ascending ? r > 0 : r < 0;
    return x.place < y.place;
  };
  int32_t runStart = 0;
  for (int32_t i = 0; i <= n; ++i) {
    if (i < n && !barrier(i)) continue;
    std::sort(entries.begin() + runStart, entries.begin() + i, before);
    runStart = i + 1;
  }
  std::vector<int32_t> order(static_cast<size_t>(n));
  bool moved = false;
  for (int32_t i = 0; i < n; ++i) {
    order[i] = entries[i].place;
    moved = moved || order[i] != i;
  }
  if (!moved) return S_FALSE;
  store.Permute(order);
  return S_OK;
}

}  // namespace

HRESULT OrinDictionary::SortWith(int kind, VARIANT_BOOL ascendingFlag) {
  const bool ascending = ascendingFlag != VARIANT_FALSE;
  std::lock_guard lk(mu_);
  const int32_t n = store_.count();
  if (n < 2) return S_FALSE;
  if (kind == kKeySort) return KeySortLocked(store_, ascending);
  // NumericSort, DateSort and StringSort: values converted once per item.

  std::unique_ptr<UCollator, CollatorCloser> coll;
  if (kind == kStringSort) coll = OpenCollator();

  std::vector<SortCell> cells(n);
  for (int32_t i = 0; i < n; ++i) {
    DictionaryItem* it = store_.at(i);
    SortCell& c = cells[i];
    switch (kind) {
      case kStringSort: {
        Var s;
        c.ok = SUCCEEDED(VariantChangeType(&s, &it->value, 0, VT_BSTR));
        if (c.ok) c.text = Bstr::Attach(s.detach().bstrVal);
        break;
      }
      default: {
        Var d;
        c.ok = SUCCEEDED(VariantChangeType(&d, &it->value, 0, kind == kNumericSort ? VT_R8 : VT_DATE));
        if (c.ok) c.number = kind == kNumericSort ? d.dblVal : d.date;
        break;
      }
    }
  }

  // before(a, b): b is exchanged with a when b comes first, i.e. a belongs strictly before b.
  // barrier(c): c (converted) is never exchanged with another converted item.
  auto barrier = [&](const SortCell& c) {
    if (kind == kStringSort) return !coll || c.text.absent();
    return c.number != c.number;  // NaN compares false both ways
  };
  auto before = [&](const SortCell& a, const SortCell& b) -> bool {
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

  auto byPlace = [&](int32_t x, int32_t y) { return before(cells[x], cells[y]); };

  // Values that do not convert leave the converted ones' places, to the end (ascending) or the
  // front; the rest are sorted between the barriers, which stay where they were.
  std::vector<int32_t> order;  // new place -> old place
  std::vector<int32_t> unconverted;
  order.reserve(n);
  for (int32_t i = 0; i < n; ++i)
    if (!cells[i].ok) unconverted.push_back(i);
  if (!ascending) order = unconverted;
  size_t runStart = order.size();
  for (int32_t i = 0; i < n; ++i) {
    if (!cells[i].ok) continue;
    if (barrier(cells[i])) {
      std::stable_sort(order.begin() + runStart, order.end(), byPlace);
      order.push_back(i);
      runStart = order.size();
    } else {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin() + runStart, order.end(), byPlace);
  if (ascending) order.insert(order.end(), unconverted.begin(), unconverted.end());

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
