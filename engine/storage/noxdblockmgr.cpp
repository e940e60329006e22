// Where a database's lock and catalog files live, and how the catalog file is checked and
// enciphered.
#include "noxdblockmgr.h"

#include "noxcatalog.h"
#include "noxchangeregion.h"
#include "noxdatabases.h"
#include "noxenginesettings.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxstring.h"
#include "noxstorageservices.h"
#include "noxwaitcycle.h"

namespace nox {

// Gives one open database the file names, lock byte offsets and security settings that the generic
// lock and configuration managers ask for through overrides. Both managers build their full file
// name with the function below, so a database's lock file and catalog file land in the same place.
// Neither class keeps copies of settings: each call goes through the database manager to the
// session or the database. A catalog refresh first rolls back a half-written file, then hands over
// to the base class.
String DatabaseFileFullName(TNOXStorageDatabaseManager& DatabaseManager, TNOXFileManager& Files, StringView FileName) {
  TNOXDatabaseContainer& Database = DatabaseManager.Database();
  if (!Files.VirtualOnly()) return AddTrailingBackslash(DatabaseManager.GetDatabaseFullPath()) + String(FileName);
  String Path;
  if (Database.SessionIsolation()) {
    TNOXStorageSessionManager& Session = DatabaseManager.SessionManager();
    Path += AddTrailingBackslash(Session.ProcessName());
    Path += AddTrailingBackslash(IntegerToStr(Session.Handle()));
    Path += AddTrailingBackslash(Session.Name());
  }
  Path += AddTrailingBackslash(Database.GetName());
  return Path + String(FileName);
}

// The database manager is held as a plain pointer, not owned, and is used without a null check, so
// it must outlive this object.
TNOXDatabaseLockManager::TNOXDatabaseLockManager(TNOXLockableConfigObject* ConfigObjectToManage,
                                                 TNOXFileManager* FileManagerToUse,
                                                 TNOXStorageDatabaseManager* DatabaseManagerToUse)
    : TNOXLockManager(ConfigObjectToManage, FileManagerToUse), FDatabaseManager(DatabaseManagerToUse) {}

String TNOXDatabaseLockManager::GetFullFileName() {
  return DatabaseFileFullName(*FDatabaseManager, *FileManager(), FileName());
}

// The catalog also goes to the base class; the typed pointer kept here lets HalfWritten ask
// whether it is temporary.
TNOXCatalogManager::TNOXCatalogManager(TNOXCatalog* ConfigObjectToManage, TNOXLockManager* LockManagerToUse,
                                       TNOXFileManager* FileManagerToUse,
                                       TNOXStorageDatabaseManager* DatabaseManagerToUse)
    : TNOXConfigObjectManager(ConfigObjectToManage, FileManagerToUse, LockManagerToUse),
      FDatabaseManager(DatabaseManagerToUse),
      FCatalog(ConfigObjectToManage) {}

bool TNOXDatabaseLockManager::WaitCancelled() { return FDatabaseManager->SessionManager().StopRequested(); }

int64_t TNOXDatabaseLockManager::WriteIntentOffset(TNOXLockableConfigObject* Object) {
  // The object is classified by where its write lock lies, not by its type. The range is
  // half-open: with an area at offset 100 of length 50, offsets 100 to 149 give the intent byte
  // and 150 gives 0.
  const TNOXLockArea Tables = GetLockArea(TNOXLockObjectKind::DatabaseEntry, ltWrite, 1);
  const int64_t Offset = Object->GetLockOffset(ltWrite);
  return Offset >= Tables.Offset && Offset < Tables.Offset + Tables.Length ? kWriteIntentOffset : 0;
}

int64_t TNOXDatabaseLockManager::WaitForOffset(TNOXLockableConfigObject* Object) {
  return TNOXWaitCycle::WaitForByte(GetSessionLockSlot(), Object->GetLockOffset(ltWrite), Object->GetLockRange(ltWrite));
}

bool TNOXDatabaseLockManager::WaitYieldsInCycle(TNOXLockableConfigObject* Object) {
  // Without an open lock file there are no waits to inspect, so the session does not give up.
  if (FileStream() == nullptr) return false;
  return TNOXWaitCycle(*FileStream(), GetSessionLockSlot(), ObjectLocks()).OwnSlotYields(Object->GetLockOffset(ltWrite));
}

String TNOXCatalogManager::GetFullFileName() {
  return DatabaseFileFullName(*FDatabaseManager, *FileManager(), FileName());
}

bool TNOXCatalogManager::RefreshConfigObject() {
  // A commit whose rollback failed left its journal, the catalog's image with the table files', to
  // the next recovery, and the files it wrote marked half written: they are rolled back before the
  // file is read, so that the catalog read agrees with the table headers an open recovers.
  if (!FileUnchanged() && HalfWritten())
    TNOXRollbackJournal::RecoverHalfWritten(*FileManager(), FDatabaseManager->GetDatabaseFullPath(),
                                            [&] { return HalfWritten(); },
                                            FDatabaseManager->RollbackJournal(*FileManager())->FileName());
  return TNOXConfigObjectManager::RefreshConfigObject();
}

bool TNOXCatalogManager::HalfWritten() {
  // In-memory files and temporary catalogs answer before any region is looked up, so a refresh
  // never starts a recovery for them.
  if (FileManager()->VirtualOnly() || FCatalog->Temporary()) return false;
  const String FullName = GetFullFileName();
  const std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(FullName);
  // A file without a change region counts as not half written.
  return Region != nullptr && Region->WriterInside(Region->Slot(FullName));
}

String TNOXCatalogManager::GetFullBackupCopyFileName() {
  // Unlike the catalog's own name, this one has no in-memory branch: it is under the database's
  // full path in either case.
  return AddTrailingBackslash(FDatabaseManager->GetDatabaseFullPath()) + BackupCopyFileName();
}

TNOXDigest TNOXCatalogManager::GetSignatureDigest() { return FDatabaseManager->SessionManager().Settings().SignatureDigest(); }

bool TNOXCatalogManager::ValidateSignature(const TNOXDigest& Digest) {
  return FDatabaseManager->SessionManager().Settings().ValidateSignature(Digest);
}

// Encryption is chosen per database, while the password digest below comes from the engine
// settings.
bool TNOXCatalogManager::GetEncrypted() { return FDatabaseManager->Database().EncryptedCatalog(); }

TNOXDigest TNOXCatalogManager::GetPasswordDigest() {
  return FDatabaseManager->SessionManager().Settings().EncryptionPasswordDigest();
}

}  // namespace nox
