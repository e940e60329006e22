// What table storage needs of the layers above it: the local session, the local database and the
// session's evaluator. Storage runs inside a session and a database of the local engine, which own
// its managers and supply settings, privileges, logging, progress and the evaluator that runs
// triggers, defaults, computed columns and check constraints. The local engine derives its session
// manager, database manager and evaluator from the classes declared here; tests derive fakes.
//
// The evaluator context and the context stack of the evaluator live here too, since the table,
// view and routine managers are the first owners of contexts: each owner keeps one context and
// pushes a copy of it onto the session's evaluator for the length of one evaluation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "noxdatabasemgr.h"
#include "noxerror.h"
#include "noxevaluator.h"
#include "noxsessionmgr.h"

namespace nox {

class TNOXCatalog;
class TNOXCatalogManager;
class TNOXCompressionManager;
class TNOXConfig;
class TNOXConfigObject;
class TNOXDatabaseContainer;
class TNOXDatabaseLockManager;
class TNOXEngineManager;
class TNOXEngineManagerSettings;
class TNOXFileManager;
class TNOXLogManager;
class TNOXPrivilegedConfigObject;
class TNOXRollbackJournal;
class TNOXRowValues;
class TNOXRowsetRow;
class TNOXRoutineManagers;
class TNOXStorageDatabaseManager;
class TNOXTableManager;
class TNOXTableManagers;
class TNOXUser;
class TNOXVirtualTableManager;
class TNOXViewManagers;
class TNOXVirtualTable;

// The row operation a trigger, check or computation runs for (the evaluator context's
// OperationType; TriggerType 0-3 of the trigger runners use the same ordinals).
enum TNOXTableOperation : int32_t { toInsertRow = 0, toUpdateRow = 1, toDeleteRow = 2, toLoadRow = 3, toVerifyRow = 4 };

// How far a procedural evaluation goes: esStop ends every loop and block at once.
enum TNOXEvaluationState : int32_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// The debugger hook: (token, exception or nullptr) before and after each procedural step.
using TNOXEvaluatorNotificationEvent = std::function<void(TNOXExprToken& Token, const ENOXException* Exception)>;

// One event of an evaluator context: a callback shared by the context's copies, so that a push
// copies a pointer (and nothing when the copy holds that callback already) in place of the
// callback. Assigning a callback or nullptr replaces the pointer; a shared callback never changes.
template <typename TEvent>
class TNOXSharedEvent {
public:
  TNOXSharedEvent() = default;
  TNOXSharedEvent(const TNOXSharedEvent&) = default;
  // The other's callback, leaving the pointer alone when it is that callback already.
  TNOXSharedEvent& operator=(const TNOXSharedEvent& Other) {
    if (FEvent != Other.FEvent) FEvent = Other.FEvent;
    return *this;
  }
  // Callback becomes this event's own (nullptr: none).
  template <typename TCallback>
    requires(!std::is_same_v<std::remove_cvref_t<TCallback>, TNOXSharedEvent>)
  TNOXSharedEvent& operator=(TCallback&& Callback) {
    TEvent Event(std::forward<TCallback>(Callback));
    if (Event) FEvent = std::make_shared<const TEvent>(std::move(Event));
    else FEvent.reset();
    return *this;
  }
  explicit operator bool() const { return FEvent != nullptr; }
  // Calls the callback; the event must have one.
  template <typename... TArgs>
  void operator()(TArgs&&... Args) const {
    (*FEvent)(std::forward<TArgs>(Args)...);
  }

private:
  std::shared_ptr<const TEvent> FEvent;
};

// The state of one evaluation. Owns nothing: managers, events, the exception, table and rows
// belong to others.
class TNOXEvaluatorContext {
public:
  // Sets both the owner's and the current database manager.
  void SetDatabaseManager(TNOXStorageDatabaseManager* Manager);
  // Sets only the database statements act on (USE, and IMPORT or EXPORT of another database).
  void SetCurrentDatabaseManager(TNOXStorageDatabaseManager* Manager) { FCurrentDatabaseManager = Manager; }
  // Closes a current database manager that differs from the owner's; in every case makes the
  // owner's current again, also when the close raises.
  void ResetCurrentDatabaseManager();
  // Copies every field, the events included.
  void Assign(const TNOXEvaluatorContext& ContextToAssign) { *this = ContextToAssign; }

