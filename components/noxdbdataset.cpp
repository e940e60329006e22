// The DB dataset base: database flags, the two names that find the database component, opening
// on a cursor a query or script already holds, and the provider's transaction operations.
#include "noxdbdataset.h"

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdatabasemgr.h"
#include "noxparam.h"
#include "noxquery.h"
#include "noxsessionmgr.h"
#include "noxstartup.h"
#include "noxstring.h"

namespace nox {

namespace {

// The session component of Name ("Session name '%s' is not valid" when there is none).
TNOXSession& SessionByName(const String& Name) {
  TNOXEngineInstance* Engine = TNOXEngine::Instance();
  // Without an engine instance the empty name still works, through the default session. A
  // non-empty name then finds no session and ends in the error below.
  if (!Engine && Name.empty()) return DefaultSession();
  auto* Session = Engine ? dynamic_cast<TNOXSession*>(Engine->GetSessionByName(Name)) : nullptr;
  if (!Session) DatabaseError(FormatMsg(u"Session name '%s' is not valid", {Name}));
  return *Session;
}

bool IsSQLTextBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

void FireNotify(const TNotifyEvent& Event, TComponent* Sender) {
  if (Event) Event(Sender);
}

}  // namespace

// The result is a view into Text, so it must not outlive the string it was cut from. Text of
// blanks only gives an empty view: for three blanks Start stops at 3, End stays 3 and the length
// is 0.
StringView TrimSQLText(StringView Text) {
  size_t Start = 0, End = Text.size();
  while (Start < End && IsSQLTextBlank(Text[Start])) ++Start;
  while (End > Start && IsSQLTextBlank(Text[End - 1])) --End;
  return Text.substr(Start, End - Start);
}

// Parameters are matched by name, not position. One that Source lacks keeps its type, size and
// value.
void AssignParamValues(TParams& Dest, const TParams& Source) {
  for (int32_t I = 0; I < Dest.Count(); ++I) {
    TParam& Param = Dest.Items(I);
    const TParam* From = Source.FindParam(Param.Name());
    if (!From) continue;
    // An untyped source parameter leaves the destination's type alone, though its size and value
    // are still copied.
    if (From->DataType() != ftUnknown) Param.SetDataType(From->DataType());
    Param.SetSize(From->Size());
    Param.SetValue(From->Value());
  }
}

TNOXDBDataSet::TNOXDBDataSet(TComponent* AOwner) : TNOXDataSet(AOwner) {}

// Nothing may be thrown out of a destructor, so failures go to the application's handler. Derived
// parts are already gone here, so virtual calls reach no override below this class.
TNOXDBDataSet::~TNOXDBDataSet() {
  try {
    Close();
  } catch (...) {
    HandleApplicationException(this);
  }
  // Whatever flag a failure left set, the database reference goes with the dataset.
  if (FDatabase) {
    FDatabaseFlags = 0;
    try {
      DetachDatabase();
    } catch (...) {
      HandleApplicationException(this);
    }
  }
}

// ---- names -----------------------------------------------------------------------------------------------

void TNOXDBDataSet::SetDatabaseName(const String& Value) {
  if (IsLoading()) {
    FDatabaseName = Value;
    return;
  }
  // Case and trailing blanks do not count: changing "Main" to "main  " returns here, keeping the
  // old spelling and leaving the dataset open.
  if (SameTextIgnoreCase(TrimRightChar(Value, u' '), TrimRightChar(FDatabaseName, u' '))) return;
  CheckInactive();
  CloseDataSet();
  // Closing gives up only the flags tied to it. If another one, such as dbfProvider, still holds
  // the database, the name must not change under it.
  if (FDatabase) DatabaseError(SOpenDatabase);
  FDatabaseName = Value;
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TNOXDBDataSet::SetSessionName(const String& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  CloseDataSet();
  FSessionName = Value;
  DataEvent(TDataEvent::dePropertyChange, 0);
}

TNOXDatabaseManager* TNOXDBDataSet::DBHandle() const { return FDatabase ? FDatabase->Handle() : nullptr; }

// The attached database decides first, then the session name. Unlike SessionByName, an unknown
// name falls back to the default session instead of raising an error.
TNOXSession* TNOXDBDataSet::DBSession() const {
  if (FDatabase) return FDatabase->Session();
  if (TNOXEngineInstance* Engine = TNOXEngine::Instance())
    if (auto* Session = dynamic_cast<TNOXSession*>(Engine->FindSession(FSessionName))) return Session;
  return &DefaultSession();
}

// ---- database flags ---------------------------------------------------------------------------------------

void TNOXDBDataSet::CloseDataSet() { Close(); }

// The flags are the reasons for holding the database: the first one set attaches it, the last one
// cleared detaches it. With dbfOpened and dbfProvider set, clearing dbfProvider keeps the database
// and clearing dbfOpened then lets it go. The previous state is returned so that a caller can put
// it back.
bool TNOXDBDataSet::SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value) {
  const TNOXDatabaseFlags Bit = DatabaseFlagBit(Flag);
  const bool Previous = (FDatabaseFlags & Bit) != 0;
  if (Previous == Value) return Previous;
  if (Value) {
    // Attaching comes before the bit is set, so a database that fails to open leaves the flags at
    // 0 and the next attempt attaches again.
    if (FDatabaseFlags == 0) AttachDatabase();
    FDatabaseFlags |= Bit;
  } else {
    FDatabaseFlags &= static_cast<TNOXDatabaseFlags>(~Bit);
    if (FDatabaseFlags == 0) DetachDatabase();
  }
  return Previous;
}

void TNOXDBDataSet::AttachDatabase() {
  FDatabase = OpenDatabase();
  // This registration makes Notification hear of the database component's destruction, so
  // FDatabase does not dangle.
  FDatabase->FreeNotification(this);
  FDatabase->RegisterClient(this);
}

void TNOXDBDataSet::DetachDatabase() {
  TNOXDatabase* Database = FDatabase;
  // The member is cleared before the calls below, so anything they trigger finds no database
  // attached, and a second detach returns at once.
  FDatabase = nullptr;
  if (!Database) return;
  Database->UnRegisterClient(this);
  Database->RemoveFreeNotification(this);
  CloseDatabase(Database);
}

void TNOXDBDataSet::Disconnect() {
  CloseDataSet();
  // Flags that closing did not clear are dropped together, which forces the detach. If closing
  // already detached the database, the next call does nothing.
  FDatabaseFlags = 0;
  DetachDatabase();
}

TNOXDatabase* TNOXDBDataSet::OpenDatabase() { return SessionByName(FSessionName).OpenDatabase(FDatabaseName); }

void TNOXDBDataSet::CloseDatabase(TNOXDatabase* Database) {
  if (Database && Database->Session()) Database->Session()->CloseDatabase(Database);
}

void TNOXDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TNOXDataSet::Notification(AComponent, Operation);
  // The database is being destroyed, so it is forgotten without unregistering or closing. Zeroing
  // the flags lets the next flag that is set attach afresh.
  if (Operation == TOperation::opRemove && AComponent == FDatabase) {
    FDatabase = nullptr;
    FDatabaseFlags = 0;
  }
}

