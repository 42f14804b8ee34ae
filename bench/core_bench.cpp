// Micro-benchmarks of the hot object-core paths: table get/set by short
// string and by integer key, growth of a table to a million integer keys,
// and string interning.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

namespace {

void *plain_alloc(void *, void *block, size_t, size_t new_size) {
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, new_size);
}

// A state whose collector is stopped, so that only the measured operation
// runs; the objects made are anchored on the stack.
struct BenchState {
  KezThread *T;
  BenchState() : T(kez_makestate(plain_alloc, nullptr)) { G(T)->gc_running = 0; }
  ~BenchState() { kez_closestate(T); }
  Table *anchored_table() {
    Table *t = tab_new(T);
    call_ensurestack(T, 1);
    set_table(T->top, t);
    T->top++;
    return t;
  }
  String *anchored_string(const std::string &s) {
    call_ensurestack(T, 1);
    String *str = str_new(T, s.data(), s.size());
    set_string(T->top, str);
    T->top++;
    return str;
  }
};

void BM_TableGetShortString(benchmark::State &state) {
  BenchState b;
  Table *t = b.anchored_table();
  std::vector<String *> keys;
  for (int i = 0; i < state.range(0); i++) {
    keys.push_back(b.anchored_string("field" + std::to_string(i)));
    Value k, v;
    set_string(&k, keys.back());
    set_number(&v, i);
    *tab_set(b.T, t, &k) = v;
  }
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    sum += val_number(tab_get_short_string(t, keys[i]));
    if (++i == keys.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetShortString)->Arg(8)->Arg(64)->Arg(4096);

void BM_TableSetShortString(benchmark::State &state) {
  BenchState b;
  Table *t = b.anchored_table();
  std::vector<Value> keys;
  for (int i = 0; i < state.range(0); i++) {
    Value k;
    set_string(&k, b.anchored_string("field" + std::to_string(i)));
    keys.push_back(k);
  }
  size_t i = 0;
  Value v;
  set_number(&v, 1);
  for (auto _ : state) {
    *tab_set(b.T, t, &keys[i]) = v;
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_TableSetShortString)->Arg(8)->Arg(64)->Arg(4096);

void BM_TableGetInt(benchmark::State &state) {
  BenchState b;
  Table *t = b.anchored_table();
  int n = static_cast<int>(state.range(0));
  for (int i = 1; i <= n; i++) {
    Value v;
    set_number(&v, i);
    tab_set_int(b.T, t, i, &v);
  }
  int i = 1;
  double sum = 0;
  for (auto _ : state) {
    sum += val_number(tab_get_int(t, i));
    if (++i > n) i = 1;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetInt)->Arg(64)->Arg(65536);

void BM_TableGetIntHashPart(benchmark::State &state) {
  BenchState b;
  Table *t = b.anchored_table();
  // Keys far apart never qualify for the array part.
  const int n = 1024;
  for (int i = 1; i <= n; i++) {
    Value k, v;
    set_number(&k, i * 1000.0);
    set_number(&v, i);
    *tab_set(b.T, t, &k) = v;
  }
  int i = 1;
  double sum = 0;
  for (auto _ : state) {
    sum += val_number(tab_get_int(t, i * 1000));
    if (++i > n) i = 1;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TableGetIntHashPart);

void BM_TableSetInt(benchmark::State &state) {
  BenchState b;
  Table *t = b.anchored_table();
  const int n = 65536;
  tab_resize(b.T, t, n, 0);
  int i = 1;
  Value v;
  set_number(&v, 2);
  for (auto _ : state) {
    tab_set_int(b.T, t, i, &v);
    if (++i > n) i = 1;
  }
}
BENCHMARK(BM_TableSetInt);

void BM_TableGrowIntKeys(benchmark::State &state) {
  BenchState b;
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Table *t = b.anchored_table();
    for (int i = 1; i <= n; i++) {
      Value v;
      set_number(&v, i);
      tab_set_int(b.T, t, i, &v);
    }
    benchmark::DoNotOptimize(t->array_size);
    b.T->top--;
    state.PauseTiming();
    gc_full(b.T, false);  // drop the table between rounds
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableGrowIntKeys)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_StringInternHit(benchmark::State &state) {
  BenchState b;
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; i++) {
    texts.push_back("identifier_" + std::to_string(i));
    b.anchored_string(texts.back());
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(str_new(b.T, texts[i].data(), texts[i].size()));
    if (++i == texts.size()) i = 0;
  }
}
BENCHMARK(BM_StringInternHit);

void BM_StringInternNew(benchmark::State &state) {
  BenchState b;
  const int n = 100000;
  std::vector<std::string> texts;
  for (int i = 0; i < n; i++) texts.push_back("fresh_" + std::to_string(i));
  for (auto _ : state) {
    for (int i = 0; i < n; i++) benchmark::DoNotOptimize(str_new(b.T, texts[i].data(), texts[i].size()));
    state.PauseTiming();
    gc_full(b.T, false);  // the strings were never anchored: free them
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StringInternNew)->Unit(benchmark::kMillisecond);

}  // namespace
