// Placeholders of the procedural statements until they are built: the block executor and every
// control handler raise the "not available" statement error.
// The unit that builds them replaces this file.
#include "noxlocalevaluator.h"

namespace nox {

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteBlock(TNOXExprToken& Block) { RaiseNotAvailable(Block); }

#define NOX_CONTROL_NOT_AVAILABLE(Name) \
  TNOXExprToken* TNOXLocalExprEvaluator::Name(TNOXExprToken& Token) { RaiseNotAvailable(Token); }

NOX_CONTROL_NOT_AVAILABLE(ExecuteAbort)
NOX_CONTROL_NOT_AVAILABLE(ExecuteCall)
NOX_CONTROL_NOT_AVAILABLE(ExecuteCase)
NOX_CONTROL_NOT_AVAILABLE(ExecuteClose)
NOX_CONTROL_NOT_AVAILABLE(ExecuteCommit)
NOX_CONTROL_NOT_AVAILABLE(ExecuteDeleteCursor)
NOX_CONTROL_NOT_AVAILABLE(ExecuteExecute)
NOX_CONTROL_NOT_AVAILABLE(ExecuteExecuteImmediate)
NOX_CONTROL_NOT_AVAILABLE(ExecuteFetch)
NOX_CONTROL_NOT_AVAILABLE(ExecuteIf)
NOX_CONTROL_NOT_AVAILABLE(ExecuteInsertCursor)
NOX_CONTROL_NOT_AVAILABLE(ExecuteIterate)
NOX_CONTROL_NOT_AVAILABLE(ExecuteLeave)
NOX_CONTROL_NOT_AVAILABLE(ExecuteLoop)
NOX_CONTROL_NOT_AVAILABLE(ExecuteOpen)
NOX_CONTROL_NOT_AVAILABLE(ExecutePrepare)
NOX_CONTROL_NOT_AVAILABLE(ExecuteRaise)
NOX_CONTROL_NOT_AVAILABLE(ExecuteRefresh)
NOX_CONTROL_NOT_AVAILABLE(ExecuteRepeat)
NOX_CONTROL_NOT_AVAILABLE(ExecuteRetry)
NOX_CONTROL_NOT_AVAILABLE(ExecuteRollback)
NOX_CONTROL_NOT_AVAILABLE(ExecuteSet)
NOX_CONTROL_NOT_AVAILABLE(ExecuteSetLogMessage)
NOX_CONTROL_NOT_AVAILABLE(ExecuteSetProgress)
NOX_CONTROL_NOT_AVAILABLE(ExecuteSetStatusMessage)
NOX_CONTROL_NOT_AVAILABLE(ExecuteStartTransaction)
NOX_CONTROL_NOT_AVAILABLE(ExecuteUnprepare)
NOX_CONTROL_NOT_AVAILABLE(ExecuteUpdateCursor)
NOX_CONTROL_NOT_AVAILABLE(ExecuteWhile)

#undef NOX_CONTROL_NOT_AVAILABLE

}  // namespace nox