// ---- opening and closing ------------------------------------------------------------------------------------

void TNOXDBDataSet::OpenCursor(bool InfoQuery) {
  if (!InfoQuery) SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, true);
  TNOXDataSet::OpenCursor(InfoQuery);
}

void TNOXDBDataSet::CloseCursor() {
  // The cursor closes while the database is still held. The flag is cleared on failure too, or a
  // failed close would keep the database attached.
  try {
    TNOXDataSet::CloseCursor();
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, false);
    throw;
  }
  SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, false);
}

TNOXCursor* TNOXDBDataSet::CreateCursor() { return TakeExistingHandle(); }

// Takes ownership of the cursor and passes it to Open through FExistingHandle, which CreateCursor
// hands out. A null cursor means there are no rows to show, so the dataset stays closed and only
// the dbfOpened hold is given up.
void TNOXDBDataSet::OpenOnExistingCursor(std::unique_ptr<TNOXCursor> Cursor) {
  if (!Cursor) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, false);
    return;
  }
  FExistingHandle = std::move(Cursor);
  FUseExistingHandle = true;
  try {
    Open();
  } catch (...) {
    FUseExistingHandle = false;
    FExistingHandle.reset();
    throw;
  }
  FUseExistingHandle = false;
}

// ---- provider support ----------------------------------------------------------------------------------------

