// The fillers of the Configuration tables whose rows come from outside the configuration: the
// event log, the files of the selected stores and the sessions of a database server.
#include "noxconfig.h"
#include "noxenginesettings.h"
#include "noxinfotables.h"
#include "noxlocalconfigdb.h"
#include "noxlocalsession.h"
#include "noxlogmgr.h"
#include "noxstoremgr.h"
#include "noxstores.h"
#include "noxstring.h"

namespace nox {

// ---- Event log -------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadLogEvents() {
  if (!Administrator()) return;
  TNOXLogManager& Log = FSession.LogManager();
  TNOXLogEvent Event(&Log);
  Log.BeginRead();
  try {
    for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
      NewRow();
      SetText(u"Category", Event.CategoryName());
      SetText(u"Function", Event.FunctionName());
      if (Event.Category == lcError) SetInteger(u"ErrorCode", Event.ErrorCode);
      SetTextWhenSet(u"Description", Event.Description);
      SetTimeStamp(u"LogTimeStamp", Event.DateTime);
      SetDecimal(u"Version", Event.Version);
      SetInteger(u"Build", Event.Build);
      SetText(u"ProductType", Event.ProductType);
      SetTextWhenSet(u"User", Event.UserName);
      SetText(u"Process", Event.ProcessName);
      SetInteger(u"ThreadID", Event.ThreadID);
      SetInteger(u"SessionID", Event.SessionID);
      SetTextWhenSet(u"SessionName", Event.SessionName);
      SetTextWhenSet(u"SessionDescription", Event.SessionDescription);
      SetTextWhenSet(u"IPAddress", Event.Address);
      SetBoolean(u"Encrypted", Event.Encrypted);
      PostRow();
    }
  } catch (...) {
    Log.EndRead();
    throw;
  }
  Log.EndRead();
}

// ---- Store files ------------------------------------------------------------------------------------------

// Runs List over the files of the store StoreName matching Mask; the store is open (shared) only
// for the length of the call.
template <class TList>
static void ListStoreFiles(TNOXLocalSessionManager& Session, const String& StoreName, const String& Mask,
                           TList&& List) {
  TNOXStoreManager* Manager = Session.OpenStore(StoreName, ltShared, false);
  try {
    Manager->RefreshFiles(Mask);
    TNOXStoreFilesList& Files = Manager->FilesList();
    for (int32_t i = 0; i < Files.NumStoreFiles(); ++i) List(Files.StoreFile(i));
  } catch (...) {
    try {
      Manager->Close(false);
    } catch (...) {
      // The listing's failure is the one to report.
    }
    throw;
  }
  Manager->Close(false);
}

void TNOXConfigurationDatabase::LoadBackups() {
  if (!FBackupsStore.empty()) LoadArchiveFiles(FBackupsStore, FSession.Settings().BackupExtension(), true);
}

void TNOXConfigurationDatabase::LoadUpdates() {
  if (!FUpdatesStore.empty()) LoadArchiveFiles(FUpdatesStore, FSession.Settings().UpdateExtension(), false);
}

void TNOXConfigurationDatabase::LoadArchiveFiles(const String& StoreName, const String& Extension, bool IsBackup) {
  ListStoreFiles(FSession, StoreName, u"*" + Extension, [&](TNOXStoreFile& File) {
    String Name = File.Name();
    if (Name.size() >= Extension.size() &&
        SameTextIgnoreCase(StringView(Name).substr(Name.size() - Extension.size()), Extension))
      Name.resize(Name.size() - Extension.size());
    NewRow();
    SetText(u"Name", Name);
    SetTextWhenSet(u"Description", File.Description());
    SetTextWhenSet(u"DatabaseName", File.DatabaseName());
    SetTextWhenSet(u"DatabasePath", File.DatabasePath());
    SetTimeStamp(u"CreatedOn", File.CreatedOn());
    SetTextWhenSet(u"CreatedBy", File.CreatedBy());
    SetInteger(u"CompressionLevel", File.CompressionLevel());
    SetBigInt(u"Size", File.Size());
    if (IsBackup) {
      SetBoolean(u"IncludesCatalog", File.IncludesCatalog());
      SetDecimal(u"CatalogVersion", File.CatalogVersion());
    }
    SetInteger(u"NumTables", File.NumTables());
    String Tables;
    for (const String& Table : File.Tables()) {
      // A listing keeps each table as its name, a tab and its size: the column shows the names.
      if (!Tables.empty()) Tables += u"\r\n";
      Tables += StringView(Table).substr(0, Table.find(u'\t'));
    }
    SetTextWhenSet(u"Tables", Tables);
    PostRow();
  });
}

