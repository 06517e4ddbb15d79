/*
 * Turns QStrings into the components' strings and failure codes into words.
 */
#include "base/orintext.h"

#include <cstring>
#include "orin/registry.h"

namespace fotheron {

orin::Bstr BstrOf(const QString& s) {
  return orin::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())));
}

QString HResultText(orin::HRESULT hr) {
  const uint32_t u = static_cast<uint32_t>(hr);
  const uint32_t err = u & 0xFFFFu;
  // These facility-7 values are the names E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY, E_INVALIDARG.
  const bool named = err == 0x05 || err == 0x06 || err == 0x0E || err == 0x57;
  // System-facility codes other than the four named take their low 16 bits as an errno for
  // strerror; the rest go by name.
  if ((u & 0xFFFF0000u) == 0x80070000u && !named) return QString::fromLocal8Bit(std::strerror(static_cast<int>(err)));
  return QString::fromStdString(orin::HResultName(hr));
}

}  // namespace fotheron
