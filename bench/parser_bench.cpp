// Parsing SQL text into token trees: a condition, a query with joins and grouping, and a long
// chain of ORs (the shape of generated filters).
#include <benchmark/benchmark.h>

#include "noxparser.h"
#include "noxstring.h"

namespace nox {
namespace {

// The three benchmarks differ only in the text and the entry point they hand to Parse, which does
// all the timing; they share this one option set.
constexpr TNOXParseOptions kOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowRowValues,
                                    poAllowContains};

// The expression and the parser are set up once, outside the timing. Initialize runs inside the
// loop, so its cost counts in every pass, as does dropping the tree at the pass's end.
void Parse(benchmark::State& state, const String& text, bool query) {
  TNOXCompiledExpr expr;
  expr.SetExpression(text);
  TNOXExprParser parser;
  for (auto _ : state) {
    parser.Initialize(&expr);
    TNOXExprTree tree = query ? parser.ParseQuery(kOptions) : parser.ParseExpr(kOptions);
    benchmark::DoNotOptimize(tree.get());
  }
  // Throughput is in bytes, not characters: at two bytes each, "Id = 0" counts as 12 per pass.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * sizeof(Char)));
}

void BM_ParseCondition(benchmark::State& state) {
  Parse(state, u"(Price * Quantity > 100.5 AND Name LIKE 'A%') OR CustNo IN (1, 2, 3) AND Shipped IS NOT NULL",
        false);
}
BENCHMARK(BM_ParseCondition);

void BM_ParseQuery(benchmark::State& state) {
  Parse(state,
        u"SELECT o.CustNo, c.Name, SUM(o.Total) AS Total, COUNT(*) FROM Orders o INNER JOIN Customers c "
        u"ON o.CustNo = c.CustNo LEFT OUTER JOIN Regions r ON c.Region = r.Code WHERE o.Shipped >= DATE '2020-01-01' "
        u"AND UPPER(TRIM(BOTH ' ' FROM c.Name)) <> '' GROUP BY o.CustNo, c.Name HAVING SUM(o.Total) > 1000 "
        u"ORDER BY 3 DESC",
        true);
}
BENCHMARK(BM_ParseQuery);

void BM_ParseLongOrChain(benchmark::State& state) {
  String text = u"Id = 0";
  // Appends 1 to 999, giving 1000 comparisons joined by 999 ORs, all before the timed loop starts.
  for (int i = 1; i < 1000; ++i) text += u" OR Id = " + IntegerToStr(i);
  Parse(state, text, false);
}
BENCHMARK(BM_ParseLongOrChain);

}  // namespace
}  // namespace nox
