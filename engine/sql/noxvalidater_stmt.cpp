// Statement validation: INSERT, UPDATE and DELETE binding, the constant clauses of definitions
// and administration statements, and the release of what statements took.
#include "noxvalidater.h"

#include "noxerror.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt() { throw ENOXException(ErrSqlText, u"not built"); }

}  // namespace

void TNOXExprValidater::ValidateStatement(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::UnlockStatement(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateInsert(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateUpdate(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateDelete(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateDefinition(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateBackup(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSaveUpdates(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateCompare(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateMigrate(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateImportExport(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateReset(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSessionStatement(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateTableElements(TNOXExprToken& /*root*/) { NotBuilt(); }

void TNOXExprValidater::ValidateTableAttributes(TNOXExprToken& /*root*/) { NotBuilt(); }

}  // namespace nox
