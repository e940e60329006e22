// The remote session's own requests: login, logout, row-lock settings, server information,
// opening and closing databases and stores, and server procedures.
#include "noxcommon.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxstring.h"

namespace nox {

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
          ReadEmptyReply);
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
      rqSetRowLocking, u"", [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); }, ReadEmptyReply);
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

// Opens the server's object of OpenCode (a database or a store) and registers its manager
// TRemote in Registry; the manager's own open follows.
template <class TRemote>
TRemote* OpenRegistered(TNOXRemoteSessionManager& Session, TNOXHandleObjects& Registry, int32_t OpenCode,
                        int32_t CloseCode, const String& Name, TNOXLockType LockType) {
  const int32_t Handle = OpenServerObject(Session, OpenCode, Name, LockType);
  TRemote* Object = Register(Session, Registry, std::make_unique<TRemote>(&Session, Handle), CloseCode);
  Object->Open(LockType);
  return Object;
}

// Closes ToClose (nulled first) with the session's common close BaseClose, frees its server object
// with CloseCode and deletes it when this session registered it: a failing close still frees it.
template <class TRemote, class TManager, class BaseCloseFn>
void CloseRegistered(TNOXRemoteSessionManager& Session, TNOXHandleObjects& Registry, TManager*& ToClose,
                     int32_t CloseCode, BaseCloseFn BaseClose) {
  TManager* Object = ToClose;
  ToClose = nullptr;
  if (Object == nullptr) return;
  try {
    // Frees the object's cursors and prepared objects (each frees its server object).
    TManager* Closing = Object;
    BaseClose(Closing);
  } catch (...) {
    // The object is freed in any case.
  }
  if (auto* Remote = dynamic_cast<TRemote*>(Object))
    Session.FreeServerObject(CloseCode, Remote->ServerHandle(), IntegerToStr(Remote->ServerHandle()));
  // Only what this session made and registered is its to free.
  if (Registry.RemoveObject(Object, false)) delete Object;
}

}  // namespace

TNOXDatabaseManager* TNOXRemoteSessionManager::OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) {
  return OpenRegistered<TNOXRemoteDatabaseManager>(*this, DatabaseManagers(), rqOpenDatabase, rqCloseDatabase,
                                                   DatabaseName, DatabaseLockType);
}

void TNOXRemoteSessionManager::CloseDatabase(TNOXDatabaseManager*& DatabaseManagerToClose) {
  CloseRegistered<TNOXRemoteDatabaseManager>(
      *this, DatabaseManagers(), DatabaseManagerToClose, rqCloseDatabase,
      [this](TNOXDatabaseManager*& Database) { TNOXSessionManager::CloseDatabase(Database); });
}

TNOXStoreManager* TNOXRemoteSessionManager::OpenStore(const String& StoreName, TNOXLockType StoreLockType,
                                                      bool /*LocalOnly*/) {
  return OpenRegistered<TNOXRemoteStoreManager>(*this, StoreManagers(), rqOpenStore, rqCloseStore, StoreName,
                                                StoreLockType);
}

void TNOXRemoteSessionManager::CloseStore(TNOXStoreManager*& StoreManagerToClose) {
  CloseRegistered<TNOXRemoteStoreManager>(
      *this, StoreManagers(), StoreManagerToClose, rqCloseStore,
      [this](TNOXStoreManager*& Store) { TNOXSessionManager::CloseStore(Store); });
}

}  // namespace nox
