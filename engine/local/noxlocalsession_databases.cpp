// The session's operations on databases and stores of its configuration: opening and closing them
// by name, and CREATE, ALTER, DROP and RENAME DATABASE.
#include <filesystem>

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxfilemgr.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxlocalstores.h"
#include "noxschemamgr.h"
#include "noxstores.h"
#include "noxstring.h"

namespace nox {

// Function codes of opening a database and a store.
inline constexpr int32_t fcOpenDatabase = 33;
inline constexpr int32_t fcOpenStore = 38;

namespace {

// The path in one spelling for comparing: separators as '/', "." and ".." resolved, no trailing
// separator. Compared exactly: names on this system are case-sensitive.
std::string NormalizedPath(StringView Path) {
  std::string Text = std::filesystem::path(ToOSPath(Path)).lexically_normal().string();
  while (Text.size() > 1 && Text.back() == '/') Text.pop_back();
  return Text;
}

// Rewrites Manager's catalog file after Change: under a catalog update the catalog is marked
// modified and its manager takes the (new) encryption switch, so that ending the update writes
// the file with or without encryption as the database now says.
template <class F>
void RewriteCatalog(TNOXLocalDatabaseManager& Manager, F&& Change) {
  TNOXCatalogManager& Catalogs = Manager.CatalogManager();
  Catalogs.BeginUpdate();
  try {
    Change();
    Manager.Catalog().SetModified(true);
    Catalogs.Initialize();
    Catalogs.EndUpdate();
  } catch (...) {
    RunIgnoringFailure([&] { Catalogs.CancelUpdate(); });
    throw;
  }
}

// Opens Manager exclusively, reading a catalog file already at its folder with whichever
// encryption switch it was written with (the database's own first); a catalog written afresh
// takes the database's switch.
void OpenWithStoredEncryption(TNOXLocalDatabaseManager& Manager) {
  TNOXDatabaseContainer& Database = Manager.Database();
  try {
    Manager.Open(ltExclusive);
    return;
  } catch (const ENOXException& E) {
    if (E.ErrorCode() != ErrMetadata) throw;
  }
  Database.SetEncryptedCatalog(!Database.EncryptedCatalog());
  Manager.CatalogManager().Initialize();
  Manager.Open(ltExclusive);
}

}  // namespace

TNOXLocalDatabaseManager& TNOXLocalSessionManager::GetLocalDatabaseManager(TNOXDatabaseContainer& Database) {
  auto* Manager = dynamic_cast<TNOXLocalDatabaseManager*>(GetDatabaseManager(Database));
  if (Manager == nullptr) throw ENOXException(ErrOther, u"The database is not managed by this session");
  return *Manager;
}

TNOXDatabaseManager* TNOXLocalSessionManager::OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) {
  try {
    CheckOperation(soOpenDatabase, {DatabaseName});
    TNOXConfigReadScope Read(*FConfigManager);
    auto* Database =
        static_cast<TNOXDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, FCurrentUser, true));
    TNOXStorageDatabaseManager* Manager = GetDatabaseManager(*Database);
    Manager->Open(DatabaseLockType);
    return Manager;
  } catch (...) {
    LogCurrentException(fcOpenDatabase);
    throw;
  }
}

TNOXStoreManager* TNOXLocalSessionManager::OpenStore(const String& StoreName, TNOXLockType StoreLockType,
                                                     bool LocalOnly) {
  try {
    CheckOperation(soOpenStore, {StoreName});
    TNOXConfigReadScope Read(*FConfigManager);
    auto* Store = static_cast<TNOXStore*>(FConfig->Stores().FindByName(StoreName, FCurrentUser, true));
    if (LocalOnly && Store->StoreType() == stoRemote) RaiseRemoteStoreError(*Store);
    TNOXLocalStoreManager* Manager = GetStoreManager(*Store);
    Manager->Open(StoreLockType);
    return Manager;
  } catch (...) {
    LogCurrentException(fcOpenStore);
    throw;
  }
}

// ---- CREATE DATABASE ----------------------------------------------------------------------------------------

