// Reading and writing columns of a row buffer, and comparing two rows: what every scan, key build
// and row copy of the engine does per column.
#include <benchmark/benchmark.h>

#include "noxcolumns.h"
#include "noxrow.h"
#include "noxtype.h"

namespace nox {
namespace {

class TBenchRowValues : public TNOXRowValues {
public:
  using TNOXRowValues::TNOXRowValues;
  void ReadBlobStream(int32_t, TNOXMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) override {}
  void EvaluateComputedColumn(TNOXExprToken*, TNOXValue&) override {}
};

// A table row of an Integer, a VarChar(40) and a Decimal, filled.
struct TBenchRow {
  TBenchRow() : Columns(nullptr, nullptr) {
    Add(u"ID", dtInteger, 0);
    Add(u"Name", dtChar, 40);
    Add(u"Amount", dtDecimal, 0);
    Columns.SetupColumns();
    Buffer.SetSize(Columns.RowsetRowSize());
    Values = std::make_unique<TBenchRowValues>(1, &Columns, true);
    Values->SetBufferStream(&Buffer);
    (*Values)[0].SetAsInteger(123456);
    (*Values)[1].SetAsString(u"Hendrickson, Margaretha");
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

  TNOXColumns Columns;
  TNOXMemoryStream Buffer;
  std::unique_ptr<TBenchRowValues> Values;
};

void BM_RowReadInteger(benchmark::State& state) {
  TBenchRow Row;
  for (auto _ : state) benchmark::DoNotOptimize((*Row.Values)[0].AsInteger());
}

void BM_RowWriteInteger(benchmark::State& state) {
  TBenchRow Row;
  int32_t i = 0;
  for (auto _ : state) {
    (*Row.Values)[0].SetAsInteger(++i);
    benchmark::ClobberMemory();
  }
}

void BM_RowReadVarChar(benchmark::State& state) {
  TBenchRow Row;
  for (auto _ : state) benchmark::DoNotOptimize((*Row.Values)[1].GetRawCharBuffer().size());
}

void BM_RowCompare(benchmark::State& state) {
  TBenchRow A, B;
  (*B.Values)[2].SetAsString(u"1234.57");
  for (auto _ : state) benchmark::DoNotOptimize(A.Values->Compare(*B.Values, 0, false));
}

BENCHMARK(BM_RowReadInteger);
BENCHMARK(BM_RowWriteInteger);
BENCHMARK(BM_RowReadVarChar);
BENCHMARK(BM_RowCompare);

}  // namespace
}  // namespace nox
