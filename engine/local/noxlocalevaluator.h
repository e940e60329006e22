// The evaluator of a local session: the expression evaluator with the context stack that table
// storage uses, plus everything that needs the session or a database. It gives the tokens that
// only a local engine has their value objects, reads session and database state for the session
// functions (ERRORCODE, CURRENT_USER, INTRANSACTION, LASTIDENTITY, CONTAINS, ...), moves values
// between call arguments and routine parameters, runs DDL and administration statements through
// the statements table and its kind tables (each entry with the function code its failures are
// logged with), and dispatches the procedural statements of routine bodies through the control
// table.
//
// The unit is split by topic: noxlocalevaluator.cpp (the frame: contexts, control dispatch,
// routines, USE, parameters), noxlocalevaluator_func.cpp (the session functions and CONTAINS),
// noxlocalevaluator_stmt.cpp (ExecuteStatement and its tables), noxlocalevaluator_config*.cpp (the
// configuration and administration statements). The control handlers (blocks, loops, cursors,
// ...) are defined with the procedural statements.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "noxstorageservices.h"

namespace nox {

class TNOXBaseTable;
class TNOXLocalDatabaseManager;
class TNOXLocalSessionManager;
class TNOXParamValues;

class TNOXLocalExprEvaluator : public TNOXStorageEvaluator {
public:
  // A procedural statement's handler: runs Token and returns a control result (LEAVE, ITERATE,
  // RAISE, RETRY travel up as their token) or nullptr.
  using TNOXControlEvaluator = TNOXExprToken* (TNOXLocalExprEvaluator::*)(TNOXExprToken& Token);
  // A DDL or administration statement's handler.
  using TNOXStatementEvaluator = void (TNOXLocalExprEvaluator::*)(TNOXExprToken& Token);
  // A statement table entry: the handler (nullptr: the statement never reaches the evaluator)
  // and the function code its failures are logged with (0: not logged).
  struct TNOXStatementEntry {
    TNOXStatementEvaluator Handler = nullptr;
    int32_t LogCode = 0;
  };
  // Entries of the kind tables, indexed by the object kind code 1 to 17 (entry 0 unused).
  using TNOXDDLStatementsTable = std::array<TNOXStatementEntry, 18>;

  // Object kind codes of CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET (the token ID).
  enum TNOXObjectKind : int32_t {
    okDatabase = 1, okFunction, okIndex, okJob, okStore, okMigrator, okProcedure, okRole, okTable, okTextFilter,
    okTextIndex, okTrigger, okUser, okView, okWordGenerator, okModule, okSessionStatistics
  };

  // The evaluator of Session, with the session's character set and NULL behaviour; fills the
  // control, statements and kind tables.
  TNOXLocalExprEvaluator(TNOXLocalSessionManager& Session, int32_t CharacterSetToUse, bool UseStandardNullBehavior);

  TNOXLocalSessionManager& Session() const { return FSession; }
  // The database statements act on in the current context (after USE, the one USE opened);
  // nullptr without a context or a database.
  TNOXStorageDatabaseManager* CurrentDatabase() const;

  // Raises 900 at Token's line and column: the statement cannot be executed by this engine yet.
  // Every statement whose execution layer is missing raises it through this one function.
  [[noreturn]] static void RaiseNotAvailable(const TNOXExprToken& Token);

