// Validating one long left-deep chain of conditions (x = 0 AND x = 1 AND ...): in a query's WHERE
// clause and as a filter on a default table. Each run parses, validates and frees the tree; the
// reported complexity shows whether name resolution stays linear in the chain's length.
#include <benchmark/benchmark.h>

#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalidater.h"

namespace nox {
namespace {

// Parses as a query or a filter expression and answers every column as an Integer of table a.
// (The base class's default-name hooks climb from each name to its query, which would measure them.)
class ChainExpr : public TNOXCompiledExpr {
public:
  explicit ChainExpr(bool query) : FQuery(query) {}
  ~ChainExpr() override { Clear(); }

  TNOXExprTree ParseTokens() override {
    FParser.Initialize(this);
    return FQuery ? FParser.ParseQuery(TNOXParseOptions{poAllowQueries}) : FParser.ParseExpr({});
  }
  void ValidateTokens() override {
    FValidater.Initialize(this);
    FValidater.Validate();
  }
  void Unlock() override {
    FValidater.Initialize(this);
    FValidater.Unlock();
  }
  // A filter names its table and schema itself, as check constraints and column expressions do.
  String GetDefaultSchemaName(const TNOXExprToken&) override { return String(); }
  String GetDefaultTableName(const TNOXExprToken&) override { return FQuery ? String() : String(u"a"); }
  bool TableHasColumn(const TNOXExprToken&, const TNOXExprToken&) override { return true; }
  void ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType) override {
    if (tokenType == ttCOLUMNREF) token.SetDataType(dtInteger);
  }

private:
  bool FQuery;
  TNOXExprParser FParser;
  TNOXExprValidater FValidater{false};
};

String Chain(int64_t terms) {
  String text;
  for (int64_t i = 0; i < terms; ++i) {
    if (i > 0) text += u" AND ";
    text += u"x = " + LargeIntToStr(i);
  }
  return text;
}

void Validate(benchmark::State& state, bool query) {
  ChainExpr expr(query);
  expr.SetExpression(query ? u"SELECT x FROM a WHERE " + Chain(state.range(0)) : Chain(state.range(0)));
  for (auto _ : state) {
    expr.Compile();
    expr.Decompile();
  }
  state.SetComplexityN(state.range(0));
}

void BM_ValidateWhereChain(benchmark::State& state) { Validate(state, true); }
BENCHMARK(BM_ValidateWhereChain)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ValidateFilterChain(benchmark::State& state) { Validate(state, false); }
BENCHMARK(BM_ValidateFilterChain)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace nox
