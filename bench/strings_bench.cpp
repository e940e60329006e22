// Filling a string list: adding n strings must take time linear in n.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "noxstrings.h"

namespace {

void BM_StringsListAdd(benchmark::State& state) {
  const nox::String text = u"a string of some length, beyond short-string storage";
  nox::bench::TAllocationsPerOp allocations(state);
  for (auto _ : state) {
    nox::TNOXStringsList list;
    for (int64_t i = 0; i < state.range(0); ++i) list.Add(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringsListAdd)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
