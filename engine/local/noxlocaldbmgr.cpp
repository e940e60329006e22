// The local database manager: creation, open and close with the use count, the guards and error
// raisers, the catalog hooks, CatalogVersion, Drop and Rename.
#include "noxlocaldbmgr.h"

#include <exception>

#include "noxcatalog.h"
#include "noxchangeregion.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalinfoschema.h"
#include "noxlocalsession.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxviews.h"

namespace nox {

namespace {

// Runs Step; keeps the first failure in Failure and goes on.
template <class F>
void RunKeepingFirstFailure(std::exception_ptr& Failure, F&& Step) {
  // The failures after the first are dropped, so the caller has to rethrow Failure once its last
  // step has run; until then nothing reaches it.
  try {
    Step();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
}

// Reason of 404 for an operation inside a running statement: database type, name, operation.
constexpr char16_t MsgStatementRunning[] =
    u"This operation cannot be performed while a statement is running on the %s %s (%s)";

// 404 naming Operation while a statement or a query of Manager's database runs. Transaction
// control, DDL, backup and the other operations that check the transaction state wait for its
// end: the statement could not take their work back, and the tables and files they change or
// close are still in its use.
void CheckNoStatement(TNOXLocalDatabaseManager& Manager, StringView Operation) {
  if (!Manager.StatementRunning()) return;
  TNOXDatabaseContainer& Database = Manager.Database();
  Manager.RaiseTransactionError(FormatMsg(MsgStatementRunning, {Database.GetTypeName(), Database.GetName(), Operation}));
}

}  // namespace

// ---- Creation --------------------------------------------------------------------------------------------

TNOXLocalDatabaseManager::TNOXLocalDatabaseManager(TNOXDatabaseContainer* DatabaseToManage,
                                                   TNOXFileManager* FileManagerToUse,
                                                   TNOXLocalSessionManager* SessionManagerToUse,
                                                   bool CreateSchemaInformation)
    : FSessionManager(SessionManagerToUse),
      FDatabase(DatabaseToManage),
      FCreateSchemaInformation(CreateSchemaInformation),
      FFileManager(FileManagerToUse) {
  // The catalog comes first because the lock manager's and catalog manager's set-up below builds
  // on it. The container gets a plain pointer only; ownership stays with FCatalog, which is why
  // the destructor takes the pointer back.
  FCatalog = std::make_unique<TNOXCatalog>(FDatabase->Config());
  FCatalog->SetParent(FDatabase);
  FCatalog->SetName(FDatabase->GetName());
  FCatalog->SetSystemObject(FDatabase->SystemObject());
  FCatalog->SetTemporary(FDatabase->Temporary());
  FCatalog->OnAddTemporaryView = [this](TNOXView* View) { AddTemporaryView(View); };
  FCatalog->OnRemoveTemporaryView = [this](TNOXView* View) { RemoveTemporaryView(View); };
  FDatabase->SetCatalog(FCatalog.get());

  const TNOXEngineManagerSettings& Settings = FSessionManager->Settings();
  FLockManager = std::make_unique<TNOXDatabaseLockManager>(FDatabase, FFileManager, this);
  FLockManager->SetFileName(Settings.CatalogName() + Settings.LockExtension());
  // With the configuration in memory and no session isolation, no slot is given here; CloseObjects
  // sets the slot back to 0 under the same condition, so the two tests must stay in step.
  if (!Settings.ConfigMemory() || Settings.ConfigMemorySessionIsolation())
    FLockManager->SetSessionLockSlot(FSessionManager->ConfigLockManager().GetSessionLockSlot());

  // The catalog manager keeps working with the catalog and the lock manager it is handed here, so
  // both must exist before it and outlive it.
  FCatalogManager = std::make_unique<TNOXCatalogManager>(FCatalog.get(), FLockManager.get(), FFileManager, this);
  FCatalogManager->Initialize();
  FCatalogManager->SetFileName(Settings.CatalogName() + Settings.CatalogExtension());
  // Built from the file name set on the line before, so the two calls cannot change places.
  FCatalogManager->SetBackupCopyFileName(FCatalogManager->FileName() + Settings.CopyExtension());
  FCatalogManager->ConfigObjectChanged = [this](TNOXConfigObject*) { InvalidateInformationTables(); };
  FCatalogManager->OnSaveConfigObject = [this](TNOXConfigObject*) { StampCatalogVersion(); };
  FCatalogManager->OnBackupCopyRead = [this](const String& Notice) { FSessionManager->NoteRecovery(Notice); };

  FTableManagers = std::make_unique<TNOXTableManagers>(this);
  FViewManagers = std::make_unique<TNOXViewManagers>(this);
  FRoutineManagers = std::make_unique<TNOXRoutineManagers>(this);
}

TNOXLocalDatabaseManager::~TNOXLocalDatabaseManager() {
  // Close can raise, and an exception leaving a destructor would end the process, so it is
  // swallowed here. On a database that is not open, Close returns at once.
  RunIgnoringFailure([&] { Close(true); });
  // Freed in the reverse order of creation: the collections first, then the catalog manager, which
  // was given the lock manager and the catalog, and the catalog itself last.
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  // Cleared only while the container still points to this catalog, so that a catalog set by
  // someone else in the meantime is left alone.
  if (FDatabase->Catalog() == FCatalog.get()) FDatabase->SetCatalog(nullptr);
  FCatalog.reset();
}

TNOXStorageSessionManager& TNOXLocalDatabaseManager::SessionManager() { return *FSessionManager; }

String ResolveDatabasePath(StringView ConfigPath, StringView Path) {
  // For example, with the configuration path C:\Data, the path Sales gives C:\Data\Sales, while
  // D:\Sales is returned unchanged.
  if (!IsRelativePath(Path)) return String(Path);
  return AddTrailingBackslash(ConfigPath) + String(Path);
}

String TNOXLocalDatabaseManager::GetDatabaseFullPath() {
  return ResolveDatabasePath(FSessionManager->Settings().ConfigPath(), FDatabase->Path());
}

TNOXFileManager* TNOXLocalDatabaseManager::FindFileManagerForSchema(StringView SchemaName) {
  // Only trailing blanks go, so a name made of blanks alone becomes empty and means the Default
  // schema.
  const String Name = TrimRightChar(SchemaName, u' ');
  if (Name.empty() || SameTextIgnoreCase(Name, u"Default")) return FFileManager;
  if (SameTextIgnoreCase(Name, u"Information"))
    return &FSessionManager->EngineManager().GetFileManagerForDatabase(false, ConfigurationDatabaseName, false);
  // This answer covers both a schema with another name and one that does not exist;
  // GetFileManagerForSchema tells the two apart.
  return nullptr;
}

TNOXFileManager& TNOXLocalDatabaseManager::GetFileManagerForSchema(StringView SchemaName) {
  if (TNOXFileManager* Files = FindFileManagerForSchema(SchemaName)) return *Files;
  // Called for its error alone: an unknown name raises here, and the schema found is not used.
  FCatalog->Schemas().FindByName(SchemaName, true);
  return *FFileManager;  // a schema of another name keeps its files with the database's
}

// ---- Guards and raisers -------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::RaiseDatabaseError(int32_t Code, StringView Template, StringView Operation) {
  // The template is filled in a fixed order: type name, database name, operation. The backup,
  // publish and update raisers pass their detail text in the third place.
  throw ENOXException(Code, FormatMsg(Template, {FDatabase->GetTypeName(), FDatabase->GetName(), Operation}));
}

void TNOXLocalDatabaseManager::CheckOpen(StringView Operation) {
  if (!Opened()) RaiseNotOpenError(Operation);
}

void TNOXLocalDatabaseManager::CheckWritable(StringView Operation) {
  if (FDatabase->ReadOnly()) RaiseReadOnlyError(Operation);
}

void TNOXLocalDatabaseManager::CheckNoTransaction(StringView Operation) {
  // Asked before the transaction state, so a running statement is what gets reported even when a
  // transaction is active too.
  CheckNoStatement(*this, Operation);
  if (FDatabase->InObjectState(osInTransaction)) RaiseActiveTransactionError(Operation);
}

void TNOXLocalDatabaseManager::CheckTransaction(StringView Operation) {
  // A running statement blocks the operation even when the transaction it needs is there.
  CheckNoStatement(*this, Operation);
  if (!FDatabase->InObjectState(osInTransaction)) RaiseNoTransactionError(Operation);
}

void TNOXLocalDatabaseManager::RaiseNotOpenError(StringView Operation) {
  RaiseDatabaseError(ErrNotOpen, MsgNotOpen, Operation);
}
void TNOXLocalDatabaseManager::RaiseReadOnlyError(StringView Operation) {
  RaiseDatabaseError(ErrReadOnly, MsgReadOnly, Operation);
}
void TNOXLocalDatabaseManager::RaisePathNotFoundError(StringView Operation) {
  RaiseDatabaseError(ErrDoesNotExist, MsgPathDoesNotExist, Operation);
}
void TNOXLocalDatabaseManager::RaiseTransactionError(StringView Msg) {
  // Msg is itself a finished sentence, so the active and missing transaction errors are formatted
  // twice: once with the database's names, then inside this frame.
  throw ENOXException(ErrTransaction, FormatMsg(MsgTransaction, {Msg}));
}
void TNOXLocalDatabaseManager::RaiseActiveTransactionError(StringView Operation) {
  RaiseTransactionError(FormatMsg(MsgActiveTransaction, {FDatabase->GetTypeName(), FDatabase->GetName(), Operation}));
  std::terminate();  // an override of RaiseTransactionError must raise
}
void TNOXLocalDatabaseManager::RaiseNoTransactionError(StringView Operation) {
  RaiseTransactionError(FormatMsg(MsgNoTransaction, {FDatabase->GetTypeName(), FDatabase->GetName(), Operation}));
  std::terminate();  // an override of RaiseTransactionError must raise
}
void TNOXLocalDatabaseManager::RaiseBackupError(StringView Detail) { RaiseDatabaseError(ErrBackup, MsgBackup, Detail); }
void TNOXLocalDatabaseManager::RaiseRestoreError(StringView Detail) {
  RaiseDatabaseError(ErrRestore, MsgRestore, Detail);
}
void TNOXLocalDatabaseManager::RaisePublishError(StringView Detail) {
  RaiseDatabaseError(ErrPublish, MsgPublish, Detail);
}
void TNOXLocalDatabaseManager::RaiseUnpublishError(StringView Detail) {
  RaiseDatabaseError(ErrUnpublish, MsgUnpublish, Detail);
}
void TNOXLocalDatabaseManager::RaiseSaveUpdatesError(StringView Detail) {
  RaiseDatabaseError(ErrSaveUpdates, MsgSaveUpdates, Detail);
}
void TNOXLocalDatabaseManager::RaiseLoadUpdatesError(StringView Detail) {
  RaiseDatabaseError(ErrLoadUpdates, MsgLoadUpdates, Detail);
}

// ---- Open and close -------------------------------------------------------------------------------------

bool TNOXLocalDatabaseManager::FolderExists() { return FFileManager->PathExists(GetDatabaseFullPath()); }

void TNOXLocalDatabaseManager::OpenFiles() {
  // A writer that died in the middle of a commit left its journal: the catalog file may be half
  // rewritten (index changes and catalog saves are one commit), so it is put back first.
  TNOXRollbackJournal::RecoverFolder(*FFileManager, GetDatabaseFullPath());
  FLockManager->Open();
  try {
    FCatalogManager->Open();
  } catch (...) {
    // A failed catalog open leaves no lock file open behind it. An error from this clean-up is
    // ignored so that the caller sees the original one.
    RunIgnoringFailure([&] { FLockManager->Close(); });
    throw;
  }
}

void TNOXLocalDatabaseManager::CloseFiles() {
  std::exception_ptr Failure;
  // The opposite order to OpenFiles. A catalog manager that fails to close does not keep the lock
  // manager open.
  RunKeepingFirstFailure(Failure, [&] { FCatalogManager->Close(); });
  const bool DropLockFile = FDatabase->InMemory() && FDatabase->SessionIsolation();
  RunKeepingFirstFailure(Failure, [&] { DropLockFile ? FLockManager->Drop() : FLockManager->Close(); });
  if (Failure) std::rethrow_exception(Failure);
}

bool TNOXLocalDatabaseManager::LockDatabase(TNOXLockType DatabaseLockType) {
  // False tells the caller that it has taken nothing and so must give nothing back.
  if (DatabaseLockType == ltNone) return false;
  return FLockManager->LockObject(FDatabase, DatabaseLockType, -1);
}

void TNOXLocalDatabaseManager::UnlockDatabase(TNOXLockType DatabaseLockType) {
  if (DatabaseLockType == ltNone) return;
  FLockManager->UnlockObject(FDatabase, DatabaseLockType);
}

void TNOXLocalDatabaseManager::Open(TNOXLockType DatabaseLockType) {
  const String Folder = GetDatabaseFullPath();
  if (!FFileManager->PathExists(Folder)) {
    try {
      FFileManager->CreatePath(Folder);
    } catch (const std::exception&) {
      RaisePathNotFoundError(Folder);
    }
    // Catches a CreatePath that returned without an error yet left no folder.
    if (!FFileManager->PathExists(Folder)) RaisePathNotFoundError(Folder);
  }
  OpenFiles();
  bool Locked = false;
  try {
    // Locked is true only when this call took a new lock. A lock already held from an earlier Open
    // gives False, so a failure below does not release what that earlier use still relies on.
    Locked = LockDatabase(DatabaseLockType);
    if (!Opened()) {
      try {
        // The catalog can make the database read-only, but it never makes a container writable
        // that was read-only before.
        if (!FDatabase->ReadOnly()) FDatabase->SetReadOnly(FCatalog->ReadOnly());
        if (FCreateSchemaInformation && !FInformationSchemaCreated) {
          CreateInformationSchema(*this);
          // Set only after success, so a failed attempt is repeated at the next open. Closing does
          // not reset it, so a reopened database does not register the tables twice.
          FInformationSchemaCreated = true;
        }
        TNOXDatabaseManager::Open(DatabaseLockType);
      } catch (...) {
        if (Locked) RunIgnoringFailure([&] { UnlockDatabase(DatabaseLockType); });
        // Keeps the outer handler, which catches the same exception again, from releasing the lock
        // a second time.
        Locked = false;
        throw;
      }
    }
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { UnlockDatabase(DatabaseLockType); });
    // With a use left, the files belong to an earlier Open as well and must stay open.
    if (FUseCount == 0) RunIgnoringFailure([&] { CloseFiles(); });
    throw;
  }
  // Counted only once everything has succeeded, so a failed Open needs no Close. After two opens
  // the count is 2: the first plain Close brings it to 1 and leaves the database open, the second
  // reaches 0 and runs CloseObjects.
  ++FUseCount;
}

