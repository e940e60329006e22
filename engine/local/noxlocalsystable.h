// Filling a system table: the tables of the Configuration database and the Information tables of
// every database are read-only tables whose rows fillers write from the configuration or the
// catalog in memory whenever a read finds them not loaded. This unit runs one filling (as the
// System user, in one batch update of the emptied table) and gives the fillers the row writing and
// the visibility rules they share: what a filler shows is decided by the user who asked (the
// effective user), never by the System user the filling runs as.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxdefs.h"

namespace nox {

class TNOXAuthorization;
class TNOXLocalSessionManager;
class TNOXPrivilegedConfigObject;
class TNOXRowsetRow;
class TNOXRowsetRowValues;
class TNOXRowValue;
class TNOXTableManager;
class TNOXUser;
struct TNOXInfoTable;

// The rows a filler writes into one system table, and the rules it shows them by.
class TNOXSystemTableRows {
public:
  // Rows of TableManager's table, whose columns Definition lists, shown to EffectiveUser (nullptr
  // when nobody is logged in: nothing that needs a user is shown).
  TNOXSystemTableRows(TNOXLocalSessionManager& Session, TNOXTableManager& TableManager,
                      const TNOXInfoTable& Definition, TNOXUser* EffectiveUser);
  ~TNOXSystemTableRows();
  TNOXSystemTableRows(const TNOXSystemTableRows&) = delete;
  TNOXSystemTableRows& operator=(const TNOXSystemTableRows&) = delete;

  // Starts a row: initialised buffer, every value NULL.
  void NewRow();
  // Inserts the row through the table manager.
  void PostRow();
  // The value of the column ColumnName of the definition (a name it lacks raises).
  TNOXRowValue& Column(StringView ColumnName);
  void SetText(StringView ColumnName, StringView Value);
  // Sets the text only when it is not empty (the column stays NULL otherwise).
  void SetTextWhenSet(StringView ColumnName, StringView Value);
  void SetInteger(StringView ColumnName, int32_t Value);
  void SetBigInt(StringView ColumnName, int64_t Value);
  void SetBoolean(StringView ColumnName, bool Value);
  // Value in ten-thousandths.
  void SetDecimal(StringView ColumnName, int64_t Value);
  void SetDate(StringView ColumnName, int32_t Value);
  void SetTime(StringView ColumnName, int32_t Value);
  void SetTimeStamp(StringView ColumnName, int64_t Value);
  // A secret column: '<Password>' when the settings show passwords and Value is set.
  void SetSecret(StringView ColumnName, StringView Value);
  // Collation: the session's name of Collation, for Char/VarChar and CLOB types only.
  void SetCollation(int32_t DataType, int32_t SubType, int32_t Collation);
  // Type, Collation, Length (character and byte types), Precision (16 for Float, 19 for Decimal) and
  // Scale (Decimal; SmallInt, Integer and BigInt too when IntegerScale) of a column or parameter.
  void SetTypeColumns(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation,
                      bool IntegerScale);
  // Mode of a parameter: "In", "Out", "InOut", else "Unknown".
  void SetParamMode(int32_t ParamType);

  // The user who asked; nullptr when nobody is logged in.
  TNOXUser* EffectiveUser() const { return FEffectiveUser; }
  // Whether the effective user is an administrator.
  bool Administrator() const { return FAdministrator; }
  // Whether Object is visible to the effective user (administrators see everything).
  bool Visible(TNOXPrivilegedConfigObject& Object);
  // Whether the effective user is Grantee or holds Grantee as a role.
  bool GrantedToEffectiveUser(TNOXAuthorization* Grantee);
  // One row (Name, Privilege, GrantedTo, GrantedBy) per privilege of Object that has a grantee and
  // that the effective user may see: all for administrators, else those granted to the user or
  // to one of its roles.
  void AddPrivilegeRows(TNOXPrivilegedConfigObject& Object);

private:
  TNOXLocalSessionManager& FSession;
  TNOXTableManager& FTableManager;
  const TNOXInfoTable& FDefinition;
  TNOXUser* FEffectiveUser;
  bool FAdministrator;
  std::unique_ptr<TNOXRowsetRow> FRow;
  std::unique_ptr<TNOXRowsetRowValues> FRowValues;
};

// Fills TableManager's table, whose columns Definition lists, for the session's current user:
// makes the System user current (pushing the current one), empties the table and runs Filler over
// the rows in one batch update, then pops the user and marks the table loaded. A failure aborts the
// batch update, leaves the table not loaded and passes on.
void FillSystemTable(TNOXLocalSessionManager& Session, TNOXTableManager& TableManager, const TNOXInfoTable& Definition,
                     const std::function<void(TNOXSystemTableRows& Rows)>& Filler);

}  // namespace nox
