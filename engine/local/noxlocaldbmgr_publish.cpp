// Publishing and update files of the local database manager. PUBLISH and UNPUBLISH switch the
// recording of row changes of tables on and off, each table's switch and the catalog's save in one
// journal commit of its table manager. SAVE UPDATES moves the recorded changes of the chosen
// tables into one update file in a store (the format is in noxlocaldbmgr_publish.h); LOAD UPDATES
// applies such a file to another copy of the database in one transaction, the tables' records
// merged in timestamp order; LoadUpdatesIntoTable describes the records as rows of an updates table.
//
// A save writes the file under a temporary name and gives it its name in one step once it is
// complete and synced; only then are the logs emptied, every table's in one journal commit. A
// failure before that commit leaves the changes in the logs and the store as it was (a file that
// took its name is deleted again, or the older file it replaced put back), so the caller is told what the disk holds: the changes either in the
// logs or in the file, never in both, never lost.
#include "noxlocaldbmgr_publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "noxcatalog.h"
#include "noxcrypt.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxosfilemgr.h"
#include "noxprivileges.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr char16_t PublishText[] = u"PUBLISH DATABASE %s";
constexpr char16_t UnpublishText[] = u"UNPUBLISH DATABASE %s";
constexpr char16_t SaveUpdatesText[] = u"SAVE UPDATES TO DATABASE %s";
constexpr char16_t LoadUpdatesText[] = u"LOAD UPDATES FOR DATABASE %s";

// A table's BatchTimeStamp once it has no record left.
constexpr int64_t NoRecordLeft = std::numeric_limits<int64_t>::max();
// The smallest table entry: an empty name, Offset and Size.
constexpr int32_t MinUpdateFileTableEntry = 4 + 8 + 8;
// TableToUse's batch update is flushed whenever its row count is a multiple of this.
constexpr int32_t UpdatesTableFlushRows = 65536;

// What a failed save adds to its error when the store is not durably as it was.
constexpr char16_t OlderAsideText[] = u"the older file %s lies under %s";
constexpr char16_t NewKeptText[] = u"the save could not put its older file back under %s";
constexpr char16_t BackUnsyncedText[] = u"the file %s is as it was, but its folder could not be synced (OS Error: %s)";

// The file name of the update file UpdatesName in its store: the name with the engine's update
// extension (replacing that extension when the name already carries it).
String UpdateFileName(const TNOXEngineManagerSettings& Settings, StringView UpdatesName) {
  return ForceFileExtension(UpdatesName, Settings.UpdateExtension(), Settings.UpdateExtension());
}

// The older file a save replaces under its name, kept under a second name until the logs are
// emptied: a hard link, so nothing is copied, or where the file system refuses links the file
// itself renamed aside (held and checked by the store as a write replacing it is). A save that
// fails puts the older file back, or deletes its new one when there was none, so that it leaves
// the store as it was. Each step acts only on the files it knows by identity (device and inode):
// the new file under the name, the older one under the second name; a file any other writer put
// there meanwhile is left alone. A store whose files are kept in memory keeps no second name (they
// end with the process).
class TPriorUpdateFile {
public:
  // Links the file FileName of the store's folder Folder, when there is one, under the first free "<FullName>.PriorN" (taken
  // exclusively: a name that exists is never reused); Written names the save's own file, which is
  // to take the name. Where links are refused, KeepsAside answers true afterwards: the store's
  // commit is to keep the older file aside (Kept).
  TPriorUpdateFile(TNOXFileManager& Files, String Folder, const String& FileName, const String& Written)
      : FFiles(Files), FFolder(std::move(Folder)), FFullName(FFolder + FileName) {
    FHadOlder = FFiles.FileExists(FFullName);
    if (FFiles.VirtualOnly()) return;
    if (!IdentityOf(ToOSPath(Written), FNew)) FFiles.RaiseCannotOpenFile(Written, GetOSErrorText(errno));
    if (!FHadOlder) return;
    const std::string Existing = ResolveExistingPath(FFullName);
    for (int32_t Number = 1;; ++Number) {
      const String Prior = FFullName + u".Prior" + IntegerToStr(Number);
      if (OSLink(Existing.c_str(), ToOSPath(Prior).c_str()) == 0) {
        Keep(Prior);
        return;
      }
      const int Error = errno;
      if (LinkRefused(Error) || Error == EMLINK) {
        FAside = true;
        return;
      }
      if (Error != EEXIST) FFiles.RaiseCannotCreateFile(Prior, GetOSErrorText(Error));
    }
  }
  // Drops the second name while it still names the older file, unless that name is the older
  // file's only one and the save did not last; a failure is swallowed (a name left over holds an
  // older file only).
  ~TPriorUpdateFile() {
    if (FAside && !FSaved) return;
    if (!FPrior.empty() && Names(ToOSPath(FPrior), FOlder)) ::unlink(ToOSPath(FPrior).c_str());
  }
  TPriorUpdateFile(const TPriorUpdateFile&) = delete;
  TPriorUpdateFile& operator=(const TPriorUpdateFile&) = delete;

