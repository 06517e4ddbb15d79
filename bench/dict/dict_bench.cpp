// OrinDictionary against std::unordered_map (keys folded A-Z, plus a vector keeping the order),
// both holding Variants, at 1,000, 10,000 and 100,000 items. Every figure is time per item
// (per key operation, or per item listed or enumerated).
//
// Data, shared with python_dict.py: key i is "aKey<i>" for even i and "bKey<i>" for odd i,
// value i as a 32-bit integer; lookups visit the keys in the order (i * 7919) mod N; removals
// take the first 1,000 keys of that order from a full dictionary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "orin/enumvariant.h"
#include "orin/module.h"
#include "orin/orindict.h"
#include "orin_dictionary.h"

namespace {

using namespace orin;

// Each Ours_ benchmark runs a dictionary operation and its Map_ twin runs the same operation on
// RefDict, over the shared keys and visit order that DataFor builds once per size. Filled and
// RefFilled store value i under key i. Setup, refills and teardown run outside the timed region or
// with timing paused. PerItem turns each run into time per item. The removal runs read
// visit[0..kRemovals-1], so every size registered below must be at least kRemovals.
constexpr int kRemovals = 1000;

// Keys and visit order for one size N, built once and reused by every benchmark of that size.
struct Data {
  std::vector<Var> keys;      // VT_BSTR
  std::vector<int> visit;     // lookup order
  explicit Data(int n) {
    for (int i = 0; i < n; ++i) keys.push_back(Var::Utf8((i % 2 == 0 ? "aKey" : "bKey") + std::to_string(i)));
    // 7919 is prime and no size here is a multiple of it, so visit is a permutation of 0..N-1; for
    // N = 1,000 it starts 0, 919, 838. The 64-bit product reaches about 7.9e8 at N = 100,000 and
    // keeps larger N from overflowing int.
    for (int i = 0; i < n; ++i) visit.push_back(static_cast<int>((int64_t{i} * 7919) % n));
  }
};

// Builds a size's data on first request only; unordered_map nodes stay put when the map grows, so
// returned references stay valid while other sizes are added.
const Data& DataFor(int n) {
  static std::unordered_map<int, Data> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, Data(n)).first;
  return it->second;
}

