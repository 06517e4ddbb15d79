#include "key_pattern.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// The pattern read as literal pieces between runs of stars: pieces[0] is the part before the
// first star (maybe empty), pieces.back() the part after the last (maybe empty), and every piece
// in between is non-empty. Escapes are resolved; each piece holds folded code units.
struct Pieces {
  std::vector<std::u16string> pieces;
  size_t lastStarRun = 0;  // stars in the run that ends the pattern (0: it ends with a literal)
  bool valid = true;       // false when the pattern ends with a lone escape
};

Pieces Split(std::u16string_view p) {
  Pieces r;
  r.pieces.emplace_back();
  size_t run = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    if (c == u'*') {
      if (run++ == 0) r.pieces.emplace_back();
      continue;
    }
    if (c == u'\\') {
      if (++i == p.size()) {
        r.valid = false;
        return r;
      }
      c = p[i];
    }
    run = 0;
    r.pieces.back().push_back(FoldAZ(c));
  }
  r.lastStarRun = run;
  return r;
}

// First place >= from where piece occurs in k (folded) ending at or before limit, or npos.
// Knuth-Morris-Pratt, so the time is linear in the span searched plus the piece.
size_t FindFolded(const std::u16string& piece, std::u16string_view k, size_t from, size_t limit) {
  const size_t m = piece.size();
  if (limit < from || limit - from < m) return std::u16string_view::npos;
  std::vector<uint32_t> fail(m, 0);
  for (size_t i = 1, j = 0; i < m; ++i) {
    while (j > 0 && piece[i] != piece[j]) j = fail[j - 1];
    if (piece[i] == piece[j]) ++j;
    fail[i] = static_cast<uint32_t>(j);
  }
  for (size_t i = from, j = 0; i < limit; ++i) {
    const char16_t c = FoldAZ(k[i]);
    while (j > 0 && c != piece[j]) j = fail[j - 1];
    if (c == piece[j] && ++j == m) return i + 1 - m;
  }
  return std::u16string_view::npos;
}

bool EqualFolded(const std::u16string& piece, std::u16string_view k, size_t at) {
  for (size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != FoldAZ(k[at + i])) return false;
  return true;
}

// A pattern with a star in it (maybe escaped). A star may stand for any run, but a star followed by more
// pattern leaves at least one key unit for the rest: before a piece that holds anyway, so a run
// of stars acts as one star, except that a run of two or more ending the pattern needs at least
// one unit after the last piece. Finding each middle piece leftmost leaves the most room for
// the rest, so that greedy walk gives the procedure's answer in linear time.
bool MatchPieces(std::u16string_view p, std::u16string_view k) {
  Pieces s = Split(p);
  if (!s.valid) return false;
  if (s.pieces.size() == 1) return s.pieces[0].size() == k.size() && EqualFolded(s.pieces[0], k, 0);  // escaped stars only
  const std::u16string& head = s.pieces.front();
  const std::u16string& tail = s.pieces.back();
  const size_t n = k.size();
  if (head.size() + tail.size() > n) return false;
  if (!EqualFolded(head, k, 0) || !EqualFolded(tail, k, n - tail.size())) return false;
  size_t pos = head.size();
  const size_t limit = n - tail.size();
  for (size_t i = 1; i + 1 < s.pieces.size(); ++i) {
    size_t at = FindFolded(s.pieces[i], k, pos, limit);
    if (at == std::u16string_view::npos) return false;
    pos = at + s.pieces[i].size();
  }
  if (s.lastStarRun >= 2) return pos < n;
  return true;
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

  return MatchPieces(p, k);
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
