// External modules as configuration objects, and the objects that put a module to work under a
// name of their own: text filters, word generators and migrators. This unit keeps their records,
// references, lock areas and definition texts; loading module libraries and calling them is not
// part of it.
//
// Records (little-endian; strings as the memory stream writes them):
//   module:          base record | Path string | LockSlot int32 (read from version 2.04 on, unless
//                    the configuration repairs module lock slots)
//   text filter:     base record | FilterType string | ModuleName string
//   word generator:  base record | ModuleName string
//   migrator:        base record | ModuleName string
// Modules take no ID: a reloaded Modules list matches them by position.
#pragma once

#include "noxlockable.h"

namespace nox {

class TNOXModule : public TNOXLockableConfigObject {
public:
  explicit TNOXModule(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {}

  const String& Path() const { return FPath; }
  // Compared exactly.
  void SetPath(StringView Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  String GetTypeName() const override;
  void AssignNewID() override {}
  void ReportLoadedID() override {}
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // A module without a lock slot gets one first when the configuration repairs module lock slots.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;

private:
  String FPath;
  int32_t FLockSlot = 0;
};

// The configuration's modules, at most 1,024.
class TNOXModules : public TNOXConfigObjects {
public:
  explicit TNOXModules(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXModule* GetModule(int32_t Index) const { return static_cast<TNOXModule*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  int32_t GetMaxCount() const override { return 1024; }
};

// What text filters, word generators and migrators share: the module they name.
class TNOXModuleUser : public TNOXConfigObject {
public:
  explicit TNOXModuleUser(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}

  const String& ModuleName() const { return FModuleName; }
  // The module named ModuleName in the configuration's modules; 401 when there is none.
  TNOXModule* Module();
  // Takes Value's name; marks the object modified when the name differs.
  void SetModule(TNOXModule* Value);

  // Adds this object to the dependencies of the module it names (name without case).
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  // The base record, then the fields of SaveFields.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;

protected:
  // The fields after the base record: ModuleName.
  virtual void SaveFields(TNOXMemoryStream& Stream);
  virtual void LoadFields(TNOXMemoryStream& Stream);
  // "CREATE <Kind> name", Clauses, "MODULE name" and the description clause, on CR LF lines.
  String CreateText(StringView Kind, StringView Clauses);

private:
  String FModuleName;
};

class TNOXTextFilter : public TNOXModuleUser {
public:
  explicit TNOXTextFilter(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}

  const String& FilterType() const { return FFilterType; }
  // Compared ignoring case.
  void SetFilterType(StringView Value);

  String GetTypeName() const override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

protected:
  // FilterType, then ModuleName.
  void SaveFields(TNOXMemoryStream& Stream) override;
  void LoadFields(TNOXMemoryStream& Stream) override;

private:
  String FFilterType;
};

class TNOXWordGenerator : public TNOXModuleUser {
public:
  explicit TNOXWordGenerator(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}
  String GetTypeName() const override;
  // Text indexes of the databases name word generators: the calls go to the databases list.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void DoDropDependencies() override;
  // Empty for the built-in generator, which has no module.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

class TNOXMigrator : public TNOXModuleUser {
public:
  explicit TNOXMigrator(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}
  String GetTypeName() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

class TNOXTextFilters : public TNOXConfigObjects {
public:
  explicit TNOXTextFilters(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXTextFilter* GetTextFilter(int32_t Index) const { return static_cast<TNOXTextFilter*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  // The first filter whose FilterType equals SearchType (case and trailing blanks ignored).
  TNOXTextFilter* FindByType(StringView SearchType) const;
};

class TNOXWordGenerators : public TNOXConfigObjects {
public:
  explicit TNOXWordGenerators(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXWordGenerator* GetWordGenerator(int32_t Index) const { return static_cast<TNOXWordGenerator*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
};

class TNOXMigrators : public TNOXConfigObjects {
public:
  explicit TNOXMigrators(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXMigrator* GetMigrator(int32_t Index) const { return static_cast<TNOXMigrator*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
};

}  // namespace nox