  // The save lasted: the older file goes with this object.
  void Saved() { FSaved = true; }
  // Whether the older file is to be kept by the store's commit, renamed aside (links are refused).
  bool KeepsAside() const { return FAside; }
  // Takes Aside (empty: none), where the store's commit renamed the older file, as its second name.
  void Kept(const String& Aside) {
    Keep(Aside);
    FHadOlder = !FPrior.empty();
  }

  // Puts the store back as it was after a failed save: the older file back under the name (one
  // rename over the save's own file, or into the free name when it was renamed aside) or the save's
  // own file deleted when there was none, and syncs the folder. Answers what the store then holds
  // when that is not durably what it held (empty when it is, or nothing was to be done); Changed
  // tells whether the name now holds another file than before the call. Under the store folder's
  // lock, so that no other write of the name comes between its check and the put-back. Never
  // raises.
  String PutBack(bool& Changed) noexcept {
    Changed = false;
    String Left;
    RunIgnoringFailure([&] {
      if (FFiles.VirtualOnly()) {
        if (!FHadOlder && FFiles.FileExists(FFullName)) FFiles.DeleteFile(FFullName);
        return;
      }
      const TNOXStoreFolderLock Lock(FFolder);
      const std::string Target = ResolveExistingPath(FFullName);
      const bool Ours = Names(Target, FNew);
      const bool Kept = !FPrior.empty() && Names(ToOSPath(FPrior), FOlder);
      if (Ours && !FHadOlder) {
        Changed = ::unlink(Target.c_str()) == 0;
      } else if (Kept && (Ours || (FAside && !FFiles.FileExists(FFullName)))) {
        const std::string Back = Ours ? Target : ToOSPath(FFullName);
        Changed = (Ours ? OSRename(ToOSPath(FPrior).c_str(), Back.c_str(), 0)
                        : RenameNoReplace(ToOSPath(FPrior).c_str(), Back.c_str())) == 0;
        if (Changed) FPrior.clear();
      }
      if (FAside && !FPrior.empty() && Names(ToOSPath(FPrior), FOlder))
        Left = FormatMsg(OlderAsideText, {FFullName, FPrior});
      else if (Ours && FHadOlder && !Kept)
        Left = FormatMsg(NewKeptText, {FFullName});
      if (Changed && Left.empty())
        if (const int Error = SyncFolderOf(FFullName); Error != 0)
          Left = FormatMsg(BackUnsyncedText, {FFullName, GetOSErrorText(Error)});
    });
    return Left;
  }

private:
  // A file's device and inode.
  struct TIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  // The identity of the file Path names (not followed when a link); false when there is none.
  static bool IdentityOf(const std::string& Path, TIdentity& Identity) {
    struct stat Info {};
    if (::lstat(Path.c_str(), &Info) != 0) return false;
    Identity = {Info.st_dev, Info.st_ino};
    return true;
  }
  // Whether Path names the file of Identity.
  static bool Names(const std::string& Path, const TIdentity& Identity) {
    TIdentity Found;
    return IdentityOf(Path, Found) && Found.Device == Identity.Device && Found.Inode == Identity.Inode;
  }
  // Takes Prior (empty: none) as the older file's second name.
  void Keep(const String& Prior) {
    FPrior = Prior;
    if (!FPrior.empty() && !IdentityOf(ToOSPath(FPrior), FOlder)) FPrior.clear();
  }

  TNOXFileManager& FFiles;
  String FFolder;
  String FFullName;
  bool FHadOlder = false;
  bool FAside = false;  // the second name is the older file's only one
  bool FSaved = false;
  String FPrior;
  TIdentity FNew;
  TIdentity FOlder;
};

// Raises the exception being handled again, its message followed by Addition.
[[noreturn]] void RaiseAgainWith(const String& Addition) {
  try {
    throw;
  } catch (const ENOXException& Error) {
    throw ENOXException(Error.ErrorCode(), Error.ErrorMsg() + Addition);
  } catch (const Exception& Error) {
    throw Exception(Error.Message() + Addition);
  }
}

