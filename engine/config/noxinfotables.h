// What the configuration offers and shows: the in-memory lists of data types and collations, the
// event log's lockable object, and the definitions of the configuration's information tables.
//
// An information table definition names the table and lists its columns and plain one-column
// indexes; whoever builds the table puts the hidden "__RowID" column at position 0 first, so index
// columns count from 1. Every such table takes the smallest BLOB block size of the catalog's
// character set, a 4,096-byte row buffer, an 8,192-byte index buffer and a 4,096-byte BLOB buffer.
// Columns that would show a secret (user and store passwords, signatures and encryption passwords)
// are marked Secret and keep the table's shape; whoever fills the rows passes every value through
// InfoColumnText, which never lets a secret through: such a column shows '<Password>' when the
// engine settings allow showing passwords and a secret is set, and nothing otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "noxlockable.h"
#include "noxtype.h"

namespace nox {

// One column: name, type code, sub-type, length (character and byte types), scale (Decimal),
// whether comparisons ignore case and whether the column stands for a secret.
struct TNOXInfoColumn {
  StringView Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool IgnoreCase = false;
  bool Secret = false;
};

// Column makers for information-table definitions; a VarChar compares ignoring case unless told.
namespace InfoColumns {
constexpr TNOXInfoColumn VarChar(StringView Name, int32_t Length, bool IgnoreCase = true) {
  return {Name, dtChar, 0, Length, 0, IgnoreCase};
}
constexpr TNOXInfoColumn Clob(StringView Name, bool IgnoreCase = false) {
  return {Name, dtBlob, dstCLOB, 0, 0, IgnoreCase};
}
// A case-sensitive VarChar that stands for a secret (see InfoColumnText).
constexpr TNOXInfoColumn Secret(StringView Name, int32_t Length) {
  return {Name, dtChar, 0, Length, 0, false, true};
}
constexpr TNOXInfoColumn Boolean(StringView Name) { return {Name, dtBoolean}; }
constexpr TNOXInfoColumn Integer(StringView Name) { return {Name, dtInteger}; }
constexpr TNOXInfoColumn BigInt(StringView Name) { return {Name, dtBigInt}; }
constexpr TNOXInfoColumn Decimal2(StringView Name) { return {Name, dtDecimal, 0, 0, 2}; }
constexpr TNOXInfoColumn Date(StringView Name) { return {Name, dtDate}; }
constexpr TNOXInfoColumn Time(StringView Name) { return {Name, dtTime}; }
constexpr TNOXInfoColumn TimeStamp(StringView Name) { return {Name, dtTimeStamp}; }
}  // namespace InfoColumns

// A plain index on one column; Column counts the hidden row ID column as 0.
struct TNOXInfoIndex {
  StringView Name;
  int32_t Column = 0;
};

// The index on the Name column (column 1), which most information tables have.
inline constexpr TNOXInfoIndex InfoNameIndex[] = {{u"Name", 1}};

struct TNOXInfoTable {
  StringView Name;
  std::span<const TNOXInfoColumn> Columns;
  std::span<const TNOXInfoIndex> Indexes;
};

// Buffer sizes every information table is built with.
inline constexpr int32_t InfoTableRowBufferSize = 4096;
inline constexpr int32_t InfoTableIndexBufferSize = 8192;
inline constexpr int32_t InfoTableBlobBufferSize = 4096;

// The definitions, by table name: "DataTypes", "Collations", "LogEvents", "Backups", "Updates",
// "ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "Modules", "TextFilters",
// "WordGenerators", "Migrators", "MigratorParams", "MigratorTables", "MigratorViews",
// "MigratorFunctions", "MigratorProcedures", "Jobs", "Stores", "StorePrivileges", "Files",
// "ConfigObjects" (a selection), "ConfigDifference" (a difference), "Dependencies", "Users", "Roles",
// "Authorizations", "UserRoles", "Databases", "DatabasePrivileges".
// nullptr for any other name (case ignored).
const TNOXInfoTable* FindInfoTable(StringView TableName);

// What an information table shows in Column for Value: Value itself, except in a secret column,
// which shows '<Password>' when ShowPasswords is on and Value is not empty, and nothing otherwise.
String InfoColumnText(const TNOXInfoColumn& Column, StringView Value, bool ShowPasswords);

// A data type the engine offers; takes no ID.
class TNOXDataType : public TNOXConfigObject {
public:
  explicit TNOXDataType(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}
  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t Value) { FDataType = Value; }
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t Value) { FSubType = Value; }
  // Bytes one value (one character of a character type) takes in the configuration's character set.
  int32_t BinarySize() const;
  String GetTypeName() const override;
  void AssignNewID() override {}

private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

class TNOXDataTypes : public TNOXConfigObjects {
public:
  explicit TNOXDataTypes(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXDataType* GetDataType(int32_t Index) const { return static_cast<TNOXDataType*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  // Adds the 34 data types of the engine, in their fixed order.
  void AddEngineDataTypes();
};

// A collation; its ID is the collation number.
class TNOXCollation : public TNOXConfigObject {
public:
  explicit TNOXCollation(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}
  String GetTypeName() const override;
  void AssignNewID() override {}
};

// Collations may share a name.
class TNOXCollations : public TNOXConfigObjects {
public:
  explicit TNOXCollations(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXCollation* GetCollation(int32_t Index) const { return static_cast<TNOXCollation*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  void CheckDuplicateName(TNOXConfigObject*) override {}
  // Adds a collation with the number, name and description given.
  TNOXCollation* AddCollation(int32_t Number, StringView Name, StringView Description);
};

// The event log as a lockable object of the configuration lock file.
class TNOXLog : public TNOXLockableConfigObject {
public:
  explicit TNOXLog(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {}
  String GetTypeName() const override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
};

}  // namespace nox
