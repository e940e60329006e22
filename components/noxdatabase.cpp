// The database component: names and sessions, opening and closing, transactions.
#include "noxdatabase.h"

#include "noxcomperror.h"
#include "noxdatabasemgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxformat.h"
#include "noxquery.h"
#include "noxscript.h"
#include "noxsessionmgr.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr char16_t ClosedDatabaseMsg[] = u"Cannot perform this operation on a closed database";
constexpr char16_t OpenDatabaseMsg[] = u"Cannot perform this operation on an open database";
constexpr char16_t DatabaseNameMissingMsg[] = u"Database name is missing";
constexpr char16_t DatabaseNameExistsMsg[] = u"Database name '%s' already exists";
constexpr char16_t ActiveTransactionMsg[] = u"Database '%s' already has an active transaction";
constexpr char16_t NoTransactionMsg[] = u"Database '%s' has no active transaction";
constexpr char16_t InvalidTableNameMsg[] = u"Invalid table name passed to StartTransaction in position %s";

bool SameDatabaseName(StringView A, StringView B) {
  return SameTextIgnoreCase(TrimRightChar(A, u' '), TrimRightChar(B, u' '));
}

// The session a new database component of Owner belongs to.
TNOXSession* InitialSession(TComponent* Owner) {
  if (auto* Session = dynamic_cast<TNOXSession*>(Owner)) return Session;
  if (Owner)
    for (int32_t I = 0; I < Owner->ComponentCount(); ++I)
      if (auto* Session = dynamic_cast<TNOXSession*>(Owner->Components(I)); Session && Session->AutoSessionName())
        return Session;
  TNOXEngineInstance* Engine = TNOXEngine::Instance();
  return Engine ? dynamic_cast<TNOXSession*>(Engine->FindSession(String())) : nullptr;
}

}  // namespace

TNOXDatabase::TNOXDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  FSession = InitialSession(AOwner);
  if (!FSession) return;
  FSessionName = FSession->SessionName();
  FSession->FreeNotification(this);
  FSession->AddDatabase(this);
}

TNOXDatabase::~TNOXDatabase() {
  try {
    DoDisconnect();
  } catch (...) {
    // A destructor cannot raise; the session frees the database manager when it closes.
  }
  DetachFromSession();
}

// ---- sessions ----------------------------------------------------------------------------------------------

void TNOXDatabase::DetachFromSession() {
  if (!FSession) return;
  FSession->RemoveDatabase(this);
  FSession->RemoveFreeNotification(this);
  FSession = nullptr;
}

void TNOXDatabase::AttachToSession(bool Connect) {
  if (IsDestroying()) {
    FSession = nullptr;
    return;
  }
  TNOXEngineInstance* Engine = TNOXEngine::Instance();
  TNOXSessionBase* Found = nullptr;
  if (Engine) Found = Connect ? Engine->GetSessionByName(FSessionName) : Engine->FindSession(FSessionName);
  auto* NewSession = dynamic_cast<TNOXSession*>(Found);
  if (Connect && !NewSession) DatabaseError(FormatMsg(SessionNameInvalidMsg, {FSessionName}));
  if (NewSession != FSession) {
    DetachFromSession();
    FSession = NewSession;
    if (FSession) {
      FSession->FreeNotification(this);
      FSession->AddDatabase(this);
    }
  }
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (Connect && FSession) FSession->Open();
}

void TNOXDatabase::ValidateName(const String& Name) {
  if (Name.empty() || !FSession) return;
  TNOXDatabase* Holder = FSession->FindDatabase(Name);
  if (!Holder || Holder == this) return;
  if (!Holder->Temporary() || Holder->RefCount() > 0) DatabaseError(FormatMsg(DatabaseNameExistsMsg, {Name}));
  delete Holder;
}

void TNOXDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent != FSession || !FSession) return;
  const bool WasDefault = FSession->Default();
  try {
    DoDisconnect();
  } catch (...) {
    // The session is going; its database manager goes with it.
  }
  DetachFromSession();
  if (!WasDefault) FSessionName.clear();
}

// ---- names ----------------------------------------------------------------------------------------------------

void TNOXDatabase::SetDatabaseName(const String& Value) {
  if (IsLoading()) {
    FDatabaseName = Value;
    return;
  }
  if (SameDatabaseName(Value, FDatabaseName)) return;
  CheckClosed();
  ValidateName(Value);
  FDatabaseName = Value;
}

void TNOXDatabase::SetDatabase(const String& Value) {
  if (SameDatabaseName(Value, FDatabase)) return;
  CheckClosed();
  FDatabase = Value;
}

void TNOXDatabase::SetSessionName(const String& Value) {
  if (IsLoading()) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckClosed();
  FSessionName = Value;
  AttachToSession(false);
}

void TNOXDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  if (!Value && FRefCount == 0) Close();
}

void TNOXDatabase::Loaded() {
  const bool Opens = FStreamedConnected;
  TCustomConnection::Loaded();
  if (!Opens) AttachToSession(false);
}

// ---- opening and closing -------------------------------------------------------------------------------------

