// The SQL text builder: turns a token tree back into SQL text, and optimised conditions into plan
// text (how each condition is served, its estimated rows and cost, index hints).
//
// What it writes reads back through the parser to an equal tree for every tree the parser builds:
// keywords in upper case, identifiers in double quotes (inner quotes doubled), text literals in
// single quotes, typed literals with their keyword, a query without DISTINCT as SELECT ALL, and
// a sub-query inside an expression on one line.
//
// The text of a validated tree is NOT equivalent SQL: conditions the validator moved out of an
// outer join's ON clause print under WHERE, and hidden select columns are left out. Such text is
// for execution plans and messages only; a definition is always stored as the text it was
// written in, never as built text.
//
// A caller sets the switches, calls one Build operation, reads ExpressionLiteral and calls
// ClearExpr. Each session and configuration owns one builder and uses it from one thread.
#pragma once

#include <cstdint>

#include "noxexpr.h"
#include "noxstrings.h"

namespace nox {

class TNOXExprBuilder {
public:
  TNOXExprBuilder();
  TNOXExprBuilder(const TNOXExprBuilder&) = delete;
  TNOXExprBuilder& operator=(const TNOXExprBuilder&) = delete;

  // A dynamic parameter with a value is written as the literal of its value instead of "?".
  bool IncludeParameterValues() const { return FIncludeParameterValues; }
  void SetIncludeParameterValues(bool value) { FIncludeParameterValues = value; }
  // Conditions are followed by their plan lines.
  bool IncludePlan() const { return FIncludePlan; }
  void SetIncludePlan(bool value) { FIncludePlan = value; }
  // Plan lines carry row counts and costs.
  bool IncludePlanCosts() const { return FIncludePlanCosts; }
  void SetIncludePlanCosts(bool value) { FIncludePlanCosts = value; }
  // -1: no indentation; n >= 0: every line break is followed by n + 1 units of three blanks.
  int32_t IndentationLevel() const { return FIndentationLevel; }
  void SetIndentationLevel(int32_t value) { FIndentationLevel = value; }
  // A line break is CR LF; when False it is one blank.
  bool IncludeLineBreaks() const { return FIncludeLineBreaks; }
  void SetIncludeLineBreaks(bool value) { FIncludeLineBreaks = value; }

  // Appends the text of any expression tree; nothing for nil.
  void BuildExpr(const TNOXExprToken* token);
  // Appends a query (ttQUERY); with noLineBreaks the query is written on one line.
  void BuildQuery(const TNOXExprToken* token, bool noLineBreaks);
  // Append an INSERT, UPDATE or DELETE statement (ttDYNSTATEMENT).
  void BuildInsert(const TNOXExprToken* token);
  void BuildUpdate(const TNOXExprToken* token);
  void BuildDelete(const TNOXExprToken* token);
  // A DML statement through its builder, any other non-statement tree through BuildExpr; other
  // statements and nil add nothing.
  void BuildStatement(const TNOXExprToken* token);

  // The text built so far.
  String ExpressionLiteral() const { return FStringBuilder.ToString(); }
  // Empties the text.
  void ClearExpr() { FStringBuilder.SetLength(0); }

private:
  void Append(StringView text) { FStringBuilder.Append(text); }
  void Append(Char ch) { FStringBuilder.Append(ch); }
  void NewLine();
  void AppendQuoted(StringView name);
  void AppendUnquotedName(StringView name);
  void AppendQualifiedName(const TNOXExprToken& token);
  void AppendLiteral(int32_t dataType, int32_t subType, const String& text);
  void AppendParameter(const TNOXExprToken& token);
  void AppendDataType(const TNOXExprToken& token);
  void AppendCollate(const TNOXExprToken* clause);
  void AppendDirection(const TNOXExprToken* clause);
  void AppendHead(const TNOXExprToken& token);
  // The arguments from first on, each read by the grammar at level (a function's own per argument).
  void AppendList(const TNOXExprToken& token, int32_t first, StringView separator, int32_t level);
  // The tree, in parentheses when the grammar would read a construct of a tighter level there.
  void BuildOperand(const TNOXExprToken* token, int32_t level);
  void AppendBinary(const TNOXExprToken& token);
  void AppendPredicate(const TNOXExprToken& token);
  void AppendFunction(const TNOXExprToken& token);
  void AppendCast(const TNOXExprToken& token);
  void AppendCase(const TNOXExprToken& token);
  void AppendFrom(const TNOXExprToken& query);
  void AppendJoins(const TNOXExprToken& table, bool tableWritten);
  void AppendWhere(const TNOXExprToken& query);
  void AppendItems(const TNOXExprToken* clause, StringView keyword);
  void AppendQueryOptions(const TNOXExprToken& query);
  // NewLine, the verb and the statement's table; answers the statement's query, nil when none.
  const TNOXExprToken* BeginDml(const TNOXExprToken* token, StringView verb);

  // Plan layout of conditions (noxbuilder_plan.cpp).
  void AppendPlanBinary(const TNOXExprToken& token);
  void AppendPlanLines(const TNOXExprToken& token);
  void AppendScanLine(const TNOXExprToken& token);
  void AppendHint(const TNOXExprToken& token);

  TNOXStringBuilder FStringBuilder;
  bool FIncludeParameterValues = false;
  bool FIncludePlan = false;
  bool FIncludePlanCosts = false;
  int32_t FIndentationLevel = -1;
  bool FIncludeLineBreaks = false;
};

}  // namespace nox
