// The lock file and the catalog file of one open database. `TNOXDatabaseLockManager` adapts the
// generic lock manager to a database (where its lock file lives, which session slot the session
// holds in it); `TNOXCatalogManager` adapts the configuration object file manager to the database's
// catalog (where the catalog file and its backup copy live, and which signature, encryption flag
// and password digest the file is checked and enciphered with). The local database manager creates
// both when it opens a database and sets their file names.
//
// Where the files live:
//   in-memory files, database with SessionIsolation:
//     <process name>\<session handle>\<session name>\<database name>\<file name>
//   in-memory files otherwise:  <database name>\<file name>
//   disk files:                 <database full path>\<file name>
// so that isolated in-memory databases of two sessions never share a lock or catalog file.
#pragma once

#include <cstdint>

#include "noxcrypt.h"
#include "noxlockmgr.h"
#include "noxobjmgr.h"

namespace nox {

class TNOXCatalog;
class TNOXFileManager;
class TNOXStorageDatabaseManager;

// The full name of a database file FileName under the rules above, for files kept by Files.
String DatabaseFileFullName(TNOXStorageDatabaseManager& DatabaseManager, TNOXFileManager& Files, StringView FileName);

class TNOXDatabaseLockManager : public TNOXLockManager {
public:
  // The lock manager of the database's configuration entry ConfigObjectToManage through
  // FileManagerToUse; no slot yet.
  TNOXDatabaseLockManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXFileManager* FileManagerToUse,
                          TNOXStorageDatabaseManager* DatabaseManagerToUse);

  TNOXStorageDatabaseManager* DatabaseManager() const { return FDatabaseManager; }

  // The byte at which a writer waiting for the write lock of a table or of the whole database
  // announces itself (one for the database: a whole-database write covers every table's area).
  static constexpr int64_t kWriteIntentOffset = 0x10000000;

  // The lock file's full name (see the unit comment).
  String GetFullFileName() override;
  // The session's slot in this database's lock file; 0 until one is assigned.
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }

protected:
  // While the database's session is being stopped.
  bool WaitCancelled() override;
  // kWriteIntentOffset for a table or the database entry (their read/write areas), else 0.
  int64_t WriteIntentOffset(TNOXLockableConfigObject* Object) override;
  // The session's byte of the wait-for area for a table (TNOXWaitCycle), else 0.
  int64_t WaitForOffset(TNOXLockableConfigObject* Object) override;
  // Whether the session's wait for a table's write lock closes a cycle of waits in which it is
  // the one to give up (TNOXWaitCycle::OwnSlotYields).
  bool WaitYieldsInCycle(TNOXLockableConfigObject* Object) override;

private:
  TNOXStorageDatabaseManager* FDatabaseManager;
  int32_t FSessionLockSlot = 0;
};

class TNOXCatalogManager : public TNOXConfigObjectManager {
public:
  // The file manager of ConfigObjectToManage (the catalog) through FileManagerToUse, locked through
  // LockManagerToUse (the database lock manager).
  TNOXCatalogManager(TNOXCatalog* ConfigObjectToManage, TNOXLockManager* LockManagerToUse,
                     TNOXFileManager* FileManagerToUse, TNOXStorageDatabaseManager* DatabaseManagerToUse);

  TNOXCatalog* Catalog() const { return FCatalog; }
  TNOXStorageDatabaseManager* DatabaseManager() const { return FDatabaseManager; }

  // The catalog file's full name (see the unit comment).
  String GetFullFileName() override;
  // The database's full path, then the backup copy file name.
  String GetFullBackupCopyFileName() override;
  // The engine's signature digest.
  TNOXDigest GetSignatureDigest() override;
  // The engine's signature check (the configured signature only), as for the database's tables.
  bool ValidateSignature(const TNOXDigest& Digest) override;
  // The database's EncryptedCatalog flag.
  bool GetEncrypted() override;
  // The engine's encryption password digest.
  TNOXDigest GetPasswordDigest() override;
  // Rolls back a journal left to recovery that holds the file's image (the file marked half
  // written) before the file is read again.
  bool RefreshConfigObject() override;

private:
  // Whether a writer is inside a change of the catalog file, or left it half written.
  bool HalfWritten();

  TNOXStorageDatabaseManager* FDatabaseManager;
  TNOXCatalog* FCatalog;
};

}  // namespace nox
