// Predicates: BETWEEN, IN (with the cached sorted list of an IN over constants and parameters),
// IS NULL, LIKE and CONTAINS, with their negations.
#include "noxcollation.h"
#include "noxevaluator.h"
#include "noxevaluator_internal.h"

namespace nox {

// Evaluates the SQL predicates of a token tree. A method evaluates the tested operand in argument
// slot 0, then as a rule the remaining slots, and leaves a Boolean or NULL in the predicate
// token's own value. A plain predicate and its negation share one method that looks at the token
// operator, except IN and NOT IN. Those two both call EvaluateInStart first, which settles short
// lists, NULL tested values and subqueries, and which must run before the rest because they then
// read the tested value without evaluating it again.
void TNOXExprEvaluator::EvaluateBetween(TNOXExprToken& token) {
  TNOXExprToken& tested = *token.Argument(0);
  const TNOXValue& value = EvaluateOperand(tested);
  TNOXValue& result = ResultOf(token);
  if (FStandardNullBehavior && value.GetAnyNull()) {
    result.SetNull(true);
    return;
  }
  const TNOXValue& low = EvaluateOperand(*token.Argument(1));
  const TNOXValue& high = EvaluateOperand(*token.Argument(2));
  if (FStandardNullBehavior && (low.GetAnyNull() || high.GetAnyNull())) {
    result.SetNull(true);
    return;
  }
  // The bounds are taken as written, low first.
  const int32_t partialLength = token.PartialLength();
  const int32_t collation = tested.Collation();
  // Both bounds are inclusive and compare under the tested operand's collation. 5 BETWEEN 1 AND 5
  // is True, while 5 BETWEEN 10 AND 1 fails the first comparison and is False, since the bounds
  // are not swapped.
  const bool inside = value.Compare(low, partialLength, false, collation) >= 0 &&
                      value.Compare(high, partialLength, false, collation) <= 0;
  result.SetAsBoolean(token.TokenOperator() == toBETWEEN ? inside : !inside);
}

// Returns true when the result is already final. False means an element list is still to be
// searched and the tested operand has been evaluated, so the caller may read its Value().
bool TNOXExprEvaluator::EvaluateInStart(TNOXExprToken& token, bool negate) {
  TNOXValue& result = ResultOf(token);
  // With no elements nothing can match: IN gives False and NOT IN gives True, without evaluating
  // the tested operand.
  if (token.NumArguments() < 2) {
    result.SetAsBoolean(negate);
    return true;
  }
  TNOXExprToken& tested = *token.Argument(0);
  const TNOXValue& value = EvaluateOperand(tested);
  if (FStandardNullBehavior && value.GetAnyNull()) {
    result.SetNull(true);
    return true;
  }
  TNOXExprToken& first = *token.Argument(1);
  if (first.TokenType() != ttQUERY) return false;
  EvaluateToken(first);
  EvaluateInQuery(tested, token.PartialLength(), first, token);
  if (negate) NegateBoolean(result, result);
  return true;
}

void TNOXExprEvaluator::EvaluateIn(TNOXExprToken& token) {
  if (EvaluateInStart(token, false)) return;
  TNOXValue& result = ResultOf(token);
  const TNOXExprToken& tested = *token.Argument(0);
  const TNOXValue& value = *tested.Value();
  const int32_t collation = tested.Collation();
  if (auto* cache = dynamic_cast<TNOXInContainedValue*>(&result)) {
    // The list is collected once and kept sorted in the value until the tree is reset.
    if (cache->NumValues() == 0) {
      // Runs only while the cache is empty. Later calls skip evaluating the elements, so a changed
      // parameter shows up only after the cached values are cleared.
      for (int32_t i = 1; i < token.NumArguments(); ++i) {
        TNOXValue& element = EvaluateOperand(*token.Argument(i));
        if (!(FStandardNullBehavior && element.GetAnyNull())) cache->AddValue(element);
      }
      // Sorting must use the same collation as the FindValue call below, or the search would not
      // agree with the order of the list.
      cache->SortValues(collation);
    }
    result.SetAsBoolean(cache->FindValue(value, collation));
    return;
  }
  bool found = false;
  // Stops at the first match, so the elements after it are not evaluated.
  for (int32_t i = 1; i < token.NumArguments() && !found; ++i) {
    const TNOXValue& element = EvaluateOperand(*token.Argument(i));
    if (FStandardNullBehavior && element.GetAnyNull()) continue;
    found = value.Compare(element, token.PartialLength(), false, collation) == 0;
  }
  result.SetAsBoolean(found);
}

void TNOXExprEvaluator::EvaluateNotIn(TNOXExprToken& token) {
  if (EvaluateInStart(token, true)) return;
  TNOXValue& result = ResultOf(token);
  const TNOXExprToken& tested = *token.Argument(0);
  const TNOXValue& value = *tested.Value();
  bool allNull = true;
  // Evaluates every element without stopping early, because the second loop reads the elements
  // through Value() alone.
  for (int32_t i = 1; i < token.NumArguments(); ++i) {
    if (!EvaluateOperand(*token.Argument(i)).GetAnyNull()) allNull = false;
  }
  // A list of NULLs only says nothing about the value: False, in both NULL modes.
  bool found = allNull;
  for (int32_t i = 1; i < token.NumArguments() && !found; ++i) {
    const TNOXValue& element = *token.Argument(i)->Value();
    if (element.GetAnyNull()) continue;
    found = value.Compare(element, token.PartialLength(), false, tested.Collation()) == 0;
  }
  // For a list of NULLs found starts out true, the loop is skipped and this gives False. 4 NOT IN
  // (NULL, 3) skips the NULL, finds no match and gives True.
  result.SetAsBoolean(!found);
}

void TNOXExprEvaluator::EvaluateIsNull(TNOXExprToken& token) {
  const TNOXValue& value = EvaluateOperand(*token.Argument(0));
  if (TNOXExprToken* marker = token.Argument(1)) EvaluateToken(*marker);
  ResultOf(token).SetAsBoolean(token.TokenOperator() == toISNULL ? value.Null() : !value.GetAnyNull());
}

void TNOXExprEvaluator::EvaluateLike(TNOXExprToken& token) {
  TNOXExprToken& tested = *token.Argument(0);
  const TNOXValue& value = EvaluateOperand(tested);
  TNOXValue& result = ResultOf(token);
  if (NullRule(value)) {
    result.SetNull(true);
    return;
  }
  const TNOXValue& pattern = EvaluateOperand(*token.Argument(1));
  Char escape = 0;
  if (TNOXExprToken* escapeToken = token.Argument(2)) {
    // An empty (or NULL) escape text means no escape character.
    const String escapeText = ReadText(EvaluateOperand(*escapeToken));
    // Only the first character of the escape text counts.
    if (!escapeText.empty()) escape = escapeText[0];
  }
  if (NullRule(pattern)) {
    result.SetNull(true);
    return;
  }
  const bool matches = MatchesLike(static_cast<uint32_t>(tested.Collation()), ReadText(value), ReadText(pattern), u'%',
                                   u'_', escape);
  result.SetAsBoolean(token.TokenOperator() == toLIKE ? matches : !matches);
}

void TNOXExprEvaluator::EvaluateContainsPredicate(TNOXExprToken& token) {
  TNOXExprToken& column = *token.Argument(0);
  const TNOXValue& value = EvaluateOperand(column);
  TNOXValue& result = ResultOf(token);
  if (NullRule(value)) {
    result.SetNull(true);
    return;
  }
  TNOXExprToken& search = *token.Argument(1);
  EvaluateToken(search);
  const TNOXTokenOperator op = token.TokenOperator();
  if (op == toCONTAINS || op == toNOTCONTAINS) {
    EvaluateContains(column, search, token);
  } else {
    EvaluateContainsAny(column, search, token);
  }
  // Both helpers are called the same way for the plain and the negated operator, so the negation
  // is applied here, in place.
  if (op == toNOTCONTAINS || op == toNOTCONTAINSANY) NegateBoolean(result, result);
}

}  // namespace nox
