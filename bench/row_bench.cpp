// Reading, writing and comparing columns of a row buffer, and comparing two rows: what every scan,
// key build and row copy of the engine does per column, in Unicode and ANSI rows. Each reports its
// heap allocations per operation beside its time.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "noxcolumns.h"
#include "noxrow.h"
#include "noxtype.h"

namespace nox {
namespace {

using bench::TAllocationsPerOp;

class TBenchRowValues : public TNOXRowValues {
public:
  using TNOXRowValues::TNOXRowValues;
  void ReadBlobStream(int32_t, TNOXMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) override {}
  void EvaluateComputedColumn(TNOXExprToken*, TNOXValue&) override {}
};

// A table row of an Integer, a VarChar(40) and a Decimal, filled, in the given character set.
struct TBenchRow {
  explicit TBenchRow(int32_t CharacterSet = 1, const char16_t* Name = u"Hendrickson, Margaretha")
      : Columns(nullptr, nullptr), Buffer(CharacterSet) {
    Add(u"ID", dtInteger, 0);
    Add(u"Name", dtChar, 40);
    Add(u"Amount", dtDecimal, 0);
    Columns.SetupColumns();
    Buffer.SetSize(Columns.RowsetRowSize());
    Values = std::make_unique<TBenchRowValues>(CharacterSet, &Columns, true);
    Values->SetBufferStream(&Buffer);
    (*Values)[0].SetAsInteger(123456);
    (*Values)[1].SetAsString(Name);
    (*Values)[2].SetAsString(u"1234.56");
  }
  void Add(StringView Name, int32_t DataType, int32_t Length) {
    auto* Column = static_cast<TNOXColumn*>(Columns.CreateObject());
    Column->SetName(Name);
    Column->SetID(Columns.Count() + 1);
    Column->SetDataType(DataType);
    if (Length != 0) Column->SetLength(Length);
    Columns.Add(Column);
  }
  TNOXValue& operator[](int32_t Index) { return (*Values)[Index]; }

  TNOXColumns Columns;
  TNOXMemoryStream Buffer;
  std::unique_ptr<TBenchRowValues> Values;
};

const char* CharacterSetLabel(int64_t CharacterSet) { return CharacterSet == 0 ? "ANSI" : "Unicode"; }

void BM_RowReadInteger(benchmark::State& state) {
  TBenchRow Row;
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(Row[0].AsInteger());
}

void BM_RowWriteInteger(benchmark::State& state) {
  TBenchRow Row;
  int32_t i = 0;
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) {
    Row[0].SetAsInteger(++i);
    benchmark::ClobberMemory();
  }
}

// Argument: the character set (0 ANSI, 1 Unicode).
void BM_RowReadText(benchmark::State& state) {
  state.SetLabel(CharacterSetLabel(state.range(0)));
  TBenchRow Row(static_cast<int32_t>(state.range(0)));
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(Row[1].GetRawCharBuffer().size());
}

void BM_RowWriteText(benchmark::State& state) {
  state.SetLabel(CharacterSetLabel(state.range(0)));
  TBenchRow Row(static_cast<int32_t>(state.range(0)));
  const String Texts[2] = {u"Hendrickson, Margaretha", u"Hendrickson, Margarethe"};
  int32_t i = 0;
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) {
    Row[1].SetAsString(Texts[++i & 1]);
    benchmark::ClobberMemory();
  }
}

// One VarChar column of two rows compared in code order.
void BM_RowCompareText(benchmark::State& state) {
  state.SetLabel(CharacterSetLabel(state.range(0)));
  const int32_t CharacterSet = static_cast<int32_t>(state.range(0));
  TBenchRow A(CharacterSet), B(CharacterSet, u"Hendrickson, Margarethe");
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(A[1].Compare(B[1], 0, false, 0));
}

void BM_RowCompareInteger(benchmark::State& state) {
  TBenchRow A, B;
  B[0].SetAsInteger(123457);
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(A[0].Compare(B[0], 0, false, 0));
}

void BM_RowCompare(benchmark::State& state) {
  TBenchRow A, B;
  B[2].SetAsString(u"1234.57");
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(A.Values->Compare(*B.Values, 0, false));
}

BENCHMARK(BM_RowReadInteger);
BENCHMARK(BM_RowWriteInteger);
BENCHMARK(BM_RowReadText)->DenseRange(0, 1);
BENCHMARK(BM_RowWriteText)->DenseRange(0, 1);
BENCHMARK(BM_RowCompareText)->DenseRange(0, 1);
BENCHMARK(BM_RowCompareInteger);
BENCHMARK(BM_RowCompare);

}  // namespace
}  // namespace nox
