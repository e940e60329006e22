// The table manager's structure and lifecycle: the file set, opening (creating the files when the
// table has none yet), refreshing, the constraint tables opened as references, closing, change
// detection, and the operations on the whole file set (rename, backup copies, drop, backup and
// restore).
#include "noxtablemgr.h"

#include <algorithm>

#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxconfig.h"
#include "noxconstraints.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexes.h"
#include "noxjournal.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {

// A function-local static is built on first use, so a factory set while other globals are still
// being constructed finds its object ready. Until one is set it holds an empty function, which
// CreateTableManager tests for.
TNOXResultTableManagerFactory& ResultTableManagerFactory() {
  static TNOXResultTableManagerFactory Factory;
  return Factory;
}

// A table without a schema gives an empty name, so the constructor can look up the file manager
// without a null test of its own.
String SchemaNameOf(TNOXBaseTable& Table) {
  TNOXConfigObject* Schema = Table.Schema();
  return Schema != nullptr ? Schema->GetName() : String();
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

void SetResultTableManagerFactory(TNOXResultTableManagerFactory Factory) {
  // Passing an empty factory brings back the standard manager for result tables. The assignment
  // takes no lock, so it belongs to startup, before sessions create tables.
  ResultTableManagerFactory() = std::move(Factory);
}

// The factory is asked for result sets only. A result set with no factory installed gets the
// standard manager like every other table, and in both cases the caller owns what comes back.
std::unique_ptr<TNOXTableManager> CreateTableManager(TNOXStorageDatabaseManager* Owner, TNOXBaseTable* Table) {
  const TNOXResultTableManagerFactory& Factory = ResultTableManagerFactory();
  if (Table->ResultSet() && Factory) return Factory(Owner, Table);
  return std::make_unique<TNOXTableManager>(Owner, Table);
}

TNOXObjectLockScope::TNOXObjectLockScope(TNOXSchemaObjectManager& Manager, TNOXLockType LockType)
    : FManager(Manager), FLockType(LockType), FTaken(false) {
  // A lock that takes no lock byte is decided here, without the lock manager's calls: each row
  // operation of a batch takes the transaction lock the batch holds and a write lock its nesting
  // leaves untaken.
  const TNOXLockableConfigObject* Object = Manager.SchemaObject();
  // FTaken stays false here, so the destructor leaves the outer holder's lock alone.
  if (LockType == ltWrite && WriteLockCovered(Object)) return;
  // With the transaction lock held at count 1, a nested scope only raises the count to 2. Its
  // destructor sees 2 and lowers it to 1; the outermost scope then finds 1 and goes through
  // UnlockObject.
  if (LockType == ltTransaction && TransactionLockCounted(Object)) {
    Manager.SchemaObject()->IncTransactionLockCount();
    FTaken = true;
    return;
  }
  // A transaction lock counts every take, the ones that find it held too: each is released.
  FTaken = FManager.LockObject(FLockType) || FLockType == ltTransaction;
}

TNOXObjectLockScope::~TNOXObjectLockScope() {
  if (!FTaken) return;
  TNOXLockableConfigObject* Object = FManager.SchemaObject();
  // A nested take goes back as it came, only counted.
  if (FLockType == ltTransaction && TransactionLockCounted(Object) && Object->TransactionLockCount() > 1) {
    Object->DecTransactionLockCount();
    return;
  }
  // A scope often ends while another exception is unwinding, and a second one leaving this
  // destructor would terminate the process.
  RunIgnoringFailure([&] { FManager.UnlockObject(FLockType); });
}

// The schema's file manager is looked up once and kept as a plain pointer, so it has to outlive
// this object.
TNOXTableManager::TNOXTableManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                   TNOXBaseTable* SchemaObjectToManage)
    : TNOXVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FTable(SchemaObjectToManage),
      FFileManager(&OwnerDatabaseManager->GetFileManagerForSchema(SchemaNameOf(*SchemaObjectToManage))) {}

// The order matters: holders let go while the file managers still exist, then the table closes,
// and only then are the files of a session's temporary table deleted. Drop swallows its own
// failures, so nothing escapes from here.
TNOXTableManager::~TNOXTableManager() {
  EndFileManagerHolders();
  RunIgnoringFailure([&] { ForceClose(); });
  if (FTable->TemporaryForSession()) Drop();
}

// ---- structure -----------------------------------------------------------------------------

TNOXTableFileManager* TNOXTableManager::SetFile(int32_t Kind) {
  // A null slot means the table has no such file, even though its manager exists, as
  // CreateFileManagers builds all four for every table. Rows must stay in slot 0: CreateFiles and
  // CheckMissingRowsFile take the first entry of the set as the rows file.
  switch (Kind) {
    case 0: return FRowsetManager.get();
    case 1: return FIndexManager.get();
    case 2: return FBlobManager && FTable->Columns().HasBlobColumns() ? FBlobManager.get() : nullptr;
    case 3: return FPublishedUpdatesManager && FTable->IsPublished() ? FPublishedUpdatesManager.get() : nullptr;
    default: return nullptr;
  }
}

void TNOXTableManager::MoveFileSetCounters() {
  // Once per row of a transaction: the files are visited without building the set's list (here,
  // beside SetFile, whose choice is then made in line).
  ForEachFile([](TNOXTableFileManager& File) { File.BumpUpdateCounter(); });
}

// The pointers are borrowed from the unique_ptr members, so a list must not be kept across
// FreeFileManagers or CreateFileManagers.
std::vector<TNOXTableFileManager*> TNOXTableManager::FileSet() {
  std::vector<TNOXTableFileManager*> Set;
  Set.reserve(4);
  ForEachFile([&](TNOXTableFileManager& File) { Set.push_back(&File); });
  return Set;
}

// One missing file is enough for false. OpenObject then goes on to CreateFiles, which tells a new
// table from a damaged one.
bool TNOXTableManager::Exists() {
  for (TNOXTableFileManager* File : FileSet())
    if (!File->FileExists()) return false;
  return true;
}

