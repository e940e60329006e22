// Name resolution: columns, variables, parameters, cursors, statements, labels, dynamic
// parameters and catalog references.
#include "noxvalidater.h"

#include "noxerror.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw ENOXException(ErrSqlText, u"not built"); }

}  // namespace

void TNOXExprValidater::ResolveColumnRef(TNOXExprToken&) { NotBuilt(); }
bool TNOXExprValidater::ResolveParam(TNOXExprToken&, bool) { NotBuilt(); }
void TNOXExprValidater::AssignSourceType(TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::ResolveVariableRef(TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::ResolveCursor(TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::ResolveStatement(TNOXExprToken&) { NotBuilt(); }
void TNOXExprValidater::ResolveDynParam(TNOXExprToken&) { NotBuilt(); }

}  // namespace nox
