// Texts of any content converted to every scalar kind in a few locales: a result code always,
// never a crash or a read outside the text. The first byte picks the locale.
#include <cstddef>
#include <cstdint>
#include "orin/variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kLocales[] = {"en_US", "de_DE", "fr_FR", "fi_FI", "ja_JP", "ar_EG"};
  if (size == 0) return 0;
  orin::SetDefaultLocale(kLocales[data[0] % (sizeof kLocales / sizeof *kLocales)]);
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  orin::Var source = orin::Var::Str(text);
  static const orin::VARTYPE kKinds[] = {orin::VT_I1, orin::VT_UI1, orin::VT_I2, orin::VT_UI2, orin::VT_I4,
                                         orin::VT_UI4, orin::VT_I8, orin::VT_UI8, orin::VT_R4, orin::VT_R8,
                                         orin::VT_CY, orin::VT_DATE, orin::VT_BOOL, orin::VT_DECIMAL};
  for (orin::VARTYPE vt : kKinds) {
    orin::Var out;
    if (orin::SUCCEEDED(orin::VariantChangeType(&out, &source, 0, vt))) {
      // Whatever was read must print again.
      orin::Var back;
      orin::VariantChangeType(&back, &out, 0, orin::VT_BSTR);
    }
  }
  return 0;
}
