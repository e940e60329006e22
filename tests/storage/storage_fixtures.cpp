// The fake session, database and evaluator of the storage manager tests.
#include "storage_fixtures.h"

#include "noxstring.h"

namespace nox::test {

// The context's state and flags are reset before the hook runs, so OnExecuteRoutine starts from a
// fresh run and can leave its own outcome in them. The evaluator needs a context here, as it is
// dereferenced without a check.
void TStorageEvaluator::ExecuteRoutine(TNOXExprToken& Token) {
  TNOXEvaluatorContext& Current = *Context();
  Current.FEvaluationState = esRun;
  Current.FRetryAfterException = false;
  Current.FAborted = false;
  ++RoutineCount;
  if (OnExecuteRoutine) OnExecuteRoutine(Token, Current);
}

TStorageSession::TStorageSession() {
  // The configuration is given a pointer to the session's own Language member, so the destructor
  // takes it away again before the members are destroyed.
  Configuration.SetLanguage(&Language);
  CurrentUser = Configuration.AdminUser();
}

TStorageSession::~TStorageSession() { Configuration.SetLanguage(nullptr); }

String TStorageSession::CurrentUserName() { return CurrentUser != nullptr ? CurrentUser->GetName() : String(); }

// The function returns a reference and so cannot answer "none". Code that asks for the log fails
// with an error instead.
TNOXLogManager& TStorageSession::LogManager() { throw ENOXException(ErrOther, u"The test session has no event log"); }

void TStorageSession::CheckPrivilege(TNOXPrivilegedConfigObject&, int32_t PrivilegeNumber, StringView OperationText) {
  // The check is recorded before it may be denied, so a test can see refused requests in Checks
  // too.
  Checks.push_back(TCheck{PrivilegeNumber, String(OperationText)});
  if (DeniedPrivileges.count(PrivilegeNumber) != 0)
    throw ENOXException(ErrNoPrivilege, FormatMsg(MsgNoPrivilege, {OperationText}));
}

void TStorageSession::PopCurrentUser() {
  // With nothing on the stack the current user stays as it is.
  if (UserStack.empty()) return;
  CurrentUser = UserStack.back();
  UserStack.pop_back();
}

void TStorageSession::LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                               int32_t EventErrorCode) {
  Events.push_back(TLoggedEvent{EventCategory, EventFunctionCode, String(EventDescription), EventErrorCode});
}

void TStorageSession::LogException(const std::exception& Exception, int32_t FunctionCode) noexcept {
  // An ENOXException keeps its own message and code. Other exceptions are logged with their what()
  // text under ErrOther.
  if (const auto* E = dynamic_cast<const ENOXException*>(&Exception))
    Events.push_back(TLoggedEvent{0, FunctionCode, E->ErrorMsg(), E->ErrorCode()});
  else
    Events.push_back(TLoggedEvent{0, FunctionCode, FromUtf8(Exception.what()), ErrOther});
}

// Sets up files, catalog entry, lock manager, catalog manager and registries in that order, as
// later parts are handed pointers to earlier ones. An in-memory database keeps its files in a
// memory file manager, otherwise they go to a temporary folder.
TStorageDatabase::TStorageDatabase(TStorageSession& Session, bool InMemory) : FSession(Session) {
  if (InMemory) {
    FFiles = std::make_unique<TNOXMemoryFileManager>(nullptr);
  } else {
    FFolder = std::make_unique<TTempFolder>();
    FPath = FFolder->File("");
    FFiles = std::make_unique<TNOXOSFileManager>(nullptr);
  }
  auto Entry = std::make_unique<TNOXDatabaseContainer>(&Session.Configuration);
  Entry->SetName(u"db");
  Entry->SetInMemory(InMemory);
  Entry->SetPath(FPath);
  Session.Configuration.Databases().Add(Entry.get());
  // Ownership is released only after Add has returned, so an exception from Add still frees the
  // entry. From then on the session's configuration holds it, and the session has to outlive this
  // database.
  FDatabase = Entry.release();
  FCatalog = std::make_unique<TNOXCatalog>(&Session.Configuration);
  FCatalog->SetParent(FDatabase);
  FDatabase->SetCatalog(FCatalog.get());

  const TNOXEngineManagerSettings& Settings = Session.Settings();
  FLockManager = std::make_unique<TNOXDatabaseLockManager>(FDatabase, FFiles.get(), this);
  FLockManager->SetFileName(Settings.CatalogName() + Settings.LockExtension());
  // The lock manager is opened before the catalog manager that receives it is made.
  FLockManager->Open();
  FCatalogManager = std::make_unique<TNOXCatalogManager>(FCatalog.get(), FLockManager.get(), FFiles.get(), this);
  FCatalogManager->SetFileName(Settings.CatalogName() + Settings.CatalogExtension());
  FCatalogManager->SetBackupCopyFileName(Settings.CatalogName() + Settings.CatalogExtension() +
                                         Settings.CopyExtension());
  FTableManagers = std::make_unique<TNOXTableManagers>(this);
  FViewManagers = std::make_unique<TNOXViewManagers>(this);
  FRoutineManagers = std::make_unique<TNOXRoutineManagers>(this);
}

// Teardown reverses the construction: the registries with their managers go first, then the
// catalog manager and the lock manager it was given. The database entry remains in the
// configuration, so its catalog pointer is cleared before the catalog is freed.
TStorageDatabase::~TStorageDatabase() {
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  FDatabase->SetCatalog(nullptr);
  FCatalog.reset();
}

// The four operations raise different codes, so a test can tell from the code which one failed.
void TStorageDatabase::RaiseBackupError(StringView Detail) { throw ENOXException(1300, String(Detail)); }
void TStorageDatabase::RaiseRestoreError(StringView Detail) { throw ENOXException(1301, String(Detail)); }
void TStorageDatabase::RaiseSaveUpdatesError(StringView Detail) { throw ENOXException(1304, String(Detail)); }
void TStorageDatabase::RaiseLoadUpdatesError(StringView Detail) { throw ENOXException(1305, String(Detail)); }

}  // namespace nox::test
