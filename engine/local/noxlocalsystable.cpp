// Filling a system table: the batch update as the System user, the row writing and the
// visibility rules the Configuration and Information fillers share.
#include "noxlocalsystable.h"

#include "noxconfig.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxprivileges.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxusers.h"

namespace nox {

namespace {

// The position of ColumnName among Definition's columns, counting the hidden row ID as 0; a name
// the definition does not have is a fault of the filler.
int32_t DefinitionColumn(const TNOXInfoTable& Definition, StringView ColumnName) {
  // Definition.Columns leaves the row ID out, so the index is shifted by one: the first listed
  // column, i = 0, gives 1 and the third gives 3.
  for (size_t i = 0; i < Definition.Columns.size(); ++i)
    if (Definition.Columns[i].Name == ColumnName) return static_cast<int32_t>(i) + 1;
  throw ENOXException(ErrOther, FormatMsg(u"Unknown column %s of the table %s", {ColumnName, Definition.Name}));
}

}  // namespace

// The administrator check is made once here and holds for the whole filling; without an effective
// user it is false and IsAdministrator is not called. FRowValues is built over the table manager's
// columns and pointed at FRow, so one buffer serves every row. Column positions come from the
// definition, which must therefore list its columns in the table's own order and outlive this
// object.
TNOXSystemTableRows::TNOXSystemTableRows(TNOXLocalSessionManager& Session, TNOXTableManager& TableManager,
                                         const TNOXInfoTable& Definition, TNOXUser* EffectiveUser)
    : FSession(Session),
      FTableManager(TableManager),
      FDefinition(Definition),
      FEffectiveUser(EffectiveUser),
      FAdministrator(EffectiveUser != nullptr && Session.IsAdministrator(EffectiveUser)),
      FRow(TableManager.CreateNewRow()),
      FRowValues(std::make_unique<TNOXRowsetRowValues>(TableManager.GetRowsetManager(), &TableManager.GetColumns(),
                                                       true)) {
  FRowValues->SetRow(FRow.get());
}

TNOXSystemTableRows::~TNOXSystemTableRows() = default;

// The buffer and the values are reset together because the same pair is used row after row;
// otherwise a column the filler skips could carry the previous row's value into this one.
void TNOXSystemTableRows::NewRow() {
  FRow->Initialize();
  FRowValues->Clear();
}

// Posting does not reset the row, so a filler calls NewRow before it sets the next one. The three
// numbers handed to Insert are dropped afterwards.
void TNOXSystemTableRows::PostRow() {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
  FTableManager.Insert(*FRowValues, Number, Version, UpdateCounter, false);
}

TNOXRowValue& TNOXSystemTableRows::Column(StringView ColumnName) {
  return FRowValues->RowValue(DefinitionColumn(FDefinition, ColumnName));
}

void TNOXSystemTableRows::SetText(StringView ColumnName, StringView Value) { Column(ColumnName).SetAsString(Value); }

void TNOXSystemTableRows::SetTextWhenSet(StringView ColumnName, StringView Value) {
  if (!Value.empty()) SetText(ColumnName, Value);
}

void TNOXSystemTableRows::SetInteger(StringView ColumnName, int32_t Value) { Column(ColumnName).SetAsInteger(Value); }

void TNOXSystemTableRows::SetBigInt(StringView ColumnName, int64_t Value) { Column(ColumnName).SetAsLargeInt(Value); }

void TNOXSystemTableRows::SetBoolean(StringView ColumnName, bool Value) { Column(ColumnName).SetAsBoolean(Value); }

void TNOXSystemTableRows::SetDecimal(StringView ColumnName, int64_t Value) { Column(ColumnName).SetAsCurrency(Value); }

void TNOXSystemTableRows::SetDate(StringView ColumnName, int32_t Value) { Column(ColumnName).SetAsDate(Value); }

void TNOXSystemTableRows::SetTime(StringView ColumnName, int32_t Value) { Column(ColumnName).SetAsTime(Value); }

void TNOXSystemTableRows::SetTimeStamp(StringView ColumnName, int64_t Value) {
  Column(ColumnName).SetAsTimeStamp(Value);
}

void TNOXSystemTableRows::SetSecret(StringView ColumnName, StringView Value) {
  // The position counts the row ID, so one is taken off to index Definition.Columns again. An
  // empty text from InfoColumnText leaves the column NULL.
  const int32_t Position = DefinitionColumn(FDefinition, ColumnName);
  SetTextWhenSet(ColumnName, InfoColumnText(FDefinition.Columns[size_t(Position - 1)], Value,
                                            FSession.Settings().ShowPasswords()));
}

void TNOXSystemTableRows::SetCollation(int32_t DataType, int32_t SubType, int32_t Collation) {
  // Other types return before the column is looked up, so a definition without a Collation column
  // raises only for a character type whose collation has a name.
  if (DataType == dtChar || (DataType == dtBlob && SubType == dstCLOB))
    SetTextWhenSet(u"Collation", FSession.GetCollationName(Collation));
}

// Columns are looked up only when they are set, so a definition needs just those its types can
// reach, but Type is required. A Decimal of scale 4 gives Precision 19 and Scale 4 with Length
// left NULL; an Integer without IntegerScale leaves all three NULL.
void TNOXSystemTableRows::SetTypeColumns(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                         int32_t Collation, bool IntegerScale) {
  SetText(u"Type", GetDataTypeName(DataType, SubType));
  SetCollation(DataType, SubType, Collation);
  if (DataType == dtChar || DataType == dtByte) SetInteger(u"Length", Length);
  if (DataType == dtFloat) SetInteger(u"Precision", 16);
  if (DataType == dtDecimal) {
    SetInteger(u"Precision", 19);
    SetInteger(u"Scale", Scale);
  }
  if (IntegerScale && (DataType == dtSmallInt || DataType == dtInteger || DataType == dtBigInt))
    SetInteger(u"Scale", Scale);
}

void TNOXSystemTableRows::SetParamMode(int32_t ParamType) {
  switch (ParamType) {
    case ptInput: SetText(u"Mode", u"In"); break;
    case ptOutput: SetText(u"Mode", u"Out"); break;
    case ptInputOutput: SetText(u"Mode", u"InOut"); break;
    default: SetText(u"Mode", u"Unknown"); break;
  }
}

// With nobody logged in, FAdministrator is false and ObjectVisible receives nullptr.
bool TNOXSystemTableRows::Visible(TNOXPrivilegedConfigObject& Object) {
  return FAdministrator || Object.ObjectVisible(FEffectiveUser);
}

// Grantees are matched by identity, not by name. A grantee that is neither the effective user nor
// a role, such as another user, fails the cast and gives false.
bool TNOXSystemTableRows::GrantedToEffectiveUser(TNOXAuthorization* Grantee) {
  if (Grantee == nullptr || FEffectiveUser == nullptr) return false;
  if (Grantee == FEffectiveUser) return true;
  auto* Role = dynamic_cast<TNOXRole*>(Grantee);
  return Role != nullptr && FEffectiveUser->HasBeenGrantedRole(Role);
}

void TNOXSystemTableRows::AddPrivilegeRows(TNOXPrivilegedConfigObject& Object) {
  TNOXPrivileges& Privileges = Object.Privileges();
  for (int32_t i = 0; i < Privileges.Count(); ++i) {
    auto* Privilege = static_cast<TNOXPrivilege*>(Privileges.Objects(i));
    // A privilege without a grantee name is passed over for administrators too.
    if (Privilege->GrantedToName().empty()) continue;
    if (!FAdministrator && !GrantedToEffectiveUser(Privilege->GrantedTo())) continue;
    NewRow();
    SetText(u"Name", Object.GetName());
    SetText(u"Privilege", GetPrivilegeName(Privilege->Number()));
    SetText(u"GrantedTo", Privilege->GrantedToName());
    SetTextWhenSet(u"GrantedBy", Privilege->GrantedByName());
    PostRow();
  }
}

void FillSystemTable(TNOXLocalSessionManager& Session, TNOXTableManager& TableManager, const TNOXInfoTable& Definition,
                     const std::function<void(TNOXSystemTableRows& Rows)>& Filler) {
  TNOXBaseTable& Table = TableManager.BaseTable();
  // Visibility follows the user who asked (nobody when no user is logged in), not the System user
  // the filling runs as.
  TNOXUser* EffectiveUser = Session.CurrentUser();
  // The push stays outside the try block: if it throws there is nothing to pop. Once it has
  // succeeded, each way out below pops once.
  Session.PushCurrentUser();
  try {
    Session.SetCurrentUser(Session.Config().GetSystemUser());
    // EndBatchUpdate is called inside the inner try, so a failure while ending the batch also
    // reaches AbortBatchUpdate, just like a failure in the filler.
    TableManager.BeginBatchUpdate();
    try {
      TableManager.Empty(true);
      TNOXSystemTableRows Rows(Session, TableManager, Definition, EffectiveUser);
      Filler(Rows);
      TableManager.EndBatchUpdate();
    } catch (...) {
      TableManager.AbortBatchUpdate();
      throw;
    }
  } catch (...) {
    // The flag is cleared so that a later read fills the table again instead of taking the aborted
    // content for complete.
    Table.SetTableLoaded(false);
    Session.PopCurrentUser();
    throw;
  }
  Session.PopCurrentUser();
  Table.SetTableLoaded(true);
}

}  // namespace nox