int64_t TNOXTableManager::PublishedUpdatesSize() {
  if (!FTable->IsPublished() || !FPublishedUpdatesManager) return 0;
  // The cast comes before the multiplication so that it runs in 64 bits: 65536 bytes times 40000
  // blocks is 2621440000, beyond the int32_t limit of 2147483647.
  return int64_t(FPublishedUpdatesManager->BufferSize()) * FPublishedUpdatesManager->LastNumber();
}

// Closed files add nothing, so the sum is the table's full size only while its files are open.
int64_t TNOXTableManager::GetFilesSize(bool IncludePublishedUpdates) {
  int64_t Size = 0;
  for (TNOXTableFileManager* File : FileSet()) {
    if (File == FPublishedUpdatesManager.get() && !IncludePublishedUpdates) continue;
    if (File->IsOpen()) Size += File->FileStream()->GetSize();
  }
  return Size;
}

// The cast is unchecked: the manager registered for a base table has to be a TNOXTableManager or
// derived from it.
TNOXTableManager* TNOXTableManager::GetTableManager(TNOXBaseTable* Table) {
  return static_cast<TNOXTableManager*>(DatabaseManager()->TableManagers().Get(Table, true));
}

int32_t TNOXTableManager::GetRowCount() { return FRowsetManager->RowCount(); }
int32_t TNOXTableManager::GetPhysicalRowCount() { return FRowsetManager->LastNumber(); }
int32_t TNOXTableManager::GetRowSize() { return FRowsetManager->BufferSize(); }

// The counters are added unsigned because they may wrap, and signed overflow would be undefined.
// 2147483647 + 1 comes back as -2147483648, so compare results for equality only, not for order.
// The published updates file is not part of the sum.
int32_t TNOXTableManager::GetUpdateCounter() {
  uint32_t Sum = uint32_t(FRowsetManager->UpdateCounter()) + uint32_t(FIndexManager->UpdateCounter());
  if (FTable->Columns().HasBlobColumns()) Sum += uint32_t(FBlobManager->UpdateCounter());
  return int32_t(Sum);
}

int32_t TNOXTableManager::GetBatchSize() { return FRowsetManager->ConfiguredBufferCount(); }
bool TNOXTableManager::GetEncrypted() { return FTable->Encrypted(); }
TNOXColumns& TNOXTableManager::GetColumns() { return FTable->Columns(); }
TNOXIndexes& TNOXTableManager::GetIndexes() { return FTable->Indexes(); }

// ---- what the table files need of their owner ------------------------------------------------

const TNOXEngineManagerSettings& TNOXTableManager::Settings() { return SessionManager().Settings(); }

TNOXTableFilePathParts TNOXTableManager::PathParts() {
  TNOXStorageSessionManager& Session = SessionManager();
  TNOXDatabaseContainer& Database = DatabaseManager()->Database();
  TNOXTableFilePathParts Parts;
  // Information tables are settled first: one that is also marked temporary is still not given the
  // temporary location.
  Parts.InformationSchema = FTable->InfoTable() != nullptr;
  Parts.TemporaryLocation = FTable->Temporary() && !Parts.InformationSchema;
  Parts.VirtualOnly = FFileManager->VirtualOnly();
  Parts.SessionIsolation = Database.SessionIsolation();
  Parts.ProcessName = Session.ProcessName();
  Parts.SessionHandle = Session.Handle();
  Parts.SessionName = Session.Name();
  Parts.DatabaseName = Database.GetName();
  Parts.DatabaseFullPath = DatabaseManager()->GetDatabaseFullPath();
  Parts.TempTablesPath = Settings().TempTablesPath();
  return Parts;
}

bool TNOXTableManager::PrivateResultTable() const { return FTable->ResultSet() && FTable->Temporary(); }

bool TNOXTableManager::CheckForChanges() {
  // No one else writes a private result table: its cache and headers are what its files hold. Its
  // files have no change region, so a check would read every header on each cursor operation.
  if (PrivateResultTable()) return false;
  // While a lock that keeps other writers out has been held since the last check, nothing can
  // have changed on disk: a cache miss under it reads no header.
  const bool WritersHeldOut = (FTable->IsLocked(lsReadLocked) && !FLocklessRead) ||
                              FTable->IsLocked(lsWriteLocked) || FTable->IsLocked(lsTransactionLocked) ||
                              FTable->IsLocked(lsExclusiveLocked);
  // An equal LockChanges value shows that no lock was given up and retaken since the last check.
  // Once it differs, another session may have had its turn in between and the headers must be read
  // again.
  if (WritersHeldOut && FCheckedUnderLock && FCheckedLockChanges == FTable->LockChanges()) return false;
  // Cleared before the files are read, so an exception half way does not leave an unfinished check
  // recorded as done.
  FCheckedUnderLock = false;
  const bool Blobs = FTable->Columns().HasBlobColumns();
  // Recovery comes before the headers are compared, so the check sees the recovered state. It
  // needs writers kept out: without that, a file that looks half written may belong to a writer
  // still at work.
  if (WritersHeldOut) RecoverHalfWrittenFiles();
  bool Changed = FRowsetManager->CheckForChanges();
  // The call stands left of the || on purpose. The other way round, a changed rows file would
  // short-circuit the test and leave the index manager with its old header and cache.
  Changed = FIndexManager->CheckForChanges() || Changed;
  if (Blobs) Changed = FBlobManager->CheckForChanges() || Changed;
  if (WritersHeldOut) {
    // No writer is writing: a change sequence a dead writer left odd is mended.
    FRowsetManager->MendChangeSequence();
    FIndexManager->MendChangeSequence();
    if (Blobs) FBlobManager->MendChangeSequence();
    // Noted after the mending, so that the value remembered as seen is the mended one.
    FRowsetManager->NoteSeenUnderLock();
    FIndexManager->NoteSeenUnderLock();
    if (Blobs) FBlobManager->NoteSeenUnderLock();
  }
  // A check made without such a lock is recorded as false, so the next call reads the headers
  // again.
  FCheckedUnderLock = WritersHeldOut;
  FCheckedLockChanges = FTable->LockChanges();
  return Changed;
}

