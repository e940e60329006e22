// The fillers of the Configuration tables whose rows come from outside the configuration: the
// event log, the files of the selected stores and the sessions of a database server.
#include "noxconfig.h"
#include "noxenginesettings.h"
#include "noxinfotables.h"
#include "noxlocalconfigdb.h"
#include "noxlocalsession.h"
#include "noxlocalsystable.h"
#include "noxlogmgr.h"
#include "noxstoremgr.h"
#include "noxstores.h"
#include "noxstring.h"

namespace nox {

// ---- Event log -------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadLogEvents() {
  // The check comes before the log is touched, so a request by an ordinary user returns an empty
  // table without starting a read of the log.
  if (!FRows->Administrator()) return;
  TNOXLogManager& Log = FSession.LogManager();
  TNOXLogEvent Event(&Log);
  // BeginRead stands outside the try, so EndRead runs only for a read that did begin. From here on
  // each way out passes one EndRead: the handler before the rethrow, or the call after the loop.
  Log.BeginRead();
  try {
    // First and Next fill the same Event object again and again, so every field needed for a row
    // must be handed to FRows before Next is called. An empty log makes First return false, and
    // the loop body never runs.
    for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
      FRows->NewRow();
      FRows->SetText(u"Category", Event.CategoryName());
      FRows->SetText(u"Function", Event.FunctionName());
      // The code is shown only for events of the error category; for the others the column stays
      // unset, so a zero there is not mistaken for an error code.
      if (Event.Category == lcError) FRows->SetInteger(u"ErrorCode", Event.ErrorCode);
      FRows->SetTextWhenSet(u"Description", Event.Description);
      FRows->SetTimeStamp(u"LogTimeStamp", Event.DateTime);
      FRows->SetDecimal(u"Version", Event.Version);
      FRows->SetInteger(u"Build", Event.Build);
      FRows->SetText(u"ProductType", Event.ProductType);
      FRows->SetTextWhenSet(u"User", Event.UserName);
      FRows->SetText(u"Process", Event.ProcessName);
      FRows->SetInteger(u"ThreadID", Event.ThreadID);
      FRows->SetInteger(u"SessionID", Event.SessionID);
      FRows->SetTextWhenSet(u"SessionName", Event.SessionName);
      FRows->SetTextWhenSet(u"SessionDescription", Event.SessionDescription);
      FRows->SetTextWhenSet(u"IPAddress", Event.Address);
      FRows->SetBoolean(u"Encrypted", Event.Encrypted);
      FRows->PostRow();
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
  // Opened before the try, so a failed open is reported as it is and nothing is closed. The
  // callers have already ruled out an empty store name.
  TNOXStoreManager* Manager = Session.OpenStore(StoreName, ltShared, false);
  try {
    // The list is refreshed for this mask before it is read, so the loop sees the files that match
    // now. List runs while the store is still open, and the file objects passed to it belong to
    // the manager, so it must copy what it needs.
    Manager->RefreshFiles(Mask);
    TNOXStoreFilesList& Files = Manager->FilesList();
    for (int32_t i = 0; i < Files.NumStoreFiles(); ++i) List(Files.StoreFile(i));
  } catch (...) {
    // This inner guard is needed because an error thrown by Close would otherwise replace the one
    // being handled, and the rethrow below would not be reached.
    try {
      Manager->Close(false);
    } catch (...) {
      // The listing's failure is the one to report.
    }
    throw;
  }
  // On the normal path the close is not guarded: a failure here does reach the caller, since there
  // is no earlier error that it could hide.
  Manager->Close(false);
}

void TNOXConfigurationDatabase::LoadBackups() {
  if (!FBackupsStore.empty()) LoadArchiveFiles(FBackupsStore, FSession.Settings().BackupExtension(), true);
}

void TNOXConfigurationDatabase::LoadUpdates() {
  if (!FUpdatesStore.empty()) LoadArchiveFiles(FUpdatesStore, FSession.Settings().UpdateExtension(), false);
}

void TNOXConfigurationDatabase::LoadArchiveFiles(const String& StoreName, const String& Extension, bool IsBackup) {
  // The mask adds no dot of its own, so the configured extension has to carry it: ".abc" gives
  // "*.abc".
  ListStoreFiles(FSession, StoreName, u"*" + Extension, [&](TNOXStoreFile& File) {
    String Name = File.Name();
    // The extension is cut off for display, whatever its case: with ".abc", "Sales.ABC" has 9
    // characters, the last 4 match, and resizing to 5 leaves "Sales". The length test must come
    // first, because the sizes are unsigned and the subtraction would wrap round for a name
    // shorter than the extension.
    if (Name.size() >= Extension.size() &&
        SameTextIgnoreCase(StringView(Name).substr(Name.size() - Extension.size()), Extension))
      Name.resize(Name.size() - Extension.size());
    FRows->NewRow();
    FRows->SetText(u"Name", Name);
    FRows->SetTextWhenSet(u"Description", File.Description());
    FRows->SetTextWhenSet(u"DatabaseName", File.DatabaseName());
    FRows->SetTextWhenSet(u"DatabasePath", File.DatabasePath());
    FRows->SetTimeStamp(u"CreatedOn", File.CreatedOn());
    FRows->SetTextWhenSet(u"CreatedBy", File.CreatedBy());
    FRows->SetInteger(u"CompressionLevel", File.CompressionLevel());
    FRows->SetBigInt(u"Size", File.Size());
    // Updates share this filler but have no catalog columns, so these two are set for backups
    // only.
    if (IsBackup) {
      FRows->SetBoolean(u"IncludesCatalog", File.IncludesCatalog());
      FRows->SetDecimal(u"CatalogVersion", File.CatalogVersion());
    }
    FRows->SetInteger(u"NumTables", File.NumTables());
    String Tables;
    // The names are joined with line breaks between them and none at the end: "Orders", tab, "20"
    // and "Items", tab, "7" give "Orders" and "Items" on two lines. An entry without a tab is
    // taken whole, since find then returns npos and substr stops at the end.
    for (const String& Table : File.Tables()) {
      // A listing keeps each table as its name, a tab and its size: the column shows the names.
      if (!Tables.empty()) Tables += u"\r\n";
      Tables += StringView(Table).substr(0, Table.find(u'\t'));
    }
    FRows->SetTextWhenSet(u"Tables", Tables);
    FRows->PostRow();
  });
}

void TNOXConfigurationDatabase::LoadFiles() {
  if (FFilesStore.empty()) return;
  ListStoreFiles(FSession, FFilesStore, u"*.*", [&](TNOXStoreFile& File) {
    FRows->NewRow();
    FRows->SetText(u"Name", File.Name());
    FRows->SetTimeStamp(u"CreatedOn", File.CreatedOn());
    FRows->SetTimeStamp(u"ModifiedOn", File.ModifiedOn());
    FRows->SetBigInt(u"Size", File.Size());
    FRows->PostRow();
  });
}

// ---- Server sessions ---------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::VisitUserSessions(TNOXEngineManager& Engine, int32_t CurHandle, bool AcquireLock,
                                                  const std::function<void(TNOXEngineSessionManager&)>& Visit) {
  // The locked way is for visitors that make a session gather data inside itself, as the locks and
  // statistics tables do. The plain sessions list passes false, so it does not wait for busy
  // sessions.
  if (AcquireLock) {
    VisitLockedUserSessions(Engine, CurHandle, Visit);
    return;
  }
  // Visit runs between the begin and end of the loop, so it should be short. The end call is made
  // on both ways out, also when Visit throws.
  Engine.BeginSessionManagerLoop();
  try {
    // Handle is the cursor: it starts at 0 and is handed back to each call, which moves it on to
    // the next session. It must not be changed inside the loop.
    int32_t Handle = 0;
    TNOXEngineSessionManager* Session = nullptr;
    while (Engine.NextSessionManager(Handle, Session, CurHandle, false, 1, 0)) Visit(*Session);
  } catch (...) {
    Engine.EndSessionManagerLoop();
    throw;
  }
  Engine.EndSessionManagerLoop();
}