void TNOXDatabase::DoConnect() {
  if (FHandle) return;
  if (FDatabaseName.empty()) DatabaseError(DatabaseNameMissingMsg);
  AttachToSession(true);
  try {
    FHandle = FSession->Handle()->OpenDatabase(FDatabase, ltShared);
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXDatabase::DoDisconnect() {
  // A reference of its own while the datasets let go: their last release must neither close nor
  // free this component in the middle of its closing. A dataset that fails to close keeps the
  // component open, and so its cursor and statement alive.
  AddReference();
  try {
    CloseDataSets();
  } catch (...) {
    ReleaseReference();
    throw;
  }
  FRefCount = 0;
  FInTransaction = false;
  FTransactionTables.clear();
  if (FHandle) {
    TNOXDatabaseManager* Manager = FHandle;
    FHandle = nullptr;
    try {
      if (FSession && FSession->Connected()) FSession->Handle()->CloseDatabase(Manager);
    } catch (const ENOXAbortException&) {
    } catch (...) {
      RaiseComponentError();
    }
  }
}

void TNOXDatabase::CheckOpen() {
  if (!FHandle) DatabaseError(ClosedDatabaseMsg);
}

void TNOXDatabase::CheckClosed() {
  if (FHandle) DatabaseError(OpenDatabaseMsg);
}

// ---- transactions ----------------------------------------------------------------------------------------------

void TNOXDatabase::StartTransaction(const std::vector<String>& Tables, int32_t Timeout) {
  CheckOpen();
  if (FInTransaction) DatabaseError(FormatMsg(ActiveTransactionMsg, {FDatabaseName}));
  try {
    FHandle->StartTransaction(Tables, Timeout);
  } catch (...) {
    RaiseComponentError();
  }
  FTransactionTables = Tables;
  FInTransaction = true;
}

void TNOXDatabase::StartTransaction(const TVariantArray& Tables, int32_t Timeout) {
  std::vector<String> Names;
  for (size_t I = 0; I < Tables.size(); ++I) {
    const TNOXVariant& Table = Tables[I];
    if (Table.Kind == TNOXVariantKind::UnicodeString)
      Names.push_back(Table.Text);
    else if (Table.Kind == TNOXVariantKind::AnsiString)
      Names.push_back(AnsiToUnicodeText(Table.Ansi, 0));
    else
      DatabaseError(FormatMsg(InvalidTableNameMsg, {LargeIntToStr(static_cast<int64_t>(I))}));
  }
  StartTransaction(Names, Timeout);
}

void TNOXDatabase::Commit(bool ForceFlush) {
  CheckOpen();
  EndTransaction(true, ForceFlush);
}

void TNOXDatabase::Rollback() {
  CheckOpen();
  EndTransaction(false, false);
}

namespace {

// Whether Error is the engine's 404 for a database without a transaction, local or from a server
// alike; the same code refuses transaction control while a statement runs. An engine error (and a
// server's error reply) carries no finer code than 404 and the database handle tells no transaction
// state, so the reason's fixed head (MsgNoTransaction) tells them apart; any other text keeps the
// transaction open, the safe side.
bool NoTransactionRefusal(const ENOXException& Error) {
  const StringView Reason = MsgNoTransaction;
  const String Expected = FormatMsg(MsgTransaction, {Reason.substr(0, Reason.find(u"%s"))});
  return Error.ErrorCode() == ErrTransaction && Error.ErrorMsg().rfind(Expected, 0) == 0;
}

}  // namespace

void TNOXDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  if (!FHandle || !FInTransaction) DatabaseError(FormatMsg(NoTransactionMsg, {FDatabaseName}));
  try {
    if (Commit)
      FHandle->Commit(ForceFlush, false);
    else
      FHandle->Rollback();
  } catch (const ENOXAbortException&) {
  } catch (const ENOXException& E) {
    // A COMMIT that failed in its tables' commit ended the transaction rolled back: a rollback
    // that finds none open has nothing left to undo, and the component's transaction ends too.
    // Any other refusal (a statement of the database still running) leaves it open.
    if (Commit || !NoTransactionRefusal(E)) RaiseComponentError();
  } catch (...) {
    RaiseComponentError();
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

int32_t TNOXDatabase::Execute(const String& SQL, TParams* Params, TNOXQuery* Query) {
  Open();
  return ExecuteSQL(SQL, Params, Query, FSessionName, FDatabaseName, {OnProgress, OnStatusMessage, OnLogMessage});
}

bool TNOXDatabase::TableInTransaction(const String& TableName) {
  CheckOpen();
  if (!FInTransaction) return false;
  std::vector<String> Names;
  if (!FTransactionTables.empty()) {
    Names = FTransactionTables;
  } else {
    try {
      AppendNameColumns(*FHandle, u"SELECT * FROM Information.Tables", Names);
    } catch (...) {
      return false;
    }
  }
  for (const String& Name : Names)
    if (SameDatabaseName(Name, TableName)) return true;
  return false;
}

// ---- scripts -----------------------------------------------------------------------------------------------

void TNOXDatabase::ExecuteScript(const String& SQL, TParams* Params, TNOXScript* Script) {
  Open();
  ExecuteScriptOn(SessionName(), DatabaseName(), SQL, Params, Script, {OnProgress, OnStatusMessage, OnLogMessage});
}

}  // namespace nox