  // ---- procedural dispatch ----------------------------------------------------------------------
  // Calls the context's notification event with Token and Exception (nullptr before a step) when
  // a context exists and the event is assigned.
  void Notify(TNOXExprToken& Token, const ENOXException* Exception);
  // Runs one procedural statement through the control table; CASE, IF and WHILE at once, every
  // other statement after a notification (nothing when the debugger then stops the run). An
  // engine error of the statement is notified and raised again.
  TNOXExprToken* ExecuteControl(TNOXExprToken& Token);
  // Notifies, then evaluates a condition (nothing when the debugger stops the run); an engine
  // error is notified and raised again.
  void EvaluateCondition(TNOXExprToken& Token);
  // Runs the body (argument 5) of a routine token in the current context (the session's when none
  // is current): esRun, RETRY and ABORTED cleared, the body block, then the owner's database made
  // current again, also when the body raises, so that a database opened by USE never stays open.
  void ExecuteRoutine(TNOXExprToken& Token) override;
  // Gives the row variable Token a value that refers to RowValues (nullptr: no such row).
  void AttachRowValues(TNOXExprToken& Token, TNOXRowValues* RowValues) override;
  // USE (Token's name, none: back to the owner's database): makes the owner's database current
  // again, then, when the name differs from the current database's (case and trailing blanks
  // ignored), opens that database through the session and makes it current. Returns nullptr.
  TNOXExprToken* ExecuteUse(TNOXExprToken& Token);

  // ---- parameters -------------------------------------------------------------------------------
  // Moves the arguments of CallToken into the INPUT and INPUTOUTPUT parameters of Params (a
  // parameter beyond the arguments becomes NULL; one still untyped takes the argument's type).
  void AssignInputParams(TNOXExprToken& CallToken, TNOXParamValues& Params);
  // Copies the OUTPUT, INPUTOUTPUT and RESULT parameters of Params into the values of the
  // argument tokens of CallToken (an untyped argument value takes the parameter's type).
  void AssignOutputParams(TNOXExprToken& CallToken, TNOXParamValues& Params);

  // ---- statements -------------------------------------------------------------------------------
  // Runs a DDL or administration statement through the statements table (CREATE, ALTER, DROP,
  // RENAME, ENABLE, DISABLE and RESET through their kind table by the token ID). A failure of a
  // handler with a log code is logged with that code and raised again unchanged.
  void ExecuteStatement(TNOXExprToken& Token);
  // The entry of the statements table for Operator, or of Operator's kind table for Kind.
  const TNOXStatementEntry& StatementEntry(int32_t Operator, int32_t Kind) const;

  // ---- token values and aggregate steps (slots of the expression evaluator) -----------------------
  // Gives a token without a value the value its token type needs: the local values (variables,
  // arrays, parameters, references, row values, column and aggregate references), a declared
  // statement's and a FROM-clause table's values from the execution layer, the base evaluator's
  // value for every other token.
  // Sub-queries, table references, routine calls and statements without their execution layer
  // raise RaiseNotAvailable.
  void AttachTokenValue(TNOXExprToken& Token) override;
  // A user-defined function call: ExecuteRoutineCall, whose routine value holds the result.
  void EvaluateUDF(TNOXExprToken& Token) override;
  // Evaluates the arguments of CallToken (a procedure or user-defined function call), then runs
  // its routine value with them; "not available" while the execution layer makes no routine values.
  void ExecuteRoutineCall(TNOXExprToken& CallToken);
  void EvaluateCount(TNOXExprToken& Token) override;
  void EvaluateList(TNOXExprToken& Token) override;
  void EvaluateMax(TNOXExprToken& Token) override;
  void EvaluateMin(TNOXExprToken& Token) override;
  void EvaluateSum(TNOXExprToken& Token) override;
  void EvaluateSumSquare(TNOXExprToken& Token) override;
  // Opens the cursor value of a FROM-clause table (its cursor is refreshed when open).
  void EvaluateTableRef(TNOXExprToken& Token) override;
  // CARDINALITY(array): the position of the array's last existing element.
  void EvaluateCardinality(TNOXExprToken& Token) override;
  // ---- sub-queries (the execution layer's query values) ----
  // Runs the sub-query of a query token.
  void EvaluateQuery(TNOXExprToken& Token) override;
  // ValueToken IN the sub-query QueryToken: whether a row of its result equals the value.
  void EvaluateInQuery(TNOXExprToken& ValueToken, int32_t PartialLength, TNOXExprToken& QueryToken,
                       TNOXExprToken& Token) override;
  // EXISTS: whether the sub-query's result holds a row.
  void EvaluateExists(TNOXExprToken& QueryToken, TNOXExprToken& Token) override;

