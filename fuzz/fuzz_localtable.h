// Shared by the targets that load outside data into a table through a local cursor
// (cursorstream_fuzz, textimport_fuzz): a local session on a configuration folder of its own in the
// temporary folder, with database "f" and its keyed table "T" of fixed-width, text and byte columns.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxstring.h"
#include "noxvalue.h"
#include "table_builder.h"

namespace noxfuzz {

using namespace nox;

// A local session on a configuration folder of its own with database "f" and its table "T".
struct TLocalTableEngine {
  TLocalTableEngine() {
    Folder = (std::filesystem::temp_directory_path() / "noxlocalfuzzXXXXXX").string();
    if (mkdtemp(Folder.data()) == nullptr) abort();
    RegisterLocalCursorFactory();
    Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
    Session->LocalSettings().SetConfigPath(FromUtf8(Folder + "/"));
    Session->Open(u"host:1", u"Fuzz", u"Fuzz session");
    Session->Login(u"Administrator", Engine.Settings().AdministratorPassword());
    TNOXDatabaseContainer* Entry = Session->BeginCreateDatabase(u"f");
    Entry->SetPath(u"f");
    Session->EndCreateDatabase(Entry);
    Database = static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(u"f", ltShared));
    AddTable();
    Cursor = Database->OpenTable(u"", u"T", false, false);
  }
  ~TLocalTableEngine() {
    Database->Close(true);
    Session.reset();
    std::filesystem::remove_all(Folder);
  }

  // Adds the table T: Id Integer (the primary key), Name VarChar 20, Code Char 4 (fixed), Data
  // Byte 16, Ratio Float, Price Decimal(10, 2), Flag Boolean, Stamp TimeStamp.
  void AddTable() {
    TNOXCatalogManager& Catalogs = Database->CatalogManager();
    Catalogs.BeginUpdate();
    test::TTableBuilder Builder(Database->Catalog().DefaultSchema()->Tables(), u"T");
    TNOXBaseTable& Table = Builder.Table();
    Table.SetInternalName(u"T");
    Table.GrantDefaultPrivileges();
    Table.SetLockSlot(Database->Catalog().GetNewVirtualTableLockSlot());
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Name", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
    Builder.Column(u"Code", dtChar, [](TNOXColumn& Column) {
      Column.SetSubType(1);
      Column.SetLength(4);
    });
    Builder.Column(u"Data", dtByte, [](TNOXColumn& Column) { Column.SetLength(16); });
    Builder.Column(u"Ratio", dtFloat);
    Builder.Column(u"Price", dtDecimal, [](TNOXColumn& Column) {
      Column.SetLength(10);
      Column.SetScale(2);
    });
    Builder.Column(u"Flag", dtBoolean);
    Builder.Column(u"Stamp", dtTimeStamp);
    TNOXConstraint* Key = Builder.Constraint(u"T", ctPrimaryKey, {Id});
    TNOXIndex* KeyIndex = Builder.Index(u"T", itPrimaryKey, {Id});
    KeyIndex->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(KeyIndex);
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t I = 0; I < Table.Indexes().Count(); ++I) Table.Indexes().GetIndex(I)->Validate();
    Table.SetCheckSum();
    Database->Catalog().DefaultSchema()->RefreshVirtualTables();
    Catalogs.EndUpdate();
  }

  // Inserts a row with every column set from Id.
  void InsertRow(int32_t RowId) {
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->InitializeRow(*Row);
    TNOXCursorRowValues& Values = Row->Values();
    auto Column = [&](StringView Name) -> TNOXValue& {
      return Values[Cursor->Columns().FindByName(Name, true)->Position()];
    };
    Column(u"Id").SetAsInteger(RowId);
    Column(u"Name").SetAsString(u"row " + LargeIntToStr(RowId));
    Column(u"Code").SetAsString(u"AB");
    Column(u"Ratio").SetAsDouble(RowId / 4.0);
    Column(u"Price").SetAsCurrency(RowId * 12345);
    Column(u"Flag").SetAsBoolean(RowId % 2 == 0);
    Cursor->Insert(*Row);
  }

  std::string Folder;
  TNOXEngineManager Engine;
  std::unique_ptr<TNOXLocalSessionManager> Session;
  TNOXLocalDatabaseManager* Database = nullptr;
  TNOXCursor* Cursor = nullptr;
};

inline TLocalTableEngine*& LocalTableInstance() {
  static TLocalTableEngine* Instance = nullptr;
  return Instance;
}

inline void FreeLocalTable() {
  delete LocalTableInstance();
  LocalTableInstance() = nullptr;
}

// The run's engine, made at first use and freed when the process ends.
inline TLocalTableEngine& LocalTable() {
  if (LocalTableInstance() == nullptr) {
    LocalTableInstance() = new TLocalTableEngine();
    atexit(FreeLocalTable);
  }
  return *LocalTableInstance();
}

}  // namespace noxfuzz
