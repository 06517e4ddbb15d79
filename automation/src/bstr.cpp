#include "orin/bstr.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orin {

namespace {

// Layout of one allocation: [uint32 byte length][data bytes][two zero bytes]. The extra zero
// bytes keep every string terminated even when its byte length is odd.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kSuffix = 2;
// Byte lengths are kept below 2^31 so that the unit count always fits and callers can add.
constexpr uint64_t kMaxBytes = 0x7FFFFFF0u;

BSTR Allocate(uint64_t byteLen) {
  if (byteLen > kMaxBytes) return nullptr;
  auto* base = static_cast<char*>(std::malloc(kPrefix + byteLen + kSuffix));
  if (!base) return nullptr;
  uint32_t len = static_cast<uint32_t>(byteLen);
  std::memcpy(base, &len, kPrefix);
  std::memset(base + kPrefix + byteLen, 0, kSuffix);
  return reinterpret_cast<BSTR>(base + kPrefix);
}

char* BaseOf(BSTR s) { return reinterpret_cast<char*>(s) - kPrefix; }

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(LPCOLESTR text, uint32_t units) {
  uint64_t bytes = uint64_t{units} * 2;
  BSTR s = Allocate(bytes);
  if (!s) return nullptr;
  if (text) std::memcpy(s, text, bytes);
  else std::memset(s, 0, bytes);
  return s;
}

BSTR SysAllocStringByteLen(const void* bytes, uint32_t byteLen) {
  BSTR s = Allocate(byteLen);
  if (!s) return nullptr;
  if (bytes) std::memcpy(s, bytes, byteLen);
  else std::memset(s, 0, byteLen);
  return s;
}

bool SysReAllocStringLen(BSTR* str, LPCOLESTR text, uint32_t units) {
  if (!str) return false;
  // text may point into *str, so the old string is freed only after the copy.
  BSTR fresh = SysAllocStringLen(text, units);
  if (!fresh) return false;
  SysFreeString(*str);
  *str = fresh;
  return true;
}

void SysFreeString(BSTR str) {
  if (str) std::free(BaseOf(str));
}

uint32_t SysStringByteLen(BSTR str) {
  if (!str) return 0;
  uint32_t len;
  std::memcpy(&len, BaseOf(str), kPrefix);
  return len;
}

uint32_t SysStringLen(BSTR str) { return SysStringByteLen(str) / 2; }

namespace {

// ICU counts in 32-bit lengths, so long texts are converted in pieces that never split a
// character: a surrogate pair or a UTF-8 sequence stays within one piece.
constexpr size_t kPiece = size_t{1} << 26;

void AppendUtf8(std::u16string_view text, std::string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t need = 0;
  size_t at = out->size();
  // Each UTF-16 unit gives at most 3 bytes; a lone surrogate becomes U+FFFD (3 bytes).
  out->resize(at + text.size() * 3);
  u_strToUTF8WithSub(out->data() + at, static_cast<int32_t>(text.size() * 3), &need, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out->resize(U_FAILURE(status) ? at : at + static_cast<size_t>(need));
}

void AppendUtf16(std::string_view utf8, std::u16string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t need = 0;
  size_t at = out->size();
  // Never more UTF-16 units than input bytes (each invalid byte becomes one U+FFFD at most).
  out->resize(at + utf8.size());
  u_strFromUTF8WithSub(out->data() + at, static_cast<int32_t>(utf8.size()), &need, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  out->resize(U_FAILURE(status) ? at : at + static_cast<size_t>(need));
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t n = std::min(text.size(), kPiece);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep the pair whole
    AppendUtf8(text.substr(0, n), &out);
    text.remove_prefix(n);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  while (!utf8.empty()) {
    size_t n = std::min(utf8.size(), kPiece);
    // Back up to the start of a sequence (at most 3 continuation bytes).
    for (int k = 0; k < 3 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80; ++k) --n;
    AppendUtf16(utf8.substr(0, n), &out);
    utf8.remove_prefix(n);
  }
  return out;
}

BSTR SysAllocStringUtf8(std::string_view utf8) {
  std::u16string s = Utf8ToUtf16(utf8);
  return SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}

}  // namespace orin