bool TNOXDBDataSet::PSInTransaction() {
  // Only looks the database up by name and sets no flag, so asking does not attach it. A database
  // that is not found counts as not in a transaction.
  TNOXDatabase* Database = SessionByName(FSessionName).FindDatabase(FDatabaseName);
  return Database && Database->InTransaction();
}

void TNOXDBDataSet::PSStartTransaction() {
  // On success the flag stays set until PSEndTransaction, which keeps the database attached for
  // the statements in between.
  SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true);
  try {
    FDatabase->StartTransaction(std::vector<String>{}, -1);
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, false);
    throw;
  }
}

void TNOXDBDataSet::PSEndTransaction(bool Commit) {
  try {
    if (FDatabase) {
      if (Commit)
        FDatabase->Commit(true);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, false);
    throw;
  }
  SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, false);
}

int32_t TNOXDBDataSet::PSExecuteStatement(const String& SQL, TParams& Params) {
  return ExecuteProviderStatement(SQL, Params, nullptr);
}

int32_t TNOXDBDataSet::PSExecuteStatement(const String& SQL, TParams& Params, std::unique_ptr<TNOXQuery>& ResultSet) {
  // The query has no owning component and belongs to the caller's pointer. It replaces the
  // previous content before the statement runs, so it is there even when execution fails.
  ResultSet = std::make_unique<TNOXQuery>(nullptr);
  return ExecuteProviderStatement(SQL, Params, ResultSet.get());
}

int32_t TNOXDBDataSet::ExecuteProviderStatement(const String& SQL, TParams& Params, TNOXQuery* Query) {
  // The earlier state is restored rather than cleared: inside a provider transaction Was is true,
  // so the database stays held after the statement.
  const bool Was = SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true);
  int32_t Rows = 0;
  try {
    DefaultParamTypes(Params);
    Rows = FDatabase->Execute(SQL, Params.Count() > 0 ? &Params : nullptr, Query);
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, Was);
    throw;
  }
  SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, Was);
  return Rows;
}

// ---- SQL datasets: text and parameters ------------------------------------------------------------------------

void TNOXSQLDataSet::SetSQL(const std::vector<String>& Value) {
  // A change in surrounding blanks only is ignored, and the old lines stay. The joined temporary
  // lives until the end of this expression, which is as long as its trimmed view is used.
  if (TrimSQLText(JoinLines(Value)) == TrimSQLText(SQLText())) return;
  CloseDataSet();
  FSQL = Value;
  const String Text = SQLText();
  if (TrimSQLText(Text) == TrimSQLText(FOldSQL)) return;
  FOldSQL = Text;
  SQLChanged();
}

void TNOXSQLDataSet::PSSetParams(const TParams& Value) {
  // An empty list keeps the current parameters, but the dataset is closed either way.
  if (Value.Count() > 0) SetParams(Value);
  Close();
}

void TNOXSQLDataSet::PSSetCommandText(const String& CommandText) {
  if (!CommandText.empty()) SetSQLText(CommandText);
}

// ---- SQL datasets: preparing -----------------------------------------------------------------------------------

void TNOXSQLDataSet::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TNOXSQLDataSet::Prepare() {
  const bool Held = SetDatabaseFlag(TNOXDatabaseFlag::dbfPrepared, true);
  try {
    PrepareHandle(true);
  } catch (...) {
    // A component that was already prepared keeps the database it holds.
    if (!Held) SetDatabaseFlag(TNOXDatabaseFlag::dbfPrepared, false);
    RaiseComponentError();
  }
}

