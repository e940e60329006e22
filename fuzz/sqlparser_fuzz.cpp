// Feeds random text to the SQL parser: as an expression or a query, under random parse options.
// Every input must end in a tree or an engine error 700. A tree is copied and compared to its
// copy, so that the tree routines see every shape the parser builds, and a text that parses is
// put through RenameSymbols (a column and a table renamed to names that need quotes), which must
// leave a text that parses again.
#include <cstddef>
#include <cstdint>

#include "noxerror.h"
#include "noxparser.h"

namespace {

using namespace nox;

// A compiled expression that parses with the fuzzed entry point and options.
class FuzzExpr : public TNOXCompiledExpr {
public:
  FuzzExpr(TNOXExprParser& parser, bool query, TNOXParseOptions options)
      : FParser(parser), FQuery(query), FOptions(options) {}
  TNOXExprTree ParseTokens() override {
    FParser.Initialize(this);
    return FQuery ? FParser.ParseQuery(FOptions) : FParser.ParseExpr(FOptions);
  }

private:
  TNOXExprParser& FParser;
  bool FQuery;
  TNOXParseOptions FOptions;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool query = (data[0] & 1) != 0;
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  String text;
  text.reserve(size - 5);
  for (size_t i = 5; i < size; ++i) text.push_back(static_cast<Char>(data[i]));  // code page 1252 range

  static TNOXExprParser parser;
  FuzzExpr expr(parser, query, TNOXParseOptions::FromBits(bits));
  expr.SetExpression(text);
  try {
    TNOXExprTree tree = expr.ParseTokens();
    TNOXExprTree copy = CopyExprTree(tree.get());
    if (!CompareExprTree(tree.get(), copy.get())) __builtin_trap();
  } catch (const ENOXException& e) {
    if (e.ErrorCode() != ErrSqlText) __builtin_trap();
    return 0;
  }
  try {
    expr.RenameSymbols(ttCOLUMNREF, u"a", u"new a");
    expr.RenameSymbols(ttTABLEREF, u"t", u"from");
    expr.Compile();
  } catch (const ENOXException&) {
    __builtin_trap();  // the renamed text no longer parses
  }
  return 0;
}