void TNOXLocalDatabaseManager::Close(bool ForceClose) {
  // FClosing turns away a Close that comes back in from one of the closing steps; without it the
  // teardown would start again inside itself.
  if (FClosing || !Opened()) return;
  FClosing = true;
  try {
    if (FUseCount > 0) --FUseCount;
    // While FResetting is set, a Close only lowers the count, even a forced one.
    if (!FResetting && (ForceClose || FUseCount == 0)) {
      // The transaction is ended while the tables and the lock file are still open, because
      // CloseObjects closes both.
      if (FDatabase->InObjectState(osInTransaction)) Rollback();
      CloseObjects();
    }
  } catch (...) {
    // Must be cleared on failure too, or every later Close would return at the guard above and the
    // database could not be closed.
    FClosing = false;
    FSessionManager->LogCurrentException(fcCloseDatabase);
    throw;
  }
  FClosing = false;
}

void TNOXLocalDatabaseManager::CloseObjects() {
  std::exception_ptr Failure;
  RunKeepingFirstFailure(Failure, [&] {
    // Statements, procedures, scripts and cursors let go of what they hold before the managers
    // they use are closed.
    ResetPreparedObjects();
    FRoutineManagers->CloseAll();
    FViewManagers->CloseAll();
    FTableManagers->CloseAll();
  });
  RunKeepingFirstFailure(Failure, [&] { TNOXDatabaseManager::Close(true); });
  RunKeepingFirstFailure(Failure, [&] { DropTemporaryObjects(); });
  RunKeepingFirstFailure(Failure, [&] {
    // Open does not record which lock type it was given, so the type to release is read from the
    // container's lock state. This has to come before CloseFiles, which closes the lock file.
    if (FLockManager->Opened())
      UnlockDatabase(FDatabase->IsLocked(lsExclusiveLocked) ? ltExclusive : ltShared);
  });
  RunKeepingFirstFailure(Failure, [&] { CloseFiles(); });
  // A forced close can arrive with uses left: from 3, Close lowers the count to 2, and this line
  // makes it 0 so that the next Open starts afresh.
  FUseCount = 0;
  const TNOXEngineManagerSettings& Settings = FSessionManager->Settings();
  if (Settings.ConfigMemory() && !Settings.ConfigMemorySessionIsolation()) FLockManager->SetSessionLockSlot(0);
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXLocalDatabaseManager::DropTemporaryObjects() {
  std::exception_ptr Failure;
  RunKeepingFirstFailure(Failure, [&] { DropAllTemporaryViews(); });
  RunKeepingFirstFailure(Failure, [&] { DropAllTemporaryTables(); });
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXLocalDatabaseManager::AddTemporaryView(TNOXView*) { InvalidateInformationTable(u"TemporaryViews"); }

void TNOXLocalDatabaseManager::RemoveTemporaryView(TNOXView* ViewToRemove) {
  // A view still in use stays until its last user lets go.
  TNOXSchemaObjectManager* Manager = FViewManagers->Get(ViewToRemove, false);
  // The view then stays in the temporary list, and its Information table is not marked.
  if (Manager != nullptr && Manager->UseCount() > 0) return;
  TNOXTemporaryViews& Views = FCatalog->DefaultSchema()->TemporaryViews();
  InvalidateInformationTable(u"TemporaryViews");
  FViewManagers->Remove(ViewToRemove);
  // The view's manager is already gone at this point. The list's Delete only takes the entry out,
  // so the view is freed separately; a view that is not in the list is not freed.
  for (int32_t I = Views.Count() - 1; I >= 0; --I) {
    if (Views.Objects(I) != ViewToRemove) continue;
    Views.Delete(I);
    delete ViewToRemove;
    return;
  }
}

// ---- Catalog values, hooks, drop and rename --------------------------------------------------------------

template <class F>
auto TNOXLocalDatabaseManager::ReadCatalogValue(F&& Read) noexcept -> decltype(Read()) {
  try {
    if (Opened()) {
      FCatalogManager->BeginRead();
      // The guard's destructor runs after Read has produced its value, and also when Read raises,
      // so each BeginRead gets its EndRead.
      struct EndRead {
        TNOXCatalogManager& M;
        ~EndRead() { RunIgnoringFailure([&] { M.EndRead(); }); }
      } Guard{*FCatalogManager};
      return Read();
    }
    if (!FolderExists()) return 0;
    // Only the files are opened: no database lock is taken and the use count stays as it is, so
    // the database still counts as closed.
    OpenFiles();
    struct CloseAfter {
      TNOXLocalDatabaseManager& M;
      ~CloseAfter() { RunIgnoringFailure([&] { M.CloseFiles(); }); }
    } Guard{*this};
    return Read();
  } catch (...) {
    // The function is noexcept, so nothing may escape. A caller cannot tell this 0 from a 0 stored
    // in the catalog.
    return 0;
  }
}

int64_t TNOXLocalDatabaseManager::CatalogVersion() {
  return ReadCatalogValue([&]() -> int64_t { return FCatalog->Version(); });
}

int32_t TNOXLocalDatabaseManager::CatalogCharacterSet() {
  return ReadCatalogValue([&]() -> int32_t { return FCatalogManager->CharacterSet(); });
}

void TNOXLocalDatabaseManager::InvalidateInformationTables() {
  TNOXSchema* Schema = FCatalog->InformationSchema();
  if (Schema == nullptr) return;
  TNOXBaseTables& Tables = Schema->Tables();
  // Only the flag changes here; refilling is left until a table is next opened, so many catalog
  // changes in a row cost little.
  for (int32_t I = 0; I < Tables.Count(); ++I) static_cast<TNOXBaseTable*>(Tables.Objects(I))->SetTableLoaded(false);
}

void TNOXLocalDatabaseManager::StampCatalogVersion() {
  FCatalog->SetVersion(FSessionManager->EngineManager().CatalogVersion());
}

void TNOXLocalDatabaseManager::Drop(bool KeepContents) {
  if (!FolderExists()) return;
  if (KeepContents) {
    CheckNoOtherOpen();
    return;
  }
  OpenFiles();
  std::exception_ptr Failure;
  try {
    LockDatabase(ltExclusive);
  } catch (...) {
    // Without the exclusive lock nothing has been deleted yet, so closing the files is all there
    // is to undo.
    RunIgnoringFailure([&] { CloseFiles(); });
    throw;
  }
  // A failure is kept and the rest still goes on: the lock is given back while its file exists,
  // then the catalog file, the lock file and finally the folder are deleted.
  RunKeepingFirstFailure(Failure, [&] { DropSchemaObjects(); });
  RunKeepingFirstFailure(Failure, [&] { UnlockDatabase(ltExclusive); });
  FCatalogManager->Drop();
  FLockManager->Drop();
  if (!FFileManager->VirtualOnly()) TNOXChangeRegion::DeleteRegion(GetDatabaseFullPath());
  RunKeepingFirstFailure(Failure, [&] { FFileManager->DeletePath(GetDatabaseFullPath()); });
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXLocalDatabaseManager::CheckNoOtherOpen() {
  // Every open holds its lock in the lock file: without one, nobody has the database open.
  if (!FFileManager->FileExists(FLockManager->GetFullFileName())) return;
  FLockManager->Open();
  std::exception_ptr Failure;
  RunKeepingFirstFailure(Failure, [&] {
    // Unlocks only a lock that this call took; one already held stays in place.
    if (LockDatabase(ltExclusive)) UnlockDatabase(ltExclusive);
  });
  RunKeepingFirstFailure(Failure, [&] { FLockManager->Close(); });
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXLocalDatabaseManager::DropSchemaObjects() {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  TNOXBaseTables& Tables = Schema->Tables();
  // Runs backwards because each Delete shortens the list: with three tables the indexes are 2, 1,
  // 0, and no entry still to come changes its place.
  for (int32_t I = Tables.Count() - 1; I >= 0; --I) {
    auto* Table = static_cast<TNOXBaseTable*>(Tables.Objects(I));
    // The files go first, through the manager, which needs the table object; then the list entry,
    // the manager and the table itself are removed. An error here ends the loop with this table
    // still listed.
    static_cast<TNOXTableManager*>(FTableManagers->Get(Table, true))->Drop();
    Tables.Delete(I);
    FTableManagers->Remove(Table);
    delete Table;
  }
  // These kinds have no files, so taking them off their list and freeing them is enough. The casts
  // give the three lists one common type for the loop.
  for (TNOXConfigObjects* List : {static_cast<TNOXConfigObjects*>(&Schema->Views()),
                                  static_cast<TNOXConfigObjects*>(&Schema->Procedures()),
                                  static_cast<TNOXConfigObjects*>(&Schema->Functions())}) {
    for (int32_t I = List->Count() - 1; I >= 0; --I) {
      TNOXConfigObject* Object = List->Objects(I);
      List->Delete(I);
      delete Object;
    }
  }
  // Both refreshes come after the deletions so that they work from the emptied lists.
  Schema->RefreshVirtualTables();
  Schema->RefreshRoutines();
}

void TNOXLocalDatabaseManager::Rename(const String& NewName) {
  if (!FolderExists()) return;
  OpenFiles();
  std::exception_ptr Failure;
  RunKeepingFirstFailure(Failure, [&] {
    LockDatabase(ltExclusive);
    try {
      FDatabase->SetName(NewName);
    } catch (...) {
      // SetName's error is the one to report, so a failing unlock is ignored here, whereas after a
      // successful rename the unlock below may raise. Either way CloseFiles still runs.
      RunIgnoringFailure([&] { UnlockDatabase(ltExclusive); });
      throw;
    }
    UnlockDatabase(ltExclusive);
  });
  RunKeepingFirstFailure(Failure, [&] { CloseFiles(); });
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace nox
