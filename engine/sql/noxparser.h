// The SQL parser: turns the text of a compiled expression into a token tree.
//
// Each session owns one parser and reuses it for every text: Initialize binds it to a compiled
// expression and reads the first token, then an entry point (ParseExpr, ParseQuery, and the
// statement and routine entries added beside them) builds the tree. The parser holds the lexer,
// the token helpers every parse routine uses, the keyword tables that map function, statement and
// procedural keywords to operators (their words are the vocabulary tables of noxvocab), the
// dispatch tables that map those operators to parse routines, and the error texts.
//
// The grammar is split over noxparser_expr.cpp (expressions), noxparser_query.cpp (queries, data
// types, format clauses) and noxparser_func.cpp (built-in functions). Every routine returns an
// owned tree; a routine that fails frees what it built, so no partial tree survives an error.
// Syntax errors go to the bound expression's RaiseError (engine error 700 with line and column).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "noxexpr.h"
#include "noxexpr_compiled.h"
#include "noxexpr_tree.h"

namespace nox {

// Codes of the current token; any other value is the code of one punctuation character.
enum : Char {
  tkEnd = 0,         // end of text
  tkWord = 1,        // identifier or keyword
  tkString = 3,      // 'string'
  tkQuoted = 4,      // "quoted identifier"
  tkCharCode = 5,    // #65
  tkInteger = 6,     // 123
  tkFloat = 7,       // 1.5, 1e3, .5
  tkHexString = 8,   // X'0A1B'
};

// The operator each function keyword of FunctionNames leads to, in the same order.
extern const std::array<TNOXTokenOperator, 88> FunctionOperators;
// The operator each statement keyword of StatementVerbs leads to.
extern const std::array<TNOXTokenOperator, 32> StatementOperators;
// The operator each procedural keyword of ProceduralVerbs leads to.
extern const std::array<TNOXTokenOperator, 27> ControlOperators;

// Nesting deeper than this (parentheses, calls, sub-queries, set-operation members) is refused,
// so that no text can exhaust the stack.
inline constexpr int32_t kMaxParseDepth = 200;

// One identifier of a dotted name as written in the text.
struct TNOXNamePart {
  int32_t Pos = 0;     // 1-based position of its first character (the quote when quoted)
  int32_t Length = 0;  // characters as written
  String Value;        // the name, quotes removed
  bool Quoted = false;
};

class TNOXExprParser {
public:
  // A parse routine: takes the parse options, returns the new (owned) node.
  using TNOXParseRoutine = TNOXExprTree (TNOXExprParser::*)(TNOXParseOptions);

  // Fills the keyword and dispatch tables.
  TNOXExprParser();
  virtual ~TNOXExprParser() = default;
  TNOXExprParser(const TNOXExprParser&) = delete;
  TNOXExprParser& operator=(const TNOXExprParser&) = delete;

  // Binds exprToParse (not owned; its text must not change while parsing) and reads the first token.
  void Initialize(TNOXCompiledExpr* exprToParse);
  // A whole expression text: raises "end of expression" when a token is left over.
  TNOXExprTree ParseExpr(TNOXParseOptions options);
  // A query expression (SELECT ... or TABLE name) into a ttQUERY tree.
  TNOXExprTree ParseQuery(TNOXParseOptions options);

  TNOXCompiledExpr* Expr() const { return FExpr; }
  // The line of the reader.
  int32_t Line() const { return FLine; }
  // The column of the current token (past the end: the column after the last line's text).
  int32_t Column() const;
  // Reads the next token, stores its code and returns it.
  virtual Char NextToken();
  Char Token() const { return FToken; }
  // 1-based position of the current token's first character.
  int32_t TokenPos() const { return FTokenPos; }

  // The identifiers joined by points that start at position (1-based) of the bound text; the
  // reader is left after them (lines are not counted from the start).
  std::vector<TNOXNamePart> ReadDottedName(int32_t position);

