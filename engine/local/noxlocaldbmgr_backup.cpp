// BACKUP and RESTORE DATABASE of the local database manager, the batch list of tables they work
// on, and the backup file's header (layout in noxlocaldbmgr_backup.h).
//
// A backup writes its header once to reserve its size, then each table's data through the table
// manager, then the header again with the real offsets; the file is written under a ".Tmp" name in
// the store, synced, and takes its name (replacing an older backup) in one rename, so a store
// never holds a partial backup under a backup's name. A restore writes each table's data into the
// files of a working copy of the table; only when every table is read does one commit of the
// rollback journal put the copies' files in the tables' places together with the backup's catalog,
// so that a failure, a stop or a power cut leaves the database as it was or wholly restored.
#include "noxlocaldbmgr_backup.h"

#include <mutex>
#include <utility>
#include <vector>

#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxprivileges.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxviews.h"
#include "noxroutines.h"

namespace nox {

namespace {

// The largest Size a table entry may claim: far beyond any table, small enough that the sum of
// the most entries a header may hold stays in range.
constexpr int64_t MaxBackupTableSize = int64_t(1) << 50;

std::mutex StepHookMutex;
std::function<void(TNOXBackupStep)> StepHook;

void BackupStep(TNOXBackupStep Step) {
  std::function<void(TNOXBackupStep)> Hook;
  {
    std::lock_guard<std::mutex> Lock(StepHookMutex);
    Hook = StepHook;
  }
  if (Hook) Hook(Step);
}

// Reads a string whose count fits in what is left of Stream; False when it does not.
bool ReadHeaderString(TNOXMemoryStream& Stream, String& Value) {
  const int32_t Start = Stream.Position();
  const int32_t Count = Stream.ReadInteger();
  const int64_t CharSize = Stream.CharacterSet() == csUnicode ? 2 : 1;
  if (Stream.ReadPastEnd() || Count < 0 || Count * CharSize > Stream.Available()) return false;
  Stream.SetPosition(Start);
  Value = Stream.ReadString();
  return !Stream.ReadPastEnd();
}

// The table manager of Table in Database, opened with its references and LockType; closed (and its
// lock released) at the end of the scope.
class TOpenTable {
public:
  TOpenTable(TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table, TNOXLockType LockType)
      : FManager(static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, LockType))) {}
  ~TOpenTable() { RunIgnoringFailure([&] { FManager.Close(false, true, true); }); }
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;
  TNOXTableManager& operator*() const { return FManager; }
  TNOXTableManager* operator->() const { return &FManager; }

private:
  TNOXTableManager& FManager;
};

// The batch list of the Default schema, as a range of base tables.
TNOXBaseTable& BatchTable(TNOXReferencedTables& Tables, int32_t Index) {
  return *static_cast<TNOXBaseTable*>(Tables.Objects(Index));
}

void ResetBatchFields(TNOXBaseTable& Table) {
  Table.SetBatchOffset(0);
  Table.SetBatchSize(0);
  Table.SetBatchPos(0);
  Table.SetBatchTimeStamp(0);
  Table.SetBatchOperation(false);
}

// Writes Header with its length at offset 0 of Stream; False when the file took fewer bytes.
bool WriteHeaderAtStart(TNOXStream& Stream, const TNOXBackupHeader& Header, int32_t CharacterSet) {
  TNOXMemoryStream Image(CharacterSet);
  Image.WriteInteger(0);
  WriteBackupHeader(Image, Header);
  Image.SetPosition(0);
  Image.WriteInteger(Image.Size() - 4);
  Stream.SetPosition(0);
  return Stream.Write(Image.Memory(), Image.Size()) == Image.Size();
}

}  // namespace

// ---- the header ----------------------------------------------------------------------------------

