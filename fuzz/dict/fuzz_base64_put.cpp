// Any text as OrinMbvVariant.Base64String. Bytes become code units one by one, or in pairs
// (UTF-16LE) when the first byte is odd, so both plain and wide text are reached. What is
// accepted gives text again that puts back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include "fuzz_dict_setup.h"
#include "orin/orinmbv.h"
#include "orin/registry.h"

using namespace orin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpRegistry();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    for (size_t i = 1; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  }
  ComPtr<IOrinMbvVariant> m;
  if (FAILED(CreateObject(u"ORINDICT.OrinMbvVariant", &m))) fuzz::Broken("no OrinMbvVariant");
  Bstr t(text);
  if (FAILED(m->put_Base64String(t.get()))) {
    Var v;
    m->get_Value(&v);
    if (v.vt != VT_EMPTY) fuzz::Broken("failed put left a value");
    return 0;
  }
  Bstr first;
  if (FAILED(m->get_Base64String(first.out()))) fuzz::Broken("accepted value has no text");
  if (FAILED(m->put_Base64String(first.get()))) fuzz::Broken("own text does not put");
  Bstr second;
  if (FAILED(m->get_Base64String(second.out())) || second.view() != first.view()) fuzz::Broken("text changed");
  return 0;
}
