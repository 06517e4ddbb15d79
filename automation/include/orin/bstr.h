#pragma once
// Counted UTF-16 strings. A BSTR points at the first code unit; the 32-bit byte length sits in
// the four bytes before it and two zero bytes follow the data. A null BSTR is an absent string
// and reads as empty except where absence matters. Byte lengths may be odd (binary strings).
// Strings are allocated by the runtime so they can cross module boundaries: the receiver of a
// BSTR frees it with SysFreeString.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include "orin/export.h"
#include "orin/hresult.h"

namespace orin {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// All allocators return null when the memory cannot be had.
ORIN_API BSTR SysAllocString(LPCOLESTR text);                    // null text gives null
ORIN_API BSTR SysAllocStringLen(LPCOLESTR text, uint32_t units);  // text may be null: zero-filled
ORIN_API BSTR SysAllocStringByteLen(const void* bytes, uint32_t byteLen);  // bytes may be null
ORIN_API bool SysReAllocStringLen(BSTR* str, LPCOLESTR text, uint32_t units);
ORIN_API void SysFreeString(BSTR str);
ORIN_API uint32_t SysStringLen(BSTR str);      // code units (byte length / 2, rounded down)
ORIN_API uint32_t SysStringByteLen(BSTR str);  // bytes

ORIN_API BSTR SysAllocStringUtf8(std::string_view utf8);
ORIN_API std::string Utf16ToUtf8(std::u16string_view text);
ORIN_API std::u16string Utf8ToUtf16(std::string_view utf8);

inline std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

// Owns one BSTR. Keeps the absent/empty distinction: a default Bstr is absent.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view s) : s_(SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()))) {}
  explicit Bstr(const char16_t* s) : s_(SysAllocString(s)) {}
  static Bstr FromUtf8(std::string_view s) { return Attach(SysAllocStringUtf8(s)); }
  static Bstr Attach(BSTR s) { Bstr b; b.s_ = s; return b; }
  Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringByteLen(o.s_, SysStringByteLen(o.s_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr o) noexcept { std::swap(s_, o.s_); return *this; }
  ~Bstr() { SysFreeString(s_); }

  BSTR get() const { return s_; }
  BSTR* out() { reset(); return &s_; }  // for out-parameters
  BSTR detach() { return std::exchange(s_, nullptr); }
  void reset() { SysFreeString(std::exchange(s_, nullptr)); }
  bool absent() const { return s_ == nullptr; }
  uint32_t length() const { return SysStringLen(s_); }
  std::u16string_view view() const { return BstrView(s_); }
  std::u16string str() const { return std::u16string(view()); }
  std::string utf8() const { return Utf16ToUtf8(view()); }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  BSTR s_ = nullptr;
};

}  // namespace orin
