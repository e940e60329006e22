// A small configuration for the tests of users, roles, privileges and database entries: the
// authorization lists and the databases list with the built-in System user and the Administrators
// and Public roles, plus a stand-in catalog whose Default schema holds a list of privileged tables.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "config_fixtures.h"
#include "noxconfigservices.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox::test {

// A privileged object with the base privilege sets ("table").
class TTestTable : public TNOXPrivilegedConfigObject {
public:
  using TNOXPrivilegedConfigObject::TNOXPrivilegedConfigObject;
  String GetTypeName() const override { return u"table"; }
};

class TTestTables : public TNOXPrivilegedConfigObjects {
public:
  using TNOXPrivilegedConfigObjects::TNOXPrivilegedConfigObjects;
  String GetTypeName() const override { return u"table"; }
  TNOXConfigObject* CreateObject() override { return CreateObjectForOwner(nullptr); }
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override {
    return new TTestTable(Config(), OwnerUser);
  }
  // A new table called Name owned by Owner, with its default grants.
  TTestTable* AddTable(StringView Name, TNOXUser* Owner) {
    auto Table = std::make_unique<TTestTable>(Config(), Owner);
    Table->SetName(Name);
    Add(Table.get());
    Table->GrantDefaultPrivileges();
    return static_cast<TTestTable*>(Table.release());
  }
};

// A catalog: its Default schema and the schema's tables (views and routines are left out).
class TTestCatalog : public TNOXLockableConfigObject, public TNOXCatalogLink {
public:
  explicit TTestCatalog(TNOXConfigObject* Config) : TNOXLockableConfigObject(Config), Schema(Config), Tables(Config) {
    Schema.SetName(u"Default");
    Tables.SetParent(&Schema);
  }
  TNOXPrivilegedConfigObject* GetDefaultSchema() override { return &Schema; }
  std::array<TNOXConfigObjects*, 4> GetDefaultSchemaObjectLists() override { return {&Tables, nullptr, nullptr, nullptr}; }

  TTestTable Schema;
  TTestTables Tables;
};

// The configuration: users, roles, authorizations, databases, the built-ins, and catalog events
// that open Catalog (or fail when CatalogFails) and record what was fired.
class TTestConfig : public TTestRoot, public TNOXConfigServices {
public:
  TTestConfig() : Users(this), Roles(this), Authorizations(this), Databases(this) {
    for (TNOXConfigObject* List : std::initializer_list<TNOXConfigObject*>{&Users, &Roles, &Authorizations, &Databases})
      List->SetParent(this);
    System = AddUser(u"System", true);
    Admins = AddRole(u"Administrators", true);
    Public = AddRole(u"Public", true);
  }

  TNOXUsers* GetUsers() override { return &Users; }
  TNOXRoles* GetRoles() override { return &Roles; }
  TNOXAuthorizations* GetAuthorizations() override { return &Authorizations; }
  TNOXUser* GetSystemUser() override { return System; }
  TNOXRole* GetAdminRole() override { return Admins; }
  TNOXRole* GetPublicRole() override { return Public; }
  TNOXConfigObjects* GetDatabases() override { return &Databases; }
  TNOXConfigObjects* GetJobs() override { return nullptr; }
  TNOXConfigObjects* GetStores() override { return nullptr; }
  void RefreshAuthorizations() override { Authorizations.Refresh(Users, Roles); }

  void DoBeginReadCatalog(TNOXDatabaseContainer* Database) override { Open(Database, u"BeginRead"); }
  void DoEndReadCatalog(TNOXDatabaseContainer* Database) override { Close(Database, u"EndRead"); }
  void DoBeginUpdateCatalog(TNOXDatabaseContainer* Database) override { Open(Database, u"BeginUpdate"); }
  void DoEndUpdateCatalog(TNOXDatabaseContainer* Database) override { Close(Database, u"EndUpdate"); }
  void DoCancelUpdateCatalog(TNOXDatabaseContainer* Database) override { Close(Database, u"CancelUpdate"); }
  TNOXExprLanguage* GetLanguage() override { return Language; }
  void SetLanguage(TNOXExprLanguage* Value) { Language = Value; }

  TNOXUser* AddUser(StringView Name, bool SystemObject = false) {
    auto User = std::make_unique<TNOXUser>(this);
    User->SetName(Name);
    User->SetSystemObject(SystemObject);
    User->SetLockSlot(Users.Count() + 1);
    Users.Add(User.get());
    return User.release();
  }
  TNOXRole* AddRole(StringView Name, bool SystemObject = false) {
    auto Role = std::make_unique<TNOXRole>(this);
    Role->SetName(Name);
    Role->SetSystemObject(SystemObject);
    Roles.Add(Role.get());
    return Role.release();
  }
  TNOXDatabaseContainer* AddDatabase(StringView Name, TNOXUser* Owner = nullptr) {
    auto Database = std::make_unique<TNOXDatabaseContainer>(this, Owner);
    Database->SetName(Name);
    Databases.Add(Database.get());
    Database->GrantDefaultPrivileges();
    return Database.release();
  }
  // Drops an authorization the way the session does: dependencies first, then out of its list.
  void Drop(TNOXAuthorization* Authorization) {
    Authorization->DropDependencies();
    static_cast<TNOXConfigObjects*>(Authorization->Parent())->Remove(Authorization);
    delete Authorization;
  }
  // Renames an authorization the way the session does.
  void Rename(TNOXAuthorization* Authorization, StringView NewName) {
    static_cast<TNOXConfigObjects*>(Authorization->Parent())->CheckRename(Authorization, NewName);
    Authorization->AlterDependencies(NewName);
    Authorization->SetName(NewName);
  }

  TNOXUsers Users;
  TNOXRoles Roles;
  TNOXAuthorizations Authorizations;
  TNOXDatabaseContainers Databases;
  TNOXUser* System = nullptr;
  TNOXRole* Admins = nullptr;
  TNOXRole* Public = nullptr;
  TNOXConfigObject* Catalog = nullptr;
  bool CatalogFails = false;
  std::vector<String> Events;
  // The language handed to expressions (none by default).
  TNOXExprLanguage* Language = nullptr;

private:
  void Open(TNOXDatabaseContainer* Database, StringView Event) {
    Events.emplace_back(Event);
    if (CatalogFails) throw ENOXException(ErrUpdate, u"the catalog file cannot be opened");
    Database->SetCatalog(Catalog);
  }
  void Close(TNOXDatabaseContainer* Database, StringView Event) {
    Events.emplace_back(Event);
    Database->SetCatalog(nullptr);
  }
};

// The grantee names of Object's privileges in order, with the count of each run:
// "System 11, Administrators 11, U 11, Public 4".
inline String GrantRuns(TNOXPrivilegedConfigObject& Object) {
  String Result;
  TNOXPrivileges& List = Object.Privileges();
  for (int32_t i = 0; i < List.Count();) {
    int32_t j = i;
    while (j < List.Count() && List.Privilege(j)->GrantedToName() == List.Privilege(i)->GrantedToName()) ++j;
    if (!Result.empty()) Result += u", ";
    Result += List.Privilege(i)->GrantedToName() + u" " + IntegerToStr(j - i);
    i = j;
  }
  return Result;
}

}  // namespace nox::test
