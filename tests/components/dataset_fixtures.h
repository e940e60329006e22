// The dataset tests' fixture: a session component with a database component on the engine
// database Main, and a minimal dataset that opens a table of it as the table component will.
#pragma once

#include <memory>

#include "local_fixture.h"
#include "noxdataset.h"
#include "noxindexedcursor.h"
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

class TDataSetComponentTest : public TSessionComponentTest {
protected:
  void SetUp() override {
    TSessionComponentTest::SetUp();
    RegisterLocalCursorFactory();
    CreateDatabase(u"Main");
    Database = NamedDatabase(*Session, u"DB");
    Database->Open();
  }
  void TearDown() override {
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
  // A dataset of the fixture's database over Table (closed; freed with the fixture).
  TTableDataSet& NewDataSet(const String& Table) {
    DataSets.push_back(std::make_unique<TTableDataSet>(*Database, Table));
    return *DataSets.back();
  }

  TNOXDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TTableDataSet>> DataSets;
};

}  // namespace nox::testing_support