TNOXCompressionManager* TNOXTableManager::CompressionManager() { return &SessionManager().CompressionManager(); }
void TNOXTableManager::LogMessage(StringView Text) { SessionManager().LogMessage(Text); }
void TNOXTableManager::LogEvent(int32_t Category, int32_t FunctionCode, StringView Text, int32_t ErrorCode) {
  SessionManager().LogEvent(Category, FunctionCode, Text, ErrorCode);
}
// Before the rows manager exists no limit is known, and INT32_MAX lets every row number pass a
// bound test.
int32_t TNOXTableManager::RowsLastNumber() { return FRowsetManager ? FRowsetManager->LastNumber() : INT32_MAX; }

// This overload only changes the order of the arguments and hands both references through to the
// other WriteBlobStream.
void TNOXTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                                       TNOXMemoryStream& Stream) {
  WriteBlobStream(RowVersion, BlockNumber, Stream, Compression, Size);
}

void TNOXTableManager::CheckBlobSize(int32_t BlockNumber, int32_t Size) {
  FBlobManager->CheckStoredSize(BlockNumber, Size);
}

void TNOXTableManager::EvaluateComputedColumn(TNOXRowValues& Values, TNOXExprToken* Tokens, TNOXValue& Value) {
  TNOXStorageEvaluator& Eval = Evaluator();
  TNOXEvaluatorContextScope Scope(Eval, Context());
  // The row has to be set after the scope has switched contexts and before Evaluate, because the
  // column references in the expression read their values from it.
  Eval.Context()->FCurrentRowValues = &Values;
  Eval.Evaluate(Tokens);
  Value.Assign(*Tokens->Value());
}

// ---- lifecycle -----------------------------------------------------------------------------

bool TNOXTableManager::CanKeepOpen() {
  // The session setting alone is not enough: a temporary table, or one under an exclusive lock, is
  // really closed when its last user leaves.
  return SessionManager().KeepTablesOpen() && !FTable->Temporary() && !FTable->IsLocked(lsExclusiveLocked);
}

// The steps build on each other: the compiled table gives the columns and indexes, the file
// managers need the table, and the navigators, key values and work rows need the file managers.
// Files are touched only after that. CloseObject can clean up after a failure at any of these
// steps.
void TNOXTableManager::OpenObject() {
  FTable->Compile();
  CreateFileManagers();
  // Every flush inside a commit of the session's journal, a cache that fills under exclusive
  // access in the middle of a schema change included, journals its images first.
  if (Journaled()) {
    // The journal goes to all four managers instead of the current file set, so one that is not in
    // the set yet is covered as well. None can be null, as CreateFileManagers has just built them.
    TNOXRollbackJournal* Journal = DatabaseManager()->RollbackJournal(*FFileManager);
    for (TNOXTableFileManager* File : {static_cast<TNOXTableFileManager*>(FRowsetManager.get()),
                                       static_cast<TNOXTableFileManager*>(FIndexManager.get()),
                                       static_cast<TNOXTableFileManager*>(FBlobManager.get()),
                                       static_cast<TNOXTableFileManager*>(FPublishedUpdatesManager.get())})
      File->SetJournal(Journal);
  }
  // The navigator keeps a plain pointer to the rowset manager, which is why FreeObjects releases
  // navigators before managers.
  FRowsetNavigator = std::make_unique<TNOXRowsetNavigator>(FRowsetManager.get());
  const int32_t IndexCount = FTable->Indexes().Count();
  FIndexNavigators.clear();
  FKeyValues.clear();
  FKeyColumnMasks.clear();
  // Both vectors get their full size first, because the two calls in the loop fill slot i of each.
  FIndexNavigators.resize(size_t(IndexCount));
  FKeyValues.resize(size_t(IndexCount));
  for (int32_t i = 0; i < IndexCount; ++i) {
    CreateIndexNavigator(i);
    CreateIndexKeyValues(i);
  }
  FRowLocks = std::make_unique<TNOXRowLocks>();
  FTransactionRowLocks = std::make_unique<TNOXRowLocks>();
  FConstraintRowLocks = std::make_unique<TNOXRowLocks>();
  CreateTriggerStates();
  CreateWorkObjects();
  InitializeFileHeaders();
  // Journals are recovered before any file is tested for or opened, so that everything below sees
  // the files as recovery leaves them.
  RecoverJournals();
  // A permanent table with a missing file may have been caught in the middle of a rename. That is
  // settled before the next existence test, or CreateFiles could run for a table whose files still
  // stand under another name.
  if (!FTable->Temporary() && !FTable->TemporaryForSession() && !Exists()) DatabaseManager()->SettleTableRename();
  if (Exists()) {
    TNOXObjectLockScope Read(*this, ltRead);
    RecoverHalfWrittenFiles();
    OpenFiles();
  } else {
    // Two sessions can both find the files missing. The transaction lock lets one of them through;
    // the second repeats the test once it has the lock, finds the files made by the first and
    // opens them instead of creating them.
    TNOXObjectLockScope Transaction(*this, ltTransaction);
    if (Exists()) {
      RecoverHalfWrittenFiles();
      OpenFiles();
    } else {
      // The write lock is taken only after the second test, so a session that merely lost the race
      // does not hold up readers.
      TNOXObjectLockScope Write(*this, ltWrite);
      CreateFiles();
    }
  }
  StartTransaction(false);
}

