// The session-forwarding evaluator context of the local statement, procedure and script managers,
// and the read locks and change count of the roots that hold their users' rights.
#include "noxmgrshared.h"

#include "noxdblockmgr.h"
#include "noxlocalconfigmgr.h"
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

TNOXRightsReadScope::TNOXRightsReadScope(TNOXLocalDatabaseManager& Database)
    : FCatalog(Database.CatalogManager()), FConfig(Database.LocalSession().ConfigManager()) {}

uint32_t RightsChangeCount(TNOXLocalDatabaseManager& Database) {
  return Database.CatalogManager().ChangeCount() + Database.LocalSession().ConfigManager().ChangeCount();
}

uint32_t CurrentRightsChangeCount(TNOXLocalDatabaseManager& Database) {
  if (!Database.CatalogManager().FileUnchanged() || !Database.LocalSession().ConfigManager().FileUnchanged())
    TNOXRightsReadScope Read(Database);
  return RightsChangeCount(Database);
}

}  // namespace nox
