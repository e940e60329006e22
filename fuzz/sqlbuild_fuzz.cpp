// Feeds random text to the SQL parser as an expression, a query or a statement under random parse
// options; where it parses, the text builder writes the tree back (with line breaks on or off)
// and the built text must parse again, under the same options, to an equal tree.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_seed.h"
#include "fuzz_sql.h"
#include "noxbuilder.h"
#include "noxerror.h"
#include "noxparser.h"

namespace {

using namespace nox;
using noxfuzz::TParseEntry;

constexpr std::array<TParseEntry, 3> kBuildEntries = {&TNOXExprParser::ParseExpr, &TNOXExprParser::ParseQuery,
                                           &TNOXExprParser::ParseStatement};

// Openings put in front of the fuzzed text; the first is none.
constexpr std::array<StringView, 8> kBuildOpenings = {
    u"", u"SELECT ", u"SELECT a FROM t WHERE ", u"INSERT INTO t ", u"UPDATE t SET a = ", u"DELETE FROM t WHERE ",
    u"CAST(a AS ", u"a IN ("};

// The tree of text through entry, or nil when the text raises a syntax error.
TNOXExprTree ParseText(TNOXExprParser& parser, TNOXCompiledExpr& expr, TParseEntry entry, TNOXParseOptions options,
                       const String& text) {
  expr.SetExpression(text);
  parser.Initialize(&expr);
  TNOXExprTree tree = (parser.*entry)(options);
  // A query entry leaves what follows the query; only a whole text counts.
  if (entry == &TNOXExprParser::ParseQuery && parser.Token() != tkEnd) return nullptr;
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Entry, four option bytes and the opening (the index of kBuildOpenings, bit 7: line breaks),
  // then the text.
  noxfuzz::WriteSeeds(argc, argv,
                      {noxfuzz::TextSeed("a + 2 * (b - 1) BETWEEN 1 AND 10", {0, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("SELECT a, COUNT(*) FROM t WHERE b LIKE 'x%' GROUP BY a ORDER BY 1 DESC",
                                         {1, 0, 0, 0, 0, 0x80}),
                       noxfuzz::TextSeed("INSERT INTO t (a, b) VALUES (1, 'x')", {2, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("2 WHERE a IN (SELECT a FROM u)", {2, 0, 0, 0, 0, 4})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const TParseEntry entry = kBuildEntries[data[0] % kBuildEntries.size()];
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  const TNOXParseOptions options = TNOXParseOptions::FromBits(bits);
  const bool lineBreaks = (data[5] & 0x80) != 0;
  String text(kBuildOpenings[data[5] % kBuildOpenings.size()]);
  // Code page 1252 range. The lexer takes the control characters 0 to 8 for the token kinds that
  // share their codes (0 ends the text), so they stand for a blank here: the target checks what the
  // builder writes, not that.
  for (size_t i = 6; i < size; ++i) text.push_back(data[i] <= 8 ? u' ' : static_cast<Char>(data[i]));

  static TNOXExprParser parser;
  TNOXCompiledExpr expr;
  TNOXExprTree tree;
  try {
    tree = ParseText(parser, expr, entry, options, text);
  } catch (const ENOXException& e) {
    if (e.ErrorCode() != ErrSqlText) __builtin_trap();
    return 0;
  }
  if (!tree) return 0;
  // Statements other than INSERT, UPDATE and DELETE have no text form.
  if (tree->TokenType() == ttDYNSTATEMENT && tree->TokenOperator() != toINSERT &&
      tree->TokenOperator() != toUPDATE && tree->TokenOperator() != toDELETE) {
    return 0;
  }

  TNOXExprBuilder builder;
  builder.SetIncludeLineBreaks(lineBreaks);
  if (tree->TokenType() == ttQUERY) {
    builder.BuildQuery(tree.get(), false);
  } else {
    builder.BuildStatement(tree.get());
  }
  String built = builder.ExpressionLiteral();
  // The terminator of a statement belongs to the text, not to the tree.
  if (entry == &TNOXExprParser::ParseStatement && options.Contains(poRequireLineTerm)) built += expr.LineTerm();
  try {
    TNOXExprTree again = ParseText(parser, expr, entry, options, built);
    if (!again || !CompareExprTree(tree.get(), again.get())) __builtin_trap();  // built text reads otherwise
  } catch (const ENOXException&) {
    __builtin_trap();  // the built text does not parse
  }
  return 0;
}
