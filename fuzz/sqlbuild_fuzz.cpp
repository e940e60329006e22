// Feeds random text to the SQL parser as an expression, a query or a statement under random parse
// options; where it parses, the text builder writes the tree back (with line breaks on or off)
// and the built text must parse again, under the same options, to an equal tree.
#include <array>
#include <cstddef>
#include <cstdint>

#include "noxbuilder.h"
#include "noxerror.h"
#include "noxparser.h"

namespace {

using namespace nox;
using Entry = TNOXExprTree (TNOXExprParser::*)(TNOXParseOptions);

constexpr std::array<Entry, 3> kEntries = {&TNOXExprParser::ParseExpr, &TNOXExprParser::ParseQuery,
                                           &TNOXExprParser::ParseStatement};

// Openings put in front of the fuzzed text; the first is none.
constexpr std::array<StringView, 8> kOpenings = {
    u"", u"SELECT ", u"SELECT a FROM t WHERE ", u"INSERT INTO t ", u"UPDATE t SET a = ", u"DELETE FROM t WHERE ",
    u"CAST(a AS ", u"a IN ("};

// The tree of text through entry, or nil when the text raises a syntax error.
TNOXExprTree ParseText(TNOXExprParser& parser, TNOXCompiledExpr& expr, Entry entry, TNOXParseOptions options,
                       const String& text) {
  expr.SetExpression(text);
  parser.Initialize(&expr);
  TNOXExprTree tree = (parser.*entry)(options);
  // A query entry leaves what follows the query; only a whole text counts.
  if (entry == &TNOXExprParser::ParseQuery && parser.Token() != tkEnd) return nullptr;
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const Entry entry = kEntries[data[0] % kEntries.size()];
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  const TNOXParseOptions options = TNOXParseOptions::FromBits(bits);
  const bool lineBreaks = (data[5] & 0x80) != 0;
  String text(kOpenings[data[5] % kOpenings.size()]);
  for (size_t i = 6; i < size; ++i) text.push_back(static_cast<Char>(data[i]));  // code page 1252 range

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
  const String built = builder.ExpressionLiteral();
  try {
    TNOXExprTree again = ParseText(parser, expr, entry, options, built);
    if (!again || !CompareExprTree(tree.get(), again.get())) __builtin_trap();  // built text reads otherwise
  } catch (const ENOXException&) {
    __builtin_trap();  // the built text does not parse
  }
  return 0;
}
