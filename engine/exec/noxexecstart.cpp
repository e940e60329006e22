// Start-up of the execution layer (see noxexecstart.h).
#include "noxexecstart.h"

#include "noxcursortext.h"
#include "noxcursorvalue.h"
#include "noxindexedcursor.h"
#include "noxprocmgr.h"
#include "noxqueryresult.h"
#include "noxscriptmgr.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"

namespace nox {

// Runs the registration calls one after another, unconditionally and without a result to check, so
// a factory group whose call is not in this list is not set by engine start-up.
void StartExecutionLayer() {
  RegisterLocalCursorFactory();
  RegisterCursorValueFactory();
  RegisterQueryResultFactories();
  RegisterStatementPrepareFactory();
  RegisterProcedurePrepareFactory();
  RegisterScriptPrepareFactory();
  RegisterStatementValueFactories();
  RegisterCursorTextTransfer();
}

}  // namespace nox
