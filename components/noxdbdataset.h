// The DB dataset base: a dataset on an engine cursor bound to a database component by two names,
// SessionName and DatabaseName. It keeps that database component open exactly as long as it needs
// it: each reason (open, prepared, a table listing, a provider transaction, ...) is a database flag,
// the first flag set opens the database through its session (one more reference) and clearing the
// last one drops that reference again. The table component derives from it; the query and script
// components derive from TNOXSQLDataSet below, the part they share: SQL text, parameters, preparing
// under dbfPrepared, running on the session's progress, status and log handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxdataset.h"
#include "noxsession.h"
#include "noxstring.h"

namespace nox {

class TNOXDatabase;
class TNOXDatabaseManager;
class TNOXPreparedManager;
class TNOXQuery;
class TNOXSession;
class TNOXSessionManager;

// The component texts of the DB datasets and the table.
inline constexpr const Char* SOpenDatabase = u"Cannot perform this operation on an open database";
inline constexpr const Char* SMissingTableName = u"Missing table name";
inline constexpr const Char* SIncompatibleTables = u"Source and destination tables are incompatible";
inline constexpr const Char* SNoIndexForFields = u"No index for fields '%s'";

// Why a DB dataset holds its database component open (bits 0 to 5 of TNOXDatabaseFlags).
enum class TNOXDatabaseFlag : uint8_t { dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider };
using TNOXDatabaseFlags = uint8_t;

// The bit of Flag in a TNOXDatabaseFlags set.
constexpr TNOXDatabaseFlags DatabaseFlagBit(TNOXDatabaseFlag Flag) {
  return static_cast<TNOXDatabaseFlags>(1u << static_cast<uint8_t>(Flag));
}

class TNOXDBDataSet : public TNOXDataSet {
public:
  explicit TNOXDBDataSet(TComponent* AOwner);
  // Closes the dataset and lets its database component go.
  ~TNOXDBDataSet() override;

  // The database component's name in its session.
  const String& DatabaseName() const { return FDatabaseName; }
  // Just stored while loading; an equal value (without case and trailing blanks) does nothing;
  // otherwise requires a closed dataset without a database component and sends a property change.
  void SetDatabaseName(const String& Value);
  // The session's name (empty: the default session).
  const String& SessionName() const { return FSessionName; }
  // An exactly equal value does nothing; otherwise requires a closed dataset; property change.
  void SetSessionName(const String& Value);
  // The database component in use; null while no database flag is set.
  TNOXDatabase* Database() const { return FDatabase; }
  // The database component's database manager; null without one.
  TNOXDatabaseManager* DBHandle() const;
  // The database component's session; without one the session of SessionName, else the default.
  TNOXSession* DBSession() const;
  TNOXDatabaseFlags DatabaseFlags() const { return FDatabaseFlags; }
  bool HasDatabaseFlag(TNOXDatabaseFlag Flag) const { return (FDatabaseFlags & DatabaseFlagBit(Flag)) != 0; }

  // Closes the dataset (the query and script also unprepare).
  virtual void CloseDataSet();
  // Closes the dataset and lets its database component go, clearing every flag (a provider
  // transaction's too); the database component calls it when it closes. A dataset that fails to
  // close keeps its flags and its database component.
  void Disconnect();
  // Sets or clears Flag and answers its previous state. The first flag set opens the database
  // component of DatabaseName in the session of SessionName; clearing the last one lets it go.
  virtual bool SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value);