  // ---- Token helpers
  // The current token's characters as written.
  String RawTokenText() const;
  // The token's value: quotes removed and doubled quotes undone.
  String TokenText() const;
  bool IsIdentifierToken() const { return FToken == tkWord || FToken == tkQuoted; }
  bool IsStringToken() const { return FToken == tkString; }
  // The current token is an unquoted word equal to text without case.
  bool IsKeyword(StringView text) const;
  bool IsChar(Char c) const { return FToken == c; }
  // Whether the token after the current one is c (or the keyword); the reader stays where it was.
  bool PeekChar(Char c);
  bool PeekKeyword(StringView text);
  // Raise the expected-item error unless the current token is c (the keyword); do not advance.
  void ExpectChar(Char c);
  void ExpectKeyword(StringView text);
  // Read the token when it matches and answer True.
  bool AcceptChar(Char c);
  bool AcceptKeyword(StringView text);
  // Expect, then read the next token.
  void RequireChar(Char c);
  void RequireKeyword(StringView text);
  // Copy the reader state to and from the one save slot.
  void SaveState();
  void RestoreState();
  // Start collecting the source text of a construct at the current token; EndLiteral answers the
  // text from there up to (not including) the current token. They nest.
  void BeginLiteral();
  String EndLiteral();
  // The line at which the current control statement began.
  void MarkControlLine() { FControlLine = FLine; }
  // A new node at the current token's line, column and position.
  TNOXExprTree NewToken(TNOXTokenType tokenType, TNOXTokenOperator tokenOperator = toNONE) const;
  // The operator the current token's text leads to in a keyword list; toNONE when absent.
  TNOXTokenOperator LookupFunction() const;
  TNOXTokenOperator LookupStatement() const;
  TNOXTokenOperator LookupControl() const;
  // Text := item, or Text + ", " + item when Text is not empty.
  static void AppendListItem(String& text, StringView item);
  // The parse routine of a function operator; nil where no keyword leads.
  TNOXParseRoutine FunctionRoutine(TNOXTokenOperator op) const;

  // ---- Errors (all raise through the bound expression)
  // "Missing item" at the end of the text, else "Expected item but instead found <token>".
  [[noreturn]] void ExpectedError(StringView item);
  // The same for a character; "Missing" also when the token starts on a line break.
  [[noreturn]] void ExpectedCharError(Char c);
  // "Invalid expression <token> found, reason".
  [[noreturn]] void InvalidError(StringView reason);

  // ---- Expression grammar (lowest precedence first)
  TNOXExprTree ParseOr(TNOXParseOptions options);
  TNOXExprTree ParseAnd(TNOXParseOptions options);
  TNOXExprTree ParseNot(TNOXParseOptions options);
  TNOXExprTree ParseComparison(TNOXParseOptions options);
  TNOXExprTree ParseAdditive(TNOXParseOptions options);
  TNOXExprTree ParseMultiplicative(TNOXParseOptions options);
  TNOXExprTree ParseUnary(TNOXParseOptions options);
  TNOXExprTree ParsePrimary(TNOXParseOptions options);
  // A stored-function call when "(" follows the word, else a column reference.
  TNOXExprTree ParseFunctionOrColumn(TNOXParseOptions options);
  // [table .] column [ [index] ] with its COLLATE and direction slots.
  TNOXExprTree ParseColumnRef(TNOXParseOptions options);
  // Appends [1] a COLLATE clause or nil and, with poAllowDirection, [2] ASC/DESC or nil.
  void ParseCollateAndDirection(TNOXExprToken& token, TNOXParseOptions options);
  // The target of CALL: name [ ( arguments ) ].
  TNOXExprTree ParseProcedureRef(TNOXParseOptions options);
  // Raises "columns wildcard (*) not allowed" for a * column reference.
  void CheckNotWildcard(const TNOXExprToken* token);
  // An interval qualifier: the data type (13 or 14) and qualifier code; False when no field word
  // stands here (nothing is read).
  bool ParseIntervalQualifier(int32_t& dataType, int32_t& subType);

