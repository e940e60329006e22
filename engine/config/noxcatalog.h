// The catalog root: one database's catalog. It hands out the catalog's object IDs, carries the
// catalog's format version and change flag, and is the body of the catalog file.
//
// Catalog file body (little-endian; no base record of a configuration object):
//   Version  int64 (ten-thousandths; the engine's catalog format version 2.05 = 20500 when written)
//   LastID   int32 (the last ID handed out to a catalog object)
//   Schemas  list record of the schemas (the system schema "Information" is not written)
#pragma once

#include <cstdint>

#include "noxdatabases.h"
#include "noxlockable.h"

namespace nox {

class TNOXCatalog : public TNOXLockableConfigObject {
public:
  // ID 1 and LastID 2, not modified. OwnerConfig is the configuration of the database entry.
  explicit TNOXCatalog(TNOXConfigObject* OwnerConfig);
  ~TNOXCatalog() override;

  int32_t LastID() const { return FLastID; }
  int64_t Version() const { return FVersion; }
  // Stores Value and marks the catalog modified when it differs.
  void SetVersion(int64_t Value);
  bool Modified() const { return FModified; }
  // The database entry whose catalog this is (the catalog's Parent), or nullptr.
  TNOXDatabaseContainer* Database() const;

  // --- root services of the catalog's objects ---
  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  // LastID + 1 (1 after the largest int32); marks the catalog modified.
  int32_t GetNextID() override;

  // --- configuration object ---
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  // Transaction lock at 0x2000 (1 byte), read and write locks at 0x2001 (4,096 bytes).
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Writes the catalog file body; the catalog is no longer modified.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Reads the catalog file body (a newer version raises 100 after it was stored).
  void Load(TNOXMemoryStream& Stream) override;

private:
  int32_t FLastID = 2;
  int64_t FVersion = CatalogFormatVersion;
  bool FModified = false;
};

}  // namespace nox
