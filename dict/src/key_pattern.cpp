#include "key_pattern.h"

#include <algorithm>
#include <memory>
#include <string>

namespace orin::dict {

int16_t CompareKeys(std::u16string_view a, std::u16string_view b) {
  if (a.empty()) return b.empty() ? 0 : -1;
  if (b.empty()) return 1;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsWithFolded(std::u16string_view a, std::u16string_view prefix) {
  if (a.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (FoldAZ(a[i]) != FoldAZ(prefix[i])) return false;
  return true;
}

uint32_t HashKey(std::u16string_view key) {
  // Folding only A-Z keeps the hash in step with CompareKeys; the multiply-xorshift mixes the
  // short keys typical of paths and names well enough for 1023 chains.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  for (char16_t c : key) h = (h ^ FoldAZ(c)) * 0x100000001B3ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

namespace {

// Pattern without any star: the procedure is a plain walk.
bool MatchNoStar(std::u16string_view p, std::u16string_view k) {
  size_t pi = 0, ki = 0;
  for (;;) {
    char16_t c;
    if (pi < p.size() && p[pi] == u'\\') {
      if (++pi == p.size()) return false;
    }
    if (pi == p.size() || ki == k.size()) return pi == p.size() && ki == k.size();
    c = p[pi];
    if (FoldAZ(c) != FoldAZ(k[ki])) return false;
    ++pi;
    ++ki;
  }
}

}  // namespace

bool SimpleMatch(std::u16string_view p, bool patternAbsent, std::u16string_view k, bool keyAbsent) {
  if (patternAbsent || p.empty()) return keyAbsent || k.empty();
  if (keyAbsent) return p[0] == u'*';
  const size_t firstStar = p.find(u'*');
  if (firstStar == std::u16string_view::npos) return MatchNoStar(p, k);
  // "literal*": one star, at the end, and no escapes: a folded prefix test.
  if (firstStar + 1 == p.size() && p.find(u'\\') == std::u16string_view::npos) {
    if (k.size() < firstStar) return false;
    for (size_t i = 0; i < firstStar; ++i)
      if (FoldAZ(p[i]) != FoldAZ(k[i])) return false;
    return true;
  }

  // M[pi][ki]: does the pattern from pi match the key from ki (the recursive procedure started
  // there)? Rows are filled from the end of the pattern backwards. A star at pi asks whether the
  // rest matches from some position j with ki <= j < n, i.e. S[pi+1][ki], the suffix OR of row
  // pi+1 that stops before n. Only the rows pi+1 and pi+2 are needed at any time.
  const size_t m = p.size(), n = k.size();
  const size_t w = n + 1;
  // Keys are short as a rule: their rows fit on the stack.
  uint8_t local[4 * 128];
  std::unique_ptr<uint8_t[]> heap;
  if (w > 128) heap.reset(new uint8_t[4 * w]);
  uint8_t* row0 = heap ? heap.get() : local;  // row pi
  uint8_t* row1 = row0 + w;        // row pi+1
  uint8_t* row2 = row1 + w;        // row pi+2
  uint8_t* suf1 = row2 + w;        // suffix OR of row1 over [ki, n-1]

  // Row m: only the exhausted key matches the exhausted pattern.
  std::fill(row1, row1 + w, 0);
  row1[n] = 1;
  std::fill(row2, row2 + w, 0);
  for (size_t pi = m; pi-- > 0;) {
    // suf1 from row1 (row pi+1), excluding position n.
    suf1[n] = 0;
    for (size_t j = n; j-- > 0;) suf1[j] = static_cast<uint8_t>(suf1[j + 1] | row1[j]);
    const char16_t pc = p[pi];
    if (pc == u'*') {
      const bool restEmpty = (pi + 1 == m);
      for (size_t ki = 0; ki <= n; ++ki)
        row0[ki] = restEmpty ? 1 : (ki == n ? 0 : suf1[ki]);
    } else if (pc == u'\\') {
      if (pi + 1 == m) {
        std::fill(row0, row0 + w, 0);
      } else {
        // The escaped character is compared literally; the walk goes on at pi+2.
        const char16_t lit = FoldAZ(p[pi + 1]);
        for (size_t ki = 0; ki <= n; ++ki)
          row0[ki] = (ki < n && FoldAZ(k[ki]) == lit) ? row2[ki + 1] : 0;
      }
    } else {
      const char16_t lit = FoldAZ(pc);
      for (size_t ki = 0; ki <= n; ++ki)
        row0[ki] = (ki < n && FoldAZ(k[ki]) == lit) ? row1[ki + 1] : 0;
    }
    // Shift rows: pi+2 <- pi+1 <- pi.
    uint8_t* t = row2;
    row2 = row1;
    row1 = row0;
    row0 = t;
  }
  return row1[0] != 0;
}

std::u16string RegExpify(std::u16string_view p) {
  std::u16string out;
  out.reserve(std::min<size_t>(p.size() * 2 + 2, 1024));
  out.push_back(u'^');
  for (char16_t c : p) {
    if (out.size() >= 1021) break;
    if (c == u'*' && out.back() != u'\\') out.append(u".*");
    else out.push_back(c);
  }
  out.push_back(u'$');
  return out;
}

}  // namespace orin::dict
