// The session-forwarding evaluator context of the local statement, procedure and script managers.
#include "noxmgrshared.h"

#include "noxlocaldbmgr.h"
#include "noxstorageservices.h"

namespace nox {

std::unique_ptr<TNOXEvaluatorContext> NewSessionContext(TNOXLocalDatabaseManager& DatabaseToUse) {
  auto Context = std::make_unique<TNOXEvaluatorContext>();
  TNOXLocalSessionManager& Session = DatabaseToUse.LocalSession();
  Context->SetDatabaseManager(&DatabaseToUse);
  Context->FOnProgress = [&Session](int32_t PercentDone, bool& Continue) { Continue = Session.SetProgress(PercentDone); };
  Context->FOnStatusMessage = [&Session](StringView Msg) { Session.StatusMessage(Msg, false); };
  Context->FOnLogMessage = [&Session](StringView Msg) { Session.LogMessage(Msg); };
  return Context;
}

}  // namespace nox
