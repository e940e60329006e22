// Operators and predicates: arithmetic, comparisons, three-valued logic, BETWEEN, IN, IS NULL,
// LIKE and CONTAINS.
#include <stdexcept>

#include "noxevaluator.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw std::logic_error("not built"); }

}  // namespace

void TNOXExprEvaluator::EvaluateAdd(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSub(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateMul(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateDiv(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateMod(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateNegate(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateSubInterval(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateComparison(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateAnd(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateOr(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateNot(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateBetween(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateIn(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateNotIn(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateIsNull(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateLike(TNOXExprToken&) { NotBuilt(); }
void TNOXExprEvaluator::EvaluateContainsPredicate(TNOXExprToken&) { NotBuilt(); }

}  // namespace nox