// Runs after CreateFileManagers, since the rows and row values are made from the rowset manager.
// These are buffers used again from row to row, so what one holds is good only until the next
// operation that fills it.
void TNOXTableManager::CreateWorkObjects() {
  const int32_t CharacterSet = SessionManager().CharacterSet();
  TNOXColumns* Columns = &FTable->Columns();
  FPublishedUpdatesStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FPublishedUpdatesStream->SetBlockSize(FTable->PublishBlockSize());
  FPublishedUpdatesCompressStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FPublishedUpdatesCompressStream->SetBlockSize(FTable->PublishBlockSize());
  FPublishedUpdatesRow = FRowsetManager->CreateNewRow();
  FPublishedUpdatesRowValues = std::make_unique<TNOXRowsetRowValues>(FRowsetManager.get(), Columns, true);
  // The row values are a view on the row buffer, not a buffer of their own. FreeObjects therefore
  // releases the values before the row.
  FPublishedUpdatesRowValues->SetRow(FPublishedUpdatesRow.get());
  FPublishedUpdatesNewRow = FRowsetManager->CreateNewRow();
  FPublishedUpdatesNewRowValues = std::make_unique<TNOXRowsetRowValues>(FRowsetManager.get(), Columns, true);
  FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
  FLoggedRowStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FLoggedRowStream->SetBlockSize(FTable->PublishBlockSize());
  // Unlike the two pairs above, this one gets no row here: it must be given one before use.
  FLoggedRowValues = std::make_unique<TNOXRowsetRowValues>(FRowsetManager.get(), Columns, true);
  FBlobCompressStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FBlobCompressStream->SetBlockSize(FTable->BlobBlockSize());
}

void TNOXTableManager::RefreshObject() {
  TNOXObjectLockScope Read(*this, ltRead);
  // Inside a transaction the files are left as they are, because the managers may hold changes
  // that are not yet committed.
  if (!FTable->InObjectState(osInTransaction)) ReopenFiles();
}

// Opens all the constraint tables or none. If the table at k = 2 fails, those at 1 and 0 are
// closed again and the first error goes on to the caller.
void TNOXTableManager::OpenReferences() {
  // CloseReferences makes the same test and skips the same maintenance tables. The two must stay
  // in step, or a table would be closed that was not opened here, or stay open.
  if (FTable->Maintaining() || FTable->BatchOperation()) return;
  TNOXSelectedConfigObjects& Tables = FTable->ConstraintTables();
  if (Tables.Count() == 0) return;
  // The tables a constraint reads open as the system user, whatever the user's own rights.
  TNOXSystemUserScope SystemUser(SessionManager());
  for (int32_t k = 0; k < Tables.Count(); ++k) {
    auto* Table = static_cast<TNOXBaseTable*>(Tables.GetConfigObject(k));
    if (Table->Maintenance()) continue;
    try {
      OpenReference(*Table);
    } catch (...) {
      for (int32_t j = k - 1; j >= 0; --j) {
        auto* Opened = static_cast<TNOXBaseTable*>(Tables.GetConfigObject(j));
        if (Opened->Maintenance()) continue;
        // A failure while closing is ignored so that it cannot replace the exception that explains
        // why the open failed.
        RunIgnoringFailure([&] { GetTableManager(Opened)->Close(false, false, true); });
      }
      throw;
    }
  }
}

// On success the lock stays with the opened table; only a failed open gives it back here.
void TNOXTableManager::OpenReference(TNOXBaseTable& Table) {
  TNOXTableManager* Manager = GetTableManager(&Table);
  const bool Exclusive = Table.AlteringConstraint();
  // Tables can refer to each other: opening A opens B, whose constraint asks for A while A is
  // still opening. Taking a lock again on that path, or on a table already held exclusively, is
  // avoided and only the open is counted.
  const bool NoLock = Manager->Opening() ||
                      (Exclusive && Manager->UseCount() > 0 && Table.IsLocked(lsExclusiveLocked));
  if (NoLock) {
    Manager->Open(false);
    return;
  }
  // Checking rows against a referenced table needs it only shared, while altering a constraint
  // needs everyone else out.
  const TNOXLockType LockType = Exclusive ? ltExclusive : ltShared;
  const bool Locked = Manager->LockObject(LockType);
  try {
    Manager->Open(false);
  } catch (...) {
    // A lock the table already held (another user's) stays.
    if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(LockType); });
    throw;
  }
}

// FinalizeObject undoes these steps in reverse, so an expression initialized here needs its Reset
// there. The inner block ends the evaluator scope before InitializeConstraints opens its own.
void TNOXTableManager::InitializeObject() {
  {
    TNOXEvaluatorContextScope Scope(Evaluator(), Context());
    TNOXColumns& Columns = FTable->Columns();
    for (int32_t i = 0; i < Columns.DefaultColumns().Count(); ++i)
      Evaluator().Initialize(Columns.DefaultColumns().GetColumn(i)->DefaultExpr()->Tokens());
    for (int32_t i = 0; i < Columns.GeneratedColumns().Count(); ++i)
      Evaluator().Initialize(Columns.GeneratedColumns().GetColumn(i)->GenerateExpr()->Tokens());
  }
  InitializeConstraints();
  InitializeTriggers();
}

void TNOXTableManager::InitializeConstraints() {
  TNOXEvaluatorContextScope Scope(Evaluator(), Context());
  if (FTable->Maintaining() || FTable->BatchOperation()) return;
  // This sets up the list that OpenReferences and CloseReferences walk.
  FTable->SetupConstraintTables();
  TNOXConstraints& Constraints = FTable->Constraints();
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    TNOXConstraint* Constraint = Constraints.GetConstraint(i);
    // Only check constraints carry an expression to evaluate; the other kinds are left alone here.
    if (Constraint->ConstraintType() == ctCheck) Evaluator().Initialize(Constraint->CheckExpr()->Tokens());
  }
}

