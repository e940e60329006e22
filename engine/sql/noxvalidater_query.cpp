// Query validation: FROM lists and joins, select columns and their names, grouping, ordering,
// aggregate references and the distribution of conditions to the tables they concern.
#include "noxvalidater.h"

#include "noxerror.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw ENOXException(ErrSqlText, u"not built"); }

}  // namespace

void TNOXExprValidater::ValidateQuery(TNOXExprToken& /*query*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSelectColumn(TNOXExprToken& /*query*/, TNOXExprToken& /*column*/) { NotBuilt(); }

void TNOXExprValidater::SetSelectColumnName(TNOXExprToken& /*query*/, TNOXExprToken& /*column*/) { NotBuilt(); }

TNOXExprToken* TNOXExprValidater::AddHiddenSelectColumn(TNOXExprToken& /*query*/, TNOXExprToken& /*expr*/) { NotBuilt(); }

void TNOXExprValidater::ResolveSelectColumnRef(TNOXExprToken& /*query*/, TNOXExprToken& /*expr*/, bool /*noConversion*/, bool /*keepBlob*/,
                              bool /*matchAlias*/) { NotBuilt(); }

void TNOXExprValidater::ConvertToSelectColumnRef(TNOXExprToken& /*expr*/, TNOXExprToken& /*column*/, bool /*keepBlob*/) { NotBuilt(); }

bool TNOXExprValidater::SameExpression(const TNOXExprToken* /*a*/, const TNOXExprToken* /*b*/) const { NotBuilt(); }

void TNOXExprValidater::ResolveAggregateRefs(TNOXExprToken& /*query*/, TNOXExprToken& /*expr*/, bool /*inHaving*/, bool /*hasAggregate*/) { NotBuilt(); }

void TNOXExprValidater::CheckSelectColumnRefs(TNOXExprToken& /*query*/) { NotBuilt(); }

void TNOXExprValidater::CheckDuplicateTableName(TNOXExprToken& /*query*/, TNOXExprToken& /*table*/) { NotBuilt(); }

void TNOXExprValidater::MoveJoinsToSource(TNOXExprToken& /*query*/) { NotBuilt(); }

void TNOXExprValidater::DistributeWhereConditions(TNOXExprToken& /*query*/) { NotBuilt(); }

void TNOXExprValidater::DistributeJoinConditions(TNOXExprToken& /*query*/) { NotBuilt(); }

bool TNOXExprValidater::AddTableCondition(TNOXExprToken& /*query*/, TNOXExprToken* /*condition*/, TNOXExprToken* /*join*/) { NotBuilt(); }

}  // namespace nox
