// Any bytes as a dictionary's stream form (IPersistStream::Load). What loads saves, and the
// saved form loads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include "fuzz_dict_setup.h"
#include "orin/orindict.h"
#include "orin/registry.h"
#include "orin/stream.h"

using namespace orin;

// Runs once before any input: registers the dictionary and core servers in this process's own
// registry file, so that the ProgID lookup in NewDict resolves.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpRegistry();
  return 0;
}

namespace {
ComPtr<IPersistStream> NewDict() {
  ComPtr<IPersistStream> d;
  // If the dictionary cannot be created, the setup is at fault and not the input, so this aborts
  // instead of returning 0.
  if (FAILED(CreateObject(u"ORINDICT.OrinDictionary", &d))) fuzz::Broken("no dictionary");
  return d;
}

std::string SaveOf(IPersistStream* d) {
  ComPtr<IStream> s;
  CreateMemoryStream(s.put());
  // The 1 is IPersistStream's clear-dirty flag; a dictionary that accepted Load but cannot Save
  // counts as a broken property.
  if (FAILED(d->Save(s.get(), 1))) fuzz::Broken("loaded dictionary does not save");
  std::string bytes;
  GetMemoryStreamBytes(s.get(), &bytes);
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStream> in;
  // Bytes that do not load are simply rejected; only accepted inputs reach the property checks
  // below.
  if (FAILED(CreateMemoryStreamFrom(data, size, in.put()))) return 0;
  auto d = NewDict();
  if (FAILED(d->Load(in.get()))) return 0;
  std::string first = SaveOf(d.get());
  uint64_t max = 0;
  // GetSizeMax must bound what Save really wrote: a 40-byte save with a reported maximum of 32
  // aborts.
  if (FAILED(d->GetSizeMax(&max)) || max < first.size()) fuzz::Broken("size bound short");
  // A second fresh dictionary loads the saved form. The check then tests that the saved form is a
  // fixed point, not that the fuzzed input is reproduced.
  auto again = NewDict();
  ComPtr<IStream> s;
  CreateMemoryStreamFrom(first.data(), first.size(), s.put());
  if (FAILED(again->Load(s.get()))) fuzz::Broken("saved form does not load");
  if (SaveOf(again.get()) != first) fuzz::Broken("round trip changed the bytes");
  return 0;
}