// A store of the session opened shared for an update file (local stores only), closed when the
// scope ends; a transfer still open then is cancelled by the close.
class TUpdatesStoreScope {
public:
  TUpdatesStoreScope(TNOXLocalSessionManager& Session, const String& StoreName)
      : FSession(Session), FManager(Session.OpenStore(StoreName, ltShared, true)) {}
  ~TUpdatesStoreScope() {
    try {
      FSession.CloseStore(FManager);
    } catch (...) {
    }
  }
  TUpdatesStoreScope(const TUpdatesStoreScope&) = delete;
  TUpdatesStoreScope& operator=(const TUpdatesStoreScope&) = delete;

  TNOXLocalStoreManager& Manager() const { return static_cast<TNOXLocalStoreManager&>(*FManager); }
  TNOXFileStream& File() const { return *Manager().FileStream(); }

private:
  TNOXLocalSessionManager& FSession;
  TNOXStoreManager* FManager;
};

TNOXTableManager& OpenBatchTableManager(TNOXStorageDatabaseManager& Database, TNOXBaseTable& Table) {
  return static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, ltShared));
}

void CloseBatchTableManager(TNOXStorageDatabaseManager& Database, TNOXBaseTable& Table) {
  auto* Manager = Database.TableManagers().Get(&Table, false);
  if (Manager != nullptr) Manager->Close(false, true, true);
}

TNOXSaveUpdatesStepHook& SaveUpdatesStepHook() {
  static TNOXSaveUpdatesStepHook Hook;
  return Hook;
}

void SaveUpdatesStep() {
  if (SaveUpdatesStepHook()) SaveUpdatesStepHook()();
}

}  // namespace

void SetSaveUpdatesStepHook(TNOXSaveUpdatesStepHook Hook) { SaveUpdatesStepHook() = std::move(Hook); }

// ---- The header --------------------------------------------------------------------------------------------

void WriteUpdateFileHeader(TNOXMemoryStream& Stream, const TNOXDigest& Signature, const TNOXUpdateFileHeader& Header) {
  Signature.Save(Stream);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.CreatedOn);
  Stream.WriteString(Header.CreatedBy);
  Stream.WriteInteger(Header.Compression);
  Stream.WriteInteger(int32_t(Header.Tables.size()));
  for (const TNOXUpdateFileTable& Table : Header.Tables) {
    Stream.WriteString(Table.Name);
    Stream.WriteLargeInt(Table.Offset);
    Stream.WriteLargeInt(Table.Size);
  }
}

TNOXUpdateHeaderCheck ReadUpdateFileHeader(TNOXMemoryStream& Header, int64_t FileSize, const TNOXDigest& Signature,
                                           TNOXUpdateFileHeader& Result) {
  const int64_t DataStart = int64_t(4) + Header.Size();
  if (Header.Available() < 16) return TNOXUpdateHeaderCheck::Damaged;
  TNOXDigest Digest;
  Digest.Load(Header);
  if (!Digest.Compare(Signature)) return TNOXUpdateHeaderCheck::WrongSignature;
  // The stream reads no further than its end: a count past it flags ReadPastEnd, checked before
  // any count is used.
  Result.Description = Header.ReadString();
  Result.DatabaseName = Header.ReadString();
  Result.DatabasePath = Header.ReadString();
  Result.CreatedOn = Header.ReadLargeInt();
  Result.CreatedBy = Header.ReadString();
  Result.Compression = Header.ReadInteger();
  const int32_t TableCount = Header.ReadInteger();
  if (Header.ReadPastEnd() || TableCount < 0 || TableCount > MaxStoreFileTables ||
      int64_t(TableCount) * MinUpdateFileTableEntry > Header.Available())
    return TNOXUpdateHeaderCheck::Damaged;
  Result.Tables.assign(size_t(TableCount), TNOXUpdateFileTable());
  for (TNOXUpdateFileTable& Table : Result.Tables) {
    Table.Name = Header.ReadString();
    Table.Offset = Header.ReadLargeInt();
    Table.Size = Header.ReadLargeInt();
    if (Header.ReadPastEnd() || Table.Size < 0) return TNOXUpdateHeaderCheck::Damaged;
    // A table's records lie after the header and inside the file.
    if (Table.Size > 0 && (Table.Offset < DataStart || Table.Offset > FileSize || Table.Size > FileSize - Table.Offset))
      return TNOXUpdateHeaderCheck::Damaged;
  }
  return TNOXUpdateHeaderCheck::Valid;
}

// ---- PUBLISH and UNPUBLISH ---------------------------------------------------------------------------------

