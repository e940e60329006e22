// The information tables of selections, differences, dependencies, users, roles and database
// entries: their definitions, and base tables built from them on first use.
#include <gtest/gtest.h>

#include "noxinfotables.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

using ConfigInfoTables = TableTest;

// Checks the built-in definitions of the configuration's information tables in two ways. One test
// attaches each definition to an empty base table, lets the table create itself and compares the
// counts and index names; the other looks up selected columns directly in the definitions. Both
// find a definition by its table name, and a built table has one column and one index more than
// its definition.
constexpr StringView ConfigTables[] = {u"ConfigObjects", u"ConfigDifference", u"Dependencies",
                                       u"Users",         u"Roles",            u"Authorizations",
                                       u"UserRoles",     u"Databases",        u"DatabasePrivileges"};

// Every definition builds a valid table: its indexes name existing columns of the same name.
TEST_F(ConfigInfoTables, EveryConfigurationTableBuildsOnFirstUse) {
  for (StringView Name : ConfigTables) {
    const TNOXInfoTable* Definition = FindInfoTable(Name);
    ASSERT_NE(Definition, nullptr) << ToUtf8(Name);
    TNOXBaseTable& Table = NewTable(Name);
    // Attaching the definition only links it; the columns and indexes appear when
    // CheckDynamicCreation runs.
    Table.SetInfoTable(Definition);
    Table.CheckDynamicCreation();
    ASSERT_TRUE(Table.DynamicallyCreated()) << ToUtf8(Name);
    // The extra column is the row ID, which the definition does not list. It comes first, so
    // column 1 of the built table is entry 0 of the definition.
    ASSERT_EQ(size_t(Table.Columns().Count()), Definition->Columns.size() + 1) << ToUtf8(Name);
    ASSERT_EQ(size_t(Table.Indexes().Count()), Definition->Indexes.size() + 1) << ToUtf8(Name);
    // Index.Column counts with the row ID included, so it can be used on the built table as it is,
    // without subtracting 1.
    for (const TNOXInfoIndex& Index : Definition->Indexes)
      EXPECT_EQ(Index.Name, Table.Columns().GetColumn(Index.Column)->GetName()) << ToUtf8(Name);
  }
}

// Uses no fixture, because the definitions can be read without a configuration or a table.
TEST(InfoTableDefinitions, ColumnsOfTheConfigurationTables) {
  struct Case {
    StringView Table;
    size_t Columns;
    StringView Column;
    int32_t Position;  // counted from 1, after the row ID
    int32_t DataType;
    int32_t Length;
    bool IgnoreCase;
  };
  // The second value is the number of columns without the row ID. Length is nonzero only in the
  // rows of data type 1; the other types here have no length, and their definitions must say 0.
  const Case Cases[] = {
      {u"ConfigObjects", 8, u"PostCreateSQL", 6, 3, 0, true},
      {u"ConfigObjects", 8, u"Type", 4, 1, 30, true},
      {u"ConfigDifference", 5, u"AlterSQL", 5, 3, 0, true},
      {u"Dependencies", 8, u"ParentType", 2, 1, 15, true},
      {u"Dependencies", 8, u"DependentType", 8, 1, 40, true},
      {u"Users", 7, u"Password", 2, 1, 40, false},
      {u"Users", 7, u"PasswordLastChanged", 3, 12, 0, false},
      {u"Users", 7, u"Description", 4, 3, 0, false},
      {u"Users", 7, u"CreateSQL", 6, 3, 0, true},
      {u"Roles", 5, u"Attributes", 3, 3, 0, false},
      {u"Authorizations", 5, u"DropSQL", 5, 3, 0, true},
      {u"UserRoles", 5, u"GrantedBy", 3, 1, 40, true},
      {u"Databases", 11, u"CatalogVersion", 9, 9, 0, false},
      {u"Databases", 11, u"Path", 4, 1, 255, true},
      {u"DatabasePrivileges", 4, u"Privilege", 2, 1, 15, true},
  };
  for (const Case& C : Cases) {
    const TNOXInfoTable* Table = FindInfoTable(C.Table);
    ASSERT_NE(Table, nullptr) << ToUtf8(C.Table);
    ASSERT_EQ(Table->Columns.size(), C.Columns) << ToUtf8(C.Table);
    // Position counts from 1 while the definition's list counts from 0: PostCreateSQL at position
    // 6 is entry 5.
    const TNOXInfoColumn& Column = Table->Columns[size_t(C.Position - 1)];
    EXPECT_EQ(Column.Name, C.Column) << ToUtf8(C.Table);
    EXPECT_EQ(Column.DataType, C.DataType) << ToUtf8(C.Column);
    EXPECT_EQ(Column.Length, C.Length) << ToUtf8(C.Column);
    EXPECT_EQ(Column.IgnoreCase, C.IgnoreCase) << ToUtf8(C.Column);
  }
  EXPECT_EQ(FindInfoTable(u"Dependencies")->Indexes.size(), 8u) << "one index per column";
  // Column 2 counted with the row ID, the same counting that puts GrantedBy at position 3 above.
  EXPECT_EQ(FindInfoTable(u"UserRoles")->Indexes[1].Column, 2) << "GrantedTo";
  EXPECT_EQ(FindInfoTable(u"DatabasePrivileges")->Indexes[1].Column, 3) << "GrantedTo";
}

}  // namespace
}  // namespace nox::test
