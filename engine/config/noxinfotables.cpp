// Data types, collations, the event log's lock object and the information table definitions.
#include "noxinfotables.h"

#include <iterator>

#include "noxstring.h"
#include "noxtype.h"
#include "noxusers.h"

namespace nox {

namespace {

using namespace InfoColumns;

// Column order is part of each definition here: the index entries further down name a column
// together with its position counted from 1, so inserting or moving a column means checking the
// index list that goes with the table.
constexpr TNOXInfoColumn DataTypesColumns[] = {VarChar(u"Name", 40), Clob(u"Description"), Integer(u"BinarySize")};
constexpr TNOXInfoColumn CollationsColumns[] = {VarChar(u"Name", 40), Clob(u"Description")};

// Four of these columns are indexed, by the positions given in LogEventsIndexes. A new column is
// simplest to add at the end; placed before Process it would shift at least one of those
// positions.
constexpr TNOXInfoColumn LogEventsColumns[] = {
    VarChar(u"Category", 15),    VarChar(u"Function", 40),    Integer(u"ErrorCode"),       Clob(u"Description"),
    TimeStamp(u"LogTimeStamp"),  Decimal2(u"Version"),        Integer(u"Build"),           VarChar(u"ProductType", 40),
    VarChar(u"User", 40),        VarChar(u"Process", 40),     Integer(u"ThreadID"),        Integer(u"SessionID"),
    VarChar(u"SessionName", 40), Clob(u"SessionDescription"), VarChar(u"IPAddress", 16),   Boolean(u"Encrypted")};
// The number is the column's place in LogEventsColumns counted from 1: Category is first, Version
// sixth, User ninth and Process tenth. Name and number have to agree with the column list.
constexpr TNOXInfoIndex LogEventsIndexes[] = {{u"Category", 1}, {u"Version", 6}, {u"User", 9}, {u"Process", 10}};

// The first eight columns match UpdatesColumns in name and order. IncludesCatalog and
// CatalogVersion exist only here, which puts NumTables at position 11 instead of 9.
constexpr TNOXInfoColumn BackupsColumns[] = {
    VarChar(u"Name", 255),         Clob(u"Description"),       VarChar(u"DatabaseName", 40),
    VarChar(u"DatabasePath", 255), TimeStamp(u"CreatedOn"),    VarChar(u"CreatedBy", 40, false),
    Integer(u"CompressionLevel"),  BigInt(u"Size"),            Boolean(u"IncludesCatalog"),
    Decimal2(u"CatalogVersion"),   Integer(u"NumTables"),      Clob(u"Tables")};
constexpr TNOXInfoColumn UpdatesColumns[] = {
    VarChar(u"Name", 255),         Clob(u"Description"),    VarChar(u"DatabaseName", 40),
    VarChar(u"DatabasePath", 255), TimeStamp(u"CreatedOn"), VarChar(u"CreatedBy", 40, false),
    Integer(u"CompressionLevel"),  BigInt(u"Size"),         Integer(u"NumTables"),
    Clob(u"Tables")};
// Shared by Backups and Updates, which works because both lists have Name at position 1 and
// CreatedOn at position 5. Changing the first five columns of one list means changing the other as
// well, or giving each table its own index list.
constexpr TNOXInfoIndex FileListIndexes[] = {{u"Name", 1}, {u"CreatedOn", 5}};

constexpr TNOXInfoColumn ServerSessionsColumns[] = {
    Integer(u"ID"),         VarChar(u"Name", 40),     Clob(u"Description"),       TimeStamp(u"Created"),
    TimeStamp(u"LastConnected"), Boolean(u"Connected"), Boolean(u"Encrypted"), VarChar(u"IPAddress", 16),
    VarChar(u"User", 40),   VarChar(u"Process", 40)};
constexpr TNOXInfoIndex ServerSessionsIndexes[] = {{u"ID", 1}, {u"Name", 2}};

constexpr TNOXInfoColumn ServerSessionLocksColumns[] = {
    Integer(u"SessionID"),     VarChar(u"SessionName", 40), VarChar(u"DatabaseName", 40), VarChar(u"ObjectName", 40),
    VarChar(u"ObjectType", 15), VarChar(u"LockType", 15),  Integer(u"Number")};
// Covers the leading three columns, so locks can be looked up by session number, session name or
// database. The object and lock type columns have no index.
constexpr TNOXInfoIndex ServerSessionLocksIndexes[] = {{u"SessionID", 1}, {u"SessionName", 2}, {u"DatabaseName", 3}};

constexpr TNOXInfoColumn ServerStatisticsColumns[] = {
    Integer(u"SessionID"),   VarChar(u"SessionName", 40), VarChar(u"DatabaseName", 40), VarChar(u"TableName", 40),
    VarChar(u"BufferMgr", 40), Integer(u"MaxBufferSize"), Integer(u"CurrentBufferSize"), BigInt(u"Hits"),
    BigInt(u"Misses"),       Decimal2(u"HitRatio"),       BigInt(u"Reads"),              BigInt(u"BytesRead"),
    BigInt(u"Writes"),       BigInt(u"BytesWritten")};
// The four identifying columns lead the column list, so their positions run from 1 to 4; the
// counters behind them are not indexed.
constexpr TNOXInfoIndex ServerStatisticsIndexes[] = {
    {u"SessionID", 1}, {u"SessionName", 2}, {u"DatabaseName", 3}, {u"TableName", 4}};

constexpr TNOXInfoColumn ModulesColumns[] = {
    VarChar(u"Name", 40),   Clob(u"Description"),       VarChar(u"FilePath", 255),  VarChar(u"FileVersion", 15),
    Clob(u"FileDescription"), VarChar(u"Type", 30),     VarChar(u"CharacterSet", 30), Clob(u"CreateSQL", true),
    Clob(u"DropSQL", true)};
// The same layout as ModuleUsersColumns with Type inserted as the third column, which moves
// ModuleName to position 4 and is why text filters need a list of their own.
constexpr TNOXInfoColumn TextFiltersColumns[] = {VarChar(u"Name", 40),         Clob(u"Description"),
                                                 VarChar(u"Type", 15),         VarChar(u"ModuleName", 255),
                                                 Clob(u"CreateSQL", true),     Clob(u"DropSQL", true)};
// Used by both WordGenerators and Migrators, so a column added for one of them appears in the
// other too.
constexpr TNOXInfoColumn ModuleUsersColumns[] = {VarChar(u"Name", 40), Clob(u"Description"),
                                                 VarChar(u"ModuleName", 255), Clob(u"CreateSQL", true),
                                                 Clob(u"DropSQL", true)};
// GrantedTo is the second column of UserRolesColumns. PrivilegesIndexes looks similar but has
// GrantedTo at position 3, because Privilege stands between, so the two index lists are not
// interchangeable.
constexpr TNOXInfoIndex UserRolesIndexes[] = {{u"Name", 1}, {u"GrantedTo", 2}};
// The table is indexed through InfoNameIndex, not by OrdinalPos; a reader that needs the
// parameters in their declared order has to sort on that last column.
constexpr TNOXInfoColumn MigratorParamsColumns[] = {
    VarChar(u"Name", 40),      VarChar(u"Mode", 15), VarChar(u"Type", 30),  VarChar(u"Collation", 40),
    Integer(u"Length"),        Integer(u"Precision"), Integer(u"Scale"),    VarChar(u"DefaultValue", 60, false),
    Integer(u"OrdinalPos")};
// One list for the four migrator tables that report nothing but names: tables, views, functions
// and procedures.
constexpr TNOXInfoColumn NameOnlyColumns[] = {VarChar(u"Name", 40)};

constexpr TNOXInfoColumn JobsColumns[] = {
    VarChar(u"Name", 40),      Clob(u"Description"),     Clob(u"Attributes"),     Decimal2(u"Version"),
    VarChar(u"Category", 15),  VarChar(u"UserName", 40), Date(u"StartDate"),      Date(u"EndDate"),
    VarChar(u"Type", 15),      Integer(u"Interval"),     VarChar(u"Days", 60),    Integer(u"DayNumber"),
    VarChar(u"DayOfMonth", 15), VarChar(u"Months", 60),  Time(u"StartTime"),      Time(u"EndTime"),
    Clob(u"Definition"),       TimeStamp(u"LastRun"),    TimeStamp(u"NextRun"),   Boolean(u"Enabled"),
    Clob(u"CreateSQL", true),  Clob(u"DropSQL", true)};

// Password, Signature and EncryptionPassword are declared with Secret, the flag InfoColumnText
// tests before it gives out a value. A new column holding a credential needs the same declaration,
// since a plain VarChar would be returned as it is.
constexpr TNOXInfoColumn StoresColumns[] = {
    VarChar(u"Name", 40),          Clob(u"Description"),         Clob(u"Attributes"),
    VarChar(u"Type", 15),          VarChar(u"Path", 255),        VarChar(u"Address", 16),
    VarChar(u"Host", 60),          Integer(u"Port"),             VarChar(u"Service", 60),
    VarChar(u"UserName", 40),      Secret(u"Password", 60),      VarChar(u"RemoteStore", 40),
    Secret(u"Signature", 60),      Boolean(u"Encrypted"),        Secret(u"EncryptionPassword", 60),
    Integer(u"Compression"),       Integer(u"Timeout"),          Boolean(u"Ping"),
    Integer(u"PingInterval"),      Clob(u"CreateSQL", true),     Clob(u"DropSQL", true)};
// The privileges of a store or of a database entry.
constexpr TNOXInfoColumn PrivilegesColumns[] = {VarChar(u"Name", 40), VarChar(u"Privilege", 15),
                                                     VarChar(u"GrantedTo", 40), VarChar(u"GrantedBy", 40)};
// Serves StorePrivileges and DatabasePrivileges, which share PrivilegesColumns as well; GrantedTo
// is third there, after Name and Privilege.
constexpr TNOXInfoIndex PrivilegesIndexes[] = {{u"Name", 1}, {u"GrantedTo", 3}};
constexpr TNOXInfoColumn FilesColumns[] = {VarChar(u"Name", 255), TimeStamp(u"CreatedOn"), TimeStamp(u"ModifiedOn"),
                                           BigInt(u"Size")};
constexpr TNOXInfoIndex FilesIndexes[] = {{u"Name", 1}, {u"CreatedOn", 2}, {u"ModifiedOn", 3}};

// Selections, differences and dependencies: every CLOB of these three compares ignoring case.
constexpr TNOXInfoColumn ConfigObjectsColumns[] = {
    VarChar(u"ParentName", 40),      VarChar(u"ParentType", 30),  VarChar(u"Name", 40),
    VarChar(u"Type", 30),            Clob(u"CreateSQL", true),    Clob(u"PostCreateSQL", true),
    Clob(u"PreDropSQL", true),       Clob(u"DropSQL", true)};
// Starts with the same four columns as ConfigObjectsColumns, so both tables can use
// ConfigObjectIndexes. A difference carries a single AlterSQL script where a selected object has
// four create and drop scripts.
constexpr TNOXInfoColumn ConfigDifferenceColumns[] = {VarChar(u"ParentName", 40), VarChar(u"ParentType", 30),
                                                      VarChar(u"Name", 40), VarChar(u"Type", 30),
                                                      Clob(u"AlterSQL", true)};
// Used with two column lists, so ParentName, ParentType, Name and Type must stay the first four
// columns, in this order, in both.
constexpr TNOXInfoIndex ConfigObjectIndexes[] = {{u"ParentName", 1}, {u"ParentType", 2}, {u"Name", 3}, {u"Type", 4}};

constexpr TNOXInfoColumn DependenciesColumns[] = {
    VarChar(u"ParentName", 40),          VarChar(u"ParentType", 15),          VarChar(u"Name", 40),
    VarChar(u"Type", 15),                VarChar(u"DependentParentName", 40), VarChar(u"DependentParentType", 15),
    VarChar(u"DependentName", 40),       VarChar(u"DependentType", 40)};
// All eight columns are indexed, so a dependency can be searched from either end: by the object
// referred to or by the object that depends on it.
constexpr TNOXInfoIndex DependenciesIndexes[] = {
    {u"ParentName", 1},          {u"ParentType", 2},          {u"Name", 3},          {u"Type", 4},
    {u"DependentParentName", 5}, {u"DependentParentType", 6}, {u"DependentName", 7}, {u"DependentType", 8}};

// Users, roles and their grants.
constexpr TNOXInfoColumn UsersColumns[] = {
    VarChar(u"Name", 40),       Secret(u"Password", 40),         TimeStamp(u"PasswordLastChanged"),
    Clob(u"Description"),       Clob(u"Attributes"),             Clob(u"CreateSQL", true),
    Clob(u"DropSQL", true)};
// Roles and Authorizations both use this list. It is UsersColumns without the two password
// columns.
constexpr TNOXInfoColumn AuthorizationsColumns[] = {VarChar(u"Name", 40), Clob(u"Description"), Clob(u"Attributes"),
                                                    Clob(u"CreateSQL", true), Clob(u"DropSQL", true)};
constexpr TNOXInfoColumn UserRolesColumns[] = {VarChar(u"Name", 40), VarChar(u"GrantedTo", 40),
                                               VarChar(u"GrantedBy", 40), Clob(u"CreateSQL", true),
                                               Clob(u"DropSQL", true)};

constexpr TNOXInfoColumn DatabasesColumns[] = {
    VarChar(u"Name", 40),               Clob(u"Description"),         Clob(u"Attributes"),
    VarChar(u"Path", 255),              Boolean(u"InMemory"),         Boolean(u"EncryptedCatalog"),
    VarChar(u"DefaultCollation", 40),   VarChar(u"CatalogCharacterSet", 30), Decimal2(u"CatalogVersion"),
    Clob(u"CreateSQL", true),           Clob(u"DropSQL", true)};

// Each entry joins a table name to its columns and its indexes. Several entries share a column
// list, and the tables that use InfoNameIndex all have Name as their first column. FindInfoTable
// searches by name and returns the first match, so names must differ by more than case.
const TNOXInfoTable InfoTables[] = {
    {u"DataTypes", DataTypesColumns, InfoNameIndex},
    {u"Collations", CollationsColumns, InfoNameIndex},
    {u"LogEvents", LogEventsColumns, LogEventsIndexes},
    {u"Backups", BackupsColumns, FileListIndexes},
    {u"Updates", UpdatesColumns, FileListIndexes},
    {u"ServerSessions", ServerSessionsColumns, ServerSessionsIndexes},
    {u"ServerSessionLocks", ServerSessionLocksColumns, ServerSessionLocksIndexes},
    {u"ServerSessionStatistics", ServerStatisticsColumns, ServerStatisticsIndexes},
    {u"Modules", ModulesColumns, InfoNameIndex},
    {u"TextFilters", TextFiltersColumns, InfoNameIndex},
    {u"WordGenerators", ModuleUsersColumns, InfoNameIndex},
    {u"Migrators", ModuleUsersColumns, InfoNameIndex},
    {u"MigratorParams", MigratorParamsColumns, InfoNameIndex},
    {u"MigratorTables", NameOnlyColumns, InfoNameIndex},
    {u"MigratorViews", NameOnlyColumns, InfoNameIndex},
    {u"MigratorFunctions", NameOnlyColumns, InfoNameIndex},
    {u"MigratorProcedures", NameOnlyColumns, InfoNameIndex},
    {u"Jobs", JobsColumns, InfoNameIndex},
    {u"Stores", StoresColumns, InfoNameIndex},
    {u"StorePrivileges", PrivilegesColumns, PrivilegesIndexes},
    {u"Files", FilesColumns, FilesIndexes},
    {u"ConfigObjects", ConfigObjectsColumns, ConfigObjectIndexes},
    {u"ConfigDifference", ConfigDifferenceColumns, ConfigObjectIndexes},
    {u"Dependencies", DependenciesColumns, DependenciesIndexes},
    {u"Users", UsersColumns, InfoNameIndex},
    {u"Roles", AuthorizationsColumns, InfoNameIndex},
    {u"Authorizations", AuthorizationsColumns, InfoNameIndex},
    {u"UserRoles", UserRolesColumns, UserRolesIndexes},
    {u"Databases", DatabasesColumns, InfoNameIndex},
    {u"DatabasePrivileges", PrivilegesColumns, PrivilegesIndexes},
};

// Name, description, type and sub-type of the engine's data types, in their fixed order.
struct TDataTypeEntry {
  // The views point at string literals, which live as long as the program, so the entries own no
  // text.
  StringView Name, Description;
  // DataType alone does not identify an entry: Char, VarChar and GUID all have 1 and differ in
  // SubType (130, 0 and 140). The pair of both numbers is unique within the table.
  int32_t DataType, SubType;
};

// For intervals SubType is the sum of the values of the fields covered. With type 13, Year is 4
// and Month 2, so Year To Month is 6. With type 14, Day is 128, Hour 64, Minute 32, Second 16 and
// MSecond 8; Day To Minute is therefore 128 + 64 + 32 = 224, and Second To MSecond is 16 + 8 = 24.
// A range includes the fields between its ends.
constexpr TDataTypeEntry EngineDataTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond", u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14,
     248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond", u"Interval between two dates and/or times in minutes, seconds, and milliseconds",
     14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

}  // namespace

// Scans the definitions from the start, ignoring case, so "logevents" finds LogEvents. The result
// points into the constant table: it stays valid while the program runs and must not be deleted.
const TNOXInfoTable* FindInfoTable(StringView TableName) {
  for (const TNOXInfoTable& Table : InfoTables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  // An unknown name is an ordinary outcome, reported as nullptr without an exception, so callers
  // have to test the result.
  return nullptr;
}

String InfoColumnText(const TNOXInfoColumn& Column, StringView Value, bool ShowPasswords) {
  if (!Column.Secret) return String(Value);
  return ShowPasswords && !Value.empty() ? String(TNOXUser::DisplayPassword()) : String();
}

// Computed on each call from the configuration's character set and the data type. The sub-type is
// not passed on, so types that share a data type, such as Char, VarChar and GUID, report the same
// size.
int32_t TNOXDataType::BinarySize() const { return GetDataTypeStorageSize(GetConfigCharacterSet(), FDataType, 1); }

String TNOXDataType::GetTypeName() const { return u"data type"; }

// The new object belongs to the list's configuration but is not yet in the list; adding it is a
// separate step, as AddEngineDataTypes shows.
TNOXConfigObject* TNOXDataTypes::CreateObject() { return new TNOXDataType(Config()); }

// The list answers with the same singular text as its elements.
String TNOXDataTypes::GetTypeName() const { return u"data type"; }

// Fills the list from EngineDataTypes in table order. Unlike AddCollation it sets no ID, so the
// entries are told apart by name and by the pair of data type and sub-type.
void TNOXDataTypes::AddEngineDataTypes() {
  for (const TDataTypeEntry& Entry : EngineDataTypes) {
    // The unique_ptr owns the object until the list has accepted it, so an exception from a setter
    // or from Add frees it.
    auto Type = std::make_unique<TNOXDataType>(Config());
    Type->SetName(Entry.Name);
    Type->SetDescription(Entry.Description);
    Type->SetDataType(Entry.DataType);
    Type->SetSubType(Entry.SubType);
    // The properties are set before this call, so the list receives a finished entry and not a
    // nameless one.
    Add(Type.get());
    // From here the list owns the object. Releasing before Add would leak it if Add raised an
    // exception; leaving release out would delete an object the list still refers to.
    Type.release();
  }
}

String TNOXCollation::GetTypeName() const { return u"collation"; }

TNOXConfigObject* TNOXCollations::CreateObject() { return new TNOXCollation(Config()); }

String TNOXCollations::GetTypeName() const { return u"collation"; }

// Adds one collation under a number chosen by the caller, which becomes the object's ID. The
// returned pointer lets the caller set further properties, but the object belongs to the list and
// must not be deleted through it.
TNOXCollation* TNOXCollations::AddCollation(int32_t Number, StringView Name, StringView Description) {
  auto Collation = std::make_unique<TNOXCollation>(Config());
  Collation->SetID(Number);
  Collation->SetName(Name);
  Collation->SetDescription(Description);
  Add(Collation.get());
  // Runs only after Add has succeeded; if Add raises an exception, the unique_ptr still owns the
  // collation and frees it.
  return Collation.release();
}

String TNOXLog::GetTypeName() const { return u"log"; }

// Offset and length of the event log's lock come from the same GetLockArea call, here and in
// GetLockRange. The arguments of both must stay identical, or a lock would combine the start of
// one area with the length of another.
int64_t TNOXLog::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::EventLog, LockType, 0).Offset;
}

// The length that belongs to GetLockOffset for the same LockType; callers should pass the same
// type to both.
int64_t TNOXLog::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::EventLog, LockType, 0).Length;
}

}  // namespace nox
