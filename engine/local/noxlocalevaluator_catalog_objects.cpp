// The catalog statements of the local evaluator beside the table definitions: CREATE and ALTER of
// indexes, text indexes, triggers, views, functions and procedures (Begin, the object filled from
// the statement, End; Cancel when filling fails), DROP and RENAME of every catalog kind, ENABLE and
// DISABLE of triggers, and EMPTY TABLE. The database manager checks, locks and writes.
#include <algorithm>
#include <memory>
#include <vector>

#include "noxcatalog.h"
#include "noxcollation.h"
#include "noxconfig.h"
#include "noxinfotables.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxroutines.h"
#include "noxschemamgr.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxvalue.h"
#include "noxviews.h"

namespace nox {

namespace {

using E = TNOXLocalExprEvaluator;
using D = TNOXLocalDatabaseManager;

// Fill the object Begin returned; Cancel when that raises (a failing Cancel does not replace the
// statement's error); then End, which cancels by itself when it fails.
template <class FFill, class FEnd, class FCancel>
void RunCatalogSteps(FFill&& Fill, FEnd&& End, FCancel&& Cancel) {
  // Only Fill runs inside the try. End undoes its own work when it fails, so a Cancel after it
  // would be a second one for the same object.
  try {
    Fill();
  } catch (...) {
    RunIgnoringFailure(Cancel);
    throw;
  }
  End();
}

// ---- indexes ------------------------------------------------------------------------------------

// Slots of an index statement.
constexpr int32_t kIndexTable = 1, kIndexColumns = 2, kIndexDescription = 3, kIndexWordLength = 4,
                  kIndexFilterColumn = 5, kIndexWordGenerator = 6;

// The index columns from slot 2 (each the table's column of that name, with its COLLATE and
// DESC), DESCRIPTION, and for a text index its word length, filter-type column and word generator.
void ApplyIndexDefinition(E& Evaluator, TNOXExprToken& Token, TNOXVirtualTable& Table, TNOXIndex& Index, bool Text) {
  Index.SetIndexType(Text ? itText : itPlain);
  TNOXIndexColumns& Columns = Index.IndexColumns();
  // On ALTER the index still holds its former columns. Clearing them makes the statement's list
  // the whole key, in the statement's order, instead of an addition to the old one.
  Columns.Clear();
  // The column list must be present for ALTER as well as CREATE, since slot 2 is used without a
  // null test. Empty entries inside the list are skipped.
  for (TNOXExprToken* ColumnToken : Token.Argument(kIndexColumns)->ArgumentTokens()) {
    if (ColumnToken == nullptr) continue;
    // The pointer owns the new column until Columns has it, so a failing name lookup below frees
    // it.
    std::unique_ptr<TNOXIndexColumn> Column(static_cast<TNOXIndexColumn*>(Columns.GetNewObject()));
    Column->SetSourceColumn(static_cast<TNOXColumn*>(Table.Columns().FindByName(ColumnToken->Name(), true)));
    // Argument 1 of a column token is its COLLATE clause, whose own argument 0 carries the name.
    // Without the clause no collation is set here.
    if (const TNOXExprToken* Collate = ColumnToken->Argument(1)) {
      // The name is split into a base collation, looked up in the configuration, and up to four
      // insensitivity marks. Each mark sets one bit in the base collation's ID: a name that
      // ignores case and accents ends as that ID with two bits added. The work is done on an
      // unsigned value and cast back for the setter.
      const TNOXCollationName Split = SplitCollationName(Collate->Argument(0)->Name());
      auto Collation = static_cast<uint32_t>(
          Evaluator.Session().Config().Collations().FindByName(Split.BaseName, true)->ID());
      if (Split.CaseInsensitive) SetCollationFlag(Collation, kCollationIgnoreCaseBit);
      if (Split.AccentInsensitive) SetCollationFlag(Collation, kCollationIgnoreAccentBit);
      if (Split.KanaInsensitive) SetCollationFlag(Collation, kCollationIgnoreKanaBit);
      if (Split.WidthInsensitive) SetCollationFlag(Collation, kCollationIgnoreWidthBit);
      Column->SetCollation(static_cast<int32_t>(Collation));
    }
    const TNOXExprToken* Direction = ColumnToken->Argument(2);
    // A column without a direction is ascending, and the flag is set either way.
    Column->SetDescending(Direction != nullptr && Direction->TokenOperator() == toDESC);
    Columns.Add(Column.get());
    // Release comes after Add, because ownership has passed to Columns only then. Released
    // earlier, the column would leak if Add raised; not released at all, it would be deleted
    // twice.
    Column.release();
  }
  // Without DESCRIPTION an altered index keeps the one it has.
  if (E::SlotGiven(Token, kIndexDescription)) Index.SetDescription(Evaluator.SlotText(Token, kIndexDescription));
  // A plain index stops here, and its text settings are not touched.
  if (!Text) return;
  if (E::SlotGiven(Token, kIndexWordLength)) Index.SetTextWordLength(Evaluator.SlotInteger(Token, kIndexWordLength));
  const String FilterColumn = E::SlotName(Token, kIndexFilterColumn);
  // Unlike the description and the word length, which stay when left out, the filter-type column
  // and the word generator are reset to none. An ALTER must therefore repeat them to keep them.
  // SlotName answers an empty string for an absent slot, so empty stands for "not given".
  Index.SetTextFilterTypeColumn(
      FilterColumn.empty() ? nullptr : static_cast<TNOXColumn*>(Table.Columns().FindByName(FilterColumn, true)));
  const String Generator = E::SlotName(Token, kIndexWordGenerator);
  Index.SetWordGenerator(Generator.empty() ? nullptr
                                           : static_cast<TNOXWordGenerator*>(
                                                 Evaluator.Session().Config().WordGenerators().FindByName(Generator, true)));
}

void RunIndexStatement(E& Evaluator, D& Database, TNOXExprToken& Token, bool Create) {
  const bool Text = Token.TokenID() == E::okTextIndex;
  const String TableName = E::SlotName(Token, kIndexTable), IndexName = E::SlotName(Token, 0);
  // Begin fills Table through its reference parameter. The same pair of Table and Index must go
  // back to End or Cancel, and the lambdas below capture both by reference.
  TNOXVirtualTable* Table = nullptr;
  // Begin stays outside RunCatalogSteps: if it raises, there is no object to cancel and the error
  // passes straight on.
  TNOXIndex* Index = Create ? Database.BeginCreateIndex(TableName, Table, IndexName)
                            : Database.BeginAlterIndex(TableName, Table, IndexName);
  RunCatalogSteps([&] { ApplyIndexDefinition(Evaluator, Token, *Table, *Index, Text); },
                  [&] { Create ? Database.EndCreateIndex(Table, Index) : Database.EndAlterIndex(Table, Index); },
                  [&] { Create ? Database.CancelCreateIndex(Table, Index) : Database.CancelAlterIndex(Table, Index); });
}

// ---- triggers -----------------------------------------------------------------------------------

// Slots of a trigger statement.
constexpr int32_t kTriggerColumns = 1, kTriggerTable = 2, kTriggerPosition = 3, kTriggerCondition = 4,
                  kTriggerDescription = 5;

// Action time (1 BEFORE, 2 AFTER, 3 ERROR) and type (1 INSERT, 2 UPDATE, 3 DELETE, 4 ALL, 5 LOAD)
// of a trigger token's operator.
struct TTriggerTiming {
  TNOXTokenOperator Operator;
  int32_t ActionTime;
  int32_t ActionType;
};
// One row for each pairing of the three times with the five types, 3 x 5 = 15. For example,
// toAFTERUPDATE gives time 2 and type 2, and toERRORLOAD gives time 3 and type 5.
constexpr TTriggerTiming kTriggerTimings[] = {
    {toBEFOREINSERT, tatBefore, tetInsert}, {toBEFOREUPDATE, tatBefore, tetUpdate},
    {toBEFOREDELETE, tatBefore, tetDelete}, {toBEFOREALL, tatBefore, tetAll},
    {toBEFORELOAD, tatBefore, tetLoadUpdate}, {toAFTERINSERT, tatAfter, tetInsert},
    {toAFTERUPDATE, tatAfter, tetUpdate},   {toAFTERDELETE, tatAfter, tetDelete},
    {toAFTERALL, tatAfter, tetAll},         {toAFTERLOAD, tatAfter, tetLoadUpdate},
    {toERRORINSERT, tatError, tetInsert},   {toERRORUPDATE, tatError, tetUpdate},
    {toERRORDELETE, tatError, tetDelete},   {toERRORALL, tatError, tetAll},
    {toERRORLOAD, tatError, tetLoadUpdate},
};

void ApplyTriggerDefinition(E& Evaluator, TNOXExprToken& Token, TNOXBaseTable& Table, TNOXTrigger& Trigger) {
  // Slot 0 serves twice: its name is the trigger's name, read by RunTriggerStatement, and its
  // operator is the timing.
  const TNOXTokenOperator Timing = Token.Argument(0)->TokenOperator();
  // No operator has two rows, so at most one row applies and the loop needs no break. An operator
  // without a row would leave the trigger's time and type as they were.
  for (const TTriggerTiming& Entry : kTriggerTimings) {
    if (Entry.Operator != Timing) continue;
    Trigger.SetActionTime(Entry.ActionTime);
    Trigger.SetActionType(Entry.ActionType);
  }
  TNOXTriggerColumns& Columns = Trigger.TriggerColumns();
  // The columns are cleared even when the statement has no list, so an ALTER without one removes
  // the trigger's former columns.
  Columns.Clear();
  if (const TNOXExprToken* List = Token.Argument(kTriggerColumns)) {
    for (const TNOXExprToken* Name : List->ArgumentTokens()) {
      if (Name == nullptr) continue;
      // Ownership passes as for index columns: the pointer frees the column if the lookup raises,
      // and lets go only after Add.
      std::unique_ptr<TNOXTriggerColumn> Column(static_cast<TNOXTriggerColumn*>(Columns.GetNewObject()));
      Column->SetColumn(static_cast<TNOXColumn*>(Table.Columns().FindByName(Name->Name(), true)));
      Columns.Add(Column.get());
      Column.release();
    }
  }
  const bool At = E::SlotGiven(Token, kTriggerPosition);
  // The flag is written in both cases, so a statement without a position also resets it.
  Trigger.SetPositionChanged(At);
  if (At) {
    // The old position has to be saved before SetPosition overwrites it. The statement counts from
    // 1 and the trigger from 0: position 1 is stored as 0, position 3 as 2.
    Trigger.SetOldPosition(Trigger.Position());
    Trigger.SetPosition(Evaluator.SlotInteger(Token, kTriggerPosition) - 1);
  }
  const TNOXExprToken* Condition = Token.Argument(kTriggerCondition);
  // The condition is handed over as text. Without one the expression is emptied, so an ALTER that
  // leaves the condition out removes it.
  Trigger.ConditionExpr().SetExpression(Condition != nullptr ? Condition->TokenConstant() : String());
  Trigger.Definition().SetExpression(Token.TokenConstant());
  if (E::SlotGiven(Token, kTriggerDescription)) Trigger.SetDescription(Evaluator.SlotText(Token, kTriggerDescription));
}

void RunTriggerStatement(E& Evaluator, D& Database, TNOXExprToken& Token, bool Create) {
  const String TableName = E::SlotName(Token, kTriggerTable), TriggerName = E::SlotName(Token, 0);
  TNOXBaseTable* Table = nullptr;
  TNOXTrigger* Trigger = Create ? Database.BeginCreateTrigger(TableName, Table, TriggerName)
                                : Database.BeginAlterTrigger(TableName, Table, TriggerName);
  RunCatalogSteps(
      [&] { ApplyTriggerDefinition(Evaluator, Token, *Table, *Trigger); },
      [&] { Create ? Database.EndCreateTrigger(Table, Trigger) : Database.EndAlterTrigger(Table, Trigger); },
      [&] { Create ? Database.CancelCreateTrigger(Table, Trigger) : Database.CancelAlterTrigger(Table, Trigger); });
}

// ---- views and routines ---------------------------------------------------------------------------

// The tables and views of Catalog that Query names in its FROM items and sub-queries (other
// databases aside).
std::vector<TNOXVirtualTable*> TablesNamedIn(TNOXCatalog& Catalog, const TNOXExprToken& Query) {
  std::vector<TNOXVirtualTable*> Tables;
  // The walk uses its own stack instead of recursion, so a deeply nested query does not deepen the
  // call stack. Tables come out in stack order, not in the order written, and a table named twice
  // is listed twice.
  std::vector<const TNOXExprToken*> Nodes{&Query};
  while (!Nodes.empty()) {
    const TNOXExprToken* Node = Nodes.back();
    Nodes.pop_back();
    // A derived table has no catalog entry to look up. The tables inside it are still found,
    // because the walk goes on into the children of every node, table references included.
    if (Node->TokenType() == ttTABLEREF && Node->TokenOperator() != toDERIVED && Node->DatabaseName().empty()) {
      Tables.push_back(
          Catalog.FindVirtualTable(Catalog.GetTokenSchema(*Node, true), Node->Name(), true, true, nullptr));
    }
    for (const TNOXExprToken* Child : {Node->LeftToken(), Node->RightToken()})
      if (Child) Nodes.push_back(Child);
    for (const TNOXExprToken* Argument : Node->ArgumentTokens())
      if (Argument) Nodes.push_back(Argument);
  }
  return Tables;
}

// Why a view is refused over a session's temporary table.
constexpr char16_t RsnViewOfTemporaryTable[] = u"A view cannot read the temporary table %s";

// 902 when Query, the new query of View, reads a session's temporary table: the stored view
// compiles without the session's temporary tables, so it could never be read.
void CheckNoTemporaryTable(TNOXCatalog& Catalog, const TNOXExprToken& Query, const TNOXView& View) {
  // Only the tables that Query itself names are tested, not those behind the views it names. The
  // first temporary one ends the check.
  for (const TNOXVirtualTable* Table : TablesNamedIn(Catalog, Query))
    if (Table->TemporaryForSession())
      throw ENOXException(ErrView, FormatMsg(MsgView, {View.GetName(), FormatMsg(RsnViewOfTemporaryTable,
                                                                                  {Table->GetName()})}));
}

// 902 when Query, the new query of View, reads View through the views it names; checked while the
// view is still as it was, so that the views read compile against it.
void CheckNoViewCycle(TNOXCatalog& Catalog, const TNOXExprToken& Query, TNOXView& View) {
  // Pending holds the views still to be followed, starting with those Query names. If V1 is
  // altered to read V2, V2 reads V3 and V3 reads V1, Pending goes from V2 to V3 to V1, and the
  // check raises at V1.
  std::vector<TNOXView*> Pending;
  for (TNOXVirtualTable* Table : TablesNamedIn(Catalog, Query))
    if (auto* Named = dynamic_cast<TNOXView*>(Table)) Pending.push_back(Named);
  std::vector<TNOXView*> Seen;
  while (!Pending.empty()) {
    TNOXView* Read = Pending.back();
    Pending.pop_back();
    // This test comes before Compile, so the view being changed is not compiled here. It also
    // catches a view that names itself, on its first turn.
    if (Read == &View) throw ENOXException(ErrView, FormatMsg(MsgView, {View.GetName(), RsnViewCycle}));
    // Views reached by several paths are followed once. This also ends the walk if the views read
    // form a loop that does not include View.
    if (std::find(Seen.begin(), Seen.end(), Read) != Seen.end()) continue;
    Seen.push_back(Read);
    // The view is compiled before its referenced tables are read. Only views among them are
    // followed, since a base table cannot lead back to View.
    Read->Compile();
    TNOXReferencedVirtualTables& Tables = Read->ReferencedTables();
    for (int32_t i = 0; i < Tables.Count(); ++i)
      if (auto* Nested = dynamic_cast<TNOXView*>(Tables.GetVirtualTable(i))) Pending.push_back(Nested);
  }
}

// A changed query text rebuilds the view's shape (a live result when the query gives one); then
// WITH CHECK OPTION (slot 2), DESCRIPTION (3), VERSION (4), ATTRIBUTES (5).
void ApplyViewDefinition(E& Evaluator, D& Database, TNOXExprToken& Token, TNOXView& View) {
  // The texts are compared, not their meaning. An ALTER that repeats the same query skips both
  // checks and keeps the columns, the indexes and the updateable flag.
  if (Token.TokenConstant() != View.Definition().Expression()) {
    const TNOXExprToken& Query = *Token.Argument(1);
    TNOXCatalog& Catalog = Database.Catalog();
    // Both checks must run before anything is cleared. The cycle check compiles views that may
    // read this one, and they need its old columns; a refusal also leaves the old shape in place.
    CheckNoTemporaryTable(Catalog, Query, View);
    CheckNoViewCycle(Catalog, Query, View);
    // The builders below fill this same view from the new query, so the columns and indexes of the
    // old query have to go first.
    View.Columns().Clear();
    View.Indexes().Clear();
    View.Definition().SetExpression(Token.TokenConstant());
    int32_t LiveIndex = 0;
    // This one answer picks the builder and also decides the updateable flag below. The flag is
    // set both ways, so a view altered from a live query to another kind stops being updateable.
    const bool Live = Catalog.ReturnsLiveResult(Query, LiveIndex);
    if (Live)
      Catalog.BuildLiveResultTable(Query, &View);
    else
      Catalog.BuildResultTable(Query, &View, false, true);
    View.SetUpdateable(Live);
  }
  // These clauses apply even when the query text is unchanged, and each one left out keeps its
  // present value.
  if (E::SlotGiven(Token, 2)) View.SetWithCheck(Evaluator.SlotValue(Token, 2).AsBoolean());
  if (E::SlotGiven(Token, 3)) View.SetDescription(Evaluator.SlotText(Token, 3));
  if (E::SlotGiven(Token, 4)) View.SetUserVersion(Evaluator.SlotValue(Token, 4).AsCurrency());
  if (E::SlotGiven(Token, 5)) View.SetAttributes(Evaluator.SlotText(Token, 5));
}

void RunViewStatement(E& Evaluator, D& Database, TNOXExprToken& Token, bool Create) {
  const String Name = E::SlotName(Token, 0);
  TNOXView* View = Create ? Database.BeginCreateView(Name) : Database.BeginAlterView(Name);
  RunCatalogSteps([&] { ApplyViewDefinition(Evaluator, Database, Token, *View); },
                  [&] { Create ? Database.EndCreateView(View) : Database.EndAlterView(View); },
                  [&] { Create ? Database.CancelCreateView(View) : Database.CancelAlterView(View); });
}

// The definition text, the parameters, result and module from the routine token (slot 0), then
// DESCRIPTION (1), VERSION (2), ATTRIBUTES (3).
void ApplyRoutineDefinition(E& Evaluator, TNOXExprToken& Token, TNOXRoutine& Routine) {
  // Unlike a view, a routine is rebuilt on every ALTER, even when its text is the same.
  Routine.Definition().SetExpression(Token.TokenConstant());
  // Slot 0 gives the routine's name to RunRoutineStatement and, through its own contents, the
  // parameters, result and module here.
  const TNOXExprToken& RoutineToken = *Token.Argument(0);
  Routine.BuildParams(RoutineToken);
  Routine.BuildResultParam(RoutineToken);
  Routine.BuildModule(RoutineToken);
  if (E::SlotGiven(Token, 1)) Routine.SetDescription(Evaluator.SlotText(Token, 1));
  if (E::SlotGiven(Token, 2)) Routine.SetUserVersion(Evaluator.SlotValue(Token, 2).AsCurrency());
  if (E::SlotGiven(Token, 3)) Routine.SetAttributes(Evaluator.SlotText(Token, 3));
}

void RunRoutineStatement(E& Evaluator, D& Database, TNOXExprToken& Token, bool Create) {
  const String Name = E::SlotName(Token, 0);
  // Functions and procedures need separate branches because the database's operations take
  // different types. Filling is shared, as ApplyRoutineDefinition needs only a TNOXRoutine.
  if (Token.TokenID() == E::okFunction) {
    TNOXFunction* Function = Create ? Database.BeginCreateFunction(Name) : Database.BeginAlterFunction(Name);
    RunCatalogSteps(
        [&] { ApplyRoutineDefinition(Evaluator, Token, *Function); },
        [&] { Create ? Database.EndCreateFunction(Function) : Database.EndAlterFunction(Function); },
        [&] { Create ? Database.CancelCreateFunction(Function) : Database.CancelAlterFunction(Function); });
    return;
  }
  TNOXProcedure* Procedure = Create ? Database.BeginCreateProcedure(Name) : Database.BeginAlterProcedure(Name);
  RunCatalogSteps(
      [&] { ApplyRoutineDefinition(Evaluator, Token, *Procedure); },
      [&] { Create ? Database.EndCreateProcedure(Procedure) : Database.EndAlterProcedure(Procedure); },
      [&] { Create ? Database.CancelCreateProcedure(Procedure) : Database.CancelAlterProcedure(Procedure); });
}

// CREATE (Create) or ALTER of the catalog kinds other than tables.
void RunCreateOrAlterObject(E& Evaluator, TNOXExprToken& Token, bool Create) {
  D& Database = Evaluator.StatementDatabase(Token);
  switch (Token.TokenID()) {
    case E::okIndex:
    // Both kinds share one handler, which reads the token ID again to tell a text index from a
    // plain one.
    case E::okTextIndex: RunIndexStatement(Evaluator, Database, Token, Create); break;
    case E::okTrigger: RunTriggerStatement(Evaluator, Database, Token, Create); break;
    case E::okView: RunViewStatement(Evaluator, Database, Token, Create); break;
    case E::okFunction:
    case E::okProcedure: RunRoutineStatement(Evaluator, Database, Token, Create); break;
    // Tables end here too, because this switch has no case for them.
    default: E::RaiseNotAvailable(Token);
  }
}

}  // namespace

void TNOXLocalExprEvaluator::ExecuteCreateCatalogObject(TNOXExprToken& Token) {
  RunCreateOrAlterObject(*this, Token, true);
}

void TNOXLocalExprEvaluator::ExecuteAlterCatalogObject(TNOXExprToken& Token) {
  RunCreateOrAlterObject(*this, Token, false);
}

void TNOXLocalExprEvaluator::ExecuteDropCatalogObject(TNOXExprToken& Token) {
  D& Database = StatementDatabase(Token);
  const String Name = SlotName(Token, 0);
  switch (Token.TokenID()) {
    case okTable: Database.DropTable(Name); break;
    case okView: Database.DropView(Name); break;
    case okFunction: Database.DropFunction(Name); break;
    case okProcedure: Database.DropProcedure(Name); break;
    // Indexes and triggers are found through their table, which is passed first although the
    // statement holds the object's own name in slot 0. The table is in slot 1 for an index and in
    // slot 2 for a trigger, as in CREATE.
    case okIndex: Database.DropIndex(SlotName(Token, 1), Name); break;
    case okTrigger: Database.DropTrigger(SlotName(Token, 2), Name); break;
    default: RaiseNotAvailable(Token);
  }
}

void TNOXLocalExprEvaluator::ExecuteRenameCatalogObject(TNOXExprToken& Token) {
  D& Database = StatementDatabase(Token);
  const String Name = SlotName(Token, 0);
  switch (Token.TokenID()) {
    case okTable: Database.RenameTable(Name, SlotName(Token, 1)); break;
    case okView: Database.RenameView(Name, SlotName(Token, 1)); break;
    case okFunction: Database.RenameFunction(Name, SlotName(Token, 1)); break;
    case okProcedure: Database.RenameProcedure(Name, SlotName(Token, 1)); break;
    // The new name follows the table's slot: slot 2 for an index and slot 3 for a trigger, against
    // slot 1 for the kinds that belong to no table.
    case okIndex: Database.RenameIndex(SlotName(Token, 1), Name, SlotName(Token, 2)); break;
    case okTrigger: Database.RenameTrigger(SlotName(Token, 2), Name, SlotName(Token, 3)); break;
    default: RaiseNotAvailable(Token);
  }
}

void TNOXLocalExprEvaluator::ExecuteEnableTrigger(TNOXExprToken& Token) {
  D& Database = StatementDatabase(Token);
  // Without a trigger name in slot 0 the statement applies to the triggers of the table in slot 2
  // as a whole.
  if (SlotGiven(Token, 0))
    Database.EnableTrigger(SlotName(Token, 2), SlotName(Token, 0));
  else
    Database.EnableTriggers(SlotName(Token, 2));
}

void TNOXLocalExprEvaluator::ExecuteDisableTrigger(TNOXExprToken& Token) {
  D& Database = StatementDatabase(Token);
  // The slots are those of ENABLE, so both statements must keep the same layout.
  if (SlotGiven(Token, 0))
    Database.DisableTrigger(SlotName(Token, 2), SlotName(Token, 0));
  else
    Database.DisableTriggers(SlotName(Token, 2));
}

void TNOXLocalExprEvaluator::ExecuteEmptyTable(TNOXExprToken& Token) {
  // Only the presence of slot 1 matters: it is passed on as a flag and its content is not
  // evaluated.
  StatementDatabase(Token).EmptyTable(SlotName(Token, 0), SlotGiven(Token, 1));
}

}  // namespace nox
