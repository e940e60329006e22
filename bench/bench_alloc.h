// Heap allocations per operation: the bench binary replaces the global operator new with a counting
// one, and each benchmark that measures allocations reports them beside its time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace nox::bench {

// Allocations made through operator new by this process so far.
uint64_t AllocationCount();

// Counts the allocations from its creation (just before the timed loop) to its end and reports them
// as the counter "allocs/op".
class TAllocationsPerOp {
public:
  explicit TAllocationsPerOp(benchmark::State& state) : FState(state), FStart(AllocationCount()) {}
  ~TAllocationsPerOp() {
    const double ops = static_cast<double>(FState.iterations());
    FState.counters["allocs/op"] = ops > 0 ? static_cast<double>(AllocationCount() - FStart) / ops : 0;
  }
  TAllocationsPerOp(const TAllocationsPerOp&) = delete;
  TAllocationsPerOp& operator=(const TAllocationsPerOp&) = delete;

private:
  benchmark::State& FState;
  uint64_t FStart;
};

}  // namespace nox::bench
