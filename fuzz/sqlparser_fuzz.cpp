// Feeds random text to the SQL parser: as an expression or a query, under random parse options.
// Every input must end in a tree or an engine error 700; the tree is copied and compared to its
// copy so that the tree routines see every shape the parser builds.
#include <cstddef>
#include <cstdint>

#include "noxerror.h"
#include "noxparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nox;
  if (size < 5) return 0;
  const bool query = (data[0] & 1) != 0;
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  String text;
  text.reserve(size - 5);
  for (size_t i = 5; i < size; ++i) text.push_back(static_cast<Char>(data[i]));  // code page 1252 range

  static TNOXExprParser parser;
  TNOXCompiledExpr expr;
  expr.SetExpression(text);
  try {
    parser.Initialize(&expr);
    const TNOXParseOptions options = TNOXParseOptions::FromBits(bits);
    TNOXExprTree tree = query ? parser.ParseQuery(options) : parser.ParseExpr(options);
    TNOXExprTree copy = CopyExprTree(tree.get());
    if (!CompareExprTree(tree.get(), copy.get())) __builtin_trap();
  } catch (const ENOXException& e) {
    if (e.ErrorCode() != ErrSqlText) __builtin_trap();
  }
  return 0;
}
