// The table statements of the local evaluator: CREATE [TEMPORARY] TABLE with its columns,
// constraints, enforcing indexes, foreign keys and LIKE clauses, and ALTER TABLE with every change
// it lists. The database manager's Begin, End and Cancel operations check, lock and write; the
// handler builds the new table or the working copy from the parsed statement in between (Cancel
// with the same objects when that fails) and records in the copy's alter state what each change
// asks the manager to rebuild. CREATE TABLE ... AS takes its columns from the query's result shape
// and is filled after the End by the execution layer's query manager (the named result filler).
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "noxcatalog.h"
#include "noxcollation.h"
#include "noxconfig.h"
#include "noxdblockmgr.h"
#include "noxinfotables.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxnamedresult.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxvalue.h"

namespace nox {

namespace {

using E = TNOXLocalExprEvaluator;

// Slots of a column token.
constexpr int32_t kColumnType = 0, kColumnCompression = 1, kColumnValue = 2, kColumnNotNull = 3,
                  kColumnConstraints = 4, kColumnDescription = 5, kColumnPosition = 6, kColumnRestart = 7;
// Slots of a constraint token.
constexpr int32_t kConstraintColumns = 0, kConstraintTarget = 1, kConstraintTargetColumns = 2,
                  kConstraintOnUpdate = 3, kConstraintOnDelete = 4, kConstraintError = 5, kConstraintDescription = 6;
// Slot of the elements or changes of a table statement.
constexpr int32_t kTableElements = 3;

// Where a column or constraint comes from: a table being created, an ALTER TABLE ADD, or an
// existing column redefined by ALTER COLUMN.
enum class TElementMode { Create, Add, Redefine };

// The base table Slot names in the working copy or new table, raising for a missing one.
TNOXColumn& ColumnNamed(TNOXBaseTable& Table, StringView Name) {
  // The lookup raises instead of returning null, so the result is dereferenced without a test. The
  // reference points at the table's own column object and is valid until that column is removed
  // from the table and deleted.
  return *static_cast<TNOXColumn*>(Table.Columns().FindByName(Name, true));
}

TNOXConstraint& ConstraintNamed(TNOXBaseTable& Table, StringView Name) {
  // Works like ColumnNamed, on the table's constraints.
  return *static_cast<TNOXConstraint*>(Table.Constraints().FindByName(Name, true));
}

// Collation: Token's collation and its four ignore switches from the name of NameToken (the
// configuration's collation of its base name; raises when there is none).
void ResolveCollationName(TNOXConfig& Config, const TNOXExprToken& NameToken, TNOXExprToken& Token) {
  // Only the base name is looked up in the configuration. The four switches come from the name
  // itself, so two names that differ just in their switches get the same collation ID.
  const TNOXCollationName Split = SplitCollationName(NameToken.Name());
  Token.SetCollation(Config.Collations().FindByName(Split.BaseName, true)->ID());
  Token.SetIgnoreCase(Split.CaseInsensitive);
  Token.SetIgnoreAccent(Split.AccentInsensitive);
  Token.SetIgnoreKana(Split.KanaInsensitive);
  Token.SetIgnoreWidth(Split.WidthInsensitive);
}

// The code and message of an error clause (argument 0 and 1), when given.
template <class TObject>
void ApplyErrorClause(E& Evaluator, TNOXExprToken* Clause, TObject& Object) {
  // The error code decides: without argument 0 the object keeps its own code and message, even if
  // the clause exists.
  if (Clause == nullptr || !E::SlotGiven(*Clause, 0)) return;
  Object.SetErrorCode(Evaluator.SlotInteger(*Clause, 0));
  Object.SetErrorMessage(Evaluator.SlotText(*Clause, 1));
}

// ---- table options ------------------------------------------------------------------------------

// DESCRIPTION (slot 4) to ATTRIBUTES (16): each given clause is set on Table.
void ApplyTableOptions(E& Evaluator, TNOXExprToken& Token, TNOXBaseTable& Table) {
  // A clause that is not given leaves the table's present value alone. That lets the same function
  // serve CREATE TABLE on a new table and ALTER TABLE on a working copy, where options the
  // statement does not name must survive.
  const auto Given = [&](int32_t Slot) { return E::SlotGiven(Token, Slot); };
  const auto Integer = [&](int32_t Slot) { return Evaluator.SlotInteger(Token, Slot); };
  if (Given(4)) Table.SetDescription(Evaluator.SlotText(Token, 4));
  if (Given(5)) Table.SetUserVersion(Evaluator.SlotValue(Token, 5).AsCurrency());
  if (Given(6)) Table.SetReadOnly(Evaluator.SlotValue(Token, 6).AsBoolean());
  if (Given(7)) Table.SetEncrypted(Evaluator.SlotValue(Token, 7).AsBoolean());
  if (Given(8)) Table.SetIndexPageSize(Integer(8));
  if (Given(9)) Table.SetBlobBlockSize(Integer(9));
  if (Given(10)) Table.SetPublishBlockSize(Integer(10));
  if (Given(11)) Table.SetPublishCompression(Integer(11));
  if (Given(12)) Table.SetMaxRowBufferSize(Integer(12));
  if (Given(13)) Table.SetMaxIndexBufferSize(Integer(13));
  if (Given(14)) Table.SetMaxBlobBufferSize(Integer(14));
  if (Given(15)) Table.SetMaxPublishBufferSize(Integer(15));
  if (Given(16)) Table.SetAttributes(Evaluator.SlotText(Token, 16));
}

// ---- the table under construction ----------------------------------------------------------------

// Builds one new table or working copy from the elements of a statement.
class TTableStatementBuilder {
public:
  // The builder keeps references and owns nothing: the evaluator, the database manager and the
  // table must outlive it. If a change raises, the table is left half changed and the caller has
  // to cancel it.
  TTableStatementBuilder(E& Evaluator, TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table)
      : FEvaluator(Evaluator), FDatabase(Database), FTable(Table) {}

