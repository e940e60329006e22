// Memory stream primitives on the row and message paths: a rewound stream that is written and read
// again must not allocate.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "noxstream.h"

namespace {

void BM_MemoryStreamIntegers(benchmark::State& state) {
  nox::TNOXMemoryStream stream;
  for (auto _ : state) {
    stream.SetPosition(0);
    for (int32_t i = 0; i < 256; ++i) {
      stream.WriteInteger(i);
      stream.WriteLargeInt(i);
      stream.WriteSmallInt(int16_t(i));
    }
    stream.SetPosition(0);
    int64_t sum = 0;
    for (int32_t i = 0; i < 256; ++i) sum += stream.ReadInteger() + stream.ReadLargeInt() + stream.ReadSmallInt();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 256 * 3);
}
BENCHMARK(BM_MemoryStreamIntegers);

void BM_MemoryStreamStrings(benchmark::State& state) {
  nox::TNOXMemoryStream stream;
  const nox::String text(40, u'x');
  for (auto _ : state) {
    stream.SetPosition(0);
    for (int32_t i = 0; i < 64; ++i) stream.WriteString(text);
    stream.SetPosition(0);
    for (int32_t i = 0; i < 64; ++i) benchmark::DoNotOptimize(stream.ReadString());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_MemoryStreamStrings);

// 1 MB built from 4-byte writes, as record and message builders write, under a block size
// (argument): small blocks grow the memory many more times.
void BM_MemoryStreamGrowth(benchmark::State& state) {
  nox::bench::TAllocationsPerOp allocations(state);
  for (auto _ : state) {
    nox::TNOXMemoryStream stream;
    stream.SetBlockSize(int32_t(state.range(0)));
    for (int32_t i = 0; i < 262144; ++i) stream.WriteInteger(i);
    benchmark::DoNotOptimize(stream.Memory());
  }
}
BENCHMARK(BM_MemoryStreamGrowth)->Arg(8)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_CRC32(benchmark::State& state) {
  const std::vector<uint8_t> page(16384, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(nox::CalculateCRC32(page.data(), page.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(page.size()));
}
BENCHMARK(BM_CRC32);

}  // namespace