void WriteBackupHeader(TNOXMemoryStream& Stream, const TNOXBackupHeader& Header) {
  Header.SignatureDigest.Save(Stream);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.CreatedOn);
  Stream.WriteString(Header.CreatedBy);
  Stream.WriteInteger(Header.Compression);
  Stream.WriteBoolean(Header.IncludesCatalog);
  Stream.WriteInteger(int32_t(Header.Catalog.size()));
  if (!Header.Catalog.empty()) Stream.Write(Header.Catalog.data(), int32_t(Header.Catalog.size()));
  Stream.WriteInteger(int32_t(Header.Tables.size()));
  for (const TNOXBackupTableEntry& Entry : Header.Tables) {
    Stream.WriteString(Entry.Name);
    Stream.WriteLongWord(Entry.CheckSum);
    Stream.WriteLargeInt(Entry.Offset);
    Stream.WriteLargeInt(Entry.Size);
  }
}

String ReadBackupHeader(TNOXMemoryStream& Stream, int64_t FileSize, const TNOXDigest& ExpectedDigest,
                        TNOXBackupHeader& Header) {
  const String Damaged = RsnBackupHeaderRead;
  const int64_t DataStart = 4 + int64_t(Stream.Size());
  Stream.SetPosition(0);
  if (Stream.Available() < 16) return Damaged;
  Header.SignatureDigest.Load(Stream);
  if (!Header.SignatureDigest.Compare(ExpectedDigest)) return RsnBackupSignature;
  if (!ReadHeaderString(Stream, Header.Description) || !ReadHeaderString(Stream, Header.DatabaseName) ||
      !ReadHeaderString(Stream, Header.DatabasePath))
    return Damaged;
  Header.CreatedOn = Stream.ReadLargeInt();
  if (!ReadHeaderString(Stream, Header.CreatedBy)) return Damaged;
  Header.Compression = Stream.ReadInteger();
  const uint8_t IncludesCatalog = Stream.ReadByte();
  Header.IncludesCatalog = IncludesCatalog == 1;
  const int32_t CatalogLength = Stream.ReadInteger();
  if (Stream.ReadPastEnd() || IncludesCatalog > 1 || CatalogLength < 0 || CatalogLength > Stream.Available())
    return Damaged;
  if (Header.IncludesCatalog != (CatalogLength > 0)) return Damaged;
  Header.Catalog.assign(Stream.Memory() + Stream.Position(), Stream.Memory() + Stream.Position() + CatalogLength);
  Stream.SetPosition(Stream.Position() + CatalogLength);
  const int32_t TableCount = Stream.ReadInteger();
  constexpr int32_t MinEntry = 4 + 4 + 8 + 8;
  if (Stream.ReadPastEnd() || TableCount < 0 || TableCount > MaxStoreFileTables ||
      int64_t(TableCount) * MinEntry > Stream.Available())
    return Damaged;
  Header.Tables.assign(size_t(TableCount), {});
  for (TNOXBackupTableEntry& Entry : Header.Tables) {
    if (!ReadHeaderString(Stream, Entry.Name)) return Damaged;
    Entry.CheckSum = Stream.ReadLongWord();
    Entry.Offset = Stream.ReadLargeInt();
    Entry.Size = Stream.ReadLargeInt();
    if (Stream.ReadPastEnd() || Entry.Offset < DataStart || Entry.Offset >= FileSize || Entry.Size < 0 ||
        Entry.Size > MaxBackupTableSize)
      return Damaged;
  }
  if (Stream.Available() != 0) return Damaged;
  return String();
}

void SetBackupStepHook(std::function<void(TNOXBackupStep)> Hook) {
  std::lock_guard<std::mutex> Lock(StepHookMutex);
  StepHook = std::move(Hook);
}

// ---- the batch list ------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::SetBatchTables(const std::vector<String>& TableNames) {
  TNOXReferencedTables& Tables = Catalog().DefaultSchema()->BatchTables();
  ListSchemaTables(Tables, TableNames);
  Tables.SortByID();
  Tables.RemoveDuplicates();
  for (int32_t I = 0; I < Tables.Count(); ++I) ResetBatchFields(BatchTable(Tables, I));
}

