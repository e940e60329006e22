// The database component: the connection through which datasets reach one engine database of one
// session. DatabaseName is the component's own name, by which datasets find it in its session;
// Database names the engine database it opens. It starts, commits and rolls back transactions.
// A session makes temporary database components on demand and frees them when no longer referenced.
#pragma once

#include <cstdint>
#include <vector>

#include "noxdsdb.h"
#include "noxsession.h"

namespace nox {

class TNOXDatabaseManager;
class TNOXDBDataSet;
class TNOXQuery;
class TNOXScript;

class TNOXDatabase : public TCustomConnection {
public:
  // The session is Owner when it is a session component, else an auto-session of Owner, else the
  // default session; the component registers in its list.
  explicit TNOXDatabase(TComponent* AOwner);
  // Closes (errors swallowed) and leaves its session's list.
  ~TNOXDatabase() override;

  String EngineVersion() const { return u"2.25 Build 5"; }
  const String& DatabaseName() const { return FDatabaseName; }
  // Refused while open; "Database name '%s' already exists" when another component of the session
  // holds it (a temporary one without references is freed instead).
  void SetDatabaseName(const String& Value);
  const String& Database() const { return FDatabase; }
  // Refused while open.
  void SetDatabase(const String& Value);
  bool KeepConnection() const { return FKeepConnection; }
  // Switching it off closes a component without references.
  void SetKeepConnection(bool Value);
  const String& SessionName() const { return FSessionName; }
  // Refused while open; attaches to the session of that name when it exists.
  void SetSessionName(const String& Value);
  // The database manager; null while closed.
  TNOXDatabaseManager* Handle() const { return FHandle; }
  bool InTransaction() const { return FInTransaction; }
  TNOXSession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  // References taken by the session's OpenDatabase.
  int32_t RefCount() const { return FRefCount; }

  // Starts a transaction over Tables (empty: the whole database) waiting Timeout ms for locks.
  virtual void StartTransaction(const std::vector<String>& Tables, int32_t Timeout);
  // The same with table names given as values, each of which must be text.
  virtual void StartTransaction(const TVariantArray& Tables, int32_t Timeout);
  // Commits the transaction; one that fails stays open here (the engine may have ended it).
  virtual void Commit(bool ForceFlush);
  // Rolls the transaction back; ends it also when the engine holds none (a failed COMMIT ended it).
  virtual void Rollback();
  // Whether TableName takes part in the open transaction (names without case and trailing blanks).
  bool TableInTransaction(const String& TableName);
  // Opens the component and runs the script SQL on it through Script, or through a script made
  // here (with this component's progress, status and log events) and freed again. Params, when
  // given, fill the script's parameters of the same names and take their values back.
  void ExecuteScript(const String& SQL, TParams* Params = nullptr, TNOXScript* Script = nullptr);

  // Opens and runs SQL on this database through Query (or a query of its own, which takes this
  // component's progress, status and log events and is freed again); Params, when given, fill the
  // parameters of the same names and take their values back. Answers the rows affected.
  int32_t Execute(const String& SQL, TParams* Params = nullptr, TNOXQuery* Query = nullptr);

  TNOXComponentProgressEvent OnProgress;
  TNOXComponentStatusMessageEvent OnStatusMessage;
  TNOXComponentLogMessageEvent OnLogMessage;

  // ---- the attached DB datasets (noxdatabase_clients.cpp) ------------------------------------------------------
  // The DB datasets that hold this component open, in the order they attached.
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TNOXDBDataSet* DataSets(int32_t Index) const { return FDataSets[static_cast<size_t>(Index)]; }
  // Attaches DataSet (its first database flag set); an attached one changes nothing.
  void RegisterClient(TNOXDBDataSet* DataSet);
  // Detaches DataSet (its last database flag cleared); an absent one changes nothing.
  void UnRegisterClient(TNOXDBDataSet* DataSet);
  // Closes and detaches every attached dataset, last first, so that none keeps a cursor or statement
  // of a closed database; one that fails to close stays attached, and the first failure passes on
  // after the others are closed.
  void CloseDataSets();

protected:
  bool GetConnected() override { return FHandle != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // A session being freed tells its remaining database components through Notification; its
  // OpenDatabase and CloseDatabase make temporary components and count their references.
  friend class TNOXSession;

  void SetTemporary(bool Value) { FTemporary = Value; }
  void AddReference() { ++FRefCount; }
  // Drops one reference, never below 0.
  void ReleaseReference() { if (FRefCount > 0) --FRefCount; }

  // Finds the session of SessionName (with Connect raising for an unknown one), moves to it and
  // checks the name; with Connect also connects the session.
  void AttachToSession(bool Connect);
  // Leaves the current session's list and forgets it.
  void DetachFromSession();
  void ValidateName(const String& Name);
  void EndTransaction(bool Commit, bool ForceFlush);
  void CheckOpen();
  void CheckClosed();

  bool FKeepConnection = true;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  TNOXDatabaseManager* FHandle = nullptr;
  bool FInTransaction = false;
  std::vector<String> FTransactionTables;
  TNOXSession* FSession = nullptr;
  String FSessionName;
  String FDatabaseName;
  String FDatabase;
  std::vector<TNOXDBDataSet*> FDataSets;
};

}  // namespace nox
