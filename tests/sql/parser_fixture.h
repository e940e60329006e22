// Test helpers: a parser bound to a plain compiled expression, with short forms for parsing a
// text as an expression or a query and for the position and sentence of a syntax error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "noxparser.h"

namespace nox {
class ENOXException;
}

namespace nox::test {

// The sentence inside an error 700 message, led by the line and column: "1:5 Expected ...".
std::string Sentence(const ENOXException& e);

// Row values and CONTAINS, as a WHERE condition allows them.
inline constexpr TNOXParseOptions kRowsAndContains{poAllowRowValues, poAllowContains};
// What a catalog query allows.
inline constexpr TNOXParseOptions kQueryOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};

// What a statement prepared on a database allows.
inline constexpr TNOXParseOptions kStatementOptions{poAllowParameters,      poAllowQueries, poAllowDatabaseQualifier,
                                                    poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto};

// An expression class that accepts table-qualified columns although the options forbid them.
class QualifierTolerantExpr : public TNOXCompiledExpr {
public:
  bool AllowTableQualifier() const override { return true; }
};

class ParserFixture : public ::testing::Test {
protected:
  // The text parsed as a whole expression.
  TNOXExprTree Expr(const String& text, TNOXParseOptions options = {});
  // The text parsed as a query; the rest of the text must be empty.
  TNOXExprTree Query(const String& text, TNOXParseOptions options = kQueryOptions);
  // "line:column sentence" of the error the text raises as an expression, or "no error".
  std::string Error(const String& text, TNOXParseOptions options = {});
  // The same for a query.
  std::string QueryError(const String& text, TNOXParseOptions options = kQueryOptions);

  // An entry point of the parser (ParseStatement, ParseFunctionRoutine, ...).
  using Entry = TNOXExprTree (TNOXExprParser::*)(TNOXParseOptions);
  // The whole text parsed by entry.
  TNOXExprTree Parse(Entry entry, const String& text, TNOXParseOptions options);
  // "line:column sentence" of the error the text raises through entry, or "no error".
  std::string ParseError(Entry entry, const String& text, TNOXParseOptions options);
  TNOXExprTree Statement(const String& text, TNOXParseOptions options = kStatementOptions) {
    return Parse(&TNOXExprParser::ParseStatement, text, options);
  }
  std::string StatementError(const String& text, TNOXParseOptions options = kStatementOptions) {
    return ParseError(&TNOXExprParser::ParseStatement, text, options);
  }

  TNOXCompiledExpr FExpr;
  TNOXExprParser FParser;
};

}  // namespace nox::test
