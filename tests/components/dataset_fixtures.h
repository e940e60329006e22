// The dataset tests' fixture: a session component with a database component on the engine
// database Main, a minimal dataset that opens a table of it as the table component will, and the
// DB dataset components (table, query, script) made on that database component.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <vector>

#include "local_fixture.h"
#include "noxdataset.h"
#include "noxdbdataset.h"
#include "noxindexedcursor.h"
#include "noxvirtualtable.h"
#include "session_fixtures.h"
#include "table_builder.h"

namespace nox::testing_support {

// A dataset over table TableName of Database (no cursor for an empty name).
class TTableDataSet : public TNOXDataSet {
public:
  TTableDataSet(TNOXDatabase& Database, String TableName)
      : TNOXDataSet(nullptr), FDatabase(Database), FTableName(std::move(TableName)) {}
  ~TTableDataSet() override { Close(); }

  int32_t RecordSize() { return GetRecordSize(); }

protected:
  TNOXCursor* CreateCursor() override {
    if (FTableName.empty()) return nullptr;
    return FDatabase.Handle()->OpenTable(u"", FTableName, false, false);
  }

private:
  TNOXDatabase& FDatabase;
  String FTableName;
};

// While it lives, indexed table cursors are TCursor (a TNOXIndexedLocalCursor), each handed to
// Setup before use; the factory it found is put back when it goes, so no other test sees them.
template <class TCursor>
class TIndexedTableCursorsOf {
public:
  explicit TIndexedTableCursorsOf(std::function<void(TCursor&)> Setup = nullptr) : FSaved(TableCursorFactory()) {
    SetTableCursorFactory([this, Setup = std::move(Setup)](TNOXVirtualTableManager& Manager, StringView CursorName,
                                                           bool OpenReadOnly, bool OpenExclusive, bool Indexed,
                                                           int32_t ActiveIndex) -> std::unique_ptr<TNOXCursor> {
      if (!Indexed) return FSaved(Manager, CursorName, OpenReadOnly, OpenExclusive, Indexed, ActiveIndex);
      auto Cursor = std::make_unique<TCursor>(&Manager, CursorName, OpenReadOnly, OpenExclusive);
      if (Setup) Setup(*Cursor);
      Cursor->MapDefaultTableColumns();
      if (ActiveIndex >= 0) Cursor->SetActiveIndex(ActiveIndex);
      return Cursor;
    });
  }
  ~TIndexedTableCursorsOf() { SetTableCursorFactory(std::move(FSaved)); }
  TIndexedTableCursorsOf(const TIndexedTableCursorsOf&) = delete;
  TIndexedTableCursorsOf& operator=(const TIndexedTableCursorsOf&) = delete;

private:
  TNOXTableCursorFactory FSaved;
};

// A row of a person table: Id, Name, Grp.
using TPersonRow = std::tuple<int32_t, const char16_t*, int32_t>;

class TDataSetComponentTest : public TSessionComponentTest {
protected:
  void SetUp() override {
    TSessionComponentTest::SetUp();
    CreateDatabase(u"Main");
    Database = NamedDatabase(*Session, u"DB");
    Database->Open();
  }
  void TearDown() override {
    DBDataSets.clear();
    DataSets.clear();
    TSessionComponentTest::TearDown();
  }

  // A named database component of Owner for the engine database Main.
  static TNOXDatabase* NamedDatabase(TNOXSession& Owner, const String& Name) {
    auto* Made = new TNOXDatabase(&Owner);
    Made->SetDatabaseName(Name);
    Made->SetDatabase(u"Main");
    return Made;
  }
  TNOXLocalDatabaseManager& Manager() const { return static_cast<TNOXLocalDatabaseManager&>(*Database->Handle()); }
  // Adds table Name to Main; Build adds the columns, keys and indexes.
  void AddTable(StringView Name, const std::function<void(test::TTableBuilder&)>& Build) {
    test::AddCatalogTable(Manager(), Name, Build);
  }
  // Adds the person table Name to Main: Id Integer (primary key), Name Char(20), Grp Integer;
  // Indexes adds its indexes on the Name and Grp columns.
  void AddPersonTable(StringView Name,
                      const std::function<void(test::TTableBuilder&, TNOXColumn* NameColumn, TNOXColumn* GrpColumn)>& Indexes) {
    AddTable(Name, [&](test::TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Text = B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
      TNOXColumn* Grp = B.Column(u"Grp", dtInteger);
      test::AddPrimaryKey(B, Name, {Id});
      Indexes(B, Text, Grp);
    });
  }
  // Appends and posts Row on an open dataset over a person table.
  static void AddPerson(TDataSet& DS, const TPersonRow& Row) {
    DS.Append();
    DS.FieldByName(u"Id").SetAsInteger(std::get<0>(Row));
    DS.FieldByName(u"Name").SetAsString(std::get<1>(Row));
    DS.FieldByName(u"Grp").SetAsInteger(std::get<2>(Row));
    DS.Post();
  }
  static void AddPersons(TDataSet& DS, std::initializer_list<TPersonRow> Rows) {
    for (const TPersonRow& Row : Rows) AddPerson(DS, Row);
  }
  // A dataset of the fixture's database over Table (closed; freed with the fixture).
  TTableDataSet& NewDataSet(const String& Table) {
    DataSets.push_back(std::make_unique<TTableDataSet>(*Database, Table));
    return *DataSets.back();
  }

  // The values of Field over every record of an open dataset, first to last.
  static std::vector<String> Column(TDataSet& DataSet, StringView Field) {
    std::vector<String> Values;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) Values.push_back(DataSet.FieldByName(Field).AsString());
    return Values;
  }
  // A closed DB dataset component of class T without owner on the database component "DB" of
  // session "S" (freed with the fixture, before the session).
  template <class T>
  T& NewDBDataSet() {
    auto Made = std::make_unique<T>(nullptr);
    T& Component = *Made;
    DBDataSets.push_back(std::move(Made));
    Component.SetSessionName(u"S");
    Component.SetDatabaseName(u"DB");
    return Component;
  }

  TNOXDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TTableDataSet>> DataSets;
  std::vector<std::unique_ptr<TNOXDBDataSet>> DBDataSets;
};

}  // namespace nox::testing_support