  // ---- the session functions (slots of the expression evaluator) --------------------------------
  void EvaluateErrorFunction(TNOXExprToken& Token) override;
  void EvaluateAborted(TNOXExprToken& Token) override;
  void EvaluateCurrentComputer(TNOXExprToken& Token) override;
  void EvaluateCurrentDatabase(TNOXExprToken& Token) override;
  void EvaluateCurrentUser(TNOXExprToken& Token) override;
  void EvaluateCurrentVersion(TNOXExprToken& Token) override;
  void EvaluateInTransaction(TNOXExprToken& Token) override;
  void EvaluateLastIdentity(TNOXExprToken& Token) override;
  void EvaluateLoadingUpdates(TNOXExprToken& Token) override;
  void EvaluateOperation(TNOXExprToken& Token) override;
  void EvaluateContains(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken, TNOXExprToken& Token) override;
  void EvaluateContainsAny(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken, TNOXExprToken& Token) override;
  // ---- cursor and statement functions (noxlocalevaluator_proc.cpp) -------------------------------
  // BOF, EOF, COLCOUNT, COLNAME, ROWCOUNT and SENSITIVE of an open cursor (COLNAME of a column
  // number outside 1 to the count is an empty string).
  void EvaluateCursorFunction(TNOXExprToken& Token) override;
  // ROWSAFFECTED and STMTRESULT of a prepared statement (900 for an unprepared one).
  void EvaluateStatementFunction(TNOXExprToken& Token) override;
  // Runs USE at once for a USE statement, so that the rest of the tree is prepared against that
  // database; attaches the values of dynamic parameter references.
  void InitializeToken(TNOXExprToken& Token) override;

protected:
  // Runs a block of a routine body and returns its control result (the block executor of the
  // procedural statements).
  virtual TNOXExprToken* ExecuteBlock(TNOXExprToken& Block);

  // ---- control handlers, one per procedural operator (defined with the procedural statements) -----
  TNOXExprToken* ExecuteAbort(TNOXExprToken& Token);
  TNOXExprToken* ExecuteCall(TNOXExprToken& Token);
  TNOXExprToken* ExecuteCase(TNOXExprToken& Token);
  TNOXExprToken* ExecuteClose(TNOXExprToken& Token);
  TNOXExprToken* ExecuteCommit(TNOXExprToken& Token);
  TNOXExprToken* ExecuteDeleteCursor(TNOXExprToken& Token);
  TNOXExprToken* ExecuteExecute(TNOXExprToken& Token);
  TNOXExprToken* ExecuteExecuteImmediate(TNOXExprToken& Token);
  TNOXExprToken* ExecuteFetch(TNOXExprToken& Token);
  TNOXExprToken* ExecuteIf(TNOXExprToken& Token);
  TNOXExprToken* ExecuteInsertCursor(TNOXExprToken& Token);
  TNOXExprToken* ExecuteIterate(TNOXExprToken& Token);
  TNOXExprToken* ExecuteLeave(TNOXExprToken& Token);
  TNOXExprToken* ExecuteLoop(TNOXExprToken& Token);
  TNOXExprToken* ExecuteOpen(TNOXExprToken& Token);
  TNOXExprToken* ExecutePrepare(TNOXExprToken& Token);
  TNOXExprToken* ExecuteRaise(TNOXExprToken& Token);
  TNOXExprToken* ExecuteRefresh(TNOXExprToken& Token);
  TNOXExprToken* ExecuteRepeat(TNOXExprToken& Token);
  TNOXExprToken* ExecuteRetry(TNOXExprToken& Token);
  TNOXExprToken* ExecuteRollback(TNOXExprToken& Token);
  TNOXExprToken* ExecuteSet(TNOXExprToken& Token);
  TNOXExprToken* ExecuteSetLogMessage(TNOXExprToken& Token);
  TNOXExprToken* ExecuteSetProgress(TNOXExprToken& Token);
  TNOXExprToken* ExecuteSetStatusMessage(TNOXExprToken& Token);
  TNOXExprToken* ExecuteStartTransaction(TNOXExprToken& Token);
  TNOXExprToken* ExecuteUnprepare(TNOXExprToken& Token);
  TNOXExprToken* ExecuteUpdateCursor(TNOXExprToken& Token);
  TNOXExprToken* ExecuteWhile(TNOXExprToken& Token);
  // FOR: does nothing.
  TNOXExprToken* ExecuteNothing(TNOXExprToken& Token);