void TNOXConfigurationDatabase::VisitLockedUserSessions(TNOXEngineManager& Engine, int32_t CurHandle,
                                                        const std::function<void(TNOXEngineSessionManager&)>& Visit) {
  int32_t Handle = 0;
  TNOXEngineSessionManager* Session = nullptr;
  // Each session's lock is waited for outside the registry's lock: a busy session holds up this
  // read only, never the sessions that open or close meanwhile.
  while (Engine.LockNextUserSession(Handle, Session, CurHandle, 3000, 10, false)) {
    // Only a lock this visit took is given back: the session's own lock stays with its holder.
    const bool Locked = Handle != CurHandle;
    // The lock must be given back before the next session is asked for and also when Visit throws;
    // otherwise that session would stay locked after this read has ended.
    try {
      Visit(*Session);
    } catch (...) {
      if (Locked) Session->Unlock();
      throw;
    }
    if (Locked) Session->Unlock();
  }
}

// The three server tables list the user sessions of a database server's engine to its
// administrators; a session of a local engine sees them empty. The user who asked decides, not the
// System user the filling runs as.
bool TNOXConfigurationDatabase::ServerSessionsShown() {
  return FSession.ServerSessionInfo().IsServerSession && FRows->Administrator();
}

void TNOXConfigurationDatabase::LoadServerSessions() {
  if (!ServerSessionsShown()) return;
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), false, [&](TNOXEngineSessionManager& Session) {
    auto* Local = dynamic_cast<TNOXLocalSessionManager*>(&Session);
    // This leaves only the callback, so a session of another class is passed over and the visit
    // goes on with the next one.
    if (Local == nullptr) return;
    // The details are taken once into a local value, so all columns of the row come from the same
    // reading of the session.
    const TNOXServerSessionInfo Info = Local->ServerSessionInfo();
    FRows->NewRow();
    FRows->SetInteger(u"ID", Session.Handle());
    FRows->SetText(u"Name", Info.Name);
    FRows->SetTextWhenSet(u"Description", Info.Description);
    FRows->SetTimeStamp(u"Created", Info.Created);
    FRows->SetTimeStamp(u"LastConnected", Info.LastConnected);
    FRows->SetBoolean(u"Connected", Info.Connected);
    FRows->SetBoolean(u"Encrypted", Info.Encrypted);
    FRows->SetTextWhenSet(u"IPAddress", Info.Address);
    FRows->SetTextWhenSet(u"User", Info.UserName);
    FRows->SetText(u"Process", Info.ProcessName);
    FRows->PostRow();
  });
}

