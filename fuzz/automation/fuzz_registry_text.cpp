// Registry files of any content: parsing gives a code; what parses must format and parse again
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "orin/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orin::RegistryKey tree;
  std::string error;
  if (orin::FAILED(orin::ParseRegistryText(text, &tree, &error))) return 0;
  std::string once = orin::FormatRegistryText(tree);
  orin::RegistryKey again;
  if (orin::FAILED(orin::ParseRegistryText(once, &again, &error))) std::abort();
  if (orin::FormatRegistryText(again) != once) std::abort();
  return 0;
}