  TNOXStorageDatabaseManager* FDatabaseManager = nullptr;
  TNOXStorageDatabaseManager* FCurrentDatabaseManager = nullptr;
  TNOXSharedEvent<TNOXProgressEvent> FOnProgress;
  TNOXSharedEvent<TNOXStatusMessageEvent> FOnStatusMessage;
  TNOXSharedEvent<TNOXLogMessageEvent> FOnLogMessage;
  TNOXSharedEvent<TNOXEvaluatorNotificationEvent> FOnNotification;
  bool FAborted = false;
  bool FStatementResult = false;
  TNOXEvaluationState FEvaluationState = esRun;
  bool FNotifyExceptions = false;
  const ENOXException* FCurException = nullptr;
  // The copy of an exception that an EXCEPTION part handled, which FCurException points at while
  // the context lives (the caught exception itself is gone once its handler ends); shared by the
  // copies of the context.
  std::shared_ptr<const ENOXException> FHandledException;
  bool FRetryAfterException = false;
  bool FLoadingUpdates = false;
  bool FFoundErrors = false;
  TNOXTableOperation FOperationType = toInsertRow;
  TNOXVirtualTable* FCurrentTable = nullptr;
  TNOXRowValues* FCurrentRowValues = nullptr;
  TNOXRowValues* FResultRowValues = nullptr;
  // The select list whose row FResultRowValues holds (a query's build); nullptr when none.
  const TNOXExprToken* FResultSelectList = nullptr;
};

// The session's evaluator as storage uses it: the expression evaluator plus the context stack, the
// saved token values of routine parameters and locals, and running a routine body. The local
// engine's evaluator derives from it and runs the procedural statements.
class TNOXStorageEvaluator : public TNOXExprEvaluator {
public:
  TNOXStorageEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior);
  ~TNOXStorageEvaluator() override;

  // The current context; nullptr while nobody evaluates.
  TNOXEvaluatorContext* Context() const { return FContext; }
  // Makes a copy of ContextToAssign current and returns the context current before it; every
  // evaluation is bracketed by PushContext and PopContext with that value. Raises 903 instead
  // when MaxContextDepth contexts are pushed already (a routine calling itself, triggers firing
  // each other), before the thread's stack runs out. The copy is made into the context object
  // kept for its depth, so that a push allocates only the first time a depth is reached.
  TNOXEvaluatorContext* PushContext(const TNOXEvaluatorContext& ContextToAssign);
  // Leaves the current context (keeping its object for the next push at its depth, without the
  // exception it held) and makes SavedContext current.
  void PopContext(TNOXEvaluatorContext* SavedContext) noexcept;
  // How many contexts are pushed now.
  int32_t ContextDepth() const { return FContextDepth; }
  // The innermost pushed context whose result row belongs to SelectList (a sub-query reading the
  // row of the query around it); the current context when none does.
  TNOXEvaluatorContext* ResultContext(const TNOXExprToken* SelectList) const;
  // The most contexts that can be pushed at once.
  static constexpr int32_t MaxContextDepth = 64;
  // Saves Token's current value on the value stack and leaves the token without one, so that the
  // next evaluation attaches a fresh value.
  void PushTokenValue(TNOXExprToken& Token);
  // Frees Token's value and gives it the value on top of the stack; nothing when the stack is empty.
  void PopTokenValue(TNOXExprToken& Token);
  // Gives the row variable Token (a trigger's OldRow or NewRow) a fresh value that refers to
  // RowValues (nullptr: the trigger has no such row); column references bound to Token then read
  // and assign RowValues' values.
  virtual void AttachRowValues(TNOXExprToken& Token, TNOXRowValues* RowValues) = 0;
  // Runs the body of a routine token (procedure, function, script, job or trigger) in the current
  // context: sets esRun and clears RetryAfterException and Aborted first.
  virtual void ExecuteRoutine(TNOXExprToken& Token) = 0;

private:
  std::vector<TNOXValuePtr> FValueStack;
  // The context object of each depth, made when that depth is first pushed; FContext is the one
  // at FContextDepth - 1 (pops are in the reverse order of the pushes).
  std::unique_ptr<TNOXEvaluatorContext> FContexts[MaxContextDepth];
  TNOXEvaluatorContext* FContext = nullptr;
  int32_t FContextDepth = 0;
};