  // A column element: its definition, its place (ADD ... AT n) and its column-level constraints.
  void AddColumn(TNOXExprToken& ColumnToken, TElementMode Mode);
  // A table-level constraint element; Altering for ALTER TABLE ADD.
  void AddConstraint(TNOXExprToken& ConstraintToken, bool Altering);
  // LIKE table [INCLUDING IDENTITY | DEFAULTS | GENERATED]: the visible columns of that table.
  void CopyLikeColumns(const TNOXExprToken& LikeToken);
  // One change of ALTER TABLE by its operator.
  void ApplyChange(TNOXExprToken& Change);

private:
  // Adds to the recorded states and never clears any, so the changes of one statement accumulate.
  // BuildAlteredTable empties the set before the first change.
  void AddState(TNOXAlterStates States) {
    TNOXAlterStates Current = FTable.AlterState();
    Current += States;
    FTable.SetAlterState(Current);
  }
  void ApplyColumnDefinition(TNOXExprToken& ColumnToken, TNOXColumn& Column);
  void AddColumnConstraints(TNOXExprToken& ColumnToken, TNOXColumn& Column, TElementMode Mode);
  void DefineConstraint(TNOXExprToken& Token, TNOXConstraint& Constraint, int32_t Type);
  TNOXIndex& AddEnforcingIndex(TNOXConstraint& Constraint);
  void SetForeignKeyTarget(TNOXConstraint& Constraint, const TNOXExprToken& Token, bool RegisterSource);
  void AlterColumn(TNOXExprToken& ColumnToken);
  void MoveColumn(TNOXColumn& Column, int32_t Position);
  void AlterConstraint(TNOXExprToken& ConstraintToken);
  void RenameColumn(const TNOXExprToken& ColumnToken);
  void RenameConstraint(const TNOXExprToken& ConstraintToken);
  void DropColumn(const TNOXExprToken& ColumnToken);
  void DropConstraint(const TNOXExprToken& ConstraintToken);
  void RebuildIndexColumns(TNOXConstraint& Constraint);
  TNOXBaseTable& TableSeen(TNOXSchema& Schema, StringView Name);

  E& FEvaluator;
  // The statement's database: its default schema is where foreign key targets are looked up, and
  // it is the source of LIKE when that clause names no other database.
  TNOXLocalDatabaseManager& FDatabase;
  TNOXBaseTable& FTable;
};

// Constraint type of a constraint token's operator (0 for none).
int32_t ConstraintTypeOf(const TNOXExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toPRIMARYKEY: return ctPrimaryKey;
    case toFOREIGNKEY: return ctForeignKey;
    case toUNIQUE: return ctUnique;
    case toCHECK: return ctCheck;
    default: return ctNone;
  }
}

// Index type that enforces a key constraint of Type.
int32_t IndexTypeOf(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return itPrimaryKey;
    case ctForeignKey: return itForeignKey;
    // Check constraints do not get this far, because both callers of AddEnforcingIndex that add
    // constraints leave earlier for them.
    default: return itUnique;
  }
}

// The referential action of an ON UPDATE or ON DELETE clause (no clause: no action).
int32_t ActionOf(const TNOXExprToken* Clause) {
  // A missing clause and an operator outside the four named ones both give caNoAction, while
  // RESTRICT stays a separate action.
  if (Clause == nullptr) return caNoAction;
  switch (Clause->TokenOperator()) {
    case toCASCADE: return caCascade;
    case toSETNULL: return caSetNull;
    case toSETDEFAULT: return caSetDefault;
    case toRESTRICT: return caRestrict;
    default: return caNoAction;
  }
}

// The name prefix of an unnamed constraint of Type ("PrimaryKey" is a whole name).
StringView DefaultConstraintPrefix(int32_t Type) {
  // A table has at most one primary key, so its default name needs no suffix. The other prefixes
  // are completed by the column name for a column-level constraint, or by GetUniqueName for a
  // table-level one.
  switch (Type) {
    case ctPrimaryKey: return u"PrimaryKey";
    case ctForeignKey: return u"ForeignKey_";
    case ctUnique: return u"UniqueKey_";
    default: return u"Check_";
  }
}

// A key change asks for the table and its indexes to be rebuilt but leaves out asRebuildRows,
// which is for changes to the columns of the rows.
constexpr TNOXAlterStates kKeyAdded{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded};
// Dropping a primary key adds asKeyConstraintAdded to this set, since a system key takes its
// place.
constexpr TNOXAlterStates kKeyDropped{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped};

// Both callers pass a column fresh from GetNewObject. A clause the statement leaves out therefore
// means the new object's initial value, also for ALTER COLUMN with a full definition: the old
// column's default, NOT NULL or description is not carried over.
void TTableStatementBuilder::ApplyColumnDefinition(TNOXExprToken& ColumnToken, TNOXColumn& Column) {
  // The order matters here: the collation is resolved into the type token first, AssignType then
  // gives the type to the column token, and the column is filled from that token. Resolving the
  // name after AssignType would come too late for the column.
  TNOXExprToken& Type = *ColumnToken.Argument(kColumnType);
  const bool CharOrClob = Type.DataType() == dtChar || (Type.DataType() == dtBlob && Type.SubType() == dstCLOB);
  if (CharOrClob && Type.Argument(1) != nullptr)
    ResolveCollationName(FEvaluator.Session().Config(), *Type.Argument(1), Type);
  ColumnToken.AssignType(Type);
  Column.SetName(ColumnToken.Name());
  Column.SetDataType(ColumnToken.DataType());
  Column.SetSubType(ColumnToken.SubType());
  Column.SetLength(ColumnToken.Length());
  Column.SetScale(ColumnToken.Scale());
  // Other data types keep the collation of the new object, as a collation has a meaning just for
  // text.
  if (IsCharOrClob(Column.DataType(), Column.SubType())) Column.SetCollation(ColumnToken.Collation());
  if (TNOXExprToken* Compression = ColumnToken.Argument(kColumnCompression))
    Column.SetBlobCompression(FEvaluator.SlotInteger(*Compression, 0));
  if (TNOXExprToken* Value = ColumnToken.Argument(kColumnValue)) {
    // One column takes one kind of value clause at most. Computed, generated and plain identity
    // columns become read-only because the engine supplies their values; a DEFAULT or a by-default
    // identity leaves the column writable.
    switch (Value->TokenOperator()) {
      case toCOMPUTED:
        Column.SetComputed(true);
        Column.SetComputeExpression(Value->TokenConstant());
        Column.SetReadOnly(true);
        break;
      case toDEFAULT:
        Column.SetDefaulted(true);
        Column.SetDefaultExpression(Value->TokenConstant());
        break;
      case toIDENTITY:
      case toDEFAULTIDENTITY: {
        const bool ByDefault = Value->TokenOperator() == toDEFAULTIDENTITY;
        Column.SetIdentity(true);
        if (ByDefault)
          Column.SetDefaultIdentity(true);
        else
          Column.SetReadOnly(true);
        // Seed and increment are independent: an argument that is left out keeps the new object's
        // value.
        if (E::SlotGiven(*Value, 0)) Column.SetSeedValue(FEvaluator.SlotInteger(*Value, 0));
        if (E::SlotGiven(*Value, 1)) Column.SetIncrementValue(FEvaluator.SlotInteger(*Value, 1));
        break;
      }
      case toGENERATED:
        Column.SetGenerated(true);
        Column.SetGenerateExpression(Value->TokenConstant());
        Column.SetReadOnly(true);
        break;
      default: break;
    }
  }
  // The presence of the clause is what makes the column required; its error code and message are
  // optional extras.
  if (TNOXExprToken* NotNull = ColumnToken.Argument(kColumnNotNull)) {
    Column.SetRequired(true);
    ApplyErrorClause(FEvaluator, NotNull, Column);
  }
  if (E::SlotGiven(ColumnToken, kColumnDescription))
    Column.SetDescription(FEvaluator.SlotText(ColumnToken, kColumnDescription));
}