void TNOXTableManager::FinalizeObject() {
  ResetTriggers();
  ResetConstraints();
  TNOXColumns& Columns = FTable->Columns();
  for (int32_t i = 0; i < Columns.GeneratedColumns().Count(); ++i)
    Evaluator().Reset(Columns.GeneratedColumns().GetColumn(i)->GenerateExpr()->Tokens());
  for (int32_t i = 0; i < Columns.DefaultColumns().Count(); ++i)
    Evaluator().Reset(Columns.DefaultColumns().GetColumn(i)->DefaultExpr()->Tokens());
}

// There is no test for maintenance or a batch here, unlike in InitializeConstraints: the table's
// state may have changed since then, and the constraint tables and check expressions are reset
// whatever it is now.
void TNOXTableManager::ResetConstraints() {
  FTable->ResetConstraintTables();
  TNOXConstraints& Constraints = FTable->Constraints();
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    TNOXConstraint* Constraint = Constraints.GetConstraint(i);
    if (Constraint->ConstraintType() == ctCheck) Evaluator().Reset(Constraint->CheckExpr()->Tokens());
  }
}

void TNOXTableManager::CloseReferences() {
  if (FTable->Maintaining() || FTable->BatchOperation()) return;
  TNOXSelectedConfigObjects& Tables = FTable->ConstraintTables();
  // Walks backwards, so the tables close in the reverse of the order in which OpenReferences
  // opened them.
  for (int32_t k = Tables.Count() - 1; k >= 0; --k) {
    auto* Table = static_cast<TNOXBaseTable*>(Tables.GetConfigObject(k));
    if (!Table->Maintenance()) GetTableManager(Table)->Close(false, false, true);
  }
}

void TNOXTableManager::CloseObject() {
  // Holders let go while the table and its files are still whole.
  EndFileManagerHolders();
  // The rows of an information table are generated, so it is marked as not loaded and the next use
  // fills it again.
  if (FTable->InfoTable() != nullptr) FTable->SetTableLoaded(false);
  FTable->Decompile();
  try {
    // FRowLocks is null when opening failed before the row locks were made, and then there is
    // nothing to unlock.
    if (FRowLocks) UnlockAll(nullptr);
  } catch (...) {
    // Even when unlocking fails, the files are closed and the objects freed, so no handle stays
    // open; the exception then goes on.
    CloseFiles();
    FreeObjects();
    throw;
  }
  CloseFiles();
  FreeObjects();
}

// Users go before what they use: row values before rows, navigators before file managers, and the
// managers last. Resetting an empty pointer does nothing, so this also serves a table that was
// only partly opened.
void TNOXTableManager::FreeObjects() {
  FBlobCompressStream.reset();
  FPublishedUpdatesCompressStream.reset();
  FPublishedUpdatesStream.reset();
  FPublishedUpdatesRowValues.reset();
  FPublishedUpdatesNewRowValues.reset();
  FPublishedUpdatesRow.reset();
  FPublishedUpdatesNewRow.reset();
  FLoggedRowStream.reset();
  FLoggedRowValues.reset();
  FComputedKeyRowValues.reset();
  FreeTriggerStates();
  FRowLocks.reset();
  FTransactionRowLocks.reset();
  // From here on the remembered runs and rows go back to their starting values. They describe row
  // numbers of the files just closed and would mislead the first operations after a reopen.
  FTransactionRuns.clear();
  FRowsKeptApart = 0;
  FInsertAhead = TNOXRowRun{1, 0};
  FInsertAheadStep = 0;
  FChangeRun = TNOXRowRun{1, 0};
  FChangeRunKept = false;
  FRefreshedRow = TRefreshedRow{};
  FConstraintRowLocks.reset();
  // The vector must keep its entries until this loop is done, because FreeIndexKeyValues finds
  // them by index.
  for (int32_t i = 0; i < int32_t(FKeyValues.size()); ++i) FreeIndexKeyValues(i);
  FKeyValues.clear();
  FKeyColumnMasks.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
  FreeFileManagers();
}

// ---- change detection ----------------------------------------------------------------------

bool TNOXTableManager::CheckForChanges(bool ManualRefresh) {
  bool ReadTaken = false;
  return CheckForChanges(ManualRefresh, ReadTaken);
}

// True means the caller's cached view is out of date: the contents were loaded anew, or a file
// changed. ReadTaken says whether this call took the read lock, and so whether there is one to
// release.
bool TNOXTableManager::CheckForChanges(bool ManualRefresh, bool& ReadTaken) {
  // Set before the two loads, whose early returns would otherwise leave the caller's old value
  // standing and lead to an unlock without a lock.
  ReadTaken = false;
  if (CheckConfigTableLoad(ManualRefresh)) return true;
  if (CheckInformationTableLoad(ManualRefresh)) return true;
  // A lock that covers reading takes no new read lock: asked without the lock manager's calls, as
  // the cursors of a set UPDATE ask several times a row.
  ReadTaken = !ReadLockCovered(FTable) && LockObject(ltRead);
  // A read lock held already (a statement's) keeps other writers out, and CheckForChanges reads
  // nothing while it has been held since the last check; but a write lock of this session gives
  // it up for a moment, and another session's commit can come in then.
  return (ReadTaken || FTable->IsLocked(lsReadLocked)) && CheckForChanges();
}

// Foretells the result of the check above. Without loadable contents, and with reading covered by
// a lock other than a read lock, ReadTaken would be false and so would the read lock test, so the
// check would return false without touching a file.
bool TNOXTableManager::ChangeCheckReadsNothing() const {
  return !FTable->TableLoadMethod() && FTable->InfoTable() == nullptr && !FTable->IsLocked(lsReadLocked) &&
         ReadLockCovered(FTable);
}

bool TNOXTableManager::CheckedUnderHeldReadLock() const {
  // No one else writes a private result table: a check reads nothing and finds nothing, and the
  // read lock it would take keeps no one out.
  if (PrivateResultTable()) return !FLocklessRead;
  // A lockless read marks the table as read locked without keeping writers out, so it must be
  // ruled out before that mark is believed.
  return FCheckedUnderLock && !FLocklessRead && FTable->IsLocked(lsReadLocked) &&
         FCheckedLockChanges == FTable->LockChanges() && !FTable->TableLoadMethod() && FTable->InfoTable() == nullptr;
}

