#pragma once
// 128-bit identifiers of classes, interfaces and type libraries.
#include <cstdint>
#include <cstring>
#include <string>
#include <functional>
#include "orin/export.h"
#include "orin/hresult.h"

namespace orin {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  friend bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
  friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
ORIN_API std::string GuidToString(const GUID& g);
ORIN_API std::u16string GuidToString16(const GUID& g);
// Accepts the braced form (case-insensitive); E_INVALIDARG otherwise.
ORIN_API HRESULT GuidFromString(std::string_view text, GUID* out);
ORIN_API HRESULT GuidFromString(std::u16string_view text, GUID* out);
// A new random (version 4) identifier from the kernel's generator.
ORIN_API HRESULT NewGuid(GUID* out);

}  // namespace orin

template <>
struct std::hash<orin::GUID> {
  size_t operator()(const orin::GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