void TNOXLocalDatabaseManager::ClearBatchTables() {
  TNOXReferencedTables& Tables = Catalog().DefaultSchema()->BatchTables();
  for (int32_t I = Tables.Count() - 1; I >= 0; --I) ResetBatchFields(BatchTable(Tables, I));
  Tables.Clear();
}

String TNOXLocalDatabaseManager::BackupFileName(const String& BackupName) {
  const String& Extension = FSessionManager->Settings().BackupExtension();
  if (BackupName.size() >= Extension.size() &&
      SameTextIgnoreCase(StringView(BackupName).substr(BackupName.size() - Extension.size()), Extension))
    return BackupName;
  return BackupName + Extension;
}

// ---- BACKUP DATABASE -----------------------------------------------------------------------------

namespace {

// One run of BACKUP DATABASE: what it holds (an extra use of the database, transaction locks, the
// batch list, the store and its ".Tmp" file) and its steps. The destructor gives everything back
// in order; the ".Tmp" file goes unless it was completed.
class TBackupRun {
public:
  TBackupRun(TNOXLocalDatabaseManager& Database, TNOXLocalSessionManager& Session)
      : FDatabase(Database), FSession(Session) {}
  ~TBackupRun() {
    if (FStore != nullptr) {
      RunIgnoringFailure([&] { FStore->CancelWriteFile(); });
      TNOXStoreManager* Store = FStore;
      RunIgnoringFailure([&] { FSession.CloseStore(Store); });
    }
    RunIgnoringFailure([&] { FDatabase.ClearBatchTables(); });
    if (FLocked) RunIgnoringFailure([&] { FDatabase.UnlockTransactionTables(ltTransaction); });
    RunIgnoringFailure([&] { FDatabase.ClearTransactionTables(); });
    RunIgnoringFailure([&] { FDatabase.Close(false); });
  }
  TBackupRun(const TBackupRun&) = delete;
  TBackupRun& operator=(const TBackupRun&) = delete;

  void LockTables(const std::vector<String>& TableNames) {
    FDatabase.SetTransactionTables(TableNames);
    FDatabase.LockTransactionTables(ltTransaction, -1);
    FLocked = true;
  }

  // Opens the store and begins the ".Tmp" file of FileName; Create on the store is needed, and
  // Drop and the right to read it when a file of that name is there to be replaced.
  void BeginFile(const String& StoreName, const String& FileName, StringView Operation) {
    FStore = static_cast<TNOXLocalStoreManager*>(FSession.OpenStore(StoreName, ltShared, true));
    FStore->BeginStoreWrite(FileName, Operation, TNOXStoreWriteSource::Engine);
  }

  // The header as it stands: the catalog bytes (when asked) and each batch table's entry.
  void BuildHeader(TNOXBackupHeader& Header) {
    Header.Tables.clear();
    TNOXReferencedTables& Tables = FDatabase.Catalog().DefaultSchema()->BatchTables();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TNOXBaseTable& Table = BatchTable(Tables, I);
      Header.Tables.push_back({Table.GetName(), Table.CheckSum(), Table.BatchOffset(), Table.BatchSize()});
    }
  }