void TNOXConfigurationDatabase::LoadFiles() {
  if (FFilesStore.empty()) return;
  ListStoreFiles(FSession, FFilesStore, u"*.*", [&](TNOXStoreFile& File) {
    NewRow();
    SetText(u"Name", File.Name());
    SetTimeStamp(u"CreatedOn", File.CreatedOn());
    SetTimeStamp(u"ModifiedOn", File.ModifiedOn());
    SetBigInt(u"Size", File.Size());
    PostRow();
  });
}

// ---- Server sessions ---------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::VisitUserSessions(TNOXEngineManager& Engine, int32_t CurHandle, bool AcquireLock,
                                                  const std::function<void(TNOXEngineSessionManager&)>& Visit) {
  Engine.BeginSessionManagerLoop();
  try {
    int32_t Handle = 0;
    TNOXEngineSessionManager* Session = nullptr;
    while (Engine.NextSessionManager(Handle, Session, CurHandle, AcquireLock, 3000, 10)) {
      // Only a lock this visit took is given back: the session's own lock, or one that somebody
      // else holds, stays with its holder.
      const bool Locked = AcquireLock && Handle != CurHandle;
      try {
        Visit(*Session);
      } catch (...) {
        if (Locked) Session->Unlock();
        throw;
      }
      if (Locked) Session->Unlock();
    }
  } catch (...) {
    Engine.EndSessionManagerLoop();
    throw;
  }
  Engine.EndSessionManagerLoop();
}

// The three server tables list the user sessions of a database server's engine (the server's own
// session fields, such as its creation and connection times, come with the server). This engine
// runs no database server yet, so they stay empty.
bool TNOXConfigurationDatabase::ServerSessionsShown() { return false; }

void TNOXConfigurationDatabase::LoadServerSessions() {
  if (!ServerSessionsShown()) return;
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), false, [&](TNOXEngineSessionManager& Session) {
    NewRow();
    SetInteger(u"ID", Session.Handle());
    SetText(u"Name", Session.Name());
    SetTextWhenSet(u"Description", Session.Description());
    SetTextWhenSet(u"User", Session.CurrentUserName());
    SetText(u"Process", Session.ProcessName());
    PostRow();
  });
}

void TNOXConfigurationDatabase::LoadServerSessionLocks() {
  if (!ServerSessionsShown()) return;
  static constexpr StringView LockTypeNames[] = {u"", u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), true, [&](TNOXEngineSessionManager& Session) {
    auto* Local = dynamic_cast<TNOXLocalSessionManager*>(&Session);
    if (Local == nullptr) return;
    Local->GetLocks();
    for (const TNOXLock& Lock : Local->Locks()) {
      NewRow();
      SetInteger(u"SessionID", Session.Handle());
      SetText(u"SessionName", Session.Name());
      SetText(u"DatabaseName", Lock.FDatabaseName);
      SetText(u"ObjectName", Lock.FObjectName);
      SetText(u"ObjectType", Lock.FObjectType);
      if (Lock.FLockType >= 1 && Lock.FLockType <= 6) SetText(u"LockType", LockTypeNames[Lock.FLockType]);
      if (Lock.FLockType == 6) SetInteger(u"Number", Lock.FNumber);
      PostRow();
    }
    Local->EmptyLocks();
  });
}

void TNOXConfigurationDatabase::LoadServerSessionStatistics() {
  if (!ServerSessionsShown()) return;
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), true, [&](TNOXEngineSessionManager& Session) {
    auto* Local = dynamic_cast<TNOXLocalSessionManager*>(&Session);
    if (Local == nullptr) return;
    Local->GetStatistics();
    for (const TNOXStatistics& Entry : Local->Statistics()) {
      NewRow();
      SetInteger(u"SessionID", Session.Handle());
      SetText(u"SessionName", Session.Name());
      SetText(u"DatabaseName", Entry.FDatabaseName);
      SetText(u"TableName", Entry.FTableName);
      SetText(u"BufferMgr", Entry.FBufferManagerName);
      SetInteger(u"MaxBufferSize", Entry.FMaxBufferSize);
      SetInteger(u"CurrentBufferSize", Entry.FCurrentBufferSize);
      SetBigInt(u"Hits", Entry.FHits);
      SetBigInt(u"Misses", Entry.FMisses);
      SetDecimal(u"HitRatio", Entry.FHitRatio);
      SetBigInt(u"Reads", Entry.FReads);
      SetBigInt(u"BytesRead", Entry.FBytesRead);
      SetBigInt(u"Writes", Entry.FWrites);
      SetBigInt(u"BytesWritten", Entry.FBytesWritten);
      PostRow();
    }
    Local->EmptyStatistics();
  });
}

}  // namespace nox
