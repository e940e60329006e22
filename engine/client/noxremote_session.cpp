// The remote session's own requests: login, logout, row-lock settings, server information,
// opening and closing databases and stores, and server procedures.
#include "noxcommon.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxstring.h"

namespace nox {

namespace {

// A reader that takes no fields.
void ReadEmpty(TNOXMemoryStream& Body, int64_t Version) { TNOXEmptyMessage().Read(Body, Version); }

}  // namespace

void TNOXRemoteSessionManager::Login(const String& UserName, const String& Password) {
  {
    CheckOpen(rqLogin);
    TLockScope Lock(*this);
    // A refused login leaves the name of the user the session is logged in as, if any.
    const String Before = FCurrentUserName;
    FCurrentUserName = UserName;
    try {
      // The trace names the user only: the password never leaves the request.
      ExchangeLocked(
          rqLogin, UserName,
          [&](TNOXMemoryStream& Body, int64_t Version) {
            TNOXLoginRequest{UserName, Password}.Write(Body, Version);
          },
          ReadEmpty);
    } catch (...) {
      FCurrentUserName = Before;
      throw;
    }
    FLoggedIn = true;
  }
  StartPing();
}

void TNOXRemoteSessionManager::RowLockSettingsChanged() {
  if (!FConnected) return;
  TNOXRowLockingRequest Request{RowLockProtocol(), RowLockRetries(), RowLockWait(), DetectRowChanges()};
  Exchange(
      rqSetRowLocking, u"", [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); }, ReadEmpty);
}

String TNOXRemoteSessionManager::GetRemoteServerName() {
  TNOXStringReply Reply;
  Exchange(rqGetServerName, u"", nullptr, [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

String TNOXRemoteSessionManager::GetRemoteServerDescription() {
  TNOXStringReply Reply;
  Exchange(rqGetServerDescription, u"", nullptr,
           [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

double TNOXRemoteSessionManager::GetRemoteDateTime() {
  TNOXDateTimeReply Reply;
  Exchange(rqGetServerDateTime, u"", nullptr,
           [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

double TNOXRemoteSessionManager::GetRemoteUTCDateTime() {
  TNOXDateTimeReply Reply;
  Exchange(rqGetServerUTCDateTime, u"", nullptr,
           [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

void TNOXRemoteSessionManager::CallServerProcedure(const String& NameOfProcedure) {
  TNOXParamValues* Params = FParamValues.get();
  Exchange(
      rqUserDefined, NameOfProcedure,
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXUserRequest{NameOfProcedure, Params}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXOutParamsReply{Params}.Read(Body, Version); });
}

namespace {

// Request Code opening the object Name with LockType; the server's handle.
int32_t OpenServerObject(TNOXRemoteSessionManager& Session, int32_t Code, const String& Name, TNOXLockType LockType) {
  TNOXIntegerReply Reply;
  Session.Exchange(
      Code, Name,
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXOpenObjectRequest{Name, LockType}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

// Registers the new Object in Registry; when that fails the server's object is freed with
// FreeCode before the failure passes on.
template <class TObject>
TObject* Register(TNOXRemoteSessionManager& Session, TNOXHandleObjects& Registry, std::unique_ptr<TObject> Object,
                  int32_t FreeCode) {
  try {
    Registry.AddObject(Object.get(), false);
  } catch (...) {
    Session.FreeServerObject(FreeCode, Object->ServerHandle(), IntegerToStr(Object->ServerHandle()));
    throw;
  }
  return Object.release();
}

}  // namespace

TNOXDatabaseManager* TNOXRemoteSessionManager::OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) {
  const int32_t Handle = OpenServerObject(*this, rqOpenDatabase, DatabaseName, DatabaseLockType);
  TNOXRemoteDatabaseManager* Database =
      Register(*this, DatabaseManagers(), std::make_unique<TNOXRemoteDatabaseManager>(this, Handle), rqCloseDatabase);
  Database->Open(DatabaseLockType);
  return Database;
}

void TNOXRemoteSessionManager::CloseDatabase(TNOXDatabaseManager*& DatabaseManagerToClose) {
  TNOXDatabaseManager* Database = DatabaseManagerToClose;
  DatabaseManagerToClose = nullptr;
  if (Database == nullptr) return;
  try {
    // Frees the database's cursors and prepared objects (each frees its server object).
    TNOXDatabaseManager* Closing = Database;
    TNOXSessionManager::CloseDatabase(Closing);
  } catch (...) {
    // The database is freed in any case.
  }
  if (auto* Remote = dynamic_cast<TNOXRemoteDatabaseManager*>(Database))
    FreeServerObject(rqCloseDatabase, Remote->ServerHandle(), IntegerToStr(Remote->ServerHandle()));
  // Only what this session made and registered is its to free.
  if (DatabaseManagers().RemoveObject(Database, false)) delete Database;
}

TNOXStoreManager* TNOXRemoteSessionManager::OpenStore(const String& StoreName, TNOXLockType StoreLockType,
                                                      bool /*LocalOnly*/) {
  const int32_t Handle = OpenServerObject(*this, rqOpenStore, StoreName, StoreLockType);
  TNOXRemoteStoreManager* Store =
      Register(*this, StoreManagers(), std::make_unique<TNOXRemoteStoreManager>(this, Handle), rqCloseStore);
  Store->Open(StoreLockType);
  return Store;
}

void TNOXRemoteSessionManager::CloseStore(TNOXStoreManager*& StoreManagerToClose) {
  TNOXStoreManager* Store = StoreManagerToClose;
  StoreManagerToClose = nullptr;
  if (Store == nullptr) return;
  try {
    TNOXStoreManager* Closing = Store;
    TNOXSessionManager::CloseStore(Closing);
  } catch (...) {
    // The store is freed in any case.
  }
  if (auto* Remote = dynamic_cast<TNOXRemoteStoreManager*>(Store))
    FreeServerObject(rqCloseStore, Remote->ServerHandle(), IntegerToStr(Remote->ServerHandle()));
  if (StoreManagers().RemoveObject(Store, false)) delete Store;
}

}  // namespace nox