  // Sizes every batch table (its files as they are now) and answers the total.
  int64_t SizeTables(bool BackupUpdates) {
    int64_t Total = 0;
    TNOXReferencedTables& Tables = FDatabase.Catalog().DefaultSchema()->BatchTables();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TNOXBaseTable& Table = BatchTable(Tables, I);
      TOpenTable Manager(FDatabase, Table, ltShared);
      Table.SetBatchSize(Manager->GetFilesSize(BackupUpdates));
      Total += Table.BatchSize();
    }
    return Total;
  }

  void WriteHeader(const TNOXBackupHeader& Header) {
    if (!WriteHeaderAtStart(*FStore->FileStream(), Header, FSession.CharacterSet()))
      FDatabase.RaiseBackupError(RsnBackupHeaderWrite);
  }

  // Each batch table's data after the header; False when the progress asked to stop.
  bool WriteTables(int64_t Total, int32_t Compression, bool BackupUpdates) {
    TNOXFileStream& Stream = *FStore->FileStream();
    TNOXReferencedTables& Tables = FDatabase.Catalog().DefaultSchema()->BatchTables();
    int64_t Current = 0;
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TNOXBaseTable& Table = BatchTable(Tables, I);
      Table.SetBatchOperation(true);
      TOpenTable Manager(FDatabase, Table, ltShared);
      Table.SetBatchOffset(Stream.GetPosition());
      if (!Manager->Backup(Stream, Total, Current, Compression, BackupUpdates)) return false;
      BackupStep(TNOXBackupStep::TableWritten);
    }
    return true;
  }

  // Syncs the file and gives it its name.
  void CompleteFile() {
    FStore->EndWriteFile();
    BackupStep(TNOXBackupStep::FileCompleted);
  }

private:
  TNOXLocalDatabaseManager& FDatabase;
  TNOXLocalSessionManager& FSession;
  TNOXLocalStoreManager* FStore = nullptr;
  bool FLocked = false;
};

}  // namespace

