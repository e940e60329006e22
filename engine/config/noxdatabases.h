// Database entries: the configuration's record of each database (where its files live or that it
// lives in memory, whether its catalog file is encrypted, its default collation and session limit,
// its owner and privileges), its CREATE and DROP text, its locks in the database's lock file, and
// how renames and drops of users and roles reach the database's catalog while it is open.
//
// Record (after the privileged record; the full and the checksum form alike):
//   Path string | InMemory bool | EncryptedCatalog bool (read when the configuration is above 1.06) |
//   MaxSessionCount int32 | DefaultCollation int32 (read from 2.04 on)
#pragma once

#include <array>

#include "noxprivileges.h"

namespace nox {

// What a database entry needs of its open catalog. The catalog root implements it.
class TNOXCatalogLink {
public:
  virtual ~TNOXCatalogLink() = default;
  // The catalog's Default schema: it takes the entry's locks and transactions after the entry.
  virtual TNOXPrivilegedConfigObject* GetDefaultSchema() = 0;
  // The Default schema's tables, views, procedures and functions, in this order; they receive the
  // dependency registrations, renames and drops of configuration objects.
  virtual std::array<TNOXConfigObjects*, 4> GetDefaultSchemaObjectLists() = 0;
};

class TNOXDatabaseContainer : public TNOXPrivilegedConfigObject {
public:
  // Owned by OwnerUser (System when nullptr); at most 4,096 sessions, default collation 0.
  explicit TNOXDatabaseContainer(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser = nullptr);

  const String& Path() const { return FPath; }
  void SetPath(StringView Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool EncryptedCatalog() const { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool Value);
  int32_t DefaultCollation() const { return FDefaultCollation; }
  void SetDefaultCollation(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  // The database's catalog while a database manager has it open (a configuration object that
  // implements TNOXCatalogLink), or nullptr.
  TNOXConfigObject* Catalog() const { return FCatalog; }
  void SetCatalog(TNOXConfigObject* Value) { FCatalog = Value; }
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }

  // 100: the catalog could not be read.
  [[noreturn]] virtual void CatalogNotReadError();

  String GetTypeName() const override;
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  // Select, Create, Alter, Drop, Maintain, Backup and Restore.
  void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  // Select only.
  void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  // The entry, then its catalog's Default schema.
  void Lock(TNOXLockType LockType) override;
  void IncTransactionLockCount() override;
  void StartTransaction() override;
  // The catalog's Default schema, then the entry.
  void Unlock(TNOXLockType LockType) override;
  void DecTransactionLockCount() override;
  void EndTransaction() override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Also registers what the catalog's objects name; the catalog is read for it.
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  // Raises 201 naming User and the first object of the catalog whose body would run with User's
  // rights (RunsBodyAsOwner, owned by User); the catalog is read for it.
  void CheckOwnsNoBody(TNOXUser& User, StringView OperationName);
  // Also renames in the catalog; when the catalog cannot be updated it keeps the old names.
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  // Also drops in the catalog; when the catalog cannot be updated it keeps the old names.
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  // The privileged part, Path, InMemory, EncryptedCatalog, MaxSessionCount and DefaultCollation.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // CREATE DATABASE with every clause; PATH '' when Restricted.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

private:
  // The open catalog's link, or nullptr.
  TNOXCatalogLink* CatalogLink() const;
  TNOXPrivilegedConfigObject* DefaultSchema() const;
  // The Default schema's object lists of the catalog that the begin event made current.
  std::array<TNOXConfigObjects*, 4> CurrentCatalogLists();
  // Passes Visit to the catalog's lists inside a catalog read; a failure ends the read and is
  // passed on.
  template <typename Fn>
  void ReadCatalog(Fn&& Visit);
  // Passes Notify to the catalog's lists inside a catalog update; a failure cancels the update
  // and is not passed on.
  template <typename Fn>
  void UpdateCatalog(Fn&& Notify);

  String FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = 4096;
  TNOXConfigObject* FCatalog = nullptr;
  bool FSessionIsolation = false;
};

// The configuration's databases (at most 4,096).
class TNOXDatabaseContainers : public TNOXPrivilegedConfigObjects {
public:
  explicit TNOXDatabaseContainers(TNOXConfigObject* OwnerConfig);

  TNOXDatabaseContainer* GetDatabase(int32_t Index) const { return static_cast<TNOXDatabaseContainer*>(Objects(Index)); }
  String GetTypeName() const override;
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  int32_t GetMaxCount() const override;
  // An entry owned by System.
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
};

}  // namespace nox