// A table filled by a load answers false, because its files cannot tell whether a new load is due.
// It also answers false before the managers exist, so it can be asked of a closed table.
bool TNOXTableManager::UnchangedSinceLastCheck() {
  if (FTable->TableLoadMethod() || FTable->InfoTable() != nullptr || !FRowsetManager || !FIndexManager) return false;
  if (PrivateResultTable()) return true;
  return FRowsetManager->SeenUnchanged() && FIndexManager->SeenUnchanged() &&
         (!FTable->Columns().HasBlobColumns() || FBlobManager->SeenUnchanged());
}

// Stricter than UnchangedSinceLastCheck: it compares with the last check made under a lock, and a
// private result table gets no shortcut.
bool TNOXTableManager::UnchangedSinceLockedCheck() {
  if (FTable->TableLoadMethod() || FTable->InfoTable() != nullptr || !FRowsetManager || !FIndexManager) return false;
  return FRowsetManager->UnchangedSinceLockedCheck() && FIndexManager->UnchangedSinceLockedCheck() &&
         (!FTable->Columns().HasBlobColumns() || FBlobManager->UnchangedSinceLockedCheck());
}

// The lock is only noted on the table object, without LockObject, so writers are not kept out. The
// flag and the file marks are set first, so that nothing meets the noted lock and takes it for a
// real one.
void TNOXTableManager::BeginLocklessRead() {
  FLocklessRead = true;
  MarkFilesReadUnlocked(true);
  FTable->Lock(ltRead);
}

// Undoes BeginLocklessRead in reverse: the flag falls last, after the noted lock is gone.
void TNOXTableManager::EndLocklessRead() noexcept {
  FTable->Unlock(ltRead);
  MarkFilesReadUnlocked(false);
  FLocklessRead = false;
}

void TNOXTableManager::MarkFilesReadUnlocked(bool Unlocked) noexcept {
  FRowsetManager->SetReadingUnlocked(Unlocked);
  FIndexManager->SetReadingUnlocked(Unlocked);
  if (FTable->Columns().HasBlobColumns()) FBlobManager->SetReadingUnlocked(Unlocked);
}

void TNOXTableManager::DropCachedPages() {
  // A file whose change sequence still holds the last locked check's value was begun by no writer
  // since: its cache holds that check's state, which is the file's now (a reader beside a writer of
  // rows alone keeps its index pages).
  ForEachFile([](TNOXTableFileManager& File) {
    // Buffers with pending writes are kept, since dropping them would lose changes that are not
    // yet in the file.
    if (!File.HasPendingWrites() && !File.UnchangedSinceLockedCheck()) File.FreeBuffers(false);
  });
}

// Returns true only when the contents were loaded by this call. The flag stops recursion: the load
// works through this same manager, whose own change checks would otherwise start another load.
bool TNOXTableManager::CheckConfigTableLoad(bool ManualRefresh) {
  if (FCheckingConfigLoad || !FTable->TableLoadMethod() || FTable->InfoTable() != nullptr || FTable->Temporary())
    return false;
  FCheckingConfigLoad = true;
  try {
    // The refresh may clear TableLoaded when the source has changed, which is why the next line
    // asks for it again.
    if (FTable->TableLoaded() && !FTable->NonCatalogTableLoad() && (ManualRefresh || FTable->AlwaysLoadTable()))
      SessionManager().RefreshConfigurationTable(*this);
    // For a loaded table with a manual refresh: if it is not one that always loads and the refresh
    // left it marked as loaded, the result is false; if it always loads, it is loaded again
    // regardless.
    if (FTable->TableLoaded() && !(ManualRefresh && FTable->AlwaysLoadTable())) {
      FCheckingConfigLoad = false;
      return false;
    }
    SessionManager().LoadConfigurationTable(*this);
  } catch (...) {
    // Left set, the flag would make every later check return at once, and the table would not load
    // again.
    FCheckingConfigLoad = false;
    throw;
  }
  FCheckingConfigLoad = false;
  return true;
}

bool TNOXTableManager::CheckInformationTableLoad(bool ManualRefresh) {
  if (FCheckingInformationLoad || FTable->InfoTable() == nullptr) return false;
  FCheckingInformationLoad = true;
  try {
    if (FTable->TableLoaded() && !FTable->NonCatalogTableLoad() && (ManualRefresh || FTable->AlwaysLoadTable())) {
      // Nothing is read between the two calls. Beginning a read lets the catalog notice changes,
      // and that may clear TableLoaded before it is asked for below.
      DatabaseManager()->CatalogManager().BeginRead();
      DatabaseManager()->CatalogManager().EndRead();
    }
    if (FTable->TableLoaded() && !(ManualRefresh && FTable->AlwaysLoadTable())) {
      FCheckingInformationLoad = false;
      return false;
    }
    DatabaseManager()->LoadInformationTable(*this);
  } catch (...) {
    FCheckingInformationLoad = false;
    throw;
  }
  FCheckingInformationLoad = false;
  return true;
}

// Asks each file directly, past the shortcuts of the table's own CheckForChanges, and includes the
// published updates file, which that one leaves out.
void TNOXTableManager::BeginBatchRead() {
  for (TNOXTableFileManager* File : FileSet()) File->CheckForChanges();
}

// ---- file-set operations -------------------------------------------------------------------

