// Information tables: the definitions of the tables that show columns, indexes and constraints,
// and how a base table builds itself from such a definition on first use.
#include "noxconfigservices.h"
#include "noxinfotables.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxusers.h"

namespace nox {

namespace {

using namespace InfoColumns;

// Defines five tables that describe columns, indexes and constraints, and turns such a definition
// into a working base table. FindTablePartsInfoTable finds a definition by name, and SetInfoTable
// or SetTableLoadClass attaches it to a table and switches on dynamic creation. DynamicCreate
// later adds the system parts and privileges, lets BuildInfoTable add the defined columns and
// one-column indexes, and validates the result. Indexes refer to columns by number, so the order
// within a column array matters.
constexpr TNOXInfoColumn TableColumnsColumns[] = {
    VarChar(u"TableName", 40),    VarChar(u"Name", 40),          Clob(u"Description"),
    VarChar(u"Type", 30),         VarChar(u"Collation", 40),     Integer(u"Length"),
    Integer(u"Precision"),        Integer(u"Scale"),             Integer(u"BlobCompression"),
    Boolean(u"Nullable"),         Integer(u"ErrorCode"),         Clob(u"ErrorMessage"),
    Boolean(u"Generated"),        VarChar(u"GeneratedWhen", 15), Clob(u"GenerateExpr"),
    Boolean(u"Identity"),         Integer(u"IdentitySeed"),      Integer(u"IdentityIncrement"),
    Boolean(u"Computed"),         Clob(u"ComputeExpr"),          Clob(u"DefaultExpr"),
    Integer(u"OrdinalPos"),       Clob(u"CreateSQL", true),      Clob(u"DropSQL", true)};
// The number is the column's place in the array above, counted from one: TableName is 1 and Name
// is 2. A column inserted ahead of an indexed one shifts these numbers.
constexpr TNOXInfoIndex TableColumnsIndexes[] = {{u"TableName", 1}, {u"Name", 2}};

constexpr TNOXInfoColumn IndexesColumns[] = {
    VarChar(u"TableName", 40),       VarChar(u"Name", 40),        Clob(u"Description"),
    VarChar(u"Type", 15),            VarChar(u"OwnerConstraint", 40), Integer(u"IndexedWordLength"),
    VarChar(u"FilterTypeColumn", 40), VarChar(u"WordGenerator", 40), Clob(u"CreateSQL", true),
    Clob(u"DropSQL", true)};
constexpr TNOXInfoIndex IndexesIndexes[] = {{u"TableName", 1}, {u"Name", 2}, {u"Type", 4}};

constexpr TNOXInfoColumn IndexColumnsColumns[] = {VarChar(u"TableName", 40), VarChar(u"IndexName", 40),
                                                  VarChar(u"ColumnName", 40), Boolean(u"Descending"),
                                                  VarChar(u"Collation", 40),  Integer(u"OrdinalPos")};
constexpr TNOXInfoIndex IndexColumnsIndexes[] = {{u"TableName", 1}, {u"IndexName", 2}, {u"ColumnName", 3}};

constexpr TNOXInfoColumn ConstraintsColumns[] = {
    VarChar(u"TableName", 40),       VarChar(u"Name", 40),         Clob(u"Description"),
    VarChar(u"Type", 15),            VarChar(u"EnforcingIndex", 40), VarChar(u"TargetTable", 40),
    VarChar(u"TargetTableConstraint", 40), VarChar(u"UpdateAction", 15), VarChar(u"DeleteAction", 15),
    Clob(u"CheckExpr"),              Integer(u"ErrorCode"),        Clob(u"ErrorMessage"),
    Clob(u"CreateSQL", true),        Clob(u"DropSQL", true)};
// TargetTable is the sixth entry of ConstraintsColumns, after EnforcingIndex, hence 6.
constexpr TNOXInfoIndex ConstraintsIndexes[] = {{u"TableName", 1}, {u"Name", 2}, {u"Type", 4}, {u"TargetTable", 6}};

constexpr TNOXInfoColumn ConstraintColumnsColumns[] = {VarChar(u"TableName", 40), VarChar(u"ConstraintName", 40),
                                                       VarChar(u"ColumnName", 40), Integer(u"OrdinalPos")};
constexpr TNOXInfoIndex ConstraintColumnsIndexes[] = {{u"TableName", 1}, {u"ConstraintName", 2}, {u"ColumnName", 3}};

constexpr TNOXInfoTable TableInfoTables[] = {
    {u"TableColumns", TableColumnsColumns, TableColumnsIndexes},
    {u"Indexes", IndexesColumns, IndexesIndexes},
    {u"IndexColumns", IndexColumnsColumns, IndexColumnsIndexes},
    {u"Constraints", ConstraintsColumns, ConstraintsIndexes},
    {u"ConstraintColumns", ConstraintColumnsColumns, ConstraintColumnsIndexes},
};

}  // namespace

// The result points into a static array, so it stays valid for the whole run and must not be
// freed. An unknown name gives null.
const TNOXInfoTable* FindTablePartsInfoTable(StringView TableName) {
  for (const TNOXInfoTable& Table : TableInfoTables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  return nullptr;
}

// Keeps only the pointer, so the definition must outlive the table. Null detaches it and turns
// dynamic creation off.
void TNOXBaseTable::SetInfoTable(const TNOXInfoTable* Definition) {
  FInfoTable = Definition;
  SetDynamicCreation(Definition != nullptr);
}

// DynamicCreate uses this definition only while FInfoTable is null. Both setters write the same
// dynamic creation flag, so the later call decides it.
void TNOXBaseTable::SetTableLoadClass(const TNOXInfoTable* Definition) {
  FTableLoadClass = Definition;
  SetDynamicCreation(Definition != nullptr);
}

void TNOXBaseTable::BuildInfoTable(const TNOXInfoTable& Definition) {
  SetBlobBlockSize(GetMinBlobBlockSize(GetConfigCharacterSet()));
  SetMaxRowBufferSize(InfoTableRowBufferSize);
  SetMaxIndexBufferSize(InfoTableIndexBufferSize);
  SetMaxBlobBufferSize(InfoTableBlobBufferSize);
  for (const TNOXInfoColumn& Info : Definition.Columns) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Columns().GetNewObject()));
    Column->SetName(Info.Name);
    Column->SetDataType(Info.DataType);
    // A zero or false field means the setter is not called, and the column keeps the value it got
    // from GetNewObject.
    if (Info.SubType) Column->SetSubType(Info.SubType);
    if (Info.Length) Column->SetLength(Info.Length);
    if (Info.Scale) Column->SetScale(Info.Scale);
    if (Info.IgnoreCase) Column->SetIgnoreCase(true);
    Columns().Add(Column.get());
    // The list holds the column from here on. Until Add has returned, the unique_ptr frees it if a
    // setter throws.
    Column.release();
  }
  for (const TNOXInfoIndex& Info : Definition.Indexes) {
    auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(Indexes().GetNewObject()));
    Index->SetName(Info.Name);
    auto Element =
        std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject()));
    // GetColumn counts from zero, while the definition counts from one. The system column that
    // DynamicCreate adds first makes up the difference.
    Element->SetSourceColumn(Columns().GetColumn(Info.Column));
    Index->IndexColumns().Add(Element.get());
    Element.release();
    Indexes().Add(Index.get());
    Index.release();
  }
}

void TNOXBaseTable::DynamicCreate() {
  // System columns have to come before BuildInfoTable, because they take part in the numbering its
  // index definitions use.
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  if (TNOXConfigServices* Services = ConfigServices(Config()))
    GrantPrivilege(Services->GetSystemUser(), Services->GetPublicRole(), prSelect);
  // FInfoTable wins when both definitions are set; with neither, the table gets its system parts
  // only.
  if (const TNOXInfoTable* Definition = FInfoTable ? FInfoTable : FTableLoadClass) BuildInfoTable(*Definition);
  Validate();
  TNOXVirtualTable::DynamicCreate();
}

}  // namespace nox