  // ---- provider support ----------------------------------------------------------------------------------
  bool PSIsSQLBased() const { return false; }
  String PSGetQuoteChar() const { return u"\""; }
  // Whether the database component of DatabaseName in the session of SessionName has an open
  // transaction.
  bool PSInTransaction();
  // Sets dbfProvider and starts a whole-database transaction waiting for locks as configured
  // (time-out -1); the flag is cleared again when that fails.
  void PSStartTransaction();
  // Commits (flushing) or rolls back; dbfProvider is cleared in every case.
  void PSEndTransaction(bool Commit);
  // Runs SQL with Params (parameters of unknown kind become input ones) on the database component,
  // held by dbfProvider for the call; answers the rows affected.
  int32_t PSExecuteStatement(const String& SQL, TParams& Params);
  // The same through a new query without owner in ResultSet, which keeps the statement's result.
  int32_t PSExecuteStatement(const String& SQL, TParams& Params, std::unique_ptr<TNOXQuery>& ResultSet);

protected:
  // Sets dbfOpened before the dataset opens (not for a field-definition query).
  void OpenCursor(bool InfoQuery) override;
  // Clears dbfOpened after closing, also when closing fails.
  void CloseCursor() override;
  // The cursor handed to OpenOnExistingCursor while that opening runs, else null.
  TNOXCursor* CreateCursor() override;
  // Opens the dataset on Cursor, which a query or script already holds (the dataset owns it from
  // here); a null Cursor only clears dbfOpened.
  void OpenOnExistingCursor(std::unique_ptr<TNOXCursor> Cursor);
  // True while OpenOnExistingCursor opens the dataset.
  bool UseExistingHandle() const { return FUseExistingHandle; }
  // Hands the cursor given to OpenOnExistingCursor to the caller (null when there is none).
  TNOXCursor* TakeExistingHandle() { return FExistingHandle.release(); }
  // The database component of DatabaseName in the session of SessionName, opened with one more
  // reference ("Session name '%s' is not valid" for an unknown session).
  TNOXDatabase* OpenDatabase();
  // Drops the reference OpenDatabase took.
  void CloseDatabase(TNOXDatabase* Database);
  // Forgets a database component that is being freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // Registers with the database component (first flag set) or lets it go (last flag cleared).
  void AttachDatabase();
  void DetachDatabase();
  // PSExecuteStatement through Query (null: a query of the database component's own).
  int32_t ExecuteProviderStatement(const String& SQL, TParams& Params, TNOXQuery* Query);

  TNOXDatabaseFlags FDatabaseFlags = 0;
  TNOXDatabase* FDatabase = nullptr;
  String FDatabaseName;
  String FSessionName;
  bool FUseExistingHandle = false;
  std::unique_ptr<TNOXCursor> FExistingHandle;
};

// SQL text without blanks, tabs and line breaks at either end: two texts that differ only there are
// the same text to a query or script.
StringView TrimSQLText(StringView Text);

// Copies the data type, size and value of each parameter of Source into every parameter of Dest
// that has its name (without case); parameters of Dest without a namesake stay as they are.
void AssignParamValues(TParams& Dest, const TParams& Source);

// The events a query or script made for one Execute or ExecuteScript takes from the session or
// database component that runs it.
struct TNOXSQLRunEvents {
  const TNOXComponentProgressEvent& OnProgress;
  const TNOXComponentStatusMessageEvent& OnStatusMessage;
  const TNOXComponentLogMessageEvent& OnLogMessage;
};

// The base of the query and script components: the SQL lines and the parameter list, Prepare and
// UnPrepare under dbfPrepared (a subclass prepares its own engine object in PrepareHandle), running
// into an open dataset (ExecuteHandle), and the session's progress, status and log handlers bound
// to the component while its engine object runs.
class TNOXSQLDataSet : public TNOXDBDataSet {
public:
  explicit TNOXSQLDataSet(TComponent* AOwner) : TNOXDBDataSet(AOwner) {}

  String EngineVersion() const { return u"2.25 Build 5"; }

  // ---- SQL text and parameters ---------------------------------------------------------------------
  const std::vector<String>& SQL() const { return FSQL; }
  // A text that differs from the current one after TrimSQLText closes and unprepares the component
  // and is assigned; when it also differs so from the last text seen, SQLChanged follows. An equal
  // text changes nothing.
  void SetSQL(const std::vector<String>& Value);
  // SetSQL with Value split at its line breaks.
  void SetSQLText(StringView Value) { SetSQL(SplitLines(Value)); }
  // The SQL lines joined by CR LF.
  String SQLText() const { return JoinLines(FSQL); }
  TParams& Params() { return FParams; }
  // Copies the data type, size and value of Value's parameters into the parameters of the same names.
  void SetParams(const TParams& Value) { AssignParamValues(FParams, Value); }
  int32_t ParamCount() const { return FParams.Count(); }
  // The first parameter named Value; raises "Parameter '%s' not found" when there is none.
  TParam& ParamByName(const String& Value) { return FParams.ParamByName(Value); }