bool TNOXLocalDatabaseManager::Backup(const String& BackupName, const String& StoreName,
                                      const std::vector<String>& TablesToBackup, const String& BackupDescription,
                                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly,
                                      bool BackupUpdates) {
  const String Operation = FormatMsg(u"BACKUP DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(*FDatabase, prBackup, Operation);
  CheckNoTransaction(Operation);
  Open(ltShared);
  TBackupRun Run(*this, *FSessionManager);
  Run.LockTables(TablesToBackup);
  if (!BackupCatalogOnly) SetBatchTables(TablesToBackup);

  TNOXBackupHeader Header;
  Header.SignatureDigest = FSessionManager->Settings().SignatureDigest();
  Header.Description = BackupDescription;
  Header.DatabaseName = FDatabase->GetName();
  Header.DatabasePath = FDatabase->SystemObject() ? String() : FDatabase->Path();
  Header.CreatedOn = CurrentTimeStamp(false);
  Header.CreatedBy = FSessionManager->CurrentUserName();
  Header.Compression = BackupCompression;
  Header.IncludesCatalog = BackupCatalog;
  Run.BeginFile(StoreName, BackupFileName(BackupName), Operation);
  if (BackupCatalog) {
    TNOXMemoryStream Image(FSessionManager->CharacterSet());
    FCatalog->SetVersion(FSessionManager->EngineManager().CatalogVersion());
    FCatalog->Save(Image, false);
    Header.Catalog.assign(Image.Memory(), Image.Memory() + Image.Size());
  }
  const int64_t Total = Run.SizeTables(BackupUpdates);
  Run.BuildHeader(Header);
  Run.WriteHeader(Header);
  BackupStep(TNOXBackupStep::HeaderWritten);

  bool Completed = false;
  {
    TNOXProgressScope Progress(*FSessionManager);
    Completed = Run.WriteTables(Total, BackupCompression, BackupUpdates);
  }
  if (!Completed) return false;
  Run.BuildHeader(Header);
  Run.WriteHeader(Header);
  BackupStep(TNOXBackupStep::HeaderRewritten);
  Run.CompleteFile();
  return true;
}

// ---- RESTORE DATABASE ----------------------------------------------------------------------------

namespace {

// One run of RESTORE DATABASE: the exclusive use of the database, the batch list, the store's
// open backup file, the catalog's update while the backup's catalog waits to be saved, and the
// working copies the tables are restored into; the destructor gives everything back (dropping the
// copies and cancelling the update when the restore did not complete).
class TRestoreRun {
public:
  TRestoreRun(TNOXLocalDatabaseManager& Database, TNOXLocalSessionManager& Session)
      : FDatabase(Database), FSession(Session) {}
  ~TRestoreRun() {
    DropCopies();
    RunIgnoringFailure([&] { FDatabase.ClearBatchTables(); });
    if (FCatalogUpdating) RunIgnoringFailure([&] { FDatabase.CatalogManager().CancelUpdate(); });
    if (FStore != nullptr) {
      RunIgnoringFailure([&] { FStore->EndReadFile(); });
      TNOXStoreManager* Store = FStore;
      RunIgnoringFailure([&] { FSession.CloseStore(Store); });
    }
    RunIgnoringFailure([&] { FDatabase.Close(false); });
  }
  TRestoreRun(const TRestoreRun&) = delete;
  TRestoreRun& operator=(const TRestoreRun&) = delete;

  // Opens the store and the backup file and reads its header into Header (1301 when the header
  // does not hold).
  void ReadHeader(const String& StoreName, const String& FileName, TNOXBackupHeader& Header) {
    FStore = static_cast<TNOXLocalStoreManager*>(FSession.OpenStore(StoreName, ltShared, true));
    const int64_t FileSize = FStore->BeginReadFile(FileName);
    TNOXFileStream& Stream = *FStore->FileStream();
    int32_t HeaderLength = 0;
    if (Stream.ReadInteger(HeaderLength) != 4 || HeaderLength < MinBackupHeaderLength ||
        HeaderLength > MaxStoreFileHeaderLength || HeaderLength > FileSize - 4)
      FDatabase.RaiseRestoreError(RsnBackupHeaderRead);
    TNOXMemoryStream Image(FSession.CharacterSet());
    Image.SetSize(HeaderLength);
    if (Stream.Read(Image.Memory(), HeaderLength) != HeaderLength) FDatabase.RaiseRestoreError(RsnBackupHeaderRead);
    const String Failure = ReadBackupHeader(Image, FileSize, FSession.Settings().SignatureDigest(), Header);
    if (!Failure.empty()) FDatabase.RaiseRestoreError(Failure);
  }

  // Loads the backup's catalog in place of the database's, inside a catalog update that Complete
  // saves (the tables restored after it follow its definitions).
  void LoadCatalog(const TNOXBackupHeader& Header, bool ResetPublishedTables) {
    if (!Header.IncludesCatalog)
      FDatabase.RaiseRestoreError(RsnNoBackupCatalog);
    TNOXCatalogManager& Catalogs = FDatabase.CatalogManager();
    TNOXCatalog& Catalog = FDatabase.Catalog();
    Catalogs.BeginUpdate();
    FCatalogUpdating = true;
    FreeSchemaManagers();
    TNOXMemoryStream Image(FSession.CharacterSet());
    Image.Write(Header.Catalog.data(), int32_t(Header.Catalog.size()));
    Image.SetPosition(0);
    // Marked changed before and after the load (which clears the mark): a failure from here on
    // makes CancelUpdate read the database's own catalog again in place of what the file held.
    Catalog.SetModified(true);
    Catalog.Load(Image);
    Catalog.SetModified(true);
    if (Image.ReadPastEnd() || Image.Available() != 0) FDatabase.RaiseRestoreError(RsnBackupHeaderRead);
    if (ResetPublishedTables) Catalog.DefaultSchema()->Tables().ResetPublishIDs();
    Catalog.Validate();
    CheckBodyOwners(Catalog);
  }

  // Refuses (503, naming it) a body of the loaded catalog that would run with the rights of
  // another user than the restorer, unless the restorer is an administrator: a restore never
  // gives a body an owner whose rights the restorer lacks.
  void CheckBodyOwners(TNOXCatalog& Catalog) {
    if (FSession.IsAdministrator()) return;
    TNOXUser* Restorer = FSession.CurrentUser();
    TNOXPrivilegedConfigObject* Body = Catalog.FindBodyNotOwnedBy(Restorer != nullptr ? Restorer->GetName() : String());
    if (Body == nullptr) return;
    FSession.RaisePrivilegeError(FormatMsg(u"RESTORE DATABASE %s: %s %s is owned by %s",
                                           {FDatabase.Database().GetName(), Body->GetTypeName(), Body->GetName(),
                                            Body->OwnerName()}));
  }

  // Takes each entry of a batch table: its checksum must be the table's, its place and size go into
  // the table's batch fields. Answers the total size.
  int64_t MatchEntries(const TNOXBackupHeader& Header) {
    TNOXSchema& Schema = *FDatabase.Catalog().DefaultSchema();
    TNOXReferencedTables& Tables = Schema.BatchTables();
    int64_t Total = 0;
    for (const TNOXBackupTableEntry& Entry : Header.Tables) {
      auto* Table = static_cast<TNOXBaseTable*>(Tables.FindByName(Entry.Name, false));
      if (Table == nullptr) continue;
      if (Table->CheckSum() != Entry.CheckSum)
        FDatabase.RaiseRestoreError(FormatMsg(MsgBackupTableVersion, {Table->GetTypeName(), Table->GetName()}));
      Table->SetBatchOffset(Entry.Offset);
      Table->SetBatchSize(Entry.Size);
      Total += Entry.Size;
    }
    return Total;
  }

  // Restores each batch table found in the backup into a working copy of it; False when the
  // progress asked to stop (nothing has changed then).
  bool RestoreTables(int64_t Total, int32_t Compression) {
    TNOXReferencedTables& Tables = FDatabase.Catalog().DefaultSchema()->BatchTables();
    int64_t Current = 0;
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TNOXBaseTable& Table = BatchTable(Tables, I);
      if (Table.BatchSize() == 0) continue;
      if (!RestoreCopy(Table, Total, Current, Compression)) return false;
    }
    return true;
  }

  // Puts every restored copy in its table's place and saves the loaded catalog, as one commit of
  // the rollback journal: a failure or a power cut anywhere in it leaves every table and the
  // catalog as they were, and once it ends they are all as the backup holds them.
  void Complete() {
    // The tables are base tables of the database: they commit through its journal unless their
    // files are kept in memory.
    TNOXRollbackJournal* Journal =
        FCopies.empty() ? nullptr : FDatabase.RollbackJournal(ManagerOf(*FCopies.front().first).FileManager());
    if (Journal == nullptr) {
      Swap(nullptr);
      return;
    }
    Journal->BeginCommit();
    try {
      Swap(Journal);
    } catch (...) {
      if (Journal->InCommit()) Journal->AbortCommit();
      throw;
    }
    Journal->EndCommit(true);
  }

private:
  TNOXTableManager& ManagerOf(TNOXBaseTable& Table) {
    return static_cast<TNOXTableManager&>(*FDatabase.TableManagers().Get(&Table, true));
  }

  // Frees the managers of the Default schema's tables, views and routines (the database is open
  // exclusively, nobody uses them): loading the backup's catalog frees the objects it does not
  // have and redefines the others.
  void FreeSchemaManagers() {
    TNOXSchema& Schema = *FDatabase.Catalog().DefaultSchema();
    const auto FreeAll = [](TNOXConfigObjects& Objects, TNOXSchemaObjectManagers& Managers) {
      for (int32_t I = 0; I < Objects.Count(); ++I)
        Managers.Remove(static_cast<TNOXPrivilegedSchemaObject*>(Objects.Objects(I)));
    };
    FreeAll(Schema.Tables(), FDatabase.TableManagers());
    FreeAll(Schema.Views(), FDatabase.ViewManagers());
    FreeAll(Schema.Routines(), FDatabase.RoutineManagers());
  }

  // One table's data from the backup into new files of a working copy of it (the table's own files
  // are not touched); False when the progress asked to stop.
  bool RestoreCopy(TNOXBaseTable& Table, int64_t Total, int64_t& Current, int32_t Compression) {
    Table.SetBatchOperation(true);
    TNOXBaseTable* Copy = FDatabase.CreateAlterTableCopy(&Table);
    FCopies.emplace_back(&Table, Copy);
    Copy->SetSuppressCreateWarning(true);
    bool Completed = false;
    {
      TOpenTable Open(FDatabase, *Copy, ltExclusive);
      TNOXFileStream& Stream = *FStore->FileStream();
      Stream.SetPosition(Table.BatchOffset());
      Completed = Open->Restore(Stream, Total, Current, Compression);
    }
    // Written out and closed: the swap copies the files from the disk.
    ManagerOf(*Copy).ForceClose();
    return Completed;
  }

  // Inside the commit (Journal, or none for a database without one): each copy's files over its
  // table's, then the catalog's save.
  void Swap(TNOXRollbackJournal* Journal) {
    TNOXCatalogManager& Catalogs = FDatabase.CatalogManager();
    if (Journal != nullptr && FCatalogUpdating && !FDatabase.Catalog().Temporary())
      Journal->JournalWholeFile(Catalogs.GetFullFileName(), true);
    for (const auto& [Table, Copy] : FCopies) {
      TNOXTableManager& Manager = ManagerOf(*Table);
      // A manager kept open would go on with what it read of the old files.
      Manager.ForceClose();
      Manager.ReplaceFiles(ManagerOf(*Copy), String(), [] {});
      BackupStep(TNOXBackupStep::TableReplaced);
    }
    if (FCatalogUpdating) {
      Catalogs.EndUpdate();
      FCatalogUpdating = false;
    }
  }

  // The working copies go with whatever is left of their files.
  void DropCopies() noexcept {
    for (auto& [Table, Kept] : FCopies) {
      // A plain reference: lambdas of older compilers cannot capture a structured binding.
      TNOXBaseTable*& Copy = Kept;
      RunIgnoringFailure([&] { ManagerOf(*Copy).ForceClose(); });
      RunIgnoringFailure([&] { ManagerOf(*Copy).Drop(); });
      Table->SetMaintaining(false);
      RunIgnoringFailure([&] { FDatabase.RemoveTemporaryTable(Copy); });
    }
    FCopies.clear();
  }

  TNOXLocalDatabaseManager& FDatabase;
  TNOXLocalSessionManager& FSession;
  TNOXLocalStoreManager* FStore = nullptr;
  bool FCatalogUpdating = false;
  std::vector<std::pair<TNOXBaseTable*, TNOXBaseTable*>> FCopies;  // each restored table and its copy
};

}  // namespace