// The local session as table storage uses it. The base class carries the session settings
// (KeepTablesOpen, FlushWrites, RowLockRetries, RowLockWait, DetectRowChanges, RowLockProtocol),
// progress, status and log messages. It is a virtual base, shared with the engine session base of
// the local session.
class TNOXStorageSessionManager : public virtual TNOXSessionManager {
public:
  virtual const TNOXEngineManagerSettings& Settings() = 0;
  virtual TNOXEngineManager& EngineManager() = 0;
  // The configuration (its SystemUser runs the engine's own reads of the catalog and system tables).
  virtual TNOXConfig& Config() = 0;
  virtual TNOXCompressionManager& CompressionManager() = 0;
  virtual TNOXLogManager& LogManager() = 0;
  // The session's one evaluator.
  virtual TNOXStorageEvaluator& Evaluator() = 0;
  // Raises 503 naming OperationText unless the current user holds PrivilegeNumber on Object.
  virtual void CheckPrivilege(TNOXPrivilegedConfigObject& Object, int32_t PrivilegeNumber, StringView OperationText) = 0;
  // The bracket in which storage runs work as another user (a body's owner, or the system user).
  virtual void PushCurrentUser() = 0;
  virtual void SetCurrentUser(TNOXUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  // Writes an event to the configuration's event log when its category is enabled.
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                        int32_t EventErrorCode) = 0;
  // Passes a line to the session's log-message handler.
  virtual void LogMessage(StringView Text) = 0;
  // Logs an error event for Exception (an engine exception with its code and message, except
  // 1005; anything else with 9999). Never raises.
  virtual void LogException(const std::exception& Exception, int32_t FunctionCode) noexcept = 0;
  // The verification and alteration status messages of Kind for Object, with Detail.
  virtual void VerifyStatusMessage(int32_t Kind, TNOXConfigObject& Object, StringView Detail) = 0;
  virtual void AlterationStatusMessage(int32_t Kind, TNOXConfigObject& Object, StringView Detail) = 0;
  // "Fixed" or "Not Fixed".
  virtual String GetFixedText(bool Fixed) = 0;
  // Fills a system table of the configuration database.
  virtual void LoadConfigurationTable(TNOXTableManager& TableManager) = 0;
  // Brings the source of a loaded system table of the configuration database up to date (the
  // configuration, or the event log for "LogEvents"); a change by another writer marks the table
  // not loaded. Nothing here.
  virtual void RefreshConfigurationTable(TNOXTableManager&) {}
};

// Makes a copy of Context current on Evaluator without a current row for the length of a scope;
// the previous context comes back also when an exception passes.
class TNOXEvaluatorContextScope {
public:
  TNOXEvaluatorContextScope(TNOXStorageEvaluator& Evaluator, const TNOXEvaluatorContext& Context);
  ~TNOXEvaluatorContextScope() { FEvaluator.PopContext(FSaved); }
  TNOXEvaluatorContextScope(const TNOXEvaluatorContextScope&) = delete;
  TNOXEvaluatorContextScope& operator=(const TNOXEvaluatorContextScope&) = delete;

private:
  TNOXStorageEvaluator& FEvaluator;
  TNOXEvaluatorContext* FSaved;
};

// Makes User the session's current user for the length of a scope (a trigger body or routine runs
// as its owner); the previous user comes back also when an exception passes.
class TNOXUserScope {
public:
  TNOXUserScope(TNOXStorageSessionManager& Session, TNOXUser* User);
  ~TNOXUserScope() { FSession.PopCurrentUser(); }
  TNOXUserScope(const TNOXUserScope&) = delete;
  TNOXUserScope& operator=(const TNOXUserScope&) = delete;

private:
  TNOXStorageSessionManager& FSession;
};

