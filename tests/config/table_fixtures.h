// Small tables for the catalog tests: a catalog over a test configuration, and helpers that add
// columns, indexes and constraints the way DDL execution does.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "config_fixtures.h"
#include "noxcatalog.h"
#include "noxinfotables.h"
#include "noxschemas.h"
#include "noxtablelists.h"
#include "noxstream.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox::test {

// An information table's definition as expected: built as a table of Catalog, it has Columns
// columns after the row ID and its last index is LastIndex.
struct TInfoTableCase {
  // A null pointer ends ExpectInfoTables at that case, so the cases after it in the list go
  // unchecked.
  const TNOXInfoTable* Definition;
  // Leaves out the row ID: a table whose column list counts 15 is written here as 14.
  int32_t Columns;
  const char16_t* LastIndex;
};

// Builds each table on the stack, outside the catalog's table lists. SetInfoTable has to come
// before CheckDynamicCreation, which creates the columns and indexes from the definition. The
// ASSERT returns from this helper alone, so the calling test carries on after it.
inline void ExpectInfoTables(TNOXConfigObject* Config, TNOXCatalog* Catalog, std::initializer_list<TInfoTableCase> Cases) {
  for (const TInfoTableCase& C : Cases) {
    ASSERT_NE(C.Definition, nullptr);
    SCOPED_TRACE(ToUtf8(String(C.Definition->Name)));
    TNOXBaseTable Table(Config, Catalog);
    Table.SetName(C.Definition->Name);
    Table.SetInfoTable(C.Definition);
    Table.CheckDynamicCreation();
    EXPECT_EQ(Table.Columns().Count(), C.Columns + 1) << "after the row ID";
    // Needs at least one index, since an empty list would be asked for position -1.
    EXPECT_EQ(Table.Indexes().GetIndex(Table.Indexes().Count() - 1)->GetName(), C.LastIndex);
  }
}

struct TableTest : ::testing::Test {
  // CharacterSet decides the default sizes of new tables: AnsiTables passes 0 and gets 4096-byte
  // index pages, while the default of 1 gives 8192.
  explicit TableTest(int32_t CharacterSet = 1) : Config(CharacterSet), Catalog(&Config), TableList(Catalog.DefaultSchema()->Tables()) {}

  // A new table named Name in the list.
  TNOXBaseTable& NewTable(StringView Name) {
    // The smart pointer is given up after Add has returned, so a table that Add refuses with an
    // exception is still freed. The other helpers here keep to the same order.
    auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(TableList.GetNewObject()));
    Table->SetName(Name);
    TableList.Add(Table.get());
    return *Table.release();
  }

  static TNOXColumn& AddColumn(TNOXVirtualTable& Table, StringView Name, int32_t DataType, int32_t Length = 0) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Table.Columns().GetNewObject()));
    Column->SetName(Name);
    Column->SetDataType(DataType);
    // Zero means that the column keeps whatever length it has after SetDataType.
    if (Length) Column->SetLength(Length);
    Table.Columns().Add(Column.get());
    return *Column.release();
  }

  static TNOXIndex& AddIndex(TNOXVirtualTable& Table, StringView Name, int32_t IndexType,
                             std::initializer_list<TNOXColumn*> Columns, bool Descending = false) {
    auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(Table.Indexes().GetNewObject()));
    Index->SetName(Name);
    Index->SetIndexType(IndexType);
    for (TNOXColumn* Column : Columns) {
      auto Element =
          std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject()));
      Element->SetSourceColumn(Column);
      // One flag serves every column of the index, unlike TTableBuilder::Index, which takes a list
      // of the descending ones.
      Element->SetDescending(Descending);
      Index->IndexColumns().Add(Element.get());
      Element.release();
    }
    Table.Indexes().Add(Index.get());
    return *Index.release();
  }

  // A new constraint of Type on Columns (not yet in the table's list).
  static std::unique_ptr<TNOXConstraint> NewConstraint(TNOXBaseTable& Table, StringView Name, int32_t Type,
                                                       std::initializer_list<TNOXColumn*> Columns = {}) {
    auto Constraint = std::unique_ptr<TNOXConstraint>(static_cast<TNOXConstraint*>(Table.Constraints().GetNewObject()));
    Constraint->SetName(Name);
    Constraint->SetConstraintType(Type);
    // ConstraintColumns() is dereferenced inside this loop alone, so an empty Columns also works
    // for a type that has no column list.
    for (TNOXColumn* Column : Columns) {
      auto Element = std::unique_ptr<TNOXConstraintColumn>(
          static_cast<TNOXConstraintColumn*>(Constraint->ConstraintColumns()->GetNewObject()));
      Element->SetColumn(Column);
      Constraint->ConstraintColumns()->Add(Element.get());
      Element.release();
    }
    // The caller owns the result, so a test can offer it to a list that must refuse it and still
    // have it freed.
    return Constraint;
  }

  static TNOXConstraint& AddConstraint(TNOXBaseTable& Table, StringView Name, int32_t Type,
                                       std::initializer_list<TNOXColumn*> Columns = {}) {
    // The constraint has its columns before it enters the list; TTableBuilder::Constraint adds the
    // constraint first and its columns afterwards.
    auto Constraint = NewConstraint(Table, Name, Type, Columns);
    Table.Constraints().Add(Constraint.get());
    return *Constraint.release();
  }

  // A foreign key of Source on SourceColumn to Key (on TargetColumn of Target), registered with the key.
  static TNOXConstraint& AddForeignKey(TNOXBaseTable& Source, StringView Name, TNOXColumn* SourceColumn,
                                       TNOXBaseTable& Target, TNOXConstraint& Key, TNOXColumn* TargetColumn) {
    auto Constraint = NewConstraint(Source, Name, ctForeignKey, {SourceColumn});
    Constraint->SetTargetTable(&Target);
    Constraint->SetTargetTableConstraint(&Key);
    auto Element = std::unique_ptr<TNOXTargetTableColumn>(
        static_cast<TNOXTargetTableColumn*>(Constraint->TargetTableColumns()->GetNewObject()));
    Element->SetTargetColumn(TargetColumn);
    Constraint->TargetTableColumns()->Add(Element.get());
    Element.release();
    Source.Constraints().Add(Constraint.get());
    TNOXConstraint& ForeignKey = *Constraint.release();
    // The link is recorded on the target's side too: the key gets an entry that names the source
    // table and the foreign key. Because the entry needs the finished foreign key, it is made
    // last.
    auto Entry = std::unique_ptr<TNOXSourceConstraint>(
        static_cast<TNOXSourceConstraint*>(Key.SourceConstraints()->GetNewObject()));
    Entry->SetSourceTable(&Source);
    Entry->SetSourceTableConstraint(&ForeignKey);
    Key.SourceConstraints()->Add(Entry.get());
    Entry.release();
    return ForeignKey;
  }

  // The order of these members matters: Catalog is built from Config, and TableList refers into
  // Catalog, so each must be constructed after the one it uses and destroyed before it.
  TTestRoot Config;
  TNOXCatalog Catalog;
  // The Default schema's tables.
  TNOXBaseTables& TableList;
};

}  // namespace nox::test