TNOXDatabaseContainer* TNOXLocalSessionManager::BeginCreateDatabase(const String& NewDatabaseName) {
  CheckOperation(soCreateDatabase, {NewDatabaseName});
  FConfigManager->BeginUpdate();
  try {
    auto* Database = static_cast<TNOXDatabaseContainer*>(FConfig->Databases().GetNewObject(FCurrentUser));
    try {
      Database->SetName(NewDatabaseName);
      Database->GrantDefaultPrivileges();
    } catch (...) {
      delete Database;
      throw;
    }
    CreationStatusMessage(smStarted, *Database);
    return Database;
  } catch (...) {
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    throw;
  }
}

void TNOXLocalSessionManager::EndCreateDatabase(TNOXDatabaseContainer* NewDatabase) {
  FConfig->Databases().Add(NewDatabase);
  FConfigManager->EndUpdate();
  CreationStatusMessage(smCompleted, *NewDatabase);
}

void TNOXLocalSessionManager::CancelCreateDatabase(TNOXDatabaseContainer* NewDatabase) {
  if (NewDatabase != nullptr) {
    CreationStatusMessage(smNotCompleted, *NewDatabase);
    if (NewDatabase->Position() == -1) delete NewDatabase;
  }
  FConfigManager->CancelUpdate();
}

// ---- ALTER DATABASE -----------------------------------------------------------------------------------------

TNOXDatabaseContainer* TNOXLocalSessionManager::BeginAlterDatabase(const String& ExistingDatabaseName) {
  const String Operation = CheckOperation(soAlterDatabase, {ExistingDatabaseName});
  FConfigManager->BeginUpdate();
  TNOXDatabaseContainer* Database = nullptr;
  try {
    Database = static_cast<TNOXDatabaseContainer*>(FConfig->Databases().FindByName(ExistingDatabaseName, true));
    AlterationStatusMessage(smStarted, *Database, u"");
    CheckOperationObject(soAlterDatabase, *Database, Operation);
    return Database;
  } catch (...) {
    TNOXDatabaseContainer* NoDefinition = nullptr;
    RunIgnoringFailure([&] { CancelAlterDatabase(Database, NoDefinition); });
    throw;
  }
}

void TNOXLocalSessionManager::EndAlterDatabase(TNOXDatabaseContainer* ExistingDatabase,
                                               TNOXDatabaseContainer*& NewDatabase) {
  TNOXLocalDatabaseManager& Existing = GetLocalDatabaseManager(*ExistingDatabase);
  const String Folder = Existing.GetDatabaseFullPath();
  TNOXLocalDatabaseManager* Moved = nullptr;
  bool ExistingOpened = false;
  try {
    if (Existing.FileManager().PathExists(Folder)) {
      Existing.Open(ltExclusive);
      ExistingOpened = true;
      const String NewFolder = ResolveDatabasePath(FSettings->ConfigPath(), NewDatabase->Path());
      if (ExistingDatabase->InMemory() == NewDatabase->InMemory() &&
          NormalizedPath(Folder) == NormalizedPath(NewFolder)) {
        if (ExistingDatabase->EncryptedCatalog() == NewDatabase->EncryptedCatalog())
          ExistingDatabase->Assign(NewDatabase, false);
        else
          RewriteCatalog(Existing, [&] { ExistingDatabase->Assign(NewDatabase, false); });
      } else {
        // The definition is a working copy, but its catalog is the one written at the new place.
        NewDatabase->SetTemporary(false);
        NewDatabase->SetTemporaryForSession(false);
        const bool Encrypted = NewDatabase->EncryptedCatalog();
        NewDatabase->SetEncryptedCatalog(ExistingDatabase->EncryptedCatalog());
        Moved = &GetLocalDatabaseManager(*NewDatabase);
        OpenWithStoredEncryption(*Moved);
        RewriteCatalog(*Moved, [&] {
          NewDatabase->SetEncryptedCatalog(Encrypted);
          ExistingDatabase->Assign(NewDatabase, false);
        });
        Moved->Close(true);
        FreeDatabaseManager(*NewDatabase);
        Moved = nullptr;
      }
      delete NewDatabase;
      NewDatabase = nullptr;
      Existing.Close(true);
      FreeDatabaseManager(*ExistingDatabase);
    } else {
      ExistingDatabase->Assign(NewDatabase, false);
      delete NewDatabase;
      NewDatabase = nullptr;
    }
  } catch (...) {
    if (Moved != nullptr) {
      RunIgnoringFailure([&] { Moved->Close(true); });
      FreeDatabaseManager(*NewDatabase);
    }
    if (ExistingOpened) {
      RunIgnoringFailure([&] { Existing.Close(true); });
      FreeDatabaseManager(*ExistingDatabase);
    }
    throw;
  }
  FConfigManager->EndUpdate();
  AlterationStatusMessage(smCompleted, *ExistingDatabase, u"");
}

