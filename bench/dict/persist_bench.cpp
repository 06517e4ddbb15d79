// Save then Load of a 100,000-item dictionary (string keys; 32-bit integers, doubles and strings
// in turn as values) to and from memory, through a dictionary file, and XMLString of the same,
// beside Python's pickle.dumps / pickle.loads of the equivalent dict, measured in the same run
// (persist_pickle.py). Prints the best of several runs of each, in milliseconds.
//
//   persist_bench [ITEMS] [RUNS]     (defaults 100000 and 7; run from the source tree or set
//                                     PERSIST_PICKLE to the script's path)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>
#include "orin/module.h"
#include "orin/orindict.h"
#include "orin/stream.h"
#include "orin_dictionary.h"

using namespace orin;

namespace {

double BestMs(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ms);
  }
  return best;
}

ComPtr<IOrinDictionary> NewDict() {
  ComPtr<IOrinDictionary> d;
  CreateInstanceOf<dict::OrinDictionary>(IOrinDictionary::kIID, d.putVoid());
  return d;
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? atoi(argv[2]) : 7;
  SetDefaultLocale("en_US");
  auto d = NewDict();
  for (int i = 0; i < n; ++i) {
    Var value;
    switch (i % 3) {
      case 0: value = Var::I4(i); break;
      case 1: value = Var::R8(i * 0.5); break;
      default: value = Var::Utf8("value" + std::to_string(i)); break;
    }
    int32_t index;
    Check(d->Add(value, Var::Utf8("key" + std::to_string(i)), &index), "Add");
  }
  ComPtr<IPersistStream> ps;
  Check(d.As(&ps), "IPersistStream");

  size_t bytes = 0;
  double save = BestMs(runs, [&] {
    ComPtr<IStream> s;
    Check(CreateMemoryStream(s.put()), "stream");
    Check(ps->Save(s.get(), 1), "Save");
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    bytes = st.cbSize;
  });
  ComPtr<IStream> saved;
  Check(CreateMemoryStream(saved.put()), "stream");
  Check(ps->Save(saved.get(), 1), "Save");
  double load = BestMs(runs, [&] {
    auto fresh = NewDict();
    ComPtr<IPersistStream> fps;
    fresh.As(&fps);
    saved->Seek(0, STREAM_SEEK_SET, nullptr);
    Check(fps->Load(saved.get()), "Load");
    int32_t count = 0;
    fresh->get_Count(&count);
    if (count != n) Check(E_FAIL, "count after Load");
  });
  std::string file = (std::filesystem::temp_directory_path() / ("persist-bench-" + std::to_string(getpid()))).string();
  Bstr fileName = Bstr::FromUtf8(file);
  double store = BestMs(runs, [&] { Check(d->Store(fileName.get()), "Store"); });
  double loadFile = BestMs(runs, [&] {
    auto fresh = NewDict();
    Check(fresh->Load(fileName.get()), "Load file");
  });
  size_t fileBytes = std::filesystem::file_size(file);
  std::filesystem::remove(file);
  size_t xmlChars = 0;
  double xml = BestMs(runs, [&] {
    Bstr x;
    Check(d->get_XMLString(x.out()), "XMLString");
    xmlChars = x.length();
  });

  // Python's pickle on the equivalent dict, in the same run.
  const char* script = getenv("PERSIST_PICKLE");
  std::string cmd = std::string("/usr/bin/python3 ") + (script ? script : "bench/dict/persist_pickle.py") + " " +
                    std::to_string(n) + " " + std::to_string(runs);
  double dumps = -1, loads = -1, pickleBytes = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (fscanf(p, "%lf %lf %lf", &dumps, &loads, &pickleBytes) != 3) dumps = loads = -1;
    pclose(p);
  }

  printf("%d items, best of %d runs, milliseconds\n\n", n, runs);
  printf("| operation | OrinDictionary | pickle (protocol 5) |\n|---|---:|---:|\n");
  printf("| save to memory (Save / dumps) | %.1f | %.1f |\n", save, dumps);
  printf("| load from memory (Load / loads) | %.1f | %.1f |\n", load, loads);
  printf("| round trip | %.1f | %.1f |\n", save + load, dumps + loads);
  printf("| bytes | %zu | %.0f |\n", bytes, pickleBytes);
  printf("| Store to a dictionary file | %.1f | |\n", store);
  printf("| Load from a dictionary file | %.1f | |\n", loadFile);
  printf("| file bytes | %zu | |\n", fileBytes);
  printf("| XMLString | %.1f | |\n", xml);
  printf("| XMLString characters | %zu | |\n", xmlChars);
  return 0;
}