// Makes the configuration's system user the session's current user for the length of a scope.
class TNOXSystemUserScope : public TNOXUserScope {
public:
  explicit TNOXSystemUserScope(TNOXStorageSessionManager& Session);
};

class TNOXStorageDatabaseManager : public TNOXDatabaseManager {
public:
  // Out of line, so that derived classes need not see the journal.
  TNOXStorageDatabaseManager();
  ~TNOXStorageDatabaseManager() override;
  virtual TNOXStorageSessionManager& SessionManager() = 0;
  // The configuration's entry of the database.
  virtual TNOXDatabaseContainer& Database() = 0;
  virtual TNOXCatalog& Catalog() = 0;
  virtual TNOXCatalogManager& CatalogManager() = 0;
  virtual TNOXDatabaseLockManager& LockManager() = 0;
  virtual TNOXTableManagers& TableManagers() = 0;
  virtual TNOXViewManagers& ViewManagers() = 0;
  virtual TNOXRoutineManagers& RoutineManagers() = 0;
  // The database's folder (a relative path resolved against the configuration path).
  virtual String GetDatabaseFullPath() = 0;
  // The file manager of the database's default schema; the configuration database's for "Information".
  virtual TNOXFileManager& GetFileManagerForSchema(StringView SchemaName) = 0;
  // Refills an Information table in one batch update.
  virtual void LoadInformationTable(TNOXTableManager& TableManager) = 0;
  // Raise 1300, 1301, 1304 and 1305 with the database's type name and name and Detail.
  [[noreturn]] virtual void RaiseBackupError(StringView Detail) = 0;
  [[noreturn]] virtual void RaiseRestoreError(StringView Detail) = 0;
  [[noreturn]] virtual void RaiseSaveUpdatesError(StringView Detail) = 0;
  [[noreturn]] virtual void RaiseLoadUpdatesError(StringView Detail) = 0;
  // The session's rollback journal in the database's folder (GetDatabaseFullPath), made over Files
  // on first use; every commit of the database's tables writes through it. nullptr when Files
  // keeps its files in memory.
  TNOXRollbackJournal* RollbackJournal(TNOXFileManager& Files);
  // Called before the files of a catalog table that lacks some are made: settles a table rename
  // that a crashed writer left half done, so that files renamed away come back first. Nothing here.
  virtual void SettleTableRename() {}