void TNOXLocalSessionManager::CancelAlterDatabase(TNOXDatabaseContainer* ExistingDatabase,
                                                  TNOXDatabaseContainer*& NewDatabase) {
  if (ExistingDatabase != nullptr) {
    delete NewDatabase;
    NewDatabase = nullptr;
    AlterationStatusMessage(smNotCompleted, *ExistingDatabase, u"");
  }
  FConfigManager->CancelUpdate();
}

// ---- DROP and RENAME DATABASE --------------------------------------------------------------------------------

void TNOXLocalSessionManager::DropDatabase(const String& DatabaseName, bool KeepContents) {
  const String Operation = CheckOperation(soDropDatabase, {DatabaseName});
  FConfigManager->BeginUpdate();
  TNOXDatabaseContainer* Database = nullptr;
  bool Removed = false;
  try {
    Database = static_cast<TNOXDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, true));
    DropStatusMessage(smStarted, *Database);
    try {
      CheckOperationObject(soDropDatabase, *Database, Operation);
      TNOXLocalDatabaseManager& Manager = GetLocalDatabaseManager(*Database);
      // The configuration's write lock, held from before the check that nobody has the database
      // open until the configuration without it is written (EndUpdate gives it back), keeps every
      // other session from reading the old configuration meanwhile and opening the database.
      FLockManager->LockObject(FConfig.get(), ltWrite, -1);
      // The session's own open of the database (its cursors and statements, a client's handles)
      // would lose its files and be freed under its users: refused as another session's open is.
      if (Manager.Opened()) Database->LockError(ltExclusive);
      Manager.Drop(KeepContents);
      FreeDatabaseManager(*Database);
      FConfig->Databases().Remove(Database);
      Removed = true;
      FConfigManager->EndUpdate();
    } catch (...) {
      DropStatusMessage(smNotCompleted, *Database);
      throw;
    }
  } catch (...) {
    RunIgnoringFailure([&] { FLockManager->UnlockObject(FConfig.get(), ltWrite); });
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    // Re-reading the configuration brought the database back as a new entry: this one is nobody's.
    if (Removed) delete Database;
    throw;
  }
  FLockManager->UnlockObject(FConfig.get(), ltWrite);
  DropStatusMessage(smCompleted, *Database);
  delete Database;
}

void TNOXLocalSessionManager::RenameDatabase(const String& ExistingDatabaseName, const String& NewDatabaseName) {
  const String Operation = CheckOperation(soRenameDatabase, {ExistingDatabaseName, NewDatabaseName});
  FConfigManager->BeginUpdate();
  TNOXDatabaseContainer* Database = nullptr;
  try {
    Database = static_cast<TNOXDatabaseContainer*>(FConfig->Databases().FindByName(ExistingDatabaseName, true));
    RenameStatusMessage(smStarted, *Database);
    try {
      CheckOperationObject(soRenameDatabase, *Database, Operation);
      FConfig->Databases().CheckRename(Database, NewDatabaseName);
      Database->SetName(NewDatabaseName);
      Database->SetInternalName(NewDatabaseName);
      FConfigManager->EndUpdate();
    } catch (...) {
      RenameStatusMessage(smNotCompleted, *Database);
      throw;
    }
  } catch (...) {
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    throw;
  }
  RenameStatusMessage(smCompleted, *Database);
}

}  // namespace nox
