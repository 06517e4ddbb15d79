/*
 * Converts GUIDs to and from the braced 38-character text form and makes random version-4 GUIDs.
 * Text is written in uppercase. Parsing accepts either case and takes narrow or 16-bit strings
 * through one template.
 */
#include "orin/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "orin/bstr.h"

namespace orin {

std::string GuidToString(const GUID& g) {
  // 38 characters plus the terminator fit in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidToString16(const GUID& g) {
  std::string s = GuidToString(g);
  // Each char is copied to a char16_t unchanged, which holds because the formatted text is ASCII.
  return std::u16string(s.begin(), s.end());  // ASCII only
}

namespace {

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Parses "{8-4-4-4-12}" from any character type; the layout is checked position by position.
template <class Ch>
HRESULT ParseBraced(std::basic_string_view<Ch> t, GUID* out) {
  if (!out) return E_POINTER;
  *out = GUID_NULL;
  // Exact length and both braces are checked first, so the indexing below stays in range.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}') return E_INVALIDARG;
  uint8_t bytes[16];
  size_t pos = 1;
  int n = 0;
  // Byte counts per group are 4, 2, 2, 2 and 6: 16 bytes from 32 hex digits.
  for (int group : {4, 2, 2, 2, 6}) {
    for (int i = 0; i < group; ++i, ++n) {
      int hi = HexValue(static_cast<char32_t>(t[pos]));
      int lo = HexValue(static_cast<char32_t>(t[pos + 1]));
      if (hi < 0 || lo < 0) return E_INVALIDARG;
      bytes[n] = static_cast<uint8_t>(hi << 4 | lo);
      pos += 2;
    }
    // A dash is required after every group but the last. After the last group pos is 37, the
    // closing brace, so no dash is checked.
    if (pos < 37 && t[pos++] != '-') return E_INVALIDARG;
  }
  GUID g;
  // The first three fields take their bytes most significant first, in text order: "{01020304-"
  // gives Data1 0x01020304.
  g.Data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return S_OK;
}

}  // namespace

HRESULT GuidFromString(std::string_view text, GUID* out) { return ParseBraced(text, out); }
HRESULT GuidFromString(std::u16string_view text, GUID* out) { return ParseBraced(text, out); }

HRESULT NewGuid(GUID* out) {
  if (!out) return E_POINTER;
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *out = GUID_NULL;
      return HResultFromLastErrno();
    }
    got += static_cast<size_t>(n);
  }
  std::memcpy(out, bytes, sizeof bytes);
  // Only the version and variant bits are forced; the other 122 bits stay random.
  out->Data3 = static_cast<uint16_t>((out->Data3 & 0x0FFF) | 0x4000);  // version 4
  out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}

}  // namespace orin
