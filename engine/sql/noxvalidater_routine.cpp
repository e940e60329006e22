// Routine and control-statement validation: parameters, declarations and duplicate names,
// assignment targets, CALL, FETCH, cursor changes and labels.
#include "noxvalidater.h"

#include "noxerror.h"

namespace nox {

namespace {

// Rejects routine and control-statement validation by raising ENOXException with ErrSqlText and
// the text "not built". Each validater method below passes control straight here without reading
// its tokens, so no method depends on another having run first and no state is shared between
// them. Because the function is [[noreturn]], it has to leave by throwing: returning normally
// would be undefined behaviour in every caller.
[[noreturn]] void NotBuilt() { throw ENOXException(ErrSqlText, u"not built"); }

}  // namespace

// The parameter is unnamed, so the token tree is left exactly as the caller passed it when the
// exception leaves.
void TNOXExprValidater::ValidateRoutine(TNOXExprToken& /*routine*/) { NotBuilt(); }

// Throws just as the validating call does. Destructors are noexcept by default, so calling this
// from one without catching inside it ends in std::terminate.
void TNOXExprValidater::UnlockRoutine(TNOXExprToken& /*routine*/) { NotBuilt(); }

void TNOXExprValidater::ValidateBlock(TNOXExprToken& /*block*/) { NotBuilt(); }

void TNOXExprValidater::UnlockBlock(TNOXExprToken& /*block*/) { NotBuilt(); }

void TNOXExprValidater::ValidateControl(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::UnlockControl(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateParams(TNOXExprToken& /*params*/) { NotBuilt(); }

void TNOXExprValidater::ValidateDeclarations(TNOXExprToken& /*declarations*/) { NotBuilt(); }

// The source pointer is never dereferenced, so null and non-null take the same path.
void TNOXExprValidater::CheckAssignmentTarget(TNOXExprToken& /*target*/, TNOXExprToken* /*source*/) { NotBuilt(); }

// The exception is raised without comparing names, so a unique variable gets it as well; catching
// it does not prove that a duplicate exists.
void TNOXExprValidater::CheckDuplicateVariable(TNOXExprToken& /*declarations*/, TNOXExprToken& /*variable*/) { NotBuilt(); }

// A null params pointer does not count as an empty list that passes; the call throws either way.
void TNOXExprValidater::CheckDuplicateParamName(TNOXExprToken* /*params*/, TNOXExprToken& /*variable*/) { NotBuilt(); }

void TNOXExprValidater::CheckDuplicateCursor(TNOXExprToken& /*declarations*/, TNOXExprToken& /*cursor*/) { NotBuilt(); }

void TNOXExprValidater::CheckDuplicateResultCursor(TNOXExprToken& /*declarations*/, TNOXExprToken& /*cursor*/) { NotBuilt(); }

void TNOXExprValidater::CheckDuplicateStatement(TNOXExprToken& /*declarations*/, TNOXExprToken& /*statement*/) { NotBuilt(); }

// The error code and text are the same for every statement kind, so a handler cannot tell from
// them which statement was rejected.
void TNOXExprValidater::ValidateCall(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateCase(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateClose(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateDeleteCursor(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateExecute(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateExecuteImmediate(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateFetch(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateIf(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateInsertCursor(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateIterate(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateLeave(TNOXExprToken& /*token*/) { NotBuilt(); }

// Control leaves before any nested statement is visited, so the body of the loop is not walked.
void TNOXExprValidater::ValidateLoop(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateOpen(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidatePrepare(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateRaise(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateRefresh(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateRepeat(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateRetry(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateReturn(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSet(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSetLogMessage(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSetProgress(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateSetStatusMessage(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateStartTransaction(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateUnprepare(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateUpdateCursor(TNOXExprToken& /*token*/) { NotBuilt(); }

void TNOXExprValidater::ValidateUse(TNOXExprToken& /*token*/) { NotBuilt(); }

// A caller stepping through a list of statements stops at the first one sent here, unless it
// catches the exception for each statement.
void TNOXExprValidater::ValidateWhile(TNOXExprToken& /*token*/) { NotBuilt(); }

}  // namespace nox