void TNOXTableManager::CreateFiles() {
  // Both answers are taken before anything is created, since afterwards the files would exist.
  const bool IndexMissing = !FIndexManager->FileExists();
  const bool BlobMissing = FTable->Columns().HasBlobColumns() && !FBlobManager->FileExists();
  std::vector<TNOXTableFileManager*> Files = FileSet();
  CheckMissingRowsFile(Files);
  // The rows file comes first because CheckRecreatedFiles needs its last row number to judge
  // whether missing index or BLOB files are normal.
  Files.front()->CreateAndOpen();
  CheckRecreatedFiles(IndexMissing, BlobMissing);
  for (size_t i = 1; i < Files.size(); ++i) Files[i]->CreateAndOpen();
}

void TNOXTableManager::CheckRecreatedFiles(bool IndexMissing, bool BlobMissing) {
  // With no rows, new empty files are correct. With a last number of 500, an empty index would
  // hide 500 rows, so the indexes are marked for a rebuild.
  if ((!IndexMissing && !BlobMissing) || FRowsetManager->LastNumber() == 0) return;
  TNOXIndexes& Indexes = FTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetIndex(i)->SetRequiresRebuild(true);
  const String Detail = String(IndexMissing ? u"The index file" : u"The BLOB file") +
                        u" is missing; a repair is required to create it and rebuild the indexes";
  LogEvent(lcError, 0, Detail, 100);
  // During a repair the problem is only logged and the creation goes on, as the repair is what
  // rebuilds the indexes.
  if (!FTable->InObjectState(osInRepair)) MetadataError(Detail);
}

void TNOXTableManager::CheckMissingRowsFile(const std::vector<TNOXTableFileManager*>& Files) {
  if (FRowsetManager->FileExists()) return;
  // The search skips the rows file at the front. If none of the others exists either, this is a
  // new table and not a damaged one; if, say, only the index file is there, the rows have been
  // lost and an empty table must not quietly take their place.
  const auto Kept = std::find_if(Files.begin() + 1, Files.end(), [](TNOXTableFileManager* File) { return File->FileExists(); });
  if (Kept == Files.end()) return;
  TNOXIndexes& Indexes = FTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetIndex(i)->SetRequiresRebuild(true);
  const String Detail = u"The rows file " + FRowsetManager->FullFileName() + u" is missing while " +
                        (*Kept)->FullFileName() + u" exists; a repair is required to create it empty";
  LogEvent(lcError, 0, Detail, 100);
  if (!FTable->InObjectState(osInRepair)) MetadataError(Detail);
}

void TNOXTableManager::OpenFiles() {
  for (TNOXTableFileManager* File : FileSet()) File->Open();
}

void TNOXTableManager::ReopenFiles() {
  for (TNOXTableFileManager* File : FileSet()) File->Reopen();
}

// The extensions form part of the file names, so they must be set before any existence test, open,
// rename or drop.
void TNOXTableManager::InitializeFileHeaders() {
  const TNOXEngineManagerSettings& Engine = Settings();
  FRowsetManager->SetFileExtension(Engine.RowExtension());
  FIndexManager->SetFileExtension(Engine.IndexExtension());
  FBlobManager->SetFileExtension(Engine.BlobExtension());
  FPublishedUpdatesManager->SetFileExtension(Engine.PublishExtension());
}

// Goes through all four managers instead of FileSet, so a file still closes if the table's BLOB
// columns or publishing changed after it was opened. The null test covers an open that failed
// early.
void TNOXTableManager::CloseFiles() {
  for (TNOXTableFileManager* File : {static_cast<TNOXTableFileManager*>(FRowsetManager.get()),
                                     static_cast<TNOXTableFileManager*>(FIndexManager.get()),
                                     static_cast<TNOXTableFileManager*>(FBlobManager.get()),
                                     static_cast<TNOXTableFileManager*>(FPublishedUpdatesManager.get())})
    if (File != nullptr) File->Close();
}

void TNOXTableManager::MarkFilesModified() {
  for (TNOXTableFileManager* File : FileSet()) File->SetModified(true);
}

void TNOXTableManager::ReloadFiles() {
  for (TNOXTableFileManager* File : FileSet()) File->DiscardChanges();
}

// Index and BLOB headers are not taken over; they keep describing their own files. The other
// manager must have its file managers in place.
void TNOXTableManager::AssignFileHeaders(TNOXTableManager& Other) {
  FRowsetManager->AssignHeader(*Other.FRowsetManager);
  if (FTable->IsPublished()) FPublishedUpdatesManager->AssignHeader(*Other.FPublishedUpdatesManager);
}

void TNOXTableManager::UpdateCheckSum(uint32_t NewCheckSum) {
  FTable->AssignCheckSum(NewCheckSum);
  // Every file is marked, so the new checksum goes out with the whole set at the next flush.
  MarkFilesModified();
}

// Removing a holder that is not in the list does nothing, so one already told of the end may still
// call this.
void TNOXTableManager::RemoveFileManagerHolder(TNOXFileManagerHolder& Holder) noexcept {
  std::erase(FFileManagerHolders, &Holder);
}

void TNOXTableManager::EndFileManagerHolders() noexcept {
  while (!FFileManagerHolders.empty()) {
    TNOXFileManagerHolder* Holder = FFileManagerHolders.back();
    // The holder is taken off the list before it is told. It may then call RemoveFileManagerHolder
    // or be destroyed without disturbing the loop, which looks at the list afresh each time.
    FFileManagerHolders.pop_back();
    Holder->FileManagersEnding();
  }
}

void TNOXTableManager::CreateFileManagers() {
  // The assignments below destroy any earlier managers, so holders of those must let go first.
  EndFileManagerHolders();
  FRowsetManager = std::make_unique<TNOXRowsetManager>(this);
  FIndexManager = std::make_unique<TNOXIndexManager>(this);
  FBlobManager = std::make_unique<TNOXBlobManager>(this);
  FPublishedUpdatesManager = std::make_unique<TNOXPublishedUpdatesManager>(this);
  InitializeFileHeaders();
}

void TNOXTableManager::FreeFileManagers() {
  EndFileManagerHolders();
  FRowsetManager.reset();
  FIndexManager.reset();
  FBlobManager.reset();
  FPublishedUpdatesManager.reset();
}

