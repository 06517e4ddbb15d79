#pragma once
// Key identity and the simple key-pattern language of the dictionary.
//
// Keys are compared code unit by code unit with only A-Z folded to a-z: no locale, no other
// folding. An absent key (null string) reads as the empty key, except in SimpleMatch, where an
// absent key is the key of a keyless item and matches any pattern that begins with a star.
#include <cstdint>
#include <string_view>
#include "orin/bstr.h"

namespace orin::dict {

inline char16_t FoldAZ(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// -1, 0 or 1; empty keys sort before all others.
int16_t CompareKeys(std::u16string_view a, std::u16string_view b);
// True when a begins with prefix under the same folding.
bool StartsWithFolded(std::u16string_view a, std::u16string_view prefix);

// The chain hash: 32 bits over the A-Z-folded code units, so keys that CompareKeys calls equal
// always hash alike.
uint32_t HashKey(std::u16string_view key);

// Whole-key match in the simple language: `*` is any run (a star followed by more pattern must
// leave at least one key character for the rest), `\` makes the next character literal, a
// trailing `\` never matches, A-Z match either case. `key` may be absent (keyAbsent).
//
// Runs in O(|pattern| + |key|) time without recursion (the pieces between stars are found
// leftmost in turn); it gives the answers of the obvious backtracking procedure, which is
// exponential on patterns with many stars.
bool SimpleMatch(std::u16string_view pattern, bool patternAbsent, std::u16string_view key, bool keyAbsent);
inline bool SimpleMatch(BSTR pattern, BSTR key) {
  return SimpleMatch(BstrView(pattern), pattern == nullptr, BstrView(key), key == nullptr);
}

// "^" + the pattern with each unescaped `*` written as ".*" (at most 1021 units written in all
// before the "$") + "$". Nothing else is escaped.
std::u16string RegExpify(std::u16string_view simplePattern);

}  // namespace orin::dict