  // ---- preparing ------------------------------------------------------------------------------------
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Holds the database (dbfPrepared) and prepares; on failure a component that was not prepared
  // lets the database go again. An engine abort becomes the silent abort, any other failure an
  // ENOXError.
  void Prepare();
  // Frees the prepared object and lets the database go; an engine abort is swallowed.
  void UnPrepare();
  // Seconds the last run took.
  double ExecutionTime() const { return FExecutionTime; }

  // ---- provider support -------------------------------------------------------------------------------
  TParams& PSGetParams() { return FParams; }
  // With parameters given: Params take their values by name; the component closes.
  void PSSetParams(const TParams& Value);
  // A non-empty text replaces SQL.
  void PSSetCommandText(const String& CommandText);

  // ---- dataset base -------------------------------------------------------------------------------------
  // Closes the dataset and unprepares.
  void CloseDataSet() override;
  // Unprepares first when the last set flag is being cleared.
  bool SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value) override;

  TNOXComponentProgressEvent OnProgress;
  TNOXComponentStatusMessageEvent OnStatusMessage;
  TNOXComponentLogMessageEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

protected:
  // Each fires its event with the component as Sender when it is assigned.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(StringView Msg);
  virtual void DoLogMessage(StringView Msg);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

  // A new SQL text (the last text seen already updated): the query parses it, the script drops its
  // parameters.
  virtual void SQLChanged() = 0;
  // Prepares (True) or frees (False) the engine object and sets Prepared; the dataset must be
  // inactive, an unchanged state does nothing.
  virtual void PrepareHandle(bool Value) = 0;
  // Prepares when needed and runs the engine object; its result cursor or null.
  virtual TNOXCursor* ExecuteHandle() = 0;

  // ExecSQL and ExecScript: requires an inactive dataset, holds dbfOpened and opens the dataset on
  // ExecuteHandle's cursor (closed again without one).
  void ExecuteIntoDataSet();
  // The cursor handed to the open-on-cursor step, else ExecuteHandle's.
  TNOXCursor* CreateCursor() override;
  // Sets the progress, status and log switches of Handle by the events assigned, binds the session
  // manager's handlers of those events to this component and clears the others.
  void BindSessionHandlers(TNOXPreparedManager& Handle, TNOXSessionManager& Session);
  // Clears the session manager's progress, status and log handlers.
  static void ClearSessionHandlers(TNOXSessionManager& Session);
  // Copies Params into Handle's parameter values under the bound session handlers, runs Handle and
  // copies the output parameters back and the execution time; the handlers are cleared also on
  // failure. The result cursor or null.
  TNOXCursor* RunPrepared(TNOXPreparedManager& Handle);
  // The session manager of the database component.
  TNOXSessionManager& SessionHandle() const;
  // Closes the dataset and unprepares from a destructor: a failure goes to the application's handler.
  void CloseOnDestroy();

  std::vector<String> FSQL;
  String FOldSQL;
  bool FPrepared = false;
  TParams FParams;
  double FExecutionTime = 0;
};

// The query or script that an Execute or ExecuteScript of a session or database component runs:
// Given, else a new one without owner kept in Made that takes Events. It is closed, pointed at
// DatabaseName of SessionName and given SQL.
template <class TComponentClass>
TComponentClass& RunComponentFor(TComponentClass* Given, std::unique_ptr<TComponentClass>& Made,
                                 const String& SessionName, const String& DatabaseName, StringView SQL,
                                 const TNOXSQLRunEvents& Events) {
  if (!Given) {
    Made = std::make_unique<TComponentClass>(nullptr);
    Given = Made.get();
    Given->OnProgress = Events.OnProgress;
    Given->OnStatusMessage = Events.OnStatusMessage;
    Given->OnLogMessage = Events.OnLogMessage;
  }
  Given->Close();
  Given->SetSessionName(SessionName);
  Given->SetDatabaseName(DatabaseName);
  Given->SetSQLText(SQL);
  return *Given;
}

}  // namespace nox