// Adds the finished column to the table first and its constraints afterwards, because key columns,
// index columns and a foreign key that refers to its own table all need the column to be in the
// table's list.
void TTableStatementBuilder::AddColumn(TNOXExprToken& ColumnToken, TElementMode Mode) {
  TNOXColumns& Columns = FTable.Columns();
  // GetNewObject returns an object that is not in the list yet. The unique_ptr owns it until
  // Insert or Add has succeeded and is released just after that, so a definition that raises, say
  // on an unknown collation, leaks nothing.
  std::unique_ptr<TNOXColumn> Column(static_cast<TNOXColumn*>(Columns.GetNewObject()));
  ApplyColumnDefinition(ColumnToken, *Column);
  // Taken before the release, since the pointer is empty afterwards while the object lives on in
  // the list.
  TNOXColumn& Added = *Column;
  if (Mode == TElementMode::Add) {
    // AT counts user columns from 1 (index 0 holds "__RowID"); no AT: last.
    int32_t Position = Columns.Count();
    // Worked example: with "__RowID" and three user columns Count is 4. AT 2 inserts at index 2,
    // before the present second user column; AT 0 becomes 1; AT 9 becomes 4, which equals Count
    // and so goes through Add to the end. The clamp needs Count to be at least 1, which the system
    // column provides.
    if (E::SlotGiven(ColumnToken, kColumnPosition))
      Position = std::clamp(FEvaluator.SlotInteger(ColumnToken, kColumnPosition), 1, Columns.Count());
    // Marks a column that has no position in the existing table, unlike a redefined one, which
    // carries its old position along.
    Column->SetOldPosition(-1);
    if (Position < Columns.Count())
      Columns.Insert(Position, Column.get());
    else
      Columns.Add(Column.get());
    Column.release();
    // Each stored row gains a value, so the rows are rebuilt along with the table.
    AddState({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  } else {
    // In a new table the order of the elements is the order of the columns, and no alter state is
    // needed because nothing exists to be rebuilt.
    Columns.Add(Column.get());
    Column.release();
  }
  AddColumnConstraints(ColumnToken, Added, Mode);
}

// Creates the index behind a key constraint and links the two both ways. The constraint must
// already have its name, its type and its key columns, since all three are read here.
TNOXIndex& TTableStatementBuilder::AddEnforcingIndex(TNOXConstraint& Constraint) {
  TNOXIndexes& Indexes = FTable.Indexes();
  std::unique_ptr<TNOXIndex> Index(static_cast<TNOXIndex*>(Indexes.GetNewObject()));
  const String& Name = Constraint.GetName();
  // The index takes the constraint's name unless another index of the table has it; the lookup
  // with false returns null for a free name instead of raising.
  Index->SetName(Indexes.FindByName(Name, false) != nullptr ? Indexes.GetUniqueName(Name) : Name);
  Index->SetIndexType(IndexTypeOf(Constraint.ConstraintType()));
  Indexes.Add(Index.get());
  TNOXIndex& Added = *Index.release();
  // Both links come before RebuildIndexColumns, which finds the index through the constraint and
  // would return without doing anything if the link were missing.
  Added.SetOwnerConstraint(&Constraint);
  Constraint.SetEnforcingIndex(&Added);
  RebuildIndexColumns(Constraint);
  return Added;
}

// Derives the index columns from the constraint's key columns in the same order. It can be run
// again after the key has changed, because it starts by clearing the list.
void TTableStatementBuilder::RebuildIndexColumns(TNOXConstraint& Constraint) {
  TNOXIndex* Index = Constraint.GetEnforcingIndex();
  // A key that ALTER TABLE ADD has put into the table has no index at this stage, and a later
  // change in the same statement may still redefine it.
  if (Index == nullptr) return;
  TNOXIndexColumns& IndexColumns = Index->IndexColumns();
  IndexColumns.Clear();
  const TNOXConstraintColumns& Columns = *Constraint.ConstraintColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    std::unique_ptr<TNOXIndexColumn> IndexColumn(static_cast<TNOXIndexColumn*>(IndexColumns.GetNewObject()));
    // The index column refers to the same column object as the key, so a later rename of the
    // column reaches both.
    IndexColumn->SetSourceColumn(Columns.GetConstraintColumn(I)->GetColumn());
    IndexColumns.Add(IndexColumn.get());
    IndexColumn.release();
  }
}

// The three modes differ in the index and the states. Create makes the index and records nothing,
// Add records the new key but makes no index, and Redefine makes the index and also asks for the
// rebuild.
void TTableStatementBuilder::AddColumnConstraints(TNOXExprToken& ColumnToken, TNOXColumn& Column, TElementMode Mode) {
  const TNOXExprToken* List = ColumnToken.Argument(kColumnConstraints);
  if (List == nullptr) return;
  const bool Altering = Mode != TElementMode::Create;
  for (TNOXExprToken* Token : List->ArgumentTokens()) {
    if (Token == nullptr) continue;
    const int32_t Type = ConstraintTypeOf(*Token);
    TNOXConstraints& Constraints = FTable.Constraints();
    std::unique_ptr<TNOXConstraint> Constraint(static_cast<TNOXConstraint*>(Constraints.GetNewObject()));
    Constraint->SetConstraintType(Type);
    const StringView Prefix = DefaultConstraintPrefix(Type);
    // For a column named Price an unnamed UNIQUE becomes "UniqueKey_Price" and an unnamed CHECK
    // "Check_Price", while a primary key is simply "PrimaryKey".
    Constraint->SetName(!Token->Name().empty() ? Token->Name()
                        : Type == ctPrimaryKey ? String(Prefix)
                                               : String(Prefix) + Column.GetName());
    ApplyErrorClause(FEvaluator, Token->Argument(kConstraintError), *Constraint);
    // A check has an expression instead of key columns, hence no index and no rebuild: the
    // recorded states just say that a check was added.
    if (Type == ctCheck) {
      Constraint->SetCheckExpression(Token->TokenConstant());
      Constraints.Add(Constraint.get());
      Constraint.release();
      if (Altering) AddState({asConstraintsAltered, asCheckConstraintAdded});
      continue;
    }
    TNOXConstraintColumns& KeyColumns = *Constraint->ConstraintColumns();
    std::unique_ptr<TNOXConstraintColumn> KeyColumn(static_cast<TNOXConstraintColumn*>(KeyColumns.GetNewObject()));
    // Points at the column in the table's list. This is why AlterColumn passes the table's own
    // column here and not its temporary definition, which is gone by then.
    KeyColumn->SetColumn(&Column);
    KeyColumns.Add(KeyColumn.get());
    KeyColumn.release();
    Constraints.Add(Constraint.get());
    TNOXConstraint& Added = *Constraint.release();
    if (Altering) AddState({asConstraintsAltered, asKeyConstraintAdded});
    if (Mode != TElementMode::Add) {
      AddEnforcingIndex(Added);
      if (Altering) AddState({asRebuild, asRebuildIndexes});
    }
    // Comes last because the target's key records the address of this constraint, which must by
    // now be the lasting object in the table's list.
    if (Type == ctForeignKey) SetForeignKeyTarget(Added, *Token, true);
  }
}

// Fills in everything but the foreign key target and does not add the constraint to the table.
// AddConstraint uses it for a new constraint and AlterConstraint for a temporary definition; both
// call SetForeignKeyTarget themselves.
void TTableStatementBuilder::DefineConstraint(TNOXExprToken& Token, TNOXConstraint& Constraint, int32_t Type) {
  Constraint.SetConstraintType(Type);
  // A given name is taken as it is. Otherwise a primary key gets its fixed name and the others a
  // name that is unique among the table's constraints.
  if (!Token.Name().empty())
    Constraint.SetName(Token.Name());
  else if (Type == ctPrimaryKey)
    Constraint.SetName(DefaultConstraintPrefix(Type));
  else
    Constraint.SetName(FTable.Constraints().GetUniqueName(DefaultConstraintPrefix(Type)));
  if (Type == ctCheck) {
    Constraint.SetCheckExpression(Token.TokenConstant());
  } else if (const TNOXExprToken* List = Token.Argument(kConstraintColumns)) {
    TNOXConstraintColumns& KeyColumns = *Constraint.ConstraintColumns();
    KeyColumns.Clear();
    for (const TNOXExprToken* Name : List->ArgumentTokens()) {
      if (Name == nullptr) continue;
      std::unique_ptr<TNOXConstraintColumn> KeyColumn(static_cast<TNOXConstraintColumn*>(KeyColumns.GetNewObject()));
      // The key columns are looked up in the table being built, so they must be in its list by
      // now; an unknown name raises.
      KeyColumn->SetColumn(&ColumnNamed(FTable, Name->Name()));
      KeyColumns.Add(KeyColumn.get());
      KeyColumn.release();
    }
  }
  ApplyErrorClause(FEvaluator, Token.Argument(kConstraintError), Constraint);
  if (E::SlotGiven(Token, kConstraintDescription))
    Constraint.SetDescription(FEvaluator.SlotText(Token, kConstraintDescription));
}

// Table-level counterpart of AddColumnConstraints. The removed system key counts as a dropped key
// just when an existing table is altered; in a new table it leaves no trace in the alter state.
void TTableStatementBuilder::AddConstraint(TNOXExprToken& ConstraintToken, bool Altering) {
  const int32_t Type = ConstraintTypeOf(ConstraintToken);
  // A primary key replaces the table's system key.
  if (Type == ctPrimaryKey && FTable.RemoveSystemConstraint(Altering) && Altering) AddState({asKeyConstraintDropped});
  // As with columns, ownership passes to the list once Add has succeeded, and the reference kept
  // from the release is used for the remaining steps.
  TNOXConstraints& Constraints = FTable.Constraints();
  std::unique_ptr<TNOXConstraint> Constraint(static_cast<TNOXConstraint*>(Constraints.GetNewObject()));
  DefineConstraint(ConstraintToken, *Constraint, Type);
  Constraints.Add(Constraint.get());
  TNOXConstraint& Added = *Constraint.release();
  if (Type == ctCheck) {
    if (Altering) AddState({asConstraintsAltered, asCheckConstraintAdded});
    return;
  }
  // A new table gets its index at once. For an existing one the key is recorded in the alter state
  // together with the request to rebuild table and indexes.
  if (Altering)
    AddState(kKeyAdded);
  else
    AddEnforcingIndex(Added);
  if (Type == ctForeignKey) SetForeignKeyTarget(Added, ConstraintToken, true);
}

// The search is made for the session's current user and raises when it finds no table.
TNOXBaseTable& TTableStatementBuilder::TableSeen(TNOXSchema& Schema, StringView Name) {
  return *static_cast<TNOXBaseTable*>(Schema.Tables().FindByName(Name, FEvaluator.Session().CurrentUser(), true));
}

// Resolves the referenced table, columns and key, then sets the actions. RegisterSource adds the
// link back from the target's key, which stores the address of Constraint: pass true just for a
// constraint that stays in the table, and false for a temporary definition that will be deleted.
void TTableStatementBuilder::SetForeignKeyTarget(TNOXConstraint& Constraint, const TNOXExprToken& Token,
                                                 bool RegisterSource) {
  // A table that refers to itself must resolve to FTable, the object being built. A lookup in the
  // catalog would not give the working copy, so columns added or changed by this statement would
  // be missed.
  const String& TargetName = Token.Argument(kConstraintTarget)->Name();
  TNOXBaseTable& Target = SameTextIgnoreCase(TargetName, FTable.GetName())
                              ? FTable
                              : TableSeen(*FDatabase.Catalog().DefaultSchema(), TargetName);
  // The target is involved in the change too, because its key gains a referring constraint.
  Target.SetAlteringConstraint(true);
  TNOXTargetTableColumns& TargetColumns = *Constraint.TargetTableColumns();
  TargetColumns.Clear();
  // Collects the target columns a second time, in the form GetConstraintForColumns needs to find
  // the key.
  TNOXSelectedColumns Selected(nullptr);
  for (const TNOXExprToken* Name : Token.Argument(kConstraintTargetColumns)->ArgumentTokens()) {
    if (Name == nullptr) continue;
    TNOXColumn& Column = ColumnNamed(Target, Name->Name());
    std::unique_ptr<TNOXTargetTableColumn> Entry(static_cast<TNOXTargetTableColumn*>(TargetColumns.GetNewObject()));
    Entry->SetTargetColumn(&Column);
    TargetColumns.Add(Entry.get());
    Entry.release();
    Selected.Add(&Column);
  }
  // The statement names columns and not a constraint, so the key they refer to is found by its
  // column list.
  TNOXConstraint* TargetConstraint = Target.GetConstraintForColumns(Selected);
  Constraint.SetTargetTable(&Target);
  Constraint.SetTargetTableConstraint(TargetConstraint);
  Constraint.SetUpdateAction(ActionOf(Token.Argument(kConstraintOnUpdate)));
  Constraint.SetDeleteAction(ActionOf(Token.Argument(kConstraintOnDelete)));
  if (!RegisterSource) return;
  // With this link the referenced key knows who depends on it. DropConstraint and AlterConstraint
  // take it away again through RemoveSourceConstraint before the constraint goes or changes its
  // target.
  TNOXSourceConstraints& Sources = *TargetConstraint->SourceConstraints();
  std::unique_ptr<TNOXSourceConstraint> Source(static_cast<TNOXSourceConstraint*>(Sources.GetNewObject()));
  Source->SetSourceTable(&FTable);
  Source->SetSourceTableConstraint(&Constraint);
  Sources.Add(Source.get());
  Source.release();
}

// Appends copies of another table's columns to the table being created. The source may be in
// another database, which is then opened for the duration of the copy.
void TTableStatementBuilder::CopyLikeColumns(const TNOXExprToken& LikeToken) {
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  TNOXLocalDatabaseManager* Source = &FDatabase;
  const bool Other = !LikeToken.DatabaseName().empty() &&
                     !SameTextIgnoreCase(LikeToken.DatabaseName(), FDatabase.Database().GetName());
  // Opened shared, so that reading the definition does not keep others out. Each way out of the
  // function from here on has to close it again.
  if (Other) Source = static_cast<TNOXLocalDatabaseManager*>(Session.OpenDatabase(LikeToken.DatabaseName(), ltShared));
  // Shared by both cases below: the statement's own database is already held by the Begin
  // operation, while another database needs its own read lock around the copy.
  const auto Copy = [&] {
    TNOXCatalog& Catalog = Source->Catalog();
    TNOXSchema& Schema = LikeToken.SourceName().empty()
                             ? *Catalog.DefaultSchema()
                             : *static_cast<TNOXSchema*>(Catalog.Schemas().FindByName(LikeToken.SourceName(), true));
    TNOXBaseTable& Like = TableSeen(Schema, LikeToken.Name());
    // Each switch tells whether that kind of value rule comes along with the column. Computed
    // columns have no switch and are copied with their expression.
    const bool Identity = E::SlotGiven(LikeToken, 0), Defaults = E::SlotGiven(LikeToken, 1),
               Generated = E::SlotGiven(LikeToken, 2);
    TNOXColumns& Columns = FTable.Columns();
    for (int32_t I = 0; I < Like.Columns().Count(); ++I) {
      auto* From = static_cast<TNOXColumn*>(Like.Columns().Objects(I));
      // The new table has its own system columns already, made before the first element was
      // handled.
      if (From->Hidden()) continue;
      std::unique_ptr<TNOXColumn> Column(static_cast<TNOXColumn*>(Columns.GetNewObject()));
      Column->Assign(From, false);
      // The assigned ID belongs to the column in the source table and must not identify the copy.
      Column->SetID(0);
      if (Column->Identity() && !Identity) {
        Column->SetIdentity(false);
        Column->SetDefaultIdentity(false);
        Column->SetSeedValue(0);
        Column->SetIncrementValue(0);
      } else if (Column->Defaulted() && !Defaults) {
        Column->SetDefaulted(false);
      } else if (Column->Generated() && !Generated) {
        Column->SetGenerated(false);
      }
      Columns.Add(Column.get());
      Column.release();
    }
  };
  if (!Other) {
    Copy();
    return;
  }
  try {
    // The inner try gives back the read lock and the outer one closes the database, so a failing
    // BeginRead closes without an EndRead. Clean-up runs through RunIgnoringFailure so that a
    // second error does not replace the one being passed on.
    Source->CatalogManager().BeginRead();
    try {
      Copy();
    } catch (...) {
      RunIgnoringFailure([&] { Source->CatalogManager().EndRead(); });
      throw;
    }
    Source->CatalogManager().EndRead();
  } catch (...) {
    RunIgnoringFailure([&] { Source->Close(false); });
    throw;
  }
  Source->Close(false);
}

// ---- ALTER TABLE changes ---------------------------------------------------------------------------

void TTableStatementBuilder::ApplyChange(TNOXExprToken& Change) {
  // The change carries its element as argument 0, and an element that is not a column is treated
  // as a constraint.
  TNOXExprToken& Element = *Change.Argument(0);
  const bool IsColumn = Element.TokenType() == ttCOLUMN;
  switch (Change.TokenOperator()) {
    case toADD:
      if (IsColumn)
        AddColumn(Element, TElementMode::Add);
      else
        AddConstraint(Element, true);
      break;
    case toALTER:
      if (IsColumn)
        AlterColumn(Element);
      else
        AlterConstraint(Element);
      break;
    case toRENAME:
      if (IsColumn)
        RenameColumn(Element);
      else
        RenameConstraint(Element);
      break;
    case toDROP:
      if (IsColumn)
        DropColumn(Element);
      else
        DropConstraint(Element);
      break;
    default: E::RaiseNotAvailable(Change);
  }
}

// Takes the column out of the list and puts the same object back at its new place, so the keys and
// indexes that point at it stay valid.
void TTableStatementBuilder::MoveColumn(TNOXColumn& Column, int32_t Position) {
  TNOXColumns& Columns = FTable.Columns();
  // User columns stay behind the system column: a position below 1 moves to 1.
  Position = std::clamp(Position, 1, Columns.Count());
  const int32_t Current = Column.Position();
  if (Position == Current) return;
  // From here until the insert the column is in no list. The entry is taken out but the object is
  // still needed, so this must not free it.
  Columns.Delete(Current);
  // A later position lands just before the column that was there.
  const int32_t Target = Position < Current ? Position : Position - 1;
  if (Target < Columns.Count())
    Columns.Insert(Target, &Column);
  else
    Columns.Add(&Column);
  AddState({asRebuild, asRebuildRows, asColumnsAltered});
}

// Handles the small changes directly on the column and a full definition through a temporary one.
// The system check comes before either, so a refused column is left untouched.
void TTableStatementBuilder::AlterColumn(TNOXExprToken& ColumnToken) {
  TNOXColumn& Column = ColumnNamed(FTable, ColumnToken.Name());
  Column.CheckSystemObject();
  switch (ColumnToken.TokenOperator()) {
    // Dropping a default, setting one and setting a description record no alter state here, as
    // they do not change how stored rows are laid out.
    case toDROPDEFAULT: Column.SetDefaulted(false); break;
    case toMOVECOLUMN: MoveColumn(Column, FEvaluator.SlotInteger(ColumnToken, kColumnPosition)); break;
    case toRESTARTIDENTITY:
      // The restart value becomes the new seed. The flag on the column and the state on the table
      // tell the manager that the identity has to start again, without a rebuild of the rows.
      Column.SetSeedValue(FEvaluator.SlotInteger(ColumnToken, kColumnRestart));
      Column.SetAlterRestartIdentity(true);
      AddState({asIdentityColumnsAltered});
      break;
    case toSETDESC:
      if (E::SlotGiven(ColumnToken, kColumnDescription))
        Column.SetDescription(FEvaluator.SlotText(ColumnToken, kColumnDescription));
      break;
    case toSETDEFAULT:
      Column.SetDefaulted(true);
      Column.SetDefaultExpression(ColumnToken.Argument(kColumnValue)->TokenConstant());
      break;
    default: {
      // A full definition: a new column with the same ID and place takes it, then hands it over.
      std::unique_ptr<TNOXColumn> Definition(static_cast<TNOXColumn*>(FTable.Columns().GetNewObject()));
      // Same ID and positions as the present column, so that the comparison below sees one column
      // before and after the change and not a drop and an add.
      Definition->SetID(Column.ID());
      Definition->SetPosition(Column.Position());
      Definition->SetOldPosition(Column.OldPosition());
      ApplyColumnDefinition(ColumnToken, *Definition);
      // The states come from comparing the new definition with the old column, so this must
      // precede the Assign; afterwards there would be no difference left to find.
      AddState(Definition->GetAlterState(&Column));
      // The values are copied into the existing object instead of replacing it, because key and
      // index columns hold pointers to it.
      Column.Assign(Definition.get(), false);
      Definition.reset();
      AddColumnConstraints(ColumnToken, Column, TElementMode::Redefine);
      break;
    }
  }
}

// Redefines a constraint in place through a temporary definition, in this order: unlink the old
// target, build and compare the new definition, copy it over, then link the constraint to its new
// target.
void TTableStatementBuilder::AlterConstraint(TNOXExprToken& ConstraintToken) {
  TNOXConstraint& Constraint = ConstraintNamed(FTable, ConstraintToken.Name());
  Constraint.CheckSystemObject();
  // A description alone needs no comparison, no index work and no alter state.
  if (ConstraintToken.TokenOperator() == toSETDESC) {
    if (E::SlotGiven(ConstraintToken, kConstraintDescription))
      Constraint.SetDescription(FEvaluator.SlotText(ConstraintToken, kConstraintDescription));
    return;
  }
  const int32_t Type = ConstraintTypeOf(ConstraintToken);
  // Runs before anything is built or unlinked, so a change of type that is refused leaves the
  // constraint as it was.
  Constraint.CheckConstraintTypeAlter(Type);
  std::unique_ptr<TNOXConstraint> Definition(static_cast<TNOXConstraint*>(FTable.Constraints().GetNewObject()));
  Definition->SetID(Constraint.ID());
  Definition->SetPosition(Constraint.Position());
  DefineConstraint(ConstraintToken, *Definition, Type);
  // The definition starts without an index. Handing it the present one keeps the constraint's
  // index through the Assign below.
  if (Type != ctCheck) Definition->SetEnforcingIndex(Constraint.GetEnforcingIndex());
  if (Type == ctForeignKey) {
    if (TNOXBaseTable* OldTarget = Constraint.GetTargetTable()) OldTarget->SetAlteringConstraint(true);
    // The old key still lists this constraint as a source. The link is removed while the
    // constraint knows its old target, since the Assign overwrites that.
    if (TNOXConstraint* OldKey = Constraint.GetTargetTableConstraint()) OldKey->RemoveSourceConstraint(&Constraint);
    // Registered with false because the definition is deleted shortly; a link to it in the
    // target's key would then point at freed memory.
    SetForeignKeyTarget(*Definition, ConstraintToken, false);
  } else if (Definition->IsKey()) {
    // Foreign keys of other tables may refer to this key. Their list is taken over so that the
    // Assign does not replace it with an empty one.
    Definition->SourceConstraints()->Assign(Constraint.SourceConstraints(), true);
  }
  // Compared before the Assign, for the same reason as in AlterColumn.
  AddState(Definition->GetAlterState(&Constraint));
  // Read while the definition exists and set again after the Assign, so the flag does not depend
  // on what the Assign copies.
  const bool Altered = Definition->Altered();
  Constraint.Assign(Definition.get(), false);
  Constraint.SetAltered(Altered);
  Definition.reset();
  if (Type == ctCheck) return;
  // The key columns may have changed, so the existing index gets the new list.
  RebuildIndexColumns(Constraint);
  // Resolves the target a second time, now for the lasting constraint and with the link back from
  // the target's key.
  if (Type == ctForeignKey) SetForeignKeyTarget(Constraint, ConstraintToken, true);
}

// The new name is checked first, then those that depend on the column are updated while it still
// has its old name, and the column itself is renamed last. The rows do not contain the name, so no
// rebuild is asked for.
void TTableStatementBuilder::RenameColumn(const TNOXExprToken& ColumnToken) {
  TNOXColumn& Column = ColumnNamed(FTable, ColumnToken.Name());
  Column.CheckSystemObject();
  const String& NewName = ColumnToken.Argument(0)->Name();
  FTable.Columns().CheckRename(&Column, NewName);
  Column.AlterDependencies(NewName);
  Column.SetName(NewName);
  AddState({asColumnsAltered, asColumnAltered});
}

void TTableStatementBuilder::RenameConstraint(const TNOXExprToken& ConstraintToken) {
  TNOXConstraint& Constraint = ConstraintNamed(FTable, ConstraintToken.Name());
  Constraint.CheckSystemObject();
  const String& NewName = ConstraintToken.Argument(0)->Name();
  // Checked before the name is set, so that a name that is refused leaves the constraint
  // unchanged.
  FTable.Constraints().CheckRename(&Constraint, NewName);
  Constraint.SetName(NewName);
  AddState({asConstraintsAltered, asCheckConstraintAltered});
}

void TTableStatementBuilder::DropColumn(const TNOXExprToken& ColumnToken) {
  TNOXColumn& Column = ColumnNamed(FTable, ColumnToken.Name());
  Column.CheckSystemObject();
  // Must come before the removal: constraints and indexes hold pointers to the column, which would
  // dangle once it is deleted.
  Column.CheckDependencies(u"dropped");
  FTable.Columns().Remove(&Column);
  // Remove just takes the column out of the list; freeing it is up to this code.
  delete &Column;
  AddState({asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped});
}

void TTableStatementBuilder::DropConstraint(const TNOXExprToken& ConstraintToken) {
  TNOXConstraint& Constraint = ConstraintNamed(FTable, ConstraintToken.Name());
  Constraint.CheckSystemObject();
  Constraint.CheckDependencies(u"dropped");
  // Kept in a local because the type is still needed after the constraint has been deleted.
  const int32_t Type = Constraint.ConstraintType();
  if (Type == ctCheck) {
    AddState({asConstraintsAltered, asCheckConstraintDropped});
  } else {
    AddState(kKeyDropped);
    // The system key created at the end counts as an added key, so a dropped primary key records
    // both a drop and an add.
    if (Type == ctPrimaryKey) AddState({asKeyConstraintAdded});
  }
  if (Type == ctForeignKey) {
    // The referenced table takes part in the change as well, and its key must forget this
    // constraint before the object is freed.
    if (TNOXBaseTable* Target = Constraint.GetTargetTable()) Target->SetAlteringConstraint(true);
    if (TNOXConstraint* Key = Constraint.GetTargetTableConstraint()) Key->RemoveSourceConstraint(&Constraint);
  }
  FTable.Constraints().Remove(&Constraint);
  delete &Constraint;
  // The table must not be left without a key. This mirrors AddConstraint, which removes the system
  // key when a primary key arrives, and it runs after the removal so that the two never exist
  // together.
  if (Type == ctPrimaryKey) FTable.CreateSystemConstraint(true);
}

// The database the catalog statements act on (the context's current one).
TNOXLocalDatabaseManager& CatalogDatabase(E& Evaluator, const TNOXExprToken& Token) {
  // The cast gives null both when there is no current database and when it is of another kind, and
  // either one refuses the statement.
  auto* Database = dynamic_cast<TNOXLocalDatabaseManager*>(Evaluator.CurrentDatabase());
  if (Database == nullptr) E::RaiseNotAvailable(Token);
  return *Database;
}

// The elements of slot 3 of a table statement, in order.
std::span<TNOXExprToken* const> TableElements(const TNOXExprToken& Token) {
  // A statement without a list gives an empty span, so callers can loop without a test. The span
  // is a view of the token's arguments, which must stay alive while it is used, and its entries
  // may be null.
  const TNOXExprToken* List = Token.Argument(kTableElements);
  if (List == nullptr) return {};
  return List->ArgumentTokens();
}

// CREATE TABLE Token's own definition given to Table: the system column, the options, the columns,
// constraints and LIKE copies in order; then compiled and validated.
void DefineCreatedTable(E& Evaluator, TNOXExprToken& Token, TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table) {
  // Must come first: it puts the system column at index 0, so that the user columns start at 1.
  Table.CreateSystemColumns();
  ApplyTableOptions(Evaluator, Token, Table);
  TTableStatementBuilder Builder(Evaluator, Database, Table);
  for (TNOXExprToken* Entry : TableElements(Token)) {
    // Null entries and elements that are not additions are passed over.
    if (Entry == nullptr || Entry->TokenOperator() != toADD) continue;
    TNOXExprToken& Element = *Entry->Argument(0);
    switch (Element.TokenType()) {
      case ttCOLUMN: Builder.AddColumn(Element, TElementMode::Create); break;
      case ttCONSTRAINT: Builder.AddConstraint(Element, false); break;
      case ttTABLE: Builder.CopyLikeColumns(Element); break;
      default: E::RaiseNotAvailable(Element);
    }
  }
  // These steps wait until the last element is in place, because expressions and keys may refer to
  // any column of the table.
  Table.Compile();
  Table.Decompile();
  Table.CheckForPrimaryKeyConstraint();
  Table.Validate();
}

// CREATE TABLE Token ... AS Query's table: the query's result shape (column origins kept, no system
// key), its visible columns renamed in order by the names of the element list when there is one.
void DefineQueryTable(TNOXLocalDatabaseManager& Database, const TNOXExprToken& Token, const TNOXExprToken& Query,
                      TNOXBaseTable& Table) {
  Database.Catalog().BuildResultTable(Query, &Table, true, false);
  const std::span<TNOXExprToken* const> Names = TableElements(Token);
  // Without a list the columns keep the names the query gives them.
  if (Names.empty()) return;
  // The names rename the visible result columns in order (the validator matched their counts).
  TNOXColumns& Columns = Table.Columns();
  std::vector<TNOXColumn*> Renamed;
  // The size of Renamed doubles as the index of the next name. With the names X and Y and the
  // columns "__RowID", A, a hidden one and B, A becomes X, the hidden column uses up no name, and
  // B becomes Y. The loop starts after the system column.
  for (int32_t i = 1; i < Columns.Count() && Renamed.size() < Names.size(); ++i) {
    auto* Column = static_cast<TNOXColumn*>(Columns.Objects(i));
    if (Column->Hidden()) continue;
    Column->SetName(Names[Renamed.size()]->Argument(0)->Name());
    Renamed.push_back(Column);
  }
  // Checked once every column has its new name, so that the query's names may trade places.
  for (TNOXColumn* Column : Renamed) Columns.CheckRename(Column, Column->GetName());
  Table.Validate();
}

// The one filler of the process, built on first use and empty until one is set. ExecuteCreateTable
// tests for that before it begins a table.
TNOXNamedResultFiller& RegisteredFiller() {
  static TNOXNamedResultFiller Filler;
  return Filler;
}

}  // namespace