bool TNOXLocalDatabaseManager::Publish(const std::vector<String>& TablesToPublish, int32_t PublishBy) {
  ChangePublishing(TablesToPublish, true, PublishBy);
  return true;
}

bool TNOXLocalDatabaseManager::Unpublish(const std::vector<String>& TablesToUnpublish) {
  ChangePublishing(TablesToUnpublish, false, 0);
  return true;
}

void TNOXLocalDatabaseManager::ChangePublishing(const std::vector<String>& TableNames, bool Publishing,
                                                int32_t PublishBy) {
  const String Text = FormatMsg(Publishing ? PublishText : UnpublishText, {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(*FDatabase, prMaintain, Text);
  CheckNoTransaction(Text);
  Open(ltShared);
  try {
    for (const String& Name : PublishingTableNames(TableNames, Publishing)) ChangeTablePublishing(Name, Publishing, PublishBy);
  } catch (...) {
    RunIgnoringFailure([&] { Close(false); });
    throw;
  }
  Close(false);
}

std::vector<String> TNOXLocalDatabaseManager::PublishingTableNames(const std::vector<String>& TableNames,
                                                                   bool Publishing) {
  std::vector<String> Names;
  FCatalogManager->BeginRead();
  try {
    // A session's temporary table is never published: it lives only for the session.
    for (const String& Name : TableNames) {
      TNOXBaseTable* Table = FindDDLTable(Name);
      if (!Table->TemporaryForSession()) continue;
      const String Detail = FormatMsg(MsgCannotPublish, {Table->GetTypeName(), Table->GetName()});
      if (Publishing) RaisePublishError(Detail);
      RaiseUnpublishError(Detail);
    }
    SetBatchTables(TableNames);
    TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
    for (int32_t I = 0; I < Batch.Count(); ++I) Names.push_back(Batch.Objects(I)->GetName());
    ClearBatchTables();
  } catch (...) {
    RunIgnoringFailure([&] { ClearBatchTables(); });
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
  return Names;
}

void TNOXLocalDatabaseManager::ChangeTablePublishing(const String& TableName, bool Publishing, int32_t PublishBy) {
  // Each table's switch is one catalog update: tables switched before a failure stay switched and
  // the catalog file says so. The table is found again inside the update, which may have re-read
  // the catalog.
  BeginCatalogUpdate();
  try {
    TNOXBaseTable* Table = FindDDLTable(TableName);
    if (Table->IsPublished() != Publishing) {
      TNOXTableManager& Manager = DDLTableManager(*Table);
      // A manager kept open without users would hold the table's files: the switch needs them closed.
      if (Manager.Opened() && Manager.UseCount() == 0) Manager.ForceClose();
      const bool Locked = Manager.LockObject(ltExclusive);
      try {
        auto SaveCatalog = [&] {
          FCatalog->SetModified(true);
          FCatalogManager->EndUpdate();
        };
        if (Publishing)
          Manager.Publish(PublishBy, SaveCatalog);
        else
          Manager.Unpublish(SaveCatalog);
      } catch (...) {
        if (Locked) RunIgnoringFailure([&] { Manager.UnlockObject(ltExclusive); });
        throw;
      }
      if (Locked) Manager.UnlockObject(ltExclusive);
    }
  } catch (...) {
    CancelCatalogUpdate();
    throw;
  }
  // Nothing to undo once the update ended; a table already in the state asked for ends it here.
  CancelCatalogUpdate();
}

// ---- SAVE UPDATES ------------------------------------------------------------------------------------------

bool TNOXLocalDatabaseManager::SaveUpdates(const String& UpdatesName, const String& StoreName,
                                           const std::vector<String>& TablesToSave, const String& UpdatesDescription,
                                           int32_t UpdatesCompression, bool OnlyIfNotEmpty) {
  const String Text = FormatMsg(SaveUpdatesText, {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(*FDatabase, prMaintain, Text);
  CheckNoTransaction(Text);
  Open(ltShared);
  bool Locked = false;
  bool Result = false;
  try {
    SetTransactionTables(TablesToSave);
    // No other session commits into the tables while their logs are written and emptied.
    LockTransactionTables(ltTransaction, -1);
    Locked = true;
    SetBatchTables(TablesToSave);
    Result = WriteUpdateFile(UpdatesName, StoreName, UpdatesDescription, UpdatesCompression, OnlyIfNotEmpty, Text);
  } catch (...) {
    FinishSaveUpdates(Locked);
    throw;
  }
  FinishSaveUpdates(Locked);
  return Result;
}

void TNOXLocalDatabaseManager::FinishSaveUpdates(bool Locked) {
  RunIgnoringFailure([&] { ClearBatchTables(); });
  if (Locked) RunIgnoringFailure([&] { UnlockTransactionTables(ltTransaction); });
  RunIgnoringFailure([&] { ClearTransactionTables(); });
  RunIgnoringFailure([&] { Close(false); });
}

TNOXUpdateFileHeader TNOXLocalDatabaseManager::UpdateFileHeader(const String& UpdatesDescription, int64_t CreatedOn,
                                                                int32_t UpdatesCompression) {
  TNOXUpdateFileHeader Header;
  Header.Description = UpdatesDescription;
  Header.DatabaseName = FDatabase->GetName();
  Header.DatabasePath = FDatabase->SystemObject() ? String() : FDatabase->Path();
  Header.CreatedOn = CreatedOn;
  Header.CreatedBy = FSessionManager->CurrentUserName();
  Header.Compression = UpdatesCompression;
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  for (int32_t I = 0; I < Batch.Count(); ++I) {
    auto* Table = static_cast<TNOXBaseTable*>(Batch.Objects(I));
    Header.Tables.push_back({Table->GetName(), Table->BatchOffset(), Table->BatchSize()});
  }
  return Header;
}

void TNOXLocalDatabaseManager::WriteUpdateFileHeaderAt0(TNOXFileStream& File, const TNOXUpdateFileHeader& Header) {
  TNOXMemoryStream Stream(FSessionManager->CharacterSet());
  WriteUpdateFileHeader(Stream, FSessionManager->Settings().SignatureDigest(), Header);
  File.SetPosition(0);
  if (File.WriteInteger(Stream.Size()) != 4 || File.Write(Stream.Memory(), Stream.Size()) != Stream.Size())
    RaiseSaveUpdatesError(MsgUpdateFileHeaderWrite);
}

int64_t TNOXLocalDatabaseManager::PublishedUpdatesTotal() {
  int64_t Total = 0;
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  for (int32_t I = 0; I < Batch.Count(); ++I) {
    auto& Table = *static_cast<TNOXBaseTable*>(Batch.Objects(I));
    TNOXTableManager& Manager = OpenBatchTableManager(*this, Table);
    try {
      // Checked before the file holds anything: a table that records nothing cannot be saved.
      if (!Table.IsPublished()) Manager.NotPublishedError();
      Manager.BeginBatchRead();
      Total += Manager.PublishedUpdatesSize();
    } catch (...) {
      CloseBatchTableManager(*this, Table);
      throw;
    }
    CloseBatchTableManager(*this, Table);
  }
  return Total;
}

bool TNOXLocalDatabaseManager::WriteUpdateFile(const String& UpdatesName, const String& StoreName,
                                               const String& UpdatesDescription, int32_t UpdatesCompression,
                                               bool OnlyIfNotEmpty, const String& OperationText) {
  int64_t CreatedOn = CurrentTimeStamp(false);
  const String FileName = UpdateFileName(FSessionManager->Settings(), UpdatesName);
  TUpdatesStoreScope Store(*FSessionManager, StoreName);
  TNOXLocalStoreManager& Files = Store.Manager();
  const int64_t Total = PublishedUpdatesTotal();
  if (Total == 0 && OnlyIfNotEmpty) return true;
  Files.BeginStoreWrite(FileName, OperationText, TNOXStoreWriteSource::Engine);
  std::unique_ptr<TPriorUpdateFile> Prior;
  bool Committing = false;
  try {
    SaveUpdatesStep();
    TNOXFileStream& File = Store.File();
    WriteUpdateFileHeaderAt0(File, UpdateFileHeader(UpdatesDescription, CreatedOn, UpdatesCompression));
    SaveUpdatesStep();
    if (!WriteTableRecords(File, Total, UpdatesCompression, CreatedOn)) {
      Files.CancelWriteFile();
      return false;
    }
    WriteUpdateFileHeaderAt0(File, UpdateFileHeader(UpdatesDescription, CreatedOn, UpdatesCompression));
    SaveUpdatesStep();
    // The file takes its name complete and synced; only then do the logs give up what it holds.
    Prior = std::make_unique<TPriorUpdateFile>(Files.FileManager(), Files.GetStoreFullPath(), FileName,
                                               File.FileName());
    Committing = true;
    if (Prior->KeepsAside())
      Prior->Kept(Files.EndWriteFileKeepingOlder());
    else
      Files.EndWriteFile();
    Committing = false;
    SaveUpdatesStep();
    EmptyBatchTableLogs();
  } catch (...) {
    RunIgnoringFailure([&] { Files.CancelWriteFile(); });
    // The logs kept every entry the file holds: a failed save leaves the store as it was, or a
    // retry would save the same entries into a second file. Where it cannot, or where the store's
    // own failure told of the name before the older file came back, the error says what is there.
    if (!Prior) throw;
    bool Changed = false;
    const String Left = Prior->PutBack(Changed);
    if (!Left.empty()) RaiseAgainWith(u"; " + Left);
    if (Committing && Changed) RaiseAgainWith(u"; the save then put the older file back under its name");
    throw;
  }
  Prior->Saved();
  return true;
}

bool TNOXLocalDatabaseManager::WriteTableRecords(TNOXFileStream& File, int64_t Total, int32_t UpdatesCompression,
                                                 int64_t& CreatedOn) {
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  int64_t CurrentSize = 0;
  int64_t LastRecordTimeStamp = 0;
  bool Continue = true;
  {
    TNOXProgressScope Progress(*FSessionManager);
    for (int32_t I = 0; I < Batch.Count() && Continue; ++I) {
      auto& Table = *static_cast<TNOXBaseTable*>(Batch.Objects(I));
      Table.SetBatchOperation(true);
      TNOXTableManager& Manager = OpenBatchTableManager(*this, Table);
      try {
        Table.SetBatchOffset(File.GetPosition());
        int64_t TableTimeStamp = 0;
        Continue = Manager.SaveUpdates(File, Total, CurrentSize, TableTimeStamp, UpdatesCompression);
        Table.SetBatchSize(File.GetPosition() - Table.BatchOffset());
        // The file's time is that of its latest record, whichever table wrote it.
        LastRecordTimeStamp = std::max(LastRecordTimeStamp, TableTimeStamp);
        SaveUpdatesStep();
      } catch (...) {
        CloseBatchTableManager(*this, Table);
        throw;
      }
      CloseBatchTableManager(*this, Table);
    }
  }
  if (LastRecordTimeStamp != 0) CreatedOn = LastRecordTimeStamp;
  return Continue;
}

void TNOXLocalDatabaseManager::EmptyBatchTableLogs() {
  // One journal commit empties every table's log, or none: the file holds all of them.
  TNOXStatementScope Statement(*this);
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  for (int32_t I = 0; I < Batch.Count(); ++I) {
    auto& Table = *static_cast<TNOXBaseTable*>(Batch.Objects(I));
    TNOXTableManager& Manager = OpenBatchTableManager(*this, Table);
    try {
      Manager.EmptyUpdates();
      SaveUpdatesStep();
    } catch (...) {
      CloseBatchTableManager(*this, Table);
      throw;
    }
    CloseBatchTableManager(*this, Table);
  }
  Statement.Commit();
}

// ---- LOAD UPDATES ------------------------------------------------------------------------------------------

bool TNOXLocalDatabaseManager::LoadUpdates(const String& UpdatesName, const String& StoreName,
                                           const std::vector<String>& TablesToLoad, bool IgnoreMissingUpdates,
                                           bool NoTriggers) {
  const String Text = FormatMsg(LoadUpdatesText, {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(*FDatabase, prMaintain, Text);
  CheckNoTransaction(Text);
  bool Result = true;
  ReadUpdateFile(UpdatesName, StoreName, TablesToLoad, NoTriggers,
                 [&](TNOXFileStream& File, int64_t Total, const TNOXUpdateFileHeader& Header) {
                   TNOXProgressScope Progress(*FSessionManager);
                   StartTransaction(TablesToLoad, -1);
                   try {
                     // A stop asked through the progress keeps what was applied: it is committed.
                     Result = MergeBatchTables(File, Total, Header.Compression, [&](TNOXTableManager& Manager) {
                       Manager.LoadUpdate(IgnoreMissingUpdates);
                     });
                     Commit(true, false);
                   } catch (...) {
                     RunIgnoringFailure([&] { Rollback(); });
                     throw;
                   }
                   // Timestamps given out from now on follow those of the loaded records.
                   FSessionManager->EngineManager().SetTimeStamp(Header.CreatedOn);
                 });
  return Result;
}

void TNOXLocalDatabaseManager::LoadUpdatesIntoTable(const String& UpdatesName, const String& StoreName,
                                                    const std::vector<String>& TablesToLoad, TNOXBaseTable* TableToUse) {
  ReadUpdateFile(UpdatesName, StoreName, TablesToLoad, false,
                 [&](TNOXFileStream& File, int64_t Total, const TNOXUpdateFileHeader& Header) {
                   TNOXTableManager& Target = OpenBatchTableManager(*this, *TableToUse);
                   try {
                     FillUpdatesTable(Target, File, Total, Header.Compression);
                   } catch (...) {
                     CloseBatchTableManager(*this, *TableToUse);
                     throw;
                   }
                   CloseBatchTableManager(*this, *TableToUse);
                 });
}

void TNOXLocalDatabaseManager::CheckUpdateFileReadable(const String& UpdatesName, const String& StoreName) {
  TUpdatesStoreScope Store(*FSessionManager, StoreName);
  TNOXLocalStoreManager& Files = Store.Manager();
  const int64_t FileSize = Files.BeginReadFile(UpdateFileName(FSessionManager->Settings(), UpdatesName));
  try {
    ReadUpdateFileHeaderOf(Store.File(), FileSize);
  } catch (...) {
    Files.CancelReadFile();
    throw;
  }
  Files.EndReadFile();
}

void TNOXLocalDatabaseManager::FillUpdatesTable(TNOXTableManager& Target, TNOXFileStream& File, int64_t Total,
                                                int32_t Compression) {
  TNOXProgressScope Progress(*FSessionManager);
  Target.BeginBatchUpdate();
  try {
    MergeBatchTables(File, Total, Compression, [&](TNOXTableManager& Source) {
      Source.LoadUpdatesIntoTable(Target);
      if (Target.GetRowCount() % UpdatesTableFlushRows == 0) Target.FlushBatchUpdate();
    });
    Target.EndBatchUpdate();
  } catch (...) {
    RunIgnoringFailure([&] { Target.AbortBatchUpdate(); });
    throw;
  }
}

void TNOXLocalDatabaseManager::ReadUpdateFile(const String& UpdatesName, const String& StoreName,
                                              const std::vector<String>& TablesToLoad, bool NoTriggers,
                                              const TNOXUpdateFileReader& Apply) {
  Open(ltShared);
  try {
    TUpdatesStoreScope Store(*FSessionManager, StoreName);
    TNOXLocalStoreManager& Files = Store.Manager();
    const int64_t FileSize = Files.BeginReadFile(UpdateFileName(FSessionManager->Settings(), UpdatesName));
    try {
      const TNOXUpdateFileHeader Header = ReadUpdateFileHeaderOf(Store.File(), FileSize);
      SetBatchTables(TablesToLoad);
      std::vector<TNOXBaseTable*> Primed;
      try {
        const int64_t Total = SelectBatchTablesInFile(Header);
        if (FCatalog->DefaultSchema()->BatchTables().Count() > 0) {
          PrimeBatchTables(Store.File(), Header.Compression, NoTriggers, Primed);
          Apply(Store.File(), Total, Header);
        }
      } catch (...) {
        EndBatchTables(Primed, NoTriggers);
        throw;
      }
      EndBatchTables(Primed, NoTriggers);
    } catch (...) {
      RunIgnoringFailure([&] { Files.CancelReadFile(); });
      throw;
    }
    Files.EndReadFile();
  } catch (...) {
    RunIgnoringFailure([&] { Close(false); });
    throw;
  }
  Close(false);
}

TNOXUpdateFileHeader TNOXLocalDatabaseManager::ReadUpdateFileHeaderOf(TNOXFileStream& File, int64_t FileSize) {
  File.SetPosition(0);
  int32_t HeaderLength = 0;
  if (File.ReadInteger(HeaderLength) != 4 || HeaderLength < 16 || HeaderLength > MaxStoreFileHeaderLength ||
      HeaderLength > FileSize - 4)
    RaiseLoadUpdatesError(MsgUpdateFileHeaderRead);
  TNOXMemoryStream Bytes(FSessionManager->CharacterSet());
  Bytes.SetSize(HeaderLength);
  if (File.Read(Bytes.Memory(), HeaderLength) != HeaderLength) RaiseLoadUpdatesError(MsgUpdateFileHeaderRead);
  Bytes.SetPosition(0);
  TNOXUpdateFileHeader Header;
  const TNOXUpdateHeaderCheck Check =
      ReadUpdateFileHeader(Bytes, FileSize, FSessionManager->Settings().SignatureDigest(), Header);
  if (Check == TNOXUpdateHeaderCheck::WrongSignature) RaiseLoadUpdatesError(MsgUpdateFileSignature);
  if (Check == TNOXUpdateHeaderCheck::Damaged) RaiseLoadUpdatesError(MsgUpdateFileHeaderRead);
  return Header;
}

int64_t TNOXLocalDatabaseManager::SelectBatchTablesInFile(const TNOXUpdateFileHeader& Header) {
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  int64_t Total = 0;
  for (const TNOXUpdateFileTable& Entry : Header.Tables) {
    auto* Table = static_cast<TNOXBaseTable*>(Batch.FindByName(Entry.Name, false));
    // A table listed twice keeps its first records.
    if (Table == nullptr || Entry.Size == 0 || Table->BatchSize() != 0) continue;
    Table->SetBatchOffset(Entry.Offset);
    Table->SetBatchPos(Entry.Offset);
    Table->SetBatchSize(Entry.Size);
    Total += Entry.Size;
  }
  // Tables without records in the file take no part.
  for (int32_t I = Batch.Count() - 1; I >= 0; --I)
    if (static_cast<TNOXBaseTable*>(Batch.Objects(I))->BatchSize() == 0) Batch.Delete(I);
  return Total;
}

void TNOXLocalDatabaseManager::PrimeBatchTables(TNOXFileStream& File, int32_t Compression, bool NoTriggers,
                                                std::vector<TNOXBaseTable*>& Primed) {
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  for (int32_t I = 0; I < Batch.Count(); ++I) {
    auto& Table = *static_cast<TNOXBaseTable*>(Batch.Objects(I));
    TNOXTableManager& Manager = OpenBatchTableManager(*this, Table);
    try {
      Manager.BeginLoadUpdates(NoTriggers);
    } catch (...) {
      CloseBatchTableManager(*this, Table);
      throw;
    }
    // From here on the table's manager is open and in load mode: EndBatchTables ends both.
    Primed.push_back(&Table);
    ReadNextRecord(Manager, Table, File, Compression);
  }
}

void TNOXLocalDatabaseManager::ReadNextRecord(TNOXTableManager& Manager, TNOXBaseTable& Table, TNOXFileStream& File,
                                              int32_t Compression) {
  File.SetPosition(Table.BatchPos());
  int64_t Read = 0;
  const int32_t Taken = Manager.LoadNextUpdate(File, Table.BatchSize(), Read, Compression);
  // A record must end inside the table's own records, never in the next table's.
  if (Taken > Table.BatchSize()) Manager.UpdateFileReadError();
  Table.SetBatchPos(File.GetPosition());
  Table.SetBatchSize(Table.BatchSize() - Taken);
  Table.SetBatchTimeStamp(Manager.GetNextUpdateTimestamp());
  // No record carries the mark of a table without records left: it would end the merge early.
  if (Table.BatchTimeStamp() == NoRecordLeft) Manager.UpdateFileReadError();
}

bool TNOXLocalDatabaseManager::MergeBatchTables(TNOXFileStream& File, int64_t Total, int32_t Compression,
                                                const std::function<void(TNOXTableManager&)>& Apply) {
  TNOXReferencedTables& Batch = FCatalog->DefaultSchema()->BatchTables();
  int64_t Done = 0;
  for (;;) {
    Batch.SortByTimeStamp();
    auto& Table = *static_cast<TNOXBaseTable*>(Batch.Objects(0));
    if (Table.BatchTimeStamp() == NoRecordLeft) return true;
    TNOXTableManager& Manager = *static_cast<TNOXTableManager*>(FTableManagers->Get(&Table, false));
    Apply(Manager);
    const int64_t Before = Table.BatchSize();
    if (Before > 0) {
      ReadNextRecord(Manager, Table, File, Compression);
      Done += Before - Table.BatchSize();
    } else {
      Table.SetBatchTimeStamp(NoRecordLeft);
    }
    const int32_t Percent = Total > 0 ? int32_t(std::min<int64_t>(Done * 100 / Total, 100)) : 100;
    if (!FSessionManager->CheckProgressInterval(Percent)) return false;
  }
}

void TNOXLocalDatabaseManager::EndBatchTables(std::vector<TNOXBaseTable*>& Primed, bool NoTriggers) {
  std::sort(Primed.begin(), Primed.end(),
            [](const TNOXBaseTable* A, const TNOXBaseTable* B) { return A->ID() < B->ID(); });
  for (TNOXBaseTable* Table : Primed) {
    auto* Manager = static_cast<TNOXTableManager*>(FTableManagers->Get(Table, false));
    if (Manager == nullptr) continue;
    RunIgnoringFailure([&] { Manager->EndLoadUpdates(NoTriggers); });
    RunIgnoringFailure([&] { Manager->Close(false, true, true); });
  }
  Primed.clear();
  RunIgnoringFailure([&] { ClearBatchTables(); });
}

}  // namespace nox
