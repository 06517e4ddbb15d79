// Any bytes as a dictionary file (IOrinDictionary::Load of a compound document); what loads
// stores and loads again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include "fuzz_dict_setup.h"
#include "orin/orindict.h"
#include "orin/registry.h"

using namespace orin;

namespace {
// The names include the process id, so parallel fuzzing processes never share files.
std::string in, out;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpRegistry();
  in = "/tmp/orin-fuzz-dictfile-in-" + std::to_string(getpid());
  out = "/tmp/orin-fuzz-dictfile-out-" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Load takes a path, so each input is written to a file first. An input that cannot be written
  // is skipped.
  FILE* f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ComPtr<IOrinDictionary> d;
  if (FAILED(CreateObject(u"ORINDICT.OrinDictionary", &d))) fuzz::Broken("no dictionary");
  Bstr inName = Bstr::FromUtf8(in), outName = Bstr::FromUtf8(out);
  // A failed load is an accepted outcome for arbitrary bytes. Only what loads must store and then
  // load again.
  if (FAILED(d->Load(inName.get()))) return 0;
  if (FAILED(d->Store(outName.get()))) fuzz::Broken("loaded dictionary does not store");
  ComPtr<IOrinDictionary> again;
  CreateObject(u"ORINDICT.OrinDictionary", &again);
  // A fresh dictionary loads the stored copy, so leftover state from d cannot hide a bad file.
  if (FAILED(again->Load(outName.get()))) fuzz::Broken("stored file does not load");
  return 0;
}
