// Comparisons under collations (index keys, filters, ORDER BY): code order against a cached ICU
// collator, and LIKE over a locale collation. The ICU cases must stay within a small factor of code
// order; a collator opened per comparison would be orders of magnitude slower.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "noxcollation.h"

namespace {

constexpr uint32_t kGermanCI = 1031u | (1u << nox::CollationCaseInsensitiveBit);

void CompareNames(benchmark::State& state, uint32_t collation) {
  const nox::String a = u"M\u00FCller-L\u00FCdenscheidt, Hans", b = u"MUELLER-LUEDENSCHEIDT, HANS";
  nox::bench::TAllocationsPerOp allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(nox::CompareWithCollation(collation, a, b, false));
}

void BM_CompareCodeOrder(benchmark::State& state) { CompareNames(state, 1u << nox::CollationCaseInsensitiveBit); }
BENCHMARK(BM_CompareCodeOrder);

void BM_CompareGermanCI(benchmark::State& state) { CompareNames(state, kGermanCI); }
BENCHMARK(BM_CompareGermanCI);

// The same names as 8-bit text in the locale's code page (1252): the comparison of an ANSI engine.
void BM_CompareGermanCIAnsi(benchmark::State& state) {
  const std::string a = "M\xFCller-L\xFCdenscheidt, Hans", b = "MUELLER-LUEDENSCHEIDT, HANS";
  nox::bench::TAllocationsPerOp allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(nox::CompareWithCollation(kGermanCI, a, b, false));
}
BENCHMARK(BM_CompareGermanCIAnsi);

void BM_LikeGermanCI(benchmark::State& state) {
  const nox::String text = u"M\u00FCller-L\u00FCdenscheidt, Hans";
  for (auto _ : state)
    benchmark::DoNotOptimize(nox::MatchesLike(kGermanCI, text, u"m%l%den%hans", u'%', u'_', 0));
}
BENCHMARK(BM_LikeGermanCI);

}  // namespace
