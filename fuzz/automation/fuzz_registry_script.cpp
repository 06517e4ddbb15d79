// Registration scripts of any content, parsed and applied in both modes to an in-memory tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include "orin/registry_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orin::RegistryScript script;
  std::string error;
  orin::RegistryReplacements replacements{{"MODULE", "/usr/lib/x'{y}.so"}};
  if (orin::FAILED(script.parse(text, replacements, &error))) return 0;
  orin::RegistryKey tree;
  script.apply(tree, false);
  script.apply(tree, true);
  return 0;
}