void TNOXConfigurationDatabase::LoadServerSessionLocks() {
  if (!ServerSessionsShown()) return;
  // The empty first entry lets the lock type serve directly as the index: 1 gives Shared, 5
  // Transaction, 6 Row. A type outside 1 to 6 leaves the column unset.
  static constexpr StringView LockTypeNames[] = {u"", u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), true, [&](TNOXEngineSessionManager& Session) {
    auto* Local = dynamic_cast<TNOXLocalSessionManager*>(&Session);
    if (Local == nullptr) return;
    // GetLocks gathers the locks into the session's own list, which is then walked and emptied.
    // This changes another session's state, which is why the visit asks for the session's lock.
    Local->GetLocks();
    for (const TNOXLock& Lock : Local->Locks()) {
      FRows->NewRow();
      FRows->SetInteger(u"SessionID", Session.Handle());
      FRows->SetText(u"SessionName", Session.Name());
      FRows->SetText(u"DatabaseName", Lock.FDatabaseName);
      FRows->SetText(u"ObjectName", Lock.FObjectName);
      FRows->SetText(u"ObjectType", Lock.FObjectType);
      if (Lock.FLockType >= 1 && Lock.FLockType <= 6) FRows->SetText(u"LockType", LockTypeNames[Lock.FLockType]);
      // The number is shown for row locks only, type 6 in the table of names above.
      if (Lock.FLockType == 6) FRows->SetInteger(u"Number", Lock.FNumber);
      FRows->PostRow();
    }
    Local->EmptyLocks();
  });
}

void TNOXConfigurationDatabase::LoadServerSessionStatistics() {
  if (!ServerSessionsShown()) return;
  VisitUserSessions(FSession.EngineManager(), FSession.Handle(), true, [&](TNOXEngineSessionManager& Session) {
    auto* Local = dynamic_cast<TNOXLocalSessionManager*>(&Session);
    if (Local == nullptr) return;
    // The same pattern as for the locks: gather into the session's list, write one row per entry,
    // then empty the list, all within one visit under the session's lock.
    Local->GetStatistics();
    for (const TNOXStatistics& Entry : Local->Statistics()) {
      FRows->NewRow();
      FRows->SetInteger(u"SessionID", Session.Handle());
      FRows->SetText(u"SessionName", Session.Name());
      FRows->SetText(u"DatabaseName", Entry.FDatabaseName);
      FRows->SetText(u"TableName", Entry.FTableName);
      FRows->SetText(u"BufferMgr", Entry.FBufferManagerName);
      FRows->SetInteger(u"MaxBufferSize", Entry.FMaxBufferSize);
      FRows->SetInteger(u"CurrentBufferSize", Entry.FCurrentBufferSize);
      FRows->SetBigInt(u"Hits", Entry.FHits);
      FRows->SetBigInt(u"Misses", Entry.FMisses);
      FRows->SetDecimal(u"HitRatio", Entry.FHitRatio);
      FRows->SetBigInt(u"Reads", Entry.FReads);
      FRows->SetBigInt(u"BytesRead", Entry.FBytesRead);
      FRows->SetBigInt(u"Writes", Entry.FWrites);
      FRows->SetBigInt(u"BytesWritten", Entry.FBytesWritten);
      FRows->PostRow();
    }
    Local->EmptyStatistics();
  });
}

}  // namespace nox
