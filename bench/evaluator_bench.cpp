// Evaluating a WHERE condition row by row: three comparisons over a Decimal product, a text and a
// date column, for 1,000,000 rows of values, as a filter does for each row it tests. Reports the
// time and the heap allocations per row.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_alloc.h"
#include "noxevaluator.h"
#include "noxexpr_tree.h"
#include "noxparser.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {
namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kNames = 1024;

// The column values of the rows, in plain arrays (a row buffer stands in for them).
struct TRows {
  std::vector<int32_t> Quantity;
  std::vector<int64_t> PriceRaw;
  std::vector<int32_t> Shipped;
  std::vector<int32_t> NameIndex;
  std::vector<String> Names;
};

TRows MakeRows() {
  TRows rows;
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int32_t i = 0; i < kNames; ++i) rows.Names.push_back(u"Customer " + IntegerToStr(i));
  for (int32_t i = 0; i < kRows; ++i) {
    rows.Quantity.push_back(static_cast<int32_t>(next() % 50));
    rows.PriceRaw.push_back(static_cast<int64_t>(next() % 1000000));
    rows.Shipped.push_back(737000 + static_cast<int32_t>(next() % 1000));
    rows.NameIndex.push_back(static_cast<int32_t>(next() % kNames));
  }
  return rows;
}

// Types the condition's tokens as the validator would for these columns.
void TypeCondition(TNOXExprToken& tree) {
  ForEachTreeNodePostOrder(&tree, [](TNOXExprToken& node) {
    if (node.TokenType() == ttCOLUMNREF) {
      const String name = UpperCaseText(node.Name());
      if (name == u"QUANTITY") node.SetDataType(dtInteger);
      if (name == u"SHIPPED") node.SetDataType(dtDate);
      if (name == u"NAME") {
        node.SetDataType(dtChar);
        node.SetLength(40);
      }
      if (name == u"PRICE") {
        node.SetDataType(dtDecimal);
        node.SetScale(2);
      }
    } else if (node.TokenType() == ttBINARY && node.TokenOperator() == toMUL) {
      node.SetDataType(dtDecimal);
      node.SetScale(2);
    } else if (node.TokenType() == ttBINARY) {
      node.SetDataType(dtBoolean);
    }
  });
}

// The value of the first column reference of that name.
TNOXValue* ColumnValue(TNOXExprToken& tree, StringView name) {
  TNOXValue* found = nullptr;
  ForEachTreeNode(&tree, [&](const TNOXExprToken& node) {
    if (found == nullptr && node.TokenType() == ttCOLUMNREF && UpperCaseText(node.Name()) == name) found = node.Value();
  });
  return found;
}

void BM_EvaluateWhereCondition(benchmark::State& state) {
  const TRows rows = MakeRows();
  TNOXCompiledExpr expr;
  expr.SetExpression(u"Price * Quantity > 100.5 AND Name >= 'Customer 5' AND Shipped < DATE '2019-09-01'");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  TNOXExprTree tree = parser.ParseExpr({});
  TypeCondition(*tree);
  TNOXExprEvaluator evaluator(csUnicode, true);
  evaluator.Initialize(tree.get());
  evaluator.Evaluate(tree.get());
  TNOXValue& quantity = *ColumnValue(*tree, u"QUANTITY");
  TNOXValue& price = *ColumnValue(*tree, u"PRICE");
  TNOXValue& name = *ColumnValue(*tree, u"NAME");
  TNOXValue& shipped = *ColumnValue(*tree, u"SHIPPED");
  int64_t matches = 0;
  const uint64_t allocationsBefore = bench::AllocationCount();
  for (auto _ : state) {
    for (int32_t i = 0; i < kRows; ++i) {
      quantity.SetAsInteger(rows.Quantity[static_cast<size_t>(i)]);
      price.SetAsCurrency(rows.PriceRaw[static_cast<size_t>(i)]);
      name.SetAsString(rows.Names[static_cast<size_t>(rows.NameIndex[static_cast<size_t>(i)])]);
      shipped.SetAsDate(rows.Shipped[static_cast<size_t>(i)]);
      evaluator.Evaluate(tree.get());
      matches += tree->Value()->AsBoolean() ? 1 : 0;
    }
  }
  const double rowsDone = static_cast<double>(state.iterations()) * kRows;
  state.counters["time/row"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs/row"] = static_cast<double>(bench::AllocationCount() - allocationsBefore) / rowsDone;
  state.counters["matching"] = static_cast<double>(matches) / rowsDone;
}
BENCHMARK(BM_EvaluateWhereCondition)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nox