  // ---- configuration and administration statements (noxlocalevaluator_config*.cpp) ----------------
public:
  // The value of the expression in Token's Slot, evaluated (the slot must hold one).
  TNOXValue& SlotValue(TNOXExprToken& Token, int32_t Slot);
  // The same value read as text, or as an integer.
  String SlotText(TNOXExprToken& Token, int32_t Slot) { return SlotValue(Token, Slot).AsString(); }
  int32_t SlotInteger(TNOXExprToken& Token, int32_t Slot) { return SlotValue(Token, Slot).AsInteger(); }
  // The name of the identifier in Token's Slot; empty for an empty slot.
  static String SlotName(const TNOXExprToken& Token, int32_t Slot);
  // Whether Token's Slot holds a clause.
  static bool SlotGiven(const TNOXExprToken& Token, int32_t Slot) { return Token.Argument(Slot) != nullptr; }
  // The names of the list in Token's Slot (a TABLES clause), in order; empty for an empty slot.
  static std::vector<String> SlotNames(const TNOXExprToken& Token, int32_t Slot);
  // How an Information event names the tables of a database operation: joined by ", ", or "All
  // Tables" for none.
  static String TablesEventText(const std::vector<String>& Names);

protected:
  // Each handler reads the argument slots of its statement token, evaluates the expressions it
  // needs and calls one operation of the session (or of the current database), which does the
  // checking, locking and writing.
  // CREATE, ALTER, DROP and RENAME of databases, users, roles, jobs, stores, modules, text filters,
  // word generators and migrators, by the token's object kind. CREATE and ALTER run Begin, apply
  // the statement's options, then End, or Cancel when applying or End raises.
  void ExecuteCreateConfigObject(TNOXExprToken& Token);
  void ExecuteAlterConfigObject(TNOXExprToken& Token);
  void ExecuteDropConfigObject(TNOXExprToken& Token);
  void ExecuteRenameConfigObject(TNOXExprToken& Token);
  // GRANT and REVOKE of privileges: for each privilege in list order, for each grantee in list
  // order, one ChangePrivilege; the first failure ends the statement (earlier calls stay).
  void ExecuteGrantPrivileges(TNOXExprToken& Token);
  void ExecuteRevokePrivileges(TNOXExprToken& Token);
  // GRANT and REVOKE of roles: for each role, for each user, one call of the session.
  void ExecuteGrantRoles(TNOXExprToken& Token);
  void ExecuteRevokeRoles(TNOXExprToken& Token);
  // SET BACKUPS, UPDATES and FILES STORE, SET MIGRATOR and SET INFORMATION COLLATE.
  void ExecuteSetSelection(TNOXExprToken& Token);
  // COPY, RENAME and DELETE FILE in stores.
  void ExecuteCopyFile(TNOXExprToken& Token);
  void ExecuteRenameFile(TNOXExprToken& Token);
  void ExecuteDeleteFile(TNOXExprToken& Token);
  // ENABLE and DISABLE JOB name or JOBS (the engine's job switches; the Jobs table is refilled
  // after), RESET JOB name.
  void ExecuteEnableJob(TNOXExprToken& Token);
  void ExecuteDisableJob(TNOXExprToken& Token);
  void ExecuteResetJob(TNOXExprToken& Token);
  // Grants (Grant) or revokes Privilege (0 Select .. 11 All, passed as it is: the object's own
  // privileges are the session's or database's business) on the object ObjectToken names to or
  // from Authorization: databases and stores through the session, tables, views, procedures
  // and functions through the current database.
  virtual void ChangePrivilege(bool Grant, const String& Authorization, const TNOXExprToken& ObjectToken,
                               int32_t Privilege);
  // ---- end of the configuration and administration statements -------------------------------------

