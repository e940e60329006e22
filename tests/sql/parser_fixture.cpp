// Test helpers: parsing texts through a plain compiled expression.
#include "parser_fixture.h"

#include "noxerror.h"

namespace nox::test {

// Parses texts with FParser bound to FExpr and gives back either the tree or a short error string.
// Each helper sets the text on FExpr before it initialises the parser, so one fixture can parse
// many texts in turn. The error forms catch ENOXException and pass it to Sentence; other
// exceptions reach the test.
std::string Sentence(const ENOXException& e) {
  const std::string message = ToUtf8(e.ErrorMsg());
  const size_t open = message.find(" (");
  // Drops the two characters of the first " (" and the closing one at the end, three in all: "ab
  // (cd)" gives "cd".
  const std::string inner = open == std::string::npos ? message : message.substr(open + 2, message.size() - open - 3);
  return std::to_string(e.ErrorLine()) + ":" + std::to_string(e.ErrorColumn()) + " " + inner;
}

TNOXExprTree ParserFixture::Expr(const String& text, TNOXParseOptions options) {
  FExpr.SetExpression(text);
  FParser.Initialize(&FExpr);
  return FParser.ParseExpr(options);
}

TNOXExprTree ParserFixture::Query(const String& text, TNOXParseOptions options) {
  FExpr.SetExpression(text);
  FParser.Initialize(&FExpr);
  TNOXExprTree query = FParser.ParseQuery(options);
  // Records a failure without stopping, so the caller still gets the tree.
  if (FParser.Token() != tkEnd) ADD_FAILURE() << "text left after the query at " << FParser.Column();
  return query;
}

std::string ParserFixture::Error(const String& text, TNOXParseOptions options) {
  try {
    Expr(text, options);
  } catch (const ENOXException& e) {
    return Sentence(e);
  }
  return "no error";
}

std::string ParserFixture::QueryError(const String& text, TNOXParseOptions options) {
  try {
    // Repeats the steps of Query rather than calling it, so leftover text adds no test failure
    // here.
    FExpr.SetExpression(text);
    FParser.Initialize(&FExpr);
    FParser.ParseQuery(options);
  } catch (const ENOXException& e) {
    return Sentence(e);
  }
  return "no error";
}

TNOXExprTree ParserFixture::Parse(Entry entry, const String& text, TNOXParseOptions options) {
  FExpr.SetExpression(text);
  FParser.Initialize(&FExpr);
  return (FParser.*entry)(options);
}

std::string ParserFixture::ParseError(Entry entry, const String& text, TNOXParseOptions options) {
  try {
    Parse(entry, text, options);
  } catch (const ENOXException& e) {
    return Sentence(e);
  }
  return "no error";
}

}  // namespace nox::test