// A flag for a file that the table does not have is ignored, so callers can pass true for
// everything, as Drop does.
std::vector<TNOXTableFileManager*> TNOXTableManager::SelectedFiles(bool Rows, bool Indexes, bool Blobs, bool Updates) {
  std::vector<TNOXTableFileManager*> Files;
  if (Rows) Files.push_back(FRowsetManager.get());
  if (Indexes) Files.push_back(FIndexManager.get());
  if (Blobs && FTable->Columns().HasBlobColumns()) Files.push_back(FBlobManager.get());
  if (Updates && FTable->IsPublished()) Files.push_back(FPublishedUpdatesManager.get());
  return Files;
}

void TNOXTableManager::Rename(const String& NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs,
                              bool RenameUpdates) {
  WithFreshFileManagers([&] {
    for (TNOXTableFileManager* File : SelectedFiles(RenameRows, RenameIndexes, RenameBlobs, RenameUpdates))
      File->Rename(NewName);
  });
}

// The rename way works on managers made for the step. The copying way uses those already in place,
// so the table's file managers must exist when UseRename is false.
template <class F>
void TNOXTableManager::WithFileManagersFor(bool UseRename, F&& Step) {
  if (UseRename)
    WithFreshFileManagers(Step);
  else
    Step();
}

void TNOXTableManager::CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs,
                                        bool BackupUpdates) {
  WithFileManagersFor(UseRename, [&] {
    for (TNOXTableFileManager* File : SelectedFiles(BackupRows, BackupIndexes, BackupBlobs, BackupUpdates))
      File->CreateBackupCopy(UseRename);
  });
}

void TNOXTableManager::RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                                         bool RestoreUpdates) {
  WithFileManagersFor(UseRename, [&] {
    for (TNOXTableFileManager* File : SelectedFiles(RestoreRows, RestoreIndexes, RestoreBlobs, RestoreUpdates))
      File->RestoreBackupCopy(UseRename);
  });
}

void TNOXTableManager::DropBackupCopy() {
  // Two layers of failure handling: the inner one lets the remaining files go on after one fails,
  // the outer one covers setting up the managers. Leftover copies are not reported.
  try {
    WithFreshFileManagers([&] {
      for (TNOXTableFileManager* File : SelectedFiles(true, true, true, true)) {
        RunIgnoringFailure([&] { File->DropBackupCopy(); });
      }
    });
  } catch (...) {
  }
}

// Works like DropBackupCopy on the table's own files. The destructor relies on no exception
// leaving it.
void TNOXTableManager::Drop() {
  try {
    WithFreshFileManagers([&] {
      for (TNOXTableFileManager* File : SelectedFiles(true, true, true, true)) {
        RunIgnoringFailure([&] { File->Drop(); });
      }
    });
  } catch (...) {
  }
}

// Rows, indexes, BLOBs and published updates are written in this order, and Restore must read them
// in the same one. The first false ends the backup.
bool TNOXTableManager::Backup(TNOXStream& Target, int64_t TotalBackupSize, int64_t& CurrentSize,
                              int32_t BackupCompression, bool BackupUpdates) {
  bool Result = FRowsetManager->Backup(Target, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (Result) Result = FIndexManager->Backup(Target, TotalBackupSize, CurrentSize, BackupCompression, false);
  if (Result && FTable->Columns().HasBlobColumns())
    Result = FBlobManager->Backup(Target, TotalBackupSize, CurrentSize, BackupCompression, false);
  // A published table's updates file takes part even without BackupUpdates; the last argument then
  // tells it so, and Restore, which looks only at IsPublished, still finds its place in the
  // stream.
  if (Result && FTable->IsPublished())
    Result = FPublishedUpdatesManager->Backup(Target, TotalBackupSize, CurrentSize, BackupCompression, !BackupUpdates);
  return Result;
}

bool TNOXTableManager::Restore(TNOXStream& Source, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t BackupCompression) {
  if (!FRowsetManager->Restore(Source, TotalBackupSize, CurrentSize, BackupCompression)) return false;
  if (!FIndexManager->Restore(Source, TotalBackupSize, CurrentSize, BackupCompression)) return false;
  if (FTable->Columns().HasBlobColumns()) {
    if (!FBlobManager->Restore(Source, TotalBackupSize, CurrentSize, BackupCompression)) return false;
  } else {
    // A BLOB file left from before the restore would not belong to the restored rows, so it is
    // removed.
    FBlobManager->Drop();
  }
  if (!FTable->IsPublished()) {
    FPublishedUpdatesManager->Drop();
    return true;
  }
  const bool Result = FPublishedUpdatesManager->Restore(Source, TotalBackupSize, CurrentSize, BackupCompression);
  // A restored updates file can come out with length zero. Marking it modified and flushing writes
  // its header, so that a later open finds a proper file. The restore's own result is returned
  // unchanged.
  if (FPublishedUpdatesManager->FileStream() != nullptr && FPublishedUpdatesManager->FileStream()->GetSize() == 0) {
    FPublishedUpdatesManager->SetModified(true);
    FPublishedUpdatesManager->FlushFile(false);
  }
  return Result;
}

// ---- errors --------------------------------------------------------------------------------

void TNOXTableManager::MetadataError(StringView Detail) { RaiseMetadataError(Detail); }

void TNOXTableManager::RepairRequiredError() {
  RaiseMetadataError(u"A write operation did not complete and a repair is required");
}

// Both error methods above end here, so all metadata errors of a table carry code 100 and name its
// type, its name and the detail. It does not return.
void TNOXTableManager::RaiseMetadataError(StringView Detail) {
  throw ENOXException(100, FormatMsg(u"There is an error in the metadata for the %s %s (%s)",
                                     {FTable->GetTypeName(), FTable->GetName(), String(Detail)}));
}

}  // namespace nox