  // ---- statements (noxstorageservices.cpp) ----
  // A statement outside a transaction changes its tables whole or not at all. Between the
  // outermost BeginStatement and its end, every journaled table written outside a transaction
  // keeps its changes in a batch update under its transaction lock (so no other writer comes
  // between), and every flush of those batches joins one commit of the rollback journal.
  // EndStatement commits them all; AbortStatement puts every table back as it was. Nested
  // statements (a trigger's, a routine's) join the outermost.
  // Inside a transaction a failing statement, nested ones included, is taken back alone: the mark
  // BeginStatement returns (the number of row changes noted so far, see NoteRowChange) is the one
  // its EndStatement or AbortStatement gets.
  size_t BeginStatement() {
    CheckTransactionUsable();
    ++FStatementDepth;
    FLatestMark = FUndoLog.size();
    return FLatestMark;
  }
  bool InStatement() const { return FStatementDepth > 0; }
  // A row change of a table in a transaction while a statement runs: Operation (update or delete)
  // of RowNumber. InFile: the table's rows file holds the row as it was (no copy is kept; changes of
  // consecutive rows share one entry); else OldRow is a copy of it (nullptr for a change that
  // cannot be taken back, whose statement's failure then fails the transaction).
  void NoteRowChange(TNOXTableManager& Table, TNOXTableOperation Operation, int32_t RowNumber, bool InFile,
                     std::shared_ptr<TNOXRowsetRow>&& OldRow);
  // The same for row RowNumber that Table inserted: a prepared INSERT's rows are appended one after
  // another, and each joins the entry of the row before it.
  void NoteInsertedRow(TNOXTableManager& Table, int32_t RowNumber) {
    if (!JoinsLatestChange(Table, toInsertRow, RowNumber)) FUndoLog.push_back({&Table, toInsertRow, RowNumber, 1, nullptr});
  }
  // A row change of the running transaction could not be taken back (TNOXTableManager::
  // DiscardRowOperation): the transaction can only be rolled back.
  void NoteTransactionFailed() { FTransactionFailed = true; }
  // Raises 100 for a statement or query that begins (none running) while the transaction has
  // failed: what it did would be rolled back at COMMIT, so it fails at once instead.
  void CheckTransactionUsable() {
    if (FTransactionFailed && !StatementRunning()) RaiseIfTransactionFailed();
  }
  // True while a statement runs whose row changes in a transaction are noted (not while they are
  // being taken back).
  bool NotesRowChanges() const { return FStatementDepth > 0 && !FUndoing; }
  // Whether the outermost statement runs, no statement nested in it.
  bool InOutermostStatement() const { return FStatementDepth == 1; }
  // A query reading the database's tables runs (until its result is built; a result cursor
  // fetched afterwards is not part of it). Nests; each BeginQuery has one EndQuery.
  void BeginQuery() { ++FQueryDepth; }
  void EndQuery() { --FQueryDepth; }
  // A statement runs, or a query reads the database: transaction control must wait for its end.
  bool StatementRunning() const { return FStatementDepth > 0 || FQueryDepth > 0; }
  // Table's batch update (of files through Files) joins the running statement: the first one
  // begins the statement's commit of the journal.
  void JoinStatement(TNOXTableManager& Table, TNOXFileManager& Files);
  // Ends the BeginStatement that returned Mark; the outermost commits every joined table in one
  // journal commit. When a row operation failed in the statement, or the commit fails, the
  // statement is rolled back and the error raised.
  void EndStatement(size_t Mark);
  // Ends the BeginStatement that returned Mark after a failure: the row changes noted since Mark
  // are taken back, and the outermost puts every joined table back as it was before the
  // statement. A restore that fails leaves the journal for recovery.
  void AbortStatement(size_t Mark) noexcept;
  // Counts a row write of a table that joined the running statement.
  void NoteStatementWrite() { ++FStatementWrites; }
  // The row writes counted so far: a nested statement that fails after its own writes breaks the
  // statement (a body that catches its failure cannot keep half of it).
  uint64_t StatementWrites() const { return FStatementWrites; }
  // Marks the running statement to roll back and raise when it ends.
  void BreakStatement() { FStatementBroken = true; }
  // Table's next row operation is the running statement's own write of a row, whose failure fails
  // that statement (nothing between catches it); nullptr when none is (see TNOXStatementRowScope).
  void SetStatementRow(const TNOXVirtualTableManager* Table) {
    FStatementRowTable = Table;
    FStatementRowDepth = FStatementDepth;
  }
  // True, once, when a row operation of Table is the statement's own write set by SetStatementRow,
  // at the depth of that statement (not one nested in it).
  bool TakeStatementRow(const TNOXVirtualTableManager& Table) {
    return std::exchange(FStatementRowTable, nullptr) == &Table && FStatementRowDepth == FStatementDepth &&
           FStatementDepth > 0;
  }

private:
  std::unique_ptr<TNOXRollbackJournal> FRollbackJournal;
  int32_t FStatementDepth = 0;
  int32_t FQueryDepth = 0;
  std::vector<TNOXTableManager*> FStatementTables;
  TNOXRollbackJournal* FStatementJournal = nullptr;
  uint64_t FStatementWrites = 0;
  bool FStatementBroken = false;
  const TNOXVirtualTableManager* FStatementRowTable = nullptr;
  int32_t FStatementRowDepth = 0;
  // A row change of a transaction made by a running statement; consecutive inserts of one table
  // into consecutive rows share one entry (Count rows from RowNumber on), and so do updates or
  // deletes of rows the rows file holds as they were (read back from the file). Plain data, so that
  // noting an insert and dropping the list cost a few stores: any other update's or delete's row as
  // it was (OldRow, nullptr when it cannot be taken back) is kept alive in FOldRows, one there for
  // each such entry, in the same order; its Count is CopiedRow (the one row RowNumber).
  struct TRowChange {
    TNOXTableManager* Table;
    TNOXTableOperation Operation;
    int32_t RowNumber;
    int32_t Count;
    TNOXRowsetRow* OldRow;
  };
  static constexpr int32_t CopiedRow = 0;
  // Adds row RowNumber to the latest change noted when that one is Table's Operation, without a
  // copy, on the rows just before it, and no statement began since (an entry made after the latest
  // mark lies after every running statement's mark); False when it does not join.
  bool JoinsLatestChange(TNOXTableManager& Table, TNOXTableOperation Operation, int32_t RowNumber) {
    if (FUndoLog.size() <= FLatestMark) return false;
    TRowChange& Last = FUndoLog.back();
    if (Last.Table != &Table || Last.Operation != Operation || Last.Count == CopiedRow ||
        Last.RowNumber + Last.Count != RowNumber)
      return false;
    ++Last.Count;
    return true;
  }
  // Takes back the changes noted after Mark, last first, and drops them. When one cannot be taken
  // back, every table they name fails its transaction (its COMMIT rolls the whole transaction back).
  void UndoRowChanges(size_t Mark) noexcept;
  // Drops the changes noted after Mark with their old rows.
  void DropRowChanges(size_t Mark) noexcept;
  // Back in the outermost statement from a nested one that began at Mark: drops the nested
  // statement's notes when every one is of a table that joined the outermost statement, which
  // goes back whole from the journal and notes none of its own changes.
  void DropJoinedTableChanges(size_t Mark) noexcept;
  // CheckTransactionUsable's look at the table managers; forgets the failure once the
  // transaction that failed has ended.
  void RaiseIfTransactionFailed();
  std::vector<TRowChange> FUndoLog;
  std::vector<std::shared_ptr<TNOXRowsetRow>> FOldRows;
  size_t FLatestMark = 0;  // FUndoLog's length at the latest BeginStatement
  bool FUndoing = false;
  // Set by NoteTransactionFailed, cleared by the look that finds no failed transaction.
  bool FTransactionFailed = false;
};