  // ---- catalog statements (noxlocalevaluator_catalog*.cpp) ----------------------------------------
public:
  // The context's current database as the local database manager the catalog statements act on;
  // 900 at Token when there is none.
  TNOXLocalDatabaseManager& StatementDatabase(const TNOXExprToken& Token);
  // The changes of ALTER TABLE Token applied to Copy, the working copy of Existing: the table
  // options, then each change in order, with the alter state of the copy recording what they ask
  // the database to rebuild; the copy is decompiled and compiled again.
  void BuildAlteredTable(TNOXExprToken& Token, TNOXBaseTable& Existing, TNOXBaseTable& Copy);

protected:
  // CREATE [TEMPORARY] TABLE: Begin, the system column, the table options, the columns, constraints
  // (with their enforcing indexes and foreign-key targets) and LIKE copies in order, compiled and
  // validated, then End; Cancel when building raises. FROM UPDATES builds an updates table instead
  // and fills it after the End from the update file; AS query takes the query's result shape (the
  // element list renaming its columns) and after the End the execution layer's named result
  // filler writes the query's rows (WITH DATA). A failure after the End leaves the table created.
  void ExecuteCreateTable(TNOXExprToken& Token);
  // ALTER TABLE: the working copy takes the options and each change in order, recording in its
  // alter state what the database must rebuild, then End; Cancel with both tables on failure.
  void ExecuteAlterTable(TNOXExprToken& Token);
  // CREATE and ALTER of indexes, text indexes, triggers, views, functions and procedures.
  void ExecuteCreateCatalogObject(TNOXExprToken& Token);
  void ExecuteAlterCatalogObject(TNOXExprToken& Token);
  // DROP and RENAME of tables, views, functions, procedures, indexes and triggers.
  void ExecuteDropCatalogObject(TNOXExprToken& Token);
  void ExecuteRenameCatalogObject(TNOXExprToken& Token);
  // ENABLE and DISABLE TRIGGER name ON table, or TRIGGERS ON table (slot 0 empty).
  void ExecuteEnableTrigger(TNOXExprToken& Token);
  void ExecuteDisableTrigger(TNOXExprToken& Token);
  // EMPTY TABLE name [IGNORE CONSTRAINTS].
  void ExecuteEmptyTable(TNOXExprToken& Token);
  // ---- end of the catalog statements --------------------------------------------------------------

  // ---- maintenance statements (noxlocalevaluator_maint.cpp) ---------------------------------------
  // COMPARE DATABASE name TO target [STATEMENT TERM CHAR expr] through the session ("!" without the
  // clause or for an empty text).
  void ExecuteCompareDatabase(TNOXExprToken& Token);
  // MIGRATE DATABASE FROM migrator [USING name = expr, ...] [WITH DATA] on the context's database.
  void ExecuteMigrateDatabase(TNOXExprToken& Token);
  // OPTIMIZE TABLE name [USING index].
  void ExecuteOptimizeTable(TNOXExprToken& Token);
  // REPAIR and VERIFY TABLE name [STRUCTURE ONLY]: whether errors were found becomes STMTRESULT().
  void ExecuteRepairTable(TNOXExprToken& Token);
  void ExecuteVerifyTable(TNOXExprToken& Token);
  // IMPORT and EXPORT TABLE with their clauses' defaults; a table of another database makes that
  // database current for the statement.
  void ExecuteImportTable(TNOXExprToken& Token);
  void ExecuteExportTable(TNOXExprToken& Token);
  void ExecuteTransferTable(TNOXExprToken& Token, bool Import);
  // ---- end of the maintenance statements ----------------------------------------------------------
  // ---- BACKUP and RESTORE DATABASE (noxlocalevaluator_backup.cpp) ---------------------------------
  // The session's BackupDatabase and RestoreDatabase with the statement's slots (COMPRESSION 6 when
  // not given), then an Information event (51, 53) naming what was done; a stopped backup or
  // restore writes none. The session logs the operation's failures, the handler those of its slots.
  void ExecuteBackupDatabase(TNOXExprToken& Token);
  void ExecuteRestoreDatabase(TNOXExprToken& Token);
  // ---- end of BACKUP and RESTORE DATABASE ---------------------------------------------------------

