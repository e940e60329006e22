// Compare and assign of Integer, Decimal, VarChar and CLOB values: the operations behind every key
// comparison and row copy. The compares and assignments report heap allocations per operation.
#include <benchmark/benchmark.h>

#include "bench_alloc.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {
namespace {

using bench::TAllocationsPerOp;

std::unique_ptr<TNOXContainedValue> MakeValue(int32_t type, int32_t length, const char16_t* text,
                                              int32_t subType = 0) {
  auto v = std::make_unique<TNOXContainedValue>(1);
  v->SetDataType(type);
  v->SetSubType(subType);
  v->SetLength(length);
  v->SetScale(2);
  v->SetAsString(text);
  return v;
}

struct Pair {
  const char* label;
  int32_t type;
  int32_t length;
  const char16_t* a;
  const char16_t* b;
  int32_t subType = 0;
};

const Pair kPairs[] = {
    {"Integer", dtInteger, 0, u"123456", u"123457"},
    {"Decimal", dtDecimal, 0, u"1234.56", u"1234.57"},
    {"VarChar", dtChar, 40, u"Hendrickson, Margaretha", u"Hendrickson, Margarethe"},
    {"CLOB", dtBlob, 0, u"Hendrickson, Margaretha", u"Hendrickson, Margarethe", dstCLOB},
};

void BM_ValueCompare(benchmark::State& state) {
  const Pair& p = kPairs[state.range(0)];
  state.SetLabel(p.label);
  auto a = MakeValue(p.type, p.length, p.a, p.subType);
  auto b = MakeValue(p.type, p.length, p.b, p.subType);
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(a->Compare(*b, 0, false, 0));
}

// Two VarChar values compared under a locale collation (German, case-insensitive): an index key
// compare of a locale-collated column.
void BM_ValueCompareLocale(benchmark::State& state) {
  auto a = MakeValue(dtChar, 40, u"M\u00FCller-L\u00FCdenscheidt, Hans");
  auto b = MakeValue(dtChar, 40, u"MUELLER-LUEDENSCHEIDT, HANS");
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) benchmark::DoNotOptimize(a->Compare(*b, 0, true, 1031));
}

void BM_ValueAssign(benchmark::State& state) {
  const Pair& p = kPairs[state.range(0)];
  state.SetLabel(p.label);
  auto a = MakeValue(p.type, p.length, p.a, p.subType);
  auto b = MakeValue(p.type, p.length, p.b, p.subType);
  TAllocationsPerOp Allocations(state);
  for (auto _ : state) {
    a->Assign(*b);
    benchmark::ClobberMemory();
  }
}

// Float results read as integers and currency, and doubles written into Integer and Decimal values:
// the conversions of numeric expressions. Arguments: 0 AsInteger of a Float, 1 AsCurrency of a Float,
// 2 a double written into an Integer, 3 a double written into a Decimal.
void BM_FloatConvert(benchmark::State& state) {
  static const char* const kLabels[] = {"Float AsInteger", "Float AsCurrency", "Integer SetAsDouble",
                                        "Decimal SetAsDouble"};
  state.SetLabel(kLabels[state.range(0)]);
  auto f = MakeValue(dtFloat, 0, u"1234.5678");
  auto target = MakeValue(state.range(0) == 2 ? dtInteger : dtDecimal, 0, u"0");
  const double x = 1234.5678;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(f->AsInteger()); break;
      case 1: benchmark::DoNotOptimize(f->AsCurrency()); break;
      default: target->SetAsDouble(x); break;
    }
    benchmark::ClobberMemory();
  }
}

// Reading and writing an Integer value as an integer: how rows and parameters are filled and read.
void BM_IntegerReadWrite(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "AsInteger" : "SetAsInteger");
  auto v = MakeValue(dtInteger, 0, u"123456");
  int32_t x = 123457;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(v->AsInteger());
    } else {
      v->SetAsInteger(x);
      benchmark::ClobberMemory();
    }
  }
}

// Arguments: 0 Integer, 1 Decimal, 2 VarChar, 3 CLOB.
BENCHMARK(BM_ValueCompare)->DenseRange(0, 3);
BENCHMARK(BM_ValueCompareLocale);
BENCHMARK(BM_ValueAssign)->DenseRange(0, 3);
BENCHMARK(BM_FloatConvert)->DenseRange(0, 3);
BENCHMARK(BM_IntegerReadWrite)->DenseRange(0, 1);

}  // namespace
}  // namespace nox
