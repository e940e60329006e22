// Database DDL tests: the Administrator's open database "d" in a fresh configuration folder, tables
// made through CREATE TABLE the way the statement handler fills them, rows written through the
// table manager, snapshots of the database folder's files, and a catalog write that fails (a
// folder standing where the catalog's new file is written).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxlocalconfigmgr.h"
#include "noxusers.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxconstraints.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxlocaldbmgr.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "table_builder.h"
#include "error_fixtures.h"

namespace nox::test {

namespace ddlfs = std::filesystem;

class TDDLTest : public TLocalSessionTest {
protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    AdminSession->OnStatusMessage = [this](StringView Msg) { Status.emplace_back(Msg); };
    AdminSession->OnLogMessage = [this](StringView Msg) { Logged.emplace_back(Msg); };
    Db = &OpenDatabase(*AdminSession, u"d", true);
  }

  // Creates database Name (when Create) in the folder of the same name and opens it in Session.
  TNOXLocalDatabaseManager& OpenDatabase(TNOXLocalSessionManager& Session, StringView Name, bool Create) {
    if (Create) {
      TNOXDatabaseContainer* Database = Session.BeginCreateDatabase(String(Name));
      Database->SetPath(Name);
      Session.EndCreateDatabase(Database);
    }
    return static_cast<TNOXLocalDatabaseManager&>(*Session.OpenDatabase(String(Name), ltShared));
  }

  // Grants the plain user Select on database "d", so that the user's session can open it.
  void LetUserSeeDatabase() {
    TNOXConfig& Config = AdminSession->Config();
    AdminSession->ConfigManager().BeginUpdate();
    auto* User = static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true));
    Db->Database().GrantPrivilege(AdminSession->CurrentUser(), User, prSelect);
    AdminSession->ConfigManager().EndUpdate();
  }

  // Another session of the Administrator.
  std::unique_ptr<TNOXLocalSessionManager> OtherAdmin() {
    auto Session = OpenedSession(u"Other");
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    return Session;
  }

  ddlfs::path DbFolder() const { return ddlfs::path(ToOSPath(FolderPath())) / "d"; }
  ddlfs::path CatalogPath() const { return DbFolder() / "NOXDatabase.NOXCat"; }
  TNOXSchema& Schema() { return *Db->Catalog().DefaultSchema(); }
  TNOXBaseTable* FindTable(StringView Name) {
    return static_cast<TNOXBaseTable*>(Schema().Tables().FindByName(Name, false));
  }

  // CREATE TABLE Name: Id Integer (primary key "<Name>Key"), Name Char(20), Amount Integer, and
  // what Extra adds.
  TNOXBaseTable* CreateTable(StringView Name, const std::function<void(TTableBuilder&)>& Extra = nullptr) {
    TNOXBaseTable* Table = Db->BeginCreateTable(String(Name));
    try {
      FillTable(*Table, Extra);
    } catch (...) {
      Db->CancelCreateTable(Table);
      throw;
    }
    Db->EndCreateTable(Table);
    return Table;
  }
  static void FillTable(TNOXBaseTable& Table, const std::function<void(TTableBuilder&)>& Extra) {
    Table.CreateSystemColumns();
    TTableBuilder B(Table);
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
    B.Column(u"Amount", dtInteger);
    const String KeyName = Table.GetName() + u"Key";
    TNOXConstraint* Key = B.Constraint(KeyName, ctPrimaryKey, {Id});
    TNOXIndex* Index = B.Index(KeyName, itPrimaryKey, {Id});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
    if (Extra) Extra(B);
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Table.Indexes().GetIndex(i)->Validate();
    Table.LinkSourceConstraints();
  }

  // CREATE TRIGGER Name ON TableName (BEFORE INSERT), AT Position when one is given.
  TNOXTrigger* CreateTrigger(StringView TableName, StringView Name, std::optional<int32_t> Position = {}) {
    TNOXBaseTable* Table = nullptr;
    TNOXTrigger* Trigger = Db->BeginCreateTrigger(String(TableName), Table, String(Name));
    Trigger->SetActionTime(tatBefore);
    Trigger->SetActionType(tetInsert);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + String(Name) + u"\"\r\nBEGIN\r\nEND");
    if (Position) {
      Trigger->SetPosition(*Position);
      Trigger->SetPositionChanged(true);
    }
    Db->EndCreateTrigger(Table, Trigger);
    return Trigger;
  }

  // Inserts a row (Id, Name, Amount) into Table and writes it.
  void InsertRow(TNOXBaseTable& Table, int32_t Id, StringView Name, int32_t Amount) {
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(&Table, ltShared));
    std::unique_ptr<TNOXRowsetRow> Row = Manager.CreateNewRow();
    TNOXRowsetRowValues Values(Manager.GetRowsetManager(), &Manager.GetColumns(), true);
    Values.SetRow(Row.get());
    Values.Clear();
    Values.RowValue(1).SetAsInteger(Id);
    Values.RowValue(2).SetAsString(Name);
    Values.RowValue(3).SetAsInteger(Amount);
    int32_t Number = 0, Version = 0, Counter = 0;
    try {
      Manager.Insert(Values, Number, Version, Counter, false);
    } catch (...) {
      Values.SetRow(nullptr);
      Manager.Close(false, true, true);
      throw;
    }
    Values.SetRow(nullptr);
    Manager.Close(false, true, true);
  }

  // Every file of the database folder but the lock file, the journals and the change region (the
  // processes' shared change sequences, which every write moves on), with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> Files;
    for (const auto& Entry : ddlfs::directory_iterator(DbFolder())) {
      if (!Entry.is_regular_file()) continue;
      const std::string Name = Entry.path().filename().string();
      if (Name.ends_with(".NOXLck") || Name.ends_with(".NOXJnl") || Name.ends_with(".NOXChg")) continue;
      std::ifstream In(Entry.path(), std::ios::binary);
      Files[Name] = std::string(std::istreambuf_iterator<char>(In), {});
    }
    return Files;
  }

  // The catalog's next write fails: a folder stands where its new file is written.
  void BlockCatalogWrite() { ddlfs::create_directory(ddlfs::path(CatalogPath().string() + ".New")); }
  void UnblockCatalogWrite() { ddlfs::remove(ddlfs::path(CatalogPath().string() + ".New")); }

  // Whether a status or log line contains Part.
  static bool AnyContains(const std::vector<String>& Lines, StringView Part) {
    for (const String& Line : Lines)
      if (Line.find(Part) != String::npos) return true;
    return false;
  }

  TNOXLocalDatabaseManager* Db = nullptr;
  std::vector<String> Status;
  std::vector<String> Logged;
};

}  // namespace nox::test