  // ---- replication statements (noxlocalevaluator_publish.cpp) --------------------------------------
protected:
  // PUBLISH DATABASE, UNPUBLISH DATABASE, SAVE UPDATES and LOAD UPDATES through the session's
  // forwarded operations; once one completes, an Information event (55, 56, 57, 59) tells what it did.
  void ExecutePublish(TNOXExprToken& Token);
  void ExecuteUnpublish(TNOXExprToken& Token);
  void ExecuteSaveUpdates(TNOXExprToken& Token);
  void ExecuteLoadUpdates(TNOXExprToken& Token);

private:
  // Puts the four handlers into the statements table.
  void FillPublishStatements();
  // ---- end of the replication statements ----------------------------------------------------------

  // ---- use from more than one thread (the script debugger) ---------------------------------------
public:
  // The lock of whoever uses the evaluator outside the session's own calls. A debugged script's
  // thread holds it while the script runs and gives it up only while it waits paused; another
  // thread that reads the script's token values or runs anything on the session meanwhile holds it
  // too, and so waits for that pause or the end of the run. Recursive: its holder may take it again.
  std::recursive_mutex& UseLock() { return FUseLock; }

private:
  std::recursive_mutex FUseLock;
  // ---- end of the use from more than one thread ---------------------------------------------------

private:
  // Gives a procedure or user-defined function call token its routine value (RaiseNotAvailable
  // without the execution layer's factory).
  void AttachRoutineValue(TNOXExprToken& Token);
  void FillControlTable();
  // The statements table and the seven kind tables (noxlocalevaluator_stmt.cpp).
  void FillStatementsTables();
  // Runs Entry's handler for Token, logging a failure with the entry's code.
  void RunStatementEntry(const TNOXStatementEntry& Entry, TNOXExprToken& Token);
  // The handler of every statement whose execution layer is missing: RaiseNotAvailable.
  void StatementNotAvailable(TNOXExprToken& Token);
  // DISCONNECT and REMOVE SERVER SESSION: the session id is evaluated and handed to the session
  // (a local session has no server sessions to act on).
  void ExecuteDisconnectSession(TNOXExprToken& Token);
  void ExecuteRemoveSession(TNOXExprToken& Token);
  // RESET SERVER SESSION STATISTICS: the session id is evaluated (and not used), then the
  // executing session's statistics are cleared under its lock.
  void ExecuteResetSessionStatistics(TNOXExprToken& Token);
  // Shared by CONTAINS and CONTAINS ANY, which differ only once word lists are compared: False
  // for a column that no text index of a base table serves and for a search value without words.
  void EvaluateTextSearch(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken, TNOXExprToken& Token);

  TNOXLocalSessionManager& FSession;
  // Indexed by operator minus toABORT (182 to 214).
  std::array<TNOXControlEvaluator, toWHILE - toABORT + 1> FControlTable{};
  // Indexed by operator minus toALTER (215 to 256).
  std::array<TNOXStatementEntry, toVERIFYTABLE - toALTER + 1> FStatementsTable{};
  TNOXDDLStatementsTable FCreateStatementsTable{};
  TNOXDDLStatementsTable FAlterStatementsTable{};
  TNOXDDLStatementsTable FDropStatementsTable{};
  TNOXDDLStatementsTable FRenameStatementsTable{};
  TNOXDDLStatementsTable FEnableStatementsTable{};
  TNOXDDLStatementsTable FDisableStatementsTable{};
  TNOXDDLStatementsTable FResetStatementsTable{};
};

}  // namespace nox
