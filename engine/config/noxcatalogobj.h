// Catalog objects: the four bases of everything that lives inside one database catalog (schemas,
// tables, views, routines, columns, indexes, constraints, triggers and their lists).
//
// A catalog object keeps two roots: Config() is the configuration (character set, users, the SQL
// parser), Catalog() is the database catalog that holds it. The catalog, not the configuration,
// answers the object's format version, change flag and new IDs. An object built outside a catalog
// (the columns of a cursor or a result set) has no catalog: its version is 0, it is never modified
// and draws no IDs; a list without a catalog keeps its own version and character set.
//
// These bases add nothing to the records of their configuration-object bases.
#pragma once

#include <cstdint>

#include "noxprivileges.h"

namespace nox {

class TNOXCatalog;

// The catalog services every catalog object and list shares: the owning catalog and how the root
// services of a configuration object are answered from it.
class TNOXCatalogObject : public TNOXConfigObject {
public:
  // OwnerCatalog may be nullptr for an object built outside a catalog.
  TNOXCatalogObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXCatalog* Catalog() const { return FCatalog; }

  // The catalog's format version; 0 without a catalog.
  int64_t GetConfigVersion() const override;
  // The catalog's change flag; false without a catalog.
  bool GetModified() const override;
  // Passed to the catalog only for an object with a catalog and a Parent that is neither system nor
  // temporary.
  void SetModified(bool Value) override;
  // Draws the catalog's next ID when the object has a catalog and no ID yet.
  void AssignNewID() override;
  void ReportLoadedID() override;

private:
  TNOXCatalog* FCatalog;
};

// The version that gates Object's record (a catalog object of either base): its catalog's, or the
// newest format without a catalog.
template <class TObject>
int64_t CatalogRecordVersion(const TObject& Object) {
  return Object.Catalog() ? Object.GetConfigVersion() : CatalogFormatVersion;
}

// An owning list (or a selection) of catalog objects.
class TNOXCatalogObjects : public TNOXConfigObjects {
public:
  // An owning list.
  TNOXCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXCatalog* Catalog() const { return FCatalog; }
  // The catalog's format version; the version stored in the list without a catalog. Every version
  // gate of the list's elements reads this.
  int64_t CatalogVersion() const;
  void SetCatalogVersion(int64_t Value) { FCatalogVersion = Value; }
  // The catalog's character set (0 ANSI, 1 Unicode); the one stored in the list without a catalog.
  int32_t CatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t Value) { FCatalogCharacterSet = Value; }

  // CatalogCharacterSet.
  int32_t GetConfigCharacterSet() const override;
  // The catalog's change flag; false without a catalog.
  bool GetModified() const override;
  // As TNOXCatalogObject::SetModified.
  void SetModified(bool Value) override;

protected:
  // A list that owns its elements or not (selections).
  TNOXCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects);

private:
  TNOXCatalog* FCatalog;
  int64_t FCatalogVersion = CatalogFormatVersion;
  int32_t FCatalogCharacterSet = 1;
};

// A catalog object with an owner and privileges (schemas, tables, views, routines).
class TNOXPrivilegedCatalogObject : public TNOXPrivilegedConfigObject {
public:
  // Owned by OwnerUser, or by the System user when OwnerUser is nullptr.
  TNOXPrivilegedCatalogObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);

  TNOXCatalog* Catalog() const { return FCatalog; }

  int64_t GetConfigVersion() const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  void AssignNewID() override;
  void ReportLoadedID() override;

private:
  TNOXCatalog* FCatalog;
};

// The list of privileged catalog objects; its finds that take a user hide what he cannot see.
class TNOXPrivilegedCatalogObjects : public TNOXPrivilegedConfigObjects {
public:
  // An owning list.
  TNOXPrivilegedCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXCatalog* Catalog() const { return FCatalog; }
  // As TNOXCatalogObjects::CatalogVersion.
  int64_t CatalogVersion() const;
  void SetCatalogVersion(int64_t Value) { FCatalogVersion = Value; }
  // As TNOXCatalogObjects::CatalogCharacterSet.
  int32_t CatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t Value) { FCatalogCharacterSet = Value; }

  int32_t GetConfigCharacterSet() const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;

protected:
  // A list that owns its elements or not (the combined lists of a schema).
  TNOXPrivilegedCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects);

private:
  TNOXCatalog* FCatalog;
  int64_t FCatalogVersion = CatalogFormatVersion;
  int32_t FCatalogCharacterSet = 1;
};

}  // namespace nox