void TNOXSQLDataSet::UnPrepare() {
  try {
    // The handle goes while the database is still held. FPrepared must be false once this returns,
    // or clearing dbfPrepared as the last flag would call UnPrepare again through SetDatabaseFlag.
    PrepareHandle(false);
    SetDatabaseFlag(TNOXDatabaseFlag::dbfPrepared, false);
  } catch (const ENOXAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXSQLDataSet::CloseDataSet() {
  // The cursor is closed before the statement that produced it is unprepared.
  TNOXDBDataSet::CloseDataSet();
  UnPrepare();
}

bool TNOXSQLDataSet::SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value) {
  const TNOXDatabaseFlags Others = DatabaseFlags() & static_cast<TNOXDatabaseFlags>(~DatabaseFlagBit(Flag));
  // When the last flag is about to go, the statement is unprepared first, because the base call
  // then detaches the database.
  if (!Value && FPrepared && HasDatabaseFlag(Flag) && Others == 0) UnPrepare();
  return TNOXDBDataSet::SetDatabaseFlag(Flag, Value);
}

void TNOXSQLDataSet::CloseOnDestroy() {
  try {
    CloseDataSet();
  } catch (...) {
    HandleApplicationException(this);
  }
}

// ---- SQL datasets: running ---------------------------------------------------------------------------------------

void TNOXSQLDataSet::ExecuteIntoDataSet() {
  CheckInactive();
  // The database must be attached before ExecuteHandle runs. Opening sets the same flag again,
  // which changes nothing.
  SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, true);
  try {
    OpenOnExistingCursor(std::unique_ptr<TNOXCursor>(ExecuteHandle()));
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, false);
    throw;
  }
}

TNOXCursor* TNOXSQLDataSet::CreateCursor() {
  // A cursor already handed over is used as it is; executing here would run the statement a second
  // time.
  if (UseExistingHandle()) return TNOXDBDataSet::CreateCursor();
  return ExecuteHandle();
}

TNOXSessionManager& TNOXSQLDataSet::SessionHandle() const { return *DBSession()->Handle(); }

void TNOXSQLDataSet::BindSessionHandlers(TNOXPreparedManager& Handle, TNOXSessionManager& Session) {
  Handle.SetWantProgress(static_cast<bool>(OnProgress));
  Handle.SetWantStatusMessages(static_cast<bool>(OnStatusMessage));
  Handle.SetWantLogMessages(static_cast<bool>(OnLogMessage));
  // The handlers belong to the session, so one set earlier for an event this dataset does not
  // handle would otherwise stay. The new ones capture this dataset, which is why RunPrepared
  // clears them after success and failure alike.
  ClearSessionHandlers(Session);
  if (OnProgress) Session.OnProgress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  if (OnStatusMessage) Session.OnStatusMessage = [this](StringView Msg) { DoStatusMessage(Msg); };
  if (OnLogMessage) Session.OnLogMessage = [this](StringView Msg) { DoLogMessage(Msg); };
}

void TNOXSQLDataSet::ClearSessionHandlers(TNOXSessionManager& Session) {
  Session.OnProgress = nullptr;
  Session.OnStatusMessage = nullptr;
  Session.OnLogMessage = nullptr;
}

TNOXCursor* TNOXSQLDataSet::RunPrepared(TNOXPreparedManager& Handle) {
  TNOXSessionManager& Session = SessionHandle();
  BindSessionHandlers(Handle, Session);
  // Owns the cursor until it is returned, so a failure while loading the output parameters does
  // not leak it.
  std::unique_ptr<TNOXCursor> Cursor;
  try {
    AssignParamsToValues(FParams, Handle.ParamValues());
    Cursor.reset(Handle.Execute());
  } catch (...) {
    ClearSessionHandlers(Session);
    throw;
  }
  ClearSessionHandlers(Session);
  LoadOutputParamsFromValues(FParams, Handle.ParamValues());
  // Dividing by 1000.0 keeps the fraction: 2500 gives 2.5.
  FExecutionTime = Handle.ElapsedTime() / 1000.0;
  return Cursor.release();
}

// ---- SQL datasets: events -------------------------------------------------------------------------------------------

void TNOXSQLDataSet::DoProgress(int32_t PercentDone, bool& Continue) {
  // Tested again because the handler can be unassigned while the statement runs. Continue then
  // keeps the value it came with.
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TNOXSQLDataSet::DoStatusMessage(StringView Msg) {
  if (OnStatusMessage) OnStatusMessage(this, String(Msg));
}

void TNOXSQLDataSet::DoLogMessage(StringView Msg) {
  if (OnLogMessage) OnLogMessage(this, String(Msg));
}

void TNOXSQLDataSet::DoBeforePrepare() { FireNotify(BeforePrepare, this); }
void TNOXSQLDataSet::DoAfterPrepare() { FireNotify(AfterPrepare, this); }
void TNOXSQLDataSet::DoBeforeUnPrepare() { FireNotify(BeforeUnPrepare, this); }
void TNOXSQLDataSet::DoAfterUnPrepare() { FireNotify(AfterUnPrepare, this); }

}  // namespace nox