// Replaces the former filler. Setting an empty one makes CREATE TABLE ... AS unavailable again.
void SetNamedResultFiller(TNOXNamedResultFiller Filler) { RegisteredFiller() = std::move(Filler); }

// Returns a reference to the registered object, so a caller that keeps it sees later replacements.
const TNOXNamedResultFiller& NamedResultFiller() { return RegisteredFiller(); }

TNOXLocalDatabaseManager& TNOXLocalExprEvaluator::StatementDatabase(const TNOXExprToken& Token) {
  return CatalogDatabase(*this, Token);
}

// Runs in three stages: checks that need no table, the definition between Begin and End, and, for
// AS and FROM UPDATES, the filling of the finished table. A failure in the first stage leaves
// nothing to cancel.
void TNOXLocalExprEvaluator::ExecuteCreateTable(TNOXExprToken& Token) {
  // AS query [WITH DATA | WITH NO DATA]: the query's result shape, filled by its query manager.
  TNOXExprToken* AsQuery = Token.Argument(1);
  // Tested up front, because otherwise the missing filler would show up only after the table had
  // been created.
  if (AsQuery != nullptr && !NamedResultFiller()) RaiseNotAvailable(Token);
  // FROM UPDATES updates IN STORE store: an updates table filled from that update file.
  const TNOXExprToken* FromUpdates = Token.Argument(2);
  TNOXLocalDatabaseManager& Database = StatementDatabase(Token);
  const TNOXExprToken& NameToken = *Token.Argument(0);
  // The name token marks a temporary table with the ID 1. The choice decides which Begin, End and
  // Cancel are used, and these must not be mixed.
  const bool Temporary = NameToken.TokenID() == 1;
  // A file that may not or cannot be read refuses the statement before it makes its table.
  if (FromUpdates != nullptr)
    Database.CheckUpdateFileReadable(FromUpdates->Argument(0)->Name(), FromUpdates->Argument(1)->Name());
  TNOXBaseTable* Table = Temporary ? Database.BeginCreateTemporaryTable(NameToken.Name(), true)
                                   : Database.BeginCreateTable(NameToken.Name());
  // After a completed End the Cancel leaves the table created.
  auto Cancel = [&] {
    // Used inside catch blocks, where an error of the Cancel itself must not hide the one that
    // caused it.
    RunIgnoringFailure([&] {
      if (Temporary)
        Database.CancelCreateTemporaryTable(Table);
      else
        Database.CancelCreateTable(Table);
    });
  };
  try {
    // Exactly one source defines the table, and a query comes first.
    if (AsQuery != nullptr) {
      DefineQueryTable(Database, Token, *AsQuery->Argument(0), *Table);
    } else if (FromUpdates != nullptr) {
      Database.Catalog().BuildUpdatesTable(Table);
      Table->Validate();
    } else {
      DefineCreatedTable(*this, Token, Database, *Table);
    }
  } catch (...) {
    Cancel();
    throw;
  }
  // A table's End cancels by itself when it fails; a temporary table's (its name taken, say) is
  // cancelled here, so that the table is not lost.
  if (Temporary) {
    try {
      Database.EndCreateTemporaryTable(Table);
    } catch (...) {
      Cancel();
      throw;
    }
  } else {
    Database.EndCreateTable(Table);
  }
  // A table defined by its own elements starts empty and is finished here.
  if (AsQuery == nullptr && FromUpdates == nullptr) return;
  try {
    // The presence of the query clause's argument 1 is passed on, and the filler decides from it
    // how to fill.
    if (AsQuery != nullptr)
      NamedResultFiller()(*this, *AsQuery->Argument(0), *Table, AsQuery->Argument(1) != nullptr);
    else
      Database.LoadUpdatesIntoTable(FromUpdates->Argument(0)->Name(), FromUpdates->Argument(1)->Name(), {}, Table);
  } catch (...) {
    Cancel();
    throw;
  }
}

