// Operand typing rules: the type checks, binary and unary operand rules, result types,
// predicates, compatibility, result lists, widening and CAST.
#include "noxvalidater.h"

#include "noxerror.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw ENOXException(ErrSqlText, u"not built"); }

}  // namespace

void TNOXExprValidater::GetCompatibleTypes(const TNOXExprToken&, int32_t, int32_t, TNOXTypeSet&, TNOXTypeSet&) {
  NotBuilt();
}
void TNOXExprValidater::CheckDataType(const TNOXExprToken&, const TNOXTypeSet&, const TNOXTypeSet&) { NotBuilt(); }
void TNOXExprValidater::CheckNotArrayRef(const TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::CheckPlainOperand(const TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::CheckBinaryOperands(TNOXTokenOperator, int32_t, int32_t, TNOXExprToken&, TNOXExprToken&) {
  NotBuilt();
}
void TNOXExprValidater::SetBinaryResultType(TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::InferDynParamType(TNOXExprToken&, const TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::CheckUnaryOperand(TNOXTokenOperator, TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::ValidatePredicate(TNOXExprToken&) { NotBuilt(); }
bool TNOXExprValidater::IsValueSubQuery(const TNOXExprToken&) const { NotBuilt(); }

}  // namespace nox