  // ---- Query pieces shared with the statement parsers
  TNOXExprTree ParseTableName(TNOXParseOptions options);
  void ParseCorrelation(TNOXExprToken& token, bool required);
  TNOXExprTree ParseWhereCondition(TNOXParseOptions options);
  // Fills a ttDATATYPE node made by the caller.
  void ParseDataType(TNOXExprToken& dataTypeToken, TNOXParseOptions options, bool lengthRequired);
  TNOXExprTree ParseCollationName();
  // Appends the four format arguments (DATE FORMAT, TIME FORMAT, DECIMAL CHAR, BOOLEAN), nil when absent.
  void ParseFormatClauses(TNOXExprToken& token);

private:
  // A structure that must be unwound on exit (nesting depth).
  class TDepthGuard;

  // ---- Lexer
  Char CharAt(int32_t pos) const { return FText[static_cast<size_t>(pos - 1)]; }
  bool AtEnd(int32_t pos) const { return pos > FTextLength; }
  void ReadChar();
  void MarkTokenStart();
  void SkipBlanksAndComments();
  void ReadNumber();
  void ReadQuoted(Char quote, bool lineBreaksAllowed);
  [[noreturn]] void LexerMissingError(Char c);
  [[noreturn]] void Raise(const String& message);

  // ---- Query grammar
  TNOXExprTree ParseSelectColumn(TNOXParseOptions options);
  TNOXExprTree ParseFromItem(TNOXParseOptions options);
  void ParseFromClause(TNOXExprToken& query, TNOXParseOptions options);
  TNOXExprTree ParseGroupItem(TNOXParseOptions options);
  TNOXExprTree ParseOrderItem(TNOXParseOptions options);
  TNOXExprTree ParseRange(TNOXParseOptions options);
  TNOXExprTree ParseSetOperation(TNOXParseOptions options);
  TNOXExprTree ParseSetMember(TNOXParseOptions options, TNOXTokenOperator setOperator);
  TNOXExprTree ParseTableQuery(TNOXParseOptions options);
  void ParseLengthSlot(TNOXExprToken& token, bool fixed, bool lengthRequired);
  void ParsePrecisionAndScale(TNOXExprToken& token);

  // ---- Expression pieces
  TNOXExprTree ParseBinaryRight(TNOXExprTree left, TNOXTokenType type, TNOXTokenOperator op,
                                TNOXExprTree (TNOXExprParser::*right)(TNOXParseOptions), TNOXParseOptions options);
  TNOXExprTree ParsePredicate(TNOXExprTree left, TNOXTokenOperator op, TNOXParseOptions options);
  void ParseInList(TNOXExprToken& predicate, TNOXParseOptions options);
  TNOXExprTree ParseNumber();
  TNOXExprTree ParseTypedLiteral(int32_t dataType, StringView item);
  TNOXExprTree ParseIntervalLiteral();
  TNOXExprTree ParseParenthesized(TNOXParseOptions options);
  TNOXExprTree ParseSubQuery(TNOXParseOptions options);
  TNOXExprTree NewConstant(int32_t dataType, String text);

