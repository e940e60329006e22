// The abstract open database of a session and the prepared objects it hands out (statements,
// procedure calls, scripts). Local implementations do the work in the process, remote ones send
// each operation to a server; whoever holds a manager sees no difference.
//
// A database manager registers every cursor and prepared object it hands out in its own handle
// registries, which own them: closing the database frees them all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxdefs.h"
#include "noxhandles.h"
#include "noxlocktype.h"

namespace nox {

class TNOXCursor;
class TNOXParamValues;
class TNOXStringsList;

// Registry sizes of one database.
inline constexpr int32_t MaxDatabaseCursors = 4096;
inline constexpr int32_t MaxDatabaseStatements = 2048;
inline constexpr int32_t MaxDatabaseProcedures = 1024;
inline constexpr int32_t MaxDatabaseScripts = 2048;

class TNOXStatementManager;
class TNOXProcedureManager;
class TNOXScriptManager;

// An open database of a session.
class TNOXDatabaseManager : public TNOXHandleObject {
public:
  TNOXDatabaseManager();
  // Frees what the registries still hold: scripts, procedures, statements, then cursors.
  ~TNOXDatabaseManager() override;

  bool Opened() const { return FOpened; }
  TNOXHandleObjects& Cursors() { return *FCursors; }
  TNOXHandleObjects& StatementManagers() { return *FStatementManagers; }
  TNOXHandleObjects& ProcedureManagers() { return *FProcedureManagers; }
  TNOXHandleObjects& ScriptManagers() { return *FScriptManagers; }

  // Marks the database open.
  virtual void Open(TNOXLockType DatabaseLockType);
  // Marks it closed and frees every registered script, procedure, statement and cursor, in that order.
  virtual void Close(bool ForceClose);
  // A cursor over a table of the database.
  virtual TNOXCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                                bool OpenExclusive) = 0;
  virtual TNOXStatementManager* PrepareStatement(const String& StatementToPrepare) = 0;
  virtual TNOXProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) = 0;
  virtual TNOXScriptManager* PrepareScript(const String& ScriptToPrepare) = 0;
  virtual void StartTransaction(const std::vector<String>& TableNames, int32_t LockTimeout) = 0;
  virtual void Commit(bool Flush, bool KeepLocks) = 0;
  virtual void Rollback() = 0;

private:
  void FreeRegistered();

  bool FOpened = false;
  std::unique_ptr<TNOXHandleObjects> FCursors;
  std::unique_ptr<TNOXHandleObjects> FStatementManagers;
  std::unique_ptr<TNOXHandleObjects> FProcedureManagers;
  std::unique_ptr<TNOXHandleObjects> FScriptManagers;
};

// The parameter list and the progress, status and log switches that every prepared object has.
class TNOXPreparedManager : public TNOXHandleObject {
public:
  // ParamValues is the implementation's list (owning or not, as it decides); freed with the manager.
  explicit TNOXPreparedManager(std::unique_ptr<TNOXParamValues> ParamValues);
  ~TNOXPreparedManager() override;

  TNOXParamValues& ParamValues() { return *FParamValues; }
  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }

  // Elapsed time of the last execution in ms.
  virtual uint32_t ElapsedTime() = 0;
  // Runs the prepared object; the result cursor, null when there is none.
  virtual TNOXCursor* Execute() = 0;

private:
  std::unique_ptr<TNOXParamValues> FParamValues;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
};

// A prepared statement. WantLiveResult is set after creation.
class TNOXStatementManager : public TNOXPreparedManager {
public:
  using TNOXPreparedManager::TNOXPreparedManager;

  // Asks for a cursor over the queried table itself instead of a copy, when the query allows it.
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  // Handed to a live result cursor as its constrained flag.
  bool WantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

  // Whether the last result is live.
  virtual bool LiveResult() = 0;
  virtual String ExecutionPlan() = 0;
  virtual int32_t AffectedRowCount() = 0;
  virtual bool StmtResult() = 0;

private:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
};

// A prepared procedure call.
class TNOXProcedureManager : public TNOXPreparedManager {
public:
  using TNOXPreparedManager::TNOXPreparedManager;
};

// What the debugger tells about one variable of a script.
struct TNOXVariableData {
  String Name;
  int32_t VariableType = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  String DataType;
  int32_t Count = 0;
  String Value;
};

// A prepared script, with the debugger's operations.
class TNOXScriptManager : public TNOXPreparedManager {
public:
  using TNOXPreparedManager::TNOXPreparedManager;

  bool WantDebug() const { return FWantDebug; }
  void SetWantDebug(bool Value) { FWantDebug = Value; }
  bool WantDebugExceptions() const { return FWantDebugExceptions; }
  void SetWantDebugExceptions(bool Value) { FWantDebugExceptions = Value; }

  virtual bool SetBreakpoint(int32_t LineNumber) = 0;
  virtual bool BreakpointSet(int32_t LineNumber) = 0;
  virtual bool RemoveBreakpoint(int32_t LineNumber) = 0;
  virtual void Debug() = 0;
  virtual TNOXCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // Fills VariableNames with the names of the variables in scope.
  virtual void GetVariableNames(TNOXStringsList& VariableNames) = 0;
  virtual TNOXVariableData GetVariableData(const String& VariableName) = 0;

private:
  bool FWantDebug = false;
  bool FWantDebugExceptions = false;
};

}  // namespace nox