void TNOXLocalExprEvaluator::BuildAlteredTable(TNOXExprToken& Token, TNOXBaseTable& Existing, TNOXBaseTable& Copy) {
  // Starts from an empty set, so that just this statement's changes are recorded.
  Copy.SetAlterState({});
  ApplyTableOptions(*this, Token, Copy);
  // Replaces the whole set with what the options changed against the existing table. It has to run
  // before the builder, whose states it would otherwise overwrite.
  Copy.SetAlterState(Copy.GetAlterState(&Existing));
  TTableStatementBuilder Builder(*this, StatementDatabase(Token), Copy);
  // The changes apply in order to the same copy, so each one sees the result of those before it: a
  // column can be added and then named in a constraint within one statement.
  for (TNOXExprToken* Change : TableElements(Token))
    if (Change != nullptr) Builder.ApplyChange(*Change);
  Copy.Decompile();
  Copy.Compile();
}

// Changes are made to a working copy, and the existing table stays as the reference for comparison
// until the End.
void TNOXLocalExprEvaluator::ExecuteAlterTable(TNOXExprToken& Token) {
  TNOXLocalDatabaseManager& Database = StatementDatabase(Token);
  TNOXBaseTable* Existing = Database.BeginAlterTable(SlotName(Token, 0));
  // Stays null if making the copy raises, and the Cancel then receives null for it.
  TNOXBaseTable* Copy = nullptr;
  try {
    Copy = Database.CreateAlterTableCopy(Existing);
    BuildAlteredTable(Token, *Existing, *Copy);
  } catch (...) {
    RunIgnoringFailure([&] { Database.CancelAlterTable(Existing, Copy); });
    throw;
  }
  // Outside the try, so a failing End is not followed by a Cancel from here.
  Database.EndAlterTable(Existing, Copy);
}

}  // namespace nox