bool TNOXLocalDatabaseManager::Restore(const String& BackupName, const String& StoreName,
                                       const std::vector<String>& TablesToRestore, bool RestoreCatalog,
                                       bool RestoreCatalogOnly, bool ResetPublishedTables) {
  const String Operation = FormatMsg(u"RESTORE DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(*FDatabase, prRestore, Operation);
  // A catalog restored over the database's files would give the restorer its rows: she must be
  // able to read them already (Backup).
  if (RestoreCatalog || RestoreCatalogOnly) FSessionManager->CheckPrivilege(*FDatabase, prBackup, Operation);
  CheckNoTransaction(Operation);
  if (!TablesToRestore.empty() && RestoreCatalog)
    RaiseRestoreError(RsnRestoreTablesWithCatalog);
  Open(ltExclusive);
  TRestoreRun Run(*this, *FSessionManager);
  CheckWritable(Operation);
  TNOXBackupHeader Header;
  Run.ReadHeader(StoreName, BackupFileName(BackupName), Header);
  if (RestoreCatalog) Run.LoadCatalog(Header, ResetPublishedTables);
  if (!RestoreCatalogOnly) SetBatchTables(TablesToRestore);
  const int64_t Total = Run.MatchEntries(Header);
  {
    TNOXProgressScope Progress(*FSessionManager);
    if (!Run.RestoreTables(Total, Header.Compression)) return false;
  }
  Run.Complete();
  return true;
}

}  // namespace nox
