// Any bytes through the variant stream decoder. For every value it accepts, the encoding of
// that value decodes again and encodes to the same bytes, and the size computation covers it.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "fuzz_dict_setup.h"
#include "orin/variant_stream.h"

using namespace orin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Var v;
  size_t used = 0;
  if (FAILED(VariantStreamDecode(data, size, &v, &used))) {
    if (v.vt != VT_EMPTY) fuzz::Broken("failed decode left a value");
    return 0;
  }
  if (used > size) fuzz::Broken("consumed more than given");
  std::vector<uint8_t> first;
  if (FAILED(VariantStreamEncode(&v, &first))) fuzz::Broken("decoded value does not encode");
  uint32_t n = 0;
  if (FAILED(VariantStreamSize(&v, &n)) || n < first.size()) fuzz::Broken("size computation short");
  Var again;
  size_t used2 = 0;
  if (FAILED(VariantStreamDecode(first.data(), first.size(), &again, &used2)) || used2 != first.size())
    fuzz::Broken("encoding does not decode");
  std::vector<uint8_t> second;
  if (FAILED(VariantStreamEncode(&again, &second)) || second != first) fuzz::Broken("round trip changed the bytes");
  return 0;
}
