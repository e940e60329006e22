// Plan text of optimised conditions: after each condition, how it is served (row scan or index
// scan), its estimated rows or keys and cost, a partial-length note and an index hint.
//
// The lines read the optimiser's marks on the condition tokens. Plan text always breaks lines
// with CR LF, and byte sizes use "." as decimal separator whatever the locale, so a plan reads the
// same on every machine.
#include "noxbuilder.h"

#include "noxexpr_tree.h"
#include "noxliteral.h"
#include "noxoptimizer.h"
#include "noxstring.h"

namespace nox {

namespace {

// Both sides of an AND or OR are served alike: same optimise type and name.
bool SidesAlike(const TNOXExprToken& token) {
  const TNOXExprToken* left = token.LeftToken();
  const TNOXExprToken* right = token.RightToken();
  return left && right && left->OptimizeType() == right->OptimizeType() &&
         SameOptimizeName(left->OptimizeName(), right->OptimizeName());
}

}  // namespace

void TNOXExprBuilder::AppendPlanBinary(const TNOXExprToken& token) {
  const bool savedLineBreaks = FIncludeLineBreaks;
  FIncludeLineBreaks = true;
  if (IsAndOr(token) && !token.OptimizeName().empty()) {
    // One access path serves the whole combination: its text on one line, then its plan.
    FIncludePlan = false;
    AppendBinary(token);
    FIncludePlan = true;
    NewLine();
    NewLine();
    AppendPlanLines(token);
  } else if (IsAndOr(token)) {
    BuildExpr(token.LeftToken());
    NewLine();
    NewLine();
    Append(token.TokenOperator() == toAND ? StringView(u"AND") : StringView(u"OR"));
    NewLine();
    NewLine();
    BuildExpr(token.RightToken());
  } else if (IsComparisonOperator(token.TokenOperator())) {
    AppendBinary(token);
    NewLine();
    NewLine();
    AppendPlanLines(token);
  } else {
    AppendBinary(token);
  }
  FIncludeLineBreaks = savedLineBreaks;
}

void TNOXExprBuilder::AppendPlanLines(const TNOXExprToken& token) {
  if (!ContainsColumnRef(&token) || token.OptimizeName().empty()) return;
  if (token.PartialLength() > 0) {
    Append(FormatMsg(u"Partial length match on %s char(s)", {IntegerToStr(token.PartialLength())}));
    Append(u' ');
  }
  AppendScanLine(token);
  if (!IsAndOr(token) || SidesAlike(token)) {
    AppendHint(token);
  } else {
    AppendHint(*token.LeftToken());
    AppendHint(*token.RightToken());
  }
}

void TNOXExprBuilder::AppendScanLine(const TNOXExprToken& token) {
  StringView text;
  if (token.OptimizeType() == 0 && token.LastOptimizeType() != 0) {
    text = FIncludePlanCosts
               ? u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s estimated cost"
               : u"Row scan with one or more index scans eliminated due to cost (%s)";
  } else if (token.OptimizeType() == 0) {
    text = FIncludePlanCosts ? u"Row scan (%s): %s rows, %s estimated cost" : u"Row scan (%s)";
  } else if (token.OptimizeType() == 2) {
    text = FIncludePlanCosts ? u"Index scan (%s): %s keys, %s estimated cost" : u"Index scan (%s)";
  } else {
    return;  // partly served by an index: no scan line
  }
  Append(FormatMsg(text, {token.OptimizeName(), IntegerToStr(token.OptimizeCount()),
                          FormatByteSize(token.OptimizeCost(), u'.')}));
}

void TNOXExprBuilder::AppendHint(const TNOXExprToken& token) {
  if (token.OptimizeType() != 0 || token.OptimizeHintName().empty()) return;
  NewLine();
  NewLine();
  Append(FormatMsg(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                   {token.OptimizeName(), token.OptimizeHintName()}));
}

}  // namespace nox