  // ---- Built-in functions (noxparser_func.cpp)
  void FillFunctionsTable();
  // The function node at the name, after the option check; reads the name.
  TNOXExprTree BeginFunction(TNOXTokenOperator op);
  // Requires keyword or ",", naming "keyword or ," when neither stands here.
  void RequireSeparator(StringView keyword);
  bool AcceptSeparator(StringView keyword);
  // "(" ")" may follow a function without arguments.
  void AcceptEmptyParentheses();
  void RequireAggregates(TNOXParseOptions options);
  TNOXExprTree ParseAggregate(TNOXParseOptions options);
  TNOXExprTree ParseMinMax(TNOXParseOptions options);
  TNOXExprTree ParseCount(TNOXParseOptions options);
  TNOXExprTree ParseList(TNOXParseOptions options);
  // "( value sep value ... )": each separator is its keyword or a comma (only a comma when empty);
  // the last `optional` separators with their values may be left out.
  TNOXExprTree ParseValues(TNOXParseOptions options, std::initializer_list<StringView> separators, size_t optional);
  TNOXExprTree ParseOneValue(TNOXParseOptions options);
  TNOXExprTree ParseAtan2(TNOXParseOptions options);
  TNOXExprTree ParsePower(TNOXParseOptions options);
  TNOXExprTree ParseRound(TNOXParseOptions options);
  TNOXExprTree ParseTextAndCount(TNOXParseOptions options);
  TNOXExprTree ParseConcat(TNOXParseOptions options);
  TNOXExprTree ParseSubstring(TNOXParseOptions options);
  TNOXExprTree ParseReplace(TNOXParseOptions options);
  TNOXExprTree ParsePosition(TNOXParseOptions options);
  TNOXExprTree ParseQuotedStr(TNOXParseOptions options);
  TNOXExprTree ParseTrim(TNOXParseOptions options);
  TNOXExprTree ParseShortTrim(TNOXParseOptions options);
  TNOXExprTree ParseExtract(TNOXParseOptions options);
  TNOXExprTree ParseCast(TNOXParseOptions options);
  TNOXExprTree ParseIf(TNOXParseOptions options);
  TNOXExprTree ParseNullIf(TNOXParseOptions options);
  TNOXExprTree ParseCoalesce(TNOXParseOptions options);
  TNOXExprTree ParseCase(TNOXParseOptions options);
  TNOXExprTree ParseExists(TNOXParseOptions options);
  TNOXExprTree ParseCardinality(TNOXParseOptions options);
  TNOXExprTree ParseLastIdentity(TNOXParseOptions options);
  TNOXExprTree ParseRand(TNOXParseOptions options);
  TNOXExprTree ParseNoArguments(TNOXParseOptions options);
  TNOXExprTree ParseExceptionFunction(TNOXParseOptions options);
  TNOXExprTree ParseCurrentDateTime(TNOXParseOptions options);
  TNOXExprTree ParseInTransaction(TNOXParseOptions options);
  TNOXExprTree ParseCursorFunction(TNOXParseOptions options);
  TNOXExprTree ParseColumnName(TNOXParseOptions options);
  TNOXExprTree ParseStatementFunction(TNOXParseOptions options);
  TNOXExprTree ParseNameRef(TNOXTokenType type, StringView item);

  TNOXCompiledExpr* FExpr = nullptr;
  StringView FText;
  int32_t FTextLength = 0;
  std::array<TNOXParseRoutine, toUPPER - toABORTED + 1> FFunctionsTable{};
  Char FToken = tkEnd;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 1;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  Char FSaveToken = tkEnd;
  int32_t FSavePos = 1;
  int32_t FSaveTokenPos = 1;
  int32_t FSaveTokenLinePos = 1;
  int32_t FSaveTokenLine = 1;
  int32_t FSaveLine = 1;
  int32_t FSaveLinePos = 1;
  std::vector<int32_t> FLiteralStack;
  int32_t FDepth = 0;
};

// Counts nesting through primaries and queries; refuses texts nested deeper than kMaxParseDepth.
class TNOXExprParser::TDepthGuard {
public:
  explicit TDepthGuard(TNOXExprParser& parser) : FParser(parser) {
    if (++FParser.FDepth > kMaxParseDepth) {
      --FParser.FDepth;
      FParser.InvalidError(u"expression nested too deeply");
    }
  }
  ~TDepthGuard() { --FParser.FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  TNOXExprParser& FParser;
};

}  // namespace nox
