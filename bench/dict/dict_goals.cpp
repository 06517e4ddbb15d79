// Goals for the dictionary's bulk paths, each run in a child process with a time limit so that a
// slow or crashing case reports itself instead of stopping the run:
//   remove_star N   Remove("*") of N keyed items (goal: 1,000,000 under 1 s)
//   keysort N       KeySort of N items whose keys come in a shuffled order (goal: 1,000,000 under 1 s)
//   stars           Keys() with a pattern of 1,000 stars over 200 keys of 100,000 characters
//   pieces          the same keys with "*a" x 500 and "*a" x 499 + "*b" (goal: under 1 s each)
//   memory          heap bytes of an empty and of a one-item dictionary
//   nested N        heap bytes of a chain of N one-item dictionaries nested as values, and the
//                   time to release it
// Usage: dict_goals [case [N]] ... ; with no arguments every case at its goal size.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "orin/module.h"
#include "orin/orindict.h"
#include "orin_dictionary.h"

namespace {

using namespace orin;
using Clock = std::chrono::steady_clock;
constexpr int kTimeLimitSeconds = 60;

ComPtr<IOrinDictionary> NewDict() {
  ComPtr<IOrinDictionary> d;
  CreateInstanceOf<dict::OrinDictionary>(IOrinDictionary::kIID, d.putVoid());
  return d;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

ComPtr<IOrinDictionary> Keyed(int n, bool shuffled) {
  auto d = NewDict();
  int32_t index;
  for (int i = 0; i < n; ++i) {
    int k = shuffled ? static_cast<int>((int64_t{i} * 7919) % n) : i;
    d->Add(Var::I4(i), Var::Utf8("key" + std::to_string(k)), &index);
  }
  return d;
}

void RemoveStar(int n) {
  auto d = Keyed(n, false);
  auto t = Clock::now();
  HRESULT hr = d->Remove(Var::Utf8("*"));
  int32_t left = -1;
  d->get_Count(&left);
  std::printf("remove_star  %9d items  %8.3f s  (hr %08x, %d left)\n", n, Seconds(t), static_cast<unsigned>(hr), left);
}

void KeySortCase(int n) {
  auto d = Keyed(n, true);
  auto t = Clock::now();
  HRESULT hr = d->KeySort(VARIANT_FALSE);
  double s = Seconds(t);
  Bstr first, last;
  d->get_KeyAtIndex(1, first.out());
  d->get_KeyAtIndex(n, last.out());
  std::printf("keysort      %9d items  %8.3f s  (hr %08x, %s .. %s)\n", n, s, static_cast<unsigned>(hr),
              first.utf8().c_str(), last.utf8().c_str());
}

void MatcherCase(const char* name, const std::u16string& pattern) {
  auto d = NewDict();
  int32_t index;
  for (int i = 0; i < 200; ++i) {
    std::u16string key(100000, u'a');
    key += u"k" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    key += static_cast<char16_t>(u'A' + i / 10);
    d->Add(Var::I4(i), Var::Str(key), &index);
  }
  Bstr p(pattern);
  auto t = Clock::now();
  ComPtr<IOrinDictionary> keys;
  HRESULT hr = d->get_Keys(p.get(), keys.put());
  double s = Seconds(t);
  int32_t n = -1;
  if (keys) keys->get_Count(&n);
  std::printf("%-12s  200 keys of 100,002  %8.3f s  (hr %08x, %d matched)\n", name, s, static_cast<unsigned>(hr), n);
}

void Memory() {
  constexpr int kCount = 10000;
  std::vector<ComPtr<IOrinDictionary>> keep;
  keep.reserve(kCount);
  size_t before = HeapInUse();
  for (int i = 0; i < kCount; ++i) keep.push_back(NewDict());
  size_t empty = HeapInUse();
  int32_t index;
  for (auto& d : keep) d->Add(Var::I4(1), Var::Missing(), &index);
  size_t oneKeyless = HeapInUse();
  for (auto& d : keep) d->Add(Var::I4(2), Var::Utf8("k"), &index);
  size_t twoItems = HeapInUse();
  std::printf("memory       empty dictionary %zu bytes; + a keyless item %zu; + a keyed item %zu\n",
              (empty - before) / kCount, (oneKeyless - empty) / kCount, (twoItems - oneKeyless) / kCount);
}

void Nested(int n) {
  size_t before = HeapInUse();
  auto t = Clock::now();
  ComPtr<IOrinDictionary> inner;
  for (int i = 0; i < n; ++i) {
    auto d = NewDict();
    int32_t index;
    if (inner) {
      Var v;
      v.vt = VT_DISPATCH;
      v.pdispVal = inner.get();
      v.pdispVal->AddRef();
      d->Add(v, Var::Missing(), &index);
    } else {
      d->Add(Var::I4(0), Var::Missing(), &index);
    }
    inner = std::move(d);
  }
  double build = Seconds(t);
  size_t bytes = HeapInUse() - before;
  t = Clock::now();
  inner.reset();
  std::printf("nested       %9d dictionaries  %8.1f MB  build %.3f s  release %.3f s\n", n, bytes / 1048576.0,
              build, Seconds(t));
}

// Runs one case in a child with a time limit; reports a timeout or a crash.
void Run(const std::string& name, const std::function<void()>& body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(kTimeLimitSeconds);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGALRM) std::printf("%-12s  over %d s (stopped)\n", name.c_str(), kTimeLimitSeconds);
    else std::printf("%-12s  crashed (%s)\n", name.c_str(), strsignal(sig));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, int>> cases;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    int n = 0;
    if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') n = std::atoi(argv[++i]);
    cases.emplace_back(name, n);
  }
  if (cases.empty())
    cases = {{"remove_star", 0}, {"keysort", 0}, {"stars", 0}, {"pieces", 0}, {"memory", 0}, {"nested", 0}};
  for (auto& [name, n] : cases) {
    if (name == "remove_star") Run(name, [n = n] { RemoveStar(n ? n : 1000000); });
    else if (name == "keysort") Run(name, [n = n] { KeySortCase(n ? n : 1000000); });
    else if (name == "stars") Run(name, [] { MatcherCase("stars", std::u16string(1000, u'*')); });
    else if (name == "pieces") {
      std::u16string all, last;
      for (int i = 0; i < 500; ++i) all += u"*a";
      for (int i = 0; i < 499; ++i) last += u"*a";
      last += u"*b";
      Run(name, [all] { MatcherCase("pieces", all); });
      Run(name, [last] { MatcherCase("pieces_miss", last); });
    } else if (name == "memory") Run(name, [] { Memory(); });
    else if (name == "nested") Run(name, [n = n] { Nested(n ? n : 100000); });
    else std::fprintf(stderr, "unknown case %s\n", name.c_str());
  }
  return 0;
}