// kIsRate divides the item count by elapsed time and kInvert flips it to time per item; 10
// iterations of 1,000 items in 5 ms report 0.5 µs.
void PerItem(benchmark::State& state, int64_t itemsPerIteration) {
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * itemsPerIteration,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- OrinDictionary --------------------------------------------------------------------------

ComPtr<IOrinDictionary> NewDict() {
  ComPtr<IOrinDictionary> d;
  CreateInstanceOf<dict::OrinDictionary>(IOrinDictionary::kIID, d.putVoid());
  return d;
}

ComPtr<IOrinDictionary> Filled(const Data& data) {
  auto d = NewDict();
  int32_t index;
  // The returned index is not used; it is passed only because Add requires it.
  for (size_t i = 0; i < data.keys.size(); ++i) d->Add(Var::I4(static_cast<int32_t>(i)), data.keys[i], &index);
  return d;
}

void Ours_Add(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = NewDict();
    int32_t index;
    for (size_t i = 0; i < data.keys.size(); ++i) d->Add(Var::I4(static_cast<int32_t>(i)), data.keys[i], &index);
    // Destroying the dictionary is kept out of the timing so that only the Add calls are measured.
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  PerItem(state, state.range(0));
}

void Ours_ItemGet(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = Filled(data);
  for (auto _ : state) {
    for (int i : data.visit) {
      Var v;
      d->get_Item(data.keys[i], &v);
      benchmark::DoNotOptimize(v.lVal);
    }
  }
  PerItem(state, state.range(0));
}

void Ours_ItemPut(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = Filled(data);
  for (auto _ : state)
    for (int i : data.visit) d->put_Item(data.keys[i], Var::I4(-i));
  PerItem(state, state.range(0));
}

void Ours_Contains1(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = Filled(data);
  for (auto _ : state) {
    for (int i : data.visit) {
      VARIANT_BOOL c;
      // Contains1 takes the raw BSTR rather than a Variant, unlike get_Item and put_Item.
      d->Contains1(data.keys[i].bstrVal, &c);
      benchmark::DoNotOptimize(c);
    }
  }
  PerItem(state, state.range(0));
}

void Ours_Remove1(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Each iteration refills a full dictionary with timing paused, so the same 1,000 keys are
    // present every time and only their removal is timed.
    state.PauseTiming();
    auto d = Filled(data);
    state.ResumeTiming();
    for (int k = 0; k < kRemovals; ++k) d->Remove1(data.keys[data.visit[k]]);
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  PerItem(state, kRemovals);
}

void Ours_KeysPattern(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = Filled(data);
  // Matches the "aKey" keys, the even half. PerItem still counts all N items, since every key is
  // examined.
  Bstr pattern(u"a*");
  for (auto _ : state) {
    ComPtr<IOrinDictionary> keys;
    d->get_Keys(pattern.get(), keys.put());
    benchmark::DoNotOptimize(keys.get());
  }
  PerItem(state, state.range(0));
}

void Ours_Enumerate(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = Filled(data);
  for (auto _ : state) {
    ComPtr<IUnknown> unk;
    d->get__NewEnum(unk.put());
    ComPtr<IEnumVARIANT> e;
    unk.As(&e);
    Var v;
    uint32_t got = 0;
    int64_t sum = 0;
    while (e->Next(1, v.out(), &got) == S_OK) sum += v.lVal;
    benchmark::DoNotOptimize(sum);
  }
  PerItem(state, state.range(0));
}

// Creating and releasing an empty dictionary: the fixed cost of every operation that returns a
// list.
void Ours_CreateEmpty(benchmark::State& state) {
  // No PerItem call here, so the figure is time per create-and-release.
  for (auto _ : state) benchmark::DoNotOptimize(NewDict().get());
}

// ---- std::unordered_map reference --------------------------------------------------------------

std::u16string Fold(BSTR s) {
  // Folds only ASCII A-Z to lower case by adding 32; 'K' (75) becomes 'k' (107). Other characters
  // are left unchanged.
  std::u16string f(BstrView(s));
  for (char16_t& c : f)
    if (c >= u'A' && c <= u'Z') c += 32;
  return f;
}

// Entries are heap-allocated and reached from both containers. The destructor frees them through
// order, so an entry must sit in map and order together or in neither.
struct RefDict {
  struct Entry {
    Bstr key;  // as given
    Var value;
  };
  std::unordered_map<std::u16string, Entry*> map;
  std::vector<Entry*> order;
  ~RefDict() {
    for (Entry* e : order) delete e;
  }
  bool Add(const Variant& value, BSTR key) {
    std::u16string f = Fold(key);
    // A key that folds to an existing one, such as "AKEY0" against "aKey0", is refused and nothing
    // is stored.
    if (map.count(f)) return false;
    auto* e = new Entry{Bstr(BstrView(key)), Var(value)};
    map.emplace(std::move(f), e);
    order.push_back(e);
    return true;
  }
  Entry* Find(BSTR key) {
    auto it = map.find(Fold(key));
    return it == map.end() ? nullptr : it->second;
  }
  void Remove(BSTR key) {
    auto it = map.find(Fold(key));
    if (it == map.end()) return;
    Entry* e = it->second;
    map.erase(it);
    // Finding the entry in order is a linear scan, so each removal costs up to N steps; this is
    // part of what Map_Remove1 measures.
    order.erase(std::find(order.begin(), order.end(), e));
    delete e;
  }
};

std::unique_ptr<RefDict> RefFilled(const Data& data) {
  auto d = std::make_unique<RefDict>();
  for (size_t i = 0; i < data.keys.size(); ++i) d->Add(Var::I4(static_cast<int32_t>(i)), data.keys[i].bstrVal);
  return d;
}

void Map_Add(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = std::make_unique<RefDict>();
    for (size_t i = 0; i < data.keys.size(); ++i) d->Add(Var::I4(static_cast<int32_t>(i)), data.keys[i].bstrVal);
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  PerItem(state, state.range(0));
}

void Map_ItemGet(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = RefFilled(data);
  for (auto _ : state) {
    for (int i : data.visit) {
      Var v;
      // Copies the stored value out, as get_Item hands back a copy, so both sides do comparable
      // work.
      if (auto* e = d->Find(data.keys[i].bstrVal)) VariantCopy(&v, &e->value);
      benchmark::DoNotOptimize(v.lVal);
    }
  }
  PerItem(state, state.range(0));
}

void Map_ItemPut(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = RefFilled(data);
  for (auto _ : state) {
    for (int i : data.visit) {
      Var v = Var::I4(-i);
      // Overwrites the stored Variant in place; a key that is not present is skipped.
      if (auto* e = d->Find(data.keys[i].bstrVal)) VariantCopy(&e->value, &v);
    }
  }
  PerItem(state, state.range(0));
}

void Map_Contains1(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = RefFilled(data);
  for (auto _ : state)
    for (int i : data.visit) benchmark::DoNotOptimize(d->Find(data.keys[i].bstrVal));
  PerItem(state, state.range(0));
}

void Map_Remove1(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto d = RefFilled(data);
    state.ResumeTiming();
    for (int k = 0; k < kRemovals; ++k) d->Remove(data.keys[data.visit[k]].bstrVal);
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  PerItem(state, kRemovals);
}

void Map_KeysPattern(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = RefFilled(data);
  for (auto _ : state) {
    std::vector<Bstr> keys;
    // Tests the first character against both cases by hand, in insertion order, to match the "a*"
    // pattern.
    for (auto* e : d->order) {
      std::u16string_view k = e->key.view();
      if (!k.empty() && (k[0] == u'a' || k[0] == u'A')) keys.emplace_back(k);
    }
    benchmark::DoNotOptimize(keys.data());
  }
  PerItem(state, state.range(0));
}

void Map_Enumerate(benchmark::State& state) {
  const Data& data = DataFor(static_cast<int>(state.range(0)));
  auto d = RefFilled(data);
  for (auto _ : state) {
    int64_t sum = 0;
    for (auto* e : d->order) {
      // Each value is copied into a Var, as an enumerator hands out copies.
      Var v(e->value);
      sum += v.lVal;
    }
    benchmark::DoNotOptimize(sum);
  }
  PerItem(state, state.range(0));
}

// Appended to each registration: the three sizes, reported in microseconds.
#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(Ours_Add) SIZES;
BENCHMARK(Map_Add) SIZES;
BENCHMARK(Ours_ItemGet) SIZES;
BENCHMARK(Map_ItemGet) SIZES;
BENCHMARK(Ours_ItemPut) SIZES;
BENCHMARK(Map_ItemPut) SIZES;
BENCHMARK(Ours_Remove1) SIZES;
BENCHMARK(Map_Remove1) SIZES;
BENCHMARK(Ours_Contains1) SIZES;
BENCHMARK(Map_Contains1) SIZES;
BENCHMARK(Ours_KeysPattern) SIZES;
BENCHMARK(Map_KeysPattern) SIZES;
BENCHMARK(Ours_Enumerate) SIZES;
BENCHMARK(Map_Enumerate) SIZES;
// Registered without sizes, because creating an empty dictionary does not depend on N.
BENCHMARK(Ours_CreateEmpty);

}  // namespace

// Runs every registered benchmark with Google Benchmark's standard command line.
BENCHMARK_MAIN();
