/*
 * Builds the catalog objects, users and sessions that the local engine's tests start from, and
 * reads back table rows, log events and file names for them to compare. Changes to a catalog or
 * configuration sit between BeginUpdate and EndUpdate of the manager in charge, and the new object
 * is completed before EndUpdate. New schemas and users are created under a unique_ptr, added by
 * raw pointer and released on return. In the fixture the administrator's session comes first,
 * because it adds the user that the second session logs in as.
 */
#include "local_fixture.h"

#include <algorithm>
#include <filesystem>

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxconstraints.h"
#include "noxdblockmgr.h"
#include "noxindexes.h"
#include "noxlocaldbmgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxlocalconfigmgr.h"
#include "noxlogmgr.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxusers.h"
#include "table_builder.h"

namespace nox::test {

TNOXBaseTable& AddCatalogTable(TNOXLocalDatabaseManager& Manager, StringView Name,
                               const std::function<void(TTableBuilder&)>& Build) {
  return AddCatalogTable(Manager, *Manager.Catalog().DefaultSchema(), Name, Build);
}

TNOXBaseTable& AddCatalogTable(TNOXLocalDatabaseManager& Manager, TNOXSchema& Schema, StringView Name,
                               const std::function<void(TTableBuilder&)>& Build) {
  TNOXCatalogManager& Catalogs = Manager.CatalogManager();
  Catalogs.BeginUpdate();
  TTableBuilder Builder(Schema.Tables(), Name);
  TNOXBaseTable& Table = Builder.Table();
  Table.SetInternalName(Name);
  Table.GrantDefaultPrivileges();
  Table.SetLockSlot(Manager.Catalog().GetNewVirtualTableLockSlot());
  // Build runs after the defaults above, so it can replace them, and before the steps below, which
  // work on the columns and indexes it adds.
  Build(Builder);
  Table.Columns().SetupColumns();
  // The row size is derived from the columns, so it is read only after SetupColumns.
  Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
  for (int32_t I = 0; I < Table.Indexes().Count(); ++I) Table.Indexes().GetIndex(I)->Validate();
  Table.SetCheckSum();
  Schema.RefreshVirtualTables();
  Catalogs.EndUpdate();
  return Table;
}

TNOXSchema& AddCatalogSchema(TNOXLocalDatabaseManager& Manager, StringView Name) {
  TNOXCatalogManager& Catalogs = Manager.CatalogManager();
  Catalogs.BeginUpdate();
  auto Schema = std::make_unique<TNOXSchema>(Manager.Catalog().Config(), &Manager.Catalog());
  Schema->SetName(Name);
  Manager.Catalog().Schemas().Add(Schema.get());
  Catalogs.EndUpdate();
  // Add was given the raw pointer, so the unique_ptr lets go here instead of deleting a schema
  // that the catalog still refers to.
  return *Schema.release();
}

void AddPrimaryKey(TTableBuilder& Builder, StringView Name, std::initializer_list<TNOXColumn*> Columns) {
  TNOXConstraint* Key = Builder.Constraint(Name, ctPrimaryKey, Columns);
  TNOXIndex* KeyIndex = Builder.Index(Name, itPrimaryKey, Columns);
  // The link is set in both directions: the index names its constraint and the constraint names
  // its index.
  KeyIndex->SetOwnerConstraint(Key);
  Key->SetEnforcingIndex(KeyIndex);
}

std::vector<std::vector<String>> ReadSystemTableRows(TNOXStorageDatabaseManager& Database, TNOXBaseTable& Table,
                                                     std::initializer_list<StringView> Columns, bool ManualRefresh) {
  auto* Manager = static_cast<TNOXTableManager*>(Database.TableManagers().Open(&Table, ltShared));
  std::vector<std::vector<String>> Result;
  try {
    Manager->CheckForChanges(ManualRefresh);
    // A read lock still held after the check is given up before the rows are read.
    if (Table.IsLocked(lsReadLocked)) Manager->UnlockObject(ltRead);
    std::unique_ptr<TNOXRowsetRow> Row = Manager->CreateNewRow();
    TNOXRowsetRowValues Values(Manager->GetRowsetManager(), &Manager->GetColumns(), true);
    Values.SetRow(Row.get());
    // Row numbers start at 1. A number that ReadRow refuses is skipped and does not end the loop,
    // so with three physical rows and the second refused, rows 1 and 3 are returned.
    for (int32_t Number = 1; Number <= Manager->GetPhysicalRowCount(); ++Number) {
      if (!Manager->ReadRow(Number, *Row)) continue;
      // The same Row and Values serve every row number, so the values are reset after each
      // successful read and before a column is fetched.
      Values.Reset();
      std::vector<String> Texts;
      for (StringView Column : Columns) {
        TNOXRowValue& Value = Values.RowValue(Table.Columns().FindByName(Column, true)->Position());
        Texts.push_back(Value.GetNull() ? String(u"NULL") : Value.AsString());
      }
      Result.push_back(std::move(Texts));
    }
  } catch (...) {
    // The table is closed here exactly as on the normal path, so a failed read does not leave it
    // open; the exception then goes on to the caller.
    Manager->Close(false, true, true);
    throw;
  }
  Manager->Close(false, true, true);
  return Result;
}

void TLocalSessionTest::SetUp() {
  AdminSession = OpenedSession(u"Admin");
  AdminSession->Login(AdminName, Engine.Settings().AdministratorPassword());
  AddUser(*AdminSession, PlainUserName, PlainUserPassword);
  UserSession = OpenedSession(u"User");
  UserSession->Login(PlainUserName, PlainUserPassword);
}

std::unique_ptr<TNOXLocalSessionManager> TLocalSessionTest::NewSession() {
  auto Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
  Session->LocalSettings().SetConfigPath(FolderPath());
  return Session;
}

std::unique_ptr<TNOXLocalSessionManager> TLocalSessionTest::OpenedSession(const String& SessionName) {
  auto Session = NewSession();
  Session->Open(u"host:1", SessionName, u"Test session");
  return Session;
}

TNOXUser* TLocalSessionTest::AddUser(TNOXLocalSessionManager& Session, StringView Name, StringView Password) {
  TNOXConfig& Config = Session.Config();
  Session.ConfigManager().BeginUpdate();
  auto User = std::make_unique<TNOXUser>(&Config);
  User->SetName(Name);
  User->SetPassword(Password);
  User->SetLockSlot(Config.GetNewUserLockSlot());
  Config.Users().Add(User.get());
  Session.ConfigManager().EndUpdate();
  return User.release();
}

std::vector<std::string> TempFilesIn(const String& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(ToOSPath(Folder))) {
    const std::string Name = Entry.path().filename().string();
    // The length test keeps substr in range and leaves out a file named just ".Tmp": its size is
    // 4, while "a.TMP" has 5 and matches.
    if (Name.size() > 4 && SameTextIgnoreCase(FromUtf8(Name.substr(Name.size() - 4)), u".Tmp")) Names.push_back(Name);
  }
  // A directory iterator promises no order, so sorting is what makes the result comparable.
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<TLoggedEvent> TLocalSessionTest::LoggedEvents(TNOXLocalSessionManager& Session) {
  std::vector<TLoggedEvent> Events;
  TNOXLogManager& Log = Session.LogManager();
  TNOXLogEvent Event(&Log);
  Log.BeginRead();
  // One Event is refilled on each step, so its fields are copied into the list before Next runs.
  // If First answers false, the list stays empty.
  for (bool More = Log.First(Event); More; More = Log.Next(Event))
    Events.push_back({Event.Category, Event.FunctionCode, Event.ErrorCode, Event.Description, Event.UserName});
  Log.EndRead();
  return Events;
}

}  // namespace nox::test