// One statement of Database for the length of a scope: Commit ends it; a scope left without
// Commit (an exception passing) rolls it back.
class TNOXStatementScope {
public:
  explicit TNOXStatementScope(TNOXStorageDatabaseManager& Database)
      : FDatabase(Database), FWritesAtBegin(Database.StatementWrites()), FMark(Database.BeginStatement()) {}
  ~TNOXStatementScope() {
    if (FEnded) return;
    if (FDatabase.StatementWrites() != FWritesAtBegin) FDatabase.BreakStatement();
    FDatabase.AbortStatement(FMark);
  }
  TNOXStatementScope(const TNOXStatementScope&) = delete;
  TNOXStatementScope& operator=(const TNOXStatementScope&) = delete;
  // Commits the statement (see EndStatement).
  void Commit() {
    FEnded = true;
    FDatabase.EndStatement(FMark);
  }

private:
  TNOXStorageDatabaseManager& FDatabase;
  uint64_t FWritesAtBegin;
  size_t FMark;
  bool FEnded = false;
};

// The running statement's own write of one row of Table for the length of a scope (see
// TNOXStorageDatabaseManager::SetStatementRow): a row operation of a table without triggers then
// joins the statement instead of running as one nested in it, whose notes and undo would repeat
// the statement's own.
class TNOXStatementRowScope {
public:
  TNOXStatementRowScope(TNOXStorageDatabaseManager& Database, const TNOXVirtualTableManager& Table)
      : FDatabase(Database) {
    Database.SetStatementRow(&Table);
  }
  ~TNOXStatementRowScope() { FDatabase.SetStatementRow(nullptr); }
  TNOXStatementRowScope(const TNOXStatementRowScope&) = delete;
  TNOXStatementRowScope& operator=(const TNOXStatementRowScope&) = delete;

private:
  TNOXStorageDatabaseManager& FDatabase;
};

}  // namespace nox
